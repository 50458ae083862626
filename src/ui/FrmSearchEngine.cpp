/*
 * Implements the search crawl window and the manager that opens its windows. A window either asks
 * the registry to create a new task from run parameters or wraps a task the registry already
 * holds; SetUp then names the tabs and connects Start and Export. The manager gets run parameters
 * from its dialog callbacks and refuses an engine set the registry already has. It registers each
 * window with a close handler that erases the window's entry, and FormClose calls that handler
 * before the registry deletes the task. Entries are QPointers, so a destroyed window's entry reads
 * as nullptr.
 */
#include "FrmSearchEngine.h"

#include <QAction>
#include <QMdiSubWindow>
#include <QTabWidget>

#include "FrmCustomSearchEngineParam.h"
#include "FrmSearchEngineParam.h"
#include "Project.MessageBox.h"
#include "SearchEngine.h"
#include "SearchEngineTask.Manager.h"
#include "UI.TaskTexts.h"
#include "UI.TaskWindow.h"
#include "Utils.App.h"
#include "Utils.Assert.h"

namespace {

// False before the application object is initialized, so the dialogs can be made without an
// application object.
bool DebugMode() { return QoroAppInitialized() && GetQoroApp().DebugMode(); }

// Closes the window the way its user would, so that its close guard runs: through its tab when it is one.
void AskToClose(QWidget& window) {
  // A window shown as a tab lives inside a QMdiSubWindow, and closing that subwindow takes the
  // same path as the tab's close button; a window without one is closed directly.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(window.parentWidget()))
    sub->close();
  else
    window.close();
}

} // namespace

Tfrm_SearchEngine::Tfrm_SearchEngine(QWidget* owner, const TSearchEngineTaskRunParam& runParam, TSearchEngineTypes types)
    : Tfrm_FromWeb(owner), FSearchEngineTypes(types) {
  // The registry creates and owns the task; the window only keeps the pointer, which FormClose
  // later hands back for deletion.
  FSearchEngineTask = GetSearchEngineTaskManager().CreateSearchEngineTask(types, runParam);
  SetUp();
}

Tfrm_SearchEngine::Tfrm_SearchEngine(QWidget* owner, TSearchEngineTask* task)
    : Tfrm_FromWeb(owner), FSearchEngineTask(task), FSearchEngineTypes(task ? task->SearchEngineTypes() : TSearchEngineTypes()) {
  SetUp();
}

Tfrm_SearchEngine::~Tfrm_SearchEngine() = default;

void Tfrm_SearchEngine::SetUp() {
  // The window is destroyed once it closes, and the manager's QPointer entry for it then becomes
  // null.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(TaskText::SearchWindowCaption);
  const char* const tabs[] = {TaskText::SearchTaskTab, TaskText::SearchURLsTab, TaskText::URLsTab, TaskText::PageTab, TaskText::AdvancedTab};
  // Captions are applied by index, so the array must follow PageControl_Log's tab order and hold
  // exactly five entries.
  for (int i = 0; i < 5; ++i)
    PageControl_Log->setTabText(i, QString::fromUtf8(tabs[i]));
  // Start and export are connected here, each run through RunGuarded.
  connect(act_Start, &QAction::triggered, this, [this] { RunGuarded([this] { StartTask(); }); });
  connect(act_ExportCSV, &QAction::triggered, this, [this] { RunGuarded([this] { act_ExportCSVExecute(); }); });
  InitViews();
}

const TSourceDataType& Tfrm_SearchEngine::GetSourceDataType() { return TSearchResultURL::SourceDataType(); }

std::string Tfrm_SearchEngine::GetTaskPath() { return GetSearchEngineTaskManager().GetTaskPathByTypes(FSearchEngineTypes); }

void Tfrm_SearchEngine::SaveTask() {
  if (FSearchEngineTask)
    GetSearchEngineTaskManager().SaveCurrentTask(*FSearchEngineTask);
}

void Tfrm_SearchEngine::Show() { TaskWindow::Show(*this); }

void Tfrm_SearchEngine::ShowAndStart() {
  Show();
  StartTask();
}

void Tfrm_SearchEngine::StartTask() {
  QoroAssert(FSearchEngineTask != nullptr, "FSearchEngineTask is null");
  if (!FSearchEngineTask->CanStart()) {
    ShowInfo(TaskText::SearchCannotStart);
    return;
  }
  TaskWindow::Start(*this, *FSearchEngineTask);
}

std::string Tfrm_SearchEngine::ExportFileName() const {
  if (FSearchEngineTask) {
    const std::vector<std::string>& keywords = FSearchEngineTask->SearchParam().Keywords();
    // With keywords {"shoes", "boots"} the proposal is "shoes.csv". With no keywords, or a first
    // keyword holding characters a file name cannot have, it falls back to the engine set's tag
    // text plus ".csv".
    if (!keywords.empty() && TaskWindow::HasValidFileNameChars(keywords.front()))
      return keywords.front() + ".csv";
  }
  return TSearchEngineMisc::GetTaskTagByTypes(FSearchEngineTypes) + ".csv";
}

void Tfrm_SearchEngine::act_ExportCSVExecute() {
  if (FSearchEngineTask)
    TaskWindow::ExportCSV(this, *FSearchEngineTask, ExportFileName());
}

void Tfrm_SearchEngine::showEvent(QShowEvent* event) {
  Tfrm_FromWeb::showEvent(event);
  // Each time the window is shown, the title is rebuilt from the engine set, replacing the generic
  // caption from SetUp.
  setWindowTitle(QString::fromStdString(TSearchEngineMisc::GetFormCaption(FSearchEngineTypes)));
  PageControl_Log->setCurrentIndex(0);
}

