#include "Browser.PageAgent.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "Browser.UserAgentMetadata.h"
#include "Project.Log.h"
#include "Utils.TextCodec.h"

using nlohmann::json;

namespace {

std::atomic<int> GSetUpDelayMs{0};

// Shared workers attached to a browser's own session, waiting for the page that fetches their script, and
// those a page has taken (by the browser's connection and the worker's session).
struct TWaitingSharedWorker {
  std::weak_ptr<TDevToolsPipe> Pipe; // one that has gone or closed takes no page any more
  std::string Url;
  json Params; // of Target.attachedToTarget
  bool On(const TDevToolsPipe* pipe) const {
    const auto own = Pipe.lock();
    return own && own.get() == pipe;
  }
  bool Gone() const {
    const auto own = Pipe.lock();
    return !own || !own->IsOpen();
  }
};
std::mutex GSharedWorkerLock;
std::vector<TWaitingSharedWorker> GWaitingSharedWorkers;
std::map<std::pair<const TDevToolsPipe*, std::string>, std::weak_ptr<TPageAgent>> GTakenSharedWorkers;

// A document of an agent whose browser sends no client hints has no navigator.userAgentData either.
constexpr const char* NoHintsScript = "delete Navigator.prototype.userAgentData;";

bool IsWorker(const std::string& type) {
  return type == "worker" || type == "service_worker" || type == "shared_worker";
}

// A worker reads its agent and platform from the browser's own settings, not from the page's: they are
// set in its global scope before its first line runs.
std::string WorkerScript(const std::string& agent, const json& overrideParams) {
  const std::string platform = overrideParams.value("platform", std::string());
  const bool hints = overrideParams.contains("userAgentMetadata");
  const std::string appVersion = agent.rfind("Mozilla/", 0) == 0 ? agent.substr(8) : agent;
  std::string script = "(() => { const n = Object.getPrototypeOf(navigator);"
                       " const set = (k, v) => Object.defineProperty(n, k, {get() { return v; }, configurable: true, enumerable: true});"
                       " set('userAgent', " + json(agent).dump() + "); set('appVersion', " + json(appVersion).dump() + ");";
  if (!platform.empty())
    script += " set('platform', " + json(platform).dump() + ");";
  if (!hints)
    script += " delete n.userAgentData;";
  return script + " })()";
}

const json* FindHeader(const json& headers, const std::string& name) {
  for (auto it = headers.begin(); it != headers.end(); ++it)
    if (TextCodec::EqualsNoCase(it.key(), name))
      return &it.value();
  return nullptr;
}

// "Sec-CH-UA" as the browser writes it from a brand list.
std::string BrandHeader(const json& brands) {
  std::string text;
  for (const auto& brand : brands) {
    if (!text.empty())
      text += ", ";
    text += "\"" + brand.value("brand", std::string()) + "\";v=\"" + brand.value("version", std::string()) + "\"";
  }
  return text;
}

} // namespace

bool IsSpeculativeRequest(const json& headers) {
  for (const char* name : {"Sec-Purpose", "Purpose"}) {
    const json* value = FindHeader(headers, name);
    if (value && value->is_string()) {
      const std::string text = value->get<std::string>();
      if (TextCodec::FindNoCase(text, "prefetch") != std::string_view::npos ||
          TextCodec::FindNoCase(text, "prerender") != std::string_view::npos)
        return true;
    }
  }
  return false;
}

json AgentRequestHeaders(const json& headers, const std::string& agent) {
  json list = json::array();
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    const std::string& name = it.key();
    if (TextCodec::EqualsNoCase(name, "User-Agent") || TextCodec::FindNoCase(name, "sec-ch-ua") == 0)
      continue;
    list.push_back({{"name", name}, {"value", it.value().is_string() ? it.value().get<std::string>() : it.value().dump()}});
  }
  list.push_back({{"name", "User-Agent"}, {"value", agent}});
  if (const auto metadata = UserAgentMetadataFor(agent)) {
    list.push_back({{"name", "Sec-CH-UA"}, {"value", BrandHeader(metadata->value("brands", json::array()))}});
    list.push_back({{"name", "Sec-CH-UA-Mobile"}, {"value", metadata->value("mobile", false) ? "?1" : "?0"}});
    list.push_back({{"name", "Sec-CH-UA-Platform"}, {"value", "\"" + metadata->value("platform", std::string()) + "\""}});
  }
  return list;
}

