#pragma once
// The result reader of one search engine: at each request of the searching loop it loads exactly one
// result page of the current keyword in its own browser, hands back the page's result links, and decides
// when a keyword is finished and when all keywords are. Two page loads of the engine start at least the
// behaviour's minimum delay apart. Every call after construction runs on the searching loop's thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "SearchEngine.Behavior.h"
#include "SearchEngine.Browser.h"
#include "SearchEngine.h"

// The reader's clock and sleep; tests give a fake whose sleep advances its clock.
class ISearchClock {
public:
  virtual ~ISearchClock() = default;
  // Milliseconds of a steady clock.
  virtual int64_t NowMs() = 0;
  // Sleeps ms; returns early when stop is requested.
  virtual void Sleep(int ms, std::stop_token stop) = 0;
};
using ISearchClockPtr = std::shared_ptr<ISearchClock>;
// The steady clock and a sleep that a stop request interrupts.
ISearchClockPtr SteadySearchClock();

class TSearchEngineGetURLs final : public ISearchEngineGetURLs {
public:
  // Empty pages of one keyword after which a keyword that the engine does not finish by itself is given up.
  static constexpr int MaxEmptyPagesPerKeyword = 3;

  // Without a browser factory the reader makes the program's off-screen browser; without a clock the
  // steady one.
  explicit TSearchEngineGetURLs(ISearchEngineBehaviorPtr m_SearchEngineBehavior,
                                TSearchEngineBrowserFactory browserFactory = {}, ISearchClockPtr clock = {});
  ~TSearchEngineGetURLs() override;

  // Keeps a copy of the parameters, replaces the keyword list's words (the cursor stays), and makes a new
  // browser (the old one is closed first) with the parameters' user agent and proxy.
  void SetParam(const TSearchParam& m_SearchParam) override;
  void InitQueue() override;
  void Restart() override;
  bool Empty() override { return FEmpty; }
  void PopSearchResultURLs(TSearchResultURLs& out, std::stop_token stop) override;
  TSearchEngineType GetSearchEngineType() override;

  // What the browser returned for the last page; "" after a failed load.
  const std::string& LastHTML() const { return FLastHTML; }
  const TKeywordList& KeywordList() const { return FKeywordList; }
  bool NewKeyword() const { return FNewKeyword; }
  const ISearchEngineBehaviorPtr& Behavior() const { return FSearchEngineBehavior; }

  // Whether a page's results end the keyword: the behaviour's last page, or (for engines with
  // sebo_StopOnMoreSameDomain) a run of n/2 + 1 consecutive results of one site among n >= 6.
  static bool IsKeywordFinished(ISearchEngineBehavior& behavior, const std::string& html, const std::vector<std::string>& urls);

private:
  void WaitMinDelay(std::stop_token stop);
  std::string LoadSearchPage(std::stop_token stop);
  TSearchResultURLs MakeSearchResultURLs();
  void CheckEmpty(const std::vector<std::string>& urls);
  // The current keyword is done: on to the next one, or every keyword is done.
  void FinishKeyword();
  void Debug(const std::string& message);

  std::string FLastHTML;
  ISearchEngineBrowserPtr FBrowser;
  std::optional<TSearchParam> FSearchParam;
  ISearchEngineBehaviorPtr FSearchEngineBehavior;
  TKeywordList FKeywordList;
  bool FNewKeyword = true;
  bool FEmpty = false;
  int FEmptyPages = 0; // empty pages of the current keyword, over its restarts
  std::optional<int64_t> FLastVisitingTime; // when the last page load began; none before the first
  TSearchEngineBrowserFactory FBrowserFactory;
  ISearchClockPtr FClock;
};
