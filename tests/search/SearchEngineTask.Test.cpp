// The search task: its "param.json", its start and stop, its end, the race between a user stop and the
// finishing step, and whole runs on the local fixture site (fake sources and the mock engine).
//
// Tasks live on the heap: ThreadSanitizer would otherwise take the locks of a task and of an object of an
// earlier test at the same stack address for one lock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FullDisk.h"
#include "FixtureServer.h"
#include "Pub.Func.h"
#include "SearchEngine.Factory.h"
#include "SearchEngineTask.TestSupport.h"
#include "SearchEngineTask.h"
#include "TestSupport.h"
#include "Utils.Assert.h"
#include "Utils.OwnFile.h"

namespace {

const std::string BOM = "\xEF\xBB\xBF";
constexpr int LongWaitMs = 60000;

std::string Upper(std::string_view value) { return "<" + std::string(value) + ">"; }

TSearchEngineTaskRunParam BingBaiduParam() {
  TSearchEngineTaskRunParam param;
  param.SearchParam().SetKeywords({"外贸 邮箱", "led/lamp"});
  param.SearchParam().SetSearchEngineTypes({set_Bing, set_Baidu});
  return param;
}

TSearchEngineTaskRunParam B2BParam() {
  TSearchEngineTaskRunParam param;
  param.SearchParam().SetKeywords({"机床"});
  param.SearchParam().SetSearchEngineTypes({set_BaiduB2B});
  param.SearchParam().SetNetTimeout(30000);
  param.SearchParam().SetNetProxy(TNetProxyItem("127.0.0.1", 1080, "user", "secret", pt_HTTPS));
  param.SearchParam().SetUserAgent("UA/2");
  param.URLFilterParam().SetExcludeKeywords({"login"});
  param.DownloadPageParam().SetThreadCount(2);
  param.DownloadPageParam().SetDelay(3);
  param.DownloadPageParam().SetSimulateBrowserDig(true);
  param.DownloadPageParam().SetNetTimeOut(60000);
  param.PageAnalyseParam().SetScanMaxDepth(0);
  param.PageAnalyseParam().SetPageAnalyseWhat(paw_MultiFields);
  TFieldsConfig fields;
  fields.AddField("公司名称", "<h1>(.*?)</h1>", &Upper, 1); // the post-processing step is not saved
  fields.AddField("电话", "tel:(\\d+)", nullptr, 1);
  fields.AddField("地址", "addr=\"([^\"]*)\"", nullptr, 0);
  param.PageAnalyseParam().SetMultiFieldsConfig(fields);
  param.PageAnalyseParam().SetResultToCloud(true);
  return param;
}

TEST(SearchEngineTaskRunParamTest, GoldenFiles) {
  TTempDir dir;
  const std::string file = (dir.Path() / "param.json").string();
  const std::vector<std::pair<std::string, TSearchEngineTaskRunParam>> cases = {{"param-bing-baidu.json", BingBaiduParam()},
                                                                                 {"param-b2b.json", B2BParam()}};
  for (const auto& [golden, param] : cases) {
    param.SaveToJsonFile(file);
    const std::string expected = ReadFileBytes(TestDataDir() / "search" / golden);
    EXPECT_EQ(ReadFileBytes(file), expected) << golden;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Read back: the same bytes again, the engine set empty (the folder name carries it), the rules'
    // titles, patterns and group numbers kept without their post-processing.
    const auto back = TSearchEngineTaskRunParam::CreateFromJsonFile(file);
    ASSERT_NE(back, nullptr) << golden;
    EXPECT_TRUE(back->SearchParam().SearchEngineTypes().Empty());
    EXPECT_EQ(back->SearchParam().Keywords(), param.SearchParam().Keywords());
    const auto& rules = back->PageAnalyseParam().MultiFieldsConfig().GetFieldConfigs();
    ASSERT_EQ(rules.size(), param.PageAnalyseParam().MultiFieldsConfig().Count());
    for (size_t i = 0; i < rules.size(); ++i) {
      const auto& original = param.PageAnalyseParam().MultiFieldsConfig().GetFieldConfigs()[i];
      EXPECT_EQ(rules[i].Title(), original.Title());
      EXPECT_EQ(rules[i].Regular(), original.Regular());
      EXPECT_EQ(rules[i].Index(), original.Index());
      EXPECT_EQ(rules[i].AfterGetValue(), nullptr);
    }
    back->SaveToJsonFile(file);
    EXPECT_EQ(ReadFileBytes(file), expected) << golden;
  }
}

TEST(SearchEngineTaskRunParamTest, ReadingFiles) {
  TTempDir dir;
  const std::string file = (dir.Path() / "param.json").string();
  EXPECT_EQ(TSearchEngineTaskRunParam::CreateFromJsonFile(file), nullptr);
  // The program never writes an empty file, nor one without every part (see the registry's tests).
  for (const std::string& text : std::vector<std::string>{"", BOM, "null", BOM + "null\r\n", "{}", "[1]", "true", "{\"searchParam\":"}) {
    WriteFileBytes(file, text);
    EXPECT_THROW(TSearchEngineTaskRunParam::CreateFromJsonFile(file), TJsonConversionError) << "[" << text << "]";
  }
  // Every part, only "searchParam" with members: every other part keeps its defaults.
  WriteFileBytes(file, BOM + R"({"searchParam":{"keywords":["a","b"],"netTimeout":5000},"uRLFilterParam":{},"downloadPageParam":{},"pageAnalyseParam":{}})");
  const auto param = TSearchEngineTaskRunParam::CreateFromJsonFile(file);
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->SearchParam().Keywords(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(param->SearchParam().NetTimeout(), 5000);
  EXPECT_EQ(param->URLFilterParam(), TURLFilterParam());
  EXPECT_EQ(param->DownloadPageParam(), TDownloadPageParam());
  EXPECT_EQ(param->PageAnalyseParam(), TPageAnalyseParam());
}

// A site of a few pages: /r0/ ... /r9/, each with an address and one deeper page.
class TResultSite {
public:
  TResultSite() {
    for (int i = 0; i < 10; ++i) {
      const std::string n = std::to_string(i);
      FServer.ServeBody("/r" + n + "/", "<html><body>found" + n + "@result.example <a href=\"/r" + n + "/in.html\">in</a></body></html>");
      FServer.ServeBody("/r" + n + "/in.html", "<html><body>inner" + n + "@result.example</body></html>");
    }
    ServeMockHostPages(FServer);
  }
  std::string URL(int i) const { return FServer.URL("/r" + std::to_string(i) + "/"); }
  TFixtureServer& Server() { return FServer; }
  int Count(const std::string& path) const {
    int count = 0;
    for (const auto& request : FServer.Requests())
      count += request.Path == path;
    return count;
  }

private:
  TFixtureServer FServer;
};

class SearchEngineTaskTest : public ::testing::Test {
protected:
  // A task over fake sources, downloading from the fixture site.
  std::unique_ptr<TSearchEngineTask> NewTask(std::vector<std::shared_ptr<TFakeSource>> sources, TSearchEngineTypes types = {set_Bing}) {
    std::vector<ISearchEngineGetURLsPtr> readers(sources.begin(), sources.end());
    auto engine = std::make_unique<TSearchEngine>(std::move(readers));
    engine->SetPassIntervalMs(10);
    auto task = std::make_unique<TSearchEngineTask>(types, FDir.Str() + "/task/", std::move(engine), TDataProcessTask::NetWorkerFactory());
    Prepare(*task);
    return task;
  }
  void Prepare(TSearchEngineTask& task) {
    TSearchEngineTaskRunParam param;
    param.SearchParam().SetKeywords({"kw"});
    param.DownloadPageParam().SetThreadCount(2);
    task.SetRunParam(param);
    task.SetFinishPollMs(20);
    task.SetOnTaskStatusChange([this](TGitTaskStatus status) {
      std::lock_guard<std::mutex> guard(FLock);
      FStatuses.push_back(status);
    });
  }
  std::vector<TGitTaskStatus> Statuses() {
    std::lock_guard<std::mutex> guard(FLock);
    return FStatuses;
  }
  // ts_Stopping is announced, and the last announcement is ts_Stopped. ts_Stopping wakes the finishing
  // step, whose ts_Stopped may be announced before it; the stop then announces ts_Stopped once more.
  static void ExpectStoppedByTheUser(const std::vector<TGitTaskStatus>& statuses) {
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses.front(), ts_Running);
    EXPECT_EQ(statuses.back(), ts_Stopped);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), ts_Stopping), statuses.end());
    for (size_t i = 1; i < statuses.size(); ++i)
      EXPECT_NE(statuses[i], ts_Running);
  }
  // The status changes before its event is announced: both are waited for.
  bool WaitStopped(TSearchEngineTask& task) {
    return PumpUntil([&] { return task.Status() == ts_Stopped && !Statuses().empty() && Statuses().back() == ts_Stopped; }, LongWaitMs);
  }
  std::string Results() const { return ReadFileBytes(FDir.Path() / "task" / "Output.Dat"); }

  TResultSite FSite;
  TTempDir FDir;
  std::mutex FLock;
  std::vector<TGitTaskStatus> FStatuses;
};

