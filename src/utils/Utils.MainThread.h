#pragma once
// The one road from background threads to the main (GUI) thread.
//
// Core code never talks to Qt: it posts work through IMainThread. The program installs a Qt-backed
// implementation; tests and headless tools install TQueueMainThread and drain it themselves.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class IMainThread {
public:
  virtual ~IMainThread() = default;
  // Queues fn to run on the main thread; never blocks.
  virtual void post(std::function<void()> fn) = 0;
  // Runs fn on the main thread and waits for it; runs inline when called on the main thread.
  // An exception thrown by fn is rethrown to the caller.
  virtual void invoke(std::function<void()> fn) = 0;
  virtual bool isMainThread() const = 0;
  // Runs what is queued so far, and nothing else: no event of the window system (input, timers, deferred
  // deletes) is delivered inside it. Every wait loop on the main thread calls it on each pass, so a
  // background thread blocked in invoke() can never deadlock the waiter, and the wait can never re-enter
  // the call it waits in.
  virtual void processPending() = 0;
};

// Installs the process-wide implementation (done once at start-up, before any background thread).
void InstallMainThread(std::shared_ptr<IMainThread> impl);
// The installed implementation; throws std::logic_error when none is installed.
IMainThread& MainThread();
bool MainThreadInstalled();

// A plain queue owned by the thread that created it. Used by tests and by programs without windows.
class TQueueMainThread final : public IMainThread {
public:
  TQueueMainThread();
  void post(std::function<void()> fn) override;
  void invoke(std::function<void()> fn) override;
  bool isMainThread() const override;
  void processPending() override;

  // Waits up to timeoutMs for at least one queued item, then runs everything queued.
  // Returns the number of items run. Must be called on the owning thread.
  size_t WaitAndProcess(int timeoutMs);
  size_t PendingCount() const;

private:
  void RunBatch(std::deque<std::function<void()>>& batch);

  std::thread::id FOwner;
  mutable std::mutex FLock;
  std::condition_variable FSignal;
  std::deque<std::function<void()>> FQueue;
};
