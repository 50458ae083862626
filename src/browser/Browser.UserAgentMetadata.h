#pragma once
// What a browser says of itself besides its user agent: the client hints (the "Sec-CH-UA*" request
// headers and navigator.userAgentData) and navigator.platform. A page given an agent of another browser
// gets hints that agree with it, or none at all, never those of the browser that really runs.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// The client hints of the browser an agent names, as Emulation.setUserAgentOverride takes them
// ("userAgentMetadata"): brands and full versions as that browser lists them, its platform, platform
// version, architecture, bitness, model and whether it is a mobile. None for an agent that names no
// browser sending client hints (not based on Chromium 89 or later, or on an unknown platform).
std::optional<nlohmann::json> UserAgentMetadataFor(const std::string& agent);

// The parameters of Emulation.setUserAgentOverride for an agent: the agent, navigator.platform of its
// platform and its client hints. Without hints for the agent, none are sent (the browser sends its own
// only when no agent is given). An empty agent gives back the browser's own agent and hints.
nlohmann::json UserAgentOverrideParams(const std::string& agent);
