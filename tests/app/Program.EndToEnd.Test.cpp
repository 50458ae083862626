// The whole program in debug mode over a fresh data folder: start-up steps, main window, a search task on
// the mock engine and a site-scan task on a local site, both run to their end and exported, then the
// program closes and starts again and finds both tasks. With QORO_SCREENSHOT_DIR and QT_QPA_PLATFORM=xcb
// set (the windows then go to the tests' own Xvfb) the restarted main window is saved there as pictures.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../search/SearchEngineTask.TestSupport.h"
#include "AppUpdater.Checker.h"
#include "DataModule.Output.h"
#include "FixtureServer.h"
#include "FromURL.Types.h"
#include "LogCapture.h"
#include "FromURL.Task.Manager.h"
#include "FrmFromURL.h"
#include "FrmMain.h"
#include "FrmSearchEngine.h"
#include "Project.Init.h"
#include "Project.Program.h"
#include "SearchEngine.Factory.h"
#include "SearchEngineTask.Manager.h"
#include "TaskDialogs.TestSupport.h"
#include "UI.TaskWindow.h"
#include "UI.RibbonBar.h"
#include "UI.Texts.h"
#include "Utils.App.h"

namespace {

namespace fs = std::filesystem;

class TNoUpdateUI final : public IUpdateUI {
public:
  void ShowOffer(const TCheckResult&, const std::string&, const std::string&, bool) override {}
  void ShowNoNewVersion() override {}
};

// The program's own step list with one step more at its end. Its undo runs first, just before the
// registries free the tasks, and counts the crawl windows that still exist then.
class TWatchedSteps final : public TProgramInit {
public:
  TWatchedSteps(std::vector<std::string> args, std::string dataDir, int& windowsLeft)
      : TProgramInit(std::move(args), std::move(dataDir)), FWindowsLeft(windowsLeft) {}

protected:
  void InitObjectList() override {
    TProgramInit::InitObjectList();
    AddInitItem([] {}, [this] {
      FWindowsLeft = 0;
      for (QWidget* widget : QApplication::allWidgets())
        FWindowsLeft += qobject_cast<Tfrm_FromWeb*>(widget) ? 1 : 0;
    }, "watch");
  }

private:
  int& FWindowsLeft;
};

class ProgramEndToEndTest : public ::testing::Test, private TQtAppFirst {
protected:
  ProgramEndToEndTest() {
    ServeMockHostPages(site);
    // The site to scan.
    site.ServeBody("/shop/index.html", "<html><body>sales@shop.test <a href=\"/shop/contact.html\">contact</a></body></html>");
    site.ServeBody("/shop/contact.html", "<html><body>联系我们 info@shop.test</body></html>");

    // The configuration's list files come from a resource folder of the test's own.
    fs::create_directories(dir.Path() / "resources" / "config");
    WriteFileBytes((dir.Path() / "resources" / "config" / "ExcludeHrefs.cfg").string(), "\\.pdf$\n");
    SetConfigResourceDir((dir.Path() / "resources").string());
    fs::create_directories(Data());
    SetSaveFileAsker([this](QWidget*, const std::string& proposed) -> std::optional<std::string> {
      proposals.push_back(proposed);
      return (dir.Path() / ("export-" + std::to_string(proposals.size()) + ".csv")).string();
    });
  }
  ~ProgramEndToEndTest() override {
    SetSaveFileAsker({});
    SetConfigResourceDir("");
  }

  std::string Data() const { return (dir.Path() / "data").string() + "/"; }

  // The program's main block with the browser engine left out (no task here needs it): the mock engine's
  // results are fetched from the local site, every other download goes out through the real client.
  int RunTheProgram(const std::function<void(TFrm_Main&)>& session) {
    TWatchedSteps steps({"QoroVentrisk", "/debug"}, Data(), crawlWindowsWhenTasksFreed);
    const std::string base = site.BaseURL();
    steps.SetSearchEngineTaskMaker([base](TSearchEngineTypes types, const std::string& path) {
      auto engine = TSearchEngineFactory::CreateSearchEngine(types);
      engine->SetPassIntervalMs(1);
      return std::make_unique<TSearchEngineTask>(types, path, std::move(engine), TMockHostClient::Workers(base));
    });
    TProgramHooks hooks;
    hooks.RuntimeInstalled = [] { return true; };
    hooks.InstallRuntime = [] {};
    hooks.StartEngine = [] { return true; };
    hooks.EngineLastError = [] { return std::string(); };
    hooks.ShutdownEngine = [] {};
    hooks.Confirm = [](const std::string& text) { return ShowConfirm(text); };
    hooks.Info = [](const std::string& text) { ShowInfo(text); };
    hooks.Error = [](const std::string& text) { ShowError(text); };
    hooks.CreateMainWindow = [this] {
      TSearchParamDialogs dialogs;
      dialogs.General = [this](QWidget*) {
        ++searchDialogs;
        TSearchEngineTaskRunParam param;
        param.SearchParam().SetSearchEngineTypes({set_Mock});
        param.SearchParam().SetKeywords({"电机"});
        param.DownloadPageParam().SetThreadCount(4);
        return std::make_unique<TSearchEngineTaskRunParam>(param);
      };
      auto window = std::make_unique<TFrm_Main>(
          GetQoroApp().DebugMode(),
          [this](QWidget*) { return std::make_unique<TAppCheckUpdator>(Data(), TProgramInit::AppIdent, "1.0.0.0", TUpdaterSettings{}, updateUI); },
          dialogs);
      window->show();
      mainWindow = window.get();
      return std::unique_ptr<QWidget>(std::move(window));
    };
    hooks.Exec = [this, &session] {
      session(*mainWindow);
      PumpUi([] { return TestMainThread()->PendingCount() == 0; });
      return 0;
    };
    return RunProgram(steps, hooks);
  }

