#include "Utils.MainThread.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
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
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  post([fn = std::move(fn), done]() {
    try {
      fn();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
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
