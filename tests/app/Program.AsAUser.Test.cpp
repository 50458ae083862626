// The program as built, started from its build folder the way a user starts it: a home folder of its own
// and nothing else set (no folder overrides, no time zone, no list-file folder), on a desktop with a
// window manager (the tests' display: openbox on a private Xvfb; off-screen only where no display can be
// had). A small driver loaded into it (driver/ProgramDriver.cpp) clicks through the ribbon, the task
// dialogs, the tabs and the message boxes as a user would; the test reads what the program left in the
// user's documents folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FixtureServer.h"
#include "FromURL.Task.Param.h"
#include "SearchEngineTask.Param.h"
#include "TestDisplay.h"
#include "TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct TRun {
  int ExitCode = -1;
  std::string DriveLog;
};

class ProgramAsAUserTest : public ::testing::Test {
protected:
  // Starts `program` with `arguments` in `workingFolder`, driven by `drive`, and waits for it to end.
  TRun Run(const fs::path& program, const std::vector<std::string>& arguments, const std::string& drive,
           const fs::path& workingFolder) {
    const fs::path driveLog = home.Path() / ("drive-" + std::to_string(++runs) + ".log");
    const std::string display = TestDisplay();
    std::vector<std::string> env = {"HOME=" + home.Str(), "LANG=C.UTF-8",
                                    display.empty() ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM=xcb",
                                    std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
                                    std::string("LD_PRELOAD=") + QORO_DRIVER_FILE, "QORO_DRIVE=" + drive,
                                    "QORO_DRIVE_LOG=" + driveLog.string()};
    if (!display.empty())
      env.push_back("DISPLAY=" + display);
    for (const char* passOn : {"QORO_SCREENSHOT_DIR", "TSAN_OPTIONS"})
      if (const char* value = getenv(passOn))
        env.push_back(std::string(passOn) + "=" + value);
    std::vector<std::string> args = {program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());

    std::vector<char*> argv, envp;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    TRun run;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program << ": " << spawned;
      return run;
    }
    // A program that hangs fails the test instead of the suite's time limit.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end; its steps: " << ReadLog(driveLog);
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.DriveLog = ReadLog(driveLog);
    return run;
  }

  static std::string ReadLog(const fs::path& file) { return fs::exists(file) ? ReadFileBytes(file) : std::string(); }

  fs::path DataFolder() const { return home.Path() / "Documents" / "QoroVentrisk" / "Data"; }

  // A copy of the program of its own, with its list files: its log files and a crash report land beside it.
  fs::path ProgramCopy() {
    const fs::path bin = home.Path() / "bin";
    if (!fs::exists(bin / "qoroventrisk")) {
      fs::create_directories(bin);
      fs::copy_file(QORO_PROGRAM_FILE, bin / "qoroventrisk");
      fs::copy(fs::path(QORO_PROGRAM_FILE).parent_path() / "config", bin / "config", fs::copy_options::recursive);
    }
    return bin / "qoroventrisk";
  }
  std::string CrashReport() const { return ReadLog(home.Path() / "bin" / "qoroventrisk.crash.log"); }

  // The steps the drive log must hold, in this order.
  static void ExpectSteps(const std::string& log, const std::vector<std::string>& steps) {
    size_t at = 0;
    for (const std::string& step : steps) {
      const size_t found = log.find(step, at);
      ASSERT_NE(found, std::string::npos) << "missing \"" << step << "\" after position " << at << " in:\n" << log;
      at = found + step.size();
    }
  }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
      ++n;
    return n;
  }
  std::vector<std::string> TaskFolders(const std::string& kind) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(DataFolder() / kind, ec))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every "Output.Dat" below a folder, as one text.
  static std::string Results(const fs::path& folder) {
    std::string all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename() == "Output.Dat")
        all += ReadFileBytes(it->path());
    return all;
  }

  TTempDir home;
  int runs = 0;
};

TEST_F(ProgramAsAUserTest, ASiteScanMadeThroughItsDialogCollectsTheSitesAddresses) {
  TFixtureServer site;
  site.ServeBody("/shop/index.html", "<html><body>sales@shop.test <a href=\"/shop/contact.html\">contact</a>"
                                     " <a href=\"/shop/catalogue.pdf\">catalogue</a></body></html>");
  site.ServeBody("/shop/contact.html", "<html><body>联系我们 info@shop.test</body></html>");
  site.ServeBody("/shop/catalogue.pdf", "%PDF-1.4 pdf@shop.test");

  const TRun run = Run(QORO_PROGRAM_FILE, {}, "scan " + site.URL("/shop/index.html"), home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("task ended"), std::string::npos) << run.DriveLog;
  EXPECT_EQ(run.DriveLog.find("message:"), std::string::npos) << run.DriveLog;

  const std::string results = ReadLog(DataFolder() / "FromURL" / "0001" / "Output.Dat");
  EXPECT_NE(results.find("sales@shop.test"), std::string::npos) << results;
  EXPECT_NE(results.find("info@shop.test"), std::string::npos) << results;
  // The shipped exclude list keeps documents out of the crawl.
  EXPECT_EQ(results.find("pdf@shop.test"), std::string::npos) << results;
  for (const auto& request : site.Requests())
    EXPECT_EQ(request.Path.find(".pdf"), std::string::npos) << request.Path;
}

