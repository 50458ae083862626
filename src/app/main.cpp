// QoroVentrisk: start-up of the program.
//
// The windows do not exist yet, so the program runs the start-up steps that do exist, says what they
// did, and ends.
#include <libxml/parser.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Project.Log.h"
#include "Utils.App.h"
#include "Utils.Async.h"
#include "Utils.Chromium.h"
#include "Utils.CrashReport.h"
#include "Utils.IO.h"
#include "uEncapsulatedBrowser.h"

namespace {

const char* const AppIdent = "QoroVentrisk";
const char* const AppNameAutoRun = "Ventrisk";

// Until the message boxes exist, the install question is asked on the terminal; without one the answer
// is "no".
bool AskOnTerminal(const std::string& question) {
  if (!isatty(STDIN_FILENO))
    return false;
  std::cout << question << "\n[y/N] " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  return answer == "y" || answer == "Y";
}

void Shutdown() {
  // Background works end before what they use goes; started programs are left to run.
  if (!Async::JoinAll(30000))
    QoroLogWrapper::Error("Background works still run at the end of the program");
  TQoroApp::StopReaper();
  QoroLogWrapper::Stop();
  xmlCleanupParser();
  DoneQoroApp();
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  try {
    // Program initialisation: the HTML parser and the data folder.
    xmlInitParser();
    const std::string dataDir = GetQoroPath().GetDocDir(AppIdent) + "Data/";
    QoroDirectory::CreateDirectoryIfNotExists(dataDir);
    const std::string logFolder = QoroLogWrapper::ChooseLogFolder(GetQoroPath().GetAppDir(), GetQoroPath().GetDocumentsRoot());
    QoroLogWrapper::Start(logFolder, "qoroventrisk");
    // A crash leaves its report beside the log files.
    QoroDirectory::CreateDirectoryIfNotExists(logFolder);
    TCrashReport::Install(logFolder, "qoroventrisk");

    if (TQoroApp::IsTestEureka(args)) {
      std::cout << "Crash-reporter test: wrote tmp_EurekaLog.txt in the working folder.\n";
      Shutdown();
      return 0;
    }

    // The browser runtime: checked (and installed on request), then the engine starts once.
    TChromiumUtils chromium;
    if (!EnsureChromiumInstalled(chromium, AskOnTerminal)) {
      std::cout << "The browser runtime is not installed; the program ends.\n";
      Shutdown();
      return 0;
    }
    if (!chromium.InitCEF(InitCEFApp)) {
      std::cerr << chromium.LastErrorMessage() << "\n";
      chromium.UnInitCEF();
      Shutdown();
      return 1;
    }
    std::cout << "Browser engine started.\n";

    std::cout << "Init app ......\n";
    InitQoroApp(AppIdent, AppNameAutoRun, args);
    const TQoroApp& app = GetQoroApp();
    QoroLogWrapper::SetLogMode(app.LogMode());
    std::cout << app.AppIdent() << " " << TQoroApp::GetVersion() << (app.DebugMode() ? " [Debug]" : "")
              << (app.LogMode() ? " [Log]" : "") << "\n"
              << "Data folder: " << dataDir << "\n"
              << "The configuration, the task registries and the windows are not built yet; the program ends here.\n";
    chromium.UnInitCEF();
    std::cout << "Browser engine shut down.\n";
  } catch (const std::exception& e) {
    std::cerr << "Start-up failed: " << e.what() << "\n";
    if (TChromiumUtils::IsCEFInitialized())
      TChromiumUtils().UnInitCEF();
    Shutdown();
    return 1;
  }
  Shutdown();
  return 0;
}
