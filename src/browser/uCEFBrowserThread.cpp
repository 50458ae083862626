#include "uCEFBrowserThread.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>

#include "Browser.PageAgent.h"
#include "Utils.Assert.h"
#include "Project.Log.h"
#include "Utils.MainThread.h"
#include "Utils.TextCodec.h"
#include "Utils.ThreadName.h"
#include "Utils.URL.h"
#include "Utils.LocalTime.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* InitErrorText = "There was an error initializing the CEF browser.";
constexpr const char* EngineStoppedText = "The browser engine has stopped.";
constexpr int MaxTotalBufferBytes = 100 << 20;
constexpr int MaxResourceBufferBytes = 32 << 20;

// The document's address and its HTML, doctype included, in one round trip.
constexpr const char* RetrieveHtmlScript =
    "(() => { const d = document;"
    " const t = d.doctype ? new XMLSerializer().serializeToString(d.doctype) : '';"
    " return [d.URL, t + (d.documentElement ? d.documentElement.outerHTML : '')]; })()";

// The browser thread's queue: tasks to run now, in order, and tasks due at a later time.
class TTaskQueue {
public:
  using TTask = std::function<void()>;

  void Post(TTask task) { PostAt(Clock::time_point::min(), std::move(task)); }
  void PostAt(Clock::time_point due, TTask task) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FStopped)
        return;
      FTasks.emplace(std::make_pair(due, FSequence++), std::move(task));
    }
    FSignal.notify_one();
  }
  void Stop() {
    std::map<std::pair<Clock::time_point, uint64_t>, TTask> dropped;
    {
      std::lock_guard<std::mutex> guard(FLock);
      FStopped = true;
      dropped.swap(FTasks);
    }
    FSignal.notify_all();
  }
  // The next task that is due, waiting for it; an empty task once stopped.
  TTask Next() {
    std::unique_lock<std::mutex> guard(FLock);
    while (!FStopped) {
      if (FTasks.empty()) {
        FSignal.wait(guard);
        continue;
      }
      auto first = FTasks.begin();
      if (first->first.first <= Clock::now()) {
        TTask task = std::move(first->second);
        FTasks.erase(first);
        return task;
      }
      FSignal.wait_until(guard, first->first.first);
    }
    return {};
  }

private:
  std::mutex FLock;
  std::condition_variable FSignal;
  std::map<std::pair<Clock::time_point, uint64_t>, TTask> FTasks;
  uint64_t FSequence = 0;
  bool FStopped = false;
};

bool ForwardedEvent(const std::string& method) {
  static const char* const names[] = {"Page.frameStartedNavigating", "Network.requestWillBeSent",
                                      "Network.responseReceived",   "Network.loadingFinished",
                                      "Network.loadingFailed",      "Inspector.targetCrashed",
                                      "Inspector.detached",         TDevToolsPipe::PipeClosedEvent};
  for (const char* name : names)
    if (method == name)
      return true;
  return false;
}

std::string First50(const std::string& text) { return std::string(TextCodec::Utf16Prefix(text, 50)); }

// The properties shared with the owner's thread are read and written under the browser-info lock.
template <typename T> T ReadLocked(std::mutex& lock, const T& field) {
  std::lock_guard<std::mutex> guard(lock);
  return field;
}

template <typename T, typename V> void WriteLocked(std::mutex& lock, T& field, V&& value) {
  std::lock_guard<std::mutex> guard(lock);
  field = std::forward<V>(value);
}

// The answer to a request held for a page answered locally: the responder's text as an HTML page for a
// document, nothing for anything else the page asks for.
json LocalResponse(const std::string& requestId, const json& paused,
                   const std::function<std::string(const std::string&)>& responder) {
  const std::string url = paused.value("request", json::object()).value("url", std::string());
  if (paused.value("resourceType", std::string()) != "Document")
    return {{"requestId", requestId}, {"responseCode", 404}, {"body", ""}};
  return {{"requestId", requestId},
          {"responseCode", 200},
          {"responseHeaders", json::array({{{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}}})},
          {"body", EncodeBase64(responder(url))}};
}

} // namespace

std::string BrowserProxyServer(const TNetProxyItem& item) {
  if (item.FHost.empty())
    return "";
  const char* scheme = item.FProtocol == pt_Socks4 ? "socks4://" : item.FProtocol == pt_Socks5 ? "socks5://" : "http://";
  return scheme + item.FHost + ":" + std::to_string(item.FPort);
}

// Every "?", "&" or ";" followed by a name (no "=", "&", "#", "?", ";" or blank) that holds token, csrf
// or sess (case ignored) and then "=": the value after it (up to "&", "#", ";", a quote or a blank)
// becomes "***". One pass: a name is read once, as the next such character can only follow it.
std::string MaskSecretQueryValues(const std::string& text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  const auto inName = [&](char c) { return c != '=' && c != '&' && c != '#' && c != '?' && c != ';' && !isBlank(c); };
  const auto inValue = [&](char c) { return c != '&' && c != '#' && c != ';' && c != '"' && c != '\'' && !isBlank(c); };
  std::string out;
  size_t copied = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '?' && c != '&' && c != ';') {
      ++i;
      continue;
    }
    size_t nameEnd = i + 1;
    while (nameEnd < text.size() && inName(text[nameEnd]))
      ++nameEnd;
    const std::string_view name = std::string_view(text).substr(i + 1, nameEnd - i - 1);
    const bool secret = TextCodec::FindNoCase(name, "token") != std::string_view::npos ||
                        TextCodec::FindNoCase(name, "csrf") != std::string_view::npos ||
                        TextCodec::FindNoCase(name, "sess") != std::string_view::npos;
    if (nameEnd >= text.size() || text[nameEnd] != '=' || !secret) {
      i = nameEnd;
      continue;
    }
    size_t valueEnd = nameEnd + 1;
    while (valueEnd < text.size() && inValue(text[valueEnd]))
      ++valueEnd;
    out.append(text, copied, nameEnd + 1 - copied);
    out += "***";
    copied = i = valueEnd;
  }
  if (copied == 0)
    return text;
  out.append(text, copied, std::string::npos);
  return out;
}

