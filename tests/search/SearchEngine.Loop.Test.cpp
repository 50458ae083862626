#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Pub.Func.h"
#include "SearchEngine.Behavior.Factory.h"
#include "SearchEngine.Factory.h"
#include "SearchEngine.Mock.h"
#include "SearchEngine.TestSupport.h"
#include "SearchEngine.h"
#include "TestSupport.h"
#include "Utils.MainThread.h"

namespace {

// The turns the readers were given, in order, by engine tag.
struct TTurns {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Tags;
  bool Released = false; // ends the wait of a reader that ignores stop requests
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> guard(Lock);
    return Tags;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(Lock);
    Released = true;
    Changed.notify_all();
  }
};

class TFakeReader final : public ISearchEngineGetURLs {
public:
  enum TBlock { NoBlock, UntilStop, UntilReleased };
  TFakeReader(TSearchEngineType type, std::shared_ptr<TTurns> turns) : FType(type), FTurns(std::move(turns)) {}

  int ResultsPerPage = 1;
  int EmptyAfter = 1'000'000; // pages
  std::atomic<int> ThrowTimes{0};
  std::atomic<TBlock> Block{NoBlock};
  std::atomic<int> EmptyCalls{0};
  std::atomic<int> Pages{0};
  std::vector<std::string> Keywords;

  void SetParam(const TSearchParam& p) override { Keywords = p.Keywords(); }
  void InitQueue() override {}
  void Restart() override { Pages = 0; }
  bool Empty() override {
    ++EmptyCalls;
    return Pages.load() >= EmptyAfter;
  }
  void PopSearchResultURLs(TSearchResultURLs& out, std::stop_token stop) override {
    const std::string tag = TSearchEngineMisc::GetTaskTagByType(FType);
    {
      std::unique_lock<std::mutex> guard(FTurns->Lock);
      FTurns->Tags.push_back(tag);
      FTurns->Changed.notify_all();
      if (Block == UntilStop)
        std::condition_variable_any().wait(guard, stop, [] { return false; });
      else if (Block == UntilReleased)
        FTurns->Changed.wait(guard, [&] { return FTurns->Released; });
    }
    const int page = Pages++;
    for (int i = 0; i < ResultsPerPage; ++i)
      out.push_back(std::make_unique<TSearchResultURL>("http://" + tag + ".test/" + std::to_string(page) + "/" + std::to_string(i),
                                                       "link " + std::to_string(i), "kw", FType));
    if (ThrowTimes.load() > 0) {
      --ThrowTimes;
      throw std::runtime_error("reader broke");
    }
  }
  TSearchEngineType GetSearchEngineType() override { return FType; }

private:
  TSearchEngineType FType;
  std::shared_ptr<TTurns> FTurns;
};

class TRecordingSink final : public IDataCacheInput<TURL> {
public:
  void AddData(std::vector<std::unique_ptr<TURL>>&& items) override {
    std::lock_guard<std::mutex> guard(FLock);
    for (auto& item : items)
      FItems.push_back(std::move(item));
  }
  std::vector<std::unique_ptr<TURL>> Take() {
    std::lock_guard<std::mutex> guard(FLock);
    return std::move(FItems);
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(FLock);
    return FItems.size();
  }

private:
  std::mutex FLock;
  std::vector<std::unique_ptr<TURL>> FItems;
};

class SearchLoopTest : public ::testing::Test {
protected:
  std::shared_ptr<TFakeReader> Reader(TSearchEngineType type) { return std::make_shared<TFakeReader>(type, turns); }
  void MakeLoop(std::vector<ISearchEngineGetURLsPtr> readers) {
    loop = std::make_unique<TSearchEngine>(std::move(readers));
    loop->SetPassIntervalMs(1);
  }
  void Start() {
    loop->Start([this] { ++completions; });
  }
  bool WaitTurns(size_t n) {
    return PumpUntil([&] { return turns->Get().size() >= n; }, 30000);
  }
  bool WaitEnd() {
    return PumpUntil([&] { return completions > 0; }, 30000);
  }
  void TearDown() override {
    if (loop && loop->SearchingStatus() == ms_StartProcessing) {
      turns->Release();
      loop->Stop();
    }
    loop.reset();
    TestMainThread()->processPending();
  }

  std::shared_ptr<TTurns> turns = std::make_shared<TTurns>();
  std::unique_ptr<TSearchEngine> loop;
  int completions = 0;
};

