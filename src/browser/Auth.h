#pragma once
// A site login as its callers see it: give it the proxy and the user agent of its window, then GetAuth
// shows the login window and waits until it closes. The business-source dialog calls SetProxy,
// SetUserAgent and GetAuth, in that order, on the main thread; any result other than ar_Success means
// the crawl cannot start.
//
// The login reaches the crawl only through the browser engine's cookie store: the window's cookies are
// copied into the engine when it closes, so every later load of the crawl's browsers is logged in. No
// captured value is handed on, and the HTTP client keeps its own cookies.
#include <memory>
#include <string>

#include "Auth.Types.h"
#include "Utils.Net.h"

class IAuth {
public:
  virtual ~IAuth() = default;
  virtual void SetUserAgent(const std::string& m_UserAgent) = 0;
  // Copied; used by the login window.
  virtual void SetProxy(const TNetProxyItem& m_Proxy) = 0;
  // Shows the login window and waits: ar_Success when every capture rule got a value, ar_Cancel when
  // the user closed the window first.
  virtual TQoroAuthResult GetAuth() = 0;
  // Receives the login window's log lines; none by default.
  virtual void SetLogProc(TAuthLogProc value) = 0;
  virtual TAuthLogProc LogProc() const = 0;
};

using IAuthPtr = std::shared_ptr<IAuth>;
