// The off-screen browser against the real headless chromium and a local web server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "AgentReportSite.h"
#include "Browser.PageAgent.h"
#include "Utils.Assert.h"
#include "BrowserFixture.h"
#include "FixtureServer.h"
#include "TestSupport.h"
#include "TunnelProxy.h"

using nlohmann::json;

namespace {

class BrowserThreadTest : public ::testing::Test {
protected:
  void SetUp() override {
    Engine = SharedEngine();
    ASSERT_TRUE(Engine->IsRunning()) << Engine->LastErrorMessage();
  }
  std::shared_ptr<TBrowserEngine> Engine;
  TBrowserFixtureServer Server;
  TDeliveries Out;
};

TEST_F(BrowserThreadTest, PageHtmlAfterLoadWithDocumentUrlAfterRedirect) {
  auto browser = StartBrowser(Engine, Out);
  browser->LoadUrl(Server.Url("/page?m=first"));
  auto text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("<!DOCTYPE html>", 0), 0u) << *text; // the doctype is kept
  EXPECT_NE(text->find("marker-first"), std::string::npos);
  EXPECT_EQ(Out.LastDocumentURL(), Server.Url("/page?m=first"));

  browser->LoadUrl(Server.Url("/redirect"));
  text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("marker-redirected"), std::string::npos);
  EXPECT_EQ(Out.LastDocumentURL(), Server.Url("/page?m=redirected"));
  EXPECT_EQ(browser->DocumentURL(), Server.Url("/page?m=redirected"));

  // An error status still has a document: it is delivered like any page.
  browser->LoadUrl(Server.Url("/status404"));
  text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("not here"), std::string::npos);
}

TEST_F(BrowserThreadTest, ContentBuiltByScriptIsTakenAfterTheSettlingDelay) {
  auto browser = StartBrowser(Engine, Out, 0);
  browser->LoadUrl(Server.Url("/late"));
  auto text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("waiting"), std::string::npos); // no delay: the page as it was at its load end

  browser->SetDelayMs(1400);
  browser->LoadUrl(Server.Url("/late"));
  text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("built-by-script"), std::string::npos) << *text;
}

TEST_F(BrowserThreadTest, PageWithoutHttpStatusDeliversNothing) {
  auto browser = StartBrowser(Engine, Out);
  browser->LoadUrl("about:blank");
  EXPECT_FALSE(Out.WaitText(700));
  browser->LoadUrl(Server.Url("/page?m=next"));
  auto text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("marker-next"), std::string::npos);
}

TEST_F(BrowserThreadTest, RequestHeadersUncompressedAndUserAgentPerLoad) {
  auto browser = StartBrowser(Engine, Out);
  browser->SetUserAgent("QoroTestAgent/1.0");
  browser->LoadUrl(Server.Url("/echo"));
  auto text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("UA=QoroTestAgent/1.0"), std::string::npos) << *text;
  EXPECT_NE(text->find("NAV=QoroTestAgent/1.0"), std::string::npos) << *text;
  EXPECT_NE(text->find("AE=identity"), std::string::npos) << *text;
  EXPECT_EQ(Server.SeenHeader("/echo", "Accept-Encoding"), "identity");

  browser->SetUserAgent("QoroOther/2.0");
  browser->LoadUrl(Server.Url("/echo"));
  text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("UA=QoroOther/2.0"), std::string::npos) << *text;

  // Back to the browser's own, as a desktop browser sends it: nothing names a headless one.
  browser->SetUserAgent("");
  browser->LoadUrl(Server.Url("/echo"));
  text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("UA=Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/"), std::string::npos)
      << *text;
  EXPECT_NE(text->find("NAV=Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/"), std::string::npos)
      << *text;
  EXPECT_EQ(text->find("Headless"), std::string::npos) << *text;
  EXPECT_EQ(Server.SeenHeader("/echo", "sec-ch-ua").find("Headless"), std::string::npos);
}

