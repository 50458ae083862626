// A user's hands for the program as built: loaded into it with LD_PRELOAD by the whole-program tests, it
// waits for the main window, opens a task dialog from the ribbon, types into it, clicks "开始", waits for
// the task, and closes the main window. The program itself is not changed in any way.
//
// In a ThreadSanitizer build it brings the test programs' sanitizer suppressions (Qt's own threads) along.
//
// QORO_DRIVE says what to do:
//   "scan <url>"             a site-scan task ("网站抓取") on <url>, run until it ends by itself; several
//                            URLs separated by "," are typed one to a line; "scan <urls> <depth> <delay>"
//                            also types the depth and the delay on the options page;
//   "search <keyword> <n>"   a search task ("搜索引擎搜索") on <keyword>, stopped ("停止") once it lists n results;
//   "close"                  the main window is closed a second after it shows (its tabs' timers have run);
//                            before that each tab's result list is logged: "tab <n>: rows <r> shown|hidden,
//                            count <c>";
//   "resume"                 the task in the tab that opens with the program is started ("开始") and run
//                            until it ends by itself;
//   "scan-refused <url>"     the site-scan dialog's "开始" is expected to fail: the message box is answered
//                            and the dialog, still open, is cancelled;
//   "unsaved <path>"         the saved task in the active tab is started and stopped; the stop is expected
//                            not to save its queue (the test put a folder at <path>, where a queue file goes):
//                            the tab's red line is logged, a close of the main window is answered No, <path>
//                            is removed (the user frees the disk) and "停止" clicked again, which must clear
//                            the line; then the main window is closed.
// With QORO_DRIVE_FILE_LIMIT set, the program's files may not grow past that many bytes from the click on
// the dialog's "开始" on (as on a disk that fills while the task runs; the browser started before keeps its
// own limits): SIGXFSZ is ignored, so a write past it fails with EFBIG.
// Text is typed with QTest's key clicks, which know Latin-1 only. Every step is written as one line to the file QORO_DRIVE_LOG (the tests read it); with QORO_SCREENSHOT_DIR
// set, the windows are saved there as pictures along the way.
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <functional>

namespace {

void Log(const QString& line) {
  QFile file(qEnvironmentVariable("QORO_DRIVE_LOG"));
  if (file.fileName().isEmpty() || !file.open(QIODevice::Append | QIODevice::Text))
    return;
  file.write((line + "\n").toUtf8());
}

void Picture(QWidget* window, const QString& name) {
  const QString dir = qEnvironmentVariable("QORO_SCREENSHOT_DIR");
  if (dir.isEmpty() || !window)
    return;
  window->grab().save(dir + "/program_" + name + ".png");
}

QWidget* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "Frm_Main" && widget->isVisible())
      return widget;
  return nullptr;
}

// The ribbon button of an action, clicked as a user clicks it.
bool ClickRibbon(QWidget* main, const QString& actionName) {
  for (QToolButton* button : main->findChildren<QToolButton*>())
    if (button->defaultAction() && button->defaultAction()->objectName() == actionName && button->isVisible()) {
      // The click opens a modal dialog: let it run from the event loop, not from this step.
      QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
      return true;
    }
  return false;
}

QWidget* TaskWindow(QWidget* main) {
  auto* area = main->findChild<QMdiArea*>("MdiArea");
  if (!area || !area->activeSubWindow())
    return nullptr;
  return area->activeSubWindow()->widget();
}

// What each tab shows of its results.
void LogTabs(QWidget* main) {
  auto* area = main->findChild<QMdiArea*>("MdiArea");
  if (!area)
    return;
  int number = 0;
  for (QMdiSubWindow* sub : area->subWindowList()) {
    auto* results = sub->widget() ? sub->widget()->findChild<QTreeView*>("lst_Result") : nullptr;
    auto* count = sub->widget() ? sub->widget()->findChild<QLabel*>("lbl_ResultCount") : nullptr;
    if (!results || !count)
      continue;
    const int rows = results->model() ? results->model()->rowCount() : 0;
    Log(QString("tab %1: rows %2 %3, count %4").arg(++number).arg(rows).arg(results->isHidden() ? "hidden" : "shown", count->text()));
  }
}

