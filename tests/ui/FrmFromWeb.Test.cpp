#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "FullDisk.h"
#include "../crawl/CrawlTask.TestSupport.h"
#include "DataModule.Output.h"
#include "DataProcess.PageAnalyse.Types.h"
#include "FixtureServer.h"
#include "OwnFileKinds.h"
#include "CrawlWindow.TestSupport.h"
#include "TaskDialogs.TestSupport.h"
#include "UI.ErrorTexts.h"
#include "UI.TaskWindow.h"
#include "Utils.IO.h"
#include <QFileDialog>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include "Pub.Func.h"
#include "UI.Memo.h"
#include "UI.MainThread.h"
#include "UI.Texts.h"
#include "Utils.Assert.h"
#include <unistd.h>

namespace {

const std::string BOM = "\xEF\xBB\xBF";

// A task whose status the test drives; it records what the window hands it.
class TFakeTask final : public TDigTask {
public:
  explicit TFakeTask(const std::string& path) : TDigTask(path, TestInitOriginType(), TDataProcessTask::MockWorkerFactory(0)) {}
  bool CanStart() override { return true; }
  void Start() override { SetTaskStatus(ts_Running); }
  void Stop() override {
    ++Stops;
    if (OnStop)
      OnStop();
    SetTaskStatus(ts_Stopping);
  }
  void SetUIOutputParam(const TFromWebTaskUIOuputParam& m_Param) override {
    Param = m_Param;
    ++ParamCalls;
  }
  void RaiseModuleStatus(TModuleType type, TModuleStatus status) { DoModuleStatusChange(type, status); }

  std::function<void()> OnStop;
  TFromWebTaskUIOuputParam Param;
  int ParamCalls = 0;
  int Stops = 0;
};

class CrawlWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestQtApp();
    Path = Dir.Str() + "/task/";
    Task = std::make_unique<TFakeTask>(Path);
  }
  void TearDown() override { PumpUi([] { return TestMainThread()->PendingCount() == 0; }); }
  std::unique_ptr<TTestCrawlWindow> NewWindow(bool details = true) { return std::make_unique<TTestCrawlWindow>(Task.get(), Path, details); }

  TTempDir Dir;
  std::string Path;
  std::unique_ptr<TFakeTask> Task;
  TScriptedBoxesScope Boxes;
};

TEST_F(CrawlWindowTest, ANewWindowStartsWithItsControlsInPlace) {
  auto window = NewWindow();
  EXPECT_TRUE(window->StartAction()->isEnabled());
  EXPECT_FALSE(window->StopAction()->isEnabled());
  EXPECT_TRUE(window->ExportAction()->isEnabled());
  EXPECT_EQ(window->StartAction()->text(), "开始");
  EXPECT_EQ(window->StopAction()->text(), "停止");
  EXPECT_EQ(window->ExportAction()->text(), "导出");
  EXPECT_EQ(window->Child<QListWidget>("lst_Download")->count(), 46);
  for (const char* name : {"lbl_PageCount", "lbl_ErrorPageCount", "lbl_ResultCount"})
    EXPECT_EQ(window->Label(name), "0") << name;
  for (const char* name : {"lbl_DigTask", "lbl_URLFilter", "lbl_DownloadPage", "lbl_PageAnalyse"})
    EXPECT_EQ(window->Label(name), ".") << name;
  auto* tabs = window->Child<QTabWidget>("PageControl_Log");
  ASSERT_EQ(tabs->count(), 5);
  const char* captions[] = {"base 搜索任务", "base Init URLs ", "base URLs", "base Page", "Base Advanced"};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(tabs->tabText(i), QString::fromUtf8(captions[i]));
  EXPECT_TRUE(window->Child<QTreeView>("lst_Result")->isHidden());
  auto* timer = window->Child<QTimer>("Timer_GetStatus");
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 1000);
}

