/*
 * Carries out the synchronous browser: every blocking call starts the browser thread when needed,
 * fences off a request nobody waits for any more, sets the thread's capture patterns and then
 * waits on FSyncEvent for OnHtmlAvailable or OnError. The handlers run on the browser thread and
 * fill FHTML, FURL and FLastError under FLock; each carries the epoch of the thread that installed
 * it, and bumping FThreadEpoch silences every handler of an earlier or ending thread. FAccepting,
 * FSignaled and FFencePending decide whether a delivered text belongs to the waiting call. The
 * settings are copied into the thread only when it starts, apart from the user agent, the proxy
 * and the console setting.
 */
#include "Browser.SyncBrowser.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "Project.Log.h"
#include "Utils.Assert.h"
#include "Utils.Chromium.h"
#include "Utils.TextCodec.h"
#include "uCEFBrowserThread.h"
#include "uEncapsulatedBrowser.h"
#include "Utils.LocalTime.h"

namespace {

constexpr const char* CanceledMessage = "Synchronous browser call canceled";
constexpr const char* InitErrorText = "There was an error initializing the CEF browser.";
// A fence request fails at once in the browser; this only bounds a browser that does not answer.
constexpr int FenceWaitMs = 5000;

// Log lines show only the start of a delivered text.
std::string First50(const std::string& text) { return std::string(TextCodec::Utf16Prefix(text, 50)); }

} // namespace

TEncapsulatedBrowser::TEncapsulatedBrowser() : FEngine(GlobalCEFApp()) {
  QoroAssert(FEngine != nullptr, "Call TChromiumUtils.InitCEF(InitCEFApp) First.");
  QoroAssert(CEFContextReady(), "CEF in not ready. please check TChromiumUtils.InitCEF(InitCEFApp) has param of InitCEFApp");
}

TEncapsulatedBrowser::~TEncapsulatedBrowser() {
  if (!FThread)
    return;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // A new epoch before termination makes every handler that still fires during shutdown drop its
    // result.
    ++FThreadEpoch;
  }
  // The handlers take the event's lock, so the thread is ended without it.
  FThread->TerminateBrowserThread();
  FThread->WaitFor();
  FThread.reset();
}

// FormatLastError(3, "x", "u") gives "Error 3 : x - u"; FormatLastError(0, "x", "") gives "Error :
// x".
std::string TEncapsulatedBrowser::FormatLastError(int errorCode, const std::string& errorText, const std::string& failedUrl) {
  std::string text = "Error";
  if (errorCode != 0)
    text += " " + std::to_string(errorCode);
  text += " : " + errorText;
  if (!failedUrl.empty())
    text += " - " + failedUrl;
  return text;
}

// ---- The browser thread ----------------------------------------------------------------------------------