// A task's own user agent comes with client hints that agree with it: those of the browser it names, or
// none for a browser that sends none; without one the browser's own agent and hints go out.
TEST_F(BrowserThreadTest, ClientHintsAgreeWithTheTaskAgent) {
  TFixtureServer site;
  site.ServeBody("/hints", "<html><body><script>document.body.textContent = 'UAD=' + "
                           "JSON.stringify(navigator.userAgentData) + ' PLATFORM=' + navigator.platform;</script></body></html>");
  struct TCase {
    std::string Agent;
    std::string Brands;   // Sec-CH-UA, "" when none is sent
    std::string Platform; // Sec-CH-UA-Platform
    std::string Page;     // part of what the page sees
  };
  const TCase cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
       "\"Not_A Brand\";v=\"8\", \"Chromium\";v=\"120\", \"Google Chrome\";v=\"120\"", "\"Windows\"",
       "\"platform\":\"Windows\"} PLATFORM=Win32"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/114.0.0.0 Safari/537.36 OPR/100.0.0.0",
       "\"Not.A/Brand\";v=\"8\", \"Chromium\";v=\"114\", \"Opera\";v=\"100\"", "\"macOS\"", "\"platform\":\"macOS\"} PLATFORM=MacIntel"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0", "", "", "UAD=undefined"},
      {"", "\"Chromium\";v=\"", "\"Linux\"", "\"platform\":\"Linux\"}"},
  };
  auto browser = StartBrowser(Engine, Out);
  for (const TCase& c : cases) {
    browser->SetUserAgent(c.Agent);
    browser->LoadUrl(site.URL("/hints"));
    const auto text = Out.WaitText();
    ASSERT_TRUE(text) << c.Agent;
    // The page's own request: the browser asks for the site's icon after a page, on its own time.
    TFixtureServer::TRecordedRequest request;
    for (const auto& seen : site.Requests())
      if (seen.Path == "/hints")
        request = seen;
    if (!c.Agent.empty()) {
      EXPECT_EQ(request.Header("User-Agent"), c.Agent);
    }
    if (c.Brands.empty()) {
      EXPECT_EQ(request.Header("Sec-CH-UA"), "") << c.Agent;
    } else {
      EXPECT_NE(request.Header("Sec-CH-UA").find(c.Brands), std::string::npos) << c.Agent << "\n" << request.Header("Sec-CH-UA");
    }
    EXPECT_EQ(request.Header("Sec-CH-UA-Platform"), c.Platform) << c.Agent;
    EXPECT_NE(text->find(c.Page), std::string::npos) << c.Agent << "\n" << *text;
  }
}

// A page, its frames of either origin, its worker, its service worker and its beacon all read and send
// the task's agent, its platform and its hints (or none), and the page's hints at other pages (a prefetch,
// a prerender, speculation rules) open no connection.
TEST_F(BrowserThreadTest, EveryPartOfAPageSeesTheTaskAgentAndNoHintIsFollowed) {
  auto browser = StartBrowser(Engine, Out);
  for (const TAgentCase& c : AgentCases()) {
    SCOPED_TRACE(c.Agent);
    TAgentReportSite site;
    browser->SetUserAgent(c.Agent);
    browser->LoadUrl(site.PageURL());
    ASSERT_TRUE(Out.WaitText());
    auto reporters = TAgentReportSite::Reporters();
    reporters.erase("beacon");
    EXPECT_TRUE(site.WaitReports(reporters)) << site.Missing(reporters);
    browser->LoadUrl(site.NextURL());
    ASSERT_TRUE(Out.WaitText());
    EXPECT_TRUE(site.WaitReports({"beacon"}));
    ExpectAgreement(c, site.Requests());
    EXPECT_EQ(site.HintConnections(), 0);
  }
}

