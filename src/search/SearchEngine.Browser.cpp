/*
 * Adapts the program's off-screen browser to the interface that the result readers use. Every
 * override passes its arguments unchanged to one TEncapsulatedBrowser held by value. Because of
 * that, each object that CreateSearchEngineBrowser returns owns a browser of its own, and dropping
 * the object closes that browser.
 */
#include "SearchEngine.Browser.h"

namespace {

class TProgramSearchBrowser final : public ISearchEngineBrowser {
public:
  std::string SyncLoadURL(const std::string& aURL, int m_TimedOut) override { return FBrowser.SyncLoadURL(aURL, m_TimedOut); }
  std::string SyncLoadURLRequestURLAndBody(const std::string& aURL, const std::string& m_RequestResponseURL,
                                           const std::string& m_RequestResponseBody, int m_TimedOut) override {
    return FBrowser.SyncLoadURLRequestURLAndBody(aURL, m_RequestResponseURL, m_RequestResponseBody, m_TimedOut);
  }
  std::string SyncExecuteJavaScript(const std::string& m_JSCode, const std::string& m_RequestResponseURL,
                                    TGetContent m_HowGetContent, int m_TimedOut) override {
    return FBrowser.SyncExecuteJavaScript(m_JSCode, m_RequestResponseURL, m_HowGetContent, m_TimedOut);
  }
  std::string SyncExecuteJavaScriptRequestURLAndBody(const std::string& m_JSCode, const std::string& m_RequestResponseURL,
                                                     const std::string& m_RequestResponseBody, int m_TimedOut) override {
    return FBrowser.SyncExecuteJavaScriptRequestURLAndBody(m_JSCode, m_RequestResponseURL, m_RequestResponseBody, m_TimedOut);
  }
  void SetUserAgent(const std::string& value) override { FBrowser.SetUserAgent(value); }
  void SetProxy(const TNetProxyItem& m_NetProxyItem) override { FBrowser.SetProxy(m_NetProxyItem); }
  // This is the only call meant for another thread; it goes to the same inner browser as the
  // waiting call it interrupts.
  void Cancel() override { FBrowser.Cancel(); }

private:
  // Made with the wrapper and destroyed with it.
  TEncapsulatedBrowser FBrowser;
};

} // namespace

// A fresh browser per call. It is the readers' default factory, so each SetParam of a reader ends
// up here.
ISearchEngineBrowserPtr CreateSearchEngineBrowser() { return std::make_unique<TProgramSearchBrowser>(); }