TEST_F(CrawlWindowTest, EachTaskStatusSetsTheActionsTheLogAndTheState) {
  const struct {
    TGitTaskStatus status;
    bool start;
    bool stop;
    const char* digTask;
    const char* logLine; // in the original-URL log
    bool saves;
  } cases[] = {
      {ts_Initial, true, false, ".", nullptr, false},
      {ts_Running, false, true, "start processing", "Digging engine: running [Original URL]", false},
      {ts_Stopping, false, false, ".", nullptr, false},
      {ts_Stopped, true, false, "stopped", "Digging engine: stopped [Original URL]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EnumName(c.status));
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
    auto window = NewWindow();
    window->TaskStatusChanged(c.status);
    window->SettleLogs();
    EXPECT_EQ(window->AppliedTaskStatus(), c.status);
    EXPECT_EQ(window->StartAction()->isEnabled(), c.start);
    EXPECT_EQ(window->StopAction()->isEnabled(), c.stop);
    EXPECT_EQ(window->ExportAction()->isEnabled(), c.start);
    EXPECT_EQ(window->Label("lbl_DigTask"), c.digTask);
    if (c.logLine) {
      EXPECT_TRUE(window->Memo("mem_OriginalURLLog").endsWith(c.logLine)) << window->Memo("mem_OriginalURLLog").toStdString();
    } else {
      EXPECT_TRUE(window->Memo("mem_OriginalURLLog").isEmpty());
    }
    EXPECT_EQ(window->SaveTaskCalls, c.saves ? 1 : 0);
    for (const char* file : {"lst_Result", "mem_OriginalURLLog", "mem_URLLog", "mem_PageLog"})
      EXPECT_EQ(std::filesystem::exists(Path + file), c.saves) << file;
  }
}

TEST_F(CrawlWindowTest, ModuleStatusGoesToItsLogAndLabel) {
  auto window = NewWindow();
  const struct {
    TModuleType module;
    TModuleStatus status;
    const char* memo;
    const char* label;
    const char* line;
  } cases[] = {
      {mt_URLFilter, ms_StartProcessing, "mem_URLLog", "lbl_URLFilter", "URL Filter: start processing [URL]"},
      {mt_DownloadPage, ms_Stopped, "mem_PageLog", "lbl_DownloadPage", "Download Page: stopped [Page]"},
      {mt_PageAnalyse, ms_Unknown, "mem_OriginalURLLog", "lbl_PageAnalyse", "Page Analyse: unknown [Original URL]"},
  };
  for (const auto& c : cases) {
    window->TaskModuleStatusChanged(c.module, c.status);
    window->SettleLogs();
    EXPECT_TRUE(window->Memo(c.memo).endsWith(c.line)) << window->Memo(c.memo).toStdString();
    EXPECT_EQ(window->Label(c.label), Tfrm_FromWeb::ModuleStatusText(c.status));
  }
}

TEST_F(CrawlWindowTest, ChangesRaisedElsewhereAreAppliedOnTheMainThreadInOrder) {
  auto window = NewWindow();
  // Raised on the main thread with nothing on its way: applied at once.
  Task->SetTaskStatus(ts_Running);
  EXPECT_EQ(window->AppliedTaskStatus(), ts_Running);
  EXPECT_FALSE(window->StartAction()->isEnabled());

  std::thread stage([&] {
    Task->RaiseModuleStatus(mt_PageAnalyse, ms_Stopped);
    Task->SetTaskStatus(ts_Stopped);
  });
  stage.join();
  // Nothing applied before the main thread gets to it.
  EXPECT_EQ(window->AppliedTaskStatus(), ts_Running);
  EXPECT_EQ(window->Label("lbl_PageAnalyse"), ".");
  // A change raised on the main thread meanwhile waits behind them.
  Task->SetTaskStatus(ts_Running);
  EXPECT_EQ(window->AppliedTaskStatus(), ts_Running);
  window->SettleLogs();
  EXPECT_EQ(window->AppliedTaskStatus(), ts_Running); // the last one raised
  EXPECT_EQ(window->Label("lbl_PageAnalyse"), "stopped");
  EXPECT_EQ(window->SaveTaskCalls, 1);
  const QString log = window->Memo("mem_OriginalURLLog");
  const qsizetype analyse = log.indexOf("Page Analyse: stopped");
  const qsizetype stopped = log.indexOf("Digging engine: stopped");
  const qsizetype running = log.lastIndexOf("Digging engine: running");
  EXPECT_TRUE(analyse >= 0 && analyse < stopped && stopped < running) << log.toStdString();
}

TEST_F(CrawlWindowTest, TheCloseGuardFollowsTheStatusLastApplied) {
  const struct {
    TGitTaskStatus status;
    bool closes;
    const char* alert;
  } cases[] = {
      {ts_Running, false, "任务正在执行，请先停止任务。"},
      {ts_Stopping, false, "任务正在停止，请稍等。"},
      {ts_Initial, true, nullptr},
      {ts_Stopped, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EnumName(c.status));
    Boxes->Clear();
    auto window = NewWindow();
    window->show();
    window->TaskStatusChanged(c.status);
    EXPECT_EQ(window->close(), c.closes);
    EXPECT_EQ(window->isVisible(), !c.closes);
    EXPECT_EQ(window->FormCloseCalls, c.closes ? 1 : 0);
    const auto calls = Boxes->Calls();
    if (c.alert) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].Kind, TScriptedMessageBoxes::mkAlert);
      EXPECT_EQ(calls[0].Caption, "提醒");
      EXPECT_EQ(calls[0].Text, c.alert);
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST_F(CrawlWindowTest, AClosedWindowNoLongerHearsItsTask) {
  auto window = NewWindow();
  window->show();
  ASSERT_TRUE(window->close());
  Task->SetTaskStatus(ts_Running);
  std::thread stage([&] { Task->SetTaskStatus(ts_Stopped); });
  stage.join();
  PumpUi([] { return TestMainThread()->PendingCount() == 0; });
  EXPECT_EQ(window->AppliedTaskStatus(), ts_Initial);
  EXPECT_EQ(window->SaveTaskCalls, 0);
}

TEST_F(CrawlWindowTest, StepsQueuedForADestroyedWindowAreDropped) {
  auto window = NewWindow();
  std::thread stage([&] {
    Task->RaiseModuleStatus(mt_URLFilter, ms_StartProcessing);
    Task->SetTaskStatus(ts_Stopped);
    auto event = NewDownloadPageStatusEvent();
    event->SetThreadNo(2);
    event->SetMessage("start");
    GlobalEventBus().Post(event);
  });
  stage.join();
  window.reset();
  PumpUi([] { return TestMainThread()->PendingCount() == 0; });
  EXPECT_FALSE(std::filesystem::exists(Path + "lst_Result"));
}

TEST_F(CrawlWindowTest, StateFilesAreWrittenAndReadExactly) {
  auto window = NewWindow();
  auto* memo = window->Child<QPlainTextEdit>("mem_URLLog");
  memo->setPlainText("一行\n\ntwo");
  auto* model = qobject_cast<TResultTableModel*>(window->Child<QTreeView>("lst_Result")->model());
  ASSERT_NE(model, nullptr);
  model->SetRows({{"a\r\nb", "c\nd", "e\rf", "g\n\rh"}, {"x", "", "y\tz", ""}});
  window->SaveViews(Path);

  EXPECT_EQ(ReadFileBytes(Path + "lst_Result"), BOM + "a<BR>b\tc<BR>d\te<BR>f\tg<BR>h\r\nx\t\ty z\t\r\n");
  EXPECT_EQ(ReadFileBytes(Path + "mem_URLLog"), BOM + "一行\r\n\r\ntwo\r\n");
  EXPECT_EQ(ReadFileBytes(Path + "mem_PageLog"), BOM);

  // Read back into a new window of the same task (as after a restart).
  WriteFileBytes(Path + "lst_Result", BOM + "a<Br>b\t\t<br>\r\none\r\n");
  auto reopened = NewWindow();
  reopened->LoadViews(Path);
  const auto& rows = qobject_cast<TResultTableModel*>(reopened->Child<QTreeView>("lst_Result")->model())->Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (QStringList{"a\r\nb", "", "\r\n"}));
  EXPECT_EQ(rows[1], (QStringList{"one"}));
  EXPECT_FALSE(reopened->Child<QTreeView>("lst_Result")->isHidden()); // at once, not with the first new result
  EXPECT_EQ(reopened->Memo("mem_URLLog"), "一行\n\ntwo");
  reopened->SaveViews(Path);
  EXPECT_EQ(ReadFileBytes(Path + "mem_URLLog"), BOM + "一行\r\n\r\ntwo\r\n");
}