// Pages of one site under two agents share the site's shared worker: it keeps the agent of the page that
// made it, also for what it does for the other page.
TEST_F(BrowserThreadTest, ASharedWorkerKeepsTheAgentOfThePageThatMadeIt) {
  const TAgentCase& maker = AgentCases()[0];
  const TAgentCase& other = AgentCases()[1];
  TAgentReportSite site;
  TDeliveries otherOut;
  auto first = StartBrowser(Engine, Out);
  auto second = StartBrowser(Engine, otherOut);
  first->SetUserAgent(maker.Agent);
  first->LoadUrl(site.PageURL());
  ASSERT_TRUE(Out.WaitText());
  ASSERT_TRUE(site.WaitReports({"shared-worker"}));
  second->SetUserAgent(other.Agent);
  second->LoadUrl(site.SharedAgainURL());
  ASSERT_TRUE(otherOut.WaitText());
  ASSERT_TRUE(site.WaitReports({"shared-again"}));
  std::vector<TAgentReportSite::TRequest> worker, page;
  for (const auto& r : site.Requests()) {
    const std::string who = r.Params.count("who") ? r.Params.at("who") : "";
    if (who == "shared-worker" || who == "shared-again")
      worker.push_back(r);
    else if (r.Path == "/shared-again")
      page.push_back(r);
  }
  EXPECT_EQ(worker.size(), 2u);
  ExpectAgreement(maker, worker);
  ASSERT_EQ(page.size(), 1u);
  ExpectAgreement(other, page);
}

// A browser slow to hand a new frame or worker its agent does not let it run before: each waits for it.
TEST_F(BrowserThreadTest, APartWaitsForALateAgent) {
  TPageAgent::SetSetUpDelayForTests(400);
  auto browser = StartBrowser(Engine, Out);
  const TAgentCase& c = AgentCases()[1];
  TAgentReportSite site;
  browser->SetUserAgent(c.Agent);
  browser->LoadUrl(site.PageURL());
  EXPECT_TRUE(Out.WaitText());
  auto reporters = TAgentReportSite::Reporters();
  reporters.erase("beacon");
  EXPECT_TRUE(site.WaitReports(reporters)) << site.Missing(reporters);
  TPageAgent::SetSetUpDelayForTests(0);
  ExpectAgreement(c, site.Requests());
}

TEST_F(BrowserThreadTest, ResponseCapturedByUrlAndBodyAmongConcurrentOnes) {
  auto browser = StartBrowser(Engine, Out);
  browser->SetRequestResponseURL("/api/");
  browser->SetRequestResponseBody("\"wanted\"");
  browser->LoadUrl(Server.Url("/xhr"));
  EXPECT_EQ(browser->GetHTMLWith(), ghw_LoadURLResponseURLAndBody);
  auto text = Out.WaitText();
  ASSERT_TRUE(text);
  // The image matches the URL and holds the bytes, but is not text; /api/a is rejected; /api/c comes
  // later. Exactly the second body, whole and unmixed.
  EXPECT_EQ(*text, "{\"n\":2,\"wanted\":true}");
  EXPECT_FALSE(Out.WaitText(700)); // one delivery per request
}

TEST_F(BrowserThreadTest, BodyOnlyPatternFiltersEveryResponseUntilOneMatches) {
  auto browser = StartBrowser(Engine, Out);
  browser->SetRequestResponseBody("\"n\":3");
  browser->LoadUrl(Server.Url("/xhr"));
  EXPECT_EQ(browser->GetHTMLWith(), ghw_LoadURLResponseBody);
  auto text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"n\":3,\"wanted\":true}");
}

TEST_F(BrowserThreadTest, LegacyEncodedResponseIsDecoded) {
  auto browser = StartBrowser(Engine, Out);
  browser->SetRequestResponseURL("/api/gbk");
  browser->SetRequestResponseBody("k");
  browser->LoadUrl(Server.Url("/xhr-gbk"));
  auto text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"k\":\"\xE4\xB8\xAD\xE6\x96\x87\"}");
}