TEST_F(SearchLoopTest, ReadersTakeTurnsWhileTheURLCacheIsEmpty) {
  auto bing = Reader(set_Bing);
  auto baidu = Reader(set_Baidu);
  MakeLoop({bing, baidu});
  Start();
  ASSERT_TRUE(WaitTurns(4));
  loop->Stop();
  const auto tags = turns->Get();
  EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.begin() + 4), (std::vector<std::string>{"Bing", "Baidu", "Bing", "Baidu"}));
  EXPECT_EQ(loop->SearchingStatus(), ms_Stopped);
  EXPECT_TRUE(loop->CanStart());
}

TEST_F(SearchLoopTest, NoPageIsReadWhileTheURLCacheHoldsURLs) {
  auto bing = Reader(set_Bing);
  MakeLoop({bing});
  auto cache = TDataCache<TURL>::Create("", "");
  cache->InitCache();
  std::vector<std::unique_ptr<TURL>> waiting;
  waiting.push_back(std::make_unique<TURL>("http://waiting.test/", "", nullptr, 0));
  cache->AddData(std::move(waiting));
  auto sink = std::make_shared<TRecordingSink>();
  loop->RegisterOutputURL(cache);
  loop->RegisterOutputURL(sink); // a log sink is fed but never asked
  loop->RegisterOutputURL(nullptr);
  Start();
  // Many passes go by without a page.
  ASSERT_TRUE(PumpUntil([&] { return bing->EmptyCalls.load() >= 20; }, 30000));
  EXPECT_TRUE(turns->Get().empty());
  // The crawl takes the URL: the next pass reads a page, into both outputs.
  cache->TakeAll();
  ASSERT_TRUE(WaitTurns(1));
  ASSERT_TRUE(PumpUntil([&] { return sink->Count() >= 1; }, 30000));
  loop->Stop();
  EXPECT_EQ(cache->DataCount(), 1u); // one page, then the cache was no longer empty
}

TEST_F(SearchLoopTest, FinishedReadersAreDroppedAndTheLoopEndsWhenNoneIsLeft) {
  TStatusLines status;
  TLogCapture log;
  auto bing = Reader(set_Bing);
  auto baidu = Reader(set_Baidu);
  bing->EmptyAfter = 3;
  baidu->EmptyAfter = 1;
  MakeLoop({bing, baidu});
  Start();
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(turns->Get(), (std::vector<std::string>{"Bing", "Baidu", "Bing", "Bing"}));
  EXPECT_EQ(status.Lines(), (std::vector<std::string>{"Remove search engine Baidu.", "Remove search engine Bing.",
                                                      "No SearchEngine engine available. Over"}));
  EXPECT_EQ(loop->SearchingStatus(), ms_Stopped);
  EXPECT_FALSE(loop->CanStart());
  TestMainThread()->processPending();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(log.Has("All", "TSearchEngine.Searching: Start1"));
  EXPECT_TRUE(log.Has("All", "TSearchEngine.Searching: No search engine available."));
  EXPECT_TRUE(log.Has("All", "TSearchEngine.Searching: Over"));
  // A stop after the natural end returns at once.
  EXPECT_NO_THROW(loop->Stop());
}

TEST_F(SearchLoopTest, StartingWithoutReadersEndsAtOnceWithoutATimeOut) {
  MakeLoop({});
  EXPECT_FALSE(loop->CanStart());
  EXPECT_NO_THROW(Start());
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(loop->SearchingStatus(), ms_Stopped);
}

TEST_F(SearchLoopTest, AFailingReaderKeepsItsTurnAndItsPartialResultsAreUsed) {
  TLogCapture log;
  auto bing = Reader(set_Bing);
  auto baidu = Reader(set_Baidu);
  bing->ThrowTimes = 1;
  auto sink = std::make_shared<TRecordingSink>();
  MakeLoop({bing, baidu});
  loop->RegisterOutputURL(sink);
  Start();
  ASSERT_TRUE(WaitTurns(3));
  loop->Stop();
  const auto tags = turns->Get();
  EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.begin() + 3), (std::vector<std::string>{"Bing", "Bing", "Baidu"}));
  const auto items = sink->Take();
  ASSERT_GE(items.size(), 1u);
  EXPECT_EQ(items[0]->URL(), "http://Bing.test/0/0");
  EXPECT_TRUE(log.Has("All", "GetResultFromSearchEngine error:reader broke"));
}

