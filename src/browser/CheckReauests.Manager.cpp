#include "CheckReauests.Manager.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "Browser.Assertion.h"
#include "Browser.ChildProcess.h"
#include "Browser.Engine.h"
#include "Project.Log.h"

namespace {

void CheckModule(TRequestModule module) {
  if (module != rm_Chromium)
    throw TBrowserAssertion("Can not support other module.", "CheckReauests.Manager");
}

} // namespace

TRequestsChecker::TRequestsChecker(TBrowserRuntimeSettings settings) : FSettings(std::move(settings)) {}

bool TRequestsChecker::CheckRequest(TRequestModule m_RequestModule) const {
  CheckModule(m_RequestModule);
  const std::string program = ResolveBrowserBinary(FSettings.BrowserExecutable);
  struct stat info {};
  return !program.empty() && stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(program.c_str(), X_OK) == 0;
}

std::string TRequestsChecker::GetRequestDir(TRequestModule m_RequestModule) const {
  CheckModule(m_RequestModule);
  const std::filesystem::path program = ResolveBrowserBinary(FSettings.BrowserExecutable);
  std::string dir = program.parent_path().string();
  if (!dir.empty() && dir.back() != '/')
    dir.push_back('/');
  return dir;
}

void TRequestsChecker::InstallRequest(TRequestModule m_RequestModule) const {
  CheckModule(m_RequestModule);
  if (FSettings.InstallerCommand.empty()) {
    QoroLogWrapper::Error("No installer command is set for the browser");
    return;
  }
  TChildProcess installer;
  TSpawnOptions options;
  options.Argv = FSettings.InstallerCommand;
  // The installer talks to the user on our terminal, and must not die half-way when we do.
  options.Fds = {{0, 0}, {1, 1}, {2, 2}};
  options.NewProcessGroup = false;
  options.DieWithParent = false;
  try {
    installer.Spawn(options);
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("Cannot run the browser installer: ") + e.what());
    return;
  }
  while (!installer.WaitExit(500)) {
  }
  QoroLogWrapper::Debug("Browser installer ended: " + installer.ExitText(), "Browser");
}
