#include "Browser.HeadedSession.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "Browser.Leftovers.h"
#include "Browser.PageAgent.h"
#include "Project.Log.h"
#include "Utils.ThreadName.h"
#include "uCEFBrowserThread.h"

using nlohmann::json;

namespace {

std::mutex GSettingsLock;
THeadedSessionSettings GSettings;

// The login window's first page, until the login page is loaded into it: empty, titled "登录".
constexpr const char* LoginBlankPage =
    "data:text/html;charset=utf-8,%3C!DOCTYPE%20html%3E%3Ctitle%3E%E7%99%BB%E5%BD%95%3C%2Ftitle%3E";

// The address and the HTML of the page's main frame in one round trip.
// Empty while the document is still loading: a load end that is read only once the next page has taken
// its place would otherwise report that page half built; its own load end follows.
constexpr const char* PageStateScript =
    "document.readyState !== 'complete' ? '' :"
    " JSON.stringify([document.URL, (document.doctype ? new XMLSerializer().serializeToString(document.doctype) : '')"
    " + (document.documentElement ? document.documentElement.outerHTML : '')])";

// How often the window's cookies are read while nothing else happens.
constexpr int CookiePollMs = 1000;

} // namespace

void SetHeadedSessionSettings(const THeadedSessionSettings& settings) {
  std::lock_guard<std::mutex> guard(GSettingsLock);
  GSettings = settings;
}

THeadedSessionSettings HeadedSessionSettings() {
  std::lock_guard<std::mutex> guard(GSettingsLock);
  return GSettings;
}

TBrowserEngineSettings HeadedEngineSettings(const THeadedSessionOptions& options, const THeadedSessionSettings& settings) {
  TBrowserEngineSettings result;
  result.WindowlessRenderingEnabled = settings.Headless;
  result.DisableImageLoading = options.DisableImages;
  result.UserAgent = options.UserAgent;
  if (!options.Proxy.FHost.empty())
    result.ProxyServer = options.Kind == hwk_Browser
                             ? "http://" + options.Proxy.FHost + ":" + std::to_string(options.Proxy.FPort)
                             : BrowserProxyServer(options.Proxy);
  // A new tab reaches no outside host: the browser's default search engine would fill it with its own
  // start page (and connect to it in advance); the same engine without a page of its own, and no
  // connections made on a guess (part of every profile, BrowserQuietPreferences), keep the new tab
  // blank. The user's own searches still go to it.
  result.InitialPreferences = {
      {"default_search_provider_data",
       {{"template_url_data",
         {{"short_name", "DuckDuckGo"}, {"keyword", "duckduckgo.com"}, {"url", "https://duckduckgo.com/?q={searchTerms}"}}}}},
  };
  // Pages the site opens stay open: the user works in this window.
  result.ClosePopups = false;
  result.Environment = settings.Environment;
  result.StartTimeoutMs = settings.StartTimeoutMs;
  result.CallTimeoutMs = settings.CallTimeoutMs;
  result.CloseTimeoutMs = settings.CloseTimeoutMs;
  // The browser stays up when the user closes its window, so that its cookies can still be copied.
  result.ExtraArguments.push_back("--keep-alive-for-test");
  // The window is the program's: no warning bars about the switches the program itself sets.
  result.ExtraArguments.push_back("--test-type");
  if (options.Kind == hwk_Login) {
    result.ExtraArguments.push_back(std::string("--app=") + LoginBlankPage);
    result.ExtraArguments.push_back("--window-size=" + std::to_string(LoginWindowWidth) + "," + std::to_string(LoginWindowHeight));
  } else {
    result.ExtraArguments.push_back("--window-size=" + std::to_string(BrowserWindowWidth) + "," + std::to_string(BrowserWindowHeight));
    // No WebRTC traffic around the proxy being tried.
    result.ExtraArguments.push_back("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
  }
  if (options.WindowLeft >= 0 && options.WindowTop >= 0)
    result.ExtraArguments.push_back("--window-position=" + std::to_string(options.WindowLeft) + "," +
                                    std::to_string(options.WindowTop));
  for (const auto& extra : settings.ExtraArguments)
    result.ExtraArguments.push_back(extra);
  return result;
}

THeadedBrowserSession::THeadedBrowserSession(std::shared_ptr<TBrowserEngine> engine, THeadedSessionOptions options)
    : FEngine(std::move(engine)), FOptions(std::move(options)), FSettings(HeadedSessionSettings()) {}

THeadedBrowserSession::~THeadedBrowserSession() { Close(); }

void THeadedBrowserSession::Start() {
  std::lock_guard<std::mutex> guard(FCloseLock);
  if (FThread.joinable() || FStopping.load())
    return;
  FThread = std::thread([this] {
    SetThreadName("browser window");
    Run();
  });
}

bool THeadedBrowserSession::WaitStarted(int timeoutMs) {
  std::unique_lock<std::mutex> guard(FLock);
  FSignal.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return FStartDone; });
  return FRunning.load();
}

