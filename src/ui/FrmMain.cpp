#include "FrmMain.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTimer>
#include <iostream>

#include "About.h"
#include "AppUpdater.Checker.h"
#include "AppUpdater.Form.h"
#include "Auth.Facebook.h"
#include "Config.Hosts.h"
#include "Config.Manager.h"
#include "Config.UI.h"
#include "FrmFromURL.h"
#include "FrmFromWeb.h"
#include "FrmSearchEngine.h"
#include "Project.Init.h"
#include "Project.Log.h"
#include "Project.MessageBox.h"
#include "Pub.Func.h"
#include "SearchEngineTask.Manager.h"
#include "UI.ErrorTexts.h"
#include "UI.RibbonBar.h"
#include "UI.TaskWindow.h"
#include "UI.Texts.h"
#include "Utils.App.h"

namespace {

QAction* NewAction(QObject* owner, const char* name, const QString& caption, QStyle::StandardPixmap icon) {
  auto* action = new QAction(QApplication::style()->standardIcon(icon), caption, owner);
  action->setObjectName(name);
  return action;
}

// The tab area asks for the room its tabs' windows need, under its tab bar: the main window then never
// gets so small that a tab's buttons or log tabs are cut off.
class TTabArea final : public QMdiArea {
public:
  using QMdiArea::QMdiArea;

  QSize minimumSizeHint() const override {
    QSize size = QMdiArea::minimumSizeHint();
    const QList<QMdiSubWindow*> windows = subWindowList();
    if (windows.isEmpty())
      return size;
    QSize content;
    for (QMdiSubWindow* window : windows)
      content = content.expandedTo(window->minimumSizeHint());
    const int frame = 2 * frameWidth();
    int bar = 0;
    if (auto* tabs = findChild<QTabBar*>(); tabs && !tabs->isHidden())
      bar = tabs->sizeHint().height();
    return size.expandedTo(content + QSize(frame, frame + bar));
  }

protected:
  // A closed tab that was in front hands the front to its neighbour, as tab bars do: the tab to its right,
  // or to its left when it was the last. (The area by itself would go on to the next window in creation
  // order, wrapping round to the first.) The neighbour is activated before the area lets go of the closed
  // window, so no other tab comes to the front in between.
  bool viewportEvent(QEvent* event) override {
    if (event->type() == QEvent::ChildRemoved) {
      const QList<QMdiSubWindow*> windows = subWindowList();
      auto* tabs = findChild<QTabBar*>();
      const QObject* removed = static_cast<QChildEvent*>(event)->child();
      qsizetype index = -1;
      for (qsizetype i = 0; i < windows.size(); ++i)
        if (windows[i] == removed)
          index = i;
      if (tabs && index >= 0 && windows.size() > 1 && tabs->currentIndex() == index)
        setActiveSubWindow(windows[index + 1 < windows.size() ? index + 1 : index - 1]);
    }
    return QMdiArea::viewportEvent(event);
  }
};

} // namespace