int NetErrorCode(const std::string& errorText) {
  static const std::map<std::string, int> codes = {
      {"ERR_FAILED", -2},
      {"ERR_ABORTED", -3},
      {"ERR_INVALID_ARGUMENT", -4},
      {"ERR_TIMED_OUT", -7},
      {"ERR_FILE_NOT_FOUND", -6},
      {"ERR_ACCESS_DENIED", -10},
      {"ERR_BLOCKED_BY_CLIENT", -20},
      {"ERR_BLOCKED_BY_RESPONSE", -27},
      {"ERR_CONNECTION_CLOSED", -100},
      {"ERR_CONNECTION_RESET", -101},
      {"ERR_CONNECTION_REFUSED", -102},
      {"ERR_CONNECTION_ABORTED", -103},
      {"ERR_CONNECTION_FAILED", -104},
      {"ERR_NAME_NOT_RESOLVED", -105},
      {"ERR_INTERNET_DISCONNECTED", -106},
      {"ERR_SSL_PROTOCOL_ERROR", -107},
      {"ERR_ADDRESS_INVALID", -108},
      {"ERR_ADDRESS_UNREACHABLE", -109},
      {"ERR_TUNNEL_CONNECTION_FAILED", -111},
      {"ERR_CONNECTION_TIMED_OUT", -118},
      {"ERR_PROXY_CONNECTION_FAILED", -130},
      {"ERR_NAME_RESOLUTION_FAILED", -137},
      {"ERR_CERT_COMMON_NAME_INVALID", -200},
      {"ERR_CERT_DATE_INVALID", -201},
      {"ERR_CERT_AUTHORITY_INVALID", -202},
      {"ERR_INVALID_URL", -300},
      {"ERR_DISALLOWED_URL_SCHEME", -301},
      {"ERR_UNKNOWN_URL_SCHEME", -302},
      {"ERR_TOO_MANY_REDIRECTS", -310},
      {"ERR_UNSAFE_PORT", -312},
      {"ERR_INVALID_RESPONSE", -320},
      {"ERR_EMPTY_RESPONSE", -324},
      {"ERR_HTTP_RESPONSE_CODE_FAILURE", -379},
  };
  std::string name = errorText;
  if (name.rfind("net::", 0) == 0)
    name.erase(0, 5);
  const auto it = codes.find(name);
  return it != codes.end() ? it->second : 0;
}

bool IsBrowsableURL(const std::string& url) {
  return QoroURL::IsWebURL(url) || TextCodec::EqualsNoCase(url, "about:blank");
}

std::string OriginOfURL(const std::string& url) {
  const auto parts = QoroURL::ParseURI(url);
  if (!parts || parts->Host.empty())
    return "";
  std::string origin = parts->Scheme + "://" + parts->Host;
  if (parts->Port >= 0 && parts->Port != QoroURL::DefaultPort(parts->Scheme))
    origin += ":" + std::to_string(parts->Port);
  return origin;
}

// ---------------------------------------------------------------------------------------------------

struct TCEFBrowserThread::TImpl {
  struct TRequest {
    uint64_t Gen = 0;
    bool IsLoad = false;
    std::string Text; // the URL or the code
    TGetHTMLWith Mode = ghw_LoadURL;
    std::shared_ptr<const TRegex> UrlPattern;  // null: empty pattern
    std::shared_ptr<const TRegex> BodyPattern; // null: empty pattern
    std::string UserAgent;
  };
  // One network request of the page, from its first event until it finished or failed.
  struct TNetRequest {
    uint64_t Gen = 0;
    std::string Url;
    bool MainDocument = false;
    bool Capture = false;     // its body is a capture candidate
    bool TriggerHtml = false; // its end triggers the page-HTML retrieval (ghw_ExecJSCurrentPage)
    std::string MimeType;
  };

  TCEFBrowserThread& Owner;
  std::shared_ptr<TBrowserEngine> Engine;
  std::shared_ptr<TTaskQueue> Queue = std::make_shared<TTaskQueue>();
  std::string DefaultURL;
  int Width;
  int Height;
  float Scale;

  // Set once under Owner.FBrowserInfoCS when the page exists; read by the owner's clearing calls.
  std::shared_ptr<TDevToolsPipe> SharedPipe;
  std::string SharedSessionId;

  // Browser thread only from here.
  std::shared_ptr<TDevToolsPipe> Pipe;
  int CallTimeoutMs = 15000;
  std::string TargetId;
  std::string SessionId;
  std::string MainFrameId;
  std::string ContextKey;
  std::string TunnelKey; // the engine's key of the browser process the page is in (with a proxy only)
  std::shared_ptr<void> ContextLease; // keeps the browser process of another agent while the page is in it
  TNetProxyItem AppliedProxy;
  uint64_t Token = 0;
  bool EngineGone = false;
  bool TargetGone = false;
  // The next request that needs the page gets a new one (the old one was given up while busy, or crashed).
  bool FreshPageNeeded = false;
  // Set from any thread when the current request is given up (a newer one, a recovery, closing): a call
  // the browser thread makes for that request stops waiting at once.
  std::atomic<bool> Superseded{false};
  std::string AppliedUserAgent;
  std::shared_ptr<TPageAgent> PageAgent; // the agent of the page and of every part it starts
  TRequest Current;
  bool Done = true;             // the current request delivered or failed
  bool RetrievalScheduled = false;
  bool Completed = false;       // a captured body was accepted
  std::map<std::string, uint64_t> LoaderGen; // main-frame loader -> generation it was first seen in
  std::map<std::string, int> LoaderStatus;   // main-frame loader -> HTTP status of its document
  std::map<std::string, TNetRequest> Requests;

  TImpl(TCEFBrowserThread& owner, std::shared_ptr<TBrowserEngine> engine, std::string defaultURL, int width,
        int height, float scale)
      : Owner(owner), Engine(std::move(engine)), DefaultURL(std::move(defaultURL)), Width(width), Height(height),
        Scale(scale) {}

