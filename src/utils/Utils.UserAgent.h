#pragma once
// Browser user-agent texts, and a random desktop one for requests that should not all look alike.
#include <array>
#include <string>
#include <string_view>

#include "Utils.Wrapper.h"

// Chrome-based desktop browsers: 54 on Windows, 7 on macOS, 2 on Linux and, last, one Android WebView
// agent. Stored exactly as browsers send them (a few end abruptly, as seen in the wild); none names a
// headless browser, which sites refuse as a robot.
extern const std::array<std::string_view, 64> DesktopUserAgents;

// One of the desktop agents, drawn uniformly from all but the last (the Android WebView agent).
std::string RandomUserAgent(TQoroRandom& random = GetQoroRandom());