TEST_F(SearchLoopTest, EveryOutputGetsItsOwnDepthZeroRecordsWithTheirOwnOrigins) {
  TLogCapture log;
  auto bing = Reader(set_Bing);
  bing->ResultsPerPage = 3;
  bing->EmptyAfter = 1;
  auto first = std::make_shared<TRecordingSink>();
  auto second = std::make_shared<TRecordingSink>();
  MakeLoop({bing});
  loop->RegisterOutputURL(first);
  loop->RegisterOutputURL(second);
  Start();
  ASSERT_TRUE(WaitEnd());
  auto a = first->Take();
  auto b = second->Take();
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  std::vector<const TSourceData*> origins;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a[i]->URL(), "http://Bing.test/0/" + std::to_string(i));
    EXPECT_EQ(a[i]->Text(), "link " + std::to_string(i));
    EXPECT_EQ(a[i]->Depth(), 0);
    ASSERT_NE(a[i]->Source(), nullptr);
    ASSERT_NE(b[i]->Source(), nullptr);
    origins.push_back(a[i]->Source());
    origins.push_back(b[i]->Source());
  }
  std::sort(origins.begin(), origins.end());
  EXPECT_EQ(std::unique(origins.begin(), origins.end()), origins.end());
  a.clear(); // freeing one output's records leaves the other's intact
  const auto* origin = dynamic_cast<const TSearchResultURL*>(b[2]->Source());
  ASSERT_NE(origin, nullptr);
  EXPECT_EQ(origin->URL(), "http://Bing.test/0/2");
  EXPECT_EQ(origin->Keyword(), "kw");
  EXPECT_TRUE(log.Has("All", "Bing got url: http://Bing.test/0/1, link text: link 1"));
}

TEST_F(SearchLoopTest, StopInterruptsAReaderThatWaitsAndTheLoopCanStartAgain) {
  TLogCapture log;
  auto bing = Reader(set_Bing);
  bing->Block = TFakeReader::UntilStop;
  MakeLoop({bing});
  Start();
  ASSERT_TRUE(WaitTurns(1));
  EXPECT_NO_THROW(loop->Stop());
  EXPECT_EQ(loop->SearchingStatus(), ms_Stopped);
  EXPECT_TRUE(log.Has("All", "TSearchEngine.Searching：Task is canceled"));
  TestMainThread()->processPending();
  EXPECT_EQ(completions, 1);

  bing->Block = TFakeReader::NoBlock;
  TSearchParam param;
  param.SetKeywords({"again"});
  loop->SetParam(param);
  EXPECT_EQ(bing->Keywords, std::vector<std::string>{"again"});
  Start();
  ASSERT_TRUE(WaitTurns(3));
  loop->Stop();
  ASSERT_TRUE(PumpUntil([&] { return completions == 2; }, 30000));
}

TEST_F(SearchLoopTest, AStopThatCannotInterruptTheReaderTimesOutAndTheLoopEndsLater) {
  auto bing = Reader(set_Bing);
  bing->Block = TFakeReader::UntilReleased;
  MakeLoop({bing});
  Start();
  ASSERT_TRUE(WaitTurns(1));
  PubFunc::SetStartWaitSeconds(1);
  try {
    loop->Stop();
    ADD_FAILURE() << "no time-out";
  } catch (const TWaitTimedOut& e) {
    EXPECT_STREQ(e.what(), "Wait timed out Search Engine Stop");
  }
  PubFunc::SetStartWaitSeconds(60);
  EXPECT_EQ(loop->SearchingStatus(), ms_StartProcessing);
  turns->Release();
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(loop->SearchingStatus(), ms_Stopped);
  EXPECT_EQ(turns->Get().size(), 1u);
}

TEST_F(SearchLoopTest, TheStatusListenerSeesTheLoopBeginAndEnd) {
  std::mutex lock;
  std::vector<TModuleStatus> seen;
  auto bing = Reader(set_Bing);
  bing->EmptyAfter = 1;
  MakeLoop({bing});
  loop->SetOnModuleStatusChange([&](IModuleStatusSender* sender, TModuleStatus status) {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(sender->ClassName(), "TSearchEngine");
    seen.push_back(status);
  });
  Start();
  ASSERT_TRUE(WaitEnd());
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(seen, (std::vector<TModuleStatus>{ms_StartProcessing, ms_Stopped}));
}

