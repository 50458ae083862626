#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "FixtureServer.h"
#include "FromURL.Task.Manager.h"
#include "FromURL.Types.h"
#include "FrmFromURL.h"
#include "TaskDialogs.TestSupport.h"
#include "UI.MainThread.h"
#include "UI.TaskWindow.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TFromURLTaskRunParam ParamOf(Strings urls, int currentLine = 0) {
  TFromURLTaskRunParam param;
  param.SetInitURLs(std::move(urls));
  param.SetCurrentLine(currentLine);
  param.DownloadPageParam().SetNetTimeOut(5000);
  param.PageAnalyseParam().SetScanMaxDepth(1);
  return param;
}

class SiteScanWindowTest : public ::testing::Test, private TQtAppFirst {
protected:
  SiteScanWindowTest() {
    site.ServeBody("/p0.html", "<html><body>a@site.test <a href=\"/p1.html\">next</a></body></html>");
    site.ServeBody("/p1.html", "<html><body>b@site.test</body></html>");
    SetSaveFileAsker([this](QWidget*, const std::string& proposed) -> std::optional<std::string> {
      proposals.push_back(proposed);
      return std::nullopt;
    });
  }
  ~SiteScanWindowTest() override {
    for (QPointer<QWidget>& window : windows)
      delete window.data();
    PumpUi([] { return TestMainThread()->PendingCount() == 0; });
    FreeFromURLTaskManager();
    SetSaveFileAsker({});
  }
  std::string Root() const { return data.Str() + "/FromURL/"; }
  void SaveTaskFolder(const std::string& id, const TFromURLTaskRunParam& param) {
    fs::create_directories(Root() + id);
    param.SaveToJsonFile(Root() + id + "/param.json");
  }
  void StartRegistry() { InitFromURLTaskManager(data.Str() + "/"); }
  // The windows made since the last call, in creation order.
  std::vector<Tfrm_FromURL*> NewWindows() {
    std::vector<Tfrm_FromURL*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* window = qobject_cast<Tfrm_FromURL*>(widget);
          window && std::none_of(windows.begin(), windows.end(), [&](const QPointer<QWidget>& kept) { return kept == window; }))
        found.push_back(window);
    std::sort(found.begin(), found.end(), [](Tfrm_FromURL* a, Tfrm_FromURL* b) { return a->ExportFileName() < b->ExportFileName(); });
    for (Tfrm_FromURL* window : found)
      windows.emplace_back(window);
    return found;
  }

  TFixtureServer site;
  TConfigFixture config;
  TMessageRecorder messages;
  TTempDir data;
  Strings proposals;
  std::vector<QPointer<QWidget>> windows;
};

TEST_F(SiteScanWindowTest, ANewTaskRunsToItsEndThenCannotStartAgainAndClosingDeletesIt) {
  StartRegistry();
  QPointer<Tfrm_FromURL> window = TFromURLFormManager::NewFromURLForm(nullptr, false, [&](QWidget*) {
    return std::make_unique<TFromURLTaskRunParam>(ParamOf({site.URL("/p0.html")}));
  });
  ASSERT_FALSE(window.isNull());
  windows.emplace_back(window.data());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "网站扫描");
  EXPECT_EQ(window->FromURLTask()->ID(), "0001");
  ASSERT_TRUE(PumpUi([&] { return window->AppliedTaskStatus() == ts_Stopped; }, 90000));
  EXPECT_EQ(window->FromURLTask()->GetResultCount(), 2);
  EXPECT_TRUE(fs::exists(Root() + "0001/lst_Result"));

  window->ExportAction()->trigger();
  EXPECT_EQ(proposals, Strings{"0001.csv"});

  window->StartAction()->trigger(); // every start URL was fed
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"error", "无法启动任务，请重新建立任务。"}}));

  messages.Clear();
  messages.AnswerNext(mrYes); // delete its two results
  window->close();
  ASSERT_TRUE(PumpUi([&] { return window.isNull(); }));
  EXPECT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(GetFromURLTaskManager().TaskCount(), 0);
  EXPECT_FALSE(fs::exists(Root() + "0001"));
}