void TEncapsulatedBrowser::EnsureThread(int waitMs) {
  // A running thread is reused; a closing one is waited out and replaced by a new one.
  if (FThread && !FThread->Closing())
    return;
  if (FThread) {
    FThread->WaitFor();
    FThread.reset();
  }
  uint64_t epoch;
  int width, height, delayMs;
  float scale;
  bool snapshots, consoleLog;
  std::string userAgent;
  TNetProxyItem proxy;
  std::function<std::string(const std::string&)> responder;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // The new epoch is captured by each handler below, so only this thread's events can deliver
    // once it is stored.
    epoch = ++FThreadEpoch;
    responder = FLocalResponder;
    width = FWidth;
    height = FHeight;
    delayMs = FDelayMs;
    scale = FScale;
    snapshots = FSnapshotEnable;
    consoleLog = FConsoleLog;
    userAgent = FUserAgent;
    proxy = FNetProxyItem;
    // The page is made in the proxy's context from the start, so a pending proxy is applied here.
    FIsSetParam = true;
  }
  auto thread = std::make_unique<TCEFBrowserThread>(FEngine, "about:blank", width, height, delayMs, scale);
  thread->SetOnHtmlAvailable([this, epoch](TCEFBrowserThread*, const std::string& aText, const std::string& aDocuemntURL) {
    OnHtmlAvailable(epoch, aText, aDocuemntURL);
  });
  thread->SetOnError([this, epoch](TCEFBrowserThread* sender) { OnError(epoch, sender); });
  thread->SetOnSnapshotAvailable([this, epoch](TCEFBrowserThread* sender) { OnSnapshotAvailable(epoch, sender); });
  thread->SetSnapshotEnable(snapshots);
  thread->SetConsoleLog(consoleLog);
  // The thread starts with no capture patterns and the current page as its content; each call sets
  // its own through SetRequest.
  thread->SetRequestResponseURL("");
  thread->SetUserAgent(userAgent);
  thread->SetHowGetContent(gc_CurrentPage);
  thread->SetProxy(proxy);
  thread->SetLocalResponder(std::move(responder));
  thread->Start();
  // A fresh thread has no older request that could still deliver, so no fence is owed.
  FNeedFence = false;
  // The start wait never drops under MinStartWaitMs: waitMs 0 waits up to 10000 ms, waitMs 30000
  // up to 30000 ms.
  const TCEFBrowserThread::TStartState state = thread->WaitForStart(std::max(waitMs, MinStartWaitMs));
  if (state == TCEFBrowserThread::ss_Ready) {
    FThread = std::move(thread);
    return;
  }
  // A start that merely timed out carries no error text and is reported with InitErrorText.
  std::string error = state == TCEFBrowserThread::ss_Failed ? thread->errorText() : std::string();
  {
    std::lock_guard<std::mutex> guard(FLock);
    // The failed thread's late handlers must be ignored before it is ended; FThread keeps its
    // earlier value.
    ++FThreadEpoch;
  }
  thread->TerminateBrowserThread();
  thread->WaitFor();
  throw TGetHTMLTimedOut(error.empty() ? InitErrorText : error);
}

// EnsureThread copies the responder only when it starts a thread, so a later change does not reach
// a running one.
void TEncapsulatedBrowser::SetLocalResponder(std::function<std::string(const std::string& url)> responder) {
  std::lock_guard<std::mutex> guard(FLock);
  FLocalResponder = std::move(responder);
}

// Hands the stored proxy to the running thread once while FIsSetParam is false; it dereferences
// FThread, so it runs after EnsureThread.
void TEncapsulatedBrowser::ApplyPendingProxy() {
  TNetProxyItem proxy;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FIsSetParam)
      return;
    FIsSetParam = true;
    proxy = FNetProxyItem;
  }
  FThread->SetProxy(proxy);
}

void TEncapsulatedBrowser::SetRequest(const std::string& urlPattern, const std::string& bodyPattern, TGetContent howGetContent,
                                      bool withUserAgent) {
  // Loads take the current FUserAgent; scripts pass false and keep the one the last load set.
  if (withUserAgent)
    FThread->SetUserAgent(UserAgent());
  FThread->SetHowGetContent(howGetContent);
  FThread->SetRequestResponseBody(bodyPattern);
  FThread->SetRequestResponseURL(urlPattern);
}

// A request that nobody waits for any more may still deliver its text: the browser thread ends a request
// with its first text or error, and drops whatever an older request produces once a newer one has begun.
// So a fence request is started (an address the browser refuses at once) and its error awaited: from then
// on the old request can deliver nothing, and the next call's text is certainly its own.
void TEncapsulatedBrowser::FenceOffAbandoned() {
  if (!FNeedFence)
    return;
  // Cleared first so a fence that fails to start is not retried by every later call.
  FNeedFence = false;
  // The counter makes each fence address unique, so OnError can tell this fence's failure from an
  // older one's.
  const std::string fence = ":fence-" + std::to_string(++FFenceCount);
  {
    std::lock_guard<std::mutex> guard(FLock);
    // While FFencePending is set, OnHtmlAvailable drops every text and OnError ignores every error
    // but the fence's.
    FFencePending = fence;
  }
  try {
    // The fence load carries no capture patterns; the calling method sets its own patterns
    // afterwards, so SetRequest must follow this.
    FThread->SetRequestResponseBody("");
    FThread->SetRequestResponseURL("");
    FThread->LoadUrl(fence);
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("TEncapsulatedBrowser: fence not started: ") + e.what());
  }
  std::unique_lock<std::mutex> guard(FLock);
  // If the fence never started, this waits the full FenceWaitMs; clearing afterwards lets handlers
  // deliver again either way.
  if (!FSyncEvent.wait_for(guard, std::chrono::milliseconds(FenceWaitMs), [&] { return FFencePending.empty(); }))
    QoroLogWrapper::Error("TEncapsulatedBrowser: the browser did not answer the fence request");
  FFencePending.clear();
}

