// QoroVentrisk: the program's main block.
//
// Order: the units are initialised (HTML parser, data folder, log files, crash reporter); the
// crash-reporter test switch ends the program; then the windows' application object exists before any
// message box; the browser runtime is checked (and installed on request), the engine starts, the
// start-up steps run, the main window shows and the message loop runs; at the end the engine is shut
// down, the steps are undone in reverse and the windows are destroyed.
#include <libxml/parser.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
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

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An X server answers at DISPLAY (the same connection Qt's xcb platform makes, authorisation included).
bool XServerAnswers() {
  if (Env("DISPLAY").empty())
    return false;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
}

// A Wayland compositor listens at WAYLAND_DISPLAY (a socket name in XDG_RUNTIME_DIR, or a path) and Qt has
// its platform plugin for it.
bool WaylandCompositorAnswers() {
  const std::string name = Env("WAYLAND_DISPLAY");
  if (name.empty())
    return false;
  const QDir plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
  if (plugins.entryList({"libqwayland*.so"}, QDir::Files).isEmpty())
    return false;
  const std::string path = name.front() == '/' ? name : Env("XDG_RUNTIME_DIR") + "/" + name;
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path))
    return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return answers;
}

// Why Qt could not open a display, "" when it can (Qt itself ends the program with an abort when none of
// its platforms comes up). A platform that needs no display (offscreen, vnc, ...) or that cannot be
// checked here is trusted.
std::string DisplayProblem() {
  std::vector<std::string> platforms;
  std::stringstream chosen(Env("QT_QPA_PLATFORM"));
  for (std::string entry; std::getline(chosen, entry, ';');)
    if (const std::string name = entry.substr(0, entry.find(':')); !name.empty())
      platforms.push_back(name);
  if (platforms.empty())
    platforms = {"xcb", "wayland"};
  for (const std::string& platform : platforms) {
    if (platform == "xcb" ? XServerAnswers() : platform.rfind("wayland", 0) == 0 ? WaylandCompositorAnswers() : true)
      return "";
  }
  const std::string x = Env("DISPLAY"), wayland = Env("WAYLAND_DISPLAY");
  if (x.empty() && wayland.empty())
    return "none was found (DISPLAY and WAYLAND_DISPLAY are not set)";
  std::string why;
  if (!x.empty())
    why = "no X server answers at DISPLAY=" + x;
  if (!wayland.empty())
    why += (why.empty() ? "" : ", ") + std::string("no Wayland compositor answers at WAYLAND_DISPLAY=") + wayland;
  return "none could be opened (" + why + ")";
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

  if (const std::string problem = DisplayProblem(); !problem.empty()) {
    std::cerr << "QoroVentrisk needs a graphical display and " << problem
              << "; to try it without one, start it under a virtual display: xvfb-run -a bash scripts/run.sh\n";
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
