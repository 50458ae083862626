// Web text analysis: e-mail recognition, HTML parsing and analysis, link resolution.
//
// Corpus: the HTML pages of Debian's python3-doc package, read at start (QORO_WEBTEXT_CORPUS names
// another folder), plus generated hostile inputs. Run:
//   build/bench/webtext_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Utils.CombinePath.h"
#include "Utils.Domain.h"
#include "Utils.Email.h"
#include "BenchCorpus.h"
#include "Utils.Htm.h"
#include "Utils.Html.h"
#include "Utils.Regex.h"
#include "Utils.URL.h"

namespace {

struct TCorpus {
  std::vector<std::string> Pages;
  std::vector<std::string> Urls; // an address for every page, as a crawl would have fetched it
  size_t Bytes = 0;
};

const TCorpus& Corpus() {
  static const TCorpus corpus = [] {
    TCorpus c;
    for (TCorpusPage& page : LoadDocumentationCorpus()) {
      c.Bytes += page.Content.size();
      c.Urls.push_back(std::move(page.Url));
      c.Pages.push_back(std::move(page.Content));
    }
    return c;
  }();
  return corpus;
}

bool NeedCorpus(benchmark::State& state) { return ::NeedCorpus(state, Corpus()); }

// ---- E-mail recognition ----

void BM_Email_Corpus(benchmark::State& state) {
  if (!NeedCorpus(state))
    return;
  size_t found = 0;
  for (auto _ : state) {
    for (const std::string& page : Corpus().Pages)
      found += EmailFormat::GetEmailsArray(page).size();
  }
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Corpus().Bytes));
}
BENCHMARK(BM_Email_Corpus)->Unit(benchmark::kMillisecond);

// The same pattern run by the regex engine (JIT), for comparison.
void BM_Email_CorpusRegex(benchmark::State& state) {
  if (!NeedCorpus(state))
    return;
  static const TRegex regex(EmailFormat::GetEmailPattern());
  size_t found = 0;
  for (auto _ : state) {
    for (const std::string& page : Corpus().Pages)
      regex.ForEachMatch(page, [&](const TRegexMatch& m) {
        found += EmailFormat::IsImageExtension(m.Group(1)) ? 0 : 1;
        return true;
      });
  }
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Corpus().Bytes));
}
BENCHMARK(BM_Email_CorpusRegex)->Unit(benchmark::kMillisecond);

std::string HostileInput(int kind) {
  constexpr size_t MiB = 1024 * 1024;
  switch (kind) {
  case 0: { // a run of letters and digits
    std::string s(MiB, 'a');
    for (size_t i = 0; i < s.size(); i += 7)
      s[i] = '7';
    return s;
  }
  case 1: { // dots and dashes after an "@"
    std::string s = "user@h";
    for (size_t i = 0; i < MiB; ++i)
      s += (i % 2) ? '.' : '-';
    return s;
  }
  default: // "@" signs
    return std::string(100000, '@');
  }
}

