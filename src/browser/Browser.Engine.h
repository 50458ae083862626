#pragma once
// The browser engine: one headless chromium process per program, driven over the DevTools protocol on a
// pipe. It stands in for the embedded engine's global application object: its settings become the
// process's command line, "context ready" is the first reply of the browser, and shut-down is bounded
// (a browser that does not close in time is killed with everything it started).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Browser.ChildProcess.h"
#include "Browser.DevToolsPipe.h"

// The engine's settings, applied when it starts.
struct TBrowserEngineSettings {
  // The browser program (a setting of the program). The Debian launcher script /usr/bin/chromium is
  // replaced by the browser binary it starts (see ResolveBrowserBinary).
  std::string BrowserExecutable = "/usr/bin/chromium";
  // The profile folder (--user-data-dir): cookies, cache and site data. Created mode 0700. Empty: the
  // per-user default (DefaultBrowserCacheDir).
  std::string Cache;
  bool WindowlessRenderingEnabled = true;  // headless; the engine never shows a window
  std::string BlinkSettings;               // "hideScrollbars" hides the pages' scroll bars
  bool DisableReadingFromCanvas = false;
  bool DisableImageLoading = false;
  // Empty: the browser's own, as a desktop browser sends it (a headless browser's "HeadlessChrome" made
  // "Chrome": the mark sites refuse robots by).
  std::string UserAgent;
  std::string ProxyServer;                 // engine-wide proxy ("http://h:p"); empty: the system's settings
  // Also used for the proxy contexts of single browsers. By default a proxy carries loopback hosts too,
  // as the program's HTTP client sends them.
  std::string ProxyBypassList = "<-loopback>";
  // Written as the profile's preferences when its folder has none yet (a fresh profile); the quiet
  // preferences (BrowserQuietPreferences) are put into every profile at every start.
  nlohmann::json InitialPreferences;
  std::vector<std::string> ExtraArguments; // appended to the command line (tests: host rules and the like)
  std::vector<std::string> Environment;    // "NAME=value" set for the browser process (a display, say)
  bool ClosePopups = true;                 // pages opened by another page are closed at once
  int StartTimeoutMs = 30000;              // for the process to answer its first command
  int CallTimeoutMs = 15000;               // default wait for one command's reply
  int CloseTimeoutMs = 2000;               // graceful close before the process is killed
  int AgentBrowserIdleMs = 30000;          // a browser of another agent without pages ends after this
  // Called once the engine answers ("context initialised"), on the thread that started it.
  std::function<void()> OnContextInitialized;
};

// The per-user profile folder: $XDG_CACHE_HOME/QoroVentrisk/VentriskCache (or ~/.cache/...).
std::string DefaultBrowserCacheDir();
// The program to execute for a browser setting: the Debian launcher /usr/bin/chromium is a shell script
// that reads /etc/chromium.d, loads extensions and scans the home folder; its binary is started instead.
std::string ResolveBrowserBinary(const std::string& setting);
// What keeps the browser from asking anything of its own (Google services, updates, safe browsing,
// metrics, network time, reliability reports): part of every browser's command line. The services that
// no switch turns off are pointed at a port of this machine that the browser never connects to (9 is
// one of the ports it refuses), so that their requests end there, also behind a proxy.
inline constexpr const char* BrowserQuietArguments[] = {
    "--disable-background-networking",
    "--disable-component-update",
    "--component-updater=url-source=http://127.0.0.1:9",
    "--disable-sync",
    "--disable-default-apps",
    "--disable-client-side-phishing-detection",
    "--safebrowsing-disable-auto-update",
    "--metrics-recording-only",
    "--disable-breakpad",
    "--disable-domain-reliability",
    "--gaia-url=http://127.0.0.1:9",
    "--disable-features=NetworkTimeServiceQuerying,OptimizationHints,OptimizationHintsFetching,"
    "OptimizationGuideModelDownloading,AutofillServerCommunication,Translate,MediaRouter",
};
// The preferences that keep a browser from connecting or looking names up on a guess (a page's
// preconnect and dns-prefetch hints, pages it might open next) and from probing public name servers after
// a failed lookup. No switch turns these off.
const nlohmann::json& BrowserQuietPreferences();
// Puts the quiet preferences into the profile's preferences file ("<profile>/Default/Preferences"), which
// starts as initial (an object, else empty) when there is none; a profile kept from an earlier start gets
// them too. The file is the browser's, read and written as a file of the program's own: a link, a named
// pipe or anything else that is not a plain file in its place throws std::runtime_error naming it, as
// does a failed write. One that is not a JSON object is replaced.
void ApplyProfilePreferences(const std::string& profile, const nlohmann::json& initial);
// Target.setAutoAttach on a browser's own session: every new page and every shared worker attaches there
// and waits at its start until it is told to run.
nlohmann::json BrowserAutoAttachParams();
// The command line for the settings (without the program itself).
std::vector<std::string> BrowserEngineArguments(const TBrowserEngineSettings& settings, const std::string& profileDir,
                                                bool runningAsRoot);
