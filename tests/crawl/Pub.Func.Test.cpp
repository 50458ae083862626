/*
 * Exercises the PubFunc helpers: WaitFor's polling, its time-out exception and how it treats the
 * main-thread queue; OpenURL's check of an address before it reaches a replaceable launcher; the
 * data folder under the documents root; RunAsyncTask handing completion and errors to the main
 * thread; and QoroAssert. Tests that swap a process-wide hook, the URL launcher or the default
 * error handler, set it back to empty before they end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Pub.Func.h"
#include "TestSupport.h"
#include "Utils.IO.h"

namespace {

using namespace std::chrono_literals;

TEST(WaitFor, ChecksEveryTenMillisecondsAfterTenQuickChecksUntilTheTimeOut) {
  int checks = 0;
  const auto started = std::chrono::steady_clock::now();
  try {
    PubFunc::WaitFor(1, "x", [&] {
      ++checks;
      return false;
    });
    // Reached only if WaitFor returns instead of throwing.
    FAIL() << "no time-out";
  } catch (const TWaitTimedOut& e) {
    // The message is "Wait timed out " followed by the caption passed in.
    EXPECT_STREQ(e.what(), "Wait timed out x");
  }
  const auto took = std::chrono::steady_clock::now() - started;
  // Ten checks a millisecond apart (a thread just started is mostly up by then), then a hundred 10 ms apart.
  EXPECT_EQ(checks, 110);
  // The bounds leave slack around the one-second limit for sleep overshoot.
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 3s);
}

TEST(WaitFor, ReturnsAsSoonAsTheConditionHolds) {
  int checks = 0;
  // The condition holds on its third call, so WaitFor returns at once and does not throw.
  EXPECT_NO_THROW(PubFunc::WaitFor(60, "never shown", [&] { return ++checks == 3; }));
  EXPECT_EQ(checks, 3);

  checks = 0;
  try {
    // This throws even though the condition would hold on its first call.
    PubFunc::WaitFor(0, "FromURL Stop", [&] { return ++checks > 0; });
    FAIL() << "no time-out";
  } catch (const TWaitTimedOut& e) {
    EXPECT_STREQ(e.what(), "Wait timed out FromURL Stop");
  }
  EXPECT_EQ(checks, 0); // with 0 seconds nothing is checked
}

TEST(WaitFor, MainThreadWaitServesBlockingHandOvers) {
  std::atomic<bool> done{false};
  // A background loop that hands something to the main thread and waits for it, as a window's status line
  // does, while the main thread waits for that loop.
  std::thread worker([&] {
    // invoke blocks this thread until the main thread runs the lambda. If WaitFor did not serve
    // the main queue, done would stay false and the wait would time out after 2 s.
    MainThread().invoke([] {});
    done = true;
  });
  EXPECT_NO_THROW(PubFunc::WaitFor(2, "worker", [&] { return done.load(); }));
  worker.join();
}

TEST(WaitFor, OtherThreadsLeaveTheMainThreadQueueAlone) {
  std::atomic<bool> ran{false};
  // Posted before the worker waits. A WaitFor on another thread must not run it, so ran stays
  // false until PumpUntil serves the queue here.
  MainThread().post([&] { ran = true; });
  std::thread worker([] {
    int checks = 0;
    PubFunc::WaitFor(1, "worker", [&] { return ++checks == 5; });
  });
  worker.join();
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(PumpUntil([&] { return ran.load(); }, 1000));
}

TEST(OpenURL, OnlyWebAddressesAreOpened) {
  std::vector<std::string> opened;
  // The launcher records each URL it is handed, so no browser starts.
  PubFunc::SetURLLauncher([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  struct TCase {
    const char* url;
    bool opens;
  };
  // Only http and https addresses with a host are accepted, whatever the case of the scheme. An
  // empty host, an "@" without a host, a blank, a line break or a leading space each reject the
  // address.
  const TCase cases[] = {
      {"", false},
      {"http://a.test/", true},
      {"HTTPS://A.test:8443/p?q=1#f", true},
      {"http://user@a.test/", true},
      {"http://[::1]:8080/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://a.test/", false},
      {"/home/user/x.desktop", false},
      {"http://", false},
      {"http:///path", false},
      {"http://:80/", false},
      {"http://@/", false},
      {"http://a.test/a b", false},
      {"http://a.test/\n--help", false},
      {" http://a.test/", false},
  };
  for (const auto& c : cases) {
    opened.clear();
    EXPECT_EQ(PubFunc::OpenURL(c.url), c.opens) << c.url;
    // An accepted address reaches the launcher once and unchanged; a rejected one never reaches
    // it.
    EXPECT_EQ(opened, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
  }
  PubFunc::SetURLLauncher([](const std::string&) { return false; });
  EXPECT_FALSE(PubFunc::OpenURL("http://a.test/")); // the launcher could not start
  // Clears the hook, because the lambda above refers to this test's local vector.
  PubFunc::SetURLLauncher({});
}

TEST(DataDir, LiesUnderTheDocumentsFolder) {
  // The test main points the documents root into the build tree.
  const std::string dir = PubFunc::GetDataDir();
  // Passing 0 to rfind makes this a prefix check.
  ASSERT_EQ(dir.rfind(QORO_TEST_BINARY_DIR, 0), 0u) << dir;
  EXPECT_EQ(dir, GetQoroPath().GetDocDir("QoroVentrisk") + "Data/");
  EXPECT_TRUE(dir.ends_with("/QoroVentrisk/Data/"));
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // Only the owner may read, write and enter the folder.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(PubFunc::GetDataDir(), dir);
}

TEST(RunAsyncTask, CompletionAndFailureReachTheMainThread) {
  std::atomic<bool> worked{false};
  bool completedOnMain = false;
  // The completion lambda records whether it runs on the main thread, and PumpUntil serves the
  // queue that delivers it.
  TaskHandle working = PubFunc::RunAsyncTask([&] { worked = true; }, [&] { completedOnMain = MainThread().isMainThread(); });
  EXPECT_TRUE(PumpUntil([&] { return completedOnMain; }, 2000));
  EXPECT_TRUE(worked.load());
  EXPECT_TRUE(working.wait(1000)); // the worker has left the hand-over before the queue may go away

  std::string reported;
  Async::SetDefaultErrorHandler([&](const std::string& message) { reported = message; });
  // With no completion given, the exception's message goes to the default error handler.
  TaskHandle failing = PubFunc::RunAsyncTask([] { throw std::runtime_error("boom"); });
  EXPECT_TRUE(PumpUntil([&] { return reported == "boom"; }, 2000));
  EXPECT_TRUE(failing.wait(1000));
  Async::SetDefaultErrorHandler({});
}

TEST(QoroAssert, ThrowsTheMessage) {
  EXPECT_NO_THROW(QoroAssert(true, "x"));
  try {
    QoroAssert(false, "Please Call InitCache First.");
    FAIL();
  } catch (const TAssertionError& e) {
    EXPECT_STREQ(e.what(), "Please Call InitCache First.");
  }
}

} // namespace
