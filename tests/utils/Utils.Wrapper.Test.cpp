#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Utils.Wrapper.h"

namespace {

TEST(QoroClockTest, FixedTimeUntilCleared) {
  TqoroClock clock;
  const auto before = std::chrono::system_clock::now();
  EXPECT_GE(clock.Now(), before);
  const TqoroClock::TimePoint fixed = std::chrono::system_clock::from_time_t(86400 * 365);
  clock.SetNow(fixed);
  EXPECT_EQ(clock.Now(), fixed);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(clock.Now(), fixed);
  clock.ClearNow();
  EXPECT_GE(clock.Now(), before);
  EXPECT_EQ(&GetQoroClock(), &GetQoroClock());
}

TEST(QoroRandomTest, ScriptedValuesCycleAndAreCappedBelowTheRange) {
  struct TCase {
    std::vector<int> script;
    int range;
    std::vector<int> draws;
  } cases[] = {
      {{5, 1}, 3, {2, 1, 2, 1}},
      {{0, 9}, 10, {0, 9, 0, 9}},
      {{-4}, 3, {-4, -4}}, // a negative value is returned unchanged
      {{3}, 3, {2}},       // equal to the range: range - 1
  };
  for (const TCase& c : cases) {
    TQoroRandom random;
    random.SetRandomIndex(c.script);
    std::vector<int> draws;
    for (size_t i = 0; i < c.draws.size(); ++i)
      draws.push_back(random.Random(c.range));
    EXPECT_EQ(draws, c.draws);
  }
}

TEST(QoroRandomTest, SetRandomIndexRestartsAndClearGoesBackToChance) {
  TQoroRandom random;
  random.SetRandomIndex({1, 2, 3});
  EXPECT_EQ(random.Random(10), 1);
  random.SetRandomIndex({7, 8});
  EXPECT_EQ(random.Random(10), 7);
  random.ClearRandomIndex();
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    const int value = random.Random(5);
    ASSERT_GE(value, 0);
    ASSERT_LT(value, 5);
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 5u); // every value turns up
  EXPECT_EQ(random.Random(1), 0);
  EXPECT_EQ(random.Random(0), 0);
}

TEST(QoroRandomTest, RandomFrom) {
  const std::vector<std::string> values{"a", "b", "c"};
  TQoroRandom random;
  random.SetRandomIndex({1, 7, -2, 0});
  EXPECT_EQ(random.RandomFrom(values), "b");
  EXPECT_EQ(random.RandomFrom(values), "c"); // limited to the last element
  EXPECT_EQ(random.RandomFrom(values), "a"); // a negative index: the first
  EXPECT_EQ(random.RandomFrom(values), "a");
  EXPECT_EQ(random.RandomFrom(values), "b"); // the script cycles
  random.ClearRandomIndex();
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i)
    seen.insert(random.RandomFrom(values));
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_THROW(random.RandomFrom({}), std::invalid_argument);
  random.SetRandomIndex({0});
  EXPECT_THROW(random.RandomFrom({}), std::invalid_argument);
}

// The one generator is drawn from many threads at once (download workers, engines): the lock keeps
// that free of data races, which the ThreadSanitizer build checks.
TEST(QoroRandomTest, TheSharedGeneratorServesManyThreads) {
  TQoroRandom& random = GetQoroRandom();
  random.ClearRandomIndex();
  std::atomic<int> outOfRange{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const int value = random.Random(62);
        if (value < 0 || value >= 62)
          ++outOfRange;
        if (random.RandomFrom({"x", "y"}).size() != 1)
          ++outOfRange;
      }
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(outOfRange.load(), 0);
  EXPECT_EQ(&GetQoroRandom(), &random);
}

} // namespace