std::string TEncapsulatedBrowser::RunSync(bool isLoad, const std::string& text, int timeOutMs, const std::string& timedOutMessage,
                                          const std::string& errorPrefix) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // A cancelled browser fails before touching the thread, until ResetAbort.
    if (FCancelled)
      throw TGetHTMLTimedOut(CanceledMessage);
    FSignaled = false;
    FHTML.clear();
    FLastError.clear();
    // Accepting is opened before the request starts, so a reply that arrives at once is not
    // dropped.
    FAccepting = true;
  }
  try {
    if (isLoad)
      FThread->LoadUrl(text);
    else
      FThread->ExecuteJavaScript(text);
  } catch (...) {
    std::lock_guard<std::mutex> guard(FLock);
    // A request that failed to start must not let a later delivery fill the state.
    FAccepting = false;
    throw;
  }
  std::unique_lock<std::mutex> guard(FLock);
  // A negative time-out waits 0 ms and succeeds only if the text is already in. Cancel wakes the
  // wait, but a text delivered before the wake still wins through the final FSignaled test.
  const bool signaled =
      FSyncEvent.wait_for(guard, std::chrono::milliseconds(std::max(timeOutMs, 0)), [&] { return FSignaled || FCancelled; }) &&
      FSignaled;
  // From here any late text or error is dropped by the handlers.
  FAccepting = false;
  if (!signaled) {
    // The abandoned request may still deliver, so the next call fences it off first.
    FNeedFence = true;
    const bool cancelled = FCancelled;
    guard.unlock();
    // Whatever held this request up (a page keeping its renderer busy, say) must not hold up the
    // next: the thread stops waiting for it, ends the page's running script and, after a load, opens
    // the next page in a new one.
    FThread->RecoverPage(isLoad);
    throw TGetHTMLTimedOut(cancelled ? CanceledMessage : timedOutMessage);
  }
  // OnError sets FSignaled too, so an error ends the call like a text does but is raised instead
  // of returned.
  if (!FLastError.empty())
    throw TGetHTMLTimedOut(errorPrefix + FLastError);
  return FHTML;
}

// ---- Calls ---------------------------------------------------------------------------------------------------

void TEncapsulatedBrowser::Cancel() {
  std::lock_guard<std::mutex> guard(FLock);
  FCancelled = true;
  // Wakes a RunSync that is waiting.
  FSyncEvent.notify_all();
}

void TEncapsulatedBrowser::ResetAbort() {
  std::lock_guard<std::mutex> guard(FLock);
  FCancelled = false;
}

std::string TEncapsulatedBrowser::SyncLoadURL(const std::string& aURL, int m_TimedOut) {
  return SyncLoadURLRequestURLAndBody(aURL, "", "", m_TimedOut);
}

std::string TEncapsulatedBrowser::SyncLoadURLRequestBody(const std::string& aURL, const std::string& m_RequestResponseBody,
                                                         int m_TimedOut) {
  return SyncLoadURLRequestURLAndBody(aURL, "", m_RequestResponseBody, m_TimedOut);
}

std::string TEncapsulatedBrowser::SyncLoadURLRequestURLAndBody(const std::string& aURL, const std::string& m_RequestResponseURL,
                                                               const std::string& m_RequestResponseBody, int m_TimedOut) {
  EnsureThread(m_TimedOut);
  // The order matters: the thread must exist before it is used, and the fence clears the thread's
  // patterns, so SetRequest comes after it.
  FenceOffAbandoned();
  ApplyPendingProxy();
  SetRequest(m_RequestResponseURL, m_RequestResponseBody, gc_CurrentPage, true);
  return RunSync(true, aURL, m_TimedOut, "SyncLoadURL timed out: " + aURL, "SyncLoadURL error: ");
}

std::string TEncapsulatedBrowser::SyncExecuteJavaScript(const std::string& m_JSCode, const std::string& m_RequestResponseURL,
                                                        TGetContent m_HowGetContent, int m_TimedOut) {
  EnsureThread(m_TimedOut);
  FenceOffAbandoned();
  ApplyPendingProxy();
  // A script keeps the user agent of the last page load.
  SetRequest(m_RequestResponseURL, "", m_HowGetContent, false);
  return RunSync(false, m_JSCode, m_TimedOut, "SyncExecuteJavaScript timed out", "SyncExecuteJavaScript error: ");
}