TEST_F(BrowserThreadTest, ScriptRunsAndItsResultsAreDelivered) {
  auto browser = StartBrowser(Engine, Out);
  browser->LoadUrl(Server.Url("/js"));
  ASSERT_TRUE(Out.WaitText());

  // The response the script causes, whatever its content.
  browser->SetRequestResponseURL("/api/pong");
  browser->SetHowGetContent(gc_ResponseURL);
  browser->ExecuteJavaScript("document.getElementById('b').click()");
  EXPECT_EQ(browser->GetHTMLWith(), ghw_ExecJSResponseURLPage);
  auto text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"pong\":true}");

  // The current page once the matching response has come: the script's change is in it.
  browser->SetHowGetContent(gc_CurrentPage);
  browser->ExecuteJavaScript("document.body.setAttribute('data-x', 'ran'); document.getElementById('b').click()");
  EXPECT_EQ(browser->GetHTMLWith(), ghw_ExecJSCurrentPage);
  text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("data-x=\"ran\""), std::string::npos) << *text;
  EXPECT_EQ(browser->ResponseURL(), Server.Url("/api/pong?d=100"));

  // No URL pattern: the page the script navigates to.
  browser->SetRequestResponseURL("");
  browser->ExecuteJavaScript("location.href = '/page?m=after-js'");
  text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("marker-after-js"), std::string::npos);

  // A script that does not navigate delivers nothing, and a failing one is only logged.
  browser->ExecuteJavaScript("throw new Error('boom')");
  EXPECT_FALSE(Out.WaitText(700));
}

TEST_F(BrowserThreadTest, JavaScriptDialogsAreAnsweredAndThePageGoesOn) {
  auto browser = StartBrowser(Engine, Out);
  browser->LoadUrl(Server.Url("/alert"));
  auto text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("after-dialogs false"), std::string::npos) << *text; // confirm() was declined
}

TEST_F(BrowserThreadTest, PopUpsAreClosed) {
  auto browser = StartBrowser(Engine, Out);
  const int before = Engine->PopupsClosed();
  browser->LoadUrl(Server.Url("/popup"));
  auto text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("opener"), std::string::npos);
  const auto openerPages = [&] {
    int count = 0;
    const json targets = Engine->Pipe()->Call("Target.getTargets", json::object(), "", 5000);
    for (const auto& t : targets.value("targetInfos", json::array()))
      if (t.value("type", std::string()) == "page" && !t.value("openerId", std::string()).empty())
        ++count;
    return count;
  };
  EXPECT_TRUE(PumpUntil([&] { return Engine->PopupsClosed() >= before + 2; }, 5000));
  EXPECT_TRUE(PumpUntil([&] { return openerPages() == 0; }, 5000));
  // Closed before they asked for anything: the pages they were opened on were never requested.
  EXPECT_EQ(Server.Hits("/page"), 0);
}

TEST_F(BrowserThreadTest, LoadErrorOfTheMainFrameIsReported) {
  auto browser = StartBrowser(Engine, Out);
  // A port nobody listens on: bound for a moment, never listened on, closed again.
  int deadPort = 0;
  {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    deadPort = ntohs(address.sin_port);
    close(fd);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(deadPort) + "/nothing";
  browser->LoadUrl(url);
  ASSERT_TRUE(Out.WaitError());
  EXPECT_EQ(browser->errorCode(), -102);
  EXPECT_EQ(browser->errorText(), "net::ERR_CONNECTION_REFUSED");
  EXPECT_EQ(browser->failedUrl(), url);
  EXPECT_FALSE(Out.WaitText(500)); // the browser's error page is not delivered

  browser->LoadUrl("not an address");
  ASSERT_TRUE(Out.WaitError());
  EXPECT_FALSE(browser->errorText().empty());
  EXPECT_EQ(browser->failedUrl(), "not an address");
}

TEST_F(BrowserThreadTest, ALateResultOfAnEarlierRequestIsNotDeliveredForTheNextOne) {
  auto browser = StartBrowser(Engine, Out);
  browser->SetRequestResponseURL("/api/c");
  browser->SetRequestResponseBody("n");
  browser->LoadUrl(Server.Url("/xhr")); // /api/c answers after 400 ms
  browser->SetRequestResponseURL("");
  browser->SetRequestResponseBody("");
  browser->LoadUrl(Server.Url("/page?m=second"));
  auto text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("marker-second"), std::string::npos) << *text;
  EXPECT_FALSE(Out.WaitText(800));
}

