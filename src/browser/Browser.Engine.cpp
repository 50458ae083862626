#include "Browser.Engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "Browser.Leftovers.h"
#include "Browser.PageAgent.h"
#include "Project.Log.h"
#include "Utils.IO.h"
#include "Utils.ThreadName.h"

using nlohmann::json;

namespace {

constexpr const char* DebianLauncher = "/usr/bin/chromium";
constexpr const char* DebianBinary = "/usr/lib/chromium/chromium";
// In the profile folder: the runtime folder of a browser whose session has none.
constexpr const char* BrowserRuntimeFolder = "runtime";
// In the profile folder: the profile folders of the browsers of other agents, one each, made when they
// start and removed when they end (or, after a kill, at the engine's next start).
constexpr const char* AgentBrowsersFolder = "AgentBrowsers";

// The last lines of the browser's standard error, short enough for a message box.
std::string TailLines(const std::string& text, size_t maxChars) {
  std::string tail = text.size() > maxChars ? text.substr(text.size() - maxChars) : text;
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
    tail.pop_back();
  if (text.size() > maxChars) {
    const size_t nl = tail.find('\n');
    if (nl != std::string::npos)
      tail.erase(0, nl + 1);
  }
  return tail;
}

// In the profile: the desktop agent of the browser program, learnt once.
constexpr const char* DesktopAgentFile = "DesktopUserAgent";
constexpr size_t MaxAgentLength = 512;

// One line of printable ASCII that names no headless browser.
bool PlainAgent(const std::string& agent) {
  return !agent.empty() && agent.size() <= MaxAgentLength && agent.find("Headless") == std::string::npos &&
         std::all_of(agent.begin(), agent.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Like the Debian launcher: shared memory goes to /tmp when /dev/shm is small.
bool SmallSharedMemory() {
  struct statvfs info {};
  if (statvfs("/dev/shm", &info) != 0)
    return true;
  const unsigned long long avail = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
  return avail < 4080218931ULL;
}

// A cookie as Storage.setCookies takes it, from one Storage.getCookies returned.
json CookieParam(const json& cookie) {
  json param = json::object();
  for (const char* key : {"name", "value", "domain", "path", "secure", "httpOnly", "sameSite", "priority",
                          "sourceScheme", "sourcePort", "partitionKey"}) {
    auto it = cookie.find(key);
    if (it != cookie.end() && !it->is_null())
      param[key] = *it;
  }
  if (!cookie.value("session", false) && cookie.contains("expires"))
    param["expires"] = cookie["expires"];
  return param;
}

// The most the profile's preferences may hold to be read; the browser writes some KiB.
constexpr uint64_t MaxPreferencesBytes = uint64_t{32} << 20;

} // namespace

const nlohmann::json& BrowserQuietPreferences() {
  static const json preferences = {
      // No connection or name lookup on a guess: neither for a page's preconnect and dns-prefetch hints
      // nor for pages it might open next.
      {"net", {{"network_prediction_options", 2}}},
      // A failed name lookup shows the plain error page: no probe of public name servers follows it.
      {"alternate_error_pages", {{"enabled", false}}},
  };
  return preferences;
}

void ApplyProfilePreferences(const std::string& profile, const json& initial) {
  const std::string folder = profile + "/Default";
  const std::string file = folder + "/Preferences";
  EnsurePrivateFolder(folder);
  std::optional<json> current;
  try {
    if (const std::optional<std::string> text = QoroFile::ReadOwnFile(file, MaxPreferencesBytes)) {
      json value = json::parse(*text, nullptr, false);
      current = value.is_object() ? std::move(value) : json::object();
    }
  } catch (const TFileTooLarge&) {
    // Nothing the browser writes: it would start afresh from it as from a broken one.
    current = json::object();
  }
  json preferences = current ? *current : (initial.is_object() ? initial : json::object());
  preferences.merge_patch(BrowserQuietPreferences());
  if (!current || preferences != *current)
    QoroFile::SaveBytesAtomic(file, preferences.dump(), 0600);
}

std::string DefaultBrowserCacheDir() {
  std::string base;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] ? home : "/tmp") + "/.cache";
  }
  return base + "/QoroVentrisk/VentriskCache";
}

