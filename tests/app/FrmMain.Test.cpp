// The main window: the guard before a new search window, the debug switch, the one-shot update check
// and closing the program while tasks run.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppUpdater.Checker.h"
#include "FixtureServer.h"
#include "FromURL.Task.Manager.h"
#include "FrmFromURL.h"
#include "FrmMain.h"
#include "FrmSearchEngine.h"
#include "FullDisk.h"
#include "Project.Init.h"
#include "SearchEngine.Mock.h"
#include "SearchEngine.h"
#include "SearchEngineTask.Manager.h"
#include "TaskDialogs.TestSupport.h"
#include "UI.Texts.h"
#include "Utils.App.h"

namespace {

namespace fs = std::filesystem;
using TMessages = TMessageRecorder::TMessages;

// An update check that asks nothing (no update service configured).
class TSilentUpdateUI final : public IUpdateUI {
public:
  void ShowOffer(const TCheckResult&, const std::string&, const std::string&, bool) override { ++Offers; }
  void ShowNoNewVersion() override { ++NoNewVersion; }
  int Offers = 0;
  int NoNewVersion = 0;
};

class MainWindowTest : public ::testing::Test, private TQtAppFirst {
protected:
  MainWindowTest() {
    InitQoroApp(TProgramInit::AppIdent, TProgramInit::AppNameAutoRun, {"tests_app", "/debug"});
    StartSearchRegistry();
    InitFromURLTaskManager(Data());
    dialogs.General = [this](QWidget*) {
      ++generalDialogs;
      return std::unique_ptr<TSearchEngineTaskRunParam>();
    };
    dialogs.BusinessSource = [this](QWidget*, TSearchEngineType source) {
      businessDialogs.push_back(source);
      return std::unique_ptr<TSearchEngineTaskRunParam>();
    };
  }
  ~MainWindowTest() override {
    delete window.data();
    PumpUi([] { return TestMainThread()->PendingCount() == 0; });
    FreeFromURLTaskManager();
    FreeSearchEngineTaskManager();
  }

  std::string Data() const { return config.DataDir().string() + "/"; }
  // Tasks that search with the mock source and download with the mock client: nothing here runs them.
  void StartSearchRegistry() {
    InitSearchEngineTaskManager(Data(), [](TSearchEngineTypes types, const std::string& path) {
      std::vector<ISearchEngineGetURLsPtr> sources{std::make_shared<TSearchEngineGetURLsMock>()};
      return std::make_unique<TSearchEngineTask>(types, path, std::make_unique<TSearchEngine>(std::move(sources)),
                                                 TDataProcessTask::MockWorkerFactory(0));
    });
  }
  TFrm_Main& NewMainWindow(bool debug = true) {
    window = new TFrm_Main(debug, [this](QWidget*) { return CountedUpdator(); }, dialogs);
    window->show();
    return *window;
  }
  std::unique_ptr<TAppCheckUpdator> CountedUpdator() {
    ++updatorCalls;
    return std::make_unique<TAppCheckUpdator>(Data(), TProgramInit::AppIdent, "1.0.0.0", updaterSettings, updateUI);
  }

  static TSearchEngineTask* NewSearchTask(TSearchEngineTypes types) {
    TSearchEngineTaskRunParam param;
    param.SearchParam().SetSearchEngineTypes(types);
    param.SearchParam().SetKeywords({"shoes"});
    return GetSearchEngineTaskManager().CreateSearchEngineTask(types, param);
  }
  static TFromURLTask* NewSiteScanTask() {
    TFromURLTaskRunParam param;
    param.SetInitURLs({"http://a.test/"});
    return GetFromURLTaskManager().CreateNewTask(param, true);
  }
  // Sets the task's status as a run would and waits until its window shows it.
  void SetStatus(TDigTask& task, TGitTaskStatus status) {
    task.SetTaskStatus(status);
    ASSERT_TRUE(PumpUi([&] {
      for (QMdiSubWindow* sub : window->MdiArea()->subWindowList())
        if (auto* crawl = qobject_cast<Tfrm_FromWeb*>(sub->widget()); crawl && crawl->GetCurrentTask() == &task)
          return crawl->AppliedTaskStatus() == status;
      return false;
    }));
  }
  int TabCount() const { return static_cast<int>(window->MdiArea()->subWindowList().size()); }

