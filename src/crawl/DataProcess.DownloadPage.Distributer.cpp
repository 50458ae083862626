#include "DataProcess.DownloadPage.Distributer.h"

#include <algorithm>

#include "Project.Log.h"
#include "Pub.Func.h"
#include "Utils.TextCodec.h"
#include "Utils.ThreadName.h"
#include "Utils.URL.h"

namespace {

void LogDistributing(const std::string& message) { QoroLogWrapper::Debug("Distributing: " + message, "DataProcess"); }

// The routing key: the full host in lower case; "" when the text is not a URL with a host (or the parser
// fails in any way).
std::string HostOf(const std::string& url) {
  try {
    return TextCodec::AsciiLower(QoroURL::GetDomain(url));
  } catch (...) {
    return std::string();
  }
}

} // namespace

// ---- Slot ----------------------------------------------------------------------------------------------

TDownloadPageItem::TDownloadPageItem(const TDownloadPageCreator& creator)
    : FDownloadPage(creator ? creator() : nullptr), FURLs(TDataCache<TURL>::Create("", "")) {
  QoroAssert(FDownloadPage != nullptr, "The download worker factory gave no worker.");
  FURLs->SetAutoGrow(true);
  // The task's URL cache already lets every URL through once. A key set here, which lives as long as the
  // worker, would only ever drop the URLs that a stop handed back to the URL cache, when the task is
  // started again and they come round to this worker a second time.
  FURLs->SetAllowDuplicate(true);
  FDownloadPage->RegisterInputData(FURLs);
}

TDownloadPageItem::~TDownloadPageItem() {
  // The worker's loop ends through its queue; the worker goes first, while the queue is certainly there.
  FDownloadPage.reset();
}

void TDownloadPageItem::AddData(std::vector<std::unique_ptr<TURL>>&& m_URLs) {
  std::vector<std::unique_ptr<TURL>> batch(std::move(m_URLs));
  {
    std::lock_guard<std::mutex> guard(FDomainsLock);
    for (const auto& url : batch) {
      if (!url)
        continue;
      std::string host = HostOf(url->URL());
      if (FDomainSet.insert(host).second)
        FDomains.push_back(std::move(host));
    }
  }
  FURLs->AddData(std::move(batch));
}

size_t TDownloadPageItem::Remain() const { return FURLs->DataCount(); }

std::vector<std::string> TDownloadPageItem::Domains() const {
  std::lock_guard<std::mutex> guard(FDomainsLock);
  return FDomains;
}

void TDownloadPageItem::SetParam(const TDownloadPageParam& m_Param) { FDownloadPage->SetParam(m_Param); }

void TDownloadPageItem::RegisterOutputData(const std::shared_ptr<IDataCacheInput<THTMLPage>>& m_OutputData) {
  FDownloadPage->RegisterOutputData(m_OutputData);
}

void TDownloadPageItem::Start() {
  {
    std::lock_guard<std::mutex> guard(FDomainsLock);
    FDomains.clear();
    FDomainSet.clear();
  }
  FURLs->InitCache();
  FDownloadPage->ResetAbort();
  FDownloadPage->Start();
}

std::vector<std::unique_ptr<TURL>> TDownloadPageItem::Stop() {
  FURLs->ShutDown();
  return FURLs->TakeAll();
}

// ---- Distributer ---------------------------------------------------------------------------------------

TDownloadPageDistributer::TDownloadPageDistributer(TDownloadPageCreator m_DownloadPageCreator)
    : FDownloadPageCreator(std::move(m_DownloadPageCreator)) {}

TDownloadPageDistributer::~TDownloadPageDistributer() {
  {
    std::lock_guard<std::mutex> guard(FLaneLock);
    FHandingOut = false;
  }
  FLaneWake.notify_all();
  if (FHandOut.joinable())
    FHandOut.join();
  {
    std::lock_guard<std::mutex> guard(FThreadLock);
    if (FThread.joinable()) {
      if (FModuleStatus.load() != ms_Stopped) {
        std::shared_ptr<IDataCacheOutput<TURL>> input;
        {
          std::lock_guard<std::mutex> lock(FLock);
          input = FURLs;
        }
        if (input)
          input->ShutDown();
      }
      FThread.join();
    }
  }
  // The workers end through their own queues as each slot goes; no lock is held while they end.
  std::vector<std::unique_ptr<TDownloadPageItem>> items;
  {
    std::lock_guard<std::mutex> guard(FLock);
    items.swap(FDownloadPageItems);
  }
  items.clear();
}