  bool Closing() const { return Owner.FClosing.load(); }

  // The engine's own browser process has ended (the page's may be another, which can be started again).
  bool MainGone() const {
    const auto main = Engine->Pipe();
    return !main || !main->IsOpen();
  }

  json Call(const std::string& method, json params = json::object(), bool onPage = true) {
    return Pipe->Call(method, std::move(params), onPage ? SessionId : std::string(), CallTimeoutMs, &Owner.FClosing);
  }

  // A call on the page for the current request: a page kept busy by its scripts may not answer, and
  // nobody may wait for the answer any more once the request is given up.
  json RequestCall(const std::string& method, json params = json::object()) {
    return Pipe->Call(method, std::move(params), SessionId, CallTimeoutMs, &Superseded);
  }

  // --- requests (owner thread) ---

  TRequest MakeRequest(bool isLoad, const std::string& text) {
    TRequest req;
    req.IsLoad = isLoad;
    req.Text = text;
    std::lock_guard<std::mutex> guard(Owner.FBrowserInfoCS);
    if (!Owner.FRequestResponseURL.empty())
      req.UrlPattern = std::make_shared<const TRegex>(Owner.FRequestResponseURL, ro_NotEmpty);
    if (!Owner.FRequestResponseBody.empty())
      req.BodyPattern = std::make_shared<const TRegex>(Owner.FRequestResponseBody, ro_NotEmpty);
    req.Mode = ChooseGetHTMLWith(isLoad, req.UrlPattern != nullptr, req.BodyPattern != nullptr, Owner.FHowGetContent);
    req.UserAgent = Owner.FUserAgent;
    req.Gen = ++Owner.FGeneration;
    Owner.FGetHTMLWith = req.Mode;
    Superseded = true;
    return req;
  }

  // --- events out ---

  void Dispatch(std::function<void()> fn) {
    if (Closing())
      return;
    const auto guarded = [fn = std::move(fn)] {
      try {
        fn();
      } catch (const std::exception& e) {
        QoroLogWrapper::Error(std::string("Browser event handler: ") + e.what());
      }
    };
    if (Owner.FSyncEvents.load() && MainThreadInstalled()) {
      MainThread().post([alive = Owner.FAlive, guarded] {
        if (alive->load())
          guarded();
      });
    } else {
      guarded();
    }
  }

  void RaiseHtml(const std::string& text, const std::string& url) {
    Done = true;
    TOnHtmlAvailable handler;
    {
      std::lock_guard<std::mutex> guard(Owner.FBrowserInfoCS);
      handler = Owner.FOnHtmlAvailable;
    }
    if (handler)
      Dispatch([handler, owner = &Owner, text, url] { handler(owner, text, url); });
  }

  void RaiseError(int code, const std::string& text, const std::string& url) {
    Done = true;
    if (Closing())
      return;
    TNotifyEvent handler;
    {
      std::lock_guard<std::mutex> guard(Owner.FBrowserInfoCS);
      Owner.FErrorCode = code;
      Owner.FErrorText = text;
      Owner.FFailedUrl = url;
      handler = Owner.FOnError;
    }
    Owner.Log("Load error " + std::to_string(code) + ": " + text + " - " + url);
    if (handler)
      Dispatch([handler, owner = &Owner] { handler(owner); });
  }

  // --- the page ---

  void Subscribe() {
    std::weak_ptr<TTaskQueue> queue = Queue;
    std::weak_ptr<TDevToolsPipe> pipe = Pipe;
    const std::string session = SessionId;
    TImpl* self = this;
    // Runs on the reader thread: dialogs are answered here at once (a page waiting for an answer
    // stalls), everything else goes to the browser thread. Held requests are answered by the page's agent.
    Token = Pipe->Subscribe(session, [=](const std::string& method, const json& params) {
      if (method == "Page.javascriptDialogOpening") {
        if (auto p = pipe.lock())
          p->Send("Page.handleJavaScriptDialog",
                  {{"accept", params.value("type", std::string()) == "beforeunload"}}, session);
        return;
      }
      if (method == "Page.lifecycleEvent") {
        if (params.value("name", std::string()) != "load")
          return;
      } else if (!ForwardedEvent(method)) {
        return;
      }
      if (auto q = queue.lock())
        q->Post([self, method, params] { self->HandleEvent(method, params); });
    });
  }

