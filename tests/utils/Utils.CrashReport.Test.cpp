// The crash reporter, in child processes that die: a report with the cause and a backtrace is left in the
// folder, private to the user, and the process still ends as it would have.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

#include "TestSupport.h"
#include "Utils.CrashReport.h"

namespace {

[[noreturn]] void DieOf(int signal) {
  std::raise(signal);
  std::abort();
}

[[noreturn]] void ThrowUncaught() {
  // An exception that leaves a thread's function ends in std::terminate.
  std::thread([] { throw std::runtime_error("the queue is broken"); }).join();
  std::abort();
}

TEST(CrashReportDeathTest, FatalSignalsAndUncaughtExceptionsLeaveAReport) {
  struct TCase {
    const char* Name;
    void (*Crash)();
    int Signal;
    const char* Cause;
  };
  const TCase cases[] = {
      {"segmentation fault", [] { DieOf(SIGSEGV); }, SIGSEGV, "cause: SIGSEGV"},
      {"bus error", [] { DieOf(SIGBUS); }, SIGBUS, "cause: SIGBUS"},
      {"abort", [] { DieOf(SIGABRT); }, SIGABRT, "cause: SIGABRT"},
      {"uncaught exception", [] { ThrowUncaught(); }, SIGABRT, "the queue is broken"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string folder = dir.Str();
    EXPECT_EXIT(
        {
          TCrashReport::Install(folder, "qoro");
          c.Crash();
        },
        ::testing::KilledBySignal(c.Signal), "");
    const auto report = dir.Path() / "qoro.crash.log";
    ASSERT_TRUE(std::filesystem::exists(report));
    const std::string text = ReadFileBytes(report);
    EXPECT_NE(text.find(c.Cause), std::string::npos) << text;
    EXPECT_NE(text.find("backtrace:\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("cause:"), text.rfind("cause:")) << "one report per crash: " << text;
    struct stat info {};
    ASSERT_EQ(::stat(report.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

} // namespace
