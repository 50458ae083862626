#pragma once
// The off-screen browser: one page of the engine and one thread of its own that loads URLs or runs
// JavaScript on request and hands back one text per request, the page's HTML or the body of a matching
// network response (see Browser.ResponseCapture for the modes).
//
// The owner's thread sets the properties and calls LoadUrl or ExecuteJavaScript; the browser thread does
// the work and raises OnHtmlAvailable or OnError, on itself or, with SyncEvents, posted to the main
// thread. Each request has a generation: whatever an earlier request still produces (a late load end,
// a late response) is ignored, and a request ends with its first delivery or error.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Browser.Engine.h"
#include "Browser.ResponseCapture.h"
#include "Utils.Net.h"

// The browser's proxy server text for a proxy item: "http://host:port" (pt_HTTP and pt_HTTPS),
// "socks4://host:port", "socks5://host:port"; "" for an empty host, which means the system's settings.
std::string BrowserProxyServer(const TNetProxyItem& item);

// Secret-looking query values (names containing token, csrf or sess) blanked for log lines.
std::string MaskSecretQueryValues(const std::string& text);
// The number of a network error name ("net::ERR_CONNECTION_REFUSED" -> -102); 0 when unknown.
int NetErrorCode(const std::string& errorText);
// The only addresses the browser opens: http and https (scheme case ignored) and "about:blank".
bool IsBrowsableURL(const std::string& url);
// "scheme://host[:port]" of a URL, lower-cased; "" when it has none.
std::string OriginOfURL(const std::string& url);

class TCEFBrowserThread {
public:
  using TOnHtmlAvailable =
      std::function<void(TCEFBrowserThread* sender, const std::string& aText, const std::string& aDocuemntURL)>;
  using TNotifyEvent = std::function<void(TCEFBrowserThread* sender)>;
  enum TStartState { ss_Starting, ss_Ready, ss_Failed };

  // Prepared, not started. The browser keeps the engine object alive; once the engine has stopped,
  // every request fails at once with OnError.
  TCEFBrowserThread(std::shared_ptr<TBrowserEngine> engine, std::string aDefaultURL, int aWidth, int aHeight,
                    int aDelayMs, float aScreenScale);
  // Closes the page and joins the thread (bounded: a command under way is abandoned).
  ~TCEFBrowserThread();
  TCEFBrowserThread(const TCEFBrowserThread&) = delete;
  TCEFBrowserThread& operator=(const TCEFBrowserThread&) = delete;

  // Starts the thread, which creates the page. Call once.
  void Start();
  // Waits up to timeoutMs for the page to be created (or to fail).
  TStartState WaitForStart(int timeoutMs);

  // Starts a URL request. Throws TAssertionError before the page exists, TRegexError for a bad pattern.
  // An address other than http, https or "about:blank" fails with OnError (-301,
  // "net::ERR_DISALLOWED_URL_SCHEME") and is never opened.
  void LoadUrl(const std::string& aURL);
  // The owner gave up on the current request (it timed out): the thread stops waiting for it at once,
  // ends a script still running in the page and, with freshPage, gives the next request that needs
  // the page a new one. Nothing of the given-up request is delivered any more.
  void RecoverPage(bool freshPage);
  // Starts a JavaScript request in the current page (queued until the page exists).
  void ExecuteJavaScript(const std::string& aCode);
  // Applies a proxy: the page moves into the engine's context for that proxy (a new, blank page).
  void SetProxy(const TNetProxyItem& m_NetProxyItem);
  // Clear the engine's cache, or every kind of stored data of the URL's origin ("*": of every origin in
  // every context). They wait for the browser (bounded) and log failures.
  void ClearCache();
  void ClearDataForOrigin(const std::string& m_URL);
  // The last snapshot (PNG) taken after a load while SnapshotEnable is on.
  bool CopySnapshot(std::string& aSnapshot);
  bool SaveSnapshotToFile(const std::string& aPath);
  // Asks the thread to close; from now on nothing is delivered. False when it was already closing.
  bool TerminateBrowserThread();
  // Joins the thread (after TerminateBrowserThread).
  void WaitFor();

