// The crawl task's pipeline (wiring, single save per run, resume, sinks, status funnel) and the task base
// (status, finishing step).
//
// Tasks live on the heap in these tests: ThreadSanitizer would otherwise take the locks of a task and of an
// object of an earlier test at the same stack address for one lock.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CrawlTask.TestSupport.h"
#include "DataProcess.DownloadPage.TestSupport.h"
#include "Pub.Func.h"
#include "Utils.MainThread.h"
#include "TestSupport.h"

namespace {

using DownloadTest::TFakeHTTPClient;
using DownloadTest::TGate;

// Every cache file the task writes starts with these bytes, so a queue file equal to BOM alone
// holds no records; the mock run checks four queues against it to show they were emptied.
const std::string BOM = "\xEF\xBB\xBF";
// These are the five files a stop saves. Tests compare a snapshot's size with this list's size to
// tell whether a save happened at all.
const std::vector<std::string> CacheFiles = {"OriginalURLData.cache", "OriginalURLUNIQUE.cache", "URLData.cache", "URLUnique.cache",
                                             "PageURLData.cache"};

// Maps each cache file that exists to its full bytes and leaves absent files out. Two equal
// snapshots therefore mean no file was rewritten, created or removed, and an empty snapshot means
// nothing was saved.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& name : CacheFiles)
    if (std::filesystem::exists(dir / name))
      files[name] = ReadFileBytes(dir / name);
  return files;
}

// Collects the URLs of the lines of a queue file.
std::set<std::string> QueuedURLs(const std::filesystem::path& file) {
  std::set<std::string> urls;
  // Each line is parsed as a JSON TURL and only its URL is kept; the set drops order and
  // duplicates, so tests compare which URLs are queued, not in what order.
  for (const auto& line : FileLines(ReadFileBytes(file))) {
    const auto url = TTypeHelper::FromJsonStr<TURL>(line);
    urls.insert(url->URL());
  }
  return urls;
}

// Builds a download parameter with only the thread count set and everything else left at its
// defaults.
TDownloadPageParam Workers(int count) {
  TDownloadPageParam param;
  param.SetThreadCount(count);
  return param;
}

// Builds an analyse parameter with only the maximum scan depth set.
TPageAnalyseParam Depth(int depth) {
  TPageAnalyseParam param;
  param.SetScanMaxDepth(depth);
  return param;
}

// Records every batch it receives, with a shared sequence number.
template <class T> class TRecordingSink final : public IDataCacheInput<T> {
public:
  // The name is appended to the shared order list on each batch. FNote, when given, runs under the
  // lock and its text is added to that entry, so a test can record state at the moment a batch
  // arrives. order may be null, but orderLock must not be, since every call locks it.
  TRecordingSink(std::string name, std::vector<std::string>* order, std::mutex* orderLock, std::function<std::string()> note = {})
      : FName(std::move(name)), FOrder(order), FOrderLock(orderLock), FNote(std::move(note)) {}
  void AddData(std::vector<std::unique_ptr<T>>&& items) override {
    // The batch is moved into a local so its items are owned and freed here, whatever the caller
    // still holds.
    std::vector<std::unique_ptr<T>> batch(std::move(items));
    // One lock guards both the values and the order list, and several sinks may share it, so the
    // recorded order across sinks matches the order their batches actually arrived in.
    std::lock_guard<std::mutex> guard(*FOrderLock);
    // Null items are skipped; each remaining item is kept as its string value.
    for (auto& item : batch)
      if (item)
        FValues.push_back(item->GetStringValue());
    if (FOrder)
      FOrder->push_back(FName + (FNote ? FNote() : std::string()));
  }
  // Returns a copy taken under the lock, so the test can read it while worker threads are still
  // adding.
  std::vector<std::string> Values() const {
    std::lock_guard<std::mutex> guard(*FOrderLock);
    return FValues;
  }

private:
  std::string FName;
  std::vector<std::string>* FOrder;
  std::mutex* FOrderLock;
  std::function<std::string()> FNote;
  std::vector<std::string> FValues;
};

// Ignores the results themselves and only calls the callback once for each batch, so a test can
// see when, and how often, a batch reached this output.
class TRecordingOutput final : public TDataOutput {
public:
  explicit TRecordingOutput(std::function<void()> onBatch) : FOnBatch(std::move(onBatch)) {}
  void OutputResults(const std::vector<std::unique_ptr<TDigResult>>&) override { FOnBatch(); }

private:
  std::function<void()> FOnBatch;
};

class CrawlTaskTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterTestOrigins(); }
  // Clears the cloud output factory so that a factory set by one test, which captures that test's
  // locals by reference, is never used by tasks in later tests.
  void TearDown() override { TDataProcessTask::SetCloudOutputFactory({}); }

  // Runs the pipeline until it is idle twice in a row with nothing moved, then stops it.
  static void RunDry(TDataProcessTask& task) {
    // -1 means no idle sample has been taken yet. The pipeline counts as dry only when two idle
    // samples about 20 ms apart show the same ActivityTotal. For example, idle at 12 then idle at
    // 12 ends the wait, while idle at 12 then busy resets the sample, so a short idle gap between
    // stages does not end the run early.
    int64_t before = -1;
    ASSERT_TRUE(PumpUntil(
        [&] {
          if (!task.AllDataCacheAndProcessAreOver()) {
            before = -1;
            return false;
          }
          const int64_t total = task.ActivityTotal();
          const bool still = total == before;
          before = total;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return still;
        },
        5000));
    // The test waits for every processor to finish after the Stop, so the files it reads
    // afterwards are the ones the stop left behind.
    task.Stop();
    ASSERT_TRUE(PumpUntil([&] { return task.AllDataProcesserFinshed(); }, 5000));
  }

  // Seeds go straight into the task's URL cache in one batch, each with an origin built from its
  // domain; the filter-bypass test shows that seeds added this way are not dropped by the filter.
  static void Seed(TDataProcessTask& task, const std::vector<std::string>& urls) {
    std::vector<std::unique_ptr<TURL>> seeds;
    for (const auto& url : urls)
      seeds.push_back(std::make_unique<TURL>(url, "", TTestInitOrigin(QoroURL::GetDomain(url)), 0));
    task.URLs()->AddData(std::move(seeds));
  }

  TTempDir FDir;
  // The folder is a "task" subfolder of the temp dir that the test does not create itself; the
  // task's own path for it ends with a slash.
  std::string Folder() const { return FDir.Str() + "/task"; }
};

// ---- Pipeline ------------------------------------------------------------------------------------------

TEST_F(CrawlTaskTest, AMockRunFindsTheThreeCannedAddressesAndLeavesEmptyQueues) {
  auto taskOwner = std::make_unique<TDataProcessTask>(Folder(), TestInitOriginType(), TDataProcessTask::MockWorkerFactory(0));
  TDataProcessTask& task = *taskOwner;
  // TaskPath returns the folder with a trailing slash added.
  EXPECT_EQ(task.TaskPath(), Folder() + "/");
  task.SetRunParam(TURLFilterParam(), Workers(3), Depth(2));
  task.Start();
  Seed(task, {"http://www.qoro-seed.com/"});
  RunDry(task);

  const std::filesystem::path dir = Folder();
  // Each worker's mock client answers with the canned pages in turn, and which worker takes which host
  // depends on timing: the seed (the first request of all) gets page 1; the other two addresses come from
  // whichever pages were answered second and third.
  std::vector<std::string> lines = FileLines(ReadFileBytes(dir / "Output.Dat"));
  // Lines are sorted because worker timing changes the order in which results are written; after
  // sorting, the sales1 line comes first.
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\"sales1@qoro-mock.com\",,\"http://www.qoro-seed.com/\",\"标题1\",\"www.qoro-seed.com\",1");
  for (int n : {2, 3}) {
    const std::string& line = lines[n - 1];
    const std::string prefix = "\"sales" + std::to_string(n) + "@qoro-mock.com\",,\"http://www.";
    const std::string suffix = "\",\"标题" + std::to_string(n) + "\",\"www.qoro-seed.com\"," + std::to_string(n);
    EXPECT_TRUE(line.starts_with(prefix) && line.ends_with(suffix)) << line;
  }
  EXPECT_EQ(task.GetResultCount(), 3);
  // Each of these four queues holds only the leading bytes, so every queued item was consumed.
  // URLUnique.cache is not among them because it keeps the taken URLs.
  for (const char* queue : {"OriginalURLData.cache", "URLData.cache", "PageURLData.cache", "OriginalURLUNIQUE.cache"})
    EXPECT_EQ(ReadFileBytes(dir / queue), BOM) << queue;
  // The taken set lists seven URLs: the seed bare, and every other URL followed by a tab and the
  // number recorded for it.
  const std::vector<std::string> taken = FileLines(ReadFileBytes(dir / "URLUnique.cache"));
  EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()),
            (std::set<std::string>{"http://www.qoro-seed.com/", "http://www.qoro-seed.com/Jieshao_1.html\t1",
                                   "http://www.qoro-seed.com/JieShao2.html\t2", "http://www.mock-site-one.com/\t2",
                                   "http://www.mock-site-two.com/\t2", "http://www.mock-site-three.com/\t2", "http://www.mock-site-four.com/\t2"}));
  // Seven downloads and seven analyses match the seven taken URLs. An unknown module or cache type
  // cast from a number reads as 0 instead of failing.
  EXPECT_EQ(task.GetProcessingCount(mt_DownloadPage), 7);
  EXPECT_EQ(task.GetProcessingCount(mt_PageAnalyse), 7);
  EXPECT_EQ(task.GetProcessingCount(static_cast<TModuleType>(7)), 0);
  EXPECT_EQ(task.GetDataCapacity(dct_URL), 100);
  EXPECT_EQ(task.GetDataCount(static_cast<TDataCacheType>(9)), 0);
}

// The names of the process's threads, as the system shows them (top -H, a debugger, a crash report).
std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name = ReadFileBytes(thread.path() / "comm");
    if (!name.empty() && name.back() == '\n')
      name.pop_back();
    names.insert(name);
  }
  return names;
}

TEST_F(CrawlTaskTest, EachThreadOfARunningTaskIsNamedForItsJob) {
  TDataProcessTask task(Folder(), TestInitOriginType(), TDataProcessTask::MockWorkerFactory(0));
  task.SetRunParam(TURLFilterParam(), Workers(3), Depth(2));
  task.SetAnalyseThreads(2);
  task.Start();
  // With three download workers and two analyse threads the task runs these eight threads.
  // std::includes needs sorted ranges, which both multisets are, and it allows other threads such
  // as the test runner's.
  const std::multiset<std::string> jobs{"urlfilter", "distributer", "download 0", "download 1", "download 2", "analyse 0", "analyse 1", "checkpoint"};
  std::multiset<std::string> names;
  // A thread is named by its own first step: each is waited for.
  EXPECT_TRUE(PumpUntil([&] {
    names = ThreadNames();
    return std::includes(names.begin(), names.end(), jobs.begin(), jobs.end());
  })) << ::testing::PrintToString(names);
  task.Stop();
  ASSERT_TRUE(PumpUntil([&] { return task.AllDataProcesserFinshed(); }, 5000));
}

