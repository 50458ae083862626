#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Browser.ChildProcess.h"
#include "Browser.HeadedSession.h"
#include "BrowserFixture.h"
#include "FixtureServer.h"
#include "LogCapture.h"
#include "NetLogHosts.h"
#include "AgentReportSite.h"
#include "HeadedTestSupport.h"

namespace {

using nlohmann::json;

bool Has(const std::vector<std::string>& args, const std::string& arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

bool HasPrefix(const std::vector<std::string>& args, const std::string& prefix) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a.rfind(prefix, 0) == 0; });
}

// Collects a session's events.
class TSessionEvents {
public:
  void Attach(THeadedBrowserSession& session) {
    session.SetOnLoaded([this](const THeadedBrowserSession::TPageState& state) {
      std::lock_guard<std::mutex> guard(FLock);
      FPages.push_back(state);
      FSignal.notify_all();
    });
    session.SetOnClosed([this](const std::string&) {
      std::lock_guard<std::mutex> guard(FLock);
      FClosed = true;
      FSignal.notify_all();
    });
  }
  // The first page loaded so far at that address.
  std::optional<THeadedBrowserSession::TPageState> WaitPage(const std::string& url, int timeoutMs = 20000) {
    std::unique_lock<std::mutex> guard(FLock);
    std::optional<THeadedBrowserSession::TPageState> found;
    FSignal.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& page : FPages)
        if (page.Url == url) {
          found = page;
          return true;
        }
      return false;
    });
    return found;
  }
  bool WaitClosed(int timeoutMs = 20000) {
    std::unique_lock<std::mutex> guard(FLock);
    return FSignal.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return FClosed; });
  }

private:
  std::mutex FLock;
  std::condition_variable FSignal;
  std::vector<THeadedBrowserSession::TPageState> FPages;
  bool FClosed = false;
};

bool EngineHasCookie(TBrowserEngine& engine, const std::string& name, const std::string& value) {
  for (const auto& cookie : engine.GetAllCookies())
    if (cookie.value("name", std::string()) == name && cookie.value("value", std::string()) == value)
      return true;
  return false;
}

bool ProcessGone(pid_t pid) { return pid <= 0 || kill(pid, 0) != 0; }

// A forward proxy that records the first line of every request it gets ("GET http://host/path HTTP/1.1",
// "CONNECT host:443 HTTP/1.1"). Plain requests get a small page; tunnels are refused.
class TRecordingProxy {
public:
  TRecordingProxy() {
    FSocket = ListenOn("127.0.0.1", FPort);
    FThread = std::thread([this] { Serve(); });
  }
  ~TRecordingProxy() {
    FStopping = true;
    FThread.join();
    close(FSocket);
  }
  int Port() const { return FPort; }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(FLock);
    return FLines;
  }
  // Waits until a request comes whose line does not hold `expected`; the line, or "" at the deadline.
  std::string WaitOther(const std::string& expected, int timeoutMs) {
    std::unique_lock<std::mutex> guard(FLock);
    std::string other;
    FSignal.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& line : FLines)
        if (line.find(expected) == std::string::npos) {
          other = line;
          return true;
        }
      return false;
    });
    return other;
  }

private:
  void Serve() {
    while (!FStopping.load()) {
      pollfd waiting{FSocket, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0)
        continue;
      const int client = accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0)
        continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd readable{client, POLLIN, 0};
        if (poll(&readable, 1, 2000) <= 0)
          break;
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
          break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const std::string line = request.substr(0, request.find("\r\n"));
      if (!line.empty()) {
        std::lock_guard<std::mutex> guard(FLock);
        FLines.push_back(line);
        FSignal.notify_all();
      }
      const std::string page = "<html><body>" + line + "</body></html>";
      const std::string reply = line.rfind("GET ", 0) == 0
                                    ? "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                          std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page
                                    : std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      [[maybe_unused]] const ssize_t sent = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(client);
    }
  }

  int FSocket = -1;
  int FPort = 0;
  std::atomic<bool> FStopping{false};
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FSignal;
  std::vector<std::string> FLines;
};

} // namespace

