// The site-scan task downloads each page once: a link's fragment and an empty path name the page they
// belong to, and a page first met at the last level is known when a later start URL reaches it shallower,
// also across a stop and a kill. Local sites, the real HTTP client, the task's own feeder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DataModule.Output.h"
#include "FixtureServer.h"
#include "FromURL.Task.h"
#include "Pub.Func.h"
#include "TestSupport.h"

namespace {

constexpr int LongWaitMs = 60000;

std::string Page(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

std::string Link(const std::string& href) { return "<a href=\"" + href + "\">link</a>"; }

std::unique_ptr<TFromURLTask> NewTask(const std::string& folder, std::vector<std::string> lines, int currentLine, int depth, int feedMs) {
  auto task = std::make_unique<TFromURLTask>("0001", folder, false);
  TFromURLTaskRunParam param;
  param.DownloadPageParam().SetThreadCount(2);
  param.DownloadPageParam().SetNetTimeOut(10000);
  param.PageAnalyseParam().SetScanMaxDepth(depth);
  param.SetInitURLs(std::move(lines));
  param.SetCurrentLine(currentLine);
  task->SetRunParam(param);
  task->SetFeedIntervalMs(feedMs);
  task->SetFinishPollMs(20);
  return task;
}

bool RunToTheEnd(TFromURLTask& task) {
  task.Start();
  return PumpUntil([&] { return task.Status() == ts_Stopped; }, LongWaitMs);
}

std::map<std::string, int> Served(const TFixtureServer& server) {
  std::map<std::string, int> served;
  for (const auto& request : server.Requests())
    ++served[request.Path];
  return served;
}

// The result rows of the task's "Output.Dat" (lines ended by CR LF after a byte-order mark).
std::vector<std::string> ResultLines(const std::string& folder) {
  std::string text = ReadFileBytes(std::filesystem::path(folder) / "Output.Dat");
  if (text.rfind("\xEF\xBB\xBF", 0) == 0)
    text.erase(0, 3);
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find("\r\n", start), text.size());
    if (end > start)
      lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::multiset<std::string> ResultKeys(const std::string& folder) {
  std::multiset<std::string> keys;
  for (const std::string& line : ResultLines(folder)) {
    std::string key;
    if (TDataOutputCSVFile::ResultKeyOfLine(line, key))
      keys.insert(key);
  }
  return keys;
}

// A start URL without its "/" and a page whose links name it, and one other page, with and without
// fragments.
TEST(FromURLOncePerPage, AFragmentOrAnEmptyPathNamesTheSamePage) {
  TFixtureServer server;
  server.ServeBody("/", Page("Home", "home@site.example " + Link("/") + Link("#") + Link("/a.html") + Link("/a.html#x") + Link("a.html#top")));
  server.ServeBody("/a.html", Page("A", "a@site.example " + Link("/#main") + Link(server.BaseURL()) + Link("a.html#end")));
  TTempDir dir;
  const std::string folder = dir.Str() + "/0001/";
  auto task = NewTask(folder, {server.BaseURL()}, 0, 3, 20);
  ASSERT_TRUE(RunToTheEnd(*task));

  EXPECT_EQ(Served(server), (std::map<std::string, int>{{"/", 1}, {"/a.html", 1}}));
  // Each result row names its page without a fragment.
  const std::vector<std::string> lines = ResultLines(folder);
  ASSERT_EQ(lines.size(), 2u);
  std::set<std::string> pages;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('#'), std::string::npos) << line;
    for (const std::string& page : {server.URL("/"), server.URL("/a.html")})
      if (line.find("\"" + page + "\"") != std::string::npos)
        pages.insert(page);
  }
  EXPECT_EQ(pages, (std::set<std::string>{server.URL("/"), server.URL("/a.html")}));
}

