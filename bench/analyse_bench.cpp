// Page analysis: the analyser stage against the bare HTML analysis it is built on (parse once, title,
// every link, the e-mails of the body), on the HTML pages of Debian's python3-doc package
// (QORO_WEBTEXT_CORPUS names another folder). Run:
//   build/bench/analyse_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "../tests/crawl/CrawlTestOrigins.h"
#include "DataProcess.PageAnalyse.FieldConfigs.h"
#include "BenchCorpus.h"
#include "DataProcess.PageAnalyse.h"
#include "Utils.Htm.h"

namespace {

using TClock = std::chrono::steady_clock;

// The corpus as crawled pages of depth 0, each with the address it would have been fetched from.
struct TCorpus {
  std::vector<THTMLPage> Pages;
  size_t Bytes = 0;
};

const TCorpus& Corpus() {
  static const TCorpus corpus = [] {
    TCorpus c;
    RegisterTestOrigins();
    const TTestSearchOrigin origin("https://docs.example.org/", "docs", "python", "set_Bing");
    for (TCorpusPage& page : LoadDocumentationCorpus()) {
      c.Pages.emplace_back(TURL(page.Url, "docs", origin, 0), std::move(page.Content));
      c.Bytes += c.Pages.back().Content().size();
    }
    return c;
  }();
  return corpus;
}

bool NeedCorpus(benchmark::State& state) { return ::NeedCorpus(state, Corpus()); }

// Takes the follow-up URLs (the original-URL cache in a crawl) and frees them.
class TDiscardURLs final : public IDataCacheInput<TURL> {
public:
  void AddData(std::vector<std::unique_ptr<TURL>>&& items) override {
    const std::vector<std::unique_ptr<TURL>> batch(std::move(items));
    Count += batch.size();
  }
  size_t Count = 0;
};

void SetCounters(benchmark::State& state, size_t pages, size_t bytes) {
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// What the analyser needs of a page, done directly: the yardstick.
void BareAnalysis(THTMLAnalyse& analyse, const THTMLPage& page) {
  const THTMLDocument doc(page.Content());
  benchmark::DoNotOptimize(analyse.GetTitle(doc));
  benchmark::DoNotOptimize(analyse.GetAllLinksFromPage(doc));
  benchmark::DoNotOptimize(THTMLAnalyse::GetEmails(THTMLAnalyse::GetBody(page.Content())));
}

void BM_Analyse_BareHTMLAnalyse(benchmark::State& state) {
  if (!NeedCorpus(state))
    return;
  THTMLAnalyse analyse;
  for (auto _ : state)
    for (const THTMLPage& page : Corpus().Pages)
      BareAnalysis(analyse, page);
  SetCounters(state, state.iterations() * Corpus().Pages.size(), state.iterations() * Corpus().Bytes);
}
BENCHMARK(BM_Analyse_BareHTMLAnalyse)->Unit(benchmark::kMillisecond);

// The parameters of the runs: the defaults with two exclude-href patterns, or every link followed; one
// URL output, which is returned.
std::shared_ptr<TDiscardURLs> Configure(TPageAnalyse& analyser, bool everyLink) {
  auto urls = std::make_shared<TDiscardURLs>();
  analyser.RegisterOutputURL(urls);
  TPageAnalyseParam param;
  param.SetExcludeHrefs({"^javascript:", "^mailto:"});
  if (everyLink)
    param.SetMaxLinkInPage(1'000'000);
  analyser.SetParam(param);
  return urls;
}

// The analyser's own work on every page: title, e-mail results, links resolved into URL records and
// handed to one URL output. Argument: 0 with the default parameters (a page with more than 300 links has
// none followed), 1 with every link followed.
void BM_Analyse_PageAnalyse(benchmark::State& state) {
  if (!NeedCorpus(state))
    return;
  TPageAnalyse analyser;
  const auto urls = Configure(analyser, state.range(0) == 1);
  TPageAnalyse::TOutputs results;
  for (auto _ : state)
    for (const THTMLPage& page : Corpus().Pages)
      analyser.ProcessDataForUnitTest(page, results);
  SetCounters(state, state.iterations() * Corpus().Pages.size(), state.iterations() * Corpus().Bytes);
  state.counters["urls/page"] = static_cast<double>(urls->Count) / static_cast<double>(state.iterations() * Corpus().Pages.size());
  state.SetLabel(state.range(0) == 0 ? "default parameters" : "every link followed");
}
BENCHMARK(BM_Analyse_PageAnalyse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Peak and current resident memory of the process, in MB (VmHWM, VmRSS).
double StatusMB(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0)
      return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024.0;
  return 0;
}

// A hostile page within the download size cap: 1.35 million links in about 31 MB, default parameters
// (at most 300 links a page), so none is followed. Run it alone (--benchmark_filter=ManyLinks) for a
// meaningful "peak_over_base_MB": the rise of the process's peak memory over what it held before.
void BM_Analyse_ManyLinks(benchmark::State& state) {
  std::string html = "<html><head><title>many</title></head><body>first@many.example\n";
  for (int i = 0; i < 1350000; ++i)
    html += "<a href=\"/p" + std::to_string(i) + "\">x</a>";
  html += "last@many.example</body></html>";
  const TTestSearchOrigin origin("https://docs.example.org/", "docs", "python", "set_Bing");
  const THTMLPage page(TURL("https://many.example.org/", "many", origin, 0), std::move(html));
  TPageAnalyse analyser;
  const auto urls = Configure(analyser, false);
  const double base = StatusMB("VmRSS:");
  TPageAnalyse::TOutputs results;
  for (auto _ : state)
    analyser.ProcessDataForUnitTest(page, results);
  state.counters["page_MB"] = static_cast<double>(page.Content().size()) / (1024.0 * 1024.0);
  state.counters["peak_over_base_MB"] = StatusMB("VmHWM:") - base;
  state.counters["urls"] = static_cast<double>(urls->Count);
}
BENCHMARK(BM_Analyse_ManyLinks)->Unit(benchmark::kMillisecond);

// Bare analysis and the analyser on each page one after the other, timed apart, so that the share is
// not blurred by other load on the machine: "share" = bare time / analyser time (the analyser's
// throughput as a part of the bare throughput). Argument as for BM_Analyse_PageAnalyse.
void BM_Analyse_ShareOfBare(benchmark::State& state) {
  if (!NeedCorpus(state))
    return;
  THTMLAnalyse analyse;
  TPageAnalyse analyser;
  Configure(analyser, state.range(0) == 1);
  TPageAnalyse::TOutputs results;
  TClock::duration bare{}, analysed{};
  for (auto _ : state) {
    bool bareFirst = true;
    for (const THTMLPage& page : Corpus().Pages) {
      for (int turn = 0; turn < 2; ++turn) {
        const auto t0 = TClock::now();
        if ((turn == 0) == bareFirst) {
          BareAnalysis(analyse, page);
          bare += TClock::now() - t0;
        } else {
          analyser.ProcessDataForUnitTest(page, results);
          results.clear();
          analysed += TClock::now() - t0;
        }
      }
      bareFirst = !bareFirst;
    }
  }
  const double pages = static_cast<double>(state.iterations() * Corpus().Pages.size());
  state.counters["share"] = std::chrono::duration<double>(bare).count() / std::chrono::duration<double>(analysed).count();
  state.counters["bare_pages/s"] = pages / std::chrono::duration<double>(bare).count();
  state.counters["analyser_pages/s"] = pages / std::chrono::duration<double>(analysed).count();
  state.SetLabel(state.range(0) == 0 ? "default parameters" : "every link followed");
}
BENCHMARK(BM_Analyse_ShareOfBare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Counts the results it receives.
class TCountingResults final : public IDataCacheInput<TDigResult> {
public:
  void AddData(std::vector<std::unique_ptr<TDigResult>>&& items) override {
    const std::vector<std::unique_ptr<TDigResult>> batch(std::move(items));
    Count += batch.size();
  }
  std::atomic<size_t> Count{0};
};

// The running stage: pages taken from a page cache on the stage's own thread, results fanned out to a
// sink, URLs to another; timed from the start of the loop to the last page processed. Each iteration
// first times the bare analysis of other fresh copies of the pages: "share" = bare time / stage time.
void BM_Analyse_RunningStage(benchmark::State& state) {
  if (!NeedCorpus(state))
    return;
  TClock::duration elapsed{}, bare{};
  THTMLAnalyse analyse;
  for (auto _ : state) {
    auto pages = TDataCache<THTMLPage>::Create("", "");
    pages->SetAllowDuplicate(true);
    pages->SetAutoGrow(true);
    pages->InitCache();
    // Two sets of fresh copies, one for each, so that neither runs on pages the other has just read.
    std::vector<std::unique_ptr<THTMLPage>> batch, copies;
    for (const THTMLPage& page : Corpus().Pages) {
      batch.push_back(page.CreateClone());
      copies.push_back(page.CreateClone());
    }
    const auto b0 = TClock::now();
    for (const auto& page : copies)
      BareAnalysis(analyse, *page);
    bare += TClock::now() - b0;
    copies.clear();
    pages->AddData(std::move(batch));
    TPageAnalyse stage;
    stage.RegisterInputData(pages);
    stage.RegisterOutputData(std::make_shared<TCountingResults>());
    Configure(stage, false);
    const auto t0 = TClock::now();
    stage.Start();
    while (stage.TotalAmount() < static_cast<int64_t>(Corpus().Pages.size()) || stage.DataProcessing())
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    elapsed += TClock::now() - t0;
    pages->ShutDown();
    stage.Join();
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  state.counters["pages/s"] = static_cast<double>(state.iterations() * Corpus().Pages.size()) / seconds;
  state.counters["MB/s"] = static_cast<double>(state.iterations() * Corpus().Bytes) / 1e6 / seconds;
  state.counters["share"] = std::chrono::duration<double>(bare).count() / seconds;
}
BENCHMARK(BM_Analyse_RunningStage)->Unit(benchmark::kMillisecond)->Iterations(3);

// The business-source rules on their fixture pages (eleven and ten rules on a small page).
void BM_Analyse_FieldRules(benchmark::State& state) {
  const std::filesystem::path data = std::filesystem::path(__FILE__).parent_path() / ".." / "tests" / "data" / "analyse";
  const bool social = state.range(0) == 1;
  const std::string body = THTMLAnalyse::GetBody(ReadWholeFile(data / (social ? "facebook_page.html" : "b2b_company.html")));
  if (body.empty()) {
    state.SkipWithError("fixture page not found");
    return;
  }
  const TFieldConfigManager manager("out.example.test");
  const TFieldsConfig& table = social ? manager.FacebookConfig() : manager.BaiduB2BConfig();
  for (auto _ : state)
    for (const TFieldConfig& rule : table.GetFieldConfigs())
      benchmark::DoNotOptimize(rule.GetValue(body));
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(social ? "social-network page" : "marketplace page");
}
BENCHMARK(BM_Analyse_FieldRules)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  xmlInitParser();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
