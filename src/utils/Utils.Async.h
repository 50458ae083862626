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

enum class TAsyncStatus { Running, Completed, Failed };

class TaskHandle {
public:
  TaskHandle() = default;
  // Waits up to timeoutMs (negative: for ever) for the work to end; true when it has ended.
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

  // Starts the work at once. On success `complete` (when given) is queued to the main thread; on failure
  // `error` (or, when empty, the default error handler) is queued to the main thread with the exception.
  static TaskHandle Run(TTask task, TComplete complete = {}, TError error = {});
  static TaskHandle Run(TTaskWithToken task, TComplete complete = {}, TError error = {});

  // The handler for failures that have no error callback; the program shows an error box. By default
  // the failure is written to the error log.
  static void SetDefaultErrorHandler(std::function<void(const std::string& message)> handler);
};

// The message of a captured exception ("Unknown exception" when it carries none).
std::string ExceptionMessage(std::exception_ptr error);
