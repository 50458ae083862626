// Whole crawls over a generated site of three hosts on loopback addresses (each its own host), with the
// real HTTP client: e-mails planted at known depths, links across hosts, a page over the per-page link
// limit, links dropped by the URL filter and by the analyser's exclude patterns, a dead host and a
// redirect to another host.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CrawlTask.TestSupport.h"
#include "TestSupport.h"


namespace {

const std::string BOM = "\xEF\xBB\xBF";

// One host of the site: a cpp-httplib server on its own loopback address.
class TSiteHost {
public:
  explicit TSiteHost(const std::string& address) {
    FServer.Get(".*", [this](const httplib::Request& request, httplib::Response& response) { Serve(request, response); });
    // A download pauses while the page budget has no room for its body; the host waits as a web server does.
    FServer.set_write_timeout(300, 0);
    FPort = FServer.bind_to_any_port(address);
    if (FPort <= 0)
      throw std::runtime_error("cannot listen on " + address);
    FBase = "http://" + address + ":" + std::to_string(FPort);
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    while (!FServer.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TSiteHost() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FGoing = true;
      FReleased.notify_all();
    }
    FServer.stop();
    FThread.join();
  }
  const std::string& Base() const { return FBase; }
  void Page(const std::string& path, const std::string& title, const std::string& body) {
    std::lock_guard<std::mutex> guard(FLock);
    FPages[path] = "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
  }
  void Redirect(const std::string& path, const std::string& target) {
    std::lock_guard<std::mutex> guard(FLock);
    FRedirects[path] = target;
  }
  void SetLatencyMs(int ms) { FLatencyMs = ms; }
  // Every request is answered only once Release is called (or the host goes).
  void Hold() {
    std::lock_guard<std::mutex> guard(FLock);
    FHeld = true;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(FLock);
    FHeld = false;
    FReleased.notify_all();
  }
  // Requests received (answered or held).
  std::multiset<std::string> Asked() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FAsked;
  }
  std::multiset<std::string> Served() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FServed;
  }
  // The most requests it had at once.
  int MostAtOnce() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FMostAtOnce;
  }

private:
  void Serve(const httplib::Request& request, httplib::Response& response) {
    {
      std::unique_lock<std::mutex> guard(FLock);
      FAsked.insert(request.path);
      FMostAtOnce = std::max(FMostAtOnce, ++FAtOnce);
      FReleased.wait(guard, [this] { return !FHeld || FGoing; });
    }
    if (FLatencyMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(FLatencyMs.load()));
    std::lock_guard<std::mutex> guard(FLock);
    --FAtOnce;
    FServed.insert(request.path);
    if (auto redirect = FRedirects.find(request.path); redirect != FRedirects.end()) {
      response.set_redirect(redirect->second);
      return;
    }
    auto page = FPages.find(request.path);
    if (page == FPages.end()) {
      response.status = 404;
      response.set_content("<html><body>not here</body></html>", "text/html");
      return;
    }
    response.set_content(page->second, "text/html");
  }

  httplib::Server FServer;
  int FPort = 0;
  std::string FBase;
  std::thread FThread;
  std::atomic<int> FLatencyMs{0};
  mutable std::mutex FLock;
  std::map<std::string, std::string> FPages;
  std::map<std::string, std::string> FRedirects;
  std::multiset<std::string> FServed;
  std::multiset<std::string> FAsked;
  std::condition_variable FReleased;
  bool FHeld = false;
  bool FGoing = false;
  int FAtOnce = 0;
  int FMostAtOnce = 0;
};

std::string Link(const std::string& href, const std::string& text = "") { return "<a href=\"" + href + "\">" + text + "</a>"; }