void TPageAgent::SetSetUpDelayForTests(int ms) { GSetUpDelayMs = ms; }

void TPageAgent::SharedWorkerAttached(const std::shared_ptr<TDevToolsPipe>& pipe, const json& params) {
  const std::string session = params.value("sessionId", std::string());
  const std::string url = params.value("targetInfo", json::object()).value("url", std::string());
  if (!pipe || session.empty())
    return;
  std::lock_guard<std::mutex> guard(GSharedWorkerLock);
  std::erase_if(GWaitingSharedWorkers, [](const TWaitingSharedWorker& waiting) { return waiting.Gone(); });
  std::erase_if(GTakenSharedWorkers, [](const auto& taken) { return taken.second.expired(); });
  GWaitingSharedWorkers.push_back({pipe, url, params});
}

void TPageAgent::SharedWorkerDetached(const TDevToolsPipe* pipe, const std::string& session) {
  std::shared_ptr<TPageAgent> owner;
  {
    std::lock_guard<std::mutex> guard(GSharedWorkerLock);
    std::erase_if(GWaitingSharedWorkers, [&](const TWaitingSharedWorker& waiting) {
      return waiting.On(pipe) && waiting.Params.value("sessionId", std::string()) == session;
    });
    const auto taken = GTakenSharedWorkers.find({pipe, session});
    if (taken == GTakenSharedWorkers.end())
      return;
    owner = taken->second.lock();
    GTakenSharedWorkers.erase(taken);
  }
  if (owner) {
    std::lock_guard<std::mutex> guard(owner->FLock);
    owner->FParts.erase(session);
  }
}

void TPageAgent::TakeSharedWorker(const json& paused) {
  const std::string url = paused.value("request", json::object()).value("url", std::string());
  json params;
  {
    std::lock_guard<std::mutex> guard(GSharedWorkerLock);
    const auto found = std::find_if(GWaitingSharedWorkers.begin(), GWaitingSharedWorkers.end(), [&](const TWaitingSharedWorker& waiting) {
      return waiting.On(FPipe.get()) && waiting.Url == url;
    });
    if (found == GWaitingSharedWorkers.end())
      return;
    params = std::move(found->Params);
    GWaitingSharedWorkers.erase(found);
    GTakenSharedWorkers[{FPipe.get(), params.value("sessionId", std::string())}] = weak_from_this();
  }
  OnAttached("", params);
}

TPageAgent::TPageAgent(std::shared_ptr<TDevToolsPipe> pipe, std::string pageSession, TPageAgentOptions options)
    : FPipe(std::move(pipe)), FPageSession(std::move(pageSession)), FOptions(std::move(options)) {}

TPageAgent::~TPageAgent() { Stop(); }

std::string TPageAgent::Agent() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FAgent;
}

