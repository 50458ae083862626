#include "uEncapsulatedBrowser.h"

#include <atomic>

#include "Utils.Chromium.h"

namespace {
std::atomic<bool> GCEFContextReady{false};
} // namespace

void InitCEFApp(TBrowserEngineSettings& app) {
  app.WindowlessRenderingEnabled = true;
  app.BlinkSettings = "hideScrollbars";
  app.DisableReadingFromCanvas = true;
  app.DisableImageLoading = false;
  app.OnContextInitialized = [] { GCEFContextReady = true; };
}

bool CEFContextReady() { return GCEFContextReady.load(); }

void SetCEFDisableImageLoading(bool value) {
  if (auto engine = GlobalCEFApp())
    engine->SetImageLoadingDisabled(value);
}
