#pragma once
// Stand-ins shared by the download worker and distributer tests: an HTTP client and a browser that
// record what they are asked and can be held at a gate, a page sink, the status lines of the event bus,
// the log files of a test, and the real browser engine.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../browser/Browser.SyncBrowser.TestSupport.h"
#include "CrawlTestOrigins.h"
#include "DataProcess.DownloadPage.h"
#include "Project.EventBus.h"
#include "Project.Log.h"
#include "Project.PublishSubscribe.h"
#include "Pub.Func.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace DownloadTest {

// Holds fetches until opened; counts who is waiting.
class TGate {
public:
  void Open() {
    std::lock_guard<std::mutex> guard(FLock);
    FOpen = true;
    FSignal.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> guard(FLock);
    ++FWaiting;
    FSignal.notify_all();
    FSignal.wait(guard, [this] { return FOpen; });
    --FWaiting;
  }
  // Waits until at least count fetches are held (false after 5 s).
  bool WaitHeld(int count) {
    std::unique_lock<std::mutex> guard(FLock);
    return FSignal.wait_for(guard, std::chrono::seconds(5), [&] { return FWaiting >= count; });
  }

private:
  std::mutex FLock;
  std::condition_variable FSignal;
  bool FOpen = false;
  int FWaiting = 0;
};

// An HTTP client without network: the body of a URL is "page of <url>"; a URL holding "fail" fails like a
// refused connection. With a gate, every fetch waits there first.
class TFakeHTTPClient final : public IQoroHTTPClient {
public:
  explicit TFakeHTTPClient(std::shared_ptr<TGate> gate = nullptr) : FGate(std::move(gate)) {}

  void SetNetHeaderParam(const TNetHeaderParam& param) override {
    std::lock_guard<std::mutex> guard(FLock);
    FUserAgent = param.UserAgent;
  }
  void SetCustomHeaderValue(const std::string&, const std::string&) override {}
  void SetMaxBodySize(int64_t) override {}
  void SetAllowedOrigin(const std::string&) override {}
  void SetProxy(const TNetProxyItem& proxy) override {
    std::lock_guard<std::mutex> guard(FLock);
    FProxy = proxy;
  }
  void SetTimeOut(int timeOutMs) override {
    std::lock_guard<std::mutex> guard(FLock);
    FTimeOut = timeOutMs;
  }
  void GetFileFromURL(const std::string&, const std::string&, const TNameValueList& = {}, const TNameValueList& = {}) override {}
  void GetStreamFromURL(const std::string&, std::ostream&, const TNameValueList& = {}, const TNameValueList& = {}) override {}
  std::string GetStringFromURL(const std::string& url, const TNameValueList& = {}, const TNameValueList& = {}) override {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FFetched.push_back(url);
    }
    if (FGate)
      FGate->Pass();
    if (url.find("fail") != std::string::npos)
      throw ENetError("Couldn't connect to server");
    std::lock_guard<std::mutex> guard(FLock);
    FRealURL = url;
    return "page of " + url;
  }
  std::string GetStringFromURLWithoutException(const std::string&, const TNameValueList& = {}, const TNameValueList& = {}) override {
    return "";
  }
  std::string PostAndResponseString(const std::string&, const std::string&, const TNameValueList& = {}, const TNameValueList& = {}) override {
    return "";
  }
  std::vector<std::string> GetValueFromBodyWithReg(const std::string&) override { return {}; }
  std::string GetValueFromHead(const std::string&) override { return ""; }
  std::string GetCookieValue(const std::string&) override { return ""; }
  THeadResponse GetHeadFromURL(const std::string&, const TNameValueList& = {}, const TNameValueList& = {}) override { return {}; }
  std::string GetRealURL() override {
    std::lock_guard<std::mutex> guard(FLock);
    return FRealURL;
  }
  int GetStatusCode() override { return 200; }

  std::vector<std::string> Fetched() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FFetched;
  }
  int TimeOut() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FTimeOut;
  }
  TNetProxyItem Proxy() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FProxy;
  }
  std::string UserAgent() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FUserAgent;
  }