void TDownloadPageDistributer::RegisterInputData(std::shared_ptr<IDataCacheOutput<TURL>> m_InputData) {
  std::lock_guard<std::mutex> guard(FLock);
  FURLs = std::move(m_InputData);
}

void TDownloadPageDistributer::RegisterOutputData(std::shared_ptr<IDataCacheInput<THTMLPage>> m_OutputData) {
  if (!m_OutputData)
    return;
  std::lock_guard<std::mutex> guard(FLock);
  FDataCacheInputs.push_back(std::move(m_OutputData));
}

void TDownloadPageDistributer::SetOnModuleStatusChange(TModuleStatusInsetEvent listener) {
  std::lock_guard<std::mutex> guard(FLock);
  FModuleStatusInsetEvent = std::move(listener);
}

void TDownloadPageDistributer::SetLogProc(TLogProc logProc) {
  std::lock_guard<std::mutex> guard(FLock);
  FLogProc = std::move(logProc);
}

void TDownloadPageDistributer::SetPageLinks(std::shared_ptr<TPageLinkStore> store, std::shared_ptr<IDataCacheInput<TURL>> linkOutput) {
  std::lock_guard<std::mutex> guard(FLock);
  FPageLinks = std::move(store);
  FLinkOutput = std::move(linkOutput);
  for (auto& item : FDownloadPageItems)
    item->DownloadPage().SetPageLinks(FPageLinks, FLinkOutput);
}

void TDownloadPageDistributer::SetPageBudget(std::shared_ptr<TPageBudget> budget) {
  std::lock_guard<std::mutex> guard(FLock);
  FPageBudget = std::move(budget);
  for (auto& item : FDownloadPageItems)
    item->DownloadPage().SetPageBudget(FPageBudget);
}

void TDownloadPageDistributer::SetDepthGate(std::shared_ptr<TDepthGate> gate) {
  std::lock_guard<std::mutex> guard(FLock);
  std::lock_guard<std::mutex> lanes(FLaneLock);
  FGateSlot = gate ? gate->Join() : nullptr;
  FDepthGate = std::move(gate);
}

void TDownloadPageDistributer::SetParam(const TDownloadPageParam& m_Param) {
  CreateDolnloadPageList(m_Param.ThreadCount());
  {
    std::lock_guard<std::mutex> guard(FLock);
    FParam = m_Param;
  }
  for (TDownloadPageItem* item : Slots())
    item->SetParam(m_Param);
}

std::vector<TDownloadPageItem*> TDownloadPageDistributer::Slots() const {
  std::lock_guard<std::mutex> guard(FLock);
  std::vector<TDownloadPageItem*> slots;
  slots.reserve(FDownloadPageItems.size());
  for (const auto& item : FDownloadPageItems)
    slots.push_back(item.get());
  return slots;
}

std::unique_ptr<TDownloadPageItem> TDownloadPageDistributer::MakeSlot(int index, const IBlockedDomainPtr& blocked) {
  auto item = std::make_unique<TDownloadPageItem>(FDownloadPageCreator);
  TDownloadPage& worker = item->DownloadPage();
  worker.SetThreadNo(index);
  worker.SetOnModuleStatusChange(FModuleStatusInsetEvent);
  worker.SetBlockedDomain(blocked);
  worker.SetLogProc(FLogProc);
  worker.SetPageLinks(FPageLinks, FLinkOutput);
  worker.SetPageBudget(FPageBudget);
  worker.SetOnURLDone([this, slot = item.get()] { URLDone(slot); });
  worker.SetRedirectRoute([this](std::unique_ptr<TURL> url) { HandOver(std::move(url)); });
  for (const auto& output : FDataCacheInputs)
    item->RegisterOutputData(output);
  return item;
}