std::string ResolveBrowserBinary(const std::string& setting) {
  if (std::filesystem::path(setting).lexically_normal() == DebianLauncher && access(DebianBinary, X_OK) == 0)
    return DebianBinary;
  return setting;
}

std::vector<std::string> BrowserProfileEnvironment(const std::string& profileDir, const std::vector<std::string>& given) {
  const auto givenHas = [&](const std::string& name) {
    return std::any_of(given.begin(), given.end(), [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
  };
  // The browser's default folder, which holds its crash database, follows CHROME_CONFIG_HOME.
  std::vector<std::string> environment;
  if (!givenHas("CHROME_CONFIG_HOME"))
    environment.push_back("CHROME_CONFIG_HOME=" + profileDir);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!givenHas("XDG_RUNTIME_DIR") && !(runtime && runtime[0] == '/'))
    environment.push_back("XDG_RUNTIME_DIR=" + profileDir + "/" + BrowserRuntimeFolder);
  environment.insert(environment.end(), given.begin(), given.end());
  return environment;
}

void EnsurePrivateFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw std::runtime_error("Cannot create the folder " + path + (ec ? ": " + ec.message() : std::string()));
  if (info.st_uid != geteuid())
    throw std::runtime_error("The folder " + path + " belongs to another user");
  if ((info.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0)
    throw std::runtime_error("Cannot make the folder " + path + " private: " + std::strerror(errno));
}

json BrowserAutoAttachParams() {
  return {{"autoAttach", true},
          {"waitForDebuggerOnStart", true},
          {"flatten", true},
          {"filter", json::array({{{"type", "page"}}, {{"type", "shared_worker"}}})}};
}

std::vector<std::string> BrowserEngineArguments(const TBrowserEngineSettings& settings, const std::string& profileDir,
                                                bool runningAsRoot) {
  std::vector<std::string> args = {"--remote-debugging-pipe"};
  if (settings.WindowlessRenderingEnabled)
    args.push_back("--headless");
  // The sandbox cannot run as root; for everybody else it stays on.
  if (runningAsRoot)
    args.push_back("--no-sandbox");
  for (const char* flag : {"--disable-gpu", "--no-first-run", "--no-default-browser-check",
                           "--disable-quic", "--disable-extensions", "--password-store=basic", "--mute-audio",
                           // --headless and the pipe would switch navigator.webdriver on.
                           "--disable-blink-features=AutomationControlled"})
    args.push_back(flag);
  // The browser asks nothing of its own: only the pages the program loads leave the machine.
  for (const char* flag : BrowserQuietArguments)
    args.push_back(flag);
  args.push_back("--user-data-dir=" + profileDir);
  if (settings.BlinkSettings.find("hideScrollbars") != std::string::npos)
    args.push_back("--hide-scrollbars");
  if (settings.DisableReadingFromCanvas)
    args.push_back("--disable-reading-from-canvas");
  if (settings.DisableImageLoading)
    args.push_back("--blink-settings=imagesEnabled=false");
  if (!settings.UserAgent.empty())
    args.push_back("--user-agent=" + settings.UserAgent);
  if (!settings.ProxyServer.empty())
    args.push_back("--proxy-server=" + settings.ProxyServer);
  if (!settings.ProxyBypassList.empty())
    args.push_back("--proxy-bypass-list=" + settings.ProxyBypassList);
  if (SmallSharedMemory())
    args.push_back("--disable-dev-shm-usage");
  // The first page is blank, not the new-tab page (which reaches out to the search engine). An app
  // window brings its own page.
  if (std::none_of(settings.ExtraArguments.begin(), settings.ExtraArguments.end(),
                   [](const std::string& extra) { return extra.rfind("--app=", 0) == 0; }))
    args.push_back("about:blank");
  for (const auto& extra : settings.ExtraArguments)
    args.push_back(extra);
  return args;
}

TBrowserEngine::TBrowserEngine(TBrowserEngineSettings settings) : FSettings(std::move(settings)) {
  FImagesDisabled = FSettings.DisableImageLoading;
}

TBrowserEngine::~TBrowserEngine() { Shutdown(); }

bool TBrowserEngine::IsRunning() const {
  auto pipe = Pipe();
  return FReady.load() && pipe && pipe->IsOpen();
}

std::string TBrowserEngine::LastErrorMessage() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FLastError;
}

