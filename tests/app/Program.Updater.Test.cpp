// The program as built, started as a user starts it (off-screen, or on the tests' display with a window
// manager when a user's hands are needed), with and without an update server: no update server is one
// information line and no error; a server that trickles its reply is given up at the check's deadline
// with a message while the program runs on; a failed check says so in Chinese; an offer nobody asked for
// waits while the user types in a dialog. Nothing outside the program's own folders is touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FixtureServer.h"
#include "TestDisplay.h"
#include "TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    entries[entry.path().string()] = std::to_string(entry.is_regular_file() ? entry.file_size() : 0) + " " +
                                     std::to_string(entry.last_write_time().time_since_epoch().count());
  return entries;
}

class ProgramUpdaterTest : public ::testing::Test {
protected:
  TTempDir root;
  fs::path Docs() const { return root.Path() / "docs"; }
  fs::path DataDir() const { return Docs() / "QoroVentrisk" / "Data"; }
  fs::path Logs() const { return root.Path() / "logs"; }
  fs::path Sibling() const { return Docs() / "Sibling"; }
  fs::path Work() const { return root.Path() / "work"; }
  pid_t child = -1;

  void SetUp() override {
    fs::create_directories(DataDir());
    fs::create_directories(Sibling() / "inner");
    fs::create_directories(Work());
    WriteFileBytes(Sibling() / "notes.txt", "the user's own file");
  }
  void TearDown() override {
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }
  void WriteConfig(const std::string& updateServer) {
    WriteFileBytes(DataDir() / "config.json",
                   "\xEF\xBB\xBF{\"configDefault\":{\"keys\":[\"Host.Update\"],\"values\":[\"" + updateServer + "\"]}}");
  }
  fs::path DriveLog() const { return root.Path() / "drive.log"; }
  // Starts the program in a clean environment of its own folders, off-screen; with drive steps (see
  // driver/ProgramDriver.cpp) the driver is loaded into it, on the tests' display when there is one.
  void Start(const std::string& drive = "") {
    const std::string display = drive.empty() ? "" : TestDisplay();
    std::vector<std::string> env = {"HOME=" + root.Str(),
                                    "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                    "LANG=C.UTF-8",
                                    display.empty() ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM=xcb",
                                    "QORO_APP_DIR=" + root.Str(),
                                    "QORO_DOCUMENTS_DIR=" + Docs().string(),
                                    "QORO_TEMP_DIR=" + root.Str(),
                                    "QORO_LOG_DIR=" + Logs().string(),
                                    "XDG_CACHE_HOME=" + (root.Path() / "cache").string(),
                                    "XDG_CONFIG_HOME=" + (root.Path() / "config").string(),
                                    "XDG_RUNTIME_DIR=" + (root.Path() / "run").string()};
    if (!drive.empty()) {
      env.push_back(std::string("LD_PRELOAD=") + QORO_DRIVER_FILE);
      env.push_back("QORO_DRIVE=" + drive);
      env.push_back("QORO_DRIVE_LOG=" + DriveLog().string());
      for (const char* passOn : {"QORO_SCREENSHOT_DIR", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(passOn))
          env.push_back(std::string(passOn) + "=" + value);
    }
    if (!display.empty())
      env.push_back("DISPLAY=" + display);
    fs::create_directories(root.Path() / "run");
    fs::permissions(root.Path() / "run", fs::perms::owner_all);
    std::vector<char*> envp;
    for (auto& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = QORO_PROGRAM_FILE;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, Work().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  std::string Log(const std::string& category) const {
    const fs::path file = Logs() / ("qoroventrisk.00." + category + ".log");
    return fs::exists(file) ? ReadFileBytes(file) : "";
  }
  // Waits for text in a category's log while the program runs; false when it ended or time ran out.
  bool WaitForLog(const std::string& category, const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Log(category).find(text) != std::string::npos)
        return true;
      if (::waitpid(child, nullptr, WNOHANG) == child) {
        child = -1;
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Waits for the program to end by itself: its exit code, or -1 (and it is killed) after the limit.
  int WaitForExit(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end)
        return -1;
      std::this_thread::sleep_for(50ms);
    }
    child = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Drive() const { return fs::exists(DriveLog()) ? ReadFileBytes(DriveLog()) : ""; }
  bool StillRunning() const { return child > 0 && ::kill(child, 0) == 0 && ::waitpid(child, nullptr, WNOHANG) == 0; }
};

TEST_F(ProgramUpdaterTest, NoUpdateServerIsAnInformationLineNotAnError) {
  const auto sibling = Snapshot(Sibling());
  Start();
  ASSERT_TRUE(WaitForLog("AppUpdater", "[INFO    ] No update server is configured", 90s)) << Log("Error");
  EXPECT_TRUE(StillRunning());
  EXPECT_EQ(Log("Error").find("update"), std::string::npos) << Log("Error");
  EXPECT_EQ(Snapshot(Sibling()), sibling);
  EXPECT_TRUE(fs::is_empty(Work()));
}

// The server sends one byte every 100 ms for a minute: the check gives up at its 30 s deadline and says
// so (the error box logs its line), and the program runs on.
TEST_F(ProgramUpdaterTest, ATricklingUpdateServerIsGivenUpAtTheDeadline) {
  TFixtureServer server;
  server.Route("GET", "/API/", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
      if (offset >= 600 || (offset > 0 && !server.SleepFor(100))) {
        sink.done();
        return true;
      }
      return sink.write(" ", 1);
    });
  });
  WriteConfig(server.BaseURL());
  const auto sibling = Snapshot(Sibling());
  Start();
  ASSERT_TRUE(WaitForLog("Error", "检查软件更新失败：\n更新服务器在 30 秒内没有答复完毕，检查已停止。", 100s)) << Log("Error");
  EXPECT_TRUE(StillRunning());
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(Snapshot(Sibling()), sibling);
  EXPECT_TRUE(fs::is_empty(Work()));
}