std::string TEncapsulatedBrowser::SyncExecuteJavaScriptRequestURLAndBody(const std::string& m_JSCode,
                                                                         const std::string& m_RequestResponseURL,
                                                                         const std::string& m_RequestResponseBody, int m_TimedOut) {
  EnsureThread(m_TimedOut);
  FenceOffAbandoned();
  ApplyPendingProxy();
  SetRequest(m_RequestResponseURL, m_RequestResponseBody, gc_CurrentPage, false);
  return RunSync(false, m_JSCode, m_TimedOut, "SyncExecuteJavaScript timed out", "SyncExecuteJavaScript error: ");
}

// Nothing waits for this script's text, so the next call fences it; the previous capture patterns
// stay set.
void TEncapsulatedBrowser::SyncExecuteJavaScript(const std::string& m_JSCode) {
  EnsureThread(0);
  FenceOffAbandoned();
  ApplyPendingProxy();
  FThread->SetHowGetContent(gc_CurrentPage);
  FThread->ExecuteJavaScript(m_JSCode);
  FNeedFence = true;
}

void TEncapsulatedBrowser::LoadURL(const std::string& aURL) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Nothing accepts its outcome, since FAccepting is false, so the cleared error is not refilled
    // by this load.
    FLastError.clear();
  }
  EnsureThread(0);
  FenceOffAbandoned();
  ApplyPendingProxy();
  SetRequest("", "", gc_CurrentPage, true);
  FThread->LoadUrl(aURL);
  // Nobody waits for this load, so the next synchronous call fences it off.
  FNeedFence = true;
}

void TEncapsulatedBrowser::SetProxy(const TNetProxyItem& m_NetProxyItem) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FNetProxyItem = m_NetProxyItem;
    // With a thread the proxy is applied right away and marked done; without one it stays pending
    // and EnsureThread passes it at start.
    FIsSetParam = FThread != nullptr;
  }
  if (FThread)
    FThread->SetProxy(m_NetProxyItem);
}

void TEncapsulatedBrowser::ClearCache() {
  // A start here waits at least MinStartWaitMs.
  EnsureThread(0);
  FThread->ClearCache();
}

void TEncapsulatedBrowser::ClearDataForOrigin(const std::string& m_URL) {
  EnsureThread(0);
  FThread->ClearDataForOrigin(m_URL);
}

// ---- Handlers (browser thread) -----------------------------------------------------------------------------

void TEncapsulatedBrowser::OnHtmlAvailable(uint64_t epoch, const std::string& aText, const std::string& aDocuemntURL) {
  Log("Thread_OnHtmlAvailable:" + First50(aText));
  std::lock_guard<std::mutex> guard(FLock);
  // The first text of the current thread's accepted request wins; texts of an older thread, of a
  // fence, or after the call stopped waiting are dropped.
  if (epoch != FThreadEpoch || !FFencePending.empty() || !FAccepting || FSignaled)
    return; // nobody waits for this text
  FHTML = aText;
  FURL = aDocuemntURL;
  FSignaled = true;
  FSyncEvent.notify_all();
}

void TEncapsulatedBrowser::OnError(uint64_t epoch, TCEFBrowserThread* sender) {
  // The error details are read from the thread before the lock is taken.
  const int code = sender->errorCode();
  const std::string text = sender->errorText();
  const std::string url = sender->failedUrl();
  std::lock_guard<std::mutex> guard(FLock);
  if (epoch != FThreadEpoch)
    return;
  // During a fence only the fence's own failure counts, and it only ends the fence wait; every
  // other error is dropped.
  if (!FFencePending.empty()) {
    if (url == FFencePending) {
      FFencePending.clear();
      FSyncEvent.notify_all();
    }
    return;
  }
  if (!FAccepting || FSignaled)
    return;
  FLastError = FormatLastError(code, text, url);
  FSignaled = true;
  FSyncEvent.notify_all();
}

