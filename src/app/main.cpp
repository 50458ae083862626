// QoroVentrisk: the program's main block.
//
// Order: the units are initialised (HTML parser, data folder, log files, crash reporter); the
// crash-reporter test switch ends the program; the display is checked (one line and exit code 2 when none
// can be opened, also when Qt's own connection fails after the check); then the windows' application object
// exists before any message box, with the ends from outside watched (termination signals, a lost display:
// see UI.OutsideEnd.h); the browser runtime is checked (and installed on request), the engine starts, the
// start-up steps run, the main window shows and the message loop runs; at the end the engine is shut
// down, the steps are undone in reverse and the windows are destroyed.
#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QPointer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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
#include "UI.OutsideEnd.h"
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

// A connection to the X server that the display check made, held until Qt has its own: an X server that
// resets when its last client leaves (Xvfb's and xvfb-run's default) drops a client that connects during the
// reset, so the server must never be left without a client between the check and Qt's connection.
struct TXConnectionClose {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using THeldXConnection = std::unique_ptr<xcb_connection_t, TXConnectionClose>;
THeldXConnection GHeldXConnection;

// Whether a local X server's socket is there for the display (":0", ":0.1", "unix:0").
bool LocalXServerSocket(const std::string& display) {
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos || (colon > 0 && display.substr(0, colon) != "unix"))
    return false;
  const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  struct stat info {};
  return !number.empty() && ::stat(("/tmp/.X11-unix/X" + number).c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Why no X server at DISPLAY takes a connection (the same connection Qt's xcb platform makes, authorisation
// included), "" when one does; then the connection is held (GHeldXConnection). A server that refuses gives
// its reason, which libxcb writes straight to the standard error: it is caught here and named in the
// program's own line.
std::string XServerProblem() {
  const std::string display = Env("DISPLAY");
  if (display.empty())
    return "DISPLAY is not set";
  int caught[2];
  const bool catching = ::pipe2(caught, O_CLOEXEC | O_NONBLOCK) == 0;
  int savedError = -1;
  if (catching) {
    std::fflush(stderr);
    savedError = ::dup(STDERR_FILENO);
    ::dup2(caught[1], STDERR_FILENO);
  }
  std::string reason;
  const auto takeReason = [&] {
    char buffer[512];
    for (ssize_t n; catching && (n = ::read(caught[0], buffer, sizeof buffer)) > 0;)
      reason.append(buffer, static_cast<size_t>(n));
  };
  // A server that resets as its last client leaves drops a client that connects meanwhile, without a word:
  // while its socket is there, such a connection is tried again for a moment (a reset takes milliseconds).
  THeldXConnection connection;
  bool answers = false;
  for (int attempt = 0;; ++attempt) {
    connection.reset(xcb_connect(nullptr, nullptr));
    answers = xcb_connection_has_error(connection.get()) == 0;
    takeReason();
    if (answers || !reason.empty() || attempt == 20 || !LocalXServerSocket(display))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (catching) {
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);
    ::close(caught[1]);
    takeReason();
    ::close(caught[0]);
  }
  if (answers) {
    // The newest connection is held (a check repeated after Qt failed replaces the first one).
    GHeldXConnection = std::move(connection);
    return "";
  }
  for (char& c : reason)
    if (c == '\n' || c == '\r')
      c = ' ';
  while (!reason.empty() && reason.back() == ' ')
    reason.pop_back();
  if (!reason.empty())
    return "the X server at DISPLAY=" + display + " refused the connection: " + reason;
  return "no X server answers at DISPLAY=" + display;
}

// Why no Wayland compositor takes a connection at WAYLAND_DISPLAY (a socket name in XDG_RUNTIME_DIR, or a
// path), "" when one does.
std::string WaylandCompositorProblem() {
  const std::string name = Env("WAYLAND_DISPLAY");
  if (name.empty())
    return "WAYLAND_DISPLAY is not set";
  const std::string path = name.front() == '/' ? name : Env("XDG_RUNTIME_DIR") + "/" + name;
  const std::string none = "no Wayland compositor answers at WAYLAND_DISPLAY=" + name;
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path))
    return none;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return none;
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return answers ? "" : none;
}

// The names of the platforms Qt has a plugin for (lower case, as Qt compares them), read from the plugins'
// own descriptions without loading them.
std::set<std::string> PlatformPlugins() {
  QStringList folders;
  for (const QString& path : QCoreApplication::libraryPaths())
    folders << path + "/platforms";
  folders << qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH").split(':', Qt::SkipEmptyParts);
  std::set<std::string> names;
  for (const QString& folder : folders)
    for (const QFileInfo& file : QDir(folder).entryInfoList({"*.so"}, QDir::Files)) {
      const QJsonArray keys = QPluginLoader(file.absoluteFilePath()).metaData().value("MetaData").toObject().value("Keys").toArray();
      for (const QJsonValue& key : keys)
        names.insert(key.toString().toLower().toStdString());
    }
  return names;
}

std::string Joined(const std::set<std::string>& names) {
  std::string all;
  for (const std::string& name : names)
    all += (all.empty() ? "" : ", ") + name;
  return all.empty() ? "none" : all;
}

// Why Qt could not open a display, "" when it can (Qt itself ends the program with an abort when none of
// its platforms comes up). A platform that needs no display (offscreen, vnc, ...) is trusted once Qt has
// its plugin. The platforms are those of QT_QPA_PLATFORM (tried in turn, as Qt tries them), else X and
// Wayland, of which only those whose variable is set are named.
std::string DisplayProblem() {
  std::vector<std::string> platforms;
  const std::string chosen = Env("QT_QPA_PLATFORM");
  std::stringstream list(chosen);
  for (std::string entry; std::getline(list, entry, ';');)
    if (const std::string name = entry.substr(0, entry.find(':')); !name.empty())
      platforms.push_back(name);
  const bool asked = !platforms.empty();
  if (!asked)
    platforms = {"xcb", "wayland"};
  const std::set<std::string> plugins = PlatformPlugins();
  std::vector<std::string> reasons;
  for (const std::string& platform : platforms) {
    const QString key = QString::fromStdString(platform).toLower();
    const bool wayland = key.startsWith("wayland");
    if (!asked && Env(wayland ? "WAYLAND_DISPLAY" : "DISPLAY").empty())
      continue;
    std::string why;
    if (plugins.count(key.toStdString()) == 0)
      why = wayland ? "Qt's Wayland platform plugin (\"" + platform + "\") is not installed"
                    : "Qt has no platform plugin \"" + platform + "\" (it has: " + Joined(plugins) + ")";
    else if (key == "xcb")
      why = XServerProblem();
    else if (wayland)
      why = WaylandCompositorProblem();
    if (why.empty())
      return "";
    reasons.push_back(why + (asked ? " (QT_QPA_PLATFORM=" + chosen + ")" : ""));
  }
  if (reasons.empty())
    return "none was found (DISPLAY and WAYLAND_DISPLAY are not set)";
  std::string all;
  for (const std::string& why : reasons)
    all += (all.empty() ? "" : "; ") + why;
  return "none could be opened (" + all + ")";
}

// The program's one line on a display it cannot open.
std::string DisplayLine(const std::string& problem) {
  return "QoroVentrisk needs a graphical display and " + problem +
         "; to try it without one, start it under a virtual display: xvfb-run -a bash scripts/run.sh\n";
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
    std::cerr << DisplayLine(problem);
    FinishUnits();
    return 2;
  }
  // A display that went between the check and Qt's own connection, or one Qt cannot open for a reason of
  // its own: the same one line, with what Qt said, not Qt's abort.
  OutsideEnd::HoldQtMessages([](const std::string& qtSays) {
    const std::string problem = DisplayProblem();
    std::cerr << DisplayLine(problem.empty() ? "Qt could not open it (Qt said: " + qtSays + ")"
                                             : problem + " (Qt said: " + qtSays + ")");
  });

