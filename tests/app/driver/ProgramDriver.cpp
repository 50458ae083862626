// A user's hands for the program as built: loaded into it with LD_PRELOAD by the whole-program tests, it
// waits for the main window and goes through the steps it is given, clicking the ribbon, the task dialogs,
// the tabs and the message boxes as a user would, and finally closes the main window. The program itself
// is not changed in any way.
//
// In a ThreadSanitizer build it brings the test programs' sanitizer suppressions (Qt's own threads) along.
//
// QORO_DRIVE holds the steps, separated by ";"; once they are done the main window is closed:
//   "scan <urls> [<depth> <delay>]"
//                            a site-scan task ("网站抓取") on <urls> (separated by ",", typed one to a line;
//                            with the depth and the delay typed on the options page when given), run until
//                            it ends by itself; its end is logged with the tab's rows, counter and red line;
//   "crawl <urls> <depth> <delay> <n>"
//                            a site-scan task as "scan", started and left running: once its tab lists n
//                            results (the task still running) "crawling" is logged and the step is done;
//   "wait"                   waits for ever (the test ends the program from outside);
//   "search <keyword> <n>"   a search task ("搜索引擎搜索") on <keyword>, stopped ("停止") once it lists n results;
//   "scan-refused <url>"     the site-scan dialog's "开始" is expected to fail: the message box is answered
//                            and the dialog, still open, is cancelled;
//   "close"                  a second passes (the tabs' timers run) before the main window is closed; then
//                            each tab's result list is logged: "tab <n>: rows <r> shown|hidden, count <c>";
//   "resume"                 "开始" in the active tab (the task that opens with the program): it runs until it
//                            ends by itself;
//   "unsaved <path>"         the saved task in the active tab is started and stopped; the stop is expected
//                            not to save its queue (the test put a folder at <path>, where a queue file goes):
//                            the tab's red line is logged, a close of the main window is answered No, <path>
//                            is removed (the user frees the disk) and "停止" clicked again, which must clear
//                            the line;
//   "tabs <n>"               waits until the main window shows n tabs (the saved tasks at start-up);
//   "run-tab <n>"            "开始" in the active tab: its task runs until it lists n results (or ends) and is
//                            stopped;
//   "cannot-start"           the active tab (a saved task that cannot start): whether "开始" is on and the tab's
//                            red line are logged, "开始" is clicked as a user clicks it, and a second later
//                            "开始" and the task's status line are logged again;
//   "close-tab <which>"      closes a tab with its close button: "active", "first", "middle" or "last" (a
//                            tab that is not active is clicked first, which shows its close button); a
//                            question before the task is deleted is answered Yes;
//   "export [name]"          "导出" in the active tab: the file dialog is logged ("file dialog: " with its
//                            title, buttons and labels, then "file dialog folder: " with the folder it
//                            opened in) and cancelled; with a name, that name is typed and the dialog
//                            accepted ("exported");
//   "middle-close-tab <which>"
//                            a tab that is not in front ("first" or "last") is closed with a middle click
//                            on it; whether it is in front while its question shows is logged ("question
//                            while the closed tab is in front" or "... another tab ..."), the question is
//                            answered Yes, and whether the tab in front before is in front again
//                            ("tab closed, n left, the tab in front before is in front");
//   "replace-search <how> <keyword> <n>"
//                            "搜索引擎搜索" while a search window is open: Yes in the box that asks whether
//                            to close it (and in a question before its results go), then in the new
//                            dialog "esc" (Esc: no task), "enter" (the keyword typed, Enter on "开始") or
//                            "start" (a click on "开始"); a new task runs until it lists n results and
//                            is stopped.
//   "box"                    waits for a message box (one the program shows by itself, the update check's
//                            say), logs its text and closes it;
//   "offer-while-typing <url> <log>"
//                            the site-scan dialog is opened, <url> typed and "开始" focused, as by a user who
//                            tabs there; once the update offer has come (its window shows, or the program's
//                            log file <log> says that it waits) Enter is pressed as the user ends the
//                            typing, through the keyboard to whichever window has the focus. Where the
//                            offer shows is logged ("offer shown over the dialog" or "... after the dialog
//                            closed"), and it is answered "取消"; a dialog still open is then cancelled,
//                            a task it started runs until it ends;
//   "failure-while-typing <url> <log>"
//                            the same with a failed update check in place of the offer: its box (or the
//                            log line that says it waits) takes the offer's place, and where the box shows
//                            is logged ("failure shown over the dialog" or "... after the dialog closed")
//                            with its text, and it is closed;
//   "proxy-test"             the business-source dialog ("百度爱采购", after its notice box) is opened and its
//                            proxy test ("测试代理") clicked: the browser window opens (and stays open);
//                            "proxy test clicked" is logged;
//   "crash <report>"         once the main window is up, the main thread writes through a bad pointer while
//                            another thread of the program waits until the crash report <report> has begun
//                            and then aborts: two threads dying at once.
// With QORO_DRIVE_MEMORY_LIMIT set, the program ends (97) once its memory grows by more than that.
// The "close" step's line of each tab ends with the line counts of its three detail logs.
// With QORO_DRIVE_FILE_LIMIT set, the program's files may not grow past that many bytes from the click on
// a site-scan dialog's "开始" on (as on a disk that fills while the task runs; the browser started before
// keeps its own limits): SIGXFSZ is ignored, so a write past it fails with EFBIG.
// Every message box is logged with its text ("message: " or "question: ") and then its buttons ("buttons: ").
// Text is typed with QTest's key clicks, which know Latin-1 only. On an X display the tabs, their close
// buttons and the message boxes are clicked and the keys of the new dialog pressed through the X server
// (xdotool), so that they reach the program as a user's do, through the window manager; off-screen they
// are sent with QTest. Every step is written as one line to the file QORO_DRIVE_LOG (the tests read it);
// with QORO_SCREENSHOT_DIR set, the windows are saved there as pictures along the way.
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QPushButton>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <QTextDocument>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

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

