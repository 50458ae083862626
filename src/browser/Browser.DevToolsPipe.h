#pragma once
// Our client of the browser's DevTools protocol over a pair of pipes (the browser started with
// --remote-debugging-pipe reads commands on its descriptor 3 and writes replies and events on 4).
//
// Wire format: one JSON object per message, each ended by a NUL byte. A command carries an "id" and is
// answered by a reply with the same "id" ("result" or "error"); events carry "method" and "params".
// Commands and events of a page travel on a flat session: they carry its "sessionId".
//
// One reader thread parses what arrives, completes replies and hands events to the subscribers of their
// session; it never waits on anything else. One writer thread sends what Send() queued, so Send() never
// blocks and may be called from any thread, the reader's handlers included.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A command that failed: an error reply of the browser, no reply in time, or the connection gone.
class EDevToolsError : public std::runtime_error {
public:
  enum TKind { dek_Protocol, dek_TimedOut, dek_Closed, dek_Aborted };
  EDevToolsError(TKind kind, const std::string& message) : std::runtime_error(message), FKind(kind) {}
  TKind Kind() const { return FKind; }

private:
  TKind FKind;
};

struct TDevToolsReply {
  bool Ok = false;
  nlohmann::json Result;     // the "result" object of a good reply
  std::string Error;         // the error text otherwise ("Connection closed", the browser's message)
  bool Closed = false;       // the reply never came because the connection ended
};

class TDevToolsPipe {
public:
  using TEventHandler = std::function<void(const std::string& method, const nlohmann::json& params)>;
  using TReplyHandler = std::function<void(const TDevToolsReply& reply)>;

  // Delivered to every subscriber, once, when the connection ends (params: {"reason": text}).
  static constexpr const char* PipeClosedEvent = "Qoro.pipeClosed";

  // Takes over the descriptors: commands are written to writeFd, messages read from readFd. The
  // optional diagnosticFd (the browser's standard error) is read as well; its last bytes are kept.
  TDevToolsPipe(int writeFd, int readFd, int diagnosticFd = -1);
  ~TDevToolsPipe();
  TDevToolsPipe(const TDevToolsPipe&) = delete;
  TDevToolsPipe& operator=(const TDevToolsPipe&) = delete;

  void Start();
  // Ends the connection: pending commands fail at once, subscribers get PipeClosedEvent, the threads
  // end (they are joined unless Close runs on one of them). Idempotent; never waits on the peer.
  void Close(const std::string& reason = "Connection closed");
  bool IsOpen() const { return !FClosed.load(); }
  std::string CloseReason() const;
  // The last few kilobytes the browser wrote to its standard error.
  std::string DiagnosticTail() const;

  // Queues a command; never blocks. onReply (may be empty) runs on the reader thread when the reply
  // comes, or at once on this thread when the connection is already closed. Returns the command id.
  int64_t Send(const std::string& method, nlohmann::json params = nlohmann::json::object(),
               const std::string& sessionId = "", TReplyHandler onReply = {});
  // Sends and waits for the reply's result. Throws EDevToolsError on an error reply, after timeoutMs,
  // when the connection ends, or when *abort becomes true (checked every few milliseconds).
  // Must not be called on the reader thread.
  nlohmann::json Call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                      const std::string& sessionId = "", int timeoutMs = 10000,
                      const std::atomic<bool>* abort = nullptr);

  // Events of one session ("" = the browser's own events). The handler runs on the reader thread and
  // must not block. Returns a token for Unsubscribe.
  uint64_t Subscribe(const std::string& sessionId, TEventHandler handler);
  void Unsubscribe(uint64_t token);

  bool OnReaderThread() const { return std::this_thread::get_id() == FReaderId.load(); }

  // Unpaired UTF-16 surrogate escapes (\ud800 without its partner) become \ufffd, so that a page text
  // with a broken character cannot make the whole message unreadable.
  static void RepairSurrogateEscapes(std::string& json);

private:
  struct TSubscriber {
    uint64_t Token;
    std::shared_ptr<TEventHandler> Handler;
  };

  void ReaderLoop();
  void WriterLoop();
  void HandleMessage(std::string& text);
  void Dispatch(const nlohmann::json& message);
  void JoinThreads(bool detachOwn);

  int FWriteFd;
  int FReadFd;
  int FDiagnosticFd;
  int FWakeFd = -1; // eventfd that wakes the reader's poll on Close

  std::thread FReader;
  std::thread FWriter;
  std::atomic<std::thread::id> FReaderId{};
  std::atomic<std::thread::id> FWriterId{};
  std::atomic<bool> FClosed{false};
  std::atomic<bool> FStarted{false};
  std::mutex FJoinLock;

  mutable std::mutex FLock; // pending replies, subscribers, the outgoing queue, the close reason
  std::condition_variable FWriterSignal;
  std::deque<std::string> FOutgoing;
  std::map<int64_t, TReplyHandler> FPending;
  std::map<std::string, std::vector<TSubscriber>> FSubscribers;
  int64_t FNextId = 1;
  uint64_t FNextToken = 1;
  std::string FCloseReason;
  bool FClosedNotified = false;

  mutable std::mutex FDiagLock;
  std::string FDiagnostic;

  std::string FInbox; // reader thread only
};
