#include "DataProcess.h"

#include <chrono>

#include "Project.Log.h"
#include "Pub.Func.h"

TDataProcessCore::~TDataProcessCore() {
  // A concrete stage ends its loop in its own destructor; this only catches a stage that never ran.
  std::lock_guard<std::mutex> guard(FThreadLock);
  if (FThread.joinable())
    FThread.join();
}

void TDataProcessCore::SetDelay(int seconds) {
  QoroAssert(seconds < 60, "Delay too long. The task will be very slow.");
  FDelay.store(seconds);
}

void TDataProcessCore::SetLoopThreads(int count) {
  QoroAssert(count >= 1 && count <= MaxLoopThreads, "Loop threads out of range: " + std::to_string(count));
  FLoopThreads.store(count);
}

bool TDataProcessCore::DataProcessing() const {
  for (const std::atomic<bool>& busy : FBusy)
    if (busy.load())
      return true;
  return false;
}

void TDataProcessCore::SetOnModuleStatusChange(TModuleStatusInsetEvent listener) {
  std::lock_guard<std::mutex> guard(FCallbackLock);
  FOnModuleStatusChange = std::move(listener);
}

void TDataProcessCore::SetLogProc(TLogProc logProc) {
  std::lock_guard<std::mutex> guard(FCallbackLock);
  FLogProc = std::move(logProc);
}

void TDataProcessCore::Start() {
  {
    std::lock_guard<std::mutex> guard(FThreadLock);
    QoroAssert(!(FThread.joinable() && FModuleStatus.load() == ms_StartProcessing), ClassName() + " is running already");
    if (FThread.joinable())
      FThread.join();
    FRunStarted.store(false);
    {
      std::lock_guard<std::mutex> endGuard(FEndLock);
      FEndRequested = false;
    }
    FThread = std::thread([this] {
      SetThreadName(LoopThreadName(0));
      try {
        ProcessLoop();
      } catch (...) {
        // ProcessLoop guards every step; this only keeps a broken listener from ending the process.
        LogError("The loop ended with an unexpected failure");
        if (FModuleStatus.load() != ms_Stopped)
          FModuleStatus.store(ms_Stopped);
      }
    });
  }
  // The run counts as up once its loop has reported ms_StartProcessing, even if it has ended since.
  PubFunc::WaitFor(PubFunc::StartWaitSeconds(), ClassName() + " Data process running", [this] { return FRunStarted.load(); });
}

void TDataProcessCore::Join() {
  std::lock_guard<std::mutex> guard(FThreadLock);
  if (FThread.joinable())
    FThread.join();
}

void TDataProcessCore::EndLoop() {
  std::lock_guard<std::mutex> guard(FThreadLock);
  if (!FThread.joinable())
    return;
  {
    std::lock_guard<std::mutex> endGuard(FEndLock);
    FEndRequested = true;
  }
  FEndSignal.notify_all();
  if (FModuleStatus.load() != ms_Stopped)
    ShutDownInput();
  FThread.join();
}

void TDataProcessCore::LogDebug(const std::string& message) const {
  QoroLogWrapper::Debug(ClassName() + "_" + std::to_string(FThreadNo.load()) + " Processing: " + message, "DataProcess");
}

void TDataProcessCore::LogError(const std::string& message) const {
  QoroLogWrapper::Error(ClassName() + "_" + std::to_string(FThreadNo.load()) + " Processing: " + message);
}

void TDataProcessCore::LogToWindow(const std::string& line) const {
  TLogProc logProc;
  {
    std::lock_guard<std::mutex> guard(FCallbackLock);
    logProc = FLogProc;
  }
  if (logProc)
    logProc(line);
}

void TDataProcessCore::ReportStarted() {
  // Start() returns once FRunStarted is set: the status must already read ms_StartProcessing by then.
  FModuleStatus.store(ms_StartProcessing);
  FRunStarted.store(true);
  SetStatus(ms_StartProcessing);
}

void TDataProcessCore::ReportStopped() { SetStatus(ms_Stopped); }

void TDataProcessCore::SleepDelay() {
  const int delay = FDelay.load();
  if (delay <= 0)
    return;
  std::unique_lock<std::mutex> guard(FEndLock);
  FEndSignal.wait_for(guard, std::chrono::seconds(delay), [this] { return FEndRequested; });
}

void TDataProcessCore::SetStatus(TModuleStatus status) {
  // The status is visible before the listener runs, so a waiter never depends on the listener returning.
  FModuleStatus.store(status);
  TModuleStatusInsetEvent listener;
  {
    std::lock_guard<std::mutex> guard(FCallbackLock);
    listener = FOnModuleStatusChange;
  }
  if (!listener)
    return;
  try {
    listener(this, status);
  } catch (const std::exception& e) {
    LogError(std::string("Status listener failed: ") + e.what());
  } catch (...) {
    LogError("Status listener failed");
  }
}
