#include "Browser.ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The program path as exec will use it: a name without "/" is looked up on PATH here, in the parent,
// so that the child only calls async-signal-safe functions between fork and exec.
std::string ResolveProgram(const std::string& name) {
  if (name.empty())
    throw ESpawnError("No program given");
  if (name.find('/') != std::string::npos)
    return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos)
      end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty())
      dir = ".";
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  throw ESpawnError(name + ": not found on PATH");
}

void CloseFrom(int first, int except) {
  // close_range is one call on current kernels; the loop is the fallback for old ones.
  const auto closeRange = [](unsigned lo, unsigned hi) {
    if (lo > hi)
      return;
    if (close_range(lo, hi, 0) == 0)
      return;
    rlimit limit{};
    unsigned top = 65536;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < top)
      top = static_cast<unsigned>(limit.rlim_cur);
    for (unsigned fd = lo; fd <= hi && fd < top; ++fd)
      close(static_cast<int>(fd));
  };
  if (except >= first) {
    closeRange(static_cast<unsigned>(first), static_cast<unsigned>(except - 1));
    closeRange(static_cast<unsigned>(except + 1), ~0U);
  } else {
    closeRange(static_cast<unsigned>(first), ~0U);
  }
}

[[noreturn]] void ChildFail(int errFd) {
  const int code = errno;
  [[maybe_unused]] ssize_t n = write(errFd, &code, sizeof code);
  _exit(127);
}

} // namespace

TChildProcess::~TChildProcess() {
  if (FPid > 0 && !FReaped)
    Terminate(0);
}

void TChildProcess::Spawn(const TSpawnOptions& options) {
  if (FPid > 0)
    throw std::logic_error("TChildProcess::Spawn called twice");
  if (options.Argv.empty())
    throw ESpawnError("No program given");
  const std::string program = ResolveProgram(options.Argv[0]);

  std::vector<char*> argv;
  argv.reserve(options.Argv.size() + 1);
  for (const auto& arg : options.Argv)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The child's environment is built here: between fork and exec only async-signal-safe calls are made.
  std::vector<std::string> environment;
  if (!options.Environment.empty()) {
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      const bool replaced = std::any_of(options.Environment.begin(), options.Environment.end(), [&](const std::string& e) {
        return e.substr(0, e.find('=')) == name;
      });
      if (!replaced)
        environment.push_back(text);
    }
    environment.insert(environment.end(), options.Environment.begin(), options.Environment.end());
  }
  std::vector<char*> envp;
  for (auto& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  const bool ownEnvironment = !options.Environment.empty();

  // Every descriptor 0..maxTarget is either given a source or closed in the child.
  int maxTarget = 2;
  for (const auto& [childFd, parentFd] : options.Fds) {
    if (childFd < 0 || childFd > 63 || parentFd < 0)
      throw ESpawnError("Invalid descriptor mapping");
    maxTarget = std::max(maxTarget, childFd);
  }
  std::vector<int> sources(static_cast<size_t>(maxTarget) + 1, -1);
  for (const auto& [childFd, parentFd] : options.Fds)
    sources[static_cast<size_t>(childFd)] = parentFd;

  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0)
    throw ESpawnError(std::string("/dev/null: ") + std::strerror(errno));
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    const int code = errno;
    close(devNull);
    throw ESpawnError(std::string("pipe: ") + std::strerror(code));
  }
  for (int fd = 0; fd <= 2; ++fd)
    if (sources[static_cast<size_t>(fd)] < 0)
      sources[static_cast<size_t>(fd)] = devNull;

  const pid_t parent = getpid();
  const char* workDir = options.WorkingDirectory.empty() ? nullptr : options.WorkingDirectory.c_str();
  const pid_t pid = fork();
  if (pid < 0) {
    const int code = errno;
    close(devNull);
    close(errPipe[0]);
    close(errPipe[1]);
    throw ESpawnError(std::string("fork: ") + std::strerror(code));
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls from here to exec.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    const int base = maxTarget + 1;
    const int errFd = fcntl(errPipe[1], F_DUPFD_CLOEXEC, base);
    if (errFd < 0)
      _exit(127);
    if (options.NewProcessGroup)
      setpgid(0, 0);
    if (options.DieWithParent) {
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        ChildFail(errFd);
      if (getppid() != parent)
        _exit(127);
    }
    // Move every source above the targets first, so that no mapping overwrites another's source.
    int temps[64];
    const int count = std::min(maxTarget + 1, 64);
    for (int fd = 0; fd < count; ++fd) {
      temps[fd] = -1;
      if (sources[static_cast<size_t>(fd)] >= 0) {
        temps[fd] = fcntl(sources[static_cast<size_t>(fd)], F_DUPFD_CLOEXEC, base);
        if (temps[fd] < 0)
          ChildFail(errFd);
      }
    }
    for (int fd = 0; fd < count; ++fd) {
      if (temps[fd] >= 0) {
        if (dup2(temps[fd], fd) < 0) // the copy is inheritable: dup2 clears close-on-exec
          ChildFail(errFd);
      } else {
        close(fd);
      }
    }
    CloseFrom(count, errFd);
    if (workDir && chdir(workDir) != 0)
      ChildFail(errFd);
    if (ownEnvironment)
      execve(program.c_str(), argv.data(), envp.data());
    else
      execv(program.c_str(), argv.data());
    ChildFail(errFd);
  }

  // Parent.
  close(devNull);
  close(errPipe[1]);
  if (options.NewProcessGroup)
    setpgid(pid, pid); // also here, so that the group exists before we might signal it
  int childErrno = 0;
  ssize_t got;
  do {
    got = read(errPipe[0], &childErrno, sizeof childErrno);
  } while (got < 0 && errno == EINTR);
  close(errPipe[0]);
  FPid = pid;
  FGroup = options.NewProcessGroup;
  FEnded = FReaped = false;
  FStatus = 0;
  if (got == static_cast<ssize_t>(sizeof childErrno)) {
    WaitExit(1000);
    FPid = -1;
    throw ESpawnError(program + ": " + std::strerror(childErrno));
  }
}