class CrawlEndToEndTest : public ::testing::Test {
protected:
  CrawlEndToEndTest() : A("127.0.0.11"), B("127.0.0.12"), C("127.0.0.13") {
    const std::string dead = "http://127.0.0.14:9/";
    A.Page("/", "Home A",
           "<p>Write to a0@site-a.com</p>" + Link("/p1.html", "more") + Link(B.Base() + "/", "partner") + Link("/secret.html", "hidden") +
               Link("/logout.html", "sign out") + Link(dead, "dead") + Link("/moved", "moved") + Link("/big.html", "big"));
    A.Page("/p1.html", "A1", "a1@site-a.com " + Link("/p2.html"));
    A.Page("/p2.html", "A2", "a2@site-a.com " + Link("/p3.html"));
    A.Page("/p3.html", "A3", "a3@site-a.com");
    A.Page("/secret.html", "Secret", "secret@site-a.com");
    A.Page("/logout.html", "Logout", "logout@site-a.com");
    A.Redirect("/moved", C.Base() + "/landing.html");
    std::string many = "big@site-a.com";
    for (int i = 0; i < 30; ++i)
      many += Link("/never/" + std::to_string(i) + ".html", "n");
    A.Page("/big.html", "Big", many);
    for (int i = 0; i < 30; ++i)
      A.Page("/never/" + std::to_string(i) + ".html", "Never", "never@site-a.com");
    B.Page("/", "Home B", "b1@site-b.com " + Link(A.Base() + "/", "home") + Link("/deep.html"));
    B.Page("/deep.html", "B2", "b2@site-b.com " + Link("/deeper.html"));
    B.Page("/deeper.html", "B3", "b3@site-b.com");
    C.Page("/landing.html", "Landing C", "c1@site-c.com " + Link("/c2.html"));
    C.Page("/c2.html", "C2", "c2@site-c.com " + Link("/c3.html"));
    C.Page("/c3.html", "C3", "c3@site-c.com");
  }

  std::vector<std::string> ExpectedLines() const {
    const std::string origin = "\"" + QoroURL::GetDomain(A.Base() + "/") + "\"";
    auto line = [&](const std::string& email, const std::string& url, const std::string& title, int depth) {
      return "\"" + email + "\",,\"" + url + "\",\"" + title + "\"," + origin + "," + std::to_string(depth + 1);
    };
    std::vector<std::string> lines = {
        line("a0@site-a.com", A.Base() + "/", "Home A", 0),      line("a1@site-a.com", A.Base() + "/p1.html", "A1", 1),
        line("a2@site-a.com", A.Base() + "/p2.html", "A2", 2),   line("big@site-a.com", A.Base() + "/big.html", "Big", 1),
        line("b1@site-b.com", B.Base() + "/", "Home B", 1),      line("b2@site-b.com", B.Base() + "/deep.html", "B2", 2),
        line("c1@site-c.com", C.Base() + "/landing.html", "Landing C", 1), line("c2@site-c.com", C.Base() + "/c2.html", "C2", 2),
    };
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  std::unique_ptr<TSeedListTask> MakeTask(const std::string& folder) {
    auto task = std::make_unique<TSeedListTask>(folder, TDataProcessTask::NetWorkerFactory(), std::vector<std::string>{A.Base() + "/"});
    task->SetFinishPollMs(20);
    TURLFilterParam filter;
    filter.SetExcludeKeywords({"secret"});
    TDownloadPageParam download;
    download.SetThreadCount(3);
    download.SetNetTimeOut(5000);
    TPageAnalyseParam analyse;
    analyse.SetScanMaxDepth(2);
    analyse.SetMaxLinkInPage(20);
    analyse.SetExcludeHrefs({"logout"});
    task->DataProcessTask().SetRunParam(filter, download, analyse);
    return task;
  }

  std::vector<std::string> OutputLines(const std::string& folder) const {
    std::vector<std::string> lines = FileLines(ReadFileBytes(std::filesystem::path(folder) / "Output.Dat"));
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  TSiteHost A, B, C;
  TTempDir FDir;
};

TEST_F(CrawlEndToEndTest, ACrawlFindsExactlyTheAddressesWithinTheDepth) {
  const std::string folder = FDir.Str() + "/run";
  auto task = MakeTask(folder);
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 20000));
  task->JoinFinisher();

