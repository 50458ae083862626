// A crawl stopped, restarted and killed over and over on one folder, as a user's machine would do it (a
// crash, a logout, a full disk), over a site whose pages form a tree across four hosts: every page is
// linked from exactly one page, so a URL lost from the queues loses its whole subtree of e-mails.
//
// The kill tests run the crawl in a child process (this test program started again for the child test at
// the end of the file) and end it with SIGKILL, at random moments or at a chosen step of a save.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "CrawlTask.TestSupport.h"
#include "DataModule.DataCache.Storage.h"
#include "DataModule.PageLinks.h"
#include "LogCapture.h"
#include "TestSupport.h"


namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool UnderTsan = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool UnderTsan = true;
#else
constexpr bool UnderTsan = false;
#endif
#else
constexpr bool UnderTsan = false;
#endif

constexpr int HostCount = 4;
constexpr int PageCount = 121; // a tree of branching 3 and depth 4

// The site: page i links to pages 3i+1 .. 3i+3 and lives on host i % 4.
class TTreeSite {
public:
  TTreeSite() {
    for (int h = 0; h < HostCount; ++h) {
      auto host = std::make_unique<THost>();
      host->Server.Get(R"(/p(\d+)\.html)", [this, h](const httplib::Request& request, httplib::Response& response) {
        const int page = std::stoi(request.matches[1]);
        ++FRequests;
        if (page >= 0 && page < PageCount)
          ++FPageRequests[static_cast<size_t>(page)];
        if (FLatencyMs > 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(FLatencyMs));
        if (page < 0 || page >= PageCount || page % HostCount != h) {
          response.status = 404;
          return;
        }
        std::string body = "<html><head><title>P" + std::to_string(page) + "</title></head><body><p>" + Email(page) + "</p>";
        for (int child = 3 * page + 1; child <= 3 * page + 3 && child < PageCount; ++child)
          body += "<a href=\"" + URL(child) + "\">next</a>";
        response.set_content(body + "</body></html>", "text/html");
      });
      const std::string address = "127.0.0." + std::to_string(41 + h);
      host->Port = host->Server.bind_to_any_port(address);
      if (host->Port <= 0)
        throw std::runtime_error("cannot listen on " + address);
      host->Base = "http://" + address + ":" + std::to_string(host->Port);
      FHosts.push_back(std::move(host));
    }
    for (auto& host : FHosts) {
      THost* raw = host.get();
      raw->Thread = std::thread([raw] { raw->Server.listen_after_bind(); });
      while (!raw->Server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~TTreeSite() {
    for (auto& host : FHosts) {
      host->Server.stop();
      host->Thread.join();
    }
  }

  static std::string Email(int page) { return "p" + std::to_string(page) + "@host" + std::to_string(page % HostCount) + ".com"; }
  static std::set<std::string> AllEmails() {
    std::set<std::string> emails;
    for (int page = 0; page < PageCount; ++page)
      emails.insert(Email(page));
    return emails;
  }
  std::string URL(int page) const { return FHosts[page % HostCount]->Base + "/p" + std::to_string(page) + ".html"; }
  void SetLatencyMs(int ms) { FLatencyMs = ms; }
  // Requests received, aborted ones included.
  int Requests() const { return FRequests; }
  int RequestsOf(int page) const { return FPageRequests[static_cast<size_t>(page)]; }
  // The page of one of the site's URLs; -1 for another URL.
  static int PageOf(const std::string& url) {
    std::smatch match;
    static const std::regex pattern(R"(/p(\d+)\.html$)");
    return std::regex_search(url, match, pattern) ? std::stoi(match[1]) : -1;
  }

private:
  struct THost {
    httplib::Server Server;
    int Port = 0;
    std::string Base;
    std::thread Thread;
  };
  std::vector<std::unique_ptr<THost>> FHosts;
  std::atomic<int> FLatencyMs{0};
  std::atomic<int> FRequests{0};
  std::array<std::atomic<int>, PageCount> FPageRequests{};
};

std::unique_ptr<TSeedListTask> MakeTask(const std::string& folder, const std::string& seed, int workers = 2) {
  auto task = std::make_unique<TSeedListTask>(folder, TDataProcessTask::NetWorkerFactory(), std::vector<std::string>{seed});
  task->SetFinishPollMs(20);
  TDownloadPageParam download;
  download.SetThreadCount(workers);
  download.SetNetTimeOut(10000);
  TPageAnalyseParam analyse;
  analyse.SetScanMaxDepth(10);
  analyse.SetMaxLinkInPage(20);
  task->DataProcessTask().SetRunParam(TURLFilterParam(), download, analyse);
  return task;
}

// The e-mails of the result file; fails the test for a line that is there twice.
std::multiset<std::string> ResultEmails(const std::string& folder) {
  std::multiset<std::string> emails;
  const auto file = std::filesystem::path(folder) / "Output.Dat";
  if (!std::filesystem::exists(file))
    return emails;
  for (const std::string& line : FileLines(ReadFileBytes(file))) {
    std::string key;
    if (TDataOutputCSVFile::ResultKeyOfLine(line, key))
      emails.insert(key);
  }
  return emails;
}

void ExpectNoDuplicate(const std::multiset<std::string>& emails) {
  for (auto it = emails.begin(); it != emails.end(); it = emails.upper_bound(*it))
    EXPECT_EQ(emails.count(*it), 1u) << *it << " written more than once";
}

std::vector<std::string> FilesEndingWith(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().ends_with(suffix))
      found.push_back(entry.path().filename().string());
  return found;
}

// Runs one round: start, then stop after stopAfterMs (never when negative); returns whether the task ended
// by itself and adds the pages analysed to analysed.
bool RunRound(const std::string& folder, const std::string& seed, int stopAfterMs, int64_t& analysed, int workers = 2) {
  auto task = MakeTask(folder, seed, workers);
  task->Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stopAfterMs);
  bool stopped = false;
  EXPECT_TRUE(PumpUntil(
      [&] {
        if (task->Status() == ts_Stopped)
          return true;
        if (stopAfterMs >= 0 && std::chrono::steady_clock::now() >= deadline) {
          task->Stop();
          stopped = true;
          return true;
        }
        return false;
      },
      60000));
  EXPECT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 60000));
  task->JoinFinisher();
  analysed += task->GetProcessingCount(mt_PageAnalyse);
  return !stopped;
}