TEST_F(ProgramAsAUserTest, ADebugSearchMadeThroughItsDialogListsTheMockEnginesAddresses) {
  const TRun run = Run(QORO_PROGRAM_FILE, {"/debug"}, "search motor 1", home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("stop clicked"), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("task ended"), std::string::npos) << run.DriveLog;
  const std::string results = Results(DataFolder() / "SearchEngine");
  EXPECT_NE(results.find("@qoro-mock.com"), std::string::npos) << results;
}

// A program copied somewhere without its list files: "开始" says which file is missing, and the dialog
// stays open with what the user typed.
TEST_F(ProgramAsAUserTest, WithoutItsListFilesTheDialogSaysSoAndKeepsTheInput) {
  const fs::path bin = home.Path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(QORO_PROGRAM_FILE, bin / "qoroventrisk");
  const TRun run = Run(bin / "qoroventrisk", {}, "scan-refused http://127.0.0.1:9/", home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("message: Can not found file config\\ExcludeHrefs.cfg"), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("typed text kept"), std::string::npos) << run.DriveLog;
  EXPECT_FALSE(fs::exists(DataFolder() / "FromURL" / "0001")) << "no task is made";
}

// The program as built, closed again and again with saved site-scan tasks in their tabs (their counters
// running): it always ends with 0 and leaves no crash report.
TEST_F(ProgramAsAUserTest, ClosingWithSavedTasksEndsCleanlyEveryTime) {
  const fs::path bin = home.Path() / "bin";
  fs::create_directories(bin);
  // A copy of its own: the log files and a crash report would land beside it.
  fs::copy_file(QORO_PROGRAM_FILE, bin / "qoroventrisk");
  for (const int tasks : {2, 5}) {
    for (int i = 1; i <= tasks; ++i) {
      const std::string number = std::to_string(i);
      const fs::path folder = DataFolder() / "FromURL" / (std::string(4 - number.size(), '0') + number);
      fs::create_directories(folder);
      TFromURLTaskRunParam param;
      param.SetInitURLs({"http://127.0.0.1:9/"});
      param.SaveToJsonFile((folder / "param.json").string());
    }
    for (int run = 0; run < 5; ++run) {
      SCOPED_TRACE(std::to_string(tasks) + " tasks, run " + std::to_string(run));
      const TRun closed = Run(bin / "qoroventrisk", {}, "close", home.Path());
      EXPECT_EQ(closed.ExitCode, 0) << closed.DriveLog;
      EXPECT_NE(closed.DriveLog.find("main window closed"), std::string::npos) << closed.DriveLog;
      ASSERT_FALSE(fs::exists(bin / "qoroventrisk.crash.log")) << ReadFileBytes(bin / "qoroventrisk.crash.log");
    }
  }
}

// Tabs of site-scan tasks that have run, closed with their close buttons: of two tabs the first (not the
// active one), of three the middle one and then the active one, and, right after a restart, both saved
// ones. Each close asks first (the task holds results), deletes that task alone, and the program goes on;
// every run ends with 0 and no crash report.
TEST_F(ProgramAsAUserTest, ClosingTabsOfTasksThatRanKeepsTheProgramRunning) {
  TFixtureServer site;
  for (int i = 1; i <= 4; ++i)
    site.ServeBody("/site" + std::to_string(i) + ".html", "<html><body>info" + std::to_string(i) + "@shop.test</body></html>");
  const auto url = [&](int i) { return site.URL("/site" + std::to_string(i) + ".html"); };
  const fs::path program = ProgramCopy();
  const std::string question = "关闭此任务将删除它的全部结果（1 条）：\n";

  const TRun two = Run(program, {}, "scan " + url(1) + "; scan " + url(2) + "; close-tab first", home.Path());
  EXPECT_EQ(two.ExitCode, 0) << two.DriveLog;
  ExpectSteps(two.DriveLog, {"task ended, rows 1", "task ended, rows 1", "close clicked on tab 1 of 2", "question: " + question + url(1),
                             "tab closed, 1 left", "main window closed"});
  ASSERT_EQ(CrashReport(), "");
  EXPECT_EQ(TaskFolders("FromURL"), (std::vector<std::string>{"0002"}));

  const TRun three = Run(program, {}, "tabs 1; scan " + url(3) + "; scan " + url(4) + "; close-tab middle; close-tab active", home.Path());
  EXPECT_EQ(three.ExitCode, 0) << three.DriveLog;
  ExpectSteps(three.DriveLog, {"tabs 1", "task ended", "task ended", "close clicked on tab 2 of 3", "question: " + question,
                               "tab closed, 2 left", "close clicked on tab", "question: " + question, "tab closed, 1 left",
                               "main window closed"});
  ASSERT_EQ(CrashReport(), "");
  EXPECT_EQ(TaskFolders("FromURL").size(), 1u);

  const TRun restarted = Run(program, {}, "scan " + url(1) + "; close", home.Path());
  EXPECT_EQ(restarted.ExitCode, 0) << restarted.DriveLog;
  const TRun closedAtOnce = Run(program, {}, "tabs 2; close-tab first; close-tab active", home.Path());
  EXPECT_EQ(closedAtOnce.ExitCode, 0) << closedAtOnce.DriveLog;
  ExpectSteps(closedAtOnce.DriveLog, {"tabs 2", "close clicked on tab 1 of 2", "question: " + question, "tab closed, 1 left",
                                      "close clicked on tab 1 of 1", "question: " + question, "tab closed, 0 left", "main window closed"});
  ASSERT_EQ(CrashReport(), "");
  EXPECT_TRUE(TaskFolders("FromURL").empty());
}