// Two start URLs fed one after the other. The first reaches B's page x at the last level (A/ -> a1 -> a2 ->
// x, depth 3); the second reaches it at depth 1 (B/ -> x -> y -> z). x is not downloaded again: its stored
// links lead to y and z.
constexpr const char* ChildFolderVar = "QORO_ONCE_CHILD_FOLDER";
constexpr const char* ChildLinesVar = "QORO_ONCE_CHILD_LINES";
constexpr int MeetDepth = 3;
constexpr int FirstCrawlPages = 4; // A/, a1, a2, x

struct TMeetingSites {
  TFixtureServer A, B;
  TMeetingSites() {
    A.ServeBody("/", Page("A0", "a0@a.example " + Link("/a1.html")));
    A.ServeBody("/a1.html", Page("A1", "a1@a.example " + Link("/a2.html")));
    A.ServeBody("/a2.html", Page("A2", "a2@a.example " + Link(B.URL("/x.html"))));
    B.ServeBody("/", Page("B0", "b0@b.example " + Link("/x.html")));
    B.ServeBody("/x.html", Page("X", "x@b.example " + Link("/y.html")));
    B.ServeBody("/y.html", Page("Y", "y@b.example " + Link("/z.html")));
    B.ServeBody("/z.html", Page("Z", "z@b.example"));
  }
  std::vector<std::string> Lines() const { return {A.BaseURL(), B.BaseURL()}; }
  void ExpectEachPageOnce() const {
    EXPECT_EQ(Served(A), (std::map<std::string, int>{{"/", 1}, {"/a1.html", 1}, {"/a2.html", 1}}));
    EXPECT_EQ(Served(B), (std::map<std::string, int>{{"/", 1}, {"/x.html", 1}, {"/y.html", 1}, {"/z.html", 1}}));
  }
  static std::multiset<std::string> Expected() {
    return {"a0@a.example", "a1@a.example", "a2@a.example", "b0@b.example", "x@b.example", "y@b.example", "z@b.example"};
  }
};

