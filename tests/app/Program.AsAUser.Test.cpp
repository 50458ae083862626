// The program as built, started from its build folder the way a user starts it: a home folder of its own
// and nothing else set (no folder overrides, no time zone, no list-file folder). A small driver loaded into
// it (driver/ProgramDriver.cpp) clicks through the ribbon and the task dialog as a user would; the test reads what
// the program left in the user's documents folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FixtureServer.h"
#include "FromURL.Task.Param.h"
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
    std::vector<std::string> env = {"HOME=" + home.Str(), "LANG=C.UTF-8", "QT_QPA_PLATFORM=offscreen",
                                    std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
                                    std::string("LD_PRELOAD=") + QORO_DRIVER_FILE, "QORO_DRIVE=" + drive,
                                    "QORO_DRIVE_LOG=" + driveLog.string()};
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

// Named pipes where the program keeps its own files: a blocking open of one once held the program before
// its window came. It comes up, names each in its error log, closes and ends.
TEST_F(ProgramAsAUserTest, NamedPipesInPlaceOfItsOwnFilesHoldNothing) {
  const fs::path bin = home.Path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(QORO_PROGRAM_FILE, bin / "qoroventrisk");
  const fs::path tasks = DataFolder() / "FromURL";
  for (const char* id : {"0001", "0002"}) {
    fs::create_directories(tasks / id);
    TFromURLTaskRunParam param;
    param.SetInitURLs({"http://127.0.0.1:9/"});
    param.SaveToJsonFile((tasks / id / "param.json").string());
  }
  const std::vector<fs::path> pipes = {DataFolder() / "config.json",    tasks / "0001" / "param.json",
                                       tasks / "0002" / "lst_Result",   tasks / "0002" / "mem_PageLog",
                                       tasks / "0002" / "mem_URLLog",   tasks / "0002" / "mem_OriginalURLLog",
                                       DataFolder() / "AppUpdater.cfg"};
  for (const fs::path& pipe : pipes) {
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
  }
  const TRun closed = Run(bin / "qoroventrisk", {}, "close", home.Path());
  EXPECT_EQ(closed.ExitCode, 0) << closed.DriveLog;
  EXPECT_NE(closed.DriveLog.find("main window closed"), std::string::npos) << closed.DriveLog;
  std::string logs;
  for (const auto& entry : fs::directory_iterator(bin))
    if (entry.path().extension() == ".log")
      logs += ReadFileBytes(entry.path());
  // AppUpdater.cfg is read only when an update check runs; none is configured here.
  for (size_t i = 0; i + 1 < pipes.size(); ++i)
    EXPECT_NE(logs.find("\"" + pipes[i].string() + "\" is a named pipe"), std::string::npos) << pipes[i] << "\n" << logs;
}

} // namespace
