#include "FrmFromURL.h"

#include <QAction>
#include <QGroupBox>
#include <QTabWidget>

#include "FromURL.Task.Manager.h"
#include "FromURL.Types.h"
#include "FrmFromURLParam.h"
#include "Project.MessageBox.h"
#include "UI.TaskTexts.h"
#include "UI.TaskWindow.h"
#include "Utils.Assert.h"

Tfrm_FromURL::Tfrm_FromURL(QWidget* m_Owner, TFromURLTask* m_FromURLTask)
    : Tfrm_FromWeb(m_Owner), FFromURLTask(m_FromURLTask), FTaskID(m_FromURLTask ? m_FromURLTask->ID() : std::string()) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(TaskText::SiteScanCaption);
  const char* const tabs[] = {TaskText::ScanTaskTab, TaskText::OriginalURLsTab, TaskText::URLsTab, TaskText::PageTab, TaskText::AdvancedTab};
  for (int i = 0; i < 5; ++i)
    PageControl_Log->setTabText(i, QString::fromUtf8(tabs[i]));
  grp_Download->setTitle(TaskText::LogGroup);
  connect(act_Start, &QAction::triggered, this, [this] { RunGuarded([this] { StartTask(); }); });
  connect(act_ExportCSV, &QAction::triggered, this, [this] { RunGuarded([this] { act_ExportCSVExecute(); }); });
  InitViews();
}

Tfrm_FromURL::~Tfrm_FromURL() = default;

const TSourceDataType& Tfrm_FromURL::GetSourceDataType() { return TInitURL::SourceDataType(); }

std::string Tfrm_FromURL::GetTaskPath() { return GetFromURLTaskManager().GetTaskPathByID(FTaskID); }

void Tfrm_FromURL::SaveTask() {
  if (FFromURLTask)
    GetFromURLTaskManager().SaveCurrentTask(*FFromURLTask);
}

void Tfrm_FromURL::Show() { TaskWindow::Show(*this); }

void Tfrm_FromURL::ShowAndStart() {
  Show();
  StartTask();
}

void Tfrm_FromURL::StartTask() {
  QoroAssert(FFromURLTask != nullptr, "FFromURLTask is null");
  if (!FFromURLTask->CanStart()) {
    ShowError(TaskText::SiteScanCannotStart);
    return;
  }
  TaskWindow::Start(*this, *FFromURLTask);
}

std::string Tfrm_FromURL::ExportFileName() const { return FTaskID + ".csv"; }

void Tfrm_FromURL::act_ExportCSVExecute() {
  if (FFromURLTask)
    TaskWindow::ExportCSV(this, *FFromURLTask, ExportFileName());
}

void Tfrm_FromURL::showEvent(QShowEvent* event) {
  Tfrm_FromWeb::showEvent(event);
  PageControl_Log->setCurrentIndex(0);
}

void Tfrm_FromURL::FormClose() {
  // The base has already stopped the timer and dropped the task's handlers: nothing reaches the task
  // once the registry has freed it.
  if (TFromURLTask* task = std::exchange(FFromURLTask, nullptr))
    GetFromURLTaskManager().DeleteTask(task);
}

std::string Tfrm_FromURL::TaskName() {
  const std::vector<std::string> urls = FFromURLTask ? FFromURLTask->InitURLs() : std::vector<std::string>();
  return urls.empty() ? std::string() : urls.front();
}

Tfrm_FromURL* TFromURLFormManager::NewFromURLForm(QWidget* AOwner, bool m_IsMock, const TFromURLParamDialog& dialog) {
  const std::unique_ptr<TFromURLTaskRunParam> param = dialog ? dialog(AOwner) : ShowFromURLParamDialog(AOwner, nullptr);
  if (!param)
    return nullptr;
  TFromURLTask* task = GetFromURLTaskManager().CreateNewTask(*param, m_IsMock);
  auto* window = new Tfrm_FromURL(AOwner, task);
  window->ShowAndStart();
  return window;
}

void TFromURLFormManager::LoadFromURLForm(QWidget* AOwner) {
  TFromURLTaskManager& registry = GetFromURLTaskManager();
  for (int i = 0; i < registry.TaskCount(); ++i)
    (new Tfrm_FromURL(AOwner, registry.Items(i)))->Show();
}
