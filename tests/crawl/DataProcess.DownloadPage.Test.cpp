#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <regex>

#include "DataProcess.DownloadPage.Distributer.h"
#include "DataProcess.DownloadPage.TestSupport.h"
#include "DataProcess.Task.h"
#include "NetLogHosts.h"
#include "FixtureServer.h"
#include "Pub.Func.h"

using namespace DownloadTest;

namespace {

// Records what the worker reports to the block list.
class TRecordingBlockList final : public IBlockedDomain {
public:
  void LogError(const std::string& url, const std::string& errorMsg) override {
    std::lock_guard<std::mutex> guard(FLock);
    FErrors.emplace_back(url, errorMsg);
  }
  bool IsBlocked(const std::string&) override { return false; }
  std::vector<std::pair<std::string, std::string>> Errors() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FErrors;
  }

private:
  mutable std::mutex FLock;
  std::vector<std::pair<std::string, std::string>> FErrors;
};



} // namespace

// ---- Parameters ----------------------------------------------------------------------------------------

TEST(DownloadPageParam, DefaultsAndTheirFileForm) {
  const TDownloadPageParam param;
  EXPECT_EQ(param.ThreadCount(), 10);
  EXPECT_EQ(param.Delay(), 0);
  EXPECT_FALSE(param.SimulateBrowserDig());
  EXPECT_EQ(param.NetTimeOut(), 30000);
  EXPECT_EQ(param.NetProxy(), TNetProxyItem());
  EXPECT_EQ(param.UserAgent(), "");
  EXPECT_EQ(param.ToJson().dump(),
            R"({"threadCount":10,"delay":0,"simulateBrowserDig":false,"netTimeOut":30000,"netProxy":["",0,"","","pt_HTTP"],"userAgent":""})");
}

TEST(DownloadPageParam, ReadsWhatItWritesAndKeepsDefaultsForTheRest) {
  TDownloadPageParam param;
  param.SetThreadCount(3);
  param.SetDelay(5);
  param.SetSimulateBrowserDig(true);
  param.SetNetTimeOut(1500);
  param.SetNetProxy(TNetProxyItem("proxy.test", 1080, "user", "secret", pt_Socks5));
  param.SetUserAgent("UA/1 \xE4\xB8\xAD");
  EXPECT_EQ(TDownloadPageParam::FromJson(nlohmann::ordered_json::parse(param.ToJson().dump())), param);

  const auto partial = TDownloadPageParam::FromJson(nlohmann::ordered_json::parse(
      R"({"threadCount":"many","delay":2,"netProxy":["h",8080],"unknown":1,"userAgent":null})"));
  EXPECT_EQ(partial.ThreadCount(), 10);
  EXPECT_EQ(partial.Delay(), 2);
  EXPECT_EQ(partial.NetProxy(), TNetProxyItem("h", 8080, "", "", pt_HTTP));
  EXPECT_EQ(partial.UserAgent(), "");
  EXPECT_EQ(TDownloadPageParam::FromJson(nlohmann::ordered_json::array()), TDownloadPageParam());
  EXPECT_EQ(NetProxyFromJson(nlohmann::ordered_json::parse(R"(["h",1,"u","p","pt_Bogus"])")).FProtocol, pt_HTTP);
  EXPECT_EQ(NetProxyFromJson(nlohmann::ordered_json::parse(R"(["h",1,"u","p","pt_HTTPS"])")).FProtocol, pt_HTTPS);
}

// ---- Construction and parameters ----------------------------------------------------------------------

TEST(DownloadPage, NeedsAClient) {
  EXPECT_EQ(AssertionText([] { TDownloadPage worker(nullptr); }), "FQoroHTTPClient can not nil.");
}

