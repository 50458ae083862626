// A keyword whose pages keep failing is given up after a bounded number of tries, with the search sources'
// own behaviours.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SearchEngine.Behavior.Bing.h"
#include "SearchEngine.Behavior.Facebook.h"
#include "SearchEngine.FixtureSites.h"
#include "SearchEngine.GetURLs.h"

namespace {

const std::string Origin = "http://127.0.0.1:8090";

// Answers every call with the next scripted body; "" stands for a capture that timed out.
class TScriptedBrowser final : public ISearchEngineBrowser {
public:
  explicit TScriptedBrowser(std::shared_ptr<std::deque<std::string>> bodies) : FBodies(std::move(bodies)) {}
  std::string SyncLoadURL(const std::string&, int) override { return Next(); }
  std::string SyncLoadURLRequestURLAndBody(const std::string&, const std::string&, const std::string&, int) override { return Next(); }
  std::string SyncExecuteJavaScript(const std::string&, const std::string&, TGetContent, int) override { return Next(); }
  std::string SyncExecuteJavaScriptRequestURLAndBody(const std::string&, const std::string&, const std::string&, int) override {
    return Next();
  }
  void SetUserAgent(const std::string&) override {}
  void SetProxy(const TNetProxyItem&) override {}
  void Cancel() override {}

private:
  std::string Next() {
    std::string body = FBodies->empty() ? "" : FBodies->front();
    if (!FBodies->empty())
      FBodies->pop_front();
    if (body.empty())
      throw TGetHTMLTimedOut("SyncExecuteJavaScript timed out");
    return body;
  }
  std::shared_ptr<std::deque<std::string>> FBodies;
};

struct TRead {
  std::string Keyword;
  size_t Results;
  bool operator==(const TRead&) const = default;
};

// Reads with a source whose empty capture is not its last page (it would start the keyword again for
// ever), over the scripted bodies.
std::vector<TRead> ReadAll(const std::vector<std::string>& bodies, const std::vector<std::string>& keywords) {
  auto script = std::make_shared<std::deque<std::string>>(bodies.begin(), bodies.end());
  TSearchEngineGetURLs reader(
      std::make_shared<TSearchEngineBehaviorFixedDelay>(std::make_shared<TSearchEngineBehaviorFacebook>(Origin), 0),
      [script] { return std::make_unique<TScriptedBrowser>(script); });
  TSearchParam param;
  param.SetKeywords(keywords);
  reader.SetParam(param);
  std::vector<TRead> reads;
  std::stop_source stop;
  while (!reader.Empty() && reads.size() < 30) {
    TRead read{reader.KeywordList().GetCurrentKeyword(), 0};
    TSearchResultURLs results;
    reader.PopSearchResultURLs(results, stop.get_token());
    read.Results = results.size();
    reads.push_back(read);
  }
  return reads;
}

std::string Page(const std::string& keyword, int page, int pages = 9) {
  return FixtureSites::FacebookResultBody(Origin, keyword, page, FixtureSites::TShape{pages, 2, 0});
}

TEST(SearchEngineGetURLsFailingKeyword, IsGivenUpAfterThreeFailedPages) {
  TLogCapture log;
  // "a" never answers; "b" answers two pages, the second its last.
  const auto reads = ReadAll({"", "", "", Page("b", 1, 2), Page("b", 2, 2)}, {"a", "b"});
  EXPECT_EQ(reads, (std::vector<TRead>{{"a", 0}, {"a", 0}, {"a", 0}, {"b", 2}, {"b", 2}}));
  EXPECT_TRUE(log.Has("Error", "Facebook TSearchEngine: keyword \"a\" given up after 3 empty pages"));
}

// Pages that give results in between do not reset the count: a keyword that fails on a later page
// every time it starts again is given up too.
TEST(SearchEngineGetURLsFailingKeyword, FailuresCountOverRestarts) {
  const auto reads = ReadAll({Page("a", 1), "", Page("a", 1), "", Page("a", 1), ""}, {"a"});
  EXPECT_EQ(reads, (std::vector<TRead>{{"a", 2}, {"a", 0}, {"a", 2}, {"a", 0}, {"a", 2}, {"a", 0}}));
}

// For a source whose failed page is its last page, the failure ends the keyword as always; it is not
// counted against the next keyword.
TEST(SearchEngineGetURLsFailingKeyword, FailedLastPageCountsAgainstNoKeyword) {
  TLogCapture log;
  auto script = std::make_shared<std::deque<std::string>>(std::deque<std::string>{"", "", ""});
  TSearchEngineGetURLs reader(std::make_shared<TSearchEngineBehaviorFixedDelay>(std::make_shared<TSearchEngineBehaviorBing>(Origin), 0),
                              [script] { return std::make_unique<TScriptedBrowser>(script); });
  TSearchParam param;
  param.SetKeywords({"a", "b", "c"});
  reader.SetParam(param);
  std::vector<std::string> keywords;
  std::stop_source stop;
  while (!reader.Empty() && keywords.size() < 10) {
    keywords.push_back(reader.KeywordList().GetCurrentKeyword());
    TSearchResultURLs results;
    reader.PopSearchResultURLs(results, stop.get_token());
  }
  EXPECT_EQ(keywords, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(log.Has("Error", "given up"));
}

} // namespace
