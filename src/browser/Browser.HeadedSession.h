#pragma once
// A visible browser window: a browser process of its own, with a window, driven over the same DevTools
// pipe as the engine. The login windows and the visible browser window run in such a process; it has a
// private, temporary profile (mode 0700, removed at the end) that starts with a copy of the engine's
// cookies, and its cookies are copied back into the engine (every context) when it closes. That copy
// stands in for the one cookie store that the engine and its windows would otherwise share.
//
// The process is started, and its window watched, by a thread of the session. The events (a page has
// loaded, the window was closed) run on that thread. Cookie values are never logged.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Browser.Engine.h"
#include "Browser.PageAgent.h"
#include "Utils.Net.h"

inline constexpr int LoginWindowWidth = 800;
inline constexpr int LoginWindowHeight = 600;
inline constexpr int BrowserWindowWidth = 1184;
inline constexpr int BrowserWindowHeight = 712;

enum THeadedWindowKind {
  hwk_Login,   // an app window (no address bar) 800 x 600 that loads its page on request
  hwk_Browser, // a normal browser window 1184 x 712 on its start page, for trying a proxy by hand
};

// One window.
struct THeadedSessionOptions {
  THeadedWindowKind Kind = hwk_Login;
  std::string StartURL;       // hwk_Browser: its first page
  std::string UserAgent;      // empty: the browser's own
  // hwk_Login: the scheme follows the protocol and the user name and password answer the proxy's login
  // challenge (they never go on the command line). hwk_Browser: always "http://host:port", without
  // credentials. An empty host: no proxy.
  TNetProxyItem Proxy;
  bool DisableImages = false;
  // Where the window's top left corner goes on the screen; -1: where the desktop puts it.
  int WindowLeft = -1;
  int WindowTop = -1;
};

// Settings of every headed window that tests and unusual set-ups change.
struct THeadedSessionSettings {
  bool Headless = false;                  // no window at all (tests on a machine without a display)
  std::vector<std::string> Environment;   // "NAME=value" for the browser process ("DISPLAY=:5")
  std::vector<std::string> ExtraArguments;
  int StartTimeoutMs = 30000;
  int CallTimeoutMs = 10000;
  int CloseTimeoutMs = 2000;
};

void SetHeadedSessionSettings(const THeadedSessionSettings& settings);
THeadedSessionSettings HeadedSessionSettings();

// The engine settings of a window's browser process (the executable and the profile come from the
// caller). Pure: what the window's command line will say.
TBrowserEngineSettings HeadedEngineSettings(const THeadedSessionOptions& options, const THeadedSessionSettings& settings);

class THeadedBrowserSession {
public:
  struct TCookie {
    std::string Domain;
    std::string Name;
    std::string Value;
  };
  struct TPageState {
    std::vector<TCookie> Cookies; // every cookie of the window's store
    std::string Html;             // the main frame's HTML
    std::string Url;              // the main frame's document address
  };
  using TOnLoaded = std::function<void(const TPageState& state)>;
  using TOnClosed = std::function<void(const std::string& reason)>;
  using TOnStartFailed = std::function<void(const std::string& message)>;

  // engine: the program's engine (cookies come from it and go back to it). Nothing starts yet.
  THeadedBrowserSession(std::shared_ptr<TBrowserEngine> engine, THeadedSessionOptions options);
  // Close().
  ~THeadedBrowserSession();
  THeadedBrowserSession(const THeadedBrowserSession&) = delete;
  THeadedBrowserSession& operator=(const THeadedBrowserSession&) = delete;

  // Set before Start. They run on the session's thread and must not block for long.
  void SetOnLoaded(TOnLoaded handler) { FOnLoaded = std::move(handler); }
  void SetOnClosed(TOnClosed handler) { FOnClosed = std::move(handler); }
  void SetOnStartFailed(TOnStartFailed handler) { FOnStartFailed = std::move(handler); }

  // Starts the browser on the session's thread and returns at once. Call once.
  void Start();
  // Waits up to timeoutMs until the window exists (true) or the start failed or timed out (false).
  bool WaitStarted(int timeoutMs);
  bool Running() const { return FRunning.load(); }
  std::string LastError() const;

  // Queued until the window exists. Navigate loads the address in the window's first page (with the
  // user agent as an override when it is not empty); SetUserAgent overrides the user agent of every
  // page of the window, those opened later included; ClearCookies deletes every cookie of the window and
  // of the engine.
  void Navigate(const std::string& url, const std::string& userAgent = "");
  void SetUserAgent(const std::string& userAgent);
  void ClearCookies();
  // Closes the window's first page as a user closing the window would; asked again until it is gone.
  void CloseWindow();

  // Copies the window's cookies into the engine, ends the browser process and removes the profile.
  // Returns only after the process has gone (bounded by the close time-out plus a few seconds). No
  // event is raised from now on. Idempotent.
  void Close();

  pid_t ProcessId() const;
  const THeadedSessionOptions& Options() const { return FOptions; }
  std::string ProfileDir() const;

private:
  void Post(std::function<void()> task);
  void Run();
  void Launch();
  // Follows a page of the window: on the session given (one the browser attached on its own), or on one
  // of its own.
  // waiting: the page waits at its start until it is set up.
  void AttachPage(const std::string& targetId, bool mainPage, std::string session = "", bool waiting = false);
  void OnBrowserEvent(const std::string& method, const nlohmann::json& params);
  void Capture();
  // The window's cookies, kept as the last reading while the window is open.
  nlohmann::json ReadCookies();
  void CopyCookiesBack();
  void Closed(const std::string& reason);
  void ApplyUserAgent(const std::string& sessionId);
  void AskClose();
  std::shared_ptr<TBrowserEngine> Window() const;

  std::shared_ptr<TBrowserEngine> FEngine;
  THeadedSessionOptions FOptions;
  THeadedSessionSettings FSettings;
  TOnLoaded FOnLoaded;
  TOnClosed FOnClosed;
  TOnStartFailed FOnStartFailed;

  std::thread FThread;
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FClosedRaised{false};
  std::mutex FCloseLock; // Close is serialised

  mutable std::mutex FLock; // everything below that both threads touch
  std::condition_variable FSignal;
  std::deque<std::function<void()>> FTasks;
  bool FStartDone = false;
  bool FCaptureQueued = false;
  std::string FLastError;
  std::string FProfileDir;
  std::shared_ptr<TBrowserEngine> FWindow; // the window's browser process
  std::string FUserAgent;                  // the override for every page; "" none
  bool FWindowGone = false;                // the user closed the window
  nlohmann::json FCookieSnapshot = nlohmann::json::array(); // the last reading of the window's cookies

  // The session's thread only.
  std::string FMainTarget;
  std::string FMainSession;
  std::set<std::string> FPageSessions;
  std::map<std::string, std::shared_ptr<TPageAgent>> FPageAgents; // by page session
  std::set<std::string> FAttachedTargets;
  std::set<std::string> FPageTargets; // pages of the window that are open
  bool FNavigated = false;             // a page of the caller's was asked for
  bool FCloseAsked = false;            // CloseWindow was called: the first page is closed until it is gone
};
