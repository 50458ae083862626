#include <gtest/gtest.h>

#include <QInputDialog>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <signal.h>

#include "../browser/Browser.SyncBrowser.TestSupport.h"
#include "../browser/HeadedTestSupport.h"
#include "../browser/TunnelProxy.h"
#include "Auth.Facebook.h"
#include "Auth_Frm_Browser_ChromeU.h"
#include "Browser.SyncBrowser.h"
#include "ChromiunBrowserClient.h"
#include "FixtureServer.h"
#include "LogCapture.h"
#include "QtTestApp.h"
#include "Utils.Assert.h"
#include "uMiniBrowser.h"

namespace {

using nlohmann::json;

constexpr const char* AccountNumber = "4815162342";
constexpr const char* SessionSecret = "S3cr3tV4lue";

// A social network in miniature: its home page is a login form until the browser has the login
// cookie, then a page that links to the friends list. The form posts to /login, which sets the cookies
// and sends the browser home. With AutoSubmit the form submits itself, as a user would.
class TLoginSite {
public:
  TLoginSite() {
    FServer.Route("GET", "/", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Cookie").find("c_user=") != std::string::npos) {
        res.set_content("<!DOCTYPE html><html><body><a href=\"/friends/\">Friends</a></body></html>", "text/html");
        return;
      }
      std::string page = "<!DOCTYPE html><html><body><form method=\"post\" action=\"/login\">"
                         "<input name=\"email\" value=\"a@b.test\"><input type=\"password\" name=\"pass\" value=\"pw\">"
                         "<button>Log in</button></form>";
      if (AutoSubmit.load())
        page += "<script>document.forms[0].submit();</script>";
      res.set_content(page + "</body></html>", "text/html");
    });
    FServer.Route("POST", "/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", std::string("c_user=") + AccountNumber + "; Path=/");
      res.headers.emplace("Set-Cookie", std::string("xs=") + SessionSecret + "; Path=/; HttpOnly");
      res.status = 302;
      res.set_header("Location", "/");
    });
    TAuthFacebookSettings settings;
    settings.Host = FServer.BaseURL();
    SetAuthFacebookSettings(settings);
  }
  ~TLoginSite() { SetAuthFacebookSettings(TAuthFacebookSettings()); }
  int HomeHits() const {
    int hits = 0;
    for (const auto& request : FServer.Requests())
      hits += request.Method == "GET" && request.Path == "/";
    return hits;
  }
  std::string URL(const std::string& path) const { return FServer.URL(path); }

  std::atomic<bool> AutoSubmit{true};

private:
  TFixtureServer FServer;
};

template <typename T> T* OpenWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<T*>(widget); window && window->isVisible())
      return window;
  return nullptr;
}

// Runs step with the open window of type T every 50 ms while the modal window runs, until step says
// it is done. Closes every open window after a generous time, so that a fault cannot hang the test.
template <typename T> class TWindowWatcher {
public:
  explicit TWindowWatcher(std::function<bool(T&)> step) {
    QObject::connect(&FTimer, &QTimer::timeout, [this, step] {
      if (T* window = OpenWindow<T>(); window && step(*window))
        FTimer.stop();
    });
    FTimer.start(50);
    FWatchdog.setSingleShot(true);
    QObject::connect(&FWatchdog, &QTimer::timeout, [] {
      ADD_FAILURE() << "the window did not end in time";
      if (T* window = OpenWindow<T>())
        window->reject();
    });
    FWatchdog.start(90000);
  }

private:
  QTimer FTimer;
  QTimer FWatchdog;
};

bool TakingScreenshots() {
  const char* dir = std::getenv("QORO_SCREENSHOT_DIR");
  return dir && *dir;
}