TEST_F(CrawlTaskTest, ASeedBypassesTheFilterThatDropsItsLinks) {
  auto taskOwner = std::make_unique<TDataProcessTask>(Folder(), TestInitOriginType(), TDataProcessTask::MockWorkerFactory(0));
  TDataProcessTask& task = *taskOwner;
  TURLFilterParam filter;
  // The excluded keyword matches the seed's own host, so every link the seed's page yields on that
  // host is dropped.
  filter.SetExcludeKeywords({"qoro-seed"});
  task.SetRunParam(filter, Workers(1), Depth(2));
  task.Start();
  Seed(task, {"http://www.qoro-seed.com/"});
  RunDry(task);
  // The seed was fetched; its one link (on the same host) was dropped by the filter.
  EXPECT_EQ(FileLines(ReadFileBytes(std::filesystem::path(Folder()) / "Output.Dat")).size(), 1u);
  // There is one download, for the seed only, and one filter pass, for the seed's single link,
  // which the filter dropped.
  EXPECT_EQ(task.GetProcessingCount(mt_DownloadPage), 1);
  EXPECT_EQ(task.GetProcessingCount(mt_URLFilter), 1);
}

TEST_F(CrawlTaskTest, StopWithoutStartWritesNoFileAndLeavesEarlierFilesAlone) {
  {
    auto taskOwner = std::make_unique<TDataProcessTask>(Folder(), TestInitOriginType(), TDataProcessTask::MockWorkerFactory(0));
    TDataProcessTask& task = *taskOwner;
    // Stop without a Start must create none of the cache files.
    task.Stop();
    for (const auto& name : CacheFiles)
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Folder()) / name)) << name;
  }
  // A stopped run leaves its queue; a new object's Stop before any Start keeps it.
  auto gate = std::make_shared<TGate>();
  {
    auto taskOwner = std::make_unique<TDataProcessTask>(Folder(), TestInitOriginType(), [gate] { return std::make_unique<TDownloadPage>(std::make_shared<TFakeHTTPClient>(gate)); });
    TDataProcessTask& task = *taskOwner;
    task.SetRunParam(TURLFilterParam(), Workers(1), Depth(1));
    // With a stop wait of 0, Stop does not wait for the download the gate is holding, so it saves
    // at once with /1 still in the worker's hands.
    task.SetStopWaitMs(0);
    task.Start();
    Seed(task, {"http://a.test/1", "http://a.test/2", "http://a.test/3"});
    ASSERT_TRUE(gate->WaitHeld(1));
    task.Stop();
    // Opening the gate after the Stop lets the held download return so the processors can finish
    // before the task is destroyed.
    gate->Open();
    ASSERT_TRUE(PumpUntil([&] { return task.AllDataProcesserFinshed(); }));
  }
  const auto saved = Snapshot(Folder());
  ASSERT_EQ(saved.size(), CacheFiles.size());
  // Only /2 and /3 are queued: /1 was already taken by the held worker when the stop saved.
  EXPECT_EQ(QueuedURLs(std::filesystem::path(Folder()) / "URLData.cache"), (std::set<std::string>{"http://a.test/2", "http://a.test/3"}));
  auto againOwner = std::make_unique<TDataProcessTask>(Folder(), TestInitOriginType(), TDataProcessTask::MockWorkerFactory(0));
  TDataProcessTask& again = *againOwner;
  // Two Stops on a fresh object that never started must leave the earlier run's files byte for
  // byte the same.
  again.Stop();
  again.Stop();
  EXPECT_EQ(Snapshot(Folder()), saved);
}