TEST_F(BrowserThreadTest, SeveralBrowsersOnTheirOwnThreads) {
  constexpr int Count = 3;
  TDeliveries outs[Count];
  std::unique_ptr<TCEFBrowserThread> browsers[Count];
  for (int i = 0; i < Count; ++i)
    browsers[i] = StartBrowser(Engine, outs[i]);
  std::vector<std::thread> owners;
  std::atomic<int> good{0};
  for (int i = 0; i < Count; ++i)
    owners.emplace_back([&, i] {
      for (int round = 0; round < 2; ++round) {
        const std::string marker = "b" + std::to_string(i) + "r" + std::to_string(round);
        browsers[i]->LoadUrl(Server.Url("/page?m=" + marker));
        auto text = outs[i].WaitText();
        if (text && text->find("marker-" + marker) != std::string::npos)
          ++good;
      }
    });
  for (auto& t : owners)
    t.join();
  EXPECT_EQ(good.load(), Count * 2);
}

TEST_F(BrowserThreadTest, EventsCanBeDeliveredOnTheMainThread) {
  auto browser = StartBrowser(Engine, Out);
  browser->SetSyncEvents(true);
  std::thread::id deliveredOn;
  browser->SetOnHtmlAvailable([&](TCEFBrowserThread*, const std::string&, const std::string&) {
    deliveredOn = std::this_thread::get_id();
  });
  browser->LoadUrl(Server.Url("/page?m=main"));
  ASSERT_TRUE(PumpUntil([&] { return deliveredOn != std::thread::id(); }, 10000));
  EXPECT_EQ(deliveredOn, std::this_thread::get_id());
}

TEST_F(BrowserThreadTest, LoadBeforeThePageExistsIsABrokenPrecondition) {
  TCEFBrowserThread browser(Engine, "about:blank", 800, 600, 0, 1.0f);
  try {
    browser.LoadUrl(Server.Url("/page"));
    FAIL() << "no assertion";
  } catch (const TAssertionError& e) {
    EXPECT_STREQ(e.what(), "Thread is not ready, please wait a moment");
  }
}

TEST_F(BrowserThreadTest, ProxyGetsItsOwnContext) {
  // A cookie of the default context goes along into the proxy's context.
  {
    TDeliveries plain;
    auto seeder = StartBrowser(Engine, plain);
    seeder->LoadUrl(Server.Url("/setcookie"));
    ASSERT_TRUE(plain.WaitText());
  }
  TFixtureProxy proxy;
  TCEFBrowserThread browser(Engine, "about:blank", 800, 600, 0, 1.0f);
  Out.Attach(browser);
  TNetProxyItem item("127.0.0.1", proxy.Port(), "", "", pt_HTTP);
  browser.SetProxy(item);
  browser.Start();
  ASSERT_EQ(browser.WaitForStart(10000), TCEFBrowserThread::ss_Ready);
  browser.LoadUrl(Server.Url("/page?m=direct"));
  auto text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("via-proxy " + Server.Url("/page?m=direct")), std::string::npos) << *text;
  EXPECT_NE(text->find("COOKIE=sid=s3cret"), std::string::npos) << *text;
  EXPECT_EQ(Server.Hits("/page"), 0);

  // A proxy that wants a login gets it from the browser, not from the command line.
  TFixtureProxy guarded("dXNlcjpwYXNz"); // user:pass
  item = TNetProxyItem("127.0.0.1", guarded.Port(), "user", "pass", pt_HTTP);
  browser.SetProxy(item);
  browser.LoadUrl(Server.Url("/page?m=guarded"));
  text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("via-proxy " + Server.Url("/page?m=guarded")), std::string::npos) << *text;

  // Without a proxy again: the default context, straight to the server.
  browser.SetProxy(TNetProxyItem());
  browser.LoadUrl(Server.Url("/page?m=direct"));
  text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("marker-direct"), std::string::npos) << *text;
}

