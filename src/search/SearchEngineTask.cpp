#include "SearchEngineTask.h"

#include <exception>

#include "Project.Log.h"
#include "SearchEngine.Factory.h"
#include "SearchEngine.h"
#include "Utils.Assert.h"
#include "Utils.MainThread.h"
#include "Utils.ThreadName.h"

// The window's URL log as the searching loop's output. The loop keeps its outputs for good, so it gets this
// stand-in once; a window opened again puts its own log behind it, and a window that gives none cuts it off.
class TSearchEngineTask::TUIURLOutput final : public IDataCacheInput<TURL> {
public:
  void SetTarget(std::shared_ptr<IDataCacheInput<TURL>> target) {
    std::lock_guard<std::mutex> guard(FLock);
    FTarget = std::move(target);
  }
  void AddData(std::vector<std::unique_ptr<TURL>>&& items) override {
    std::shared_ptr<IDataCacheInput<TURL>> target;
    {
      std::lock_guard<std::mutex> guard(FLock);
      target = FTarget;
    }
    if (target)
      target->AddData(std::move(items));
  }

private:
  std::mutex FLock;
  std::shared_ptr<IDataCacheInput<TURL>> FTarget;
};

TSearchEngineTask::TSearchEngineTask(TSearchEngineTypes m_SearchEngineTypes, const std::string& m_DataPath)
    : TSearchEngineTask(m_SearchEngineTypes, m_DataPath, TSearchEngineFactory::CreateSearchEngine(m_SearchEngineTypes),
                        m_SearchEngineTypes.Contains(set_Mock) ? TDataProcessTask::MockWorkerFactory(2000)
                                                               : TDataProcessTask::NetWorkerFactory()) {}

TSearchEngineTask::TSearchEngineTask(TSearchEngineTypes m_SearchEngineTypes, const std::string& m_DataPath,
                                     std::unique_ptr<TSearchEngine> m_SearchEngine, TDownloadPageCreator m_WorkerFactory)
    : TDigTask(m_DataPath, TSearchResultURL::SourceDataType(), std::move(m_WorkerFactory)), FSearchEngineTypes(m_SearchEngineTypes),
      FSearchEngine(std::move(m_SearchEngine)), FAlive(std::make_shared<TSearchEngineTask*>(this)) {
  QoroAssert(FSearchEngine != nullptr, "A search task needs its searching loop");
  SetTaskStatus(ts_Initial);
  // Search results enter the pipeline at the URL cache: they do not pass the URL filter.
  FSearchEngine->RegisterOutputURL(DataProcessTask().URLs());
  // Results that cannot be written end the searching: the finishing step then stops the task, rather
  // than crawl pages whose results go nowhere. The engines left are searched at the next start.
  FSearchEngine->SetEndWhen([this] { return DataProcessTask().ResultWritesFailing(); });
}

TSearchEngineTask::~TSearchEngineTask() {
  // A completion still queued finds the task gone.
  FAlive.reset();
  try {
    FSearchEngine->Stop();
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("The searching loop did not stop: ") + e.what());
  }
  std::lock_guard<std::mutex> guard(FFinisherLock);
  if (FFinisher.joinable()) {
    // The task goes with its run: nobody listens any more, and the finishing step stops at once instead
    // of waiting for the pipeline to run dry.
    SetOnTaskStatusChange({});
    SetOnModuleStatusChange({});
    if (Status() != ts_Stopped)
      SetTaskStatus(ts_Stopping);
    FFinisher.join();
  }
  // The loop and its sources go before the pipeline they feed.
  FSearchEngine.reset();
}

void TSearchEngineTask::SetRunParam(const TSearchEngineTaskRunParam& m_Param) {
  FSearchParam = m_Param.SearchParam();
  DataProcessTask().SetRunParam(m_Param.URLFilterParam(), m_Param.DownloadPageParam(), m_Param.PageAnalyseParam());
}

void TSearchEngineTask::GetRunParam(TSearchEngineTaskRunParam& m_Param) const {
  m_Param.SearchParam() = FSearchParam;
  DataProcessTask().GetRunParam(m_Param.URLFilterParam(), m_Param.DownloadPageParam(), m_Param.PageAnalyseParam());
}