std::shared_ptr<TDevToolsPipe> TBrowserEngine::Pipe() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FPipe;
}

void TBrowserEngine::Fail(const std::string& message) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FLastError = message;
  }
  QoroLogWrapper::Error("Browser engine: " + message);
}

std::string TBrowserEngine::StartFailureText(const std::string& what) {
  std::string text = what;
  auto pipe = Pipe();
  const std::string tail = pipe ? TailLines(pipe->DiagnosticTail(), 600) : std::string();
  if (!tail.empty())
    text += ":\n" + tail;
  return text;
}

bool TBrowserEngine::Start() {
  std::lock_guard<std::mutex> life(FLifeLock);
  if (FStarted.exchange(true)) {
    Fail("The browser engine can be started only once");
    return false;
  }
  const std::string program = ResolveBrowserBinary(FSettings.BrowserExecutable);
  if (access(program.c_str(), X_OK) != 0) {
    Fail("Cannot find the browser program " + program + ": " + std::strerror(errno));
    return false;
  }
  const std::string profile = FSettings.Cache.empty() ? DefaultBrowserCacheDir() : FSettings.Cache;
  try {
    EnsurePrivateFolder(profile);
    EnsurePrivateFolder(profile + "/" + BrowserRuntimeFolder);
  } catch (const std::exception& e) {
    Fail(e.what());
    return false;
  }
  // What the browsers of a killed run of the program left: the profiles of its windows and of its agents'
  // browsers, and the browsers' single-instance folders.
  if (!FAgentKnown)
    RemoveKilledRunsBrowserFolders(profile, {WindowProfilesFolder(profile), profile + "/" + AgentBrowsersFolder});

  try {
    ApplyProfilePreferences(profile, FSettings.InitialPreferences);
  } catch (const std::exception& e) {
    Fail(e.what());
    return false;
  }
  // A headless browser's own agent names it a robot: without an agent of the caller's it sends the
  // desktop browser's.
  TBrowserEngineSettings launch = FSettings;
  if (launch.UserAgent.empty() && launch.WindowlessRenderingEnabled && !FAgentKnown) {
    launch.UserAgent = DesktopUserAgent(program, profile);
    if (launch.UserAgent.empty())
      return false;
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
    FOwnAgent = launch.UserAgent;
    FProfile = profile;
  }

  int toBrowser[2] = {-1, -1}, fromBrowser[2] = {-1, -1}, diagnostic[2] = {-1, -1};
  const auto closeAll = [&] {
    for (int* p : {toBrowser, fromBrowser, diagnostic})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) {
          close(p[i]);
          p[i] = -1;
        }
  };
  if (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0 || pipe2(diagnostic, O_CLOEXEC) != 0) {
    const int code = errno;
    closeAll();
    Fail(std::string("Cannot create the pipes to the browser: ") + std::strerror(code));
    return false;
  }

  TSpawnOptions options;
  options.Argv.push_back(program);
  for (auto& arg : BrowserEngineArguments(launch, profile, geteuid() == 0))
    options.Argv.push_back(std::move(arg));
  // The browser reads commands on its descriptor 3 and writes on 4.
  options.Fds = {{2, diagnostic[1]}, {3, toBrowser[0]}, {4, fromBrowser[1]}};
  options.Environment = BrowserProfileEnvironment(profile, FSettings.Environment);
  try {
    FProcess.Spawn(options);
  } catch (const std::exception& e) {
    closeAll();
    Fail(std::string("Cannot start the browser: ") + e.what());
    return false;
  }
  close(toBrowser[0]);
  close(fromBrowser[1]);
  close(diagnostic[1]);
  FProcessId = FProcess.Pid();

  auto pipe = std::make_shared<TDevToolsPipe>(toBrowser[1], fromBrowser[0], diagnostic[0]);
  pipe->Subscribe("", [this](const std::string& method, const json& params) {
    if (method == "Target.attachedToTarget" || method == "Target.detachedFromTarget")
      OnBrowserEvent(method, params);
    else if (method == TDevToolsPipe::PipeClosedEvent && FReady.load()) {
      std::lock_guard<std::mutex> guard(FLock);
      if (!FShutDown)
        FLastError = "The browser engine has stopped: " + params.value("reason", std::string());
    }
  });
  {
    std::lock_guard<std::mutex> guard(FLock);
    FPipe = pipe;
  }
  pipe->Start();

  try {
    pipe->Call("Browser.getVersion", json::object(), "", FSettings.StartTimeoutMs);
  } catch (const EDevToolsError& e) {
    std::string what;
    if (e.Kind() == EDevToolsError::dek_TimedOut) {
      what = "The browser did not answer within " + std::to_string(FSettings.StartTimeoutMs) + " ms";
      FProcess.Terminate(0);
    } else {
      FProcess.WaitEnded(1000);
      FProcess.Terminate(0);
      what = "The browser ended during start-up (" + (FProcess.Exited() ? FProcess.ExitText() : "still running") + ")";
    }
    pipe->Close("The browser did not start");
    Fail(StartFailureText(what));
    return false;
  }

  // Pop-ups are closed as they appear: the engine must hear of every new target, and a new page waits at
  // its start until the engine has seen it (a pop-up is closed before it asks for anything). So does a
  // shared worker, until a page gives it its agent.
  try {
    pipe->Call("Target.setDiscoverTargets", {{"discover", true}}, "", FSettings.CallTimeoutMs);
    if (FSettings.ClosePopups)
      pipe->Call("Target.setAutoAttach", BrowserAutoAttachParams(), "", FSettings.CallTimeoutMs);
    pipe->Call("Browser.setDownloadBehavior", {{"behavior", "deny"}}, "", FSettings.CallTimeoutMs);
  } catch (const EDevToolsError& e) {
    FProcess.Terminate(0);
    pipe->Close("The browser did not start");
    Fail(StartFailureText(std::string("The browser refused its set-up: ") + e.what()));
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(FContextLock);
    FContexts[""] = "";
  }
  FSingletonFolder = BrowserTempFolder(profile);
  FReady = true;
  QoroLogWrapper::Debug("Browser engine started: " + program + " (pid " + std::to_string(FProcess.Pid()) + ")",
                        "Browser");
  if (FSettings.OnContextInitialized)
    FSettings.OnContextInitialized();
  return true;
}