// A task reopened after the program ended: its results show at once, each once, whether its last run was
// stopped (the saved list holds them), ended by itself, or was killed (the result file holds more).
TEST_F(CrawlWindowTest, AReopenedTaskShowsEveryResultOfItsFileAtOnceAndEachOnce) {
  const auto line = [](const std::string& email, const std::string& title) {
    return TDataOutputCSVFile::BuildLine({email}, "http://h.test/" + email.substr(0, 1), title, "h.test", 1) + "\r\n";
  };
  const std::string savedAB = BOM + "a@h.test\thttp://h.test/a\tA\th.test\t2\r\nb@h.test\thttp://h.test/b\tB\th.test\t2\r\n";
  struct TCase {
    const char* Name;
    std::optional<std::string> SavedList;
    std::string ResultFile;
    QStringList FirstCells; // of the rows, in order; empty: the list stays hidden
  };
  const TCase cases[] = {
      {"stopped", savedAB, BOM + line("a@h.test", "A") + line("b@h.test", "B"), {"a@h.test", "b@h.test"}},
      {"killed after a stop", savedAB, BOM + line("a@h.test", "A") + line("b@h.test", "B") + line("c@h.test", "Say \"hi\""),
       {"a@h.test", "b@h.test", "c@h.test"}},
      {"killed in its first run", std::nullopt, BOM + line("a@h.test", "A") + line("b@h.test", "B"), {"a@h.test", "b@h.test"}},
      {"empty saved list", BOM, BOM + line("a@h.test", "A"), {"a@h.test"}},
      {"no results", std::nullopt, "", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Task.reset(); // lets go of the result file
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
    if (c.SavedList)
      WriteFileBytes(Path + "lst_Result", *c.SavedList);
    if (!c.ResultFile.empty())
      WriteFileBytes(Path + "Output.Dat", c.ResultFile);
    Task = std::make_unique<TFakeTask>(Path);
    auto window = NewWindow();
    window->show();
    window->LoadViews(Path);

    auto* list = window->Child<QTreeView>("lst_Result");
    const auto* model = qobject_cast<TResultTableModel*>(list->model());
    QStringList firstCells;
    for (const QStringList& row : model->Rows())
      firstCells << row.value(0);
    EXPECT_EQ(firstCells, c.FirstCells);
    EXPECT_EQ(list->isHidden(), c.FirstCells.isEmpty());
    EXPECT_EQ(window->Label("lbl_ResultCount"), QString::number(c.FirstCells.size())); // at once, not a second later
    if (c.FirstCells.isEmpty())
      continue;
    const QString originTitle = QString::fromStdString(TestInitOriginType().GetTitles().at(0));
    EXPECT_EQ(model->Columns(), (QStringList{"Email", "URL", "标题", originTitle, "深度"}));
    if (c.FirstCells.size() == 3) {
      EXPECT_EQ(model->Rows().back(), (QStringList{"c@h.test", "http://h.test/c", "Say \"hi\"", "h.test", "2"}));
    }

    // The next result of a run adds to these rows under the same columns.
    std::vector<std::unique_ptr<TDigResult>> batch;
    batch.push_back(std::make_unique<TDigResult>(TURL("http://h.test/n", "", TTestInitOrigin("h.test"), 0), THTMLPageDetail("N")));
    batch.back()->SetItem(TEmailData("new@h.test"));
    Task->Param.FResults->AddData(std::move(batch));
    ASSERT_TRUE(PumpUi([&] { return static_cast<int>(model->Rows().size()) == c.FirstCells.size() + 1; }));
    EXPECT_EQ(model->Rows().back().value(0), "new@h.test");
    EXPECT_EQ(model->Columns().size(), 5);
  }
}

// The rows of a task whose origin has two values: the file keeps only the first, the saved list both.
TEST(ReopenedRows, SavedRowsKeepTheirCellsAndFileRowsLeaveTheOtherOriginValuesEmpty) {
  const TSourceDataType& search = TestSearchOriginType();
  ASSERT_EQ(search.GetTitles().size(), 2u);
  const std::vector<std::string> lines = {
      TDataOutputCSVFile::BuildLine({"a@h.test"}, "http://h.test/", "A", "kw", 0),
      "not a result line",
      TDataOutputCSVFile::BuildLine({"b@h.test"}, "http://h.test/b", "B, \"b\"", "kw", 1),
      TDataOutputCSVFile::BuildLine({"b@h.test"}, "http://h.test/b", "B", "kw", 1), // never twice
  };
  const auto rows = TResultInput::ReopenedRows({{"a@h.test", "http://h.test/", "A", "kw", "Bing", "1"}}, lines, 1, search);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (QStringList{"a@h.test", "http://h.test/", "A", "kw", "Bing", "1"}));
  EXPECT_EQ(rows[1], (QStringList{"b@h.test", "http://h.test/b", "B, \"b\"", "kw", "", "2"}));
}