json TPageAgent::FetchPatterns() const {
  return {{"handleAuthRequests", !FOptions.ProxyUser.empty()},
          {"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}};
}

std::vector<std::pair<std::string, json>> TPageAgent::AgentCommands(const std::string& type, const std::string& agent) const {
  const json params = UserAgentOverrideParams(agent);
  std::vector<std::pair<std::string, json>> commands;
  if (IsWorker(type)) {
    commands.emplace_back("Network.setUserAgentOverride", params);
    if (!agent.empty())
      commands.emplace_back("Runtime.evaluate", json{{"expression", WorkerScript(agent, params)}, {"silent", true}});
  } else {
    commands.emplace_back("Emulation.setUserAgentOverride", params);
  }
  return commands;
}

void TPageAgent::Follow(const std::string& sessionId) {
  std::weak_ptr<TPageAgent> weak = weak_from_this();
  const uint64_t token = FPipe->Subscribe(sessionId, [weak, sessionId](const std::string& method, const json& params) {
    if (auto self = weak.lock())
      self->OnEvent(sessionId, method, params);
  });
  std::lock_guard<std::mutex> guard(FLock);
  FTokens.push_back(token);
}

void TPageAgent::SetUp(const std::string& agent, const std::atomic<bool>* abort) {
  Follow(FPageSession);
  // The script that removes navigator.userAgentData reaches the page's frames only with its page domain on.
  FPipe->Call("Page.enable", json::object(), FPageSession, FOptions.CallTimeoutMs, abort);
  FPipe->Call("Fetch.enable", FetchPatterns(), FPageSession, FOptions.CallTimeoutMs, abort);
  FPipe->Call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
              FPageSession, FOptions.CallTimeoutMs, abort);
  SetAgent(agent, abort);
}

void TPageAgent::SetUpWaiting(const std::string& agent, const std::atomic<bool>* abort) {
  Follow(FPageSession);
  {
    std::lock_guard<std::mutex> guard(FLock);
    FAgent = agent;
  }
  const auto sendOnly = [&](const std::string& method, const json& params, TDevToolsPipe::TReplyHandler then = {}) {
    FPipe->Send(method, params, FPageSession, [method, then](const TDevToolsReply& reply) {
      if (!reply.Ok && !reply.Closed)
        QoroLogWrapper::Debug("Browser: " + method + " refused by a new page: " + reply.Error, "Browser");
      if (then)
        then(reply);
    });
  };
  sendOnly("Page.enable", json::object());
  for (const auto& [method, params] : AgentCommands("page", agent))
    sendOnly(method, params);
  if (!agent.empty() && !UserAgentMetadataFor(agent)) {
    std::weak_ptr<TPageAgent> weak = weak_from_this();
    sendOnly("Page.addScriptToEvaluateOnNewDocument", {{"source", NoHintsScript}}, [weak](const TDevToolsReply& reply) {
      if (auto self = weak.lock(); self && reply.Ok) {
        std::lock_guard<std::mutex> guard(self->FLock);
        self->FPageNoHintsScript = reply.Result.value("identifier", std::string());
      }
    });
  }
  // The browser's own part: every request of the page is held here, every part it starts waits for its
  // agent. Both are in place before the page runs.
  FPipe->Call("Fetch.enable", FetchPatterns(), FPageSession, FOptions.CallTimeoutMs, abort);
  FPipe->Call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
              FPageSession, FOptions.CallTimeoutMs, abort);
  FPipe->Send("Runtime.runIfWaitingForDebugger", json::object(), FPageSession);
}

void TPageAgent::SetAgent(const std::string& agent, const std::atomic<bool>* abort) {
  if (const int delay = GSetUpDelayMs.load(); delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  std::map<std::string, TPart> parts;
  std::string oldScript;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FAgent = agent;
    parts = FParts;
    oldScript = FPageNoHintsScript;
    FPageNoHintsScript.clear();
  }
  const bool removeHints = !agent.empty() && !UserAgentMetadataFor(agent);
  // The page first: its next navigation is sent once this returns.
  for (const auto& [method, params] : AgentCommands("page", agent))
    FPipe->Call(method, params, FPageSession, FOptions.CallTimeoutMs, abort);
  if (!oldScript.empty())
    FPipe->Call("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", oldScript}}, FPageSession,
                FOptions.CallTimeoutMs, abort);
  if (removeHints) {
    const std::string id = FPipe->Call("Page.addScriptToEvaluateOnNewDocument", {{"source", NoHintsScript}}, FPageSession,
                                       FOptions.CallTimeoutMs, abort)
                               .value("identifier", std::string());
    std::lock_guard<std::mutex> guard(FLock);
    FPageNoHintsScript = id;
  }
  // The parts alive now (a service worker outlives the page that started it). They are asked all at once
  // and waited for together, at most one call's time: a part that is busy or going away with its page
  // holds nothing up for long.
  struct TWait {
    std::mutex Lock;
    std::condition_variable Signal;
    size_t Left = 0;
  };
  auto wait = std::make_shared<TWait>();
  const auto ask = [&](const std::string& session, const std::string& method, const json& params,
                       std::function<void(const TDevToolsReply&)> then) {
    {
      std::lock_guard<std::mutex> guard(wait->Lock);
      ++wait->Left;
    }
    FPipe->Send(method, params, session, [wait, method, then](const TDevToolsReply& reply) {
      if (!reply.Ok && !reply.Closed)
        QoroLogWrapper::Debug("Browser: a part of the page did not take its agent: " + method + ": " + reply.Error, "Browser");
      if (then)
        then(reply);
      std::lock_guard<std::mutex> guard(wait->Lock);
      if (--wait->Left == 0)
        wait->Signal.notify_all();
    });
  };
  std::weak_ptr<TPageAgent> weak = weak_from_this();
  for (const auto& [session, part] : parts) {
    for (const auto& [method, params] : AgentCommands(part.Type, agent))
      ask(session, method, params, {});
    if (part.Type != "iframe")
      continue;
    if (!part.NoHintsScript.empty())
      ask(session, "Page.removeScriptToEvaluateOnNewDocument", {{"identifier", part.NoHintsScript}}, {});
    const std::string partSession = session;
    const auto keep = [weak, partSession](const std::string& id) {
      if (auto self = weak.lock()) {
        std::lock_guard<std::mutex> guard(self->FLock);
        if (auto found = self->FParts.find(partSession); found != self->FParts.end())
          found->second.NoHintsScript = id;
      }
    };
    if (removeHints)
      ask(session, "Page.addScriptToEvaluateOnNewDocument", {{"source", NoHintsScript}},
          [keep](const TDevToolsReply& reply) { keep(reply.Ok ? reply.Result.value("identifier", std::string()) : ""); });
    else
      keep("");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FOptions.CallTimeoutMs);
  std::unique_lock<std::mutex> guard(wait->Lock);
  while (wait->Left > 0 && std::chrono::steady_clock::now() < deadline) {
    if (abort && abort->load())
      throw EDevToolsError(EDevToolsError::dek_Aborted, "The page's agent was not set: given up");
    wait->Signal.wait_for(guard, std::chrono::milliseconds(20));
  }
}

