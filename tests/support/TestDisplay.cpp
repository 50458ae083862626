#include "TestDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace {

constexpr const char* XvfbProgram = "/usr/bin/Xvfb";

class TXvfb {
public:
  // Starts Xvfb and waits (at most 20 s) for it to name the display it took.
  TXvfb() {
    int fds[2];
    if (access(XvfbProgram, X_OK) != 0 || pipe2(fds, O_CLOEXEC) != 0)
      return;
    const pid_t parent = getpid();
    FPid = fork();
    if (FPid == 0) {
      // Only async-signal-safe calls until exec.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent)
        _exit(127);
      setpgid(0, 0);
      dup2(fds[1], 3); // -displayfd 3: the display number is written there once the server is ready
      const int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(devNull, 2);
      execl(XvfbProgram, XvfbProgram, "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (FPid < 0) {
      close(fds[0]);
      return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0)
        continue;
      char c;
      if (read(fds[0], &c, 1) != 1)
        break;
      if (c == '\n')
        break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty())
      FDisplay = ":" + number;
  }
  ~TXvfb() {
    if (FPid > 0) {
      kill(-FPid, SIGTERM);
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  const std::string& Display() const { return FDisplay; }

private:
  pid_t FPid = -1;
  std::string FDisplay;
};

} // namespace

std::string TestDisplay() {
  const char* headless = std::getenv("QORO_TEST_HEADLESS");
  if (headless && std::string(headless) == "1")
    return "";
  const char* display = std::getenv("DISPLAY");
  if (display && *display)
    return display;
  static TXvfb xvfb;
  return xvfb.Display();
}
