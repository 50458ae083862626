#include "Utils.App.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "Utils.TextCodec.h"
#include "Utils.Assert.h"
#include "Utils.ThreadName.h"
#include "Utils.Version.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::mutex GAppLock;
std::unique_ptr<TQoroApp> GApp;
std::atomic<TQoroApp*> GAppRaw{nullptr};

std::mutex GOpenerLock;
std::string GUrlOpener = "xdg-open";

// Starts file (a path) with args without a shell; workDir (when not empty) becomes the child's working
// folder. Returns the child's id; throws std::system_error when the program cannot be started.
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
  const int rc = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), environ);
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

// Collects the programs started without waiting once they end, so they leave no zombie behind. Its one
// thread runs only while such programs run and is joined when the reaper goes (at the process's exit) or
// at StopReaper.
class TProgramReaper {
public:
  ~TProgramReaper() { Stop(); }

  void Add(pid_t pid) {
    std::lock_guard<std::mutex> guard(FLock);
    FPids.push_back(pid);
    if (!FThread.joinable()) {
      FStopping = false;
      FThread = std::thread([this] {
        SetThreadName("reaper");
        Loop();
      });
    }
    FWake.notify_all();
  }

  void Stop() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> guard(FLock);
      FStopping = true;
      thread.swap(FThread);
    }
    FWake.notify_all();
    if (thread.joinable())
      thread.join();
  }

  size_t Pending() {
    std::lock_guard<std::mutex> guard(FLock);
    return FPids.size();
  }

private:
  void Loop() {
    std::unique_lock<std::mutex> guard(FLock);
    while (!FStopping) {
      std::erase_if(FPids, [](pid_t pid) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        return done == pid || (done < 0 && errno == ECHILD);
      });
      // A started program's end is noticed within a tenth of a second; the loop sleeps while none runs.
      if (FPids.empty())
        FWake.wait(guard, [this] { return FStopping || !FPids.empty(); });
      else
        FWake.wait_for(guard, std::chrono::milliseconds(100), [this] { return FStopping; });
    }
  }

  std::mutex FLock;
  std::condition_variable FWake;
  std::vector<pid_t> FPids;
  bool FStopping = false;
  std::thread FThread;
};

TProgramReaper& Reaper() {
  static TProgramReaper reaper;
  return reaper;
}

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

std::string TQoroApp::ResolveProgram(const std::string& appFileName) {
  if (appFileName.find('/') != std::string::npos)
    return appFileName;
  if (appFileName.empty())
    return "";
  for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    const std::string candidate = std::string(folder) + "/" + appFileName;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

void TQoroApp::RunApplication(const std::string& appFileName, const std::vector<std::string>& args) {
  const std::string file = ResolveProgram(appFileName);
  if (file.empty())
    throw std::system_error(ENOENT, std::generic_category(), "Can not start \"" + appFileName + "\"");
  Reaper().Add(Spawn(file, args, ""));
}

void TQoroApp::StopReaper() { Reaper().Stop(); }

size_t TQoroApp::ProgramsRunning() { return Reaper().Pending(); }

bool TQoroApp::RunApplicationBlocking(const std::string& appFileName, const std::vector<std::string>& args) {
  // A name with a folder runs in that folder; a bare name is looked up in the system folders and keeps ours.
  std::string file = ResolveProgram(appFileName);
  if (file.empty())
    return false;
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