TEST_F(SearchEngineTaskTest, StartWithoutKeywordsStartsNothing) {
  auto source = std::make_shared<TFakeSource>(std::vector<std::vector<std::string>>{{FSite.URL(0)}});
  auto task = NewTask({source});
  task->SetRunParam(TSearchEngineTaskRunParam());
  EXPECT_EQ(task->Status(), ts_Initial);
  try {
    task->Start();
    FAIL() << "started without keywords";
  } catch (const TAssertionError& e) {
    EXPECT_STREQ(e.what(), "No keywords. Call SetParam first.");
  }
  EXPECT_EQ(task->Status(), ts_Initial);
  EXPECT_FALSE(task->DataProcessTask().URLs()->Initialized());
  EXPECT_EQ(source->Calls(), 0);
}

TEST_F(SearchEngineTaskTest, RunParametersGoInAndOut) {
  auto task = NewTask({std::make_shared<TFakeSource>(std::vector<std::vector<std::string>>{})});
  const TSearchEngineTaskRunParam param = B2BParam();
  task->SetRunParam(param);
  TSearchEngineTaskRunParam out;
  task->GetRunParam(out);
  EXPECT_EQ(out, param);
}

// Two result pages, then the source is used up: the loop ends by itself, the crawl runs dry and the task
// stops without a user stop; it cannot start again. Results enter at the URL cache, past the URL filter.
TEST_F(SearchEngineTaskTest, RunsToTheEndByItself) {
  auto source = std::make_shared<TFakeSource>(std::vector<std::vector<std::string>>{{FSite.URL(0), FSite.URL(1)}, {FSite.URL(2)}});
  auto task = NewTask({source});
  TSearchEngineTaskRunParam param;
  param.SearchParam().SetKeywords({"first", "second"});
  param.URLFilterParam().SetExcludeKeywords({"r0"}); // would drop /r0/ if results passed the filter
  task->SetRunParam(param);
  EXPECT_TRUE(task->CanStart());
  task->Start();
  EXPECT_EQ(task->Status(), ts_Running);
  ASSERT_TRUE(WaitStopped(*task));
  EXPECT_EQ(Statuses(), (std::vector<TGitTaskStatus>{ts_Running, ts_Stopped}));
  EXPECT_FALSE(task->CanStart());
  EXPECT_EQ(source->Keywords(), (std::vector<std::string>{"first", "second"}));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(FSite.Count("/r" + std::to_string(i) + "/"), 1) << i;
  const std::string results = Results();
  for (const char* mail : {"found0@", "found1@", "found2@", "inner1@"})
    EXPECT_NE(results.find(mail), std::string::npos) << mail;
  // The link to /r0/in.html went through the filter and was dropped there.
  EXPECT_EQ(results.find("inner0@"), std::string::npos);
  EXPECT_EQ(FSite.Count("/r0/in.html"), 0);
  // The result rows carry the origin's first column, the keyword.
  EXPECT_NE(results.find(",\"first\","), std::string::npos);
}

