// What it costs that every request of a page passes the page's agent (held by the browser until the agent
// lets it go, one round trip over the DevTools pipe each): a page with 100 subresources (40 images, 30
// scripts, 30 style sheets, none cached) on a local server, loaded in a page of the headless engine as the
// off-screen browser sets it up (page and network domains on), with and without the agent.
//
//   build/bench/page_agent_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// Arguments: the agent (0 none: requests go out unheld; 1 the agent, the browser's own agent; 2 the agent,
// a Chrome-on-Windows task agent; 3 the agent, a Firefox task agent; 4 no agent, but the browser's request
// interception on with a pattern that holds none of the page's requests) and the number of pages loading
// at once on the one engine (their requests share its pipe). "held/page": requests held per page load.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchHttp.h"
#include "Browser.Engine.h"
#include "Browser.PageAgent.h"

using nlohmann::json;

namespace {

constexpr int Images = 40, Scripts = 30, Sheets = 30;

// A server on 127.0.0.1: "/page?i=N" names 100 subresources, each answered small and not to be stored.
class TSubresourceSite {
public:
  TSubresourceSite() {
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(FSocket, 128) != 0 || getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the bench site cannot listen");
    FPort = ntohs(address.sin_port);
    std::thread([this] {
      while (true) {
        const int client = accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
          continue;
        std::thread([this, client] { Serve(client); }).detach();
      }
    }).detach();
  }
  std::string PageURL(long n) const { return "http://127.0.0.1:" + std::to_string(FPort) + "/page?i=" + std::to_string(n); }
  long Subresources() const { return FSubresources.load(); }

private:
  void Serve(int client) {
    std::string pending, path;
    while (ReadRequestPath(client, pending, path)) {
      std::string type = "text/html", body;
      const std::string query = path.substr(path.find('?') == std::string::npos ? path.size() : path.find('?'));
      if (path.rfind("/page", 0) == 0) {
        body = "<!DOCTYPE html><html><head>";
        for (int i = 0; i < Sheets; ++i)
          body += "<link rel=\"stylesheet\" href=\"/css/" + std::to_string(i) + query + "\">";
        body += "</head><body><p>page</p>";
        for (int i = 0; i < Images; ++i)
          body += "<img src=\"/img/" + std::to_string(i) + query + "\">";
        for (int i = 0; i < Scripts; ++i)
          body += "<script src=\"/js/" + std::to_string(i) + query + "\"></script>";
        body += "</body></html>";
      } else {
        ++FSubresources;
        if (path.rfind("/img/", 0) == 0) {
          type = "image/gif";
          body = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                             "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                             43);
        } else if (path.rfind("/js/", 0) == 0) {
          type = "text/javascript";
          body = "window.n = (window.n || 0) + 1;";
        } else {
          type = "text/css";
          body = "p { margin: 1px; }";
        }
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n\r\n" + body;
      if (!SendAll(client, answer))
        break;
    }
    close(client);
  }

  int FSocket = -1;
  int FPort = 0;
  std::atomic<long> FSubresources{0};
};

struct TPage {
  std::string Target, Session;
  std::shared_ptr<TPageAgent> Agent;
  uint64_t Token = 0;
};

class TBench {
public:
  TBench() {
    TBrowserEngineSettings settings;
    settings.Cache = (std::filesystem::temp_directory_path() / ("qoro-page-agent-bench-" + std::to_string(getpid()))).string();
    FProfile = settings.Cache;
    FEngine = std::make_shared<TBrowserEngine>(settings);
    if (!FEngine->Start()) {
      std::cerr << "the browser engine did not start: " << FEngine->LastErrorMessage() << "\n";
      std::exit(1);
    }
  }
  ~TBench() {
    FEngine->Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(FProfile, ec);
  }
  TSubresourceSite& Site() { return FSite; }
  long Paused() const { return FPaused.load(); }

  // A page as the off-screen browser sets it up; with the agent when agentKind > 0.
  TPage Open(int agentKind) {
    auto pipe = FEngine->Pipe();
    TPage page;
    page.Target = pipe->Call("Target.createTarget", {{"url", "about:blank"}}).value("targetId", std::string());
    page.Session = pipe->Call("Target.attachToTarget", {{"targetId", page.Target}, {"flatten", true}}).value("sessionId", std::string());
    page.Token = pipe->Subscribe(page.Session, [this](const std::string& method, const json&) {
      if (method == "Fetch.requestPaused")
        ++FPaused;
      if (method == "Page.loadEventFired") {
        std::lock_guard<std::mutex> guard(FLock);
        ++FLoaded;
        FSignal.notify_all();
      }
    });
    pipe->Call("Page.enable", json::object(), page.Session);
    pipe->Call("Network.enable", json::object(), page.Session);
    if (agentKind == 4)
      pipe->Call("Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}, {"resourceType", "CSPViolationReport"}}})}}, page.Session);
    if (agentKind > 0 && agentKind < 4) {
      static const std::string agents[] = {
          "",
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0"};
      page.Agent = std::make_shared<TPageAgent>(pipe, page.Session, TPageAgentOptions{});
      page.Agent->SetUp(agents[agentKind - 1]);
    }
    return page;
  }
  void Close(TPage& page) {
    auto pipe = FEngine->Pipe();
    if (page.Agent)
      page.Agent->Stop();
    pipe->Unsubscribe(page.Token);
    pipe->Call("Target.closeTarget", {{"targetId", page.Target}});
  }
  // Loads the next page in each of them at once and waits until every one has loaded.
  void Load(std::vector<TPage>& pages) {
    auto pipe = FEngine->Pipe();
    {
      std::lock_guard<std::mutex> guard(FLock);
      FLoaded = 0;
    }
    for (auto& page : pages)
      pipe->Send("Page.navigate", {{"url", FSite.PageURL(++FNext)}}, page.Session);
    std::unique_lock<std::mutex> guard(FLock);
    FSignal.wait(guard, [&] { return FLoaded >= pages.size(); });
  }

private:
  TSubresourceSite FSite;
  std::string FProfile;
  std::shared_ptr<TBrowserEngine> FEngine;
  std::mutex FLock;
  std::condition_variable FSignal;
  size_t FLoaded = 0;
  long FNext = 0;
  std::atomic<long> FPaused{0};
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

void BM_PageLoad(benchmark::State& state) {
  TBench& bench = Bench();
  std::vector<TPage> pages;
  for (int i = 0; i < state.range(1); ++i)
    pages.push_back(bench.Open(static_cast<int>(state.range(0))));
  bench.Load(pages); // warm: the connections and the engine's own first-load work
  const long before = bench.Site().Subresources();
  const long pausedBefore = bench.Paused();
  for (auto _ : state)
    bench.Load(pages);
  state.counters["subresources/page"] =
      static_cast<double>(bench.Site().Subresources() - before) / static_cast<double>(state.iterations() * pages.size());
  state.counters["held/page"] =
      static_cast<double>(bench.Paused() - pausedBefore) / static_cast<double>(state.iterations() * pages.size());
  for (auto& page : pages)
    bench.Close(page);
}
BENCHMARK(BM_PageLoad)
    ->ArgNames({"agent", "pages"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