TEST(DownloadPage, SetParamConfiguresTheClientAndRefusesALongDelay) {
  auto client = std::make_shared<TFakeHTTPClient>();
  TDownloadPage worker(client);
  TDownloadPageParam param;
  param.SetNetTimeOut(1234);
  param.SetDelay(2);
  param.SetUserAgent("UA/1");
  param.SetNetProxy(TNetProxyItem("proxy.test", 3128, "", "", pt_HTTP));
  worker.SetParam(param);
  EXPECT_EQ(client->TimeOut(), 1234);
  EXPECT_EQ(client->Proxy(), param.NetProxy());
  EXPECT_EQ(client->UserAgent(), "UA/1");
  EXPECT_EQ(worker.Delay(), 2);
  EXPECT_FALSE(worker.HasBrowser());

  TDownloadPageParam tooSlow = param;
  tooSlow.SetDelay(60);
  tooSlow.SetNetTimeOut(99);
  EXPECT_EQ(AssertionText([&] { worker.SetParam(tooSlow); }), "Delay too long. The task will be very slow.");
  EXPECT_EQ(worker.Param(), param);
  EXPECT_EQ(client->TimeOut(), 1234);
  tooSlow.SetDelay(59);
  worker.SetParam(tooSlow);
  EXPECT_EQ(worker.Delay(), 59);
}

// ---- Fetching with the HTTP client ----------------------------------------------------------------------

class DownloadPageHttp : public ::testing::Test {
protected:
  TFixtureServer server;
  TStatusLines status;
  std::shared_ptr<TQoroHTTPClient> client = std::make_shared<TQoroHTTPClient>(5000);
  TDownloadPage worker{client};
  std::vector<std::string> windowLog;
  std::mutex windowLogLock;

  void SetUp() override {
    worker.SetThreadNo(3);
    worker.SetLogProc([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(windowLogLock);
      windowLog.push_back(line);
    });
    TDownloadPageParam param;
    param.SetNetTimeOut(3000);
    worker.SetParam(param);
  }
  TDownloadPage::TOutputs Fetch(const TURL& url) { return worker.DoProcessData(url); }
};

TEST_F(DownloadPageHttp, ARedirectedPageTakesTheFinalAddressAndKeepsTheRecord) {
  TLogCapture log;
  server.Redirect("/old", "/new");
  server.ServeBody("/new", "<html>new page</html>");
  const auto out = Fetch(*MakeURL(server.URL("/old"), 2, "anchor"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->URL().URL(), server.URL("/new"));
  EXPECT_EQ(out[0]->URL().Text(), "anchor");
  EXPECT_EQ(out[0]->Depth(), 2);
  ASSERT_NE(out[0]->URL().Source(), nullptr);
  EXPECT_EQ(out[0]->URL().Source()->GetValues(), (std::vector<std::string>{"kw", "set_Bing"}));
  EXPECT_EQ(out[0]->Content(), "<html>new page</html>");

  // The status lines and the log name the requested address.
  const auto lines = status.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].ThreadNo, 3);
  EXPECT_EQ(lines[0].Message, "start " + server.URL("/old"));
  EXPECT_EQ(lines[1].ThreadNo, 3);
  EXPECT_TRUE(std::regex_match(lines[1].Message, std::regex("down [0-9]+ " + server.URL("/old")))) << lines[1].Message;
  // The result shows the first 10 characters of the page.
  EXPECT_TRUE(log.Has("DownloadPage3", "Download from " + server.URL("/old") + ", and result: <html>new "));
  EXPECT_FALSE(log.Has("DownloadPage3", "<html>new p"));
}

// With a route, a redirect is not followed: its target goes on with the record's text, origin and depth and
// one redirect more; a record that already came through five fails on a sixth, and nothing goes on.
TEST_F(DownloadPageHttp, WithARouteARedirectsTargetGoesOnAndASixthRedirectFails) {
  std::vector<std::unique_ptr<TURL>> routed;
  worker.SetRedirectRoute([&](std::unique_ptr<TURL> url) { routed.push_back(std::move(url)); });
  server.Redirect("/old", "/new#part");
  server.ServeBody("/new", "<html>new page</html>");
  EXPECT_TRUE(Fetch(*MakeURL(server.URL("/old"), 2, "anchor")).empty());
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0]->URL(), server.URL("/new"));
  EXPECT_EQ(routed[0]->Text(), "anchor");
  EXPECT_EQ(routed[0]->Depth(), 2);
  EXPECT_EQ(routed[0]->Redirects(), 1);
  ASSERT_NE(routed[0]->Source(), nullptr);
  EXPECT_EQ(routed[0]->Source()->GetValues(), (std::vector<std::string>{"kw", "set_Bing"}));
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(worker.ErrorAmount(), 0);

  auto fifth = MakeURL(server.URL("/old"), 2, "anchor");
  fifth->SetRedirects(5);
  EXPECT_TRUE(Fetch(*fifth).empty());
  EXPECT_EQ(routed.size(), 1u);
  EXPECT_EQ(worker.ErrorAmount(), 1);
  EXPECT_TRUE(std::regex_search(status.Lines().back().Message, std::regex("^error [0-9]+ Too many redirects")));
}

