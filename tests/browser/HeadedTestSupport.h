#pragma once
// Browser windows in tests: on the tests' own display (a private Xvfb with openbox, never the user's), or
// headless through the same code when no Xvfb can be started. The browser is given that display; nothing
// else of the user's display reaches it (the test main removed it from the environment).
#include "Browser.HeadedSession.h"
#include "TestDisplay.h"

inline void UseTestDisplay() {
  THeadedSessionSettings settings;
  const std::string display = TestDisplay();
  settings.Headless = display.empty();
  if (!display.empty())
    settings.Environment = {"DISPLAY=" + display};
  settings.CloseTimeoutMs = 1000;
  SetHeadedSessionSettings(settings);
}
