#include <gtest/gtest.h>

#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "QtTestApp.h"
#include "UI.MainThread.h"

namespace {

bool ProcessUntil(TQtMainThread& mainThread, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    mainThread.processPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class QtMainThreadTest : public ::testing::Test {
protected:
  void SetUp() override { TestQtApp(); }
};

TEST_F(QtMainThreadTest, PostedStepsRunOnTheGuiThreadInOrder) {
  TQtMainThread mainThread;
  EXPECT_TRUE(mainThread.isMainThread());
  std::vector<int> order; // touched only on the GUI thread
  std::atomic<bool> otherIsMain{true};
  std::thread poster([&] {
    otherIsMain = mainThread.isMainThread();
    for (int i = 0; i < 100; ++i)
      mainThread.post([&order, i, &mainThread] {
        if (mainThread.isMainThread())
          order.push_back(i);
      });
  });
  poster.join();
  EXPECT_FALSE(otherIsMain);
  ASSERT_TRUE(ProcessUntil(mainThread, [&] { return order.size() == 100; }));
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST_F(QtMainThreadTest, PostedStepsAlsoRunFromQtsOwnEventLoop) {
  TQtMainThread mainThread;
  std::atomic<bool> ran{false};
  std::thread poster([&] { mainThread.post([&] { ran = true; }); });
  poster.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ran && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents();
  EXPECT_TRUE(ran);
}

TEST_F(QtMainThreadTest, InvokeWaitsForTheGuiThreadAndRethrows) {
  TQtMainThread mainThread;
  std::atomic<bool> finished{false};
  bool ranOnMain = false;
  std::string error;
  std::thread caller([&] {
    mainThread.invoke([&] { ranOnMain = mainThread.isMainThread(); });
    try {
      mainThread.invoke([] { throw std::runtime_error("step failed"); });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    finished = true;
  });
  ASSERT_TRUE(ProcessUntil(mainThread, [&] { return finished.load(); }));
  caller.join();
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(error, "step failed");
}

TEST_F(QtMainThreadTest, InvokeOnTheGuiThreadRunsInline) {
  TQtMainThread mainThread;
  int calls = 0;
  mainThread.invoke([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(mainThread.invoke([] { throw std::logic_error("inline"); }), std::logic_error);
}

TEST_F(QtMainThreadTest, AFailingPostedStepDoesNotStopTheOthers) {
  TQtMainThread mainThread;
  int after = 0;
  mainThread.post([] { throw std::runtime_error("broken step"); });
  mainThread.post([&] { ++after; });
  mainThread.processPending();
  EXPECT_EQ(after, 1);
}

// Runs a step when it receives a posted event of its own, as a window's handler runs inside the event loop.
class TPostedHandler final : public QObject {
public:
  explicit TPostedHandler(std::function<void()> step) : FStep(std::move(step)) {}
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User)
      return QObject::event(event);
    FStep();
    return true;
  }

private:
  std::function<void()> FStep;
};

// Counts the keys it receives.
class TKeyCounter final : public QWidget {
public:
  int Keys = 0;

protected:
  void keyPressEvent(QKeyEvent*) override { ++Keys; }
};

// A wait on the GUI thread inside an event handler (a window's teardown, say) serves the program's own
// steps and nothing of Qt's: a deferred delete, a key or a timer waiting meanwhile is delivered only once
// the handler has returned to the event loop.
TEST_F(QtMainThreadTest, AWaitServesTheProgramsStepsAndNoneOfQtsEvents) {
  TQtMainThread mainThread;
  TKeyCounter keys;
  bool stepRan = false;
  bool timerFired = false;
  bool checked = false;
  QEventLoop loop;
  QPointer<QObject> doomed = new QObject;
  TPostedHandler handler([&] {
    QCoreApplication::postEvent(&keys, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));
    QTimer::singleShot(0, &keys, [&] { timerFired = true; });
    mainThread.post([&] { stepRan = true; });
    mainThread.processPending();
    EXPECT_TRUE(stepRan);
    EXPECT_FALSE(doomed.isNull()) << "a deferred delete ran inside the wait";
    EXPECT_EQ(keys.Keys, 0) << "a key was delivered inside the wait";
    EXPECT_FALSE(timerFired) << "a timer fired inside the wait";
    checked = true;
  });
  // The handler's event comes first; the deferred delete, posted outside any event loop, waits behind it.
  QCoreApplication::postEvent(&handler, new QEvent(QEvent::User));
  doomed->deleteLater();
  QTimer quit;
  QObject::connect(&quit, &QTimer::timeout, &loop, [&] {
    if (checked && doomed.isNull() && keys.Keys == 1 && timerFired)
      loop.quit();
  });
  quit.start(5);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_TRUE(checked);
  // Afterwards the event loop delivers all of them.
  EXPECT_TRUE(doomed.isNull());
  EXPECT_EQ(keys.Keys, 1);
  EXPECT_TRUE(timerFired);
}

} // namespace