TEST_F(DownloadPageHttp, ErrorAnswersAndEmptyBodiesArePages) {
  server.ServeBody("/empty", "");
  for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
           {"/status/404", "status 404"}, {"/status/500", "status 500"}, {"/empty", ""}}) {
    const auto out = Fetch(*MakeURL(server.URL(path)));
    ASSERT_EQ(out.size(), 1u) << path;
    EXPECT_EQ(out[0]->Content(), content) << path;
  }
  EXPECT_EQ(worker.ErrorAmount(), 0);
}

TEST_F(DownloadPageHttp, ARefusedConnectionIsReportedEverywhereAndGivesNoPage) {
  TLogCapture log;
  auto blockList = std::make_shared<TRecordingBlockList>();
  worker.SetBlockedDomain(blockList);
  const std::string url = ClosedPortURL("/gone");
  EXPECT_TRUE(Fetch(*MakeURL(url)).empty());
  EXPECT_EQ(worker.ErrorAmount(), 1);

  const auto lines = status.Messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "start " + url);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[1], match, std::regex("error [0-9]+ (.+) " + url))) << lines[1];
  const std::string message = match[1];
  EXPECT_FALSE(message.empty());
  ASSERT_EQ(blockList->Errors().size(), 1u);
  EXPECT_EQ(blockList->Errors()[0], std::make_pair(url, message));
  {
    std::lock_guard<std::mutex> guard(windowLogLock);
    EXPECT_EQ(windowLog, (std::vector<std::string>{"DownloadPage error url=" + url + ", error=" + message}));
  }
  EXPECT_TRUE(log.Has("Error", "TDownloadPage.DoProcessData error url=" + url + ", error=" + message));
}