// A run stopped while a worker holds a URL and more wait behind it: the waiting URLs and the page that
// arrives during the stop are saved; later stops, also two at once, change no byte; a new object on the
// folder reloads the queue and does not fetch a URL taken before.
TEST_F(CrawlTaskTest, AStopSavesWhatIsQueuedOnceAndAResumeTakesItUp) {
  auto gate = std::make_shared<TGate>();
  std::mutex clientsLock;
  std::vector<std::shared_ptr<TFakeHTTPClient>> clients;
  // Every client the task creates is recorded, so the test can later tell which worker, in which
  // run, fetched which URL.
  auto factory = [&] {
    auto client = std::make_shared<TFakeHTTPClient>(gate);
    std::lock_guard<std::mutex> guard(clientsLock);
    clients.push_back(client);
    return std::make_unique<TDownloadPage>(client);
  };
  const std::filesystem::path dir = Folder();
  {
    auto taskOwner = std::make_unique<TDataProcessTask>(Folder(), TestInitOriginType(), factory);
    TDataProcessTask& task = *taskOwner;
    // Depth 0 means no links are followed, so only the seeds are fetched.
    task.SetRunParam(TURLFilterParam(), Workers(1), Depth(0));
    task.Start();
    Seed(task, {"http://a.test/1", "http://a.test/2", "http://a.test/3", "http://a.test/4"});
    ASSERT_TRUE(gate->WaitHeld(1));
    // The test waits until the URL cache is empty and the three remaining URLs sit in the
    // distributer's lanes, so the stop finds them there rather than in the cache.
    ASSERT_TRUE(PumpUntil([&] { return task.GetDataCount(dct_URL) == 0 && task.Distributer().CopyLaneURLs().size() == 3; }));
    // The worker finishes its URL while the stop waits for it.
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gate->Open();
    });
    // This Stop keeps the default stop wait, so it waits for the held worker; the page of /1 that
    // the worker produces meanwhile is saved as the only line of PageURLData.cache.
    task.Stop();
    opener.join();
    const auto saved = Snapshot(dir);
    EXPECT_EQ(QueuedURLs(dir / "URLData.cache"), (std::set<std::string>{"http://a.test/2", "http://a.test/3", "http://a.test/4"}));
    const auto pages = FileLines(saved.at("PageURLData.cache"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(TTypeHelper::FromJsonStr<THTMLPage>(pages[0])->Content(), "page of http://a.test/1");
    ASSERT_TRUE(PumpUntil([&] { return task.AllDataProcesserFinshed(); }));
    // Two concurrent Stops and then a third must leave the snapshot unchanged: the save is done
    // once per run.
    std::thread a([&] { task.Stop(); });
    std::thread b([&] { task.Stop(); });
    a.join();
    b.join();
    task.Stop();
    EXPECT_EQ(Snapshot(dir), saved);
  }
  {
    auto taskOwner = std::make_unique<TDataProcessTask>(Folder(), TestInitOriginType(), factory);
    TDataProcessTask& task = *taskOwner;
    task.SetRunParam(TURLFilterParam(), Workers(1), Depth(0));
    task.Start();
    // /1 is seeded again but is already among the taken URLs, so only /5 is new; the three saved
    // URLs are reloaded from the folder.
    Seed(task, {"http://a.test/1", "http://a.test/5"});
    RunDry(task);
    // The new worker (the second client) fetched the three waiting URLs and the new seed, never /1 again.
    std::lock_guard<std::mutex> guard(clientsLock);
    ASSERT_EQ(clients.size(), 2u);
    const auto fetched = clients[1]->Fetched();
    EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()),
              (std::set<std::string>{"http://a.test/2", "http://a.test/3", "http://a.test/4", "http://a.test/5"}));
    EXPECT_EQ(fetched.size(), 4u);
    EXPECT_EQ(task.GetProcessingCount(mt_PageAnalyse), 5); // the saved page was analysed too
  }
}

