#include "DataModule.PageBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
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

// A page kept from before (loaded at a start) takes its room at once, past the limit if need be; bodies
// wait until its last copy goes.
TEST(PageBudget, AKeptPageIsChargedAtOnceAndBodiesWaitForIt) {
  auto budget = TPageBudget::Create(100);
  std::shared_ptr<const std::string> kept = budget->Charge(std::make_shared<const std::string>(150, 'k'));
  EXPECT_EQ(*kept, std::string(150, 'k'));
  EXPECT_EQ(budget->Used(), 150u);
  std::shared_ptr<const std::string> copy = kept;
  TWaiter later(*budget, 10);
  ASSERT_TRUE(PumpUntil([&] { return budget->Waiting() == 1; }));
  kept.reset();
  EXPECT_EQ(budget->Used(), 150u);
  copy.reset();
  ASSERT_TRUE(PumpUntil([&] { return later.Done(); }));
  EXPECT_EQ(budget->Used(), 10u);
  EXPECT_EQ(budget->Peak(), 150u);
}

// A body that counts the wakes it gets.
struct TCountedBody {
  explicit TCountedBody(TPageBudget& budget) : Body(budget.BeginBody()) {
    Body->SetWake([this] { Wakes.fetch_add(1); });
  }
  // Takes room in pieces of step up to bytes; the bytes it got.
  size_t Take(size_t bytes, size_t step) {
    size_t got = 0;
    while (got < bytes && Body->TryTake(std::min(step, bytes - got)))
      got += std::min(step, bytes - got);
    return got;
  }
  std::atomic<int> Wakes{0};
  std::unique_ptr<TPageBudget::TBody> Body;
};

// Bodies arriving side by side take room as they come, but later ones leave enough for the first to grow to
// the largest body: it can always finish, and the whole never passes the budget.
TEST(PageBudget, LaterBodiesLeaveTheFirstRoomToFinish) {
  auto budget = TPageBudget::Create(100);
  budget->SetLargestBody(60);
  TCountedBody first(*budget), second(*budget), third(*budget);
  EXPECT_EQ(second.Take(20, 10), 20u);
  EXPECT_EQ(third.Take(50, 10), 20u); // 40 held: the first may still need 60
  EXPECT_EQ(second.Take(10, 10), 0u);
  EXPECT_EQ(budget->Waiting(), 2u);
  EXPECT_EQ(first.Take(60, 10), 60u);
  EXPECT_EQ(budget->Used(), 100u);

  // The first becomes a page; the second, first now, is woken, but pages hold room it must wait for.
  std::string text(60, 'a');
  std::shared_ptr<const std::string> page = first.Body->Admit(text);
  EXPECT_EQ(*page, std::string(60, 'a'));
  EXPECT_GE(second.Wakes.load(), 1);
  EXPECT_EQ(second.Take(10, 10), 0u);
  const int wakes = second.Wakes.load();
  page.reset();
  EXPECT_GT(second.Wakes.load(), wakes);
  EXPECT_EQ(second.Take(40, 10), 40u);
  EXPECT_EQ(budget->Used(), 80u);

  // A body that goes without a page gives its room back; a text shorter than its body keeps only its size.
  third.Body.reset();
  EXPECT_EQ(budget->Used(), 60u);
  std::string shorter(50, 'b');
  page = second.Body->Admit(shorter);
  EXPECT_EQ(budget->Used(), 50u);
  page.reset();
  EXPECT_EQ(budget->Used(), 0u);
  EXPECT_EQ(budget->Peak(), 100u);
}