// A search task that ran to its end, whose saved queue a faulty disk then zeroed: it can start again, the
// start keeps the file aside and says so, and the searches run again from their first page with empty
// seen-sets; the result pages met again are known pages, whose links are handed on without fetching them
// again, and no address is written twice.
TEST_F(SearchEngineTaskTest, ADamagedQueueRunsTheSearchesAgain) {
  auto source = std::make_shared<TFakeSource>(std::vector<std::vector<std::string>>{{FSite.URL(0), FSite.URL(1)}, {FSite.URL(2)}});
  auto task = NewTask({source});
  task->Start();
  ASSERT_TRUE(WaitStopped(*task));
  ASSERT_FALSE(task->CanStart());
  const int callsBefore = source->Calls();
  const std::filesystem::path queue = FDir.Path() / "task" / TDataProcessTask::URLDataFileName;
  WriteFileBytes(queue, std::string(4096, '\0'));

  ASSERT_TRUE(task->CanStart());
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStatuses.clear();
  }
  task->Start();
  ASSERT_TRUE(WaitStopped(*task));
  const std::string damage = CacheDamageLogText(task->DataProcessTask().QueueDamage());
  EXPECT_NE(damage.find("URLData.cache: "), std::string::npos) << damage;
  EXPECT_EQ(ReadFileBytes(queue.string() + ".damaged"), std::string(4096, '\0'));
  // Both result pages of the search were served again.
  EXPECT_GE(source->Calls(), callsBefore + 2);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(FSite.Count("/r" + std::to_string(i) + "/"), 1) << i;
  const std::string results = Results();
  for (const char* mail : {"found0@", "found1@", "found2@", "inner1@"}) {
    EXPECT_NE(results.find(mail), std::string::npos) << mail;
    EXPECT_EQ(results.find(mail), results.rfind(mail)) << mail << " written twice";
  }
  EXPECT_FALSE(task->CanStart());
}