TEST(FromURLOncePerPage, APageFirstMetAtTheLastLevelIsKnownToALaterStartURL) {
  TMeetingSites sites;
  TTempDir dir;
  const std::string folder = dir.Str() + "/0001/";
  auto task = NewTask(folder, sites.Lines(), 0, MeetDepth, 20);
  // The feeder hands on the second start URL only once the first one's crawl is done (the hook runs on the
  // feeder's thread).
  task->SetOnLineFed([&](int32_t line) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LongWaitMs);
    while (line == 1 && task->GetProcessingCount(mt_PageAnalyse) < FirstCrawlPages && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  ASSERT_TRUE(RunToTheEnd(*task));
  task->SetOnLineFed({});
  sites.ExpectEachPageOnce();
  EXPECT_EQ(ResultKeys(folder), TMeetingSites::Expected());
}

// The first run ends after the first start URL's crawl, stopped or killed; a new task object on the folder
// feeds the second.
void MeetAfterARestart(bool killed) {
  TMeetingSites sites;
  TTempDir dir;
  const std::string folder = dir.Str() + "/0001/";
  if (killed) {
    ASSERT_TRUE(WaitKilled(SpawnThisTestProgram("FromURLOncePerPageChild.*", {std::string(ChildFolderVar) + "=" + folder,
                                                                            std::string(ChildLinesVar) + "=" + sites.A.BaseURL() + " " +
                                                                                sites.B.BaseURL()})));
  } else {
    // A feed interval longer than the run: the second line is not fed before the stop.
    auto first = NewTask(folder, sites.Lines(), 0, MeetDepth, LongWaitMs);
    first->Start();
    ASSERT_TRUE(PumpUntil([&] { return first->GetProcessingCount(mt_PageAnalyse) >= FirstCrawlPages; }, LongWaitMs));
    first->Stop();
    ASSERT_TRUE(PumpUntil([&] { return first->Status() == ts_Stopped; }, LongWaitMs));
    ASSERT_EQ(first->CurrentLine(), 1);
  }
  auto second = NewTask(folder, sites.Lines(), 1, MeetDepth, 20);
  ASSERT_TRUE(RunToTheEnd(*second));
  sites.ExpectEachPageOnce();
  EXPECT_EQ(ResultKeys(folder), TMeetingSites::Expected());
}

TEST(FromURLOncePerPage, APageFirstMetAtTheLastLevelIsKnownAfterAStop) { MeetAfterARestart(false); }

TEST(FromURLOncePerPage, APageFirstMetAtTheLastLevelIsKnownAfterAKill) { MeetAfterARestart(true); }

// A page still in flight when a later start URL reaches it at a smaller depth. The first start URL reaches
// B's page p at depth 2 (A/ -> a1 -> p -> q, depth 3); the analysis of p is held, once its links are handed
// on, until the second start URL, C/, has led to p at depth 1 (a second request for it, or the workers met
// it without one). p is downloaded once and its link to q is followed again from depth 1, so that q's link
// to r is followed too. p either answers itself or redirects to p2 on its host or on another (X).
// (All URLs of a host go to one worker, so a page met again is met after its download, while it waits for
// its analysis or is analysed.)
class THoldingView final : public IDataCacheInput<TURL> {
public:
  THoldingView(std::string marker, std::function<bool()> release) : FMarker(std::move(marker)), FRelease(std::move(release)) {}
  void AddData(std::vector<std::unique_ptr<TURL>>&& items) override {
    if (FHeldOnce.load() || std::none_of(items.begin(), items.end(), [&](const auto& url) { return url && url->URL() == FMarker; }))
      return;
    FHeldOnce.store(true);
    FHolding.store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LongWaitMs);
    while (!FRelease() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    FHolding.store(false);
  }
  bool Holding() const { return FHolding.load(); }

private:
  const std::string FMarker;
  const std::function<bool()> FRelease;
  std::atomic<bool> FHeldOnce{false}, FHolding{false};
};

enum class TRedirectKind { None, SameHost, OtherHost };

std::string RedirectName(TRedirectKind kind) {
  return kind == TRedirectKind::None ? "Plain" : kind == TRedirectKind::SameHost ? "Redirected" : "RedirectedToAnotherHost";
}

struct TInFlightSites {
  TFixtureServer A, B, C, X{TFixtureServer::TKind::fk_Http, "127.0.0.75"};
  const TRedirectKind Redirect;
  explicit TInFlightSites(TRedirectKind redirect) : Redirect(redirect) {
    A.ServeBody("/", Page("A0", "a0@a.example " + Link("/a1.html")));
    A.ServeBody("/a1.html", Page("A1", "a1@a.example " + Link(B.URL("/p.html"))));
    C.ServeBody("/", Page("C0", "c0@c.example " + Link(B.URL("/p.html"))));
    PageHost().ServeBody(redirect == TRedirectKind::None ? "/p.html" : "/p2.html", Page("P", "p@b.example " + Link(B.URL("/q.html"))));
    if (redirect != TRedirectKind::None)
      B.Redirect("/p.html", PageHost().URL("/p2.html"));
    B.ServeBody("/q.html", Page("Q", "q@b.example " + Link("/r.html")));
    B.ServeBody("/r.html", Page("R", "r@b.example"));
  }
  TFixtureServer& PageHost() { return Redirect == TRedirectKind::OtherHost ? X : B; }
  // How often p's page itself was asked for.
  int PageServed() { return Served(PageHost())[Redirect == TRedirectKind::None ? "/p.html" : "/p2.html"]; }
  void ExpectEachPageOnce() {
    std::map<std::string, int> expected{{"/p.html", 1}, {"/q.html", 1}, {"/r.html", 1}};
    if (Redirect == TRedirectKind::SameHost)
      expected["/p2.html"] = 1;
    EXPECT_EQ(Served(B), expected);
    std::map<std::string, int> other;
    if (Redirect == TRedirectKind::OtherHost)
      other["/p2.html"] = 1;
    EXPECT_EQ(Served(X), other);
  }
};

struct TInFlightCase {
  TRedirectKind Redirect;
  bool Stopped; // the task is stopped while p's analysis is held, and a new task object on the folder goes on
};

class FromURLOncePerPageInFlight : public ::testing::TestWithParam<TInFlightCase> {};

TEST_P(FromURLOncePerPageInFlight, APageMetNearerWhileInFlightIsDownloadedOnce) {
  const TInFlightCase c = GetParam();
  TInFlightSites sites(c.Redirect);
  TTempDir dir;
  const std::string folder = dir.Str() + "/0001/";
  const std::vector<std::string> lines{sites.A.BaseURL(), sites.C.BaseURL()};
  auto task = NewTask(folder, lines, 0, 3, 20);
  // One analyser is held, the other analyses C/.
  task->DataProcessTask().SetAnalyseThreads(2);
  const auto metAgain = [&] { return Served(sites.B)["/p.html"] >= 2 || task->DataProcessTask().Distributer().KnownAmount() > 0; };
  std::atomic<bool> stopping{false};
  auto view = std::make_shared<THoldingView>(sites.B.URL("/q.html"), [&] { return metAgain() && (!c.Stopped || stopping.load()); });
  TFromWebTaskUIOuputParam ui;
  ui.FOriginalURLs = view;
  task->SetUIOutputParam(ui);
  // The second start URL is fed once p's analysis is held (the hook runs on the feeder's thread).
  task->SetOnLineFed([&](int32_t line) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LongWaitMs);
    while (line == 1 && !view->Holding() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  if (c.Stopped) {
    task->Start();
    ASSERT_TRUE(PumpUntil(metAgain, LongWaitMs));
    stopping.store(true);
    task->Stop();
    ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, LongWaitMs));
    task->SetOnLineFed({});
    ASSERT_EQ(task->CurrentLine(), 2);
    task.reset();
    auto second = NewTask(folder, lines, 2, 3, 20);
    ASSERT_TRUE(RunToTheEnd(*second));
  } else {
    ASSERT_TRUE(RunToTheEnd(*task));
    task->SetOnLineFed({});
  }
  EXPECT_EQ(Served(sites.A), (std::map<std::string, int>{{"/", 1}, {"/a1.html", 1}}));
  EXPECT_EQ(Served(sites.C), (std::map<std::string, int>{{"/", 1}}));
  sites.ExpectEachPageOnce();
  EXPECT_EQ(ResultKeys(folder),
            (std::multiset<std::string>{"a0@a.example", "a1@a.example", "c0@c.example", "p@b.example", "q@b.example", "r@b.example"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FromURLOncePerPageInFlight,
                         ::testing::Values(TInFlightCase{TRedirectKind::None, false}, TInFlightCase{TRedirectKind::SameHost, false},
                                           TInFlightCase{TRedirectKind::OtherHost, false}, TInFlightCase{TRedirectKind::None, true},
                                           TInFlightCase{TRedirectKind::SameHost, true}, TInFlightCase{TRedirectKind::OtherHost, true}),
                         [](const auto& info) { return RedirectName(info.param.Redirect) + (info.param.Stopped ? "Stopped" : ""); });

// The same page still waiting for its analysis when the task stops or is killed after a checkpoint. One
// analyser, held on a1's links, so that p's page (depth 2) waits in the page queue when the second start URL,
// p itself, is fed; the task is stopped then (or checkpoints and is killed, in a child process), and a new
// task object on the folder goes on: p is not downloaded again, and its links are followed from depth 0.
struct TQueuedCase {
  TRedirectKind Redirect;
  bool Killed;
};

class FromURLOncePerPageQueued : public ::testing::TestWithParam<TQueuedCase> {};

// The first run: holds a1's analysis, feeds p once p's page is downloaded and returns when p met at depth 0
// has reached its worker. The view lets go when release says so. hops: the redirects before p's page (each
// asked for as a URL of its own).
constexpr const char* ChildHopsVar = "QORO_ONCE_CHILD_HOPS";

std::unique_ptr<TFromURLTask> RunUntilPQueued(const std::string& folder, const std::vector<std::string>& lines, int hops,
                                              std::function<bool(TFromURLTask&)> release) {
  auto task = NewTask(folder, lines, 0, 3, 20);
  task->DataProcessTask().SetAnalyseThreads(1);
  TFromURLTask& t = *task;
  auto view = std::make_shared<THoldingView>(lines[1], [&t, release] { return release(t); });
  TFromWebTaskUIOuputParam ui;
  ui.FOriginalURLs = view;
  task->SetUIOutputParam(ui);
  task->SetOnLineFed([&t, view, hops](int32_t line) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LongWaitMs);
    while (line == 1 && !(view->Holding() && t.GetProcessingCount(mt_DownloadPage) >= 3 + hops) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  task->Start();
  // Without a wait p is downloaded a second time, and a wait is counted as a known page.
  EXPECT_TRUE(PumpUntil([&] { return t.GetProcessingCount(mt_DownloadPage) >= 4 + hops || t.DataProcessTask().Distributer().KnownAmount() > 0; },
                        LongWaitMs));
  return task;
}

constexpr const char* QueuedChildFilter = "FromURLOncePerPageQueuedChild.*";

TEST_P(FromURLOncePerPageQueued, APageMetNearerWhileItWaitsForAnalysisIsDownloadedOnce) {
  const TQueuedCase c = GetParam();
  TInFlightSites sites(c.Redirect);
  TTempDir dir;
  const std::string folder = dir.Str() + "/0001/";
  const std::vector<std::string> lines{sites.A.BaseURL(), sites.B.URL("/p.html")};
  const int hops = c.Redirect == TRedirectKind::None ? 0 : 1;
  if (c.Killed) {
    ASSERT_TRUE(WaitKilled(SpawnThisTestProgram(QueuedChildFilter, {std::string(ChildFolderVar) + "=" + folder,
                                                                    std::string(ChildLinesVar) + "=" + lines[0] + " " + lines[1],
                                                                    std::string(ChildHopsVar) + "=" + std::to_string(hops)})));
  } else {
    // Released once the stop has shut the page queue down: p's page stays there.
    auto task = RunUntilPQueued(folder, lines, hops, [](TFromURLTask& t) { return !t.DataProcessTask().Pages()->Initialized(); });
    task->Stop();
    ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, LongWaitMs));
    task->SetOnLineFed({});
    ASSERT_EQ(task->CurrentLine(), 2);
  }
  // The new task's analysis of p is held in turn until p, queued at depth 0, has reached its worker.
  auto second = NewTask(folder, lines, 2, 3, 20);
  second->DataProcessTask().SetAnalyseThreads(1);
  TFromWebTaskUIOuputParam ui;
  ui.FOriginalURLs = std::make_shared<THoldingView>(sites.B.URL("/q.html"), [&] {
    return Served(sites.B)["/p.html"] >= 2 || sites.PageServed() >= 2 || second->DataProcessTask().Distributer().KnownAmount() > 0;
  });
  second->SetUIOutputParam(ui);
  ASSERT_TRUE(RunToTheEnd(*second));
  EXPECT_EQ(Served(sites.A), (std::map<std::string, int>{{"/", 1}, {"/a1.html", 1}}));
  sites.ExpectEachPageOnce();
  EXPECT_EQ(ResultKeys(folder), (std::multiset<std::string>{"a0@a.example", "a1@a.example", "p@b.example", "q@b.example", "r@b.example"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FromURLOncePerPageQueued,
                         ::testing::Values(TQueuedCase{TRedirectKind::None, false}, TQueuedCase{TRedirectKind::SameHost, false},
                                           TQueuedCase{TRedirectKind::OtherHost, false}, TQueuedCase{TRedirectKind::None, true},
                                           TQueuedCase{TRedirectKind::SameHost, true}, TQueuedCase{TRedirectKind::OtherHost, true}),
                         [](const auto& info) { return RedirectName(info.param.Redirect) + (info.param.Killed ? "Killed" : "Stopped"); });

// Redirects are asked for hop by hop, each hop a page address like a link's. Host R redirects to host T
// (another loopback address, so another host with its own worker). A page reached both through a redirect
// and through a link is downloaded once, and neither host ever serves two requests of the task at once.
// The URLs waiting for a worker: in their hosts' lanes or in a worker's own queue.
size_t QueuedForWorkers(TFromURLTask& task) {
  const TDownloadPageDistributer& distributer = task.DataProcessTask().Distributer();
  size_t queued = distributer.CopyLaneURLs().size();
  for (size_t i = 0; i < distributer.AllWorkerCount(); ++i)
    queued += distributer.WorkerRemain(i);
  return queued;
}

// R's root links /r302.html, which redirects to T's /t2.html (the depth of a link of T's root); /t2.html
// links /t3.html. R's root answers only once T's root was asked for, so both hosts are served at once. T's root has the links
// given; the test serves /t2.html. Tasks crawl to depth 2 in a folder of their own.
struct TRedirectSites {
  TFixtureServer R, T;
  TTempDir Dir;
  const std::string Folder = Dir.Str() + "/0001/";
  TRedirectSites(const std::string& r, const std::string& t, const std::string& rootLinksOfT)
      : R(TFixtureServer::TKind::fk_Http, r), T(TFixtureServer::TKind::fk_Http, t) {
    T.ServeBody("/", Page("T0", "t0@t.example " + rootLinksOfT));
    R.Route("GET", "/", [this](const httplib::Request&, httplib::Response& response) {
      while (Served(T)["/"] == 0 && R.SleepFor(5)) {
      }
      response.set_content(Page("R0", "r0@r.example " + Link("/r302.html")), "text/html");
    });
    R.ServeBody("/x.html", Page("X", "x@r.example"));
    R.Redirect("/r302.html", T.URL("/t2.html"));
    T.ServeBody("/t3.html", Page("T3", "t3@t.example"));
  }
  std::vector<std::string> Lines() const { return {R.BaseURL(), R.URL("/x.html"), T.BaseURL()}; }
  std::unique_ptr<TFromURLTask> Task(int currentLine) const { return NewTask(Folder, Lines(), currentLine, 2, 20); }
  static std::string T2() { return Page("T2", "t2@t.example " + Link("/t3.html")); }
  void ExpectEachOnce(std::map<std::string, int> servedT) {
    EXPECT_EQ(Served(R), (std::map<std::string, int>{{"/", 1}, {"/x.html", 1}, {"/r302.html", 1}}));
    EXPECT_EQ(servedT, (std::map<std::string, int>{{"/", 1}, {"/t2.html", 1}, {"/t3.html", 1}}));
    EXPECT_EQ(R.MostAtOnce(), 1u);
    EXPECT_EQ(T.MostAtOnce(), 1u);
  }
};

// /t2.html is a slow page: it answers only when it has been asked a second time or, after R's redirect was
// answered, a URL waits for a worker (the redirect's target, waiting for T's worker).
TEST(FromURLOncePerPage, ARedirectToAPageInFlightOnAnotherHostWaitsForItsHost) {
  TRedirectSites sites("127.0.0.71", "127.0.0.72", Link("/t2.html"));
  auto task = sites.Task(0);
  TFromURLTask& t = *task;
  sites.T.Route("GET", "/t2.html", [&](const httplib::Request&, httplib::Response& response) {
    while (!(Served(sites.T)["/t2.html"] >= 2 || (Served(sites.R)["/r302.html"] >= 1 && QueuedForWorkers(t) > 0)) && sites.T.SleepFor(5)) {
    }
    response.set_content(TRedirectSites::T2(), "text/html");
  });
  ASSERT_TRUE(RunToTheEnd(*task));
  sites.ExpectEachOnce(Served(sites.T));
  EXPECT_EQ(ResultKeys(sites.Folder),
            (std::multiset<std::string>{"r0@r.example", "x@r.example", "t0@t.example", "t2@t.example", "t3@t.example"}));
}

// The task stops while the redirect's target waits for its host: T's worker is held in /slow.html, with
// /t2.html queued behind it twice, by T's link and by R's redirect. A new task object on the folder goes
// on: /t2.html is asked for once, and /r302.html is not asked again.
TEST(FromURLOncePerPage, ARedirectsTargetWaitingForItsHostAtAStopIsAskedOnceAfterIt) {
  TRedirectSites sites("127.0.0.76", "127.0.0.77", Link("/slow.html") + Link("/t2.html"));
  auto task = sites.Task(0);
  TFromURLTask& t = *task;
  sites.T.ServeBody("/t2.html", TRedirectSites::T2());
  std::atomic<bool> stopping{false};
  sites.T.Route("GET", "/slow.html", [&](const httplib::Request&, httplib::Response& response) {
    while (!stopping.load() && Served(sites.T)["/t2.html"] == 0 && sites.T.SleepFor(5)) {
    }
    response.set_content(Page("Slow", "slow@t.example"), "text/html");
  });
  task->Start();
  ASSERT_TRUE(PumpUntil(
      [&] { return Served(sites.T)["/t2.html"] > 0 || (Served(sites.R)["/r302.html"] > 0 && QueuedForWorkers(t) >= 2); }, LongWaitMs));
  stopping.store(true);
  task->Stop();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, LongWaitMs));
  ASSERT_EQ(task->CurrentLine(), 3);
  task.reset();
  auto second = sites.Task(3);
  ASSERT_TRUE(RunToTheEnd(*second));
  // /slow.html may be asked again: its download was under way at the stop.
  std::map<std::string, int> servedT = Served(sites.T);
  servedT.erase("/slow.html");
  sites.ExpectEachOnce(servedT);
  EXPECT_EQ(ResultKeys(sites.Folder), (std::multiset<std::string>{"r0@r.example", "x@r.example", "t0@t.example", "slow@t.example",
                                                            "t2@t.example", "t3@t.example"}));
}

// Redirects of every shape from R's root (depth 0), each page once and each hop asked once: a chain across
// both hosts (c1 -> T c2 -> c3), one to a page known already (T's root, fed first), five redirects in a row
// (the page is reached) and six (the sixth fails: its target is never asked), and "/docs" -> "/docs/" beside a
// direct link to "/docs/". A loop is a chain that comes back (a cookie set on the way could end it): it is
// followed until the sixth redirect fails.
TEST(FromURLOncePerPage, EachHopOfARedirectIsAskedOnceAndAChainEndsAfterFiveHops) {
  TFixtureServer R(TFixtureServer::TKind::fk_Http, "127.0.0.73"), T(TFixtureServer::TKind::fk_Http, "127.0.0.74");
  R.ServeBody("/", Page("R0", "r0@r.example " + Link("/c1.html") + Link("/known.html") + Link("/loop-a.html") + Link("/five/5") +
                                  Link("/six/6") + Link("/docs") + Link("/docs/")));
  R.Redirect("/c1.html", T.URL("/c2.html"));
  T.Redirect("/c2.html", R.URL("/c3.html"));
  R.ServeBody("/c3.html", Page("C3", "c3@r.example " + Link("/c4.html")));
  R.ServeBody("/c4.html", Page("C4", "c4@r.example"));
  R.Redirect("/known.html", T.URL("/"));
  T.ServeBody("/", Page("T0", "t0@t.example"));
  R.Redirect("/loop-a.html", "/loop-b.html");
  R.Redirect("/loop-b.html", "/loop-a.html");
  for (const std::string chain : {"five", "six"}) {
    R.Route("GET", "/" + chain + "/[0-9]+", [chain](const httplib::Request& request, httplib::Response& response) {
      const int left = std::stoi(request.path.substr(chain.size() + 2));
      if (left == 0) {
        response.set_content(Page(chain, chain + "@r.example"), "text/html");
        return;
      }
      response.status = 302;
      response.set_header("Location", "/" + chain + "/" + std::to_string(left - 1));
    });
  }
  R.Redirect("/docs", "/docs/");
  R.ServeBody("/docs/", Page("Docs", "docs@r.example"));
  TTempDir dir;
  const std::string folder = dir.Str() + "/0001/";
  auto task = NewTask(folder, {T.BaseURL(), R.BaseURL()}, 0, 2, 20);
  task->SetOnLineFed([&](int32_t line) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LongWaitMs);
    while (line == 1 && task->GetProcessingCount(mt_PageAnalyse) < 1 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  ASSERT_TRUE(RunToTheEnd(*task));
  task->SetOnLineFed({});
  std::map<std::string, int> expected{{"/", 1}, {"/c1.html", 1}, {"/c3.html", 1}, {"/c4.html", 1}, {"/known.html", 1},
                                      {"/loop-a.html", 3}, {"/loop-b.html", 3}, {"/docs", 1}, {"/docs/", 1}};
  for (int i = 0; i <= 5; ++i)
    expected["/five/" + std::to_string(i)] = 1;
  for (int i = 1; i <= 6; ++i)
    expected["/six/" + std::to_string(i)] = 1;
  EXPECT_EQ(Served(R), expected);
  EXPECT_EQ(Served(T), (std::map<std::string, int>{{"/", 1}, {"/c2.html", 1}}));
  EXPECT_EQ(R.MostAtOnce(), 1u);
  EXPECT_EQ(T.MostAtOnce(), 1u);
  EXPECT_EQ(ResultKeys(folder),
            (std::multiset<std::string>{"r0@r.example", "t0@t.example", "c3@r.example", "c4@r.example", "five@r.example", "docs@r.example"}));
}

// The child of the kill case: the first run, a checkpoint, and the kill (the analysis stays held).
TEST(FromURLOncePerPageQueuedChild, CheckpointsAndIsKilled) {
  const char* folder = std::getenv(ChildFolderVar);
  const char* lineList = std::getenv(ChildLinesVar);
  if (!folder || !lineList)
    GTEST_SKIP() << "started only by the kill case";
  const std::string both = lineList;
  const size_t blank = both.find(' ');
  const char* hops = std::getenv(ChildHopsVar);
  auto task = RunUntilPQueued(folder, {both.substr(0, blank), both.substr(blank + 1)}, hops ? std::atoi(hops) : 0,
                              [](TFromURLTask&) { return false; });
  task->DataProcessTask().Checkpoint();
  ::raise(SIGKILL);
}

// The child of the kill test: crawls the first start URL with a checkpoint every 20 ms and kills itself two
// checkpoints after the crawl's last page.
TEST(FromURLOncePerPageChild, CrawlsUntilKilled) {
  const char* folder = std::getenv(ChildFolderVar);
  const char* lineList = std::getenv(ChildLinesVar);
  if (!folder || !lineList)
    GTEST_SKIP() << "started only by the kill test";
  const std::string both = lineList;
  const size_t blank = both.find(' ');
  auto task = NewTask(folder, {both.substr(0, blank), both.substr(blank + 1)}, 0, MeetDepth, LongWaitMs);
  task->DataProcessTask().SetCheckpointIntervalMs(20);
  task->Start();
  PumpUntil([&] { return task->GetProcessingCount(mt_PageAnalyse) >= FirstCrawlPages; }, LongWaitMs);
  const int committed = task->DataProcessTask().CheckpointStats().Count;
  PumpUntil([&] { return task->DataProcessTask().CheckpointStats().Count >= committed + 2; }, LongWaitMs);
  ::raise(SIGKILL);
}

} // namespace