// The tunnels a page opens through a task's proxy (a WebSocket, an https address) are asked for with the
// task's agent, as the page's own requests are, also when the agent changes between two loads; without
// an agent of the task, the engine's own goes out. A page behind the proxy has the default context's
// cookies.
TEST_F(BrowserThreadTest, TunnelsThroughTheProxyCarryTheTaskAgent) {
  {
    TDeliveries plain;
    auto seeder = StartBrowser(Engine, plain);
    seeder->LoadUrl(Server.Url("/setcookie"));
    ASSERT_TRUE(plain.WaitText());
  }
  const std::string engineAgent =
      Engine->Pipe()->Call("Browser.getVersion", json::object(), "", 5000).value("userAgent", std::string());
  TTunnelProxy proxy(TunnelPage);
  TCEFBrowserThread browser(Engine, "about:blank", 800, 600, 0, 1.0f);
  Out.Attach(browser);
  browser.SetProxy(TNetProxyItem("127.0.0.1", proxy.Port(), "", "", pt_HTTP));
  browser.Start();
  ASSERT_EQ(browser.WaitForStart(10000), TCEFBrowserThread::ss_Ready);
  for (const std::string& agent : {AgentCases()[0].Agent, AgentCases()[1].Agent, std::string(), AgentCases()[0].Agent}) {
    SCOPED_TRACE(agent);
    TTunnelCase tunnels;
    browser.SetUserAgent(agent);
    browser.LoadUrl(tunnels.PageURL());
    ASSERT_TRUE(Out.WaitText());
    ASSERT_TRUE(tunnels.WaitTunnels(proxy));
    for (const auto& head : tunnels.Heads(proxy)) {
      EXPECT_EQ(head.UserAgent, agent.empty() ? engineAgent : agent) << head.Line;
      if (head.Line.rfind("GET http:", 0) == 0) {
        EXPECT_EQ(head.Cookie, "sid=s3cret") << head.Line;
      }
    }
  }
}

// Behind a task's proxy (the page in the browser of its agent) every part of a page reads and sends the
// task's agent, its platform and its hints, as without one, and the page's hints open no connection.
TEST_F(BrowserThreadTest, EveryPartOfAPageBehindAProxySeesTheTaskAgent) {
  TTunnelProxy proxy;
  TCEFBrowserThread browser(Engine, "about:blank", 800, 600, 0, 1.0f);
  Out.Attach(browser);
  browser.SetProxy(TNetProxyItem("127.0.0.1", proxy.Port(), "", "", pt_HTTP));
  browser.Start();
  ASSERT_EQ(browser.WaitForStart(10000), TCEFBrowserThread::ss_Ready);
  for (const TAgentCase& c : AgentCases()) {
    SCOPED_TRACE(c.Agent);
    TAgentReportSite site;
    browser.SetUserAgent(c.Agent);
    browser.LoadUrl(site.PageURL());
    ASSERT_TRUE(Out.WaitText(30000));
    auto reporters = TAgentReportSite::Reporters();
    reporters.erase("beacon");
    EXPECT_TRUE(site.WaitReports(reporters)) << site.Missing(reporters);
    browser.LoadUrl(site.NextURL());
    ASSERT_TRUE(Out.WaitText());
    EXPECT_TRUE(site.WaitReports({"beacon"}));
    ExpectAgreement(c, site.Requests());
    EXPECT_EQ(site.HintConnections(), 0);
    // Every request of the page went through the proxy.
    EXPECT_FALSE(proxy.Heads.All().empty());
  }
}

