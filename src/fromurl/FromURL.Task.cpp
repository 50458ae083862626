#include "FromURL.Task.h"

#include <algorithm>
#include <chrono>

#include "Project.Log.h"
#include "Pub.Func.h"
#include "Utils.TextCodec.h"
#include "Utils.ThreadName.h"
#include "Utils.URL.h"

TFromURLTask::TFromURLTask(const std::string& m_ID, const std::string& m_DataPath, bool m_IsMock)
    : TDigTask(m_DataPath, TInitURL::SourceDataType(), m_IsMock), FID(m_ID) {
  FedBelongsToState();
}

TFromURLTask::TFromURLTask(const std::string& m_ID, const std::string& m_DataPath, TDownloadPageCreator m_WorkerFactory)
    : TDigTask(m_DataPath, TInitURL::SourceDataType(), std::move(m_WorkerFactory)), FID(m_ID) {
  FedBelongsToState();
}

void TFromURLTask::FedBelongsToState() {
  // The line the feeder reached is the state's: a task with a line fed whose saved state is gone or
  // damaged crawls again from its first line (Start).
  DataProcessTask().SetSourceBegun([this] { return FCurrentLine.load() > 0; });
}

TFromURLTask::~TFromURLTask() { EndFeeder(); }

void TFromURLTask::EndFeeder() {
  if (!FTask.valid())
    return;
  {
    std::lock_guard<std::mutex> guard(FFeedLock);
    FCancelled = true;
  }
  FWake.notify_all();
  FTask.cancel();
  {
    std::lock_guard<std::mutex> guard(FStartLock);
    FStartReturned = true;
  }
  FStartDone.notify_all();
  if (FTask.wait(0))
    return;
  // The task goes away with its run: nobody listens any more, and the finishing step is told to stop at
  // once instead of waiting for the pipeline to run dry.
  SetOnTaskStatusChange({});
  SetOnModuleStatusChange({});
  SetOnFeederStatusChange({});
  SetTaskStatus(ts_Stopping);
  FTask.wait(-1);
}

void TFromURLTask::SetRunParam(const TFromURLTaskRunParam& m_Param) {
  DataProcessTask().SetRunParam(m_Param.URLFilterParam(), m_Param.DownloadPageParam(), m_Param.PageAnalyseParam());
  FInitURLs = m_Param.InitURLs();
  FCurrentLine.store(std::clamp<int32_t>(m_Param.CurrentLine(), 0, static_cast<int32_t>(FInitURLs.size())));
}

void TFromURLTask::GetRunParam(TFromURLTaskRunParam& m_Param) const {
  DataProcessTask().GetRunParam(m_Param.URLFilterParam(), m_Param.DownloadPageParam(), m_Param.PageAnalyseParam());
  m_Param.SetInitURLs(FInitURLs);
  m_Param.SetCurrentLine(FCurrentLine.load());
}

std::vector<std::string> TFromURLTask::InitURLs() const { return FInitURLs; }

void TFromURLTask::SetOnFeederStatusChange(TModuleStatusInsetEvent listener) {
  std::lock_guard<std::mutex> guard(FListenerLock);
  FOnFeederStatusChange = std::move(listener);
}

void TFromURLTask::SetOnLineFed(std::function<void(int32_t m_CurrentLine)> hook) {
  std::lock_guard<std::mutex> guard(FListenerLock);
  FOnLineFed = std::move(hook);
}

bool TFromURLTask::CanStart() {
  // Started with the defaults, the task would crawl without the user's settings and save them over
  // the user's file.
  if (!ParamError().empty())
    return false;
  if (!FInitURLs.empty() && FCurrentLine.load() < static_cast<int32_t>(FInitURLs.size()))
    return true;
  // Every line is fed, but a stop left work queued: the crawl goes on with it.
  return DataProcessTask().HasQueuedWork();
}

std::unique_ptr<TURL> TFromURLTask::CreateInitURL(const std::string& line) {
  std::string url(TextCodec::TrimControl(line));
  // Only a real scheme counts: a bare host such as "httpbin.org" still gets one. The scheme is written in
  // lower case, as every later step expects it.
  if (TextCodec::StartsWithNoCase(url, "http://"))
    url.replace(0, 7, "http://");
  else if (TextCodec::StartsWithNoCase(url, "https://"))
    url.replace(0, 8, "https://");
  else
    url.insert(0, "http://");
  const std::string host = QoroURL::GetDomain(url);
  if (host.empty())
    return nullptr;
  const TInitURL origin(host);
  return std::make_unique<TURL>(std::move(url), "", origin, 0);
}

void TFromURLTask::SetFromURLStatus(TModuleStatus status) {
  FFromURLStatus.store(status);
  if (status == ms_StartProcessing)
    ++FFeederRuns;
  TModuleStatusInsetEvent listener;
  {
    std::lock_guard<std::mutex> guard(FListenerLock);
    listener = FOnFeederStatusChange;
  }
  if (listener)
    listener(this, status);
}

