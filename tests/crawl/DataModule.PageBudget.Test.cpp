#include "DataModule.PageBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

// Admits a page of bytes on a thread of its own; Done() once Admit has returned.
class TWaiter {
public:
  TWaiter(TPageBudget& budget, size_t bytes) : FText(bytes, 'p') {
    FThread = std::thread([this, &budget] {
      FPage = budget.Admit(FText);
      FDone.store(true);
    });
  }
  ~TWaiter() { FThread.join(); }
  bool Done() const { return FDone.load(); }
  std::shared_ptr<const std::string>& Page() { return FPage; }

private:
  std::string FText;
  std::shared_ptr<const std::string> FPage;
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

TEST(PageBudget, PagesWaitInTurnForRoomThatTheirLastCopyGivesBack) {
  auto budget = TPageBudget::Create(100);
  std::string first(60, 'a');
  std::shared_ptr<const std::string> a = budget->Admit(first);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, std::string(60, 'a'));
  EXPECT_EQ(budget->Used(), 60u);

  // 50 does not fit beside 60; 10 would, but waits its turn behind it.
  TWaiter fifty(*budget, 50);
  ASSERT_TRUE(PumpUntil([&] { return budget->Waiting() == 1; }));
  TWaiter ten(*budget, 10);
  ASSERT_TRUE(PumpUntil([&] { return budget->Waiting() == 2; }));
  EXPECT_FALSE(fifty.Done());
  EXPECT_FALSE(ten.Done());

  // A copy keeps the room; the last copy gives it back.
  std::shared_ptr<const std::string> copy = a;
  a.reset();
  EXPECT_EQ(budget->Used(), 60u);
  copy.reset();
  ASSERT_TRUE(PumpUntil([&] { return fifty.Done() && ten.Done(); }));
  EXPECT_EQ(budget->Used(), 60u);
  EXPECT_EQ(budget->Peak(), 60u);

  // A page larger than the whole budget waits until nothing is held, then passes alone.
  TWaiter large(*budget, 250);
  ASSERT_TRUE(PumpUntil([&] { return budget->Waiting() == 1; }));
  fifty.Page().reset();
  EXPECT_EQ(budget->Waiting(), 1u);
  ten.Page().reset();
  ASSERT_TRUE(PumpUntil([&] { return large.Done(); }));
  ASSERT_TRUE(large.Page());
  EXPECT_EQ(budget->Used(), 250u);
  large.Page().reset();
  EXPECT_EQ(budget->Used(), 0u);
  EXPECT_EQ(budget->Peak(), 250u);
}

TEST(PageBudget, CloseLetsEveryWaiterPassAtOnceUntilOpen) {
  auto budget = TPageBudget::Create(10);
  std::string full(10, 'f');
  std::shared_ptr<const std::string> held = budget->Admit(full);
  std::vector<std::unique_ptr<TWaiter>> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(std::make_unique<TWaiter>(*budget, 5));
  ASSERT_TRUE(PumpUntil([&] { return budget->Waiting() == 3; }));
  budget->Close();
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& waiter : waiters)
      if (!waiter->Done())
        return false;
    return true;
  }));
  for (auto& waiter : waiters)
    EXPECT_TRUE(waiter->Page());
  EXPECT_EQ(budget->Waiting(), 0u);
  EXPECT_EQ(budget->Used(), 25u);
  for (auto& waiter : waiters)
    waiter->Page().reset();

  budget->Open();
  TWaiter late(*budget, 5);
  ASSERT_TRUE(PumpUntil([&] { return budget->Waiting() == 1; }));
  held.reset();
  ASSERT_TRUE(PumpUntil([&] { return late.Done(); }));
  EXPECT_EQ(budget->Used(), 5u);
}

} // namespace
