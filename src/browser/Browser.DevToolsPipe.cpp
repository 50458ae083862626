#include "Browser.DevToolsPipe.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Project.Log.h"
#include "Utils.TextCodec.h"
#include "Utils.ThreadName.h"

using nlohmann::json;

namespace {

constexpr size_t MaxMessageBytes = size_t(512) << 20; // far above the browser's own send limit
constexpr size_t DiagnosticKeepBytes = 8192;

void SetNonBlocking(int fd) {
  if (fd < 0)
    return;
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0)
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The code unit of a \uXXXX escape at pos (pointing at the backslash), or -1.
int EscapeUnit(const std::string& s, size_t pos) {
  if (pos + 6 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u')
    return -1;
  int value = 0;
  const char* digits = s.data() + pos + 2;
  const auto [end, error] = std::from_chars(digits, digits + 4, value, 16);
  return error == std::errc() && end == digits + 4 ? value : -1;
}

// The id of a reply that could not be parsed, read from its start ({"id":123,...}), or -1.
int64_t LeadingId(const std::string& text) {
  static const std::string prefix = "{\"id\":";
  if (text.compare(0, prefix.size(), prefix) != 0)
    return -1;
  int64_t id = 0;
  size_t i = prefix.size();
  if (i >= text.size() || text[i] < '0' || text[i] > '9')
    return -1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && id < (int64_t(1) << 50); ++i)
    id = id * 10 + (text[i] - '0');
  return id;
}

} // namespace

TDevToolsPipe::TDevToolsPipe(int writeFd, int readFd, int diagnosticFd)
    : FWriteFd(writeFd), FReadFd(readFd), FDiagnosticFd(diagnosticFd) {
  SetNonBlocking(FWriteFd);
  SetNonBlocking(FReadFd);
  SetNonBlocking(FDiagnosticFd);
  FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TDevToolsPipe::~TDevToolsPipe() {
  Close("Connection closed");
  JoinThreads(true);
  for (int fd : {FWriteFd, FReadFd, FDiagnosticFd, FWakeFd})
    if (fd >= 0)
      close(fd);
}

void TDevToolsPipe::JoinThreads(bool detachOwn) {
  // The two threads never join each other (both may be closing at once): only an outside thread joins.
  const auto self = std::this_thread::get_id();
  if (!detachOwn && (self == FReaderId.load() || self == FWriterId.load()))
    return;
  std::lock_guard<std::mutex> guard(FJoinLock);
  for (std::thread* t : {&FReader, &FWriter}) {
    if (!t->joinable())
      continue;
    if (t->get_id() != std::this_thread::get_id())
      t->join();
    else if (detachOwn)
      t->detach();
  }
}

void TDevToolsPipe::Start() {
  if (FStarted.exchange(true))
    return;
  // A Close on another thread may be joining at this moment: it sees both threads or neither.
  std::lock_guard<std::mutex> guard(FJoinLock);
  FWriter = std::thread([this] {
    SetThreadName("devtools write");
    WriterLoop();
  });
  FReader = std::thread([this] {
    SetThreadName("devtools read");
    ReaderLoop();
  });
}

std::string TDevToolsPipe::CloseReason() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FCloseReason;
}

std::string TDevToolsPipe::DiagnosticTail() const {
  std::lock_guard<std::mutex> guard(FDiagLock);
  return FDiagnostic;
}

void TDevToolsPipe::Close(const std::string& reason) {
  std::map<int64_t, TReplyHandler> pending;
  std::vector<std::shared_ptr<TEventHandler>> subscribers;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FClosed.load()) {
      FClosed = true;
      FCloseReason = reason;
    }
    pending.swap(FPending);
    FOutgoing.clear();
    if (!FClosedNotified) {
      FClosedNotified = true;
      for (const auto& [session, list] : FSubscribers)
        for (const auto& sub : list)
          subscribers.push_back(sub.Handler);
    }
  }
  FWriterSignal.notify_all();
  if (FWakeFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(FWakeFd, &one, sizeof one);
  }

  // Subscribers hear of the end before the failed commands do, so that whoever waited on a command
  // finds the reason already recorded.
  TDevToolsReply closed;
  closed.Closed = true;
  closed.Error = CloseReason();
  const json params = {{"reason", closed.Error}};
  for (const auto& handler : subscribers) {
    try {
      (*handler)(PipeClosedEvent, params);
    } catch (const std::exception& e) {
      QoroLogWrapper::Error(std::string("DevTools event handler: ") + e.what());
    }
  }
  for (auto& [id, handler] : pending) {
    try {
      if (handler)
        handler(closed);
    } catch (const std::exception& e) {
      QoroLogWrapper::Error(std::string("DevTools reply handler: ") + e.what());
    }
  }
  JoinThreads(false);
}