TEST_F(CrawlWindowTest, StateFilesAreNeverReadOrWrittenThroughALink) {
  TTempDir outside;
  WriteFileBytes(outside.Path() / "victim", "someone@else.test\tline\r\n");
  std::filesystem::create_directories(Path);
  for (const char* name : {"lst_Result", "mem_URLLog"})
    std::filesystem::create_symlink(outside.Path() / "victim", Path + name);
  const std::string before = SnapshotFolder(outside.Path());
  auto window = NewWindow();
  window->Child<QPlainTextEdit>("mem_URLLog")->setPlainText("mine");
  for (const auto& step : std::vector<std::function<void()>>{[&] { window->LoadViews(Path); }, [&] { window->SaveViews(Path); }}) {
    try {
      step();
      ADD_FAILURE() << "went through the link";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("lst_Result\" is a symbolic link"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(window->Memo("mem_URLLog"), "mine");
  EXPECT_EQ(SnapshotFolder(outside.Path()), before);
}

TEST_F(CrawlWindowTest, StateFilesThatAreNotPlainFilesAreRefusedAtOnce) {
  for (const TNotPlainKind kind : {TNotPlainKind::Fifo, TNotPlainKind::Folder, TNotPlainKind::HardLink})
    for (const char* name : {"lst_Result", "mem_OriginalURLLog", "mem_URLLog", "mem_PageLog"}) {
      SCOPED_TRACE(std::string(name) + " as a " + NotPlainKindName(kind));
      std::filesystem::remove_all(Path);
      std::filesystem::create_directories(Path);
      PutNotPlainFile(Path + name, kind, Dir.Path());
      auto window = NewWindow();
      std::string error;
      EXPECT_TRUE(ComesBackPromptly(
          [&] {
            try {
              window->LoadViews(Path);
            } catch (const std::runtime_error& e) {
              error = e.what();
            }
          },
          {Path + name}));
      EXPECT_NE(error.find(RefusalOf(Path + name)), std::string::npos) << error;
    }
}

// State files and a result file of a gigabyte each, never written so large by the program: the window
// opens with what it would have written, the newest lines of each, without holding a file in memory.
TEST_F(CrawlWindowTest, GigabyteStateFilesOpenWithTheirNewestLinesOnly) {
  constexpr uint64_t Gigabyte = uint64_t(1) << 30;
  std::string logLines, rows, results;
  for (int i = 0; i < 6000; ++i) {
    const std::string email = "r" + std::to_string(i) + "@h.test";
    logLines += "line " + std::to_string(i) + "\r\n";
    rows += email + "\thttp://h.test/\tT\th.test\t1\r\n";
    results += TDataOutputCSVFile::BuildLine({email}, "http://h.test/", "T", "h.test", 0) + "\r\n";
  }
  struct TCase {
    const char* Name;
    std::string LogTail, RowTail, ResultTail; // after a hole of zeros that ends the file at a gigabyte
    QString LastLogLine, LastRow;
    int32_t Count;
  };
  const TCase cases[] = {
      {"zeros", "", "", "", "", "", 1},
      {"many short lines", "\r\n" + logLines, "\r\n" + rows, "\r\n" + results, "line 5999", "r5999@h.test", 6001},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Task.reset();
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
    for (const char* memo : {"mem_OriginalURLLog", "mem_URLLog", "mem_PageLog"})
      WriteSparseFile(Path + memo, BOM, Gigabyte, c.LogTail);
    WriteSparseFile(Path + "lst_Result", BOM, Gigabyte, c.RowTail);
    WriteSparseFile(Path + "Output.Dat", BOM, Gigabyte, c.ResultTail);
    const TAddressSpaceCap cap(uint64_t(768) << 20);
    Task = std::make_unique<TFakeTask>(Path);
    auto window = NewWindow();
    window->show();
    EXPECT_NO_THROW(window->LoadViews(Path));
    for (const char* memo : {"mem_OriginalURLLog", "mem_URLLog", "mem_PageLog"}) {
      const QStringList lines = UIMemo::MemoLines(window->Memo(memo));
      EXPECT_EQ(lines.size(), c.LastLogLine.isEmpty() ? 0 : 5000) << memo;
      EXPECT_EQ(lines.value(lines.size() - 1), c.LastLogLine) << memo;
    }
    const auto& shown = qobject_cast<TResultTableModel*>(window->Child<QTreeView>("lst_Result")->model())->Rows();
    EXPECT_LE(shown.size(), size_t(TResultTableModel::MaxRows));
    EXPECT_EQ(shown.empty() ? QString() : shown.back().value(0), c.LastRow);
    EXPECT_EQ(Task->DataProcessTask().ResultFile().WaitForCount(), c.Count);
    window.reset();
    Task.reset();
  }
}

TEST_F(CrawlWindowTest, TheSavedListHoldsEveryResultHandedOverBeforeTheStop) {
  auto window = NewWindow();
  auto result = [](const std::string& email) {
    std::vector<std::unique_ptr<TDigResult>> batch;
    batch.push_back(std::make_unique<TDigResult>(TURL("http://h.test/", "", TTestInitOrigin("h.test"), 0), THTMLPageDetail("T")));
    batch.back()->SetItem(TEmailData(email));
    return batch;
  };
  Task->Param.FResults->AddData(result("first@h.test"));
  PumpUi([] { return TestMainThread()->PendingCount() == 0; });
  // The list was just redrawn, so this one waits for the next redraw; the stop must not lose it.
  Task->Param.FResults->AddData(result("second@h.test"));
  window->TaskStatusChanged(ts_Stopped);
  const auto lines = FileLines(ReadFileBytes(Path + "lst_Result"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, lines[0].find('\t')), "first@h.test");
  EXPECT_EQ(lines[1].substr(0, lines[1].find('\t')), "second@h.test");
}

TEST_F(CrawlWindowTest, StateFilesWithoutAMarkAreReadInTheLegacyCodePageAndMissingOnesAreSkipped) {
  std::filesystem::create_directories(Path);
  WriteFileBytes(Path + "lst_Result", "\xD6\xD0\xCE\xC4@x.test\thttp://x.test/\r\n"); // GB18030 "中文"
  auto window = NewWindow();
  window->Child<QPlainTextEdit>("mem_PageLog")->setPlainText("kept");
  window->LoadViews(Path);
  const auto& rows = qobject_cast<TResultTableModel*>(window->Child<QTreeView>("lst_Result")->model())->Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], QString::fromUtf8("中文@x.test"));
  EXPECT_EQ(window->Memo("mem_PageLog"), "kept");
}

TEST_F(CrawlWindowTest, AFailedSaveOnStopIsReportedAndTheWindowStillShowsTheStop) {
  auto window = NewWindow();
  window->TaskStatusChanged(ts_Running);
  std::filesystem::remove_all(Path); // the folder is gone
  WriteFileBytes(Dir.Path() / "task", "a file where the folder was");
  std::thread finisher([&] { Task->SetTaskStatus(ts_Stopped); });
  finisher.join();
  window->SettleLogs();
  EXPECT_EQ(window->AppliedTaskStatus(), ts_Stopped);
  EXPECT_TRUE(window->StartAction()->isEnabled());
  EXPECT_EQ(window->Label("lbl_DigTask"), "stopped");
  const auto calls = Boxes->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, TScriptedMessageBoxes::mkError);
  EXPECT_EQ(calls[0].Text, "无法保存文件 \"" + Path + "lst_Result\"：文件夹不存在。");
}

// The box of a file that could not be saved names the file and the cause in the user's words.
TEST(SaveFailureText, NamesTheFileAndTheCauseInChinese) {
  struct TCase {
    int error;
    const char* cause;
  };
  for (const TCase c : {TCase{ENOSPC, "磁盘已满"}, TCase{EDQUOT, "磁盘配额已用完"}, TCase{EFBIG, "文件超过了允许的大小"},
                        TCase{EACCES, "没有写入的权限"}, TCase{EROFS, "磁盘是只读的"}, TCase{EIO, "磁盘读写出错"}}) {
    SCOPED_TRACE(c.error);
    const TFileSaveError error("Can not save \"/d/task/lst_Result\": write: " + std::string(std::strerror(c.error)), "/d/task/lst_Result",
                               c.error);
    EXPECT_EQ(UIErrorTexts::SaveFailureText(error), std::string("无法保存文件 \"/d/task/lst_Result\"：") + c.cause + "。");
  }
  // The program's own refusal names the file too; only an error it does not know points to the log.
  EXPECT_EQ(UIErrorTexts::SaveFailureText(QoroFile::LinkRefusal("/d/task/lst_Result")),
            "\"/d/task/lst_Result\" 是符号链接，本程序不通过链接读写自己的文件");
  EXPECT_EQ(UIErrorTexts::SaveFailureText(std::runtime_error("something")), "出现错误（详情见错误日志）");
}