// The environment that keeps what the browser writes of its own accord in its profile folder: its crash
// database (else under ~/.config/chromium) and, when the session has no runtime folder, the settings
// store's runtime files (else under ~/.cache). Entries the caller sets (given) are left to the caller.
std::vector<std::string> BrowserProfileEnvironment(const std::string& profileDir, const std::vector<std::string>& given);
// Creates the folder (and its parents) and makes it private (mode 0700). Throws std::runtime_error when
// it cannot, or when it belongs to another user.
void EnsurePrivateFolder(const std::string& path);

class TBrowserEngine {
public:
  explicit TBrowserEngine(TBrowserEngineSettings settings = {});
  // Shuts down (bounded).
  ~TBrowserEngine();
  TBrowserEngine(const TBrowserEngine&) = delete;
  TBrowserEngine& operator=(const TBrowserEngine&) = delete;

  // Settings may be changed until Start.
  TBrowserEngineSettings& Settings() { return FSettings; }
  const TBrowserEngineSettings& Settings() const { return FSettings; }

  // Starts the browser and waits (at most StartTimeoutMs) for its first answer. False on failure, with
  // the reason in LastErrorMessage. Call it once, from the thread that lives longest (the main thread):
  // the browser process is killed when the thread that started it ends, so it can never outlive us.
  bool Start();
  // Closes the browser: a polite close, then termination of the process and its group; never waits
  // longer than about CloseTimeoutMs + 2 s. Every later command fails at once. Idempotent.
  void Shutdown();

  bool IsStarted() const { return FStarted.load(); }
  // Shutdown has begun: pages that go away now go because of it.
  bool IsShuttingDown() const { return FShuttingDown.load(); }
  bool IsReady() const { return FReady.load(); }
  // Ready and the connection still open.
  bool IsRunning() const;
  std::string LastErrorMessage() const;
  pid_t ProcessId() const { return FProcessId.load(); }

  // The protocol connection; stays valid (closed) after Shutdown. Null before Start.
  std::shared_ptr<TDevToolsPipe> Pipe() const;

  // Where a page is made: the connection to the browser process and the context in it ("" = its
  // default context).
  struct TContext {
    std::shared_ptr<TDevToolsPipe> Pipe;
    std::string Id;
    // Held as long as a page lives in the context: a browser of another agent that no page holds any
    // more ends AgentBrowserIdleMs later. Null for the engine's own process.
    std::shared_ptr<void> Lease;
  };
  // The browser context for a proxy and the agent of the pages made in it. Without a proxy it is this
  // process's default context (which uses the engine's proxy setting or the system's). With one, a new
  // context is created once per distinct proxy and process, with downloads denied and the default
  // context's cookies (of this process) copied in. A browser asks a proxy for a tunnel (a WebSocket, any
  // https address) with its own agent, which no override of a page reaches: a proxy context for an agent
  // other than this process's own is made in a browser process started with that agent, one per agent,
  // started here on first use and shut down when no page has used it for AgentBrowserIdleMs, or with the
  // engine. Throws EDevToolsError when a browser refuses
  // or cannot be started, and when *abort becomes true while it waits.
  TContext AcquireContext(const std::string& proxyServer, const std::string& userAgent,
                          const std::atomic<bool>* abort = nullptr);
  // Which browser process a proxy context for the agent is made in: "" this one, else the agent.
  std::string TunnelBrowserKey(const std::string& userAgent) const;
  // The processes of the agents' browsers now kept, one per agent.
  std::vector<pid_t> AgentBrowserProcessIds() const;
  // Every context of this process made so far (the default one as "").
  std::vector<std::string> Contexts() const;