// A reply that is no version record, and an update server the network library does not talk to: the
// box at start-up says in Chinese that the check failed, and why (the library's words stay in the log).
TEST_F(ProgramUpdaterTest, AFailedCheckAtStartUpSaysSoInChinese) {
  TFixtureServer server;
  server.ServeBody("/API/", "<html>maintenance</html>", "text/html");
  struct TCase {
    std::string updateServer;
    const char* detail;
  };
  for (const TCase& c : {TCase{server.BaseURL(), "更新服务器的答复不是版本信息（格式不对），无法判断是否有新版本。"},
                         TCase{"ftp://127.0.0.1", "无法从更新服务器取得答复：请求的地址不在允许的服务器上，已拒绝。"}}) {
    SCOPED_TRACE(c.updateServer);
    fs::remove(DataDir() / "AppUpdater.cfg");
    WriteConfig(c.updateServer);
    Start("box");
    ASSERT_EQ(WaitForExit(100s), 0) << Drive();
    const std::string drive = Drive();
    const size_t box = drive.find("message: 检查软件更新失败：\n");
    ASSERT_NE(box, std::string::npos) << drive;
    EXPECT_NE(drive.find(c.detail, box), std::string::npos) << drive;
    fs::remove(DriveLog());
  }
}

// The update offer nobody asked for comes while the user types in the site-scan dialog: the Enter that
// ends the typing goes to the dialog (its task starts), nothing is installed, and the offer shows once the
// dialog has closed.
TEST_F(ProgramUpdaterTest, AnUnaskedOfferWaitsUntilTheUserHasLeftTheDialog) {
  TFixtureServer server;
  server.ServeBody("/API/", R"({"status":"Ok","newVersionAvailable":true,"newVersionNo":"9.0.0.0",)"
                            R"("newVersionContents":"<p>新版本</p>","newDownloadURL":")" + server.URL("/dl/autoUpdate.exe") + "\"}",
                   "application/json");
  server.ServeBody("/site/index.html", "<html><body>sales@shop.test</body></html>");
  WriteConfig(server.BaseURL());
  // A site-scan task reads the program's list files.
  fs::copy(fs::path(QORO_PROGRAM_FILE).parent_path() / "config", root.Path() / "config", fs::copy_options::recursive);
  Start("offer-while-typing " + server.URL("/site/index.html") + " " + (Logs() / "qoroventrisk.00.AppUpdater.log").string());
  ASSERT_EQ(WaitForExit(100s), 0) << Drive();
  const std::string drive = Drive();
  EXPECT_NE(drive.find("offer waits"), std::string::npos) << drive;
  EXPECT_NE(drive.find("offer shown after the dialog closed"), std::string::npos) << drive;
  EXPECT_NE(drive.find("task ended, rows 1"), std::string::npos) << drive;
  EXPECT_EQ(Log("Error").find("Update refused"), std::string::npos) << Log("Error");
  for (const auto& request : server.Requests())
    EXPECT_EQ(request.Path.find("/dl/"), std::string::npos) << request.Path;
}

// A check at start-up that fails while the user types in the site-scan dialog: the Enter that ends the
// typing goes to the dialog (its task starts), and the box that says the check failed shows once the
// dialog has closed, not over it where that Enter would close it unseen. The server answers only once
// the user is typing.
TEST_F(ProgramUpdaterTest, AFailedCheckAtStartUpWaitsUntilTheUserHasLeftTheDialog) {
  TFixtureServer server;
  server.Route("GET", "/API/", [&](const httplib::Request&, httplib::Response& response) {
    while (Drive().find("dialog typed") == std::string::npos && server.SleepFor(20)) {
    }
    response.status = 503;
    response.set_content("busy", "text/plain");
  });
  server.ServeBody("/site/index.html", "<html><body>sales@shop.test</body></html>");
  WriteConfig(server.BaseURL());
  fs::copy(fs::path(QORO_PROGRAM_FILE).parent_path() / "config", root.Path() / "config", fs::copy_options::recursive);
  Start("failure-while-typing " + server.URL("/site/index.html") + " " + (Logs() / "qoroventrisk.00.AppUpdater.log").string());
  ASSERT_EQ(WaitForExit(100s), 0) << Drive();
  const std::string drive = Drive();
  EXPECT_NE(drive.find("failure waits"), std::string::npos) << drive;
  EXPECT_NE(drive.find("failure shown after the dialog closed\nmessage: 检查软件更新失败：\n更新服务器答复了错误状态 HTTP 503。"),
            std::string::npos)
      << drive;
  EXPECT_NE(drive.find("task ended, rows 1"), std::string::npos) << drive;
}

} // namespace