  EXPECT_EQ(OutputLines(folder), ExpectedLines());
  EXPECT_EQ(ReadFileBytes(std::filesystem::path(folder) / "Output.Dat").rfind(BOM, 0), 0u);
  EXPECT_EQ(task->GetResultCount(), 8);
  // What was fetched: every page within the depth once; nothing excluded, beyond the depth or behind the
  // page with too many links.
  EXPECT_EQ(A.Served(), (std::multiset<std::string>{"/", "/p1.html", "/p2.html", "/moved", "/big.html"}));
  EXPECT_EQ(B.Served(), (std::multiset<std::string>{"/", "/deep.html"}));
  EXPECT_EQ(C.Served(), (std::multiset<std::string>{"/landing.html", "/c2.html"}));
  EXPECT_EQ(task->GetProcessingErrorCount(mt_DownloadPage), 1); // the dead host
  for (const char* queue : {"OriginalURLData.cache", "URLData.cache", "PageURLData.cache"})
    EXPECT_EQ(ReadFileBytes(std::filesystem::path(folder) / queue), BOM) << queue;
}

// Runs stopped by the user after a few pages and resumed by a new task object on the same folder (as after
// a program restart) end with the same results as one uninterrupted run; a second stop of a stopped run
// changes no byte of the saved files.
TEST_F(CrawlEndToEndTest, StoppedAndResumedRunsLoseNothing) {
  for (TSiteHost* host : {&A, &B, &C})
    host->SetLatencyMs(15);
  const std::vector<std::string> expected = ExpectedLines();
  const std::set<std::string> expectedSet(expected.begin(), expected.end());
  for (int stopAfter : {1, 3, 5}) {
    const std::string folder = FDir.Str() + "/resume" + std::to_string(stopAfter);
    int runs = 0;
    for (;;) {
      ASSERT_LT(runs, 20) << "the crawl does not come to an end";
      ++runs;
      auto task = MakeTask(folder);
      std::atomic<bool> stoppedByUser{false};
      task->Start();
      ASSERT_TRUE(PumpUntil(
          [&] {
            if (task->Status() == ts_Stopped)
              return true;
            // Pages analysed, not URLs taken: a stop aborts the downloads under way and hands their URLs back.
            if (task->GetProcessingCount(mt_PageAnalyse) >= stopAfter) {
              task->Stop();
              stoppedByUser = true;
              return true;
            }
            return false;
          },
          20000));
      ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 20000));
      task->JoinFinisher();
      if (!stoppedByUser)
        break;
      if (runs == 1) {
        std::map<std::string, std::string> saved;
        for (const char* name : {"OriginalURLData.cache", "OriginalURLUNIQUE.cache", "URLData.cache", "URLUnique.cache", "PageURLData.cache"})
          saved[name] = ReadFileBytes(std::filesystem::path(folder) / name);
        task->Stop();
        task->DataProcessTask().Stop();
        for (const auto& [name, bytes] : saved)
          EXPECT_EQ(ReadFileBytes(std::filesystem::path(folder) / name), bytes) << name;
      }
    }
    const std::vector<std::string> lines = OutputLines(folder);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expectedSet) << "stopped after " << stopAfter << " pages, " << runs << " runs";
    EXPECT_GT(runs, 1);
  }
}

// Two sites seeded together: the fast one's own chain of pages b0 -> b1 -> ... -> b9 reaches b6 at depth 6
// and b7 at the maximum depth 7, while the slow one links to b6 from its second page (depth 2), which makes b8
// and b9 reachable. A crawl that runs ahead on the fast site meets b6 and b7 first too deep and then
// downloads them again; taking smaller depths first downloads every page once and finds exactly the
// addresses within the depth, also when the crawl is stopped and resumed by new task objects.
constexpr const char* KillChildFolderVar = "QORO_DEPTH_CHILD_FOLDER";
constexpr const char* KillChildSeedsVar = "QORO_DEPTH_CHILD_SEEDS";

