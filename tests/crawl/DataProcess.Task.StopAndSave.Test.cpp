// What a stop does to a crawl task's work: downloads under way are aborted and their URLs saved, a save that
// fails still ends the run and is tried again, results already in the result file are never written again.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "FullDisk.h"
#include "CrawlTask.TestSupport.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A server whose pages answer only when released (as one that takes 20 s or more), or, made released, at
// once.
class THeldServer {
public:
  explicit THeldServer(std::string body = "late@held.com", bool released = false) : FReleased(released) {
    FServer.Get(".*", [this, body](const httplib::Request&, httplib::Response& response) {
      std::unique_lock<std::mutex> guard(FLock);
      ++FRequests;
      FSignal.notify_all();
      FSignal.wait(guard, [this] { return FReleased; });
      response.set_content("<html><body>" + body + "</body></html>", "text/html");
    });
    FPort = FServer.bind_to_any_port("127.0.0.51");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    while (!FServer.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~THeldServer() {
    Release();
    FServer.stop();
    FThread.join();
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.51:" + std::to_string(FPort) + path; }
  bool WaitRequests(int count) {
    std::unique_lock<std::mutex> guard(FLock);
    return FSignal.wait_for(guard, std::chrono::seconds(30), [&] { return FRequests >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(FLock);
    FReleased = true;
    FSignal.notify_all();
  }
  int Requests() {
    std::lock_guard<std::mutex> guard(FLock);
    return FRequests;
  }

private:
  httplib::Server FServer;
  int FPort = 0;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FSignal;
  int FRequests = 0;
  bool FReleased;
};

std::unique_ptr<TSeedListTask> MakeTask(const std::string& folder, TDownloadPageCreator workers, std::vector<std::string> seeds) {
  auto task = std::make_unique<TSeedListTask>(folder, std::move(workers), std::move(seeds));
  task->SetFinishPollMs(20);
  task->DataProcessTask().SetAbortGraceMs(200);
  TDownloadPageParam download;
  download.SetThreadCount(2);
  download.SetNetTimeOut(60000);
  TPageAnalyseParam analyse;
  analyse.SetScanMaxDepth(2);
  task->DataProcessTask().SetRunParam(TURLFilterParam(), download, analyse);
  return task;
}

void StopAndWait(TSeedListTask& task) {
  task.Stop();
  ASSERT_TRUE(PumpUntil([&] { return task.Status() == ts_Stopped; }, 30000));
  task.JoinFinisher();
}

std::set<std::string> QueuedURLs(const fs::path& file) {
  std::set<std::string> urls;
  for (const auto& line : FileLines(ReadFileBytes(file)))
    urls.insert(TTypeHelper::FromJsonStr<TURL>(line)->URL());
  return urls;
}

// A stop while a download hangs aborts it after a short grace (the server has not answered when the stop is
// over) and saves its URL, not as a failure, beside the one queued behind it for the same host; the next
// start fetches both.
TEST(CrawlTaskStop, DownloadsUnderWayAreAbortedAndTheirURLsSaved) {
  THeldServer server;
  TTempDir dir;
  const std::string folder = dir.Str() + "/task";
  const std::vector<std::string> seeds = {server.URL("/one.html"), server.URL("/two.html")};
  auto task = MakeTask(folder, TDataProcessTask::NetWorkerFactory(), seeds);
  task->DataProcessTask().SetStopWaitMs(60000);
  TLogCapture log;
  task->Start();
  ASSERT_TRUE(server.WaitRequests(1));
  StopAndWait(*task);
  EXPECT_EQ(QueuedURLs(fs::path(folder) / "URLData.cache"), std::set<std::string>(seeds.begin(), seeds.end()));
  EXPECT_EQ(task->GetProcessingErrorCount(mt_DownloadPage), 0);
  EXPECT_FALSE(log.Has("Error", "DoProcessData error"));
  task.reset();

  server.Release();
  auto resumed = MakeTask(folder, TDataProcessTask::NetWorkerFactory(), seeds);
  resumed->Start();
  ASSERT_TRUE(PumpUntil([&] { return resumed->Status() == ts_Stopped; }, 30000));
  resumed->JoinFinisher();
  EXPECT_EQ(resumed->GetProcessingCount(mt_PageAnalyse), 2);
  EXPECT_EQ(resumed->GetResultCount(), 1); // the same address on both pages, written once
}

// A stop while a body waits for room in the page budget (the pages held before it are not analysed yet)
// ends its download instead of letting it run to its end past the budget: its URL is saved as queued, not
// as a failure, no page of it is saved, and the page text held never passes the budget. The next start
// fetches it.
TEST(CrawlTaskStop, ABodyPausedForRoomIsEndedByAStopAndFetchedAgain) {
  constexpr size_t Budget = 64 * 1024;
  THeldServer server("big@large.com " + std::string(4 * Budget, 'x'), true);
  TTempDir dir;
  const std::string folder = dir.Str() + "/task";
  const std::vector<std::string> seeds = {server.URL("/large.html")};
  auto task = MakeTask(folder, TDataProcessTask::NetWorkerFactory(), seeds);
  task->DataProcessTask().SetAbortGraceMs(60000); // a body that went on would have all the time it needs
  task->DataProcessTask().SetPageBudgetBytes(Budget);
  TPageBudget& budget = task->DataProcessTask().PageBudget();
  // Pages waiting for analysis hold the whole budget.
  std::shared_ptr<void> waiting = budget.Hold(Budget);
  TLogCapture log;
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return budget.Waiting() == 1; }, 30000));
  budget.ResetPeak();
  StopAndWait(*task);
  EXPECT_LE(budget.Peak(), Budget);
  EXPECT_EQ(QueuedURLs(fs::path(folder) / "URLData.cache"), std::set<std::string>(seeds.begin(), seeds.end()));
  EXPECT_TRUE(FileLines(ReadFileBytes(fs::path(folder) / "PageURLData.cache")).empty());
  EXPECT_EQ(task->GetProcessingErrorCount(mt_DownloadPage), 0);
  EXPECT_FALSE(log.Has("Error", "DoProcessData error"));

  waiting.reset();
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 30000));
  task->JoinFinisher();
  EXPECT_EQ(task->GetProcessingCount(mt_PageAnalyse), 1);
  EXPECT_EQ(task->GetResultCount(), 1);
  EXPECT_EQ(server.Requests(), 2);
}

