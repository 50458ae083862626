// Engine start-up, failure and shut-down, each with an engine (and a chromium) of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "BrowserFixture.h"
#include "LogCapture.h"
#include "OwnFileKinds.h"
#include "TestSupport.h"

namespace {

using nlohmann::json;

bool Has(const std::vector<std::string>& args, const std::string& arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

// No living member of the process group is left (killed ones may wait a moment for init to reap them).
bool GroupGone(pid_t group) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    bool alive = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line))
        continue;
      const size_t close = line.rfind(')');
      if (close == std::string::npos)
        continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      int ppid, pgrp;
      if (rest >> state >> ppid >> pgrp && pgrp == group && state != 'Z')
        alive = true;
    }
    if (!alive)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(BrowserEngineSettings, CommandLine) {
  TBrowserEngineSettings settings;
  auto args = BrowserEngineArguments(settings, "/p", false);
  for (const char* flag : {"--remote-debugging-pipe", "--headless", "--disable-gpu", "--no-first-run",
                           "--disable-background-networking", "--disable-component-update", "--disable-sync",
                           "--disable-quic", "--user-data-dir=/p"})
    EXPECT_TRUE(Has(args, flag)) << flag;
  EXPECT_FALSE(Has(args, "--no-sandbox")); // the sandbox stays on for users
  for (const char* flag : BrowserQuietArguments)
    EXPECT_TRUE(Has(args, flag)) << flag;
  EXPECT_TRUE(Has(args, "about:blank")) << "the first page is blank, not the new-tab page";
  EXPECT_FALSE(Has(args, "--hide-scrollbars"));

  settings.BlinkSettings = "hideScrollbars";
  settings.DisableReadingFromCanvas = true;
  settings.DisableImageLoading = true;
  settings.UserAgent = "UA/1";
  settings.ProxyServer = "http://10.0.0.1:3128";
  settings.ExtraArguments = {"--host-resolver-rules=MAP * 127.0.0.1"};
  args = BrowserEngineArguments(settings, "/p", true);
  for (const char* flag : {"--no-sandbox", "--hide-scrollbars", "--disable-reading-from-canvas",
                           "--blink-settings=imagesEnabled=false", "--user-agent=UA/1",
                           "--proxy-server=http://10.0.0.1:3128", "--proxy-bypass-list=<-loopback>"})
    EXPECT_TRUE(Has(args, flag)) << flag;
  EXPECT_EQ(args.back(), "--host-resolver-rules=MAP * 127.0.0.1");
}

// The browser's own files go to its profile; what the caller sets for the process stays the caller's,
// once (a name given twice would leave the first one in force).
TEST(BrowserEngineSettings, ProfileEnvironment) {
  const auto values = [](const std::vector<std::string>& environment, const std::string& name) {
    std::vector<std::string> found;
    for (const auto& entry : environment)
      if (entry.rfind(name + "=", 0) == 0)
        found.push_back(entry.substr(name.size() + 1));
    return found;
  };
  auto environment = BrowserProfileEnvironment("/p", {"DISPLAY=:5"});
  EXPECT_EQ(values(environment, "CHROME_CONFIG_HOME"), std::vector<std::string>{"/p"});
  EXPECT_EQ(values(environment, "DISPLAY"), std::vector<std::string>{":5"});
  environment = BrowserProfileEnvironment("/p", {"CHROME_CONFIG_HOME=/elsewhere", "XDG_RUNTIME_DIR=/run/user/7"});
  EXPECT_EQ(values(environment, "CHROME_CONFIG_HOME"), std::vector<std::string>{"/elsewhere"});
  EXPECT_EQ(values(environment, "XDG_RUNTIME_DIR"), std::vector<std::string>{"/run/user/7"});
}

