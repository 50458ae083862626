#pragma once
// The synchronous browser as a result reader uses it: the calls that load a result page or run the
// next-page script, plus a cancel that lets a Stop interrupt a waiting call. Tests give a fake.
#include <functional>
#include <memory>
#include <string>

#include "Browser.ResponseCapture.h" // TGetContent
#include "Browser.SyncBrowser.h"     // TGetHTMLTimedOut, the failure of every call
#include "Utils.Net.h"

class ISearchEngineBrowser {
public:
  virtual ~ISearchEngineBrowser() = default;
  // The page HTML once the main frame has loaded.
  virtual std::string SyncLoadURL(const std::string& aURL, int m_TimedOut) = 0;
  // The first response whose URL and body match the patterns; with an empty body pattern the page HTML.
  virtual std::string SyncLoadURLRequestURLAndBody(const std::string& aURL, const std::string& m_RequestResponseURL,
                                                   const std::string& m_RequestResponseBody, int m_TimedOut) = 0;
  // Runs the script; the page HTML (gc_CurrentPage) or the body of a response whose URL matches.
  virtual std::string SyncExecuteJavaScript(const std::string& m_JSCode, const std::string& m_RequestResponseURL,
                                            TGetContent m_HowGetContent, int m_TimedOut) = 0;
  // Runs the script; the first response whose URL and body match.
  virtual std::string SyncExecuteJavaScriptRequestURLAndBody(const std::string& m_JSCode,
                                                             const std::string& m_RequestResponseURL,
                                                             const std::string& m_RequestResponseBody, int m_TimedOut) = 0;
  virtual void SetUserAgent(const std::string& value) = 0;
  virtual void SetProxy(const TNetProxyItem& m_NetProxyItem) = 0;
  // From any thread: the call under way and every later one fail at once with TGetHTMLTimedOut.
  virtual void Cancel() = 0;
};
using ISearchEngineBrowserPtr = std::unique_ptr<ISearchEngineBrowser>;
// Makes a reader's browser (at every SetParam of the reader).
using TSearchEngineBrowserFactory = std::function<ISearchEngineBrowserPtr()>;

// The program's off-screen browser (the browser engine must run).
ISearchEngineBrowserPtr CreateSearchEngineBrowser();
