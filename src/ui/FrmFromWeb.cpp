#include "FrmFromWeb.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <atomic>
#include <map>
#include <thread>
#include <mutex>
#include <filesystem>

#include "Config.Manager.h"
#include "Project.Log.h"
#include "Project.MessageBox.h"
#include "UI.DialogParts.h"
#include "UI.ErrorTexts.h"
#include "UI.Memo.h"
#include "UI.MainThread.h"
#include "UI.MemoLogAppender.h"
#include "UI.TaskTexts.h"
#include "UI.Texts.h"
#include "Utils.Assert.h"
#include "Utils.IO.h"
#include "Utils.MainThread.h"
#include "Utils.Str.h"
#include "Utils.ThreadName.h"
#include "Utils.Wrapper.h"

// What the task's handlers and the queued steps hold of the window. Window is read and written only on
// the main thread; it is cleared when the window lets go of its task, so a step that arrives later finds
// no window. Pending counts the steps queued and not yet run, so that a change raised on the main thread
// is applied at once only when nothing raised earlier is still on its way.
struct Tfrm_FromWeb::TLink {
  Tfrm_FromWeb* Window = nullptr;
  std::atomic<int> Pending{0};
  // Download lines on their way, the newest per worker: one main-thread step shows all of them, so a
  // fast crawl gives the main thread one step per pass instead of one per event.
  std::mutex DownloadLock;
  std::map<int, QString> DownloadLines;
  bool DownloadStepQueued = false;
  // When the download list was last redrawn (main thread only): a list redraw shapes the text of every
  // line in view, so it happens at most every DownloadRedrawMs.
  qint64 LastDownloadRedrawMs = -1;
};

namespace {

const char* const StateResultFile = "lst_Result";
const char* const StateMemoFiles[] = {"mem_OriginalURLLog", "mem_URLLog", "mem_PageLog"};

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// The cause of a failure in the user's words, ended as a sentence; the logged text only when the error
// itself is not at hand.
QString UserText(const std::exception_ptr& cause, const std::string& logged) {
  const std::string text = UIErrorTexts::FailureText(cause);
  return QString::fromStdString(text.empty() ? logged : text + "。");
}

QLabel* NewLabel(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  if (name)
    label->setObjectName(name);
  return label;
}

QPlainTextEdit* NewLogMemo(const char* name, QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(name);
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setUndoRedoEnabled(false);
  return memo;
}

// A tab page holding only one widget.
QWidget* NewPage(const char* name, QWidget* content) {
  auto* page = new QWidget;
  page->setObjectName(name);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(content);
  return page;
}

// A group of the task bar: buttons in a row above the group's caption.
QWidget* NewBarGroup(const char* caption, const std::vector<QAction*>& actions, QWidget* parent) {
  auto* group = new QFrame(parent);
  group->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(group);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(0);
  auto* buttons = new QHBoxLayout;
  for (QAction* action : actions) {
    auto* button = new QToolButton(group);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setObjectName(QStringLiteral("btn_") + action->objectName().mid(4));
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);
  auto* label = NewLabel(Text(caption), nullptr, group);
  label->setAlignment(Qt::AlignHCenter);
  layout->addWidget(label);
  return group;
}

// UTF-8 with a byte-order mark; the file is replaced only once the new one is complete.
void WriteStateFile(const std::string& fileName, const std::string& text) { QoroFile::SaveBytesAtomic(fileName, "\xEF\xBB\xBF" + text); }

// The newest lines of a state file, as far as the window itself ever writes it: a memo keeps 5000 lines
// and the list 5000 rows (a longer line than any it writes, and whatever lies before the file's last
// 4 MiB, is left out); nullopt when it does not exist. Throws when it exists but cannot be read, and for a
// link in its place.
std::optional<std::string> ReadStateFile(const std::string& fileName) {
  static_assert(MemoLogMaxLines == TResultTableModel::MaxRows);
  return QoroFile::ReadOwnFileTail(fileName, {4 << 20, MemoLogMaxLines, 64 << 10});
}

// A result count as the counter shows it: blank while a large result file is still being counted.
QString CountText(int64_t count) { return count < 0 ? QString() : QString::number(count); }

qint64 SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString FormatCount(int64_t count, int64_t capacity) {
  return QString::asprintf("%d/%d", static_cast<int>(count), static_cast<int>(capacity));
}

// A tab asked about while another tab is in front (closed from behind, by a middle click on it) comes to
// the front for the question, so the user sees what the question is about; the tab that was in front
// before goes back there afterwards (also when the asked one then closes).
class TFrontWhileAsking {
public:
  explicit TFrontWhileAsking(QWidget* window) {
    auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget());
    QMdiArea* area = sub ? sub->mdiArea() : nullptr;
    if (!area || !area->currentSubWindow() || area->currentSubWindow() == sub)
      return;
    FArea = area;
    FBehind = area->currentSubWindow();
    area->setActiveSubWindow(sub);
  }
  ~TFrontWhileAsking() {
    if (FArea && FBehind)
      FArea->setActiveSubWindow(FBehind);
  }
  TFrontWhileAsking(const TFrontWhileAsking&) = delete;
  TFrontWhileAsking& operator=(const TFrontWhileAsking&) = delete;

private:
  QPointer<QMdiArea> FArea;
  QPointer<QMdiSubWindow> FBehind;
};

} // namespace

