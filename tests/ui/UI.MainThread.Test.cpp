#include <gtest/gtest.h>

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

} // namespace
