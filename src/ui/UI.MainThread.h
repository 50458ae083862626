#pragma once
// The main-thread interface on Qt's event loop: what the running program installs (after the
// QApplication exists, on the GUI thread) so that core code can reach the GUI thread.
#include <QObject>
#include <thread>

#include "Utils.MainThread.h"

class TQtMainThread final : public IMainThread {
public:
  // Must be created on the GUI thread.
  TQtMainThread();
  ~TQtMainThread() override;

  // Queued to Qt's event loop; never blocks.
  void post(std::function<void()> fn) override;
  // Runs fn on the GUI thread and waits for it (inline when called there); rethrows what fn throws.
  // Throws std::runtime_error when the application object no longer exists.
  void invoke(std::function<void()> fn) override;
  bool isMainThread() const override;
  // Processes the GUI thread's pending events (only when called on the GUI thread).
  void processPending() override;

private:
  QObject* FTarget; // lives on the GUI thread; queued calls are delivered to it
  std::thread::id FOwner;
};
