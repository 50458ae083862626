/*
 * Turns termination signals into a call on the GUI thread: the handler writes to a pipe, and a
 * QSocketNotifier reads it from the event loop. It also replaces Qt's message handler.
 * HoldQtMessages must come before the application object is made, and DisplayOpened after it.
 * Between the two, messages are held in GHeld under GMessageLock, and a fatal one ends the process
 * with code 2. After DisplayOpened, each message first asks lost(). When lost() holds,
 * EndForLostDisplay stops the tasks through StopEveryTask and exits with code 1.
 */
#include "UI.OutsideEnd.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "FromURL.Task.Manager.h"
#include "Project.Log.h"
#include "SearchEngineTask.Manager.h"
#include "UI.MainThread.h"

namespace OutsideEnd {

namespace {

constexpr int EndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// ---- Signals -----------------------------------------------------------------------------------------

int GSignalPipe[2] = {-1, -1};
// Counts the signals that have come. The static_assert holds because a signal handler may only
// touch lock-free atomics.
std::atomic<int> GSignalsCome{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Only async-signal-safe steps: the first signal is written to the pipe, a second one takes the signal's
// own action (the process ends at once).
void OnEndSignal(int signal) {
  // write may change errno, and the code the signal interrupted may be about to read it.
  const int savedErrno = errno;
  // fetch_add returns the count before it, so only the first signal sees 0 and goes to the pipe.
  // Every later one restores the default action and raises it again.
  if (GSignalsCome.fetch_add(1) > 0) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  } else {
    const char number = static_cast<char>(signal);
    // The pipe is non-blocking, so a full pipe makes the write fail instead of hanging the
    // handler. The result is ignored on purpose.
    [[maybe_unused]] const ssize_t written = ::write(GSignalPipe[1], &number, 1);
  }
  errno = savedErrno;
}

// ---- Qt's messages -----------------------------------------------------------------------------------

struct THeldMessage {
  QtMsgType Type;
  std::string Category, File, Function;
  int Line;
  QString Text;
};

std::mutex GMessageLock;
QtMessageHandler GPrevious = nullptr;
bool GHolding = false;
std::vector<THeldMessage> GHeld;
std::function<void(const std::string&)> GFailed;
std::function<bool()> GLost;
std::atomic<bool> GEnding{false};

[[noreturn]] void EndForLostDisplay() {
  // One thread ends the program; any other that gets here waits for the end.
  if (GEnding.exchange(true))
    for (;;)
      ::pause();
  // Closing first drops every step queued for the GUI thread, so that nothing reaches Qt while the
  // tasks stop.
  TQtMainThread::Close();
  QoroLogWrapper::Error("The connection to the display broke: every running task is stopped and saved, and the program ends");
  // A stop that never ends must not keep the process.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    ::_exit(1);
  }).detach();
  const TStopOutcome outcome = StopEveryTask(std::chrono::seconds(25));
  if (!outcome.AllStopped)
    QoroLogWrapper::Error("A task was still running when the program ended after its display was lost");
  std::cerr << LostDisplayLine(outcome);
  QoroLogWrapper::Stop();
  ::_exit(1);
}

// A message as Qt's own handler prints it: with its category unless that is the default one.
QString Said(const std::string& category, const QString& text) {
  return category.empty() || category == "default" ? text : QString::fromStdString(category) + ": " + text;
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  QtMessageHandler previous;
  std::function<bool()> lost;
  {
    std::unique_lock<std::mutex> guard(GMessageLock);
    previous = GPrevious;
    lost = GLost;
    if (GHolding) {
      // The context's strings are copied into owned strings, because the message is replayed after
      // this call returns and DisplayOpened rebuilds a context from them.
      if (type != QtFatalMsg) {
        GHeld.push_back({type, context.category ? context.category : "", context.file ? context.file : "",
                         context.function ? context.function : "", context.line, text});
        return;
      }
      // Everything Qt said while it tried (the reason why its platform failed comes before its verdict):
      // in one line for the terminal, as said for the log.
      const std::function<void(const std::string&)> failed = GFailed;
      std::string said, saidInFull;
      for (const THeldMessage& message : GHeld) {
        said += Said(message.Category, message.Text).simplified().toStdString() + "; ";
        saidInFull += Said(message.Category, message.Text).toStdString() + "\n";
      }
      // The terminal gets only the verdict's first line, trimmed; the log gets the whole text.
      said += text.section('\n', 0, 0).trimmed().toStdString();
      saidInFull += text.toStdString();
      // The lock is released before failed and the log run, so that a message Qt gives from inside
      // them can enter OnQtMessage again without waiting on GMessageLock.
      guard.unlock();
      if (failed)
        failed(said);
      QoroLogWrapper::Error("Qt could not open its display: " + saidInFull);
      QoroLogWrapper::Stop();
      ::_exit(2);
    }
  }
  if (lost && lost())
    EndForLostDisplay();
  if (previous)
    previous(type, context, text);
}

} // namespace