// Saves a picture of the screen (or of the widget alone on a platform without a screen) when
// QORO_SCREENSHOT_DIR is set.
void Screenshot(QWidget& widget, const std::string& name) {
  const char* dir = std::getenv("QORO_SCREENSHOT_DIR");
  if (!dir || !*dir)
    return;
  std::filesystem::create_directories(dir);
  const QString file = QString::fromStdString(std::string(dir) + "/" + name + ".png");
  widget.grab().save(file);
  if (QGuiApplication::platformName() == "xcb")
    if (QScreen* screen = QGuiApplication::primaryScreen())
      screen->grabWindow(0).save(QString::fromStdString(std::string(dir) + "/" + name + "-screen.png"));
}

class LoginWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestQtApp();
    UseTestDisplay();
    ASSERT_TRUE(FEngine.Started());
    InstallAuthLoginWindows();
    GlobalCEFApp()->ClearCookies();
  }
  void TearDown() override { SetAuthLoginWindowMaker({}); }

  static bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  TLogCapture FLogs;
  TTestBrowserEngine FEngine;
};

bool ProcessGone(pid_t pid) { return pid <= 0 || kill(pid, 0) != 0; }

} // namespace

// The user logs in (the form submits itself): the site's cookie and the friends link end the login
// with success, the window and its browser go, and the engine's off-screen browsers send the cookie.
// A second login finds the cookie in the engine and ends after the first page. No cookie value is
// ever logged.
TEST_F(LoginWindowTest, LoginReachesTheEnginesBrowsers) {
  TLoginSite site;
  std::vector<std::string> lines;
  TAuthFacebook auth;
  auth.SetLogProc([&lines](const std::string& line) { lines.push_back(line); });
  auth.SetUserAgent("QoroLoginTest/1.0");

  pid_t browserPid = 0;
  std::string profile;
  {
    TWindowWatcher<TAuth_Frm_Browser_Chrome> watcher([&](TAuth_Frm_Browser_Chrome& window) {
      if (!window.Session() || !window.Session()->Running())
        return false;
      browserPid = window.Session()->ProcessId();
      profile = window.Session()->ProfileDir();
      EXPECT_EQ(window.windowTitle().toStdString(), "登录");
      return true;
    });
    EXPECT_EQ(auth.GetAuth(), ar_Success);
  }
  EXPECT_EQ(auth.QoroAuthBuildHTTP().GetCookieValueByName("c_user"), AccountNumber);
  EXPECT_EQ(OpenWindow<TAuth_Frm_Browser_Chrome>(), nullptr);
  EXPECT_TRUE(ProcessGone(browserPid));
  EXPECT_FALSE(profile.empty() || std::filesystem::exists(profile));

  {
    TEncapsulatedBrowser browser;
    const std::string echo = browser.SyncLoadURL(site.URL("/cookies"), 20000);
    EXPECT_TRUE(Contains(echo, std::string("c_user=") + AccountNumber)) << echo;
  }

  // Logged in already: the window closes by itself after its first page.
  site.AutoSubmit = false;
  const int homeHits = site.HomeHits();
  EXPECT_EQ(auth.GetAuth(), ar_Success);
  EXPECT_EQ(site.HomeHits(), homeHits + 1);

  const std::string logText = FLogs.AllText();
  for (const auto& text : {logText, [&] {
                             std::string all;
                             for (const auto& line : lines)
                               all += line + "\n";
                             return all;
                           }()}) {
    EXPECT_FALSE(Contains(text, AccountNumber));
    EXPECT_FALSE(Contains(text, SessionSecret));
  }
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l == "Cookie domain:127.0.0.1 c_user"; }));
}