  // The page is made in the context of its proxy, in the browser process that asks that proxy for
  // tunnels with the agent the page is going to use.
  void CreateTarget(const TNetProxyItem& proxy, const std::string& userAgent) {
    const std::string key = BrowserProxyServer(proxy);
    const TBrowserEngine::TContext context = Engine->AcquireContext(key, userAgent, &Owner.FClosing);
    Pipe = context.Pipe;
    ContextLease = context.Lease;
    json params = {{"url", IsBrowsableURL(DefaultURL) ? DefaultURL : std::string("about:blank")}};
    if (!context.Id.empty())
      params["browserContextId"] = context.Id;
    TargetId = Call("Target.createTarget", params, false).value("targetId", std::string());
    if (TargetId.empty())
      throw std::runtime_error("Target.createTarget: no target id");
    SessionId = Call("Target.attachToTarget", {{"targetId", TargetId}, {"flatten", true}}, false)
                    .value("sessionId", std::string());
    if (SessionId.empty())
      throw std::runtime_error("Target.attachToTarget: no session id");
    Subscribe();
    Call("Page.enable");
    Call("Page.setLifecycleEventsEnabled", {{"enabled", true}});
    Call("Network.enable", {{"maxTotalBufferSize", MaxTotalBufferBytes}, {"maxResourceBufferSize", MaxResourceBufferBytes}});
    // Every request goes out uncompressed.
    Call("Network.setExtraHTTPHeaders", {{"headers", {{"Accept-Encoding", "identity"}}}});
    Call("Emulation.setDeviceMetricsOverride",
         {{"width", Width}, {"height", Height}, {"deviceScaleFactor", Scale}, {"mobile", false}});
    for (const auto& [method, extra] : std::initializer_list<std::pair<const char*, json>>{
             {"Emulation.setScrollbarsHidden", {{"hidden", true}}},
             {"Emulation.setFocusEmulationEnabled", {{"enabled", true}}},
             // Pages served by a service worker would hide their responses from the capture.
             {"Network.setBypassServiceWorker", {{"bypass", true}}}}) {
      try {
        Call(method, extra);
      } catch (const EDevToolsError& e) {
        if (e.Kind() != EDevToolsError::dek_Protocol)
          throw;
        QoroLogWrapper::Debug(std::string("Browser page set-up: ") + e.what(), "Browser");
      }
    }
    // Every request of the page, its frames and its workers is held until the page's agent has seen it:
    // a proxy's login is answered, pages answered here never reach the network, a prefetch never leaves,
    // and every part of the page takes the task's agent before it runs.
    TPageAgentOptions agentOptions;
    agentOptions.ProxyUser = proxy.FUserName;
    agentOptions.ProxyPassword = proxy.FPassword;
    agentOptions.CallTimeoutMs = CallTimeoutMs;
    if (const TLocalResponder responder = ReadLocked(Owner.FBrowserInfoCS, Owner.FLocalResponder))
      agentOptions.Responder = [responder](const std::string& requestId, const json& paused) {
        return LocalResponse(requestId, paused, responder);
      };
    PageAgent = std::make_shared<TPageAgent>(Pipe, SessionId, std::move(agentOptions));
    PageAgent->SetUp("", &Owner.FClosing);
    const json tree = Call("Page.getFrameTree");
    MainFrameId = tree.value("frameTree", json::object()).value("frame", json::object()).value("id", TargetId);
    ContextKey = key;
    TunnelKey = key.empty() ? std::string() : Engine->TunnelBrowserKey(userAgent);
    AppliedProxy = proxy;
    AppliedUserAgent.clear();
    TargetGone = false;
    std::lock_guard<std::mutex> guard(Owner.FBrowserInfoCS);
    SharedPipe = Pipe;
    SharedSessionId = SessionId;
  }

  void DropTarget() {
    if (PageAgent) {
      PageAgent->Stop();
      PageAgent.reset();
    }
    if (Token != 0) {
      Pipe->Unsubscribe(Token);
      Token = 0;
    }
    if (!TargetId.empty() && Pipe && Pipe->IsOpen())
      Pipe->Send("Target.closeTarget", {{"targetId", TargetId}});
    TargetId.clear();
    SessionId.clear();
    ContextLease.reset();
    LoaderGen.clear();
    LoaderStatus.clear();
    Requests.clear();
    std::lock_guard<std::mutex> guard(Owner.FBrowserInfoCS);
    SharedSessionId.clear();
  }

  void Run() {
    try {
      Pipe = Engine ? Engine->Pipe() : nullptr;
      if (!Pipe || !Engine->IsRunning())
        throw std::runtime_error("the browser engine is not running");
      CallTimeoutMs = Engine->Settings().CallTimeoutMs;
      TNetProxyItem proxy;
      std::string userAgent;
      {
        std::lock_guard<std::mutex> guard(Owner.FBrowserInfoCS);
        proxy = Owner.FProxy;
        userAgent = Owner.FUserAgent;
      }
      CreateTarget(proxy, userAgent);
      {
        std::lock_guard<std::mutex> guard(Owner.FBrowserInfoCS);
        Owner.FInitialized = true;
        Owner.FStartState = ss_Ready;
      }
      Owner.FStartSignal.notify_all();
    } catch (const std::exception& e) {
      if (!Closing())
        QoroLogWrapper::Error(std::string("Browser page could not be created: ") + e.what());
      if (Pipe)
        DropTarget();
      TNotifyEvent handler;
      {
        std::lock_guard<std::mutex> guard(Owner.FBrowserInfoCS);
        Owner.FErrorCode = 0;
        Owner.FErrorText = InitErrorText;
        Owner.FFailedUrl.clear();
        Owner.FStartState = ss_Failed;
        handler = Owner.FOnError;
      }
      Owner.FStartSignal.notify_all();
      if (handler)
        Dispatch([handler, owner = &Owner] { handler(owner); });
      return;
    }

    while (auto task = Queue->Next()) {
      try {
        task();
      } catch (const std::exception& e) {
        if (!Closing())
          QoroLogWrapper::Error(std::string("Browser thread: ") + e.what());
      }
    }
    DropTarget();
  }

  // --- request handling (browser thread) ---

  void BeginRequest(TRequest req) {
    Current = std::move(req);
    Done = false;
    RetrievalScheduled = false;
    Completed = false;
    {
      std::lock_guard<std::mutex> guard(Owner.FBrowserInfoCS);
      Superseded = Owner.FGeneration != Current.Gen || Closing();
    }
    if (Closing())
      return;
    const std::string failedUrl = Current.IsLoad ? Current.Text : std::string();
    // Only web pages and the blank page are opened: never a local file, the browser's own pages or a
    // script or data address, whoever hands them over.
    if (Current.IsLoad && !IsBrowsableURL(Current.Text)) {
      RaiseError(NetErrorCode("ERR_DISALLOWED_URL_SCHEME"), "net::ERR_DISALLOWED_URL_SCHEME", failedUrl);
      return;
    }
    try {
      if (!Pipe->IsOpen()) {
        EngineGone = MainGone();
        TargetGone = true;
      }
      if (EngineGone) {
        RaiseError(0, "The browser engine is not running.", failedUrl);
        return;
      }
      // Behind a proxy, a page whose agent changes moves to the browser process that asks the proxy for
      // tunnels with that agent.
      const bool moves = Current.IsLoad && !ContextKey.empty() && Engine->TunnelBrowserKey(Current.UserAgent) != TunnelKey;
      if (TargetGone || FreshPageNeeded || moves) {
        DropTarget();
        CreateTarget(AppliedProxy, Current.IsLoad ? Current.UserAgent : AppliedUserAgent);
        FreshPageNeeded = false;
      }
      const uint64_t gen = Current.Gen;
      std::weak_ptr<TTaskQueue> queue = Queue;
      TImpl* self = this;
      if (Current.IsLoad) {
        // The user agent is set before every navigation, with client hints that agree with it; an
        // empty one restores the browser's own.
        if (Current.UserAgent != AppliedUserAgent) {
          PageAgent->SetAgent(Current.UserAgent, &Owner.FClosing);
          AppliedUserAgent = Current.UserAgent;
        }
        const std::string url = Current.Text;
        Pipe->Send("Page.navigate", {{"url", url}}, SessionId, [queue, self, gen, url](const TDevToolsReply& reply) {
          if (auto q = queue.lock())
            q->Post([self, gen, url, reply] { self->NavigateDone(gen, url, reply); });
        });
      } else {
        Pipe->Send("Runtime.evaluate", {{"expression", Current.Text}}, SessionId,
                   [queue, self](const TDevToolsReply& reply) {
                     if (auto q = queue.lock())
                       q->Post([self, reply] { self->ScriptDone(reply); });
                   });
      }
    } catch (const std::exception& e) {
      if (!Closing())
        RaiseError(0, e.what(), failedUrl);
    }
  }