Tfrm_FromWeb::Tfrm_FromWeb(QWidget* parent) : QWidget(parent), FLink(std::make_shared<TLink>()) {
  FLink->Window = this;
  setObjectName("frm_FromWeb");

  // Actions and the task bar.
  act_Start = new QAction(style()->standardIcon(QStyle::SP_MediaPlay), Text(UITexts::ActStart), this);
  act_Start->setObjectName("act_Start");
  act_Stop = new QAction(style()->standardIcon(QStyle::SP_MediaStop), Text(UITexts::ActStop), this);
  act_Stop->setObjectName("act_Stop");
  act_Stop->setEnabled(false);
  act_ExportCSV = new QAction(style()->standardIcon(QStyle::SP_DialogSaveButton), Text(UITexts::ActExport), this);
  act_ExportCSV->setObjectName("act_ExportCSV");
  connect(act_Stop, &QAction::triggered, this, [this] { RunGuarded([this] { act_StopExecute(); }); });

  rt_DigTask = new QWidget(this);
  rt_DigTask->setObjectName("rt_DigTask");
  auto* barLayout = new QHBoxLayout(rt_DigTask);
  barLayout->setContentsMargins(0, 0, 0, 0);
  barLayout->addWidget(NewBarGroup(UITexts::GroupControl, {act_Start, act_Stop}, rt_DigTask));
  barLayout->addWidget(NewBarGroup(UITexts::GroupExport, {act_ExportCSV}, rt_DigTask));
  barLayout->addStretch(1);

  // The result list above the log pages.
  Splitter_Main = new QSplitter(Qt::Vertical, this);
  Splitter_Main->setObjectName("Splitter_Main");
  Splitter_Main->setChildrenCollapsible(false);
  lst_Result = new QTreeView(Splitter_Main);
  lst_Result->setObjectName("lst_Result");
  lst_Result->setMinimumHeight(80);
  PageControl_Log = new QTabWidget(Splitter_Main);
  PageControl_Log->setObjectName("PageControl_Log");
  PageControl_Log->setTabPosition(QTabWidget::South);
  // Every log tab stays in view: the window is never narrower than its tabs.
  PageControl_Log->setUsesScrollButtons(false);

  // Task information: the counters and one line per download worker.
  ts_TaskInfo = new QWidget;
  ts_TaskInfo->setObjectName("ts_TaskInfo");
  grp_Counter = new QGroupBox(Text(UITexts::GroupCounter), ts_TaskInfo);
  grp_Counter->setObjectName("grp_Counter");
  auto* counters = new QFormLayout(grp_Counter);
  lbl_PageCount = NewLabel("0", "lbl_PageCount", grp_Counter);
  lbl_ErrorPageCount = NewLabel("0", "lbl_ErrorPageCount", grp_Counter);
  lbl_ResultCount = NewLabel("0", "lbl_ResultCount", grp_Counter);
  counters->addRow(NewLabel(Text(UITexts::LblPageCount), nullptr, grp_Counter), lbl_PageCount);
  counters->addRow(NewLabel(Text(UITexts::LblErrorPageCount), nullptr, grp_Counter), lbl_ErrorPageCount);
  counters->addRow(NewLabel(Text(UITexts::LblResultCount), nullptr, grp_Counter), lbl_ResultCount);
  grp_Counter->setMinimumWidth(grp_Counter->sizeHint().width() + 60);
  lst_Download = new QListWidget(ts_TaskInfo);
  lst_Download->setObjectName("lst_Download");
  lst_Download->setUniformItemSizes(true);
  for (int i = 0; i < InitialDownloadLines; ++i)
    lst_Download->addItem(QString());
  auto* infoLayout = new QHBoxLayout(ts_TaskInfo);
  infoLayout->setContentsMargins(2, 2, 2, 2);
  infoLayout->addWidget(grp_Counter, 0, Qt::AlignTop);
  infoLayout->addWidget(lst_Download, 1);

  // The three detail logs.
  mem_OriginalURLLog = NewLogMemo("mem_OriginalURLLog", nullptr);
  mem_URLLog = NewLogMemo("mem_URLLog", nullptr);
  mem_PageLog = NewLogMemo("mem_PageLog", nullptr);
  ts_OriginalURLLog = NewPage("ts_OriginalURLLog", mem_OriginalURLLog);
  ts_URLLog = NewPage("ts_URLLog", mem_URLLog);
  ts_Page = NewPage("ts_Page", mem_PageLog);

  // Advanced: cache fill, stage status and the general log.
  ts_Debug = new QWidget;
  ts_Debug->setObjectName("ts_Debug");
  auto* status = new QGridLayout;
  lbl_OriginalURLCacheCount = NewLabel("0/0", "lbl_OriginalURLCacheCount", ts_Debug);
  lbl_URLCacheCount = NewLabel("0/0", "lbl_URLCacheCount", ts_Debug);
  lbl_PageCacheCount = NewLabel("0/0", "lbl_PageCacheCount", ts_Debug);
  lbl_DigTask = NewLabel(".", "lbl_DigTask", ts_Debug);
  lbl_URLFilter = NewLabel(".", "lbl_URLFilter", ts_Debug);
  lbl_DownloadPage = NewLabel(".", "lbl_DownloadPage", ts_Debug);
  lbl_PageAnalyse = NewLabel(".", "lbl_PageAnalyse", ts_Debug);
  const std::pair<const char*, QLabel*> rows[] = {
      {UITexts::CapOriginalURLCache, lbl_OriginalURLCacheCount}, {UITexts::CapURLCache, lbl_URLCacheCount},
      {UITexts::CapPageCache, lbl_PageCacheCount},               {UITexts::CapDigTask, lbl_DigTask},
      {UITexts::CapURLFilter, lbl_URLFilter},                     {UITexts::CapDownloadPage, lbl_DownloadPage},
      {UITexts::CapPageAnalyse, lbl_PageAnalyse}};
  int row = 0;
  for (const auto& [caption, value] : rows) {
    status->addWidget(NewLabel(Text(caption), nullptr, ts_Debug), row, 0);
    status->addWidget(value, row, 1);
    ++row;
  }
  status->setColumnMinimumWidth(1, 120);
  status->setRowStretch(row, 1);
  grp_Download = new QGroupBox(Text(UITexts::GroupDownload), ts_Debug);
  grp_Download->setObjectName("grp_Download");
  mem_Log = NewLogMemo("mem_Log", grp_Download);
  auto* downloadLayout = new QVBoxLayout(grp_Download);
  downloadLayout->addWidget(mem_Log);
  auto* debugLayout = new QHBoxLayout(ts_Debug);
  debugLayout->setContentsMargins(2, 2, 2, 2);
  debugLayout->addLayout(status);
  debugLayout->addWidget(grp_Download, 1);

  PageControl_Log->addTab(ts_TaskInfo, Text(UITexts::TabTaskInfo));
  PageControl_Log->addTab(ts_OriginalURLLog, Text(UITexts::TabOriginalURLLog));
  PageControl_Log->addTab(ts_URLLog, Text(UITexts::TabURLLog));
  PageControl_Log->addTab(ts_Page, Text(UITexts::TabPage));
  PageControl_Log->addTab(ts_Debug, Text(UITexts::TabDebug));
  Splitter_Main->setStretchFactor(0, 3);
  Splitter_Main->setStretchFactor(1, 2);

  lbl_TaskError = NewLabel(QString(), "lbl_TaskError", this);
  lbl_TaskError->setWordWrap(true);
  lbl_TaskError->setStyleSheet(QStringLiteral("QLabel { color: #a00000; padding: 4px; }"));
  lbl_TaskError->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(rt_DigTask);
  layout->addWidget(lbl_TaskError);
  layout->addWidget(Splitter_Main, 1);

  Timer_GetStatus = new QTimer(this);
  Timer_GetStatus->setObjectName("Timer_GetStatus");
  Timer_GetStatus->setInterval(StatusTimerMs);
  connect(Timer_GetStatus, &QTimer::timeout, this, [this] { RunGuarded([this] { Timer_GetStatusTimer(); }); });
  Timer_GetStatus->start();

  FDownloadSubscription = GlobalEventBus().Subscribe<IDownloadPageStatusEvent>(
      [this](const IDownloadPageStatusEventPtr& event) { OnDownloadPageStatusChange(event); });
  FSearchEngineSubscription = GlobalEventBus().Subscribe<ISearchEngineStatusEvent>(
      [this](const ISearchEngineStatusEventPtr& event) { OnSearchEngineStatusChange(event); });
}