// Rounds of start and stop at a random moment, each on a new task object (as after a program restart),
// until the crawl ends: the same e-mails as one uninterrupted run, none twice, and hardly a page fetched
// twice.
TEST(CrawlCrashSafety, StopAndResumeAtRandomMomentsLosesAndRepeatsNothing) {
  TTreeSite site;
  site.SetLatencyMs(50);
  TTempDir dir;
  const std::string seed = site.URL(0);

  int64_t analysedOnce = 0;
  // One worker: a round gets a page or two done, so the crawl takes many rounds.
  ASSERT_TRUE(RunRound(dir.Str() + "/whole", seed, -1, analysedOnce, 1));
  const std::multiset<std::string> whole = ResultEmails(dir.Str() + "/whole");
  ASSERT_EQ(std::set<std::string>(whole.begin(), whole.end()), TTreeSite::AllEmails());
  ASSERT_EQ(analysedOnce, PageCount);

  std::mt19937 random(20261212);
  std::uniform_int_distribution<int> moment(0, 15);
  const std::string folder = dir.Str() + "/stopped";
  int rounds = 0;
  int64_t analysed = 0;
  for (;;) {
    ASSERT_LT(rounds, 1000) << "the crawl does not come to an end";
    ++rounds;
    // From round 30 on the crawl may end by itself.
    if (RunRound(folder, seed, rounds < 30 ? moment(random) : moment(random) + 200, analysed, 1))
      break;
  }
  const std::multiset<std::string> resumed = ResultEmails(folder);
  ExpectNoDuplicate(resumed);
  EXPECT_EQ(std::set<std::string>(resumed.begin(), resumed.end()), std::set<std::string>(whole.begin(), whole.end()));
  EXPECT_GE(rounds, 30);
  // Pages analysed twice: fetched again after a stop. A stop lets a download under way finish for a moment
  // and hands back what it aborts after that, so none should be.
  EXPECT_LT(static_cast<double>(analysed - PageCount), 0.05 * PageCount) << analysed << " pages analysed in " << rounds << " rounds";
  EXPECT_TRUE(FilesEndingWith(folder, ".damaged").empty());
  EXPECT_TRUE(FilesEndingWith(folder, ".tmp").empty());
  // Requests asked twice (a download a stop aborted), shown in the test's output.
  RecordProperty("requests_again", site.Requests() - 2 * PageCount);
  RecordProperty("rounds", rounds);
  RecordProperty("analysed_again", static_cast<int>(analysed - PageCount));
}

