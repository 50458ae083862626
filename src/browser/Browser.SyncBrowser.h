#pragma once
// The synchronous browser: blocking calls over the event-driven off-screen browser thread. Load a URL and
// return the page's HTML, load a URL and return the body of a response whose URL and body match patterns,
// run JavaScript in the current page and return the page's HTML or a matching response's body.
//
// Every call waits at most its time-out (milliseconds) and raises TGetHTMLTimedOut when the time runs
// out or the page fails. One object serves one caller thread at a time. The browser thread (one page of
// the engine) is started by the first call that needs it; that start is bounded and does not count
// against the call's own time-out.
//
// A text is only ever returned to the call that waits for it: a page that arrives after its call has
// timed out is dropped, never handed to a later call.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Browser.ResponseCapture.h"
#include "Utils.Net.h"

class TCEFBrowserThread;
class TBrowserEngine;

// The failure of every synchronous browser call; it carries its message only.
class TGetHTMLTimedOut : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The calls a page downloader needs from a synchronous browser. Tests of the downloader give a fake.
class IEncapsulatedBrowser {
public:
  virtual ~IEncapsulatedBrowser() = default;
  // Loads the URL and returns the page HTML once the main frame has loaded; TGetHTMLTimedOut
  // "SyncLoadURL timed out: <url>" or "SyncLoadURL error: <error text>".
  virtual std::string SyncLoadURL(const std::string& aURL, int m_TimedOut) = 0;
  // The document URL of the last delivered page (after redirects); kept when a later call fails.
  virtual std::string URL() const = 0;
  virtual std::string UserAgent() const = 0;
  // Taken at the next page load.
  virtual void SetUserAgent(const std::string& value) = 0;
  // Applied at once when the browser runs, else when it starts. An empty host removes the proxy.
  virtual void SetProxy(const TNetProxyItem& m_NetProxyItem) = 0;
  // From any thread: the call waiting now, and every later one until ResetAbort, fails at once with
  // TGetHTMLTimedOut. A browser that cannot be interrupted lets its call finish.
  virtual void Abort() {}
  virtual void ResetAbort() {}
};

class TEncapsulatedBrowser final : public IEncapsulatedBrowser {
public:
  // The engine must run: "Call TChromiumUtils.InitCEF(InitCEFApp) First." without one, "CEF in not ready.
  // please check TChromiumUtils.InitCEF(InitCEFApp) has param of InitCEFApp" before it has answered (both
  // TAssertionError).
  TEncapsulatedBrowser();
  // Closes the page and ends the browser thread (bounded, also after the engine has stopped).
  ~TEncapsulatedBrowser() override;
  TEncapsulatedBrowser(const TEncapsulatedBrowser&) = delete;
  TEncapsulatedBrowser& operator=(const TEncapsulatedBrowser&) = delete;

  // The page HTML at the main frame's load end.
  std::string SyncLoadURL(const std::string& aURL, int m_TimedOut) override;
  // The first response body that matches the body pattern.
  std::string SyncLoadURLRequestBody(const std::string& aURL, const std::string& m_RequestResponseBody, int m_TimedOut);
  // The first response whose request URL and body match (an empty body pattern: a plain page load).
  std::string SyncLoadURLRequestURLAndBody(const std::string& aURL, const std::string& m_RequestResponseURL,
                                           const std::string& m_RequestResponseBody, int m_TimedOut);
  // Runs the code; the page HTML (gc_CurrentPage) or the body of a response whose URL matches
  // (gc_ResponseURL). With an empty URL pattern it waits for the next main-frame load end. "SyncExecuteJavaScript
  // timed out", or "SyncExecuteJavaScript error: <error text>" when the page it navigated to fails.
  std::string SyncExecuteJavaScript(const std::string& m_JSCode, const std::string& m_RequestResponseURL,
                                    TGetContent m_HowGetContent, int m_TimedOut);
  // Runs the code; the first response whose URL and body match.
  std::string SyncExecuteJavaScriptRequestURLAndBody(const std::string& m_JSCode, const std::string& m_RequestResponseURL,
                                                     const std::string& m_RequestResponseBody, int m_TimedOut);
  // Runs the code and returns at once (the patterns of the previous call stay).
  void SyncExecuteJavaScript(const std::string& m_JSCode);
  // Starts a plain page load and returns at once.
  void LoadURL(const std::string& aURL);
  void SetProxy(const TNetProxyItem& m_NetProxyItem) override;
  // Start the browser when needed, then clear the engine's cache, or every kind of stored data of an
  // origin ("*": of all origins).
  void ClearCache();
  void ClearDataForOrigin(const std::string& m_URL);

