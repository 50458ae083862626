#include "Utils.Async.h"

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Project.Log.h"
#include "Utils.MainThread.h"
#include "Utils.ThreadName.h"

namespace {

// The workers: how many run, and the threads of those whose every handle went before they ended (a worker
// cannot join itself, so its thread waits here for the next Run or for JoinAll).
struct TWorkers {
  std::mutex Lock;
  std::condition_variable Ended;
  int Running = 0;
  std::vector<std::thread> Orphans;
};

TWorkers& Workers() {
  static TWorkers* workers = new TWorkers; // never destroyed: workers may end during the exit
  return *workers;
}

void JoinOrphans() {
  std::vector<std::thread> orphans;
  {
    std::lock_guard<std::mutex> guard(Workers().Lock);
    orphans.swap(Workers().Orphans);
  }
  for (std::thread& orphan : orphans)
    orphan.join(); // each has finished its work or is about to
}

} // namespace

struct TaskHandle::TState {
  std::mutex Lock;
  std::condition_variable Ended;
  TAsyncStatus Status = TAsyncStatus::Running;
  std::shared_ptr<std::atomic<bool>> Cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread Worker;

  ~TState() {
    // The last reference may be dropped by the worker itself once it has finished.
    if (Worker.joinable()) {
      if (Worker.get_id() == std::this_thread::get_id()) {
        std::lock_guard<std::mutex> guard(Workers().Lock);
        Workers().Orphans.push_back(std::move(Worker));
      } else
        Worker.join();
    }
  }
};

namespace {
std::mutex GHandlerLock;
std::function<void(const std::string&)> GDefaultErrorHandler;

void ReportUnhandled(const std::string& message) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> guard(GHandlerLock);
    handler = GDefaultErrorHandler;
  }
  if (handler)
    handler(message);
  else
    QoroLogWrapper::Error(message);
}

void Deliver(std::function<void()> step) {
  if (MainThreadInstalled())
    MainThread().post(std::move(step));
  else
    step(); // no main thread (a tool without windows): run the step where the work ran
}
} // namespace

bool TaskHandle::wait(int timeoutMs) const {
  if (!FState)
    return true;
  std::unique_lock<std::mutex> guard(FState->Lock);
  const auto ended = [this] { return FState->Status != TAsyncStatus::Running; };
  if (timeoutMs < 0) {
    FState->Ended.wait(guard, ended);
    return true;
  }
  return FState->Ended.wait_for(guard, std::chrono::milliseconds(timeoutMs), ended);
}

void TaskHandle::cancel() const {
  if (FState)
    FState->Cancel->store(true);
}

bool TaskHandle::cancelled() const { return FState && FState->Cancel->load(); }

TAsyncStatus TaskHandle::status() const {
  if (!FState)
    return TAsyncStatus::Completed;
  std::lock_guard<std::mutex> guard(FState->Lock);
  return FState->Status;
}

TaskHandle Async::Run(TTask task, TComplete complete, TError error) {
  return Run([task = std::move(task)](const TCancelToken&) { task(); }, std::move(complete), std::move(error));
}

TaskHandle Async::Run(TTaskWithToken task, TComplete complete, TError error) {
  static std::once_flag atExit;
  // Works that ended without a handle are joined at the latest when the process exits.
  std::call_once(atExit, [] { std::atexit(JoinOrphans); });
  JoinOrphans();
  auto state = std::make_shared<TaskHandle::TState>();
  TCancelToken token;
  token.FFlag = state->Cancel;
  // The worker keeps the state alive until it has finished.
  std::lock_guard<std::mutex> guard(state->Lock);
  {
    std::lock_guard<std::mutex> workers(Workers().Lock);
    ++Workers().Running;
  }
  state->Worker = std::thread([keep = state, task = std::move(task), complete = std::move(complete), error = std::move(error), token]() mutable {
    // A work may name its thread for its job; until it does, the thread says what it is.
    SetThreadName("background");
    TAsyncStatus result = TAsyncStatus::Completed;
    std::exception_ptr failure;
    try {
      task(token);
    } catch (...) {
      failure = std::current_exception();
      result = TAsyncStatus::Failed;
    }
    try {
      // The failure moves into the main-thread step, so the exception is released there and nowhere else.
      if (failure) {
        if (error)
          Deliver([error = std::move(error), failure = std::move(failure)] { error(failure); });
        else
          Deliver([failure = std::move(failure)] { ReportUnhandled(ExceptionMessage(failure)); });
      } else if (complete) {
        Deliver(std::move(complete));
      }
    } catch (...) {
      QoroLogWrapper::Error("Async: could not deliver the result of a background work");
    }
    {
      std::lock_guard<std::mutex> lock(keep->Lock);
      keep->Status = result;
    }
    keep->Ended.notify_all();
    keep.reset();
    {
      std::lock_guard<std::mutex> workers(Workers().Lock);
      --Workers().Running;
    }
    Workers().Ended.notify_all();
  });
  return TaskHandle(state);
}

bool Async::JoinAll(int timeoutMs) {
  {
    std::unique_lock<std::mutex> guard(Workers().Lock);
    const auto idle = [] { return Workers().Running == 0; };
    if (timeoutMs < 0)
      Workers().Ended.wait(guard, idle);
    else if (!Workers().Ended.wait_for(guard, std::chrono::milliseconds(timeoutMs), idle))
      return false;
  }
  JoinOrphans();
  return true;
}

int Async::RunningCount() {
  std::lock_guard<std::mutex> guard(Workers().Lock);
  return Workers().Running;
}

void Async::SetDefaultErrorHandler(std::function<void(const std::string& message)> handler) {
  std::lock_guard<std::mutex> guard(GHandlerLock);
  GDefaultErrorHandler = std::move(handler);
}

std::string ExceptionMessage(std::exception_ptr error) {
  if (!error)
    return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}