  TConfigFixture config;
  TMessageRecorder messages;
  TSearchParamDialogs dialogs;
  int generalDialogs = 0;
  std::vector<TSearchEngineType> businessDialogs;
  TUpdaterSettings updaterSettings; // no update service
  TSilentUpdateUI updateUI;
  int updatorCalls = 0;
  QPointer<TFrm_Main> window;
};

// What a new window of an engine set finds: no task of exactly that set, one still running or stopping,
// or one stopped or never started that the user may close (Yes) or keep (No).
TEST_F(MainWindowTest, NewSearchWindowGuard) {
  const TSearchEngineTypes general = TFrm_Main::GeneralEngines();
  const std::string running = " 采集已经运行，需要先暂停、关闭。";
  const std::string confirm = "采集已经运行，是否关闭之前的采集任务？";
  struct TCase {
    const char* Name;
    TSearchEngineType Source; // set_Mock: the general engines through act_NewSearchEngine
    std::optional<TGitTaskStatus> Existing;
    int Answer;
    TMessages Expected;
    bool DialogOpened;
    bool TaskKept;
  };
  const TCase cases[] = {
      {"no task", set_Mock, std::nullopt, mrYes, {}, true, false},
      {"running", set_Mock, ts_Running, mrYes, {{"info", "搜索引擎" + running}}, false, true},
      {"stopping", set_Mock, ts_Stopping, mrYes, {{"info", "搜索引擎" + running}}, false, true},
      {"stopped, yes", set_Mock, ts_Stopped, mrYes, {{"confirm", "搜索引擎" + confirm}}, true, false},
      {"initial, yes", set_Mock, ts_Initial, mrYes, {{"confirm", "搜索引擎" + confirm}}, true, false},
      {"stopped, no", set_Mock, ts_Stopped, mrNo, {{"confirm", "搜索引擎" + confirm}}, false, true},
      {"initial, no", set_Mock, ts_Initial, mrNo, {{"confirm", "搜索引擎" + confirm}}, false, true},
      {"marketplace, no", set_BaiduB2B, ts_Stopped, mrNo, {{"confirm", "百度爱采购" + confirm}}, false, true},
      {"marketplace running", set_BaiduB2B, ts_Running, mrYes, {{"info", "百度爱采购" + running}}, false, true},
      {"social network, yes", set_Facebook, ts_Initial, mrYes, {{"confirm", "Facebook" + confirm}}, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TSearchEngineTypes types = c.Source == set_Mock ? general : TSearchEngineTypes{c.Source};
    // The guard looks for exactly the set: a task of another set, overlapping it where the registry
    // allows, is not the one it asks about.
    const TSearchEngineTypes other = c.Existing && c.Source == set_Mock ? TSearchEngineTypes{set_Mock} : TSearchEngineTypes{set_Bing};
    NewSearchTask(other);
    std::string folder;
    if (c.Existing)
      folder = NewSearchTask(types)->DataProcessTask().TaskPath();
    NewMainWindow();
    ASSERT_EQ(TabCount(), c.Existing ? 2 : 1);
    if (c.Existing)
      SetStatus(*GetSearchEngineTaskManager().GetSearchEngineTask(types), *c.Existing);
    messages.Clear();
    generalDialogs = 0;
    businessDialogs.clear();
    messages.AnswerNext(c.Answer);
    QAction* action = c.Source == set_Mock ? window->act_NewSearchEngine : c.Source == set_BaiduB2B ? window->act_NewBaiduB2B : window->act_NewFacebook;
    action->trigger();
    PumpUi([] { return TestMainThread()->PendingCount() == 0; });

    EXPECT_EQ(messages.Messages(), c.Expected);
    const bool opened = c.Source == set_Mock ? generalDialogs == 1 : businessDialogs == std::vector<TSearchEngineType>{c.Source};
    EXPECT_EQ(opened, c.DialogOpened);
    if (c.Existing) {
      EXPECT_EQ(GetSearchEngineTaskManager().GetSearchEngineTask(types) != nullptr, c.TaskKept);
      EXPECT_EQ(fs::exists(folder), c.TaskKept);
      EXPECT_EQ(TabCount(), c.TaskKept ? 2 : 1);
    }
    EXPECT_NE(GetSearchEngineTaskManager().GetSearchEngineTask(other), nullptr);

    // The next case starts from empty registries.
    if (TSearchEngineTask* task = GetSearchEngineTaskManager().GetSearchEngineTask(types))
      task->SetTaskStatus(ts_Stopped);
    delete window.data();
    PumpUi([] { return TestMainThread()->PendingCount() == 0; });
    while (GetSearchEngineTaskManager().TaskCount() > 0)
      GetSearchEngineTaskManager().DeleteTask(GetSearchEngineTaskManager().GetItems(0));
  }
}

// A search window whose Start is still under way (on its worker) counts as running: a new window of its
// engine set is refused at once, without the question whose Yes would only be refused after it.
TEST_F(MainWindowTest, ASearchWindowStartingIsNotOfferedForReplacement) {
  const TSearchEngineTypes general = TFrm_Main::GeneralEngines();
  TSearchEngineTask* task = NewSearchTask(general);
  NewMainWindow();
  ASSERT_EQ(TabCount(), 1);
  auto* crawl = qobject_cast<Tfrm_FromWeb*>(window->MdiArea()->subWindowList().front()->widget());
  ASSERT_NE(crawl, nullptr);
  messages.Clear();
  crawl->StartAction()->trigger();
  // The call comes back by a step of this thread, which has not run yet.
  ASSERT_TRUE(crawl->TaskCallRunning());
  window->act_NewSearchEngine->trigger();
  EXPECT_EQ(messages.Messages(), (TMessages{{"info", "搜索引擎 采集已经运行，需要先暂停、关闭。"}}));
  EXPECT_EQ(generalDialogs, 0);
  EXPECT_EQ(GetSearchEngineTaskManager().GetSearchEngineTask(general), task);
  ASSERT_TRUE(PumpUi([&] { return !crawl->TaskCallRunning(); }));
  if (task->Status() == ts_Running)
    task->Stop();
  ASSERT_TRUE(PumpUi([&] { return task->Status() == ts_Stopped; }, 30000));
}

// Replacing a search task that holds results: after Yes to closing its window comes the question before its
// results go; No there keeps the task and its window, and no new dialog opens. Yes to both replaces it. The
// same for a task whose "param.json" a power cut left empty: the question names it by its folder.
TEST_F(MainWindowTest, ReplacingASearchTaskWithResultsAsksBeforeDeletingThem) {
  const TSearchEngineTypes general = TFrm_Main::GeneralEngines();
  for (const bool emptyParameters : {false, true}) {
    SCOPED_TRACE(emptyParameters ? "empty param.json" : "saved parameters");
    const std::string folder = NewSearchTask(general)->DataProcessTask().TaskPath();
    FreeSearchEngineTaskManager(); // as the program left it: two results
    WriteFileBytes(folder + "Output.Dat", "a@x.test\r\nb@x.test\r\n");
    if (emptyParameters)
      WriteFileBytes(folder + "param.json", "");
    StartSearchRegistry();
    NewMainWindow();
    ASSERT_EQ(TabCount(), 1);
    const std::string name = emptyParameters ? "Bing BingCN Baidu Sogou So" : "shoes";
    const TMessages asked{{"confirm", "搜索引擎采集已经运行，是否关闭之前的采集任务？"},
                          {"confirm", "关闭此任务将删除它的全部结果（2 条）：\r\n" + name + "（必应国际、必应国内、百度、搜狗、360搜索）\r\n确定关闭吗？"}};
    for (const int answer : {mrNo, mrYes}) {
      SCOPED_TRACE(answer == mrYes ? "yes" : "no");
      messages.Clear();
      generalDialogs = 0;
      messages.AnswerNext(mrYes);
      messages.AnswerNext(answer);
      window->act_NewSearchEngine->trigger();
      PumpUi([] { return TestMainThread()->PendingCount() == 0; });
      EXPECT_EQ(messages.Messages(), asked);
      EXPECT_EQ(generalDialogs, answer == mrYes ? 1 : 0);
      EXPECT_EQ(fs::exists(folder + "Output.Dat"), answer == mrNo);
      if (answer == mrNo && emptyParameters) {
        EXPECT_EQ(ReadFileBytes(folder + "param.json"), "");
      }
    }
    ASSERT_TRUE(PumpUi([&] { return TabCount() == 0; }));
    delete window.data();
  }
}

// A saved task whose saved list cannot be read (a folder or a link in its place) says so in an error box at
// start-up; the other tabs are not touched by it: the next task's counter shows its 66 results.
TEST_F(MainWindowTest, AnErrorBoxOfOneTaskAtStartUpLeavesTheOtherTabsCounters) {
  for (const bool asLink : {false, true}) {
    SCOPED_TRACE(asLink ? "a link" : "a folder");
    std::vector<std::string> folders;
    for (int i = 0; i < 2; ++i)
      folders.push_back(NewSiteScanTask()->DataProcessTask().TaskPath());
    FreeFromURLTaskManager(); // as the program left them
    std::string rows;
    for (int i = 0; i < 66; ++i)
      rows += "r" + std::to_string(i) + "@x.test\r\n";
    WriteFileBytes(folders[1] + "Output.Dat", rows);
    if (asLink)
      fs::create_symlink(folders[1] + "Output.Dat", folders[0] + "lst_Result");
    else
      fs::create_directory(folders[0] + "lst_Result");
    InitFromURLTaskManager(Data());

    const std::shared_ptr<IMessageBoxes> scripted = SetMessageBoxes(std::make_shared<TQtMessageBoxes>());
    QString shown;
    TModalDriver<QMessageBox> answer([&](QMessageBox& box) {
      shown = box.text();
      box.accept();
      return true;
    });
    NewMainWindow();
    ASSERT_TRUE(PumpUi([&] { return !shown.isEmpty() && TabCount() == 2; }));
    SetMessageBoxes(scripted);
    EXPECT_TRUE(shown.contains("lst_Result")) << shown.toStdString();
    std::vector<QLabel*> counters;
    for (QMdiSubWindow* sub : window->MdiArea()->subWindowList())
      counters.push_back(sub->widget()->findChild<QLabel*>("lbl_ResultCount"));
    ASSERT_EQ(counters.size(), 2u);
    EXPECT_TRUE(PumpUi([&] { return counters[1]->text() == "66"; }, 5000)) << counters[1]->text().toStdString();
    EXPECT_EQ(counters[0]->text(), "0");

    delete window.data();
    PumpUi([] { return TestMainThread()->PendingCount() == 0; });
    while (GetFromURLTaskManager().TaskCount() > 0)
      GetFromURLTaskManager().DeleteTask(GetFromURLTaskManager().Items(0));
  }
}

TEST_F(MainWindowTest, DebugSwitchShowsInStatusBarAndTestButton) {
  const struct {
    bool Debug;
    const char* Status;
  } cases[] = {{true, "[Debug]"}, {false, "[.]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Status);
    TFrm_Main& main = NewMainWindow(c.Debug);
    EXPECT_EQ(main.lbl_Status->text(), c.Status);
    EXPECT_EQ(main.btn_test->isVisibleTo(&main), c.Debug);
    EXPECT_EQ(main.windowTitle().toStdString(), "TamsorVentrisk " + TQoroApp::GetVersion());
    delete window.data();
  }
}

// The skin chooser names the style in use, and every ribbon button has a full-size icon, so that the
// captions stand in one line.
TEST_F(MainWindowTest, RibbonShowsTheStyleInUseAndFullSizeIcons) {
  TFrm_Main& main = NewMainWindow();
  auto* skins = main.findChild<QComboBox*>("cmb_Skin");
  ASSERT_NE(skins, nullptr);
  EXPECT_EQ(skins->currentText().toLower().toStdString(), QApplication::style()->name().toLower().toStdString());
  const QList<QToolButton*> buttons = main.findChildren<QToolButton*>(QRegularExpression("^btn_act_"));
  EXPECT_EQ(buttons.size(), 7);
  for (QToolButton* button : buttons)
    EXPECT_EQ(button->icon().actualSize(QSize(32, 32)), QSize(32, 32)) << button->objectName().toStdString();
}

TEST_F(MainWindowTest, UpdateCheckRunsOnceAboutOneSecondAfterStart) {
  const auto started = std::chrono::steady_clock::now();
  NewMainWindow();
  ASSERT_TRUE(PumpUi([&] { return updatorCalls > 0; }, 30000));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(950));
  PumpUi([] { return false; }, 3000);
  EXPECT_EQ(updatorCalls, 1);
  EXPECT_TRUE(messages.Messages().empty());
}

// An unreachable update service or a reply that is no version record is reported; the program goes on.
TEST_F(MainWindowTest, AFailingUpdateCheckIsReportedNotFatal) {
  TFixtureServer server;
  server.ServeBody("/API/", "garbage", "text/plain");
  std::unique_ptr<TFixtureServer> closed = std::make_unique<TFixtureServer>();
  const std::string closedURL = closed->BaseURL();
  closed.reset();
  for (const std::string& url : {server.BaseURL(), closedURL}) {
    SCOPED_TRACE(url);
    updaterSettings.ServerURL = url;
    std::error_code ec;
    fs::remove(Data() + "AppUpdater.cfg", ec); // never checked: asks now
    messages.Clear();
    TFrm_Main& main = NewMainWindow();
    ASSERT_TRUE(PumpUi([&] { return !messages.Messages().empty(); }, 90000));
    EXPECT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Messages()[0].Kind, "error");
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(updateUI.Offers, 0);
    delete window.data();
  }
}

// "更新软件" without an update server says where to set one, in an information box; the settings file it
// names is there and holds the key (with no value), also when the settings were never saved before.
TEST_F(MainWindowTest, UpdateButtonWithoutServerSaysWhereToSetIt) {
  std::filesystem::remove(config.ConfigFile());
  TFrm_Main& main = NewMainWindow();
  auto* button = main.findChild<QToolButton*>("btn_act_Update");
  ASSERT_NE(button, nullptr);
  button->click();
  ASSERT_TRUE(PumpUi([&] { return !messages.Messages().empty(); }));
  EXPECT_EQ(messages.Messages(), (TMessages{{"info", TAppCheckUpdator::NoServerText(Data())}}));
  EXPECT_NE(messages.Messages()[0].Text.find("\"Host.Update\""), std::string::npos);
  EXPECT_NE(messages.Messages()[0].Text.find(config.ConfigFile().string()), std::string::npos);
  ASSERT_TRUE(std::filesystem::exists(config.ConfigFile()));
  const std::string saved = ReadFileBytes(config.ConfigFile());
  EXPECT_NE(saved.find("\"keys\":[\"Host.Update\"]"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"values\":[\"\"]"), std::string::npos) << saved;
  // The key is added once; an empty value is still no server.
  config.Reload();
  button->click();
  ASSERT_TRUE(PumpUi([&] { return messages.Messages().size() == 2; }));
  EXPECT_EQ(ReadFileBytes(config.ConfigFile()), saved);
}

// An update server that trickles its reply (a byte every 100 ms) holds no one up: the window serves its
// events while the server sends and closes at once; the check ends with it and shows nothing.
TEST_F(MainWindowTest, ATricklingUpdateServerLeavesTheWindowUsableAndClosable) {
  TFixtureServer server;
  const auto trickling = server.ServeTrickle("/API/", 300, 100);
  updaterSettings.ServerURL = server.BaseURL();
  std::error_code ec;
  fs::remove(Data() + "AppUpdater.cfg", ec); // never checked: asks now
  int ticksWhileTrickling = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileTrickling += *trickling ? 1 : 0; });
  ticker.start(20);
  NewMainWindow();
  ASSERT_TRUE(PumpUi([&] { return ticksWhileTrickling >= 3; }, 20000)) << "the event loop runs while the server sends";
  EXPECT_TRUE(*trickling);
  window->close();
  EXPECT_FALSE(window->isVisible());
  delete window.data();
  ASSERT_TRUE(PumpUi([] { return TestMainThread()->PendingCount() == 0; }));
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_EQ(updateUI.Offers, 0);
  EXPECT_EQ(server.RequestCount(), 1u);
}

