#include "DataProcess.DownloadPage.Distributer.h"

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

bool TDownloadPageItem::HasOwnDomain(const std::string& m_Domain) const {
  std::lock_guard<std::mutex> guard(FDomainsLock);
  return FDomainSet.count(m_Domain) != 0;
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
  FDepthGate = std::move(gate);
}

void TDownloadPageDistributer::SetParam(const TDownloadPageParam& m_Param) {
  CreateDolnloadPageList(m_Param.ThreadCount());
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

void TDownloadPageDistributer::CreateDolnloadPageList(int count) {
  std::lock_guard<std::mutex> guard(FLock);
  if (!FDownloadPageItems.empty())
    return;
  // All or nothing: a factory that fails part way leaves no half-made worker set behind.
  auto blocked = std::make_shared<TBlockedDomain>();
  std::vector<std::unique_ptr<TDownloadPageItem>> items;
  for (int i = 0; i < count; ++i) {
    auto item = std::make_unique<TDownloadPageItem>(FDownloadPageCreator);
    TDownloadPage& worker = item->DownloadPage();
    worker.SetThreadNo(i);
    worker.SetOnModuleStatusChange(FModuleStatusInsetEvent);
    worker.SetBlockedDomain(blocked);
    worker.SetLogProc(FLogProc);
    worker.SetPageLinks(FPageLinks, FLinkOutput);
    worker.SetPageBudget(FPageBudget);
    worker.SetRedirectRoute([this](std::unique_ptr<TURL> url) { HandOver(std::move(url)); });
    if (FDepthGate)
      item->URLs()->JoinDepthGate(FDepthGate, true);
    for (const auto& output : FDataCacheInputs)
      item->RegisterOutputData(output);
    items.push_back(std::move(item));
  }
  if (items.empty())
    return;
  FBlockedDomain = std::move(blocked);
  FDownloadPageItems = std::move(items);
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
  for (TDownloadPageItem* item : Slots()) {
    auto waiting = item->Stop();
    for (auto& url : waiting)
      FQueuedAtStop.push_back(std::move(url));
  }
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
  std::lock_guard<std::mutex> guard(FLock);
  TDownloadPageItem* chosen = nullptr;
  for (auto& item : FDownloadPageItems)
    if (item->HasOwnDomain(host)) {
      chosen = item.get();
      break;
    }
  if (!chosen) {
    size_t fewest = 0;
    for (auto& item : FDownloadPageItems) {
      const size_t remain = item->Remain();
      if (!chosen || remain < fewest) {
        chosen = item.get();
        fewest = remain;
      }
    }
  }
  if (!chosen)
    return;
  std::vector<std::unique_ptr<TURL>> batch;
  batch.push_back(std::move(url));
  chosen->AddData(std::move(batch));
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
  // misses a URL on its way: the routing flag, then per worker its queue and then its URL in hand.
  if (FDataProcessing.load())
    return true;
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

IBlockedDomainPtr TDownloadPageDistributer::BlockedDomain() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FBlockedDomain;
}