  int errorCode() const;
  std::string errorText() const;
  std::string failedUrl() const;
  bool Initialized() const;
  bool Closing() const { return FClosing.load(); }

  // Set before LoadUrl or ExecuteJavaScript: the mode is chosen from them at that moment.
  void SetUserAgent(const std::string& value);
  std::string UserAgent() const;
  void SetRequestResponseURL(const std::string& value);
  std::string RequestResponseURL() const;
  void SetRequestResponseBody(const std::string& value);
  std::string RequestResponseBody() const;
  void SetHowGetContent(TGetContent value);
  TGetContent HowGetContent() const;
  TGetHTMLWith GetHTMLWith() const;
  void SetConsoleLog(bool value) { FConsoleLog = value; }
  bool ConsoleLog() const { return FConsoleLog.load(); }
  void SetSnapshotEnable(bool value) { FSnapshotEnable = value; }
  bool SnapshotEnable() const { return FSnapshotEnable.load(); }
  // Events posted to the main thread instead of raised on the browser thread. A browser that uses it
  // is destroyed on the main thread (a posted event of a destroyed browser is dropped there).
  void SetSyncEvents(bool value) { FSyncEvents = value; }
  bool SyncEvents() const { return FSyncEvents.load(); }
  void SetDelayMs(int value) { FDelayMs = value; }
  int DelayMs() const { return FDelayMs.load(); }
  // Request URL of the last response seen in ghw_ExecJSCurrentPage.
  std::string ResponseURL() const;
  // Document URL at the last page-HTML retrieval.
  std::string DocumentURL() const;

  // Answers every request of the page itself, instead of the network: the body it gives for the
  // request's address is served as an HTML page (the debug mode's mock pages). Nothing of such a page
  // leaves the machine and no name is looked up. Set before Start.
  using TLocalResponder = std::function<std::string(const std::string& url)>;
  void SetLocalResponder(TLocalResponder responder);

  // Events: set before Start.
  void SetOnHtmlAvailable(TOnHtmlAvailable handler);
  void SetOnError(TNotifyEvent handler);
  void SetOnSnapshotAvailable(TNotifyEvent handler);

private:
  struct TImpl;
  friend struct TImpl;

  void Log(const std::string& message) const;
  // A command from the owner's thread, on the page's session (onPage) or the browser's; failures are
  // logged under what.
  bool OwnerCall(const std::string& what, const std::string& method, const nlohmann::json& params, bool onPage);

  std::shared_ptr<TBrowserEngine> FEngine;
  std::shared_ptr<TImpl> FImpl;
  std::thread FThread;
  std::atomic<bool> FClosing{false};
  std::atomic<bool> FConsoleLog{false};
  std::atomic<bool> FSnapshotEnable{false};
  std::atomic<bool> FSyncEvents{false};
  std::atomic<int> FDelayMs;
  // Checked by posted main-thread deliveries: false once the thread is closing.
  std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);

  mutable std::mutex FBrowserInfoCS;
  std::condition_variable FStartSignal;
  TStartState FStartState = ss_Starting;
  bool FInitialized = false;
  bool FStarted = false;
  int FErrorCode = 0;
  std::string FErrorText;
  std::string FFailedUrl;
  std::string FUserAgent;
  std::string FRequestResponseURL;
  std::string FRequestResponseBody;
  TGetContent FHowGetContent = gc_CurrentPage;
  TGetHTMLWith FGetHTMLWith = ghw_LoadURL;
  std::string FResponseURL;
  std::string FDocumentURL;
  std::string FSnapshot;
  TNetProxyItem FProxy;
  uint64_t FGeneration = 0;
  TOnHtmlAvailable FOnHtmlAvailable;
  TNotifyEvent FOnError;
  TNotifyEvent FOnSnapshotAvailable;
  TLocalResponder FLocalResponder;
};
