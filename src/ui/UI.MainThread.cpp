#include "UI.MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <exception>
#include <future>
#include <stdexcept>

#include "Project.Log.h"

TQtMainThread::TQtMainThread() : FTarget(new TQtMainThreadTarget([this] { Drain(); })), FOwner(std::this_thread::get_id()) {}

TQtMainThread::~TQtMainThread() { delete FTarget; }

void TQtMainThread::post(std::function<void()> fn) {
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
  if (!QCoreApplication::instance())
    throw std::runtime_error("The main thread no longer runs its event loop");
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  post([&fn, done] {
    try {
      fn();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
}

bool TQtMainThread::isMainThread() const { return std::this_thread::get_id() == FOwner; }

void TQtMainThread::processPending() {
  if (!isMainThread())
    return;
  Drain();
  if (QCoreApplication::instance())
    QCoreApplication::processEvents();
}