void TDownloadPageDistributer::CreateDolnloadPageList(int count) {
  std::lock_guard<std::mutex> guard(FLock);
  if (!FDownloadPageItems.empty())
    return;
  // All or nothing: a factory that fails part way leaves no half-made worker set behind.
  auto blocked = std::make_shared<TBlockedDomain>();
  std::vector<std::unique_ptr<TDownloadPageItem>> items;
  for (int i = 0; i < count; ++i)
    items.push_back(MakeSlot(i, blocked));
  if (items.empty())
    return;
  FBlockedDomain = std::move(blocked);
  FDownloadPageItems = std::move(items);
  FThreadCount = count;
}

void TDownloadPageDistributer::JoinLoop() {
  std::lock_guard<std::mutex> guard(FThreadLock);
  if (FThread.joinable())
    FThread.join();
}

void TDownloadPageDistributer::Start() {
  const std::vector<TDownloadPageItem*> slots = Slots();
  {
    QoroAssert(!slots.empty(), "DataProcessList is empty, can not start. If you use TDownloadPageDistributer please call "
                                            "TDownloadPageDistributer.SetParam");
  }
  {
    std::lock_guard<std::mutex> guard(FThreadLock);
    QoroAssert(!(FThread.joinable() && FModuleStatus.load() == ms_StartProcessing), ClassName() + " is running already");
  }
  // A loop of the previous run has seen its input shut down (the task shuts the URL cache down at Stop
  // and starts a fresh queue before this Start), so it has ended or is about to.
  JoinLoop();
  if (FHandOut.joinable())
    FHandOut.join();
  {
    std::lock_guard<std::mutex> guard(FBusyLock);
    if (!FQueuedAtStop.empty())
      QoroLogWrapper::Error(ClassName() + ": " + std::to_string(FQueuedAtStop.size()) + " URLs queued at the last stop were not taken back");
    FQueuedAtStop.clear();
    FStopping = false;
  }
  // Each worker waits until its loop runs; no lock is held meanwhile, so a status listener may ask the
  // distributer anything.
  for (TDownloadPageItem* item : slots)
    item->Start();
  {
    std::lock_guard<std::mutex> guard(FLaneLock);
    FLanes.clear();
    FReady.clear();
    FDepths.clear();
    FBusyWorkers.clear();
    FFree = slots;
    FServing = 0;
    FHandingOut = true;
    PublishDepth();
  }
  FHandOut = std::thread([this] {
    SetThreadName("hand-out");
    HandOutLoop();
  });
  // The status is set before the loop is launched, so Finshed never reads the previous run's end.
  FModuleStatus.store(ms_StartProcessing);
  std::lock_guard<std::mutex> guard(FThreadLock);
  FThread = std::thread([this] {
    SetThreadName("distributer");
    try {
      ProcessLoop();
    } catch (...) {
      // ProcessLoop guards every step; whatever still escapes must not leave the run unfinished.
      FDataProcessing.store(false);
      FModuleStatus.store(ms_Stopped);
      QoroLogWrapper::Error(ClassName() + ": the routing loop ended with an unexpected failure");
    }
  });
}

void TDownloadPageDistributer::Stop() {
  std::lock_guard<std::mutex> busy(FBusyLock);
  FStopping = true;
  {
    // From here on no URL is handed to a worker, whose queue is shut down next.
    std::lock_guard<std::mutex> guard(FLaneLock);
    FHandingOut = false;
  }
  FLaneWake.notify_all();
  for (TDownloadPageItem* item : Slots()) {
    auto waiting = item->Stop();
    for (auto& url : waiting)
      FQueuedAtStop.push_back(std::move(url));
  }
  std::lock_guard<std::mutex> guard(FLaneLock);
  std::vector<TLane*> lanes;
  for (auto& [host, lane] : FLanes)
    lanes.push_back(&lane);
  std::sort(lanes.begin(), lanes.end(), [](const TLane* a, const TLane* b) { return a->Order < b->Order; });
  for (TLane* lane : lanes)
    for (size_t i = lane->Head; i < lane->URLs.size(); ++i)
      FQueuedAtStop.push_back(std::move(lane->URLs[i]));
  // The workers finish the URLs in their hands on their own; nothing is handed out any more.
  FLanes.clear();
  FReady.clear();
  FDepths.clear();
  FBusyWorkers.clear();
  FFree.clear();
  FServing = 0;
  PublishDepth();
}