std::string THeadedBrowserSession::LastError() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FLastError;
}

pid_t THeadedBrowserSession::ProcessId() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FWindow ? FWindow->ProcessId() : 0;
}

std::shared_ptr<TBrowserEngine> THeadedBrowserSession::Window() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FWindow;
}

std::string THeadedBrowserSession::ProfileDir() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FProfileDir;
}

void THeadedBrowserSession::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FTasks.push_back(std::move(task));
  }
  FSignal.notify_all();
}

// The window opens only web pages and the blank page, as the off-screen browser does; anything else
// handed to it (a local file, the browser's own pages) is refused and logged.
static bool Refused(const std::string& url) {
  if (IsBrowsableURL(url))
    return false;
  QoroLogWrapper::Error("Browser window: refused to open " + url + ": only http, https and about:blank are opened");
  return true;
}

void THeadedBrowserSession::Navigate(const std::string& url, const std::string& userAgent) {
  if (Refused(url))
    return;
  Post([this, url, userAgent] {
    FNavigated = true;
    auto pipe = FWindow->Pipe();
    if (!userAgent.empty())
      if (auto agent = FPageAgents[FMainSession])
        agent->SetAgent(userAgent, &FStopping);
    pipe->Send("Page.navigate", {{"url", url}}, FMainSession, [url](const TDevToolsReply& reply) {
      if (!reply.Ok && !reply.Closed)
        QoroLogWrapper::Error("Browser window: cannot load " + url + ": " + reply.Error);
    });
  });
}

void THeadedBrowserSession::SetUserAgent(const std::string& userAgent) {
  Post([this, userAgent] {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FUserAgent = userAgent;
    }
    if (userAgent.empty())
      return;
    // Every page of the window takes it, also those the user opened.
    const json targets = FWindow->Pipe()->Call("Target.getTargets", json::object(), "", FSettings.CallTimeoutMs, &FStopping);
    for (const auto& info : targets.value("targetInfos", json::array()))
      if (info.value("type", std::string()) == "page")
        AttachPage(info.value("targetId", std::string()), false);
    for (const auto& session : FPageSessions)
      ApplyUserAgent(session);
  });
}

void THeadedBrowserSession::ClearCookies() {
  Post([this] {
    FWindow->Pipe()->Call("Storage.clearCookies", json::object(), "", FSettings.CallTimeoutMs, &FStopping);
    if (FEngine)
      FEngine->ClearCookies();
  });
}

void THeadedBrowserSession::CloseWindow() {
  Post([this] {
    FCloseAsked = true;
    AskClose();
  });
}

// A page whose next document is about to replace it drops the request to close (the answer would come from
// the document that goes): the request is repeated, every second, until the page is gone.
void THeadedBrowserSession::AskClose() {
  if (FCloseAsked && FPageTargets.count(FMainTarget))
    FWindow->Pipe()->Send("Target.closeTarget", {{"targetId", FMainTarget}});
}

void THeadedBrowserSession::ApplyUserAgent(const std::string& sessionId) {
  std::string userAgent;
  {
    std::lock_guard<std::mutex> guard(FLock);
    userAgent = FUserAgent;
  }
  // Waited for: a navigation sent right after must find the agent in place in the page and every part of it,
  // or its first document may still see the browser's own platform and hints.
  if (!userAgent.empty())
    if (auto agent = FPageAgents[sessionId])
      agent->SetAgent(userAgent, &FStopping);
}

