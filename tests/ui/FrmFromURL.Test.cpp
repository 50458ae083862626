#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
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
#include "UI.Texts.h"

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
  // The files a save of the task writes, those not there yet written empty (a run that ended by itself).
  void SaveEmptyQueues(const std::string& id) {
    for (const char* name : {TDataProcessTask::OriginalURLDataFileName, TDataProcessTask::OriginalURLUniqueFileName,
                             TDataProcessTask::URLDataFileName, TDataProcessTask::URLUniqueFileName, TDataProcessTask::PageDataFileName})
      if (!fs::exists(Root() + id + "/" + name))
        WriteFileBytes(Root() + id + "/" + name, "\xEF\xBB\xBF");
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
  // An export that cannot be written says why, in the user's words.
  const std::string nowhere = data.Str() + "/no-such-folder/0001.csv";
  SetSaveFileAsker([&](QWidget*, const std::string&) -> std::optional<std::string> { return nowhere; });
  window->ExportAction()->trigger();
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"error", "导出失败：文件 \"" + nowhere + "\" 或它所在的文件夹不存在。"}}));
  messages.Clear();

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
  SaveTaskFolder("0007", ParamOf({"http://a.test/", "http://b.test/"}, 2)); // all fed, nothing queued
  SaveEmptyQueues("0007");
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

// 开始 and 停止 run the task's Start and Stop beside the event loop, with the program's own main thread: the
// click returns at once, and while the call runs a second click is not taken and a close is answered as
// running or as stopping. The stop itself ends the run: 开始 is on once the task has stopped, without
// waiting for the finishing step to find the crawl idle.
TEST_F(SiteScanWindowTest, StartAndStopRunBesideTheEventLoopAndTheButtonsFollowTheTask) {
  const TTestWatchdog watchdog(100, "a site scan started and stopped from its window");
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
  // The finishing step would look at an idle crawl only after ten minutes: only the stop can end the run.
  window.FromURLTask()->SetFinishPollMs(600000);
  auto* start = window.findChild<QToolButton*>("btn_Start");
  auto* stop = window.findChild<QToolButton*>("btn_Stop");
  ASSERT_TRUE(start && stop);

  QTest::mouseClick(start, Qt::LeftButton);
  ASSERT_TRUE(window.TaskCallRunning()) << "the click waited for Start";
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(stop->isEnabled()) << "a start can be stopped";
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(window.close());
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"alert", "任务正在执行，请先停止任务。"}}));
  ASSERT_TRUE(PumpUi([&] { return !window.TaskCallRunning(); }, 30000));
  EXPECT_EQ(window.FromURLTask()->Status(), ts_Running);
  EXPECT_EQ(window.AppliedTaskStatus(), ts_Running);
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_TRUE(PumpUi([&] { return site.RequestCount() == 1; }, 30000));

  messages.Clear();
  QTest::mouseClick(stop, Qt::LeftButton);
  ASSERT_TRUE(window.TaskCallRunning()) << "the click waited for Stop";
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_FALSE(window.close());
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"alert", "任务正在停止，请稍等。"}}));
  ASSERT_TRUE(PumpUi([&] { return window.AppliedTaskStatus() == ts_Stopped && !window.TaskCallRunning(); }, 60000));
  EXPECT_EQ(window.FromURLTask()->Status(), ts_Stopped);
  EXPECT_TRUE(start->isEnabled());
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_EQ(GetFromURLTaskManager().TaskCount(), 1);
  EXPECT_EQ(site.RequestCount(), 1u) << "the task was started once";
}