// A disk that is full from the start: the results wait, and once they have waited past the grace time the
// searching loop ends before the next page and the task stops itself, with its sources not used up (the
// second page is served only once the grace time is over). Started again once there is room, it writes
// what waited and searches on to the end; every address once.
TEST_F(SearchEngineTaskTest, ResultsThatCannotBeWrittenEndTheSearchingAndStopTheTask) {
  TFullDisk disk;
  std::vector<std::vector<std::string>> pages;
  for (int i = 0; i < 10; ++i)
    pages.push_back({FSite.URL(i)});
  auto source = std::make_shared<TFakeSource>(pages);
  auto task = NewTask({source});
  task->DataProcessTask().SetResultWriteGraceMs(50);
  source->SetOnPage([&task](size_t page) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LongWaitMs);
    while (page == 1 && !task->DataProcessTask().ResultWritesFailing() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  disk.Fill();
  task->Start();
  ASSERT_TRUE(WaitStopped(*task));
  EXPECT_NE(task->ResultWriteStop(), "");
  EXPECT_EQ(source->Calls(), 2) << "the searching went on while nothing could be written";
  EXPECT_TRUE(task->CanStart());
  EXPECT_EQ(Results().find("found"), std::string::npos);

  disk.Free();
  task->Start();
  ASSERT_TRUE(WaitStopped(*task));
  EXPECT_EQ(task->ResultWriteStop(), "");
  EXPECT_FALSE(task->CanStart());
  const std::string results = Results();
  for (int i = 0; i < 10; ++i)
    for (const std::string& mail : {"found" + std::to_string(i) + "@", "inner" + std::to_string(i) + "@"}) {
      const size_t first = results.find(mail);
      EXPECT_NE(first, std::string::npos) << mail;
      EXPECT_EQ(results.find(mail, first + 1), std::string::npos) << mail << " twice";
    }
}

// A user stop while a source hangs in a page load: the load is cut short, the task has left ts_Running
// when Stop returns and is ts_Stopped once the finishing step has brought the pipeline down.
TEST_F(SearchEngineTaskTest, StopDuringAPageLoad) {
  auto source = std::make_shared<TFakeSource>(std::vector<std::vector<std::string>>{});
  source->SetBlockForever(true);
  auto task = NewTask({source});
  // The finishing step, started when the stopped loop ends, checks once and then waits for the status to
  // change: it cannot finish before Stop has set ts_Stopping.
  task->SetFinishPollMs(600000);
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return source->Calls() == 1; }, LongWaitMs));
  task->Stop();
  EXPECT_NE(task->Status(), ts_Running);
  ASSERT_TRUE(WaitStopped(*task));
  ExpectStoppedByTheUser(Statuses());
  EXPECT_TRUE(task->CanStart()); // the source is not used up
}