void WatchSignals(std::function<void(int signal)> onEnd) {
  if (::pipe2(GSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    QoroLogWrapper::Error("No pipe for the termination signals: a signal ends the program at once");
    return;
  }
  auto* notifier = new QSocketNotifier(GSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  // One byte is one signal. The notifier is disabled after the first byte, so onEnd runs once.
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, onEnd = std::move(onEnd)] {
    char number = 0;
    if (::read(GSignalPipe[0], &number, 1) != 1)
      return;
    notifier->setEnabled(false);
    QoroLogWrapper::Info("Signal " + std::to_string(number) + " came: the running tasks are stopped and the program ends", "Program");
    onEnd(number);
  });
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls that the signal interrupts resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (const int signal : EndSignals)
    ::sigaction(signal, &action, nullptr);
}

void HoldQtMessages(std::function<void(const std::string& qtSays)> failed) {
  std::lock_guard<std::mutex> guard(GMessageLock);
  GFailed = std::move(failed);
  GHolding = true;
  // Qt's earlier handler is kept so that messages can be passed on to it, both the held ones and
  // later ones.
  GPrevious = qInstallMessageHandler(OnQtMessage);
}

void DisplayOpened(std::function<bool()> lost) {
  std::vector<THeldMessage> held;
  QtMessageHandler previous;
  {
    std::lock_guard<std::mutex> guard(GMessageLock);
    GHolding = false;
    GLost = std::move(lost);
    // The held messages are taken out under the lock and replayed outside it, where the earlier
    // handler may take as long as it likes.
    held.swap(GHeld);
    previous = GPrevious;
  }
  for (const THeldMessage& message : held) {
    const QMessageLogContext context(message.File.c_str(), message.Line, message.Function.c_str(), message.Category.c_str());
    if (previous)
      previous(message.Type, context, message.Text);
  }
}

TStopOutcome StopEveryTask(std::chrono::milliseconds limit) {
  // A registry that is not there (before the start-up steps or after they were undone) holds no task.
  std::vector<TDigTask*> tasks;
  // A registry accessor that throws leaves that registry's tasks out, as if it held none.
  try {
    for (int i = 0; i < GetSearchEngineTaskManager().TaskCount(); ++i)
      tasks.push_back(GetSearchEngineTaskManager().GetItems(i));
  } catch (const std::exception&) {
  }
  try {
    for (int i = 0; i < GetFromURLTaskManager().TaskCount(); ++i)
      tasks.push_back(GetFromURLTaskManager().Items(i));
  } catch (const std::exception&) {
  }
  TStopOutcome outcome;
  // Busy is counted once, before any stop, so it tells how many were busy when the call came.
  for (TDigTask* task : tasks)
    if (task && (task->Status() == ts_Running || task->Status() == ts_Stopping))
      ++outcome.Busy;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Each pass stops every running task and then reads its status again. The loop ends when no task
  // is running or stopping, or when the deadline has passed; it polls every 20 ms.
  for (;;) {
    bool busy = false;
    for (TDigTask* task : tasks) {
      if (!task)
        continue;
      const TGitTaskStatus status = task->Status();
      if (status == ts_Running) {
        try {
          task->Stop();
        } catch (const std::exception& e) {
          QoroLogWrapper::Error(std::string("Stopping a task at the end failed: ") + e.what());
        }
      }
      busy = busy || task->Status() == ts_Running || task->Status() == ts_Stopping;
    }
    if (!busy)
      return outcome;
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.AllStopped = false;
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// With Busy 3 and AllStopped true, this gives "... the 3 running tasks were stopped and their
// queues saved". A stop that timed out is reported whatever Busy is.
std::string LostDisplayLine(const TStopOutcome& outcome) {
  const std::string lead = "QoroVentrisk: the connection to the display broke; ";
  if (!outcome.AllStopped)
    return lead + "a task did not stop in time and may repeat its last work\n";
  if (outcome.Busy == 0)
    return lead + "no task was running\n";
  if (outcome.Busy == 1)
    return lead + "the running task was stopped and its queue saved\n";
  return lead + "the " + std::to_string(outcome.Busy) + " running tasks were stopped and their queues saved\n";
}

} // namespace OutsideEnd