Tfrm_FromWeb::~Tfrm_FromWeb() { LetGo(); }

void Tfrm_FromWeb::StopStatusTimer() { Timer_GetStatus->stop(); }

void Tfrm_FromWeb::LetGo() {
  Timer_GetStatus->stop();
  // A window never goes while its task call runs (the close query refuses); should it all the same, the
  // call ends first, and its end finds no window.
  WaitForTaskCall();
  // Once these have returned the bus calls this window no more.
  FDownloadSubscription.Unsubscribe();
  FSearchEngineSubscription.Unsubscribe();
  FLink->Window = nullptr;
}

void Tfrm_FromWeb::DetachFromTask() {
  if (TDigTask* task = FLink->Window ? GetCurrentTask() : nullptr) {
    task->SetOnTaskStatusChange(nullptr);
    task->SetOnModuleStatusChange(nullptr);
  }
  LetGo();
}

void Tfrm_FromWeb::PostToWindow(const std::shared_ptr<TLink>& link, std::function<void(Tfrm_FromWeb&)> step) {
  link->Pending.fetch_add(1);
  MainThread().post([link, step = std::move(step)] {
    link->Pending.fetch_sub(1);
    if (Tfrm_FromWeb* window = link->Window)
      RunGuarded([&] { step(*window); });
  });
}