  int exitCode = 0;
  {
    QApplication application(argc, argv);
    // Qt has its own connection to the display: the check's goes.
    GHeldXConnection.reset();
    // From here on a broken connection to the X server ends the program with its tasks stopped and saved.
    std::function<bool()> displayLost;
    if (auto* x11 = application.nativeInterface<QNativeInterface::QX11Application>())
      if (xcb_connection_t* connection = x11->connection())
        displayLost = [connection] { return xcb_connection_has_error(connection) != 0; };
    OutsideEnd::DisplayOpened(std::move(displayLost));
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
    // A termination signal ends the program as a close of its main window does; one that comes before the
    // window is up ends it as soon as it is.
    QPointer<TFrm_Main> mainWindow;
    bool endAsked = false;
    OutsideEnd::WatchSignals([&](int) {
      endAsked = true;
      if (mainWindow)
        mainWindow->EndFromOutside();
    });
    hooks.CreateMainWindow = [&] {
      const TQoroApp& app = GetQoroApp();
      QoroLogWrapper::SetLogMode(app.LogMode());
      auto window = std::make_unique<TFrm_Main>(app.DebugMode());
      window->show();
      mainWindow = window.get();
      if (endAsked)
        window->EndFromOutside();
      return std::unique_ptr<QWidget>(std::move(window));
    };
    hooks.Exec = [&] { return application.exec(); };
    exitCode = RunProgram(steps, hooks);
    // Qt goes: nothing is handed to it any more.
    TQtMainThread::Close();
    InstallMainThread(nullptr);
  }
  FinishUnits();
  return exitCode;
}