// A message box as the user reads it: its text, then its buttons' captions in one line.
void LogBox(const QString& kind, QMessageBox* box) {
  Log(kind + ": " + box->text());
  QStringList captions;
  for (QAbstractButton* button : box->buttons())
    captions << button->text();
  Log("buttons: " + captions.join(' '));
}

// xdotool on an X display; empty off-screen or without it.
QString XInput() {
  static const QString program =
      QGuiApplication::platformName() == "xcb" ? QStandardPaths::findExecutable("xdotool") : QString();
  return program;
}

// Started with posix_spawn rather than fork: a fork of the program's threads is what a sanitizer build
// cannot follow.
void RunXInput(const QString& xdotool, const QStringList& args) {
  std::vector<std::string> words = {xdotool.toStdString()};
  for (const QString& arg : args)
    words.push_back(arg.toStdString());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    Log("xdotool did not start: " + args.join(' '));
    return;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      Log("xdotool did not end: " + args.join(' '));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A left click at a point of a widget: through the X server when it can, else with QTest. Either way the
// click reaches the program once the driver's step has returned (it may open a modal window).
void UserClick(QWidget* widget, QPoint at = QPoint(-1, -1), Qt::MouseButton button = Qt::LeftButton) {
  if (at.x() < 0)
    at = widget->rect().center();
  if (const QString xdotool = XInput(); !xdotool.isEmpty()) {
    // No "--sync": it waits for the pointer to move, forever when it is there already. The server takes
    // the move before the click all the same.
    const QPoint global = widget->mapToGlobal(at);
    RunXInput(xdotool, {"mousemove", QString::number(global.x()), QString::number(global.y()), "click",
                        button == Qt::MiddleButton ? "2" : "1"});
    return;
  }
  QTimer::singleShot(0, widget, [widget, at, button] { QTest::mouseClick(widget, button, {}, at); });
}

// A key on the widget with the keyboard focus: through the X server when it can, else with QTest.
void UserKey(QWidget* focused, Qt::Key key) {
  if (const QString xdotool = XInput(); !xdotool.isEmpty()) {
    RunXInput(xdotool, {"key", key == Qt::Key_Escape ? "Escape" : "Return"});
    return;
  }
  QTimer::singleShot(0, focused, [focused, key] { QTest::keyClick(focused, key); });
}

// The ribbon button of an action, clicked as a user clicks it.
bool ClickRibbon(QWidget* main, const QString& actionName) {
  for (QToolButton* button : main->findChildren<QToolButton*>())
    if (button->defaultAction() && button->defaultAction()->objectName() == actionName && button->isVisible()) {
      UserClick(button);
      return true;
    }
  return false;
}

QMdiArea* Area(QWidget* main) { return main ? main->findChild<QMdiArea*>("MdiArea") : nullptr; }

QTabBar* Tabs(QWidget* main) {
  QMdiArea* area = Area(main);
  return area ? area->findChild<QTabBar*>() : nullptr;
}

QWidget* TaskWindow(QWidget* main) {
  QMdiArea* area = Area(main);
  if (!area || !area->activeSubWindow())
    return nullptr;
  return area->activeSubWindow()->widget();
}

// What each tab shows of its results.
void LogTabs(QWidget* main) {
  QMdiArea* area = Area(main);
  if (!area)
    return;
  int number = 0;
  for (QMdiSubWindow* sub : area->subWindowList()) {
    auto* results = sub->widget() ? sub->widget()->findChild<QTreeView*>("lst_Result") : nullptr;
    auto* count = sub->widget() ? sub->widget()->findChild<QLabel*>("lbl_ResultCount") : nullptr;
    if (!results || !count)
      continue;
    const int rows = results->model() ? results->model()->rowCount() : 0;
    QStringList logLines;
    for (const char* name : {"mem_OriginalURLLog", "mem_URLLog", "mem_PageLog"})
      if (auto* memo = sub->widget()->findChild<QPlainTextEdit*>(name))
        logLines << QString::number(memo->document()->isEmpty() ? 0 : memo->document()->blockCount());
    Log(QString("tab %1: rows %2 %3, count %4, log lines %5")
            .arg(++number)
            .arg(rows)
            .arg(results->isHidden() ? "hidden" : "shown", count->text(), logLines.join(' ')));
  }
}

// From here on the program's files may not grow past the limit the test set, if it set one.
void LimitFileSize() {
  const QByteArray limit = qgetenv("QORO_DRIVE_FILE_LIMIT");
  if (limit.isEmpty())
    return;
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit files {};
  getrlimit(RLIMIT_FSIZE, &files);
  files.rlim_cur = limit.toULongLong();
  setrlimit(RLIMIT_FSIZE, &files);
  Log("file size limited to " + QString::fromLatin1(limit));
}

class TDriver : public QObject {
public:
  TDriver() {
    for (const QString& step : qEnvironmentVariable("QORO_DRIVE").split(';', Qt::SkipEmptyParts))
      FSteps.push_back(step.split(' ', Qt::SkipEmptyParts));
    FSteps.push_back({"quit"});
    connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
    FTimer.start(100);
  }

private:
  // One pass a tick; each step waits until what it needs is there.
  void Tick() {
    if (FBusy || FIndex >= FSteps.size())
      return;
    FBusy = true;
    const QStringList& step = FSteps[FIndex];
    if (Run(step.value(0), step.mid(1))) {
      ++FIndex;
      FPhase = 0;
      FTicks = 0;
    }
    FBusy = false;
  }

  // True when the step is done.
  bool Run(const QString& verb, const QStringList& args) {
    QWidget* main = MainWindow();
    QWidget* modal = QApplication::activeModalWidget();
    if (verb == "scan" || verb == "scan-refused") {
      FOptions = args.mid(1, 2);
      return NewTask(main, modal, verb, "act_NewFromURL", "mem_URLs", args.value(0), 0);
    }
    if (verb == "crawl") {
      FOptions = args.mid(1, 2);
      return NewTask(main, modal, verb, "act_NewFromURL", "mem_URLs", args.value(0), args.value(3).toInt());
    }
    if (verb == "wait")
      return false;
    if (verb == "search")
      return NewTask(main, modal, verb, "act_NewSearchEngine", "mem_Keywords", args.value(0), args.value(1).toInt());
    if (verb == "close") {
      if (!Dismissed(modal) || !main || ++FTicks < 10)
        return false;
      Picture(main, "main_before_close");
      LogTabs(main);
      return true;
    }
    if (verb == "resume")
      return FPhase == 0 ? (RunTab(main, modal, 0), false) : TaskEnded(main, "scan", 0);
    if (verb == "unsaved")
      return Unsaved(main, modal, args.value(0));
    if (verb == "tabs") {
      if (!Dismissed(modal) || !Tabs(main) || Tabs(main)->count() != args.value(0).toInt())
        return false;
      Log("tabs " + args.value(0));
      return true;
    }
    if (verb == "run-tab")
      return RunTab(main, modal, args.value(0).toInt());
    if (verb == "cannot-start")
      return CannotStart(main, modal);
    if (verb == "close-tab")
      return CloseTab(main, modal, args.value(0));
    if (verb == "export")
      return Export(main, modal, args.value(0));
    if (verb == "middle-close-tab")
      return MiddleCloseTab(main, modal, args.value(0));
    if (verb == "replace-search")
      return ReplaceSearch(main, modal, args.value(0), args.value(1), args.value(2).toInt());
    if (verb == "quit") {
      if (!Dismissed(modal) || !main)
        return false;
      main->close();
      Log("main window closed");
      return true;
    }
    if (verb == "crash") {
      if (!Dismissed(modal) || !main)
        return false;
      Log("crashing");
      std::thread([report = args.value(0).toStdString()] {
        struct stat info {};
        while (::stat(report.c_str(), &info) != 0 || info.st_size == 0)
          std::this_thread::yield();
        std::abort();
      }).detach();
      volatile uintptr_t address = 0x10;
      *reinterpret_cast<volatile int*>(address) = 1;
      return true;
    }
    if (verb == "box") {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box || !Ready(box))
        return false;
      Picture(box, "box");
      return !Dismissed(box);
    }
    if (verb == "proxy-test")
      return ProxyTest(main, modal);
    if (verb == "offer-while-typing" || verb == "failure-while-typing")
      return OfferWhileTyping(main, modal, args.value(0), args.value(1), verb == "failure-while-typing");
    Log("unknown step " + verb);
    return true;
  }

  // Once the main window is free (no box, no dialog), the ribbon button of an action is clicked and the
  // step goes on to its next phase.
  void ClickRibbonWhenFree(QWidget* main, QWidget* modal, const QString& action) {
    if (!Dismissed(modal) || !Ready(main))
      return;
    if (ClickRibbon(main, action)) {
      Log("ribbon clicked");
      ++FPhase;
    }
  }

  // The update offer's window, when it shows.
  static QDialog* OfferWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == "Frm_AppUpdater" && widget->isVisible())
        return qobject_cast<QDialog*>(widget);
    return nullptr;
  }

  bool ProxyTest(QWidget* main, QWidget* modal) {
    if (FPhase == 0) {
      ClickRibbonWhenFree(main, modal, "act_NewBaiduB2B");
      return false;
    }
    // The source's notice first, then the dialog.
    if (qobject_cast<QMessageBox*>(modal)) {
      Dismissed(modal);
      return false;
    }
    auto* dialog = qobject_cast<QDialog*>(modal);
    auto* test = dialog ? dialog->findChild<QAbstractButton*>("btn_TestProxy") : nullptr;
    if (!test || !Ready(dialog))
      return false;
    // The browser window runs its own loop: the click is made from the event loop, not from this tick.
    QTimer::singleShot(0, test, [test] { test->click(); });
    Log("proxy test clicked");
    return true;
  }

  bool OfferWhileTyping(QWidget* main, QWidget* modal, const QString& url, const QString& logFile, bool failure) {
    switch (FPhase) {
    case 0:
      ClickRibbonWhenFree(main, modal, "act_NewFromURL");
      return false;
    case 1: { // the dialog: the address typed, "开始" focused
      auto* dialog = qobject_cast<QDialog*>(modal);
      auto* memo = dialog ? dialog->findChild<QPlainTextEdit*>("mem_URLs") : nullptr;
      auto* start = dialog ? dialog->findChild<QAbstractButton*>("btn_Start") : nullptr;
      if (!memo || !start || !Ready(dialog))
        return false;
      memo->clear();
      QTest::keyClicks(memo, url);
      start->setFocus(Qt::TabFocusReason);
      FDialog = dialog;
      Log("dialog typed");
      ++FPhase;
      return false;
    }
    case 2: { // the offer (or the failure) has come: Enter, where the keyboard's focus is
      QFile log(logFile);
      const bool waits = log.open(QIODevice::ReadOnly) && log.readAll().contains(failure ? "this is told once" : "it is offered once");
      QWidget* offer = failure ? qobject_cast<QMessageBox*>(modal) : OfferWindow();
      if (!waits && !offer)
        return false;
      if (offer && !Ready(offer))
        return false;
      const QString what = failure ? "failure" : "offer";
      Log(offer ? what + " came over the dialog" : what + " waits");
      Picture(QApplication::activeWindow(), "offer_came");
      QWidget* focused = QApplication::focusWidget();
      Log(QString("enter pressed in ") + (focused ? focused->window()->metaObject()->className() : "no window"));
      UserKey(focused ? focused : main, Qt::Key_Return);
      ++FPhase;
      return false;
    }
    case 3: { // the offer, once it shows, is answered "取消"; the failure's box is read and closed
      if (failure) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || !Ready(box))
          return false;
        Log(FDialog && FDialog->isVisible() ? "failure shown over the dialog" : "failure shown after the dialog closed");
        LogBox("message", box);
        Picture(box, "failure");
        box->reject();
        ++FPhase;
        return false;
      }
      if (qobject_cast<QMessageBox*>(modal))
        return Dismissed(modal);
      QDialog* offer = OfferWindow();
      if (!offer || !Ready(offer) || QApplication::activeModalWidget() != offer)
        return false;
      Log(FDialog && FDialog->isVisible() ? "offer shown over the dialog" : "offer shown after the dialog closed");
      Picture(offer, "offer");
      auto* cancel = offer->findChild<QPushButton*>("btn_Cancel");
      if (cancel)
        UserClick(cancel);
      ++FPhase;
      return false;
    }
    case 4: // the offer is gone; a dialog still open is cancelled, a started task runs to its end
      if (OfferWindow())
        return false;
      if (FDialog && FDialog->isVisible()) {
        Log("dialog still open");
        FDialog->reject();
        return true;
      }
      if (modal)
        return false;
      Log("dialog closed");
      ++FPhase;
      return false;
    default:
      return TaskEnded(main, "scan", 0);
    }
  }

  // Whether the window of a widget takes the user's input: on an X display the window manager has placed
  // it (a click aimed before that lands elsewhere): it is active, or it has shown at the same place for
  // half a second.
  bool Ready(QWidget* widget) {
    if (!widget)
      return false;
    if (XInput().isEmpty())
      return true;
    QWidget* window = widget->window();
    if (window->isActiveWindow())
      return true;
    const QRect place(window->mapToGlobal(QPoint(0, 0)), window->size());
    if (window != FPlaced || place != FPlace || !window->windowHandle() || !window->windowHandle()->isExposed()) {
      FPlaced = window;
      FPlace = place;
      FPlacedTicks = 0;
      return false;
    }
    return ++FPlacedTicks >= 5;
  }

  // A message box nobody waits for (e.g. the browser check): says what it asked and closes it. True when
  // no modal window is open.
  static bool Dismissed(QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      LogBox("message", box);
      Picture(box, "message");
      box->reject();
      return false;
    }
    return modal == nullptr;
  }

  // The question of a message box, answered Yes (once: the click may arrive after the next step).
  void AnswerYes(QMessageBox* box, const QString& picture) {
    if (box == FAnswered || !Ready(box))
      return;
    FAnswered = box;
    LogBox("question", box);
    Picture(box, picture);
    if (QAbstractButton* yes = box->button(QMessageBox::Yes))
      UserClick(yes);
    else
      box->reject();
  }

  // The ribbon, the dialog (typed into, then started), and the task until it ends.
  bool NewTask(QWidget* main, QWidget* modal, const QString& verb, const QString& action, const char* memoName,
               const QString& text, int stopAt) {
    switch (FPhase) {
    case 0: // the main window is up
      if (!Dismissed(modal) || !Ready(main))
        return false;
      Picture(main, "main");
      if (ClickRibbon(main, action)) {
        Log("ribbon clicked");
        ++FPhase;
      }
      return false;
    case 1: // the task dialog: type and start
      if (!TypeAndStart(qobject_cast<QDialog*>(modal), memoName, text, false))
        return false;
      ++FPhase;
      return false;
    case 2: // a refused start shows its message over the dialog; an accepted one closes the dialog
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        LogBox("message", box);
        Picture(box, "refused_message");
        box->accept();
        if (verb == "scan-refused")
          FPhase = 10;
        return false;
      }
      if (FDialog || modal)
        return false;
      Log("dialog closed");
      ++FPhase;
      return false;
    case 3:
      return verb == "crawl" ? Crawling(main, stopAt) : TaskEnded(main, verb, stopAt);
    case 10: { // the refused dialog is still open: what the user typed is still there
      auto* dialog = qobject_cast<QDialog*>(modal);
      if (!dialog)
        return false;
      auto* memo = dialog->findChild<QPlainTextEdit*>("mem_URLs");
      Log(QString("dialog still open, typed text ") + (memo && memo->toPlainText() == text ? "kept" : "lost"));
      Picture(dialog, "refused_dialog");
      dialog->reject();
      return true;
    }
    default:
      return true;
    }
  }

  // Types text into the dialog's memo and starts it: a click on "开始", or (withEnter) Enter on "开始" as
  // a user who moved there from the memo.
  bool TypeAndStart(QDialog* dialog, const char* memoName, const QString& text, bool withEnter) {
    if (!Ready(dialog))
      return false;
    auto* memo = dialog->findChild<QPlainTextEdit*>(memoName);
    auto* start = dialog->findChild<QAbstractButton*>("btn_Start");
    if (!memo || !start)
      return false;
    memo->clear();
    const bool scan = QString(memoName) == "mem_URLs";
    const QStringList lines = scan ? text.split(',') : QStringList{text};
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0)
        QTest::keyClick(memo, Qt::Key_Return);
      QTest::keyClicks(memo, lines[i]);
    }
    if (scan) {
      for (qsizetype i = 0; i < FOptions.size(); ++i) {
        auto* spin = dialog->findChild<QAbstractSpinBox*>(i == 0 ? "Spin_Depth" : "Spin_Delay");
        if (!spin)
          return false;
        spin->selectAll();
        QTest::keyClicks(spin, FOptions[i]);
        Log(spin->objectName() + " " + spin->text());
      }
      LimitFileSize();
    }
    FDialog = dialog;
    Picture(dialog, QString(memoName) == "mem_Keywords" ? "search_dialog" : "scan_dialog");
    if (withEnter) {
      start->setFocus(Qt::TabFocusReason);
      UserKey(start, Qt::Key_Return);
    } else {
      UserClick(start);
    }
    Log("dialog started");
    return true;
  }

  // The task of the active tab runs: waits for it to end (a search: for enough results, then stops it).
  bool TaskEnded(QWidget* main, const QString& verb, int stopAt) {
    QWidget* window = main ? TaskWindow(main) : nullptr;
    if (!window)
      return false;
    auto* startAction = window->findChild<QAction*>("act_Start");
    auto* stopAction = window->findChild<QAction*>("act_Stop");
    auto* results = window->findChild<QTreeView*>("lst_Result");
    if (!startAction || !stopAction)
      return false;
    if (stopAction->isEnabled())
      FSeenRunning = true;
    const int rows = results && results->model() ? results->model()->rowCount() : 0;
    if (verb != "scan" && FSeenRunning && !FStopClicked && stopAction->isEnabled() && rows >= stopAt) {
      Picture(main, "search_running");
      stopAction->trigger();
      FStopClicked = true;
      Log("stop clicked");
      return false;
    }
    if (FSeenRunning && startAction->isEnabled() && !stopAction->isEnabled()) {
      // The result counter once the tab's timer has shown the end.
      if (++FTicks < 12)
        return false;
      Picture(main, verb + "_ended");
      auto* counter = window->findChild<QLabel*>("lbl_ResultCount");
      auto* error = window->findChild<QLabel*>("lbl_TaskError");
      Log("task ended, rows " + QString::number(rows) + ", counter " + (counter ? counter->text() : QString()) +
          (error && error->isVisible() ? ", red line: " + error->text() : QString()));
      FSeenRunning = false;
      FStopClicked = false;
      return true;
    }
    return false;
  }

  // The task in front runs and lists at least n results.
  bool Crawling(QWidget* main, int n) {
    QWidget* window = main ? TaskWindow(main) : nullptr;
    auto* stopAction = window ? window->findChild<QAction*>("act_Stop") : nullptr;
    auto* results = window ? window->findChild<QTreeView*>("lst_Result") : nullptr;
    if (!stopAction || !stopAction->isEnabled() || !results || !results->model() || results->model()->rowCount() < n)
      return false;
    Log("crawling, rows " + QString::number(results->model()->rowCount()));
    return true;
  }

  // A button of the tab in front (e.g. "btn_Start"), clicked once it takes input; the click is logged.
  // True when it was clicked.
  bool ClickTaskButton(QWidget* main, QWidget* modal, const char* name, const QString& logged) {
    QWidget* window = main ? TaskWindow(main) : nullptr;
    auto* button = window ? window->findChild<QToolButton*>(name) : nullptr;
    if (!Dismissed(modal) || !Ready(button) || !button->isEnabled())
      return false;
    UserClick(button);
    Log(logged);
    return true;
  }

  bool RunTab(QWidget* main, QWidget* modal, int stopAt) {
    if (FPhase == 0) {
      if (ClickTaskButton(main, modal, "btn_Start", "start clicked"))
        ++FPhase;
      return false;
    }
    return TaskEnded(main, "search", stopAt);
  }

  bool CannotStart(QWidget* main, QWidget* modal) {
    QWidget* window = main ? TaskWindow(main) : nullptr;
    auto* start = window ? window->findChild<QToolButton*>("btn_Start") : nullptr;
    auto* reason = window ? window->findChild<QLabel*>("lbl_TaskError") : nullptr;
    auto* status = window ? window->findChild<QLabel*>("lbl_DigTask") : nullptr;
    if (!Dismissed(modal) || !Ready(start) || !reason || !status)
      return false;
    const QString startState = start->isEnabled() ? "on" : "off";
    if (FPhase == 0) {
      Log("start " + startState + "; red line: " + (reason->isVisible() ? reason->text() : QString("none")));
      Picture(main, "cannot_start");
      UserClick(start);
      Log("start clicked");
      ++FPhase;
      return false;
    }
    if (++FTicks < 10)
      return false;
    Log("after the click: start " + startState + "; status " + status->text());
    return true;
  }

  // A stop that cannot save the queue (something in the way at path), the question before quitting without
  // it (answered No), and a second stop once the way is free.
  bool Unsaved(QWidget* main, QWidget* modal, const QString& path) {
    QWidget* window = main ? TaskWindow(main) : nullptr;
    auto* startAction = window ? window->findChild<QAction*>("act_Start") : nullptr;
    auto* stopAction = window ? window->findChild<QAction*>("act_Stop") : nullptr;
    auto* reason = window ? window->findChild<QLabel*>("lbl_TaskError") : nullptr;
    if (FPhase == 3) { // the question before quitting without the queue
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        LogBox("question", box);
        Picture(box, "quit_question");
        box->button(QMessageBox::No)->click();
        Log("answered No");
        ++FPhase;
      }
      return false;
    }
    if (!startAction || !stopAction || !reason || modal)
      return false;
    switch (FPhase) {
    case 0: // the saved task is started
      if (!startAction->isEnabled())
        return false;
      startAction->trigger();
      Log("start clicked");
      ++FPhase;
      return false;
    case 1: // running: stop it
      if (!stopAction->isEnabled())
        return false;
      stopAction->trigger();
      Log("stop clicked");
      ++FPhase;
      return false;
    case 2: // stopped: the tab says why its queue was not saved; the program is closed
      if (!startAction->isEnabled() || !reason->isVisible())
        return false;
      Log("stopped; stop " + QString(stopAction->isEnabled() ? "on" : "off") + "; reason: " + reason->text());
      Picture(main, "queue_not_saved");
      QTimer::singleShot(0, main, [main] { main->close(); });
      Log("main window close asked");
      ++FPhase;
      return false;
    case 4: // the program stayed open: the user frees the disk and stops again
      if (!main->isVisible())
        return false;
      Log(QString("still open; ") + (QDir(path).removeRecursively() ? "disk freed" : "disk not freed"));
      stopAction->trigger();
      Log("stop clicked again");
      ++FPhase;
      return false;
    default: // the queue is saved: the line is gone
      if (!reason->isHidden() || !startAction->isEnabled() || stopAction->isEnabled())
        return false;
      Picture(main, "queue_saved");
      Log("queue saved");
      return true;
    }
  }

  bool CloseTab(QWidget* main, QWidget* modal, const QString& which) {
    QTabBar* tabs = Tabs(main);
    switch (FPhase) {
    case 0: { // pick the tab; one that is not active is clicked first
      if (!Dismissed(modal) || !Ready(tabs) || tabs->count() == 0)
        return false;
      const int count = tabs->count();
      FTab = which == "first" ? 0 : which == "middle" ? count / 2 : which == "last" ? count - 1 : tabs->currentIndex();
      FTabCount = count;
      if (FTab != tabs->currentIndex())
        UserClick(tabs, tabs->tabRect(FTab).center());
      ++FPhase;
      return false;
    }
    case 1: { // the tab is active and shows its close button: click it
      if (!Ready(tabs) || tabs->currentIndex() != FTab)
        return false;
      QWidget* button = tabs->tabButton(FTab, QTabBar::RightSide);
      if (!button || !button->isVisible())
        return false;
      Picture(main, "before_tab_close");
      UserClick(button);
      Log(QString("close clicked on tab %1 of %2").arg(FTab + 1).arg(FTabCount));
      ++FPhase;
      return false;
    }
    case 2: // a question before the task's results are deleted; then the tab goes
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        AnswerYes(box, "delete_question");
        return false;
      }
      if (modal || !tabs || tabs->count() != FTabCount - 1)
        return false;
      Log(QString("tab closed, %1 left").arg(tabs->count()));
      ++FPhase;
      return false;
    default: // the program goes on for a moment: its timers and deferred steps run
      return ++FTicks >= 5 && Dismissed(modal);
    }
  }

  // A tab behind the one in front, closed with a middle click: where the front is while its question
  // shows, and after it has gone.
  bool MiddleCloseTab(QWidget* main, QWidget* modal, const QString& which) {
    QTabBar* tabs = Tabs(main);
    switch (FPhase) {
    case 0: {
      if (!Dismissed(modal) || !Ready(tabs) || tabs->count() < 2)
        return false;
      FTabCount = tabs->count();
      FTab = which == "first" ? 0 : FTabCount - 1;
      if (FTab == tabs->currentIndex())
        FTab = FTab == 0 ? 1 : 0;
      FFront = main->findChild<QMdiArea*>()->currentSubWindow();
      UserClick(tabs, tabs->tabRect(FTab).center(), Qt::MiddleButton);
      Log(QString("middle click on tab %1 of %2").arg(FTab + 1).arg(FTabCount));
      ++FPhase;
      return false;
    }
    case 1:
      if (auto* box = qobject_cast<QMessageBox*>(modal); box && box != FAnswered) {
        if (!Ready(box))
          return false;
        Log(tabs->currentIndex() == FTab ? "question while the closed tab is in front" : "question while another tab is in front");
        Picture(main, "middle_close_question");
        AnswerYes(box, "middle_close_delete_question");
        return false;
      }
      if (modal || !tabs || tabs->count() != FTabCount - 1)
        return false;
      Log(QString("tab closed, %1 left, ").arg(tabs->count()) +
          (FFront && main->findChild<QMdiArea*>()->currentSubWindow() == FFront ? "the tab in front before is in front"
                                                                                : "another tab is in front"));
      ++FPhase;
      return false;
    default:
      return ++FTicks >= 5 && Dismissed(modal);
    }
  }

  // "导出" in the tab in front: the dialog that asks where to save is logged with what it shows (its
  // title, buttons and labels), pictured and cancelled, or a name typed in it and accepted.
  bool Export(QWidget* main, QWidget* modal, const QString& saveAs) {
    switch (FPhase) {
    case 0:
      if (ClickTaskButton(main, modal, "btn_ExportCSV", "export clicked"))
        ++FPhase;
      return false;
    case 1: {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      if (!dialog || !Ready(dialog))
        return false;
      QStringList shown = {dialog->windowTitle()};
      for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        if (button->isVisible() && !button->text().isEmpty())
          shown << button->text();
      for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
          shown << label->text();
      Log("file dialog: " + shown.join(" | "));
      Log("file dialog folder: " + dialog->directory().absolutePath());
      Picture(dialog, "export_dialog");
      if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"); name && !saveAs.isEmpty()) {
        name->setText(saveAs);
        static_cast<QDialog*>(dialog)->accept(); // the file dialog's own accept, as its button calls it
        Log("exported");
      } else {
        dialog->reject();
      }
      ++FPhase;
      return false;
    }
    default:
      return modal == nullptr;
    }
  }

  bool ReplaceSearch(QWidget* main, QWidget* modal, const QString& how, const QString& keyword, int stopAt) {
    switch (FPhase) {
    case 0:
      ClickRibbonWhenFree(main, modal, "act_NewSearchEngine");
      return false;
    case 1: // the boxes (close the search window? delete its results?) until the new dialog shows
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        AnswerYes(box, FQuestions++ == 0 ? "replace_question" : "replace_delete_question");
        return false;
      }
      if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog->findChild<QPlainTextEdit*>("mem_Keywords")) {
        FQuestions = 0;
        if (how == "esc") {
          if (!Ready(dialog))
            return false;
          FDialog = dialog;
          UserKey(dialog, Qt::Key_Escape);
          Log("dialog escaped");
          FPhase = 3;
          return false;
        }
        if (TypeAndStart(dialog, "mem_Keywords", keyword, how == "enter"))
          ++FPhase;
      }
      return false;
    case 2: // started: the dialog closes and the new task runs
      if (FDialog || modal)
        return false;
      Log("dialog closed");
      FPhase = 4;
      return false;
    case 3: // escaped: the dialog closes and no task is made
      if (FDialog || modal)
        return false;
      Log("dialog closed");
      return true;
    default:
      return TaskEnded(main, "search", stopAt);
    }
  }

  QTimer FTimer;
  QList<QStringList> FSteps;
  QStringList FOptions; // a scan's depth and delay, when given
  qsizetype FIndex = 0;
  int FPhase = 0;
  int FTicks = 0;
  int FTab = 0;
  QPointer<QMdiSubWindow> FFront;
  int FTabCount = 0;
  int FQuestions = 0;
  bool FBusy = false;
  bool FSeenRunning = false;
  bool FStopClicked = false;
  QPointer<QDialog> FDialog;
  QPointer<QMessageBox> FAnswered;
  QPointer<QWidget> FPlaced;
  QRect FPlace;
  int FPlacedTicks = 0;
};

