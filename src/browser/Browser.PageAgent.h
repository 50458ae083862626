#pragma once
// One browser as a page's every part sees it. A page's frames of other sites run in targets of their
// own (site isolation), its workers and service workers too: each of them takes the page's agent, its
// navigator.platform and its client hints (or none, and no navigator.userAgentData, for an agent whose
// browser sends none) before it runs its first line or sends its first request. Every request of the page
// and of those targets passes here first: one that a page only hinted at (a prefetch) never leaves, one
// that the browser sends with its own agent (a beacon at the page's end, a service worker's script) goes
// with the page's, a proxy's login is answered and, for pages answered locally, the local answer is given.
//
// The page's session is given; everything attached under it is followed. Event handling runs on the
// pipe's reader thread and never waits; SetUp and SetAgent wait for the browser's replies.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Browser.DevToolsPipe.h"

struct TPageAgentOptions {
  // Answer a proxy's login challenge (empty user: the browser's default answer).
  std::string ProxyUser;
  std::string ProxyPassword;
  // Answers every request itself instead of the network: the parameters of Fetch.fulfillRequest for the
  // paused request (the debug mode's local pages). Empty: requests go out.
  std::function<nlohmann::json(const std::string& requestId, const nlohmann::json& paused)> Responder;
  int CallTimeoutMs = 15000;
};

// The request headers a request of an agent carries in place of the browser's own: "User-Agent" and, for
// an agent with client hints, "Sec-CH-UA", "Sec-CH-UA-Mobile" and "Sec-CH-UA-Platform". The browser's own
// hints ("Sec-CH-UA*") and agent are dropped; the other headers stay. headers: the object of a paused request.
nlohmann::json AgentRequestHeaders(const nlohmann::json& headers, const std::string& agent);
// A request a page only hinted at: its "Sec-Purpose" (or older "Purpose") names a prefetch or prerender.
bool IsSpeculativeRequest(const nlohmann::json& headers);

class TPageAgent : public std::enable_shared_from_this<TPageAgent> {
public:
  TPageAgent(std::shared_ptr<TDevToolsPipe> pipe, std::string pageSession, TPageAgentOptions options);
  ~TPageAgent();
  TPageAgent(const TPageAgent&) = delete;
  TPageAgent& operator=(const TPageAgent&) = delete;

  // Starts following the page: its requests are held and answered here, and every target it starts
  // waits until it has the agent. Call once, before the page's first navigation; waits for the browser.
  // Throws EDevToolsError.
  void SetUp(const std::string& agent, const std::atomic<bool>* abort = nullptr);
  // SetUp for a page that waits at its start (one that another page opened, held by the browser until it
  // is told to run): what only its document can answer is not waited for — it is queued ahead of the
  // page's first document — and the page is then started. Throws EDevToolsError.
  void SetUpWaiting(const std::string& agent, const std::atomic<bool>* abort = nullptr);
  // The agent for the page and everything attached under it ("" the browser's own). Waits until the page
  // and every part attached now have it. Throws EDevToolsError when the page refuses it; a part that
  // went away meanwhile is skipped.
  void SetAgent(const std::string& agent, const std::atomic<bool>* abort = nullptr);
  std::string Agent() const;
  // Stops following (unsubscribes); the page itself is left as it is.
  void Stop();

  // Tests: each new part waits this long before it is given the agent (a browser slow to answer).
  static void SetSetUpDelayForTests(int ms);

  // A shared worker is no part of any page to the browser: it attaches to the browser's own session
  // (waiting at its start) and may serve every page of its origin in its browser context. Its script is
  // fetched by the frame that made it, while it waits: the page whose agent holds that request takes the
  // worker as one of its parts, with that page's agent. Called by whoever follows the browser's session.
  static void SharedWorkerAttached(const std::shared_ptr<TDevToolsPipe>& pipe, const nlohmann::json& params);
  static void SharedWorkerDetached(const TDevToolsPipe* pipe, const std::string& session);

private:
  struct TPart {
    std::string Type; // "iframe", "worker", "service_worker", "shared_worker", ...
    std::string NoHintsScript; // the identifier of the script that removes navigator.userAgentData ("" none)
  };
  void OnEvent(const std::string& sessionId, const std::string& method, const nlohmann::json& params);
  void OnAttached(const std::string& parentSession, const nlohmann::json& params);
  void OnPaused(const std::string& sessionId, const nlohmann::json& params, bool worker);
  void Follow(const std::string& sessionId);
  // A shared worker waiting for the script this request fetches becomes a part of the page.
  void TakeSharedWorker(const nlohmann::json& paused);
  // The commands that give a part (or the page) the agent, in order.
  std::vector<std::pair<std::string, nlohmann::json>> AgentCommands(const std::string& type, const std::string& agent) const;
  nlohmann::json FetchPatterns() const;

  std::shared_ptr<TDevToolsPipe> FPipe;
  const std::string FPageSession;
  const TPageAgentOptions FOptions;

  mutable std::mutex FLock;
  std::string FAgent;
  std::map<std::string, TPart> FParts;       // the attached parts, by session
  std::vector<uint64_t> FTokens;             // subscriptions
  bool FStopped = false;
  std::string FPageNoHintsScript;            // the page's removal script ("" none)
};
