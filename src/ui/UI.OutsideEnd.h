#pragma once
// Ends that come from outside the program's windows, and Qt's own failure to open its display.
//
// A termination signal (SIGTERM from a logout, a shutdown or `kill`; SIGINT from Ctrl+C; SIGHUP from a
// closed terminal) becomes a call on the GUI thread: the handler only writes the signal's number to a pipe
// that the event loop watches, and the program then ends as a close of its main window does. A second
// signal ends the process at once, by the signal's own action.
//
// A display whose connection breaks (the X server ends, a remote session drops) leaves Qt unable to go on:
// it ends the process from inside its event handling, under the threads that still run. The first message
// Qt gives while its display connection is broken ends the program here instead: nothing more is handed to
// Qt (see TQtMainThread::Close), every running task is stopped through the task registries (results
// written, queues saved), the log is written out and the process ends with exit code 1, without ever
// returning to Qt.
//
// While Qt opens its display (the application object is being made), its messages are held back; when it
// gives up, the caller says why in one line and the process ends with exit code 2 instead of Qt's abort.
#include <chrono>
#include <functional>
#include <string>

namespace OutsideEnd {

// Installs the handlers of SIGTERM, SIGINT and SIGHUP. Call once on the GUI thread when the application
// object exists; onEnd runs there, from the event loop, once, with the first signal's number.
void WatchSignals(std::function<void(int signal)> onEnd);

// From now on until DisplayOpened, Qt's messages are held back. When Qt gives up (a fatal message),
// failed(<what Qt said, the messages held back and the first line of its verdict, in one line>) is called on
// that thread to print the program's one line; every message goes to the log, which is written out, and the
// process ends with exit code 2.
void HoldQtMessages(std::function<void(const std::string& qtSays)> failed);
// Qt has opened its display: the messages held back are passed on, and from now on a message of Qt's while
// lost() holds (any thread) ends the program as a lost display (see the header). Without lost (a platform
// that cannot be watched), messages are only passed on.
void DisplayOpened(std::function<bool()> lost);

// What StopEveryTask did: how many tasks ran or were stopping when it was called, and whether every one
// of them has stopped.
struct TStopOutcome {
  size_t Busy = 0;
  bool AllStopped = true;
};
// Stops every task of both registries that runs or starts (results written, queues saved) on the calling
// thread, without any window; a task that is stopping on another thread is waited for. Gives up after
// limit.
TStopOutcome StopEveryTask(std::chrono::milliseconds limit);
// The one line a lost display leaves on the terminal, for what the stop did.
std::string LostDisplayLine(const TStopOutcome& outcome);

} // namespace OutsideEnd
