#include "BrowserFixture.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

constexpr const char* PngBytes = "\x89PNG\r\n\x1a\n\"wanted\"";

std::string Html(const std::string& body) {
  return "<!DOCTYPE html><html><head><title>Fixture</title></head><body>" + body + "</body></html>";
}

// A stop() that comes before the accept loop runs is lost, and the join would hang.
void WaitRunning(httplib::Server& server) {
  for (int i = 0; i < 2000 && !server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class TEngineEnvironment : public ::testing::Environment {
public:
  void TearDown() override {
    std::lock_guard<std::mutex> guard(Lock);
    if (Engine)
      Engine->Shutdown();
    Engine.reset();
    Profile.reset();
  }
  std::mutex Lock;
  std::shared_ptr<TBrowserEngine> Engine;
  std::unique_ptr<TTempDir> Profile;
};

TEngineEnvironment* Environment() {
  static TEngineEnvironment* env =
      static_cast<TEngineEnvironment*>(::testing::AddGlobalTestEnvironment(new TEngineEnvironment));
  return env;
}
[[maybe_unused]] TEngineEnvironment* const RegisterEarly = Environment();

} // namespace

TBrowserFixtureServer::TBrowserFixtureServer() {
  // One request per connection, and idle connections (the browser opens some in advance) are dropped
  // soon: stopping the server waits for every open connection.
  FServer.set_keep_alive_max_count(1);
  FServer.set_read_timeout(0, 300000);
  FServer.set_keep_alive_timeout(1);
  FServer.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    Seen(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  FServer.Get("/page", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(Html("<p id=\"m\">marker-" + req.get_param_value("m") + "</p>"), "text/html");
  });
  FServer.Get("/late", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(Html("<div id=\"out\">waiting</div><script>setTimeout(() => {"
                         " document.getElementById('out').textContent = 'built-by-script'; }, 1000);</script>"),
                    "text/html");
  });
  FServer.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page?m=redirected"); });
  FServer.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(Html("<pre>UA=" + req.get_header_value("User-Agent") + "\nAE=" +
                         req.get_header_value("Accept-Encoding") + "\nCOOKIE=" + req.get_header_value("Cookie") +
                         "</pre><script>document.write('<p>NAV=' + navigator.userAgent + '</p>');</script>"),
                    "text/html");
  });
  FServer.Get("/setcookie", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=s3cret; Path=/");
    res.set_content(Html("cookie set"), "text/html");
  });
  // Four data requests at once, finishing at different times; the image and the third answer also
  // contain "wanted", but only the second is text that matches.
  FServer.Get("/xhr", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(Html("<script>for (const u of ['/api/img?d=0', '/api/a?d=50', '/api/b?d=200', '/api/c?d=400'])"
                         " fetch(u).then(r => r.text());</script>"),
                    "text/html");
  });
  FServer.Get("/xhr-gbk", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(Html("<script>fetch('/api/gbk').then(r => r.text());</script>"), "text/html");
  });
  FServer.Get(R"(/api/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    if (req.has_param("d"))
      Pause(std::stoi(req.get_param_value("d")));
    if (name == "img")
      res.set_content(std::string(PngBytes), "image/png");
    else if (name == "gbk")
      res.set_content(std::string("{\"k\":\"\xD6\xD0\xCE\xC4\"}"), "application/json"); // no charset
    else if (name == "b")
      res.set_content("{\"n\":2,\"wanted\":true}", "application/json; charset=utf-8");
    else if (name == "a")
      res.set_content("{\"n\":1}", "application/json");
    else if (name == "c")
      res.set_content("{\"n\":3,\"wanted\":true}", "application/json");
    else
      res.set_content("{\"" + name + "\":true}", "application/json");
  });
  FServer.Get("/js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(Html("<button id=\"b\" onclick=\"fetch('/api/pong?d=100')\">go</button>"), "text/html");
  });
  FServer.Get("/alert", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(Html("<script>alert('hi'); const ok = confirm('sure?'); prompt('name?');"
                         " document.write('<p>after-dialogs ' + ok + '</p>');</script>"),
                    "text/html");
  });
  FServer.Get("/popup", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(Html("<a id=\"a\" target=\"_blank\" href=\"/page?m=blank\">x</a><p>opener</p><script>"
                         "window.open('/page?m=popped'); document.getElementById('a').click();</script>"),
                    "text/html");
  });
  FServer.Get("/storage", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(Html("<script>document.write('<p>LS=' + localStorage.getItem('k') + '</p>');"
                         " localStorage.setItem('k', 'stored');</script>"),
                    "text/html");
  });
  FServer.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    Pause(20000);
    res.set_content(Html("slow"), "text/html");
  });
  FServer.Get("/status404", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(Html("<p>not here</p>"), "text/html");
  });
  FPort = FServer.bind_to_any_port("127.0.0.1");
  FThread = std::thread([this] { FServer.listen_after_bind(); });
  WaitRunning(FServer);
}