  int Width() const;
  void SetWidth(int value);
  int Height() const;
  void SetHeight(int value);
  int DelayMs() const;
  void SetDelayMs(int value);
  float Scale() const;
  void SetScale(float value);
  std::string UserAgent() const override;
  void SetUserAgent(const std::string& value) override;
  std::string URL() const override;
  // The error text of the last load error: "Error[ <code>] : <text>[ - <url>]".
  std::string LastError() const;
  bool SnapshotEnable() const;
  // Taken over by the browser thread when it starts.
  void SetSnapshotEnable(bool value);
  std::string SnapshotFileName() const;
  // Also starts the numbering again at 0.
  void SetSnapshotFileName(const std::string& value);
  bool ConsoleLog() const;
  // Also starts the browser thread and hands it the setting.
  void SetConsoleLog(bool value);
  // Every page is answered by the responder instead of the network (the debug mode's mock pages): the
  // text it gives for an address is that page. Set before the first call.
  void SetLocalResponder(std::function<std::string(const std::string& url)> responder);
  // From any thread: the synchronous call under way and every later one fail at once with
  // TGetHTMLTimedOut "Synchronous browser call canceled" (a stopping search gives up its browser).
  void Cancel();
  // Cancel for a download worker's stop; ResetAbort lets calls run again (at the worker's next start).
  void Abort() override { Cancel(); }
  void ResetAbort() override;

  // "Error" [" " code when not 0] " : " text [" - " url when not empty].
  static std::string FormatLastError(int errorCode, const std::string& errorText, const std::string& failedUrl);
  // The shortest wait for the browser thread's start, whatever the call's time-out.
  static constexpr int MinStartWaitMs = 10000;

private:
  // Starts the browser thread when there is none; waits at most waitMs for its page. Throws
  // TGetHTMLTimedOut with the thread's error when it cannot start.
  void EnsureThread(int waitMs);
  // After a call that did not wait for its text (or stopped waiting), makes sure that request can deliver
  // nothing more before the next one starts.
  void FenceOffAbandoned();
  void ApplyPendingProxy();
  void SetRequest(const std::string& urlPattern, const std::string& bodyPattern, TGetContent howGetContent, bool withUserAgent);
  // Resets the event, starts the request, waits; the text, or the failure texts of the kind of call.
  std::string RunSync(bool isLoad, const std::string& text, int timeOutMs, const std::string& timedOutMessage,
                      const std::string& errorPrefix);
  void Log(const std::string& message) const;

  void OnHtmlAvailable(uint64_t epoch, const std::string& aText, const std::string& aDocuemntURL);
  void OnError(uint64_t epoch, TCEFBrowserThread* sender);
  void OnSnapshotAvailable(uint64_t epoch, TCEFBrowserThread* sender);

  std::shared_ptr<TBrowserEngine> FEngine;

  // The event's lock: every field below that the browser thread's handlers touch.
  mutable std::mutex FLock;
  std::condition_variable FSyncEvent;
  bool FSignaled = false;    // the manual-reset event
  bool FAccepting = false;   // a synchronous call waits for its text
  bool FCancelled = false;   // Cancel was called
  std::string FFencePending; // the address of a fence request under way
  std::string FHTML;
  std::string FURL;
  std::string FLastError;
  uint64_t FThreadEpoch = 0; // the browser thread that may deliver; handlers of an earlier one are ignored
  std::string FUserAgent;
  bool FSnapshotEnable = false;
  std::string FSnapshotFileName;
  int FSnapshotFileNameIndex = 0;
  bool FConsoleLog = false;
  int FWidth = 800;
  int FHeight = 600;
  int FDelayMs = 500;
  float FScale = 1.0f;
  bool FIsSetParam = true;
  TNetProxyItem FNetProxyItem;
  std::function<std::string(const std::string&)> FLocalResponder;

  // Owner thread only.
  std::unique_ptr<TCEFBrowserThread> FThread;
  bool FNeedFence = false;
  uint64_t FFenceCount = 0;
};