// A window told to clear the store first logs the engine's browsers out of everything before the
// login page loads; the login then proceeds as usual.
TEST_F(LoginWindowTest, ClearBeforeLogin) {
  TLoginSite site;
  GlobalCEFApp()->SetCookies(json::array({{{"name", "c_user"}, {"value", "1"}, {"domain", "127.0.0.1"}, {"path", "/"}},
                                          {{"name", "other"}, {"value", "x"}, {"domain", "other.test"}, {"path", "/"}}}));
  TQoroAuthBuildHTTP rules({TGetValueRule("c_user", R"(c_user=(\d*))", "", gvf_Cookie),
                            TGetValueRule("friends_url", "(/friends/)", "", gvf_Content)},
                           {}, {});
  TAuth_Frm_Browser_Chrome window(TAuthBrowserInitParam(site.URL("/")), rules);
  window.SetInfoParam(TInfoParam("wait", 10));
  window.SetClearCacheBeforLogin(true);
  TWindowWatcher<TAuth_Frm_Browser_Chrome> watcher([](TAuth_Frm_Browser_Chrome&) { return false; });
  EXPECT_EQ(window.Auth(), ar_Success);
  EXPECT_EQ(rules.GetCookieValueByName("c_user"), AccountNumber) << "the old cookie was gone before the page loaded";
  bool other = false;
  for (const auto& cookie : GlobalCEFApp()->GetAllCookies())
    other = other || cookie.value("name", std::string()) == "other";
  EXPECT_FALSE(other);
}

// Closing either window before the login is done cancels it and ends the browser.
TEST_F(LoginWindowTest, CancelEndsTheLogin) {
  TLoginSite site;
  site.AutoSubmit = false;
  for (const bool useCancelButton : {true, false}) {
    TAuthFacebook auth;
    int settle = 0;
    pid_t browserPid = 0;
    {
      TWindowWatcher<TAuth_Frm_Browser_Chrome> watcher([&](TAuth_Frm_Browser_Chrome& window) {
        if (!window.Session() || !window.Session()->Running() || site.HomeHits() == 0)
          return false;
        browserPid = window.Session()->ProcessId();
        if (useCancelButton) {
          if (TakingScreenshots() && ++settle < 30)
            return false; // the page gets time to show
          Screenshot(window, "login-window");
          window.findChild<QPushButton*>("btn_Cancel")->click();
        } else {
          window.Session()->CloseWindow(); // the user closes the browser window
        }
        return true;
      });
      EXPECT_EQ(auth.GetAuth(), ar_Cancel) << useCancelButton;
    }
    EXPECT_TRUE(ProcessGone(browserPid));
    EXPECT_EQ(auth.QoroAuthBuildHTTP().GetCookieValueByName("c_user"), "");
  }
}

// The browser window goes under its companion, which keeps its title bar on the screen and has room for
// its contents from the start: the login window's notice, which grows in after it is shown, never
// reaches under the browser window's title bar (the Cancel button stays free).
TEST_F(LoginWindowTest, BrowserWindowLeavesItsCompanionWhole) {
  constexpr int TitleBar = 20; // the smallest title bar a desktop draws
  const auto check = [](QWidget& companion, const THeadedBrowserSession& session, const char* which) {
    const QRect area = companion.screen()->availableGeometry();
    const QRect contents = companion.geometry();
    EXPECT_GE(contents.top() - TitleBar, area.top()) << which;
    EXPECT_GE(session.Options().WindowTop - TitleBar, contents.bottom() + 1) << which;
  };
  TLoginSite site;
  site.AutoSubmit = false;
  TAuthFacebook auth;
  bool checked = false;
  {
    TWindowWatcher<TAuth_Frm_Browser_Chrome> watcher([&](TAuth_Frm_Browser_Chrome& window) {
      if (!window.Session() || site.HomeHits() == 0)
        return false; // the page loads once the notice has grown in
      check(window, *window.Session(), "login");
      checked = true;
      window.findChild<QPushButton*>("btn_Cancel")->click();
      return true;
    });
    EXPECT_EQ(auth.GetAuth(), ar_Cancel);
  }
  EXPECT_TRUE(checked);

  checked = false;
  TFixtureServer page;
  page.ServeBody("/", "<html><body>page</body></html>");
  TChromiunBrowser browser(page.URL("/"));
  {
    TWindowWatcher<TMiniBrowserFrm> watcher([&](TMiniBrowserFrm& window) {
      if (!window.Session() || window.StatusText() == TMiniBrowserFrm::InitializingText)
        return false;
      check(window, *window.Session(), "browser");
      checked = true;
      window.findChild<QPushButton*>("btn_Close")->click();
      return true;
    });
    browser.ShowWindow();
  }
  EXPECT_TRUE(checked);
}

