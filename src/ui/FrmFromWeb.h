#pragma once
// The base of every crawl window: one window per collection task, shown as a tabbed child of the main
// window. It shows the task's counters, logs and results, offers Start, Stop and Export, refuses to
// close while the task runs or stops, and keeps its result list and detail logs in the task folder
// ("lst_Result", "mem_OriginalURLLog", "mem_URLLog", "mem_PageLog").
//
// A descendant supplies the task through the four virtual operations, calls InitViews once from its
// constructor (when it holds its task), connects act_Start and act_ExportCSV to its own handlers, sets
// its own tab captions, and calls LoadViews(GetTaskPath()) right after the window is shown.
//
// Threads: everything here runs on the main thread except the task's status handlers and the event-bus
// handlers, which run on whichever thread raised the change. Those only copy what they got and post it
// to the main thread (never waiting for it), so a main thread that waits for a task thread (Start, Stop)
// can never deadlock with them; changes are applied in the order they were raised.
#include <QWidget>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Project.EventBus.h"
#include "Project.PublishSubscribe.h"
#include "Pub.Task.h"
#include "UI.ViewLog.h"
#include "UI.ViewResult.h"

class QAction;
class TWaitCursor;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QSplitter;
class QTabWidget;
class QTimer;
class QTreeView;

class Tfrm_FromWeb : public QWidget {
  Q_OBJECT
public:
  static constexpr int InitialDownloadLines = 46;
  // Lines for worker numbers from MaxDownloadLines on are not shown.
  static constexpr int MaxDownloadLines = 1000;
  static constexpr int StatusTimerMs = 1000;
  // The download list shows the newest line of each worker, redrawn at most this often.
  static constexpr int DownloadRedrawMs = 200;

  explicit Tfrm_FromWeb(QWidget* parent = nullptr);
  // Lets go of the window's updates (bus, timer, queued steps) without running the close step: the task
  // stays, and what its handlers still raise is dropped.
  ~Tfrm_FromWeb() override;

  // ---- What a descendant supplies -------------------------------------------------------------------
  // The window's task (nullptr when it has none).
  virtual TDigTask* GetCurrentTask() = 0;
  // The origin kind of the task's URLs.
  virtual const TSourceDataType& GetSourceDataType() = 0;
  // The task folder, ending with "/".
  virtual std::string GetTaskPath() = 0;
  // Writes the task's run parameters into its folder through its registry.
  virtual void SaveTask() = 0;

  // ---- Set-up and state files -----------------------------------------------------------------------
  // Creates the log sinks, the result sink and the general log, hands them to the task (the three
  // detail logs only when the log-details setting is on) and installs the two status handlers.
  void InitViews();
  // Replaces the three detail memos with the files in folder and shows the task's results at once: the
  // saved rows, then the results of the task's result file that they miss (a run that was killed), under
  // the columns of the task's kind of result; the result count shows with them (blank while a large result
  // file is still counted). Of each file only its end is read, as far as the window writes it (its newest
  // 5000 lines), so that no file's size holds the window back. Missing files are
  // skipped. A file that exists but cannot be read is left out and the others are loaded (the results
  // still show); then it throws, naming every such file.
  void LoadViews(const std::string& folder);
  // Writes the four state files into folder, replacing them. Throws std::runtime_error on failure.
  void SaveViews(const std::string& folder);

  // ---- Actions and handlers (main thread) -----------------------------------------------------------
  // Stops the task as a task call (see RunTaskCall); "CurrentTask is null" without a task.
  void act_StopExecute();
  // Runs a Start (starting true) or a Stop of the task on a worker thread and returns at once; the main
  // thread never waits for it. Until the call has ended the hourglass shows, the window's actions are off
  // and the window refuses to close (as running, or as stopping); a call asked for while one runs does
  // nothing. The end comes back as a main-thread step after the status changes the call raised: the
  // actions follow the task status again, and a failure of the call is reported in an error box.
  void RunTaskCall(bool starting, const std::function<void()>& call);
  // Whether a Start or Stop of the task runs from this window.
  bool TaskCallRunning() const { return FTaskCall != tc_None; }
  // The close query: refuses (with an alert) while the status last applied is ts_Running or
  // ts_Stopping, or while a Start or Stop of the task runs. With cancelStart (the main window closes) a
  // Start that runs from this window is cancelled and waited for first (it ends at its next step), and
  // only the task's status then counts. The main window asks it of every crawl window before it closes.
  bool CloseQuery(bool cancelStart = false);
  // Before a close that deletes the task: when the task holds at least one result, asks whether to delete
  // the task and its results (naming the task and the count; No is the default); true when it may go.
  // A task without results goes without a question.
  bool ConfirmDeleteTask();
  // The question of ConfirmDeleteTask.
  static std::string DeleteTaskQuestion(const std::string& taskName, int64_t resultCount);
  // Redraws the counters from the task.
  void Timer_GetStatusTimer();
  // Apply a change; call them on the main thread (the task's handlers do that for changes raised
  // elsewhere).
  void TaskStatusChanged(TGitTaskStatus status);
  void TaskModuleStatusChanged(TModuleType moduleType, TModuleStatus status);

  // ---- Event-bus handlers (any thread; never wait) --------------------------------------------------
  void OnDownloadPageStatusChange(const IDownloadPageStatusEventPtr& event);
  void OnSearchEngineStatusChange(const ISearchEngineStatusEventPtr& event);

  // Stops the counter timer (for a window that goes soon; its destruction does the rest).
  void StopStatusTimer();

