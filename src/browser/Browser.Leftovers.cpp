#include "Browser.Leftovers.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "Project.Log.h"

namespace fs = std::filesystem;

namespace {

// The target of a link, "" when it is none.
std::string LinkTarget(const std::string& link) {
  char target[4096];
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0)
    return "";
  return std::string(target, static_cast<size_t>(length));
}

} // namespace

std::string WindowProfilesFolder(const std::string& engineProfile) {
  return fs::path(engineProfile).lexically_normal().string() + "-windows";
}

// The browser's single-instance socket lives in a folder of its own in the system's temporary folder,
// linked from the profile. The browser may remove the links before the folder.
std::string BrowserTempFolder(const std::string& profile) {
  const fs::path socket(LinkTarget(profile + "/SingletonSocket"));
  const fs::path folder = socket.parent_path();
  if (!socket.is_absolute() || socket.filename() != "SingletonSocket" ||
      folder.filename().string().rfind("org.chromium.Chromium.", 0) != 0)
    return "";
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
    return "";
  return folder.string();
}

void RemoveBrowserTempFolder(const std::string& folder) {
  if (folder.empty())
    return;
  for (const char* entry : {"SingletonSocket", "SingletonCookie", "SingletonLock"})
    unlink((folder + "/" + entry).c_str());
  rmdir(folder.c_str());
}

// The lock is a link to "<host name>-<process id>" of the browser that holds the profile.
bool ProfileHeld(const std::string& profile) {
  const std::string lock = LinkTarget(profile + "/SingletonLock");
  const size_t dash = lock.rfind('-');
  if (dash == std::string::npos || dash == 0)
    return false;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || lock.substr(0, dash) != host)
    return true;
  char* end = nullptr;
  const long pid = std::strtol(lock.c_str() + dash + 1, &end, 10);
  if (pid <= 0 || !end || *end != '\0')
    return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
    return false;
  // A browser killed a moment ago may still be a zombie, which holds nothing.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name = line.rfind(')');
  const char state = name != std::string::npos && name + 2 < line.size() ? line[name + 2] : '?';
  return state != 'Z' && state != 'X';
}

void RemoveKilledRunsBrowserFolders(const std::string& engineProfile, const std::vector<std::string>& profileFolders) {
  if (ProfileHeld(engineProfile))
    return;
  RemoveBrowserTempFolder(BrowserTempFolder(engineProfile));
  size_t removed = 0;
  for (const std::string& folder : profileFolders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string profile = it->path().string();
      if (ProfileHeld(profile))
        continue;
      RemoveBrowserTempFolder(BrowserTempFolder(profile));
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
      if (ignored)
        QoroLogWrapper::Error("Browser engine: the profile " + profile + " of an earlier run could not be removed: " +
                              ignored.message());
      else
        ++removed;
    }
  }
  if (removed > 0)
    QoroLogWrapper::Info("Browser engine: " + std::to_string(removed) + " browser profiles of a run that was killed removed",
                         "Browser");
}