// The engine must run before a login window can be made.
TEST(LoginWindow, NeedsTheEngine) {
  TestQtApp();
  if (GlobalCEFApp())
    GTEST_SKIP() << "an engine runs in this process";
  TQoroAuthBuildHTTP rules({}, {}, {});
  try {
    TAuth_Frm_Browser_Chrome window(TAuthBrowserInitParam("http://127.0.0.1/"), rules);
    ADD_FAILURE() << "no assertion";
  } catch (const TAssertionError& e) {
    EXPECT_STREQ(e.what(), "Please call TChromiumUtils.InitCEF first.");
  }
}

// The visible browser window: its first page goes through the proxy (always addressed as an HTTP proxy,
// without the item's credentials) with the user agent; "User agent..." changes the agent of the open
// page at once; closing the browser window ends ShowWindow.
TEST_F(LoginWindowTest, VisibleBrowserWindowUsesTheProxy) {
  TFixtureServer proxy;
  std::mutex seenLock;
  std::map<std::string, httplib::Request> seen; // first request per target
  proxy.Fallback([&](const httplib::Request& req, httplib::Response& res) {
    // The browser's own background requests may come through as well.
    if (req.target.find("check.qoro.test") != std::string::npos) {
      std::lock_guard<std::mutex> guard(seenLock);
      seen.emplace(req.target, req);
    }
    res.set_content("<html><body>proxied</body></html>", "text/html");
  });
  const auto seenRequest = [&](const std::string& target) -> std::optional<httplib::Request> {
    std::lock_guard<std::mutex> guard(seenLock);
    auto it = seen.find(target);
    return it == seen.end() ? std::nullopt : std::optional<httplib::Request>(it->second);
  };
  TChromiunBrowser browser("http://check.qoro.test/ip");
  browser.SetUserAgent("QoroProxyTest/2.0");
  browser.SetProxy(TNetProxyItem("127.0.0.1", proxy.Port(), "user", "secret", pt_Socks5));
  bool sawInitialising = false;
  int settle = 0;
  enum { ph_FirstPage, ph_Asking, ph_SecondPage, ph_Done } phase = ph_FirstPage;
  {
    TWindowWatcher<QInputDialog> answer([&](QInputDialog& dialog) {
      EXPECT_EQ(dialog.labelText().toStdString(), "Set new user agent string");
      EXPECT_EQ(dialog.textValue().toStdString(), "QoroProxyTest/2.0");
      Screenshot(dialog, "user-agent-question");
      dialog.setTextValue("QoroProxyTest/3.0");
      dialog.accept();
      return true;
    });
    TWindowWatcher<TMiniBrowserFrm> watcher([&](TMiniBrowserFrm& window) {
      if (!sawInitialising) {
        sawInitialising = window.StatusText() == TMiniBrowserFrm::InitializingText;
        EXPECT_EQ(window.windowTitle().toStdString(), "Browser");
        Screenshot(window, "browser-window");
      }
      if (!window.Session())
        return false;
      switch (phase) {
      case ph_FirstPage:
        if (!seenRequest("http://check.qoro.test/ip") || (TakingScreenshots() && ++settle < 30))
          return false;
        Screenshot(window, "browser-window-open");
        phase = ph_Asking;
        window.AskUserAgent(); // runs the question's own loop; this step is called again meanwhile
        window.Session()->Navigate("http://check.qoro.test/again");
        phase = ph_SecondPage;
        return false;
      case ph_SecondPage:
        if (!seenRequest("http://check.qoro.test/again"))
          return false;
        phase = ph_Done;
        window.Session()->CloseWindow();
        return true;
      default:
        return false;
      }
    });
    browser.ShowWindow();
  }
  EXPECT_TRUE(sawInitialising);
  EXPECT_EQ(phase, ph_Done);
  const auto first = seenRequest("http://check.qoro.test/ip");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->get_header_value("User-Agent"), "QoroProxyTest/2.0");
  EXPECT_EQ(first->get_header_value("Proxy-Authorization"), "");
  const auto second = seenRequest("http://check.qoro.test/again");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get_header_value("User-Agent"), "QoroProxyTest/3.0");
  EXPECT_EQ(browser.UserAgent(), "QoroProxyTest/2.0") << "the wrapper keeps what it was given";
  EXPECT_EQ(OpenWindow<TMiniBrowserFrm>(), nullptr);
}

