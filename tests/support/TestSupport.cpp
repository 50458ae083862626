#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <set>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <sys/wait.h>
#include <spawn.h>

extern char** environ;

std::shared_ptr<TQueueMainThread> TestMainThread() {
  static std::shared_ptr<TQueueMainThread> queue = std::make_shared<TQueueMainThread>();
  return queue;
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return pred();
    TestMainThread()->WaitAndProcess(5);
  }
  return true;
}

namespace {
// Each variable and its folder below the tests' own. Short names: the browser's single-instance socket
// lies in TMPDIR, and a socket's path is short.
constexpr std::pair<const char*, const char*> OwnFolders[] = {
    {"HOME", "home"},         {"XDG_CACHE_HOME", "cache"},  {"XDG_CONFIG_HOME", "config"},
    {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "state"},  {"XDG_RUNTIME_DIR", "run"},
    {"XDG_DOCUMENTS_DIR", "documents"}, {"TMPDIR", "tmp"}, {"QORO_APP_DIR", "app"},
    {"QORO_DOCUMENTS_DIR", "documents"}, {"QORO_TEMP_DIR", "tmp"}, {"QORO_LOG_DIR", "logs"},
};
} // namespace

const std::vector<std::string>& FolderVariables() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const auto& [name, folder] : OwnFolders)
      all.emplace_back(name);
    return all;
  }();
  return names;
}

std::vector<std::filesystem::path> UseTheTestsOwnFolders() {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(QORO_TEST_BINARY_DIR) / "roots" / std::to_string(getpid());
  std::vector<fs::path> own = {base};
  // The browser puts its single-instance socket in a folder of its own in TMPDIR, 45 bytes further down,
  // and a socket's path holds at most 107: a build tree too deep for that has its temporary folder in /tmp.
  fs::path temporary = base / "tmp";
  if (temporary.string().size() > 60) {
    char shorter[] = "/tmp/qoro-tests-XXXXXX";
    if (mkdtemp(shorter)) {
      temporary = shorter;
      own.push_back(temporary);
    }
  }
  for (const auto& [name, folder] : OwnFolders) {
    const fs::path path = std::string(folder) == "tmp" ? temporary : base / folder;
    fs::create_directories(path);
    setenv(name, path.c_str(), 1);
  }
  // A runtime folder is the user's alone.
  fs::permissions(base / "run", fs::perms::owner_all);
  return own;
}

TTempDir::TTempDir() {
  static std::atomic<int> counter{0};
  const auto base = std::filesystem::path(QORO_TEST_BINARY_DIR) / "tmp";
  std::filesystem::create_directories(base);
  FPath = base / ("t" + std::to_string(getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(FPath);
  std::filesystem::create_directories(FPath);
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

std::filesystem::path TestDataDir() { return QORO_TEST_DATA_DIR; }

int ListenOn(const char* address, int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  socklen_t length = sizeof in;
  if (fd < 0 || inet_pton(AF_INET, address, &in.sin_addr) != 1 || bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
      listen(fd, 64) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length) != 0) {
    if (fd >= 0)
      close(fd);
    throw std::runtime_error(std::string("cannot listen on ") + address);
  }
  port = ntohs(in.sin_port);
  return fd;
}

std::string CommandOutput(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return "";
  std::string output;
  char buffer[512];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

pid_t SpawnThisTestProgram(const std::string& gtestFilter, const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    env.emplace_back(*e);
  env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + gtestFilter;
  char* argv[] = {program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw std::runtime_error("cannot start " + program + " for " + gtestFilter);
  return pid;
}

bool WaitKilled(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::string ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + file.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out)
    throw std::runtime_error("cannot write " + file.string());
  out << bytes;
}

void MakeSparseFile(const std::filesystem::path& file, uint64_t size) {
  const int handle = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (handle < 0)
    throw std::runtime_error("cannot make " + file.string());
  const bool sized = ::ftruncate(handle, static_cast<off_t>(size)) == 0;
  ::close(handle);
  if (!sized)
    throw std::runtime_error("cannot size " + file.string());
}

TTestWatchdog::TTestWatchdog(int seconds, std::string what) {
  FThread = std::thread([this, seconds, what = std::move(what)] {
    std::unique_lock<std::mutex> lock(FLock);
    if (FDone.wait_for(lock, std::chrono::seconds(seconds), [this] { return FDisarmed; }))
      return;
    std::fprintf(stderr, "\nHung for %d s: %s\n", seconds, what.c_str());
    std::fflush(stderr);
    std::_Exit(3);
  });
}

TTestWatchdog::~TTestWatchdog() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FDisarmed = true;
  }
  FDone.notify_all();
  FThread.join();
}

TAddressSpaceCap::TAddressSpaceCap(uint64_t extraBytes) {
  struct rlimit limit {};
  ::getrlimit(RLIMIT_AS, &limit);
  FOldSoft = limit.rlim_cur;
  FOldHard = limit.rlim_max;
  uint64_t pages = 0;
  std::ifstream statm("/proc/self/statm");
  statm >> pages;
  limit.rlim_cur = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + extraBytes;
  ::setrlimit(RLIMIT_AS, &limit);
}

TAddressSpaceCap::~TAddressSpaceCap() {
  const struct rlimit limit { FOldSoft, FOldHard };
  ::setrlimit(RLIMIT_AS, &limit);
}

namespace {

// A "VmRSS:" or "VmHWM:" figure of /proc/self/status, in bytes.
uint64_t StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field))
      return std::stoull(line.substr(field.size())) * 1024;
  return 0;
}

} // namespace

TPeakMemory::TPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
  FStart = StatusBytes("VmRSS:");
}

uint64_t TPeakMemory::GrowthBytes() const {
  const uint64_t peak = StatusBytes("VmHWM:");
  return peak > FStart ? peak - FStart : 0;
}

void WriteSparseFile(const std::filesystem::path& file, const std::string& head, uint64_t size, const std::string& tail) {
  MakeSparseFile(file, size);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                       ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) == static_cast<ssize_t>(tail.size());
  if (fd >= 0)
    ::close(fd);
  if (!written)
    throw std::runtime_error("cannot write " + file.string());
}

std::string SnapshotFolder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::set<std::string> lines;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
      continue;
    std::string line = fs::relative(path, folder).string() + " " + std::to_string(info.st_mode) + " ";
    if (S_ISLNK(info.st_mode))
      line += "-> " + fs::read_symlink(path).string();
    else if (S_ISREG(info.st_mode))
      line += ReadFileBytes(path);
    lines.insert(line);
  }
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

TWorkingFolder::TWorkingFolder(const std::filesystem::path& folder) : FBefore(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

TWorkingFolder::~TWorkingFolder() {
  std::error_code ec;
  std::filesystem::current_path(FBefore, ec);
}