// "更新软件" pressed in the first second: the periodic check, due one second after start, comes while
// the user's check waits for its answer (the server holds it until then). The user's check is answered;
// the periodic one does not replace it and asks nothing. Until the answer the status bar says that the
// check is under way.
TEST_F(MainWindowTest, TheUsersCheckIsAnsweredThoughThePeriodicCheckComesMeanwhile) {
  TFixtureServer server;
  auto release = std::make_shared<std::atomic<bool>>(false);
  server.Route("GET", "/API/", [&server, release](const httplib::Request&, httplib::Response& response) {
    while (!*release && server.SleepFor(10)) {
    }
    response.set_content(R"({"status":"Ok","newVersionAvailable":false})", "application/json");
  });
  updaterSettings.ServerURL = server.BaseURL();
  std::error_code ec;
  fs::remove(Data() + "AppUpdater.cfg", ec); // never checked: the periodic check would ask
  TFrm_Main& main = NewMainWindow();
  auto* periodic = main.findChild<QTimer*>("Timer");
  ASSERT_TRUE(periodic && periodic->isActive());
  auto* checking = main.findChild<QLabel*>("lbl_UpdateCheck");
  ASSERT_NE(checking, nullptr);
  EXPECT_FALSE(checking->isVisible());
  main.findChild<QToolButton*>("btn_act_Update")->click();
  // While the answer is awaited the status bar says that the check is under way; the window stays usable.
  EXPECT_TRUE(checking->isVisible());
  EXPECT_EQ(checking->text(), "正在检查软件更新…");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_TRUE(PumpUi([&] { return server.RequestCount() == 1; }));
  ASSERT_TRUE(PumpUi([&] { return !periodic->isActive(); })) << "the periodic check is due";
  EXPECT_TRUE(checking->isVisible());
  *release = true;
  EXPECT_TRUE(PumpUi([&] { return updateUI.NoNewVersion == 1; }, 30000)) << "the answer to \"更新软件\" never came";
  EXPECT_FALSE(checking->isVisible());
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_TRUE(messages.Messages().empty());
}