void TPageAgent::Stop() {
  std::vector<uint64_t> tokens;
  std::vector<std::string> sharedWorkers;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopped = true;
    tokens.swap(FTokens);
    for (const auto& [session, part] : FParts)
      if (part.Type == "shared_worker")
        sharedWorkers.push_back(session);
    FParts.clear();
  }
  for (const uint64_t token : tokens)
    FPipe->Unsubscribe(token);
  // A shared worker may outlive the page that made it (other pages of its origin use it): its requests
  // are no longer held once nobody answers them. It keeps its agent.
  for (const auto& session : sharedWorkers)
    FPipe->Send("Fetch.disable", json::object(), session);
}

void TPageAgent::OnEvent(const std::string& sessionId, const std::string& method, const json& params) {
  if (method == "Fetch.requestPaused") {
    bool worker = false;
    {
      std::lock_guard<std::mutex> guard(FLock);
      const auto found = FParts.find(sessionId);
      worker = found != FParts.end() && IsWorker(found->second.Type);
    }
    OnPaused(sessionId, params, worker);
  } else if (method == "Fetch.authRequired") {
    json answer = {{"response", "Default"}};
    const json challenge = params.value("authChallenge", json::object());
    if (challenge.value("source", std::string()) == "Proxy" && !FOptions.ProxyUser.empty())
      answer = {{"response", "ProvideCredentials"}, {"username", FOptions.ProxyUser}, {"password", FOptions.ProxyPassword}};
    FPipe->Send("Fetch.continueWithAuth",
                {{"requestId", params.value("requestId", std::string())}, {"authChallengeResponse", answer}}, sessionId);
  } else if (method == "Target.attachedToTarget") {
    OnAttached(sessionId, params);
  } else if (method == "Target.detachedFromTarget") {
    std::lock_guard<std::mutex> guard(FLock);
    FParts.erase(params.value("sessionId", std::string()));
  }
}

