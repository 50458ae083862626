// What the program's browsers leave on disk when the program is killed (the profiles of its windows and of
// its agents' browsers, each browser's single-instance folder in the temporary folder) goes at the engine's
// next start; a running copy's folders stay.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Browser.HeadedSession.h"
#include "BrowserFixture.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The child's instructions, in the environment.
constexpr const char* ChildProfileVar = "QORO_LEFTOVERS_PROFILE";
constexpr const char* ChildTempVar = "QORO_LEFTOVERS_TEMP";
constexpr const char* ChildReadyVar = "QORO_LEFTOVERS_READY";

// Everything the program's browsers made that is still on disk: the windows' profiles, the agents'
// browsers' profiles and the browsers' single-instance folders in the temporary folder.
struct TBrowserFolders {
  std::vector<std::string> Windows, Agents, Temporary;
};

std::vector<std::string> Entries(const fs::path& folder, const std::string& prefix = "") {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(prefix, 0) == 0)
      names.push_back(it->path().string());
  std::sort(names.begin(), names.end());
  return names;
}

TBrowserFolders FoldersOf(const fs::path& profile, const fs::path& temp) {
  return {Entries(profile.string() + "-windows"), Entries(profile / "AgentBrowsers"), Entries(temp, "org.chromium.Chromium.")};
}

// An engine on the profile with a browser of another agent (behind the proxy) and a browser window: three
// browsers, each with its profile and its single-instance folder.
struct TBrowsersAtWork {
  explicit TBrowsersAtWork(const std::string& profile) {
    TBrowserEngineSettings settings = TestEngineSettings();
    settings.Cache = profile;
    Engine = std::make_shared<TBrowserEngine>(settings);
    Ready = Engine->Start();
    if (!Ready)
      return;
    Agent = Engine->AcquireContext("http://127.0.0.1:" + std::to_string(Proxy.Port()), "QoroLeftoversAgent/1.0");
    THeadedSessionSettings headless;
    headless.Headless = true;
    headless.CloseTimeoutMs = 1000;
    SetHeadedSessionSettings(headless);
    THeadedSessionOptions options;
    options.Kind = hwk_Browser;
    options.StartURL = "about:blank";
    Window = std::make_unique<THeadedBrowserSession>(Engine, options);
    Window->Start();
    Ready = Window->WaitStarted(60000);
  }
  ~TBrowsersAtWork() {
    if (Window)
      Window->Close();
    Engine->Shutdown();
    SetHeadedSessionSettings({});
  }
  TFixtureProxy Proxy;
  std::shared_ptr<TBrowserEngine> Engine;
  TBrowserEngine::TContext Agent; // holds the agent's browser
  std::unique_ptr<THeadedBrowserSession> Window;
  bool Ready = false;
};

} // namespace

// The program killed with an agent's browser and a window open leaves their profiles and the three
// browsers' single-instance folders; the engine's next start on the profile removes every one of them.
TEST(BrowserLeftovers, AKilledRunsFoldersGoAtTheNextStart) {
  TTempDir dir;
  const fs::path profile = dir.Path() / "profile";
  const fs::path temp = dir.Path() / "tmp";
  const fs::path ready = dir.Path() / "ready";
  fs::create_directories(temp);
  const pid_t child = SpawnThisTestProgram("BrowserLeftoversChild.*", {std::string(ChildProfileVar) + "=" + profile.string(),
                                                                       std::string(ChildTempVar) + "=" + temp.string(),
                                                                       std::string(ChildReadyVar) + "=" + ready.string()});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  bool ended = false;
  while (!fs::exists(ready) && !ended && std::chrono::steady_clock::now() < until) {
    ended = waitpid(child, nullptr, WNOHANG) == child;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    kill(child, SIGKILL);
    WaitKilled(child);
  }
  // What the child's test program kept of its own.
  std::error_code ec;
  fs::remove_all(fs::path(QORO_TEST_BINARY_DIR) / "roots" / std::to_string(child), ec);
  ASSERT_TRUE(fs::exists(ready)) << "the browsers did not start in the killed program";
  // The kill reaches the browsers a moment later: the next start comes once they are gone.
  std::istringstream pids(ReadFileBytes(ready));
  for (pid_t pid; pids >> pid;)
    while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const TBrowserFolders left = FoldersOf(profile, temp);
  EXPECT_EQ(left.Windows.size(), 1u);
  EXPECT_EQ(left.Agents.size(), 1u);
  EXPECT_EQ(left.Temporary.size(), 3u);

  TBrowserEngineSettings settings = TestEngineSettings();
  settings.Cache = profile.string();
  TBrowserEngine engine(settings);
  ASSERT_TRUE(engine.Start()) << engine.LastErrorMessage();
  const TBrowserFolders after = FoldersOf(profile, temp);
  EXPECT_EQ(after.Windows, std::vector<std::string>{});
  EXPECT_EQ(after.Agents, std::vector<std::string>{});
  EXPECT_EQ(after.Temporary, std::vector<std::string>{});
  engine.Shutdown();
}

// A second copy of the program that starts its engine on the profile of a running one removes nothing of
// the running one's browsers.
TEST(BrowserLeftovers, ARunningCopysFoldersStay) {
  TTempDir dir;
  const fs::path profile = dir.Path() / "profile";
  const char* tmpdir = std::getenv("TMPDIR");
  const fs::path temp = tmpdir && *tmpdir ? tmpdir : "/tmp";
  TBrowsersAtWork running(profile.string());
  ASSERT_TRUE(running.Ready) << running.Engine->LastErrorMessage() << running.Window->LastError();
  const TBrowserFolders before = FoldersOf(profile, temp);
  ASSERT_EQ(before.Windows.size(), 1u);
  ASSERT_EQ(before.Agents.size(), 1u);

  TBrowserEngineSettings settings = TestEngineSettings();
  settings.Cache = profile.string();
  TBrowserEngine second(settings);
  second.Start();
  second.Shutdown();
  const TBrowserFolders after = FoldersOf(profile, temp);
  EXPECT_EQ(after.Windows, before.Windows);
  EXPECT_EQ(after.Agents, before.Agents);
  for (const std::string& folder : before.Temporary)
    EXPECT_TRUE(fs::exists(folder)) << folder;
  EXPECT_TRUE(running.Engine->IsRunning());
}

// The child of the kill test: starts the browsers on the profile it is given, says so, and waits to be killed.
TEST(BrowserLeftoversChild, RunsUntilKilled) {
  const char* profile = std::getenv(ChildProfileVar);
  const char* temp = std::getenv(ChildTempVar);
  const char* ready = std::getenv(ChildReadyVar);
  if (!profile || !temp || !ready)
    GTEST_SKIP() << "started only by the kill test";
  setenv("TMPDIR", temp, 1);
  TBrowsersAtWork browsers(profile);
  ASSERT_TRUE(browsers.Ready);
  // The browsers' processes, which the kill ends too.
  std::string pids = std::to_string(browsers.Engine->ProcessId()) + " " + std::to_string(browsers.Window->ProcessId());
  for (const pid_t agent : browsers.Engine->AgentBrowserProcessIds())
    pids += " " + std::to_string(agent);
  WriteFileBytes(ready, pids);
  for (;;)
    pause();
}
