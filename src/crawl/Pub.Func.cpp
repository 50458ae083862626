#include "Pub.Func.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Project.Log.h"
#include "Utils.App.h"
#include "Utils.IO.h"
#include "Utils.MainThread.h"
#include "Utils.TextCodec.h"


namespace {

std::atomic<int> GStartWaitSeconds{60};

std::mutex GLauncherLock;
std::function<bool(const std::string&)> GLauncher;

// Starts the desktop opener (from the system folders) with the address as its one argument; the program
// reaper collects it when it ends.
bool SpawnDesktopOpener(const std::string& url) {
  try {
    TQoroApp::RunApplication("xdg-open", {url});
    return true;
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("Can not start xdg-open: ") + e.what());
    return false;
  }
}

} // namespace

void PubFunc::WaitFor(int seconds, const std::string& msg, const std::function<bool()>& cond) {
  const bool onMainThread = MainThreadInstalled() && MainThread().isMainThread();
  const long long checks = seconds > 0 ? static_cast<long long>(seconds) * 100 : 0;
  // What is waited for is mostly a thread just started: the first checks follow each other closely.
  int quick = 10;
  for (long long i = 0; i < checks;) {
    if (cond())
      return;
    if (onMainThread) {
      try {
        MainThread().processPending();
      } catch (const std::exception& e) {
        QoroLogWrapper::Error("A main-thread step failed while waiting: " + std::string(e.what()));
      } catch (...) {
        QoroLogWrapper::Error("A main-thread step failed while waiting");
      }
    }
    if (quick > 0) {
      --quick;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      ++i;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  throw TWaitTimedOut("Wait timed out " + msg);
}

int PubFunc::StartWaitSeconds() { return GStartWaitSeconds.load(); }

void PubFunc::SetStartWaitSeconds(int seconds) { GStartWaitSeconds.store(seconds); }

std::string PubFunc::GetDataDir() {
  static std::once_flag created;
  static std::string dataDir;
  std::call_once(created, [] {
    const std::string dir = GetQoroPath().GetDocDir("QoroVentrisk") + "Data/";
    QoroDirectory::CreateDirectoryIfNotExists(dir);
    dataDir = dir;
  });
  return dataDir;
}

bool PubFunc::IsOpenableURL(const std::string& url) {
  for (const char c : url) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F)
      return false;
  }
  std::string_view rest;
  if (TextCodec::StartsWithNoCase(url, "http://"))
    rest = std::string_view(url).substr(7);
  else if (TextCodec::StartsWithNoCase(url, "https://"))
    rest = std::string_view(url).substr(8);
  else
    return false;
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The host is what follows any user information and precedes any port.
  std::string_view host = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  if (!host.empty() && host.front() != '[')
    host = host.substr(0, host.find(':'));
  return !host.empty();
}

bool PubFunc::OpenURL(const std::string& url) {
  if (url.empty())
    return false;
  if (!IsOpenableURL(url)) {
    QoroLogWrapper::Error("Refused to open a non-web address: " + url);
    return false;
  }
  std::function<bool(const std::string&)> launcher;
  {
    std::lock_guard<std::mutex> guard(GLauncherLock);
    launcher = GLauncher;
  }
  const bool started = launcher ? launcher(url) : SpawnDesktopOpener(url);
  if (!started)
    return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return true;
}

void PubFunc::SetURLLauncher(std::function<bool(const std::string& url)> launcher) {
  std::lock_guard<std::mutex> guard(GLauncherLock);
  GLauncher = std::move(launcher);
}

TaskHandle PubFunc::RunAsyncTask(Async::TTask task, Async::TComplete complete) {
  return Async::Run(std::move(task), std::move(complete));
}