// A large damaged queue file is read by Start beside the event loop: the window keeps serving its events
// (a timer keeps firing) while 开始 runs.
TEST_F(SiteScanWindowTest, StartingWithALargeDamagedQueueFileKeepsTheWindowServingEvents) {
  SaveTaskFolder("0001", ParamOf({site.URL("/p0.html")}));
  {
    std::string junk(50 * 1024 * 1024, '\0');
    uint32_t state = 2463534242u;
    for (size_t i = 0; i < junk.size(); ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      junk[i] = static_cast<char>(state);
    }
    WriteFileBytes(Root() + "0001/" + TDataProcessTask::URLDataFileName, junk);
  }
  StartRegistry();
  TFromURLFormManager::LoadFromURLForm(nullptr);
  const std::vector<Tfrm_FromURL*> opened = NewWindows();
  ASSERT_EQ(opened.size(), 1u);
  Tfrm_FromURL& window = *opened[0];
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (window.TaskCallRunning())
      ++ticks;
  });
  timer.start(5);
  window.StartAction()->trigger();
  ASSERT_TRUE(window.TaskCallRunning()) << "开始 waited for Start";
  ASSERT_TRUE(PumpUi([&] { return !window.TaskCallRunning(); }, 120000));
  EXPECT_GE(ticks, 3) << "the event loop stood still while Start read the queue files";
  ASSERT_TRUE(PumpUi([&] { return window.AppliedTaskStatus() == ts_Stopped; }, 90000));
  EXPECT_EQ(window.FromURLTask()->GetResultCount(), 2);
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
  SaveEmptyQueues("0001");
  StartRegistry();
  TFromURLFormManager::LoadFromURLForm(nullptr);
  const std::vector<Tfrm_FromURL*> opened = NewWindows();
  ASSERT_EQ(opened.size(), 1u);
  Tfrm_FromURL* window = opened[0];
  window->StartAction()->trigger();
  EXPECT_TRUE(messages.Messages().empty());
  ASSERT_TRUE(PumpUi([&] { return window->AppliedTaskStatus() == ts_Stopped; }, 90000));
  EXPECT_EQ(window->FromURLTask()->GetResultCount(), 2);

  window->StartAction()->trigger();
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"error", "无法启动任务，请重新建立任务。"}}));
}

// A saved task whose start URLs are all fed, whose queue file a faulty disk cut mid-record, and whose first
// address is in "Output.Dat" already: 开始 keeps the file as "URLData.cache.damaged", says so in red, and
// crawls again from the start URL with empty seen-sets, so the address behind the lost queue is found and the
// one found before is not written twice.
TEST_F(SiteScanWindowTest, ADamagedQueueIsSaidInRedKeptAsideAndCrawledAgainFromTheStartURLs) {
  SaveTaskFolder("0001", ParamOf({site.URL("/p0.html")}, 1));
  const fs::path folder = fs::path(Root()) / "0001";
  const std::string record = TURL(site.URL("/p1.html"), "next", TInitURL("127.0.0.1"), 1).ToJsonStr();
  const std::string damaged = "\xEF\xBB\xBF" + record.substr(0, record.size() / 2);
  WriteFileBytes(folder / TDataProcessTask::URLDataFileName, damaged);
  WriteFileBytes(folder / TDataProcessTask::URLUniqueFileName, "\xEF\xBB\xBF" + site.URL("/p0.html") + "\r\n" + site.URL("/p1.html") + "\t1\r\n");
  WriteFileBytes(folder / "Output.Dat", "\xEF\xBB\xBF\"a@site.test\",,\"" + site.URL("/p0.html") + "\",\"\",\"127.0.0.1\",0\r\n");
  StartRegistry();
  TFromURLFormManager::LoadFromURLForm(nullptr);
  const std::vector<Tfrm_FromURL*> opened = NewWindows();
  ASSERT_EQ(opened.size(), 1u);
  Tfrm_FromURL* window = opened[0];
  auto* reason = window->findChild<QLabel*>("lbl_TaskError");
  EXPECT_TRUE(window->StartAction()->isEnabled()) << "a damaged queue is work to do again";
  window->StartAction()->trigger();
  ASSERT_TRUE(PumpUi([&] { return window->AppliedTaskStatus() == ts_Stopped && !window->TaskCallRunning(); }, 90000));
  EXPECT_TRUE(reason->isVisible());
  EXPECT_TRUE(reason->text().startsWith(QString::fromUtf8(UITexts::TaskQueueDamaged))) << reason->text().toStdString();
  // The fault in the user's words; the library's English stays in the log.
  EXPECT_TRUE(reason->text().endsWith(QString::fromUtf8("URLData.cache：最后一行不完整（末尾没有换行）"))) << reason->text().toStdString();
  EXPECT_EQ(ReadFileBytes(folder / "URLData.cache.damaged"), damaged);
  EXPECT_EQ(site.RequestCount(), 2u) << "both pages fetched again";
  EXPECT_EQ(window->FromURLTask()->GetResultCount(), 2);
  const std::string results = ReadFileBytes(folder / "Output.Dat");
  EXPECT_EQ(results.find("a@site.test"), results.rfind("a@site.test")) << results;
  EXPECT_NE(results.find("b@site.test"), std::string::npos) << results;
  EXPECT_EQ(ReadFileBytes(folder / TDataProcessTask::URLDataFileName), "\xEF\xBB\xBF") << "the stop saved a sound queue";
  EXPECT_TRUE(messages.Messages().empty());
}