// The loop ended by itself and its finishing step has set ts_Stopped when the user's Stop arrives: the
// task stays ts_Stopped (a late ts_Stopping would leave it stopping for ever).
TEST_F(SearchEngineTaskTest, StopAfterTheFinishingStepKeepsStopped) {
  auto source = std::make_shared<TFakeSource>(std::vector<std::vector<std::string>>{{FSite.URL(3)}});
  auto task = NewTask({source});
  task->Start();
  ASSERT_TRUE(WaitStopped(*task));
  task->Stop();
  EXPECT_EQ(task->Status(), ts_Stopped);
  EXPECT_EQ(Statuses(), (std::vector<TGitTaskStatus>{ts_Running, ts_Stopped}));
}

// The loop ended by itself and the finishing step is still waiting for the crawl (a page that takes long)
// when the user stops: the stop ends the wait, and the task ends ts_Stopped.
TEST_F(SearchEngineTaskTest, StopWhileTheFinishingStepWaits) {
  FSite.Server().ServeBody("/r4/", "<html><body><a href=\"/stall?ms=3000\">slow</a></body></html>");
  auto source = std::make_shared<TFakeSource>(std::vector<std::vector<std::string>>{{FSite.URL(4)}});
  auto task = NewTask({source});
  // The finishing step finds the crawl busy and then waits for the status to change.
  task->SetFinishPollMs(600000);
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->SearchEngine().SearchingStatus() == ms_Stopped && FSite.Count("/stall") == 1; }, LongWaitMs));
  // Let the queued completion start the finishing step.
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(task->Status(), ts_Running);
  task->Stop();
  ASSERT_TRUE(WaitStopped(*task));
  ExpectStoppedByTheUser(Statuses());
}

// A loop with nothing left to read ends at once, possibly while Start still waits for it: the finishing
// step still comes after ts_Running.
TEST_F(SearchEngineTaskTest, ALoopThatEndsAtOnce) {
  for (int round = 0; round < 5; ++round) {
    auto source = std::make_shared<TFakeSource>(std::vector<std::vector<std::string>>{{}});
    auto task = NewTask({source});
    task->Start();
    ASSERT_TRUE(WaitStopped(*task)) << round;
    EXPECT_EQ(Statuses(), (std::vector<TGitTaskStatus>{ts_Running, ts_Stopped}));
    std::lock_guard<std::mutex> guard(FLock);
    FStatuses.clear();
  }
}

TEST_F(SearchEngineTaskTest, FreedWhileRunning) {
  auto source = std::make_shared<TFakeSource>(std::vector<std::vector<std::string>>{});
  source->SetBlockForever(true);
  auto task = NewTask({source});
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return source->Calls() == 1; }, LongWaitMs));
  task.reset();
  PumpUntil([] { return false; }, 50); // a completion still queued finds the task gone
  SUCCEED();
}

