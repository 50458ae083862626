#pragma once
// Engine-wide settings of the program's off-screen browsers.
#include "Browser.Engine.h"

// Applies the off-screen browsers' engine settings and installs the "context ready" signal.
void InitCEFApp(TBrowserEngineSettings& app);
// True once an engine started with InitCEFApp has answered; never goes back to false.
bool CEFContextReady();
// Disables image loading for browser windows opened from now on (the login windows); the engine's own
// off-screen pages keep their setting.
void SetCEFDisableImageLoading(bool value);