TFrm_Main::TFrm_Main(bool debugMode, TUpdatorFactory updatorFactory, TSearchParamDialogs searchDialogs, QWidget* parent)
    : QMainWindow(parent), FDebugMode(debugMode), FUpdatorFactory(std::move(updatorFactory)) {
  setObjectName("Frm_Main");
  setWindowTitle(QString::fromStdString(std::string("Tamsor") + "Ventrisk" + " " + TQoroApp::GetVersion()));

  FMdiArea = new TTabArea(this);
  FMdiArea->setObjectName("MdiArea");
  FMdiArea->setViewMode(QMdiArea::TabbedView);
  FMdiArea->setTabsClosable(true);
  FMdiArea->setDocumentMode(true);
  setCentralWidget(FMdiArea);
  // A close button on the active tab only. The tab bar changes its current tab while a tab is added or
  // removed, before its own bookkeeping is done: the buttons are set again once that has settled.
  if (auto* tabs = FMdiArea->findChild<QTabBar*>()) {
    const auto showActiveCloseButton = [this] { ShowCloseButtonOnActiveTab(); };
    connect(tabs, &QTabBar::currentChanged, this, showActiveCloseButton);
    connect(tabs, &QTabBar::currentChanged, this, showActiveCloseButton, Qt::QueuedConnection);
    connect(FMdiArea, &QMdiArea::subWindowActivated, this, showActiveCloseButton, Qt::QueuedConnection);
  }
  // A tab that comes or goes may change the room the tabs need.
  connect(FMdiArea, &QMdiArea::subWindowActivated, FMdiArea, &QWidget::updateGeometry);

  CreateRibbon();

  lbl_Status = new QLabel(debugMode ? "[Debug]" : "[.]", this);
  lbl_Status->setObjectName("lbl_Status");
  statusBar()->addWidget(lbl_Status);
  statusBar()->addWidget(new QLabel(this), 1);
  lbl_UpdateCheck = new QLabel(QString::fromUtf8(UITexts::UpdateChecking), this);
  lbl_UpdateCheck->setObjectName("lbl_UpdateCheck");
  statusBar()->addPermanentWidget(lbl_UpdateCheck);
  lbl_UpdateCheck->hide();

  LSearchEngineFromManager = std::make_unique<TSearchEngineFormManager>(std::move(searchDialogs));
  LFromURLFormManager = std::make_unique<TFromURLFormManager>();
  // Every crawl window opens as a tab of the frame.
  SetCrawlWindowHost([this](Tfrm_FromWeb& window) {
    QMdiSubWindow* sub = FMdiArea->addSubWindow(&window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowTitle(window.windowTitle());
    connect(&window, &QWidget::windowTitleChanged, sub, &QWidget::setWindowTitle);
    sub->showMaximized();
    FMdiArea->updateGeometry();
  });

  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setSingleShot(true);
  Timer->setInterval(1000);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  Timer->start();

  SetMessageBoxParent(this);
  resize(1200, 800);
}

TFrm_Main::~TFrm_Main() {
  // Every crawl window's timer stops before any of them goes, so that none reads a window or task that is
  // already being torn down.
  for (Tfrm_FromWeb* window : findChildren<Tfrm_FromWeb*>())
    window->StopStatusTimer();
  // The managers go first (search, then site scan); the crawl windows themselves belong to the MDI area.
  SetCrawlWindowHost({});
  FUpdateCheck.reset();
  LSearchEngineFromManager.reset();
  LFromURLFormManager.reset();
  SetMessageBoxParent(nullptr);
}

void TFrm_Main::ShowCloseButtonOnActiveTab() {
  auto* tabs = FMdiArea->findChild<QTabBar*>();
  if (!tabs)
    return;
  const int current = tabs->currentIndex();
  for (int i = 0; i < tabs->count(); ++i)
    if (QWidget* button = tabs->tabButton(i, QTabBar::RightSide))
      button->setVisible(i == current);
}

TSearchEngineTypes TFrm_Main::GeneralEngines() {
  return TSearchEngineTypes{set_Bing, set_BingCN, set_Baidu, set_Sogou, set_So};
}

void TFrm_Main::CreateRibbon() {
  Ribbon = new TRibbonBar(this);
  setMenuWidget(Ribbon);

  act_NewSearchEngine = NewAction(this, "act_NewSearchEngine", "搜索引擎搜索", QStyle::SP_FileDialogContentsView);
  act_NewFacebook = NewAction(this, "act_NewFacebook", "Facebook", QStyle::SP_DirHomeIcon);
  act_NewBaiduB2B = NewAction(this, "act_NewBaiduB2B", "百度爱采购", QStyle::SP_ComputerIcon);
  act_NewFromURL = NewAction(this, "act_NewFromURL", "网站抓取", QStyle::SP_BrowserReload);
  act_Config = NewAction(this, "act_Config", "设置", QStyle::SP_FileDialogDetailedView);
  act_Config->setIconText("系统设置");
  act_Update = NewAction(this, "act_Update", "更新软件", QStyle::SP_ArrowDown);
  act_about = NewAction(this, "act_about", "关于", QStyle::SP_MessageBoxInformation);

  const auto guarded = [this](void (TFrm_Main::*handler)()) { return [this, handler] { RunGuarded([&] { (this->*handler)(); }); }; };
  connect(act_NewSearchEngine, &QAction::triggered, this, guarded(&TFrm_Main::act_NewSearchEngineExecute));
  connect(act_NewFacebook, &QAction::triggered, this, [this] { RunGuarded([&] { act_NewCustomExecute(set_Facebook); }); });
  connect(act_NewBaiduB2B, &QAction::triggered, this, [this] { RunGuarded([&] { act_NewCustomExecute(set_BaiduB2B); }); });
  connect(act_NewFromURL, &QAction::triggered, this, guarded(&TFrm_Main::act_NewFromURLExecute));
  connect(act_Config, &QAction::triggered, this, guarded(&TFrm_Main::act_ConfigExecute));
  connect(act_Update, &QAction::triggered, this, guarded(&TFrm_Main::act_UpdateExecute));
  connect(act_about, &QAction::triggered, this, guarded(&TFrm_Main::act_aboutExecute));

  QWidget* rt_SearchEngine = Ribbon->AddTab("开始", "rt_SearchEngine");
  TRibbonGroup* newTask = Ribbon->AddGroup(rt_SearchEngine, "开始");
  for (QAction* action : {act_NewSearchEngine, act_NewFacebook, act_NewBaiduB2B, act_NewFromURL})
    newTask->AddAction(action);

  QWidget* rt_Setting = Ribbon->AddTab("设置", "rt_Setting");
  TRibbonGroup* system = Ribbon->AddGroup(rt_Setting, "系统");
  for (QAction* action : {act_Config, act_Update, act_about})
    system->AddAction(action);
  TRibbonGroup* skins = Ribbon->AddGroup(rt_Setting, "皮肤");
  cmb_Skin = new QComboBox(skins);
  cmb_Skin->setObjectName("cmb_Skin");
  cmb_Skin->addItems(QStyleFactory::keys());
  // The style reports its name in lower case ("fusion"), the list in its own spelling ("Fusion").
  cmb_Skin->setCurrentIndex(cmb_Skin->findText(QApplication::style()->name(), Qt::MatchFixedString));
  connect(cmb_Skin, &QComboBox::textActivated, this, [](const QString& name) { QApplication::setStyle(name); });
  skins->AddWidget(cmb_Skin);

  btn_test = new QPushButton("test", newTask);
  btn_test->setObjectName("btn_test");
  newTask->AddWidget(btn_test);
  btn_test->setVisible(FDebugMode);
  connect(btn_test, &QPushButton::clicked, this, [this] { RunGuarded([&] { btn_testClick(); }); });
  Ribbon->setCurrentIndex(0);
}

void TFrm_Main::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only the first show reopens the saved tasks; a window shown again after being minimised does not.
  if (!FShown) {
    FShown = true;
    RunGuarded([this] { FormShow(); });
  }
}

