#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Utils.Assert.h"
#include "Browser.SyncBrowser.h"
#include "Browser.SyncBrowser.TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
}

// The message of the TGetHTMLTimedOut that call raises ("(no failure)" when it returns).
std::string FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const TGetHTMLTimedOut& e) {
    return e.what();
  }
  return "(no failure)";
}

// "HTTP://..." for "http://...": schemes are compared without regard to case.
std::string QoroURLUpper(std::string url) {
  for (size_t i = 0; i < url.size() && url[i] != ':'; ++i)
    url[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(url[i])));
  return url;
}

std::string AssertionOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const TAssertionError& e) {
    return e.what();
  }
  return "(no assertion)";
}

} // namespace

// ---- Without a running engine ------------------------------------------------------------------------

TEST(EncapsulatedBrowserText, LastErrorForm) {
  struct TCase {
    int Code;
    const char* Url;
    const char* Expected;
  };
  for (const TCase& c : {TCase{0, "", "Error : net::ERR_FAILED"}, TCase{-102, "", "Error -102 : net::ERR_FAILED"},
                         TCase{0, "http://a.test/", "Error : net::ERR_FAILED - http://a.test/"},
                         TCase{-102, "http://a.test/", "Error -102 : net::ERR_FAILED - http://a.test/"}})
    EXPECT_EQ(TEncapsulatedBrowser::FormatLastError(c.Code, "net::ERR_FAILED", c.Url), c.Expected);
}

// Both need a process in which no engine ran yet (ctest runs every test in a process of its own).
TEST(EncapsulatedBrowserCreation, NeedsAnEngine) {
  if (GlobalCEFApp() || CEFContextReady())
    GTEST_SKIP() << "an engine ran in this process already";
  EXPECT_EQ(AssertionOf([] { TEncapsulatedBrowser browser; }), "Call TChromiumUtils.InitCEF(InitCEFApp) First.");
}

TEST(EncapsulatedBrowserCreation, NeedsAnEngineThatAnswered) {
  if (GlobalCEFApp() || CEFContextReady())
    GTEST_SKIP() << "an engine ran in this process already";
  TChromiumUtils utils;
  // Started without the off-screen settings (and with a program that is no browser): never ready.
  EXPECT_FALSE(utils.InitCEF([](TBrowserEngineSettings& settings) { settings.BrowserExecutable = "/bin/false"; }));
  EXPECT_EQ(AssertionOf([] { TEncapsulatedBrowser browser; }),
            "CEF in not ready. please check TChromiumUtils.InitCEF(InitCEFApp) has param of InitCEFApp");
  utils.UnInitCEF();
}

// ---- With headless chromium ------------------------------------------------------------------------------

class EncapsulatedBrowserTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Engine = new TTestBrowserEngine(); }
  static void TearDownTestSuite() {
    delete Engine;
    Engine = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(Engine->Started());
    browser = std::make_unique<TEncapsulatedBrowser>();
    browser->SetDelayMs(50);
  }

  static inline TTestBrowserEngine* Engine = nullptr;
  TFixtureServer server;
  std::unique_ptr<TEncapsulatedBrowser> browser;
};

TEST_F(EncapsulatedBrowserTest, LoadsAScriptBuiltPageAndKeepsTheAddressAfterRedirects) {
  server.ServeBody("/built", "<html><body><script>document.body.innerHTML = '<p id=\"x\">built by ' + 'script</p>';</script></body></html>");
  server.Redirect("/start", "/built");
  const std::string html = browser->SyncLoadURL(server.URL("/start"), 5000);
  EXPECT_NE(html.find("<p id=\"x\">built by script</p>"), std::string::npos) << html;
  EXPECT_EQ(browser->URL(), server.URL("/built"));
}

