#include "FrmFromURLParam.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Config.Manager.h"
#include "Project.MessageBox.h"
#include "UI.DialogParts.h"
#include "UI.Memo.h"
#include "UI.TaskTexts.h"
#include "frmFromURLCreator.h"

namespace {
constexpr int SiteScanMaxLinkInPage = 20000;
}

Tfrm_FromURLParam::Tfrm_FromURLParam(QWidget* parent) : QDialog(parent) {
  setWindowTitle(TaskText::SiteScanParamCaption);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");

  QWidget* ts_URLs = AddPage(*PageControl, "ts_URLs", TaskText::URLsPage);
  mem_URLs = NewMemo("mem_URLs", TaskText::URLsHint);
  btn_Creator = new QPushButton(TaskText::GenerateURLs);
  btn_Creator->setObjectName("btn_Creator");
  btn_Creator->setAutoDefault(false);
  auto* urlsLayout = new QVBoxLayout(ts_URLs);
  urlsLayout->addWidget(mem_URLs, 1);
  auto* urlsBottom = new QHBoxLayout;
  urlsBottom->addWidget(NewNote(TaskText::URLsNote), 1);
  urlsBottom->addWidget(btn_Creator);
  urlsLayout->addLayout(urlsBottom);

  Spin_Depth = NewSpin("Spin_Depth", 1, 9999, 10);
  Spin_Delay = NewSpin("Spin_Delay", 0, 60, 1);
  Spin_Threads = NewSpin("Spin_Threads", 1, 10, 4);
  AddSpinPage(*PageControl, "ts_Options", TaskText::OptionsTab,
              {{TaskText::DepthLabel, Spin_Depth, TaskText::DepthNote},
               {TaskText::DelayLabel, Spin_Delay, TaskText::DelayNote},
               {TaskText::ThreadsLabel, Spin_Threads, TaskText::SiteThreadsNote}});

  chk_IncludeKeywords = NewCheckBox("chk_IncludeKeywords", TaskText::URLIncludeFilterLabel);
  mem_URLIncludeFilter = NewMemo("mem_URLIncludeFilter", QString());
  AddFilterPage(*PageControl, TaskText::FilterTab, chk_IncludeKeywords, mem_URLIncludeFilter, QString());

  btn_Start = LayOutParamDialog(*this, PageControl, TaskText::Start, QSize(520, 340));

  connect(btn_Creator, &QPushButton::clicked, this, &Tfrm_FromURLParam::btn_CreatorClick);
  connect(btn_Start, &QPushButton::clicked, this, &Tfrm_FromURLParam::btn_StartClick);

  PageControl->setCurrentIndex(0);
  mem_URLs->setFocus(); // typing starts with the start URLs
  TConfigDefault& defaults = GetConfigManager().ConfigDefault();
  Spin_Depth->setValue(defaults.FromURLDepth());
  Spin_Delay->setValue(defaults.FromURLDelay());
}

Tfrm_FromURLParam::~Tfrm_FromURLParam() = default;

std::unique_ptr<TFromURLTaskRunParam> Tfrm_FromURLParam::GetTaskRunParam(const TFromURLTaskRunParam* m_RunParam) {
  FFromURLTaskRunParam.reset();
  if (m_RunParam) {
    UIMemo::SetMemoLines(*mem_URLs, m_RunParam->InitURLs());
    chk_IncludeKeywords->setChecked(m_RunParam->URLFilterParam().EnabledIncludeKeywords());
    UIMemo::SetMemoLines(*mem_URLIncludeFilter, m_RunParam->URLFilterParam().IncludeKeywords());
    Spin_Depth->setValue(m_RunParam->PageAnalyseParam().ScanMaxDepth() + 1);
    Spin_Delay->setValue(m_RunParam->DownloadPageParam().Delay());
    Spin_Threads->setValue(m_RunParam->DownloadPageParam().ThreadCount());
  }
  if (exec() != QDialog::Accepted)
    FFromURLTaskRunParam.reset();
  return std::move(FFromURLTaskRunParam);
}

void Tfrm_FromURLParam::btn_CreatorClick() {
  Tfrm_FromURLCreator creator(this);
  const std::vector<std::string> urls = creator.CreateURLs();
  if (urls.empty())
    return;
  TWaitCursor wait;
  std::vector<std::string> lines = UIMemo::GetMemoLines(*mem_URLs);
  lines.insert(lines.end(), urls.begin(), urls.end());
  UIMemo::SetMemoLines(*mem_URLs, lines);
}

std::unique_ptr<TFromURLTaskRunParam> Tfrm_FromURLParam::BuildRunParam() const {
  TConfigManager& config = GetConfigManager();
  auto param = std::make_unique<TFromURLTaskRunParam>();
  param->SetInitURLs(UIMemo::GetMemoLines(*mem_URLs));
  param->URLFilterParam().SetExcludeKeywords(config.URLFilter().ExcludeKeywords());
  param->URLFilterParam().SetEnabledIncludeKeywords(chk_IncludeKeywords->isChecked());
  param->URLFilterParam().SetIncludeKeywords(TrimmedNonEmptyLines(UIMemo::GetMemoLines(*mem_URLIncludeFilter)));
  param->DownloadPageParam().SetDelay(Spin_Delay->value());
  param->DownloadPageParam().SetThreadCount(Spin_Threads->value());
  param->DownloadPageParam().SetSimulateBrowserDig(config.ConfigNormal().SimulateBrowserDig());
  param->DownloadPageParam().SetNetTimeOut(config.ConfigNormal().NetTimeOut() * 1000);
  param->PageAnalyseParam().SetExcludeHrefs(config.URLFilter().ExcludeHrefs());
  param->PageAnalyseParam().SetScanMaxDepth(Spin_Depth->value() - 1);
  param->PageAnalyseParam().SetExtractMore(config.ConfigNormal().ExtractMore());
  param->PageAnalyseParam().SetMaxLinkInPage(SiteScanMaxLinkInPage);
  param->SetCurrentLine(0);
  return param;
}

void Tfrm_FromURLParam::btn_StartClick() {
  if (mem_URLs->toPlainText().isEmpty()) {
    ShowError(TaskText::URLsEmpty);
    return;
  }
  // The result is handed over only when every step succeeded: a failed Start leaves no half-built task.
  try {
    std::unique_ptr<TFromURLTaskRunParam> param = BuildRunParam();
    TConfigManager& config = GetConfigManager();
    config.ConfigDefault().SetFromURLDepth(Spin_Depth->value());
    config.ConfigDefault().SetFromURLDelay(Spin_Delay->value());
    config.Save();
    FFromURLTaskRunParam = std::move(param);
  } catch (const std::exception& e) {
    ShowException(e);
    return;
  }
  accept();
}

std::unique_ptr<TFromURLTaskRunParam> ShowFromURLParamDialog(QWidget* parent, const TFromURLTaskRunParam* m_RunParam) {
  Tfrm_FromURLParam dialog(parent);
  return dialog.GetTaskRunParam(m_RunParam);
}
