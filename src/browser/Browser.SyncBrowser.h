#pragma once
// The synchronous browser: blocking calls over the event-driven off-screen browser thread. Load a URL and
// return the page's HTML, load a URL and return the body of a response whose URL and body match patterns,
// run JavaScript in the current page and return the page's HTML or a matching response's body.
//
// Every call waits at most its time-out (milliseconds) and raises TGetHTMLTimedOut when the time runs
// out or the page fails. One object serves one caller thread at a time.
#include <stdexcept>
#include <string>

#include "Utils.Net.h"

// The failure of every synchronous browser call; it carries its message only.
class TGetHTMLTimedOut : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The calls a page downloader needs from a synchronous browser. Tests of the downloader give a fake.
class IEncapsulatedBrowser {
public:
  virtual ~IEncapsulatedBrowser() = default;
  // Loads the URL and returns the page HTML once the main frame has loaded; TGetHTMLTimedOut
  // "SyncLoadURL timed out: <url>" or "SyncLoadURL error: <error text>".
  virtual std::string SyncLoadURL(const std::string& aURL, int m_TimedOut) = 0;
  // The document URL of the last delivered page (after redirects); kept when a later call fails.
  virtual std::string URL() const = 0;
  virtual std::string UserAgent() const = 0;
  // Taken at the next page load.
  virtual void SetUserAgent(const std::string& value) = 0;
  // Applied at once when the browser runs, else with its first load. An empty host removes the proxy.
  virtual void SetProxy(const TNetProxyItem& m_NetProxyItem) = 0;
};