// A Stop while a Start reads a large saved queue ends the start at the next block it reads: Start throws
// TCacheLoadCancelled, nothing of the file is held, no file is written, and the next Start reads the queue
// whole. The load is held at its first block until the Stop has asked (a step queued to the main thread,
// which the Stop serves while it waits), so the Stop always meets a start at work.
std::atomic<int> GBlocksRead{0};
// GHeld reports that the load is parked at its first block; GRelease lets it go on.
std::atomic<bool> GHeld{false}, GRelease{false};
// This is called for each block read, with the file name. The second check is needed because
// OriginalURLData.cache also ends in "URLData.cache". The first matching call spins until it is
// released; every call is counted.
void HoldFirstBlock(const std::string& fileName) {
  if (!fileName.ends_with("URLData.cache") || fileName.ends_with("OriginalURLData.cache"))
    return;
  if (GBlocksRead.fetch_add(1) == 0) {
    GHeld = true;
    while (!GRelease.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(CrawlTaskTest, AStopEndsAStartThatReadsALargeQueueAndTheNextStartReadsItWhole) {
  const std::filesystem::path dir = Folder();
  std::filesystem::create_directories(dir);
  constexpr int Records = 60000; // about 20 blocks
  {
    // The file is written as the leading bytes followed by one JSON TURL per line, each ended with
    // CRLF.
    std::string bytes = "\xEF\xBB\xBF";
    for (int i = 0; i < Records; ++i)
      bytes += TURL("http://a.test/" + std::to_string(i), "", TTestInitOrigin("a.test"), 0).ToJsonStr() + "\r\n";
    WriteFileBytes(dir / "URLData.cache", bytes);
    // The rest of a set an older version saved, without a manifest: read as it is.
    for (const char* name : {"OriginalURLData.cache", "OriginalURLUNIQUE.cache", "URLUnique.cache", "PageURLData.cache"})
      WriteFileBytes(dir / name, "\xEF\xBB\xBF");
  }
  const auto before = Snapshot(dir);
  SetCacheLoadStepHook(HoldFirstBlock);
  // The destructor releases a parked load and removes the hook when the test leaves the scope, so
  // a later test never meets this hook.
  struct TUnhook {
    ~TUnhook() {
      GRelease = true;
      SetCacheLoadStepHook(nullptr);
    }
  } unhook;
  TDataProcessTask task(Folder(), TestInitOriginType(), TDataProcessTask::MockWorkerFactory(0));
  task.SetRunParam(TURLFilterParam(), Workers(1), Depth(0));
  // 0 means Start has not returned yet.
  std::atomic<int> outcome{0}; // 1: started, 2: cancelled
  std::thread starter([&] {
    try {
      task.Start();
      outcome = 1;
    } catch (const TCacheLoadCancelled&) {
      outcome = 2;
    }
  });
  ASSERT_TRUE(PumpUntil([] { return GHeld.load(); }, 60000));
  // The release is posted to the main thread, so it runs only while Stop serves main-thread steps,
  // that is, after Stop has asked the start to end.
  MainThread().post([] { GRelease = true; });
  task.Stop();
  starter.join();
  EXPECT_EQ(outcome.load(), 2);
  EXPECT_EQ(GBlocksRead.load(), 1) << "the load ended before it read the block it was held at";
  EXPECT_EQ(task.GetDataCount(dct_URL), 0);
  // The cancelled start wrote nothing: the folder is byte for byte as it was.
  EXPECT_EQ(Snapshot(dir), before);

  SetCacheLoadStepHook(nullptr);
  task.CancelStart(); // no start runs: nothing to cancel, and the next one is not
  task.Start();
  // With the hook removed, this Start reads every record; GetAllDataCount is at least the number
  // written.
  EXPECT_GE(task.GetAllDataCount(dct_URL), Records);
  task.Stop();
  // The cancelled read did not leave a ".damaged" file beside the queue.
  EXPECT_FALSE(std::filesystem::exists(dir / "URLData.cache.damaged"));
}

TEST_F(CrawlTaskTest, TwoStopsAtOnceSaveOnceAndAgree) {
  // Five rounds, each in a fresh temp dir, because how the two Stops interleave changes from run
  // to run.
  for (int round = 0; round < 5; ++round) {
    TTempDir dir;
    auto taskOwner = std::make_unique<TDataProcessTask>(dir.Str(), TestInitOriginType(), TDataProcessTask::MockWorkerFactory(0));
    TDataProcessTask& task = *taskOwner;
    task.SetRunParam(TURLFilterParam(), Workers(2), Depth(5));
    task.Start();
    Seed(task, {"http://www.qoro-seed.com/", "http://b.test/"});
    std::thread a([&] { task.Stop(); });
    std::thread b([&] { task.Stop(); });
    a.join();
    b.join();
    ASSERT_TRUE(PumpUntil([&] { return task.AllDataProcesserFinshed(); }));
    const auto saved = Snapshot(dir.Path());
    EXPECT_EQ(saved.size(), CacheFiles.size());
    // A third Stop after both have returned must not rewrite anything.
    task.Stop();
    EXPECT_EQ(Snapshot(dir.Path()), saved);
  }
}

TEST_F(CrawlTaskTest, ResultsGoToTheFileThenTheCloudThenTheWindow) {
  std::mutex orderLock;
  std::vector<std::string> order;
  // This is null until the task exists; the cloud callback only runs after Start, by which time it
  // points at the task.
  TDataProcessTask* current = nullptr;
  TDataProcessTask::SetCloudOutputFactory([&] {
    return std::make_shared<TRecordingOutput>([&] {
      std::lock_guard<std::mutex> guard(orderLock);
      // Each cloud batch records the result count at the moment it arrives; "after 1" and then
      // "after 2" show that the result file counted each result before the cloud saw it.
      order.push_back("cloud after " + std::to_string(current->GetResultCount()));
    });
  });
  auto taskOwner = std::make_unique<TDataProcessTask>(Folder(), TestInitOriginType(), TDataProcessTask::MockWorkerFactory(0));
  TDataProcessTask& task = *taskOwner;
  current = &task;
  TPageAnalyseParam analyse = Depth(1);
  analyse.SetResultToCloud(true);
  task.SetRunParam(TURLFilterParam(), Workers(1), analyse);
  // Setting the same parameters twice must not add a second cloud sink: the written-output count
  // below stays at 2, the cloud output and the window.
  task.SetRunParam(TURLFilterParam(), Workers(1), analyse); // no second cloud sink
  auto window = std::make_shared<TRecordingSink<TDigResult>>("window", &order, &orderLock);
  TFromWebTaskUIOuputParam ui;
  ui.FResults = window;
  task.SetUIOutputParam(ui);
  // The analyser hands its results to the result file, which hands on what it has written.
  EXPECT_EQ(task.PageAnalyse().OutputCount(), 1u);
  EXPECT_EQ(task.ResultFile().WrittenOutputCount(), 2u);
  task.Start();
  Seed(task, {"http://www.qoro-seed.com/"});
  RunDry(task);
  {
    std::lock_guard<std::mutex> guard(orderLock);
    // The file, then the cloud, then the window each get a result before the next result starts
    // through; at depth 1 there are two results.
    EXPECT_EQ(order, (std::vector<std::string>{"cloud after 1", "window", "cloud after 2", "window"}));
  }
  EXPECT_EQ(window->Values(), (std::vector<std::string>{"sales1@qoro-mock.com", "sales2@qoro-mock.com"}));
}

TEST_F(CrawlTaskTest, WindowViewsAreOptionalAndCanBeReplaced) {
  std::mutex lock;
  auto taskOwner = std::make_unique<TDataProcessTask>(Folder(), TestInitOriginType(), TDataProcessTask::MockWorkerFactory(0));
  TDataProcessTask& task = *taskOwner;
  task.SetRunParam(TURLFilterParam(), Workers(1), Depth(1));
  auto first = std::make_shared<TRecordingSink<TDigResult>>("first", nullptr, &lock);
  auto pages = std::make_shared<TRecordingSink<THTMLPage>>("pages", nullptr, &lock);
  auto urls = std::make_shared<TRecordingSink<TURL>>("urls", nullptr, &lock);
  auto originals = std::make_shared<TRecordingSink<TURL>>("originals", nullptr, &lock);
  std::vector<std::string> logLines;
  TFromWebTaskUIOuputParam ui;
  ui.FResults = first;
  ui.FPages = pages;
  ui.FURLs = urls;
  ui.FOriginalURLs = originals;
  task.SetUIOutputParam(ui);
  task.Start();
  Seed(task, {"http://www.qoro-seed.com/"});
  RunDry(task);
  EXPECT_EQ(first->Values(), (std::vector<std::string>{"sales1@qoro-mock.com", "sales2@qoro-mock.com"}));
  // At depth 1 two pages are fetched, the seed and its one link; the URL and original-URL views
  // each see only that link, not the seed that was added directly.
  EXPECT_EQ(pages->Values().size(), 2u);
  EXPECT_EQ(urls->Values(), (std::vector<std::string>{"http://www.qoro-seed.com/Jieshao_1.html"}));
  EXPECT_EQ(originals->Values(), (std::vector<std::string>{"http://www.qoro-seed.com/Jieshao_1.html"}));

  // A window opened again: only the result list this time; the earlier views hear nothing more.
  auto second = std::make_shared<TRecordingSink<TDigResult>>("second", nullptr, &lock);
  TFromWebTaskUIOuputParam again;
  again.FResults = second;
  task.SetUIOutputParam(again);
  // After the replacement only the new result view is attached to the result file.
  EXPECT_EQ(task.ResultFile().WrittenOutputCount(), 1u);
  task.Start();
  Seed(task, {"http://www.other-seed.com/"});
  RunDry(task);
  // The new seed yields one result, and the earlier sinks keep the values they already had.
  EXPECT_EQ(second->Values(), (std::vector<std::string>{"sales3@qoro-mock.com"}));
  EXPECT_EQ(first->Values().size(), 2u);
  EXPECT_EQ(pages->Values().size(), 2u);
}

// Its class name is one the funnel does not know, so its status reports must be dropped.
class TForeignSender final : public IModuleStatusSender {
public:
  std::string ClassName() const override { return "TForeign"; }
};

TEST_F(CrawlTaskTest, TheFunnelReportsEveryWorkerAndIgnoresForeignSenders) {
  auto taskOwner = std::make_unique<TDataProcessTask>(Folder(), TestInitOriginType(), TDataProcessTask::MockWorkerFactory(0));
  TDataProcessTask& task = *taskOwner;
  std::mutex lock;
  std::map<std::pair<TModuleType, TModuleStatus>, int> events;
  task.SetOnModuleStatusChange([&](TModuleType type, TModuleStatus status) {
    std::lock_guard<std::mutex> guard(lock);
    ++events[{type, status}];
  });
  task.SetRunParam(TURLFilterParam(), Workers(4), Depth(1));
  task.Start();
  TForeignSender foreign;
  // A report from an unknown sender and one from a null sender both leave the event map untouched.
  task.ModuleStatusChanged(&foreign, ms_StartProcessing);
  task.ModuleStatusChanged(nullptr, ms_StartProcessing);
  RunDry(task);
  std::lock_guard<std::mutex> guard(lock);
  // One start and one stop for each worker: four download workers as set above, one filter and one
  // analyser.
  EXPECT_EQ(events, (std::map<std::pair<TModuleType, TModuleStatus>, int>{{{mt_URLFilter, ms_StartProcessing}, 1},
                                                                            {{mt_URLFilter, ms_Stopped}, 1},
                                                                            {{mt_DownloadPage, ms_StartProcessing}, 4},
                                                                            {{mt_DownloadPage, ms_Stopped}, 4},
                                                                            {{mt_PageAnalyse, ms_StartProcessing}, 1},
                                                                            {{mt_PageAnalyse, ms_Stopped}, 1}}));
}

TEST_F(CrawlTaskTest, RunParametersRoundTrip) {
  auto taskOwner = std::make_unique<TDataProcessTask>(Folder(), TestInitOriginType(), false);
  TDataProcessTask& task = *taskOwner;
  TURLFilterParam filter;
  filter.SetExcludeKeywords({"x"});
  TDownloadPageParam download = Workers(7);
  TPageAnalyseParam analyse = Depth(4);
  analyse.SetExcludeHrefs({"logout"});
  task.SetRunParam(filter, download, analyse);
  TURLFilterParam filterOut;
  TDownloadPageParam downloadOut;
  TPageAnalyseParam analyseOut;
  task.GetRunParam(filterOut, downloadOut, analyseOut);
  EXPECT_EQ(filterOut, filter);
  EXPECT_EQ(downloadOut, download);
  EXPECT_EQ(analyseOut, analyse);
}

// The task path runs through a regular file, so the folder cannot be created and construction
// throws.
TEST_F(CrawlTaskTest, AFolderThatCannotBeMadeFailsConstruction) {
  WriteFileBytes(FDir.Path() / "file", "x");
  EXPECT_ANY_THROW(TDataProcessTask((FDir.Path() / "file" / "task").string(), TestInitOriginType(), false));
}

TEST_F(CrawlTaskTest, NothingBelowTheTaskFolderIsReachedThroughALink) {
  const auto outside = FDir.Path() / "outside";
  std::filesystem::create_directories(outside / "folder");
  for (const char* name : {"victim", "URLData.cache", "URLUnique.cache"})
    WriteFileBytes(outside / name, BOM + "not the task's\r\n");
  // A snapshot of the outside folder is taken first; each step below must leave it unchanged.
  const std::string before = SnapshotFolder(outside);

  // The task folder itself.
  std::filesystem::create_symlink(outside / "folder", FDir.Path() / "linked");
  try {
    TDataProcessTask task((FDir.Path() / "linked").string(), TestInitOriginType(), false);
    ADD_FAILURE() << "a linked task folder was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("linked\" is a symbolic link"), std::string::npos) << e.what();
  }

  // The result file: the task is made, says why, and neither starts nor exports.
  std::filesystem::create_directories(Folder());
  std::filesystem::create_symlink(outside / "victim", std::filesystem::path(Folder()) / "Output.Dat");
  {
    TDataProcessTask task(Folder(), TestInitOriginType(), false);
    // The task is still built, but the result file records why it was not opened; the result count
    // is 0, and Start and the CSV export throw, while Stop is still allowed.
    EXPECT_NE(task.ResultFile().OpenError().find("Output.Dat\" is a symbolic link"), std::string::npos) << task.ResultFile().OpenError();
    EXPECT_EQ(task.GetResultCount(), 0);
    EXPECT_THROW(task.Start(), std::runtime_error);
    EXPECT_THROW(task.OutputCSVFile((FDir.Path() / "export.csv").string()), std::runtime_error);
    task.Stop();
  }
  EXPECT_EQ(SnapshotFolder(outside), before);

  // The cache files: not read through at Start, and replaced by the task's own at the stop.
  std::filesystem::remove(std::filesystem::path(Folder()) / "Output.Dat");
  for (const char* name : {"URLData.cache", "URLUnique.cache"})
    std::filesystem::create_symlink(outside / name, std::filesystem::path(Folder()) / name);
  {
    TDataProcessTask task(Folder(), TestInitOriginType(), false);
    try {
      // Start may throw with a message naming a link, or it may go ahead without reading through
      // the links; either way the outside files must stay unchanged after the Stop.
      task.Start();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("is a symbolic link"), std::string::npos) << e.what();
    }
    task.Stop();
  }
  EXPECT_EQ(SnapshotFolder(outside), before);
}