// A window log of the links found that takes nothing until it is let go (a window that does not keep up).
class THeldLinkLog final : public IDataCacheInput<TURL> {
public:
  void AddData(std::vector<std::unique_ptr<TURL>>&& items) override {
    std::vector<std::unique_ptr<TURL>> batch(std::move(items));
    std::unique_lock<std::mutex> guard(FLock);
    FReleased.wait(guard, [this] { return FLetGo; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> guard(FLock);
    FLetGo = true;
    FReleased.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FReleased;
  bool FLetGo = false;
};

// The analysis is behind: the page cache is full and the worker waits to hand its next page over. A stop
// then takes no URL more from the worker's queue and does not wait for the analysis: it ends while the
// analysis still stands, with every URL and page kept (the page it was handing over among them). The
// pages kept take their room in the page budget at the next start.
TEST(CrawlTaskStop, AStopWhileThePageCacheIsFullEndsAtOnceAndDownloadsNothingMore) {
  constexpr int64_t Seeds = 110;
  constexpr int64_t Capacity = 100; // of the page cache
  TTempDir dir;
  const std::string folder = dir.Str() + "/task";
  std::vector<std::string> seeds;
  for (int64_t i = 0; i < Seeds; ++i)
    seeds.push_back("http://www.qoro-seed.com/p" + std::to_string(i) + ".html");
  auto task = MakeTask(folder, TDataProcessTask::MockWorkerFactory(0), seeds);
  TDownloadPageParam oneWorker;
  oneWorker.SetThreadCount(1);
  task->DataProcessTask().SetRunParam(TURLFilterParam(), oneWorker, TPageAnalyseParam());
  task->DataProcessTask().SetStopWaitMs(0); // the analysis stands until the stop is over
  auto links = std::make_shared<THeldLinkLog>();
  TFromWebTaskUIOuputParam ui;
  ui.FOriginalURLs = links;
  task->SetUIOutputParam(ui);
  TLogCapture log;
  std::thread starter([&] { task->Start(); }); // its seeds wait for room in the URL cache
  // The first page in the analysis, 100 in the page cache, and the worker with the next in hand.
  ASSERT_TRUE(PumpUntil([&] { return task->GetDataCount(dct_Page) == Capacity && task->GetProcessingCount(mt_DownloadPage) == Capacity + 2; },
                        30000));
  starter.join();
  ASSERT_EQ(task->GetDataCapacity(dct_Page), Capacity);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    task->Stop();
    stopped.store(true);
  });
  const bool endedWhileAnalysisStood = PumpUntil([&] { return stopped.load(); }, 30000);
  links->LetGo();
  stopper.join();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 30000));
  task->JoinFinisher();
  EXPECT_TRUE(endedWhileAnalysisStood);
  EXPECT_EQ(task->GetProcessingCount(mt_DownloadPage), Capacity + 2);
  // The seeds never taken are queued (beside the link of the first page, which waited behind them).
  const std::set<std::string> queued = QueuedURLs(fs::path(folder) / "URLData.cache");
  for (int64_t i = Capacity + 2; i < Seeds; ++i)
    EXPECT_TRUE(queued.count(seeds[static_cast<size_t>(i)])) << seeds[static_cast<size_t>(i)];
  const std::vector<std::string> pages = FileLines(ReadFileBytes(fs::path(folder) / "PageURLData.cache"));
  EXPECT_EQ(pages.size(), static_cast<size_t>(Capacity + 1));

  // The next start charges the text of the pages kept to the page budget before it downloads anything.
  size_t keptBytes = 0;
  for (const std::string& line : pages)
    keptBytes += TTypeHelper::FromJsonStr<THTMLPage>(line)->Content().size();
  TPageBudget& budget = task->DataProcessTask().PageBudget();
  budget.ResetPeak();
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 30000));
  task->JoinFinisher();
  EXPECT_GE(budget.Peak(), keptBytes);
  EXPECT_EQ(budget.Used(), 0u);
}

