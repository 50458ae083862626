// The site-scan task: its feeder, its stop and its end, on a local site with the real HTTP client.
//
// Tasks live on the heap: ThreadSanitizer would otherwise take the locks of a task and of an object of an
// earlier test at the same stack address for one lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FromURL.Task.h"
#include "FromURL.TestSupport.h"
#include "Pub.Func.h"
#include "TestSupport.h"

namespace {

constexpr int LongWaitMs = 60000;

class FromURLTaskTest : public ::testing::Test {
protected:
  std::unique_ptr<TFromURLTask> NewTask(std::vector<std::string> lines, int currentLine = 0, int scanMaxDepth = 0) {
    auto task = std::make_unique<TFromURLTask>("0001", FDir.Str() + "/0001/", false);
    TFromURLTaskRunParam param;
    param.DownloadPageParam().SetThreadCount(2);
    if (scanMaxDepth > 0)
      param.PageAnalyseParam().SetScanMaxDepth(scanMaxDepth);
    param.SetInitURLs(std::move(lines));
    param.SetCurrentLine(currentLine);
    task->SetRunParam(param);
    task->SetFeedIntervalMs(20);
    task->SetFinishPollMs(20);
    TFromWebTaskUIOuputParam views;
    views.FPages = FPages;
    task->SetUIOutputParam(views);
    task->SetOnTaskStatusChange([this](TGitTaskStatus status) { Record(status); });
    return task;
  }
  void Record(TGitTaskStatus status) {
    std::lock_guard<std::mutex> guard(FLock);
    FStatuses.push_back(status);
  }
  std::vector<TGitTaskStatus> Statuses() {
    std::lock_guard<std::mutex> guard(FLock);
    return FStatuses;
  }
  // The status changes before its event is announced: both are waited for.
  bool WaitStopped(TFromURLTask& task) {
    return PumpUntil([&] { return task.Status() == ts_Stopped && !Statuses().empty() && Statuses().back() == ts_Stopped; }, LongWaitMs);
  }
  std::string Results() const { return ReadFileBytes(FDir.Path() / "0001" / "Output.Dat"); }
  // Both addresses of each of the first sites sites are in the result file, once.
  void ExpectEveryAddressOnce(int sites) const {
    const std::string results = Results();
    for (int i = 0; i < sites; ++i)
      for (const std::string mail : {"start", "more"}) {
        const std::string address = mail + std::to_string(i) + "@site.example";
        EXPECT_NE(results.find(address), std::string::npos) << address;
        EXPECT_EQ(results.find(address), results.rfind(address)) << address << " written twice";
      }
  }

