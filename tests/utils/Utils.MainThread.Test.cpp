#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "Utils.MainThread.h"

namespace {

TEST(MainThreadTest, TheTestThreadIsTheMainThread) {
  EXPECT_TRUE(MainThreadInstalled());
  EXPECT_TRUE(MainThread().isMainThread());
  bool workerSees = true;
  std::thread([&] { workerSees = MainThread().isMainThread(); }).join();
  EXPECT_FALSE(workerSees);
}

TEST(MainThreadTest, InvokeOnTheMainThreadRunsInline) {
  TQueueMainThread queue;
  int value = 0;
  queue.invoke([&] { value = 1; });
  EXPECT_EQ(value, 1);
  EXPECT_EQ(queue.PendingCount(), 0u);
  EXPECT_THROW(queue.invoke([] { throw std::runtime_error("inline"); }), std::runtime_error);
}

TEST(MainThreadTest, InvokeFromAWorkerRunsOnTheMainThreadWhileItPumps) {
  TQueueMainThread queue;
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    queue.invoke([&] { ranOnMain = queue.isMainThread(); });
    returned = true;
  });
  // The worker waits until the main thread runs its step.
  while (!returned)
    queue.WaitAndProcess(5);
  worker.join();
  EXPECT_TRUE(ranOnMain);
}

TEST(MainThreadTest, InvokeCarriesTheExceptionBackToTheWorker) {
  TQueueMainThread queue;
  std::promise<std::string> caught;
  auto message = caught.get_future();
  std::thread worker([&] {
    try {
      queue.invoke([] { throw std::runtime_error("failed on main"); });
      caught.set_value("no exception");
    } catch (const std::runtime_error& e) {
      caught.set_value(e.what());
    }
  });
  while (message.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    queue.WaitAndProcess(5);
  worker.join();
  EXPECT_EQ(message.get(), "failed on main");
}

TEST(MainThreadTest, PostNeverBlocksAndRunsInOrder) {
  TQueueMainThread queue;
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      queue.post([&order, i] { order.push_back(i); });
  });
  worker.join(); // nobody pumped: posting returned anyway
  EXPECT_EQ(queue.PendingCount(), 100u);
  queue.processPending();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(order[i], i);
}

TEST(MainThreadTest, ProcessPendingRunsOnlyWhatWasQueuedBefore) {
  TQueueMainThread queue;
  std::vector<std::string> order;
  queue.post([&] {
    order.push_back("first");
    queue.post([&] { order.push_back("posted while running"); });
  });
  queue.processPending();
  EXPECT_EQ(order, (std::vector<std::string>{"first"}));
  EXPECT_EQ(queue.PendingCount(), 1u);
  queue.processPending();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "posted while running"}));
}

TEST(MainThreadTest, AFailingStepKeepsTheRestInOrder) {
  TQueueMainThread queue;
  std::vector<int> order;
  queue.post([&] { order.push_back(1); });
  queue.post([] { throw std::runtime_error("step 2"); });
  queue.post([&] { order.push_back(3); });
  queue.post([&] { order.push_back(4); });
  EXPECT_THROW(queue.processPending(), std::runtime_error);
  EXPECT_EQ(order, (std::vector<int>{1}));
  queue.post([&] { order.push_back(5); }); // queued after the failure: runs after 3 and 4
  queue.processPending();
  EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 5}));
}

TEST(MainThreadTest, WaitAndProcessWakesOnPost) {
  TQueueMainThread queue;
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.post([&] { ran = true; });
  });
  size_t count = 0;
  for (int i = 0; i < 100 && count == 0; ++i)
    count = queue.WaitAndProcess(50);
  worker.join();
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(ran);
  EXPECT_EQ(queue.WaitAndProcess(1), 0u); // nothing queued: returns after the time-out
}

TEST(MainThreadTest, ManyWorkersInvokeConcurrently) {
  TQueueMainThread queue;
  int counter = 0; // touched only on the main thread
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        queue.invoke([&] { ++counter; });
      ++finished;
    });
  while (finished < 8)
    queue.WaitAndProcess(5);
  for (std::thread& w : workers)
    w.join();
  EXPECT_EQ(counter, 400);
}

} // namespace