// A stop waits serving the main thread's queue. A step run there that starts or stops the same pipeline
// again (it would wait for the lock its own caller holds) is refused: the start fails, the stop does
// nothing, and the stop below them on the stack saves as usual.
TEST(CrawlTaskStop, AStartOrStopAskedForInsideAStopIsRefused) {
  const TTestWatchdog watchdog(100, "a start or stop of a crawl pipeline inside its own stop");
  THeldServer server;
  TTempDir dir;
  const std::string folder = dir.Str() + "/task";
  auto task = MakeTask(folder, TDataProcessTask::NetWorkerFactory(), {server.URL("/one.html")});
  TLogCapture log;
  task->Start();
  ASSERT_TRUE(server.WaitRequests(1));
  bool inOuter = false, ranInside = false, startRefused = false;
  TestMainThread()->post([&] {
    ranInside = inOuter;
    task->DataProcessTask().Stop();
    try {
      task->DataProcessTask().Start();
    } catch (const std::logic_error&) {
      startRefused = true;
    }
  });
  inOuter = true;
  task->DataProcessTask().Stop();
  inOuter = false;
  ASSERT_TRUE(ranInside) << "the step ran while the stop waited";
  EXPECT_TRUE(startRefused);
  EXPECT_TRUE(log.Has("Error", "Stop was asked for while a Start or Stop of the task runs"));
  EXPECT_EQ(QueuedURLs(fs::path(folder) / "URLData.cache"), std::set<std::string>{server.URL("/one.html")});
  StopAndWait(*task);
}

std::vector<std::string> KeyLines(const fs::path& file) { return FileLines(ReadFileBytes(file)); }