void Tfrm_FromWeb::InitViews() {
  CreateViews();
  InitTask();
}

void Tfrm_FromWeb::CreateViews() {
  const TSourceDataType& sourceDataType = GetSourceDataType();
  FOriginalURLLog = std::make_shared<TDataCacheURLToLog>(mem_OriginalURLLog, sourceDataType, UITexts::TagOriginalURL);
  FURLLog = std::make_shared<TDataCacheURLToLog>(mem_URLLog, sourceDataType, UITexts::TagURL);
  FPageLog = std::make_shared<TDataCachePageToLog>(mem_PageLog, UITexts::TagPage);
  FResultInput = TResultInput::Create(lst_Result, sourceDataType);
  FNormalLog = std::make_shared<TNormalLog>(mem_Log);
}

bool Tfrm_FromWeb::ViewLogDetails() const { return HasConfigManager() && GetConfigManager().ConfigNormal().ViewLogDetails(); }

void Tfrm_FromWeb::InitTask() {
  TDigTask* task = GetCurrentTask();
  QoroAssert(task != nullptr, "CurrentTask is null");
  TFromWebTaskUIOuputParam param;
  if (ViewLogDetails()) {
    param.FOriginalURLs = FOriginalURLLog;
    param.FURLs = FURLLog;
    param.FPages = FPageLog;
  }
  param.FResults = FResultInput;
  // The log procedure may outlive the window inside the task; it keeps the log alive.
  param.FLogProc = [log = FNormalLog](const std::string& message) { log->AddLog(message); };
  task->SetUIOutputParam(param);

  const std::shared_ptr<TLink> link = FLink;
  // Raised inside the pipeline's status lock on a stage's thread: only posted, never waited for.
  task->SetOnModuleStatusChange([link](TModuleType moduleType, TModuleStatus status) {
    PostToWindow(link, [moduleType, status](Tfrm_FromWeb& window) { window.TaskModuleStatusChanged(moduleType, status); });
  });
  task->SetOnTaskStatusChange([link](TGitTaskStatus status) {
    if (MainThread().isMainThread() && link->Pending.load() == 0) {
      if (Tfrm_FromWeb* window = link->Window)
        RunGuarded([&] { window->TaskStatusChanged(status); });
      return;
    }
    PostToWindow(link, [status](Tfrm_FromWeb& window) { window.TaskStatusChanged(status); });
  });
  FAppliedStatus = task->Status();
  ApplyActionRules();
  ShowTaskError();
}

