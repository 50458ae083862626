#pragma once
// The crash reporter: when the program dies of a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) or
// of an uncaught exception (std::terminate), a report with the cause and a backtrace is appended to
// "<folder>/<program>.crash.log" (mode 0600) before the process ends as it would have without the reporter
// (the signal's default action, a core file included where the system keeps them).
//
// The signal path uses only async-signal-safe calls: the report's file name is fixed at installation and the
// backtrace machinery is loaded then too.
#include <string>

class TCrashReport {
public:
  // Installs the handlers for the process (once more replaces the folder). The folder must exist.
  static void Install(const std::string& folder, const std::string& programName);
  // The report file of the installation ("" before one).
  static std::string ReportFileName();
};