// 停止, and closing the main window, while 开始 reads a large saved queue: the start ends at once and says
// so in the log, nothing is asked, the files stay as they were, the task holds nothing of them in memory,
// and 开始 is on again. The load is held at its first block until 停止 is clicked, so the click always
// meets a start at work.
std::atomic<int> GLoadsHeld{0};
std::atomic<bool> GLoadRelease{false};
void HoldFirstQueueBlock(const std::string& fileName) {
  if (fileName.ends_with(TDataProcessTask::URLDataFileName) && GLoadsHeld.fetch_add(1) == 0)
    while (!GLoadRelease.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(SiteScanWindowTest, StopOrAMainWindowCloseEndsAStartThatReadsALargeQueue) {
  SaveTaskFolder("0001", ParamOf({site.URL("/p0.html")}, 1));
  const fs::path queue = fs::path(Root()) / "0001" / TDataProcessTask::URLDataFileName;
  {
    const std::string line = TURL(site.URL("/p1.html"), "next", TInitURL("127.0.0.1"), 1).ToJsonStr() + "\r\n";
    std::string bytes = "\xEF\xBB\xBF";
    while (bytes.size() < (size_t(8) << 20))
      bytes += line;
    WriteFileBytes(queue, bytes);
  }
  const std::string before = ReadFileBytes(queue);
  StartRegistry();
  TFromURLFormManager::LoadFromURLForm(nullptr);
  const std::vector<Tfrm_FromURL*> opened = NewWindows();
  ASSERT_EQ(opened.size(), 1u);
  Tfrm_FromURL* window = opened[0];
  auto* log = window->findChild<QPlainTextEdit*>("mem_Log");
  SetCacheLoadStepHook(HoldFirstQueueBlock);
  struct TUnhook {
    ~TUnhook() {
      GLoadRelease = true;
      SetCacheLoadStepHook(nullptr);
    }
  } unhook;
  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "main window closed" : "停止");
    GLoadsHeld = 0;
    GLoadRelease = false;
    window->StartAction()->trigger();
    ASSERT_TRUE(PumpUi([&] { return GLoadsHeld.load() > 0; }, 60000));
    ASSERT_TRUE(window->TaskCallRunning());
    ASSERT_TRUE(window->StopAction()->isEnabled()) << "a start at work can be stopped";
    if (byClose) {
      // The main window's question cancels the start and waits for it, serving the main thread's queue:
      // the release queued there comes only after the cancel.
      MainThread().post([] { GLoadRelease = true; });
      EXPECT_TRUE(window->CloseQuery(true));
    } else {
      window->StopAction()->trigger();
      EXPECT_FALSE(window->StopAction()->isEnabled());
      GLoadRelease = true;
    }
    ASSERT_TRUE(PumpUi([&] { return !window->TaskCallRunning() && window->StartAction()->isEnabled(); }, 60000));
    PumpUi([] { return TestMainThread()->PendingCount() == 0; });
    EXPECT_EQ(GLoadsHeld.load(), 1) << "the load ended before it read the block it was held at";
    EXPECT_NE(window->FromURLTask()->Status(), ts_Running);
    EXPECT_EQ(window->FromURLTask()->GetDataCount(dct_URL), 0);
    // The log's lines reach it through its writer thread.
    EXPECT_TRUE(PumpUi([&] { return log->toPlainText().count(QString::fromUtf8(UITexts::TaskStartCancelled)) == (byClose ? 2 : 1); }, 30000))
        << log->toPlainText().toStdString();
    EXPECT_EQ(ReadFileBytes(queue), before);
    EXPECT_FALSE(fs::exists(queue.string() + ".damaged"));
    EXPECT_TRUE(messages.Messages().empty());
  }
}

