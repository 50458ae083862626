#include "DataProcess.Task.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>
#include <malloc.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "DataModule.Cloud.h"
#include "Mock.QoroHTTPClient.h"
#include "Project.Log.h"
#include "Utils.IO.h"
#include "Utils.MainThread.h"
#include "Utils.Net.h"
#include "Utils.ThreadName.h"

namespace {

bool OnMainThread() { return MainThreadInstalled() && MainThread().isMainThread(); }

// Runs what was handed to the main thread; a failure there is logged and does not end the wait.
void ServeMainThread() {
  try {
    MainThread().processPending();
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("A main-thread step failed while waiting: ") + e.what());
  } catch (...) {
    QoroLogWrapper::Error("A main-thread step failed while waiting");
  }
}

// Takes the lock. On the main thread it keeps serving the main-thread queue meanwhile: the holder may be a
// stage thread waiting for a window that needs the main thread.
std::unique_lock<std::mutex> LockServing(std::mutex& lock) {
  if (!OnMainThread())
    return std::unique_lock<std::mutex>(lock);
  std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
  while (!guard.owns_lock()) {
    ServeMainThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    guard.try_lock();
  }
  return guard;
}

// The tasks whose Start or Stop runs on this thread.
thread_local std::vector<const void*> GRunningHere;

std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/')
    path += '/';
  return path;
}

} // namespace

// A page may be tens of megabytes, and its text is copied a few times between the socket and the
// analysis. The allocator's default would, once such a block has been freed, serve blocks of that size
// from the heap arenas of the threads, which seldom give memory back: the process keeps the largest pages
// of every worker thread in memory long after they are gone. Blocks from 1 MiB on are mapped on their own
// instead and returned to the system when freed. Process-wide, set once.
static void KeepLargeBlocksMapped() {
#ifdef __GLIBC__
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); });
#endif
}

TTaskRunScope::TTaskRunScope(const void* task) : FTask(task) {
  FEntered = std::find(GRunningHere.begin(), GRunningHere.end(), task) == GRunningHere.end();
  if (FEntered)
    GRunningHere.push_back(task);
}

TTaskRunScope::~TTaskRunScope() {
  if (FEntered)
    GRunningHere.erase(std::find(GRunningHere.begin(), GRunningHere.end(), FTask));
}

// A link from a stage to a receiver that can be held back and redirected.
//
// Between a stage and a cache (forwardUnderLock): while the task stops, the records a stage still delivers
// are kept instead of meeting a shut-down cache that would drop them. A delivery in progress finishes
// before Hold returns, so every record is either in the cache or kept here.
//
// Before a window view: the view can be replaced or removed at any time; deliveries go to the view of the
// moment, outside the lock (a view may wait for the main thread).
template <class T> class TStopGuardInput final : public IDataCacheInput<T> {
public:
  TStopGuardInput(std::shared_ptr<IDataCacheInput<T>> target, bool forwardUnderLock)
      : FTarget(std::move(target)), FForwardUnderLock(forwardUnderLock) {}

  void AddData(std::vector<std::unique_ptr<T>>&& items) override {
    std::vector<std::unique_ptr<T>> batch(std::move(items));
    std::unique_lock<std::mutex> guard(FLock);
    if (FHolding) {
      for (auto& item : batch)
        if (item)
          FHeld.push_back(std::move(item));
      return;
    }
    std::shared_ptr<IDataCacheInput<T>> target = FTarget;
    if (!target)
      return;
    if (!FForwardUnderLock)
      guard.unlock();
    target->AddData(std::move(batch));
  }

  void SetTarget(std::shared_ptr<IDataCacheInput<T>> target) {
    std::lock_guard<std::mutex> guard(FLock);
    FTarget = std::move(target);
  }
  // From now on records are kept; waits for a delivery in progress.
  void Hold() {
    auto guard = LockServing(FLock);
    FHolding = true;
  }
  // Ends holding and returns what was kept.
  std::vector<std::unique_ptr<T>> Release() {
    auto guard = LockServing(FLock);
    FHolding = false;
    std::vector<std::unique_ptr<T>> held;
    held.swap(FHeld);
    return held;
  }
  // What was kept so far; holding goes on.
  std::vector<std::unique_ptr<T>> TakeHeld() {
    auto guard = LockServing(FLock);
    std::vector<std::unique_ptr<T>> held;
    held.swap(FHeld);
    return held;
  }

private:
  std::mutex FLock;
  std::shared_ptr<IDataCacheInput<T>> FTarget;
  const bool FForwardUnderLock;
  bool FHolding = false;
  std::vector<std::unique_ptr<T>> FHeld;
};

