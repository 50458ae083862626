// Stage hand-over: records per second through a trivial two-stage pipeline (source cache -> stage ->
// cache of depth 100 -> stage -> counting sink), every hand-over passing clones as the real stages do.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "../tests/crawl/CrawlTestOrigins.h"
#include "DataProcess.h"

namespace {

using TURLCache = TDataCache<TURL>;

class TPassOn final : public TDataProcess<TURL, TURL> {
public:
  ~TPassOn() override { EndLoop(); }
  std::string ClassName() const override { return "TPassOn"; }

protected:
  TOutputs DoProcessData(const TURL& input) override {
    TOutputs out;
    out.push_back(input.CreateClone());
    return out;
  }
};

// Counts what arrives and wakes the waiter once, when the expected count is reached.
class TCountingSink final : public IDataCacheInput<TURL> {
public:
  explicit TCountingSink(int64_t expected) : FExpected(expected) {}
  void AddData(std::vector<std::unique_ptr<TURL>>&& items) override {
    const std::vector<std::unique_ptr<TURL>> batch(std::move(items));
    std::lock_guard<std::mutex> guard(FLock);
    FCount += static_cast<int64_t>(batch.size());
    if (FCount >= FExpected)
      FChanged.notify_all();
  }
  void WaitForAll() {
    std::unique_lock<std::mutex> guard(FLock);
    FChanged.wait(guard, [&] { return FCount >= FExpected; });
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  const int64_t FExpected;
  int64_t FCount = 0;
};

std::shared_ptr<TURLCache> PlainCache(bool autoGrow) {
  auto cache = TURLCache::Create("", "");
  cache->SetAllowDuplicate(true);
  cache->SetAutoGrow(autoGrow);
  cache->InitCache();
  return cache;
}

void BM_TwoStagePipeline(benchmark::State& state) {
  RegisterTestOrigins();
  const TTestInitOrigin origin("www.site.test"); // a site-scan seed's origin
  const int64_t count = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto source = PlainCache(true);
    auto middle = PlainCache(false); // depth 100: the first stage waits for room as the real URL cache makes it
    auto sink = std::make_shared<TCountingSink>(count);
    for (int64_t i = 0; i < count; i += 1000) {
      std::vector<std::unique_ptr<TURL>> batch;
      for (int64_t j = i; j < std::min(count, i + 1000); ++j)
        batch.push_back(std::make_unique<TURL>("http://www.site.test/page" + std::to_string(j) + ".html", "anchor", origin, 1));
      source->AddData(std::move(batch));
    }
    auto first = std::make_unique<TPassOn>();
    auto second = std::make_unique<TPassOn>();
    first->RegisterInputData(source);
    first->RegisterOutputData(middle);
    second->RegisterInputData(middle);
    second->RegisterOutputData(sink);
    second->Start();
    state.ResumeTiming();
    first->Start();
    sink->WaitForAll();
    state.PauseTiming();
    source->ShutDown();
    middle->ShutDown();
    first.reset();
    second.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

} // namespace

BENCHMARK(BM_TwoStagePipeline)->Arg(500000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