bool TSearchEngineTask::CanStart() {
  // Started with the defaults, the task would search without the user's keywords and settings.
  if (!ParamError().empty())
    return false;
  // With every engine used up, a stop may still have left crawl work queued: the crawl goes on with it.
  return FSearchEngine->CanStart() || DataProcessTask().HasQueuedWork();
}

void TSearchEngineTask::SetUIOutputParam(const TFromWebTaskUIOuputParam& m_Param) {
  if (m_Param.FURLs && !FUIURLs) {
    FUIURLs = std::make_shared<TUIURLOutput>();
    FSearchEngine->RegisterOutputURL(FUIURLs);
  }
  if (FUIURLs)
    FUIURLs->SetTarget(m_Param.FURLs);
  DataProcessTask().SetUIOutputParam(m_Param);
}

void TSearchEngineTask::Start() {
  const TStartStopScope scope(*this, "Start");
  if (!scope.Entered())
    return;
  QoroAssert(!FSearchParam.Keywords().empty(), "No keywords. Call SetParam first.");
  // The finishing step of the previous run has set ts_Stopped; its thread goes now.
  JoinFinisher();
  FInStart = true;
  struct TStartEnds {
    std::atomic<bool>& Flag;
    ~TStartEnds() { Flag = false; }
  } startEnds{FInStart};

  DataProcessTask().Start();
  try {
    // The saved queue was damaged and dropped: what the searches found is lost with it, so they run
    // again (the results found already are not written again).
    if (DataProcessTask().StartFoundDamage())
      FSearchEngine->RestartSources();
    FSearchEngine->SetParam(FSearchParam);
    const std::weak_ptr<TSearchEngineTask*> alive = FAlive;
    FSearchEngine->Start([alive] {
      if (const auto task = alive.lock())
        (*task)->AfertSearchingCompleted();
    });
  } catch (...) {
    // Nothing feeds the pipeline: it is not left running.
    try {
      DataProcessTask().Stop();
    } catch (const std::exception& e) {
      QoroLogWrapper::Error(std::string("Stopping the crawl pipeline failed: ") + e.what());
    }
    throw;
  }
  SetTaskStatus(ts_Running);
}

void TSearchEngineTask::Stop() {
  const TStartStopScope scope(*this, "Stop");
  if (!scope.Entered())
    return;
  std::exception_ptr loopError;
  try {
    FSearchEngine->Stop();
  } catch (...) {
    // A loop that does not stop in time must not keep the crawl running: the pipeline is stopped all the
    // same, and the seeds the loop still delivers are dropped by the stopped URL cache.
    loopError = std::current_exception();
  }
  DataProcessTask().Stop();
  // Only a running task becomes ts_Stopping: a finishing step that has already set ts_Stopped (the loop
  // had ended by itself) keeps it, and the task base refuses ts_Stopping over ts_Stopped should the
  // finishing step get there between this check and the change.
  if (Status() == ts_Running) {
    SetTaskStatus(ts_Stopping);
    // The finishing step may have set ts_Stopped while ts_Stopping was being announced, its announcement
    // then coming first: the listener's last word must be the status the task has.
    if (Status() == ts_Stopped)
      SetTaskStatus(ts_Stopped);
  }
  if (loopError)
    std::rethrow_exception(loopError);
}

void TSearchEngineTask::AfertSearchingCompleted() {
  // A loop that ends at once can complete while Start is still waiting for it to run (the wait serves the
  // main-thread queue): the finishing step must come after Start has set ts_Running.
  if (FInStart) {
    const std::weak_ptr<TSearchEngineTask*> alive = FAlive;
    MainThread().post([alive] {
      if (const auto task = alive.lock())
        (*task)->AfertSearchingCompleted();
    });
    return;
  }
  std::lock_guard<std::mutex> guard(FFinisherLock);
  if (FFinisher.joinable())
    FFinisher.join();
  FFinisher = std::thread([this] {
    SetThreadName("finishing");
    try {
      WaitUntilAllOver();
    } catch (const std::exception& e) {
      QoroLogWrapper::Error(std::string("The finishing step of a search task failed: ") + e.what());
      SetTaskStatus(ts_Stopped);
    }
  });
}

void TSearchEngineTask::JoinFinisher() {
  std::lock_guard<std::mutex> guard(FFinisherLock);
  if (FFinisher.joinable())
    FFinisher.join();
}