namespace {

std::mutex GCloudFactoryLock;
TCloudOutputFactory GCloudFactory;

// Results go to the cloud service named by the program's cloud settings unless a test sets its own sink.
std::shared_ptr<TDataOutput> DefaultCloudOutput() { return std::make_shared<TDataOutputCloud>(CloudSettings()); }

template <class T> std::shared_ptr<TStopGuardInput<T>> CacheGuard(std::shared_ptr<TDataCache<T>> cache) {
  return std::make_shared<TStopGuardInput<T>>(std::move(cache), true);
}

// Registers a window view behind a replaceable link the first time one is given; afterwards only the view
// behind the link changes.
template <class T, class TRegister>
void ConnectView(std::shared_ptr<TStopGuardInput<T>>& slot, std::shared_ptr<IDataCacheInput<T>> view, TRegister registerOutput) {
  if (slot) {
    slot->SetTarget(std::move(view));
  } else if (view) {
    slot = std::make_shared<TStopGuardInput<T>>(std::move(view), false);
    registerOutput(slot);
  }
}

} // namespace

// ---- Construction --------------------------------------------------------------------------------------

TDataProcessTask::TDataProcessTask(const std::string& m_DataPath, const TSourceDataType& m_SourceDataType, bool m_IsMock)
    : TDataProcessTask(m_DataPath, m_SourceDataType, m_IsMock ? MockWorkerFactory(2000) : NetWorkerFactory()) {}

TDataProcessTask::TDataProcessTask(const std::string& m_DataPath, const TSourceDataType& m_SourceDataType,
                                   TDownloadPageCreator m_WorkerFactory) {
  KeepLargeBlocksMapped();
  // 1. The folder.
  FTaskPath = WithTrailingSlash(m_DataPath);
  // The task's files (queues, results) are the user's alone, and never reached through a link.
  QoroFile::RefuseLink(FTaskPath);
  QoroDirectory::CreateDirectoryIfNotExists(FTaskPath);
  if (::chmod(FTaskPath.c_str(), 0700) != 0)
    QoroLogWrapper::Error(FTaskPath + ": the folder could not be made private: " + std::generic_category().message(errno));
  const auto statusListener = [this](IModuleStatusSender* sender, TModuleStatus status) { ModuleStatusChanged(sender, status); };
  const TLogProc logProc = [this](const std::string& line) { LogToWindow(line); };

  // 2. Original-URL cache: grows, keeps duplicates.
  FOriginalURLs = TDataCache<TURL>::Create(FTaskPath + OriginalURLDataFileName, FTaskPath + OriginalURLUniqueFileName);
  FOriginalURLs->SetAutoGrow(true);
  FOriginalURLs->SetAllowDuplicate(true);

  // 3. URL filter.
  FURLFilter = std::make_unique<TURLFilter>();
  FURLFilter->SetOnModuleStatusChange(statusListener);
  FURLFilter->SetLogProc(logProc);
  FURLFilter->RegisterInputData(FOriginalURLs);

  // 4. URL cache: depth 100, each URL once; the filter's first output.
  FURLs = TDataCache<TURL>::Create(FTaskPath + URLDataFileName, FTaskPath + URLUniqueFileName);
  FURLs->SetAutoGrow(false);
  FURLs->SetAllowDuplicate(false);
  FFilterToURLs = CacheGuard(FURLs);
  FURLFilter->RegisterOutputData(FFilterToURLs);

  // 5. Distributer with its worker factory.
  FDownloadPage = std::make_unique<TDownloadPageDistributer>(std::move(m_WorkerFactory));
  FDownloadPage->SetOnModuleStatusChange(statusListener);
  FDownloadPage->SetLogProc(logProc);
  FDownloadPage->RegisterInputData(FURLs);

  // 6. Page cache: depth 100, duplicates kept; the distributer's first output.
  FPages = TDataCache<THTMLPage>::Create(FTaskPath + PageDataFileName, "");
  FPages->SetAutoGrow(false);
  FPages->SetAllowDuplicate(true);
  FWorkersToPages = CacheGuard(FPages);
  FDownloadPage->RegisterOutputData(FWorkersToPages);

  // 7. Page analyser; links flow back into the original-URL cache.
  FPageAnalyse = std::make_unique<TPageAnalyse>();
  FPageAnalyse->SetOnModuleStatusChange(statusListener);
  FPageAnalyse->SetLogProc(logProc);
  FPageAnalyse->RegisterInputData(FPages);
  FAnalyseToOriginalURLs = CacheGuard(FOriginalURLs);
  FPageAnalyse->RegisterOutputURL(FAnalyseToOriginalURLs);

  // 7a. The links of the pages analysed: a page met again at a smaller depth has its links handed on by
  // its worker, as the analyser hands them on, instead of being downloaded again.
  FPageLinks = std::make_shared<TPageLinkStore>(FTaskPath);
  FPageAnalyse->SetPageLinks(FPageLinks, FAnalyseToOriginalURLs);
  FDownloadPage->SetPageLinks(FPageLinks, FAnalyseToOriginalURLs);
  FState = std::make_unique<TCrawlState>(FTaskPath, FOriginalURLs, FURLs, FPages, FPageLinks);

  // 7c. A worker hands a downloaded page on only when its text fits in the page budget; the room comes back
  // when the page has been analysed (or leaves otherwise).
  FDownloadPage->SetPageBudget(FPageBudget);
  FPageAnalyse->SetParseBudget(FParseBudget);

  // 7b. Smaller depths first: every queue of the loop keeps its records in the order of their depth, and
  // the workers take a URL only while no queue holds one more than a level shallower (so a page is nearly
  // always met first at its smallest depth).
  const auto depthGate = std::make_shared<TDepthGate>();
  FOriginalURLs->JoinDepthGate(depthGate, false);
  FURLs->JoinDepthGate(depthGate, false);
  FPages->JoinDepthGate(depthGate, false);
  FDownloadPage->SetDepthGate(depthGate);

  // 8. Result file: the analyser's output; what it has written goes on to the cloud and the window.
  // A result file that cannot be opened (locked by another running copy, say) leaves a task that shows
  // why and does not start; the program and its other tasks go on.
  FResults = std::make_shared<TDataOutputCSVFile>(FTaskPath, m_SourceDataType, true);
  if (const std::string error = FResults->OpenError(); !error.empty())
    QoroLogWrapper::Error(error);
  FPageAnalyse->RegisterOutputData(FResults);
}

