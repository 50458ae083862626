#pragma once
// What a browser asked of the network, from the log it writes with "--log-net-log=FILE": every host name it
// looked up (requests to its resolver and its own name-server transactions, probes included) and every
// address it connected to. Read once the browser has ended.
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "TestSupport.h"

// The browser switch that writes the log to file.
inline std::string NetLogSwitch(const std::filesystem::path& file) { return "--log-net-log=" + file.string(); }

// The hosts (names and addresses, without scheme and port) of the log: the names handed to the browser's
// resolver, the names of its own name-server transactions and the addresses of its TCP connections. (Its
// UDP sockets that only find a route, sending nothing, are no traffic.) A log that cannot be read gives
// "<unreadable log>".
inline std::set<std::string> NetLogHosts(const std::filesystem::path& file) {
  std::set<std::string> hosts;
  if (!std::filesystem::exists(file))
    return hosts;
  // A browser killed at its end leaves the list of events open: it is closed after its last whole event.
  std::string text = ReadFileBytes(file);
  nlohmann::json log = nlohmann::json::parse(text, nullptr, false);
  if (log.is_discarded()) {
    const size_t lastWhole = text.rfind("},\n");
    if (lastWhole != std::string::npos)
      log = nlohmann::json::parse(text.substr(0, lastWhole + 1) + "]}", nullptr, false);
  }
  if (!log.is_object() || !log.contains("constants") || !log.contains("events"))
    return {"<unreadable log>"};
  const nlohmann::json& types = log["constants"].value("logEventTypes", nlohmann::json::object());
  const std::map<int, std::string> wanted = {{types.value("HOST_RESOLVER_MANAGER_REQUEST", -1), "host"},
                                             {types.value("DNS_TRANSACTION", -1), "hostname"},
                                             {types.value("TCP_CONNECT_ATTEMPT", -1), "address"}};
  for (const auto& event : log["events"]) {
    const auto kind = wanted.find(event.value("type", -2));
    if (kind == wanted.end() || !event.contains("params"))
      continue;
    std::string host = event["params"].value(kind->second, std::string());
    if (const size_t scheme = host.find("://"); scheme != std::string::npos)
      host.erase(0, scheme + 3);
    if (!host.empty() && host.front() == '[')
      host = host.substr(1, host.find(']') - 1);
    else if (const size_t port = host.rfind(':'); port != std::string::npos && host.find(':') == port)
      host.erase(port);
    // A name the test's resolver rules turn into a failure at once.
    if (!host.empty() && host.front() != '~')
      hosts.insert(host);
  }
  return hosts;
}

// The hosts of the log that are not among allowed.
inline std::set<std::string> NetLogHostsBut(const std::filesystem::path& file, const std::set<std::string>& allowed) {
  std::set<std::string> others;
  for (const std::string& host : NetLogHosts(file))
    if (!allowed.count(host))
      others.insert(host);
  return others;
}