TEST(SearchFactoryTest, ReadersComeInValueOrderAroundTheirBehaviours) {
  auto browser = std::make_shared<TFakeSearchBrowser::TShared>();
  std::vector<TSearchEngineType> asked;
  TSearchEngineFactoryParam param;
  param.BrowserFactory = FakeBrowserFactory(browser);
  param.BehaviorFactory = [&](TSearchEngineType type) {
    asked.push_back(type);
    auto behavior = std::make_shared<TScriptedBehavior>();
    behavior->Type = type;
    return behavior;
  };
  const auto loop = TSearchEngineFactory::CreateSearchEngine({set_So, set_Bing}, param);
  const auto readers = loop->SearchEngineGetURLses();
  ASSERT_EQ(readers.size(), 2u);
  EXPECT_EQ(readers[0]->GetSearchEngineType(), set_Bing);
  EXPECT_EQ(readers[1]->GetSearchEngineType(), set_So);
  EXPECT_EQ(asked, (std::vector<TSearchEngineType>{set_Bing, set_So}));
  EXPECT_EQ(browser->Created, 0); // browsers come with SetParam

  const auto mock = TSearchEngineFactory::CreateSearchEngine({set_Mock}, param);
  ASSERT_EQ(mock->SearchEngineGetURLses().size(), 1u);
  EXPECT_NE(dynamic_cast<TSearchEngineGetURLsMock*>(mock->SearchEngineGetURLses()[0].get()), nullptr);
  mock->SetParam(TSearchParam());
  EXPECT_EQ(browser->Created, 0);

  try {
    TSearchEngineFactory::CreateSearchEngine({set_Undefined, set_Bing}, param);
    ADD_FAILURE() << "no assertion";
  } catch (const TAssertionError& e) {
    EXPECT_STREQ(e.what(), "Can not create TSearchEngine with undefined.");
  }
}

TEST(SearchFactoryTest, NoBehaviourForTheMockOrUndefined) {
  for (const TSearchEngineType type : {set_Undefined, set_Mock}) {
    try {
      TSearchEngineBehaviorFactory::CreateSearchEngineBehavior(type);
      ADD_FAILURE() << "no assertion";
    } catch (const TAssertionError& e) {
      EXPECT_STREQ(e.what(), "还未实现");
    }
  }
}

TEST(SearchMockTest, HundredResultsPerKeywordOnHostsThatNeverResolve) {
  TSearchEngineGetURLsMock mock;
  TSearchParam param;
  param.SetKeywords({"a", "b"});
  mock.SetParam(param);
  std::vector<std::unique_ptr<TSearchResultURL>> all;
  while (!mock.Empty()) {
    TSearchResultURLs out;
    mock.PopSearchResultURLs(out, {});
    ASSERT_EQ(out.size(), 1u);
    all.push_back(std::move(out[0]));
    ASSERT_LE(all.size(), 200u);
  }
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all[0]->URL(), "https://mock-site-0.invalid/?page=0");
  EXPECT_EQ(all[7]->LinkText(), "7's Text");
  EXPECT_EQ(all[99]->URL(), "https://mock-site-99.invalid/?page=99");
  EXPECT_EQ(all[99]->Keyword(), "a");
  EXPECT_EQ(all[100]->URL(), "https://mock-site-0.invalid/?page=0");
  EXPECT_EQ(all[100]->Keyword(), "b");
  EXPECT_EQ(all[199]->SearchEngineType(), set_Mock);
  EXPECT_TRUE(mock.Empty()); // and stays so
  mock.InitQueue();
  EXPECT_FALSE(mock.Empty());
}

TEST_F(SearchLoopTest, AMockSearchFillsTheCrawlsURLCacheWithAHundredResultsPerKeyword) {
  TTempDir dir;
  TEngineEndpoints endpoints;
  endpoints.MockHostPrefix = "seed";
  TSearchEngineFactoryParam param;
  param.Endpoints = endpoints;
  loop = TSearchEngineFactory::CreateSearchEngine({set_Mock}, param);
  loop->SetPassIntervalMs(1);
  auto cache = TDataCache<TURL>::Create((dir.Path() / "URL.txt").string(), (dir.Path() / "URL.key").string());
  cache->InitCache();
  auto log = std::make_shared<TRecordingSink>();
  loop->RegisterOutputURL(cache);
  loop->RegisterOutputURL(log);
  TSearchParam search;
  search.SetKeywords({"a", "b"});
  loop->SetParam(search);
  Start();
  // The crawl takes every URL as it comes.
  std::vector<std::string> crawled;
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& url : cache->TakeAll())
          crawled.push_back(url->URL());
        return completions > 0;
      },
      60000));
  for (const auto& url : cache->TakeAll())
    crawled.push_back(url->URL());
  ASSERT_EQ(crawled.size(), 100u); // the second keyword's repeats are dropped by the cache
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(crawled[i], "https://seed" + std::to_string(i) + ".invalid/?page=" + std::to_string(i));
  const auto seen = log->Take();
  ASSERT_EQ(seen.size(), 200u);
  EXPECT_EQ(dynamic_cast<const TSearchResultURL*>(seen[150]->Source())->Keyword(), "b");
  EXPECT_FALSE(loop->CanStart());
}

} // namespace