// While the task runs, checkpoints commit the set at every interval: the URL a worker is fetching and the
// one queued behind it are written as queued, with their keys, and the fetch goes on undisturbed. The
// stop's save comes after them and stands.
TEST(CrawlTaskStop, CheckpointsWriteTheURLsInHandAsQueued) {
  THeldServer server;
  TTempDir dir;
  const std::string folder = dir.Str() + "/task";
  const std::vector<std::string> seeds = {server.URL("/one.html"), server.URL("/two.html")};
  auto task = MakeTask(folder, TDataProcessTask::NetWorkerFactory(), seeds);
  task->DataProcessTask().SetCheckpointIntervalMs(20);
  TLogCapture log;
  task->Start();
  ASSERT_TRUE(server.WaitRequests(1));
  // A checkpoint that began after the fetch did.
  const int before = task->DataProcessTask().CheckpointStats().Count;
  ASSERT_TRUE(PumpUntil([&] { return task->DataProcessTask().CheckpointStats().Count > before; }, 30000));
  EXPECT_EQ(QueuedURLs(fs::path(folder) / "URLData.cache"), std::set<std::string>(seeds.begin(), seeds.end()));
  const std::vector<std::string> keys = KeyLines(fs::path(folder) / "URLUnique.cache");
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), std::set<std::string>(seeds.begin(), seeds.end()));
  EXPECT_EQ(task->Status(), ts_Running);

  server.Release();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 30000));
  task->JoinFinisher();
  EXPECT_EQ(task->GetProcessingCount(mt_PageAnalyse), 2);
  EXPECT_EQ(task->GetProcessingErrorCount(mt_DownloadPage), 0);
  EXPECT_TRUE(QueuedURLs(fs::path(folder) / "URLData.cache").empty());
  EXPECT_EQ(KeyLines(fs::path(folder) / "URLUnique.cache").size(), 2u);
  EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();
  // No checkpoint once the run is over.
  EXPECT_FALSE(task->DataProcessTask().Checkpoint());
}

// A save that fails (here two of the five files cannot be replaced) is logged file by file, still ends the
// run, leaves the old files, and the next stop of the run saves.
TEST(CrawlTaskStop, AFailedSaveEndsTheRunAndIsTriedAgain) {
  THeldServer server;
  TTempDir dir;
  const std::string folder = dir.Str() + "/task";
  auto task = MakeTask(folder, TDataProcessTask::NetWorkerFactory(), {server.URL("/slow.html")});
  TLogCapture log;
  task->Start();
  ASSERT_TRUE(server.WaitRequests(1));
  // The set the first start committed for the new folder: empty.
  const std::string keysBefore = ReadFileBytes(fs::path(folder) / "URLUnique.cache");
  const std::string linksBefore = ReadFileBytes(fs::path(folder) / "OriginalURLData.cache");
  for (const char* name : {"URLData.cache.tmp", "PageURLData.cache.tmp"})
    fs::create_directories(fs::path(folder) / name / "in-the-way");
  StopAndWait(*task);
  EXPECT_EQ(task->Status(), ts_Stopped);
  EXPECT_TRUE(log.Has("Error", "URLData.cache.tmp"));
  EXPECT_TRUE(log.Has("Error", "PageURLData.cache.tmp"));
  // No file of the set was replaced.
  EXPECT_EQ(ReadFileBytes(fs::path(folder) / "URLUnique.cache"), keysBefore);
  EXPECT_EQ(ReadFileBytes(fs::path(folder) / "OriginalURLData.cache"), linksBefore);

  for (const char* name : {"URLData.cache.tmp", "PageURLData.cache.tmp"})
    fs::remove_all(fs::path(folder) / name);
  task->DataProcessTask().Stop();
  EXPECT_EQ(QueuedURLs(fs::path(folder) / "URLData.cache"), std::set<std::string>{server.URL("/slow.html")});
  for (const char* name : {"OriginalURLData.cache", "OriginalURLUNIQUE.cache", "URLUnique.cache", "PageURLData.cache"})
    EXPECT_TRUE(fs::exists(fs::path(folder) / name)) << name;
}