// The child's instructions, in the environment.
constexpr const char* ChildFolderVar = "QORO_CRASH_CHILD_FOLDER";
constexpr const char* ChildSeedVar = "QORO_CRASH_CHILD_SEED";
constexpr const char* ChildKillStepVar = "QORO_CRASH_CHILD_KILL_STEP";
constexpr const char* ChildCheckpointVar = "QORO_CRASH_CHILD_CHECKPOINT";

// Starts this test program for the child test with the instructions; returns its process id. With
// checkpoints the child crawls without stopping and commits a checkpoint every few milliseconds.
pid_t SpawnChild(const std::string& folder, const std::string& seed, int killStep, bool checkpoints = false) {
  std::vector<std::string> env{std::string(ChildFolderVar) + "=" + folder, std::string(ChildSeedVar) + "=" + seed,
                               std::string(ChildKillStepVar) + "=" + std::to_string(killStep)};
  if (checkpoints)
    env.push_back(std::string(ChildCheckpointVar) + "=1");
  return SpawnThisTestProgram("CrawlCrashSafetyChild.*", env);
}

// What a killed crawl left must start: no file damaged, no result twice. Starting and stopping it here is
// one more round of the crawl.
void ExpectSetStarts(const std::string& folder, const std::string& seed) {
  TLogCapture log;
  auto task = MakeTask(folder, seed);
  ASSERT_NO_THROW(task->Start());
  task->Stop();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 60000));
  task->JoinFinisher();
  EXPECT_TRUE(FilesEndingWith(folder, ".damaged").empty());
  EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();
  ExpectNoDuplicate(ResultEmails(folder));
}

void ExpectCrawlCompletes(const std::string& folder, const std::string& seed) {
  int64_t analysed = 0;
  for (int round = 0; round < 5; ++round)
    if (RunRound(folder, seed, -1, analysed))
      break;
  const std::multiset<std::string> emails = ResultEmails(folder);
  ExpectNoDuplicate(emails);
  EXPECT_EQ(std::set<std::string>(emails.begin(), emails.end()), TTreeSite::AllEmails());
}

const std::vector<std::string> CacheFiles = {TDataProcessTask::OriginalURLDataFileName, TDataProcessTask::OriginalURLUniqueFileName,
                                             TDataProcessTask::URLDataFileName, TDataProcessTask::URLUniqueFileName,
                                             TDataProcessTask::PageDataFileName};

// The bytes of the five files (absent ones left out); suffix ".tmp" reads the staged files.
std::map<std::string, std::string> ReadSet(const std::string& folder, const std::string& suffix) {
  std::map<std::string, std::string> set;
  for (const std::string& name : CacheFiles) {
    const auto file = std::filesystem::path(folder) / (name + suffix);
    if (std::filesystem::exists(file))
      set[name] = ReadFileBytes(file);
  }
  return set;
}

// Where the child leaves the set that must stand after its kill: "<folder>.expected/".
std::string ExpectedSetFolder(const std::string& folder) { return folder + ".expected"; }

// The files of the whole set, as the task recovers it: the five, and the page links' length.
std::vector<std::string> CachePaths(const std::string& folder) {
  std::vector<std::string> paths;
  for (const std::string& name : CacheFiles)
    paths.push_back(folder + "/" + name);
  paths.push_back(folder + "/" + TPageLinkStore::LengthFileName);
  return paths;
}