  // The task status as last applied on the main thread.
  TGitTaskStatus AppliedTaskStatus() const { return FAppliedStatus; }
  // Why the task's queue could not be saved at its last stop ("" when it was, or the window has let go
  // of its task). Such a task holds its queue only in memory; its next Start or Stop tries again.
  std::string UnsavedQueueError();
  // Why, in the user's words ("" when the queue was saved).
  std::string UnsavedQueueReason();
  // Results the task found that are not in its result file yet, only in memory (0 when the window has
  // let go of its task).
  size_t UnwrittenResultCount();

  // The window's actions ("开始", "停止", "导出") and the strip that shows them in the groups "控制"
  // and "导出" (a main window that shows them in its own bar may hide the strip).
  QAction* StartAction() const { return act_Start; }
  QAction* StopAction() const { return act_Stop; }
  QAction* ExportAction() const { return act_ExportCSV; }
  QWidget* TaskBar() const { return rt_DigTask; }

  // The line "<worker> <date time> <message>" of the download list for an event stamped at time.
  static QString DownloadLine(int threadNo, std::chrono::system_clock::time_point time, const std::string& message);
  // The status text of a module status: "unknown", "start processing", "stopped".
  static const char* ModuleStatusText(TModuleStatus status);

protected:
  // The close step, run once the close query allowed a close the user asked for, after the window has
  // let go of its task: the descendant has its registry delete the task and its folder.
  virtual void FormClose() {}
  // Whether the detail logs are connected to the pipeline (the configuration's log-details setting).
  virtual bool ViewLogDetails() const;
  // How the user tells this task from the others, by what they entered for it ("" when it has nothing).
  virtual std::string TaskName() { return {}; }

  void closeEvent(QCloseEvent* event) override;
  // Stops the timer, clears the task's two handlers, leaves the bus and drops every step still queued
  // for this window. Safe to call more than once.
  void DetachFromTask();

  // Controls, named as the layout names them.
  QWidget* rt_DigTask;
  // Above the results, in red: why the task cannot start (its result file could not be opened, its
  // parameters could not be read), why found results are not written yet (and, once it has stopped, how
  // many wait in memory) or why its queue was not saved at its stop; hidden otherwise.
  QLabel* lbl_TaskError;
  QAction* act_Start;
  QAction* act_Stop;
  QAction* act_ExportCSV;
  QSplitter* Splitter_Main;
  QTreeView* lst_Result;
  QTabWidget* PageControl_Log;
  QWidget* ts_TaskInfo;
  QWidget* ts_OriginalURLLog;
  QWidget* ts_URLLog;
  QWidget* ts_Page;
  QWidget* ts_Debug;
  QGroupBox* grp_Counter;
  QLabel* lbl_PageCount;
  QLabel* lbl_ErrorPageCount;
  QLabel* lbl_ResultCount;
  QListWidget* lst_Download;
  QPlainTextEdit* mem_OriginalURLLog;
  QPlainTextEdit* mem_URLLog;
  QPlainTextEdit* mem_PageLog;
  QLabel* lbl_OriginalURLCacheCount;
  QLabel* lbl_URLCacheCount;
  QLabel* lbl_PageCacheCount;
  QLabel* lbl_DigTask;
  QLabel* lbl_URLFilter;
  QLabel* lbl_DownloadPage;
  QLabel* lbl_PageAnalyse;
  QGroupBox* grp_Download;
  QPlainTextEdit* mem_Log;
  QTimer* Timer_GetStatus;

  std::shared_ptr<TDataCacheURLToLog> FOriginalURLLog;
  std::shared_ptr<TDataCacheURLToLog> FURLLog;
  std::shared_ptr<TDataCachePageToLog> FPageLog;
  std::shared_ptr<TResultInput> FResultInput;
  std::shared_ptr<TNormalLog> FNormalLog;

private:
  struct TLink;
  void CreateViews();
  void InitTask();
  // Shows or hides lbl_TaskError by the task's result file, parameters and last save of its queue.
  void ShowTaskError();
  // Shows the rows of a reopened task at once (the saved rows and what its result file holds beyond
  // them) and its result count.
  void ShowSavedResults(std::vector<QStringList> rows);
  // Follows why results wait to be written to the result file (timer); ShowTaskError shows it in
  // lbl_TaskError with the task's other reasons, and drops it once they are written.
  void ShowResultWriteError();
  // Hands a step to the main thread in order with the other changes; dropped once the window has let
  // go of its task. Any thread.
  static void PostToWindow(const std::shared_ptr<TLink>& link, std::function<void(Tfrm_FromWeb&)> step);
  void ApplyActionRules();
  static void ShowDownloadLines(const std::shared_ptr<TLink>& link, Tfrm_FromWeb& window);
  // Stops the timer, leaves the bus and drops the steps still queued; the task is not touched (the
  // destructor may run after a descendant's task is gone).
  void LetGo();
  // The end of a task call, on the main thread; rethrows its failure.
  void EndTaskCall(std::exception_ptr error);
  // Waits until the worker of a task call has ended (destruction, and a close that cancels a start).
  void WaitForTaskCall();

  std::shared_ptr<TLink> FLink;
  TGitTaskStatus FAppliedStatus = ts_Initial;
  enum TTaskCall { tc_None, tc_Start, tc_Stop };
  TTaskCall FTaskCall = tc_None;
  std::thread FCallThread;
  std::shared_ptr<std::atomic<bool>> FCallDone;
  std::unique_ptr<TWaitCursor> FCallCursor;
  // 停止 was pressed while a Start ran from this window.
  bool FStopAsked = false;
  // The write failure lbl_TaskError shows ("" when there is none) and how many results it kept waiting.
  std::string FShownWriteError;
  size_t FShownUnwritten = 0;
  TEventBus::TSubscription FDownloadSubscription;
  TEventBus::TSubscription FSearchEngineSubscription;
};
