#include "SearchEngine.GetURLs.h"

#include <clocale>
#include <condition_variable>
#include <cwctype>
#include <locale.h>
#include <mutex>

#include "Project.EventBus.h"
#include "Project.Log.h"
#include "Utils.Assert.h"
#include "Utils.Domain.h"
#include "Utils.TextCodec.h"
#include "Utils.URL.h"

namespace {

class TSteadySearchClock final : public ISearchClock {
public:
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void Sleep(int ms, std::stop_token stop) override {
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock<std::mutex> guard(lock);
    wake.wait_for(guard, stop, std::chrono::milliseconds(ms), [] { return false; });
  }
};

// Lower case by the Unicode case tables of the C.UTF-8 locale: the same result for every user and thread
// (no Turkish dotless i), and non-ASCII letters of a host or path are lowered too.
std::string UnicodeLower(std::string_view text) {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!locale)
    return TextCodec::AsciiLower(text);
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = TextCodec::NextCodePoint(text, pos);
    TextCodec::AppendUtf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)));
  }
  return out;
}

} // namespace

ISearchClockPtr SteadySearchClock() { return std::make_shared<TSteadySearchClock>(); }

TSearchEngineGetURLs::TSearchEngineGetURLs(ISearchEngineBehaviorPtr m_SearchEngineBehavior, TSearchEngineBrowserFactory browserFactory,
                                           ISearchClockPtr clock)
    : FSearchEngineBehavior(std::move(m_SearchEngineBehavior)),
      FBrowserFactory(browserFactory ? std::move(browserFactory) : TSearchEngineBrowserFactory(CreateSearchEngineBrowser)),
      FClock(clock ? std::move(clock) : SteadySearchClock()) {
  QoroAssert(FSearchEngineBehavior != nullptr, "TSearchEngineGetURLs needs a behavior.");
  InitQueue();
}

TSearchEngineGetURLs::~TSearchEngineGetURLs() = default;

void TSearchEngineGetURLs::SetParam(const TSearchParam& m_SearchParam) {
  FSearchParam = m_SearchParam;
  FKeywordList.AddKeywords(m_SearchParam.Keywords());
  // A restart gets a new, empty browser: a next-page script would find no page there, and the rest of the
  // keyword would be lost. Start the keyword again from its first page; the URL cache drops the repeats.
  if (FBrowser)
    FNewKeyword = true;
  FBrowser.reset();
  FBrowser = FBrowserFactory();
  FBrowser->SetUserAgent(m_SearchParam.UserAgent());
  FBrowser->SetProxy(m_SearchParam.NetProxy());
}

void TSearchEngineGetURLs::Restart() {
  FKeywordList.Rewind();
  InitQueue();
}

void TSearchEngineGetURLs::InitQueue() {
  FNewKeyword = true;
  FEmpty = false;
  FEmptyPages = 0;
}

TSearchEngineType TSearchEngineGetURLs::GetSearchEngineType() { return FSearchEngineBehavior->GetType(); }

void TSearchEngineGetURLs::Debug(const std::string& message) {
  QoroLogWrapper::Debug(TSearchEngineMisc::GetTaskTagByType(FSearchEngineBehavior->GetType()) + " TSearchEngine: " + message, "All");
}

void TSearchEngineGetURLs::PopSearchResultURLs(TSearchResultURLs& out, std::stop_token stop) {
  Debug("PopSearchResultURLs");
  FSearchEngineBehavior->SetStopToken(stop);
  WaitMinDelay(stop);
  if (stop.stop_requested())
    return;
  FLastHTML = LoadSearchPage(stop);
  if (stop.stop_requested()) {
    // The load was cut short: nothing is decided about the keyword; the next run starts it again.
    FNewKeyword = true;
    return;
  }
  TSearchResultURLs page = MakeSearchResultURLs();
  std::vector<std::string> urls;
  urls.reserve(page.size());
  for (auto& result : page) {
    urls.push_back(result->URL());
    out.push_back(std::move(result));
  }
  // The results are with the caller before the keyword decision, which may fail.
  const int32_t keywordIndex = FKeywordList.Index();
  CheckEmpty(urls);
  if (urls.empty()) {
    Debug("PopSearchResultURLs result is empty ==============important=================");
    PostSearchEngineStatus("Search Engine can not get urls.");
    FNewKeyword = true;
    // An engine whose empty page is not a last page would load the same first page for ever when the
    // site keeps failing (not logged in, changed): give the keyword up after a few empty pages. They are
    // counted over the keyword's restarts, not only in a row: a keyword that fails on a later page each
    // time it starts again (a scroll whose query never comes) would otherwise loop as well.
    if (!FEmpty && FKeywordList.Index() == keywordIndex && ++FEmptyPages >= MaxEmptyPagesPerKeyword) {
      QoroLogWrapper::Error(TSearchEngineMisc::GetTaskTagByType(FSearchEngineBehavior->GetType()) + " TSearchEngine: keyword \"" +
                            FKeywordList.GetCurrentKeyword() + "\" given up after " + std::to_string(FEmptyPages) +
                            " empty pages");
      FinishKeyword();
    }
  }
}