TDataProcessTask::~TDataProcessTask() {
  EndCheckpoints();
  // No worker waits for room that the analyser, which goes first, would no longer make.
  FPageBudget->Close();
  FParseBudget->Close();
  // The stages end their loops in their own destructors (shutting their inputs down); the distributer
  // ends its routing loop and its workers. The analyser goes first, then the workers, then the filter.
  for (auto& cache : {FOriginalURLs, FURLs})
    cache->ShutDown();
  FPages->ShutDown();
  FPageAnalyse.reset();
  FDownloadPage.reset();
  FURLFilter.reset();
}

// ---- Worker factories ----------------------------------------------------------------------------------

TDownloadPageCreator TDataProcessTask::NetWorkerFactory() {
  return [] { return std::make_unique<TDownloadPage>(std::make_shared<TQoroHTTPClient>(60000)); };
}

std::vector<std::string> TDataProcessTask::MockPages() {
  return {
      "<html><head><title>标题1</title></head><body><p>页面内容1 sales1@qoro-mock.com</p></body>"
      "<a href=\"/Jieshao_1.html\">根目录</a></html>",
      "<html><head><title>标题2</title></head><body><p>页面内容2 sales2@qoro-mock.com</p>"
      "<a href=\"/JieShao2.html\"></a>"
      "<a href=\"http://www.mock-site-one.com/\"></a><a href=\"http://www.mock-site-two.com/\"></a>"
      "<a href=\"http://www.mock-site-three.com/\"></a><a href=\"http://www.mock-site-four.com/\"></a></body></html>",
      "<html><head><title>标题3</title></head><body><p>页面内容3 sales3@qoro-mock.com</p>"
      "<a href=\"/JieShoa3.html\"></a></body></html>",
  };
}

TDownloadPageCreator TDataProcessTask::MockWorkerFactory(int delayMs) {
  return [delayMs] {
    // With browser download on, the worker's browser gets the same pages in turn, answered in the browser
    // itself: the mock hosts are never looked up.
    auto browserFactory = [] {
      auto pages = std::make_shared<const std::vector<std::string>>(MockPages());
      auto next = std::make_shared<std::atomic<size_t>>(0);
      auto browser = std::make_unique<TEncapsulatedBrowser>();
      browser->SetLocalResponder([pages, next](const std::string&) { return (*pages)[next->fetch_add(1) % pages->size()]; });
      return IEncapsulatedBrowserPtr(std::move(browser));
    };
    return std::make_unique<TDownloadPage>(std::make_shared<TQoroHTTPClientMock>(MockPages(), delayMs, 100), browserFactory);
  };
}

void TDataProcessTask::SetCloudOutputFactory(TCloudOutputFactory factory) {
  std::lock_guard<std::mutex> guard(GCloudFactoryLock);
  GCloudFactory = std::move(factory);
}

// ---- Parameters and sinks ------------------------------------------------------------------------------

void TDataProcessTask::SetOnModuleStatusChange(TModuleStatusEvent listener) {
  std::lock_guard<std::mutex> guard(FStatusChangeObject);
  FOnModuleStatusChange = std::move(listener);
}

void TDataProcessTask::SetRunParam(const TURLFilterParam& m_URLFilterParam, const TDownloadPageParam& m_DownloadPageParam,
                                   const TPageAnalyseParam& m_PageAnalyseParam) {
  bool toCloud;
  {
    std::lock_guard<std::mutex> guard(FParamLock);
    FURLFilterParam = m_URLFilterParam;
    FDownloadPageParam = m_DownloadPageParam;
    FPageAnalyseParam.CloneFrom(m_PageAnalyseParam);
    toCloud = FPageAnalyseParam.ResultToCloud();
  }
  // A task given its parameters again (a start-URL task whose window opens) keeps its one cloud sink.
  if (!toCloud || FResultsToCloud)
    return;
  TCloudOutputFactory factory;
  {
    std::lock_guard<std::mutex> guard(GCloudFactoryLock);
    factory = GCloudFactory;
  }
  FResultsToCloud = factory ? factory() : DefaultCloudOutput();
  if (!FResultsToCloud) {
    QoroLogWrapper::Error("Results of " + FTaskPath + " should go to the cloud, but no cloud uploader is set up.");
    return;
  }
  // Like the window's list, the cloud gets a result once it is in the result file.
  FResults->RegisterWrittenOutput(FResultsToCloud);
}

