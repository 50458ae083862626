// What a browser of its own costs for each agent that pages behind a proxy use: the engine is started
// on a fresh profile, then a proxy context is asked for under each of N agents (each starts a browser
// with that agent). It prints one JSON line: the engine's start and its memory, and per agent browser
// the time its first context took and the memory of its processes (proportional set size and private
// pages of the whole process group, with no page open), then the time the engine took to shut
// everything down.
//
// With --pages each agent browser is given a page as a crawl gives it one instead: an off-screen browser
// behind a local proxy loads a page with a frame of its own site and one of another, a worker, a shared
// worker and a service worker, and the memory is taken with every agent's page open ("open") and again
// once the pages are closed and their processes gone ("idle", the agent browsers still running).
//
//   agent_browser_bench [--agents N] [--pages]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "AgentReportSite.h"
#include "Browser.Engine.h"
#include "TunnelProxy.h"
#include "uCEFBrowserThread.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

struct TMemory {
  double Pss = 0;     // proportional set size, MiB
  double Private = 0; // pages of the group's processes alone (what ending the group frees), MiB
};

// The memory of every process in the group.
TMemory GroupMemory(pid_t group) {
  long pss = 0, own = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line))
      continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid, pgrp;
    if (!(rest >> state >> ppid >> pgrp) || pgrp != group)
      continue;
    std::ifstream rollup(entry.path() / "smaps_rollup");
    while (std::getline(rollup, line))
      if (line.rfind("Pss:", 0) == 0)
        pss += std::atol(line.c_str() + 4);
      else if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
        own += std::atol(line.c_str() + line.find(':') + 1);
  }
  return {static_cast<double>(pss) / 1024.0, static_cast<double>(own) / 1024.0};
}

} // namespace

std::string Agent(int i) {
  return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" + std::to_string(110 + i) +
         ".0.0.0 Safari/537.36";
}

// Every agent's browser with a page of the report site open, then with the pages closed.
std::string WithPages(const std::shared_ptr<TBrowserEngine>& engine, int agents) {
  TTunnelProxy proxy; // passes every request on to its loopback target
  std::vector<std::unique_ptr<TAgentReportSite>> sites;
  std::vector<std::unique_ptr<TCEFBrowserThread>> browsers;
  auto reporters = TAgentReportSite::Reporters();
  reporters.erase("beacon");
  std::vector<double> loadMs;
  for (int i = 0; i < agents; ++i) {
    sites.push_back(std::make_unique<TAgentReportSite>());
    auto browser = std::make_unique<TCEFBrowserThread>(engine, "about:blank", 800, 600, 0, 1.0f);
    browser->SetProxy(TNetProxyItem("127.0.0.1", proxy.Port(), "", "", pt_HTTP));
    browser->SetUserAgent(Agent(i));
    const auto started = Clock::now();
    browser->Start();
    if (browser->WaitForStart(60000) != TCEFBrowserThread::ss_Ready)
      throw std::runtime_error("the page was not made");
    browser->LoadUrl(sites.back()->PageURL());
    if (!sites.back()->WaitReports(reporters, 60000))
      throw std::runtime_error("the page did not report:" + sites.back()->Missing(reporters));
    loadMs.push_back(Ms(started));
    browsers.push_back(std::move(browser));
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::vector<pid_t> pids = engine->AgentBrowserProcessIds();
  std::vector<TMemory> open;
  for (const pid_t pid : pids)
    open.push_back(GroupMemory(pid));
  browsers.clear();
  // The pages' renderers end a little after their pages.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::string perAgent;
  for (size_t i = 0; i < pids.size(); ++i) {
    const TMemory idle = GroupMemory(pids[i]);
    char item[300];
    std::snprintf(item, sizeof item,
                  "%s{\"page_ms\":%.0f,\"open_pss_mib\":%.1f,\"open_private_mib\":%.1f,\"idle_pss_mib\":%.1f,\"idle_private_mib\":%.1f}",
                  i ? "," : "", i < loadMs.size() ? loadMs[i] : 0.0, open[i].Pss, open[i].Private, idle.Pss, idle.Private);
    perAgent += item;
  }
  return perAgent;
}

int main(int argc, char** argv) {
  int agents = 3;
  bool pages = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--agents" && i + 1 < argc)
      agents = std::max(1, std::atoi(argv[++i]));
    else if (std::string(argv[i]) == "--pages")
      pages = true;
  char pattern[] = "/tmp/agent_browser_bench.XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = pattern;
  TBrowserEngineSettings settings;
  settings.Cache = (folder / "profile").string();
  auto engine = std::make_shared<TBrowserEngine>(settings);
  auto started = Clock::now();
  if (!engine->Start()) {
    std::fprintf(stderr, "%s\n", engine->LastErrorMessage().c_str());
    return 1;
  }
  const double engineStartMs = Ms(started);
  // Settled: the browser's helper processes are up.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const TMemory engineMemory = GroupMemory(engine->ProcessId());
  std::string perAgent;
  if (pages) {
    try {
      perAgent = WithPages(engine, agents);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      engine->Shutdown();
      std::filesystem::remove_all(folder);
      return 1;
    }
  }
  std::vector<TBrowserEngine::TContext> held; // a page would hold its context
  for (int i = 0; i < agents && !pages; ++i) {
    const std::string agent = Agent(i);
    started = Clock::now();
    held.push_back(engine->AcquireContext("http://127.0.0.1:9", agent));
    const double firstContextMs = Ms(started);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const pid_t pid = engine->AgentBrowserProcessIds().back();
    const TMemory memory = GroupMemory(pid);
    char item[200];
    std::snprintf(item, sizeof item, "%s{\"first_context_ms\":%.0f,\"pss_mib\":%.1f,\"private_mib\":%.1f}", i ? "," : "",
                  firstContextMs, memory.Pss, memory.Private);
    perAgent += item;
  }
  held.clear();
  started = Clock::now();
  engine->Shutdown();
  const double shutdownMs = Ms(started);
  std::filesystem::remove_all(folder);
  std::printf("{\"engine_start_ms\":%.0f,\"engine_pss_mib\":%.1f,\"engine_private_mib\":%.1f,\"agent_browsers\":[%s],"
              "\"shutdown_ms\":%.0f}\n",
              engineStartMs, engineMemory.Pss, engineMemory.Private, perAgent.c_str(), shutdownMs);
  return 0;
}
