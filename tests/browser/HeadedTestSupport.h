#pragma once
// Browser windows in tests: on the test display (a private Xvfb when there is no display), or headless
// through the same code when no display can be had.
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