class TDriver : public QObject {
public:
  TDriver() {
    const QStringList words = qEnvironmentVariable("QORO_DRIVE").split(' ', Qt::SkipEmptyParts);
    FWhat = words.value(0);
    FArgument = words.value(1);
    FCount = words.value(2).toInt();
    FOptions = words.mid(2, 2);
    connect(&FTimer, &QTimer::timeout, this, [this] { Step(); });
    FTimer.start(100);
  }

private:
  // One step a tick; each state waits until what it needs is there.
  void Step() {
    if (FBusy)
      return;
    FBusy = true;
    Run();
    FBusy = false;
  }

  void Next(const QString& line) {
    Log(line);
    ++FState;
  }

  void Run() {
    QWidget* main = MainWindow();
    QWidget* modal = QApplication::activeModalWidget();
    switch (FState) {
    case 0: // the main window is up
      if (auto* box = qobject_cast<QMessageBox*>(modal)) { // e.g. the browser check: say what it asked
        Log("message: " + box->text());
        box->reject();
        return;
      }
      if (!main)
        return;
      if (FWhat == "unsaved") {
        QWidget* window = TaskWindow(main);
        auto* startAction = window ? window->findChild<QAction*>("act_Start") : nullptr;
        if (!startAction || !startAction->isEnabled())
          return;
        startAction->trigger();
        Log("start clicked");
        FState = 20;
        return;
      }
      if (FWhat == "close") {
        if (++FTicks < 10)
          return;
        Picture(main, "main_before_close");
        LogTabs(main);
        FState = 4;
        return;
      }
      Picture(main, "main");
      if (FWhat == "resume") {
        QWidget* window = TaskWindow(main);
        auto* startAction = window ? window->findChild<QAction*>("act_Start") : nullptr;
        if (!startAction || !startAction->isEnabled())
          return;
        startAction->trigger();
        FState = 3;
        Log("start clicked");
        return;
      }
      if (ClickRibbon(main, FWhat == "search" ? "act_NewSearchEngine" : "act_NewFromURL"))
        Next("ribbon clicked");
      return;
    case 1: { // the task dialog: type and start
      auto* dialog = qobject_cast<QDialog*>(modal);
      if (!dialog)
        return;
      auto* memo = dialog->findChild<QPlainTextEdit*>(FWhat == "search" ? "mem_Keywords" : "mem_URLs");
      auto* start = dialog->findChild<QAbstractButton*>("btn_Start");
      if (!memo || !start)
        return;
      memo->clear();
      const QStringList lines = FWhat == "scan" ? FArgument.split(',') : QStringList{FArgument};
      for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
          QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, lines[i]);
      }
      if (FWhat == "scan" && !FOptions.isEmpty()) {
        for (qsizetype i = 0; i < FOptions.size(); ++i) {
          auto* spin = dialog->findChild<QAbstractSpinBox*>(i == 0 ? "Spin_Depth" : "Spin_Delay");
          if (!spin)
            return;
          spin->selectAll();
          QTest::keyClicks(spin, FOptions[i]);
          Log(spin->objectName() + " " + spin->text());
        }
      }
      FDialog = dialog;
      Picture(dialog, FWhat == "search" ? "search_dialog" : "scan_dialog");
      if (const QByteArray limit = qgetenv("QORO_DRIVE_FILE_LIMIT"); !limit.isEmpty()) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit files {};
        getrlimit(RLIMIT_FSIZE, &files);
        files.rlim_cur = limit.toULongLong();
        setrlimit(RLIMIT_FSIZE, &files);
        Log("file size limited to " + QString::fromLatin1(limit));
      }
      QTimer::singleShot(0, start, [start] { QTest::mouseClick(start, Qt::LeftButton); });
      Next("dialog started");
      return;
    }
    case 2: // a refused start shows its message over the dialog; an accepted one closes the dialog
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        Log("message: " + box->text());
        Picture(box, "refused_message");
        box->accept();
        if (FWhat == "scan-refused")
          FState = 10;
        return;
      }
      if (FDialog || modal)
        return;
      Next("dialog closed");
      return;
    case 3: { // the task runs: wait for it to end (or for enough results, then stop it)
      QWidget* window = main ? TaskWindow(main) : nullptr;
      if (!window)
        return;
      auto* startAction = window->findChild<QAction*>("act_Start");
      auto* stopAction = window->findChild<QAction*>("act_Stop");
      auto* results = window->findChild<QTreeView*>("lst_Result");
      if (!startAction || !stopAction)
        return;
      if (stopAction->isEnabled())
        FSeenRunning = true;
      const int rows = results && results->model() ? results->model()->rowCount() : 0;
      if (FWhat == "search" && FSeenRunning && stopAction->isEnabled() && rows >= FCount) {
        Picture(main, "search_running");
        stopAction->trigger();
        Log("stop clicked");
        return;
      }
      if (FSeenRunning && startAction->isEnabled() && !stopAction->isEnabled()) {
        // The result counter once the timer has shown the end.
        if (++FTicks < 12)
          return;
        Picture(main, FWhat + "_ended");
        auto* counter = window->findChild<QLabel*>("lbl_ResultCount");
        auto* error = window->findChild<QLabel*>("lbl_TaskError");
        Next("task ended, rows " + QString::number(rows) + ", counter " + (counter ? counter->text() : QString()) +
             (error && error->isVisible() ? ", red line: " + error->text() : QString()));
      }
      return;
    }
    case 4: // closing the main window ends the program
      if (main && !modal) {
        main->close();
        Next("main window closed");
      }
      return;
    case 10: { // the refused dialog is still open: what the user typed is still there
      auto* dialog = qobject_cast<QDialog*>(modal);
      if (!dialog)
        return;
      auto* memo = dialog->findChild<QPlainTextEdit*>("mem_URLs");
      Log(QString("dialog still open, typed text ") + (memo && memo->toPlainText() == FArgument ? "kept" : "lost"));
      Picture(dialog, "refused_dialog");
      dialog->reject();
      FState = 4;
      return;
    }
    case 20: // running: stop it
    case 21: // stopped: the tab says why its queue was not saved; the program is closed
    case 23: // the program stayed open: the user frees the disk and stops again
    case 24: { // the queue is saved: the line is gone
      QWidget* window = main ? TaskWindow(main) : nullptr;
      auto* startAction = window ? window->findChild<QAction*>("act_Start") : nullptr;
      auto* stopAction = window ? window->findChild<QAction*>("act_Stop") : nullptr;
      auto* reason = window ? window->findChild<QLabel*>("lbl_TaskError") : nullptr;
      if (!startAction || !stopAction || !reason || modal)
        return;
      if (FState == 20 && stopAction->isEnabled()) {
        stopAction->trigger();
        Next("stop clicked");
      } else if (FState == 21 && startAction->isEnabled() && reason->isVisible()) {
        Log("stopped; stop " + QString(stopAction->isEnabled() ? "on" : "off") + "; reason: " + reason->text());
        Picture(main, "queue_not_saved");
        QTimer::singleShot(0, main, [main] { main->close(); });
        Next("main window close asked");
      } else if (FState == 23 && main->isVisible()) {
        Log(QString("still open; ") + (QDir(FArgument).removeRecursively() ? "disk freed" : "disk not freed"));
        stopAction->trigger();
        Next("stop clicked again");
      } else if (FState == 24 && reason->isHidden() && startAction->isEnabled() && !stopAction->isEnabled()) {
        Picture(main, "queue_saved");
        Log("queue saved");
        FState = 4;
      }
      return;
    }
    case 22: // the question before quitting without the queue: answered No
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        Log("question: " + box->text());
        Picture(box, "quit_question");
        box->button(QMessageBox::No)->click();
        Next("answered No");
      }
      return;
    default:
      return;
    }
  }

  QTimer FTimer;
  QString FWhat, FArgument;
  int FCount = 0;
  QStringList FOptions; // a scan's depth and delay, when given
  int FState = 0;
  int FTicks = 0;
  bool FBusy = false;
  bool FSeenRunning = false;
  QPointer<QDialog> FDialog;
};

// Loaded into the program only: the programs it starts (the browser) run without it.
__attribute__((constructor)) void KeepOutOfChildProcesses() { unsetenv("LD_PRELOAD"); }

void StartDriver() {
  if (qEnvironmentVariableIsEmpty("QORO_DRIVE"))
    return;
  // Created with the application object, gone with it.
  auto* driver = new TDriver;
  driver->setParent(QCoreApplication::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