std::unique_ptr<TSeedListTask> TwoSitesTask(const std::string& folder, const std::vector<std::string>& seeds) {
  auto task = std::make_unique<TSeedListTask>(folder, TDataProcessTask::NetWorkerFactory(), seeds);
  task->SetFinishPollMs(20);
  TDownloadPageParam download;
  download.SetThreadCount(2);
  download.SetNetTimeOut(5000);
  TPageAnalyseParam analyse;
  analyse.SetScanMaxDepth(7);
  task->DataProcessTask().SetRunParam(TURLFilterParam(), download, analyse);
  return task;
}

// Runs this test program again for the child test below, which crawls the folder until it kills itself;
// true when SIGKILL ended it.
bool CrawlInAChildUntilKilled(const std::string& folder, const std::vector<std::string>& seeds) {
  return WaitKilled(SpawnThisTestProgram("CrawlDepthOrderChild.*", {std::string(KillChildFolderVar) + "=" + folder,
                                                                     std::string(KillChildSeedsVar) + "=" + seeds[0] + " " + seeds[1]}));
}

// stopAfter > 0: the first run is stopped after that many pages are analysed (queuesLost: and then its
// URL queue and key files are gone, as when damaged files are put aside; the pages downloaded and not yet
// analysed stay); killed: the first run is a child
// process that kills itself two checkpoints after its fifth page.
void CrawlTheTwoSites(int stopAfter, bool killed = false, bool queuesLost = false) {
  TSiteHost slow("127.0.0.15"), fast("127.0.0.16");
  slow.SetLatencyMs(150);
  slow.Page("/", "S0", "s0@slow.com " + Link("/s1.html"));
  slow.Page("/s1.html", "S1", "s1@slow.com " + Link(fast.Base() + "/b6.html"));
  std::set<std::string> expected = {"s0@slow.com", "s1@slow.com"};
  for (int i = 0; i < 10; ++i) {
    const std::string next = i < 9 ? Link("/b" + std::to_string(i + 1) + ".html") : "";
    fast.Page("/b" + std::to_string(i) + ".html", "B" + std::to_string(i), "b" + std::to_string(i) + "@fast.com " + next);
    expected.insert("b" + std::to_string(i) + "@fast.com");
  }
  const std::vector<std::string> seeds = {slow.Base() + "/", fast.Base() + "/b0.html"};
  const auto emails = [](const std::string& folder) {
    std::multiset<std::string> found;
    for (const std::string& line : FileLines(ReadFileBytes(std::filesystem::path(folder) / "Output.Dat"))) {
      std::string key;
      if (TDataOutputCSVFile::ResultKeyOfLine(line, key))
        found.insert(key);
    }
    return found;
  };
  const auto servedOnce = [](const TSiteHost& host) {
    const std::multiset<std::string> served = host.Served();
    for (const std::string& path : served)
      EXPECT_EQ(served.count(path), 1u) << path << " downloaded " << served.count(path) << " times";
    return std::set<std::string>(served.begin(), served.end()).size();
  };
  TTempDir dir;
  {
    const std::string folder = dir.Str() + "/run";
    if (killed) {
      ASSERT_TRUE(CrawlInAChildUntilKilled(folder, seeds));
    }
    size_t pagesQueued = 0;
    for (int run = 0;; ++run) {
      ASSERT_LT(run, 10) << "the crawl does not come to an end";
      auto task = TwoSitesTask(folder, seeds);
      bool stopped = false;
      task->Start();
      ASSERT_TRUE(PumpUntil(
          [&] {
            if (task->Status() == ts_Stopped)
              return true;
            if (run == 0 && stopAfter > 0 && task->GetProcessingCount(mt_PageAnalyse) >= stopAfter) {
              task->Stop();
              stopped = true;
              return true;
            }
            return false;
          },
          30000));
      ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 30000));
      task->JoinFinisher();
      if (!stopped)
        break;
      if (queuesLost) {
        // Lost queues are damage: the whole saved set goes, the pages downloaded and not yet analysed too.
        const std::string pageQueue = ReadFileBytes(std::filesystem::path(folder) / TDataProcessTask::PageDataFileName);
        pagesQueued += static_cast<size_t>(std::count(pageQueue.begin(), pageQueue.end(), '\n'));
        for (const char* name : {TDataProcessTask::OriginalURLDataFileName, TDataProcessTask::OriginalURLUniqueFileName,
                                 TDataProcessTask::URLDataFileName, TDataProcessTask::URLUniqueFileName})
          std::filesystem::remove(std::filesystem::path(folder) / name);
      }
    }
    const std::multiset<std::string> found = emails(folder);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
    EXPECT_EQ(found.size(), expected.size()) << "a result written twice";
    if (killed) {
      // A kill repeats at most what came after the last checkpoint: a page twice at most.
      for (const TSiteHost* host : {&slow, &fast}) {
        const std::multiset<std::string> served = host->Served();
        for (const std::string& path : served)
          EXPECT_LE(served.count(path), 2u) << path;
      }
      return;
    }
    if (queuesLost) {
      // Only the pages that waited for analysis are downloaded again; the others hand on their links.
      size_t again = 0;
      for (const TSiteHost* host : {&slow, &fast}) {
        const std::multiset<std::string> served = host->Served();
        again += served.size() - std::set<std::string>(served.begin(), served.end()).size();
      }
      EXPECT_LE(again, pagesQueued);
      return;
    }
    EXPECT_EQ(servedOnce(slow), 2u);
    EXPECT_EQ(servedOnce(fast), 10u);
  }
}

