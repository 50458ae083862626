// The program as built, started as a user starts it (off-screen), with and without an update server:
// no update server is one information line and no error; a server that trickles its reply is given up at
// the check's deadline with a message while the program runs on. Nothing outside the program's own
// folders is touched.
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
  // Starts the program in a clean environment of its own folders, off-screen.
  void Start() {
    std::vector<std::string> env = {"HOME=" + root.Str(),
                                    "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                    "LANG=C.UTF-8",
                                    "QT_QPA_PLATFORM=offscreen",
                                    "QORO_APP_DIR=" + root.Str(),
                                    "QORO_DOCUMENTS_DIR=" + Docs().string(),
                                    "QORO_TEMP_DIR=" + root.Str(),
                                    "QORO_LOG_DIR=" + Logs().string(),
                                    "XDG_CACHE_HOME=" + (root.Path() / "cache").string(),
                                    "XDG_CONFIG_HOME=" + (root.Path() / "config").string(),
                                    "XDG_RUNTIME_DIR=" + (root.Path() / "run").string()};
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
  ASSERT_TRUE(WaitForLog("Error", "检查更新已停止：更新服务器在 30 秒内没有答复完毕。", 100s)) << Log("Error");
  EXPECT_TRUE(StillRunning());
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(Snapshot(Sibling()), sibling);
  EXPECT_TRUE(fs::is_empty(Work()));
}

} // namespace