void TDownloadPageDistributer::AbortTransfers() {
  for (TDownloadPageItem* item : Slots())
    item->DownloadPage().AbortTransfer();
}

std::vector<std::unique_ptr<TURL>> TDownloadPageDistributer::TakeQueuedURLs() {
  std::lock_guard<std::mutex> busy(FBusyLock);
  std::vector<std::unique_ptr<TURL>> urls;
  urls.swap(FQueuedAtStop);
  for (TDownloadPageItem* item : Slots())
    for (auto& url : item->DownloadPage().TakeHandedBack())
      urls.push_back(std::move(url));
  return urls;
}

void TDownloadPageDistributer::ProcessLoop() {
  std::shared_ptr<IDataCacheOutput<TURL>> input;
  {
    std::lock_guard<std::mutex> guard(FLock);
    input = FURLs;
  }
  if (!input) {
    QoroLogWrapper::Error(ClassName() + ": Call register first, or self has been free");
    FModuleStatus.store(ms_Stopped);
    return;
  }
  LogDistributing("start 1");
  FModuleStatus.store(ms_StartProcessing);
  for (;;) {
    std::unique_ptr<TURL> url;
    try {
      url = input->GetData(&FDataProcessing);
    } catch (const std::exception& e) {
      QoroLogWrapper::Error(ClassName() + ": GetData failed: " + e.what());
      break;
    } catch (...) {
      QoroLogWrapper::Error(ClassName() + ": GetData failed");
      break;
    }
    if (!url) {
      LogDistributing("LInputData is nul");
      break;
    }
    try {
      Route(std::move(url));
    } catch (const std::exception& e) {
      QoroLogWrapper::Error(ClassName() + ": routing failed: " + e.what());
    } catch (...) {
      QoroLogWrapper::Error(ClassName() + ": routing failed");
    }
    FDataProcessing.store(false);
  }
  FDataProcessing.store(false);
  FModuleStatus.store(ms_Stopped);
  LogDistributing("stop 2");
}

void TDownloadPageDistributer::Route(std::unique_ptr<TURL> url) {
  const std::string host = HostOf(url->URL());
  if (host.empty())
    return; // not a URL with a host: dropped without a word
  std::lock_guard<std::mutex> busy(FBusyLock);
  if (FStopping) {
    // Taken from the URL cache after the workers' queues were shut down: kept with their leftovers.
    FQueuedAtStop.push_back(std::move(url));
    return;
  }
  {
    std::lock_guard<std::mutex> guard(FLaneLock);
    auto [at, made] = FLanes.try_emplace(host);
    TLane& lane = at->second;
    if (made)
      lane.Order = lane.Turn = ++FTurns;
    Detach(lane, host);
    // Shallowest first, in arrival order within a depth.
    const int32_t depth = url->Depth();
    auto place = lane.URLs.end();
    while (place != lane.URLs.begin() + static_cast<std::ptrdiff_t>(lane.Head) && (*std::prev(place))->Depth() > depth)
      --place;
    lane.URLs.insert(place, std::move(url));
    Attach(lane, host);
    if (!HandOutAll())
      return;
  }
  FLaneWake.notify_all();
}

void TDownloadPageDistributer::Detach(TLane& lane, const std::string& host) {
  if (lane.Ready) {
    FReady.erase(std::tuple_cat(lane.ReadyKey, std::make_tuple(host)));
    lane.Ready = false;
  }
  for (int i = 0; i < lane.CountedCount; ++i) {
    const auto at = FDepths.find(lane.Counted[static_cast<size_t>(i)]);
    if (--at->second == 0)
      FDepths.erase(at);
  }
  lane.CountedCount = 0;
}