// ---- Task base -----------------------------------------------------------------------------------------

class TaskBaseTest : public CrawlTaskTest {
protected:
  // The finish poll is set to 20 ms so the end of a run is noticed quickly. Status callbacks come
  // from other threads, so each status is pushed under FLock.
  std::unique_ptr<TSeedListTask> MakeTask(TDownloadPageCreator workers, std::vector<std::string> seeds, int threads = 2) {
    auto task = std::make_unique<TSeedListTask>(Folder(), std::move(workers), std::move(seeds));
    task->SetFinishPollMs(20);
    task->DataProcessTask().SetRunParam(TURLFilterParam(), Workers(threads), Depth(2));
    task->SetOnTaskStatusChange([this](TGitTaskStatus status) {
      std::lock_guard<std::mutex> guard(FLock);
      FStatuses.push_back(status);
    });
    return task;
  }
  std::vector<TGitTaskStatus> Statuses() {
    std::lock_guard<std::mutex> guard(FLock);
    return FStatuses;
  }
  std::mutex FLock;
  std::vector<TGitTaskStatus> FStatuses;
};

TEST_F(TaskBaseTest, StatusNamesAndEveryStatusSetIsRaisedOnce) {
  EXPECT_STREQ(EnumName(ts_Stopping), "ts_Stopping");
  // A value outside the enum has an empty name, and parsing a name is case-sensitive.
  EXPECT_STREQ(EnumName(static_cast<TGitTaskStatus>(9)), "");
  TGitTaskStatus value;
  EXPECT_TRUE(TryEnumValue("ts_Stopped", value));
  EXPECT_EQ(value, ts_Stopped);
  EXPECT_FALSE(TryEnumValue("ts_stopped", value));

  auto task = MakeTask(TDataProcessTask::MockWorkerFactory(0), {});
  EXPECT_EQ(task->Status(), ts_Initial);
  task->SetTaskStatus(ts_Running);
  // A repeated set is raised again: both ts_Running entries appear in the recorded list.
  task->SetTaskStatus(ts_Running);
  task->SetTaskStatus(ts_Stopping);
  task->SetTaskStatus(ts_Stopped);
  // A stop that comes after the end does not bring the task back.
  task->SetTaskStatus(ts_Stopping);
  EXPECT_EQ(task->Status(), ts_Stopped);
  EXPECT_EQ(Statuses(), (std::vector<TGitTaskStatus>{ts_Running, ts_Running, ts_Stopping, ts_Stopped}));
}

