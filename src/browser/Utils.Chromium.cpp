#include "Utils.Chromium.h"

#include <atomic>
#include <mutex>
#include <unistd.h>

#include "Utils.Assert.h"

namespace {

std::mutex GEngineLock;
std::shared_ptr<TBrowserEngine> GEngine;
std::atomic<bool> GCEFInitialized{false};

} // namespace

std::shared_ptr<TBrowserEngine> GlobalCEFApp() {
  std::lock_guard<std::mutex> guard(GEngineLock);
  return GEngine;
}

TChromiumUtils::TChromiumUtils(TBrowserRuntimeSettings runtime) : FRequestsChecker(std::move(runtime)) {}

bool TChromiumUtils::CEFInstalled() const { return FRequestsChecker.CheckRequest(rm_Chromium); }

void TChromiumUtils::InstallCEF() const { FRequestsChecker.InstallRequest(rm_Chromium); }

bool TChromiumUtils::InitCEF(const std::function<void(TBrowserEngineSettings&)>& m_InitProc) {
  std::shared_ptr<TBrowserEngine> engine;
  {
    std::lock_guard<std::mutex> guard(GEngineLock);
    if (GEngine)
      throw TAssertionError("Can not re create.");
    const std::string program = ResolveBrowserBinary(FRequestsChecker.Settings().BrowserExecutable);
    if (access(program.c_str(), X_OK) != 0)
      throw TAssertionError("Can not found: " + program + ". Chromium requestsed.");
    TBrowserEngineSettings settings;
    settings.BrowserExecutable = FRequestsChecker.Settings().BrowserExecutable;
    engine = std::make_shared<TBrowserEngine>(std::move(settings));
    GEngine = engine;
  }
  if (m_InitProc)
    m_InitProc(engine->Settings());
  const bool started = engine->Start();
  GCEFInitialized = true;
  return started;
}

std::string TChromiumUtils::LastErrorMessage() const {
  auto engine = GlobalCEFApp();
  return engine ? engine->LastErrorMessage() : std::string();
}

void TChromiumUtils::UnInitCEF() {
  std::shared_ptr<TBrowserEngine> engine;
  {
    std::lock_guard<std::mutex> guard(GEngineLock);
    engine.swap(GEngine);
  }
  if (engine)
    engine->Shutdown();
}

bool TChromiumUtils::IsCEFInitialized() { return GCEFInitialized.load(); }

bool EnsureChromiumInstalled(const TChromiumUtils& utils, const std::function<bool(const std::string&)>& askInstall) {
  while (!utils.CEFInstalled()) {
    if (!askInstall || !askInstall(ChromiumInstallQuestion))
      return false;
    utils.InstallCEF();
  }
  return true;
}