// After a kill in a save: the whole old set or the whole new one, once a start has finished or undone it.
void ExpectOldOrNewSet(const std::string& folder) {
  RecoverCacheFileSet(folder, CachePaths(folder));
  ASSERT_TRUE(std::filesystem::exists(ExpectedSetFolder(folder)));
  EXPECT_EQ(ReadSet(folder, ""), ReadSet(ExpectedSetFolder(folder), ""));
}

// SIGKILL at random moments of a crawl, then at chosen steps of a save (between any two of its file
// operations): every set left starts, and the crawl ends with every e-mail once.
TEST(CrawlCrashSafety, KilledCrawlsLeaveASetThatStarts) {
  TTreeSite site;
  site.SetLatencyMs(10);
  TTempDir dir;
  const std::string seed = site.URL(0);
  const int kills = UnderTsan ? 4 : 20;
  std::mt19937 random(1212);

  const std::string atRandom = dir.Str() + "/random";
  std::uniform_int_distribution<int> moment(0, UnderTsan ? 1500 : 400);
  for (int i = 0; i < kills; ++i) {
    SCOPED_TRACE("random kill " + std::to_string(i));
    const pid_t child = SpawnChild(atRandom, seed, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    ::kill(child, SIGKILL);
    WaitKilled(child);
    ExpectSetStarts(atRandom, seed);
  }
  ExpectCrawlCompletes(atRandom, seed);

  // Steps of one save: 5 files and the marker staged, the marker put in place, 5 renames, done.
  const std::string inSave = dir.Str() + "/save";
  std::uniform_int_distribution<int> step(1, 13);
  int killed = 0;
  for (int attempt = 0; killed < kills; ++attempt) {
    ASSERT_LT(attempt, 4 * kills) << "the saves are not reached";
    SCOPED_TRACE("kill in a save, attempt " + std::to_string(attempt));
    std::filesystem::remove_all(ExpectedSetFolder(inSave));
    const pid_t child = SpawnChild(inSave, seed, step(random));
    if (WaitKilled(child)) {
      ++killed;
      ExpectOldOrNewSet(inSave);
    }
    ExpectSetStarts(inSave, seed);
  }
  ExpectCrawlCompletes(inSave, seed);
}

// A kill in the middle of a checkpoint (at a chosen step of its set commit) leaves the whole old set or
// the whole new one, and every set left starts.
TEST(CrawlCrashSafety, AKillDuringACheckpointLeavesTheOldOrTheNewSet) {
  TTreeSite site;
  site.SetLatencyMs(10);
  TTempDir dir;
  const std::string seed = site.URL(0);
  const int kills = UnderTsan ? 4 : 13;
  for (int i = 0; i < kills; ++i) {
    const int step = 1 + i % 13;
    SCOPED_TRACE("kill at step " + std::to_string(step) + " of a checkpoint");
    const std::string folder = dir.Str() + "/checkpoint" + std::to_string(i);
    ASSERT_TRUE(WaitKilled(SpawnChild(folder, seed, step, true)));
    ExpectOldOrNewSet(folder);
    ExpectSetStarts(folder, seed);
    if (i == 0)
      ExpectCrawlCompletes(folder, seed);
  }
}

// The URLs one file of a set holds (the URL cache's queue file, or the pages' URLs of the page cache's).
std::set<std::string> SetURLs(const std::string& file, bool pages) {
  std::set<std::string> urls;
  if (!std::filesystem::exists(file))
    return urls;
  for (const std::string& line : FileLines(ReadFileBytes(file))) {
    if (line.empty())
      continue;
    urls.insert(pages ? TTypeHelper::FromJsonStr<THTMLPage>(line)->URL().URL() : TTypeHelper::FromJsonStr<TURL>(line)->URL());
  }
  return urls;
}

// A kill inside a new task's first save, before its marker is in place, leaves only what opening the task
// made: the empty page-link files. That is no state of a begun task: the next start finds nothing damaged.
TEST(CrawlCrashSafety, AKillInTheFirstSaveOfANewTaskIsNoDamage) {
  TTreeSite site;
  TTempDir dir;
  const std::string folder = dir.Str() + "/new";
  std::filesystem::create_directories(folder);
  for (const char* name : {TPageLinkStore::DataFileName, TPageLinkStore::IndexFileName})
    WriteFileBytes(std::filesystem::path(folder) / name, "");
  TLogCapture log;
  auto task = MakeTask(folder, site.URL(0));
  task->Start();
  EXPECT_FALSE(task->DataProcessTask().StartFoundDamage());
  task->Stop();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 60000));
  task->JoinFinisher();
  EXPECT_TRUE(FilesEndingWith(folder, ".damaged").empty());
  EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();
}