std::string TBrowserEngine::DesktopUserAgent(const std::string& program, const std::string& profile) {
  static std::mutex knownLock;
  static std::map<std::string, std::string> known; // the program, as it is on disk -> its agent
  struct stat info {};
  std::string key = program;
  if (stat(program.c_str(), &info) == 0)
    key += "|" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
  std::lock_guard<std::mutex> guard(knownLock);
  if (auto found = known.find(key); found != known.end())
    return found->second;
  // What an earlier run learnt of the same program file is kept in the profile: the key, then the agent.
  // It is a file of the program's own: only a plain file is read (a named pipe would hold the start, a
  // link would be read through), and no further than the program ever writes it.
  const std::string keptFile = profile + "/" + DesktopAgentFile;
  bool keepable = true;
  try {
    const std::optional<std::string> text = QoroFile::ReadOwnFile(keptFile, key.size() + MaxAgentLength + 2);
    const std::string kept = text && text->rfind(key + "\n", 0) == 0 && text->back() == '\n'
                                 ? text->substr(key.size() + 1, text->size() - key.size() - 2)
                                 : std::string();
    if (PlainAgent(kept)) {
      known[key] = kept;
      return kept;
    }
  } catch (const TFileTooLarge&) {
    // Not what the program writes: asked again and replaced.
  } catch (const std::exception& e) {
    keepable = false;
    QoroLogWrapper::Error("Browser engine: the kept user agent is not read: " + std::string(e.what()));
  }
  TBrowserEngineSettings settings = FSettings;
  settings.Cache = profile;
  settings.OnContextInitialized = nullptr;
  TBrowserEngine own(settings);
  own.FAgentKnown = true;
  std::string agent;
  if (own.Start()) {
    try {
      agent = own.Pipe()->Call("Browser.getVersion", json::object(), "", FSettings.CallTimeoutMs).value("userAgent", std::string());
    } catch (const EDevToolsError& e) {
      own.Fail(std::string("The browser did not tell its user agent: ") + e.what());
    }
  }
  own.Shutdown();
  if (agent.empty()) {
    // The start that failed is this engine's: its reason and its process are reported.
    FProcessId = own.ProcessId();
    Fail(own.LastErrorMessage());
    return "";
  }
  for (size_t at = agent.find("HeadlessChrome"); at != std::string::npos; at = agent.find("HeadlessChrome", at))
    agent.replace(at, std::strlen("HeadlessChrome"), "Chrome");
  QoroLogWrapper::Debug("Browser engine: user agent " + agent, "Browser");
  known[key] = agent;
  if (keepable && PlainAgent(agent)) {
    try {
      QoroFile::SaveBytesAtomic(keptFile, key + "\n" + agent + "\n", 0600);
    } catch (const std::exception& e) {
      QoroLogWrapper::Error("Browser engine: the user agent is not kept: " + std::string(e.what()));
    }
  }
  return agent;
}

