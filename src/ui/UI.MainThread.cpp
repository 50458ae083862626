#include "UI.MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <exception>
#include <stdexcept>

TQtMainThread::TQtMainThread() : FTarget(new QObject), FOwner(std::this_thread::get_id()) {}

TQtMainThread::~TQtMainThread() { delete FTarget; }

void TQtMainThread::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(FTarget, [fn = std::move(fn)]() { fn(); }, Qt::QueuedConnection);
}

void TQtMainThread::invoke(std::function<void()> fn) {
  if (isMainThread()) {
    fn();
    return;
  }
  if (!QCoreApplication::instance())
    throw std::runtime_error("The main thread no longer runs its event loop");
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      FTarget,
      [&fn, &error]() {
        try {
          fn();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error)
    std::rethrow_exception(error);
}

bool TQtMainThread::isMainThread() const { return std::this_thread::get_id() == FOwner; }

void TQtMainThread::processPending() {
  if (isMainThread() && QCoreApplication::instance())
    QCoreApplication::processEvents();
}