  TScanSite FSite;
  TTempDir FDir;
  std::shared_ptr<TPageRecorder> FPages = std::make_shared<TPageRecorder>();
  std::mutex FLock;
  std::vector<TGitTaskStatus> FStatuses;
};

TEST_F(FromURLTaskTest, CanStartOnlyWithALineLeft) {
  struct TCase {
    std::vector<std::string> Lines;
    int CurrentLine;
    bool CanStart;
  };
  const std::vector<TCase> cases = {
      {{}, 0, false}, {{"a.cn"}, 0, true}, {{"a.cn", ""}, 1, true}, {{"a.cn", ""}, 2, false}, {{"a.cn"}, -3, true}, {{"a.cn"}, 7, false},
  };
  {
    // The folder holds the state of a run that ended by itself, nothing queued.
    auto ended = NewTask({}, 0);
    ended->Start();
    ASSERT_TRUE(WaitStopped(*ended));
  }
  for (const auto& c : cases) {
    auto task = NewTask(c.Lines, c.CurrentLine);
    EXPECT_EQ(task->CanStart(), c.CanStart) << c.Lines.size() << " lines, current " << c.CurrentLine;
    EXPECT_EQ(task->Status(), ts_Initial);
    EXPECT_EQ(task->FromURLStatus(), ms_Unknown);
  }
}

// Every line is counted, seeds or not; each seed is a depth-0 URL with an empty link text and its host as
// origin; the task ends by itself and cannot start again.
TEST_F(FromURLTaskTest, FeedsEveryLineInOrderAndEndsByItself) {
  const std::string noScheme = FSite.Line(1).substr(std::string("http://").size());
  auto task = NewTask({FSite.Line(0), "", "http://", noScheme, FSite.Line(2)});
  task->Start();
  EXPECT_EQ(task->Status(), ts_Running);
  ASSERT_TRUE(WaitStopped(*task));

  EXPECT_EQ(task->CurrentLine(), 5);
  EXPECT_EQ(task->FromURLStatus(), ms_Stopped);
  EXPECT_FALSE(task->CanStart());
  EXPECT_EQ(Statuses(), (std::vector<TGitTaskStatus>{ts_Running, ts_Stopped}));
  EXPECT_LT(FSite.Position("/s0/"), FSite.Position("/s1/"));
  EXPECT_LT(FSite.Position("/s1/"), FSite.Position("/s2/"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(FSite.Count("/s" + std::to_string(i) + "/"), 1) << i;
    EXPECT_EQ(FSite.Count("/s" + std::to_string(i) + "/more.html"), 1) << i;
  }

  int seeds = 0;
  for (const auto& url : FPages->URLs()) {
    const auto* origin = dynamic_cast<const TInitURL*>(url.Source());
    ASSERT_NE(origin, nullptr) << url.URL();
    EXPECT_EQ(origin->Domain(), "127.0.0.1");
    if (url.Depth() == 0) {
      ++seeds;
      EXPECT_EQ(url.Text(), "") << url.URL();
    }
  }
  EXPECT_EQ(seeds, 3);
  const std::string results = Results();
  for (const char* mail : {"start0@", "more0@", "start1@", "more1@", "start2@", "more2@"})
    EXPECT_NE(results.find(mail), std::string::npos) << mail;
}

// A start URL the task has taken before (in this run or, through the saved key set, an earlier one) is not
// fetched again, yet its line counts as fed.
TEST_F(FromURLTaskTest, ALineAlreadySeenIsCountedButNotFetchedAgain) {
  {
    auto first = NewTask({FSite.Line(0)});
    first->Start();
    ASSERT_TRUE(WaitStopped(*first));
  }
  auto task = NewTask({FSite.Line(0), FSite.Line(3), FSite.Line(3)});
  task->Start();
  ASSERT_TRUE(WaitStopped(*task));
  EXPECT_EQ(task->CurrentLine(), 3);
  EXPECT_EQ(FSite.Count("/s0/"), 1);
  EXPECT_EQ(FSite.Count("/s3/"), 1);
}

// Sites that link to each other in a chain, /c0/ -> /c1/ -> ... -> /c4/, each with a section page; the
// crawl goes two links deep; the start URLs are /c0/ and /c2/. /c2/ is first met through the chain at the
// last depth; its own start URL, fed later, is crawled to the full depth all the same: the links /c2/ kept
// are handed on without fetching it again, and its section page and the next site's pages are fetched.
// Nothing is fetched twice and no address is written twice.
class FromURLChainTest : public FromURLTaskTest {
protected:
  static constexpr int Sites = 5;
  FromURLChainTest() {
    for (int i = 0; i < Sites; ++i) {
      const std::string n = std::to_string(i);
      std::string body = "<html><body>home" + n + "@chain-site.com <a href=\"/c" + n + "/section.html\">section</a>";
      if (i + 1 < Sites)
        body += " <a href=\"/c" + std::to_string(i + 1) + "/\">next</a>";
      FSite.Server().ServeBody("/c" + n + "/", body + "</body></html>");
      FSite.Server().ServeBody("/c" + n + "/section.html", "<html><body>section" + n + "@chain-site.com</body></html>");
    }
  }
  std::string Start(int i) { return FSite.Server().URL("/c" + std::to_string(i) + "/"); }
  void ExpectEachStartCrawledToTheDepth() {
    const std::map<std::string, int> fetches = {
        {"/c0/", 1}, {"/c0/section.html", 1}, {"/c1/", 1}, {"/c1/section.html", 1}, {"/c2/", 1},
        {"/c2/section.html", 1}, {"/c3/", 1}, {"/c3/section.html", 1}, {"/c4/", 1}, {"/c4/section.html", 0}};
    for (const auto& [path, count] : fetches)
      EXPECT_EQ(FSite.Count(path), count) << path;
    const std::string results = Results();
    const auto occurrences = [&](const std::string& text) {
      size_t count = 0;
      for (size_t at = results.find(text); at != std::string::npos; at = results.find(text, at + 1))
        ++count;
      return count;
    };
    for (const std::string mail : {"home0@", "section0@", "home1@", "section1@", "home2@", "section2@", "home3@", "section3@", "home4@"})
      EXPECT_EQ(occurrences(mail), 1u) << mail;
    EXPECT_EQ(occurrences("@chain-site.com"), 9u);
  }
};

TEST_F(FromURLChainTest, AStartURLFirstMetDeepThroughAnotherSiteIsCrawledToTheDepth) {
  auto task = NewTask({Start(0), Start(2)}, 0, 2);
  // The second start URL is fed only once the chain has reached its page and the crawl of the first is done
  // (/c0/, its section, /c1/, its section and /c2/ analysed).
  task->SetOnLineFed([&](int32_t line) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LongWaitMs);
    while (line == 1 && task->GetProcessingCount(mt_PageAnalyse) < 5 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  task->Start();
  ASSERT_TRUE(WaitStopped(*task));
  EXPECT_EQ(task->CurrentLine(), 2);
  ExpectEachStartCrawledToTheDepth();
}

// The same when the second start URL comes in a later run: the depths are kept with the saved URLs.
TEST_F(FromURLChainTest, TheDepthsOfAnEarlierRunAreKept) {
  {
    auto first = NewTask({Start(0)}, 0, 2);
    first->Start();
    ASSERT_TRUE(WaitStopped(*first));
    ASSERT_EQ(FSite.Count("/c2/"), 1);
  }
  auto task = NewTask({Start(0), Start(2)}, 1, 2);
  task->Start();
  ASSERT_TRUE(WaitStopped(*task));
  ExpectEachStartCrawledToTheDepth();
}

// A user stop reports ts_Stopping, and the finishing step ends the run at once instead of waiting for the
// crawl to look idle (with a poll period of ten minutes here). After the last line the feeder has already
// ended, so Stop does not wait for it.
TEST_F(FromURLTaskTest, StopAfterTheLastLineEndsTheRunAtOnce) {
  FSite.Server().ServeBody("/s0/", "<html><body><a href=\"/stall?ms=3000\">slow</a></body></html>");
  auto task = NewTask({FSite.Line(0)});
  task->SetFinishPollMs(600000);
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->FromURLStatus() == ms_Stopped && FSite.Count("/stall") == 1; }, LongWaitMs));
  EXPECT_EQ(task->Status(), ts_Running);
  const int savedWait = PubFunc::StartWaitSeconds();
  PubFunc::SetStartWaitSeconds(1); // the feeder has ended: a wait for it would fail at once
  EXPECT_NO_THROW(task->Stop());
  PubFunc::SetStartWaitSeconds(savedWait);
  EXPECT_NE(task->Status(), ts_Running);
  ASSERT_TRUE(WaitStopped(*task));
  const std::vector<TGitTaskStatus> statuses = Statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), ts_Running);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), ts_Stopping), statuses.end());
  EXPECT_EQ(statuses.back(), ts_Stopped);
}