// Closing the window of a task that holds results deletes them with it: a question names the task (its
// first start URL) and the count first, and its default button (Enter) keeps the task, as No does. Yes
// deletes it; a task without results goes without a question.
TEST_F(SiteScanWindowTest, ClosingATaskWithResultsAsksFirstAndEnterKeepsIt) {
  SaveTaskFolder("0001", ParamOf({"http://shop.test/", "http://other.test/"}));
  WriteFileBytes(Root() + "0001/Output.Dat", "\xEF\xBB\xBF" "a@shop.test,,\"http://shop.test/\",,,1\r\nb@shop.test,,\"http://shop.test/\",,,1\r\n");
  SaveTaskFolder("0002", ParamOf({"http://empty.test/"}));
  StartRegistry();
  TFromURLFormManager::LoadFromURLForm(nullptr);
  const std::vector<Tfrm_FromURL*> opened = NewWindows();
  ASSERT_EQ(opened.size(), 2u);
  QPointer<Tfrm_FromURL> withResults = opened[0], empty = opened[1];
  const std::string question = "关闭此任务将删除它的全部结果（2 条）：\r\nhttp://shop.test/\r\n确定关闭吗？";

  // The box as the user sees it: Enter presses its default button.
  {
    const std::shared_ptr<IMessageBoxes> scripted = SetMessageBoxes(std::make_shared<TQtMessageBoxes>());
    QString shown;
    bool enterKept = false;
    TModalDriver<QMessageBox> pressEnter([&](QMessageBox& box) {
      shown = box.text();
      enterKept = box.defaultButton() == box.button(QMessageBox::No);
      if (const char* dir = std::getenv("QORO_SCREENSHOT_DIR"))
        box.grab().save(QString::fromUtf8(dir) + "/delete_task_question.png");
      QTest::keyClick(&box, Qt::Key_Return);
      return true;
    });
    EXPECT_FALSE(withResults->close());
    SetMessageBoxes(scripted);
    EXPECT_EQ(shown.toStdString(), "关闭此任务将删除它的全部结果（2 条）：\nhttp://shop.test/\n确定关闭吗？");
    EXPECT_TRUE(enterKept);
  }
  ASSERT_FALSE(withResults.isNull());
  EXPECT_TRUE(fs::exists(Root() + "0001/Output.Dat"));

  messages.AnswerNext(mrNo);
  EXPECT_FALSE(withResults->close());
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"confirm", question}}));
  EXPECT_EQ(GetFromURLTaskManager().TaskCount(), 2);

  messages.Clear();
  messages.AnswerNext(mrYes);
  EXPECT_TRUE(withResults->close());
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"confirm", question}}));
  EXPECT_FALSE(fs::exists(Root() + "0001"));

  messages.Clear();
  EXPECT_TRUE(empty->close());
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_FALSE(fs::exists(Root() + "0002"));
  EXPECT_EQ(GetFromURLTaskManager().TaskCount(), 0);
}

TEST_F(SiteScanWindowTest, AClosedDialogCreatesNoTaskAndNoFolder) {
  StartRegistry();
  EXPECT_EQ(TFromURLFormManager::NewFromURLForm(nullptr, false, [](QWidget*) { return std::unique_ptr<TFromURLTaskRunParam>(); }), nullptr);
  EXPECT_EQ(GetFromURLTaskManager().TaskCount(), 0);
  EXPECT_FALSE(fs::exists(Root()) && !fs::is_empty(Root()));
  EXPECT_TRUE(NewWindows().empty());
}

TEST_F(SiteScanWindowTest, SavedTasksReopenWithoutStarting) {
  SaveTaskFolder("0002", ParamOf({"http://a.test/"}));
  SaveTaskFolder("0007", ParamOf({"http://a.test/", "http://b.test/"}, 2)); // all fed
  StartRegistry();
  TFromURLFormManager::LoadFromURLForm(nullptr);
  const std::vector<Tfrm_FromURL*> opened = NewWindows();
  ASSERT_EQ(opened.size(), 2u);
  for (Tfrm_FromURL* window : opened) {
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->FromURLTask()->Status(), ts_Initial);
    EXPECT_TRUE(window->StartAction()->isEnabled());
    auto* tabs = window->findChild<QTabWidget*>("PageControl_Log");
    QStringList captions;
    for (int i = 0; i < tabs->count(); ++i)
      captions << tabs->tabText(i);
    EXPECT_EQ(captions, (QStringList{"扫描任务", "Original URLs ", "URLs", "Page", "Advanced"}));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(window->findChild<QGroupBox*>("grp_Download")->title(), "Log");
  }
  EXPECT_EQ(opened[0]->ExportFileName(), "0002.csv");
  EXPECT_EQ(opened[1]->ExportFileName(), "0007.csv");
  opened[1]->StartAction()->trigger();
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"error", "无法启动任务，请重新建立任务。"}}));
  EXPECT_EQ(opened[1]->FromURLTask()->Status(), ts_Initial);
}

