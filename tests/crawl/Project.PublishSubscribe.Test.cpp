#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Project.PublishSubscribe.h"
#include "TestSupport.h"

namespace {

struct TPing {
  int value = 0;
};
struct TOther {};

TEST(PublishSubscribeTest, DispatchesByKindInSubscriptionOrder) {
  TEventBus bus;
  std::vector<std::string> calls;
  auto a = bus.Subscribe<TPing>([&](const std::shared_ptr<TPing>& e) { calls.push_back("a" + std::to_string(e->value)); });
  auto other = bus.Subscribe<TOther>([&](const std::shared_ptr<TOther>&) { calls.push_back("other"); });
  auto b = bus.Subscribe<TPing>([&](const std::shared_ptr<TPing>& e) { calls.push_back("b" + std::to_string(e->value)); });
  bus.Post(std::make_shared<TPing>(TPing{7}));
  EXPECT_EQ(calls, (std::vector<std::string>{"a7", "b7"}));
  EXPECT_EQ(bus.SubscriberCount<TPing>(), 2u);
  a.Unsubscribe();
  EXPECT_FALSE(a.Active());
  bus.Post(std::make_shared<TPing>(TPing{8}));
  EXPECT_EQ(calls.back(), "b8");
  EXPECT_EQ(calls.size(), 3u);
}

TEST(PublishSubscribeTest, PostingWithoutSubscribersDoesNothing) {
  TEventBus bus;
  EXPECT_NO_THROW(bus.Post(std::make_shared<TPing>()));
  {
    auto scoped = bus.Subscribe<TPing>([](const std::shared_ptr<TPing>&) {});
    EXPECT_EQ(bus.SubscriberCount<TPing>(), 1u);
  }
  EXPECT_EQ(bus.SubscriberCount<TPing>(), 0u); // the destructor ended it
}

TEST(PublishSubscribeTest, MovedSubscriptionStaysRegisteredOnce) {
  TEventBus bus;
  int calls = 0;
  TEventBus::TSubscription kept;
  {
    auto temp = bus.Subscribe<TPing>([&](const std::shared_ptr<TPing>&) { ++calls; });
    kept = std::move(temp);
  }
  bus.Post(std::make_shared<TPing>());
  EXPECT_EQ(calls, 1);
  kept = bus.Subscribe<TPing>([&](const std::shared_ptr<TPing>&) { calls += 10; }); // ends the first one
  bus.Post(std::make_shared<TPing>());
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(bus.SubscriberCount<TPing>(), 1u);
}

TEST(PublishSubscribeTest, HandlerRunsOnThePostingThreadBeforePostReturns) {
  TEventBus bus;
  std::thread::id seen;
  auto sub = bus.Subscribe<TPing>([&](const std::shared_ptr<TPing>&) { seen = std::this_thread::get_id(); });
  std::thread::id poster;
  bool deliveredBeforeReturn = false;
  std::thread t([&] {
    poster = std::this_thread::get_id();
    bus.Post(std::make_shared<TPing>());
    deliveredBeforeReturn = seen == poster;
  });
  t.join();
  EXPECT_TRUE(deliveredBeforeReturn);
}

TEST(PublishSubscribeTest, FailingHandlerDoesNotStopTheOthers) {
  TEventBus bus;
  int later = 0;
  auto bad = bus.Subscribe<TPing>([](const std::shared_ptr<TPing>&) { throw std::runtime_error("window gone"); });
  auto good = bus.Subscribe<TPing>([&](const std::shared_ptr<TPing>&) { ++later; });
  EXPECT_THROW(bus.Post(std::make_shared<TPing>()), std::runtime_error);
  EXPECT_EQ(later, 1);
}

TEST(PublishSubscribeTest, HandlerMayEndItsOwnSubscription) {
  TEventBus bus;
  int calls = 0;
  TEventBus::TSubscription sub;
  sub = bus.Subscribe<TPing>([&](const std::shared_ptr<TPing>&) {
    ++calls;
    sub.Unsubscribe();
  });
  bus.Post(std::make_shared<TPing>());
  bus.Post(std::make_shared<TPing>());
  EXPECT_EQ(calls, 1);
}

TEST(PublishSubscribeTest, NoCallAfterUnsubscribeReturnsWhileOthersPost) {
  for (int round = 0; round < 20; ++round) {
    TEventBus bus;
    std::atomic<bool> ended{false};
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};
    auto sub = bus.Subscribe<TPing>([&](const std::shared_ptr<TPing>&) {
      ++calls;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      if (ended.load())
        ++lateCalls;
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
      posters.emplace_back([&] {
        while (!stop.load())
          bus.Post(std::make_shared<TPing>());
      });
    while (calls.load() < 4)
      std::this_thread::yield();
    std::thread closer([&] {
      sub.Unsubscribe();
      ended = true;
    });
    closer.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop = true;
    for (auto& p : posters)
      p.join();
    EXPECT_EQ(lateCalls.load(), 0);
  }
}

TEST(PublishSubscribeTest, MainThreadUnsubscribeServesAHandlerWaitingForTheMainThread) {
  TEventBus bus;
  std::atomic<bool> entered{false};
  std::atomic<bool> uiUpdated{false};
  auto sub = bus.Subscribe<TPing>([&](const std::shared_ptr<TPing>&) {
    entered = true;
    MainThread().invoke([&] { uiUpdated = true; }); // as a window shows its line
  });
  std::thread worker([&] { bus.Post(std::make_shared<TPing>()); });
  while (!entered.load())
    std::this_thread::yield();
  sub.Unsubscribe(); // on the main thread: must keep serving the handler's invoke
  EXPECT_TRUE(uiUpdated.load());
  worker.join();
}

} // namespace
