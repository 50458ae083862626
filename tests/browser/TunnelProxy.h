#pragma once
// A forward proxy on loopback that records the head of every request it gets (its first line, its
// User-Agent and Cookie headers): a plain request is answered by the proxy itself with the page made for
// its first line, or, made without a page maker, passed on to its target; a CONNECT is tunnelled to its
// target for real (loopback targets only). Beside it, a listener
// that records the head of every connection made to it (a WebSocket's opening request, say).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

struct TRecordedHead {
  std::string Line;      // "GET http://h/p HTTP/1.1", "CONNECT h:p HTTP/1.1"
  std::string UserAgent; // "" when none was sent
  std::string Cookie;
};

namespace tunnel_detail {

// The request head (up to the blank line) and whatever came after it; false when none came in time.
inline bool ReadHead(int fd, const std::atomic<bool>& stopping, std::string& head, std::string& rest) {
  std::string data;
  char buffer[4096];
  for (int waited = 0; waited < 10000 && !stopping.load();) {
    const size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = data.substr(0, end + 2);
      rest = data.substr(end + 4);
      return true;
    }
    pollfd readable{fd, POLLIN, 0};
    const int ready = poll(&readable, 1, 50);
    if (ready == 0) {
      waited += 50;
      continue;
    }
    const ssize_t n = ready > 0 ? recv(fd, buffer, sizeof buffer, 0) : -1;
    if (n <= 0)
      return false;
    data.append(buffer, static_cast<size_t>(n));
    // Not a request head (a TLS greeting, say): nothing to wait for.
    if (data[0] < 'A' || data[0] > 'Z')
      return false;
  }
  return false;
}

inline std::string Header(const std::string& head, const std::string& name) {
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (head.size() - at > name.size() && strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 &&
        head[at + name.size()] == ':') {
      size_t value = at + name.size() + 1;
      while (value < head.size() && head[value] == ' ')
        ++value;
      return head.substr(value, head.find("\r\n", value) - value);
    }
  }
  return "";
}

inline TRecordedHead Parse(const std::string& head) {
  return {head.substr(0, head.find("\r\n")), Header(head, "User-Agent"), Header(head, "Cookie")};
}

inline void SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    sent += static_cast<size_t>(n);
  }
}

// Heads recorded by a server of the test, and a wait for one.
class THeads {
public:
  void Add(TRecordedHead head) {
    std::lock_guard<std::mutex> guard(FLock);
    FHeads.push_back(std::move(head));
    FSignal.notify_all();
  }
  std::vector<TRecordedHead> All() {
    std::lock_guard<std::mutex> guard(FLock);
    return FHeads;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    FHeads.clear();
  }
  // Waits until a head whose first line starts with `line` has come; false at the deadline.
  bool Wait(const std::string& line, int timeoutMs = 20000) {
    std::unique_lock<std::mutex> guard(FLock);
    return FSignal.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& head : FHeads)
        if (head.Line.rfind(line, 0) == 0)
          return true;
      return false;
    });
  }

private:
  std::mutex FLock;
  std::condition_variable FSignal;
  std::vector<TRecordedHead> FHeads;
};

// Accepts connections on its own thread and hands each to a thread of its own; every thread ends soon
// after the server is destroyed.
class TServerBase {
public:
  TServerBase(const char* address, std::function<void(int client)> serve) : FServe(std::move(serve)) {
    FSocket = ListenOn(address, FPort);
    FThread = std::thread([this] {
      while (!FStopping.load()) {
        pollfd waiting{FSocket, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0)
          continue;
        const int client = accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
          continue;
        std::lock_guard<std::mutex> guard(FLock);
        FClients.emplace_back([this, client] {
          FServe(client);
          close(client);
        });
      }
    });
  }
  ~TServerBase() { Stop(); }
  void Stop() {
    if (FStopping.exchange(true))
      return;
    FThread.join();
    for (auto& client : FClients)
      client.join();
    close(FSocket);
  }
  int Port() const { return FPort; }
  const std::atomic<bool>& Stopping() const { return FStopping; }

private:
  std::function<void(int)> FServe;
  int FSocket = -1;
  int FPort = 0;
  std::atomic<bool> FStopping{false};
  std::thread FThread;
  std::mutex FLock;
  std::vector<std::thread> FClients;
};

} // namespace tunnel_detail

class THeadListener {
public:
  explicit THeadListener(const char* address)
      : FServer(address, [this](int client) {
          std::string head, rest;
          if (tunnel_detail::ReadHead(client, FServer.Stopping(), head, rest))
            Heads.Add(tunnel_detail::Parse(head));
        }) {}
  int Port() const { return FServer.Port(); }
  tunnel_detail::THeads Heads;

private:
  tunnel_detail::TServerBase FServer;
};

