#pragma once
// The crash reporter: when the program dies of a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) or
// of an uncaught exception (std::terminate), a report with the cause and a backtrace is appended to
// "<folder>/<program>.crash.log" (mode 0600) before the process ends as it would have without the reporter
// (the signal's default action, a core file included where the system keeps them).
//
// The report's first line gives the local date and time with the zone's offset from UTC, the program's
// version, the build id of the program file (the one to read the offsets against) and the crashed thread,
// by the name the program gave it for its job ("download 3", "analyse 1", "logwriter"; the main thread
// keeps the program's name). Every report ends with a line break, and one appended after a report that
// was cut short starts on a line of its own.
//
// One report per process: when threads die at once, the first one writes the report of its cause while
// the others wait for the process to end.
//
// A signal's report names the faulting address and lists the crashed thread's frames from the place of the
// fault on, taken from the signal's context; each frame with its function as the source names it
// ("TQueue<TURL>::Pop(int)", from the program's own symbol table, so also functions that are not exported)
// and its file offset, which addr2line turns into a line. The frame of the fault gives the faulting
// instruction; every caller's frame gives its call site (the return address less one), so addr2line names
// the line of the call. A call through a bad pointer is reported as such, followed by the frame that made it.
//
// The signal path avoids everything that is not async-signal-safe as far as it can (no allocation, no
// locks of ours): the report's file name is fixed at installation and the unwinder's caches are set up then
// too; names are made readable by a demangler that works on the stack only; only the address lookup
// (dladdr) is the C library's.
#include <string>

class TCrashReport {
public:
  // Installs the handlers for the process (once more replaces the folder). The folder must exist.
  static void Install(const std::string& folder, const std::string& programName);
  // The report file of the installation ("" before one).
  static std::string ReportFileName();
};
