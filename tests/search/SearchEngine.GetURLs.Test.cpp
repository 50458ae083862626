/*
 * Tests of TSearchEngineGetURLs, driven through a scripted behaviour, a fake browser whose shared
 * state records every call and hands out queued replies, and a fake clock whose sleeps are
 * recorded rather than waited. The fixture builds a reader for keywords "a" and "b" with a 7000 ms
 * timeout, agent "UA" and an HTTP proxy; tests queue page bodies with Reply and read one page per
 * Pop. A reply beginning with "!" makes the load fail with the rest as its message, as the logged
 * errors below show. The cases cover call order, the delay between loads, the same-site rule,
 * moving between keywords, failed loads, giving up a keyword and stopping.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "SearchEngine.GetURLs.h"
#include "SearchEngine.TestSupport.h"
#include "TestSupport.h"

namespace {

// The browser state, behaviour and clock outlive the reader, so MakeReader can rebuild the reader
// while a test keeps its scripting and recorded calls.
class ReaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    behavior = std::make_shared<TScriptedBehavior>();
    clock = std::make_shared<TFakeSearchClock>();
    MakeReader();
  }
  // SetParam makes a new browser through the factory and gives it the agent and proxy, which is
  // why one reader already counts one created browser.
  void MakeReader() {
    reader = std::make_unique<TSearchEngineGetURLs>(behavior, FakeBrowserFactory(browser), clock);
    TSearchParam param;
    param.SetKeywords(keywords);
    param.SetNetTimeout(7000);
    param.SetUserAgent("UA");
    param.SetNetProxy(TNetProxyItem("proxy.test", 8080, "", "", pt_HTTP));
    reader->SetParam(param);
  }
  // Replies are consumed in order across pages and keywords, so a test queues the bodies of
  // several pages at once.
  void Reply(std::initializer_list<std::string> replies) { browser->Replies.insert(browser->Replies.end(), replies); }
  // The URLs of one page.
  std::vector<std::string> Pop() {
    TSearchResultURLs out;
    // An empty stop token: nothing can ask this read to stop.
    reader->PopSearchResultURLs(out, {});
    std::vector<std::string> urls;
    for (const auto& r : out)
      urls.push_back(r->URL());
    return urls;
  }
  // Drops the SetUserAgent and SetProxy calls so that only page loads remain.
  std::vector<std::string> LoadCalls() const {
    std::vector<std::string> calls;
    for (const auto& c : browser->Calls)
      if (c.starts_with("Sync"))
        calls.push_back(c);
    return calls;
  }

  std::vector<std::string> keywords = {"a", "b"};
  std::shared_ptr<TFakeSearchBrowser::TShared> browser = std::make_shared<TFakeSearchBrowser::TShared>();
  std::shared_ptr<TScriptedBehavior> behavior;
  std::shared_ptr<TFakeSearchClock> clock;
  std::unique_ptr<TSearchEngineGetURLs> reader;
};

TEST_F(ReaderTest, SetParamMakesANewBrowserWithTheAgentAndProxy) {
  EXPECT_EQ(browser->Created, 1);
  EXPECT_EQ(browser->Calls, (std::vector<std::string>{"SetUserAgent(UA)", "SetProxy(proxy.test)"}));
  // A default parameter set has no keywords, and it still creates a second browser.
  reader->SetParam(TSearchParam());
  EXPECT_EQ(browser->Created, 2);
  EXPECT_EQ(reader->KeywordList().IncludeWords().size(), 0u);
}

TEST_F(ReaderTest, EachWayToAPageCallsItsBrowserOperationWithThePatternsAndTimeOut) {
  behavior->LastPage = [](const std::string&) { return false; };
  behavior->FirstResponseURL = "first-url";
  behavior->FirstResponseBody = "first-body";
  behavior->Script = "next()";
  behavior->RequestURL = "req-url";
  behavior->RequestBody = "req-body";
  struct Case {
    THowToNextPage how;
    std::string call;
  };
  // Each way to the next page maps to one browser operation; the 7000 at the end is the timeout
  // set in MakeReader.
  const std::vector<Case> cases = {
      {htnp_JSCodeRequestURL, "SyncExecuteJavaScript(next(),req-url,1,7000)"},
      {htnp_JSCodeRequestBody, "SyncExecuteJavaScriptRequestURLAndBody(next(),req-url,req-body,7000)"},
      {htnp_Link, "SyncLoadURL(https://engine.test/next,7000)"},
  };
  // The first page of a keyword always goes by the first-page request with the behaviour's
  // response URL and body, whatever HowTo says.
  Reply({"http://x.test/1"});
  Pop();
  EXPECT_EQ(LoadCalls().back(), "SyncLoadURLRequestURLAndBody(https://engine.test/s?q=a,first-url,first-body,7000)");
  for (const auto& c : cases) {
    behavior->HowTo = c.how;
    Reply({"http://x.test/2"});
    Pop();
    EXPECT_EQ(LoadCalls().back(), c.call);
  }
}

TEST_F(ReaderTest, CallOrderForOnePage) {
  behavior->LastPage = [](const std::string&) { return false; };
  Reply({"http://x.test/1", "http://x.test/2"});
  Pop();
  EXPECT_EQ(behavior->Called, (std::vector<std::string>{"GetFirstSearchURL", "GetFirstSearchURLResponseBody",
                                                        "GetFirstSearchURLResponseURL", "GetResultURLs", "IsLastPage",
                                                        "GetOptions"}));
  behavior->Called.clear();
  // From the second page on, the read starts with MinDelay for the wait and asks how to reach the
  // next page instead of the first search URL.
  Pop();
  EXPECT_EQ(behavior->Called, (std::vector<std::string>{"MinDelay", "HowToNextPage", "GetClickNextPageJSCode",
                                                        "GetHowGetContent", "GetRequestResponseURL", "GetResultURLs",
                                                        "IsLastPage", "GetOptions"}));
}

TEST_F(ReaderTest, WaitsTheMinimumDelayFromTheStartOfThePreviousLoadInSecondSteps) {
  behavior->Delay = 20000;
  behavior->LastPage = [](const std::string&) { return false; };
  Reply({"http://x.test/1", "http://x.test/2", "http://x.test/3"});
  Pop(); // the first call does not wait
  EXPECT_TRUE(clock->Sleeps.empty());
  const int64_t firstStart = clock->Now;
  clock->Now += 5000; // the next request comes 5 s after the first load began
  // Worked numbers: a 20000 ms delay less the 5000 ms already passed leaves 15000 ms, slept as
  // fifteen steps of 1000; sixteen MinDelay calls are one before each sleep plus the last check
  // that finds the wait over.
  Pop();
  EXPECT_EQ(clock->Sleeps, std::vector<int>(15, 1000));
  EXPECT_EQ(clock->Now - firstStart, 20000);
  // The delay is asked anew at every check.
  EXPECT_EQ(std::count(behavior->Called.begin(), behavior->Called.end(), "MinDelay"), 16);

  // The stamp is the start of the load: a load that takes long counts against the next wait.
  clock->Sleeps.clear();
  // 25000 ms since the second load began is more than the 20000 ms delay, so no sleep is needed.
  clock->Now += 25000;
  Pop();
  EXPECT_TRUE(clock->Sleeps.empty());
}

TEST_F(ReaderTest, SameSiteRule) {
  // Results named <site>/<n>: a page ends the keyword when n/2 + 1 results in a row share a main domain.
  const auto page = [](std::initializer_list<const char*> sites) {
    std::string html;
    int n = 0;
    for (const char* site : sites)
      html += std::string("http://www.") + site + ".com/" + std::to_string(n++) + " ";
    return html;
  };
  struct Case {
    const char* name;
    std::string html;
    bool option;
    bool finished;
  };
  // With ten results the rule needs six in a row (10/2 + 1), so six b finish the keyword and five
  // do not; with seven results four in a row suffice, but four split by an x do not. The table
  // expects a page of five all on one site not to finish the keyword.
  const std::vector<Case> cases = {
      {"six b of ten", page({"a", "b", "b", "b", "b", "b", "b", "c", "d", "e"}), true, true},
      {"five b of ten", page({"a", "b", "b", "b", "b", "b", "c", "d", "e", "f"}), true, false},
      {"five of five", page({"a", "a", "a", "a", "a"}), true, false},
      {"four in a row of seven", page({"x", "a", "a", "a", "a", "y", "z"}), true, true},
      {"four of seven, not in a row", page({"a", "a", "x", "a", "a", "y", "z"}), true, false},
      {"six b of ten without the option", page({"a", "b", "b", "b", "b", "b", "b", "c", "d", "e"}), false, false},
  };
  behavior->LastPage = [](const std::string&) { return false; };
  for (const auto& c : cases) {
    // Without sebo_StopOnMoreSameDomain the rule is off, so the first case's page no longer
    // finishes the keyword.
    behavior->Options = c.option ? TSearchEngineBehaviorOptions{sebo_StopOnMoreSameDomain} : TSearchEngineBehaviorOptions{};
    std::vector<std::string> urls;
    for (const auto& link : behavior->Results(c.html))
      urls.push_back(link.Href);
    EXPECT_EQ(TSearchEngineGetURLs::IsKeywordFinished(*behavior, c.html, urls), c.finished) << c.name;
  }
  // Subdomains of one site count as that site.
  const std::vector<std::string> sub = {"http://a.x.com/", "http://b.x.com/", "http://c.x.com/", "http://d.x.com/", "http://e.y.com/",
                                        "http://f.z.com/"};
  behavior->Options = {sebo_StopOnMoreSameDomain};
  // Six URLs need four in a row; a, b, c and d under x.com make four.
  EXPECT_TRUE(TSearchEngineGetURLs::IsKeywordFinished(*behavior, "", sub));
}

TEST_F(ReaderTest, KeywordsFollowEachOtherAndTheLastOneEmptiesTheReader) {
  TLogCapture log;
  int pageOfKeyword = 0;
  // The counter runs across keywords, so every second page ends its keyword.
  behavior->LastPage = [&](const std::string&) { return ++pageOfKeyword % 2 == 0; }; // two pages per keyword
  Reply({"http://a.test/1", "http://a.test/2", "http://b.test/1", "http://b.test/2"});
  EXPECT_FALSE(reader->Empty());
  EXPECT_EQ(Pop(), std::vector<std::string>{"http://a.test/1"});
  Pop();
  EXPECT_EQ(reader->KeywordList().GetCurrentKeyword(), "b");
  // Right after "a" ends, the reader reports that "b" is new before any of its pages is loaded.
  EXPECT_TRUE(reader->NewKeyword());
  Pop();
  // The third load is the first page of "b"; the empty fields are the behaviour's default
  // first-response URL and body.
  EXPECT_EQ(LoadCalls()[2], "SyncLoadURLRequestURLAndBody(https://engine.test/s?q=b,,,7000)");
  EXPECT_FALSE(reader->Empty());
  Pop();
  EXPECT_TRUE(reader->Empty());
  EXPECT_TRUE(log.Has("All", "Bing TSearchEngine: Get nest keyword b"));
  EXPECT_TRUE(log.Has("All", "Bing TSearchEngine: CheckEmpty: Keywords empty in %s"));
}

TEST_F(ReaderTest, ResultsCarryTheLowerCasedURLTheKeywordAndTheEngine) {
  behavior->Type = set_BingCN;
  behavior->Results = [](const std::string&) {
    // The second URL has non-ASCII letters, whose upper-case forms are lower-cased too.
    return std::vector<TLink>{{"HTTPS://Ex.COM/A?B=C", "Text"}, {"http://Bücher.TEST/ÄÖ", "Zwei"}};
  };
  Reply({"page"});
  TSearchResultURLs out;
  reader->PopSearchResultURLs(out, {});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->URL(), "https://ex.com/a?b=c");
  EXPECT_EQ(out[1]->URL(), "http://bücher.test/äö");
  EXPECT_EQ(out[0]->LinkText(), "Text");
  EXPECT_EQ(out[0]->Keyword(), "a"); // the keyword of the page, although the page finished it
  EXPECT_EQ(out[0]->SearchEngineType(), set_BingCN);
}

TEST_F(ReaderTest, AFailedLoadIsLoggedPostedAndRetriedOrFinishedByTheEngine) {
  // An empty page either ends the keyword or does not; each pass rebuilds the reader and starts
  // its own log and status capture so the passes do not see each other's lines.
  for (const bool lastPageWhenEmpty : {true, false}) {
    SCOPED_TRACE(lastPageWhenEmpty);
    browser->Replies.clear();
    browser->Calls.clear();
    MakeReader();
    TLogCapture log;
    TStatusLines status;
    behavior->LastPage = [&](const std::string& html) { return html.empty() ? lastPageWhenEmpty : false; };
    Reply({"!SyncLoadURL timed out: https://engine.test/s?q=a"});
    EXPECT_TRUE(Pop().empty());
    EXPECT_EQ(reader->LastHTML(), "");
    EXPECT_TRUE(reader->NewKeyword());
    EXPECT_EQ(status.Count("Search Engine can not get urls."), 1);
    EXPECT_TRUE(log.Has("Error", "TSearchEngineGetURLs.PopSearchResultURLs error url=https://engine.test/s?q=a, "
                                 "error=SyncLoadURL timed out: https://engine.test/s?q=a"));
    EXPECT_TRUE(log.Has("All", "PopSearchResultURLs result is empty ==============important================="));
    // The next page is the first page of the next keyword, or of the same one again.
    Reply({"http://x.test/"});
    Pop();
    // When an empty page ends the keyword, "b" comes next; otherwise "a" is read again from its
    // first page.
    EXPECT_EQ(LoadCalls().back(), std::string("SyncLoadURLRequestURLAndBody(https://engine.test/s?q=") +
                                      (lastPageWhenEmpty ? "b" : "a") + ",,,7000)");
  }
}

TEST_F(ReaderTest, AKeywordWhosePagesKeepFailingIsGivenUpAfterAFewTries) {
  TLogCapture log;
  // Any page with a body is a last page, and an empty one is not.
  behavior->LastPage = [](const std::string& html) { return html.empty() ? false : true; };
  // The pages of "a" do not count against "b".
  Reply({"!fail", "!fail", "http://x.test/1"});
  Pop();
  Pop();
  Pop(); // results: "a" is finished by its last page
  EXPECT_EQ(reader->KeywordList().GetCurrentKeyword(), "b");
  Reply({"!fail", "!fail"});
  Pop();
  Pop();
  EXPECT_FALSE(reader->Empty());
  Reply({"!fail"});
  // "b" is the last keyword, so giving it up leaves the reader empty.
  Pop(); // the third empty page of "b"
  EXPECT_TRUE(reader->Empty());
  EXPECT_TRUE(log.Has("Error", "Bing TSearchEngine: keyword \"b\" given up after 3 empty pages"));
  // Every try loaded the keyword's first page again.
  const auto calls = LoadCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "SyncLoadURLRequestURLAndBody(https://engine.test/s?q=b,,,7000)"), 3);
}

TEST_F(ReaderTest, AFailedScriptNamesTheScriptInTheErrorLine) {
  TLogCapture log;
  // The first page is not last, so the second read goes by the click script, whose failure is
  // logged under the script's text.
  behavior->LastPage = [](const std::string& html) { return html.empty(); };
  behavior->Script = "document.querySelector('a.next').click()";
  Reply({"http://x.test/1", "!SyncExecuteJavaScript timed out"});
  Pop();
  Pop();
  EXPECT_TRUE(log.Has("Error", "error url=Click next page javascript code: document.querySelector('a.next').click(), "
                               "error=SyncExecuteJavaScript timed out"));
}

// With no keywords the read fails before any load and logs "No Keywords" as its error.
TEST_F(ReaderTest, WithoutKeywordsTheLoadFailsLikeABrokenPage) {
  keywords.clear();
  MakeReader();
  TLogCapture log;
  EXPECT_TRUE(Pop().empty());
  EXPECT_TRUE(log.Has("Error", "error=No Keywords"));
  EXPECT_TRUE(LoadCalls().empty());
}

TEST_F(ReaderTest, AFailureAfterTheResultsLeavesThemWithTheCaller) {
  behavior->LastPage = [](const std::string&) -> bool { throw std::runtime_error("broken page"); };
  // One body with two space-separated URLs gives two results before IsLastPage throws.
  Reply({"http://x.test/1 http://x.test/2"});
  TSearchResultURLs out;
  EXPECT_THROW(reader->PopSearchResultURLs(out, {}), std::runtime_error);
  EXPECT_EQ(out.size(), 2u);
}

TEST_F(ReaderTest, ARestartReadsTheCurrentKeywordAgainFromItsFirstPage) {
  behavior->LastPage = [](const std::string&) { return false; };
  Reply({"http://x.test/1", "http://x.test/2"});
  Pop();
  Pop(); // now on page 2 of "a"
  TSearchParam param;
  param.SetKeywords(keywords);
  // The new parameter set has no timeout, so the reloaded first page of "a" is asked with 20000 ms
  // instead of 7000.
  reader->SetParam(param); // a Stop and Start: a new, empty browser
  Reply({"http://x.test/1"});
  Pop();
  EXPECT_EQ(LoadCalls().back(), "SyncLoadURLRequestURLAndBody(https://engine.test/s?q=a,,,20000)");
}

TEST_F(ReaderTest, AStopCutsAWaitingLoadShortAndDecidesNothing) {
  TLogCapture log;
  behavior->LastPage = [](const std::string&) { return true; };
  // A blocked browser holds the load until it is cancelled, so the stop arrives while the page is
  // loading.
  browser->Block = true;
  std::stop_source stop;
  auto popped = std::async(std::launch::async, [&] {
    TSearchResultURLs out;
    reader->PopSearchResultURLs(out, stop.get_token());
    return out.size();
  });
  {
    std::unique_lock<std::mutex> guard(browser->Lock);
    // Three calls are SetUserAgent, SetProxy and the first load, so the load has begun before the
    // stop is requested.
    ASSERT_TRUE(browser->Changed.wait_for(guard, std::chrono::seconds(30), [&] { return browser->Calls.size() == 3; }));
  }
  stop.request_stop();
  ASSERT_EQ(popped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(popped.get(), 0u);
  EXPECT_TRUE(browser->Cancelled);
  // The keyword is not finished by the cut-short page, and its first page comes again.
  EXPECT_EQ(reader->KeywordList().GetCurrentKeyword(), "a");
  EXPECT_TRUE(reader->NewKeyword());
  EXPECT_FALSE(reader->Empty());
}

TEST_F(ReaderTest, AStopDuringTheDelayLoadsNothing) {
  behavior->Delay = 20000;
  behavior->LastPage = [](const std::string&) { return false; };
  Reply({"http://x.test/1"});
  Pop();
  std::stop_source stop;
  // The stop is requested before the read, so the wait for the 20000 ms delay ends at once and
  // only the earlier load is recorded.
  stop.request_stop();
  TSearchResultURLs out;
  reader->PopSearchResultURLs(out, stop.get_token());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(LoadCalls().size(), 1u);
}

TEST(SearchEngineBehaviorTest, BaseDefaults) {
  // Overrides only what the base class cannot supply, to check the defaults of everything else.
  class TMinimal final : public TSearchEngineBehavior {
  public:
    using TSearchEngineBehavior::TSearchEngineBehavior;
    TSearchEngineType GetType() override { return set_Bing; }
    std::string GetFirstSearchURL(const std::string&) override { return {}; }
    THowToNextPage HowToNextPage() override { return htnp_Link; }
    std::vector<TLink> GetResultURLs(const std::string&) override { return {}; }
  } behavior;
  EXPECT_TRUE(behavior.IsLastPage(""));
  EXPECT_EQ(behavior.GetOptions(), TSearchEngineBehaviorOptions{});
  EXPECT_EQ(behavior.GetHowGetContent(), gc_CurrentPage);
  EXPECT_EQ(behavior.GetNextPageLink("<a>"), "");
  // A thousand draws must stay within 5000 to 9999 and must not all be equal.
  int low = 10000, high = 0;
  for (int i = 0; i < 1000; ++i) {
    const int delay = behavior.MinDelay();
    low = std::min(low, delay);
    high = std::max(high, delay);
  }
  EXPECT_GE(low, 5000);
  EXPECT_LE(high, 9999);
  EXPECT_LT(low, high); // drawn anew every time

  TQoroRandom random;
  // Scripted indices 0 and 4999 give 5000 + 0 and 5000 + 4999, the two ends of the delay range.
  random.SetRandomIndex({0, 4999});
  TMinimal scripted(&random);
  EXPECT_EQ(scripted.MinDelay(), 5000);
  EXPECT_EQ(scripted.MinDelay(), 9999);

  std::stop_source stop;
  // The stop token handed to the behaviour is what StopRequested reads, so a stop on its source
  // shows at once.
  behavior.SetStopToken(stop.get_token());
  EXPECT_FALSE(behavior.StopRequested());
  stop.request_stop();
  EXPECT_TRUE(behavior.StopRequested());
}

} // namespace