// Five tabs of tasks that have run: the middle, the first and the active one closed in turn.
TEST_F(ProgramAsAUserTest, ClosingThreeOfFiveTabsKeepsTheProgramRunning) {
  TFixtureServer site;
  site.ServeBody("/shop.html", "<html><body>sales@shop.test</body></html>");
  const fs::path program = ProgramCopy();
  std::string drive;
  for (int i = 0; i < 5; ++i)
    drive += "scan " + site.URL("/shop.html") + "; ";
  drive += "close-tab middle; close-tab first; close-tab active";
  const TRun run = Run(program, {}, drive, home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  ExpectSteps(run.DriveLog, {"close clicked on tab 3 of 5", "tab closed, 4 left", "close clicked on tab 1 of 4", "tab closed, 3 left",
                             "close clicked on tab", "tab closed, 2 left", "main window closed"});
  EXPECT_EQ(Count(run.DriveLog, "question: "), 3) << run.DriveLog;
  ASSERT_EQ(CrashReport(), "");
  EXPECT_EQ(TaskFolders("FromURL").size(), 2u);
}

// "搜索引擎搜索" while the window of a search task of the general engines that holds results is open (the
// task as a run left it, run once more here): Yes closes it, after Yes to deleting its results, and then the
// new dialog is left with Esc or started with "开始" (a new task runs and is stopped).
// The program goes on and ends with 0 and no crash report.
class ProgramReplacingASearchTaskTest : public ProgramAsAUserTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProgramReplacingASearchTaskTest, KeepsTheProgramRunning) {
  const std::string how = GetParam();
  const fs::path program = ProgramCopy();
  // The engines' hosts answer nothing.
  std::string keys, values;
  for (const char* engine : {"Bing", "BingCN", "Baidu", "Sogou", "So"}) {
    keys += std::string(keys.empty() ? "" : ",") + "\"Host." + engine + "\"";
    values += std::string(values.empty() ? "" : ",") + "\"http://127.0.0.1:9\"";
  }
  fs::create_directories(DataFolder());
  WriteFileBytes(DataFolder() / "config.json", "{\"configDefault\":{\"keys\":[" + keys + "],\"values\":[" + values + "]}}");
  const fs::path folder = DataFolder() / "SearchEngine" / "Bing BingCN Baidu Sogou So";
  fs::create_directories(folder);
  TSearchEngineTaskRunParam param;
  TSearchEngineTypes types;
  for (TSearchEngineType type : TSearchEngineMisc::GeneralEngines)
    types.Include(type);
  param.SearchParam().SetSearchEngineTypes(types);
  param.SearchParam().SetKeywords({"shoes"});
  param.SaveToJsonFile((folder / "param.json").string());
  WriteFileBytes(folder / "Output.Dat", "a@shop.test,,\"http://shop.test/\",,,1\r\nb@shop.test,,\"http://shop.test/\",,,1\r\n");

  const TRun run = Run(program, {"/debug"}, "tabs 1; run-tab 0; replace-search " + how + " motor 1", home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  std::vector<std::string> steps{"tabs 1", "start clicked", "task ended", "ribbon clicked",
                                 "question: 搜索引擎采集已经运行，是否关闭之前的采集任务？",
                                 "question: 关闭此任务将删除它的全部结果（2 条）：\nshoes（必应国际、必应国内、百度、搜狗、360搜索）\n"};
  if (how == "esc")
    steps.insert(steps.end(), {"dialog escaped", "dialog closed"});
  else
    steps.insert(steps.end(), {"dialog started", "dialog closed", "stop clicked", "task ended"});
  steps.push_back("main window closed");
  ExpectSteps(run.DriveLog, steps);
  ASSERT_EQ(CrashReport(), "");
  EXPECT_EQ(TaskFolders("SearchEngine"), how == "esc" ? std::vector<std::string>{} : std::vector<std::string>{"Mock"});
}

INSTANTIATE_TEST_SUITE_P(EscOrStart, ProgramReplacingASearchTaskTest, ::testing::Values("esc", "start"));

} // namespace