// Chromium asks nothing of its own: through the user's proxy go only the pages the program loads, from
// the off-screen engine, a browser window and a login window alike. Chromium's own requests (accounts,
// updates, network time, search engine) come within seconds of its start; the browsers are watched for
// a while longer than that.
TEST(BrowserTraffic, OnlyThePagesTheProgramLoads) {
  UseTestDisplay();
  TRecordingProxy proxy;
  const std::string proxyServer = "http://127.0.0.1:" + std::to_string(proxy.Port());
  TTempDir profile;
  TBrowserEngineSettings settings = TestEngineSettings();
  settings.Cache = (profile.Path() / "engine").string();
  settings.ProxyServer = proxyServer;
  auto engine = std::make_shared<TBrowserEngine>(settings);
  ASSERT_TRUE(engine->Start()) << engine->LastErrorMessage();
  TDeliveries out;
  auto browser = StartBrowser(engine, out);
  browser->LoadUrl("http://pages.qoro.test/engine");
  EXPECT_TRUE(out.WaitText(20000));

  std::vector<std::unique_ptr<THeadedBrowserSession>> windows;
  for (const THeadedWindowKind kind : {hwk_Browser, hwk_Login}) {
    THeadedSessionOptions options;
    options.Kind = kind;
    options.StartURL = "http://pages.qoro.test/window";
    options.Proxy = TNetProxyItem("127.0.0.1", proxy.Port(), "", "", pt_HTTP);
    auto session = std::make_unique<THeadedBrowserSession>(engine, options);
    session->Start();
    ASSERT_TRUE(session->WaitStarted(30000)) << session->LastError();
    if (kind == hwk_Login)
      session->Navigate("http://pages.qoro.test/login");
    windows.push_back(std::move(session));
  }
  EXPECT_EQ(proxy.WaitOther("http://pages.qoro.test/", 8000), "");
  for (auto& window : windows)
    window->Close();
  browser.reset();
  engine->Shutdown();
  const auto lines = proxy.Lines();
  for (const char* page : {"/engine", "/window", "/login"})
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line == std::string("GET http://pages.qoro.test") + page + " HTTP/1.1";
    })) << page;
  for (const auto& line : lines)
    EXPECT_NE(line.find("http://pages.qoro.test/"), std::string::npos) << line;
}

