// The crash reporter, in child processes that die: a report with the cause and a backtrace is left in the
// folder, private to the user, and the process still ends as it would have.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

#include "TestSupport.h"
#include "Utils.App.h"
#include "Utils.CrashReport.h"
#include "Utils.LogWriter.h"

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

// Runs crash in a child that has installed the crash reporter over dir (after prepare, when given); the
// child must die of signal. The path of its report.
std::filesystem::path CrashInAChild(const TTempDir& dir, void (*crash)(), int signal, void (*prepare)() = nullptr) {
  const std::string folder = dir.Str();
  EXPECT_EXIT(
      {
        if (prepare)
          prepare();
        TCrashReport::Install(folder, "qoro");
        crash();
      },
      ::testing::KilledBySignal(signal), "");
  return dir.Path() / "qoro.crash.log";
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
      {"uncaught exception", [] { ThrowUncaught(); }, SIGABRT, "cause: uncaught exception: std::runtime_error: the queue is broken\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const auto report = CrashInAChild(dir, c.Crash, c.Signal);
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

// Two faults in functions of the program, each with a name to find in the report: a write to an unmapped
// address, and a call through a null function pointer (no code at all where it lands).
__attribute__((noinline)) void QoroCrashTestWritesThroughABadPointer() {
  volatile uintptr_t address = 0x10;
  *reinterpret_cast<volatile int*>(address) = 1;
}

__attribute__((noinline)) void QoroCrashTestCallsANullFunction() {
  void (*volatile function)() = nullptr;
  function();
  asm volatile("" ::: "memory"); // a call, not a jump: the caller's frame stays
}

// The report of a fault names the faulting address and the function where it happened, as the first
// frame of the crashed thread's backtrace (the handler's own frames are not in it).
TEST(CrashReportDeathTest, AFaultIsReportedWhereItHappened) {
  struct TCase {
    const char* Name;
    void (*Crash)();
    const char* Function;
    const char* FaultAddress;
    const char* FirstFrame;
  };
  const TCase cases[] = {
      {"write through a bad pointer", QoroCrashTestWritesThroughABadPointer, "QoroCrashTestWritesThroughABadPointer",
       "fault address: 0x10\n", "  #0 0x"},
      {"call through a null pointer", QoroCrashTestCallsANullFunction, "QoroCrashTestCallsANullFunction",
       "fault address: 0x0\n", "  #0 0x0 (no code here: called or jumped to from the next frame)\n  #1 0x"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string text = ReadFileBytes(CrashInAChild(dir, c.Crash, SIGSEGV));
    EXPECT_NE(text.find("cause: SIGSEGV (address not mapped)\n"), std::string::npos) << text;
    EXPECT_NE(text.find(c.FaultAddress), std::string::npos) << text;
    const size_t frames = text.find("backtrace:\n");
    ASSERT_NE(frames, std::string::npos) << text;
    const size_t first = frames + std::strlen("backtrace:\n");
    EXPECT_EQ(text.compare(first, std::strlen(c.FirstFrame), c.FirstFrame), 0) << text;
    // The named function is the first frame with a name, on the first line that has one.
    const size_t named = text.find(c.Function, first);
    ASSERT_NE(named, std::string::npos) << text;
    const size_t line = text.rfind("  #", named);
    EXPECT_TRUE(text.compare(line, 5, "  #0 ") == 0 || text.compare(line, 5, "  #1 ") == 0) << text;
    EXPECT_EQ(text.find("OnFatalSignal", first), std::string::npos) << text;
    EXPECT_NE(text.find("tests_utils+0x", first), std::string::npos) << "the file offset for addr2line: " << text;
  }
}

// A fault two calls deep, in functions named as C++ names them: the report writes them as written, and
// the frame of the caller gives the line of its call.
volatile int GAfterTheCall = 0;
volatile int GArgument = 7; // not a constant: no copy of the functions made for one value

struct TFaultingWork {
  __attribute__((noinline)) static void Fault(int value) {
    QoroCrashTestWritesThroughABadPointer();
    GAfterTheCall = value;
  }
  static constexpr int CallLine = __LINE__ + 2;
  __attribute__((noinline)) static void Call(int value) {
    Fault(value);
    GAfterTheCall = value + 1; // the line of the return address
  }
};

// Whether the test program has line information for addr2line (a build with -g): asked for the place of
// a function of this file, it names a line of it.
bool HasLineInformation() {
  Dl_info info {};
  if (::dladdr(reinterpret_cast<void*>(&TFaultingWork::Call), &info) == 0 || !info.dli_fname)
    return false;
  const auto offset = reinterpret_cast<uintptr_t>(&TFaultingWork::Call) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%jx", static_cast<uintmax_t>(offset));
  // Without it addr2line still names the file, from the symbol table, but gives "?" for the line.
  const std::string where = CommandOutput("addr2line -e /proc/" + std::to_string(::getpid()) + "/exe " + hex);
  return std::regex_search(where, std::regex(R"(Utils\.CrashReport\.Test\.cpp:[0-9]+)"));
}

TEST(CrashReportDeathTest, FunctionsAreNamedAsWrittenAndACallerByItsCallSite) {
  TTempDir dir;
  const std::string text = ReadFileBytes(CrashInAChild(dir, [] { TFaultingWork::Call(GArgument); }, SIGSEGV));
  EXPECT_NE(text.find(" (anonymous namespace)::TFaultingWork::Fault(int)+0x"), std::string::npos) << text;
  // The caller's frame: its file offset, given to addr2line, is the line of the call.
  std::smatch caller;
  ASSERT_TRUE(std::regex_search(text, caller, std::regex(R"( \(anonymous namespace\)::TFaultingWork::Call\(int\)\+0x[0-9a-f]+ \((/[^+]+)\+(0x[0-9a-f]+)\)\n)")))
      << text;
  if (!HasLineInformation())
    GTEST_SKIP() << "the test program was built without line information (no -g, as in a Release build): "
                    "addr2line cannot name the line of the call";
  const std::string where = CommandOutput("addr2line -e '" + caller[1].str() + "' " + caller[2].str());
  EXPECT_NE(where.find("Utils.CrashReport.Test.cpp:" + std::to_string(TFaultingWork::CallLine)), std::string::npos) << where << text;
}

// A crash on one of the program's own threads names that thread for its job.
TEST(CrashReportDeathTest, TheCrashedThreadIsNamedForItsJob) {
  class TFaultingAppender final : public ILogAppender {
  public:
    void WriteLog(const TLogItem&) override { QoroCrashTestWritesThroughABadPointer(); }
  };
  TTempDir dir;
  const std::string text = ReadFileBytes(CrashInAChild(
      dir,
      [] {
        TLogWriter writer({std::make_shared<TFaultingAppender>()});
        writer.Error("the last line", "Error");
        writer.Flush();
      },
      SIGSEGV));
  EXPECT_NE(text.find("\"logwriter\"\ncause: SIGSEGV"), std::string::npos) << text;
}

// Two threads dying at once: the one that died first writes the whole report of its cause while the
// other waits, and the process ends of the first cause.
TEST(CrashReportDeathTest, TwoThreadsDyingAtOnceLeaveTheWholeReportOfTheFirst) {
  TTempDir dir;
  const std::string text = ReadFileBytes(CrashInAChild(
      dir,
      [] {
        // The second thread aborts as soon as the first one's report has begun.
        std::thread([] {
          const std::string file = TCrashReport::ReportFileName();
          struct stat info {};
          while (::stat(file.c_str(), &info) != 0 || info.st_size == 0)
            std::this_thread::yield();
          std::abort();
        }).detach();
        QoroCrashTestWritesThroughABadPointer();
      },
      SIGSEGV));
  EXPECT_EQ(text.rfind("==== crash report, "), 0u) << "one report: " << text;
  EXPECT_EQ(text.find("cause:"), text.rfind("cause:")) << text;
  EXPECT_NE(text.find("\ncause: SIGSEGV (address not mapped)\nfault address: 0x10\n"), std::string::npos) << text;
  EXPECT_NE(text.find("QoroCrashTestWritesThroughABadPointer"), std::string::npos) << text;
  ASSERT_GE(text.size(), 6u);
  EXPECT_EQ(text.substr(text.size() - 6), "\n====\n") << "whole, with its closing line and line break: " << text;
}

// The first line says when (local time, with the zone's offset from UTC) and which build crashed: the
// program's version and the build id of its file.
TEST(CrashReportDeathTest, TheHeaderGivesTheLocalTimeTheVersionAndTheBuildId) {
  std::smatch note;
  const std::string notes = CommandOutput("readelf -n /proc/" + std::to_string(::getpid()) + "/exe");
  ASSERT_TRUE(std::regex_search(notes, note, std::regex("Build ID: ([0-9a-f]+)"))) << notes;
  const std::string buildId = note[1].str();
  struct TCase {
    const char* Zone; // as a user's TZ gives it
    void (*Prepare)();
    long Offset;      // seconds east of UTC
    const char* Shown;
  };
  const TCase cases[] = {
      {"5 h 45 min east", [] {
         ::setenv("TZ", "XST-5:45", 1);
         ::tzset();
       }, 5 * 3600 + 45 * 60, "+0545"},
      {"3 h 30 min west", [] {
         ::setenv("TZ", "YST+3:30", 1);
         ::tzset();
       }, -(3 * 3600 + 30 * 60), "-0330"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Zone);
    TTempDir dir;
    const std::time_t before = std::time(nullptr);
    const std::string text = ReadFileBytes(CrashInAChild(dir, [] { DieOf(SIGSEGV); }, SIGSEGV, c.Prepare));
    const std::time_t after = std::time(nullptr);
    bool timeFound = false;
    for (std::time_t t = before; t <= after && !timeFound; ++t) {
      const std::time_t local = t + c.Offset;
      std::tm fields {};
      gmtime_r(&local, &fields);
      char shown[32];
      std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S ", &fields);
      timeFound = text.rfind(std::string("==== crash report, ") + shown + c.Shown + ", ", 0) == 0;
    }
    EXPECT_TRUE(timeFound) << text;
    const std::string build = ", version " + TQoroApp::GetVersion() + ", build id " + buildId + ", process ";
    EXPECT_NE(text.find(build), std::string::npos) << build << "\n" << text;
    EXPECT_LT(text.find(build), text.find('\n')) << text;
  }
}

// A report cut short before (a process killed while writing it) is left as it is, and the next one
// starts on a line of its own.
TEST(CrashReportDeathTest, AReportAfterACutOneStartsOnALineOfItsOwn) {
  TTempDir dir;
  const std::string cut = "==== crash report, 2026-12-13 16:51:30 +0800\ncause: SIGSEGV\nbacktrace:\n  #0 0x40";
  WriteFileBytes(dir.Path() / "qoro.crash.log", cut);
  const std::string text = ReadFileBytes(CrashInAChild(dir, [] { DieOf(SIGABRT); }, SIGABRT));
  EXPECT_EQ(text.rfind(cut + "\n==== crash report, ", 0), 0u) << text;
  EXPECT_NE(text.find("\ncause: SIGABRT"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n') << text;
}

} // namespace