// A second click on 开始 or 停止 (or a close of the tab) while the first Start or Stop still waits, with
// the program's own main thread: nothing is started, stopped or closed inside the running call, and the
// program does not hang.
TEST_F(SiteScanWindowTest, ASecondClickOrACloseWhileStartOrStopWaitsIsNotTaken) {
  const TTestWatchdog watchdog(100, "a second click while a site scan starts or stops");
  // The program's main thread on Qt's event loop. It stays for the rest of the test program: the task's
  // log threads may still hand it lines after the test has put the queue back.
  static const auto* programMainThread = new std::shared_ptr<TQtMainThread>(std::make_shared<TQtMainThread>());
  InstallMainThread(*programMainThread);
  struct TRestore {
    ~TRestore() { InstallMainThread(TestMainThread()); }
  } restore;

  // The page hangs: the stop waits for its download.
  SaveTaskFolder("0001", ParamOf({site.URL("/stall?ms=20000")}));
  StartRegistry();
  TFromURLFormManager::LoadFromURLForm(nullptr);
  const std::vector<Tfrm_FromURL*> opened = NewWindows();
  ASSERT_EQ(opened.size(), 1u);
  Tfrm_FromURL& window = *opened[0];
  window.FromURLTask()->DataProcessTask().SetAbortGraceMs(500);
  auto* start = window.findChild<QToolButton*>("btn_Start");
  auto* stop = window.findChild<QToolButton*>("btn_Stop");
  ASSERT_TRUE(start && stop);

  // Whatever the first click's call lets run while it waits: a second click on the same button, and a
  // close of the window. The hourglass shows that the call is still under way.
  const auto whileItWaits = [&](QToolButton* button) {
    auto inside = std::make_shared<bool>(false);
    QTimer::singleShot(0, &window, [&window, button, inside] {
      *inside = QApplication::overrideCursor() != nullptr;
      QTest::mouseClick(button, Qt::LeftButton);
      window.close();
    });
    return inside;
  };

  const auto startInside = whileItWaits(start);
  QTest::mouseClick(start, Qt::LeftButton);
  ASSERT_TRUE(*startInside) << "the second click came while Start waited";
  EXPECT_EQ(window.FromURLTask()->Status(), ts_Running);
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"alert", "任务正在执行，请先停止任务。"}}));
  ASSERT_TRUE(PumpUi([&] { return window.AppliedTaskStatus() == ts_Running; }));
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(stop->isEnabled());
  ASSERT_TRUE(PumpUi([&] { return site.RequestCount() == 1; }, 30000));

  messages.Clear();
  const auto stopInside = whileItWaits(stop);
  QTest::mouseClick(stop, Qt::LeftButton);
  ASSERT_TRUE(*stopInside) << "the second click came while Stop waited";
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"alert", "任务正在停止，请稍等。"}}));
  ASSERT_TRUE(PumpUi([&] { return window.AppliedTaskStatus() == ts_Stopped; }, 60000));
  EXPECT_TRUE(start->isEnabled());
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_EQ(GetFromURLTaskManager().TaskCount(), 1);
  EXPECT_EQ(site.RequestCount(), 1u) << "the task was started once";
}

// A saved task whose start URLs are all fed but whose stop left a URL queued: Start in its window starts it,
// it crawls the queue to its end, and then Start is refused.
TEST_F(SiteScanWindowTest, AllLinesFedWithWorkQueuedStartsAndThenCannotStartAgain) {
  SaveTaskFolder("0001", ParamOf({"http://a.test/"}, 1));
  {
    auto queue = TDataCache<TURL>::Create(Root() + "0001/" + TDataProcessTask::URLDataFileName,
                                          Root() + "0001/" + TDataProcessTask::URLUniqueFileName);
    queue->InitCache();
    std::vector<std::unique_ptr<TURL>> urls;
    urls.push_back(std::make_unique<TURL>(site.URL("/p0.html"), "", TInitURL("127.0.0.1"), 0));
    queue->AddData(std::move(urls));
    queue->ShutDown();
    queue->Save();
  }
  StartRegistry();
  TFromURLFormManager::LoadFromURLForm(nullptr);
  const std::vector<Tfrm_FromURL*> opened = NewWindows();
  ASSERT_EQ(opened.size(), 1u);
  Tfrm_FromURL* window = opened[0];
  window->StartAction()->trigger();
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_EQ(window->FromURLTask()->Status(), ts_Running);
  ASSERT_TRUE(PumpUi([&] { return window->AppliedTaskStatus() == ts_Stopped; }, 90000));
  EXPECT_EQ(window->FromURLTask()->GetResultCount(), 2);

  window->StartAction()->trigger();
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"error", "无法启动任务，请重新建立任务。"}}));
}

TEST_F(SiteScanWindowTest, AnUnreadableStateFileIsReportedAndTheWindowStillOpens) {
  SaveTaskFolder("0001", ParamOf({"http://a.test/"}));
  fs::create_directories(Root() + "0001/lst_Result"); // exists, but cannot be read as a file
  StartRegistry();
  TFromURLFormManager::LoadFromURLForm(nullptr);
  const std::vector<Tfrm_FromURL*> opened = NewWindows();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0]->isVisible());
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0].Kind, "error");
}

} // namespace