// No browser of the program connects or looks a name up on its own: a page's hints to connect to other
// hosts in advance, or to look their names up, are not followed, and a failed name lookup is not followed
// by a probe of public name servers. The off-screen engine (on a profile kept from an earlier run), the
// browser window and a login window each load a page with such hints and an address whose name does not
// resolve; their network logs name only the hosts the program loaded.
TEST(BrowserTraffic, NoLookupOrConnectionOnAGuess) {
  UseTestDisplay();
  TFixtureServer site;
  site.ServeBody("/hints", "<html><head>"
                           "<link rel=\"preconnect\" href=\"http://preconnect.qoro.test:8123/\">"
                           "<link rel=\"preconnect\" href=\"https://secure-preconnect.qoro.test/\">"
                           "<link rel=\"dns-prefetch\" href=\"//prefetch.qoro.test\">"
                           "<a href=\"http://link.qoro.test/\">link</a></head><body>hints</body></html>");
  const std::string deadHost = "http://dead.qoro.test/";
  // The names the pages hint at would be found at an address of this machine that no page is loaded from
  // (no name server is asked for them); the one that fails, fails at once.
  const std::string rules = "--host-resolver-rules=MAP dead.qoro.test ~NOTFOUND, MAP *.qoro.test 127.0.0.2";
  TTempDir folder;
  const std::set<std::string> loaded = {"127.0.0.1", "dead.qoro.test"};

  TBrowserEngineSettings settings = TestEngineSettings();
  settings.Cache = (folder.Path() / "engine").string();
  std::filesystem::create_directories(folder.Path() / "engine" / "Default");
  WriteFileBytes(folder.Path() / "engine" / "Default" / "Preferences", "{\"profile\":{\"exit_type\":\"Normal\"}}");
  settings.ExtraArguments.push_back(rules);
  settings.ExtraArguments.push_back(NetLogSwitch(folder.Path() / "engine.json"));
  auto engine = std::make_shared<TBrowserEngine>(settings);
  ASSERT_TRUE(engine->Start()) << engine->LastErrorMessage();
  {
    TDeliveries out;
    auto browser = StartBrowser(engine, out);
    browser->LoadUrl(site.URL("/hints"));
    EXPECT_TRUE(out.WaitText(20000));
    browser->LoadUrl(deadHost);
    EXPECT_TRUE(out.WaitError(20000));
    EXPECT_EQ(browser->errorText(), "net::ERR_NAME_NOT_RESOLVED");
    // A probe follows the error page at once; it is given time to show.
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }

  const THeadedSessionSettings display = HeadedSessionSettings();
  for (const THeadedWindowKind kind : {hwk_Browser, hwk_Login}) {
    const std::filesystem::path log = folder.Path() / (kind == hwk_Browser ? "browser.json" : "login.json");
    THeadedSessionSettings logged = display;
    logged.ExtraArguments = {rules, NetLogSwitch(log)};
    SetHeadedSessionSettings(logged);
    THeadedSessionOptions options;
    options.Kind = kind;
    options.StartURL = site.URL("/hints");
    THeadedBrowserSession session(engine, options);
    TSessionEvents events;
    events.Attach(session);
    session.Start();
    ASSERT_TRUE(session.WaitStarted(30000)) << session.LastError();
    if (kind == hwk_Login)
      session.Navigate(site.URL("/hints"));
    EXPECT_TRUE(events.WaitPage(site.URL("/hints")));
    session.Navigate(deadHost);
    EXPECT_TRUE(events.WaitPage(deadHost));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    session.Close();
  }
  SetHeadedSessionSettings(display);
  engine->Shutdown();
  for (const char* log : {"engine.json", "browser.json", "login.json"}) {
    EXPECT_TRUE(NetLogHosts(folder.Path() / log).count("127.0.0.1")) << log << ": no network log";
    EXPECT_EQ(NetLogHostsBut(folder.Path() / log, loaded), std::set<std::string>{}) << log;
  }
}

