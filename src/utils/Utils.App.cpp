#include "Utils.App.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Utils.TextCodec.h"
#include "Utils.Assert.h"
#include "Utils.Version.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::mutex GAppLock;
std::unique_ptr<TQoroApp> GApp;
std::atomic<TQoroApp*> GAppRaw{nullptr};

std::mutex GOpenerLock;
std::string GUrlOpener = "xdg-open";

// Starts file with args without a shell; workDir (when not empty) becomes the child's working folder.
// Returns the child's id; throws std::system_error when the program cannot be started.
pid_t Spawn(const std::string& file, const std::vector<std::string>& args, const std::string& workDir) {
  if (file.empty())
    throw std::system_error(ENOENT, std::generic_category(), "Can not start a program without a name");
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(file.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!workDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  // The child starts with no blocked signals and SIGPIPE at its default, whatever this process uses.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t noSignals;
  sigemptyset(&noSignals);
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, file.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw std::system_error(rc, std::generic_category(), "Can not start \"" + file + "\"");
  return pid;
}

void WaitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// A started program nobody waits for is still collected when it ends, so it leaves no zombie behind.
void ReapInBackground(pid_t pid) { std::thread([pid] { WaitForExit(pid); }).detach(); }

} // namespace

TQoroApp::TQoroApp(std::string appIdent, std::string appNameAutoRun, std::vector<std::string> args)
    : FAppIdent(std::move(appIdent)), FAppNameAutoRun(std::move(appNameAutoRun)), FDebugMode(HasSwitch(args, "/debug")),
      FLogMode(HasSwitch(args, "/log")) {}

bool TQoroApp::HasSwitch(const std::vector<std::string>& args, std::string_view switchText) {
  for (size_t i = 1; i < args.size(); ++i)
    if (TextCodec::EqualsNoCase(args[i], switchText))
      return true;
  return false;
}

bool TQoroApp::IsTestEureka(const std::vector<std::string>& args, const std::string& workDir) {
  if (!HasSwitch(args, "/testEureka"))
    return false;
  const fs::path file = workDir.empty() ? fs::path("tmp_EurekaLog.txt") : fs::path(workDir) / "tmp_EurekaLog.txt";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) {
    fs::remove(file, ec);
    if (ec)
      throw std::runtime_error("Can not delete " + file.string() + ": " + ec.message());
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "EurekaLog";
  out.close();
  if (!out)
    throw std::runtime_error("Can not write " + file.string());
  return true;
}

std::string TQoroApp::GetVersion() {
  static const std::string version = std::to_string(QORO_VERSION_MAJOR) + "." + std::to_string(QORO_VERSION_MINOR) + "." +
                                     std::to_string(QORO_VERSION_PATCH) + "." + std::to_string(QORO_VERSION_BUILD);
  return version;
}

std::string TQoroApp::MainVersionOf(std::string_view version) {
  const size_t first = version.find('.');
  if (first == std::string_view::npos)
    return std::string(version);
  const size_t second = version.find('.', first + 1);
  return std::string(version.substr(0, second));
}

std::string TQoroApp::GetMainVersion() { return MainVersionOf(GetVersion()); }

void TQoroApp::RunApplication(const std::string& appFileName, const std::vector<std::string>& args) {
  ReapInBackground(Spawn(appFileName, args, ""));
}

bool TQoroApp::RunApplicationBlocking(const std::string& appFileName, const std::vector<std::string>& args) {
  // A name with a folder runs in that folder; a bare name is looked up on PATH and keeps ours.
  std::string file = appFileName;
  std::string workDir;
  if (appFileName.find('/') != std::string::npos) {
    std::error_code ec;
    const fs::path full = fs::absolute(appFileName, ec);
    if (ec)
      return false;
    file = full.string();
    workDir = full.parent_path().string();
  }
  pid_t pid;
  try {
    pid = Spawn(file, args, workDir);
  } catch (const std::system_error&) {
    return false;
  }
  WaitForExit(pid);
  return true;
}

bool TQoroApp::IsOpenableUrl(std::string_view url) {
  std::string_view rest;
  if (TextCodec::StartsWithNoCase(url, "http://"))
    rest = url.substr(7);
  else if (TextCodec::StartsWithNoCase(url, "https://"))
    rest = url.substr(8);
  else
    return false;
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
    return false; // no host
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
      return false;
  return true;
}

void TQoroApp::OpenUrl(const std::string& url) {
  if (!IsOpenableUrl(url))
    throw std::invalid_argument("Only http and https links can be opened: \"" + url + "\"");
  std::string opener;
  {
    std::lock_guard<std::mutex> guard(GOpenerLock);
    opener = GUrlOpener;
  }
  RunApplication(opener, {url});
}

void TQoroApp::SetUrlOpener(const std::string& program) {
  std::lock_guard<std::mutex> guard(GOpenerLock);
  GUrlOpener = program;
}

void InitQoroApp(const std::string& appIdent, const std::string& appNameAutoRun, const std::vector<std::string>& args) {
  std::lock_guard<std::mutex> guard(GAppLock);
  if (GApp)
    return;
  GApp = std::make_unique<TQoroApp>(appIdent, appNameAutoRun, args);
  GAppRaw.store(GApp.get(), std::memory_order_release);
}

TQoroApp& GetQoroApp() {
  TQoroApp* app = GAppRaw.load(std::memory_order_acquire);
  if (!app)
    throw TAssertionError("Call InitQoroApp first");
  return *app;
}

bool QoroAppInitialized() { return GAppRaw.load(std::memory_order_acquire) != nullptr; }

void DoneQoroApp() {
  std::lock_guard<std::mutex> guard(GAppLock);
  GAppRaw.store(nullptr, std::memory_order_release);
  GApp.reset();
}