int64_t TDevToolsPipe::Send(const std::string& method, json params, const std::string& sessionId,
                            TReplyHandler onReply) {
  json message = json::object();
  int64_t id;
  {
    std::unique_lock<std::mutex> guard(FLock);
    id = FNextId++;
    if (FClosed.load()) {
      guard.unlock();
      if (onReply) {
        TDevToolsReply closed;
        closed.Closed = true;
        closed.Error = CloseReason();
        onReply(closed);
      }
      return id;
    }
    message["id"] = id;
    message["method"] = method;
    message["params"] = params.is_null() ? json::object() : std::move(params);
    if (!sessionId.empty())
      message["sessionId"] = sessionId;
    std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    text.push_back('\0');
    if (onReply)
      FPending.emplace(id, std::move(onReply));
    FOutgoing.push_back(std::move(text));
  }
  FWriterSignal.notify_one();
  return id;
}

json TDevToolsPipe::Call(const std::string& method, json params, const std::string& sessionId, int timeoutMs,
                         const std::atomic<bool>* abort) {
  if (OnReaderThread())
    throw std::logic_error("TDevToolsPipe::Call on the reader thread: " + method);
  struct TWait {
    std::mutex Lock;
    std::condition_variable Signal;
    bool Done = false;
    TDevToolsReply Reply;
  };
  auto wait = std::make_shared<TWait>();
  const int64_t id = Send(method, std::move(params), sessionId, [wait](const TDevToolsReply& reply) {
    std::lock_guard<std::mutex> guard(wait->Lock);
    wait->Reply = reply;
    wait->Done = true;
    wait->Signal.notify_all();
  });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  std::unique_lock<std::mutex> guard(wait->Lock);
  while (!wait->Done) {
    const auto now = std::chrono::steady_clock::now();
    const bool aborted = abort && abort->load();
    if (now >= deadline || aborted) {
      guard.unlock();
      {
        std::lock_guard<std::mutex> pendingGuard(FLock);
        FPending.erase(id);
      }
      if (aborted)
        throw EDevToolsError(EDevToolsError::dek_Aborted, method + ": aborted");
      throw EDevToolsError(EDevToolsError::dek_TimedOut,
                           method + ": no reply within " + std::to_string(timeoutMs) + " ms");
    }
    auto slice = deadline - now;
    if (abort && slice > std::chrono::milliseconds(10))
      slice = std::chrono::milliseconds(10);
    wait->Signal.wait_for(guard, slice);
  }
  if (wait->Reply.Closed)
    throw EDevToolsError(EDevToolsError::dek_Closed, method + ": " + wait->Reply.Error);
  if (!wait->Reply.Ok)
    throw EDevToolsError(EDevToolsError::dek_Protocol, method + ": " + wait->Reply.Error);
  return std::move(wait->Reply.Result);
}

uint64_t TDevToolsPipe::Subscribe(const std::string& sessionId, TEventHandler handler) {
  std::lock_guard<std::mutex> guard(FLock);
  const uint64_t token = FNextToken++;
  FSubscribers[sessionId].push_back({token, std::make_shared<TEventHandler>(std::move(handler))});
  return token;
}

void TDevToolsPipe::Unsubscribe(uint64_t token) {
  std::lock_guard<std::mutex> guard(FLock);
  for (auto it = FSubscribers.begin(); it != FSubscribers.end(); ++it) {
    auto& list = it->second;
    for (auto sub = list.begin(); sub != list.end(); ++sub) {
      if (sub->Token == token) {
        list.erase(sub);
        if (list.empty())
          FSubscribers.erase(it);
        return;
      }
    }
  }
}

void TDevToolsPipe::RepairSurrogateEscapes(std::string& text) {
  static const char replacement[] = "\\ufffd";
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      ++i;
      continue;
    }
    const int unit = EscapeUnit(text, i);
    if (unit < 0) {
      i += 2; // another escape (\" \\ \n ...): skip it whole
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = EscapeUnit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;
        continue;
      }
      text.replace(i, 6, replacement);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      text.replace(i, 6, replacement);
    }
    i += 6;
  }
}

void TDevToolsPipe::WriterLoop() {
  FWriterId = std::this_thread::get_id();
  // A write to a browser that has gone must give EPIPE here, not end the whole program.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

  while (true) {
    std::string message;
    {
      std::unique_lock<std::mutex> guard(FLock);
      FWriterSignal.wait(guard, [this] { return FClosed.load() || !FOutgoing.empty(); });
      if (FClosed.load())
        return;
      message = std::move(FOutgoing.front());
      FOutgoing.pop_front();
    }
    size_t done = 0;
    while (done < message.size()) {
      if (FClosed.load())
        return;
      const ssize_t n = write(FWriteFd, message.data() + done, message.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{FWriteFd, POLLOUT, 0};
        poll(&p, 1, 50);
        continue;
      }
      Close(std::string("Cannot write to the browser: ") + std::strerror(errno));
      return;
    }
  }
}