// A stop in the middle of the list: the feeder leaves at once (not after its pause), and the current line
// is the next unfed one.
TEST_F(FromURLTaskTest, StopInTheMiddleKeepsTheNextLine) {
  auto task = NewTask({FSite.Line(0), FSite.Line(1), FSite.Line(2), FSite.Line(3)});
  task->SetOnLineFed([&](int32_t line) {
    if (line == 2)
      task->SetFeedIntervalMs(600000);
  });
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->CurrentLine() == 2; }, LongWaitMs));
  task->Stop();
  EXPECT_EQ(task->FromURLStatus(), ms_Stopped);
  ASSERT_TRUE(WaitStopped(*task));
  EXPECT_EQ(task->CurrentLine(), 2);
  EXPECT_TRUE(task->CanStart());
  EXPECT_EQ(FSite.Count("/s2/"), 0);
  TFromURLTaskRunParam saved;
  task->GetRunParam(saved);
  EXPECT_EQ(saved.CurrentLine(), 2);
  EXPECT_EQ(saved.InitURLs().size(), 4u);
  EXPECT_EQ(saved.DownloadPageParam().ThreadCount(), 2);
  EXPECT_EQ(Statuses().back(), ts_Stopped);
}

// A Start or Stop of the same task asked for inside a Start or Stop (a second click that got through) does
// nothing; the call below it on the stack goes on. The second call comes from the main thread's queue, which
// a Stop serves while it waits for the hung download. A Start's waits may all end at their first look and
// serve nothing, so a Start gets it from its own announcement of ts_Running, made on this thread before it
// returns.
TEST_F(FromURLTaskTest, StartOrStopAskedForInsideStartOrStopDoesNothing) {
  const TTestWatchdog watchdog(100, "a Start or Stop of a site-scan task asked for inside its own Start or Stop");
  const std::string stalled = FSite.Server().URL("/stall?ms=20000");
  struct TCase {
    const char* name;
    bool outerStart;
    bool innerStart;
  };
  const TCase cases[] = {{"Start in Start", true, true}, {"Stop in Start", true, false}, {"Start in Stop", false, true}, {"Stop in Stop", false, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    FSite.Server().ClearRequests();
    auto task = NewTask({stalled});
    task->DataProcessTask().SetAbortGraceMs(500);
    if (!c.outerStart) {
      task->Start();
      // The download hangs: the stop waits for it.
      ASSERT_TRUE(PumpUntil([&] { return FSite.Server().RequestCount() == 1; }, LongWaitMs));
    }
    bool inOuter = false;
    bool ranInside = false;
    bool innerAsked = false; // all three only on this thread
    const auto inner = [&] {
      if (innerAsked)
        return;
      innerAsked = true;
      ranInside = inOuter;
      if (c.innerStart)
        task->Start();
      else
        task->Stop();
    };
    TestMainThread()->post(inner);
    task->SetOnTaskStatusChange([&](TGitTaskStatus status) {
      Record(status);
      if (status == ts_Running && c.outerStart && TestMainThread()->isMainThread() && inOuter)
        inner();
    });
    inOuter = true;
    if (c.outerStart)
      task->Start();
    else
      task->Stop();
    inOuter = false;
    ASSERT_TRUE(ranInside) << "the step ran while the outer call waited";
    if (c.outerStart) {
      // The inner Stop did nothing: the task runs on (its one download hangs). Its feeder may already have
      // fed the only line and ended, so only the task's status tells.
      EXPECT_EQ(task->Status(), ts_Running);
      task->Stop();
    }
    ASSERT_TRUE(WaitStopped(*task));
    EXPECT_EQ(task->FromURLStatus(), ms_Stopped);
    task.reset();
    std::filesystem::remove_all(FDir.Path() / "0001"); // the next case starts afresh
  }
}

// Every start URL is fed, then the user stops with pages still queued: the task (loaded again, as after a
// restart) can start once more and crawls its queue to the end; having ended by itself with nothing
// queued, it cannot start again.
TEST_F(FromURLTaskTest, AStopWithWorkQueuedAfterTheLastLineCanStartAgain) {
  std::atomic<bool> release{false};
  FSite.Server().Route("GET", "/s[0-9]/more.html", [&](const httplib::Request& request, httplib::Response& response) {
    while (!release.load() && FSite.Server().SleepFor(5)) {
    }
    response.set_content("<html><body>more" + request.path.substr(2, 1) + "@site.example</body></html>", "text/html");
  });
  struct TRelease {
    std::atomic<bool>& Flag;
    ~TRelease() { Flag.store(true); }
  } releaseAtEnd{release};
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i)
    lines.push_back(FSite.Line(i));
  TFromURLTaskRunParam saved;
  {
    auto task = NewTask(lines);
    task->DataProcessTask().SetAbortGraceMs(50);
    task->Start();
    ASSERT_TRUE(PumpUntil([&] { return task->CurrentLine() == 5 && FSite.Count("/s0/more.html") + FSite.Count("/s1/more.html") > 0; }, LongWaitMs));
    task->Stop();
    ASSERT_TRUE(WaitStopped(*task));
    task->GetRunParam(saved);
  }
  ASSERT_EQ(saved.CurrentLine(), 5);
  release.store(true);

  auto task = NewTask(saved.InitURLs(), saved.CurrentLine());
  ASSERT_TRUE(task->CanStart());
  task->Start();
  ASSERT_TRUE(WaitStopped(*task));
  ExpectEveryAddressOnce(5);
  EXPECT_FALSE(task->CanStart());
  task.reset();
  EXPECT_FALSE(NewTask(saved.InitURLs(), saved.CurrentLine())->CanStart());
}

