#pragma once
// The common base of the collection tasks (search task, start-URL task): it owns the task's crawl
// pipeline, carries the task status that drives the crawl window's Start, Stop and Export actions,
// forwards the pipeline's stage status changes, answers the window's counters and provides the finishing
// step that decides when a run is over and brings the pipeline down.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "DataProcess.Task.h"

enum TGitTaskStatus { ts_Initial, ts_Running, ts_Stopping, ts_Stopped };

// "ts_Running"; "" for a value outside the type.
const char* EnumName(TGitTaskStatus value);
bool TryEnumValue(std::string_view name, TGitTaskStatus& value);

using TTaskStatusEvent = std::function<void(TGitTaskStatus m_Status)>;

class TDigTask {
public:
  // Builds the task's crawl pipeline in m_DataPath (see TDataProcessTask).
  TDigTask(const std::string& m_DataPath, const TSourceDataType& m_SourceDataType, bool m_IsMock);
  // The same with a worker factory of the caller's (tests, benchmarks).
  TDigTask(const std::string& m_DataPath, const TSourceDataType& m_SourceDataType, TDownloadPageCreator m_WorkerFactory);
  // A descendant ends its source loop and its finishing step before the base goes.
  virtual ~TDigTask();
  TDigTask(const TDigTask&) = delete;
  TDigTask& operator=(const TDigTask&) = delete;

  // Whether the task may be started now.
  virtual bool CanStart() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // The window's views and log.
  virtual void SetUIOutputParam(const TFromWebTaskUIOuputParam& m_Param) = 0;

  TGitTaskStatus Status() const { return FTaskStatus.load(); }

  // Why the task's saved parameters could not be read ("" when they could): such a task cannot start,
  // and nothing writes its parameters over the file it came from. Set by the registry on the main thread
  // when it loads the task.
  const std::string& ParamError() const { return FParamError; }
  // The error behind ParamError, for the user's words, and where a copy of the file was kept ("" none).
  const std::exception_ptr& ParamErrorCause() const { return FParamErrorCause; }
  const std::string& ParamErrorKeptAs() const { return FParamErrorKeptAs; }
  void SetParamError(std::string reason, std::exception_ptr cause = nullptr, std::string keptAs = {}) {
    FParamError = std::move(reason);
    FParamErrorCause = std::move(cause);
    FParamErrorKeptAs = std::move(keptAs);
  }

  // The listeners run on the thread that raises the change (a stage's thread, the finishing step's thread
  // or the main thread) and hand it to the main thread themselves. The module listener runs inside the
  // pipeline's status lock.
  void SetOnModuleStatusChange(TModuleStatusEvent listener);
  void SetOnTaskStatusChange(TTaskStatusEvent listener);

  // Stores the status, then calls the task status listener with it on the calling thread, also when the
  // value is unchanged. The one exception keeps a finished run finished: ts_Stopping asked for after the
  // finishing step has set ts_Stopped (a user stop that raced the natural end) changes nothing and raises
  // nothing.
  void SetTaskStatus(TGitTaskStatus m_Status);

  // The finishing step, run on a background thread once the task's source is running or done:
  //  1. while the status is not ts_Stopping, the pipeline has not been stopped with a failed save and it
  //     is not idle, wait one poll period (tested before the first wait); the pipeline counts as idle only
  //     when two checks in a row find it idle with no record moved in between; results that have waited
  //     too long for the result file end the wait too (see ResultWriteStop);
  //  2. stop the pipeline (a failure is logged; the caches are shut down already, so the stages end);
  //  3. wait, one poll period at a time, until every stage has ended;
  //  4. ts_Stopped.
  // A stage in the middle of a download delays step 3 by up to the download's time-out.
  void WaitUntilAllOver();
  // Why the last run ended by itself before its work was done ("" when it did not): its results could
  // not be written to the result file. Any thread.
  std::string ResultWriteStop() const;
  // The poll period of the finishing step (default 1000 ms).
  void SetFinishPollMs(int ms) { FFinishPollMs.store(ms); }
  int FinishPollMs() const { return FFinishPollMs.load(); }

  // The window's counters, straight from the pipeline.
  int64_t GetDataCount(TDataCacheType m_DataCacheType) const { return FDataProcessTask->GetDataCount(m_DataCacheType); }
  int64_t GetDataCapacity(TDataCacheType m_DataCacheType) const { return FDataProcessTask->GetDataCapacity(m_DataCacheType); }
  int64_t GetAllDataCount(TDataCacheType m_DataCacheType) const { return FDataProcessTask->GetAllDataCount(m_DataCacheType); }
  int64_t GetProcessingCount(TModuleType m_ModuleType) const { return FDataProcessTask->GetProcessingCount(m_ModuleType); }
  int64_t GetProcessingErrorCount(TModuleType m_ModuleType) const { return FDataProcessTask->GetProcessingErrorCount(m_ModuleType); }
  int32_t GetResultCount() const { return FDataProcessTask->GetResultCount(); }
  size_t GetUnwrittenResultCount() const { return FDataProcessTask->GetUnwrittenResultCount(); }
  void OutputCSVFile(const std::string& m_FileName) { FDataProcessTask->OutputCSVFile(m_FileName); }

  TDataProcessTask& DataProcessTask() { return *FDataProcessTask; }
  const TDataProcessTask& DataProcessTask() const { return *FDataProcessTask; }

protected:
  // Held by a descendant's Start and Stop for their whole run. When the calling thread already runs a
  // Start or Stop of this task (a step that its wait serves asks again), Entered() is false, the nested
  // call is logged, and the descendant returns without doing anything.
  class TStartStopScope : public TTaskRunScope {
  public:
    TStartStopScope(const TDigTask& task, const char* call);
  };

  // Called by the pipeline on a stage's thread.
  void DoModuleStatusChange(TModuleType m_ModuleType, TModuleStatus m_Status);

private:
  // Sleeps one poll period; a change of the status ends it early.
  void SleepPoll();

  std::atomic<TGitTaskStatus> FTaskStatus{ts_Initial};
  std::string FParamError;
  std::exception_ptr FParamErrorCause;
  std::string FParamErrorKeptAs;
  mutable std::mutex FListenerLock;
  TModuleStatusEvent FOnModuleStatusChange;
  TTaskStatusEvent FOnTaskStatusChange;
  std::unique_ptr<TDataProcessTask> FDataProcessTask;

  std::atomic<int> FFinishPollMs{1000};
  std::mutex FWakeLock;
  std::condition_variable FWake;
  uint64_t FStatusVersion = 0; // under FWakeLock
  mutable std::mutex FStopReasonLock;
  std::string FResultWriteStop; // under FStopReasonLock
};