void Tfrm_FromWeb::ShowTaskError() {
  TDigTask* task = FLink->Window ? GetCurrentTask() : nullptr;
  if (!task)
    return;
  QStringList lines;
  std::vector<std::string> errors;
  FShownWriteError = task->DataProcessTask().ResultFile().WriteError();
  FShownUnwritten = task->GetUnwrittenResultCount();
  const std::string queueError = task->DataProcessTask().SaveError();
  // While the task runs, waiting results are written as soon as writing works again; once it has
  // stopped, only the next 开始 (or the 停止 that saves the queue again) writes them, and a quit before
  // that loses them: the user is told how many and what becomes of them.
  const bool waitingAfterStop = FShownUnwritten > 0 && (FAppliedStatus == ts_Stopped || FAppliedStatus == ts_Initial);
  if (!FShownWriteError.empty()) {
    const QString what = !waitingAfterStop ? Text(UITexts::TaskResultsNotWritten)
                         : Text(queueError.empty() ? UITexts::TaskResultsWaiting : UITexts::TaskResultsWaitingQueueNotSaved)
                               .arg(FShownUnwritten);
    lines << what + UserText(task->DataProcessTask().ResultFile().WriteErrorCause(), FShownWriteError);
    errors.push_back(FShownWriteError);
  }
  const TDataOutputCSVFile& results = task->DataProcessTask().ResultFile();
  if (const std::string error = results.OpenError(); !error.empty()) {
    // Held by another running copy: the lead says all the user can do.
    lines << (results.InUseElsewhere() ? Text(UITexts::TaskInUseElsewhere)
                                       : Text(UITexts::TaskCannotOpen) + UserText(results.OpenErrorCause(), error));
    errors.push_back(error);
  }
  if (const std::string& error = task->ParamError(); !error.empty()) {
    const std::string why = UIErrorTexts::FailureText(task->ParamErrorCause());
    QString line = Text(UITexts::TaskParamDamaged) + QString::fromStdString(why.empty() ? error : why) + Text("。");
    if (!task->ParamErrorKeptAs().empty())
      line += Text(UITexts::TaskParamKeptAs) + QString::fromStdString(task->ParamErrorKeptAs());
    lines << line;
    errors.push_back(error);
  }
  if (const TCacheDamages damage = task->DataProcessTask().QueueDamage(); !damage.empty()) {
    for (const std::string& line : UIErrorTexts::CrawlStateDamageText(task->DataProcessTask().StateDamage()))
      lines << QString::fromStdString(line);
    errors.push_back(CacheDamageLogText(damage));
  }
  if (!queueError.empty()) {
    lines << Text(FShownUnwritten > 0 ? UITexts::TaskQueueNotSavedResultsWaiting : UITexts::TaskQueueNotSaved) +
                 UserText(task->DataProcessTask().SaveErrorCause(), queueError);
    errors.push_back(queueError);
  }
  const QString text = lines.join(QLatin1Char('\n'));
  if (text.isEmpty()) {
    lbl_TaskError->hide();
    lbl_TaskError->clear();
    return;
  }
  // Said once in the general log, not at every redraw.
  if (text != lbl_TaskError->text())
    for (const std::string& error : errors)
      FNormalLog->AddLog(error);
  lbl_TaskError->setText(text);
  lbl_TaskError->show();
}

void Tfrm_FromWeb::ApplyActionRules() {
  // A task call in progress keeps every action off; its end applies the rules.
  if (FTaskCall != tc_None)
    return;
  const bool idle = FAppliedStatus == ts_Initial || FAppliedStatus == ts_Stopped;
  // A task whose parameters could not be read would run on defaults, and one whose result file could not
  // be opened would have nowhere to write: it cannot start (its red line says why), but its results stay
  // exportable. A result file that another running copy holds may be free by the next 开始, which opens
  // it again.
  TDigTask* task = FLink->Window ? GetCurrentTask() : nullptr;
  const bool cannotStart = task && (!task->ParamError().empty() || (!task->DataProcessTask().ResultFile().OpenError().empty() &&
                                                                    !task->DataProcessTask().ResultFile().InUseElsewhere()));
  act_Start->setEnabled(idle && !cannotStart);
  // A task that is stopping already cannot be stopped again: both are off until it has stopped. A stopped
  // task whose queue could not be saved keeps 停止: it tries the save again.
  act_Stop->setEnabled(FAppliedStatus == ts_Running ||
                       (FAppliedStatus == ts_Stopped && !UnsavedQueueError().empty()));
  act_ExportCSV->setEnabled(idle);
  ShowTaskError();
}

std::string Tfrm_FromWeb::UnsavedQueueError() {
  TDigTask* task = FLink->Window ? GetCurrentTask() : nullptr;
  return task ? task->DataProcessTask().SaveError() : std::string();
}

std::string Tfrm_FromWeb::UnsavedQueueReason() {
  TDigTask* task = FLink->Window ? GetCurrentTask() : nullptr;
  if (!task || task->DataProcessTask().SaveError().empty())
    return "";
  return UserText(task->DataProcessTask().SaveErrorCause(), task->DataProcessTask().SaveError()).toStdString();
}

size_t Tfrm_FromWeb::UnwrittenResultCount() {
  TDigTask* task = FLink->Window ? GetCurrentTask() : nullptr;
  return task ? task->GetUnwrittenResultCount() : 0;
}

const char* Tfrm_FromWeb::ModuleStatusText(TModuleStatus status) {
  switch (status) {
  case ms_StartProcessing:
    return UITexts::StatusStartProcessing;
  case ms_Stopped:
    return UITexts::StatusStopped;
  default:
    return UITexts::StatusUnknown;
  }
}

void Tfrm_FromWeb::TaskStatusChanged(TGitTaskStatus status) {
  FAppliedStatus = status;
  // The actions follow the status even when saving the state below fails.
  ApplyActionRules();
  switch (status) {
  case ts_Running:
    ShowTaskError(); // a result file that was in use elsewhere is open now
    FOriginalURLLog->AddLog(UITexts::EngineRunning);
    lbl_DigTask->setText(Text(UITexts::StatusStartProcessing));
    break;
  case ts_Stopped: {
    // A failed save is reported once the window shows the stopped run, naming the file and the cause.
    std::optional<std::runtime_error> saveError;
    try {
      SaveViews(GetTaskPath());
      SaveTask();
    } catch (const std::exception& e) {
      QoroLogWrapper::Error(e.what());
      saveError.emplace(UIErrorTexts::SaveFailureText(e));
    }
    FOriginalURLLog->AddLog(UITexts::EngineStopped);
    lbl_DigTask->setText(Text(UITexts::StatusStopped));
    if (saveError)
      throw *saveError;
    break;
  }
  default:
    break;
  }
}