// A host that keeps its answer back holds up only its own pages: with one download thread, every page of
// two quick hosts whose home pages link to it is fetched while its one request still waits, each page once
// and one request at a time per host; its own page comes once it answers.
TEST(CrawlSlowHost, ASlowHostDelaysOnlyItsOwnPages) {
  TSiteHost first("127.0.0.31"), second("127.0.0.32"), slow("127.0.0.33");
  slow.Hold();
  slow.Page("/", "Slow", "late@slow-site.com");
  for (auto [host, other, name] : {std::tuple{&first, &second, "first"}, std::tuple{&second, &first, "second"}}) {
    const std::string site = std::string(name) + "-site.com";
    host->Page("/", "Home", "home@" + site + Link(slow.Base() + "/", "partner") + Link("/p1.html") + Link("/p2.html") +
                                Link(other->Base() + "/", "friend"));
    host->Page("/p1.html", "P1", "p1@" + site + Link("/p3.html"));
    host->Page("/p2.html", "P2", "p2@" + site + Link("/p4.html"));
    host->Page("/p3.html", "P3", "p3@" + site);
    host->Page("/p4.html", "P4", "p4@" + site);
  }
  TTempDir dir;
  const std::string folder = dir.Str() + "/run";
  TSeedListTask task(folder, TDataProcessTask::NetWorkerFactory(), {first.Base() + "/", second.Base() + "/"});
  task.SetFinishPollMs(20);
  TDownloadPageParam download;
  download.SetThreadCount(1);
  // Far beyond the wait below: the slow host is never given up on.
  download.SetNetTimeOut(600000);
  TPageAnalyseParam analyse;
  analyse.SetScanMaxDepth(3);
  task.DataProcessTask().SetRunParam(TURLFilterParam(), download, analyse);
  task.Start();

  const std::multiset<std::string> all = {"/", "/p1.html", "/p2.html", "/p3.html", "/p4.html"};
  // A deadline only for a program that waits for the slow host first.
  const bool quickPagesFirst = PumpUntil([&] { return first.Served() == all && second.Served() == all; }, 60000);
  const std::multiset<std::string> slowAsked = slow.Asked();
  const std::multiset<std::string> slowServed = slow.Served();
  slow.Release();
  ASSERT_TRUE(PumpUntil([&] { return task.Status() == ts_Stopped; }, 60000));
  task.JoinFinisher();

  EXPECT_TRUE(quickPagesFirst);
  EXPECT_EQ(slowAsked, std::multiset<std::string>{"/"});
  EXPECT_TRUE(slowServed.empty());
  for (const TSiteHost* host : {&first, &second, &slow}) {
    EXPECT_EQ(host->MostAtOnce(), 1) << host->Base();
    EXPECT_EQ(host->Served(), host == &slow ? std::multiset<std::string>{"/"} : all) << host->Base();
  }
  const std::string output = ReadFileBytes(std::filesystem::path(folder) / "Output.Dat");
  EXPECT_NE(output.find("late@slow-site.com"), std::string::npos);
  EXPECT_EQ(task.GetResultCount(), 11);
}