void THeadedBrowserSession::Launch() {
  if (!FEngine)
    throw std::runtime_error("The browser engine is not running");
  // The window's profile: private and temporary, beside the engine's profile (never in a shared folder);
  // removed when the window closes, or after a kill at the engine's next start.
  const std::string engineProfile = FEngine->Settings().Cache.empty() ? DefaultBrowserCacheDir() : FEngine->Settings().Cache;
  const std::string parent = WindowProfilesFolder(engineProfile);
  EnsurePrivateFolder(parent);
  std::string templ = parent + "/window-XXXXXX";
  if (!mkdtemp(templ.data()))
    throw std::runtime_error("Cannot create a browser profile in " + parent);
  // The window's own agent goes to every page of it as an override too: the browser alone would send its
  // own client hints with it.
  if (!FOptions.UserAgent.empty()) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FUserAgent.empty())
      FUserAgent = FOptions.UserAgent;
  }
  TBrowserEngineSettings settings = HeadedEngineSettings(FOptions, FSettings);
  settings.BrowserExecutable = FEngine->Settings().BrowserExecutable;
  settings.Cache = templ;
  auto window = std::make_shared<TBrowserEngine>(settings);
  {
    std::lock_guard<std::mutex> guard(FLock);
    FProfileDir = templ;
    FWindow = window;
  }
  if (FStopping.load())
    throw std::runtime_error("The window was closed");
  // Started on this thread: the browser process ends when this thread does.
  if (!window->Start())
    throw std::runtime_error(window->LastErrorMessage());

  // The window starts with the engine's cookies: a login made earlier is still there.
  try {
    const json cookies = FEngine->GetAllCookies();
    window->SetCookies(cookies);
    QoroLogWrapper::Debug("Browser window: " + std::to_string(cookies.size()) + " cookies taken from the engine", "Browser");
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("Browser window: the engine's cookies could not be copied: ") + e.what());
  }

  auto pipe = window->Pipe();
  pipe->Subscribe("", [this](const std::string& method, const json& params) { OnBrowserEvent(method, params); });
  // Every page that opens later (a site's pop-up, a link to a new tab, a tab of the user's) and every
  // shared worker waits at its start until its agent follows it: not one request or line of script of it
  // before.
  pipe->Call("Target.setAutoAttach", BrowserAutoAttachParams(), "", FSettings.CallTimeoutMs, &FStopping);
  const json targets = pipe->Call("Target.getTargets", json::object(), "", FSettings.CallTimeoutMs, &FStopping);
  std::string first;
  for (const auto& info : targets.value("targetInfos", json::array()))
    if (info.value("type", std::string()) == "page") {
      FPageTargets.insert(info.value("targetId", std::string()));
      if (first.empty())
        first = info.value("targetId", std::string());
    }
  if (first.empty()) {
    first = pipe->Call("Target.createTarget", {{"url", "about:blank"}}, "", FSettings.CallTimeoutMs, &FStopping)
                .value("targetId", std::string());
    FPageTargets.insert(first);
  }
  AttachPage(first, true);
  if (FOptions.Kind == hwk_Browser) {
    FNavigated = true;
    if (!FOptions.StartURL.empty() && !Refused(FOptions.StartURL))
      pipe->Send("Page.navigate", {{"url", FOptions.StartURL}}, FMainSession);
  }
}

void THeadedBrowserSession::AttachPage(const std::string& targetId, bool mainPage, std::string session, bool waiting) {
  if (targetId.empty() || FAttachedTargets.count(targetId))
    return;
  auto pipe = FWindow->Pipe();
  if (session.empty())
    session = pipe->Call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, "", FSettings.CallTimeoutMs, &FStopping)
                  .value("sessionId", std::string());
  if (session.empty())
    throw std::runtime_error("Target.attachToTarget: no session id");
  FAttachedTargets.insert(targetId);
  FPageSessions.insert(session);
  const bool withCredentials = FOptions.Kind == hwk_Login && !FOptions.Proxy.FHost.empty() && !FOptions.Proxy.FUserName.empty();
  pipe->Subscribe(session, [this, mainPage](const std::string& method, const json&) {
    if (mainPage && method == "Page.frameStoppedLoading") {
      bool queue = false;
      {
        std::lock_guard<std::mutex> guard(FLock);
        queue = !FCaptureQueued;
        FCaptureQueued = true;
      }
      if (queue)
        Post([this] { Capture(); });
    }
  });
  if (mainPage) {
    FMainTarget = targetId;
    FMainSession = session;
    pipe->Call("Page.enable", json::object(), session, FSettings.CallTimeoutMs, &FStopping);
  }
  // Every page of the window: its requests pass the page's agent (the proxy's login challenge is answered
  // there, the credentials never reach the command line; a prefetch never leaves), and its frames and
  // workers take the window's agent before they run.
  TPageAgentOptions agentOptions;
  if (withCredentials) {
    agentOptions.ProxyUser = FOptions.Proxy.FUserName;
    agentOptions.ProxyPassword = FOptions.Proxy.FPassword;
  }
  agentOptions.CallTimeoutMs = FSettings.CallTimeoutMs;
  auto agent = std::make_shared<TPageAgent>(pipe, session, std::move(agentOptions));
  FPageAgents[session] = agent;
  std::string userAgent;
  {
    std::lock_guard<std::mutex> guard(FLock);
    userAgent = FUserAgent;
  }
  if (waiting)
    agent->SetUpWaiting(userAgent, &FStopping);
  else
    agent->SetUp(userAgent, &FStopping);
}