void Tfrm_FromWeb::TaskModuleStatusChanged(TModuleType moduleType, TModuleStatus status) {
  const std::string text = ModuleStatusText(status);
  switch (moduleType) {
  case mt_URLFilter:
    FURLLog->AddLog(UITexts::ModuleURLFilter + text);
    lbl_URLFilter->setText(QString::fromStdString(text));
    break;
  case mt_DownloadPage:
    FPageLog->AddLog(UITexts::ModuleDownloadPage + text);
    lbl_DownloadPage->setText(QString::fromStdString(text));
    break;
  case mt_PageAnalyse:
    FOriginalURLLog->AddLog(UITexts::ModulePageAnalyse + text);
    lbl_PageAnalyse->setText(QString::fromStdString(text));
    break;
  }
}

void Tfrm_FromWeb::act_StopExecute() {
  TDigTask* task = GetCurrentTask();
  QoroAssert(task != nullptr, "CurrentTask is null");
  if (FTaskCall == tc_Start) {
    // A start still reading the task's files ends at once; one that gets through all the same is
    // stopped at its end.
    FStopAsked = true;
    act_Stop->setEnabled(false);
    task->DataProcessTask().CancelStart();
    return;
  }
  RunTaskCall(false, [task] { task->Stop(); });
}

void Tfrm_FromWeb::RunTaskCall(bool starting, const std::function<void()>& call) {
  if (FTaskCall != tc_None)
    return;
  // The worker of the previous call has posted its end, so it has ended or is just about to.
  if (FCallThread.joinable())
    FCallThread.join();
  FTaskCall = starting ? tc_Start : tc_Stop;
  FStopAsked = false;
  for (QAction* action : {act_Start, act_Stop, act_ExportCSV})
    action->setEnabled(false);
  // A start can be stopped while it works.
  act_Stop->setEnabled(starting);
  FCallCursor = std::make_unique<TWaitCursor>();
  // The call waits for the task's threads (and reads and writes the task's files): on a worker, so that
  // this thread stays in its event loop. Its end comes back as a step in order with the status changes
  // the call raised.
  auto done = std::make_shared<std::atomic<bool>>(false);
  FCallDone = done;
  const std::shared_ptr<TLink> link = FLink;
  try {
    FCallThread = std::thread([link, call, done] {
      SetThreadName("task start/stop");
      std::exception_ptr error;
      try {
        call();
      } catch (...) {
        error = std::current_exception();
      }
      PostToWindow(link, [error](Tfrm_FromWeb& window) { window.EndTaskCall(error); });
      done->store(true);
    });
  } catch (...) {
    EndTaskCall(nullptr);
    throw;
  }
}

void Tfrm_FromWeb::EndTaskCall(std::exception_ptr error) {
  if (FCallThread.joinable())
    FCallThread.join();
  FCallCursor.reset();
  const bool stopAsked = FTaskCall == tc_Start && FStopAsked;
  FTaskCall = tc_None;
  FStopAsked = false;
  ApplyActionRules();
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const TCacheLoadCancelled&) {
      // What the user asked for: nothing to alert about.
      FNormalLog->AddLog(UITexts::TaskStartCancelled);
      return;
    }
  }
  // 停止 came too late to cancel the start: the task stops now.
  if (stopAsked && GetCurrentTask())
    act_StopExecute();
}