TEST(CrawlDepthOrder, PagesReachedFirstThroughALongPathAreDownloadedOnce) {
  // Stopped after 0 (never), 2 and 5 pages analysed, each stop resumed by a new task object.
  for (const int stopAfter : {0, 2, 5}) {
    SCOPED_TRACE("stopped after " + std::to_string(stopAfter) + " pages");
    CrawlTheTwoSites(stopAfter);
  }
}

// A crawl that lost its queues after a stop starts again from its start URLs: the pages it analysed hand
// on their stored links instead of being downloaded again, and the pages it had still to download are
// reached.
TEST(CrawlDepthOrder, ACrawlThatLostItsQueuesWalksItsKnownPagesWithoutDownloads) { CrawlTheTwoSites(6, false, true); }

// Killed two checkpoints after its fifth page, the crawl resumes and ends with exactly the addresses within
// the depth, none twice.
TEST(CrawlDepthOrder, AKilledCrawlResumesWithTheExactSet) { CrawlTheTwoSites(0, true); }

// The child of the kill test: crawls with a checkpoint every 20 ms and kills itself two checkpoints after
// its fifth page.
TEST(CrawlDepthOrderChild, CrawlsUntilKilled) {
  const char* folder = std::getenv(KillChildFolderVar);
  const char* seedList = std::getenv(KillChildSeedsVar);
  if (!folder || !seedList)
    GTEST_SKIP() << "started only by the kill test";
  const std::string both = seedList;
  const size_t blank = both.find(' ');
  auto task = TwoSitesTask(folder, {both.substr(0, blank), both.substr(blank + 1)});
  task->DataProcessTask().SetCheckpointIntervalMs(20);
  task->Start();
  PumpUntil([&] { return task->GetProcessingCount(mt_PageAnalyse) >= 5 || task->Status() == ts_Stopped; }, 60000);
  const int committed = task->DataProcessTask().CheckpointStats().Count;
  PumpUntil([&] { return task->DataProcessTask().CheckpointStats().Count >= committed + 2; }, 60000);
  ::raise(SIGKILL);
}

// Pages of several megabytes on six hosts, six download workers and one analysis thread: downloads outrun
// the analysis many times over. The bytes of the pages arriving, downloaded and not yet analysed stay
// within the page budget (one page larger than the whole budget passes alone), and the crawl finds exactly
// the addresses of the site, each page downloaded once.
class CrawlPageBudget : public ::testing::Test {
protected:
  static constexpr size_t Budget = 8u << 20;
  static constexpr size_t PageBytes = 3u << 20;
  static constexpr size_t LargeBytes = 10u << 20; // at least: larger than the whole budget

  CrawlPageBudget() {
    std::string filler;
    while (filler.size() < PageBytes)
      filler += "<p>steel pipes, valves and fittings for every market</p>\r\n"; // line breaks as the client hands them on
    for (int h = 0; h < 6; ++h) {
      auto host = std::make_unique<TSiteHost>("127.0.0." + std::to_string(21 + h));
      std::string index = "index@host" + std::to_string(h) + ".com ";
      FExpected.insert("index@host" + std::to_string(h) + ".com");
      for (int p = 0; p < 3; ++p) {
        const std::string email = "p" + std::to_string(p) + "@host" + std::to_string(h) + ".com";
        std::string body = email + filler;
        if (h == 0 && p == 0) {
          while (body.size() < LargeBytes)
            body += filler;
          // As the host serves it.
          FLargest = std::string("<html><head><title>P</title></head><body>").size() + body.size() + std::string("</body></html>").size();
        }
        host->Page("/p" + std::to_string(p) + ".html", "P", body);
        FExpected.insert(email);
        index += Link("/p" + std::to_string(p) + ".html");
      }
      host->Page("/", "Index", index);
      FSeeds.push_back(host->Base() + "/");
      FHosts.push_back(std::move(host));
    }
  }

