#pragma once
// Background work with its completion or failure delivered on the main thread.
//
// Every call gets its own thread (long-running loops must never wait for a free pool slot). The
// completion step, or the failure step, is queued to the main thread through IMainThread.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>

// Completed: the work returned; Failed: it threw (the failure went to the main thread, never to a waiter).
enum class TAsyncStatus { Running, Completed, Failed };

// The handle of one background work. Copies share the work; the last handle joins the thread. When every
// handle is gone before the work has ended, dropping them never blocks: the thread is joined by the next
// Run or by Async::JoinAll.
class TaskHandle {
public:
  TaskHandle() = default; // an empty handle counts as a completed work
  // Waits up to timeoutMs (negative: for ever) for the work to end; true when it has ended. Once it
  // returns true, the completion or failure step is already queued to the main thread. Never rethrows.
  bool wait(int timeoutMs = -1) const;
  // Asks the work to stop; the work sees it through the token it was given.
  void cancel() const;
  bool cancelled() const;
  TAsyncStatus status() const;
  bool valid() const { return static_cast<bool>(FState); }

  struct TState;

private:
  friend class Async;
  explicit TaskHandle(std::shared_ptr<TState> state) : FState(std::move(state)) {}
  std::shared_ptr<TState> FState;
};

// What a running work can ask about its own handle.
class TCancelToken {
public:
  bool cancelled() const { return FFlag && FFlag->load(); }

private:
  friend class Async;
  std::shared_ptr<std::atomic<bool>> FFlag;
};

class Async {
public:
  using TTask = std::function<void()>;
  using TTaskWithToken = std::function<void(const TCancelToken&)>;
  using TComplete = std::function<void()>;
  using TError = std::function<void(std::exception_ptr)>;

  // Starts the work at once on a thread of its own. On success `complete` (when given) is queued to the
  // main thread; on failure `error` (or, when empty, the default error handler) is queued to the main
  // thread with the exception. Steps run in the order they were queued. Without an installed main
  // thread the step runs on the worker.
  static TaskHandle Run(TTask task, TComplete complete = {}, TError error = {});
  static TaskHandle Run(TTaskWithToken task, TComplete complete = {}, TError error = {});

  // The handler for failures that have no error callback, called on the main thread with the failure's
  // message; the program installs one that shows an error box. Without one the failure is written to
  // the error log.
  static void SetDefaultErrorHandler(std::function<void(const std::string& message)> handler);

  // Shut-down: waits up to timeoutMs (negative: for ever) until every work has ended and joins the threads
  // no handle holds any more; false when works still run at the time-out.
  static bool JoinAll(int timeoutMs = -1);
  // Works started and not yet ended.
  static int RunningCount();
};

// The message of a captured exception ("Unknown exception" when it carries none).
std::string ExceptionMessage(std::exception_ptr error);