TEST_F(DownloadPageHttp, OnlyHttpAndHttpsAreFetched) {
  // A link of another scheme says nothing about its host: the block list never hears of it, so
  // twelve of them cannot get a host's web pages blocked.
  auto blockList = std::make_shared<TRecordingBlockList>();
  worker.SetBlockedDomain(blockList);
  for (const std::string url : {"file:///etc/passwd", "file://localhost/etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    EXPECT_TRUE(Fetch(*MakeURL(url)).empty()) << url;
    EXPECT_TRUE(std::regex_match(status.Messages().back(), std::regex("error [0-9]+ unsupported scheme " + url))) << url;
  }
  EXPECT_EQ(worker.ErrorAmount(), 4);
  EXPECT_TRUE(blockList->Errors().empty());
}

// Through the worker's own loop: after twelve failures in a row on a host the block list has it, and the
// next URL of that host (on another port) is dropped unseen, though counted.
TEST_F(DownloadPageHttp, ABlockedHostIsSkippedAfterItsFailures) {
  server.ServeBody("/page", "<html>live</html>");
  worker.SetBlockedDomain(std::make_shared<TBlockedDomain>());
  auto input = TDataCache<TURL>::Create("", "");
  input->SetAutoGrow(true);
  input->InitCache();
  auto sink = std::make_shared<TPageSink>();
  worker.RegisterInputData(input);
  worker.RegisterOutputData(sink);
  worker.Start();
  std::vector<std::unique_ptr<TURL>> batch;
  const std::string closed = ClosedPortURL("/");
  for (int i = 0; i < 12; ++i)
    batch.push_back(MakeURL(closed + std::to_string(i)));
  batch.push_back(MakeURL(server.URL("/page")));
  input->AddData(std::move(batch));
  ASSERT_TRUE(WaitUntil([&] { return worker.TotalAmount() == 13 && !worker.DataProcessing(); }));
  input->ShutDown();
  worker.Join();
  EXPECT_TRUE(worker.Finshed());
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(worker.ErrorAmount(), 12);
  EXPECT_EQ(sink->Count(), 0u);
  const auto lines = status.Messages();
  EXPECT_EQ(lines.size(), 24u);
  for (const auto& line : lines)
    EXPECT_EQ(line.find(server.URL("/page")), std::string::npos) << line;
}

// ---- Fetching with the browser ----------------------------------------------------------------------------

class DownloadPageBrowser : public ::testing::Test {
protected:
  std::shared_ptr<TFakeHTTPClient> client = std::make_shared<TFakeHTTPClient>();
  TFakeBrowser* browser = nullptr;
  int made = 0;
  TStatusLines status;
  TDownloadPage worker{client, [this] {
                         ++made;
                         auto fake = std::make_unique<TFakeBrowser>();
                         browser = fake.get();
                         return fake;
                       }};

  TDownloadPageParam Param(bool browserOn, const std::string& proxyHost = "proxy.test") {
    TDownloadPageParam param;
    param.SetSimulateBrowserDig(browserOn);
    param.SetNetTimeOut(777);
    param.SetUserAgent("UA/2");
    param.SetNetProxy(TNetProxyItem(proxyHost, 8080, "", "", pt_Socks5));
    return param;
  }
};

TEST_F(DownloadPageBrowser, TheBrowserIsMadeOnceAndUsesTheTimeOut) {
  worker.SetParam(Param(true));
  ASSERT_EQ(made, 1);
  EXPECT_EQ(browser->UserAgent(), "UA/2");
  ASSERT_EQ(browser->Proxies().size(), 1u);
  EXPECT_EQ(browser->Proxies()[0].FHost, "proxy.test");

  const auto out = worker.DoProcessData(*MakeURL("http://site.test/a", 1, "a"));
  ASSERT_EQ(out.size(), 1u);
  // The address the browser ended at names the page, without its fragment.
  EXPECT_EQ(out[0]->URL().URL(), "http://site.test/a?final");
  EXPECT_EQ(out[0]->URL().Text(), "a");
  EXPECT_EQ(out[0]->Depth(), 1);
  EXPECT_EQ(out[0]->Content(), "<html>browser http://site.test/a</html>");
  ASSERT_EQ(browser->Loads().size(), 1u);
  EXPECT_EQ(browser->Loads()[0].TimeOut, 777);
  EXPECT_TRUE(client->Fetched().empty());

  // Switched off, the browser stays but the client fetches; switched on again with another proxy, the same
  // browser takes the new proxy.
  worker.SetParam(Param(false));
  EXPECT_TRUE(worker.HasBrowser());
  ASSERT_EQ(worker.DoProcessData(*MakeURL("http://site.test/b")).size(), 1u);
  EXPECT_EQ(client->Fetched(), (std::vector<std::string>{"http://site.test/b"}));
  worker.SetParam(Param(true, "other.test"));
  EXPECT_EQ(made, 1);
  ASSERT_EQ(browser->Proxies().size(), 2u);
  EXPECT_EQ(browser->Proxies()[1].FHost, "other.test");
}

TEST_F(DownloadPageBrowser, ABrowserFailureIsAnErrorAndUnsupportedSchemesNeverReachIt) {
  worker.SetParam(Param(true));
  browser->Fail("SyncLoadURL timed out: http://slow.test/");
  EXPECT_TRUE(worker.DoProcessData(*MakeURL("http://slow.test/")).empty());
  EXPECT_TRUE(worker.DoProcessData(*MakeURL("file:///etc/passwd")).empty());
  EXPECT_EQ(browser->Loads().size(), 1u);
  EXPECT_EQ(worker.ErrorAmount(), 2);
  const auto lines = status.Messages();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("error [0-9]+ SyncLoadURL timed out: http://slow.test/ http://slow.test/"))) << lines[1];
}

TEST_F(DownloadPageBrowser, AFailingStatusSubscriberDoesNotFailTheDownload) {
  auto failing = GlobalEventBus().Subscribe<IDownloadPageStatusEvent>(
      [](const IDownloadPageStatusEventPtr&) { throw std::runtime_error("window gone"); });
  worker.SetParam(Param(false));
  EXPECT_EQ(worker.DoProcessData(*MakeURL("http://site.test/c")).size(), 1u);
  EXPECT_EQ(worker.ErrorAmount(), 0);
  EXPECT_EQ(status.Messages().size(), 2u);
}

// ---- Fetching with the program's browser (headless chromium) ------------------------------------------------