bool TChildProcess::PollExit(bool keepZombie) {
  if (FPid <= 0 || FReaped)
    return true;
  if (keepZombie) {
    if (FEnded)
      return true;
    siginfo_t info{};
    const int r = waitid(P_PID, static_cast<id_t>(FPid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == FPid)
      FEnded = true;
    else if (r < 0 && errno == ECHILD)
      FEnded = FReaped = true;
    return FEnded;
  }
  int status = 0;
  const pid_t r = waitpid(FPid, &status, WNOHANG);
  if (r == FPid) {
    FStatus = status;
    FEnded = FReaped = true;
  } else if (r < 0 && errno == ECHILD) {
    FEnded = FReaped = true;
  }
  return FReaped;
}

bool TChildProcess::WaitUntil(int timeoutMs, bool keepZombie) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  while (!PollExit(keepZombie)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool TChildProcess::Running() { return FPid > 0 && !PollExit(true); }

bool TChildProcess::WaitEnded(int timeoutMs) { return WaitUntil(timeoutMs, true); }

bool TChildProcess::WaitExit(int timeoutMs) { return WaitUntil(timeoutMs, false); }

void TChildProcess::Signal(int sig) {
  if (FPid <= 0 || FReaped)
    return;
  // While the leader is not reaped its pid (and so the group id) cannot be reused.
  if (FGroup)
    kill(-FPid, sig);
  else
    kill(FPid, sig);
}

void TChildProcess::Terminate(int graceMs) {
  if (FPid <= 0 || FReaped)
    return;
  if (!PollExit(true)) {
    Signal(SIGTERM);
    if (!WaitUntil(graceMs, true)) {
      Signal(SIGKILL);
      WaitUntil(1000, true);
    }
  }
  // The leader has ended (or will not): end whatever of its group is left, then reap it.
  Signal(SIGKILL);
  WaitUntil(1000, false);
}

std::string TChildProcess::ExitText() const {
  if (!FReaped)
    return "";
  if (WIFEXITED(FStatus))
    return "exit status " + std::to_string(WEXITSTATUS(FStatus));
  if (WIFSIGNALED(FStatus))
    return "killed by signal " + std::to_string(WTERMSIG(FStatus));
  return "ended";
}
