// QoroVentrisk: the program's main block.
//
// Order: the units are initialised (HTML parser, data folder, log files, crash reporter); the
// crash-reporter test switch ends the program; then the windows' application object exists before any
// message box; the browser runtime is checked (and installed on request), the engine starts, the
// start-up steps run, the main window shows and the message loop runs; at the end the engine is shut
// down, the steps are undone in reverse and the windows are destroyed.
#include <libxml/parser.h>

#include <QApplication>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Auth.Facebook.h"
#include "Auth_Frm_Browser_ChromeU.h"
#include "FrmMain.h"
#include "Project.Init.h"
#include "Project.Log.h"
#include "Project.MessageBox.h"
#include "Project.Program.h"
#include "Pub.Func.h"
#include "SearchEngine.CustomParam.h"
#include "UI.MainThread.h"
#include "UI.QtTranslation.h"
#include "Utils.App.h"
#include "Utils.Async.h"
#include "Utils.Chromium.h"
#include "Utils.Htm.h"
#include "Utils.IO.h"
#include "Utils.LocalTime.h"
#include "Utils.MainThread.h"
#include "uEncapsulatedBrowser.h"

namespace {

bool HasDisplay() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

void FinishUnits() {
  // Background works end before what they use goes; started programs are left to run.
  if (!Async::JoinAll(30000))
    QoroLogWrapper::Error("Background works still run at the end of the program");
  TQoroApp::StopReaper();
  QoroLogWrapper::Stop();
  THTMLDocument::FreeThreadParser();
  xmlCleanupParser();
  DoneQoroApp();
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  std::string dataDir;
  try {
    // The time zone is read here, before any thread stamps a log line with a local time.
    LocalTime::Init();
    xmlInitParser();
    dataDir = PubFunc::GetDataDir();
    // The fallback log folder is "<documents>/QoroVentrisk/Logs": the documents root is given, not the
    // program's documents folder (which already ends with "QoroVentrisk/").
    const std::string logFolder = QoroLogWrapper::ChooseLogFolder(GetQoroPath().GetAppDir(), GetQoroPath().GetDocumentsRoot());
    QoroLogWrapper::Start(logFolder, "qoroventrisk");
    // A crash leaves its report beside the log files.
    InstallCrashReporter(logFolder, "qoroventrisk");
    if (TQoroApp::IsTestEureka(args)) {
      FinishUnits();
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "QoroVentrisk could not start: " << e.what() << "\n";
    FinishUnits();
    return 1;
  }

  if (!HasDisplay()) {
    std::cerr << "QoroVentrisk needs a graphical display and none was found (DISPLAY and WAYLAND_DISPLAY are not set); "
                 "to try it without one, start it under a virtual display: xvfb-run -a bash scripts/run.sh\n";
    FinishUnits();
    return 2;
  }

  int exitCode = 0;
  {
    QApplication application(argc, argv);
    application.setApplicationDisplayName("TamsorVentrisk");
    // Before the first window: Qt's own buttons and file dialogs speak Chinese like the rest.
    InstallQtTranslation();
    auto mainThread = std::make_shared<TQtMainThread>();
    InstallMainThread(mainThread);
    // Site logins open their windows on this thread; the social network's preset makes its login here.
    InstallAuthLoginWindows();
    SetFacebookAuthCreator([] { return std::make_shared<TAuthFacebook>(); });

    TChromiumUtils chromium;
    TProgramInit steps(args, dataDir);
    TProgramHooks hooks;
    hooks.RuntimeInstalled = [&] { return chromium.CEFInstalled(); };
    hooks.InstallRuntime = [&] { chromium.InstallCEF(); };
    hooks.StartEngine = [&] { return chromium.InitCEF(InitCEFApp); };
    hooks.EngineLastError = [&] { return chromium.LastErrorMessage(); };
    hooks.ShutdownEngine = [&] {
      if (TChromiumUtils::IsCEFInitialized())
        chromium.UnInitCEF();
    };
    hooks.Confirm = [](const std::string& text) { return ShowConfirm(text); };
    hooks.Info = [](const std::string& text) { ShowInfo(text); };
    hooks.Error = [](const std::string& text) { ShowError(text); };
    hooks.CreateMainWindow = [] {
      const TQoroApp& app = GetQoroApp();
      QoroLogWrapper::SetLogMode(app.LogMode());
      auto window = std::make_unique<TFrm_Main>(app.DebugMode());
      window->show();
      return std::unique_ptr<QWidget>(std::move(window));
    };
    hooks.Exec = [&] { return application.exec(); };
    exitCode = RunProgram(steps, hooks);
    InstallMainThread(nullptr);
  }
  FinishUnits();
  return exitCode;
}