// A task whose result file can not be opened (a folder in its place) can not start: "开始" is off and the
// red line says why. One that another running copy holds keeps "开始": its next start opens the file again.
TEST_F(CrawlWindowTest, ATaskWhoseResultFileCanNotBeOpenedCanNotStart) {
  const std::string blockedPath = Dir.Str() + "/blocked/";
  std::filesystem::create_directories(blockedPath + "Output.Dat");
  TFakeTask blocked(blockedPath);
  TTestCrawlWindow blockedWindow(&blocked, blockedPath);
  EXPECT_FALSE(blockedWindow.StartAction()->isEnabled());
  EXPECT_TRUE(blockedWindow.Label("lbl_TaskError").startsWith(UITexts::TaskCannotOpen)) << blockedWindow.Label("lbl_TaskError").toStdString();
  EXPECT_TRUE(blockedWindow.Child<QAction>("act_ExportCSV")->isEnabled());

  const std::string heldPath = Dir.Str() + "/held/";
  std::filesystem::create_directories(heldPath);
  TDataOutputCSVFile holder(heldPath, TestInitOriginType());
  TFakeTask held(heldPath);
  TTestCrawlWindow heldWindow(&held, heldPath);
  EXPECT_TRUE(heldWindow.StartAction()->isEnabled());
  EXPECT_TRUE(heldWindow.Label("lbl_TaskError").startsWith(UITexts::TaskInUseElsewhere));
}

// A tab closed from behind (a middle click on it while another tab is in front) comes to the front while
// its question is asked; the tab the user was looking at is in front again afterwards, whatever the answer.
TEST_F(CrawlWindowTest, ATabClosedFromBehindComesToTheFrontWhileItAsks) {
  const std::string askedPath = Dir.Str() + "/asked/";
  std::filesystem::create_directories(askedPath);
  WriteFileBytes(askedPath + "Output.Dat", BOM + "\"a@b.test\",,\"http://b.test/\",\"T\",\"http://b.test/\",1\r\n");
  TFakeTask asked(askedPath);
  QMdiArea area;
  area.setViewMode(QMdiArea::TabbedView);
  area.setTabsClosable(true);
  area.resize(800, 600);
  auto* askedWindow = new TTestCrawlWindow(&asked, askedPath);
  QMdiSubWindow* askedSub = area.addSubWindow(askedWindow);
  askedSub->setAttribute(Qt::WA_DeleteOnClose);
  QMdiSubWindow* frontSub = area.addSubWindow(new TTestCrawlWindow(Task.get(), Path));
  area.show();
  askedSub->showMaximized();
  frontSub->showMaximized();
  area.setActiveSubWindow(frontSub);
  ASSERT_EQ(area.currentSubWindow(), frontSub);

  class TWatchingBoxes final : public IMessageBoxes {
  public:
    explicit TWatchingBoxes(QMdiArea& area) : FArea(area) {}
    void Info(const std::string&) override {}
    void Error(const std::string&) override {}
    void Warning(const std::string&) override {}
    int Confirm(const std::string&, int) override {
      InFront.push_back(FArea.currentSubWindow());
      return Answer;
    }
    void Alert(const std::string&, const std::string&) override {}
    std::vector<QMdiSubWindow*> InFront;
    int Answer = mrNo;

  private:
    QMdiArea& FArea;
  };
  auto boxes = std::make_shared<TWatchingBoxes>(area);
  const auto previous = SetMessageBoxes(boxes);
  auto* tabs = area.findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  for (const int answer : {mrNo, mrYes}) {
    SCOPED_TRACE(answer == mrYes ? "yes" : "no");
    boxes->Answer = answer;
    QTest::mouseClick(tabs, Qt::MiddleButton, {}, tabs->tabRect(0).center());
    PumpUi([] { return false; }, 100);
    ASSERT_FALSE(boxes->InFront.empty());
    EXPECT_EQ(boxes->InFront.back(), askedSub) << "the tab asked about is in front while it asks";
    EXPECT_EQ(area.currentSubWindow(), frontSub) << "the tab the user looked at is in front again";
  }
  EXPECT_EQ(boxes->InFront.size(), 2u);
  EXPECT_EQ(area.subWindowList().size(), 1);
  SetMessageBoxes(previous);
}

// "导出" opens its dialog in the user's documents folder (never the folder the program was started from),
// then in the folder of the last export; a name typed without a suffix gets ".csv".
TEST_F(CrawlWindowTest, TheExportDialogOpensInTheDocumentsFolderAndAddsTheSuffix) {
  SetSaveFileAsker({});
  const std::string documents = GetQoroPath().GetDocumentsRoot();
  std::filesystem::create_directories(documents);
  const std::filesystem::path elsewhere = Dir.Path() / "exports";
  std::filesystem::create_directories(elsewhere);
  const std::string exportedPath = Dir.Str() + "/exported/";
  std::filesystem::create_directories(exportedPath);
  TFakeTask exported(exportedPath);
  std::vector<std::string> openedIn;
  std::string typed;
  TModalDriver<QFileDialog> driver([&](QFileDialog& dialog) {
    openedIn.push_back(dialog.directory().absolutePath().toStdString());
    dialog.findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(typed));
    static_cast<QDialog&>(dialog).accept(); // the file dialog's own accept, as its button calls it
    return true;
  });
  typed = (elsewhere / "noext").string();
  TaskWindow::ExportCSV(nullptr, exported, "0001.csv");
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "noext.csv"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "noext"));
  TModalDriver<QFileDialog> again([&](QFileDialog& dialog) {
    openedIn.push_back(dialog.directory().absolutePath().toStdString());
    dialog.findChild<QLineEdit*>("fileNameEdit")->setText("second");
    static_cast<QDialog&>(dialog).accept(); // the file dialog's own accept, as its button calls it
    return true;
  });
  TaskWindow::ExportCSV(nullptr, exported, "0001.csv");
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "second.csv"));
  ASSERT_EQ(openedIn.size(), 2u);
  EXPECT_EQ(std::filesystem::path(openedIn[0]), std::filesystem::path(documents).lexically_normal().parent_path());
  EXPECT_EQ(std::filesystem::path(openedIn[1]), elsewhere);
}

