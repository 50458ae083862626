#include "Pub.Task.h"

#include <chrono>

#include "Project.Log.h"

namespace {

constexpr const char* GStatusNames[] = {"ts_Initial", "ts_Running", "ts_Stopping", "ts_Stopped"};

} // namespace

const char* EnumName(TGitTaskStatus value) {
  const int index = static_cast<int>(value);
  return index >= 0 && index < 4 ? GStatusNames[index] : "";
}

bool TryEnumValue(std::string_view name, TGitTaskStatus& value) {
  for (int i = 0; i < 4; ++i)
    if (name == GStatusNames[i]) {
      value = static_cast<TGitTaskStatus>(i);
      return true;
    }
  return false;
}

TDigTask::TDigTask(const std::string& m_DataPath, const TSourceDataType& m_SourceDataType, bool m_IsMock)
    : FDataProcessTask(std::make_unique<TDataProcessTask>(m_DataPath, m_SourceDataType, m_IsMock)) {
  FDataProcessTask->SetOnModuleStatusChange([this](TModuleType type, TModuleStatus status) { DoModuleStatusChange(type, status); });
}

TDigTask::TDigTask(const std::string& m_DataPath, const TSourceDataType& m_SourceDataType, TDownloadPageCreator m_WorkerFactory)
    : FDataProcessTask(std::make_unique<TDataProcessTask>(m_DataPath, m_SourceDataType, std::move(m_WorkerFactory))) {
  FDataProcessTask->SetOnModuleStatusChange([this](TModuleType type, TModuleStatus status) { DoModuleStatusChange(type, status); });
}

TDigTask::~TDigTask() {
  // The pipeline's stages may still report while it goes; nobody listens any more.
  FDataProcessTask->SetOnModuleStatusChange({});
  FDataProcessTask.reset();
}

TDigTask::TStartStopScope::TStartStopScope(const TDigTask& task, const char* call) : TTaskRunScope(&task) {
  if (!Entered())
    QoroLogWrapper::Error(std::string(call) + " of the task " + task.DataProcessTask().TaskPath() +
                          " was asked for while a Start or Stop of it runs; the running call goes on.");
}

void TDigTask::SetOnModuleStatusChange(TModuleStatusEvent listener) {
  std::lock_guard<std::mutex> guard(FListenerLock);
  FOnModuleStatusChange = std::move(listener);
}

void TDigTask::SetOnTaskStatusChange(TTaskStatusEvent listener) {
  std::lock_guard<std::mutex> guard(FListenerLock);
  FOnTaskStatusChange = std::move(listener);
}

void TDigTask::DoModuleStatusChange(TModuleType m_ModuleType, TModuleStatus m_Status) {
  TModuleStatusEvent listener;
  {
    std::lock_guard<std::mutex> guard(FListenerLock);
    listener = FOnModuleStatusChange;
  }
  if (listener)
    listener(m_ModuleType, m_Status);
}

void TDigTask::SetTaskStatus(TGitTaskStatus m_Status) {
  if (m_Status == ts_Stopping) {
    TGitTaskStatus current = FTaskStatus.load();
    do {
      if (current == ts_Stopped)
        return;
    } while (!FTaskStatus.compare_exchange_weak(current, m_Status));
  } else {
    FTaskStatus.store(m_Status);
  }
  {
    std::lock_guard<std::mutex> guard(FWakeLock);
    ++FStatusVersion;
  }
  FWake.notify_all();
  TTaskStatusEvent listener;
  {
    std::lock_guard<std::mutex> guard(FListenerLock);
    listener = FOnTaskStatusChange;
  }
  if (listener)
    listener(m_Status);
}

std::string TDigTask::ResultWriteStop() const {
  std::lock_guard<std::mutex> guard(FStopReasonLock);
  return FResultWriteStop;
}

void TDigTask::SleepPoll() {
  std::unique_lock<std::mutex> guard(FWakeLock);
  const uint64_t version = FStatusVersion;
  FWake.wait_for(guard, std::chrono::milliseconds(FFinishPollMs.load()), [&] { return FStatusVersion != version; });
}

void TDigTask::WaitUntilAllOver() {
  // 1. Until the user stops the task or the pipeline has run dry. The idle check reads six things one
  // after another while records move; a second idle check with no record moved in between rules out a
  // record that slipped past the first.
  bool idleBefore = false;
  int64_t totalBefore = -1;
  {
    std::lock_guard<std::mutex> guard(FStopReasonLock);
    FResultWriteStop.clear();
  }
  // A pipeline stopped already whose save failed never runs dry: it holds its records for the next try.
  // (After a stop that saved, the stop's own ts_Stopping ends the wait, so that it is announced first.)
  const auto stoppedUnsaved = [this] { return FDataProcessTask->Stopped() && !FDataProcessTask->SaveError().empty(); };
  while (Status() != ts_Stopping && !stoppedUnsaved()) {
    if (FDataProcessTask->ResultWritesFailing()) {
      const std::string error = FDataProcessTask->ResultFile().WriteError();
      if (!error.empty()) {
        QoroLogWrapper::Error(FDataProcessTask->TaskPath() + ": the task stops, its results cannot be written: " + error);
        std::lock_guard<std::mutex> guard(FStopReasonLock);
        FResultWriteStop = error;
        break;
      }
    }
    bool over = false;
    try {
      if (FDataProcessTask->AllDataCacheAndProcessAreOver()) {
        const int64_t total = FDataProcessTask->ActivityTotal();
        over = idleBefore && total == totalBefore;
        idleBefore = true;
        totalBefore = total;
      } else {
        idleBefore = false;
      }
    } catch (const std::exception& e) {
      QoroLogWrapper::Error(std::string("The idle check of the task failed: ") + e.what());
      idleBefore = false;
    }
    if (over)
      break;
    if (Status() == ts_Stopping || stoppedUnsaved())
      break;
    SleepPoll();
  }
  // 2. A failure here (a cache file that cannot be written, say) must not keep the run from ending.
  try {
    FDataProcessTask->Stop();
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("Stopping the crawl pipeline failed: ") + e.what());
  } catch (...) {
    QoroLogWrapper::Error("Stopping the crawl pipeline failed");
  }
  // 3. Every stage ends once its input is shut down.
  while (!FDataProcessTask->AllDataProcesserFinshed())
    SleepPoll();
  // 4.
  SetTaskStatus(ts_Stopped);
}