// A new tab that the user opens in a browser window (Ctrl+T) stays blank: nothing goes through the
// window's proxy, neither the search engine's start page nor connections made in advance. The window's
// browser is started as a window starts it, and the keys reach it through the window manager.
TEST(BrowserTraffic, ANewTabReachesNoHost) {
  const std::string display = TestDisplay();
  if (display.empty())
    GTEST_SKIP() << "a new tab is opened in a window on a display: " << TestDisplayMissing();
  UseTestDisplay();
  TRecordingProxy proxy;
  TTempDir profile;
  THeadedSessionOptions options;
  options.Kind = hwk_Browser;
  options.Proxy = TNetProxyItem("127.0.0.1", proxy.Port(), "", "", pt_HTTP);
  TBrowserEngineSettings settings = HeadedEngineSettings(options, HeadedSessionSettings());
  settings.Cache = (profile.Path() / "window").string();
  TBrowserEngine window(settings);
  ASSERT_TRUE(window.Start()) << window.LastErrorMessage();
  auto pipe = window.Pipe();

  std::mutex lock;
  std::condition_variable signal;
  std::string newTab;
  pipe->Subscribe("", [&](const std::string& method, const json& params) {
    const json info = params.value("targetInfo", json::object());
    if (method == "Target.targetCreated" && info.value("type", std::string()) == "page" &&
        info.value("url", std::string()).rfind("chrome://newtab", 0) == 0) {
      std::lock_guard<std::mutex> guard(lock);
      newTab = info.value("targetId", std::string());
      signal.notify_all();
    }
  });
  TSpawnOptions spawn;
  spawn.Argv = {"xdotool", "search", "--sync", "--all", "--onlyvisible", "--pid", std::to_string(window.ProcessId()),
                "--class", "chromium", "windowactivate", "--sync", "%1", "key", "--clearmodifiers", "ctrl+t"};
  spawn.Environment = {"DISPLAY=" + display};
  // A window that the browser maps while it starts and drops again can be found and then be gone before it
  // is activated: xdotool then fails, and the keys are sent again to the windows found then.
  std::string sent;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       sent != "exit status 0" && std::chrono::steady_clock::now() < until;) {
    TChildProcess keys;
    keys.Spawn(spawn);
    ASSERT_TRUE(keys.WaitExit(20000)) << "the window did not come";
    sent = keys.ExitText();
  }
  ASSERT_EQ(sent, "exit status 0");
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(signal.wait_for(guard, std::chrono::seconds(20), [&] { return !newTab.empty(); })) << "no new tab";
  }
  const std::string session =
      pipe->Call("Target.attachToTarget", {{"targetId", newTab}, {"flatten", true}}).value("sessionId", std::string());
  std::string state;
  for (int i = 0; i < 400 && state != "complete"; ++i) {
    if (i > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state = pipe->Call("Runtime.evaluate", {{"expression", "document.readyState"}, {"returnByValue", true}}, session)
                .value("result", json::object())
                .value("value", std::string());
  }
  ASSERT_EQ(state, "complete");
  // Whatever the tab asks for comes while it loads; a straggler is given two more seconds.
  EXPECT_EQ(proxy.WaitOther("\n", 2000), "");
  window.Shutdown();
}

// What a window's command line says for each kind, proxy and setting.
TEST(HeadedSessionArguments, Table) {
  const TNetProxyItem socks("10.1.1.1", 1080, "user", "Pa55word", pt_Socks5);
  const TNetProxyItem http("10.1.1.2", 3128, "", "", pt_HTTPS);
  struct TCase {
    THeadedWindowKind Kind;
    TNetProxyItem Proxy;
    std::string UserAgent;
    bool Images;
    bool Headless;
    std::vector<std::string> Present;
    std::vector<std::string> AbsentPrefixes;
  };
  const TCase cases[] = {
      {hwk_Login, {}, "", false, false, {"--window-size=800,600", "--keep-alive-for-test", "--remote-debugging-pipe"},
       {"--proxy-server", "--user-agent", "--headless", "--blink-settings", "--force-webrtc"}},
      {hwk_Login, socks, "UA/2", true, true,
       {"--proxy-server=socks5://10.1.1.1:1080", "--user-agent=UA/2", "--headless", "--blink-settings=imagesEnabled=false"},
       {}},
      {hwk_Browser, socks, "", false, false,
       {"--proxy-server=http://10.1.1.1:1080", "--window-size=1184,712",
        "--force-webrtc-ip-handling-policy=disable_non_proxied_udp"},
       {"--app=", "--user-agent"}},
      {hwk_Browser, http, "UA/3", false, false, {"--proxy-server=http://10.1.1.2:3128", "--user-agent=UA/3"}, {"--window-position"}},
  };
  for (const auto& c : cases) {
    THeadedSessionOptions options;
    options.Kind = c.Kind;
    options.Proxy = c.Proxy;
    options.UserAgent = c.UserAgent;
    options.DisableImages = c.Images;
    if (c.Headless) {
      options.WindowLeft = 10;
      options.WindowTop = 120;
    }
    THeadedSessionSettings settings;
    settings.Headless = c.Headless;
    settings.Environment = {"DISPLAY=:7"};
    const TBrowserEngineSettings engine = HeadedEngineSettings(options, settings);
    const auto args = BrowserEngineArguments(engine, "/profile", false);
    for (const auto& arg : c.Present)
      EXPECT_TRUE(Has(args, arg)) << arg;
    for (const auto& prefix : c.AbsentPrefixes)
      EXPECT_FALSE(HasPrefix(args, prefix)) << prefix;
    EXPECT_EQ(HasPrefix(args, "--app="), c.Kind == hwk_Login);
    // The login window shows its own page, the browser window a blank one (not the new-tab page), and
    // neither shows a warning bar about the program's switches.
    EXPECT_EQ(Has(args, "about:blank"), c.Kind == hwk_Browser);
    EXPECT_TRUE(Has(args, "--test-type"));
    EXPECT_EQ(Has(args, "--window-position=10,120"), c.Headless);
    EXPECT_FALSE(engine.ClosePopups);
    EXPECT_EQ(engine.Environment, settings.Environment);
    // Proxy credentials never go on a command line.
    for (const auto& arg : args)
      EXPECT_EQ(arg.find("Pa55word"), std::string::npos) << arg;
  }
}