// Pages whose content only exists once their script has run are fetched whole, through the distributer as
// in a crawl; the page records carry the address the browser ended on.
TEST(DownloadPageRealBrowser, ScriptBuiltPagesAreFetchedWhole) {
  TTestBrowserEngine engine;
  ASSERT_TRUE(engine.Started());
  TFixtureServer server;
  server.Route("GET", "/built/.*", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("<html><body><script>document.body.innerHTML = '<a href=\"mailto:x@y.test\">' + 'made for " +
                             request.path + "</a>';</script></body></html>",
                         "text/html");
  });
  server.Redirect("/moved", "/built/target");
  auto input = TDataCache<TURL>::Create("", "");
  input->InitCache();
  auto sink = std::make_shared<TPageSink>();
  TDownloadPageDistributer distributer([] { return std::make_unique<TDownloadPage>(std::make_shared<TQoroHTTPClient>(5000)); });
  distributer.RegisterInputData(input);
  distributer.RegisterOutputData(sink);
  TDownloadPageParam param;
  param.SetThreadCount(2);
  param.SetSimulateBrowserDig(true);
  param.SetNetTimeOut(10000);
  distributer.SetParam(param);
  distributer.Start();
  const std::string other = "http://localhost:" + std::to_string(server.Port());
  std::vector<std::unique_ptr<TURL>> batch;
  batch.push_back(MakeURL(server.URL("/built/a")));
  batch.push_back(MakeURL(server.URL("/moved"), 1, "moved"));
  batch.push_back(MakeURL(other + "/built/b"));
  input->AddData(std::move(batch));
  ASSERT_TRUE(WaitUntil([&] { return sink->Count() == 3; }, 20000));
  input->ShutDown();
  distributer.Stop();
  EXPECT_TRUE(WaitUntil([&] { return distributer.Finshed(); }));
  EXPECT_EQ(distributer.ErrorAmount(), 0);
  std::map<std::string, std::string> pages;
  for (const auto& page : sink->Pages())
    pages[page.URL().URL()] = page.Content();
  EXPECT_NE(pages[server.URL("/built/a")].find("made for /built/a</a>"), std::string::npos);
  EXPECT_NE(pages[server.URL("/built/target")].find("made for /built/target</a>"), std::string::npos);
  EXPECT_NE(pages[other + "/built/b"].find("made for /built/b</a>"), std::string::npos);
}

// The debug mode's mock pages, fetched with browser download on, never leave the machine: the browser
// answers them itself, so their hosts (under ".invalid", and the look-alike sites they link to) are
// never looked up, and the pages are the mock pages.
TEST(DownloadPageRealBrowser, DebugMockPagesNeverLeaveTheMachine) {
  TTempDir folder;
  const std::filesystem::path log = folder.Path() / "net.json";
  {
    TChromiumUtils utils;
    ASSERT_TRUE(utils.InitCEF([&](TBrowserEngineSettings& settings) {
      InitCEFApp(settings);
      settings.Cache = (folder.Path() / "profile").string();
      settings.ExtraArguments.push_back(NetLogSwitch(log));
    })) << utils.LastErrorMessage();
    auto input = TDataCache<TURL>::Create("", "");
    input->InitCache();
    auto sink = std::make_shared<TPageSink>();
    TDownloadPageDistributer distributer(TDataProcessTask::MockWorkerFactory(0));
    distributer.RegisterInputData(input);
    distributer.RegisterOutputData(sink);
    TDownloadPageParam param;
    param.SetThreadCount(1);
    param.SetSimulateBrowserDig(true);
    param.SetNetTimeOut(10000);
    distributer.SetParam(param);
    distributer.Start();
    std::vector<std::unique_ptr<TURL>> batch;
    for (const char* url : {"https://mock-site-0.invalid/?page=0", "http://www.mock-site-one.com/", "https://mock-site-1.invalid/?page=1"})
      batch.push_back(MakeURL(url));
    input->AddData(std::move(batch));
    const bool fetched = WaitUntil([&] { return sink->Count() == 3; }, 30000);
    input->ShutDown();
    distributer.Stop();
    EXPECT_TRUE(WaitUntil([&] { return distributer.Finshed(); }));
    EXPECT_TRUE(fetched);
    EXPECT_EQ(distributer.ErrorAmount(), 0);
    for (const auto& page : sink->Pages())
      EXPECT_NE(page.Content().find("@qoro-mock.com"), std::string::npos) << page.URL().URL() << "\n" << page.Content();
    utils.UnInitCEF();
  }
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_EQ(NetLogHostsBut(log, {"127.0.0.1"}), std::set<std::string>{});
}