// A start after a failed save first writes what the failed save kept; while that still fails, the task
// does not start (loading the files would drop those records).
TEST(CrawlTaskStop, AStartAfterAFailedSaveWritesTheKeptRecordsFirst) {
  THeldServer server;
  TTempDir dir;
  const std::string folder = dir.Str() + "/task";
  auto task = MakeTask(folder, TDataProcessTask::NetWorkerFactory(), {server.URL("/slow.html")});
  task->Start();
  ASSERT_TRUE(server.WaitRequests(1));
  const fs::path obstacle = fs::path(folder) / "URLUnique.cache.tmp" / "in-the-way";
  fs::create_directories(obstacle);
  {
    TLogCapture log;
    StopAndWait(*task);
    EXPECT_THROW(task->Start(), std::runtime_error);
  }
  fs::remove_all(obstacle.parent_path());
  server.Release();
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 30000));
  task->JoinFinisher();
  EXPECT_EQ(task->GetResultCount(), 1);
}

// The result file's e-mails are not written again by a restarted task, whatever the file holds besides:
// lines it cannot read are left alone and still counted. A last line cut short (no line end) is no result:
// it goes, and its e-mail is written again, whole.
TEST(CrawlTaskStop, ResultsInTheResultFileAreNeverWrittenAgain) {
  TTempDir dir;
  const std::string folder = dir.Str() + "/task";
  fs::create_directories(folder);
  const std::string earlier =
      "\xEF\xBB\xBF\"SALES1@qoro-mock.com\",,\"http://www.qoro-seed.com/\",\"t\",\"www.qoro-seed.com\",1\r\n"
      "not a result line\r\n"
      "\"a \"\"quoted\"\" value\",,\"u\",\"t\",\"o\",1\r\n"
      "\"sales3@qoro-mock.com\",,\"http://www.qoro-seed.com/x\",\"t\",\"www.qoro-seed.com\",2"; // no line end
  WriteFileBytes(fs::path(folder) / "Output.Dat", earlier);
  for (int run = 0; run < 2; ++run) {
    auto task = MakeTask(folder, TDataProcessTask::MockWorkerFactory(0), {"http://www.qoro-seed.com/"});
    task->Start();
    ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 30000));
    task->JoinFinisher();
    EXPECT_EQ(task->GetResultCount(), 5) << "run " << run; // the three whole lines found plus sales2 and sales3
  }
  const std::vector<std::string> lines = FileLines(ReadFileBytes(fs::path(folder) / "Output.Dat"));
  ASSERT_EQ(lines.size(), 5u);
  std::vector<std::string> found = {lines[3].substr(0, lines[3].find(",,")), lines[4].substr(0, lines[4].find(",,"))};
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"\"sales2@qoro-mock.com\"", "\"sales3@qoro-mock.com\""}));

  std::string key;
  EXPECT_TRUE(TDataOutputCSVFile::ResultKeyOfLine("\"a \"\"q\"\"\",\"b\",,\"u\",\"t\",\"o\",1", key));
  EXPECT_EQ(key, "a \"q\"b");
  for (const char* bad : {"", "x,,", ",,\"u\"", "\"open", "\"a\"x,,", "\"a\""})
    EXPECT_FALSE(TDataOutputCSVFile::ResultKeyOfLine(bad, key)) << bad;
}

class TResultList final : public IDataCacheInput<TDigResult> {
public:
  void AddData(std::vector<std::unique_ptr<TDigResult>>&& items) override {
    std::vector<std::unique_ptr<TDigResult>> batch(std::move(items));
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& item : batch)
      FValues.push_back(item->GetStringValue());
  }
  std::vector<std::string> Values() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FValues;
  }

private:
  mutable std::mutex FLock;
  std::vector<std::string> FValues;
};

std::vector<std::string> ResultKeys(const fs::path& file) {
  std::vector<std::string> keys;
  std::string key;
  for (const auto& line : FileLines(ReadFileBytes(file)))
    if (TDataOutputCSVFile::ResultKeyOfLine(line, key))
      keys.push_back(key);
  return keys;
}