// Closing the program asks every crawl window; a running or stopping task keeps it open. Closing never
// runs the windows' close steps: every task and its folder stay for the next start.
TEST_F(MainWindowTest, ClosingAsksEveryWindowAndNeverDeletesATask) {
  TSearchEngineTask* search = NewSearchTask(TFrm_Main::GeneralEngines());
  TFromURLTask* scan = NewSiteScanTask();
  const std::vector<std::string> folders{search->DataProcessTask().TaskPath(), scan->DataProcessTask().TaskPath()};
  TFrm_Main& main = NewMainWindow();
  ASSERT_EQ(TabCount(), 2);
  // Shown again after being minimised: the saved tasks are not opened a second time.
  main.showMinimized();
  main.showNormal();
  PumpUi([] { return TestMainThread()->PendingCount() == 0; });
  EXPECT_EQ(TabCount(), 2);

  const struct {
    const char* Name;
    TGitTaskStatus Search, Scan;
    TMessages Alerts;
  } refusals[] = {
      {"search running", ts_Running, ts_Initial, {{"alert", "任务正在执行，请先停止任务。"}}},
      {"scan stopping", ts_Initial, ts_Stopping, {{"alert", "任务正在停止，请稍等。"}}},
      {"both running: the first refusal ends the question", ts_Running, ts_Running, {{"alert", "任务正在执行，请先停止任务。"}}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.Name);
    SetStatus(*search, c.Search);
    SetStatus(*scan, c.Scan);
    messages.Clear();
    EXPECT_FALSE(main.close());
    PumpUi([] { return TestMainThread()->PendingCount() == 0; });
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(messages.Messages(), c.Alerts);
    EXPECT_EQ(TabCount(), 2);
  }

  SetStatus(*search, ts_Stopped);
  SetStatus(*scan, ts_Stopped);
  messages.Clear();
  EXPECT_TRUE(main.close());
  PumpUi([] { return TestMainThread()->PendingCount() == 0; });
  EXPECT_FALSE(main.isVisible());
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_EQ(TabCount(), 2);
  EXPECT_EQ(GetSearchEngineTaskManager().GetSearchEngineTask(TFrm_Main::GeneralEngines()), search);
  ASSERT_EQ(GetFromURLTaskManager().TaskCount(), 1);
  EXPECT_EQ(GetFromURLTaskManager().Items(0), scan);
  for (const std::string& folder : folders)
    EXPECT_TRUE(fs::exists(folder + "param.json")) << folder;
}