TEST_F(CrawlWindowTest, BusEventsFromAnyThreadFillTheDownloadListAndTheGeneralLog) {
  auto window = NewWindow();
  auto* list = window->Child<QListWidget>("lst_Download");
  std::thread worker([] {
    for (int no : {50, 3, -1, Tfrm_FromWeb::MaxDownloadLines}) {
      auto event = NewDownloadPageStatusEvent();
      event->SetThreadNo(no);
      event->SetMessage("http://x.test/" + std::to_string(no));
      GlobalEventBus().Post(event);
    }
    auto search = NewSearchEngineStatusEvent();
    search->SetMessage("Remove search engine Bing.");
    GlobalEventBus().Post(search);
  });
  worker.join();
  PumpUi([] { return TestMainThread()->PendingCount() == 0; });
  ASSERT_EQ(list->count(), 51);
  const std::regex line(R"((\d+) (.+) (http://x\.test/\d+))");
  for (int no : {50, 3}) {
    std::smatch match;
    const std::string text = list->item(no)->text().toStdString();
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    EXPECT_EQ(match[1].str(), std::to_string(no));
    EXPECT_EQ(match[3].str(), "http://x.test/" + std::to_string(no));
  }
  for (int i = 0; i < 51; ++i) {
    if (i != 3 && i != 50) {
      EXPECT_TRUE(list->item(i)->text().isEmpty()) << i;
    }
  }
  EXPECT_EQ(window->Memo("mem_Log"), "Remove search engine Bing.");
  // A worker's next line replaces its line, also when it comes right after the last redraw.
  std::thread next([] {
    auto event = NewDownloadPageStatusEvent();
    event->SetThreadNo(3);
    event->SetMessage("http://x.test/next");
    GlobalEventBus().Post(event);
  });
  next.join();
  ASSERT_TRUE(PumpUi([&] { return list->item(3)->text().endsWith("http://x.test/next"); }));
  EXPECT_EQ(list->count(), 51);
  EXPECT_TRUE(list->item(50)->text().endsWith("http://x.test/50"));
  // The general log starts again once it holds 5000 lines.
  QStringList full;
  for (int i = 0; i < 5000; ++i)
    full << QString::number(i);
  window->Child<QPlainTextEdit>("mem_Log")->setPlainText(full.join('\n'));
  std::thread engine([] {
    auto search = NewSearchEngineStatusEvent();
    search->SetMessage("No SearchEngine engine available. Over");
    GlobalEventBus().Post(search);
  });
  engine.join();
  PumpUi([] { return TestMainThread()->PendingCount() == 0; });
  EXPECT_EQ(window->Memo("mem_Log"), "No SearchEngine engine available. Over");
  EXPECT_EQ(Tfrm_FromWeb::DownloadLine(7, std::chrono::system_clock::time_point{}, "msg").left(2), "7 ");
}

TEST_F(CrawlWindowTest, WithLogDetailsOffTheDetailLogsStillShowTheStatusLines) {
  auto window = NewWindow(false);
  EXPECT_EQ(Task->ParamCalls, 1);
  EXPECT_FALSE(Task->Param.FOriginalURLs);
  EXPECT_FALSE(Task->Param.FURLs);
  EXPECT_FALSE(Task->Param.FPages);
  EXPECT_TRUE(Task->Param.FResults);
  ASSERT_TRUE(Task->Param.FLogProc);
  Task->Param.FLogProc("a log line of the task");
  window->TaskStatusChanged(ts_Running);
  window->TaskModuleStatusChanged(mt_URLFilter, ms_StartProcessing);
  window->SettleLogs();
  EXPECT_TRUE(window->Memo("mem_OriginalURLLog").contains("Digging engine: running"));
  EXPECT_TRUE(window->Memo("mem_URLLog").contains("URL Filter: start processing"));
  EXPECT_TRUE(window->Memo("mem_Log").contains("a log line of the task"));

  auto detailed = NewWindow(true);
  EXPECT_TRUE(Task->Param.FOriginalURLs && Task->Param.FURLs && Task->Param.FPages && Task->Param.FResults);
}

// A Stop that waits on the main thread for a background thread which reports before it ends (as a
// searching loop does) must not wait for the main thread in turn.
TEST_F(CrawlWindowTest, StopWaitingForAReportingThreadDoesNotDeadlock) {
  auto window = NewWindow();
  Task->SetTaskStatus(ts_Running);
  Task->OnStop = [this] {
    std::thread loop([this] {
      auto event = NewSearchEngineStatusEvent();
      event->SetMessage("Search Engine can not get urls.");
      GlobalEventBus().Post(event);
      auto download = NewDownloadPageStatusEvent();
      download->SetThreadNo(0);
      download->SetMessage("stopped");
      GlobalEventBus().Post(download);
      Task->RaiseModuleStatus(mt_DownloadPage, ms_Stopped);
    });
    loop.join(); // the stopping thread blocks here, serving nothing
  };
  window->StopAction()->trigger();
  ASSERT_TRUE(PumpUi([&] { return !window->TaskCallRunning(); }));
  EXPECT_EQ(Task->Stops, 1);
  window->SettleLogs();
  EXPECT_EQ(window->AppliedTaskStatus(), ts_Stopping);
  EXPECT_EQ(window->Memo("mem_Log"), "Search Engine can not get urls.");
  EXPECT_EQ(window->Label("lbl_DownloadPage"), "stopped");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(CrawlWindowTest, StopWithoutATaskIsAnAssertionAndTheCursorComesBack) {
  auto window = NewWindow();
  Task->OnStop = [] { throw std::runtime_error("stop failed"); };
  window->act_StopExecute();
  ASSERT_TRUE(PumpUi([&] { return !window->TaskCallRunning(); }));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  const auto calls = Boxes->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, TScriptedMessageBoxes::mkError);
  EXPECT_EQ(calls[0].Text, "stop failed");
  window->DropTask();
  try {
    window->act_StopExecute();
    FAIL() << "no assertion";
  } catch (const TAssertionError& error) {
    EXPECT_STREQ(error.what(), "CurrentTask is null");
  }
  window->Timer_GetStatusTimer(); // nothing to show, nothing fails
}

