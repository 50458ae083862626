// Ends from outside, each in a child process of its own (signal handlers and a closed main thread are for
// the whole process).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>

#include "QtTestApp.h"
#include "UI.MainThread.h"
#include "UI.OutsideEnd.h"

namespace {

// Runs Qt's event loop until done, for at most limit.
void RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class OutsideEndTest : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A signal comes to the event loop as one call with its number, and the process goes on.
TEST_P(OutsideEndTest, ASignalBecomesOneCallOnTheEventLoop) {
  const int signal = GetParam();
  EXPECT_EXIT(
      {
        TestQtApp();
        int calls = 0;
        int number = 0;
        OutsideEnd::WatchSignals([&](int came) {
          ++calls;
          number = came;
        });
        ::raise(signal);
        RunEventsUntil([&] { return calls > 0; });
        RunEventsUntil([] { return false; }, std::chrono::milliseconds(200)); // no second call
        std::fprintf(stderr, "calls %d, signal %d\n", calls, number);
        std::_Exit(calls == 1 && number == signal ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "calls 1, signal " + std::to_string(signal));
}

// A second signal, while the end the first one asked for is under way, ends the process at once.
TEST_P(OutsideEndTest, ASecondSignalEndsTheProcessAtOnce) {
  const int signal = GetParam();
  EXPECT_EXIT(
      {
        TestQtApp();
        bool ending = false;
        OutsideEnd::WatchSignals([&](int) { ending = true; });
        ::raise(signal);
        RunEventsUntil([&] { return ending; });
        ::raise(signal);
        std::_Exit(ending ? 3 : 4);
      },
      ::testing::KilledBySignal(signal), "");
}

INSTANTIATE_TEST_SUITE_P(TermIntHup, OutsideEndTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// Once closed, the main thread hands nothing more to Qt: a step queued before or posted after never runs,
// and a thread that waits in invoke is let go with an exception.
TEST(QtMainThreadClosed, RunsNothingMoreAndLetsAWaitingCallerGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TestQtApp();
        TQtMainThread mainThread;
        std::atomic<int> ran{0};
        mainThread.post([&] { ++ran; });
        std::atomic<bool> letGo{false};
        std::thread caller([&] {
          try {
            mainThread.invoke([&] { ++ran; });
          } catch (const std::runtime_error&) {
            letGo = true;
          }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        TQtMainThread::Close();
        caller.join();
        mainThread.post([&] { ++ran; });
        mainThread.processPending();
        RunEventsUntil([] { return false; }, std::chrono::milliseconds(200));
        std::fprintf(stderr, "ran %d, let go %d\n", ran.load(), letGo.load() ? 1 : 0);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "ran 0, let go 1");
}

} // namespace