TEST_F(TaskBaseTest, CountersBeforeTheFirstStartAreZeroAndTheResultsAreThoseOnFile) {
  std::filesystem::create_directories(Folder());
  WriteFileBytes(std::filesystem::path(Folder()) / "Output.Dat", BOM + "\"a@b.com\",,\"u\",\"t\",\"h\",1\r\n\"c@d.com\",,\"u\",\"t\",\"h\",1\r\n");
  auto task = MakeTask(TDataProcessTask::MockWorkerFactory(0), {});
  for (TDataCacheType type : {dct_OriginalURL, dct_URL, dct_Page}) {
    EXPECT_EQ(task->GetDataCount(type), 0);
    // Capacities are also 0 before a start, unlike the 100 the mock run reports afterwards.
    EXPECT_EQ(task->GetDataCapacity(type), 0);
    EXPECT_EQ(task->GetAllDataCount(type), 0);
  }
  for (TModuleType type : {mt_URLFilter, mt_DownloadPage, mt_PageAnalyse}) {
    EXPECT_EQ(task->GetProcessingCount(type), 0);
    EXPECT_EQ(task->GetProcessingErrorCount(type), 0);
  }
  // The result count comes from the lines already in Output.Dat, and the export copies those same
  // two lines.
  EXPECT_EQ(task->GetResultCount(), 2);
  const std::string exported = FDir.Str() + "/export.csv";
  task->OutputCSVFile(exported);
  EXPECT_EQ(FileLines(ReadFileBytes(exported)).size(), 2u);
}

