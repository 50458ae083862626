#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <signal.h>

#include "Browser.HeadedSession.h"
#include "BrowserFixture.h"
#include "FixtureServer.h"
#include "LogCapture.h"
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

} // namespace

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

// With its home in a fresh folder, the engine and a browser window write nothing outside the program's
// folder: no crash database under ~/.config, no runtime files under ~/.cache.
TEST(BrowserFiles, StayInTheProgramsFolder) {
  TTempDir home;
  const std::filesystem::path program = home.Path() / ".cache" / "QoroVentrisk";
  const std::vector<std::string> environment = {"HOME=" + home.Str(), "XDG_CONFIG_HOME=" + home.Str() + "/.config",
                                                "XDG_CACHE_HOME=" + home.Str() + "/.cache",
                                                "XDG_DATA_HOME=" + home.Str() + "/.local/share"};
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
    if (!inProgram && !onTheWay)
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

// The engine's cookie operations reach every context, those of proxies included.
TEST(EngineCookies, EveryContext) {
  auto engine = SharedEngine();
  TFixtureProxy proxy;
  const std::string context = engine->AcquireContext("http://127.0.0.1:" + std::to_string(proxy.Port()));
  ASSERT_FALSE(context.empty());
  const auto contextCookies = [&] {
    return engine->Pipe()->Call("Storage.getCookies", {{"browserContextId", context}}).value("cookies", json::array());
  };
  const auto named = [](const json& cookies, const std::string& name) {
    return std::any_of(cookies.begin(), cookies.end(), [&](const json& c) { return c.value("name", std::string()) == name; });
  };
  engine->SetCookies(json::array({{{"name", "everywhere"}, {"value", "1"}, {"domain", "site.test"}, {"path", "/"}}}));
  EXPECT_TRUE(named(engine->GetAllCookies(), "everywhere"));
  EXPECT_TRUE(named(contextCookies(), "everywhere"));
  engine->ClearCookies();
  EXPECT_TRUE(engine->GetAllCookies().empty());
  EXPECT_TRUE(contextCookies().empty());
}