void TBrowserEngine::OnBrowserEvent(const std::string& method, const json& params) {
  const std::string session = params.value("sessionId", std::string());
  auto pipe = Pipe();
  if (!pipe || session.empty())
    return;
  if (method == "Target.detachedFromTarget") {
    TPageAgent::SharedWorkerDetached(pipe.get(), session);
    std::lock_guard<std::mutex> guard(FPopupLock);
    if (auto found = FPopupSessions.find(session); found != FPopupSessions.end()) {
      pipe->Unsubscribe(found->second);
      FPopupSessions.erase(found);
    }
    return;
  }
  const json& info = params.value("targetInfo", json::object());
  // A shared worker waits at its start until the page that fetches its script gives it that page's agent.
  if (info.value("type", std::string()) == "shared_worker") {
    TPageAgent::SharedWorkerAttached(pipe, params);
    return;
  }
  if (!FSettings.ClosePopups || info.value("type", std::string()) != "page")
    return;
  // A page opened by another page (window.open, target=_blank, a form's target) is a pop-up: it is
  // cancelled by closing it. It waits at its start; a page that waits there holds up its opener too, so
  // it is let go, but every request it makes fails here: it is closed before it asks anyone anything.
  // Pages the program creates have no opener: they go on at once, followed by their browser's own session.
  if (!info.value("openerId", std::string()).empty()) {
    ++FPopupsClosed;
    std::weak_ptr<TDevToolsPipe> weak = pipe;
    {
      std::lock_guard<std::mutex> guard(FPopupLock);
      FPopupSessions[session] = pipe->Subscribe(session, [weak, session](const std::string& event, const json& paused) {
        if (auto owner = weak.lock(); owner && event == "Fetch.requestPaused")
          owner->Send("Fetch.failRequest",
                      {{"requestId", paused.value("requestId", std::string())}, {"errorReason", "BlockedByClient"}}, session);
      });
    }
    pipe->Send("Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}}, session);
    if (params.value("waitingForDebugger", false))
      pipe->Send("Runtime.runIfWaitingForDebugger", json::object(), session);
    pipe->Send("Target.closeTarget", {{"targetId", info.value("targetId", std::string())}});
    return;
  }
  // (A session of a browser's own attaches here too: it does not wait, and it stays.)
  if (params.value("waitingForDebugger", false)) {
    pipe->Send("Runtime.runIfWaitingForDebugger", json::object(), session);
    pipe->Send("Target.detachFromTarget", {{"sessionId", session}});
  }
}

void TBrowserEngine::Shutdown() {
  std::lock_guard<std::mutex> life(FLifeLock);
  std::shared_ptr<TDevToolsPipe> pipe;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FShutDown)
      return;
    FShutDown = true;
    FShuttingDown = true;
    pipe = FPipe;
  }
  StopAgentBrowsers();
  if (FProcess.Started() && !FProcess.Exited()) {
    if (pipe && pipe->IsOpen())
      pipe->Send("Browser.close");
    FProcess.WaitEnded(FSettings.CloseTimeoutMs);
    FProcess.Terminate(1000);
  }
  if (FProcess.Exited())
    RemoveBrowserTempFolder(FSingletonFolder);
  if (pipe)
    pipe->Close("The browser engine was shut down");
  FReady = false;
  QoroLogWrapper::Debug("Browser engine shut down", "Browser");
}