// The browser of a page's agent behind a proxy ending (a crash, say) does not stop the page's requests:
// the next load starts it again.
TEST_F(BrowserThreadTest, AnAgentsBrowserThatEndedIsStartedAgain) {
  TFixtureProxy proxy;
  const std::string agent = "QoroEndingAgent/1.0";
  TCEFBrowserThread browser(Engine, "about:blank", 800, 600, 0, 1.0f);
  Out.Attach(browser);
  const TNetProxyItem item("127.0.0.1", proxy.Port(), "", "", pt_HTTP);
  browser.SetProxy(item);
  browser.SetUserAgent(agent);
  browser.Start();
  ASSERT_EQ(browser.WaitForStart(30000), TCEFBrowserThread::ss_Ready);
  browser.LoadUrl(Server.Url("/page?m=first"));
  auto text = Out.WaitText(30000);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("via-proxy"), std::string::npos) << *text;

  const auto ended = Engine->AcquireContext(BrowserProxyServer(item), agent).Pipe;
  ended->Send("Browser.close");
  ASSERT_TRUE(PumpUntil([&] { return !ended->IsOpen(); }, 30000));
  browser.LoadUrl(Server.Url("/page?m=again"));
  text = Out.WaitText(30000);
  ASSERT_TRUE(text) << Out.ErrorCount() << " errors, the last: " << browser.errorText();
  EXPECT_NE(text->find("via-proxy " + Server.Url("/page?m=again")), std::string::npos) << *text;
  EXPECT_EQ(Out.ErrorCount(), 0u);
}

TEST_F(BrowserThreadTest, SnapshotAfterLoad) {
  auto browser = StartBrowser(Engine, Out);
  std::atomic<int> snapshots{0};
  browser->SetOnSnapshotAvailable([&](TCEFBrowserThread*) { ++snapshots; });
  std::string png;
  EXPECT_FALSE(browser->CopySnapshot(png));
  browser->SetSnapshotEnable(true);
  browser->LoadUrl(Server.Url("/page?m=shot"));
  ASSERT_TRUE(Out.WaitText());
  ASSERT_TRUE(PumpUntil([&] { return snapshots.load() > 0; }, 5000));
  ASSERT_TRUE(browser->CopySnapshot(png));
  EXPECT_EQ(png.substr(0, 4), "\x89PNG");
  TTempDir dir;
  const auto file = dir.Path() / "Snapshot0.png";
  EXPECT_TRUE(browser->SaveSnapshotToFile(file.string()));
  EXPECT_EQ(ReadFileBytes(file), png);
}

TEST_F(BrowserThreadTest, ClearingStoredDataRemovesCookies) {
  auto browser = StartBrowser(Engine, Out);
  browser->LoadUrl(Server.Url("/setcookie"));
  ASSERT_TRUE(Out.WaitText());
  browser->LoadUrl(Server.Url("/echo"));
  auto text = Out.WaitText();
  ASSERT_TRUE(text);
  ASSERT_NE(text->find("COOKIE=sid=s3cret"), std::string::npos) << *text;

  browser->ClearDataForOrigin(Server.Url("/anything"));
  browser->LoadUrl(Server.Url("/echo"));
  text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("sid=s3cret"), std::string::npos) << *text;

  browser->LoadUrl(Server.Url("/setcookie"));
  ASSERT_TRUE(Out.WaitText());
  browser->LoadUrl(Server.Url("/storage"));
  ASSERT_TRUE(Out.WaitText());
  browser->LoadUrl(Server.Url("/storage"));
  text = Out.WaitText();
  ASSERT_TRUE(text);
  ASSERT_NE(text->find("LS=stored"), std::string::npos) << *text;
  browser->ClearDataForOrigin("*");
  browser->ClearCache();
  browser->LoadUrl(Server.Url("/echo"));
  text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("sid=s3cret"), std::string::npos) << *text;
  browser->LoadUrl(Server.Url("/storage"));
  text = Out.WaitText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("LS=null"), std::string::npos) << *text;
}

} // namespace