  void NavigateDone(uint64_t gen, const std::string& url, const TDevToolsReply& reply) {
    if (!reply.Ok) {
      if (reply.Closed) {
        EngineGone = MainGone();
        TargetGone = true;
      }
      if (gen == Current.Gen && !Done)
        RaiseError(0, reply.Closed ? EngineStoppedText : reply.Error, url);
      return;
    }
    const std::string loader = reply.Result.value("loaderId", std::string());
    if (!loader.empty())
      LoaderGen[loader] = gen; // whenever its events were first seen, this loader belongs to gen
    if (reply.Result.value("isDownload", false))
      Owner.Log("LoadURL: the address is a download: " + url);
    // A cancelled navigation (a download, or a newer navigation) is no load error: it simply never
    // reaches a load end.
    const std::string errorText = reply.Result.value("errorText", std::string());
    if (!errorText.empty() && errorText != "net::ERR_ABORTED" && gen == Current.Gen && !Done)
      RaiseError(NetErrorCode(errorText), errorText, url);
  }

  void ScriptDone(const TDevToolsReply& reply) {
    if (!reply.Ok) {
      Owner.Log("Execute js failed: " + reply.Error);
      return;
    }
    const auto details = reply.Result.find("exceptionDetails");
    if (details != reply.Result.end()) {
      std::string text = details->value("text", std::string());
      const json exception = details->value("exception", json::object());
      const std::string description = exception.value("description", std::string());
      if (!description.empty())
        text += " " + description;
      Owner.Log("Execute js exception: " + text);
    }
  }