void TPageAgent::OnPaused(const std::string& sessionId, const json& params, bool worker) {
  TakeSharedWorker(params);
  const std::string requestId = params.value("requestId", std::string());
  const json headers = params.value("request", json::object()).value("headers", json::object());
  // A page's hint of what it might need next is not a request of the program's.
  if (IsSpeculativeRequest(headers)) {
    FPipe->Send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "BlockedByClient"}}, sessionId);
    return;
  }
  if (FOptions.Responder) {
    FPipe->Send("Fetch.fulfillRequest", FOptions.Responder(requestId, params), sessionId);
    return;
  }
  const std::string agent = Agent();
  const json* sent = FindHeader(headers, "User-Agent");
  const json* brands = FindHeader(headers, "Sec-CH-UA");
  // The browser sends some requests with its own agent whatever the page's is (a beacon at the page's
  // end; a worker's script, whose agent the network adds later), and a worker's without the hints of
  // the agent it was given: they go with the page's agent and hints.
  const bool foreignAgent = sent ? !sent->is_string() || sent->get<std::string>() != agent : worker;
  const std::optional<json> metadata = agent.empty() ? std::nullopt : UserAgentMetadataFor(agent);
  const bool foreignHints = metadata ? brands == nullptr || !brands->is_string() ||
                                           brands->get<std::string>() != BrandHeader(metadata->value("brands", json::array()))
                                     : brands != nullptr;
  if (!agent.empty() && (foreignAgent || foreignHints)) {
    FPipe->Send("Fetch.continueRequest", {{"requestId", requestId}, {"headers", AgentRequestHeaders(headers, agent)}},
                sessionId);
    return;
  }
  FPipe->Send("Fetch.continueRequest", {{"requestId", requestId}}, sessionId);
}

void TPageAgent::OnAttached(const std::string& parentSession, const json& params) {
  (void)parentSession;
  const std::string session = params.value("sessionId", std::string());
  const json info = params.value("targetInfo", json::object());
  const std::string type = info.value("type", std::string());
  const bool waiting = params.value("waitingForDebugger", false);
  std::string agent;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FStopped || session.empty())
      return;
    FParts[session] = TPart{type, ""};
    agent = FAgent;
  }
  Follow(session);
  const bool frame = type == "iframe";
  std::vector<std::pair<std::string, json>> commands;
  if (frame) {
    // The removal script needs the frame's page domain.
    commands.emplace_back("Page.enable", json::object());
  }
  if (frame || IsWorker(type)) {
    for (auto& command : AgentCommands(type, agent))
      commands.push_back(std::move(command));
    if (frame && !agent.empty() && !UserAgentMetadataFor(agent))
      commands.emplace_back("Page.addScriptToEvaluateOnNewDocument", json{{"source", NoHintsScript}});
    commands.emplace_back("Fetch.enable", FetchPatterns());
    commands.emplace_back("Target.setAutoAttach",
                          json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  }
  // The part runs once every command has been answered: not one line or request of it before. A worker
  // answers what it handles itself only once it runs; those commands wait in its queue ahead of its
  // first line, and only the browser's own answers are waited for.
  const bool worker = IsWorker(type);
  const auto answeredByWorker = [worker](const std::string& method) {
    return worker && (method == "Network.setUserAgentOverride" || method == "Runtime.evaluate");
  };
  size_t awaited = 1;
  for (const auto& command : commands)
    awaited += answeredByWorker(command.first) ? 0 : 1;
  auto send = [self = shared_from_this(), session, commands, waiting, awaited, answeredByWorker] {
    auto left = std::make_shared<std::atomic<size_t>>(awaited);
    const auto resume = [self, session, waiting, left] {
      if (--*left == 0 && waiting)
        self->FPipe->Send("Runtime.runIfWaitingForDebugger", json::object(), session);
    };
    for (const auto& [method, params] : commands) {
      if (answeredByWorker(method)) {
        self->FPipe->Send(method, params, session);
        continue;
      }
      const bool script = method == "Page.addScriptToEvaluateOnNewDocument";
      self->FPipe->Send(method, params, session, [self, session, resume, script, method](const TDevToolsReply& reply) {
        if (!reply.Ok && !reply.Closed)
          QoroLogWrapper::Debug("Browser: " + method + " refused by a part of the page: " + reply.Error, "Browser");
        if (script && reply.Ok) {
          std::lock_guard<std::mutex> guard(self->FLock);
          if (auto found = self->FParts.find(session); found != self->FParts.end())
            found->second.NoHintsScript = reply.Result.value("identifier", std::string());
        }
        resume();
      });
    }
    resume();
  };
  if (const int delay = GSetUpDelayMs.load(); delay > 0) {
    std::thread([send, delay] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      send();
    }).detach();
  } else {
    send();
  }
}