// The mock engine's results are all read, then the user stops while their pages are still queued: the
// task whose engines are used up can start again and crawls its queue to the end; then it cannot.
TEST_F(SearchEngineTaskTest, EnginesUsedUpWithWorkQueuedCanStartAgain) {
  std::atomic<bool> release{false};
  FSite.Server().Route("GET", "/mock/[0-9]+/in.html", [&](const httplib::Request& request, httplib::Response& response) {
    while (!release.load() && FSite.Server().SleepFor(5)) {
    }
    const std::string n = request.path.substr(6, request.path.size() - 14);
    response.set_content("<html><body>deep" + n + "@mock-result.example</body></html>", "text/html");
  });
  struct TRelease {
    std::atomic<bool>& Flag;
    ~TRelease() { Flag.store(true); }
  } releaseAtEnd{release};
  auto engine = TSearchEngineFactory::CreateSearchEngine({set_Mock});
  engine->SetPassIntervalMs(1);
  auto task = std::make_unique<TSearchEngineTask>(TSearchEngineTypes{set_Mock}, FDir.Str() + "/task/", std::move(engine),
                                                  TMockHostClient::Workers(FSite.Server().BaseURL()));
  Prepare(*task);
  task->DataProcessTask().SetAbortGraceMs(50);
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->SearchEngine().SearchingStatus() == ms_Stopped && !task->SearchEngine().CanStart(); }, LongWaitMs));
  task->Stop();
  ASSERT_TRUE(WaitStopped(*task));
  release.store(true);

  ASSERT_TRUE(task->CanStart());
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStatuses.clear();
  }
  task->Start();
  ASSERT_TRUE(WaitStopped(*task));
  EXPECT_EQ(Statuses(), (std::vector<TGitTaskStatus>{ts_Running, ts_Stopped}));
  EXPECT_FALSE(task->CanStart());
  const std::string results = Results();
  for (int n = 0; n < 100; ++n)
    for (const std::string kind : {"mock", "deep"}) {
      const std::string address = kind + std::to_string(n) + "@mock-result.example";
      EXPECT_NE(results.find("\"" + address), std::string::npos) << address;
      EXPECT_EQ(results.find("\"" + address), results.rfind("\"" + address)) << address << " written twice";
    }
}

// The mock engine end to end: its results (one host per page) are fetched from the fixture site, the
// window's URL log sees every result, and each result row names the keyword.
TEST_F(SearchEngineTaskTest, MockEngineEndToEnd) {
  auto engine = TSearchEngineFactory::CreateSearchEngine({set_Mock});
  engine->SetPassIntervalMs(1);
  auto task = std::make_unique<TSearchEngineTask>(TSearchEngineTypes{set_Mock}, FDir.Str() + "/task/", std::move(engine),
                                                  TMockHostClient::Workers(FSite.Server().BaseURL()));
  Prepare(*task);
  TSearchEngineTaskRunParam param;
  param.SearchParam().SetKeywords({"电机"});
  param.DownloadPageParam().SetThreadCount(4);
  task->SetRunParam(param);
  class TURLLog final : public IDataCacheInput<TURL> {
  public:
    void AddData(std::vector<std::unique_ptr<TURL>>&& items) override {
      for (const auto& url : items)
        if (url && url->Depth() == 0)
          ++Results;
    }
    std::atomic<int> Results{0};
  };
  // A window opened again hands in its own URL log: the first one hears nothing more.
  auto closedLog = std::make_shared<TURLLog>();
  TFromWebTaskUIOuputParam views;
  views.FURLs = closedLog;
  task->SetUIOutputParam(views);
  auto log = std::make_shared<TURLLog>();
  views.FURLs = log;
  task->SetUIOutputParam(views);

  task->Start();
  ASSERT_TRUE(WaitStopped(*task));
  EXPECT_FALSE(task->CanStart());
  EXPECT_EQ(log->Results.load(), 100);
  EXPECT_EQ(closedLog->Results.load(), 0);
  EXPECT_EQ(FSite.Count("/mock/0/"), 1);
  EXPECT_EQ(FSite.Count("/mock/99/"), 1);
  EXPECT_EQ(FSite.Count("/mock/99/in.html"), 1);
  const std::string results = Results();
  for (const char* mail : {"mock0@", "mock99@", "deep0@", "deep99@"})
    EXPECT_NE(results.find(mail), std::string::npos) << mail;
  EXPECT_NE(results.find(",\"电机\","), std::string::npos);
}

} // namespace