void TDataProcessTask::GetRunParam(TURLFilterParam& m_URLFilterParam, TDownloadPageParam& m_DownloadPageParam,
                                   TPageAnalyseParam& m_PageAnalyseParam) const {
  std::lock_guard<std::mutex> guard(FParamLock);
  m_URLFilterParam = FURLFilterParam;
  m_DownloadPageParam = FDownloadPageParam;
  m_PageAnalyseParam.CloneFrom(FPageAnalyseParam);
}

void TDataProcessTask::SetUIOutputParam(const TFromWebTaskUIOuputParam& m_Param) {
  std::lock_guard<std::mutex> guard(FUILock);
  ConnectView<TURL>(FUIURLs, m_Param.FURLs, [this](auto slot) { FURLFilter->RegisterOutputData(slot); });
  if (!FUIPages && m_Param.FPages && FStarted)
    QoroLogWrapper::Error(FTaskPath + ": the page view was given after the first start and never receives pages.");
  ConnectView<THTMLPage>(FUIPages, m_Param.FPages, [this](auto slot) { FDownloadPage->RegisterOutputData(slot); });
  ConnectView<TURL>(FUIOriginalURLs, m_Param.FOriginalURLs, [this](auto slot) { FPageAnalyse->RegisterOutputURL(slot); });
  ConnectView<TDigResult>(FUIResults, m_Param.FResults, [this](auto slot) { FResults->RegisterWrittenOutput(slot); });
  FLogProc = m_Param.FLogProc;
}

void TDataProcessTask::LogToWindow(const std::string& line) const {
  TLogProc logProc;
  {
    std::lock_guard<std::mutex> guard(FUILock);
    logProc = FLogProc;
  }
  if (logProc)
    logProc(line);
}

// ---- Start and Stop ------------------------------------------------------------------------------------

void TDataProcessTask::Start() {
  const TTaskRunScope scope(this);
  if (!scope.Entered())
    throw std::logic_error(FTaskPath + ": Start was asked for while a Start or Stop of the task runs");
  auto run = LockServing(FRunLock);
  // From here until this Start ends, whichever way, CancelStart reaches it.
  struct TStarting {
    TDataProcessTask& Task;
    explicit TStarting(TDataProcessTask& task) : Task(task) { Set(true); }
    ~TStarting() { Set(false); }
    void Set(bool starting) {
      std::lock_guard<std::mutex> guard(Task.FCancelLock);
      Task.FStarting = starting;
      Task.FCancelStart.store(false);
    }
  } starting{*this};
  const auto cancelled = [this] {
    if (FCancelStart.load())
      throw TCacheLoadCancelled();
  };
  cancelled();
  FResults->EnsureOpen();
  // Records of a stop whose save failed are only in memory: loading the files again would drop them.
  if (FSaveFailed) {
    if (!SaveCaches())
      throw std::runtime_error("The cache files of " + FTaskPath + " could not be written; the task is not started again.");
    FSaveFailed = false;
  }
  // Results found before that could not be written go first; while they still cannot, crawling on would
  // only find more that go nowhere.
  FResults->WritePending();
  {
    std::lock_guard<std::mutex> guard(FUILock);
    FStarted = true;
  }
  TURLFilterParam filterParam;
  TDownloadPageParam downloadParam;
  TPageAnalyseParam analyseParam;
  GetRunParam(filterParam, downloadParam, analyseParam);
  // 1. Parameters; the first makes the workers.
  FURLFilter->SetParam(filterParam);
  FDownloadPage->SetParam(downloadParam);
  FPageAnalyse->SetParam(analyseParam);
  FPageAnalyse->SetLoopThreads(AnalyseThreadsFor(downloadParam.ThreadCount()));
  // The results the file holds are never written again; what is found later in this process is
  // remembered by the analyser itself. They are read beside the caches (the analyser needs them only once
  // it runs), and waited for before it does, whichever way this Start ends.
  struct TResultKeys {
    std::thread Reader;
    bool Read = false;
    std::string Error;
    ~TResultKeys() {
      if (Reader.joinable())
        Reader.join();
    }
  } resultKeys;
  const auto readResultKeys = [this, &resultKeys] {
    try {
      FPageAnalyse->AddKnownResultKeys(FResults->ReadResultKeys());
      resultKeys.Read = true;
    } catch (const std::exception& e) {
      resultKeys.Error = e.what();
    }
  };
  if (!FResultKeysLoaded) {
    try {
      resultKeys.Reader = std::thread([&readResultKeys] {
        SetThreadName("result keys");
        readResultKeys();
      });
    } catch (const std::system_error&) {
      readResultKeys();
    }
  }
  // 2. The caches, each loading its files, checked as one set.
  FState->Load(&FCancelStart, Begun());
  FPageLinks->SetMaxDepth(analyseParam.ScanMaxDepth());
  if (resultKeys.Reader.joinable())
    resultKeys.Reader.join();
  if (resultKeys.Read)
    FResultKeysLoaded = true;
  else if (!FResultKeysLoaded)
    QoroLogWrapper::Error(FTaskPath + ": the results found earlier could not be read, so they may be written again: " + resultKeys.Error);
  // The pages saved at the last stop hold their text's room as the pages of a run do, so that the start
  // keeps to the page budget too: downloads wait until they are analysed.
  std::vector<std::unique_ptr<THTMLPage>> loaded = FPages->TakeAll();
  for (auto& page : loaded)
    if (page)
      page = std::make_unique<THTMLPage>(page->URL(), FPageBudget->Charge(page->SharedContent()));
  FPages->PutBack(std::move(loaded));
  // Records that reached a guard after the files of the last run were written go back where they belong,
  // and the stages deliver to the caches again.
  ReturnHeldRecords();
  MarkQueuedPagesInFlight();
  FSavedThisRun = false;
  // 3. The stages, each waited for until its loop runs.
  FPageBudget->Open();
  FParseBudget->Open();
  FURLFilter->Start();
  FDownloadPage->Start();
  FPageAnalyse->Start();
  StartCheckpoints();
  FStopped = false;
}