  // Kept for windows started later (the engine's own pages are not changed by it).
  void SetImageLoadingDisabled(bool value) { FImagesDisabled = value; }
  bool ImageLoadingDisabled() const { return FImagesDisabled.load(); }

  // The cookies of the default context, as the protocol lists them (values included: never log them).
  // Throws EDevToolsError when the browser does not answer.
  nlohmann::json GetAllCookies();
  // Sets the cookies (objects as GetAllCookies gives them) in every context of every process, so that a
  // login reaches the pages behind every proxy too. Throws EDevToolsError.
  void SetCookies(const nlohmann::json& cookies);
  // Deletes every cookie of every context of every process. Throws EDevToolsError.
  void ClearCookies();

  // Pop-ups (pages opened by another page) closed so far, in every process.
  int PopupsClosed() const;

private:
  void Fail(const std::string& message);
  // The agent this browser program sends when none is set, with "HeadlessChrome" made "Chrome": asked of
  // the program once per process (a short start of its own on the profile). "" when that start failed.
  std::string DesktopUserAgent(const std::string& program, const std::string& profile);
  void OnBrowserEvent(const std::string& method, const nlohmann::json& params);
  std::string StartFailureText(const std::string& what);
  // A proxy context in this process, created when there is none yet; cookies from the given pipe's
  // default context. FContextLock held.
  std::string ProxyContext(const std::string& proxyServer, const std::shared_ptr<TDevToolsPipe>& cookieSource,
                           const std::atomic<bool>* abort);
  // The running browser process for the agent, started on the launcher thread when there is none (or
  // the last one has ended). FContextLock held. Throws EDevToolsError.
  std::pair<std::shared_ptr<TBrowserEngine>, std::shared_ptr<void>> AgentBrowser(const std::string& userAgent,
                                                                                const std::atomic<bool>* abort);
  // Runs on the launcher thread: the agent's browser ends when no page has taken it since.
  void EndIdleAgentBrowser(const std::string& userAgent, const std::shared_ptr<TBrowserEngine>& browser);
  std::vector<std::shared_ptr<TBrowserEngine>> AgentBrowsers() const;
  std::string ProfileFolder() const;
  void StopAgentBrowsers();

  TBrowserEngineSettings FSettings;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FReady{false};
  std::atomic<bool> FShuttingDown{false};
  std::atomic<bool> FImagesDisabled{false};
  std::atomic<int> FPopupsClosed{0};
  std::mutex FPopupLock;
  std::map<std::string, uint64_t> FPopupSessions; // pop-ups being closed: their session -> subscription
  std::atomic<pid_t> FProcessId{0};

  std::mutex FLifeLock;     // Start and Shutdown, the process
  mutable std::mutex FLock; // last error, pipe pointer
  std::string FLastError;
  std::shared_ptr<TDevToolsPipe> FPipe;
  TChildProcess FProcess;
  std::string FSingletonFolder; // the browser's single-instance folder in the temporary folder ("" none)
  bool FShutDown = false;
  bool FAgentKnown = false; // the settings' agent is used as it is (no start to ask for the browser's own)

  std::string FOwnAgent;    // the agent this process sends of its own ("" when not known); under FLock
  std::string FProfile;     // the profile folder in use; under FLock

  mutable std::mutex FContextLock; // serialises context creation
  std::map<std::string, std::string> FContexts; // proxy -> context id

  // The browser processes of other agents. They are started on a thread of the engine's own that lives
  // until Shutdown, as a browser process dies with the thread that started it.
  struct TAgentBrowser {
    std::shared_ptr<TBrowserEngine> Browser;
    std::weak_ptr<void> Users; // the lease the pages in it share
  };
  mutable std::mutex FAgentLock; // the two below
  std::map<std::string, TAgentBrowser> FAgentBrowsers; // agent -> its process
  size_t FAgentBrowsersStarted = 0; // names their profile folders
  // The launcher's tasks, due at their times. Shared with the leases, which may end on any thread and
  // post to it as long as it takes tasks.
  struct TLauncherQueue {
    std::mutex Lock;
    std::condition_variable Signal;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> Tasks;
    bool Stopping = false;
    // False once stopping.
    bool Post(std::chrono::steady_clock::time_point due, std::function<void()> task);
  };
  const std::shared_ptr<TLauncherQueue> FLauncherQueue = std::make_shared<TLauncherQueue>();
  std::thread FLauncher;
};
