/*
 * Drives the search task windows end to end under gtest. Each test writes task folders into a
 * temporary directory, starts the task registry with a factory that gives every task the mock URL
 * source and a mock download worker, then loads or creates windows through a
 * TSearchEngineFormManager. It checks their actions, tabs, recorded messages and the files left
 * behind. The fixture answers the save-file question and the general parameter dialog from
 * scripted state and tracks each window through a QPointer. StartRegistry must run after the
 * folders are written and before the manager loads, because KeepAll expects one window per
 * registry task.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include "Auth.h"
#include "FixtureServer.h"
#include "FrmCustomSearchEngineParam.h"
#include "FrmSearchEngine.h"
#include "SearchEngine.Mock.h"
#include "SearchEngine.h"
#include "SearchEngineTask.Manager.h"
#include "TaskDialogs.TestSupport.h"
#include "UI.TaskWindow.h"
#include "UI.Texts.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Fills in only the engine set and the keywords and leaves every other parameter at its default.
// The same value serves as a saved param.json and as a scripted dialog answer.
TSearchEngineTaskRunParam ParamOf(TSearchEngineTypes types, Strings keywords) {
  TSearchEngineTaskRunParam param;
  param.SearchParam().SetSearchEngineTypes(types);
  param.SearchParam().SetKeywords(std::move(keywords));
  return param;
}

// As a base, TQtAppFirst is constructed before every member below and destroyed after all of them.
class SearchWindowTest : public ::testing::Test, private TQtAppFirst {
protected:
  SearchWindowTest() {
    // Each proposed name is appended to proposals, and the answer is exportTo. While exportTo is
    // empty the export counts as cancelled, so no file is written.
    SetSaveFileAsker([this](QWidget*, const std::string& proposed) -> std::optional<std::string> {
      proposals.push_back(proposed);
      return exportTo;
    });
  }
  // Windows go first. A QPointer whose window the manager already destroyed yields null, and
  // deleting null does nothing. Pumping until the main-thread queue is empty lets work posted by
  // the closing windows finish before the task manager is freed. The asker is reset last so that
  // no later code calls a lambda holding this dead fixture.
  ~SearchWindowTest() override {
    for (QPointer<QWidget>& window : windows)
      delete window.data();
    PumpUi([] { return TestMainThread()->PendingCount() == 0; });
    FreeSearchEngineTaskManager();
    SetSaveFileAsker({});
  }

  // Has a trailing slash, so callers append a task tag directly, such as Root() + "Bing Baidu".
  std::string Root() const { return data.Str() + "/SearchEngine/"; }
  // A task folder as an earlier run of the program left it.
  void SaveTaskFolder(TSearchEngineTypes types, Strings keywords) {
    // The folder name is the task tag for the engine set. Later checks on paths like "Bing Baidu"
    // rely on that tag.
    const std::string folder = Root() + TSearchEngineMisc::GetTaskTagByTypes(types) + "/";
    fs::create_directories(folder);
    ParamOf(types, std::move(keywords)).SaveToJsonFile(folder + "param.json");
  }
  // Every task searches with the mock source and downloads with the mock client, at once: no browser.
  void StartRegistry() {
    // The registry is rooted at the temporary directory. The factory runs once per task with that
    // task's engine set and folder path.
    InitSearchEngineTaskManager(data.Str() + "/", [](TSearchEngineTypes types, const std::string& path) {
      std::vector<ISearchEngineGetURLsPtr> sources{std::make_shared<TSearchEngineGetURLsMock>()};
      return std::make_unique<TSearchEngineTask>(types, path, std::make_unique<TSearchEngine>(std::move(sources)),
                                                 TDataProcessTask::MockWorkerFactory(0));
    });
  }
  // A manager whose general dialog answers with the next scripted parameters.
  TSearchEngineFormManager ScriptedManager() {
    TSearchParamDialogs dialogs;
    // Each call adds one to dialogRuns and takes the front of scripted. An empty queue returns
    // nullptr, which is how a closed dialog looks to the manager.
    dialogs.General = [this](QWidget*) -> std::unique_ptr<TSearchEngineTaskRunParam> {
      ++dialogRuns;
      if (scripted.empty())
        return nullptr;
      auto param = std::make_unique<TSearchEngineTaskRunParam>(scripted.front());
      scripted.erase(scripted.begin());
      return param;
    };
    return TSearchEngineFormManager(dialogs);
  }
  // A null window is stored as a null QPointer and is harmless at teardown.
  Tfrm_SearchEngine* Keep(Tfrm_SearchEngine* window) {
    windows.emplace_back(window);
    return window;
  }
  // Finds each task's window by its exact engine set, assuming the manager opened one window per
  // registry task.
  void KeepAll(TSearchEngineFormManager& manager) {
    for (int i = 0; i < GetSearchEngineTaskManager().TaskCount(); ++i)
      Keep(manager.FindSearchEngineForm(GetSearchEngineTaskManager().GetItems(i)->SearchEngineTypes()));
  }
  // Waits up to 90000 ms for any task call to end, then stops the task and waits until the window
  // has applied ts_Stopped. Inside a void helper a failed ASSERT returns only from the helper, so
  // the calling test goes on running.
  static void StopAndWait(Tfrm_SearchEngine& window) {
    ASSERT_TRUE(PumpUi([&] { return !window.TaskCallRunning(); }, 90000));
    window.StopAction()->trigger();
    ASSERT_TRUE(PumpUi([&] { return window.AppliedTaskStatus() == ts_Stopped; }, 90000));
  }

  TConfigFixture config;
  TMessageRecorder messages;
  TTempDir data;
  // Answers for the general dialog, used front first; once it is empty, the dialog returns
  // nothing.
  std::vector<TSearchEngineTaskRunParam> scripted;
  int dialogRuns = 0;
  // Empty means the save-file question is cancelled; set a path to confirm.
  std::optional<std::string> exportTo;
  Strings proposals;
  // QPointer turns null when the manager deletes a window itself, so the destructor never deletes
  // it twice.
  std::vector<QPointer<QWidget>> windows;
};

// Two saved folders give two windows. Both are visible and idle, with start enabled and stop
// disabled.
TEST_F(SearchWindowTest, SavedTasksOpenOneWindowEachWithoutStarting) {
  SaveTaskFolder({set_Baidu, set_Sogou}, {"shoes"});
  SaveTaskFolder({set_Bing}, {"bags"});
  StartRegistry();
  TSearchEngineFormManager manager = ScriptedManager();
  manager.LoadSearchEngineForm(nullptr);
  KeepAll(manager);
  ASSERT_EQ(manager.FormCount(), 2);
  for (TSearchEngineTypes types : {TSearchEngineTypes{set_Baidu, set_Sogou}, TSearchEngineTypes{set_Bing}}) {
    Tfrm_SearchEngine* window = manager.FindSearchEngineForm(types);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle().toStdString(), TSearchEngineMisc::GetFormCaption(types));
    EXPECT_TRUE(window->StartAction()->isEnabled());
    EXPECT_FALSE(window->StopAction()->isEnabled());
    EXPECT_EQ(window->SearchEngineTask()->Status(), ts_Initial);
    auto* tabs = window->findChild<QTabWidget*>("PageControl_Log");
    QStringList captions;
    for (int i = 0; i < tabs->count(); ++i)
      captions << tabs->tabText(i);
    // The first caption is in Chinese and the other four in English. Each window opens on the
    // first tab.
    EXPECT_EQ(captions, (QStringList{"搜索任务", "URLs from Search Engine", "URLs", "Page", "Advanced"}));
    EXPECT_EQ(tabs->currentIndex(), 0);
  }
  EXPECT_EQ(manager.FindSearchEngineForm({set_Baidu}), nullptr); // the manager keys on the exact set
  // Loading saved tasks shows no message of any kind.
  EXPECT_TRUE(messages.Messages().empty());
}

// A new engine set that overlaps a running set in even one engine is refused.
TEST_F(SearchWindowTest, ANewTaskSharingAnEngineIsRefused) {
  SaveTaskFolder({set_Baidu, set_Sogou}, {"shoes"});
  StartRegistry();
  TSearchEngineFormManager manager = ScriptedManager();
  manager.LoadSearchEngineForm(nullptr);
  KeepAll(manager);
  // {set_Bing, set_Baidu} differs from the loaded {set_Baidu, set_Sogou} but shares set_Baidu, so
  // the manager must refuse it.
  scripted.push_back(ParamOf({set_Bing, set_Baidu}, {"bags"}));
  EXPECT_EQ(manager.NewSearchEngineForm(nullptr), nullptr);
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"info", "使用的搜索引擎已经运行"}}));
  EXPECT_EQ(manager.FormCount(), 1);
  EXPECT_EQ(GetSearchEngineTaskManager().TaskCount(), 1);
  // The refusal comes before any folder is made for the new set.
  EXPECT_FALSE(fs::exists(Root() + "Bing Baidu"));
}

// A dialog closed without parameters leaves no task, no window and no folder.
TEST_F(SearchWindowTest, AClosedDialogCreatesNothing) {
  StartRegistry();
  TSearchEngineFormManager manager = ScriptedManager();
  // No answer is scripted, so the dialog returns nullptr after running exactly once.
  EXPECT_EQ(manager.NewSearchEngineForm(nullptr), nullptr);
  EXPECT_EQ(dialogRuns, 1);
  EXPECT_EQ(GetSearchEngineTaskManager().TaskCount(), 0);
  // Not even the root folder is created when the dialog gives nothing.
  EXPECT_FALSE(fs::exists(Root()));
}

TEST_F(SearchWindowTest, ExportProposesTheFirstKeywordWhenItIsAFileName) {
  struct TCase {
    Strings keywords;
    std::string proposal;
  };
  // The first keyword becomes the name plus ".csv" only when it is a usable file name. A "?", a
  // "/", a tab or an empty keyword list falls back to the task tag, here "Bing Baidu".
  const TCase cases[] = {
      {{"shoes 2024", "bags"}, "shoes 2024.csv"},
      {{"a?b"}, "Bing Baidu.csv"},
      {{"a/b"}, "Bing Baidu.csv"},
      {{"a\tb"}, "Bing Baidu.csv"},
      {{}, "Bing Baidu.csv"},
  };
  StartRegistry();
  for (const TCase& c : cases) {
    // Each case creates a task for the same set and deletes it at the end, which frees the set for
    // the next case.
    TSearchEngineTask* task = GetSearchEngineTaskManager().CreateSearchEngineTask({set_Bing, set_Baidu}, ParamOf({set_Bing, set_Baidu}, c.keywords));
    auto window = std::make_unique<Tfrm_SearchEngine>(nullptr, task);
    EXPECT_EQ(window->ExportFileName(), c.proposal);
    // The window is destroyed before DeleteTask, so it never outlives the task it holds.
    window.reset();
    GetSearchEngineTaskManager().DeleteTask(task);
  }
}

// The export file appears only after a path is given; a cancelled question writes nothing.
TEST_F(SearchWindowTest, ExportWritesOnlyWhenTheDialogIsConfirmed) {
  SaveTaskFolder({set_Bing}, {"shoes"});
  StartRegistry();
  TSearchEngineFormManager manager = ScriptedManager();
  manager.LoadSearchEngineForm(nullptr);
  KeepAll(manager);
  Tfrm_SearchEngine* window = manager.FindSearchEngineForm({set_Bing});
  const std::string target = data.Str() + "/export.csv";
  // exportTo is still empty here, so the question is cancelled. The proposal comes from the
  // keyword "shoes".
  window->ExportAction()->trigger(); // cancelled
  EXPECT_EQ(proposals, Strings{"shoes.csv"});
  EXPECT_FALSE(fs::exists(target));
  exportTo = target;
  window->ExportAction()->trigger();
  // The file is written even though this folder holds no Output.Dat.
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(messages.Messages().empty());
}

// Closing a stopped window without results removes that task's folder and registry entry and frees
// its set.
TEST_F(SearchWindowTest, ClosingAStoppedWindowDeletesItsTaskAndFreesTheSet) {
  SaveTaskFolder({set_Bing}, {"shoes"});
  SaveTaskFolder({set_Baidu}, {"bags"});
  StartRegistry();
  TSearchEngineFormManager manager = ScriptedManager();
  manager.LoadSearchEngineForm(nullptr);
  KeepAll(manager);
  QPointer<Tfrm_SearchEngine> window = manager.FindSearchEngineForm({set_Bing});
  manager.CloseFormBySearchEngineType({set_Bing, set_Baidu}); // no window has exactly this set
  EXPECT_EQ(manager.FormCount(), 2);
  manager.CloseFormBySearchEngineType({set_Bing});
  // The window is destroyed later through the event loop, so the test pumps until its QPointer
  // turns null.
  ASSERT_TRUE(PumpUi([&] { return window.isNull(); }));
  EXPECT_EQ(manager.FormCount(), 1);
  EXPECT_EQ(manager.FindSearchEngineForm({set_Bing}), nullptr);
  EXPECT_EQ(GetSearchEngineTaskManager().TaskCount(), 1);
  EXPECT_FALSE(fs::exists(Root() + "Bing"));
  // Only the closed task's folder goes; the other task's folder stays.
  EXPECT_TRUE(fs::exists(Root() + "Baidu"));
  EXPECT_FALSE(GetSearchEngineTaskManager().SearchEngineTypeHasCreated({set_Bing}));
}

// A search window whose task holds results is closed only after a question that names its keywords and
// engines and the count (No keeps it; the manager then still holds the window).
TEST_F(SearchWindowTest, ClosingAWindowWithResultsAsksFirstNamingItsKeywordsAndEngines) {
  SaveTaskFolder({set_Bing, set_Baidu}, {"鞋子", "shoes", "bags", "hats"});
  // Output.Dat holds three result lines, which the question reports as the count of 3.
  WriteFileBytes(Root() + "Bing Baidu/Output.Dat", "a@x.test\r\nb@x.test\r\nc@x.test\r\n");
  StartRegistry();
  TSearchEngineFormManager manager = ScriptedManager();
  manager.LoadSearchEngineForm(nullptr);
  KeepAll(manager);
  const TMessageRecorder::TMessages asked{
      {"confirm", "关闭此任务将删除它的全部结果（3 条）：\r\n鞋子、shoes、bags等 4 个关键词（必应国际、百度）\r\n确定关闭吗？"}};
  // AnswerNext queues the reply for the next confirm question.
  messages.AnswerNext(mrNo);
  EXPECT_FALSE(manager.CloseFormBySearchEngineType({set_Bing, set_Baidu}));
  EXPECT_EQ(messages.Messages(), asked);
  EXPECT_EQ(manager.FormCount(), 1);
  // Answering No leaves the window, the task and its results untouched.
  EXPECT_TRUE(fs::exists(Root() + "Bing Baidu/Output.Dat"));

  messages.Clear();
  messages.AnswerNext(mrYes);
  EXPECT_TRUE(manager.CloseFormBySearchEngineType({set_Bing, set_Baidu}));
  // The second close asks the same question again, and Yes deletes the whole folder.
  EXPECT_EQ(messages.Messages(), asked);
  EXPECT_EQ(manager.FormCount(), 0);
  EXPECT_FALSE(fs::exists(Root() + "Bing Baidu"));
}

// A task whose "param.json" a power cut left empty opens with its results, the reason in red, 开始 off and
// 导出 on. It cannot start; the save when a run stops leaves the file as it is; its close asks before its
// results go, naming the task by its folder (its keywords are unknown), and then deletes it.
TEST_F(SearchWindowTest, ATaskWhoseParametersCannotBeReadShowsWhyAndIsNeverSavedOver) {
  const std::string folder = Root() + "Bing Baidu/";
  fs::create_directories(folder);
  WriteFileBytes(folder + "param.json", "");
  WriteFileBytes(folder + "Output.Dat", "a@x.test\r\nb@x.test\r\n");
  StartRegistry();
  TSearchEngineFormManager manager = ScriptedManager();
  manager.LoadSearchEngineForm(nullptr);
  KeepAll(manager);
  Tfrm_SearchEngine* window = manager.FindSearchEngineForm({set_Bing, set_Baidu});
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle().toStdString(), TSearchEngineMisc::GetFormCaption({set_Bing, set_Baidu}));
  auto* reason = window->findChild<QLabel*>("lbl_TaskError");
  EXPECT_TRUE(reason->isVisible());
  EXPECT_TRUE(reason->text().startsWith(QString::fromUtf8(UITexts::TaskParamDamaged))) << reason->text().toStdString();
  // The reason ends with the path of the copy, param.json.damaged, saved in the task's own folder.
  EXPECT_TRUE(reason->text().endsWith(QString::fromUtf8("文件是空的。已另存一份副本：") + QString::fromStdString(folder) + "param.json.damaged"))
      << reason->text().toStdString();
  EXPECT_FALSE(window->StartAction()->isEnabled());
  EXPECT_TRUE(window->ExportAction()->isEnabled());
  // A direct StartTask call is also refused, with an info message, and the status stays
  // ts_Initial.
  window->StartTask();
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"info", "任务无法启动，请重新建立任务。"}}));
  EXPECT_EQ(window->SearchEngineTask()->Status(), ts_Initial);

  // What a stop runs: the window's lists and the task's parameters are saved.
  window->SearchEngineTask()->SetTaskStatus(ts_Stopped);
  ASSERT_TRUE(PumpUi([&] { return window->AppliedTaskStatus() == ts_Stopped; }));
  EXPECT_TRUE(fs::exists(folder + "lst_Result"));
  // After the stop, param.json is still empty and the damaged copy keeps its empty content, while
  // lst_Result was written.
  EXPECT_EQ(ReadFileBytes(folder + "param.json"), "");
  EXPECT_EQ(ReadFileBytes(folder + "param.json.damaged"), "");
  EXPECT_FALSE(window->StartAction()->isEnabled());

  messages.Clear();
  const TMessageRecorder::TMessages asked{{"confirm", "关闭此任务将删除它的全部结果（2 条）：\r\nBing Baidu（必应国际、百度）\r\n确定关闭吗？"}};
  messages.AnswerNext(mrNo);
  EXPECT_FALSE(manager.CloseFormBySearchEngineType({set_Bing, set_Baidu}));
  EXPECT_EQ(messages.Messages(), asked);
  EXPECT_EQ(ReadFileBytes(folder + "param.json"), "");
  messages.Clear();
  messages.AnswerNext(mrYes);
  EXPECT_TRUE(manager.CloseFormBySearchEngineType({set_Bing, set_Baidu}));
  EXPECT_EQ(messages.Messages(), asked);
  // With Yes, the whole folder goes, the damaged copy included, and the registry is left empty.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(GetSearchEngineTaskManager().TaskCount(), 0);
}

// A new task gets its window, starts running on its own and saves its parameters into its folder.
TEST_F(SearchWindowTest, ANewTaskIsShownStartedAndRegistered) {
  StartRegistry();
  TSearchEngineFormManager manager = ScriptedManager();
  // set_Mock tasks live under the tag "Mock".
  scripted.push_back(ParamOf({set_Mock}, {"shoes"}));
  Tfrm_SearchEngine* window = Keep(manager.NewSearchEngineForm(nullptr));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(manager.FindSearchEngineForm({set_Mock}), window);
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(PumpUi([&] { return window->AppliedTaskStatus() == ts_Running; }));
  EXPECT_FALSE(window->StartAction()->isEnabled());
  EXPECT_EQ(window->SearchEngineTask()->SearchParam().Keywords(), Strings{"shoes"});
  // param.json is written when the task is created from the dialog's answer.
  EXPECT_TRUE(fs::exists(Root() + "Mock/param.json"));

  // A running window refuses to close.
  manager.CloseFormBySearchEngineType({set_Mock});
  // The refusal is queued on the main thread, so the test pumps before it checks the messages.
  PumpUi([] { return TestMainThread()->PendingCount() == 0; });
  EXPECT_EQ(manager.FindSearchEngineForm({set_Mock}), window);
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"alert", "任务正在执行，请先停止任务。"}}));
  // Ends the run before the fixture tears the window down.
  StopAndWait(*window);
}

// Once a run has used up its engines, the task cannot start again, and its results stay on disk.
TEST_F(SearchWindowTest, ATaskWithItsEnginesUsedUpCannotStartAgain) {
  SaveTaskFolder({set_Mock}, {"shoes"});
  StartRegistry();
  TSearchEngineFormManager manager = ScriptedManager();
  manager.LoadSearchEngineForm(nullptr);
  KeepAll(manager);
  Tfrm_SearchEngine* window = manager.FindSearchEngineForm({set_Mock});
  ASSERT_NE(window, nullptr);
  // Short intervals let the mock run finish and stop by itself well inside the 90000 ms wait.
  window->SearchEngineTask()->SearchEngine().SetPassIntervalMs(1);
  window->SearchEngineTask()->SetFinishPollMs(20);
  window->StartAction()->trigger();
  ASSERT_TRUE(PumpUi([&] { return window->AppliedTaskStatus() == ts_Stopped; }, 90000));
  EXPECT_FALSE(window->SearchEngineTask()->CanStart());
  window->StartAction()->trigger();
  // Starting a task that has used up its engines gives the same info message as a damaged one, and
  // the status stays ts_Stopped.
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"info", "任务无法启动，请重新建立任务。"}}));
  EXPECT_EQ(window->AppliedTaskStatus(), ts_Stopped);
  EXPECT_TRUE(fs::exists(Root() + "Mock/lst_Result"));
}

// The business source in debug mode: the task starts on the mock engine after a login, with the proxy
// entered in the dialog.
TEST_F(SearchWindowTest, ABusinessSourceTaskStartsWithAProxyAndALogin) {
  // One local server stands in as the site host in the config, and a second answers every request
  // as the proxy.
  TFixtureServer site;
  site.ServeBody("/", "home");
  TFixtureServer proxy;
  proxy.Fallback([](const httplib::Request&, httplib::Response& response) { response.set_content("via proxy", "text/html"); });
  config.Config().ConfigDefault().SetValue("Host.Facebook", site.BaseURL());
  // Records the proxy it receives and each login in call order; every login reports success.
  struct TLogin final : IAuth {
    std::vector<std::string>& Journal;
    explicit TLogin(std::vector<std::string>& journal) : Journal(journal) {}
    void SetUserAgent(const std::string&) override {}
    void SetProxy(const TNetProxyItem& m_Proxy) override { Journal.push_back("proxy " + m_Proxy.FHost + ":" + std::to_string(m_Proxy.FPort)); }
    TQoroAuthResult GetAuth() override {
      Journal.push_back("login");
      return ar_Success;
    }
    void SetLogProc(TAuthLogProc) override {}
    TAuthLogProc LogProc() const override { return {}; }
  };
  std::vector<std::string> journal;
  SetFacebookAuthCreator([&] { return std::make_shared<TLogin>(journal); });
  struct TNoBrowser final : ICustomSourceBrowser {
    void ClearBrowserData() override {}
    void DisableImageLoading() override {}
    void ShowVisibleBrowser(const std::string&, const std::string&, const TNetProxyItem&) override {}
  };
  // Only the BusinessSource dialog is set here, so this manager has no general dialog answers.
  TSearchParamDialogs dialogs;
  dialogs.BusinessSource = [](QWidget* owner, TSearchEngineType source) {
    Tfrm_CustomSearchEngineParam dialog(owner, true, std::make_shared<TNoBrowser>());
    auto param = dialog.GetTaskRunParam(source, nullptr);
    if (param)
      param->DownloadPageParam().SetSimulateBrowserDig(false); // this test runs no browser engine
    return param;
  };
  // When the dialog opens modally, the driver types the keyword, turns the proxy on, enters the
  // port and clicks start.
  TModalDriver<Tfrm_CustomSearchEngineParam> user([&](Tfrm_CustomSearchEngineParam& dialog) {
    dialog.findChild<QPlainTextEdit*>("mem_Keywords")->setPlainText("shoes");
    dialog.findChild<QCheckBox*>("chk_Enabled")->setChecked(true);
    dialog.findChild<QLineEdit*>("edt_Port")->setText(QString::number(proxy.Port()));
    dialog.findChild<QPushButton*>("btn_Start")->click();
    return true;
  });
  StartRegistry();
  TSearchEngineFormManager manager(dialogs);
  Tfrm_SearchEngine* window = Keep(manager.NewCustomSearchEngineForm(nullptr, set_Facebook));
  // Reset right after the window is made, so the creator that captures the local journal does not
  // stay installed.
  SetFacebookAuthCreator({});
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(PumpUi([&] { return window->AppliedTaskStatus() == ts_Running; }));
  EXPECT_EQ(journal, (Strings{"proxy 127.0.0.1:" + std::to_string(proxy.Port()), "login"}));
  // At least one request went through the proxy server.
  EXPECT_GE(proxy.RequestCount(), 1u);
  TSearchEngineTaskRunParam running;
  window->SearchEngineTask()->GetRunParam(running);
  // The run parameters carry the proxy for both search and page download, and page analysis is set
  // to paw_MultiFields.
  EXPECT_EQ(running.SearchParam().NetProxy().FPort, proxy.Port());
  EXPECT_EQ(running.DownloadPageParam().NetProxy().FHost, "127.0.0.1");
  EXPECT_EQ(running.PageAnalyseParam().PageAnalyseWhat(), paw_MultiFields);
  StopAndWait(*window);
}

} // namespace
