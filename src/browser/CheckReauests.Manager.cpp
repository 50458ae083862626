#include "CheckReauests.Manager.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "Utils.Assert.h"
#include "Browser.Engine.h"
#include "Project.Log.h"
#include "Utils.App.h"

namespace {

void CheckModule(TRequestModule module) {
  if (module != rm_Chromium)
    throw TAssertionError("Can not support other module.");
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
  const auto& command = FSettings.InstallerCommand;
  if (command.empty()) {
    QoroLogWrapper::Error("No installer command is set for the browser");
    return;
  }
  // The installer talks to the user itself (pkexec asks for the password) and ends before we go on.
  if (!TQoroApp::RunApplicationBlocking(command.front(), {command.begin() + 1, command.end()}))
    QoroLogWrapper::Error("Cannot run the browser installer " + command.front());
}