TBrowserFixtureServer::~TBrowserFixtureServer() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
  }
  FStopSignal.notify_all();
  FServer.stop();
  FThread.join();
}

std::string TBrowserFixtureServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

void TBrowserFixtureServer::Seen(const httplib::Request& req) {
  std::lock_guard<std::mutex> guard(FLock);
  FHeaders[req.path] = req.headers;
  ++FHits[req.path];
}

std::string TBrowserFixtureServer::SeenHeader(const std::string& path, const std::string& name) const {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = FHeaders.find(path);
  if (it == FHeaders.end())
    return "";
  auto header = it->second.find(name);
  return header == it->second.end() ? "" : header->second;
}

int TBrowserFixtureServer::Hits(const std::string& path) const {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = FHits.find(path);
  return it == FHits.end() ? 0 : it->second;
}

void TBrowserFixtureServer::Pause(int ms) {
  std::unique_lock<std::mutex> guard(FLock);
  FStopSignal.wait_for(guard, std::chrono::milliseconds(ms), [this] { return FStopping; });
}

TFixtureProxy::TFixtureProxy(std::string credentials) : FCredentials(std::move(credentials)) {
  FServer.set_keep_alive_max_count(1);
  FServer.set_read_timeout(0, 300000);
  FServer.set_keep_alive_timeout(1);
  FServer.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    ++FHits;
    if (!FCredentials.empty() && req.get_header_value("Proxy-Authorization") != "Basic " + FCredentials) {
      res.status = 407;
      res.set_header("Proxy-Authenticate", "Basic realm=\"fixture\"");
      res.set_content(Html("<p>proxy login needed</p>"), "text/html");
      return;
    }
    res.set_content(Html("<p>via-proxy " + req.target + " COOKIE=" + req.get_header_value("Cookie") + "</p>"),
                    "text/html");
  });
  FPort = FServer.bind_to_any_port("127.0.0.1");
  FThread = std::thread([this] { FServer.listen_after_bind(); });
  WaitRunning(FServer);
}

TFixtureProxy::~TFixtureProxy() {
  FServer.stop();
  FThread.join();
}

TBrowserEngineSettings TestEngineSettings() {
  TBrowserEngineSettings settings;
  settings.ExtraArguments = {"--disable-popup-blocking"};
  settings.StartTimeoutMs = 20000;
  settings.CallTimeoutMs = 5000;
  settings.CloseTimeoutMs = 1000;
  return settings;
}

std::shared_ptr<TBrowserEngine> SharedEngine() {
  TEngineEnvironment* env = Environment();
  std::lock_guard<std::mutex> guard(env->Lock);
  if (!env->Engine) {
    env->Profile = std::make_unique<TTempDir>();
    TBrowserEngineSettings settings = TestEngineSettings();
    settings.Cache = (env->Profile->Path() / "profile").string();
    env->Engine = std::make_shared<TBrowserEngine>(settings);
    if (!env->Engine->Start())
      ADD_FAILURE() << "The browser engine did not start: " << env->Engine->LastErrorMessage();
  }
  return env->Engine;
}

void TDeliveries::Attach(TCEFBrowserThread& browser) {
  browser.SetOnHtmlAvailable([this](TCEFBrowserThread*, const std::string& text, const std::string& url) {
    std::lock_guard<std::mutex> guard(FLock);
    FTexts.push_back(text);
    FUrls.push_back(url);
    FSignal.notify_all();
  });
  browser.SetOnError([this](TCEFBrowserThread*) {
    std::lock_guard<std::mutex> guard(FLock);
    ++FErrors;
    FSignal.notify_all();
  });
}

std::optional<std::string> TDeliveries::WaitText(int timeoutMs) {
  std::unique_lock<std::mutex> guard(FLock);
  if (!FSignal.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return FTexts.size() > FTaken; }))
    return std::nullopt;
  return FTexts[FTaken++];
}

bool TDeliveries::WaitError(int timeoutMs) {
  std::unique_lock<std::mutex> guard(FLock);
  if (!FSignal.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return FErrors > FErrorsTaken; }))
    return false;
  ++FErrorsTaken;
  return true;
}

std::string TDeliveries::LastDocumentURL() {
  std::lock_guard<std::mutex> guard(FLock);
  return FUrls.empty() ? "" : FUrls.back();
}

size_t TDeliveries::TextCount() {
  std::lock_guard<std::mutex> guard(FLock);
  return FTexts.size();
}

size_t TDeliveries::ErrorCount() {
  std::lock_guard<std::mutex> guard(FLock);
  return FErrors;
}

std::unique_ptr<TCEFBrowserThread> StartBrowser(const std::shared_ptr<TBrowserEngine>& engine, TDeliveries& out,
                                                int delayMs) {
  auto browser = std::make_unique<TCEFBrowserThread>(engine, "about:blank", 800, 600, delayMs, 1.0f);
  out.Attach(*browser);
  browser->Start();
  EXPECT_EQ(browser->WaitForStart(10000), TCEFBrowserThread::ss_Ready) << browser->errorText();
  return browser;
}