// A task stopped with two of its three start URLs fed, the second site's page still to be fetched, and
// every file of its crawl state then deleted (its results kept): the line it reached belonged to that
// state, so 开始 feeds again from the first start URL, and every address of the three sites is written
// once.
TEST_F(FromURLTaskTest, EveryStateFileDeletedFeedsAgainFromTheFirstLine) {
  std::atomic<bool> release{false};
  FSite.Server().Route("GET", "/s1/more.html", [&](const httplib::Request&, httplib::Response& response) {
    while (!release.load() && FSite.Server().SleepFor(5)) {
    }
    response.set_content("<html><body>more1@site.example</body></html>", "text/html");
  });
  struct TRelease {
    std::atomic<bool>& Flag;
    ~TRelease() { Flag.store(true); }
  } releaseAtEnd{release};
  const std::vector<std::string> lines = {FSite.Line(0), FSite.Line(1), FSite.Line(2)};
  TFromURLTaskRunParam saved;
  {
    auto task = NewTask(lines);
    task->DataProcessTask().SetAbortGraceMs(50);
    task->SetOnLineFed([&](int32_t line) {
      if (line == 2)
        task->SetFeedIntervalMs(600000);
    });
    task->Start();
    ASSERT_TRUE(PumpUntil([&] { return task->CurrentLine() == 2 && FSite.Count("/s1/more.html") > 0; }, LongWaitMs));
    task->Stop();
    ASSERT_TRUE(WaitStopped(*task));
    task->GetRunParam(saved);
  }
  ASSERT_EQ(saved.CurrentLine(), 2);
  ASSERT_NE(Results().find("start0@site.example"), std::string::npos);
  release.store(true);
  for (const auto& entry : std::filesystem::directory_iterator(FDir.Path() / "0001"))
    if (entry.path().filename() != "Output.Dat")
      std::filesystem::remove(entry.path());

  auto task = NewTask(saved.InitURLs(), saved.CurrentLine());
  ASSERT_TRUE(task->CanStart());
  task->Start();
  ASSERT_TRUE(WaitStopped(*task));
  EXPECT_TRUE(task->DataProcessTask().StartFoundDamage());
  EXPECT_EQ(task->CurrentLine(), 3);
  ExpectEveryAddressOnce(3);
}