void TFromURLTask::Start() {
  const TStartStopScope scope(*this, "Start");
  if (!scope.Entered())
    return;
  // The feeder of an earlier run has ended its finishing step (the task is ts_Stopped); its thread goes.
  if (FTask.valid())
    FTask.wait(-1);
  {
    std::lock_guard<std::mutex> guard(FFeedLock);
    FCancelled = false;
  }
  {
    std::lock_guard<std::mutex> guard(FStartLock);
    FStartReturned = false;
  }
  // Whatever happens below, the finishing step must not wait for this Start for ever.
  struct TStartReturned {
    TFromURLTask& Task;
    ~TStartReturned() {
      {
        std::lock_guard<std::mutex> guard(Task.FStartLock);
        Task.FStartReturned = true;
      }
      Task.FStartDone.notify_all();
    }
  } startReturned{*this};

  DataProcessTask().Start();
  // The saved queue was damaged, dropped or gone: the lines fed before fed work that is lost, so every
  // line is fed again (the seen-sets start empty, the results found already are not written again).
  if (DataProcessTask().StartFoundDamage())
    FCurrentLine.store(0);
  const uint64_t runsBefore = FFeederRuns.load();
  FTask = Async::Run([this](const TCancelToken& token) {
    SetThreadName("feeder");
    FeedInitURLs(token);
  });
  // The feeder may run through its list before a poll sees ms_StartProcessing; that it began is enough.
  PubFunc::WaitFor(PubFunc::StartWaitSeconds(), "FromURL wait for starting", [&] { return FFeederRuns.load() != runsBefore; });
  SetTaskStatus(ts_Running);
}

void TFromURLTask::Stop() {
  const TStartStopScope scope(*this, "Stop");
  if (!scope.Entered())
    return;
  {
    std::lock_guard<std::mutex> guard(FFeedLock);
    FCancelled = true;
  }
  FWake.notify_all();
  FTask.cancel();
  DataProcessTask().Stop();
  if (!FTask.valid())
    return; // never started: there is no feeder to wait for
  PubFunc::WaitFor(PubFunc::StartWaitSeconds(), "FromURL Stop", [this] { return FFromURLStatus.load() == ms_Stopped; });
  // The finishing step ends the run at once instead of waiting for the pipeline to look idle. Only a
  // running task becomes ts_Stopping: a run that has ended by itself keeps ts_Stopped.
  if (Status() == ts_Running) {
    SetTaskStatus(ts_Stopping);
    // The finishing step may have set ts_Stopped while ts_Stopping was being announced, its announcement
    // then coming first: the listener's last word must be the status the task has.
    if (Status() == ts_Stopped)
      SetTaskStatus(ts_Stopped);
  }
}

void TFromURLTask::SetUIOutputParam(const TFromWebTaskUIOuputParam& m_Param) { DataProcessTask().SetUIOutputParam(m_Param); }

bool TFromURLTask::FeedOnce(const TCancelToken& token) {
  std::lock_guard<std::mutex> guard(FFeedLock);
  if (FCancelled || token.cancelled())
    return false;
  const auto urls = DataProcessTask().URLs();
  if (!urls->IsEmpty())
    return true;
  const int32_t line = FCurrentLine.load();
  if (line < 0 || line >= static_cast<int32_t>(FInitURLs.size()))
    return true;
  if (auto seed = CreateInitURL(FInitURLs[static_cast<size_t>(line)])) {
    std::vector<std::unique_ptr<TURL>> batch;
    batch.push_back(std::move(seed));
    urls->AddData(std::move(batch));
  }
  // A line counts as fed once the cache was empty at its pass, whether it gave a seed or not.
  FCurrentLine.store(line + 1);
  return true;
}

void TFromURLTask::SleepInterval(const TCancelToken& token) {
  std::unique_lock<std::mutex> guard(FFeedLock);
  FWake.wait_for(guard, std::chrono::milliseconds(FFeedIntervalMs.load()), [&] { return FCancelled || token.cancelled(); });
}

void TFromURLTask::FeedInitURLs(const TCancelToken& token) {
  try {
    QoroLogWrapper::Debug("Start1", "FromURLTask");
    SetFromURLStatus(ms_StartProcessing);
    while (FCurrentLine.load() < static_cast<int32_t>(FInitURLs.size())) {
      // Results that cannot be written: the finishing step below stops the task; the lines not fed yet
      // are fed by the next start.
      if (DataProcessTask().ResultWritesFailing())
        break;
      const int32_t lineBefore = FCurrentLine.load();
      if (!FeedOnce(token))
        break;
      if (FCurrentLine.load() != lineBefore) {
        std::function<void(int32_t)> hook;
        {
          std::lock_guard<std::mutex> guard(FListenerLock);
          hook = FOnLineFed;
        }
        if (hook)
          hook(FCurrentLine.load());
      }
      SleepInterval(token);
      if (token.cancelled())
        break;
    }
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("The start-URL feeder failed: ") + e.what());
  } catch (...) {
    QoroLogWrapper::Error("The start-URL feeder failed");
  }
  QoroLogWrapper::Debug("Over", "FromURLTask");
  SetFromURLStatus(ms_Stopped);
  {
    std::unique_lock<std::mutex> guard(FStartLock);
    FStartDone.wait(guard, [this] { return FStartReturned; });
  }
  try {
    WaitUntilAllOver();
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("The finishing step of a start-URL task failed: ") + e.what());
    SetTaskStatus(ts_Stopped);
  }
}