// 停止 runs the task's Stop on a worker: the window's event loop goes on meanwhile (a timer keeps firing),
// the actions are off, a second click does nothing and a close is answered as stopping. Once the call has
// ended the window shows the task's own status.
TEST_F(CrawlWindowTest, StopRunsBesideTheEventLoopAndACloseMeanwhileIsAnsweredAsStopping) {
  auto window = NewWindow();
  window->show();
  Task->SetTaskStatus(ts_Running);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  std::atomic<int> ticksSeen{-1};
  std::atomic<bool> onMainThread{true};
  Task->OnStop = [&] {
    onMainThread = MainThread().isMainThread();
    // Stays in Stop until the window's timer has fired a few times (or gives up after a while).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && ticksSeen.load() < 3)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  window->StopAction()->trigger();
  EXPECT_TRUE(window->TaskCallRunning());
  EXPECT_FALSE(window->StartAction()->isEnabled());
  EXPECT_FALSE(window->StopAction()->isEnabled());
  EXPECT_FALSE(window->ExportAction()->isEnabled());
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  window->act_StopExecute(); // a second Stop while the first runs is not taken
  EXPECT_FALSE(window->close());
  ASSERT_TRUE(PumpUi([&] {
    ticksSeen = ticks;
    return !window->TaskCallRunning();
  }, 30000));
  EXPECT_GE(ticksSeen.load(), 3) << "the event loop stood still while Stop ran";
  EXPECT_FALSE(onMainThread.load());
  EXPECT_EQ(Task->Stops, 1);
  const auto calls = Boxes->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, TScriptedMessageBoxes::mkAlert);
  EXPECT_EQ(calls[0].Text, "任务正在停止，请稍等。");
  // The task is stopping: the window says so until the task has stopped, and then 开始 is on.
  EXPECT_EQ(window->AppliedTaskStatus(), ts_Stopping);
  EXPECT_FALSE(window->StartAction()->isEnabled());
  EXPECT_FALSE(window->StopAction()->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  std::thread finisher([&] { Task->SetTaskStatus(ts_Stopped); });
  finisher.join();
  ASSERT_TRUE(PumpUi([&] { return window->AppliedTaskStatus() == ts_Stopped; }));
  EXPECT_TRUE(window->StartAction()->isEnabled());
  EXPECT_FALSE(window->StopAction()->isEnabled());
}

// A window destroyed while its Stop still runs (the program never closes one then, but a destruction must
// hold all the same): the destruction waits for the call, serving the main thread's queue for it, and the
// call's end finds no window.
TEST_F(CrawlWindowTest, AWindowDestroyedWhileItsCallRunsWaitsForTheCall) {
  auto window = NewWindow();
  Task->SetTaskStatus(ts_Running);
  std::atomic<bool> ranOnMain{false};
  Task->OnStop = [&] { MainThread().invoke([&] { ranOnMain = true; }); };
  window->StopAction()->trigger();
  ASSERT_TRUE(window->TaskCallRunning());
  window.reset();
  EXPECT_TRUE(ranOnMain.load());
  EXPECT_EQ(Task->Stops, 1);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  PumpUi([] { return TestMainThread()->PendingCount() == 0; });
  EXPECT_TRUE(Boxes->Calls().empty());
}

// A crawl window in a tab whose teardown waits for a thread of its own (as its logs' writers do): the
// tab and the window are both scheduled for deletion when the tab closes, and the wait inside the
// window's deletion must not let the tab's deletion run, which would delete the half-destroyed window
// again.
TEST_F(CrawlWindowTest, ATabWhoseWindowWaitsInItsTeardownIsDeletedOnce) {
  // The program's main thread on Qt's event loop; it stays for the rest of the test program.
  static const auto* programMainThread = new std::shared_ptr<TQtMainThread>(std::make_shared<TQtMainThread>());
  InstallMainThread(*programMainThread);
  struct TRestore {
    ~TRestore() { InstallMainThread(TestMainThread()); }
  } restore;

  // Waits in its destructor, serving the main thread, until a thread of its own is done; notes whether the
  // tab was deleted meanwhile.
  class TWaitsWhenDestroyed final : public QObject {
  public:
    TWaitsWhenDestroyed(QObject* parent, bool& tabDeletedInside) : QObject(parent), FTabDeletedInside(tabDeletedInside) {}
    QPointer<QObject> Tab;
    ~TWaitsWhenDestroyed() override {
      std::atomic<bool> done{false};
      std::thread worker([&] {
        MainThread().invoke([] {}); // needs the main thread once before it ends
        done = true;
      });
      PubFunc::WaitFor(30, "the teardown of a test window", [&] { return done.load(); });
      worker.join();
      FTabDeletedInside = Tab.isNull();
    }

  private:
    bool& FTabDeletedInside;
  };
  bool tabDeletedInside = false;

  std::vector<std::unique_ptr<TFakeTask>> tasks;
  QMdiArea area;
  area.setViewMode(QMdiArea::TabbedView);
  area.show();
  QPointer<QMdiSubWindow> tabs[2];
  QPointer<TTestCrawlWindow> windows[2];
  for (int i = 0; i < 2; ++i) {
    tasks.push_back(std::make_unique<TFakeTask>(Dir.Str() + "/tab" + std::to_string(i) + "/"));
    auto* window = new TTestCrawlWindow(tasks.back().get(), Dir.Str() + "/tab" + std::to_string(i) + "/");
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* waits = new TWaitsWhenDestroyed(window, tabDeletedInside);
    windows[i] = window;
    tabs[i] = area.addSubWindow(window);
    waits->Tab = tabs[i];
    tabs[i]->setAttribute(Qt::WA_DeleteOnClose);
    tabs[i]->showMaximized();
  }
  // The window closes, then its tab: both deletions wait for the event loop, the window's first.
  ASSERT_TRUE(windows[0]->close());
  ASSERT_TRUE(tabs[0]->close());
  ASSERT_FALSE(windows[0].isNull());
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (tabs[0].isNull() && windows[0].isNull())
      loop.quit();
  });
  check.start(5);
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_TRUE(tabs[0].isNull());
  EXPECT_TRUE(windows[0].isNull());
  EXPECT_FALSE(tabDeletedInside) << "the tab was deleted inside its window's teardown";
  ASSERT_FALSE(windows[1].isNull());
  EXPECT_EQ(area.subWindowList().size(), 1);
  EXPECT_TRUE(Boxes->Calls().empty());
}

// A real crawl task over a small local site, started and followed by its window to the end.
class CrawlWindowRunTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestQtApp();
    for (int i = 0; i < 6; ++i) {
      const std::string next = i < 5 ? "<a href=\"/p" + std::to_string(i + 1) + ".html\">next</a>" : "";
      Site.ServeBody("/p" + std::to_string(i) + ".html",
                     "<html><head><title>页面" + std::to_string(i) + "</title></head><body>联系 m" + std::to_string(i) +
                         "@site.test " + next + "</body></html>");
    }
  }
  std::unique_ptr<TSeedListTask> MakeTask(const std::string& folder) {
    auto task = std::make_unique<TSeedListTask>(folder, TDataProcessTask::NetWorkerFactory(), std::vector<std::string>{Site.URL("/p0.html")});
    task->SetFinishPollMs(20);
    TURLFilterParam filter;
    TDownloadPageParam download;
    download.SetThreadCount(2);
    download.SetNetTimeOut(5000);
    TPageAnalyseParam analyse;
    analyse.SetScanMaxDepth(9);
    analyse.SetMaxLinkInPage(20);
    task->DataProcessTask().SetRunParam(filter, download, analyse);
    return task;
  }

  TFixtureServer Site;
  TTempDir Dir;
  TScriptedBoxesScope Boxes;
};