// The proxy-test window asks the proxy for the tunnels of its pages (a WebSocket, an https address) with
// the agent the pages read, also after the user gave it another one.
TEST_F(LoginWindowTest, VisibleBrowserWindowsTunnelsCarryItsAgent) {
  TTunnelCase firstCase, secondCase;
  TTunnelProxy proxy(TunnelPage);
  const std::string before = "QoroTunnelTest/1.0", after = "QoroTunnelTest/2.0";
  TChromiunBrowser browser(firstCase.PageURL());
  browser.SetUserAgent(before);
  browser.SetProxy(TNetProxyItem("127.0.0.1", proxy.Port(), "", "", pt_HTTP));
  enum { ph_First, ph_Second, ph_Done } phase = ph_First;
  {
    TWindowWatcher<QInputDialog> answer([&](QInputDialog& dialog) {
      dialog.setTextValue(QString::fromStdString(after));
      dialog.accept();
      return true;
    });
    TWindowWatcher<TMiniBrowserFrm> watcher([&](TMiniBrowserFrm& window) {
      if (!window.Session())
        return false;
      if (phase == ph_First && firstCase.WaitTunnels(proxy, 0)) {
        window.AskUserAgent(); // runs the question's own loop; this step is called again meanwhile
        window.Session()->Navigate(secondCase.PageURL());
        phase = ph_Second;
      } else if (phase == ph_Second && secondCase.WaitTunnels(proxy, 0) &&
                 window.StatusText().toStdString() == secondCase.PageURL()) {
        Screenshot(window, "browser-window-new-agent");
        phase = ph_Done;
        window.Session()->CloseWindow();
        return true;
      }
      return false;
    });
    browser.ShowWindow();
  }
  ASSERT_EQ(phase, ph_Done);
  for (const auto& head : firstCase.Heads(proxy))
    EXPECT_EQ(head.UserAgent, before) << head.Line;
  for (const auto& head : secondCase.Heads(proxy))
    EXPECT_EQ(head.UserAgent, after) << head.Line;
  EXPECT_EQ(OpenWindow<TMiniBrowserFrm>(), nullptr);
}

// A start page that cannot be loaded: the window's address line names the address that failed, not the
// browser's error page.
TEST_F(LoginWindowTest, VisibleBrowserWindowShowsTheAddressThatFailed) {
  const std::string gone = ClosedPortURL("/gone");
  TChromiunBrowser browser(gone);
  std::string shown;
  int settle = 0;
  {
    TWindowWatcher<TMiniBrowserFrm> watcher([&](TMiniBrowserFrm& window) {
      const std::string status = window.StatusText().toStdString();
      if (!window.Session() || status == TMiniBrowserFrm::InitializingText)
        return false;
      if (TakingScreenshots() && ++settle < 30)
        return false; // the browser's error page gets time to show
      shown = status;
      Screenshot(window, "browser-window-failed-page");
      window.Session()->CloseWindow();
      return true;
    });
    browser.ShowWindow();
  }
  EXPECT_EQ(shown, gone);
}