// The window starts with the engine's cookies, and what the site sets in it reaches the engine when it
// closes, also after the user closed the window first. Its process and profile are gone afterwards.
TEST(HeadedSession, CookiesGoBothWays) {
  UseTestDisplay();
  TLogCapture logs;
  auto engine = SharedEngine();
  ASSERT_TRUE(engine->IsRunning());
  TFixtureServer site;
  engine->SetCookies(json::array({{{"name", "seed"}, {"value", "EngineSeedValue"}, {"domain", "127.0.0.1"}, {"path", "/"}}}));

  for (const bool userClosesFirst : {false, true}) {
    const std::string value = userClosesFirst ? "WindowValueB" : "WindowValueA";
    THeadedBrowserSession session(engine, THeadedSessionOptions{});
    TSessionEvents events;
    events.Attach(session);
    session.Start();
    ASSERT_TRUE(session.WaitStarted(30000)) << session.LastError();
    const pid_t pid = session.ProcessId();
    const std::string profile = session.ProfileDir();
    EXPECT_TRUE(std::filesystem::exists(profile));

    session.Navigate(site.URL("/cookies/set?win=" + value));
    ASSERT_TRUE(events.WaitPage(site.URL("/cookies/set?win=" + value)));
    session.Navigate(site.URL("/cookies"));
    auto echo = events.WaitPage(site.URL("/cookies"));
    ASSERT_TRUE(echo);
    EXPECT_NE(echo->Html.find("seed=EngineSeedValue"), std::string::npos) << echo->Html;
    EXPECT_NE(echo->Html.find("win=" + value), std::string::npos) << echo->Html;
    bool sawCookie = false;
    for (const auto& cookie : echo->Cookies)
      sawCookie = sawCookie || (cookie.Name == "win" && cookie.Value == value && cookie.Domain == "127.0.0.1");
    EXPECT_TRUE(sawCookie);

    if (userClosesFirst) {
      session.CloseWindow();
      EXPECT_TRUE(events.WaitClosed());
    }
    session.Close();
    EXPECT_TRUE(EngineHasCookie(*engine, "win", value)) << userClosesFirst;
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_FALSE(std::filesystem::exists(profile));
  }
  const std::string text = logs.AllText();
  for (const char* secret : {"EngineSeedValue", "WindowValueA", "WindowValueB"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_NE(text.find("win@127.0.0.1"), std::string::npos) << "cookie names and domains are logged";
}

// Handed a local file or one of the browser's own pages, the window refuses it and stays where it is;
// the next web page loads.
TEST(HeadedSession, OnlyWebAddressesAreOpened) {
  UseTestDisplay();
  TLogCapture logs;
  auto engine = SharedEngine();
  ASSERT_TRUE(engine->IsRunning());
  TFixtureServer site;
  site.ServeBody("/after", "<html><body>after</body></html>");
  THeadedSessionOptions options;
  options.Kind = hwk_Browser;
  options.StartURL = "file:///etc/hostname";
  THeadedBrowserSession session(engine, options);
  TSessionEvents events;
  events.Attach(session);
  session.Start();
  ASSERT_TRUE(session.WaitStarted(30000)) << session.LastError();
  for (const char* url : {"file:///etc/hostname", "chrome://version", "view-source:http://127.0.0.1/", "data:text/html,x"})
    session.Navigate(url);
  session.Navigate(site.URL("/after"));
  const auto after = events.WaitPage(site.URL("/after"));
  ASSERT_TRUE(after);
  EXPECT_NE(after->Html.find("after"), std::string::npos);
  EXPECT_FALSE(events.WaitPage("file:///etc/hostname", 0));
  session.Close();
  const std::string text = logs.AllText();
  for (const char* url : {"file:///etc/hostname", "chrome://version", "data:text/html,x"})
    EXPECT_NE(text.find(std::string("Browser window: refused to open ") + url), std::string::npos) << url;
}

// A window given its own user agent (the proxy test's) sends client hints that agree with it, and its
// pages see the platform it names.
TEST(HeadedSession, ItsOwnAgentComesWithHintsThatAgree) {
  UseTestDisplay();
  auto engine = SharedEngine();
  ASSERT_TRUE(engine->IsRunning());
  TFixtureServer site;
  site.ServeBody("/hints", "<html><body><script>document.body.textContent = 'UAD=' + "
                           "JSON.stringify(navigator.userAgentData) + ' PLATFORM=' + navigator.platform;</script></body></html>");
  THeadedSessionOptions options;
  options.Kind = hwk_Browser;
  options.StartURL = site.URL("/hints");
  options.UserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
  THeadedBrowserSession session(engine, options);
  TSessionEvents events;
  events.Attach(session);
  session.Start();
  ASSERT_TRUE(session.WaitStarted(30000)) << session.LastError();
  const auto page = events.WaitPage(site.URL("/hints"));
  ASSERT_TRUE(page);
  session.Close();
  // The page's own request: the browser asks for the site's icon after a page, on its own time.
  TFixtureServer::TRecordedRequest request;
  for (const auto& seen : site.Requests())
    if (seen.Path == "/hints")
      request = seen;
  EXPECT_EQ(request.Header("User-Agent"), options.UserAgent);
  EXPECT_EQ(request.Header("Sec-CH-UA"), "\"Not_A Brand\";v=\"8\", \"Chromium\";v=\"120\", \"Google Chrome\";v=\"120\"");
  EXPECT_EQ(request.Header("Sec-CH-UA-Platform"), "\"Windows\"");
  EXPECT_NE(page->Html.find("\"platform\":\"Windows\"} PLATFORM=Win32"), std::string::npos) << page->Html;
}

// The login window and the browser window given a task's agent: every part of a page (frames of either
// origin, workers, the beacon at its end) reads and sends that agent and its hints, and the page's hints at
// other pages open no connection.
TEST(HeadedSession, EveryPartOfAPageSeesTheWindowsAgentAndNoHintIsFollowed) {
  UseTestDisplay();
  auto engine = SharedEngine();
  ASSERT_TRUE(engine->IsRunning());
  for (const THeadedWindowKind kind : {hwk_Browser, hwk_Login})
    for (const TAgentCase& c : AgentCases()) {
      SCOPED_TRACE(std::string(kind == hwk_Login ? "login window: " : "browser window: ") + c.Agent);
      TAgentReportSite site;
      THeadedSessionOptions options;
      options.Kind = kind;
      options.UserAgent = c.Agent;
      if (kind == hwk_Browser)
        options.StartURL = site.PageURL();
      THeadedBrowserSession session(engine, options);
      TSessionEvents events;
      events.Attach(session);
      session.Start();
      ASSERT_TRUE(session.WaitStarted(30000)) << session.LastError();
      if (kind == hwk_Login)
        session.Navigate(site.PageURL(), c.Agent);
      EXPECT_TRUE(events.WaitPage(site.PageURL()));
      auto reporters = TAgentReportSite::Reporters();
      reporters.erase("beacon");
      EXPECT_TRUE(site.WaitReports(reporters)) << site.Missing(reporters);
      session.Navigate(site.NextURL(), kind == hwk_Login ? c.Agent : "");
      EXPECT_TRUE(site.WaitReports({"beacon"}));
      session.Close();
      ExpectAgreement(c, site.Requests());
      EXPECT_EQ(site.HintConnections(), 0);
    }
}

// Pages that a page of the window opens (window.open, a link with target=_blank) are the window's pages
// from their first request on: they, their frames of another origin and every request they make read and
// send the window's agent and its hints, and their hints at other pages open no connection.
TEST(HeadedSession, PagesItOpensSeeTheWindowsAgentFromTheirFirstRequest) {
  UseTestDisplay();
  const THeadedSessionSettings display = HeadedSessionSettings();
  // The pages open while the opener loads, as they would on a user's click.
  THeadedSessionSettings popups = display;
  popups.ExtraArguments.push_back("--disable-popup-blocking");
  SetHeadedSessionSettings(popups);
  auto engine = SharedEngine();
  ASSERT_TRUE(engine->IsRunning());
  for (const THeadedWindowKind kind : {hwk_Browser, hwk_Login})
    for (const size_t index : {0, 1}) {
      if (kind == hwk_Login && index == 0)
        continue;
      const TAgentCase& c = AgentCases()[index];
      SCOPED_TRACE(std::string(kind == hwk_Login ? "login window: " : "browser window: ") + c.Agent);
      TAgentReportSite site;
      THeadedSessionOptions options;
      options.Kind = kind;
      options.UserAgent = c.Agent;
      if (kind == hwk_Browser)
        options.StartURL = site.OpenerURL();
      THeadedBrowserSession session(engine, options);
      session.Start();
      ASSERT_TRUE(session.WaitStarted(30000)) << session.LastError();
      if (kind == hwk_Login)
        session.Navigate(site.OpenerURL(), c.Agent);
      EXPECT_TRUE(site.WaitReports(TAgentReportSite::PopupReporters())) << site.Missing(TAgentReportSite::PopupReporters());
      session.Close();
      ExpectAgreement(c, site.Requests());
      EXPECT_EQ(site.HintConnections(), 0);
    }
  SetHeadedSessionSettings(display);
}

// A page that cannot be loaded is reported with its own address, not the browser's error page.
TEST(HeadedSession, AFailedPageShowsItsAddress) {
  UseTestDisplay();
  auto engine = SharedEngine();
  ASSERT_TRUE(engine->IsRunning());
  std::string closedPort;
  {
    TFixtureServer gone; // a port that was just free: nobody answers there now
    closedPort = gone.URL("/gone");
  }
  THeadedSessionOptions options;
  options.Kind = hwk_Browser;
  options.StartURL = closedPort;
  THeadedBrowserSession session(engine, options);
  TSessionEvents events;
  events.Attach(session);
  session.Start();
  ASSERT_TRUE(session.WaitStarted(30000)) << session.LastError();
  EXPECT_TRUE(events.WaitPage(closedPort)) << "the failed address is the page's address";
  EXPECT_FALSE(events.WaitPage("chrome-error://chromewebdata/", 0));
  session.Close();
}

// With its home in a fresh folder, the engine and a browser window write nothing outside the program's
// folder: no crash database under ~/.config, no runtime files under ~/.cache, nothing left in the
// temporary folder when they have ended.
TEST(BrowserFiles, StayInTheProgramsFolder) {
  TTempDir home;
  const std::filesystem::path program = home.Path() / ".cache" / "QoroVentrisk";
  const std::filesystem::path temp = home.Path() / "tmp";
  std::filesystem::create_directories(temp);
  const std::vector<std::string> environment = {"HOME=" + home.Str(), "XDG_CONFIG_HOME=" + home.Str() + "/.config",
                                                "XDG_CACHE_HOME=" + home.Str() + "/.cache",
                                                "XDG_DATA_HOME=" + home.Str() + "/.local/share",
                                                "TMPDIR=" + temp.string()};
  UseTestDisplay();
  const THeadedSessionSettings display = HeadedSessionSettings();
  THeadedSessionSettings headed = display;
  headed.Environment.insert(headed.Environment.end(), environment.begin(), environment.end());
  SetHeadedSessionSettings(headed);
  TFixtureServer site;
  site.ServeBody("/page", "<html><body>page</body></html>");
  {
    TBrowserEngineSettings settings = TestEngineSettings();
    settings.Cache = (program / "VentriskCache").string();
    settings.Environment = environment;
    auto engine = std::make_shared<TBrowserEngine>(settings);
    ASSERT_TRUE(engine->Start()) << engine->LastErrorMessage();
    TDeliveries out;
    auto browser = StartBrowser(engine, out);
    browser->LoadUrl(site.URL("/page"));
    EXPECT_TRUE(out.WaitText());
    browser.reset();

    THeadedSessionOptions options;
    options.Kind = hwk_Browser;
    options.StartURL = site.URL("/page");
    THeadedBrowserSession session(engine, options);
    TSessionEvents events;
    events.Attach(session);
    session.Start();
    ASSERT_TRUE(session.WaitStarted(30000)) << session.LastError();
    EXPECT_TRUE(events.WaitPage(site.URL("/page")));
    session.Close();
    engine->Shutdown();
  }
  SetHeadedSessionSettings(display);
  std::vector<std::string> outside;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Path())) {
    const std::filesystem::path path = entry.path();
    const bool inProgram = std::mismatch(program.begin(), program.end(), path.begin(), path.end()).first == program.end();
    const bool onTheWay = std::mismatch(path.begin(), path.end(), program.begin(), program.end()).first == path.end();
    if (!inProgram && !onTheWay && path != temp)
      outside.push_back(path.lexically_relative(home.Path()).string());
  }
  EXPECT_EQ(outside, std::vector<std::string>{});
}