// A crawl killed a moment after a checkpoint: its next start fetches none of the pages the checkpoint
// counts as fetched (taken by the URL cache and neither queued for download nor in a worker's hand), and
// the crawl still ends with every e-mail once.
TEST(CrawlCrashSafety, AKilledCrawlResumesFromItsLastCheckpoint) {
  TTreeSite site;
  site.SetLatencyMs(30);
  TTempDir dir;
  const std::string seed = site.URL(0);
  const std::string folder = dir.Str() + "/killed";
  ASSERT_TRUE(WaitKilled(SpawnChild(folder, seed, 0, true)));

  // The set as the next start reads it.
  RecoverCacheFileSet(folder, CachePaths(folder));
  TestInitOriginType();
  const std::set<std::string> queued = SetURLs(folder + "/" + TDataProcessTask::URLDataFileName, false);
  std::set<int> fetched;
  for (const std::string& line : FileLines(ReadFileBytes(folder + "/" + TDataProcessTask::URLUniqueFileName))) {
    const std::string key = line.substr(0, line.find('\t')); // a depth above 0 follows the URL
    if (!queued.count(key) && TTreeSite::PageOf(key) >= 0)
      fetched.insert(TTreeSite::PageOf(key));
  }
  ASSERT_GE(fetched.size(), 10u) << "the checkpoint came after 20 pages were analysed";
  // A page downloaded and waiting for analysis. A worker that hands its page on while the checkpoint copies
  // the queues one after another leaves its URL in hand in the copy too (a record moving on is seen twice
  // at worst): the start then takes that URL as waiting for the page, which it does not fetch again.
  std::set<int> waitingForAnalysis;
  for (const std::string& url : SetURLs(folder + "/" + TDataProcessTask::PageDataFileName, true)) {
    EXPECT_TRUE(fetched.count(TTreeSite::PageOf(url)) || queued.count(url)) << url << " is downloaded and waits for analysis";
    waitingForAnalysis.insert(TTreeSite::PageOf(url));
  }

  ExpectCrawlCompletes(folder, seed);
  for (const int page : fetched)
    EXPECT_EQ(site.RequestsOf(page), 1) << "page " << page << " fetched again";
  for (const int page : waitingForAnalysis)
    EXPECT_EQ(site.RequestsOf(page), 1) << "page " << page << ", kept for analysis, fetched again";
  RecordProperty("fetched_before_kill", static_cast<int>(fetched.size()));
}

// Stops a crawl of the folder once pages pages are analysed (or it ends by itself).
void StopAfterPages(const std::string& folder, const std::string& seed, int64_t pages) {
  auto task = MakeTask(folder, seed);
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped || task->GetProcessingCount(mt_PageAnalyse) >= pages; }, 60000));
  task->Stop();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 60000));
  task->JoinFinisher();
}

