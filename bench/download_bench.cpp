// Download throughput: small pages per second through the download distributer and its workers, each
// worker with its own HTTP client, against a local server of 50 hosts (127.0.0.1 to 127.0.0.50; the whole
// of 127/8 is loopback on Linux). URLs enter the task's URL cache (depth 100, duplicates dropped) in
// round-robin host order, exactly as a crawl task feeds them; pages leave into a counting sink.
//
// BM_Download/W: W workers, the server answers at once: what the client, the workers and the routing cost.
// BM_DownloadLatency/W: the server waits 5 ms before each answer, as a remote site would: throughput
// should grow with the workers up to the number of hosts.
//
// The server is a few lines of plain sockets below: one listener per address and one thread per connection.
// Every host is fetched by one worker at a time, so a host has at most one request in flight.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "../tests/crawl/CrawlTestOrigins.h"
#include "BenchHttp.h"
#include "DataProcess.DownloadPage.Distributer.h"

namespace {

constexpr int HostCount = 50;

// One listener per 127.0.0.x address; every connection gets a thread of its own that answers its
// requests in turn (keep-alive), which for a few connections per host is as fast as a server gets.
class TLoopbackHosts {
public:
  explicit TLoopbackHosts(int delayMs) : FDelayMs(delayMs) {
    for (int i = 0; i < HostCount; ++i) {
      const std::string address = "127.0.0." + std::to_string(i + 1);
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in where{};
      where.sin_family = AF_INET;
      where.sin_port = 0;
      ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
      socklen_t length = sizeof where;
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 128) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0)
        throw std::runtime_error("cannot listen on " + address);
      FListeners.push_back(fd);
      FBases.push_back("http://" + address + ":" + std::to_string(ntohs(where.sin_port)));
      FThreads.emplace_back([this, fd] { Accept(fd); });
    }
  }
  ~TLoopbackHosts() {
    FStopping = true;
    for (int fd : FListeners)
      ::shutdown(fd, SHUT_RDWR);
    for (auto& thread : FThreads)
      thread.join();
    // No connection is accepted any more; the live ones are woken and joined without the lock, which each
    // takes to close its descriptor.
    std::vector<std::unique_ptr<TConnection>> connections;
    {
      std::lock_guard<std::mutex> guard(FLock);
      for (auto& connection : FConnections)
        if (!connection->Done)
          ::shutdown(connection->Fd, SHUT_RDWR);
      connections.swap(FConnections);
    }
    for (auto& connection : connections)
      connection->Thread.join();
    for (int fd : FListeners)
      ::close(fd);
  }
  const std::string& Base(size_t host) const { return FBases[host % FBases.size()]; }
  // Connections accepted so far (a client that keeps its connections makes few).
  int64_t Accepted() const { return FAccepted.load(); }

private:
  void Accept(int listener) {
    while (!FStopping) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      ++FAccepted;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> guard(FLock);
      if (FStopping) {
        ::close(fd);
        return;
      }
      // Connections the client has closed are reaped here, so a long run keeps only the live ones.
      for (auto it = FConnections.begin(); it != FConnections.end();) {
        if ((*it)->Done) {
          (*it)->Thread.join();
          it = FConnections.erase(it);
        } else {
          ++it;
        }
      }
      auto connection = std::make_unique<TConnection>();
      connection->Fd = fd;
      TConnection* raw = connection.get();
      connection->Thread = std::thread([this, raw] {
        Serve(raw->Fd);
        std::lock_guard<std::mutex> lock(FLock);
        ::close(raw->Fd);
        raw->Done = true;
      });
      FConnections.push_back(std::move(connection));
    }
  }

  struct TConnection {
    int Fd = -1;
    bool Done = false; // under FLock: the descriptor is closed
    std::thread Thread;
  };

  void Serve(int fd) {
    std::string pending, path;
    while (ReadRequestPath(fd, pending, path)) {
      if (FDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(FDelayMs));
      // The page's path names its title.
      const std::string body = "<html><head><title>Page " + path +
                               "</title></head><body><p>contact: info@example.test</p><a href=\"/p/1\">next</a></body></html>";
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\n\r\n" + body;
      if (!SendAll(fd, answer))
        return;
    }
  }

  const int FDelayMs;
  std::atomic<bool> FStopping{false};
  std::atomic<int64_t> FAccepted{0};
  std::vector<int> FListeners;
  std::vector<std::string> FBases;
  std::vector<std::thread> FThreads;
  std::mutex FLock;
  std::vector<std::unique_ptr<TConnection>> FConnections;
};

// Counts pages and wakes the waiter when the expected number has arrived.
class TPageCounter final : public IDataCacheInput<THTMLPage> {
public:
  void AddData(std::vector<std::unique_ptr<THTMLPage>>&& items) override {
    const std::vector<std::unique_ptr<THTMLPage>> batch(std::move(items));
    std::lock_guard<std::mutex> guard(FLock);
    FCount += static_cast<int64_t>(batch.size());
    FChanged.notify_all();
  }
  void WaitFor(int64_t count) {
    std::unique_lock<std::mutex> guard(FLock);
    FChanged.wait(guard, [&] { return FCount >= count; });
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int64_t FCount = 0;
};

void RunDownload(benchmark::State& state, int delayMs) {
  RegisterTestOrigins();
  const int workers = static_cast<int>(state.range(0));
  const int64_t pagesPerIteration = delayMs > 0 ? 100 * workers + 200 : 4000;
  TLoopbackHosts hosts(delayMs);
  auto urls = TDataCache<TURL>::Create("", "");
  urls->InitCache();
  auto pages = std::make_shared<TPageCounter>();
  TDownloadPageDistributer distributer([] { return std::make_unique<TDownloadPage>(std::make_shared<TQoroHTTPClient>(60000)); });
  distributer.RegisterInputData(urls);
  distributer.RegisterOutputData(pages);
  TDownloadPageParam param;
  param.SetThreadCount(workers);
  param.SetNetTimeOut(10000);
  distributer.SetParam(param);
  distributer.Start();

  const TTestSearchOrigin origin("http://engine.test/?q=k", "result", "kw", "set_Bing");
  int64_t next = 0;
  for (auto _ : state) {
    const int64_t end = next + pagesPerIteration;
    for (int64_t i = next; i < end; i += 50) {
      std::vector<std::unique_ptr<TURL>> batch;
      for (int64_t j = i; j < std::min(end, i + 50); ++j)
        batch.push_back(std::make_unique<TURL>(hosts.Base(static_cast<size_t>(j)) + "/p/" + std::to_string(j), "link", origin, 1));
      urls->AddData(std::move(batch));
    }
    pages->WaitFor(end);
    next = end;
  }
  urls->ShutDown();
  distributer.Stop();
  state.SetItemsProcessed(next);
  state.counters["errors"] = static_cast<double>(distributer.ErrorAmount());
  state.counters["conn_per_page"] = static_cast<double>(hosts.Accepted()) / static_cast<double>(std::max<int64_t>(next, 1));
}

void BM_Download(benchmark::State& state) { RunDownload(state, 0); }
void BM_DownloadLatency(benchmark::State& state) { RunDownload(state, 5); }

} // namespace

BENCHMARK(BM_Download)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(50)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DownloadLatency)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(50)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