  static std::vector<Tfrm_FromWeb*> CrawlWindows(TFrm_Main& main) {
    std::vector<Tfrm_FromWeb*> windows;
    for (QMdiSubWindow* sub : main.MdiArea()->subWindowList())
      if (auto* window = qobject_cast<Tfrm_FromWeb*>(sub->widget()))
        windows.push_back(window);
    return windows;
  }
  // The window as its user sees it, when pictures are asked for.
  static void Picture(QWidget& window, const QString& name) {
    const QString dir = qEnvironmentVariable("QORO_SCREENSHOT_DIR");
    if (dir.isEmpty())
      return;
    window.activateWindow();
    PumpUi([] { return false; }, 300);
    EXPECT_TRUE(window.grab().save(dir + "/" + name + ".png")) << name.toStdString();
  }
  static int ResultRows(Tfrm_FromWeb& window) { return window.findChild<QTreeView*>("lst_Result")->model()->rowCount(); }

  TTempDir dir;
  TFixtureServer site;
  TMessageRecorder messages;
  TNoUpdateUI updateUI;
  std::vector<std::string> proposals;
  int searchDialogs = 0;
  QPointer<TFrm_Main> mainWindow;
  int crawlWindowsWhenTasksFreed = -1;
};

TEST_F(ProgramEndToEndTest, TasksRunExportAndAreFoundAgainAfterARestart) {
  const std::string shop = site.URL("/shop/index.html");
  std::string searchFolder, scanFolder;

  const int firstRun = RunTheProgram([&](TFrm_Main& main) {
    EXPECT_TRUE(GetQoroApp().DebugMode());
    EXPECT_EQ(main.lbl_Status->text(), "[Debug]");
    EXPECT_TRUE(CrawlWindows(main).empty());

    main.act_NewSearchEngine->trigger();
    EXPECT_EQ(searchDialogs, 1);
    Tfrm_SearchEngine* search = main.SearchEngineFormManager().FindSearchEngineForm({set_Mock});
    ASSERT_NE(search, nullptr);
    Tfrm_FromURL* scan = TFromURLFormManager::NewFromURLForm(&main, false, [&](QWidget*) {
      auto param = std::make_unique<TFromURLTaskRunParam>();
      param->SetInitURLs({shop});
      param->DownloadPageParam().SetNetTimeOut(10000);
      return param;
    });
    ASSERT_NE(scan, nullptr);
    ASSERT_EQ(CrawlWindows(main).size(), 2u);
    searchFolder = search->GetTaskPath();
    scanFolder = scan->GetTaskPath();

    ASSERT_TRUE(PumpUi([&] { return search->AppliedTaskStatus() == ts_Stopped && scan->AppliedTaskStatus() == ts_Stopped; }, 180000))
        << "search " << search->AppliedTaskStatus() << ", scan " << scan->AppliedTaskStatus();
    EXPECT_EQ(search->SearchEngineTask()->GetResultCount(), 200);
    EXPECT_EQ(scan->FromURLTask()->GetResultCount(), 2);
    EXPECT_GT(ResultRows(*search), 0);
    EXPECT_EQ(ResultRows(*scan), 2);

    search->ExportAction()->trigger();
    scan->ExportAction()->trigger();
    ASSERT_EQ(proposals, (std::vector<std::string>{"电机.csv", scan->FromURLTask()->ID() + ".csv"}));

    EXPECT_TRUE(main.close());
  });
  EXPECT_EQ(firstRun, 0);
  EXPECT_TRUE(mainWindow.isNull()) << "the program destroys its main window at the end";
  EXPECT_TRUE(messages.Messages().empty()) << ::testing::PrintToString(messages.Messages());

  const std::string searchCSV = ReadFileBytes((dir.Path() / "export-1.csv").string());
  for (const char* text : {"mock0@mock-result.example", "mock99@mock-result.example", "deep0@mock-result.example", "电机"})
    EXPECT_NE(searchCSV.find(text), std::string::npos) << text;
  const std::string scanCSV = ReadFileBytes((dir.Path() / "export-2.csv").string());
  for (const std::string& text : {std::string("sales@shop.test"), std::string("info@shop.test"), shop})
    EXPECT_NE(scanCSV.find(text), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(searchFolder + "param.json"));
  EXPECT_TRUE(fs::exists(scanFolder + "param.json"));

  // The second start: both tasks come back in their own tabs, not started, with their results.
  const int secondRun = RunTheProgram([&](TFrm_Main& main) {
    const std::vector<Tfrm_FromWeb*> windows = CrawlWindows(main);
    ASSERT_EQ(windows.size(), 2u);
    ASSERT_EQ(GetSearchEngineTaskManager().TaskCount(), 1);
    ASSERT_EQ(GetFromURLTaskManager().TaskCount(), 1);
    Tfrm_SearchEngine* search = main.SearchEngineFormManager().FindSearchEngineForm({set_Mock});
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->SearchEngineTask()->SearchParam().Keywords(), std::vector<std::string>{"电机"});
    auto* scan = qobject_cast<Tfrm_FromURL*>(windows[0] == search ? windows[1] : windows[0]);
    ASSERT_NE(scan, nullptr);
    TFromURLTaskRunParam scanParam;
    scan->FromURLTask()->GetRunParam(scanParam);
    EXPECT_EQ(scanParam.InitURLs(), std::vector<std::string>{shop});
    for (Tfrm_FromWeb* window : windows) {
      EXPECT_EQ(window->GetCurrentTask()->Status(), ts_Initial);
      EXPECT_TRUE(window->StartAction()->isEnabled());
      EXPECT_FALSE(window->StopAction()->isEnabled());
      EXPECT_GT(ResultRows(*window), 0);
    }
    EXPECT_EQ(ResultRows(*scan), 2);
    Picture(main, "main_window");
    auto* ribbon = main.findChild<TRibbonBar*>();
    ribbon->setCurrentIndex(1);
    Picture(main, "main_window_settings");
    ribbon->setCurrentIndex(0);
    EXPECT_TRUE(main.close());
  });
  EXPECT_EQ(secondRun, 0);
  EXPECT_TRUE(messages.Messages().empty()) << ::testing::PrintToString(messages.Messages());
  EXPECT_TRUE(fs::exists(searchFolder + "param.json"));
  EXPECT_TRUE(fs::exists(scanFolder + "param.json"));
}