// A window that is closed while its browser still starts ends at once, without an event.
TEST(HeadedSession, CloseDuringStart) {
  UseTestDisplay();
  auto engine = SharedEngine();
  THeadedBrowserSession session(engine, THeadedSessionOptions{});
  TSessionEvents events;
  events.Attach(session);
  session.Start();
  session.Close();
  EXPECT_FALSE(session.Running());
  EXPECT_FALSE(events.WaitClosed(200));
  const std::string profile = session.ProfileDir();
  EXPECT_TRUE(profile.empty() || !std::filesystem::exists(profile));
}

// The engine's cookie operations reach every context, those of proxies included, also in the browser of
// another agent.
TEST(EngineCookies, EveryContext) {
  auto engine = SharedEngine();
  TFixtureProxy proxy;
  const std::string proxyServer = "http://127.0.0.1:" + std::to_string(proxy.Port());
  const TBrowserEngine::TContext contexts[] = {engine->AcquireContext(proxyServer, ""),
                                               engine->AcquireContext(proxyServer, "QoroCookieAgent/1.0")};
  for (const auto& context : contexts)
    ASSERT_FALSE(context.Id.empty());
  ASSERT_NE(contexts[0].Pipe, contexts[1].Pipe);
  const auto contextCookies = [&](const TBrowserEngine::TContext& context) {
    return context.Pipe->Call("Storage.getCookies", {{"browserContextId", context.Id}}).value("cookies", json::array());
  };
  const auto named = [](const json& cookies, const std::string& name) {
    return std::any_of(cookies.begin(), cookies.end(), [&](const json& c) { return c.value("name", std::string()) == name; });
  };
  engine->SetCookies(json::array({{{"name", "everywhere"}, {"value", "1"}, {"domain", "site.test"}, {"path", "/"}}}));
  EXPECT_TRUE(named(engine->GetAllCookies(), "everywhere"));
  for (const auto& context : contexts)
    EXPECT_TRUE(named(contextCookies(context), "everywhere"));
  engine->ClearCookies();
  EXPECT_TRUE(engine->GetAllCookies().empty());
  for (const auto& context : contexts)
    EXPECT_TRUE(contextCookies(context).empty());
}
