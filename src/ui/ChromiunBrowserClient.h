#pragma once
// The visible browser window for trying a proxy by hand: a normal browser window (its own back,
// forward, reload, address bar and menu) on a start page, with the proxy and the user agent given here,
// and a small companion window of the program that waits for it. The business-source dialog creates it
// with the source's network-check page, sets the user agent and the proxy, shows it and frees it.
#include <memory>
#include <string>

#include "Utils.Net.h"

class TMiniBrowserFrm;

class TChromiunBrowser {
public:
  explicit TChromiunBrowser(const std::string& m_DefaultURL);
  ~TChromiunBrowser();
  TChromiunBrowser(const TChromiunBrowser&) = delete;
  TChromiunBrowser& operator=(const TChromiunBrowser&) = delete;

  // The window's proxy: always addressed as "http://host:port"; user name, password and protocol are
  // not used. An empty host: no proxy.
  void SetProxy(const TNetProxyItem& value);
  const TNetProxyItem& Proxy() const { return FProxy; }
  // Applied to every page of the window when not empty.
  void SetUserAgent(const std::string& value);
  const std::string& UserAgent() const { return FUserAgent; }
  // Shows the window modally; returns once the user has closed it and its browser has gone. The
  // window's cookies are then in the engine. Main thread only.
  void ShowWindow();

private:
  std::unique_ptr<TMiniBrowserFrm> FMiniBrowserFrm;
  TNetProxyItem FProxy;
  std::string FUserAgent;
};