// A user stop whose queue files cannot be written (a folder in the way of one, as a full disk or an
// unwritable folder would fail it) still ends the run: the task becomes ts_Stopped, says why, keeps the URL
// it held, and the next Stop writes it.
TEST_F(FromURLTaskTest, AStopWhoseSaveFailsEndsTheRunAndTheNextStopSaves) {
  const std::string stalled = FSite.Server().URL("/stall?ms=20000");
  auto task = NewTask({stalled});
  task->DataProcessTask().SetAbortGraceMs(50);
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return FSite.Server().RequestCount() == 1; }, LongWaitMs));
  const std::filesystem::path obstacle = FDir.Path() / "0001" / "URLData.cache.tmp";
  std::filesystem::create_directories(obstacle / "in-the-way");
  task->Stop();
  ASSERT_TRUE(WaitStopped(*task));
  EXPECT_NE(task->DataProcessTask().SaveError().find("URLData.cache.tmp"), std::string::npos) << task->DataProcessTask().SaveError();
  EXPECT_EQ(ReadFileBytes(FDir.Path() / "0001" / "URLData.cache").find("stall?ms=20000"), std::string::npos) << "the set was replaced";
  EXPECT_TRUE(task->CanStart());

  std::filesystem::remove_all(obstacle);
  task->Stop();
  EXPECT_EQ(task->DataProcessTask().SaveError(), "");
  EXPECT_EQ(task->Status(), ts_Stopped);
  EXPECT_NE(ReadFileBytes(FDir.Path() / "0001" / "URLData.cache").find("stall?ms=20000"), std::string::npos);
}

// A task freed while it runs ends its feeder and its finishing step first.
TEST_F(FromURLTaskTest, FreedWhileRunning) {
  auto task = NewTask({FSite.Line(0), FSite.Line(1), FSite.Line(2)});
  task->SetFeedIntervalMs(600000);
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->CurrentLine() == 1; }, LongWaitMs));
  task.reset();
  SUCCEED();
}

} // namespace
