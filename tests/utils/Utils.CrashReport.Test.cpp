// The crash reporter, in child processes that die: a report with the cause and a backtrace is left in the
// folder, private to the user, and the process still ends as it would have.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

#include "TestSupport.h"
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

// Runs crash in a child that has installed the crash reporter over dir; the child must die of signal.
// The path of its report.
std::filesystem::path CrashInAChild(const TTempDir& dir, void (*crash)(), int signal) {
  const std::string folder = dir.Str();
  EXPECT_EXIT(
      {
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

// The output of a command line.
std::string CommandOutput(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return "";
  std::string output;
  std::array<char, 512> buffer{};
  while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), n);
  ::pclose(pipe);
  return output;
}

TEST(CrashReportDeathTest, FunctionsAreNamedAsWrittenAndACallerByItsCallSite) {
  TTempDir dir;
  const std::string text = ReadFileBytes(CrashInAChild(dir, [] { TFaultingWork::Call(GArgument); }, SIGSEGV));
  EXPECT_NE(text.find(" (anonymous namespace)::TFaultingWork::Fault(int)+0x"), std::string::npos) << text;
  // The caller's frame: its file offset, given to addr2line, is the line of the call.
  std::smatch caller;
  ASSERT_TRUE(std::regex_search(text, caller, std::regex(R"( \(anonymous namespace\)::TFaultingWork::Call\(int\)\+0x[0-9a-f]+ \((/[^+]+)\+(0x[0-9a-f]+)\)\n)")))
      << text;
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

} // namespace
