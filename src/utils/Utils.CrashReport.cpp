#include "Utils.CrashReport.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace {

// Fixed at installation: a signal handler may not allocate.
char GReportFile[4096] = "";
volatile std::sig_atomic_t GReported = 0;
// A stack of its own for the handler, so that a stack overflow of the installing thread is reported too.
alignas(16) char GSignalStack[64 * 1024];
std::mutex GInstallLock;

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void WriteText(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0)
      return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void WriteNumber(int fd, long long value) {
  char digits[24];
  int pos = static_cast<int>(sizeof digits) - 1;
  digits[pos] = '\0';
  const bool negative = value < 0;
  unsigned long long rest = negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[--pos] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest > 0 && pos > 1);
  if (negative)
    digits[--pos] = '-';
  WriteText(fd, digits + pos);
}

const char* SignalName(int signal) {
  switch (signal) {
  case SIGSEGV: return "SIGSEGV";
  case SIGBUS: return "SIGBUS";
  case SIGFPE: return "SIGFPE";
  case SIGILL: return "SIGILL";
  case SIGABRT: return "SIGABRT";
  }
  return "signal";
}

// Writes one report: a header with the cause, then the backtrace of the calling thread. Only async-signal-
// safe calls (time, getpid, open, write, backtrace after its first use).
void WriteReport(const char* cause, const char* detail) {
  if (GReportFile[0] == '\0')
    return;
  // Without blocking, and only into a plain file: a named pipe in its place must not hold a dying process.
  const int fd = ::open(GReportFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0)
    return;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return;
  }
  WriteText(fd, "==== crash report, time ");
  WriteNumber(fd, static_cast<long long>(::time(nullptr)));
  WriteText(fd, " (seconds since 1970), process ");
  WriteNumber(fd, static_cast<long long>(::getpid()));
  WriteText(fd, "\ncause: ");
  WriteText(fd, cause);
  if (detail && *detail) {
    WriteText(fd, ": ");
    WriteText(fd, detail);
  }
  WriteText(fd, "\nbacktrace:\n");
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, fd);
  WriteText(fd, "====\n");
  ::fsync(fd);
  ::close(fd);
}

void OnFatalSignal(int signal) {
  // The first report wins (an abort after an uncaught exception has been reported already).
  if (!GReported) {
    GReported = 1;
    WriteReport(SignalName(signal), nullptr);
  }
  // The handler was reset on entry: raising again ends the process the default way.
  ::raise(signal);
}

void OnTerminate() {
  if (!GReported) {
    GReported = 1;
    std::string detail;
    if (const std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        detail = std::string(typeid(e).name()) + ": " + e.what();
      } catch (...) {
        detail = "an exception of unknown type";
      }
    } else {
      detail = "std::terminate without an exception";
    }
    WriteReport("uncaught exception", detail.c_str());
  }
  std::abort();
}

} // namespace

void TCrashReport::Install(const std::string& folder, const std::string& programName) {
  std::lock_guard<std::mutex> guard(GInstallLock);
  const std::string file = (folder.empty() || folder.back() == '/' ? folder : folder + "/") + programName + ".crash.log";
  if (file.size() >= sizeof GReportFile)
    return;
  std::memcpy(GReportFile, file.c_str(), file.size() + 1);
  // The first backtrace loads the unwinder (it may allocate); later ones, in a handler, do not.
  void* frames[4];
  ::backtrace(frames, 4);
  std::set_terminate(OnTerminate);
  stack_t stack {};
  stack.ss_sp = GSignalStack;
  stack.ss_size = sizeof GSignalStack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  for (const int signal : FatalSignals)
    ::sigaction(signal, &action, nullptr);
}

std::string TCrashReport::ReportFileName() {
  std::lock_guard<std::mutex> guard(GInstallLock);
  return GReportFile;
}