void TFrm_Main::FormShow() {
  LSearchEngineFromManager->LoadSearchEngineForm(this);
  TFromURLFormManager::LoadFromURLForm(this);
  // Once the window is up, and only once: the settings file could not be read and the defaults are in use.
  QTimer::singleShot(0, this, [] { RunGuarded([] { ShowConfigReset(); }); });
}

void TFrm_Main::ShowConfigReset() {
  if (!HasConfigManager())
    return;
  const std::optional<TConfigResetNotice> notice = GetConfigManager().TakeResetNotice();
  if (!notice)
    return;
  const std::string where = notice->KeptAs.empty() ? UITexts::ConfigResetLeftAt + notice->FileName : UITexts::ConfigResetKeptAs + notice->KeptAs;
  ShowWarning(std::string(UITexts::ConfigReset) + "\r\n" + where + "\r\n" + UITexts::ConfigResetReason + UIErrorTexts::FailureText(notice->Cause) + "。");
}

void TFrm_Main::closeEvent(QCloseEvent* event) {
  // Ask every crawl window, and stop at the first that refuses (it shows its own alert); a start at work
  // is cancelled first. The windows' close steps never run here: they would delete their tasks.
  for (QMdiSubWindow* sub : FMdiArea->subWindowList()) {
    if (auto* crawlWindow = qobject_cast<Tfrm_FromWeb*>(sub->widget()); crawlWindow && !crawlWindow->CloseQuery(true)) {
      event->ignore();
      return;
    }
  }
  // A stopped task whose queue could not be saved holds it only in memory, and with it the results that
  // could not be written yet (their pages are in that queue): quitting loses them. Enter keeps the program.
  std::string unsaved, logged;
  size_t unwritten = 0;
  for (QMdiSubWindow* sub : FMdiArea->subWindowList())
    if (auto* crawlWindow = qobject_cast<Tfrm_FromWeb*>(sub->widget()))
      if (const std::string error = crawlWindow->UnsavedQueueReason(); !error.empty()) {
        const size_t results = crawlWindow->UnwrittenResultCount();
        unwritten += results;
        const std::string task = "\r\n" + sub->windowTitle().toStdString() + " (" + crawlWindow->GetTaskPath() + "): ";
        unsaved += task + (results > 0 ? QString::fromUtf8(UITexts::QuitTaskResultsWaiting).arg(results).toStdString() : std::string()) + error;
        logged += task + crawlWindow->UnsavedQueueError();
      }
  const std::string question =
      unwritten > 0 ? QString::fromUtf8(UITexts::QuitUnsavedQueueAndResults).arg(unwritten).toStdString() + unsaved + "\r\n" +
                          UITexts::QuitUnsavedQueueAndResultsAsk
                    : UITexts::QuitUnsavedQueue + unsaved + "\r\n" + UITexts::QuitUnsavedQueueAsk;
  if (FEnding && !unsaved.empty())
    QoroLogWrapper::Error("The program ends from outside with queues that could not be saved:" + logged);
  if (!FEnding && !unsaved.empty() && ShowConfirm(question, mrNo) != mrYes) {
    event->ignore();
    return;
  }
  event->accept();
  FUpdateCheck.reset(); // a check still running is cancelled with the window
}

