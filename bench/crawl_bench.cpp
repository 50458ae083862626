// One whole crawl without windows: a crawl task with the given seeds (depth 0, start-URL origins) runs until
// its finishing step has stopped it, leaving its files in the folder, then one JSON line is printed.
//
//   crawl_bench --folder DIR --seeds FILE [--depth N] [--workers N] [--max-links N] [--analysers N]
//               [--checkpoint-ms N] [--browser] [--feeder] [--page-budget-mb N] [--parse-budget-mb N]
//               [--local PREFIX]
//
// --local PREFIX: the pages whose address starts with PREFIX are the site's own ("local") pages; the line
// then also tells how many distinct ones were downloaded and when (seconds from the start) half of them and
// the last of them had come: "local_pages", "local_half_seconds", "local_last_seconds".
// "download_threads" (last in the line, before those) counts the download workers the crawl had, those made
// for slow hosts included.
// --feeder: the seeds are the start URLs of a site-scan task and go through its own feeder, as the window
// runs it (one start URL a pass of a second, only while the URL cache is empty); the feeder's next line is
// kept in DIR/crawl_bench.line, so a stopped run resumes with the start URLs not yet fed.
// --checkpoint-ms N: the interval of the task's checkpoints (default 60000 as in the program; 0: none).
// --analysers N: threads that analyse pages (default 0: one per core, at most the workers).
// --page-budget-mb N, --parse-budget-mb N: the task's page budget and parse room (default: the program's).
// --depth is the page analyser's scan depth (default 1), --workers the download workers (default 16),
// --max-links the per-page link limit (default 300), --browser downloads with the off-screen browser
// instead of the HTTP client. The program is the main thread of the crawl: it installs a main-thread queue
// and serves it while it waits.
//
// SIGINT or SIGTERM stops the task (its caches are saved) and the line is printed as after a natural end,
// with "stopped": true; the exit code is 0 in both cases. A run whose results could not all be written to
// the result file (a full disk: the task stops itself, and what it found waits to be written by a later
// start) is no normal end: the line says "stopped": true, the reason goes to stderr and the exit code is 3. Error lines of the program's log (a damaged cache
// file, a failed save) also go to stderr; the log files are in QORO_LOG_DIR, else in DIR/Logs.
//
// Output: {"pages":…,"downloads":…,"pages_downloaded_again":…,"most_downloads_of_a_page":…,"known_pages":…,"results":…,
// "seconds":…,"pages_per_second":…,"peak_rss_mb":…,"base_rss_mb":…,"urls_seen":…,"bytes_per_url":…,
// "download_errors":…,"stopped":…,"checkpoints":…,"checkpoint_pause_max_ms":…,"checkpoint_queue_hold_max_ms":…,
// "checkpoint_max_ms":…,"page_text_peak_mb":…}
//   pages        distinct pages downloaded in this run (by address)
//   downloads    pages downloaded in this run, a page downloaded twice counted twice
//   pages_downloaded_again  distinct pages downloaded more than once; most_downloads_of_a_page the most
//   pages_per_second  distinct pages per second
//   known_pages  URLs the workers handled without a download (a page met again: its stored links handed on
//                again, or it was fetched at that depth already)
//   results      result lines written in this run
//   urls_seen    links and seeds that entered the pipeline (original-URL cache plus URL cache)
//   base_rss_mb  resident memory once the task has started (workers and their clients made, seeds queued)
//   bytes_per_url (peak - base) / urls_seen
//   checkpoints  checkpoints committed; checkpoint_pause_max_ms the longest copy of the queues (the URL filter
//                and the analysers wait at most that long), checkpoint_queue_hold_max_ms the longest any
//                other queue was held still (what a download worker may wait), checkpoint_max_ms the longest
//                checkpoint with its files (written while the crawl goes on)
//   page_text_peak_mb  the most page text held at once between download and the end of its analysis (the
//                task's page budget, 64 MB, or a single larger page)
#include <filesystem>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "../tests/crawl/CrawlTask.TestSupport.h"
#include "FromURL.Task.h"
#include "BenchSeeds.h"
#include "Project.Log.h"
#include "Utils.Chromium.h"
#include "Utils.CrashReport.h"
#include "Utils.IO.h"
#include "Utils.MainThread.h"
#include "Utils.URL.h"
#include "uEncapsulatedBrowser.h"