// A stopped crawl's set changed from outside, as the last commit never wrote it: the start tells which file
// and why, keeps it as "<name>.damaged" once (a second damage as "<name>.damaged.2") and names every copy,
// and the crawl ends with the exact set, none twice. Damaged page links leave the queues as they are. A
// file far larger than the commit wrote is refused before it is read. Without its manifest a set is still
// missed when a file every save writes is gone.
TEST(CrawlCrashSafety, AFileTheLastCommitDidNotWriteIsDamage) {
  TTreeSite site;
  site.SetLatencyMs(5);
  TTempDir dir;
  const std::string seed = site.URL(0);
  // Another task of the same site, whose valid files are put in the place of this one's.
  const std::string other = dir.Str() + "/other";
  StopAfterPages(other, site.URL(1), 8);
  const auto path = [](const std::string& folder, const std::string& name) { return std::filesystem::path(folder) / name; };
  const auto append = [](const std::filesystem::path& file, const std::string& text) {
    WriteFileBytes(file, ReadFileBytes(file) + text);
  };
  const auto removeAll = [&](const std::string& folder, bool withManifest) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".cache") || (withManifest && name == CacheSetManifestName))
        std::filesystem::remove(entry.path());
    }
  };
  struct TCase {
    const char* Name;
    std::string File;
    std::string_view Reason;
    bool Kept;
    std::function<void(const std::string& folder)> Change;
    // The queues start over (else only the page links do).
    bool Queue = true;
    // Kept aside besides the file at fault ("": nothing more is checked).
    std::string AlsoKept = "";
  };
  const std::vector<TCase> cases = {
      {"deleted", TDataProcessTask::URLDataFileName, CacheDamageReason::Missing, false,
       [&](const std::string& folder) { std::filesystem::remove(path(folder, TDataProcessTask::URLDataFileName)); }},
      {"deleted", TDataProcessTask::PageDataFileName, CacheDamageReason::Missing, false,
       [&](const std::string& folder) { std::filesystem::remove(path(folder, TDataProcessTask::PageDataFileName)); }},
      // Without the manifest that names it, a file every save writes is still missed; the rest of the set
      // is kept aside as it was.
      {"deleted with the manifest", TDataProcessTask::URLDataFileName, CacheDamageReason::Missing, false,
       [&](const std::string& folder) {
         for (const char* name : {TDataProcessTask::URLDataFileName, CacheSetManifestName})
           std::filesystem::remove(path(folder, name));
       },
       true, TDataProcessTask::URLUniqueFileName},
      // Every file of the state deleted, the results kept: the task has begun, so its state is missing.
      {"every state file deleted", TDataProcessTask::URLDataFileName, CacheDamageReason::Missing, false,
       [&](const std::string& folder) { removeAll(folder, true); }},
      // A line added to every file, the manifest too: each file is kept aside once.
      {"line appended to every file", CacheSetManifestName, CacheDamageReason::Changed, true,
       [&](const std::string& folder) {
         for (const auto& entry : std::filesystem::directory_iterator(folder)) {
           const std::string name = entry.path().filename().string();
           if (name.ends_with(".cache") || name == CacheSetManifestName)
             append(entry.path(), "{\"x\":1}\r\n");
         }
       },
       true, TDataProcessTask::URLDataFileName},
      {"foreign", TDataProcessTask::URLUniqueFileName, CacheDamageReason::Changed, true,
       [&](const std::string& folder) {
         std::filesystem::copy_file(path(other, TDataProcessTask::URLUniqueFileName), path(folder, TDataProcessTask::URLUniqueFileName),
                                    std::filesystem::copy_options::overwrite_existing);
       }},
      {"foreign", TPageLinkStore::DataFileName, CacheDamageReason::Changed, true,
       [&](const std::string& folder) {
         std::filesystem::copy_file(path(other, TPageLinkStore::DataFileName), path(folder, TPageLinkStore::DataFileName),
                                    std::filesystem::copy_options::overwrite_existing);
       },
       false},
      {"foreign with its index", TPageLinkStore::DataFileName, CacheDamageReason::Changed, true,
       [&](const std::string& folder) {
         for (const char* name : {TPageLinkStore::DataFileName, TPageLinkStore::IndexFileName})
           std::filesystem::copy_file(path(other, name), path(folder, name), std::filesystem::copy_options::overwrite_existing);
       },
       false},
      // Another task's page links with their length: downloads are done again, the queues stand, and both
      // files kept aside are named.
      {"foreign with its length", TPageLinkStore::LengthFileName, CacheDamageReason::Changed, true,
       [&](const std::string& folder) {
         for (const char* name : {TPageLinkStore::DataFileName, TPageLinkStore::LengthFileName})
           std::filesystem::copy_file(path(other, name), path(folder, name), std::filesystem::copy_options::overwrite_existing);
       },
       false, TPageLinkStore::DataFileName},
      {"appended line", TDataProcessTask::OriginalURLUniqueFileName, CacheDamageReason::Changed, true,
       [&](const std::string& folder) { append(path(folder, TDataProcessTask::OriginalURLUniqueFileName), "k1\r\n"); }},
      {"changed length", TPageLinkStore::LengthFileName, CacheDamageReason::Changed, true,
       [&](const std::string& folder) { WriteFileBytes(path(folder, TPageLinkStore::LengthFileName), "\xEF\xBB\xBF" "17\r\n"); },
       false},
      {"NUL page links", TPageLinkStore::DataFileName, CacheDamageReason::Changed, true,
       [&](const std::string& folder) {
         const auto file = path(folder, TPageLinkStore::DataFileName);
         WriteFileBytes(file, std::string(std::filesystem::file_size(file), '\0'));
       },
       false},
      {"huge", TDataProcessTask::URLUniqueFileName, CacheDamageReason::Changed, true,
       [&](const std::string& folder) {
         std::string lines;
         for (int i = 0; lines.size() < (48u << 20); ++i)
           lines += "k" + std::to_string(i) + "\r\n";
         append(path(folder, TDataProcessTask::URLUniqueFileName), lines);
       }},
  };
  int number = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + c.File);
    const std::string folder = dir.Str() + "/case" + std::to_string(++number);
    // Damaged twice: the first copy stays.
    for (const std::string copy : {".damaged", ".damaged.2"}) {
      StopAfterPages(folder, seed, 10);
      ASSERT_FALSE(ResultEmails(folder).empty());
      c.Change(folder);
      const TPeakMemory memory;
      auto task = MakeTask(folder, seed);
      task->Start();
      EXPECT_LT(memory.GrowthBytes(), uint64_t(64) << 20) << "the start read what the commit never wrote";
      const TCrawlStateDamage damage = task->DataProcessTask().StateDamage();
      const std::string told = CacheDamageLogText(c.Queue ? damage.Queue : damage.PageLinks);
      EXPECT_NE(told.find(c.File + ": " + std::string(c.Reason)), std::string::npos) << told;
      EXPECT_EQ(task->DataProcessTask().StartFoundDamage(), c.Queue);
      EXPECT_EQ(damage.Gone, std::string(c.Name) == "every state file deleted");
      EXPECT_EQ(std::filesystem::exists(path(folder, c.File + copy)), c.Kept) << copy;
      if (!c.AlsoKept.empty()) {
        EXPECT_TRUE(std::filesystem::exists(path(folder, c.AlsoKept + copy))) << c.AlsoKept << copy;
      }
      // One copy of each file per damage, and every copy named.
      std::vector<std::string> kept = c.Queue ? damage.QueueKept : damage.PageLinksKept;
      EXPECT_TRUE((c.Queue ? damage.PageLinksKept : damage.QueueKept).empty());
      std::vector<std::string> copies = FilesEndingWith(folder, copy);
      std::sort(kept.begin(), kept.end());
      std::sort(copies.begin(), copies.end());
      EXPECT_EQ(kept, copies);
      if (copy == ".damaged") {
        EXPECT_TRUE(FilesEndingWith(folder, ".damaged.2").empty());
      }
      task->Stop();
      ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 60000));
      task->JoinFinisher();
      if (!c.Kept)
        break;
    }
    EXPECT_TRUE(!c.Kept || std::filesystem::exists(path(folder, c.File + ".damaged")));
    int64_t analysed = 0;
    for (int round = 0; round < 3 && !RunRound(folder, seed, -1, analysed); ++round) {
    }
    const std::multiset<std::string> emails = ResultEmails(folder);
    ExpectNoDuplicate(emails);
    EXPECT_EQ(std::set<std::string>(emails.begin(), emails.end()), TTreeSite::AllEmails());
  }
}