// A "config.json" that held no settings (empty, as a power cut leaves it) is moved aside at start; once the
// main window is up the user is told, once, that the settings are the defaults now and where the old file
// is. Another main window of the same run tells nothing more.
TEST_F(MainWindowTest, SettingsThatCouldNotBeReadAreToldOnceWhenTheWindowIsUp) {
  WriteFileBytes(config.ConfigFile(), "");
  config.Reload();
  const std::string kept = config.ConfigFile().string() + ".damaged";
  ASSERT_TRUE(fs::exists(kept));
  NewMainWindow();
  ASSERT_TRUE(PumpUi([&] { return !messages.Messages().empty(); }));
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0].Kind, "warning");
  const std::string text = messages.Messages()[0].Text;
  EXPECT_EQ(text.find(UITexts::ConfigReset), 0u) << text;
  EXPECT_NE(text.find(UITexts::ConfigResetKeptAs + kept), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(UITexts::ConfigResetReason) + "文件是空的。"), std::string::npos) << text;

  delete window.data();
  NewMainWindow();
  // Steps queued now run after the new window's own.
  bool after = false;
  QTimer::singleShot(0, [&] { after = true; });
  ASSERT_TRUE(PumpUi([&] { return after; }));
  EXPECT_EQ(messages.Messages().size(), 1u) << ::testing::PrintToString(messages.Messages());
}