int TDataProcessTask::AnalyseThreadsFor(int workers) const {
  int count = FAnalyseThreads.load();
  if (count <= 0)
    count = std::min(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())), std::max(1, workers));
  return std::clamp(count, 1, TDataProcessCore::MaxLoopThreads);
}

void TDataProcessTask::ReturnHeldRecords() {
  // A URL the filter passed while the task stopped goes back before the filter: the next run judges it
  // again and lets the URL cache's key set decide. The analyser's links belong there anyway.
  FOriginalURLs->PutBack(FFilterToURLs->Release());
  FOriginalURLs->PutBack(FAnalyseToOriginalURLs->Release());
  FPages->PutBack(FWorkersToPages->Release());
  // A download that ended only after the last stop had saved the caches handed its URL back late.
  FURLs->PutBack(FDownloadPage->TakeQueuedURLs());
}

void TDataProcessTask::MarkQueuedPagesInFlight() {
  // A page saved while it waited for analysis was downloaded: a URL of it met again waits for its links.
  TCacheCheckpoint<THTMLPage> pages;
  {
    auto held = FPages->Freeze();
    FPages->CheckpointFrozen(pages);
  }
  for (const auto* part : {&pages.InHand, &pages.Queued})
    for (const auto& page : *part)
      if (page)
        FPageLinks->MarkInFlight(page->URL().URL(), page->Depth());
}

void TDataProcessTask::Stop() {
  // A Start under way ends first, at its next step.
  CancelStart();
  const TTaskRunScope scope(this);
  if (!scope.Entered()) {
    QoroLogWrapper::Error(FTaskPath + ": Stop was asked for while a Start or Stop of the task runs; the running call goes on.");
    return;
  }
  auto run = LockServing(FRunLock);
  FStopped = true;
  // No checkpoint after this point: the save below is the last word on the run.
  EndCheckpoints();
  const bool save = !FSavedThisRun;
  FSavedThisRun = true;
  // 1. No worker takes another URL: what waits in their queues is kept by the distributer. The workers
  // end with the URL in hand.
  FDownloadPage->Stop();
  // Deliveries from now on are kept by the guards, so nothing the stages still produce meets a closed
  // cache. A delivery waiting for room in a full cache (the analyser is behind) goes in at once: the stop
  // never waits for the analyser, while the workers fetch on.
  FURLs->PassFull();
  FPages->PassFull();
  FFilterToURLs->Hold();
  FWorkersToPages->Hold();
  FAnalyseToOriginalURLs->Hold();
  // 2. The caches: the filter, the routing loop and the analyser end at their next record.
  FOriginalURLs->ShutDown();
  FURLs->ShutDown();
  FPages->ShutDown();
  // A worker waiting for room in the page budget for its page's text stops waiting at once: its page goes
  // on to the guard and is saved with the page queue. A body waiting for room is ended instead (and one
  // that finds none), its URL kept as an aborted one's: the stop holds no more page text than the run.
  // An analysis waiting for room to parse its page parses it at once.
  FPageBudget->Close();
  FParseBudget->Close();
  // 3. A download under way may finish for a moment (a fast page is not fetched twice); then it is
  // aborted and its URL kept too.
  if (save)
    WaitUntil([this] { return FDownloadPage->Finshed(); }, FAbortGraceMs.load());
  FDownloadPage->AbortTransfers();
  if (!save)
    return;
  if (!WaitUntil([this] { return AllDataProcesserFinshed(); }, FStopWaitMs.load()))
    QoroLogWrapper::Error(FTaskPath + ": a stage still works after the stop; what it delivers is kept for the next start.");
  // The URLs that waited for a worker or were being fetched passed the URL cache's key set: they go back
  // into that cache.
  std::vector<std::unique_ptr<TURL>> handedBack = FDownloadPage->TakeQueuedURLs();
  FPageLinks->NameAsAnalysed(handedBack);
  FURLs->PutBack(std::move(handedBack));
  // So did the URLs that waited for the links of a page still in flight.
  FURLs->PutBack(FPageLinks->TakeWaiting());
  KeepUnwrittenResults();
  FOriginalURLs->PutBack(FFilterToURLs->TakeHeld());
  FOriginalURLs->PutBack(FAnalyseToOriginalURLs->TakeHeld());
  FPages->PutBack(FWorkersToPages->TakeHeld());
  // 4. What is queued, and the key sets, go to the folder as one set. When that fails the records stay in
  // memory and the next Stop (or Start) tries again.
  FSaveFailed = !SaveCaches();
  if (FSaveFailed)
    FSavedThisRun = false;
}