class TTunnelProxy {
public:
  using TPageMaker = std::function<std::string(const std::string& line)>;
  explicit TTunnelProxy(TPageMaker page = {})
      : FPage(std::move(page)), FServer("127.0.0.1", [this](int client) { Serve(client); }) {}
  ~TTunnelProxy() { FServer.Stop(); }
  int Port() const { return FServer.Port(); }
  std::string Server() const { return "http://127.0.0.1:" + std::to_string(Port()); }
  tunnel_detail::THeads Heads;

private:
  void Serve(int client) {
    using namespace tunnel_detail;
    std::string head, rest;
    if (!ReadHead(client, FServer.Stopping(), head, rest))
      return;
    const TRecordedHead recorded = Parse(head);
    Heads.Add(recorded);
    const bool tunnel = recorded.Line.rfind("CONNECT ", 0) == 0;
    if (!tunnel && FPage) {
      const std::string page = FPage(recorded.Line);
      SendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                          "\r\nConnection: close\r\n\r\n" + page);
      return;
    }
    // "CONNECT host:port HTTP/1.1", or "GET http://host:port/path HTTP/1.1" passed on as "GET /path HTTP/1.1".
    std::string target;
    if (tunnel) {
      target = recorded.Line.substr(8, recorded.Line.find(' ', 8) - 8);
    } else {
      const size_t scheme = recorded.Line.find(" http://");
      const size_t hostAt = scheme == std::string::npos ? std::string::npos : scheme + 8;
      const size_t pathAt = hostAt == std::string::npos ? std::string::npos : recorded.Line.find('/', hostAt);
      if (pathAt == std::string::npos) {
        SendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      target = recorded.Line.substr(hostAt, pathAt - hostAt);
      head = recorded.Line.substr(0, scheme + 1) + head.substr(pathAt);
    }
    const size_t colon = target.rfind(':');
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (colon == std::string::npos || inet_pton(AF_INET, target.substr(0, colon).c_str(), &in.sin_addr) != 1 ||
        (ntohl(in.sin_addr.s_addr) >> 24) != 127 ||
        connect(upstream, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
      SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      close(upstream);
      return;
    }
    if (tunnel)
      SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    else
      SendAll(upstream, head + "\r\n");
    SendAll(upstream, rest);
    char buffer[16384];
    while (!FServer.Stopping().load()) {
      pollfd both[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (poll(both, 2, 50) <= 0)
        continue;
      bool ended = false;
      for (int i = 0; i < 2; ++i) {
        if (!both[i].revents)
          continue;
        const ssize_t n = recv(both[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ended = true;
          break;
        }
        SendAll(both[1 - i].fd, std::string(buffer, static_cast<size_t>(n)));
      }
      if (ended)
        break;
    }
    close(upstream);
  }

  TPageMaker FPage;
  tunnel_detail::TServerBase FServer;
};

// A page that opens a WebSocket to one listener of its own (on 127.0.0.2) and shows an image from an https
// address of another (on 127.0.0.3): through an HTTP proxy both are tunnels, asked for with CONNECT. Its
// address names both ports; a tunnel proxy answers it with TunnelPage.
class TTunnelCase {
public:
  std::string PageURL() const {
    return "http://127.0.0.1/tunnels?ws=" + std::to_string(Socket.Port()) + "&tls=" + std::to_string(Secure.Port());
  }
  // Waits for both tunnels through the proxy and the WebSocket's opening request at its listener.
  bool WaitTunnels(TTunnelProxy& proxy, int timeoutMs = 20000) {
    return proxy.Heads.Wait(SocketConnect(), timeoutMs) && proxy.Heads.Wait(SecureConnect(), timeoutMs) &&
           Socket.Heads.Wait("GET /socket", timeoutMs);
  }
  // What the proxy and the WebSocket's listener got for this case: its page, its tunnels, the socket.
  std::vector<TRecordedHead> Heads(TTunnelProxy& proxy) {
    std::vector<TRecordedHead> heads;
    for (const auto& head : proxy.Heads.All())
      if (head.Line.rfind("GET " + PageURL() + " ", 0) == 0 || head.Line.rfind(SocketConnect(), 0) == 0 ||
          head.Line.rfind(SecureConnect(), 0) == 0)
        heads.push_back(head);
    for (const auto& head : Socket.Heads.All())
      heads.push_back(head);
    return heads;
  }
  THeadListener Socket{"127.0.0.2"};
  THeadListener Secure{"127.0.0.3"};

private:
  std::string SocketConnect() const { return "CONNECT 127.0.0.2:" + std::to_string(Socket.Port()) + " "; }
  std::string SecureConnect() const { return "CONNECT 127.0.0.3:" + std::to_string(Secure.Port()) + " "; }
};

inline std::string TunnelPage(const std::string& line) {
  const size_t ws = line.find("/tunnels?ws=");
  const size_t tls = line.find("&tls=");
  if (ws == std::string::npos || tls == std::string::npos)
    return "<!DOCTYPE html><html><body>proxy</body></html>";
  const std::string socketPort = line.substr(ws + 12, tls - ws - 12);
  const std::string securePort = line.substr(tls + 5, line.find(' ', tls) - tls - 5);
  return "<!DOCTYPE html><html><body><p>tunnels</p><img src=\"https://127.0.0.3:" + securePort +
         "/image.png\"><script>new WebSocket('ws://127.0.0.2:" + socketPort + "/socket');</script></body></html>";
}
