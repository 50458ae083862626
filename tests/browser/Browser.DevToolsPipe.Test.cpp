#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "Browser.DevToolsPipe.h"

using nlohmann::json;

namespace {

// The far end of the pipes: reads our commands and writes whatever the test scripts.
class TFakePeer {
public:
  TFakePeer() {
    int toPeer[2], fromPeer[2];
    EXPECT_EQ(pipe2(toPeer, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(fromPeer, O_CLOEXEC), 0);
    FIn = toPeer[0];
    FOut = fromPeer[1];
    Pipe = std::make_unique<TDevToolsPipe>(toPeer[1], fromPeer[0]);
  }
  ~TFakePeer() {
    Pipe.reset();
    if (FIn >= 0)
      close(FIn);
    CloseOutput();
  }
  void Write(const std::string& bytes) { ASSERT_EQ(write(FOut, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void WriteMessage(const std::string& text) { Write(text + std::string(1, '\0')); }
  void CloseOutput() {
    if (FOut >= 0)
      close(FOut);
    FOut = -1;
  }
  // The next command we sent, parsed.
  json ReadCommand() {
    std::string text;
    char c;
    while (read(FIn, &c, 1) == 1 && c != '\0')
      text.push_back(c);
    return json::parse(text);
  }

  std::unique_ptr<TDevToolsPipe> Pipe;

private:
  int FIn = -1;
  int FOut = -1;
};

struct TEventLog {
  std::mutex Lock;
  std::condition_variable Signal;
  std::vector<std::pair<std::string, json>> Events;
  void Add(const std::string& method, const json& params) {
    std::lock_guard<std::mutex> guard(Lock);
    Events.emplace_back(method, params);
    Signal.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(Lock);
    return Signal.wait_for(guard, std::chrono::seconds(3), [&] { return Events.size() >= count; });
  }
};

TEST(DevToolsPipe, RepliesFindTheirCallsInAnyOrder) {
  TFakePeer peer;
  peer.Pipe->Start();
  std::thread server([&] {
    const json a = peer.ReadCommand();
    const json b = peer.ReadCommand();
    // Both replies in one write, the later command's first; each answer names its command.
    std::string bytes;
    for (const json* cmd : {&b, &a}) {
      json reply = {{"id", (*cmd)["id"]}, {"result", {{"method", (*cmd)["method"]}}}};
      if (cmd->contains("sessionId"))
        reply["sessionId"] = (*cmd)["sessionId"];
      bytes += reply.dump() + std::string(1, '\0');
    }
    peer.Write(bytes);
  });
  json first, second;
  std::thread caller([&] { first = peer.Pipe->Call("First.one", {{"x", 1}}, "", 3000); });
  second = peer.Pipe->Call("Second.one", json::object(), "S1", 3000);
  caller.join();
  server.join();
  EXPECT_EQ(first["method"], "First.one");
  EXPECT_EQ(second["method"], "Second.one");
}

TEST(DevToolsPipe, ErrorReplyAndTimeOutAndAbort) {
  TFakePeer peer;
  peer.Pipe->Start();
  std::thread server([&] {
    const json cmd = peer.ReadCommand();
    peer.WriteMessage(json({{"id", cmd["id"]}, {"error", {{"code", -32000}, {"message", "No target"}}}}).dump());
  });
  try {
    peer.Pipe->Call("Target.attachToTarget", json::object(), "", 3000);
    FAIL() << "no exception";
  } catch (const EDevToolsError& e) {
    EXPECT_EQ(e.Kind(), EDevToolsError::dek_Protocol);
    EXPECT_NE(std::string(e.what()).find("No target"), std::string::npos);
  }
  server.join();

  try {
    peer.Pipe->Call("Never.answered", json::object(), "", 50);
    FAIL() << "no exception";
  } catch (const EDevToolsError& e) {
    EXPECT_EQ(e.Kind(), EDevToolsError::dek_TimedOut);
  }

  std::atomic<bool> abort{false};
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    abort = true;
  });
  try {
    peer.Pipe->Call("Never.answered", json::object(), "", 10000, &abort);
    FAIL() << "no exception";
  } catch (const EDevToolsError& e) {
    EXPECT_EQ(e.Kind(), EDevToolsError::dek_Aborted);
  }
  aborter.join();
}

TEST(DevToolsPipe, EventsGoToTheirSessionOnly) {
  TEventLog browser, page, other; // outlive the pipe: it reports its end to them
  TFakePeer peer;
  peer.Pipe->Subscribe("", [&](const std::string& m, const json& p) { browser.Add(m, p); });
  peer.Pipe->Subscribe("PAGE", [&](const std::string& m, const json& p) { page.Add(m, p); });
  const uint64_t otherToken = peer.Pipe->Subscribe("OTHER", [&](const std::string& m, const json& p) { other.Add(m, p); });
  peer.Pipe->Unsubscribe(otherToken);
  peer.Pipe->Start();
  // A message cut in two writes, and an event for a session nobody listens to.
  const std::string event = json({{"method", "Page.loadEventFired"}, {"params", {{"t", 1}}}, {"sessionId", "PAGE"}}).dump();
  peer.Write(event.substr(0, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  peer.Write(event.substr(10) + std::string(1, '\0'));
  peer.WriteMessage(json({{"method", "Page.x"}, {"params", json::object()}, {"sessionId", "OTHER"}}).dump());
  peer.WriteMessage(json({{"method", "Target.targetCreated"}, {"params", {{"targetInfo", json::object()}}}}).dump());
  ASSERT_TRUE(page.WaitFor(1));
  ASSERT_TRUE(browser.WaitFor(1));
  EXPECT_EQ(page.Events[0].first, "Page.loadEventFired");
  EXPECT_EQ(page.Events[0].second["t"], 1);
  EXPECT_EQ(browser.Events[0].first, "Target.targetCreated");
  EXPECT_TRUE(other.Events.empty());
}

TEST(DevToolsPipe, BrokenSurrogateDoesNotLoseTheMessage) {
  TEventLog page;
  TFakePeer peer;
  peer.Pipe->Subscribe("P", [&](const std::string& m, const json& p) { page.Add(m, p); });
  peer.Pipe->Start();
  // A lone high surrogate, a lone low one, and a good pair next to an escaped backslash.
  peer.WriteMessage(R"({"method":"E","sessionId":"P","params":{"a":"x\ud800y","b":"\udc00","c":"\\ud83d\ude00\ud83d\ude00"}})");
  ASSERT_TRUE(page.WaitFor(1));
  EXPECT_EQ(page.Events[0].second["a"], "x\xEF\xBF\xBDy");
  EXPECT_EQ(page.Events[0].second["b"], "\xEF\xBF\xBD");
  EXPECT_EQ(page.Events[0].second["c"], "\\ud83d\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(DevToolsPipe, RepairSurrogateEscapes) {
  std::string text = R"("\ud800\u0041" "\ud83d\ude00" "\\ud800" "\udfff")";
  TDevToolsPipe::RepairSurrogateEscapes(text);
  EXPECT_EQ(text, R"("\ufffd\u0041" "\ud83d\ude00" "\\ud800" "\ufffd")");
}

TEST(DevToolsPipe, PeerGoneFailsPendingCallsAtOnce) {
  TEventLog page;
  TFakePeer peer;
  peer.Pipe->Subscribe("P", [&](const std::string& m, const json& p) { page.Add(m, p); });
  peer.Pipe->Start();
  std::thread closer([&] {
    peer.ReadCommand();
    peer.CloseOutput();
  });
  const auto started = std::chrono::steady_clock::now();
  try {
    peer.Pipe->Call("Page.navigate", json::object(), "P", 60000);
    FAIL() << "no exception";
  } catch (const EDevToolsError& e) {
    EXPECT_EQ(e.Kind(), EDevToolsError::dek_Closed);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)); // not the 60 s time-out
  closer.join();
  ASSERT_TRUE(page.WaitFor(1));
  EXPECT_EQ(page.Events[0].first, TDevToolsPipe::PipeClosedEvent);
  EXPECT_FALSE(peer.Pipe->IsOpen());
  EXPECT_EQ(peer.Pipe->CloseReason(), "The browser closed the connection");

  // After the end a command fails on the spot, also without waiting.
  bool called = false;
  peer.Pipe->Send("Any.thing", json::object(), "", [&](const TDevToolsReply& reply) {
    called = true;
    EXPECT_TRUE(reply.Closed);
  });
  EXPECT_TRUE(called);
  EXPECT_THROW(peer.Pipe->Call("Any.thing", json::object(), "", 5000), EDevToolsError);
}

TEST(DevToolsPipe, UnreadableReplyFailsItsCall) {
  TFakePeer peer;
  peer.Pipe->Start();
  std::thread server([&] {
    const json cmd = peer.ReadCommand();
    peer.WriteMessage("{\"id\":" + std::to_string(cmd["id"].get<int64_t>()) + ",\"result\":{\"broken\"");
  });
  EXPECT_THROW(peer.Pipe->Call("X.y", json::object(), "", 3000), EDevToolsError);
  server.join();
  EXPECT_TRUE(peer.Pipe->IsOpen());
}

TEST(DevToolsPipe, ManyThreadsCallAtOnce) {
  TFakePeer peer;
  peer.Pipe->Start();
  constexpr int Threads = 4, PerThread = 25;
  std::thread server([&] {
    for (int i = 0; i < Threads * PerThread; ++i) {
      const json cmd = peer.ReadCommand();
      peer.WriteMessage(json({{"id", cmd["id"]}, {"result", {{"echo", cmd["params"]["n"]}}}}).dump());
    }
  });
  std::atomic<int> good{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < Threads; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < PerThread; ++i) {
        const int n = t * 1000 + i;
        if (peer.Pipe->Call("Echo", {{"n", n}}, "", 5000)["echo"] == n)
          ++good;
      }
    });
  for (auto& c : callers)
    c.join();
  server.join();
  EXPECT_EQ(good.load(), Threads * PerThread);
}

} // namespace