// A body larger than the whole budget passes alone: the later bodies take nothing meanwhile, and the first
// goes past the limit only once no page holds room.
TEST(PageBudget, ABodyLargerThanTheBudgetArrivesAlone) {
  auto budget = TPageBudget::Create(100);
  std::string small(30, 's');
  std::shared_ptr<const std::string> page = budget->Admit(small);
  TCountedBody large(*budget), later(*budget);
  EXPECT_EQ(later.Take(1, 1), 0u);
  EXPECT_EQ(large.Take(250, 10), 70u);
  page.reset();
  EXPECT_GE(large.Wakes.load(), 1);
  EXPECT_EQ(large.Take(180, 10), 180u);
  EXPECT_EQ(budget->Used(), 250u);
  EXPECT_EQ(later.Take(1, 1), 0u);
  std::string text(250, 'l');
  page = large.Body->Admit(text);
  // Later bodies wait for the large page to go.
  EXPECT_EQ(later.Take(1, 1), 0u);
  page.reset();
  EXPECT_EQ(later.Take(100, 10), 100u);
  EXPECT_EQ(budget->Peak(), 250u);

  // A stop wakes a waiting body and shuts it out: it gets no room the budget has not got, while a page's
  // text passes at once.
  std::string full(100, 'f');
  page = later.Body->Admit(full);
  TCountedBody last(*budget);
  EXPECT_EQ(last.Take(1, 1), 0u);
  EXPECT_FALSE(last.Body->Shut());
  EXPECT_EQ(budget->Waiting(), 1u);
  budget->Close();
  EXPECT_GE(last.Wakes.load(), 1);
  EXPECT_EQ(last.Take(50, 10), 0u);
  EXPECT_TRUE(last.Body->Shut());
  EXPECT_EQ(budget->Waiting(), 0u);
  EXPECT_EQ(budget->Used(), 100u);
  std::string more(50, 'm');
  EXPECT_NE(budget->Admit(more), nullptr);
  // Room that came back serves a body of the stopping task as ever.
  page.reset();
  EXPECT_EQ(last.Take(50, 10), 50u);
}

// Many workers receive bodies of several pieces side by side, each pausing while it has no room, and two
// analysis threads free the pages: every body arrives (none waits for the others for ever) and the bytes
// held never pass the budget.
TEST(PageBudget, ManyBodiesInPiecesNeverPassTheBudgetAndAllArrive) {
  constexpr size_t Limit = 150;
  constexpr size_t Largest = 60;
  constexpr int Workers = 12;
  constexpr int BodiesEach = 20;
  auto budget = TPageBudget::Create(Limit);
  budget->SetLargestBody(Largest);
  std::mutex queueLock;
  std::condition_variable queued;
  std::deque<std::shared_ptr<const std::string>> pages;
  std::atomic<int> arrived{0};
  std::atomic<bool> ending{false};

  std::vector<std::thread> threads;
  for (int w = 0; w < Workers; ++w)
    threads.emplace_back([&, w] {
      for (int b = 0; b < BodiesEach; ++b) {
        const size_t bytes = 10 + static_cast<size_t>((w * 7 + b * 13) % 51); // 10..60
        std::mutex lock;
        std::condition_variable wake;
        bool woken = false;
        std::unique_ptr<TPageBudget::TBody> body = budget->BeginBody();
        body->SetWake([&] {
          std::lock_guard<std::mutex> guard(lock);
          woken = true;
          wake.notify_one();
        });
        for (size_t got = 0; got < bytes;) {
          const size_t piece = std::min<size_t>(7, bytes - got);
          if (body->TryTake(piece)) {
            got += piece;
            continue;
          }
          std::unique_lock<std::mutex> guard(lock);
          wake.wait(guard, [&] { return woken; });
          woken = false;
        }
        body->SetWake(nullptr);
        std::string text(bytes, 'x');
        std::shared_ptr<const std::string> page = body->Admit(text);
        {
          std::lock_guard<std::mutex> guard(queueLock);
          pages.push_back(std::move(page));
        }
        queued.notify_one();
        arrived.fetch_add(1);
      }
    });
  for (int a = 0; a < 2; ++a)
    threads.emplace_back([&] {
      for (;;) {
        std::unique_lock<std::mutex> guard(queueLock);
        queued.wait(guard, [&] { return !pages.empty() || ending.load(); });
        if (pages.empty())
          return;
        std::shared_ptr<const std::string> page = std::move(pages.front());
        pages.pop_front();
        guard.unlock();
        page.reset();
      }
    });
  const bool allArrived = PumpUntil([&] { return arrived.load() == Workers * BodiesEach; }, 120000);
  {
    std::lock_guard<std::mutex> guard(queueLock);
    ending.store(true);
  }
  queued.notify_all();
  if (!allArrived)
    budget->Close(); // lets the threads end, so that the failure is reported
  for (auto& thread : threads)
    thread.join();
  EXPECT_TRUE(allArrived);
  EXPECT_LE(budget->Peak(), Limit);
  EXPECT_EQ(budget->Used(), 0u);
}

} // namespace
