// QoroVentrisk: start-up of the program.
//
// The windows do not exist yet, so the program runs the start-up steps that do exist, says what they
// did, and ends.
#include <libxml/parser.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Utils.App.h"
#include "Utils.IO.h"

namespace {

const char* const AppIdent = "QoroVentrisk";
const char* const AppNameAutoRun = "Ventrisk";

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  try {
    // Program initialisation: the HTML parser and the data folder.
    xmlInitParser();
    const std::string dataDir = GetQoroPath().GetDocDir(AppIdent) + "Data/";
    QoroDirectory::CreateDirectoryIfNotExists(dataDir);

    if (TQoroApp::IsTestEureka(args)) {
      std::cout << "Crash-reporter test: wrote tmp_EurekaLog.txt in the working folder.\n";
      xmlCleanupParser();
      return 0;
    }

    std::cout << "Init app ......\n";
    InitQoroApp(AppIdent, AppNameAutoRun, args);
    const TQoroApp& app = GetQoroApp();
    std::cout << app.AppIdent() << " " << TQoroApp::GetVersion() << (app.DebugMode() ? " [Debug]" : "")
              << (app.LogMode() ? " [Log]" : "") << "\n"
              << "Data folder: " << dataDir << "\n"
              << "The configuration, the task registries and the windows are not built yet; the program ends here.\n";
  } catch (const std::exception& e) {
    std::cerr << "Start-up failed: " << e.what() << "\n";
    xmlCleanupParser();
    DoneQoroApp();
    return 1;
  }
  xmlCleanupParser();
  DoneQoroApp();
  return 0;
}