void TFrm_Main::EndFromOutside(std::function<void()> ended) {
  if (FEnding)
    return;
  FEnding = true;
  Timer->stop(); // no update check starts any more
  if (EndStep(ended))
    return;
  auto* passes = new QTimer(this);
  passes->setInterval(50);
  connect(passes, &QTimer::timeout, this, [this, passes, ended] {
    if (EndStep(ended))
      passes->stop();
  });
  passes->start();
}

bool TFrm_Main::EndStep(const std::function<void()>& ended) {
  // A box or dialog ends first: the program's event loop cannot end under its loop.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    return false;
  }
  bool busy = false;
  for (QMdiSubWindow* sub : FMdiArea->subWindowList()) {
    auto* crawlWindow = qobject_cast<Tfrm_FromWeb*>(sub->widget());
    if (!crawlWindow || !crawlWindow->GetCurrentTask())
      continue;
    if (crawlWindow->TaskCallRunning()) {
      busy = true;
      continue;
    }
    const TGitTaskStatus status = crawlWindow->AppliedTaskStatus();
    if (status == ts_Running)
      RunGuarded([crawlWindow] { crawlWindow->act_StopExecute(); });
    busy = busy || status == ts_Running || status == ts_Stopping;
  }
  if (busy || !close())
    return false;
  if (ended)
    ended();
  return true;
}