void Tfrm_FromWeb::WaitForTaskCall() {
  if (!FCallThread.joinable())
    return;
  // The call may still need the main thread (a step it invokes there): its queue is served meanwhile, and
  // nothing else (see IMainThread::processPending).
  while (!FCallDone->load()) {
    if (MainThreadInstalled())
      MainThread().processPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The call's end, served meanwhile, may have joined it already.
  if (FCallThread.joinable())
    FCallThread.join();
  FCallCursor.reset();
}

bool Tfrm_FromWeb::CloseQuery(bool cancelStart) {
  TGitTaskStatus applied = FAppliedStatus;
  if (cancelStart && FTaskCall == tc_Start) {
    // A start still reading the task's files is cancelled: the close waits only for it to end.
    TDigTask* task = FLink->Window ? GetCurrentTask() : nullptr;
    if (task)
      task->DataProcessTask().CancelStart();
    WaitForTaskCall();
    // Its end, still to come as a step, finds the call ended; a start that got through all the same
    // has a running task.
    FTaskCall = tc_None;
    FStopAsked = false;
    if (task)
      applied = task->Status();
  }
  // A task whose Start or Stop runs from this window counts as running or stopping.
  const TGitTaskStatus status = FTaskCall == tc_Start ? ts_Running : FTaskCall == tc_Stop ? ts_Stopping : applied;
  if (status == ts_Running) {
    ShowAlert(UITexts::AlertCaption, UITexts::AlertRunning);
    return false;
  }
  if (status == ts_Stopping) {
    ShowAlert(UITexts::AlertCaption, UITexts::AlertStopping);
    return false;
  }
  return true;
}

bool Tfrm_FromWeb::ConfirmDeleteTask() {
  TDigTask* task = FLink->Window ? GetCurrentTask() : nullptr;
  // A large result file may still be counted: the question names the count all the same.
  const int64_t results = task ? task->DataProcessTask().ResultFile().WaitForCount() : 0;
  if (results <= 0)
    return true;
  TFrontWhileAsking front(this);
  return ShowConfirm(DeleteTaskQuestion(TaskName(), results), mrNo) == mrYes;
}

std::string Tfrm_FromWeb::DeleteTaskQuestion(const std::string& taskName, int64_t resultCount) {
  return Text(TaskText::DeleteTaskQuestion).arg(QString::number(resultCount), QString::fromStdString(taskName)).toStdString();
}

void Tfrm_FromWeb::closeEvent(QCloseEvent* event) {
  bool allowed = false;
  RunGuarded([&] { allowed = CloseQuery() && ConfirmDeleteTask(); });
  if (!allowed) {
    event->ignore();
    return;
  }
  event->accept();
  DetachFromTask();
  RunGuarded([this] { FormClose(); });
}

void Tfrm_FromWeb::Timer_GetStatusTimer() {
  TDigTask* task = GetCurrentTask();
  if (!task)
    return;
  lbl_OriginalURLCacheCount->setText(FormatCount(task->GetDataCount(dct_OriginalURL), task->GetDataCapacity(dct_OriginalURL)));
  lbl_URLCacheCount->setText(FormatCount(task->GetDataCount(dct_URL), task->GetDataCapacity(dct_URL)));
  lbl_PageCacheCount->setText(FormatCount(task->GetDataCount(dct_Page), task->GetDataCapacity(dct_Page)));
  lbl_PageCount->setText(QString::number(task->GetProcessingCount(mt_PageAnalyse)));
  lbl_ErrorPageCount->setText(QString::number(task->GetProcessingErrorCount(mt_DownloadPage)));
  lbl_ResultCount->setText(CountText(task->GetResultCount()));
  ShowResultWriteError();
}

void Tfrm_FromWeb::ShowResultWriteError() {
  TDigTask* task = GetCurrentTask();
  if (!task)
    return;
  if (task->DataProcessTask().ResultFile().WriteError() == FShownWriteError && task->GetUnwrittenResultCount() == FShownUnwritten)
    return;
  ShowTaskError();
}

QString Tfrm_FromWeb::DownloadLine(int threadNo, std::chrono::system_clock::time_point time, const std::string& message) {
  return QString::number(threadNo) + " " + TVCLMemoLogAppender::FormatDateTime(time) + " " + QString::fromStdString(message);
}

void Tfrm_FromWeb::OnDownloadPageStatusChange(const IDownloadPageStatusEventPtr& event) {
  // Once the program ends without Qt, nothing formats with Qt on this thread.
  if (!event || TQtMainThread::Closed())
    return;
  // Stamped when it happened, not when the main thread gets to it.
  const int threadNo = event->GetThreadNo();
  // A worker number no task has would only grow the list without bound.
  if (threadNo < 0 || threadNo >= MaxDownloadLines)
    return;
  const QString line = DownloadLine(threadNo, GetQoroClock().Now(), event->GetMessage());
  {
    std::lock_guard<std::mutex> guard(FLink->DownloadLock);
    FLink->DownloadLines[threadNo] = line;
    if (FLink->DownloadStepQueued)
      return;
    FLink->DownloadStepQueued = true;
  }
  PostToWindow(FLink, [link = FLink](Tfrm_FromWeb& window) { ShowDownloadLines(link, window); });
}

void Tfrm_FromWeb::ShowDownloadLines(const std::shared_ptr<TLink>& link, Tfrm_FromWeb& window) {
  const qint64 now = SteadyMs();
  if (link->LastDownloadRedrawMs >= 0 && now - link->LastDownloadRedrawMs < DownloadRedrawMs) {
    QTimer::singleShot(static_cast<int>(DownloadRedrawMs - (now - link->LastDownloadRedrawMs)), &window, [link] {
      if (Tfrm_FromWeb* target = link->Window)
        ShowDownloadLines(link, *target);
    });
    return;
  }
  link->LastDownloadRedrawMs = now;
  {
    std::map<int, QString> lines;
    {
      std::lock_guard<std::mutex> guard(link->DownloadLock);
      lines.swap(link->DownloadLines);
      link->DownloadStepQueued = false;
    }
    for (const auto& [no, text] : lines) {
      while (window.lst_Download->count() < no + 1)
        window.lst_Download->addItem(QString());
      window.lst_Download->item(no)->setText(text);
    }
  }
}

void Tfrm_FromWeb::OnSearchEngineStatusChange(const ISearchEngineStatusEventPtr& event) {
  if (!event)
    return;
  const QString message = QString::fromStdString(event->GetMessage());
  PostToWindow(FLink, [message](Tfrm_FromWeb& window) {
    // The general log's own lines follow the same cap: a full memo starts again.
    if (TVCLMemoLogAppender::LineCount(*window.mem_Log) >= MemoLogMaxLines)
      window.mem_Log->clear();
    window.mem_Log->appendPlainText(message);
  });
}

void Tfrm_FromWeb::SaveViews(const std::string& folder) {
  const std::filesystem::path dir(folder);
  std::string rows;
  if (FResultInput)
    FResultInput->ShowPendingResults();
  if (FResultInput && FResultInput->Model()) {
    for (const QStringList& row : FResultInput->Model()->Rows()) {
      bool first = true;
      for (const QString& cell : row) {
        if (!first)
          rows += '\t';
        first = false;
        // A TAB inside a cell would split it into two cells when the file is read again.
        QString text = cell;
        text.replace(QLatin1Char('\t'), QLatin1Char(' '));
        rows += QoroStr::RepleceCRLFtoBR(text.toStdString());
      }
      rows += "\r\n";
    }
  }
  WriteStateFile((dir / StateResultFile).string(), rows);
  QPlainTextEdit* memos[] = {mem_OriginalURLLog, mem_URLLog, mem_PageLog};
  for (size_t i = 0; i < 3; ++i)
    WriteStateFile((dir / StateMemoFiles[i]).string(), UIMemo::MemoFileText(UIMemo::MemoLines(memos[i]->toPlainText())));
}

void Tfrm_FromWeb::LoadViews(const std::string& folder) {
  const std::filesystem::path dir(folder);
  // Each file that cannot be read is named; the others are loaded all the same, and the task's results
  // show whatever became of its saved list.
  std::string failures;
  const auto read = [&](const std::string& fileName) -> std::optional<std::string> {
    try {
      return ReadStateFile(fileName);
    } catch (const std::exception& e) {
      failures += (failures.empty() ? "" : "; ") + std::string(e.what());
      return std::nullopt;
    }
  };
  std::vector<QStringList> rows;
  if (const auto bytes = read((dir / StateResultFile).string())) {
    for (const QString& line : UIMemo::MemoFileLines(*bytes)) {
      if (line.isEmpty())
        continue;
      QStringList row;
      for (const QString& cell : line.split(QLatin1Char('\t'), Qt::KeepEmptyParts))
        row << QString::fromStdString(QoroStr::RepleceBRToCRLF(cell.toStdString()));
      rows.push_back(std::move(row));
    }
  }
  ShowSavedResults(std::move(rows));
  QPlainTextEdit* memos[] = {mem_OriginalURLLog, mem_URLLog, mem_PageLog};
  for (size_t i = 0; i < 3; ++i)
    if (const auto bytes = read((dir / StateMemoFiles[i]).string()))
      memos[i]->setPlainText(UIMemo::MemoText(UIMemo::MemoFileLines(*bytes)));
  if (!failures.empty())
    throw std::runtime_error(failures);
}

void Tfrm_FromWeb::ShowSavedResults(std::vector<QStringList> rows) {
  TDigTask* task = GetCurrentTask();
  if (!task || !FResultInput)
    return;
  // The result file holds every result of the task; the saved list misses those of a run that was
  // killed (it is written when a run stops). Those follow the saved rows.
  const TDataOutputCSVFile& file = task->DataProcessTask().ResultFile();
  std::vector<std::string> lines;
  if (file.OpenError().empty()) {
    try {
      lines = file.ReadLastLines(TResultTableModel::MaxRows);
    } catch (const std::exception& e) {
      FNormalLog->AddLog(e.what());
    }
  }
  TURLFilterParam filterParam;
  TDownloadPageParam downloadParam;
  TPageAnalyseParam analyseParam;
  task->DataProcessTask().GetRunParam(filterParam, downloadParam, analyseParam);
  const std::vector<std::string> itemTitles =
      analyseParam.PageAnalyseWhat() == paw_MultiFields ? analyseParam.MultiFieldsConfig().GetTitles() : TEmailData().GetTitles();
  const TSourceDataType& sourceDataType = GetSourceDataType();
  FResultInput->ShowRows(TResultInput::KindColumns(itemTitles, sourceDataType),
                         TResultInput::ReopenedRows(std::move(rows), lines, itemTitles.size(), sourceDataType));
  lbl_ResultCount->setText(CountText(task->GetResultCount()));
}