TEST_F(CrawlWindowRunTest, AWindowRunsItsTaskToTheEndAndKeepsWhatItShowed) {
  const std::string folder = Dir.Str() + "/run/";
  auto task = MakeTask(folder);
  QStringList firstRows;
  {
    TTestCrawlWindow window(task.get(), folder);
    window.show();
    window.StartAction()->trigger();
    ASSERT_TRUE(PumpUi([&] { return window.AppliedTaskStatus() == ts_Stopped; }, 60000));
    task->JoinFinisher();
    window.SettleLogs();

    EXPECT_TRUE(window.StartAction()->isEnabled());
    EXPECT_FALSE(window.StopAction()->isEnabled());
    EXPECT_TRUE(window.ExportAction()->isEnabled());
    auto* list = window.Child<QTreeView>("lst_Result");
    EXPECT_FALSE(list->isHidden());
    const auto& rows = qobject_cast<TResultTableModel*>(list->model())->Rows();
    ASSERT_EQ(rows.size(), 6u);
    ASSERT_EQ(task->GetResultCount(), 6);
    for (const QStringList& row : rows) {
      ASSERT_EQ(row.size(), 5);
      firstRows << row.join('|');
      const int page = row[0].mid(1, 1).toInt();
      EXPECT_EQ(row[0], QString("m%1@site.test").arg(page));
      EXPECT_EQ(row[1], QString::fromStdString(Site.URL("/p" + std::to_string(page) + ".html")));
      EXPECT_EQ(row[2], QString::fromUtf8("页面") + QString::number(page));
      EXPECT_EQ(row[4], QString::number(page + 1)); // depth + 1
    }
    // The origin column is the registered start-URL kind's (the program's own when it is linked in).
    const QString originTitle = QString::fromStdString(TestInitOriginType().GetTitles().at(0));
    EXPECT_EQ(qobject_cast<TResultTableModel*>(list->model())->Columns(), (QStringList{"Email", "URL", "标题", originTitle, "深度"}));

    window.Timer_GetStatusTimer();
    EXPECT_EQ(window.Label("lbl_ResultCount"), "6");
    EXPECT_EQ(window.Label("lbl_PageCount"), "6");
    EXPECT_EQ(window.Label("lbl_ErrorPageCount"), "0");
    EXPECT_TRUE(std::regex_match(window.Label("lbl_URLCacheCount").toStdString(), std::regex(R"(0/\d+)")));
    EXPECT_EQ(window.Label("lbl_DigTask"), "stopped");
    EXPECT_EQ(window.Label("lbl_URLFilter"), "stopped");
    EXPECT_EQ(window.Label("lbl_PageAnalyse"), "stopped");
    const QString original = window.Memo("mem_OriginalURLLog");
    EXPECT_TRUE(original.contains("Digging engine: running")) << original.toStdString();
    EXPECT_TRUE(original.contains("Digging engine: stopped"));
    EXPECT_TRUE(window.Memo("mem_URLLog").contains("URL Filter: start processing"));
    EXPECT_TRUE(window.Memo("mem_PageLog").contains("Download Page: start processing"));
    EXPECT_EQ(window.SaveTaskCalls, 1);
    EXPECT_TRUE(Boxes->Calls().empty());
    Boxes->AnswerNext(mrYes); // closing deletes the six results: asked first, No by default
    EXPECT_TRUE(window.close());
    ASSERT_EQ(Boxes->Calls().size(), 1u);
    EXPECT_EQ(Boxes->Calls()[0].Kind, TScriptedMessageBoxes::mkConfirm);
    EXPECT_EQ(Boxes->Calls()[0].Text, Tfrm_FromWeb::DeleteTaskQuestion("", 6));
    EXPECT_EQ(Boxes->Calls()[0].DefaultAnswer, mrNo);
  }
  EXPECT_EQ(FileLines(ReadFileBytes(folder + "lst_Result")).size(), 6u);

  // The program again: a new window of the same task shows the saved rows and logs.
  TTestCrawlWindow reopened(task.get(), folder);
  reopened.LoadViews(folder);
  QStringList loaded;
  for (const QStringList& row : qobject_cast<TResultTableModel*>(reopened.Child<QTreeView>("lst_Result")->model())->Rows())
    loaded << row.join('|');
  EXPECT_EQ(loaded, firstRows);
  EXPECT_FALSE(reopened.Child<QTreeView>("lst_Result")->isHidden());
  EXPECT_EQ(reopened.Label("lbl_ResultCount"), "6");
  EXPECT_TRUE(reopened.Memo("mem_OriginalURLLog").contains("Digging engine: running"));
}

// A full disk: the tab says in red above its results why they cannot be written and, once the run has
// ended, how many wait in memory and what becomes of them; it lists and counts none of them. A start once
// there is room writes them first, the red line goes and every result is listed and counted once.
TEST_F(CrawlWindowRunTest, WhileResultsCannotBeWrittenTheTabSaysWhyInRed) {
  TFullDisk disk;
  const std::string folder = Dir.Str() + "/full/";
  auto task = MakeTask(folder);
  TTestCrawlWindow window(task.get(), folder);
  window.show();
  auto* red = window.Child<QLabel>("lbl_TaskError");
  const auto rows = [&] { return qobject_cast<TResultTableModel*>(window.Child<QTreeView>("lst_Result")->model())->Rows().size(); };
  disk.Fill();
  window.StartAction()->trigger();
  ASSERT_TRUE(PumpUi([&] { return window.AppliedTaskStatus() == ts_Stopped; }, 60000));
  task->JoinFinisher();
  window.Timer_GetStatusTimer();
  EXPECT_FALSE(red->isHidden());
  // The cause in the user's words; the log keeps the system's.
  EXPECT_EQ(red->text(), QString::fromUtf8(UITexts::TaskResultsWaiting).arg(6) +
                            QString::fromStdString("无法读写文件 \"" + folder + "Output.Dat\"：磁盘已满。"));
  EXPECT_NE(task->DataProcessTask().ResultFile().WriteError().find("No space left on device"), std::string::npos);
  EXPECT_EQ(window.Label("lbl_ResultCount"), "0");
  EXPECT_EQ(rows(), 0u);

  disk.Free();
  window.StartAction()->trigger();
  ASSERT_TRUE(PumpUi([&] { return window.AppliedTaskStatus() == ts_Stopped; }, 60000));
  task->JoinFinisher();
  window.SettleLogs();
  window.Timer_GetStatusTimer();
  EXPECT_TRUE(red->isHidden());
  EXPECT_EQ(window.Label("lbl_ResultCount"), "6");
  EXPECT_EQ(rows(), 6u);
  Boxes->AnswerNext(mrYes); // closing deletes the six results: asked first, No by default
  EXPECT_TRUE(window.close());
}

} // namespace
