#include "UI.MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <exception>
#include <condition_variable>
#include <stdexcept>

#include "Project.Log.h"

namespace {
std::atomic<bool> GClosed{false};
} // namespace

void TQtMainThread::Close() { GClosed.store(true); }

bool TQtMainThread::Closed() { return GClosed.load(); }

TQtMainThread::TQtMainThread() : FTarget(new TQtMainThreadTarget([this] { Drain(); })), FOwner(std::this_thread::get_id()) {}

TQtMainThread::~TQtMainThread() { delete FTarget; }

void TQtMainThread::post(std::function<void()> fn) {
  if (Closed())
    return;
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> guard(FLock);
    wasEmpty = FQueue.empty();
    FQueue.push_back(std::move(fn));
  }
  // One drain call serves everything queued until it runs.
  if (wasEmpty)
    QMetaObject::invokeMethod(FTarget, "Drain", Qt::QueuedConnection);
}

void TQtMainThread::Drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> guard(FLock);
    batch.swap(FQueue);
  }
  if (Closed())
    return;
  for (auto& fn : batch) {
    // Qt's event loop must not be left by an exception; a failing step is logged and the rest run.
    try {
      fn();
    } catch (const std::exception& error) {
      QoroLogWrapper::Error(std::string("A main-thread step failed: ") + error.what());
    } catch (...) {
      QoroLogWrapper::Error("A main-thread step failed");
    }
  }
}

void TQtMainThread::invoke(std::function<void()> fn) {
  if (isMainThread()) {
    fn();
    return;
  }
  if (!QCoreApplication::instance() || Closed())
    throw std::runtime_error("The main thread no longer runs its event loop");
  // The caller takes the failure out of the shared state itself, so that the exception is released on
  // the caller's side, after everything the GUI thread did with it.
  struct TWait {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    std::exception_ptr Error;
  };
  auto wait = std::make_shared<TWait>();
  post([&fn, wait] {
    std::exception_ptr error;
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> guard(wait->Lock);
    wait->Error = std::move(error);
    wait->Finished = true;
    wait->Done.notify_all();
  });
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(wait->Lock);
    // Once closed, the step is never run: the caller is let go.
    while (!wait->Done.wait_for(lock, std::chrono::milliseconds(50), [&] { return wait->Finished; }))
      if (Closed())
        throw std::runtime_error("The main thread no longer runs its event loop");
    error = std::move(wait->Error);
  }
  if (error)
    std::rethrow_exception(error);
}

bool TQtMainThread::isMainThread() const { return std::this_thread::get_id() == FOwner; }

namespace {
// How deep the GUI thread is inside processPending, that is inside a wait for its own threads.
thread_local int GServingWait = 0;
} // namespace

bool TQtMainThread::ServingAWait() { return GServingWait > 0; }

void TQtMainThread::RunOutsideAWait(std::function<void()> step) {
  if (!ServingAWait() || !QCoreApplication::instance()) {
    step();
    return;
  }
  QTimer::singleShot(0, QCoreApplication::instance(), std::move(step));
}

void TQtMainThread::processPending() {
  if (!isMainThread())
    return;
  // Only the program's own queued steps: the callers wait for threads of their own, often inside a call
  // that Qt's events could undo (a window's destructor, a deferred delete, a task call), so no event of
  // Qt's (input, timers, deferred deletes, repaints) is delivered here. The windows go on once the wait is
  // over; a long wait belongs on a worker thread, not here.
  ++GServingWait;
  struct TLeave {
    ~TLeave() { --GServingWait; }
  } leave;
  Drain();
}