// A stopped task whose queue could not be saved holds it only in memory: closing the program asks
// first, names the task, and No keeps the program open.
TEST_F(MainWindowTest, ClosingWithAQueueThatCouldNotBeSavedAsksFirst) {
  TFromURLTask* scan = NewSiteScanTask();
  const std::string folder = scan->DataProcessTask().TaskPath();
  TFrm_Main& main = NewMainWindow();
  ASSERT_EQ(TabCount(), 1);
  // A run of the pipeline whose save at the stop meets a folder in the way of one of its files.
  scan->DataProcessTask().Start();
  fs::create_directories(folder + "URLUnique.cache.tmp/in-the-way");
  scan->DataProcessTask().Stop();
  ASSERT_NE(scan->DataProcessTask().SaveError(), "");

  messages.AnswerNext(mrNo);
  EXPECT_FALSE(main.close());
  EXPECT_TRUE(main.isVisible());
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0].Kind, "confirm");
  const std::string question = messages.Messages()[0].Text;
  EXPECT_EQ(question.find(UITexts::QuitUnsavedQueue), 0u) << question;
  EXPECT_NE(question.find(folder), std::string::npos) << question;
  EXPECT_NE(question.find(UITexts::QuitUnsavedQueueAsk), std::string::npos) << question;
  EXPECT_EQ(messages.DefaultAnswer(0), mrNo) << "Enter keeps the program open";

  messages.Clear();
  messages.AnswerNext(mrYes);
  EXPECT_TRUE(main.close());
  EXPECT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(GetFromURLTaskManager().TaskCount(), 1);
}

// An end from outside (a termination signal) while a dialog is open, with a stopped task whose queue could
// not be saved: the dialog is cancelled, nothing is asked, the window closes and the event loop ends with 0.
TEST_F(MainWindowTest, AnEndFromOutsideCancelsTheDialogAsksNothingAndEndsTheLoop) {
  TFromURLTask* scan = NewSiteScanTask();
  const std::string folder = scan->DataProcessTask().TaskPath();
  TFrm_Main& main = NewMainWindow();
  ASSERT_EQ(TabCount(), 1);
  scan->DataProcessTask().Start();
  fs::create_directories(folder + "URLUnique.cache.tmp/in-the-way");
  scan->DataProcessTask().Stop();
  ASSERT_NE(scan->DataProcessTask().SaveError(), "");

  QDialog dialog(&main);
  int answer = -1;
  QEventLoop program;
  QTimer::singleShot(0, &main, [&] { answer = dialog.exec(); });
  QTimer::singleShot(100, &main, [&] { main.EndFromOutside([&] { program.exit(0); }); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] { program.exit(7); });
  guard.start(20000);
  EXPECT_EQ(program.exec(), 0);
  EXPECT_EQ(answer, QDialog::Rejected);
  EXPECT_FALSE(main.isVisible());
  EXPECT_TRUE(messages.Messages().empty()) << ::testing::PrintToString(messages.Messages());
  EXPECT_EQ(GetFromURLTaskManager().TaskCount(), 1);
}