TEST(BrowserEngineSettings, ProgramAndProfileFolder) {
  if (access("/usr/lib/chromium/chromium", X_OK) == 0) {
    EXPECT_EQ(ResolveBrowserBinary("/usr/bin/chromium"), "/usr/lib/chromium/chromium");
  }
  EXPECT_EQ(ResolveBrowserBinary("/opt/browser/chrome"), "/opt/browser/chrome");

  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CACHE_HOME", "/somewhere/cache", 1);
  EXPECT_EQ(DefaultBrowserCacheDir(), "/somewhere/cache/QoroVentrisk/VentriskCache");
  if (old)
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");

  TTempDir dir;
  const std::string nested = (dir.Path() / "a" / "profile").string();
  EnsurePrivateFolder(nested);
  struct stat info {};
  ASSERT_EQ(stat(nested.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  chmod(nested.c_str(), 0755);
  EnsurePrivateFolder(nested);
  ASSERT_EQ(stat(nested.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

class OwnEngineTest : public ::testing::Test {
protected:
  std::shared_ptr<TBrowserEngine> NewEngine() {
    TBrowserEngineSettings settings = TestEngineSettings();
    settings.Cache = (Dir.Path() / ("profile" + std::to_string(Count++))).string();
    return std::make_shared<TBrowserEngine>(settings);
  }
  // An engine of its own and one browser whose load is under way (the server holds it).
  void StartSlowLoad() {
    Engine = NewEngine();
    ASSERT_TRUE(Engine->Start()) << Engine->LastErrorMessage();
    Browser = StartBrowser(Engine, Out);
    Browser->LoadUrl(Server.Url("/slow"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  TTempDir Dir;
  int Count = 0;
  TBrowserFixtureServer Server;
  std::shared_ptr<TBrowserEngine> Engine;
  TDeliveries Out;
  std::unique_ptr<TCEFBrowserThread> Browser;
};

TEST_F(OwnEngineTest, MissingProgramIsReported) {
  auto engine = NewEngine();
  engine->Settings().BrowserExecutable = (Dir.Path() / "no-browser").string();
  EXPECT_FALSE(engine->Start());
  EXPECT_NE(engine->LastErrorMessage().find("Cannot find the browser program"), std::string::npos)
      << engine->LastErrorMessage();
  EXPECT_FALSE(engine->IsReady());
}

TEST_F(OwnEngineTest, ProgramThatEndsOrNeverAnswersGivesAClearError) {
  auto ends = NewEngine();
  ends->Settings().BrowserExecutable = "/bin/false";
  EXPECT_FALSE(ends->Start());
  EXPECT_NE(ends->LastErrorMessage().find("ended during start-up (exit status 1)"), std::string::npos)
      << ends->LastErrorMessage();

  const auto script = Dir.Path() / "silent-browser";
  WriteFileBytes(script, "#!/bin/sh\necho starting up >&2\nexec sleep 30\n");
  chmod(script.c_str(), 0700);
  auto silent = NewEngine();
  silent->Settings().BrowserExecutable = script.string();
  silent->Settings().StartTimeoutMs = 300;
  EXPECT_FALSE(silent->Start());
  EXPECT_NE(silent->LastErrorMessage().find("did not answer within 300 ms"), std::string::npos)
      << silent->LastErrorMessage();
  EXPECT_NE(silent->LastErrorMessage().find("starting up"), std::string::npos) << silent->LastErrorMessage();
  EXPECT_TRUE(GroupGone(silent->ProcessId()));
}

TEST_F(OwnEngineTest, StartAndStopTwentyTimesLeaveNoProcessBehind) {
  for (int round = 0; round < 20; ++round) {
    auto engine = NewEngine();
    ASSERT_TRUE(engine->Start()) << engine->LastErrorMessage();
    EXPECT_TRUE(engine->IsRunning());
    const pid_t pid = engine->ProcessId();
    ASSERT_GT(pid, 0);
    engine->Shutdown();
    EXPECT_FALSE(engine->IsRunning());
    EXPECT_TRUE(GroupGone(pid)) << "round " << round;
    engine->Shutdown(); // twice is harmless
  }
}

// A proxy context for an agent other than the engine's own is made in a browser started with that agent:
// one per agent whatever the proxy, started on first use from any thread (and living on when that thread
// ends), started again when it has died, ended a while after no page uses it any more, and ended with the
// engine together with its profile folder.
TEST_F(OwnEngineTest, AgentBrowsersOnePerAgentEndWithTheEngine) {
  auto engine = NewEngine();
  engine->Settings().AgentBrowserIdleMs = 300;
  ASSERT_TRUE(engine->Start()) << engine->LastErrorMessage();
  // Proxies that are never asked: no page is made.
  const std::string proxyA = "http://127.0.0.1:9", proxyB = "socks5://127.0.0.1:9";
  EXPECT_EQ(engine->AcquireContext(proxyA, "").Pipe, engine->Pipe());
  TBrowserEngine::TContext first, second;
  std::thread asksFirst([&] { first = engine->AcquireContext(proxyA, "Agent/1"); });
  std::thread asksSecond([&] { second = engine->AcquireContext(proxyB, "Agent/1"); });
  asksFirst.join();
  asksSecond.join();
  ASSERT_TRUE(first.Pipe && first.Pipe->IsOpen());
  EXPECT_NE(first.Pipe, engine->Pipe());
  EXPECT_EQ(second.Pipe, first.Pipe);
  EXPECT_NE(second.Id, first.Id);
  EXPECT_EQ(engine->AcquireContext(proxyA, "Agent/1").Id, first.Id);
  EXPECT_EQ(first.Pipe->Call("Browser.getVersion", json::object(), "", 5000).value("userAgent", std::string()), "Agent/1");
  TBrowserEngine::TContext other = engine->AcquireContext(proxyA, "Agent/2");
  EXPECT_NE(other.Pipe, first.Pipe);
  std::vector<pid_t> pids = engine->AgentBrowserProcessIds();
  ASSERT_EQ(pids.size(), 2u);

  kill(pids[0], SIGKILL);
  ASSERT_TRUE(PumpUntil([&] { return !first.Pipe->IsOpen(); }, 10000));
  TBrowserEngine::TContext again = engine->AcquireContext(proxyA, "Agent/1");
  ASSERT_TRUE(again.Pipe && again.Pipe->IsOpen());
  EXPECT_NE(again.Pipe, first.Pipe);
  EXPECT_TRUE(GroupGone(pids[0]));
  pids = engine->AgentBrowserProcessIds();
  ASSERT_EQ(pids.size(), 2u);

  // One of the two pages in Agent/1's browser goes, then the only one in Agent/2's: the latter ends, the
  // former stays.
  const TBrowserEngine::TContext stillUsed = engine->AcquireContext(proxyB, "Agent/1");
  again = {};
  other = {};
  ASSERT_TRUE(PumpUntil([&] { return engine->AgentBrowserProcessIds().size() == 1; }, 30000));
  EXPECT_TRUE(GroupGone(pids[1]));
  EXPECT_EQ(engine->AgentBrowserProcessIds(), std::vector<pid_t>{pids[0]});
  EXPECT_TRUE(stillUsed.Pipe->IsOpen());

  engine->Shutdown();
  for (const pid_t pid : pids)
    EXPECT_TRUE(GroupGone(pid)) << pid;
  EXPECT_TRUE(GroupGone(engine->ProcessId()));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(engine->Settings().Cache) / "AgentBrowsers"));
  EXPECT_THROW(engine->AcquireContext(proxyA, "Agent/3"), EDevToolsError);
}

TEST_F(OwnEngineTest, ShutdownWhileALoadIsUnderWayDoesNotHang) {
  StartSlowLoad();
  const pid_t pid = Engine->ProcessId();
  Engine->Shutdown();
  EXPECT_TRUE(GroupGone(pid));
  EXPECT_TRUE(Out.WaitError(5000));
  EXPECT_EQ(Browser->errorText(), "The browser engine has stopped.");
  // Later requests fail at once; closing the browser does not wait for the dead engine.
  Browser->LoadUrl(Server.Url("/page"));
  EXPECT_TRUE(Out.WaitError(5000));
  EXPECT_EQ(Browser->errorText(), "The browser engine is not running.");
  Browser.reset();
}

TEST_F(OwnEngineTest, CrashedBrowserEndsTheRequestWithAnError) {
  StartSlowLoad();
  kill(Engine->ProcessId(), SIGKILL);
  ASSERT_TRUE(Out.WaitError(5000));
  EXPECT_EQ(Browser->errorText(), "The browser engine has stopped.");
  EXPECT_FALSE(Engine->IsRunning());
  EXPECT_NE(Engine->LastErrorMessage().find("has stopped"), std::string::npos) << Engine->LastErrorMessage();
  // A page that cannot be created any more fails its start instead of waiting.
  TDeliveries other;
  TCEFBrowserThread late(Engine, "about:blank", 800, 600, 0, 1.0f);
  other.Attach(late);
  late.Start();
  EXPECT_EQ(late.WaitForStart(5000), TCEFBrowserThread::ss_Failed);
  EXPECT_EQ(late.errorText(), "There was an error initializing the CEF browser.");
  EXPECT_TRUE(other.WaitError(1000));
  const pid_t pid = Engine->ProcessId();
  Engine->Shutdown();
  EXPECT_TRUE(GroupGone(pid));
}

TEST_F(OwnEngineTest, HungBrowserIsKilledAtShutdown) {
  StartSlowLoad();
  Engine->Settings().CloseTimeoutMs = 300;
  const pid_t pid = Engine->ProcessId();
  kill(pid, SIGSTOP);
  Browser->LoadUrl(Server.Url("/page")); // no answer will come
  Engine->Shutdown();
  EXPECT_TRUE(GroupGone(pid));
  EXPECT_TRUE(Out.WaitError(5000));
  Browser.reset();
}

} // namespace

// The desktop agent learnt of the browser program is kept in the profile as a file of the program's own.
// A named pipe, a link or a second name of another file in its place (and a link in place of its temporary
// file) holds nothing up and is refused with a log line: the engine starts with the agent asked of the
// browser, and nothing is read or written through them. A plain file is written private.
TEST_F(OwnEngineTest, TheKeptAgentIsAnOwnFile) {
  const std::filesystem::path outside = Dir.Path() / "outside";
  std::filesystem::create_directories(outside);
  int round = 0;
  // Each round starts the browser program under a name of its own, so that the agent is asked anew.
  const auto engineOfItsOwn = [&] {
    const std::filesystem::path program = Dir.Path() / ("chromium-" + std::to_string(++round));
    std::filesystem::create_symlink(ResolveBrowserBinary("/usr/bin/chromium"), program);
    auto engine = NewEngine();
    engine->Settings().BrowserExecutable = program.string();
    std::filesystem::create_directories(engine->Settings().Cache);
    return engine;
  };
  for (const TNotPlainKind kind : {TNotPlainKind::Fifo, TNotPlainKind::Link, TNotPlainKind::HardLink}) {
    TLogCapture logs;
    auto engine = engineOfItsOwn();
    const std::filesystem::path kept = std::filesystem::path(engine->Settings().Cache) / "DesktopUserAgent";
    PutNotPlainFile(kept, kind, outside);
    const std::filesystem::path temporary = kept.string() + ".tmp";
    WriteFileBytes(outside / "temporary", "outside");
    std::filesystem::create_symlink(outside / "temporary", temporary);
    bool started = false;
    EXPECT_TRUE(ComesBackPromptly([&] { started = engine->Start(); }, {kept})) << NotPlainKindName(kind);
    EXPECT_TRUE(started) << engine->LastErrorMessage();
    EXPECT_TRUE(engine->IsRunning());
    engine->Shutdown();
    EXPECT_TRUE(logs.Has("Error", RefusalOf(kept))) << NotPlainKindName(kind);
    EXPECT_TRUE(StillInPlace(kept, kind)) << NotPlainKindName(kind);
    for (const char* name : {"DesktopUserAgent", "temporary"}) {
      if (std::filesystem::exists(outside / name)) {
        EXPECT_EQ(ReadFileBytes(outside / name), "outside") << NotPlainKindName(kind) << " " << name;
      }
    }
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(outside);
  }
  auto engine = engineOfItsOwn();
  ASSERT_TRUE(engine->Start()) << engine->LastErrorMessage();
  engine->Shutdown();
  const std::filesystem::path kept = std::filesystem::path(engine->Settings().Cache) / "DesktopUserAgent";
  struct stat info {};
  ASSERT_EQ(lstat(kept.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = ReadFileBytes(kept);
  EXPECT_NE(text.find("\nMozilla/5.0 "), std::string::npos) << text;
  EXPECT_EQ(text.find("Headless"), std::string::npos) << text;
}