private:
  std::shared_ptr<TGate> FGate;
  mutable std::mutex FLock;
  std::vector<std::string> FFetched;
  std::string FRealURL;
  int FTimeOut = 0;
  TNetProxyItem FProxy;
  std::string FUserAgent;
};

// A synchronous browser stand-in: answers "<html>browser <url></html>" from the address "<url>?final#top",
// or fails with the given text.
class TFakeBrowser final : public IEncapsulatedBrowser {
public:
  struct TLoad {
    std::string URL;
    int TimeOut;
  };
  std::string SyncLoadURL(const std::string& aURL, int m_TimedOut) override {
    std::lock_guard<std::mutex> guard(FLock);
    FLoads.push_back({aURL, m_TimedOut});
    if (!FFailure.empty())
      throw TGetHTMLTimedOut(FFailure);
    FURL = aURL + "?final#top";
    return "<html>browser " + aURL + "</html>";
  }
  std::string URL() const override {
    std::lock_guard<std::mutex> guard(FLock);
    return FURL;
  }
  std::string UserAgent() const override {
    std::lock_guard<std::mutex> guard(FLock);
    return FUserAgent;
  }
  void SetUserAgent(const std::string& value) override {
    std::lock_guard<std::mutex> guard(FLock);
    FUserAgent = value;
  }
  void SetProxy(const TNetProxyItem& proxy) override {
    std::lock_guard<std::mutex> guard(FLock);
    FProxies.push_back(proxy);
  }

  void Fail(std::string text) {
    std::lock_guard<std::mutex> guard(FLock);
    FFailure = std::move(text);
  }
  std::vector<TLoad> Loads() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FLoads;
  }
  std::vector<TNetProxyItem> Proxies() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FProxies;
  }

private:
  mutable std::mutex FLock;
  std::vector<TLoad> FLoads;
  std::vector<TNetProxyItem> FProxies;
  std::string FURL, FUserAgent, FFailure;
};

// Keeps every page it receives.
class TPageSink final : public IDataCacheInput<THTMLPage> {
public:
  void AddData(std::vector<std::unique_ptr<THTMLPage>>&& items) override {
    std::vector<std::unique_ptr<THTMLPage>> batch(std::move(items));
    std::lock_guard<std::mutex> guard(FLock);
    for (auto& page : batch)
      if (page)
        FPages.push_back(std::move(*page));
  }
  std::vector<THTMLPage> Pages() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FPages;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FPages.size();
  }

private:
  mutable std::mutex FLock;
  std::vector<THTMLPage> FPages;
};

// The download status lines posted while it lives.
class TStatusLines {
public:
  struct TLine {
    int ThreadNo;
    std::string Message;
  };
  TStatusLines() {
    FSubscription = GlobalEventBus().Subscribe<IDownloadPageStatusEvent>([this](const IDownloadPageStatusEventPtr& event) {
      std::lock_guard<std::mutex> guard(FLock);
      FLines.push_back({event->GetThreadNo(), event->GetMessage()});
    });
  }
  std::vector<TLine> Lines() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FLines;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& line : Lines())
      out.push_back(line.Message);
    return out;
  }

private:
  mutable std::mutex FLock;
  std::vector<TLine> FLines;
  TEventBus::TSubscription FSubscription;
};

inline std::unique_ptr<TURL> MakeURL(const std::string& url, int depth = 0, const std::string& text = "link") {
  const TTestSearchOrigin origin("http://engine.test/?q=k", "result", "kw", "set_Bing");
  return std::make_unique<TURL>(url, text, origin, depth);
}

// The message of the TAssertionError that call raises ("(no assertion)" when it returns).
inline std::string AssertionText(const std::function<void()>& call) {
  try {
    call();
  } catch (const TAssertionError& e) {
    return e.what();
  }
  return "(no assertion)";
}

// Polls cond every 5 ms for up to timeoutMs.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end)
      return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

} // namespace DownloadTest