TEST_F(TaskBaseTest, ATaskWithNothingToDoStopsWithinAPoll) {
  auto task = MakeTask(TDataProcessTask::MockWorkerFactory(0), {});
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 2000));
  task->JoinFinisher();
  EXPECT_EQ(Statuses(), (std::vector<TGitTaskStatus>{ts_Running, ts_Stopped}));
  // Even a run with no seeds saves all five cache files when it ends.
  EXPECT_EQ(Snapshot(Folder()).size(), CacheFiles.size());
}

TEST_F(TaskBaseTest, ARunEndsByItselfAndCanBeStartedAgain) {
  auto task = MakeTask(TDataProcessTask::MockWorkerFactory(0), {"http://www.qoro-seed.com/"});
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }));
  EXPECT_EQ(task->GetResultCount(), 3);
  EXPECT_TRUE(task->CanStart());
  // The second run finds no new work, so it raises Running and then Stopped again and the result
  // count stays at 3.
  task->Start(); // the seed was taken before: nothing to do
  ASSERT_TRUE(PumpUntil([&] { return Statuses().size() == 4; }));
  task->JoinFinisher();
  EXPECT_EQ(Statuses(), (std::vector<TGitTaskStatus>{ts_Running, ts_Stopped, ts_Running, ts_Stopped}));
  EXPECT_EQ(task->GetResultCount(), 3);
}

TEST_F(TaskBaseTest, AUserStopWithPagesQueuedEndsOnceTheStagesHaveEnded) {
  auto gate = std::make_shared<TGate>();
  auto task = MakeTask([gate] { return std::make_unique<TDownloadPage>(std::make_shared<TFakeHTTPClient>(gate)); },
                       {"http://a.test/1", "http://a.test/2", "http://b.test/1"});
  task->DataProcessTask().SetStopWaitMs(0);
  task->Start();
  // Two workers each hold a download (a.test/1 and b.test/1), which leaves a.test/2 queued.
  ASSERT_TRUE(gate->WaitHeld(2));
  task->Stop();
  // Stop returns with the task in ts_Stopping; it becomes ts_Stopped only once the held downloads
  // return and the stages end.
  EXPECT_EQ(task->Status(), ts_Stopping);
  EXPECT_EQ(QueuedURLs(std::filesystem::path(Folder()) / "URLData.cache"), (std::set<std::string>{"http://a.test/2"}));
  // The workers are still inside their downloads.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(task->Status(), ts_Stopping);
  gate->Open();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }));
  task->JoinFinisher();
  EXPECT_EQ(Statuses(), (std::vector<TGitTaskStatus>{ts_Running, ts_Stopping, ts_Stopped}));
}

TEST_F(TaskBaseTest, AUserStopRacingTheNaturalEndNeverSticks) {
  for (int round = 0; round < 20; ++round) {
    TTempDir dir;
    auto owner = std::make_unique<TSeedListTask>(dir.Str(), TDataProcessTask::MockWorkerFactory(0), std::vector<std::string>{});
    TSeedListTask& task = *owner;
    // A 1 ms poll makes the natural end race the user's Stop; odd rounds also sleep a growing
    // number of milliseconds to shift where the Stop lands.
    task.SetFinishPollMs(1);
    task.DataProcessTask().SetRunParam(TURLFilterParam(), Workers(1), Depth(1));
    task.Start();
    if (round % 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(round));
    task.Stop();
    ASSERT_TRUE(PumpUntil([&] { return task.Status() == ts_Stopped; }, 3000)) << round;
    task.JoinFinisher();
    EXPECT_EQ(task.Status(), ts_Stopped);
  }
}

TEST_F(TaskBaseTest, AFolderThatCannotBeWrittenAtTheStopStillEndsTheRun) {
  auto task = MakeTask(TDataProcessTask::MockWorkerFactory(0), {"http://www.qoro-seed.com/"});
  task->SetFinishPollMs(200);
  task->Start();
  // The queue file's place is taken by a folder that is not empty: writing it fails.
  std::filesystem::remove(std::filesystem::path(Folder()) / "URLData.cache");
  // A folder that is not empty now takes the place of the queue file, so saving URLData.cache
  // fails.
  std::filesystem::create_directories(std::filesystem::path(Folder()) / "URLData.cache" / "in-the-way");
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }));
  task->JoinFinisher();
  // The failed save still ends the run with exactly Running then Stopped.
  EXPECT_EQ(Statuses(), (std::vector<TGitTaskStatus>{ts_Running, ts_Stopped}));
}

TEST_F(TaskBaseTest, ModuleStatusChangesReachTheTaskListener) {
  auto task = MakeTask(TDataProcessTask::MockWorkerFactory(0), {});
  std::atomic<int> downloadStarts{0};
  task->SetOnModuleStatusChange([&](TModuleType type, TModuleStatus status) {
    if (type == mt_DownloadPage && status == ms_StartProcessing)
      ++downloadStarts;
  });
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }));
  task->JoinFinisher();
  // Two download starts match the two worker threads MakeTask sets by default.
  EXPECT_EQ(downloadStarts.load(), 2);
}

} // namespace
