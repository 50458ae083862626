// Data cache at scale: adding, taking, saving and loading a million URL records, and the memory a queued
// record and a remembered key take.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <malloc.h>
#include <unistd.h>

#include "../tests/crawl/CrawlTestOrigins.h"
#include "DataModule.DataCache.h"
#include "DataModule.PageLinks.h"

namespace {

namespace fs = std::filesystem;
using TURLCache = TDataCache<TURL>;
using TBatches = std::vector<std::vector<std::unique_ptr<TURL>>>;

std::string BenchURL(int64_t i) {
  return "http://www.site" + std::to_string(i / 100) + ".test/path/page" + std::to_string(i) + ".html";
}

// Seeds as a search task makes them, in batches of 1000.
TBatches MakeBatches(int64_t count) {
  static const TTestSearchOrigin origin("http://www.site.test/", "A result title", "keyword", "set_Baidu");
  TBatches batches;
  for (int64_t i = 0; i < count; i += 1000) {
    auto& batch = batches.emplace_back();
    for (int64_t j = i; j < std::min(count, i + 1000); ++j)
      batch.push_back(std::make_unique<TURL>(BenchURL(j), "anchor text", origin, 1));
  }
  return batches;
}

class TBenchFolder {
public:
  TBenchFolder() : FPath(fs::temp_directory_path() / ("qoro_cache_bench_" + std::to_string(::getpid()))) { fs::create_directories(FPath); }
  ~TBenchFolder() { fs::remove_all(FPath); }
  std::string File(const char* name) const { return (FPath / name).string(); }

private:
  fs::path FPath;
};

std::shared_ptr<TURLCache> GrowingURLCache(const TBenchFolder& folder) {
  auto cache = TURLCache::Create(folder.File("URLData.cache"), folder.File("URLUnique.cache"));
  cache->SetAutoGrow(true);
  return cache;
}

// A started cache holding count records.
std::shared_ptr<TURLCache> FilledURLCache(const TBenchFolder& folder, int64_t count) {
  auto cache = GrowingURLCache(folder);
  cache->InitCache();
  for (auto& batch : MakeBatches(count))
    cache->AddData(std::move(batch));
  return cache;
}

// Adding records to a de-duplicating, growing cache (every key new, then every key a repeat).
void BM_CacheAddData(benchmark::State& state) {
  RegisterTestOrigins();
  const TBenchFolder folder;
  for (auto _ : state) {
    state.PauseTiming();
    TBatches batches = MakeBatches(state.range(0));
    TBatches repeats = MakeBatches(state.range(0));
    auto cache = GrowingURLCache(folder);
    cache->InitCache();
    state.ResumeTiming();
    for (auto& batch : batches)
      cache->AddData(std::move(batch));
    for (auto& batch : repeats)
      cache->AddData(std::move(batch));
    benchmark::DoNotOptimize(cache->DataCount());
    state.PauseTiming();
    cache.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
  state.SetComplexityN(state.range(0));
}

void BM_CacheGetData(benchmark::State& state) {
  RegisterTestOrigins();
  const TBenchFolder folder;
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = FilledURLCache(folder, state.range(0));
    state.ResumeTiming();
    for (int64_t i = 0; i < state.range(0); ++i)
      benchmark::DoNotOptimize(cache->GetData());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

// Save: the queue file (every record as one line, flushed to disk) and the key file.
void BM_CacheSave(benchmark::State& state) {
  RegisterTestOrigins();
  const TBenchFolder folder;
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = FilledURLCache(folder, state.range(0));
    cache->ShutDown();
    state.ResumeTiming();
    cache->Save();
    state.PauseTiming();
    fs::remove(folder.File("URLData.cache"));
    fs::remove(folder.File("URLUnique.cache"));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

// A resumed start: InitCache reads the key file and the queue file written by Save.
void BM_CacheLoad(benchmark::State& state) {
  RegisterTestOrigins();
  const TBenchFolder folder;
  {
    auto cache = FilledURLCache(folder, state.range(0));
    cache->ShutDown();
    cache->Save();
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(folder.File("URLData.cache"))) / 1e6;
  // Arg 1: both files checked against their length and checksum, as a start does with a manifest.
  const bool checked = state.range(1) != 0;
  for (const char* name : {"URLData.cache", "URLUnique.cache"}) {
    TCacheFileSum sum;
    if (checked && SumOfFile(folder.File(name), sum))
      ExpectCacheFile(folder.File(name), sum);
    else
      ExpectNothingOf(folder.File(name));
  }
  for (auto _ : state) {
    auto cache = TURLCache::Create(folder.File("URLData.cache"), folder.File("URLUnique.cache"));
    const TQueueLoadResult loaded = cache->InitCache();
    if (!loaded.Damage.empty())
      state.SkipWithError(CacheDamageLogText(loaded.Damage).c_str());
    if (loaded.Loaded != static_cast<size_t>(state.range(0)))
      state.SkipWithError("not every record was loaded");
    state.PauseTiming();
    cache.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

// Heap in use, blocks mapped on their own included (large arrays are).
size_t HeapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Heap taken per queued URL record (with its origin) and per remembered key.
void BM_CacheMemory(benchmark::State& state) {
  RegisterTestOrigins();
  const int64_t count = state.range(0);
  for (auto _ : state) {
    ::malloc_trim(0);
    const size_t base = HeapInUse();
    auto cache = TURLCache::Create("", "");
    cache->SetAllowDuplicate(true);
    cache->SetAutoGrow(true);
    cache->InitCache();
    for (auto& batch : MakeBatches(count))
      cache->AddData(std::move(batch));
    const size_t withRecords = HeapInUse();
    TUniqueValue keys;
    for (int64_t i = 0; i < count; ++i)
      keys.TryAdd(BenchURL(i));
    const size_t withKeys = HeapInUse();
    state.counters["bytes_per_record"] = static_cast<double>(withRecords - base) / static_cast<double>(count);
    state.counters["bytes_per_key"] = static_cast<double>(withKeys - withRecords) / static_cast<double>(count);
  }
}

} // namespace

// One record line with a long string full of escapes, as a page record's HTML is ("/" is always
// escaped): reading it must be linear in its size.
void BM_ReadLongRecord(benchmark::State& state) {
  std::string line = R"({"type":"DataModule.Types.TURL","fields":{"FURL":"u","FText":")";
  const size_t megabytes = static_cast<size_t>(state.range(0));
  while (line.size() < megabytes * 1024 * 1024)
    line += "<a href=\\\"x\\/";
  line += R"("}})";
  for (auto _ : state)
    benchmark::DoNotOptimize(TTypeHelper::FromJsonStr<TURL>(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
  state.SetComplexityN(state.range(0));
}

// A resumed task's page link store: Open after a crawl that kept state.range(0) pages of state.range(1)
// links each (CPU time of the process: the file is in the page cache after the first run).
void BM_PageLinksOpen(benchmark::State& state) {
  const TBenchFolder folder;
  const std::string links = [&] {
    std::vector<std::unique_ptr<TURL>> list;
    for (int64_t i = 0; i < state.range(1); ++i)
      list.push_back(std::make_unique<TURL>(BenchURL(i * 7919 % 1000003), "anchor text", nullptr, 2));
    return TPageLinkStore::LinkList(list, BenchURL(0));
  }();
  {
    TPageLinkStore store(folder.File(""));
    store.Open();
    for (int64_t i = 0; i < state.range(0); ++i)
      store.PageAnalysed(BenchURL(i), 2, &links);
    store.StageLength(store.WrittenLength());
    CommitCacheFileSet(folder.File(""), {store.LengthFile()});
  }
  uint64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder.File("")))
    if (entry.path().filename().string().rfind("PageLinks", 0) == 0)
      bytes += entry.file_size();
  for (auto _ : state) {
    TPageLinkStore store(folder.File(""));
    store.Open();
    benchmark::DoNotOptimize(store.Count());
  }
  state.counters["disk_bytes_per_page"] = static_cast<double>(bytes) / static_cast<double>(state.range(0));
}

BENCHMARK(BM_PageLinksOpen)->Args({100000, 12})->Args({300000, 12})->Args({100000, 100})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadLongRecord)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_CacheAddData)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1)->Complexity(benchmark::oN);
BENCHMARK(BM_CacheGetData)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1)->Complexity(benchmark::oN);
BENCHMARK(BM_CacheSave)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1)->Complexity(benchmark::oN);
BENCHMARK(BM_CacheLoad)->ArgsProduct({{100000, 1000000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CacheMemory)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