void TDataProcessTask::KeepUnwrittenResults() {
  try {
    FResults->WritePending();
  } catch (const std::exception& e) {
    // They stay in memory and are written first by the next Start. Their pages go back into the URL cache
    // too, so that a program started afresh, which no longer holds them, fetches the pages again and finds
    // them again; in this process the analyser knows them already and does not write them twice.
    std::vector<std::unique_ptr<TURL>> pages = FResults->PendingPageURLs();
    QoroLogWrapper::Error(FTaskPath + ": " + std::to_string(FResults->PendingCount()) + " results are not in the result file yet; their " +
                          std::to_string(pages.size()) + " pages are queued again: " + e.what());
    // Downloaded again, not taken as known.
    for (const auto& page : pages)
      if (page)
        FPageLinks->Forget(page->URL());
    FURLs->PutBack(std::move(pages));
  }
}

bool TDataProcessTask::SaveCaches() {
  TSaveErrors errors;
  FState->CommitQueued(errors);
  for (const auto& error : errors)
    QoroLogWrapper::Error("The cache files of " + FTaskPath + " were not saved: " + SaveErrorText(error));
  // The first failure says why; the log holds each.
  std::lock_guard<std::mutex> guard(FSaveErrorLock);
  FSaveError = errors.empty() ? std::string() : SaveErrorText(errors.front());
  FSaveErrorCause = errors.empty() ? nullptr : errors.front();
  return errors.empty();
}

// ---- Checkpoints ---------------------------------------------------------------------------------------

void TDataProcessTask::StartCheckpoints() {
  {
    std::lock_guard<std::mutex> guard(FCheckpointLock);
    FCheckpointsEnd = false;
  }
  const int interval = FCheckpointIntervalMs.load();
  if (interval <= 0 || FCheckpointer.joinable())
    return;
  FCheckpointing.store(true);
  FCheckpointer = std::thread([this, interval] {
    SetThreadName("checkpoint");
    std::unique_lock<std::mutex> guard(FCheckpointLock);
    while (!FCheckpointWake.wait_for(guard, std::chrono::milliseconds(interval), [this] { return FCheckpointsEnd; }))
      CommitCheckpoint();
    FCheckpointing.store(false);
  });
}

void TDataProcessTask::EndCheckpoints() {
  {
    // A checkpoint under way holds the lock until its set is committed.
    auto guard = LockServing(FCheckpointLock);
    FCheckpointsEnd = true;
  }
  FCheckpointWake.notify_all();
  if (!FCheckpointer.joinable())
    return;
  WaitUntil([this] { return !FCheckpointing.load(); }, std::numeric_limits<int>::max());
  FCheckpointer.join();
}

bool TDataProcessTask::Checkpoint() {
  auto guard = LockServing(FCheckpointLock);
  if (FCheckpointsEnd)
    return false;
  return CommitCheckpoint();
}

TDataProcessTask::TCheckpointStats TDataProcessTask::CheckpointStats() const {
  std::lock_guard<std::mutex> guard(FStatsLock);
  return FCheckpointStats;
}