// Closing the program with saved tasks, again and again: every crawl window (and with it its counter
// timer) is gone before the first task is freed, and the program ends with 0. The window count is
// checked at every close; a hundred windows take seconds per start, so that case runs fewer times.
TEST_F(ProgramEndToEndTest, ClosingWithSavedTasksFreesNoTaskWhileAWindowIsLeft) {
  const struct {
    int tasks;
    int runs;
  } cases[] = {{2, 20}, {5, 20}, {100, 3}};
  for (const auto [tasks, runs] : cases) {
    SCOPED_TRACE(std::to_string(tasks) + " tasks");
    fs::remove_all(Data() + "FromURL");
    for (int i = 1; i <= tasks; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "%04d", i);
      TFromURLTaskRunParam param;
      param.SetInitURLs({site.URL("/shop/index.html")});
      fs::create_directories(Data() + "FromURL/" + id);
      param.SaveToJsonFile(Data() + "FromURL/" + std::string(id) + "/param.json");
    }
    for (int run = 0; run < runs; ++run) {
      crawlWindowsWhenTasksFreed = -1;
      const int exitCode = RunTheProgram([&](TFrm_Main& main) {
        ASSERT_EQ(CrawlWindows(main).size(), static_cast<size_t>(tasks));
        EXPECT_TRUE(main.close());
      });
      ASSERT_EQ(exitCode, 0) << "run " << run;
      ASSERT_EQ(crawlWindowsWhenTasksFreed, 0) << "run " << run;
    }
  }
  EXPECT_TRUE(messages.Messages().empty()) << ::testing::PrintToString(messages.Messages());
}