void TDownloadPageDistributer::Attach(TLane& lane, const std::string& host) {
  // A slow host's URLs keep no other host's deeper pages waiting.
  if (!lane.Slow) {
    if (!lane.Empty())
      lane.Counted[static_cast<size_t>(lane.CountedCount++)] = lane.Front().Depth();
    if (lane.Worker)
      lane.Counted[static_cast<size_t>(lane.CountedCount++)] = lane.InHandDepth;
    for (int i = 0; i < lane.CountedCount; ++i)
      ++FDepths[lane.Counted[static_cast<size_t>(i)]];
  }
  if (!lane.Worker && !lane.Empty()) {
    lane.ReadyKey = {lane.Front().Depth(), lane.Turn};
    FReady.insert(std::tuple_cat(lane.ReadyKey, std::make_tuple(host)));
    lane.Ready = true;
  }
  PublishDepth();
}

void TDownloadPageDistributer::PublishDepth() {
  if (FGateSlot)
    FGateSlot->store(FHandingOut && !FDepths.empty() ? FDepths.begin()->first : TDepthGate::Empty);
}

TDownloadPageDistributer::THandOut TDownloadPageDistributer::HandOutOne() {
  if (!FHandingOut || FServing >= static_cast<size_t>(FThreadCount) || FReady.empty())
    return THandOut::Nothing;
  if (FFree.empty())
    return THandOut::NeedWorker;
  const auto chosen = Choose();
  if (!chosen)
    return THandOut::Gated;
  const auto& [host, worker] = *chosen;
  TLane& lane = FLanes.at(host);
  Detach(lane, host);
  std::unique_ptr<TURL> url = lane.PopFront();
  lane.Turn = ++FTurns;
  FFree.erase(std::find(FFree.begin(), FFree.end(), worker));
  lane.Worker = worker;
  lane.Home = worker;
  lane.InHandDepth = url->Depth();
  lane.Slow = false;
  Attach(lane, host);
  FBusyWorkers.emplace(worker, host);
  ++FServing;
  std::vector<std::unique_ptr<TURL>> batch;
  batch.push_back(std::move(url));
  worker->AddData(std::move(batch));
  return THandOut::Handed;
}

bool TDownloadPageDistributer::HandOutAll() {
  for (;;) {
    switch (HandOutOne()) {
    case THandOut::Handed:
      continue;
    case THandOut::Nothing:
      // Fetches under way are watched in time unless the hand-out loop waits for nothing.
      return !FBusyWorkers.empty() && FHandOutWakeAt == TClock::time_point::max();
    case THandOut::Gated:
    case THandOut::NeedWorker:
      return true;
    }
  }
}

void TDownloadPageDistributer::HandOutLoop() {
  std::unique_lock<std::mutex> guard(FLaneLock);
  while (FHandingOut) {
    const auto now = TClock::now();
    const auto slowAfter = std::chrono::milliseconds(FSlowAfterMs.load());
    auto nextLook = TClock::time_point::max();
    // Fetches that keep their workers waiting too long no longer count against the worker count.
    for (const auto& [worker, host] : FBusyWorkers) {
      TLane& lane = FLanes.at(host);
      if (lane.Slow)
        continue;
      if (const auto since = worker->DownloadPage().FetchingSince()) {
        if (now - *since >= slowAfter) {
          Detach(lane, host);
          lane.Slow = true;
          --FServing;
          Attach(lane, host);
        } else {
          nextLook = std::min(nextLook, *since + slowAfter);
        }
      } else {
        // Its fetch has not begun yet (or its pause runs): looked at again soon.
        nextLook = std::min(nextLook, now + std::chrono::milliseconds(50));
      }
    }
    const THandOut result = HandOutOne();
    if (result == THandOut::Handed)
      continue;
    if (result == THandOut::NeedWorker) {
      guard.unlock();
      const bool made = AddStandIn();
      guard.lock();
      if (made)
        continue;
    }
    // The other queues of the depth gate do not signal their progress: a URL it holds back is looked at
    // again every few milliseconds.
    if (result == THandOut::Gated)
      nextLook = std::min(nextLook, now + std::chrono::milliseconds(5));
    FHandOutWakeAt = nextLook;
    if (nextLook == TClock::time_point::max())
      FLaneWake.wait(guard);
    else
      FLaneWake.wait_until(guard, nextLook);
    FHandOutWakeAt = TClock::time_point::min();
  }
}