void TDevToolsPipe::ReaderLoop() {
  FReaderId = std::this_thread::get_id();
  char buffer[65536];
  const auto readDiagnostic = [&]() -> bool {
    const ssize_t n = read(FDiagnosticFd, buffer, sizeof buffer);
    if (n > 0) {
      std::lock_guard<std::mutex> guard(FDiagLock);
      FDiagnostic.append(buffer, static_cast<size_t>(n));
      if (FDiagnostic.size() > DiagnosticKeepBytes)
        FDiagnostic.erase(0, FDiagnostic.size() - DiagnosticKeepBytes);
      return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  };
  bool diagnosticOpen = FDiagnosticFd >= 0;

  while (!FClosed.load()) {
    pollfd fds[3] = {{FReadFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}, {diagnosticOpen ? FDiagnosticFd : -1, POLLIN, 0}};
    const int r = poll(fds, 3, -1);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      Close(std::string("poll: ") + std::strerror(errno));
      return;
    }
    if (fds[1].revents)
      return;
    if (diagnosticOpen && fds[2].revents)
      diagnosticOpen = readDiagnostic();
    if (!fds[0].revents)
      continue;
    const ssize_t n = read(FReadFd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      Close(std::string("Cannot read from the browser: ") + std::strerror(errno));
      return;
    }
    if (n == 0) {
      // The browser has gone. What it said last on its standard error explains why: take it in before
      // anyone asks (bounded: the descriptor closes when the process ends).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (diagnosticOpen && std::chrono::steady_clock::now() < deadline) {
        pollfd p{FDiagnosticFd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0)
          diagnosticOpen = readDiagnostic();
      }
      Close("The browser closed the connection");
      return;
    }
    size_t scanFrom = FInbox.size();
    FInbox.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    while (true) {
      const size_t end = FInbox.find('\0', scanFrom);
      if (end == std::string::npos)
        break;
      std::string message = FInbox.substr(start, end - start);
      start = end + 1;
      scanFrom = start;
      HandleMessage(message);
      if (FClosed.load())
        return;
    }
    FInbox.erase(0, start);
    if (FInbox.size() > MaxMessageBytes) {
      Close("A message from the browser is too large");
      return;
    }
  }
}

void TDevToolsPipe::HandleMessage(std::string& text) {
  if (text.empty())
    return;
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    RepairSurrogateEscapes(text);
    if (!TextCodec::IsValidUtf8(text))
      text = TextCodec::SanitizeUtf8(text);
    message = json::parse(text, nullptr, false);
  }
  if (message.is_discarded() || !message.is_object()) {
    QoroLogWrapper::Error("DevTools: unreadable message of " + std::to_string(text.size()) + " bytes");
    const int64_t id = LeadingId(text);
    if (id >= 0) {
      TReplyHandler handler;
      {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FPending.find(id);
        if (it != FPending.end()) {
          handler = std::move(it->second);
          FPending.erase(it);
        }
      }
      if (handler) {
        TDevToolsReply bad;
        bad.Error = "unreadable reply";
        handler(bad);
      }
    }
    return;
  }
  Dispatch(message);
}

void TDevToolsPipe::Dispatch(const json& message) {
  const auto idIt = message.find("id");
  if (idIt != message.end() && idIt->is_number_integer()) {
    TReplyHandler handler;
    {
      std::lock_guard<std::mutex> guard(FLock);
      auto it = FPending.find(idIt->get<int64_t>());
      if (it == FPending.end())
        return;
      handler = std::move(it->second);
      FPending.erase(it);
    }
    TDevToolsReply reply;
    const auto error = message.find("error");
    if (error != message.end()) {
      reply.Error = error->is_object() ? error->value("message", std::string("error")) : std::string("error");
      if (error->is_object() && error->contains("data") && (*error)["data"].is_string())
        reply.Error += " (" + (*error)["data"].get<std::string>() + ")";
    } else {
      reply.Ok = true;
      const auto result = message.find("result");
      reply.Result = result != message.end() ? *result : json::object();
    }
    try {
      handler(reply);
    } catch (const std::exception& e) {
      QoroLogWrapper::Error(std::string("DevTools reply handler: ") + e.what());
    }
    return;
  }

  const auto methodIt = message.find("method");
  if (methodIt == message.end() || !methodIt->is_string())
    return;
  const std::string session = message.value("sessionId", std::string());
  std::vector<std::shared_ptr<TEventHandler>> handlers;
  {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FSubscribers.find(session);
    if (it == FSubscribers.end())
      return;
    for (const auto& sub : it->second)
      handlers.push_back(sub.Handler);
  }
  static const json noParams = json::object();
  const auto paramsIt = message.find("params");
  const json& params = paramsIt != message.end() ? *paramsIt : noParams;
  const std::string& method = methodIt->get_ref<const std::string&>();
  for (const auto& handler : handlers) {
    try {
      (*handler)(method, params);
    } catch (const std::exception& e) {
      QoroLogWrapper::Error("DevTools event handler (" + method + "): " + e.what());
    }
  }
}