void TSearchEngineGetURLs::WaitMinDelay(std::stop_token stop) {
  while (FLastVisitingTime && !stop.stop_requested()) {
    const int32_t delay = FSearchEngineBehavior->MinDelay();
    if (FClock->NowMs() - *FLastVisitingTime >= delay)
      break;
    FClock->Sleep(1000, stop);
  }
  if (!stop.stop_requested())
    FLastVisitingTime = FClock->NowMs();
}

std::string TSearchEngineGetURLs::LoadSearchPage(std::stop_token stop) {
  ISearchEngineBehavior& behavior = *FSearchEngineBehavior;
  const int timeOut = FSearchParam ? FSearchParam->NetTimeout() : TSearchParam::DefaultNetTimeout;
  std::string url;
  try {
    QoroAssert(FBrowser != nullptr, "Please call SetParam first.");
    std::stop_callback cancel(stop, [browser = FBrowser.get()] { browser->Cancel(); });
    if (FNewKeyword) {
      FNewKeyword = false;
      QoroAssert(!FKeywordList.IncludeWords().empty(), "No Keywords");
      url = behavior.GetFirstSearchURL(FKeywordList.GetCurrentKeyword());
      const std::string body = behavior.GetFirstSearchURLResponseBody();
      const std::string responseURL = behavior.GetFirstSearchURLResponseURL();
      return FBrowser->SyncLoadURLRequestURLAndBody(url, responseURL, body, timeOut);
    }
    switch (behavior.HowToNextPage()) {
    case htnp_JSCodeRequestURL: {
      const std::string script = behavior.GetClickNextPageJSCode();
      url = "Click next page javascript code: " + script;
      const TGetContent howGetContent = behavior.GetHowGetContent();
      const std::string responseURL = behavior.GetRequestResponseURL();
      return FBrowser->SyncExecuteJavaScript(script, responseURL, howGetContent, timeOut);
    }
    case htnp_JSCodeRequestBody: {
      const std::string script = behavior.GetClickNextPageJSCode();
      url = "Click next page javascript code: " + script;
      const std::string responseURL = behavior.GetRequestResponseURL();
      const std::string body = behavior.GetRequestBody();
      return FBrowser->SyncExecuteJavaScriptRequestURLAndBody(script, responseURL, body, timeOut);
    }
    case htnp_Link:
      url = behavior.GetNextPageLink(FLastHTML);
      return FBrowser->SyncLoadURL(url, timeOut);
    }
    throw std::logic_error("Unknown way to the next page");
  } catch (const std::exception& e) {
    QoroLogWrapper::Error("TSearchEngineGetURLs.PopSearchResultURLs error url=" + url + ", error=" + e.what());
  }
  return {};
}

TSearchResultURLs TSearchEngineGetURLs::MakeSearchResultURLs() {
  const std::vector<TLink> links = FSearchEngineBehavior->GetResultURLs(FLastHTML);
  const std::string keyword = FKeywordList.GetCurrentKeyword();
  const TSearchEngineType type = FSearchEngineBehavior->GetType();
  TSearchResultURLs results;
  results.reserve(links.size());
  for (const auto& link : links)
    results.push_back(std::make_unique<TSearchResultURL>(UnicodeLower(link.Href), link.Text, keyword, type));
  return results;
}

void TSearchEngineGetURLs::CheckEmpty(const std::vector<std::string>& urls) {
  if (IsKeywordFinished(*FSearchEngineBehavior, FLastHTML, urls))
    FinishKeyword();
}

void TSearchEngineGetURLs::FinishKeyword() {
  FEmptyPages = 0;
  if (FKeywordList.Empty()) {
    Debug("CheckEmpty: Keywords empty in %s");
    FEmpty = true;
    return;
  }
  FKeywordList.GetNewKeyword();
  Debug("Get nest keyword " + FKeywordList.GetCurrentKeyword());
  FNewKeyword = true;
}

bool TSearchEngineGetURLs::IsKeywordFinished(ISearchEngineBehavior& behavior, const std::string& html,
                                             const std::vector<std::string>& urls) {
  if (behavior.IsLastPage(html))
    return true;
  if (!behavior.GetOptions().Contains(sebo_StopOnMoreSameDomain))
    return false;
  const size_t n = urls.size();
  if (n < 6)
    return false;
  std::string previous;
  size_t count = 0;
  for (const auto& url : urls) {
    const std::string main = GetDomainList().GetMainDomain(QoroURL::GetDomain(url));
    if (TextCodec::EqualsNoCase(main, previous)) {
      if (++count >= n / 2)
        return true;
    } else {
      previous = main;
      count = 0;
    }
  }
  return false;
}