std::optional<std::pair<std::string, TDownloadPageItem*>> TDownloadPageDistributer::Choose() const {
  // A host goes back to the worker that served it last while that one is free, which keeps its connection,
  // name look-up and cookies; a host whose worker is busy waits for it unless no other host can go.
  constexpr int Look = 64;
  const auto admitted = [this](int32_t depth) { return !FDepthGate || FDepthGate->Admits(depth); };
  int looked = 0;
  for (auto at = FReady.begin(); at != FReady.end() && looked < Look; ++at, ++looked) {
    const auto& [depth, turn, host] = *at;
    if (!admitted(depth))
      break;
    TDownloadPageItem* home = FLanes.at(host).Home;
    const auto busy = home ? FBusyWorkers.find(home) : FBusyWorkers.end();
    if (!home || busy == FBusyWorkers.end())
      return std::make_pair(host, home ? home : FFree.front());
    // A home stuck in a slow fetch is none.
    if (FLanes.at(busy->second).Slow)
      return std::make_pair(host, FFree.front());
  }
  const auto& [depth, turn, host] = *FReady.begin();
  if (!admitted(depth))
    return std::nullopt;
  return std::make_pair(host, FFree.front());
}

void TDownloadPageDistributer::URLDone(TDownloadPageItem* item) {
  {
    std::lock_guard<std::mutex> guard(FLaneLock);
    const auto at = FBusyWorkers.find(item);
    if (at == FBusyWorkers.end())
      return;
    const std::string host = at->second;
    FBusyWorkers.erase(at);
    TLane& lane = FLanes.at(host);
    if (!lane.Slow)
      --FServing;
    Detach(lane, host);
    lane.Worker = nullptr;
    lane.Slow = false;
    if (lane.Empty())
      FLanes.erase(host);
    else
      Attach(lane, host);
    const int number = item->DownloadPage().ThreadNo();
    FFree.insert(std::lower_bound(FFree.begin(), FFree.end(), number,
                                  [](const TDownloadPageItem* free, int no) { return free->DownloadPage().ThreadNo() < no; }),
                 item);
    // The worker hands itself (or another free one) the next URL without waking the hand-out loop.
    if (!HandOutAll())
      return;
  }
  FLaneWake.notify_all();
}

bool TDownloadPageDistributer::AddStandIn() {
  TDownloadPageItem* made = nullptr;
  {
    std::lock_guard<std::mutex> busy(FBusyLock);
    if (FStopping)
      return false;
    std::lock_guard<std::mutex> guard(FLock);
    if (!FParam || FDownloadPageItems.empty())
      return false;
    const size_t limit = static_cast<size_t>(FThreadCount) + static_cast<size_t>(FParam->SimulateBrowserDig() ? FThreadCount : MaxStandIns);
    if (FDownloadPageItems.size() >= limit)
      return false;
    auto item = MakeSlot(static_cast<int>(FDownloadPageItems.size()), FBlockedDomain);
    item->SetParam(*FParam);
    made = item.get();
    FDownloadPageItems.push_back(std::move(item));
  }
  // No lock is held while the worker comes up: a status listener may ask the distributer anything.
  made->Start();
  std::lock_guard<std::mutex> busy(FBusyLock);
  if (FStopping) {
    // The stop may have shut the queue down before the start made it anew.
    for (auto& url : made->Stop())
      FQueuedAtStop.push_back(std::move(url));
    return false;
  }
  std::lock_guard<std::mutex> guard(FLaneLock);
  FFree.push_back(made);
  return true;
}