TEST_F(EncapsulatedBrowserTest, ASlowPageTimesOutAndItsLateTextNeverReachesTheNextCall) {
  server.Route("GET", "/slow", [this](const httplib::Request&, httplib::Response& response) {
    server.SleepFor(600);
    response.set_content("<html><body>slow page</body></html>", "text/html");
  });
  server.ServeBody("/fast", "<html><body>fast page</body></html>");
  server.ServeBody("/first", "<html><body>first page</body></html>");
  ASSERT_NE(browser->SyncLoadURL(server.URL("/first"), 5000).find("first page"), std::string::npos);

  const auto started = Clock::now();
  EXPECT_EQ(FailureOf([&] { browser->SyncLoadURL(server.URL("/slow"), 300); }), "SyncLoadURL timed out: " + server.URL("/slow"));
  const int64_t took = MsSince(started);
  EXPECT_GE(took, 300);
  EXPECT_LT(took, 1500);
  EXPECT_EQ(browser->URL(), server.URL("/first"));

  // The slow page arrives while the next calls run; each call gets its own page.
  for (int i = 0; i < 3; ++i) {
    const std::string html = browser->SyncLoadURL(server.URL("/fast"), 5000);
    EXPECT_NE(html.find("fast page"), std::string::npos) << html;
    EXPECT_EQ(browser->URL(), server.URL("/fast"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

TEST_F(EncapsulatedBrowserTest, ARefusedConnectionIsAnErrorAtOnce) {
  const std::string url = ClosedPortURL("/gone");
  const auto started = Clock::now();
  EXPECT_EQ(FailureOf([&] { browser->SyncLoadURL(url, 5000); }),
            "SyncLoadURL error: " + TEncapsulatedBrowser::FormatLastError(-102, "net::ERR_CONNECTION_REFUSED", url));
  EXPECT_LT(MsSince(started), 3000);
  // The browser goes on with the next page.
  server.ServeBody("/after", "<html><body>after</body></html>");
  EXPECT_NE(browser->SyncLoadURL(server.URL("/after"), 5000).find("after"), std::string::npos);
}

// A page that keeps its renderer busy, while loading or once loaded, times its load out; the next
// loads of healthy pages still succeed within their own time-outs, again and again.
TEST_F(EncapsulatedBrowserTest, ABusyPageDoesNotHoldUpTheNextLoads) {
  server.ServeBody("/busy-after-load", "<html><body>busy<script>setTimeout(function () { for (;;) {} }, 0);</script></body></html>");
  server.ServeBody("/busy-while-loading", "<html><body>busy<script>for (;;) {}</script></body></html>");
  server.ServeBody("/healthy", "<html><body>healthy page</body></html>");
  for (const char* busy : {"/busy-after-load", "/busy-while-loading", "/busy-after-load"}) {
    EXPECT_EQ(FailureOf([&] { browser->SyncLoadURL(server.URL(busy), 1500); }), "SyncLoadURL timed out: " + server.URL(busy));
    for (int i = 0; i < 2; ++i) {
      const auto started = Clock::now();
      std::string html;
      EXPECT_EQ(FailureOf([&] { html = browser->SyncLoadURL(server.URL("/healthy"), 8000); }), "(no failure)") << busy;
      EXPECT_NE(html.find("healthy page"), std::string::npos) << busy << ": " << html;
      EXPECT_EQ(browser->URL(), server.URL("/healthy"));
      EXPECT_LT(MsSince(started), 8000);
    }
  }
}

// Only web pages and the blank page: a local file, the browser's own pages, a page's source view, a
// script or data address handed over directly fail at once and are never opened.
TEST_F(EncapsulatedBrowserTest, OnlyWebAddressesAreOpened) {
  const std::vector<std::string> refused = {"file:///etc/hostname", "FILE:///etc/hostname", "chrome://version", "view-source:" + server.URL("/page"),
                                            "data:text/html,<p>data</p>", "javascript:document.title", "ftp://127.0.0.1/", "about:version"};
  for (const std::string& url : refused) {
    const auto started = Clock::now();
    EXPECT_EQ(FailureOf([&] { browser->SyncLoadURL(url, 5000); }),
              "SyncLoadURL error: " + TEncapsulatedBrowser::FormatLastError(-301, "net::ERR_DISALLOWED_URL_SCHEME", url));
    EXPECT_LT(MsSince(started), 3000) << url;
  }
  server.ServeBody("/page", "<html><body>web page</body></html>");
  EXPECT_NE(browser->SyncLoadURL(server.URL("/page"), 5000).find("web page"), std::string::npos);
  EXPECT_NE(browser->SyncLoadURL(QoroURLUpper(server.URL("/page")), 5000).find("web page"), std::string::npos);
}

TEST_F(EncapsulatedBrowserTest, ResponseCaptureAndItsPlainLoadFallback) {
  server.ServeBody("/api/data", R"({"items":[1,2,3]})", "application/json");
  server.ServeBody("/api/other", R"({"other":true})", "application/json");
  server.ServeBody("/app", "<html><body>app<script>fetch('/api/other').then(() => fetch('/api/data'));</script></body></html>");
  EXPECT_EQ(browser->SyncLoadURLRequestURLAndBody(server.URL("/app"), "api/", "items", 5000), R"({"items":[1,2,3]})");
  EXPECT_EQ(browser->SyncLoadURLRequestBody(server.URL("/app"), "\"items\"", 5000), R"({"items":[1,2,3]})");
  // With an empty body pattern the URL pattern does not matter: the page itself is the answer.
  const std::string page = browser->SyncLoadURLRequestURLAndBody(server.URL("/app"), "api/", "", 5000);
  EXPECT_NE(page.find("<body>app"), std::string::npos) << page;
}

TEST_F(EncapsulatedBrowserTest, ScriptsWaitForTheirPageAndReportItsFailure) {
  server.ServeBody("/one", "<html><body>one</body></html>");
  server.ServeBody("/two", "<html><body>two</body></html>");
  server.ServeBody("/api/x", "answer x", "text/plain");
  ASSERT_NE(browser->SyncLoadURL(server.URL("/one"), 5000).find("one"), std::string::npos);

  // A script that navigates: the new page.
  const std::string two = browser->SyncExecuteJavaScript("location.href = '/two';", "", gc_CurrentPage, 5000);
  EXPECT_NE(two.find("two"), std::string::npos) << two;
  EXPECT_EQ(browser->URL(), server.URL("/two"));
  // A script that asks for a response.
  EXPECT_EQ(browser->SyncExecuteJavaScript("fetch('/api/x');", "api/x", gc_ResponseURL, 5000), "answer x");
  // A script that does not navigate, with no URL pattern, waits for a load end that never comes.
  EXPECT_EQ(FailureOf([&] { browser->SyncExecuteJavaScript("void 0;", "", gc_CurrentPage, 300); }),
            "SyncExecuteJavaScript timed out");
  EXPECT_EQ(browser->URL(), server.URL("/two"));
  // A script whose navigation fails reports the failure instead of an empty page.
  const std::string gone = ClosedPortURL("/gone");
  EXPECT_EQ(FailureOf([&] { browser->SyncExecuteJavaScript("location.href = '" + gone + "';", "", gc_CurrentPage, 5000); }),
            "SyncExecuteJavaScript error: " + TEncapsulatedBrowser::FormatLastError(-102, "net::ERR_CONNECTION_REFUSED", gone));
  EXPECT_NE(browser->SyncLoadURL(server.URL("/one"), 5000).find("one"), std::string::npos);
}

TEST_F(EncapsulatedBrowserTest, AProxySetBeforeOrAfterTheFirstCallIsUsed) {
  TFixtureServer proxy;
  proxy.Fallback([](const httplib::Request& request, httplib::Response& response) {
    response.set_content("<html><body>via proxy " + request.path + "</body></html>", "text/html");
  });
  server.ServeBody("/direct", "<html><body>direct</body></html>");
  browser->SetProxy(TNetProxyItem("127.0.0.1", proxy.Port(), "", "", pt_HTTP));
  EXPECT_NE(browser->SyncLoadURL("http://site.test/a", 5000).find("via proxy"), std::string::npos);
  ASSERT_GE(proxy.RequestCount(), 1u);
  EXPECT_EQ(proxy.Requests()[0].Target, "http://site.test/a");

  TFixtureServer second;
  second.Fallback([](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html><body>second proxy</body></html>", "text/html");
  });
  browser->SetProxy(TNetProxyItem("127.0.0.1", second.Port(), "", "", pt_HTTP));
  EXPECT_NE(browser->SyncLoadURL("http://site.test/b", 5000).find("second proxy"), std::string::npos);
  browser->SetProxy(TNetProxyItem());
  EXPECT_NE(browser->SyncLoadURL(server.URL("/direct"), 5000).find("direct"), std::string::npos);
}

TEST_F(EncapsulatedBrowserTest, TwoBrowsersOnTwoThreadsGetTheirOwnPages) {
  for (const char* name : {"/left", "/right"})
    server.Route("GET", name, [this, name](const httplib::Request&, httplib::Response& response) {
      server.SleepFor(100);
      response.set_content(std::string("<html><body>page ") + name + "</body></html>", "text/html");
    });
  TEncapsulatedBrowser other;
  other.SetDelayMs(50);
  auto left = std::async(std::launch::async, [&] {
    std::vector<std::pair<std::string, std::string>> got;
    for (int i = 0; i < 3; ++i) {
      std::string html = browser->SyncLoadURL(server.URL("/left"), 5000);
      got.emplace_back(std::move(html), browser->URL());
    }
    return got;
  });
  auto right = std::async(std::launch::async, [&] {
    std::vector<std::pair<std::string, std::string>> got;
    for (int i = 0; i < 3; ++i) {
      std::string html = other.SyncLoadURL(server.URL("/right"), 5000);
      got.emplace_back(std::move(html), other.URL());
    }
    return got;
  });
  for (const auto& [html, url] : left.get()) {
    EXPECT_NE(html.find("page /left"), std::string::npos);
    EXPECT_EQ(url, server.URL("/left"));
  }
  for (const auto& [html, url] : right.get()) {
    EXPECT_NE(html.find("page /right"), std::string::npos);
    EXPECT_EQ(url, server.URL("/right"));
  }
}

TEST_F(EncapsulatedBrowserTest, DestroyingWhileALoadIsPendingReturnsPromptly) {
  server.Route("GET", "/stall", [this](const httplib::Request&, httplib::Response& response) {
    server.SleepFor(5000);
    response.set_content("late", "text/plain");
  });
  browser->LoadURL(server.URL("/stall"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto started = Clock::now();
  browser.reset();
  EXPECT_LT(MsSince(started), 3000);
}

TEST_F(EncapsulatedBrowserTest, CancelEndsAWaitingCallAndEveryLaterOne) {
  std::promise<void> arrived;
  std::atomic<bool> once{false};
  server.Route("GET", "/stall", [&](const httplib::Request&, httplib::Response& response) {
    if (!once.exchange(true))
      arrived.set_value();
    server.SleepFor(60000);
    response.set_content("late", "text/plain");
  });
  auto call = std::async(std::launch::async, [&] { return FailureOf([&] { browser->SyncLoadURL(server.URL("/stall"), 120000); }); });
  ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  browser->Cancel();
  ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready); // long before the time-out
  EXPECT_EQ(call.get(), "Synchronous browser call canceled");
  EXPECT_EQ(FailureOf([&] { browser->SyncExecuteJavaScript("1", "", gc_CurrentPage, 120000); }), "Synchronous browser call canceled");
}

// A download worker's stop aborts its browser (a cancel); the worker's next start lets it load again.
TEST_F(EncapsulatedBrowserTest, AnAbortLastsUntilItIsReset) {
  server.ServeBody("/fast", "<html><body>fast page</body></html>");
  IEncapsulatedBrowser& worker = *browser;
  worker.Abort();
  EXPECT_EQ(FailureOf([&] { worker.SyncLoadURL(server.URL("/fast"), 5000); }), "Synchronous browser call canceled");
  worker.ResetAbort();
  EXPECT_NE(worker.SyncLoadURL(server.URL("/fast"), 5000).find("fast page"), std::string::npos);
}

// The engine goes away under a browser: calls fail at once and nothing hangs.
TEST(EncapsulatedBrowserEngineGone, CallsFailFastAndDestroyingDoesNotHang) {
  auto engine = std::make_unique<TTestBrowserEngine>();
  ASSERT_TRUE(engine->Started());
  TFixtureServer server;
  server.ServeBody("/p", "<html><body>p</body></html>");
  auto browser = std::make_unique<TEncapsulatedBrowser>();
  browser->SetDelayMs(0);
  ASSERT_NE(browser->SyncLoadURL(server.URL("/p"), 5000).find("<body>p"), std::string::npos);
  TEncapsulatedBrowser unstarted; // its page is only made by its first call
  TChromiumUtils().UnInitCEF();
  const auto started = Clock::now();
  EXPECT_NE(FailureOf([&] { browser->SyncLoadURL(server.URL("/p"), 5000); }), "(no failure)");
  EXPECT_LT(MsSince(started), 3000);
  // A browser whose page cannot be made fails its call instead of waiting for ever.
  const auto first = Clock::now();
  EXPECT_EQ(FailureOf([&] { unstarted.SyncLoadURL(server.URL("/p"), 5000); }), "There was an error initializing the CEF browser.");
  EXPECT_LT(MsSince(first), 3000);
  const auto destroyed = Clock::now();
  browser.reset();
  EXPECT_LT(MsSince(destroyed), 3000);
  EXPECT_EQ(AssertionOf([] { TEncapsulatedBrowser late; }), "Call TChromiumUtils.InitCEF(InitCEFApp) First.");
}