namespace {

volatile std::sig_atomic_t GStopSignal = 0;

void OnStopSignal(int) { GStopSignal = 1; }

// Error lines of the program's log, to stderr as they are written.
class TStderrErrors final : public ILogAppender {
public:
  void WriteLog(const TLogItem& item) override {
    if (item.Level != TLogLevel::ll_Error)
      return;
    const std::string line = TLogFileAppender::FormatLine(item) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
};

// Kilobytes from a "Name:   N kB" line of /proc/self/status.
long StatusKb(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0)
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return 0;
}

// The task's page view: it keeps a hash of the address of every page the workers downloaded (8 bytes a
// download, so that it hardly adds to the memory measured) and frees the page. The address is the one the
// server is asked for: without a fragment, an empty path as "/".
class TDownloadCounter final : public IDataCacheInput<THTMLPage> {
public:
  TDownloadCounter(std::string localPrefix, std::chrono::steady_clock::time_point started)
      : FLocalPrefix(std::move(localPrefix)), FStarted(started) {}

  void AddData(std::vector<std::unique_ptr<THTMLPage>>&& items) override {
    std::vector<std::unique_ptr<THTMLPage>> pages(std::move(items));
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& page : pages) {
      if (!page)
        continue;
      const std::string address = QoroURL::PageAddress(page->URL().URL());
      const size_t hash = std::hash<std::string>()(address);
      FHashes.push_back(hash);
      if (!FLocalPrefix.empty() && address.rfind(FLocalPrefix, 0) == 0 && FLocal.insert(hash).second)
        FLocalSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - FStarted).count());
    }
  }
  // Distinct local pages, and the seconds after which half of them and all of them had come.
  struct TLocal {
    size_t Pages = 0;
    double HalfSeconds = 0, LastSeconds = 0;
  };
  TLocal Local() {
    std::lock_guard<std::mutex> guard(FLock);
    TLocal local;
    local.Pages = FLocalSeconds.size();
    if (!FLocalSeconds.empty()) {
      local.HalfSeconds = FLocalSeconds[(FLocalSeconds.size() - 1) / 2];
      local.LastSeconds = FLocalSeconds.back();
    }
    return local;
  }
  struct TCounts {
    size_t Downloads = 0, Distinct = 0, Again = 0, Most = 0;
  };
  TCounts Counts() {
    std::lock_guard<std::mutex> guard(FLock);
    std::sort(FHashes.begin(), FHashes.end());
    TCounts counts;
    counts.Downloads = FHashes.size();
    for (size_t i = 0; i < FHashes.size();) {
      size_t j = i;
      while (j < FHashes.size() && FHashes[j] == FHashes[i])
        ++j;
      ++counts.Distinct;
      counts.Again += j - i > 1 ? 1 : 0;
      counts.Most = std::max(counts.Most, j - i);
      i = j;
    }
    return counts;
  }

private:
  const std::string FLocalPrefix;
  const std::chrono::steady_clock::time_point FStarted;
  std::mutex FLock;
  std::vector<size_t> FHashes;
  std::unordered_set<size_t> FLocal;
  std::vector<double> FLocalSeconds; // in the order they came
};