// A result file on a full disk: the task stops itself soon, shows and counts nothing it could not write,
// and loses nothing — a start in the same program writes the waiting results first, a program started
// afresh fetches their pages again (they were queued again at the stop). Either way every address found
// ends up in the result file and in the list exactly once.
TEST(CrawlTaskStop, ResultsThatCannotBeWrittenAreNeitherLostNorDoubled) {
  TFullDisk disk;
  const std::vector<std::string> all{"sales1@qoro-mock.com", "sales2@qoro-mock.com", "sales3@qoro-mock.com"};
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "program started again" : "same program");
    TTempDir dir;
    const std::string folder = dir.Str() + "/task";
    const fs::path output = fs::path(folder) / "Output.Dat";
    // A slow site of some 20 pages: the run is still going when the grace is over.
    auto task = MakeTask(folder, TDataProcessTask::MockWorkerFactory(200), {"http://www.qoro-seed.com/"});
    task->DataProcessTask().SetResultWriteGraceMs(1000);
    TDownloadPageParam oneWorker;
    oneWorker.SetThreadCount(1);
    TPageAnalyseParam deep;
    deep.SetScanMaxDepth(5);
    task->DataProcessTask().SetRunParam(TURLFilterParam(), oneWorker, deep);
    auto list = std::make_shared<TResultList>();
    TFromWebTaskUIOuputParam ui;
    ui.FResults = list;
    task->SetUIOutputParam(ui);
    disk.Fill();
    {
      TLogCapture log;
      task->Start();
      ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 30000));
      task->JoinFinisher();
      EXPECT_NE(task->ResultWriteStop().find("No space left on device"), std::string::npos) << task->ResultWriteStop();
      EXPECT_TRUE(log.Has("Error", "No space left on device"));
    }
    const TDataOutputCSVFile& results = task->DataProcessTask().ResultFile();
    EXPECT_GE(results.PendingCount(), 1u);
    EXPECT_NE(results.WriteError().find("No space left on device"), std::string::npos);
    EXPECT_EQ(task->GetResultCount(), 0);
    EXPECT_TRUE(list->Values().empty());
    EXPECT_TRUE(ResultKeys(output).empty());
    EXPECT_TRUE(QueuedURLs(fs::path(folder) / "URLData.cache").count("http://www.qoro-seed.com/"));
    // While the disk is still full, a start does not crawl on.
    EXPECT_THROW(task->DataProcessTask().Start(), std::runtime_error);

    disk.Free();
    if (restart) {
      task.reset();
      task = MakeTask(folder, TDataProcessTask::MockWorkerFactory(0), {});
      list = std::make_shared<TResultList>();
      ui.FResults = list;
      task->SetUIOutputParam(ui);
    }
    task->Start();
    ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 30000));
    task->JoinFinisher();
    EXPECT_EQ(task->ResultWriteStop(), "");
    std::vector<std::string> keys = ResultKeys(output);
    std::vector<std::string> shown = list->Values();
    EXPECT_EQ(task->GetResultCount(), static_cast<int32_t>(keys.size()));
    std::sort(keys.begin(), keys.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(keys, all);
    EXPECT_EQ(shown, all);
  }
}

// The task folder and the result file are the user's alone, also when an older version made them open to all.
TEST(CrawlTaskStop, TheTaskFolderAndResultFileArePrivate) {
  TTempDir dir;
  const fs::path folder = dir.Path() / "made" / "task";
  const fs::path old = dir.Path() / "old";
  fs::create_directories(old);
  ::chmod(old.c_str(), 0755);
  WriteFileBytes(old / "Output.Dat", "");
  ::chmod((old / "Output.Dat").c_str(), 0644);
  for (const fs::path& where : {folder, old}) {
    auto task = MakeTask(where.string(), TDataProcessTask::MockWorkerFactory(0), {});
    for (const fs::path& path : {where, where / "Output.Dat"}) {
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
      EXPECT_EQ(info.st_mode & 0777, S_ISDIR(info.st_mode) ? 0700u : 0600u) << path;
    }
  }
}

} // namespace