  std::unique_ptr<TSeedListTask> MakeTask(const std::string& folder) const {
    auto task = std::make_unique<TSeedListTask>(folder, TDataProcessTask::NetWorkerFactory(), FSeeds);
    task->SetFinishPollMs(20);
    TDownloadPageParam download;
    download.SetThreadCount(6);
    download.SetNetTimeOut(30000);
    TPageAnalyseParam analyse;
    analyse.SetScanMaxDepth(1);
    task->DataProcessTask().SetRunParam(TURLFilterParam(), download, analyse);
    task->DataProcessTask().SetAnalyseThreads(1);
    task->DataProcessTask().SetPageBudgetBytes(Budget);
    return task;
  }

  std::multiset<std::string> Found(const std::string& folder) const {
    std::multiset<std::string> found;
    for (const std::string& line : FileLines(ReadFileBytes(std::filesystem::path(folder) / "Output.Dat"))) {
      std::string key;
      if (TDataOutputCSVFile::ResultKeyOfLine(line, key))
        found.insert(key);
    }
    return found;
  }

  std::vector<std::unique_ptr<TSiteHost>> FHosts;
  std::vector<std::string> FSeeds;
  std::set<std::string> FExpected;
  size_t FLargest = 0; // the bytes of the page larger than the budget
  TTempDir FDir;
};

TEST_F(CrawlPageBudget, PagesWaitingForAnalysisStayWithinTheBudget) {
  const std::string folder = FDir.Str() + "/run";
  auto task = MakeTask(folder);
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 120000));
  task->JoinFinisher();

  const TPageBudget& budget = task->DataProcessTask().PageBudget();
  // Only the large page is over the budget, and it is held alone.
  EXPECT_EQ(budget.Peak(), FLargest);
  EXPECT_EQ(budget.Used(), 0u) << "room not given back";
  const std::multiset<std::string> found = Found(folder);
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), FExpected);
  EXPECT_EQ(found.size(), FExpected.size()) << "a result written twice";
  for (const auto& host : FHosts) {
    const std::multiset<std::string> served = host->Served();
    EXPECT_EQ(served.size(), 4u) << host->Base();
    EXPECT_EQ(std::set<std::string>(served.begin(), served.end()).size(), 4u) << host->Base();
  }
}

// Workers waiting for room are woken by a stop at once (well within the abort grace, which is long here),
// and their pages are saved with the queues: a resumed run finds exactly the addresses of the site.
TEST_F(CrawlPageBudget, AStopWakesTheWaitingWorkersAndLosesNothing) {
  const std::string folder = FDir.Str() + "/stopped";
  {
    auto task = MakeTask(folder);
    task->DataProcessTask().SetAbortGraceMs(300000);
    task->DataProcessTask().SetStopWaitMs(300000);
    // The whole budget taken from outside: every downloaded page waits.
    std::string hog(Budget, 'x');
    std::shared_ptr<const std::string> held = task->DataProcessTask().PageBudget().Admit(hog);
    ASSERT_TRUE(held);
    task->Start();
    ASSERT_TRUE(PumpUntil([&] { return task->DataProcessTask().PageBudget().Waiting() >= 3; }, 60000));
    const auto stopping = std::chrono::steady_clock::now();
    task->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(150)) << "the stop waited for the abort grace";
    ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 60000));
    task->JoinFinisher();
    EXPECT_EQ(task->GetProcessingCount(mt_PageAnalyse), 0);
    EXPECT_TRUE(task->DataProcessTask().HasQueuedWork());
  }
  auto task = MakeTask(folder);
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 120000));
  task->JoinFinisher();
  const std::multiset<std::string> found = Found(folder);
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), FExpected);
  EXPECT_EQ(found.size(), FExpected.size()) << "a result written twice";
}

} // namespace