bool TDataProcessTask::CommitCheckpoint() {
  using TClock = std::chrono::steady_clock;
  const auto begun = TClock::now();
  std::vector<std::shared_ptr<TDataCache<TURL>>> workerQueues;
  TCacheCheckpoint<TURL> original, urls;
  std::vector<TCacheCheckpoint<TURL>> workers;
  TCacheCheckpoint<THTMLPage> pages;
  std::vector<std::unique_ptr<TURL>> waiting;
  std::vector<std::unique_ptr<TURL>> lanes;
  double longestHoldMs = 0;
  TCacheFileSum links;
  {
    // A record moving from a queue not yet copied to one already copied would be missed. The records go
    // one way round the loop: the queues are copied in their order, each while its own consumer and
    // producers wait (a record moving on meanwhile is seen twice at worst), and the original-URL cache,
    // where the loop closes, is held still from first to last: the links of a page analysed meanwhile
    // wait, so the page stays in the analyser's hand and is copied as such. Downloads go on throughout.
    const auto copy = [&](auto& cache, auto& out) {
      const auto from = TClock::now();
      {
        auto held = cache.Freeze();
        cache.CheckpointFrozen(out);
      }
      longestHoldMs = std::max(longestHoldMs, std::chrono::duration<double, std::milli>(TClock::now() - from).count());
    };
    auto loopClosed = FOriginalURLs->Freeze();
    FOriginalURLs->CheckpointFrozen(original);
    // A page's links are kept only once they are in the original-URL cache: what is kept by now has its
    // links in the copy.
    links = FPageLinks->Written();
    copy(*FURLs, urls);
    // The URLs waiting for a download worker in their hosts' lanes, on their way from the one to the other.
    lanes = FDownloadPage->CopyLaneURLs();
    // Taken after the lanes: a worker made later holds only URLs copied from them.
    workerQueues = FDownloadPage->WorkerQueues();
    workers.resize(workerQueues.size());
    for (size_t i = 0; i < workerQueues.size(); ++i)
      copy(*workerQueues[i], workers[i]);
    copy(*FPages, pages);
    // The URLs waiting for a page in flight came from the workers' hands, copied by now; they leave only
    // once their links are in the original-URL cache, which is still held.
    waiting = FPageLinks->CopyWaiting();
  }
  const double pauseMs = std::chrono::duration<double, std::milli>(TClock::now() - begun).count();

  // The URLs the workers hold, in hand and queued, passed the URL cache's key set: they are written as
  // still queued there, as a stop hands them back.
  std::vector<const std::vector<std::unique_ptr<TURL>>*> urlParts;
  size_t urlCount = urls.InHand.size() + urls.Queued.size();
  // A URL asked for that redirected to a page still to be analysed is written under the page's final
  // address, which the start marks as in flight (a worker may still hold the URL that waits for it).
  for (auto* part : {&urls.InHand, &urls.Queued, &lanes})
    FPageLinks->NameAsAnalysed(*part);
  for (auto& worker : workers) {
    FPageLinks->NameAsAnalysed(worker.InHand);
    FPageLinks->NameAsAnalysed(worker.Queued);
  }
  for (const auto& worker : workers) {
    urlParts.push_back(&worker.InHand);
    urlParts.push_back(&worker.Queued);
    urlCount += worker.InHand.size() + worker.Queued.size();
  }
  urlParts.push_back(&lanes);
  urlCount += lanes.size();
  urlParts.push_back(&urls.InHand);
  urlParts.push_back(&urls.Queued);
  urlParts.push_back(&waiting);
  urlCount += waiting.size();
  TCrawlStateCopy copy;
  copy.OriginalURLs = {&original.InHand, &original.Queued};
  copy.OriginalURLKeys = original.KeyCount;
  copy.URLs = urlParts;
  copy.URLKeys = urls.KeyCount;
  copy.Pages = {&pages.InHand, &pages.Queued};
  copy.PageKeys = pages.KeyCount;
  copy.Links = links;
  TSaveErrors errors;
  // The results of every page the checkpoint counts as done are on the disk before it: those still waiting
  // to be written too, else the checkpoint is not written.
  if (!FState->CommitCopy(copy, [this] { FResults->WritePending(); FResults->Sync(); }, errors)) {
    for (const auto& error : errors)
      QoroLogWrapper::Error("A checkpoint of the cache files of " + FTaskPath + " was not written: " + SaveErrorText(error));
    return false;
  }
  const double totalMs = std::chrono::duration<double, std::milli>(TClock::now() - begun).count();
  {
    std::lock_guard<std::mutex> guard(FStatsLock);
    ++FCheckpointStats.Count;
    FCheckpointStats.LastPauseMs = pauseMs;
    FCheckpointStats.MaxPauseMs = std::max(FCheckpointStats.MaxPauseMs, pauseMs);
    FCheckpointStats.MaxQueueHoldMs = std::max(FCheckpointStats.MaxQueueHoldMs, longestHoldMs);
    FCheckpointStats.MaxTotalMs = std::max(FCheckpointStats.MaxTotalMs, totalMs);
  }
  QoroLogWrapper::Debug(FTaskPath + ": checkpoint of " + std::to_string(original.InHand.size() + original.Queued.size()) +
                            " links, " + std::to_string(urlCount) + " URLs and " +
                            std::to_string(pages.InHand.size() + pages.Queued.size()) + " pages; copied in " + std::to_string(pauseMs) +
                            " ms (no queue held longer than " + std::to_string(longestHoldMs) + " ms), written in " + std::to_string(totalMs) + " ms",
                        "All");
  return true;
}