void TDownloadPageDistributer::HandOver(std::unique_ptr<TURL> url) {
  Route(std::move(url));
  ++FHandedOver;
}

bool TDownloadPageDistributer::Finshed() const {
  if (FModuleStatus.load() != ms_Stopped)
    return false;
  std::lock_guard<std::mutex> guard(FLock);
  for (const auto& item : FDownloadPageItems)
    if (!item->Finshed())
      return false;
  return true;
}

bool TDownloadPageDistributer::DataProcessing() const {
  // Each hand-over marks the next holder before it clears its own mark, so looking upstream first never
  // misses a URL on its way: the routing flag, then the host lanes (a host's lane stays until its worker is
  // done with its URL), then per worker its queue and then its URL in hand.
  if (FDataProcessing.load())
    return true;
  {
    std::lock_guard<std::mutex> guard(FLaneLock);
    if (!FLanes.empty())
      return true;
  }
  const uint64_t handedOver = FHandedOver.load();
  std::lock_guard<std::mutex> guard(FLock);
  for (const auto& item : FDownloadPageItems)
    if (item->Remain() > 0 || item->DataProcessing())
      return true;
  // A worker's hand-over counts while the worker still has its URL in hand.
  return FHandedOver.load() != handedOver;
}

int64_t TDownloadPageDistributer::TotalAmount() const {
  std::lock_guard<std::mutex> guard(FLock);
  int64_t sum = 0;
  for (const auto& item : FDownloadPageItems)
    sum += item->DownloadPage().TotalAmount();
  return sum;
}

int64_t TDownloadPageDistributer::ErrorAmount() const {
  std::lock_guard<std::mutex> guard(FLock);
  int64_t sum = 0;
  for (const auto& item : FDownloadPageItems)
    sum += item->DownloadPage().ErrorAmount();
  return sum;
}

int64_t TDownloadPageDistributer::KnownAmount() const {
  std::lock_guard<std::mutex> guard(FLock);
  int64_t sum = 0;
  for (const auto& item : FDownloadPageItems)
    sum += item->DownloadPage().KnownAmount();
  return sum;
}

size_t TDownloadPageDistributer::WorkerCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<size_t>(FThreadCount);
}

size_t TDownloadPageDistributer::AllWorkerCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FDownloadPageItems.size();
}

const TDownloadPage& TDownloadPageDistributer::Worker(size_t index) const {
  std::lock_guard<std::mutex> guard(FLock);
  QoroAssert(index < FDownloadPageItems.size(), "No download worker " + std::to_string(index));
  return FDownloadPageItems[index]->DownloadPage();
}

std::vector<std::string> TDownloadPageDistributer::WorkerDomains(size_t index) const {
  std::lock_guard<std::mutex> guard(FLock);
  QoroAssert(index < FDownloadPageItems.size(), "No download worker " + std::to_string(index));
  return FDownloadPageItems[index]->Domains();
}

size_t TDownloadPageDistributer::WorkerRemain(size_t index) const {
  std::lock_guard<std::mutex> guard(FLock);
  QoroAssert(index < FDownloadPageItems.size(), "No download worker " + std::to_string(index));
  return FDownloadPageItems[index]->Remain();
}

std::vector<std::shared_ptr<TDataCache<TURL>>> TDownloadPageDistributer::WorkerQueues() const {
  std::lock_guard<std::mutex> guard(FLock);
  std::vector<std::shared_ptr<TDataCache<TURL>>> queues;
  for (const auto& item : FDownloadPageItems)
    queues.push_back(item->URLs());
  return queues;
}

std::vector<std::unique_ptr<TURL>> TDownloadPageDistributer::CopyLaneURLs() const {
  std::lock_guard<std::mutex> guard(FLaneLock);
  std::vector<std::unique_ptr<TURL>> urls;
  for (const auto& [host, lane] : FLanes)
    for (size_t i = lane.Head; i < lane.URLs.size(); ++i)
      urls.push_back(lane.URLs[i]->CreateClone());
  return urls;
}

IBlockedDomainPtr TDownloadPageDistributer::BlockedDomain() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FBlockedDomain;
}