void THeadedBrowserSession::OnBrowserEvent(const std::string& method, const json& params) {
  if (method == TDevToolsPipe::PipeClosedEvent) {
    Closed("The browser window has ended");
    return;
  }
  if (method == "Target.targetDestroyed" || method == "Target.detachedFromTarget") {
    const std::string target = params.value("targetId", std::string());
    const std::string session = method == "Target.detachedFromTarget" ? params.value("sessionId", std::string()) : "";
    Post([this, target, session] {
      // A session that the window let go (a page followed twice) is not the page's end.
      if (!session.empty() && !FPageSessions.count(session))
        return;
      // The login window is its one page; the browser window is open while any of its pages is.
      const bool wasPage = FPageTargets.erase(target) > 0;
      if (FOptions.Kind == hwk_Login ? target == FMainTarget : wasPage && FPageTargets.empty()) {
        // The store of a browser without a window is no longer the user's: the last reading counts.
        {
          std::lock_guard<std::mutex> guard(FLock);
          FWindowGone = true;
        }
        Closed("The browser window was closed");
      }
    });
    return;
  }
  if (method == "Target.targetCreated") {
    const json info = params.value("targetInfo", json::object());
    if (info.value("type", std::string()) != "page")
      return;
    const std::string target = info.value("targetId", std::string());
    Post([this, target] { FPageTargets.insert(target); });
    return;
  }
  if (method == "Target.attachedToTarget") {
    const json info = params.value("targetInfo", json::object());
    const std::string session = params.value("sessionId", std::string());
    const std::string target = info.value("targetId", std::string());
    const bool waiting = params.value("waitingForDebugger", false);
    if (info.value("type", std::string()) != "page" || session.empty())
      return;
    Post([this, session, target, waiting] {
      auto pipe = FWindow->Pipe();
      if (FPageSessions.count(session))
        return; // the window's own attachment
      if (FAttachedTargets.count(target)) {
        // A page the window follows already on a session of its own.
        pipe->Send("Target.detachFromTarget", {{"sessionId", session}});
        return;
      }
      FPageTargets.insert(target);
      try {
        // The page starts only once its agent is in place.
        AttachPage(target, false, session, waiting);
      } catch (const std::exception& e) {
        if (!FStopping.load())
          QoroLogWrapper::Error(std::string("Browser window: a new page was not followed: ") + e.what());
        if (waiting)
          pipe->Send("Runtime.runIfWaitingForDebugger", json::object(), session);
      }
    });
  }
}

json THeadedBrowserSession::ReadCookies() {
  json cookies = FWindow->Pipe()
                     ->Call("Storage.getCookies", json::object(), "", FSettings.CallTimeoutMs, &FStopping)
                     .value("cookies", json::array());
  std::lock_guard<std::mutex> guard(FLock);
  if (!FWindowGone)
    FCookieSnapshot = cookies;
  return cookies;
}

void THeadedBrowserSession::Capture() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FCaptureQueued = false;
  }
  // The window's own blank first page tells nothing about the site.
  if (!FNavigated)
    return;
  auto pipe = FWindow->Pipe();
  TPageState state;
  const json cookies = ReadCookies();
  for (const auto& cookie : cookies)
    state.Cookies.push_back({cookie.value("domain", std::string()), cookie.value("name", std::string()),
                             cookie.value("value", std::string())});
  try {
    const json result = pipe->Call("Runtime.evaluate", {{"expression", PageStateScript}, {"returnByValue", true}},
                                   FMainSession, FSettings.CallTimeoutMs, &FStopping);
    const std::string text = result.value("result", json::object()).value("value", std::string("[]"));
    if (text.empty())
      return; // still loading
    const json pair = json::parse(text);
    if (pair.is_array() && pair.size() == 2) {
      state.Url = pair[0].get<std::string>();
      state.Html = pair[1].get<std::string>();
    }
    // A page that could not be loaded shows the browser's error page; the address is the one that failed.
    if (state.Url.rfind("chrome-error:", 0) == 0) {
      const json frame = pipe->Call("Page.getFrameTree", json::object(), FMainSession, FSettings.CallTimeoutMs, &FStopping)
                             .value("frameTree", json::object())
                             .value("frame", json::object());
      const std::string failed = frame.value("unreachableUrl", std::string());
      if (!failed.empty())
        state.Url = failed;
    }
  } catch (const std::exception& e) {
    // A page that is being replaced cannot be read; its successor's load end comes next.
    QoroLogWrapper::Debug(std::string("Browser window: page not readable: ") + e.what(), "Browser");
  }
  if (!FStopping.load() && FOnLoaded)
    FOnLoaded(state);
}

