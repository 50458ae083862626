/*
 * Builds and runs the modal dialog that produces the run parameters of a general search task. The
 * constructor lays out the keyword page, the engine checklist, the option spins and the link
 * filter, then fills them from the configuration. GetTaskRunParam can prefill the fields from
 * existing parameters and runs the dialog. btn_StartClick validates the input, builds the
 * parameters, writes the user's choices back to the configuration and accepts; only then does
 * GetTaskRunParam return a result. NewSearchEngineRunParam is the entry point without a prefill.
 */
#include "FrmSearchEngineParam.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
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

namespace {

// Bounds on the depth as the user sees it, which is ScanMaxDepth + 1. Start replaces a value
// outside them with FallbackDepth.
constexpr int MinDepth = 1, MaxDepth = 10, FallbackDepth = 2;
// Start replaces an out-of-range links value with 100 (FallbackLinks), which differs from the
// spin's initial 300.
constexpr int MinLinks = 100, MaxLinks = 20000, FallbackLinks = 100;

} // namespace

Tfrm_SearchEngineParam::Tfrm_SearchEngineParam(QWidget* parent, bool debugMode) : QDialog(parent), FDebugMode(debugMode) {
  setWindowTitle(TaskText::SearchParamCaption);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");

  mem_Keywords = AddKeywordsPage(*PageControl, TaskText::KeywordsTab, TaskText::KeywordsHint, TaskText::KeywordsNote);

  QWidget* ts_SearchEngines = AddPage(*PageControl, "ts_SearchEngines", TaskText::SearchEnginesTab);
  auto* group = new QGroupBox(TaskText::UsedSearchEngines);
  lst_SearchEngine = new QListWidget;
  lst_SearchEngine->setObjectName("lst_SearchEngine");
  // Items carry only their captions, and CheckedEngines maps them back with GetTypeByCaption, so
  // each caption has to round-trip to its engine.
  for (TSearchEngineType type : TSearchEngineMisc::GeneralEngines) {
    auto* item = new QListWidgetItem(QString::fromStdString(TSearchEngineMisc::GetCaptionByTag(type)), lst_SearchEngine);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(lst_SearchEngine);
  auto* engines = new QVBoxLayout(ts_SearchEngines);
  engines->addWidget(group);

  // The initial values here are overwritten below by the configuration's defaults.
  Spin_Depth = NewSpin("Spin_Depth", MinDepth, MaxDepth, FallbackDepth);
  Spin_Threads = NewSpin("Spin_Threads", 1, 10, 4);
  Spin_MaxLinksInPage = NewSpin("Spin_MaxLinksInPage", MinLinks, MaxLinks, 300);
  AddSpinPage(*PageControl, "ts_Options", TaskText::OptionsTab,
              {{TaskText::DepthLabel, Spin_Depth, TaskText::DepthNote},
               {TaskText::ThreadsLabel, Spin_Threads, TaskText::SearchThreadsNote},
               {TaskText::MaxLinksLabel, Spin_MaxLinksInPage, TaskText::MaxLinksNote}});

  chk_LinkIncludeKeywords = NewCheckBox("chk_LinkIncludeKeywords", TaskText::LinkIncludeKeywords);
  mem_LinkIncludeKeywords = NewMemo("mem_LinkIncludeKeywords", QString());
  AddFilterPage(*PageControl, TaskText::FilterTab, chk_LinkIncludeKeywords, mem_LinkIncludeKeywords, TaskText::LinkIncludeKeywordsNote);

  btn_Start = LayOutParamDialog(*this, PageControl, TaskText::Start, QSize(520, 340));
  connect(btn_Start, &QPushButton::clicked, this, &Tfrm_SearchEngineParam::btn_StartClick);

  // The defaults of the configuration.
  PageControl->setCurrentIndex(0);
  mem_Keywords->setFocus(); // typing starts with the keywords
  TConfigManager& config = GetConfigManager();
  Spin_Depth->setValue(config.ConfigDefault().SearchEngineDepth());
  Spin_Threads->setValue(config.ConfigDefault().SearchEngineThreadCount());
  Spin_MaxLinksInPage->setValue(config.ConfigDefault().SearchEngineMaxLinkInPage());
  chk_LinkIncludeKeywords->setChecked(config.URLFilter().LinkIncludeKeywordEnabled());
  UIMemo::SetMemoLines(*mem_LinkIncludeKeywords, config.URLFilter().LinkIncludeKeywords());
  // The configuration stores the engines as tag text, for example "Bing Baidu"; each item is
  // checked when its engine is in the decoded set.
  const TSearchEngineTypes remembered = TSearchEngineMisc::GetTypesByTag(config.ConfigDefault().SearchEngineTypes());
  for (int i = 0; i < lst_SearchEngine->count(); ++i) {
    QListWidgetItem* item = lst_SearchEngine->item(i);
    const TSearchEngineType type = TSearchEngineMisc::GetTypeByCaption(item->text().toStdString());
    item->setCheckState(remembered.Contains(type) ? Qt::Checked : Qt::Unchecked);
  }
}

Tfrm_SearchEngineParam::~Tfrm_SearchEngineParam() = default;

std::unique_ptr<TSearchEngineTaskRunParam> Tfrm_SearchEngineParam::GetTaskRunParam(const TSearchEngineTaskRunParam* m_RunParam) {
  // Cleared first, so a result left from an earlier run of the dialog can never be returned.
  FSearchEngineTaskRunParam.reset();
  if (m_RunParam) {
    UIMemo::SetMemoLines(*mem_Keywords, m_RunParam->SearchParam().Keywords());
    chk_LinkIncludeKeywords->setChecked(m_RunParam->URLFilterParam().EnabledIncludeKeywords());
    UIMemo::SetMemoLines(*mem_LinkIncludeKeywords, m_RunParam->URLFilterParam().IncludeKeywords());
    // Reverses the -1 in BuildRunParam: a ScanMaxDepth of 1 shows as 2.
    Spin_Depth->setValue(m_RunParam->PageAnalyseParam().ScanMaxDepth() + 1);
    Spin_Threads->setValue(m_RunParam->DownloadPageParam().ThreadCount());
    Spin_MaxLinksInPage->setValue(m_RunParam->PageAnalyseParam().MaxLinkInPage());
  }
  // On cancel the result is dropped. On acceptance it holds what btn_StartClick built.
  if (exec() != QDialog::Accepted)
    FSearchEngineTaskRunParam.reset();
  // Moving hands ownership to the caller and leaves the member empty.
  return std::move(FSearchEngineTaskRunParam);
}

TSearchEngineTypes Tfrm_SearchEngineParam::CheckedEngines() const {
  TSearchEngineTypes types;
  for (int i = 0; i < lst_SearchEngine->count(); ++i)
    if (QListWidgetItem* item = lst_SearchEngine->item(i); item->checkState() == Qt::Checked)
      types.Include(TSearchEngineMisc::GetTypeByCaption(item->text().toStdString()));
  // A caption that maps to no engine yields set_Undefined, which is removed so that only real
  // engines count.
  types.Exclude(set_Undefined);
  return types;
}

std::unique_ptr<TSearchEngineTaskRunParam> Tfrm_SearchEngineParam::BuildRunParam(TSearchEngineTypes checked) const {
  TConfigManager& config = GetConfigManager();
  // The configured timeout is multiplied by 1000 (30 becomes 30000) and is used for both the
  // search and the page download.
  const int32_t timeOut = config.ConfigNormal().NetTimeOut() * 1000;
  const std::string userAgent = config.ConfigDefault().UserAgent();
  auto param = std::make_unique<TSearchEngineTaskRunParam>();
  TSearchParam& search = param->SearchParam();
  search.SetKeywords(TrimmedNonEmptyLines(UIMemo::GetMemoLines(*mem_Keywords)));
  // In debug mode the checked engines are ignored and the task uses set_Mock alone.
  search.SetSearchEngineTypes(FDebugMode ? TSearchEngineTypes{set_Mock} : checked);
  search.SetNetTimeout(timeOut);
  search.SetUserAgent(userAgent);
  param->URLFilterParam().SetExcludeKeywords(config.URLFilter().ExcludeKeywords());
  param->URLFilterParam().SetEnabledIncludeKeywords(chk_LinkIncludeKeywords->isChecked());
  param->URLFilterParam().SetIncludeKeywords(TrimmedNonEmptyLines(UIMemo::GetMemoLines(*mem_LinkIncludeKeywords)));
  param->DownloadPageParam().SetThreadCount(Spin_Threads->value());
  param->DownloadPageParam().SetSimulateBrowserDig(config.ConfigNormal().SimulateBrowserDig());
  param->DownloadPageParam().SetNetTimeOut(timeOut);
  param->DownloadPageParam().SetUserAgent(userAgent);
  param->PageAnalyseParam().SetExcludeHrefs(config.URLFilter().ExcludeHrefs());
  // Spin value 2 becomes ScanMaxDepth 1.
  param->PageAnalyseParam().SetScanMaxDepth(Spin_Depth->value() - 1);
  param->PageAnalyseParam().SetExtractMore(config.ConfigNormal().ExtractMore());
  param->PageAnalyseParam().SetMaxLinkInPage(Spin_MaxLinksInPage->value());
  return param;
}

void Tfrm_SearchEngineParam::btn_StartClick() {
  // Uses the same trimming as BuildRunParam, so a memo holding only blank lines counts as empty.
  if (TrimmedNonEmptyLines(UIMemo::GetMemoLines(*mem_Keywords)).empty()) {
    ShowInfo(TaskText::KeywordsEmpty);
    return;
  }
  const TSearchEngineTypes checked = CheckedEngines();
  if (checked.Empty()) {
    ShowInfo(TaskText::NoSearchEngine);
    return;
  }
  // Values the spins cannot reach are replaced by the fallbacks before anything is built or saved.
  if (Spin_Depth->value() < MinDepth || Spin_Depth->value() > MaxDepth)
    Spin_Depth->setValue(FallbackDepth);
  if (Spin_MaxLinksInPage->value() < MinLinks || Spin_MaxLinksInPage->value() > MaxLinks)
    Spin_MaxLinksInPage->setValue(FallbackLinks);
  // The result is handed over only when every step succeeded: a failed Start leaves no half-built task.
  try {
    // The parameters are built before any configuration change, so a throw here leaves the
    // configuration untouched.
    std::unique_ptr<TSearchEngineTaskRunParam> param = BuildRunParam(checked);
    TConfigManager& config = GetConfigManager();
    config.URLFilter().SetLinkIncludeKeywordEnabled(chk_LinkIncludeKeywords->isChecked());
    // The lines are stored untrimmed, while the task gets the trimmed, non-empty lines.
    config.URLFilter().SetLinkIncludeKeywords(UIMemo::GetMemoLines(*mem_LinkIncludeKeywords)); // as typed
    config.ConfigDefault().SetSearchEngineDepth(Spin_Depth->value());
    config.ConfigDefault().SetSearchEngineMaxLinkInPage(Spin_MaxLinksInPage->value());
    config.ConfigDefault().SetSearchEngineThreadCount(Spin_Threads->value());
    config.ConfigDefault().SetSearchEngineTypes(TSearchEngineMisc::GetTaskTagByTypes(checked));
    // If Save throws, the in-memory settings have already changed, but no result is handed over
    // and the dialog stays open.
    config.Save();
    FSearchEngineTaskRunParam = std::move(param);
  } catch (const std::exception& e) {
    ShowException(e);
    return;
  }
  // Reached only when the whole try block succeeded.
  accept();
}

std::unique_ptr<TSearchEngineTaskRunParam> NewSearchEngineRunParam(QWidget* parent, bool debugMode) {
  // No prefill, so the dialog shows the configuration's defaults.
  Tfrm_SearchEngineParam dialog(parent, debugMode);
  return dialog.GetTaskRunParam(nullptr);
}