// A task that stopped on a full disk whose queue could not be saved either: the results it found wait only
// in memory. Its tab says how many and what becomes of them; closing the program says so too, and Enter
// in that question keeps the program open; Yes quits.
TEST_F(MainWindowTest, ClosingWithResultsOnlyInMemorySaysHowManyAndEnterKeepsTheProgram) {
  TFullDisk disk;
  TFromURLTask* scan = NewSiteScanTask();
  const std::string folder = scan->DataProcessTask().TaskPath();
  fs::create_directories(folder + "URLUnique.cache.tmp/in-the-way");
  TFrm_Main& main = NewMainWindow();
  ASSERT_EQ(TabCount(), 1);
  auto* crawl = qobject_cast<Tfrm_FromWeb*>(window->MdiArea()->subWindowList()[0]->widget());
  ASSERT_NE(crawl, nullptr);
  disk.Fill();
  crawl->StartAction()->trigger();
  ASSERT_TRUE(PumpUi([&] { return scan->GetUnwrittenResultCount() > 0 && crawl->StopAction()->isEnabled(); }, 30000));
  crawl->StopAction()->trigger();
  ASSERT_TRUE(PumpUi([&] { return crawl->AppliedTaskStatus() == ts_Stopped && crawl->StartAction()->isEnabled(); }, 30000));
  const std::string saveError = scan->DataProcessTask().SaveError();
  ASSERT_NE(saveError, "");
  const size_t waiting = scan->GetUnwrittenResultCount();
  ASSERT_GT(waiting, 0u);
  const QString count = QString::number(waiting);

  crawl->Timer_GetStatusTimer();
  const QString red = crawl->findChild<QLabel*>("lbl_TaskError")->text();
  // Both causes in the user's words: the disk is full, a folder stands where a queue file goes.
  const std::string writeError = "无法读写文件 \"" + folder + "Output.Dat\"：磁盘已满。";
  const std::string queueError = "无法读写文件 \"" + folder + "URLUnique.cache.tmp\"：那里有一个同名的文件夹。";
  EXPECT_EQ(red, QString::fromUtf8(UITexts::TaskResultsWaitingQueueNotSaved).arg(count) + QString::fromStdString(writeError) + "\n" +
                     QString::fromUtf8(UITexts::TaskQueueNotSavedResultsWaiting) + QString::fromStdString(queueError));
  if (const QString shots = qEnvironmentVariable("QORO_SCREENSHOT_DIR"); !shots.isEmpty()) {
    EXPECT_TRUE(main.grab().save(shots + "/main_window_results_only_in_memory.png"));
  }

  // The question as the user meets it: Enter presses its default button.
  const std::shared_ptr<IMessageBoxes> scripted = SetMessageBoxes(std::make_shared<TQtMessageBoxes>());
  QString question;
  {
    TModalDriver<QMessageBox> pressEnter([&](QMessageBox& box) {
      question = box.text();
      if (const QString shots = qEnvironmentVariable("QORO_SCREENSHOT_DIR"); !shots.isEmpty())
        box.grab().save(shots + "/quit_question_results_only_in_memory.png");
      QTest::keyClick(&box, Qt::Key_Return);
      return true;
    });
    EXPECT_FALSE(main.close());
  }
  EXPECT_TRUE(main.isVisible());
  EXPECT_TRUE(question.startsWith(QString::fromUtf8(UITexts::QuitUnsavedQueueAndResults).arg(count))) << question.toStdString();
  EXPECT_TRUE(question.contains(QString::fromStdString(folder) + "): " + QString::fromUtf8(UITexts::QuitTaskResultsWaiting).arg(count) +
                                QString::fromStdString(queueError)))
      << question.toStdString();
  EXPECT_TRUE(question.endsWith(QString::fromUtf8(UITexts::QuitUnsavedQueueAndResultsAsk))) << question.toStdString();
  {
    TModalDriver<QMessageBox> answerYes([](QMessageBox& box) {
      box.button(QMessageBox::Yes)->click();
      return true;
    });
    EXPECT_TRUE(main.close());
  }
  SetMessageBoxes(scripted);
  EXPECT_FALSE(main.isVisible());
}

// Only the active tab has a close button, however it became active: at start (the saved tasks reopened),
// by a click on its tab, or because the active tab was closed with its button.
TEST_F(MainWindowTest, TheActiveTabShowsItsCloseButtonHoweverItBecameActive) {
  for (int i = 0; i < 3; ++i)
    NewSiteScanTask();
  TFrm_Main& main = NewMainWindow();
  auto* tabs = main.MdiArea()->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  const auto settle = [] { PumpUi([] { return TestMainThread()->PendingCount() == 0; }); };
  const auto tabsWithButton = [tabs] {
    std::vector<int> shown;
    for (int i = 0; i < tabs->count(); ++i)
      if (QWidget* button = tabs->tabButton(i, QTabBar::RightSide); button && button->isVisible())
        shown.push_back(i);
    return shown;
  };
  settle();
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabsWithButton(), std::vector<int>{tabs->currentIndex()}) << "after the start";

  for (int clicked : {0, 2, 1}) {
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(clicked).center());
    settle();
    EXPECT_EQ(tabs->currentIndex(), clicked);
    EXPECT_EQ(tabsWithButton(), std::vector<int>{clicked}) << "after a click on tab " << clicked;
  }

  for (int left : {2, 1}) {
    QWidget* button = tabs->tabButton(tabs->currentIndex(), QTabBar::RightSide);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(PumpUi([&] { return tabs->count() == left; }));
    settle();
    EXPECT_EQ(tabsWithButton(), std::vector<int>{tabs->currentIndex()}) << "with " << left << " tabs left";
    // The picture to look at, when asked for (under a real display).
    if (const QString shots = qEnvironmentVariable("QORO_SCREENSHOT_DIR"); !shots.isEmpty()) {
      EXPECT_TRUE(main.grab().save(shots + QString("/main_window_%1_tabs_after_a_close.png").arg(left)));
    }
  }
  EXPECT_EQ(GetFromURLTaskManager().TaskCount(), 1) << "each close deleted its task";
}

