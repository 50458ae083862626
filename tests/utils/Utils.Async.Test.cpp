#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "Utils.Async.h"

namespace {

// Counts the calls of the default error handler while a test runs, then removes it again.
class AsyncTest : public ::testing::Test {
protected:
  void SetUp() override {
    Async::SetDefaultErrorHandler([this](const std::string& message) {
      FDefaultCalls.push_back(message);
      FDefaultOnMain = FDefaultOnMain && MainThread().isMainThread();
    });
  }
  void TearDown() override {
    Async::SetDefaultErrorHandler({});
    TestMainThread()->processPending();
  }

  std::vector<std::string> FDefaultCalls; // touched on the main thread only
  bool FDefaultOnMain = true;
};

TEST_F(AsyncTest, CompletionRunsOnTheMainThreadWhenItIsDrained) {
  std::atomic<std::thread::id> workerId{};
  std::thread::id completionId{};
  bool completed = false;
  TaskHandle handle = Async::Run([&] { workerId = std::this_thread::get_id(); }, [&] {
    completionId = std::this_thread::get_id();
    completed = true;
  });
  ASSERT_TRUE(handle.wait(5000));
  // The work has ended and its completion is queued, but it runs only when the main thread drains.
  EXPECT_FALSE(completed);
  EXPECT_EQ(handle.status(), TAsyncStatus::Completed);
  ASSERT_TRUE(PumpUntil([&] { return completed; }));
  EXPECT_EQ(completionId, std::this_thread::get_id());
  EXPECT_NE(completionId, workerId.load());
  EXPECT_TRUE(FDefaultCalls.empty());
}

TEST_F(AsyncTest, FailureWithoutErrorCallbackGoesToTheDefaultHandlerOnce) {
  bool completed = false;
  TaskHandle handle = Async::Run([] { throw std::runtime_error("disk full"); }, [&] { completed = true; });
  ASSERT_TRUE(handle.wait(5000)); // waiting never rethrows: the failure does not reach the waiter
  EXPECT_EQ(handle.status(), TAsyncStatus::Failed);
  EXPECT_TRUE(FDefaultCalls.empty()); // not before the main thread drains
  ASSERT_TRUE(PumpUntil([&] { return !FDefaultCalls.empty(); }));
  TestMainThread()->WaitAndProcess(20);
  EXPECT_EQ(FDefaultCalls, (std::vector<std::string>{"disk full"}));
  EXPECT_TRUE(FDefaultOnMain);
  EXPECT_FALSE(completed);
}

TEST_F(AsyncTest, ErrorCallbackGetsTheFailureOnTheMainThread) {
  std::string message;
  bool onMain = false;
  bool completed = false;
  Async::Run([] { throw std::invalid_argument("bad keyword"); }, [&] { completed = true; },
             [&](std::exception_ptr error) {
               message = ExceptionMessage(error);
               onMain = MainThread().isMainThread();
             });
  ASSERT_TRUE(PumpUntil([&] { return !message.empty(); }));
  EXPECT_EQ(message, "bad keyword");
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(completed);
  EXPECT_TRUE(FDefaultCalls.empty());
}

TEST_F(AsyncTest, AFailureThatIsNoStandardExceptionIsReportedToo) {
  Async::Run([] { throw 42; });
  ASSERT_TRUE(PumpUntil([&] { return !FDefaultCalls.empty(); }));
  EXPECT_EQ(FDefaultCalls, (std::vector<std::string>{"Unknown exception"}));
  EXPECT_EQ(ExceptionMessage(nullptr), "");
}

TEST_F(AsyncTest, CancelIsSeenByTheWork) {
  std::atomic<bool> started{false};
  TaskHandle handle = Async::Run([&](const TCancelToken& token) {
    started = true;
    while (!token.cancelled())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!started)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(handle.wait(20)); // still running
  EXPECT_EQ(handle.status(), TAsyncStatus::Running);
  EXPECT_FALSE(handle.cancelled());
  handle.cancel();
  EXPECT_TRUE(handle.cancelled());
  EXPECT_TRUE(handle.wait(5000));
  EXPECT_EQ(handle.status(), TAsyncStatus::Completed);
}

TEST_F(AsyncTest, AnEmptyHandleCountsAsEnded) {
  const TaskHandle handle;
  EXPECT_FALSE(handle.valid());
  EXPECT_TRUE(handle.wait(0));
  EXPECT_EQ(handle.status(), TAsyncStatus::Completed);
  handle.cancel();
  EXPECT_FALSE(handle.cancelled());
}

TEST_F(AsyncTest, FireAndForgetWorkStillCompletes) {
  std::atomic<int> ran{0};
  int completions = 0;
  for (int i = 0; i < 20; ++i)
    Async::Run([&] { ++ran; }, [&] { ++completions; }); // the handle is dropped at once
  ASSERT_TRUE(PumpUntil([&] { return completions == 20; }));
  EXPECT_EQ(ran.load(), 20);
  // The threads without a handle are joined by the next Run or here; a test ends with none left.
  EXPECT_TRUE(Async::JoinAll(10000));
}

TEST_F(AsyncTest, CompletionsOfSequentialWorkRunInOrder) {
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    TaskHandle handle = Async::Run([] {}, [&order, i] { order.push_back(i); });
    ASSERT_TRUE(handle.wait(5000)); // each completion is queued before the next work starts
  }
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 5; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(AsyncTest, TheLastHandleJoinsTheWork) {
  std::atomic<bool> finished{false};
  {
    TaskHandle handle = Async::Run([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      finished = true;
    });
    TaskHandle copy = handle;
    EXPECT_TRUE(copy.valid());
    EXPECT_TRUE(copy.wait(5000));
  }
  EXPECT_TRUE(finished);
}

// Works whose handles were dropped are never left running on their own: shut-down waits for them and joins
// their threads, and a time-out says so when one still runs.
TEST_F(AsyncTest, JoinAllWaitsForWorksWithoutHandlesAndJoinsThem) {
  std::atomic<bool> release{false};
  std::atomic<int> ended{0};
  for (int i = 0; i < 5; ++i)
    Async::Run([&] {
      while (!release.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ended;
    });
  EXPECT_GE(Async::RunningCount(), 5);
  EXPECT_FALSE(Async::JoinAll(20)); // they still run
  release = true;
  EXPECT_TRUE(Async::JoinAll(30000));
  EXPECT_EQ(ended.load(), 5);
  EXPECT_EQ(Async::RunningCount(), 0);
  TestMainThread()->processPending();
}

} // namespace