void TEncapsulatedBrowser::OnSnapshotAvailable(uint64_t epoch, TCEFBrowserThread* sender) {
  std::string name;
  int index;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // The live setting is checked too, so disabling stops files even from a thread that started
    // with snapshots on.
    if (epoch != FThreadEpoch || !FSnapshotEnable)
      return;
    name = FSnapshotFileName;
    index = FSnapshotFileNameIndex;
  }
  std::string image;
  // The file is written outside the lock, with the name and index copied above.
  if (!sender->CopySnapshot(image))
    return;
  // The browser hands its snapshots over as PNG, so the picture file is named for what it holds.
  const std::string stem = (name.empty() ? std::string("Snapshot") : name) + std::to_string(index);
  std::ofstream picture(stem + ".png", std::ios::binary | std::ios::trunc);
  picture << image;
  std::ofstream address(stem + ".txt", std::ios::binary | std::ios::trunc);
  address << sender->ResponseURL();
  if (!picture || !address)
    QoroLogWrapper::Error("TEncapsulatedBrowser: cannot write the snapshot " + stem);
  std::lock_guard<std::mutex> guard(FLock);
  // Advanced only if no SetSnapshotFileName came in between, so its reset to 0 is not overwritten.
  if (FSnapshotFileName == name && FSnapshotFileNameIndex == index)
    FSnapshotFileNameIndex = index + 1;
}

// ---- Properties ----------------------------------------------------------------------------------------------

int TEncapsulatedBrowser::Width() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FWidth;
}
// Width, height, delay and scale are read only by EnsureThread, so a change reaches only a browser
// thread started later.
void TEncapsulatedBrowser::SetWidth(int value) {
  std::lock_guard<std::mutex> guard(FLock);
  FWidth = value;
}
int TEncapsulatedBrowser::Height() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FHeight;
}
void TEncapsulatedBrowser::SetHeight(int value) {
  std::lock_guard<std::mutex> guard(FLock);
  FHeight = value;
}
int TEncapsulatedBrowser::DelayMs() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FDelayMs;
}
void TEncapsulatedBrowser::SetDelayMs(int value) {
  std::lock_guard<std::mutex> guard(FLock);
  FDelayMs = value;
}
float TEncapsulatedBrowser::Scale() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FScale;
}
void TEncapsulatedBrowser::SetScale(float value) {
  std::lock_guard<std::mutex> guard(FLock);
  FScale = value;
}
std::string TEncapsulatedBrowser::UserAgent() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FUserAgent;
}
void TEncapsulatedBrowser::SetUserAgent(const std::string& value) {
  // Taken by the next load through SetRequest.
  std::lock_guard<std::mutex> guard(FLock);
  FUserAgent = value;
}
std::string TEncapsulatedBrowser::URL() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FURL;
}
std::string TEncapsulatedBrowser::LastError() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FLastError;
}
bool TEncapsulatedBrowser::SnapshotEnable() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FSnapshotEnable;
}
void TEncapsulatedBrowser::SetSnapshotEnable(bool value) {
  std::lock_guard<std::mutex> guard(FLock);
  FSnapshotEnable = value;
}
std::string TEncapsulatedBrowser::SnapshotFileName() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FSnapshotFileName;
}
void TEncapsulatedBrowser::SetSnapshotFileName(const std::string& value) {
  std::lock_guard<std::mutex> guard(FLock);
  FSnapshotFileName = value;
  // A new name starts its numbering at 0.
  FSnapshotFileNameIndex = 0;
}
bool TEncapsulatedBrowser::ConsoleLog() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FConsoleLog;
}
void TEncapsulatedBrowser::SetConsoleLog(bool value) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FConsoleLog = value;
  }
  // Starts the thread when needed, which waits at least MinStartWaitMs; a running thread gets the
  // setting now.
  EnsureThread(0);
  FThread->SetConsoleLog(value);
}

void TEncapsulatedBrowser::Log(const std::string& message) const {
  // Every message goes to the debug log; only with the console setting on is it also printed as
  // "YYYY-MM-DD HH:MM:SS: message".
  QoroLogWrapper::Debug(message, "Browser");
  bool console;
  {
    std::lock_guard<std::mutex> guard(FLock);
    console = FConsoleLog;
  }
  if (!console)
    return;
  const std::tm local = LocalTime::Of(std::chrono::system_clock::now()).Fields;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::printf("%s: %s\n", stamp, message.c_str());
  std::fflush(stdout);
}