// Loaded into the program only: the programs it starts (the browser) run without it.
__attribute__((constructor)) void KeepOutOfChildProcesses() { unsetenv("LD_PRELOAD"); }

// Pages of the program in memory (resident set).
unsigned long long ResidentBytes() {
  unsigned long long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%llu %llu", &pages, &resident) != 2)
      resident = 0;
    std::fclose(statm);
  }
  return resident * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
}

// With QORO_DRIVE_MEMORY_LIMIT set, a program whose memory grows by more than that many bytes past what it
// holds when its application object is made is ended at once (exit code 97), before it fills the
// machine's memory. (A limit of the address space would end the browser it starts as well.)
void LimitMemory() {
  const unsigned long long limit = qgetenv("QORO_DRIVE_MEMORY_LIMIT").toULongLong();
  if (limit == 0)
    return;
  const unsigned long long ceiling = ResidentBytes() + limit;
  std::thread([ceiling] {
    for (;;) {
      if (ResidentBytes() > ceiling) {
        Log("memory limit passed");
        _exit(97);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }).detach();
}

void StartDriver() {
  if (qEnvironmentVariableIsEmpty("QORO_DRIVE"))
    return;
  LimitMemory();
  // Created with the application object, gone with it.
  auto* driver = new TDriver;
  driver->setParent(QCoreApplication::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