void Tfrm_SearchEngine::FormClose() {
  // The manager forgets the window before the task goes, and nothing of the window reaches the task
  // after that: the base has already stopped the timer and dropped the task's handlers.
  if (FOnMDIFormClose)
    FOnMDIFormClose(FSearchEngineTypes);
  // std::exchange clears the member before DeleteTask runs, so the window never keeps a pointer to
  // a deleted task.
  if (TSearchEngineTask* task = std::exchange(FSearchEngineTask, nullptr))
    GetSearchEngineTaskManager().DeleteTask(task);
}

std::string Tfrm_SearchEngine::TaskName() {
  constexpr size_t ShownKeywords = 3;
  QStringList keywords;
  // Example: keywords a, b, c, d give "a、b、c", followed by the MoreKeywords text with 4 filled in,
  // then the engine captions in full-width brackets.
  const std::vector<std::string> all = FSearchEngineTask ? FSearchEngineTask->SearchParam().Keywords() : std::vector<std::string>();
  for (size_t i = 0; i < all.size() && i < ShownKeywords; ++i)
    keywords << QString::fromStdString(all[i]);
  QString name = keywords.join(QStringLiteral("、"));
  if (all.size() > ShownKeywords)
    name += QString::fromUtf8(TaskText::MoreKeywords).arg(all.size());
  // Keywords unknown (its parameters could not be read): the task is its folder, named by its engines' tags.
  if (all.empty())
    name = QString::fromStdString(TSearchEngineMisc::GetTaskTagByTypes(FSearchEngineTypes));
  QStringList engines;
  for (TSearchEngineType type : FSearchEngineTypes)
    engines << QString::fromStdString(TSearchEngineMisc::GetCaptionByTag(type));
  return (name + QStringLiteral("（") + engines.join(QStringLiteral("、")) + QStringLiteral("）")).toStdString();
}

TSearchParamDialogs TSearchParamDialogs::Program() {
  TSearchParamDialogs dialogs;
  // The debug switch is read each time the dialog is opened, not when Program() builds the
  // callbacks.
  dialogs.General = [](QWidget* owner) { return NewSearchEngineRunParam(owner, DebugMode()); };
  dialogs.BusinessSource = [](QWidget* owner, TSearchEngineType source) { return NewCustomSearchEngineRunParam(owner, source, DebugMode()); };
  return dialogs;
}

TSearchEngineFormManager::TSearchEngineFormManager(TSearchParamDialogs dialogs) : FDialogs(std::move(dialogs)) {}

Tfrm_SearchEngine* TSearchEngineFormManager::NewSearchEngineForm(QWidget* owner) {
  const std::unique_ptr<TSearchEngineTaskRunParam> param = FDialogs.General(owner);
  return param ? CreateSearchEngineForm(owner, *param) : nullptr;
}

Tfrm_SearchEngine* TSearchEngineFormManager::NewCustomSearchEngineForm(QWidget* owner, TSearchEngineType type) {
  const std::unique_ptr<TSearchEngineTaskRunParam> param = FDialogs.BusinessSource(owner, type);
  return param ? CreateSearchEngineForm(owner, *param) : nullptr;
}

Tfrm_SearchEngine* TSearchEngineFormManager::CreateSearchEngineForm(QWidget* owner, const TSearchEngineTaskRunParam& runParam) {
  const TSearchEngineTypes types = runParam.SearchParam().SearchEngineTypes();
  // The registry decides whether the set is taken. When it is, no window or task is created and
  // the caller gets nullptr.
  if (GetSearchEngineTaskManager().SearchEngineTypeHasCreated(types)) {
    ShowInfo(TaskText::SearchEngineRunning);
    return nullptr;
  }
  // The window belongs to owner as its Qt parent; the manager only tracks it.
  auto* window = new Tfrm_SearchEngine(owner, runParam, types);
  // Registered before the start, so that a start that fails still leaves a window the manager knows.
  Register(window, types);
  window->ShowAndStart();
  return window;
}

void TSearchEngineFormManager::LoadSearchEngineForm(QWidget* owner) {
  TSearchEngineTaskManager& registry = GetSearchEngineTaskManager();
  // One window per task, in registry order. Each is shown before it is registered and is never
  // started here.
  for (int i = 0; i < registry.TaskCount(); ++i) {
    auto* window = new Tfrm_SearchEngine(owner, registry.GetItems(i));
    window->Show();
    Register(window, window->SearchEngineTask()->SearchEngineTypes());
  }
}

void TSearchEngineFormManager::Register(Tfrm_SearchEngine* window, TSearchEngineTypes types) {
  // The handler captures this, so the manager has to outlive the close of every window it
  // registered.
  window->SetOnMDIFormClose([this](TSearchEngineTypes closed) { RemoveSearchEngineForm(closed); });
  FSeachEngineForms.emplace_back(types, window);
}

Tfrm_SearchEngine* TSearchEngineFormManager::FindSearchEngineForm(TSearchEngineTypes types) const {
  for (const auto& [key, window] : FSeachEngineForms)
    if (key == types)
      return window.data();
  return nullptr;
}

bool TSearchEngineFormManager::CloseFormBySearchEngineType(TSearchEngineTypes types) {
  // The close can be refused by the window's guard or by the user's No, so the result comes from a
  // fresh lookup rather than from the close call.
  if (Tfrm_SearchEngine* window = FindSearchEngineForm(types))
    AskToClose(*window);
  return FindSearchEngineForm(types) == nullptr;
}

void TSearchEngineFormManager::RemoveSearchEngineForm(TSearchEngineTypes types) {
  // Removes every entry of exactly this set.
  std::erase_if(FSeachEngineForms, [types](const auto& entry) { return entry.first == types; });
}
