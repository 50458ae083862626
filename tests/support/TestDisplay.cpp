#include "TestDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

constexpr const char* XvfbProgram = "/usr/bin/Xvfb";
constexpr const char* WindowManagerProgram = "/usr/bin/openbox";

// Reads one line from fd until the deadline; false when none came (the writer ended or the time ran out).
bool ReadLine(int fd, std::chrono::steady_clock::time_point deadline, std::string& line) {
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0)
      continue;
    char c;
    if (read(fd, &c, 1) != 1)
      return false;
    if (c == '\n')
      return true;
    line += c;
  }
  return false;
}

// Starts program in a process group of its own that dies with the test program; stdout goes to the pipe
// end out (when >= 0), stdin and stderr to /dev/null. -1 when it could not start.
pid_t Spawn(const char* program, char* const argv[], char* const envp[], int out, int displayFd) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
      _exit(127);
    setpgid(0, 0);
    const int devNull = open("/dev/null", O_RDWR);
    if (displayFd >= 0)
      dup2(displayFd, 3);
    dup2(devNull, 0);
    dup2(out >= 0 ? out : devNull, 1);
    dup2(devNull, 2);
    if (envp)
      execve(program, argv, envp);
    else
      execv(program, argv);
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0)
    return;
  kill(-pid, SIGTERM);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// openbox runs its start-up command once it manages the screen: that command's line on the pipe says so.
pid_t StartWindowManager(const std::string& display) {
  int fds[2];
  if (access(WindowManagerProgram, X_OK) != 0 || pipe2(fds, O_CLOEXEC) != 0)
    return -1;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0)
      env.emplace_back(*e);
  env.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  char* const args[] = {const_cast<char*>(WindowManagerProgram), const_cast<char*>("--sm-disable"),
                        const_cast<char*>("--startup"), const_cast<char*>("echo managing"), nullptr};
  const pid_t pid = Spawn(WindowManagerProgram, args, envp.data(), fds[1], -1);
  close(fds[1]);
  std::string line;
  if (pid > 0)
    ReadLine(fds[0], std::chrono::steady_clock::now() + std::chrono::seconds(20), line);
  close(fds[0]);
  return pid;
}

} // namespace

// Starts Xvfb and waits (at most 20 s) for it to name the display it took, then openbox on it and waits
// (at most 20 s) until it manages the screen. Without openbox the display has no window manager.
TPrivateDisplay::TPrivateDisplay(bool withWindowManager, std::vector<std::string> moreArguments) {
  if (access(XvfbProgram, X_OK) != 0) {
    FFailure = std::string(XvfbProgram) + " is not installed (Debian's package xvfb; scripts/setup.sh installs it)";
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    FFailure = std::string("no pipe for Xvfb: ") + std::strerror(errno);
    return;
  }
  // -displayfd 3: the display number is written there once the server is ready.
  std::vector<std::string> words = {XvfbProgram, "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"};
  words.insert(words.end(), moreArguments.begin(), moreArguments.end());
  std::vector<char*> args;
  for (std::string& word : words)
    args.push_back(word.data());
  args.push_back(nullptr);
  FXvfb = Spawn(XvfbProgram, args.data(), nullptr, -1, fds[1]);
  close(fds[1]);
  std::string number;
  const bool named = FXvfb > 0 && ReadLine(fds[0], std::chrono::steady_clock::now() + std::chrono::seconds(20), number);
  close(fds[0]);
  if (!named || number.empty()) {
    FFailure = std::string(XvfbProgram) + " did not start: it named no display (it ended, or took more than 20 s; run it by hand to see why)";
    Stop(FXvfb);
    FXvfb = -1;
    return;
  }
  FDisplay = ":" + number;
  if (withWindowManager) {
    FWindowManager = StartWindowManager(FDisplay);
    if (FWindowManager <= 0)
      std::fprintf(stderr, "[ display  ] %s has no window manager: %s is not installed (Debian's package openbox)\n",
                   FDisplay.c_str(), WindowManagerProgram);
  }
}

TPrivateDisplay::~TPrivateDisplay() {
  Stop(FWindowManager);
  Stop(FXvfb);
}

void TPrivateDisplay::Kill() {
  for (pid_t* pid : {&FXvfb, &FWindowManager})
    if (*pid > 0) {
      kill(-*pid, SIGKILL);
      kill(*pid, SIGKILL);
      waitpid(*pid, nullptr, 0);
      *pid = -1;
    }
}

namespace {

bool Headless() {
  const char* headless = std::getenv("QORO_TEST_HEADLESS");
  return headless && std::string(headless) == "1";
}

TPrivateDisplay& TheTestDisplay() {
  static TPrivateDisplay xvfb;
  static const bool told = [] {
    if (!xvfb.Failure().empty())
      std::fprintf(stderr, "[ display  ] no X server of the tests' own: %s; windows run headless or off-screen\n",
                   xvfb.Failure().c_str());
    return true;
  }();
  (void)told;
  return xvfb;
}

} // namespace

std::string TestDisplay() {
  return Headless() ? std::string() : TheTestDisplay().Display();
}

std::string TestDisplayMissing() {
  if (Headless())
    return "QORO_TEST_HEADLESS=1 asks for no display";
  return TheTestDisplay().Failure().empty() ? std::string() : "no X server of the tests' own: " + TheTestDisplay().Failure();
}

void LeaveTheUsersDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
    unsetenv(name);
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && std::string_view(platform).starts_with("xcb")) {
    const std::string display = TestDisplay();
    if (!display.empty())
      setenv("DISPLAY", display.c_str(), 1);
  }
}