std::string TBrowserEngine::TunnelBrowserKey(const std::string& userAgent) const {
  std::lock_guard<std::mutex> guard(FLock);
  return userAgent.empty() || userAgent == FOwnAgent ? std::string() : userAgent;
}

TBrowserEngine::TContext TBrowserEngine::AcquireContext(const std::string& proxyServer, const std::string& userAgent,
                                                        const std::atomic<bool>* abort) {
  auto pipe = Pipe();
  if (!pipe || !pipe->IsOpen() || FShuttingDown.load())
    throw EDevToolsError(EDevToolsError::dek_Closed, "The browser engine is not running");
  if (proxyServer.empty())
    return {pipe, "", nullptr};
  std::lock_guard<std::mutex> guard(FContextLock);
  const std::string key = TunnelBrowserKey(userAgent);
  if (key.empty())
    return {pipe, ProxyContext(proxyServer, pipe, abort), nullptr};
  const auto [browser, lease] = AgentBrowser(key, abort);
  std::lock_guard<std::mutex> inner(browser->FContextLock);
  return {browser->Pipe(), browser->ProxyContext(proxyServer, pipe, abort), lease};
}

std::string TBrowserEngine::ProxyContext(const std::string& proxyServer, const std::shared_ptr<TDevToolsPipe>& cookieSource,
                                         const std::atomic<bool>* abort) {
  auto found = FContexts.find(proxyServer);
  if (found != FContexts.end())
    return found->second;
  auto pipe = Pipe();
  if (!pipe || !pipe->IsOpen())
    throw EDevToolsError(EDevToolsError::dek_Closed, "The browser engine is not running");

  json params = {{"proxyServer", proxyServer}};
  if (!FSettings.ProxyBypassList.empty())
    params["proxyBypassList"] = FSettings.ProxyBypassList;
  const json created = pipe->Call("Target.createBrowserContext", params, "", FSettings.CallTimeoutMs, abort);
  const std::string id = created.value("browserContextId", std::string());
  if (id.empty())
    throw EDevToolsError(EDevToolsError::dek_Protocol, "Target.createBrowserContext: no context id");
  try {
    pipe->Call("Browser.setDownloadBehavior", {{"behavior", "deny"}, {"browserContextId", id}}, "",
               FSettings.CallTimeoutMs, abort);
  } catch (const EDevToolsError& e) {
    QoroLogWrapper::Error(std::string("Browser context: ") + e.what());
  }
  // A new context starts with an empty cookie store: it takes the cookies of the engine's default
  // context, so that a site login reaches pages behind the proxy too. Values are never logged.
  try {
    const json cookies = cookieSource->Call("Storage.getCookies", json::object(), "", FSettings.CallTimeoutMs, abort)
                             .value("cookies", json::array());
    if (!cookies.empty()) {
      json params2 = {{"browserContextId", id}, {"cookies", json::array()}};
      for (const auto& cookie : cookies)
        params2["cookies"].push_back(CookieParam(cookie));
      pipe->Call("Storage.setCookies", params2, "", FSettings.CallTimeoutMs, abort);
    }
    QoroLogWrapper::Debug("Proxy context created with " + std::to_string(cookies.size()) + " cookies copied", "Browser");
  } catch (const EDevToolsError& e) {
    QoroLogWrapper::Error(std::string("Browser context cookies: ") + e.what());
  }
  FContexts[proxyServer] = id;
  return id;
}

bool TBrowserEngine::TLauncherQueue::Post(std::chrono::steady_clock::time_point due, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (Stopping)
      return false;
    Tasks.emplace(due, std::move(task));
  }
  Signal.notify_all();
  return true;
}