void THeadedBrowserSession::Closed(const std::string& reason) {
  if (FStopping.load() || FClosedRaised.exchange(true))
    return;
  QoroLogWrapper::Debug("Browser window: " + reason, "Browser");
  if (FOnClosed)
    FOnClosed(reason);
}

void THeadedBrowserSession::Run() {
  try {
    Launch();
    FRunning = true;
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FLastError = e.what();
    }
    if (!FStopping.load()) {
      QoroLogWrapper::Error(std::string("Browser window could not be opened: ") + e.what());
      if (FOnStartFailed)
        FOnStartFailed(e.what());
    }
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStartDone = true;
  }
  FSignal.notify_all();
  while (FRunning.load()) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> guard(FLock);
      FSignal.wait_for(guard, std::chrono::milliseconds(CookiePollMs), [this] { return FStopping.load() || !FTasks.empty(); });
      if (FStopping.load())
        break;
      if (FTasks.empty()) {
        // A cookie set by a script after the last load is seen by the next reading; a close that was
        // dropped is asked for again.
        task = [this] {
          try {
            AskClose();
            if (FWindow->Pipe()->IsOpen())
              ReadCookies();
          } catch (const EDevToolsError&) {
            // The next reading, or the window's end, tells.
          }
        };
      } else {
        task = std::move(FTasks.front());
        FTasks.pop_front();
      }
    }
    try {
      task();
    } catch (const std::exception& e) {
      if (!FStopping.load())
        QoroLogWrapper::Error(std::string("Browser window: ") + e.what());
    }
  }
  std::lock_guard<std::mutex> guard(FLock);
  FTasks.clear();
}

void THeadedBrowserSession::CopyCookiesBack() {
  std::shared_ptr<TBrowserEngine> window;
  {
    std::lock_guard<std::mutex> guard(FLock);
    window = FWindow;
  }
  if (!window || !FRunning.load() || !FEngine)
    return;
  try {
    json cookies;
    bool gone;
    {
      std::lock_guard<std::mutex> guard(FLock);
      gone = FWindowGone;
      cookies = FCookieSnapshot;
    }
    if (!gone)
      cookies = window->GetAllCookies();
    FEngine->SetCookies(cookies);
    std::string names;
    for (const auto& cookie : cookies)
      names += (names.empty() ? "" : ", ") + cookie.value("name", std::string()) + "@" + cookie.value("domain", std::string());
    QoroLogWrapper::Debug("Browser window: " + std::to_string(cookies.size()) + " cookies copied to the engine: " + names,
                          "Browser");
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("Browser window: its cookies could not be copied to the engine: ") + e.what());
  }
}

void THeadedBrowserSession::Close() {
  std::lock_guard<std::mutex> closeGuard(FCloseLock);
  if (FStopping.load() && !FThread.joinable())
    return;
  // The cookies go back while the window's browser still runs (and before this thread stops it).
  if (FRunning.load() && !FStopping.load())
    CopyCookiesBack();
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
  }
  FSignal.notify_all();
  if (FThread.joinable()) {
    // A browser still starting is cut off: its connection is closed, which ends the start at once.
    std::unique_lock<std::mutex> guard(FLock);
    while (!FSignal.wait_for(guard, std::chrono::milliseconds(50), [this] { return FStartDone; }))
      if (FWindow)
        if (auto pipe = FWindow->Pipe())
          pipe->Close("The browser window was closed");
    guard.unlock();
    // The browser is closed while the thread that started it still runs: that thread's end kills it,
    // and a killed browser leaves its temporary files behind.
    if (auto window = Window())
      window->Shutdown();
    FThread.join();
  }
  std::shared_ptr<TBrowserEngine> window = Window();
  std::string profile = ProfileDir();
  if (window)
    window->Shutdown();
  FRunning = false;
  if (!profile.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
    if (ec)
      QoroLogWrapper::Error("Browser window: its profile " + profile + " could not be removed: " + ec.message());
  }
}
