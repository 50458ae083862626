#pragma once
// The main-thread interface on Qt's event loop: what the running program installs (after the
// QApplication exists, on the GUI thread) so that core code can reach the GUI thread.
//
// Posted steps wait in a queue of their own, guarded by a standard mutex; Qt only carries a "drain"
// call (without data) to the GUI thread. Every hand-over between threads is thus ordered by that
// mutex, which also keeps the steps in the order they were posted.
#include <QObject>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "Utils.MainThread.h"

// Receives the drain calls on the GUI thread.
class TQtMainThreadTarget final : public QObject {
  Q_OBJECT
public:
  explicit TQtMainThreadTarget(std::function<void()> drain) : FDrain(std::move(drain)) {}
public slots:
  void Drain() { FDrain(); }

private:
  std::function<void()> FDrain;
};

class TQtMainThread final : public IMainThread {
public:
  // Must be created on the GUI thread.
  TQtMainThread();
  ~TQtMainThread() override;

  // Queued to the GUI thread; never blocks.
  void post(std::function<void()> fn) override;
  // Runs fn on the GUI thread and waits for it (inline when called there); rethrows what fn throws.
  // Throws std::runtime_error when the application object no longer exists.
  void invoke(std::function<void()> fn) override;
  bool isMainThread() const override;
  // Runs the queued steps, and nothing of Qt's own events (only on the GUI thread): see ServingAWait.
  void processPending() override;
  // True on the GUI thread while it runs queued steps from inside a wait (processPending). A step that
  // would open a box of its own (a nested event loop) leaves it for the event loop then: such a loop
  // would deliver input, timers and deferred deletes inside the call that waits.
  static bool ServingAWait();
  // Runs step now, or, when called from inside a wait (ServingAWait), once Qt's event loop runs again.
  // For steps that open a modal window. GUI thread only.
  static void RunOutsideAWait(std::function<void()> step);
  // Hands nothing more to Qt, for good (the program ends without its event loop, or Qt goes): what is
  // queued and what is posted from now on is dropped, and invoke throws, also to a caller that waits in it
  // already. Any thread.
  static void Close();
  static bool Closed();

private:
  void Drain();

  TQtMainThreadTarget* FTarget;
  std::thread::id FOwner;
  std::mutex FLock;
  std::deque<std::function<void()>> FQueue;
};
