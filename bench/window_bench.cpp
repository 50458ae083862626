// How responsive a crawl window keeps the main thread while it shows a crawl at full speed: the result
// list starts at its 5,000-row cap, the three detail logs are connected, the download list and the
// counters are live. A 10 ms timer measures the event loop's latency (how late each tick fires) from
// Start until the window has applied the task's stop; one JSON line reports the figures, with the CPU
// time the main thread used meanwhile.
//
//   window_bench --seeds FILE [--folder DIR] [--workers N] [--depth N] [--max-links N]
//
// Runs on the off-screen platform unless QT_QPA_PLATFORM says otherwise (under xvfb-run, "xcb" draws on a
// real X server). The main thread is served by the program's own Qt main-thread implementation.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <libxml/parser.h>
#include <string>
#include <vector>

#include "../tests/crawl/CrawlTask.TestSupport.h"
#include "BenchSeeds.h"
#include "FrmFromWeb.h"
#include "UI.MainThread.h"

namespace {

class TBenchWindow final : public Tfrm_FromWeb {
public:
  explicit TBenchWindow(TDigTask* task, std::string path) : FTask(task), FPath(std::move(path)) {
    InitViews();
    connect(act_Start, &QAction::triggered, this, [this] { FTask->Start(); });
  }
  TDigTask* GetCurrentTask() override { return FTask; }
  const TSourceDataType& GetSourceDataType() override { return TestInitOriginType(); }
  std::string GetTaskPath() override { return FPath; }
  void SaveTask() override {}
  // The result list at its cap before the first new result arrives.
  void FillResultList() {
    std::vector<QStringList> rows;
    for (int i = 0; i < TResultTableModel::MaxRows; ++i)
      rows.push_back({QString("old%1@example.test").arg(i), "http://example.test/", "旧结果", "example.test", "1"});
    FResultInput->Model()->SetRows(std::move(rows));
  }
  int ResultRows() const { return FResultInput->Model()->rowCount(); }

protected:
  bool ViewLogDetails() const override { return true; }

private:
  TDigTask* FTask;
  std::string FPath;
};

[[noreturn]] void Usage(const std::string& problem) {
  if (!problem.empty())
    std::cerr << problem << "\n";
  std::cerr << "usage: window_bench --seeds FILE [--folder DIR] [--workers N] [--depth N] [--max-links N]\n";
  std::exit(2);
}

// CPU seconds the calling thread has used.
double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

} // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string folder = "/tmp/window_bench", seedsFile;
  int workers = 16, depth = 1, maxLinks = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc)
        Usage("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--folder")
      folder = next();
    else if (arg == "--seeds")
      seedsFile = next();
    else if (arg == "--workers")
      workers = std::atoi(next().c_str());
    else if (arg == "--depth")
      depth = std::atoi(next().c_str());
    else if (arg == "--max-links")
      maxLinks = std::atoi(next().c_str());
    else
      Usage("unknown argument " + arg);
  }
  if (seedsFile.empty() || workers < 1)
    Usage("");
  const auto seedList = ReadSeedFile(seedsFile);
  if (!seedList)
    Usage("cannot read " + seedsFile);
  const std::vector<std::string>& seeds = *seedList;

  QApplication app(argc, argv);
  xmlInitParser();
  InstallMainThread(std::make_shared<TQtMainThread>());
  std::filesystem::remove_all(folder);

  TSeedListTask task(folder + "/", TDataProcessTask::NetWorkerFactory(), seeds);
  TDownloadPageParam download;
  download.SetThreadCount(workers);
  TPageAnalyseParam analyse;
  analyse.SetScanMaxDepth(depth);
  analyse.SetMaxLinkInPage(maxLinks);
  task.DataProcessTask().SetRunParam(TURLFilterParam(), download, analyse);
  task.SetFinishPollMs(100);

  TBenchWindow window(&task, folder + "/");
  window.resize(1200, 800);
  window.FillResultList();
  window.show();
  app.processEvents();

  // The probe: a tick every 10 ms; its lateness is how long the loop kept it waiting.
  constexpr qint64 IntervalMs = 10;
  std::vector<double> lateness;
  QElapsedTimer clock;
  clock.start();
  qint64 expected = 0;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setSingleShot(true);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    lateness.push_back(static_cast<double>(std::max<qint64>(0, now - expected)) / 1e6);
    if (window.AppliedTaskStatus() == ts_Stopped) {
      // Hidden first: quitting closes the visible windows, and closing a crawl window that holds results
      // asks whether to delete them.
      window.hide();
      app.quit();
      return;
    }
    expected = clock.nsecsElapsed() + IntervalMs * 1000000;
    probe.start(IntervalMs);
  });

  QElapsedTimer crawl;
  crawl.start();
  const double cpuBefore = ThreadCpuSeconds();
  window.StartAction()->trigger();
  expected = clock.nsecsElapsed() + IntervalMs * 1000000;
  probe.start(IntervalMs);
  app.exec();
  const double seconds = static_cast<double>(crawl.nsecsElapsed()) / 1e9;
  const double mainCpu = ThreadCpuSeconds() - cpuBefore;
  task.JoinFinisher();

  const int64_t pages = task.GetProcessingCount(mt_PageAnalyse);
  char line[512];
  std::snprintf(line, sizeof line,
                "{\"pages\":%lld,\"results\":%d,\"seconds\":%.3f,\"pages_per_second\":%.1f,\"result_rows\":%d,\"samples\":%zu,"
                "\"main_thread_cpu_s\":%.3f,\"latency_p50_ms\":%.2f,\"latency_p99_ms\":%.2f,\"latency_max_ms\":%.2f}",
                static_cast<long long>(pages), task.GetResultCount(), seconds, seconds > 0 ? static_cast<double>(pages) / seconds : 0.0,
                window.ResultRows(), lateness.size(), mainCpu, Percentile(lateness, 0.5), Percentile(lateness, 0.99),
                lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()));
  std::cout << line << std::endl;
  return 0;
}