// A stop whose queue files cannot be written (a folder in the way, as a full disk or an unwritable folder
// would fail them): the run still ends, the tab says in red why and that the results are safe, 开始 and
// 停止 stay on, and 停止 once the way is free saves the queue and clears the line.
TEST_F(SiteScanWindowTest, AStopWhoseQueueCannotBeSavedSaysWhyAndTheNextStopSaves) {
  SaveTaskFolder("0001", ParamOf({site.URL("/stall?ms=20000")}));
  StartRegistry();
  TFromURLFormManager::LoadFromURLForm(nullptr);
  const std::vector<Tfrm_FromURL*> opened = NewWindows();
  ASSERT_EQ(opened.size(), 1u);
  Tfrm_FromURL* window = opened[0];
  window->FromURLTask()->SetFinishPollMs(20);
  window->FromURLTask()->DataProcessTask().SetAbortGraceMs(50);
  auto* reason = window->findChild<QLabel*>("lbl_TaskError");
  window->StartAction()->trigger();
  // 停止 is on once the start has come back.
  ASSERT_TRUE(PumpUi([&] { return site.RequestCount() == 1 && window->StopAction()->isEnabled(); }, 60000));
  const fs::path obstacle = fs::path(Root()) / "0001" / "URLData.cache.tmp";
  fs::create_directories(obstacle / "in-the-way");
  window->StopAction()->trigger();
  ASSERT_TRUE(PumpUi([&] { return window->AppliedTaskStatus() == ts_Stopped && window->StartAction()->isEnabled(); }, 60000));
  EXPECT_TRUE(reason->isVisible());
  EXPECT_TRUE(reason->text().startsWith(QString::fromUtf8(UITexts::TaskQueueNotSaved))) << reason->text().toStdString();
  EXPECT_TRUE(reason->text().contains("URLData.cache.tmp")) << reason->text().toStdString();
  EXPECT_TRUE(window->StopAction()->isEnabled());
  EXPECT_TRUE(window->ExportAction()->isEnabled());
  EXPECT_NE(window->UnsavedQueueError(), "");

  fs::remove_all(obstacle);
  window->StopAction()->trigger();
  ASSERT_TRUE(PumpUi([&] { return reason->isHidden() && window->StartAction()->isEnabled(); }, 60000));
  EXPECT_FALSE(window->StopAction()->isEnabled());
  EXPECT_EQ(window->UnsavedQueueError(), "");
  EXPECT_NE(ReadFileBytes(fs::path(Root()) / "0001" / "URLData.cache").find("stall?ms=20000"), std::string::npos);
  EXPECT_TRUE(messages.Messages().empty());
}

// A task whose "param.json" cannot be read (a value of the wrong type; empty, as a power cut can leave it;
// without the parts every saved task has; far too large to be read) opens with the reason in red, 开始 off
// and 导出 on; it cannot start and the file stays as it was.
TEST_F(SiteScanWindowTest, ATaskWhoseParametersCannotBeReadShowsWhyAndCannotStart) {
  const std::string sparse = "<a sparse GiB>";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"initURLs":["http://a.test/"],"downloadPageParam":{"threadCount":"20"}})", "文件中有一项的值类型不对。"},
      {"", "文件是空的。"},
      {"\xEF\xBB\xBF{}", "文件缺少本程序总会写入的部分。"},
      {sparse, "文件太大，不是本程序写入的，没有读取。"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "000" + std::to_string(i + 1);
    fs::create_directories(Root() + id);
    if (cases[i].first == sparse)
      MakeSparseFile(Root() + id + "/param.json", uint64_t{1} << 30);
    else
      WriteFileBytes(Root() + id + "/param.json", cases[i].first);
  }
  StartRegistry();
  TFromURLFormManager::LoadFromURLForm(nullptr);
  const std::vector<Tfrm_FromURL*> opened = NewWindows();
  ASSERT_EQ(opened.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [bytes, named] = cases[i];
    SCOPED_TRACE(named);
    Tfrm_FromURL* window = opened[i];
    auto* reason = window->findChild<QLabel*>("lbl_TaskError");
    EXPECT_TRUE(reason->isVisible());
    EXPECT_TRUE(reason->text().startsWith(QString::fromUtf8(UITexts::TaskParamDamaged))) << reason->text().toStdString();
    // In the user's words; the log keeps the reader's own.
    EXPECT_TRUE(reason->text().contains(QString::fromStdString(named))) << reason->text().toStdString();
    EXPECT_FALSE(reason->text().contains("The file")) << reason->text().toStdString();
    EXPECT_FALSE(window->StartAction()->isEnabled());
    EXPECT_TRUE(window->ExportAction()->isEnabled());
    window->StartAction()->trigger();
    EXPECT_EQ(window->FromURLTask()->Status(), ts_Initial);
    const std::string file = window->FromURLTask()->DataProcessTask().TaskPath() + "param.json";
    if (bytes == sparse)
      EXPECT_EQ(fs::file_size(file), uint64_t{1} << 30);
    else
      EXPECT_EQ(ReadFileBytes(file), bytes);
  }
  EXPECT_TRUE(messages.Messages().empty());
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
