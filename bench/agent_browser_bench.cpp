// What a browser of its own costs for each agent that pages behind a proxy use: the engine is started
// on a fresh profile, then a proxy context is asked for under each of N agents (each starts a browser
// with that agent). It prints one JSON line: the engine's start and its memory, and per agent browser
// the time its first context took and the memory of its processes (proportional set size and private
// pages of the whole process group, with no page open), then the time the engine took to shut
// everything down.
//
//   agent_browser_bench [--agents N]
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

#include "Browser.Engine.h"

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

int main(int argc, char** argv) {
  int agents = 3;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--agents")
      agents = std::max(1, std::atoi(argv[i + 1]));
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
  std::vector<TBrowserEngine::TContext> held; // a page would hold its context
  for (int i = 0; i < agents; ++i) {
    const std::string agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" +
                              std::to_string(110 + i) + ".0.0.0 Safari/537.36";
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