void BM_Email_Hostile(benchmark::State& state) {
  const std::string text = HostileInput(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(EmailFormat::GetEmailsArray(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetLabel(state.range(0) == 0 ? "1 MiB letters and digits" : state.range(0) == 1 ? "1 MiB of .- after @" : "100,000 @");
}
BENCHMARK(BM_Email_Hostile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The hostile inputs through the regex engine (JIT), for comparison.
void BM_Email_HostileRegex(benchmark::State& state) {
  static const TRegex regex(EmailFormat::GetEmailPattern());
  const std::string text = HostileInput(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    size_t found = 0;
    regex.ForEachMatch(text, [&](const TRegexMatch&) {
      ++found;
      return true;
    });
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Email_HostileRegex)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// ---- HTML ----

constexpr int BareOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                            HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC;

void IgnoreGeneric(void*, const char*, ...) {}

void SilenceLibxml() {
  xmlSetGenericErrorFunc(nullptr, IgnoreGeneric);
  xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr) {});
}

// One bare libxml2 parse (and free) of each page: the yardstick.
void BM_Html_BareParse(benchmark::State& state) {
  if (!NeedCorpus(state))
    return;
  SilenceLibxml();
  for (auto _ : state) {
    for (const std::string& page : Corpus().Pages) {
      htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8", BareOptions);
      xmlFreeDoc(doc);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Corpus().Bytes));
}
BENCHMARK(BM_Html_BareParse)->Unit(benchmark::kMillisecond);

// What page analysis needs of a page: title, every link, the e-mails of the body; parsed once.
void BM_Html_AnalysePage(benchmark::State& state) {
  if (!NeedCorpus(state))
    return;
  THTMLAnalyse analyse;
  size_t links = 0;
  for (auto _ : state) {
    for (const std::string& page : Corpus().Pages) {
      const THTMLDocument doc(page);
      benchmark::DoNotOptimize(analyse.GetTitle(doc));
      links += analyse.GetAllLinksFromPage(doc).size();
      benchmark::DoNotOptimize(THTMLAnalyse::GetEmails(THTMLAnalyse::GetBody(page)));
    }
  }
  benchmark::DoNotOptimize(links);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Corpus().Bytes));
}
BENCHMARK(BM_Html_AnalysePage)->Unit(benchmark::kMillisecond);

// The same through the per-query calls (each parses the page).
void BM_Html_AnalysePagePerQuery(benchmark::State& state) {
  if (!NeedCorpus(state))
    return;
  THTMLAnalyse analyse;
  for (auto _ : state) {
    for (const std::string& page : Corpus().Pages) {
      benchmark::DoNotOptimize(analyse.GetTitle(page));
      benchmark::DoNotOptimize(analyse.GetAllLinksFromPage(page));
      benchmark::DoNotOptimize(THTMLAnalyse::GetEmails(THTMLAnalyse::GetBody(page)));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Corpus().Bytes));
}
BENCHMARK(BM_Html_AnalysePagePerQuery)->Unit(benchmark::kMillisecond);

// Bare parse and analysis of each page one after the other, timed apart, so that the ratio is not
// blurred by other load on the machine; counter "ratio" = analysis time / bare parse time (the doc
// freed in both).
void BM_Html_AnalyseVsBareRatio(benchmark::State& state) {
  if (!NeedCorpus(state))
    return;
  using TClock = std::chrono::steady_clock;
  SilenceLibxml();
  THTMLAnalyse analyse;
  TClock::duration bare{}, analysed{};
  for (auto _ : state) {
    bool bareFirst = true;
    for (const std::string& page : Corpus().Pages) {
      // Alternate which goes first, so neither gains from the other's warm caches and free lists.
      for (int turn = 0; turn < 2; ++turn) {
        const auto t0 = TClock::now();
        if ((turn == 0) == bareFirst) {
          htmlDocPtr raw = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8", BareOptions);
          xmlFreeDoc(raw);
          bare += TClock::now() - t0;
        } else {
          const THTMLDocument doc(page);
          benchmark::DoNotOptimize(analyse.GetTitle(doc));
          benchmark::DoNotOptimize(analyse.GetAllLinksFromPage(doc));
          benchmark::DoNotOptimize(THTMLAnalyse::GetEmails(THTMLAnalyse::GetBody(page)));
          analysed += TClock::now() - t0;
        }
      }
      bareFirst = !bareFirst;
    }
  }
  state.counters["ratio"] = std::chrono::duration<double>(analysed).count() / std::chrono::duration<double>(bare).count();
  state.counters["bare_MBps"] = static_cast<double>(Corpus().Bytes) * static_cast<double>(state.iterations()) / 1e6 /
                                std::chrono::duration<double>(bare).count();
  state.counters["analysis_MBps"] = static_cast<double>(Corpus().Bytes) * static_cast<double>(state.iterations()) / 1e6 /
                                    std::chrono::duration<double>(analysed).count();
}
BENCHMARK(BM_Html_AnalyseVsBareRatio)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Html_RemoveTags(benchmark::State& state) {
  if (!NeedCorpus(state))
    return;
  for (auto _ : state)
    for (const std::string& page : Corpus().Pages)
      benchmark::DoNotOptimize(TQoroHtmlUtils::RemoveTags(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Corpus().Bytes));
}
BENCHMARK(BM_Html_RemoveTags)->Unit(benchmark::kMillisecond);

// ---- Links ----

struct TLinkWork {
  std::vector<std::pair<std::string, std::string>> Items; // page folder, href
};

const TLinkWork& LinkWork() {
  static const TLinkWork work = [] {
    TLinkWork w;
    THTMLAnalyse analyse;
    for (size_t i = 0; i < Corpus().Pages.size(); ++i) {
      const std::string base = QoroURL::GetCurrentPath(Corpus().Urls[i]);
      for (const TLink& link : analyse.GetAllLinksFromPage(Corpus().Pages[i]))
        w.Items.emplace_back(base, link.Href);
    }
    return w;
  }();
  return work;
}

// Resolving every link of every page against the page's folder, then taking the host (what page
// analysis and the distributer do per link).
void BM_Link_Resolve(benchmark::State& state) {
  if (!NeedCorpus(state))
    return;
  const TLinkWork& work = LinkWork();
  size_t hosts = 0;
  for (auto _ : state) {
    for (const auto& [base, href] : work.Items) {
      const std::string url = TCombineURLPath().CombinePath(base, href);
      hosts += QoroURL::GetDomain(url).size();
    }
  }
  benchmark::DoNotOptimize(hosts);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(work.Items.size()));
}
BENCHMARK(BM_Link_Resolve)->Unit(benchmark::kMillisecond);

void BM_Link_CurrentPath(benchmark::State& state) {
  if (!NeedCorpus(state))
    return;
  for (auto _ : state)
    for (const std::string& url : Corpus().Urls)
      benchmark::DoNotOptimize(QoroURL::GetCurrentPath(url));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Corpus().Urls.size()));
}
BENCHMARK(BM_Link_CurrentPath)->Unit(benchmark::kMicrosecond);

void BM_Domain_MainDomain(benchmark::State& state) {
  const std::vector<std::string> hosts = {"www.example.com", "shop.example.co.uk", "a.b.example.com", "example.com.cn",
                                          "mail.example.xn--fiqs8s", "docs.python.org", "192.168.0.1", "x.y.z.w.v"};
  const TDomainList& list = GetDomainList();
  for (auto _ : state)
    for (const std::string& h : hosts)
      benchmark::DoNotOptimize(list.GetMainDomain(h));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(hosts.size()));
}
BENCHMARK(BM_Domain_MainDomain);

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