// Start-up with a damaged settings file and site-scan tasks whose result files cannot be opened (a link to a
// file outside, a folder, a file held by another running copy): the program starts, those tasks show why
// and do not start, the other task runs, the settings are kept aside and the user is told so, the stray
// folder is named in the log, and nothing outside the data folder changes.
TEST_F(ProgramEndToEndTest, TasksWhoseFilesCannotBeOpenedNeverStopTheStartAndTheOthersRun) {
  const fs::path outside = dir.Path() / "outside";
  fs::create_directories(outside);
  WriteFileBytes(outside / "victim", "a line without its end");
  fs::permissions(outside / "victim", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string settings = R"({"configDefault":{"keys":["Host.Update","Update.PublicKey","Token.Cloud"],)"
                               R"("values":["https://update.test","0123456789abcdef0123456789abcdef","secret-token"]}})";
  const std::string cut = settings.substr(0, settings.size() - 40);
  WriteFileBytes(Data() + "config.json", cut);
  const fs::path root = fs::path(Data()) / "FromURL";
  TFromURLTaskRunParam param;
  param.SetInitURLs({site.URL("/shop/index.html")});
  param.DownloadPageParam().SetNetTimeOut(10000);
  for (const char* id : {"0001", "0002", "0003", "0004"}) {
    fs::create_directories(root / id);
    param.SaveToJsonFile((root / id / "param.json").string());
  }
  fs::create_symlink(outside / "victim", root / "0001" / "Output.Dat");
  fs::create_directory(root / "0003" / "Output.Dat");
  fs::create_directories(root / "0150");
  // Another running copy holds task 0004.
  auto otherCopy = std::make_unique<TDataOutputCSVFile>((root / "0004").string(), TInitURL::SourceDataType());
  const std::string before = SnapshotFolder(outside);
  const TLogCapture log;

  const int run = RunTheProgram([&](TFrm_Main& main) {
    ASSERT_EQ(GetFromURLTaskManager().TaskCount(), 4);
    std::map<std::string, Tfrm_FromURL*> byID;
    for (Tfrm_FromWeb* window : CrawlWindows(main))
      if (auto* scan = qobject_cast<Tfrm_FromURL*>(window))
        byID[scan->FromURLTask()->ID()] = scan;
    ASSERT_EQ(byID.size(), 4u);
    const auto banner = [&](const char* id) { return byID[id]->findChild<QLabel*>("lbl_TaskError"); };
    EXPECT_TRUE(banner("0002")->isHidden());
    // The settings reset is told once the window is up, before anything the user does.
    ASSERT_TRUE(PumpUi([&] { return !messages.Messages().empty(); }));
    EXPECT_EQ(messages.Messages()[0].Kind, "warning");
    EXPECT_EQ(messages.Messages()[0].Text.find(UITexts::ConfigReset), 0u) << messages.Messages()[0].Text;
    // A result file that can not be opened keeps "开始" off; one that the other copy holds leaves it on,
    // and a start is refused while the file is held.
    for (const char* id : {"0001", "0003", "0004"}) {
      SCOPED_TRACE(id);
      EXPECT_FALSE(banner(id)->isHidden());
      EXPECT_EQ(byID[id]->StartAction()->isEnabled(), std::string(id) == "0004");
      byID[id]->StartAction()->trigger();
      ASSERT_TRUE(PumpUi([&] { return !byID[id]->TaskCallRunning(); }));
      EXPECT_EQ(byID[id]->GetCurrentTask()->Status(), ts_Initial);
    }
    EXPECT_TRUE(banner("0001")->text().contains(QString::fromUtf8("Output.Dat\" 是符号链接，本程序不通过链接读写自己的文件。")))
        << banner("0001")->text().toStdString();
    EXPECT_TRUE(banner("0004")->text().startsWith(QString::fromUtf8("此任务正在另一个运行中的本程序里使用"))) << banner("0004")->text().toStdString();
    // The settings reset once, then the refused start.
    ASSERT_EQ(messages.Messages().size(), 2u) << ::testing::PrintToString(messages.Messages());
    Picture(*byID["0004"], "task_in_use_elsewhere");

    byID["0002"]->StartAction()->trigger();
    ASSERT_TRUE(PumpUi([&] { return byID["0002"]->AppliedTaskStatus() == ts_Stopped; }, 180000));
    EXPECT_EQ(byID["0002"]->FromURLTask()->GetResultCount(), 2);

    // Closing the task held by the other copy leaves its folder to that copy.
    byID["0004"]->close();
    EXPECT_TRUE(main.close());
  });
  EXPECT_EQ(run, 0);
  EXPECT_EQ(SnapshotFolder(outside), before);
  EXPECT_TRUE(fs::is_symlink(root / "0001" / "Output.Dat"));
  EXPECT_TRUE(fs::exists(root / "0004" / "param.json"));
  otherCopy.reset();
  EXPECT_EQ(ReadFileBytes(Data() + "config.json.damaged"), cut);
  EXPECT_TRUE(log.Has("Error", "config.json can not be read")) << log.AllText();
  EXPECT_TRUE(log.Has("Error", "FromURL/0150 is not loaded")) << log.AllText();
}

} // namespace
