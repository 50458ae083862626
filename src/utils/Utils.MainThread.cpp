#include "Utils.MainThread.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>

namespace {
std::mutex GInstallLock;
std::shared_ptr<IMainThread> GMainThread;
std::atomic<IMainThread*> GMainThreadRaw{nullptr};
} // namespace

void InstallMainThread(std::shared_ptr<IMainThread> impl) {
  std::lock_guard<std::mutex> guard(GInstallLock);
  GMainThread = std::move(impl);
  GMainThreadRaw.store(GMainThread.get(), std::memory_order_release);
}

IMainThread& MainThread() {
  IMainThread* impl = GMainThreadRaw.load(std::memory_order_acquire);
  if (!impl)
    throw std::logic_error("The main-thread interface is not installed");
  return *impl;
}

bool MainThreadInstalled() { return GMainThreadRaw.load(std::memory_order_acquire) != nullptr; }

TQueueMainThread::TQueueMainThread() : FOwner(std::this_thread::get_id()) {}

void TQueueMainThread::post(std::function<void()> fn) {
  // Signal under the lock: once the main thread can see the item, the poster no longer touches the
  // queue, so the queue may go away as soon as its last item has run.
  std::lock_guard<std::mutex> guard(FLock);
  FQueue.push_back(std::move(fn));
  FSignal.notify_all();
}

void TQueueMainThread::invoke(std::function<void()> fn) {
  if (isMainThread()) {
    fn();
    return;
  }
  struct TInvokeState {
    std::mutex Lock;
    std::condition_variable Finished;
    bool Done = false;
    std::exception_ptr Failure;
  };
  auto state = std::make_shared<TInvokeState>();
  post([fn = std::move(fn), state]() {
    std::exception_ptr failure;
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
    // Handed over only after the catch block has ended, so the waiting thread holds the last reference
    // to the exception and nothing on this thread touches it any more.
    {
      std::lock_guard<std::mutex> guard(state->Lock);
      state->Failure = std::move(failure);
      state->Done = true;
    }
    state->Finished.notify_all();
  });
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> guard(state->Lock);
    state->Finished.wait(guard, [&] { return state->Done; });
    failure = std::move(state->Failure);
  }
  if (failure)
    std::rethrow_exception(failure);
}

bool TQueueMainThread::isMainThread() const { return std::this_thread::get_id() == FOwner; }

void TQueueMainThread::processPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> guard(FLock);
    batch.swap(FQueue);
  }
  RunBatch(batch);
}

size_t TQueueMainThread::WaitAndProcess(int timeoutMs) {
  std::deque<std::function<void()>> batch;
  {
    std::unique_lock<std::mutex> guard(FLock);
    FSignal.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return !FQueue.empty(); });
    batch.swap(FQueue);
  }
  const size_t count = batch.size();
  RunBatch(batch);
  return count;
}

void TQueueMainThread::RunBatch(std::deque<std::function<void()>>& batch) {
  while (!batch.empty()) {
    std::function<void()> fn = std::move(batch.front());
    batch.pop_front();
    try {
      fn();
    } catch (...) {
      // Keep what was not run yet, in order, ahead of anything queued meanwhile.
      std::lock_guard<std::mutex> guard(FLock);
      FQueue.insert(FQueue.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
      throw;
    }
  }
}

size_t TQueueMainThread::PendingCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FQueue.size();
}