bool TDataProcessTask::WaitUntil(const std::function<bool()>& done, int ms) const {
  const bool onMainThread = OnMainThread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    if (onMainThread)
      ServeMainThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// ---- State ---------------------------------------------------------------------------------------------

void TDataProcessTask::ModuleStatusChanged(IModuleStatusSender* sender, TModuleStatus status) {
  std::lock_guard<std::mutex> guard(FStatusChangeObject);
  if (!FOnModuleStatusChange || !sender)
    return;
  TModuleType type;
  if (dynamic_cast<TURLFilter*>(sender))
    type = mt_URLFilter;
  else if (dynamic_cast<TDownloadPage*>(sender))
    type = mt_DownloadPage;
  else if (dynamic_cast<TPageAnalyse*>(sender))
    type = mt_PageAnalyse;
  else
    return;
  FOnModuleStatusChange(type, status);
}

void TDataProcessTask::CancelStart() {
  std::lock_guard<std::mutex> guard(FCancelLock);
  if (FStarting)
    FCancelStart.store(true);
}

TCacheDamages TDataProcessTask::QueueDamage() const {
  TCrawlStateDamage damage = FState->LastDamage();
  damage.Queue.insert(damage.Queue.end(), damage.PageLinks.begin(), damage.PageLinks.end());
  return damage.Queue;
}

std::string TDataProcessTask::SaveError() const {
  std::lock_guard<std::mutex> guard(FSaveErrorLock);
  return FSaveError;
}

std::exception_ptr TDataProcessTask::SaveErrorCause() const {
  std::lock_guard<std::mutex> guard(FSaveErrorLock);
  return CopyOfFailure(FSaveErrorCause);
}

bool TDataProcessTask::HasQueuedWork() const {
  if (FSaveFailed.load() || !FOriginalURLs->IsEmpty() || !FURLs->IsEmpty() || !FPages->IsEmpty())
    return true;
  return FState->HasQueuedRecords() || FState->LooksDamaged(Begun());
}

bool TDataProcessTask::Begun() const {
  // A result file still being counted holds results.
  return (FSourceBegun && FSourceBegun()) || GetResultCount() != 0;
}

bool TDataProcessTask::AllDataCacheAndProcessAreOver() const {
  return FOriginalURLs->IsEmpty() && !FURLFilter->DataProcessing() && FURLs->IsEmpty() && !FDownloadPage->DataProcessing() &&
         FPages->IsEmpty() && !FPageAnalyse->DataProcessing();
}

bool TDataProcessTask::AllDataProcesserFinshed() const {
  return FURLFilter->Finshed() && FDownloadPage->Finshed() && FPageAnalyse->Finshed();
}

int64_t TDataProcessTask::ActivityTotal() const {
  return GetAllDataCount(dct_OriginalURL) + GetAllDataCount(dct_URL) + GetAllDataCount(dct_Page) + FURLFilter->TotalAmount() +
         FDownloadPage->TotalAmount() + FPageAnalyse->TotalAmount();
}

int64_t TDataProcessTask::GetDataCount(TDataCacheType m_DataCacheType) const {
  switch (m_DataCacheType) {
  case dct_OriginalURL:
    return static_cast<int64_t>(FOriginalURLs->DataCount());
  case dct_URL:
    return static_cast<int64_t>(FURLs->DataCount());
  case dct_Page:
    return static_cast<int64_t>(FPages->DataCount());
  }
  return 0;
}

int64_t TDataProcessTask::GetDataCapacity(TDataCacheType m_DataCacheType) const {
  switch (m_DataCacheType) {
  case dct_OriginalURL:
    return static_cast<int64_t>(FOriginalURLs->DataCapacity());
  case dct_URL:
    return static_cast<int64_t>(FURLs->DataCapacity());
  case dct_Page:
    return static_cast<int64_t>(FPages->DataCapacity());
  }
  return 0;
}

int64_t TDataProcessTask::GetAllDataCount(TDataCacheType m_DataCacheType) const {
  switch (m_DataCacheType) {
  case dct_OriginalURL:
    return static_cast<int64_t>(FOriginalURLs->AllDataCount());
  case dct_URL:
    return static_cast<int64_t>(FURLs->AllDataCount());
  case dct_Page:
    return static_cast<int64_t>(FPages->AllDataCount());
  }
  return 0;
}

int64_t TDataProcessTask::GetProcessingCount(TModuleType m_ModuleType) const {
  switch (m_ModuleType) {
  case mt_URLFilter:
    return FURLFilter->TotalAmount();
  case mt_DownloadPage:
    return FDownloadPage->TotalAmount();
  case mt_PageAnalyse:
    return FPageAnalyse->TotalAmount();
  }
  return 0;
}

int64_t TDataProcessTask::GetProcessingErrorCount(TModuleType m_ModuleType) const {
  switch (m_ModuleType) {
  case mt_URLFilter:
    return FURLFilter->ErrorAmount();
  case mt_DownloadPage:
    return FDownloadPage->ErrorAmount();
  case mt_PageAnalyse:
    return FPageAnalyse->ErrorAmount();
  }
  return 0;
}

int32_t TDataProcessTask::GetResultCount() const { return FResults->AllDataCount(); }

size_t TDataProcessTask::GetUnwrittenResultCount() const { return FResults->PendingCount(); }

bool TDataProcessTask::ResultWritesFailing() const {
  const int64_t failingMs = FResults->WriteFailingMs();
  return failingMs >= 0 && failingMs >= FResultWriteGraceMs.load();
}

void TDataProcessTask::OutputCSVFile(const std::string& m_FileName) { FResults->OutputCSVFile(m_FileName); }