std::string GChildFolder;
int GKillStep = 0;
std::atomic<int> GStepsSeen{0};
std::map<std::string, std::string> GOldSet, GNewSet;

void KillAtStep(const std::string& step) {
  // Once the marker is in place the new set must win; before, the old one.
  if (step == "marker")
    GNewSet = ReadSet(GChildFolder, ".tmp");
  if (++GStepsSeen != GKillStep)
    return;
  const std::string expected = ExpectedSetFolder(GChildFolder);
  std::filesystem::remove_all(expected);
  std::filesystem::create_directories(expected);
  for (const auto& [name, bytes] : step == "marker" || step.starts_with("renamed") || step == "committed" ? GNewSet : GOldSet)
    WriteFileBytes(std::filesystem::path(expected) / name, bytes);
  ::raise(SIGKILL);
}

// In checkpoint mode the steps are counted from the first save that begins after the child is armed: the
// save under way then is let through, and the old set is read at the first step of the next one, before
// any of its files replaced one.
std::atomic<bool> GArmed{false};
bool GSkipSave = true;

void KillInCheckpoint(const std::string& step) {
  if (!GArmed.load())
    return;
  if (GSkipSave) {
    if (step == "committed")
      GSkipSave = false;
    return;
  }
  if (GStepsSeen.load() == 0)
    GOldSet = ReadSet(GChildFolder, "");
  KillAtStep(step);
}