[[noreturn]] void Usage(const std::string& problem) {
  if (!problem.empty())
    std::cerr << problem << "\n";
  std::cerr << "usage: crawl_bench --folder DIR --seeds FILE [--depth N] [--workers N] [--max-links N] [--analysers N] "
               "[--checkpoint-ms N] [--browser] [--feeder] [--page-budget-mb N] [--parse-budget-mb N] [--local PREFIX]\n";
  std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
  std::string folder, seedsFile, localPrefix;
  int depth = 1, workers = 16, maxLinks = 300, analysers = 0, checkpointMs = 60000, pageBudgetMb = 0, parseBudgetMb = 0;
  bool browser = false, feeder = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc)
        Usage("missing value after " + arg);
      return argv[++i];
    };
    auto number = [&]() {
      const std::string text = next();
      char* end = nullptr;
      const long value = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || value < 0 || value > 100000)
        Usage("not a number: " + text);
      return static_cast<int>(value);
    };
    if (arg == "--folder")
      folder = next();
    else if (arg == "--seeds")
      seedsFile = next();
    else if (arg == "--depth")
      depth = number();
    else if (arg == "--workers")
      workers = number();
    else if (arg == "--max-links")
      maxLinks = number();
    else if (arg == "--analysers")
      analysers = number();
    else if (arg == "--checkpoint-ms")
      checkpointMs = number();
    else if (arg == "--page-budget-mb")
      pageBudgetMb = number();
    else if (arg == "--parse-budget-mb")
      parseBudgetMb = number();
    else if (arg == "--local")
      localPrefix = next();
    else if (arg == "--browser")
      browser = true;
    else if (arg == "--feeder")
      feeder = true;
    else
      Usage("unknown argument " + arg);
  }
  if (folder.empty() || seedsFile.empty())
    Usage("");
  // The task's own files are saved only under a full path.
  folder = std::filesystem::absolute(folder).string();
  if (workers < 1)
    Usage("at least one worker");

  const auto seedList = ReadSeedFile(seedsFile);
  if (!seedList)
    Usage("cannot read " + seedsFile);
  const std::vector<std::string>& seeds = *seedList;

  {
    TLogFileSettings logSettings;
    const char* logDir = std::getenv("QORO_LOG_DIR");
    logSettings.Folder = logDir && *logDir ? std::string(logDir) : folder + "/Logs";
    logSettings.ProgramName = "crawl_bench";
    QoroLogWrapper::Start(logSettings, {std::make_shared<TStderrErrors>()});
    QoroDirectory::CreateDirectoryIfNotExists(logSettings.Folder);
    TCrashReport::Install(logSettings.Folder, "crawl_bench");
  }
  struct sigaction onStop {};
  onStop.sa_handler = OnStopSignal;
  sigemptyset(&onStop.sa_mask);
  sigaction(SIGINT, &onStop, nullptr);
  sigaction(SIGTERM, &onStop, nullptr);

  auto mainThread = std::make_shared<TQueueMainThread>();
  InstallMainThread(mainThread);

  TChromiumUtils chromium;
  if (browser) {
    const bool started = chromium.InitCEF([&](TBrowserEngineSettings& app) {
      app.Cache = folder + "/.browser-cache";
      InitCEFApp(app);
    });
    if (!started) {
      std::cerr << "the browser engine did not start: " << chromium.LastErrorMessage() << "\n";
      return 1;
    }
  }

  int exitCode = 0;
  {
    TDownloadPageParam download;
    download.SetThreadCount(workers);
    download.SetSimulateBrowserDig(browser);
    TPageAnalyseParam analyse;
    analyse.SetScanMaxDepth(depth);
    analyse.SetMaxLinkInPage(maxLinks);
    std::unique_ptr<TSeedListTask> seedTask;
    std::unique_ptr<TFromURLTask> siteScan;
    const std::string lineFile = folder + "/crawl_bench.line";
    if (feeder) {
      siteScan = std::make_unique<TFromURLTask>("0001", folder, TDataProcessTask::NetWorkerFactory());
      TFromURLTaskRunParam param;
      param.URLFilterParam() = TURLFilterParam();
      param.DownloadPageParam() = download;
      param.PageAnalyseParam() = analyse;
      param.SetInitURLs(seeds);
      int line = 0;
      if (std::ifstream kept(lineFile); kept)
        kept >> line;
      param.SetCurrentLine(line);
      siteScan->SetRunParam(param);
    } else {
      seedTask = std::make_unique<TSeedListTask>(folder, TDataProcessTask::NetWorkerFactory(), seeds);
      seedTask->DataProcessTask().SetRunParam(TURLFilterParam(), download, analyse);
    }
    TDigTask& task = feeder ? static_cast<TDigTask&>(*siteScan) : *seedTask;
    task.SetFinishPollMs(100);
    task.DataProcessTask().SetAnalyseThreads(analysers);
    if (pageBudgetMb > 0)
      task.DataProcessTask().SetPageBudgetBytes(static_cast<size_t>(pageBudgetMb) << 20);
    if (parseBudgetMb > 0)
      task.DataProcessTask().SetParseBudgetBytes(static_cast<size_t>(parseBudgetMb) << 20);
    task.DataProcessTask().SetCheckpointIntervalMs(checkpointMs);
    // The lines this run writes (a large result file's own lines may still be counted at any moment).
    const int64_t resultsBefore = task.DataProcessTask().ResultFile().WrittenCount();
    const auto started = std::chrono::steady_clock::now();
    const auto downloadCounter = std::make_shared<TDownloadCounter>(localPrefix, started);
    TFromWebTaskUIOuputParam views;
    views.FPages = downloadCounter;
    task.SetUIOutputParam(views);
    try {
      task.Start();
    } catch (const std::exception& e) {
      std::cerr << "the crawl did not start: " << e.what() << "\n";
      return 1;
    }
    // The fixed base: the program with its task, the workers and their clients, their threads running.
    const long baseKb = StatusKb("VmRSS");
    bool stopped = false;
    while (task.Status() != ts_Stopped) {
      if (GStopSignal && !stopped && task.Status() == ts_Running) {
        stopped = true;
        task.Stop();
      }
      mainThread->WaitAndProcess(50);
    }
    if (seedTask)
      seedTask->JoinFinisher();
    if (siteScan)
      std::ofstream(lineFile, std::ios::trunc) << siteScan->CurrentLine() << "\n";
    std::string unwritten = task.ResultWriteStop();
    if (const size_t pending = task.DataProcessTask().ResultFile().PendingCount(); pending > 0)
      unwritten = std::to_string(pending) + " results are not in the result file: " + task.DataProcessTask().ResultFile().WriteError();
    if (!unwritten.empty()) {
      std::cerr << "the crawl did not end normally, its results could not be written: " << unwritten << "\n";
      stopped = true;
      exitCode = 3;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    mainThread->processPending();

    const TDownloadCounter::TCounts downloads = downloadCounter->Counts();
    const auto pages = static_cast<long long>(downloads.Distinct);
    const int64_t urlsSeen = task.GetAllDataCount(dct_OriginalURL) + task.GetAllDataCount(dct_URL);
    const long peakKb = StatusKb("VmHWM");
    const double bytesPerURL = urlsSeen > 0 ? static_cast<double>(peakKb - baseKb) * 1024.0 / static_cast<double>(urlsSeen) : 0.0;
    const TDataProcessTask::TCheckpointStats checkpoints = task.DataProcessTask().CheckpointStats();
    char line[1200];
    std::snprintf(line, sizeof line,
                  "{\"pages\":%lld,\"downloads\":%zu,\"pages_downloaded_again\":%zu,\"most_downloads_of_a_page\":%zu,\"known_pages\":%lld,\"results\":%lld,\"seconds\":%.3f,\"pages_per_second\":%.1f,\"peak_rss_mb\":%.1f,"
                  "\"base_rss_mb\":%.1f,\"urls_seen\":%lld,\"bytes_per_url\":%.1f,\"download_errors\":%lld,\"stopped\":%s,"
                  "\"checkpoints\":%d,\"checkpoint_pause_max_ms\":%.1f,\"checkpoint_queue_hold_max_ms\":%.1f,\"checkpoint_max_ms\":%.1f,"
                  "\"page_text_peak_mb\":%.1f}",
                  pages, downloads.Downloads, downloads.Again, downloads.Most,
                  static_cast<long long>(task.DataProcessTask().Distributer().KnownAmount()), static_cast<long long>(task.DataProcessTask().ResultFile().WrittenCount() - resultsBefore), seconds,
                  seconds > 0 ? static_cast<double>(pages) / seconds : 0.0, static_cast<double>(peakKb) / 1024.0,
                  static_cast<double>(baseKb) / 1024.0, static_cast<long long>(urlsSeen), bytesPerURL,
                  static_cast<long long>(task.GetProcessingErrorCount(mt_DownloadPage)), stopped ? "true" : "false",
                  checkpoints.Count, checkpoints.MaxPauseMs, checkpoints.MaxQueueHoldMs, checkpoints.MaxTotalMs,
                  static_cast<double>(task.DataProcessTask().PageBudget().Peak()) / (1024.0 * 1024.0));
    std::string out = line;
    out.pop_back();
    out += ",\"download_threads\":" + std::to_string(task.DataProcessTask().Distributer().AllWorkerCount()) + "}";
    if (!localPrefix.empty()) {
      const TDownloadCounter::TLocal local = downloadCounter->Local();
      char extra[160];
      std::snprintf(extra, sizeof extra, ",\"local_pages\":%zu,\"local_half_seconds\":%.3f,\"local_last_seconds\":%.3f}", local.Pages,
                    local.HalfSeconds, local.LastSeconds);
      out.pop_back();
      out += extra;
    }
    std::cout << out << std::endl;
  }
  if (browser)
    chromium.UnInitCEF();
  return exitCode;
}