std::pair<std::shared_ptr<TBrowserEngine>, std::shared_ptr<void>>
TBrowserEngine::AgentBrowser(const std::string& userAgent, const std::atomic<bool>* abort) {
  // The lease of the agent's browser that pages share: when the last one lets go, the browser is ended a
  // while later unless a page has taken it again meanwhile.
  const auto leaseOf = [this, userAgent](TAgentBrowser& entry) {
    std::shared_ptr<void> lease = entry.Users.lock();
    if (!lease) {
      const std::weak_ptr<TLauncherQueue> queue = FLauncherQueue;
      const int idleMs = FSettings.AgentBrowserIdleMs;
      lease = std::shared_ptr<int>(new int(0), [this, queue, idleMs, userAgent, browser = entry.Browser](int* unused) {
        delete unused;
        if (const auto launcher = queue.lock())
          launcher->Post(std::chrono::steady_clock::now() + std::chrono::milliseconds(idleMs),
                         [this, userAgent, browser] { EndIdleAgentBrowser(userAgent, browser); });
      });
      entry.Users = lease;
    }
    return lease;
  };
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> started = done->get_future();
  {
    std::lock_guard<std::mutex> guard(FAgentLock);
    const auto found = FAgentBrowsers.find(userAgent);
    if (found != FAgentBrowsers.end() && found->second.Browser->IsRunning())
      return {found->second.Browser, leaseOf(found->second)};
    TBrowserEngineSettings settings = FSettings;
    settings.UserAgent = userAgent;
    settings.OnContextInitialized = nullptr;
    settings.Cache = (std::filesystem::path(ProfileFolder()) / AgentBrowsersFolder /
                      std::to_string(++FAgentBrowsersStarted)).string();
    const bool posted = FLauncherQueue->Post(std::chrono::steady_clock::time_point::min(), [this, userAgent, settings, done] {
      auto browser = std::make_shared<TBrowserEngine>(settings);
      browser->FAgentKnown = true;
      if (!browser->Start()) {
        browser->Shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(settings.Cache, ignored);
        done->set_exception(std::make_exception_ptr(EDevToolsError(
            EDevToolsError::dek_Closed, "The browser for a proxy's agent did not start: " + browser->LastErrorMessage())));
        return;
      }
      QoroLogWrapper::Debug("Browser engine: a browser for the agent " + userAgent + " (pid " +
                                std::to_string(browser->ProcessId()) + ")", "Browser");
      std::shared_ptr<TBrowserEngine> ended;
      {
        std::lock_guard<std::mutex> guard(FAgentLock);
        TAgentBrowser& slot = FAgentBrowsers[userAgent];
        ended = std::move(slot.Browser);
        slot = {browser, {}};
      }
      if (ended) {
        ended->Shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(ended->Settings().Cache, ignored);
      }
      done->set_value();
    });
    if (!posted)
      throw EDevToolsError(EDevToolsError::dek_Closed, "The browser engine is not running");
    if (!FLauncher.joinable())
      FLauncher = std::thread([this, queue = FLauncherQueue] {
        SetThreadName("browsers");
        std::unique_lock<std::mutex> guard(queue->Lock);
        while (!queue->Stopping) {
          if (queue->Tasks.empty()) {
            queue->Signal.wait(guard);
            continue;
          }
          const auto first = queue->Tasks.begin();
          if (first->first > std::chrono::steady_clock::now()) {
            queue->Signal.wait_until(guard, first->first);
            continue;
          }
          auto task = std::move(first->second);
          queue->Tasks.erase(first);
          guard.unlock();
          task();
          guard.lock();
        }
        // Whoever still waits for a start hears that it will not come. The browsers end while this
        // thread, which started them, still lives; they close side by side.
        queue->Tasks.clear();
        guard.unlock();
        std::map<std::string, TAgentBrowser> browsers;
        {
          std::lock_guard<std::mutex> agents(FAgentLock);
          browsers.swap(FAgentBrowsers);
        }
        std::vector<std::thread> closing;
        for (auto& [agent, entry] : browsers)
          closing.emplace_back([browser = entry.Browser] {
            browser->Shutdown();
            std::error_code ignored;
            std::filesystem::remove_all(browser->Settings().Cache, ignored);
          });
        for (auto& thread : closing)
          thread.join();
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(ProfileFolder()) / AgentBrowsersFolder, ignored);
      });
  }
  try {
    while (started.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      if (abort && abort->load())
        throw EDevToolsError(EDevToolsError::dek_Aborted, "Aborted while a browser started");
    started.get();
  } catch (const std::future_error&) {
    throw EDevToolsError(EDevToolsError::dek_Closed, "The browser engine is not running");
  }
  std::lock_guard<std::mutex> guard(FAgentLock);
  const auto found = FAgentBrowsers.find(userAgent);
  if (found == FAgentBrowsers.end())
    throw EDevToolsError(EDevToolsError::dek_Closed, "The browser engine is not running");
  return {found->second.Browser, leaseOf(found->second)};
}

