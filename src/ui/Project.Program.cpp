#include "Project.Program.h"

#include "Project.Log.h"
#include "Utils.Chromium.h"

namespace {
constexpr int IdYes = 6;
} // namespace

int RunProgram(TProgramInit& steps, const TProgramHooks& hooks) {
  int exitCode = 0;
  std::unique_ptr<QWidget> mainWindow;
  for (;;) {
    if (hooks.RuntimeInstalled()) {
      if (hooks.StartEngine()) {
        try {
          steps.Init();
        } catch (const std::exception& e) {
          // A step that fails ends the start-up with a message; the steps that ran are undone below.
          QoroLogWrapper::Error("Start-up step \"" + steps.CurrentMsg() + "\" failed: " + e.what());
          hooks.Error(e.what());
          exitCode = 1;
        }
        if (exitCode == 0) {
          mainWindow = hooks.CreateMainWindow();
          exitCode = hooks.Exec();
        }
      } else {
        hooks.Info(hooks.EngineLastError());
        exitCode = 1;
      }
      hooks.ShutdownEngine();
      break;
    }
    if (hooks.Confirm(ChromiumInstallQuestion) != IdYes)
      break;
    try {
      hooks.InstallRuntime();
    } catch (const std::exception& e) {
      QoroLogWrapper::Error(std::string("Installing the browser failed: ") + e.what());
    }
  }
  // The windows go before the tasks, so that nothing a window holds outlives what it refers to. The
  // windows' destruction never deletes a task.
  mainWindow.reset();
  steps.Uninit();
  return exitCode;
}