bool TFrm_Main::CanOpenSearchEngineSet(TSearchEngineTypes types, const std::string& name) {
  TSearchEngineTask* task = GetSearchEngineTaskManager().GetSearchEngineTask(types);
  if (!task)
    return true;
  // A window whose Start or Stop is still under way counts as running: its close would be refused.
  const Tfrm_SearchEngine* form = LSearchEngineFromManager->FindSearchEngineForm(types);
  const TGitTaskStatus status = task->Status();
  if (status == ts_Running || status == ts_Stopping || (form && form->TaskCallRunning())) {
    ShowInfo(name + " 采集已经运行，需要先暂停、关闭。");
    return false;
  }
  if (ShowConfirm(name + "采集已经运行，是否关闭之前的采集任务？") != mrYes)
    return false;
  // The window may still keep its task: the user keeps its results when asked before they go.
  return LSearchEngineFromManager->CloseFormBySearchEngineType(types);
}

void TFrm_Main::act_NewSearchEngineExecute() {
  if (CanOpenSearchEngineSet(GeneralEngines(), "搜索引擎"))
    LSearchEngineFromManager->NewSearchEngineForm(this);
}

void TFrm_Main::act_NewCustomExecute(TSearchEngineType type) {
  if (CanOpenSearchEngineSet(TSearchEngineTypes{type}, TSearchEngineMisc::GetCaptionByTag(type)))
    LSearchEngineFromManager->NewCustomSearchEngineForm(this, type);
}

void TFrm_Main::act_NewFromURLExecute() { TFromURLFormManager::NewFromURLForm(this, FDebugMode); }

void TFrm_Main::act_ConfigExecute() {
  Tfrm_Config dialog(this);
  dialog.exec();
}

void TFrm_Main::act_aboutExecute() {
  TAboutForm about(this);
  about.exec();
}

std::unique_ptr<TAppCheckUpdator> TFrm_Main::NewUpdator() {
  // A check still running ends first (it shows nothing more).
  FUpdateCheck.reset();
  if (FUpdatorFactory)
    return FUpdatorFactory(this);
  const TUpdaterSettings settings = TUpdaterSettings::FromConfig();
  FUpdateUI = std::make_unique<TQtUpdateUI>(this, settings);
  return std::make_unique<TAppCheckUpdator>(PubFunc::GetDataDir(), TProgramInit::AppIdent, TQoroApp::GetVersion(), settings, *FUpdateUI);
}

// Both checks run in the background and report on their own (failures too); the window stays usable.
void TFrm_Main::TimerTimer() {
  Timer->stop();
  // A check the user started ("更新软件") is not replaced by the periodic one: its answer comes.
  if (FUpdateCheck && FUpdateCheck->Running())
    return;
  RunGuarded([this] {
    FUpdateCheck = NewUpdator();
    FUpdateCheck->CheckUpdateNormal();
  });
}

void TFrm_Main::act_UpdateExecute() {
  FUpdateCheck = NewUpdator();
  // The check runs in the background and may take up to its deadline: the status bar says it is under
  // way until its answer shows.
  lbl_UpdateCheck->hide();
  FUpdateCheck->SetOnAnswer([label = QPointer<QLabel>(lbl_UpdateCheck)] {
    if (label)
      label->hide();
  });
  FUpdateCheck->CheckUpdateFromServer();
  // Without an update server the answer has come already.
  lbl_UpdateCheck->setVisible(FUpdateCheck->Running());
}

void TFrm_Main::btn_testClick() {
  TAuthFacebook auth;
  auth.SetProxy(TNetProxyItem("127.0.0.1", 10809, "", "", pt_HTTPS));
  auth.SetLogProc([](const std::string& line) { std::cerr << line << "\n"; });
  if (auth.GetAuth() == ar_Success)
    ShowInfo("Facebook 登录成功");
  else
    ShowInfo("Facebook 登录失败");
}