// The child in checkpoint mode: crawls without stopping, a checkpoint every 20 ms. Once 20 pages (3 with a
// kill step) are analysed it arms: with a kill step it ends itself at that step of a checkpoint's commit,
// without one right after the second checkpoint committed from then on.
void CrawlWithCheckpoints(const std::string& folder, const std::string& seed) {
  if (GKillStep > 0)
    SetCacheSaveStepHook(KillInCheckpoint);
  auto task = MakeTask(folder, seed);
  task->DataProcessTask().SetCheckpointIntervalMs(20);
  task->Start();
  PumpUntil([&] { return task->GetProcessingCount(mt_PageAnalyse) >= (GKillStep > 0 ? 3 : 20) || task->Status() == ts_Stopped; }, 60000);
  const int committed = task->DataProcessTask().CheckpointStats().Count;
  GArmed.store(true);
  if (GKillStep == 0 && PumpUntil([&] { return task->DataProcessTask().CheckpointStats().Count >= committed + 2; }, 60000))
    ::raise(SIGKILL);
  PumpUntil([] { return false; }, 60000);
}

// The child of the kill tests: crawls the folder it is given. With a kill step it starts and stops the
// crawl a few times and ends itself at that step of a save; without, it crawls until it is killed.
TEST(CrawlCrashSafetyChild, CrawlsUntilKilled) {
  const char* folder = std::getenv(ChildFolderVar);
  const char* seed = std::getenv(ChildSeedVar);
  const char* killStep = std::getenv(ChildKillStepVar);
  if (!folder || !seed || !killStep)
    GTEST_SKIP() << "started only by the kill tests";
  GKillStep = std::atoi(killStep);
  GChildFolder = folder;
  if (std::getenv(ChildCheckpointVar)) {
    CrawlWithCheckpoints(folder, seed);
    return;
  }
  if (GKillStep > 0) {
    SetCacheSaveStepHook(KillAtStep);
    for (int round = 0; round < 5; ++round) {
      auto task = MakeTask(folder, seed);
      task->Start();
      PumpUntil([&] { return task->GetProcessingCount(mt_PageAnalyse) >= 2 || task->Status() == ts_Stopped; }, 10000);
      // Counted from the stop on, so the kill lands inside this save.
      GOldSet = ReadSet(folder, "");
      GNewSet.clear();
      GStepsSeen = 0;
      task->Stop();
      PumpUntil([&] { return task->Status() == ts_Stopped; }, 60000);
      task->JoinFinisher();
    }
    return;
  }
  for (;;) {
    int64_t analysed = 0;
    if (RunRound(folder, seed, -1, analysed) && analysed == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the crawl has ended: wait for the kill
  }
}

} // namespace