  void NoteLoader(const std::string& loader) {
    if (loader.empty())
      return;
    LoaderGen.emplace(loader, Current.Gen);
    if (LoaderGen.size() > 256) {
      for (auto it = LoaderGen.begin(); it != LoaderGen.end();) {
        if (it->second < Current.Gen) {
          LoaderStatus.erase(it->first);
          it = LoaderGen.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  bool IsCurrent(uint64_t gen) const { return gen == Current.Gen && !Done && !Closing(); }

  void HandleEvent(const std::string& method, const json& params) {
    if (method == "Network.requestWillBeSent") {
      const std::string rid = params.value("requestId", std::string());
      const bool mainDocument = params.value("type", std::string()) == "Document" &&
                                params.value("frameId", std::string()) == MainFrameId &&
                                rid == params.value("loaderId", std::string());
      if (mainDocument)
        NoteLoader(rid);
      auto [it, inserted] = Requests.try_emplace(rid);
      if (inserted) {
        it->second.Gen = Current.Gen;
        it->second.MainDocument = mainDocument;
      }
      it->second.Url = params.value("request", json::object()).value("url", std::string());
      if (Requests.size() > 2000) {
        for (auto r = Requests.begin(); r != Requests.end();)
          r = r->second.Gen < Current.Gen ? Requests.erase(r) : std::next(r);
      }
    } else if (method == "Page.frameStartedNavigating") {
      if (params.value("frameId", std::string()) == MainFrameId)
        NoteLoader(params.value("loaderId", std::string()));
    } else if (method == "Network.responseReceived") {
      OnResponse(params);
    } else if (method == "Network.loadingFinished") {
      OnLoadingFinished(params.value("requestId", std::string()));
    } else if (method == "Network.loadingFailed") {
      OnLoadingFailed(params);
    } else if (method == "Page.lifecycleEvent") {
      if (params.value("frameId", std::string()) == MainFrameId)
        OnLoadEnd(params.value("loaderId", std::string()));
    } else if (method == "Inspector.targetCrashed") {
      FreshPageNeeded = true;
      if (!Done)
        RaiseError(0, "The page has crashed.", Current.IsLoad ? Current.Text : std::string());
    } else if (method == "Inspector.detached") {
      TargetGone = true;
      // When the engine shuts down its pages go first: that is the engine stopping, not this page.
      const bool engineStopping = Engine->IsShuttingDown() || !Pipe->IsOpen();
      if (!Done)
        RaiseError(0, engineStopping ? EngineStoppedText : "The page was closed: " + params.value("reason", std::string()),
                   Current.IsLoad ? Current.Text : std::string());
    } else if (method == TDevToolsPipe::PipeClosedEvent) {
      EngineGone = MainGone();
      TargetGone = true;
      if (!Done)
        RaiseError(0, EngineStoppedText, Current.IsLoad ? Current.Text : std::string());
    }
  }

  void OnResponse(const json& params) {
    const std::string rid = params.value("requestId", std::string());
    const json response = params.value("response", json::object());
    const std::string url = response.value("url", std::string());
    if (params.value("type", std::string()) == "Document" && params.value("frameId", std::string()) == MainFrameId)
      LoaderStatus[params.value("loaderId", std::string())] = response.value("status", 0);
    Owner.Log("OnResourceResponse: " + url);
    auto it = Requests.find(rid);
    if (it == Requests.end() || !IsCurrent(it->second.Gen))
      return;
    const TGetHTMLWith mode = Current.Mode;
    if (mode == ghw_ExecJSCurrentPage) {
      {
        std::lock_guard<std::mutex> guard(Owner.FBrowserInfoCS);
        Owner.FResponseURL = url;
      }
      if (BrowserPatternMatches(Current.UrlPattern.get(), url)) {
        Owner.Log("OnResourceResponse: FBrowser.RetrieveHTML");
        it->second.TriggerHtml = true;
      }
    } else if (!Completed && CaptureFilterHolds(mode, url, Current.UrlPattern.get())) {
      Owner.Log("Got filter for " + url);
      it->second.Capture = true;
      it->second.MimeType = response.value("mimeType", std::string());
    }
  }

  // A request's record, taken out at its end; nothing when it is unknown or of an earlier request.
  // The end of a response that triggers the page-HTML retrieval triggers it here.
  std::optional<TNetRequest> EndRequest(const std::string& rid) {
    auto it = Requests.find(rid);
    if (it == Requests.end())
      return std::nullopt;
    TNetRequest request = std::move(it->second);
    Requests.erase(it);
    if (!IsCurrent(request.Gen))
      return std::nullopt;
    if (request.TriggerHtml)
      ScheduleRetrieval();
    return request;
  }

  void OnLoadingFinished(const std::string& rid) {
    const auto request = EndRequest(rid);
    if (request && request->Capture && !Completed)
      CaptureBody(rid, *request);
  }

  void OnLoadingFailed(const json& params) {
    const auto request = EndRequest(params.value("requestId", std::string()));
    const std::string errorText = params.value("errorText", std::string());
    if (request && request->MainDocument && !params.value("canceled", false) && errorText != "net::ERR_ABORTED")
      RaiseError(NetErrorCode(errorText), errorText, request->Url);
  }

  void OnLoadEnd(const std::string& loader) {
    const auto status = LoaderStatus.find(loader);
    const int httpStatus = status != LoaderStatus.end() ? status->second : 0;
    Owner.Log("Browser_OnLoadEnd, httpStatusCode: " + std::to_string(httpStatus));
    const auto gen = LoaderGen.find(loader);
    if (gen == LoaderGen.end() || !IsCurrent(gen->second) || httpStatus <= 0)
      return;
    if (Current.Mode == ghw_LoadURL || Current.Mode == ghw_ExecJSCurrentPage) {
      Owner.Log("Browser_OnLoadEnd: FBrowser.RetrieveHTML");
      ScheduleRetrieval();
    }
    if (Owner.FSnapshotEnable.load())
      ScheduleSnapshot();
  }

  // --- delivery (browser thread) ---

  Clock::time_point AfterDelay() const {
    return Clock::now() + std::chrono::milliseconds(std::max(Owner.FDelayMs.load(), 0));
  }

  // The page settles for the delay first, then its HTML is taken and delivered.
  void ScheduleRetrieval() {
    if (RetrievalScheduled)
      return;
    RetrievalScheduled = true;
    const uint64_t gen = Current.Gen;
    Queue->PostAt(AfterDelay(), [this, gen] { RetrieveHtml(gen, 0); });
  }

  void RetrieveHtml(uint64_t gen, int attempt) {
    if (!IsCurrent(gen))
      return;
    std::string error;
    try {
      const json reply = RequestCall("Runtime.evaluate", {{"expression", RetrieveHtmlScript}, {"returnByValue", true}});
      const json value = reply.value("result", json::object()).value("value", json());
      if (!reply.contains("exceptionDetails") && value.is_array() && value.size() == 2 && value[0].is_string() &&
          value[1].is_string()) {
        const std::string url = value[0].get<std::string>();
        const std::string html = value[1].get<std::string>();
        Owner.Log("OnTextResultAvailable: " + First50(html));
        {
          std::lock_guard<std::mutex> guard(Owner.FBrowserInfoCS);
          Owner.FDocumentURL = url;
        }
        RaiseHtml(html, url);
        return;
      }
      error = "no document";
    } catch (const EDevToolsError& e) {
      if (e.Kind() == EDevToolsError::dek_Aborted || e.Kind() == EDevToolsError::dek_Closed)
        return;
      error = e.what();
    }
    // The document may be between two navigations: try again shortly.
    if (attempt < 5) {
      Queue->PostAt(Clock::now() + std::chrono::milliseconds(100), [this, gen, attempt] { RetrieveHtml(gen, attempt + 1); });
    } else {
      RetrievalScheduled = false;
      QoroLogWrapper::Error("Browser: cannot read the page's HTML: " + error);
    }
  }

  void CaptureBody(const std::string& rid, const TNetRequest& request) {
    // A body that is not text is never the answer, and does not end the capture.
    if (!IsTextMimeType(request.MimeType))
      return;
    std::string text;
    try {
      const json reply = RequestCall("Network.getResponseBody", {{"requestId", rid}});
      const std::string body = reply.value("body", std::string());
      if (body.empty())
        return;
      text = DecodeCapturedBody(body, reply.value("base64Encoded", false));
    } catch (const EDevToolsError& e) {
      // Evicted, a redirect, or no body at all: not captured, the next response may still be.
      QoroLogWrapper::Debug(std::string("Response not captured: ") + e.what(), "Browser");
      return;
    } catch (const std::invalid_argument& e) {
      QoroLogWrapper::Error(std::string("Response not captured: ") + e.what());
      return;
    }
    Owner.Log("StreamCopyComplete length=" + std::to_string(TextCodec::Utf16Length(text)) + ", content: " + First50(text));
    if (!CaptureAccepted(Current.Mode, text, Current.BodyPattern.get()))
      return;
    Completed = true;
    const uint64_t gen = Current.Gen;
    Queue->PostAt(AfterDelay(), [this, gen, text] {
      if (!IsCurrent(gen))
        return;
      std::string url;
      {
        std::lock_guard<std::mutex> guard(Owner.FBrowserInfoCS);
        url = Owner.FDocumentURL;
      }
      RaiseHtml(text, url);
    });
  }

  void ScheduleSnapshot() {
    Queue->PostAt(AfterDelay(), [this] {
      if (Closing())
        return;
      try {
        const json reply = RequestCall("Page.captureScreenshot", {{"format", "png"}});
        std::string png = DecodeBase64(reply.value("data", std::string()));
        TNotifyEvent handler;
        {
          std::lock_guard<std::mutex> guard(Owner.FBrowserInfoCS);
          Owner.FSnapshot = std::move(png);
          handler = Owner.FOnSnapshotAvailable;
        }
        if (handler)
          Dispatch([handler, owner = &Owner] { handler(owner); });
      } catch (const std::exception& e) {
        if (!Closing())
          QoroLogWrapper::Error(std::string("Browser snapshot: ") + e.what());
      }
    });
  }

  // The owner gave up on the current request. A script still running in the page is ended (the
  // protocol interrupts a busy page for this one command), and with freshPage the next request that
  // needs the page gets a new one, so that nothing of the given-up page can hold it up.
  void Recover(bool freshPage) {
    Done = true;
    if (!SessionId.empty() && Pipe && Pipe->IsOpen())
      Pipe->Send("Runtime.terminateExecution", json::object(), SessionId);
    if (freshPage)
      FreshPageNeeded = true;
  }

  void ApplyProxy() {
    TNetProxyItem proxy;
    std::string userAgent;
    {
      std::lock_guard<std::mutex> guard(Owner.FBrowserInfoCS);
      proxy = Owner.FProxy;
      userAgent = Owner.FUserAgent;
    }
    if (BrowserProxyServer(proxy) == ContextKey && proxy.FUserName == AppliedProxy.FUserName &&
        proxy.FPassword == AppliedProxy.FPassword)
      return;
    DropTarget();
    AppliedProxy = proxy;
    try {
      CreateTarget(proxy, userAgent);
    } catch (const std::exception& e) {
      TargetGone = true; // the next request tries again
      if (!Closing())
        QoroLogWrapper::Error(std::string("Browser proxy: ") + e.what());
    }
  }
};

// ---------------------------------------------------------------------------------------------------

TCEFBrowserThread::TCEFBrowserThread(std::shared_ptr<TBrowserEngine> engine, std::string aDefaultURL, int aWidth,
                                     int aHeight, int aDelayMs, float aScreenScale)
    : FEngine(engine), FDelayMs(aDelayMs) {
  FImpl = std::make_shared<TImpl>(*this, std::move(engine), std::move(aDefaultURL), aWidth, aHeight, aScreenScale);
}

TCEFBrowserThread::~TCEFBrowserThread() {
  TerminateBrowserThread();
  WaitFor();
}

void TCEFBrowserThread::Start() {
  {
    std::lock_guard<std::mutex> guard(FBrowserInfoCS);
    if (FStarted)
      return;
    FStarted = true;
  }
  FThread = std::thread([this] {
    SetThreadName("browser");
    FImpl->Run();
  });
}

TCEFBrowserThread::TStartState TCEFBrowserThread::WaitForStart(int timeoutMs) {
  std::unique_lock<std::mutex> guard(FBrowserInfoCS);
  FStartSignal.wait_for(guard, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                        [this] { return FStartState != ss_Starting; });
  return FStartState;
}

void TCEFBrowserThread::LoadUrl(const std::string& aURL) {
  {
    std::lock_guard<std::mutex> guard(FBrowserInfoCS);
    if (!FInitialized)
      throw TAssertionError("Thread is not ready, please wait a moment");
  }
  if (FClosing.load())
    return;
  Log("LoadURL: " + aURL);
  auto request = FImpl->MakeRequest(true, aURL);
  TImpl* impl = FImpl.get();
  FImpl->Queue->Post([impl, request] { impl->BeginRequest(request); });
}

void TCEFBrowserThread::ExecuteJavaScript(const std::string& aCode) {
  Log("Execute js: " + aCode);
  auto request = FImpl->MakeRequest(false, aCode);
  TImpl* impl = FImpl.get();
  FImpl->Queue->Post([impl, request] { impl->BeginRequest(request); });
}

void TCEFBrowserThread::SetProxy(const TNetProxyItem& m_NetProxyItem) {
  bool started;
  {
    std::lock_guard<std::mutex> guard(FBrowserInfoCS);
    FProxy = m_NetProxyItem;
    started = FStarted;
  }
  if (started) {
    TImpl* impl = FImpl.get();
    FImpl->Queue->Post([impl] { impl->ApplyProxy(); });
  }
}

bool TCEFBrowserThread::OwnerCall(const std::string& what, const std::string& method, const json& params,
                                  bool onPage) {
  std::shared_ptr<TDevToolsPipe> pipe;
  std::string session;
  {
    std::lock_guard<std::mutex> guard(FBrowserInfoCS);
    pipe = FImpl->SharedPipe;
    session = FImpl->SharedSessionId;
  }
  if (!pipe || session.empty()) {
    QoroLogWrapper::Error(what + ": the browser page does not exist");
    return false;
  }
  try {
    pipe->Call(method, params, onPage ? session : std::string(), FEngine->Settings().CallTimeoutMs, &FClosing);
    return true;
  } catch (const EDevToolsError& e) {
    QoroLogWrapper::Error(what + ": " + e.what());
    return false;
  }
}

void TCEFBrowserThread::ClearCache() { OwnerCall("ClearCache", "Network.clearBrowserCache", json::object(), true); }

void TCEFBrowserThread::ClearDataForOrigin(const std::string& m_URL) {
  const std::string what = "ClearDataForOrigin";
  if (m_URL == "*") {
    // Every origin. The browser takes "*" as "all origins" for the stored data of this page's context
    // (not a documented promise), so the cookies of every context and the cache are cleared explicitly
    // as well.
    OwnerCall(what, "Storage.clearDataForOrigin", {{"origin", "*"}, {"storageTypes", "all"}}, true);
    try {
      FEngine->ClearCookies();
    } catch (const EDevToolsError& e) {
      QoroLogWrapper::Error(what + ": " + e.what());
    }
    OwnerCall(what, "Network.clearBrowserCache", json::object(), true);
    return;
  }
  const std::string origin = OriginOfURL(m_URL);
  if (origin.empty()) {
    QoroLogWrapper::Error(what + ": no origin in " + MaskSecretQueryValues(m_URL));
    return;
  }
  OwnerCall(what, "Storage.clearDataForOrigin", {{"origin", origin}, {"storageTypes", "all"}}, true);
}

bool TCEFBrowserThread::CopySnapshot(std::string& aSnapshot) {
  try {
    std::lock_guard<std::mutex> guard(FBrowserInfoCS);
    if (FSnapshot.empty())
      return false;
    aSnapshot = FSnapshot;
    return true;
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("TCEFBrowserThread.CopySnapshot: ") + e.what());
    return false;
  }
}

bool TCEFBrowserThread::SaveSnapshotToFile(const std::string& aPath) {
  try {
    std::string png;
    if (!CopySnapshot(png))
      return false;
    std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
    out << png;
    out.close();
    if (!out)
      throw std::runtime_error("cannot write " + aPath);
    return true;
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("TCEFBrowserThread.SaveSnapshotToFile: ") + e.what());
    return false;
  }
}

void TCEFBrowserThread::RecoverPage(bool freshPage) {
  if (FClosing.load())
    return;
  FImpl->Superseded = true;
  TImpl* impl = FImpl.get();
  FImpl->Queue->Post([impl, freshPage] { impl->Recover(freshPage); });
}

bool TCEFBrowserThread::TerminateBrowserThread() {
  const bool wasClosing = FClosing.exchange(true);
  FImpl->Superseded = true;
  FAlive->store(false);
  FImpl->Queue->Stop();
  {
    std::lock_guard<std::mutex> guard(FBrowserInfoCS);
    if (FStartState == ss_Starting && !FStarted)
      FStartState = ss_Failed;
  }
  FStartSignal.notify_all();
  return !wasClosing;
}

void TCEFBrowserThread::WaitFor() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
    FThread.join();
}

int TCEFBrowserThread::errorCode() const { return ReadLocked(FBrowserInfoCS, FErrorCode); }

std::string TCEFBrowserThread::errorText() const { return ReadLocked(FBrowserInfoCS, FErrorText); }

std::string TCEFBrowserThread::failedUrl() const { return ReadLocked(FBrowserInfoCS, FFailedUrl); }

bool TCEFBrowserThread::Initialized() const {
  std::lock_guard<std::mutex> guard(FBrowserInfoCS);
  return FInitialized && !FClosing.load();
}

void TCEFBrowserThread::SetUserAgent(const std::string& value) { WriteLocked(FBrowserInfoCS, FUserAgent, value); }

std::string TCEFBrowserThread::UserAgent() const { return ReadLocked(FBrowserInfoCS, FUserAgent); }

void TCEFBrowserThread::SetRequestResponseURL(const std::string& value) { WriteLocked(FBrowserInfoCS, FRequestResponseURL, value); }

std::string TCEFBrowserThread::RequestResponseURL() const { return ReadLocked(FBrowserInfoCS, FRequestResponseURL); }

void TCEFBrowserThread::SetRequestResponseBody(const std::string& value) { WriteLocked(FBrowserInfoCS, FRequestResponseBody, value); }

std::string TCEFBrowserThread::RequestResponseBody() const { return ReadLocked(FBrowserInfoCS, FRequestResponseBody); }

void TCEFBrowserThread::SetHowGetContent(TGetContent value) { WriteLocked(FBrowserInfoCS, FHowGetContent, value); }

TGetContent TCEFBrowserThread::HowGetContent() const { return ReadLocked(FBrowserInfoCS, FHowGetContent); }

TGetHTMLWith TCEFBrowserThread::GetHTMLWith() const { return ReadLocked(FBrowserInfoCS, FGetHTMLWith); }

std::string TCEFBrowserThread::ResponseURL() const { return ReadLocked(FBrowserInfoCS, FResponseURL); }

std::string TCEFBrowserThread::DocumentURL() const { return ReadLocked(FBrowserInfoCS, FDocumentURL); }

void TCEFBrowserThread::SetOnHtmlAvailable(TOnHtmlAvailable handler) { WriteLocked(FBrowserInfoCS, FOnHtmlAvailable, std::move(handler)); }

void TCEFBrowserThread::SetLocalResponder(TLocalResponder responder) {
  WriteLocked(FBrowserInfoCS, FLocalResponder, std::move(responder));
}

void TCEFBrowserThread::SetOnError(TNotifyEvent handler) { WriteLocked(FBrowserInfoCS, FOnError, std::move(handler)); }

void TCEFBrowserThread::SetOnSnapshotAvailable(TNotifyEvent handler) { WriteLocked(FBrowserInfoCS, FOnSnapshotAvailable, std::move(handler)); }

void TCEFBrowserThread::Log(const std::string& message) const {
  // Masking costs a pass over the line: only for a line that is written somewhere.
  const bool toConsole = FConsoleLog.load();
  if (!toConsole && !QoroLogWrapper::LogMode())
    return;
  const std::string masked = MaskSecretQueryValues(message);
  QoroLogWrapper::Debug(masked, "Browser");
  if (!toConsole)
    return;
  static std::mutex consoleLock;
  const std::tm local = LocalTime::Of(std::chrono::system_clock::now()).Fields;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::lock_guard<std::mutex> guard(consoleLock);
  std::printf("%s: %s\n", stamp, masked.c_str());
  std::fflush(stdout);
}