void TBrowserEngine::EndIdleAgentBrowser(const std::string& userAgent, const std::shared_ptr<TBrowserEngine>& browser) {
  {
    std::lock_guard<std::mutex> guard(FAgentLock);
    const auto found = FAgentBrowsers.find(userAgent);
    if (found == FAgentBrowsers.end() || found->second.Browser != browser || !found->second.Users.expired())
      return;
    FAgentBrowsers.erase(found);
  }
  QoroLogWrapper::Debug("Browser engine: the browser for the agent " + userAgent + " had no page left and ends", "Browser");
  browser->Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(browser->Settings().Cache, ignored);
}

std::string TBrowserEngine::ProfileFolder() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FProfile;
}

std::vector<std::shared_ptr<TBrowserEngine>> TBrowserEngine::AgentBrowsers() const {
  std::lock_guard<std::mutex> guard(FAgentLock);
  std::vector<std::shared_ptr<TBrowserEngine>> browsers;
  for (const auto& [agent, entry] : FAgentBrowsers)
    browsers.push_back(entry.Browser);
  return browsers;
}

std::vector<pid_t> TBrowserEngine::AgentBrowserProcessIds() const {
  std::vector<pid_t> ids;
  for (const auto& browser : AgentBrowsers())
    ids.push_back(browser->ProcessId());
  return ids;
}

void TBrowserEngine::StopAgentBrowsers() {
  {
    std::lock_guard<std::mutex> guard(FLauncherQueue->Lock);
    FLauncherQueue->Stopping = true;
  }
  FLauncherQueue->Signal.notify_all();
  if (FLauncher.joinable())
    FLauncher.join();
}

int TBrowserEngine::PopupsClosed() const {
  int closed = FPopupsClosed.load();
  for (const auto& browser : AgentBrowsers())
    closed += browser->PopupsClosed();
  return closed;
}

json TBrowserEngine::GetAllCookies() {
  auto pipe = Pipe();
  if (!pipe || !pipe->IsOpen())
    throw EDevToolsError(EDevToolsError::dek_Closed, "The browser engine is not running");
  return pipe->Call("Storage.getCookies", json::object(), "", FSettings.CallTimeoutMs).value("cookies", json::array());
}

void TBrowserEngine::SetCookies(const json& cookies) {
  auto pipe = Pipe();
  if (!pipe || !pipe->IsOpen())
    throw EDevToolsError(EDevToolsError::dek_Closed, "The browser engine is not running");
  if (!cookies.is_array() || cookies.empty())
    return;
  json params = json::array();
  for (const auto& cookie : cookies)
    params.push_back(CookieParam(cookie));
  for (const auto& context : Contexts()) {
    json call = {{"cookies", params}};
    if (!context.empty())
      call["browserContextId"] = context;
    pipe->Call("Storage.setCookies", call, "", FSettings.CallTimeoutMs);
  }
  for (const auto& browser : AgentBrowsers())
    if (browser->IsRunning())
      browser->SetCookies(cookies);
}

void TBrowserEngine::ClearCookies() {
  auto pipe = Pipe();
  if (!pipe || !pipe->IsOpen())
    throw EDevToolsError(EDevToolsError::dek_Closed, "The browser engine is not running");
  for (const auto& context : Contexts()) {
    json call = json::object();
    if (!context.empty())
      call["browserContextId"] = context;
    pipe->Call("Storage.clearCookies", call, "", FSettings.CallTimeoutMs);
  }
  for (const auto& browser : AgentBrowsers())
    if (browser->IsRunning())
      browser->ClearCookies();
}

std::vector<std::string> TBrowserEngine::Contexts() const {
  std::lock_guard<std::mutex> guard(FContextLock);
  std::vector<std::string> ids;
  for (const auto& [proxy, id] : FContexts)
    ids.push_back(id);
  return ids;
}
