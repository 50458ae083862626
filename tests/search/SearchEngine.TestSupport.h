#pragma once
// Fakes of the search tests: a scripted browser, a clock whose sleep advances it, a scripted behaviour
// and a status-line recorder.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Project.EventBus.h"
#include "Project.PublishSubscribe.h"
#include "SearchEngine.Behavior.h"
#include "SearchEngine.Browser.h"
#include "SearchEngine.GetURLs.h"

// Answers each call with the next scripted reply: a text, or a failure when it starts with "!". With no
// reply left a call fails. A blocking browser waits in every call until Cancel.
class TFakeSearchBrowser final : public ISearchEngineBrowser {
public:
  struct TShared {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::string> Calls; // every call with its arguments
    std::deque<std::string> Replies;
    bool Block = false;
    bool Cancelled = false;
    int Created = 0;
  };
  explicit TFakeSearchBrowser(std::shared_ptr<TShared> shared) : FShared(std::move(shared)) {}

  std::string SyncLoadURL(const std::string& aURL, int t) override { return Call("SyncLoadURL(" + aURL + "," + std::to_string(t) + ")"); }
  std::string SyncLoadURLRequestURLAndBody(const std::string& aURL, const std::string& url, const std::string& body, int t) override {
    return Call("SyncLoadURLRequestURLAndBody(" + aURL + "," + url + "," + body + "," + std::to_string(t) + ")");
  }
  std::string SyncExecuteJavaScript(const std::string& js, const std::string& url, TGetContent how, int t) override {
    return Call("SyncExecuteJavaScript(" + js + "," + url + "," + std::to_string(how) + "," + std::to_string(t) + ")");
  }
  std::string SyncExecuteJavaScriptRequestURLAndBody(const std::string& js, const std::string& url, const std::string& body, int t) override {
    return Call("SyncExecuteJavaScriptRequestURLAndBody(" + js + "," + url + "," + body + "," + std::to_string(t) + ")");
  }
  void SetUserAgent(const std::string& value) override { Record("SetUserAgent(" + value + ")"); }
  void SetProxy(const TNetProxyItem& proxy) override { Record("SetProxy(" + proxy.FHost + ")"); }
  void Cancel() override {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    FCancelled = true;
    FShared->Cancelled = true;
    FShared->Changed.notify_all();
  }

private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    FShared->Calls.push_back(call);
    FShared->Changed.notify_all();
  }
  std::string Call(const std::string& call) {
    std::unique_lock<std::mutex> guard(FShared->Lock);
    FShared->Calls.push_back(call);
    FShared->Changed.notify_all();
    if (FShared->Block)
      FShared->Changed.wait(guard, [&] { return FCancelled; });
    if (FCancelled)
      throw TGetHTMLTimedOut("Synchronous browser call canceled");
    if (FShared->Replies.empty())
      throw TGetHTMLTimedOut("SyncLoadURL timed out: no reply");
    std::string reply = FShared->Replies.front();
    FShared->Replies.pop_front();
    if (reply.starts_with("!"))
      throw TGetHTMLTimedOut(reply.substr(1));
    return reply;
  }
  std::shared_ptr<TShared> FShared;
  bool FCancelled = false;
};

inline TSearchEngineBrowserFactory FakeBrowserFactory(const std::shared_ptr<TFakeSearchBrowser::TShared>& shared) {
  return [shared] {
    {
      std::lock_guard<std::mutex> guard(shared->Lock);
      ++shared->Created;
    }
    return std::make_unique<TFakeSearchBrowser>(shared);
  };
}

// Time passes only by sleeping.
class TFakeSearchClock final : public ISearchClock {
public:
  int64_t NowMs() override { return Now; }
  void Sleep(int ms, std::stop_token) override {
    Sleeps.push_back(ms);
    Now += ms;
  }
  int64_t Now = 1'000'000;
  std::vector<int> Sleeps;
};

// A behaviour whose answers the test sets; it records the operations called.
class TScriptedBehavior final : public TSearchEngineBehavior {
public:
  TSearchEngineType Type = set_Bing;
  TSearchEngineBehaviorOptions Options;
  THowToNextPage HowTo = htnp_JSCodeRequestURL;
  int32_t Delay = 0;
  std::string FirstResponseURL, FirstResponseBody, Script, RequestURL, RequestBody;
  std::function<bool(const std::string&)> LastPage = [](const std::string&) { return true; };
  // The result links of a page: by default one link per word of the page text.
  std::function<std::vector<TLink>(const std::string&)> Results = [](const std::string& html) {
    std::vector<TLink> links;
    size_t start = 0;
    while (start < html.size()) {
      size_t end = html.find(' ', start);
      if (end == std::string::npos)
        end = html.size();
      if (end > start)
        links.emplace_back(html.substr(start, end - start), "text");
      start = end + 1;
    }
    return links;
  };
  std::vector<std::string> Called;

  TSearchEngineBehaviorOptions GetOptions() override { return Note("GetOptions"), Options; }
  TSearchEngineType GetType() override { return Type; }
  std::string GetFirstSearchURL(const std::string& kw) override { return Note("GetFirstSearchURL"), "https://engine.test/s?q=" + kw; }
  std::string GetFirstSearchURLResponseURL() override { return Note("GetFirstSearchURLResponseURL"), FirstResponseURL; }
  std::string GetFirstSearchURLResponseBody() override { return Note("GetFirstSearchURLResponseBody"), FirstResponseBody; }
  bool IsLastPage(const std::string& html) override { return Note("IsLastPage"), LastPage(html); }
  THowToNextPage HowToNextPage() override { return Note("HowToNextPage"), HowTo; }
  std::string GetClickNextPageJSCode() override { return Note("GetClickNextPageJSCode"), Script; }
  std::string GetRequestResponseURL() override { return Note("GetRequestResponseURL"), RequestURL; }
  TGetContent GetHowGetContent() override { return Note("GetHowGetContent"), gc_ResponseURL; }
  std::string GetRequestBody() override { return Note("GetRequestBody"), RequestBody; }
  std::string GetNextPageLink(const std::string&) override { return Note("GetNextPageLink"), "https://engine.test/next"; }
  std::vector<TLink> GetResultURLs(const std::string& html) override { return Note("GetResultURLs"), Results(html); }
  int32_t MinDelay() override { return Note("MinDelay"), Delay; }

private:
  void Note(const char* name) { Called.emplace_back(name); }
};

// The search status lines posted on the bus, from any thread.
class TStatusLines {
public:
  TStatusLines()
      : FSubscription(GlobalEventBus().Subscribe<ISearchEngineStatusEvent>([this](const ISearchEngineStatusEventPtr& e) {
          std::lock_guard<std::mutex> guard(FLock);
          FLines.push_back(e->GetMessage());
        })) {}
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FLines;
  }
  int Count(const std::string& line) const {
    const auto lines = Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
  TEventBus::TSubscription FSubscription;
};