// Closing the tab in front brings its neighbour to the front, as tab bars do: the tab to its right, or the
// one to its left when it was the last.
TEST_F(MainWindowTest, ClosingTheTabInFrontBringsItsNeighbourToTheFront) {
  std::vector<TDigTask*> tasks;
  for (int i = 0; i < 4; ++i)
    tasks.push_back(NewSiteScanTask());
  TFrm_Main& main = NewMainWindow();
  auto* tabs = main.MdiArea()->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  const auto settle = [] { PumpUi([] { return TestMainThread()->PendingCount() == 0; }); };
  const auto taskOfTab = [&](int tab) -> TDigTask* {
    const QList<QMdiSubWindow*> windows = main.MdiArea()->subWindowList();
    auto* crawl = tab >= 0 && tab < windows.size() ? qobject_cast<Tfrm_FromWeb*>(windows[tab]->widget()) : nullptr;
    return crawl ? crawl->GetCurrentTask() : nullptr;
  };
  settle();
  ASSERT_EQ(tabs->count(), 4);
  const struct {
    int Closed, Front;
    const char* Name;
  } closes[] = {{3, 2, "the last tab: its left neighbour"}, {1, 2, "a middle tab: its right neighbour"}, {2, 0, "the last of two: the first"}};
  for (const auto& c : closes) {
    SCOPED_TRACE(c.Name);
    int tab = 0;
    while (tab < tabs->count() && taskOfTab(tab) != tasks[c.Closed])
      ++tab;
    ASSERT_LT(tab, tabs->count());
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tab).center());
    settle();
    ASSERT_EQ(tabs->currentIndex(), tab);
    const int left = tabs->count() - 1;
    QTest::mouseClick(tabs->tabButton(tab, QTabBar::RightSide), Qt::LeftButton);
    ASSERT_TRUE(PumpUi([&] { return tabs->count() == left; }));
    settle();
    EXPECT_EQ(taskOfTab(tabs->currentIndex()), tasks[c.Front]);
    ASSERT_NE(main.MdiArea()->currentSubWindow(), nullptr);
    EXPECT_EQ(qobject_cast<Tfrm_FromWeb*>(main.MdiArea()->currentSubWindow()->widget())->GetCurrentTask(), tasks[c.Front]);
  }
}

// However small the user makes the main window, the tab in front keeps its task buttons and its log
// tabs whole: the window stops at the size they need.
TEST_F(MainWindowTest, AtItsSmallestTheTabInFrontIsWhole) {
  NewSiteScanTask();
  ASSERT_NE(NewSearchTask(TSearchEngineTypes{set_Bing}), nullptr);
  TFrm_Main& main = NewMainWindow();
  const auto settle = [] {
    for (int i = 0; i < 3; ++i) {
      QApplication::sendPostedEvents();
      QApplication::processEvents();
    }
  };
  settle();
  auto* tabs = main.MdiArea()->findChild<QTabBar*>();
  ASSERT_EQ(tabs->count(), 2);
  const auto whole = [](QWidget* widget) { return widget->isVisible() && widget->visibleRegion() == QRegion(widget->rect()); };
  for (int tab : {0, 1}) {
    tabs->setCurrentIndex(tab);
    for (const QSize asked : {QSize(640, 480), QSize(300, 215)}) {
      main.resize(asked);
      settle();
      SCOPED_TRACE("tab " + std::to_string(tab) + " at " + std::to_string(main.width()) + "x" + std::to_string(main.height()));
      auto* crawl = qobject_cast<Tfrm_FromWeb*>(main.MdiArea()->activeSubWindow()->widget());
      ASSERT_NE(crawl, nullptr);
      for (QToolButton* button : crawl->TaskBar()->findChildren<QToolButton*>())
        EXPECT_TRUE(whole(button)) << button->objectName().toStdString();
      auto* logs = crawl->findChild<QTabWidget*>("PageControl_Log")->tabBar();
      EXPECT_TRUE(whole(logs));
      for (int i = 0; i < logs->count(); ++i)
        EXPECT_TRUE(logs->rect().contains(logs->tabRect(i))) << logs->tabText(i).toStdString();
    }
  }
  if (const QString shots = qEnvironmentVariable("QORO_SCREENSHOT_DIR"); !shots.isEmpty()) {
    EXPECT_TRUE(main.grab().save(shots + "/main_window_smallest.png"));
  }
}

} // namespace
