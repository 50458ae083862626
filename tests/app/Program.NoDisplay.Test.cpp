// The program started where there is no display, or where the display named cannot be opened (a closed
// session, a broken forwarding): one clear line on how to try it headless, and a non-zero exit, before any
// window or message box is attempted, and no crash report.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

struct TOutcome {
  int Status = -1;
  std::string Output;
};

// The program as built, in a folder of its own, with the environment given before it.
TOutcome RunProgram(const std::string& root, const std::string& environment) {
  const std::string command = "cd '" + root + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + environment +
                              " QORO_APP_DIR='" + root + "' QORO_DOCUMENTS_DIR='" + root + "' QORO_TEMP_DIR='" + root +
                              "' XDG_CACHE_HOME='" + root + "' '" + QORO_PROGRAM_FILE + "' 2>&1";
  TOutcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return outcome;
  std::array<char, 512> buffer{};
  while (const size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
    outcome.Output.append(buffer.data(), n);
  outcome.Status = pclose(pipe);
  return outcome;
}

void ExpectTheLineAndExitTwo(const TOutcome& run, const std::string& root) {
  ASSERT_TRUE(WIFEXITED(run.Status)) << run.Output;
  EXPECT_EQ(WEXITSTATUS(run.Status), 2) << run.Output;
  ASSERT_FALSE(run.Output.empty());
  EXPECT_EQ(run.Output.find('\n'), run.Output.size() - 1) << "one line: " << run.Output;
  EXPECT_NE(run.Output.find("display"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("xvfb-run"), std::string::npos) << run.Output;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    EXPECT_EQ(entry.path().string().find(".crash."), std::string::npos) << entry.path();
}

// A display number no X server can take while it lives: its lock file is ours (an X server refuses a
// number whose lock names a running process) and so is the TCP port a client tries for it on this host,
// bound without listening, so that a connection there is refused.
class TDeadDisplay {
public:
  TDeadDisplay() {
    for (int number = 1500; number < 2500 && FNumber < 0; ++number)
      if (Reserve(number))
        FNumber = number;
  }
  ~TDeadDisplay() {
    for (const int fd : FSockets)
      close(fd);
    if (FNumber >= 0)
      unlink(LockFile(FNumber).c_str());
  }
  TDeadDisplay(const TDeadDisplay&) = delete;
  TDeadDisplay& operator=(const TDeadDisplay&) = delete;
  int Number() const { return FNumber; }

private:
  static std::string LockFile(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }

  bool Reserve(int number) {
    if (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
      return false;
    const int lock = open(LockFile(number).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (lock < 0)
      return false;
    char pid[16];
    const int length = snprintf(pid, sizeof(pid), "%10d\n", static_cast<int>(getpid()));
    const bool written = write(lock, pid, length) == length;
    close(lock);
    const uint16_t port = static_cast<uint16_t>(6000 + number);
    if (written && HoldPort(AF_INET, port) && HoldPort(AF_INET6, port))
      return true;
    for (const int fd : FSockets)
      close(fd);
    FSockets.clear();
    unlink(LockFile(number).c_str());
    return false;
  }

  // Binds the loopback port of the family; a host without that family has nothing to refuse.
  bool HoldPort(int family, uint16_t port) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return family == AF_INET6;
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_port = htons(port);
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port);
      in6->sin6_addr = in6addr_loopback;
      size = sizeof(sockaddr_in6);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
      const bool noSuchFamily = family == AF_INET6 && errno == EADDRNOTAVAIL;
      close(fd);
      return noSuchFamily;
    }
    FSockets.push_back(fd);
    return true;
  }

  int FNumber = -1;
  std::vector<int> FSockets;
};

TEST(ProgramWithoutDisplay, SaysSoInOneLineAndExitsNonZero) {
  TTempDir dir;
  const TOutcome run = RunProgram(dir.Str(), "");
  ExpectTheLineAndExitTwo(run, dir.Str());
}

// DISPLAY names a display where no X server runs: on this host (a closed session) or over TCP (a broken
// forwarding). The same line, not Qt's abort.
TEST(ProgramWithoutDisplay, ADisplayThatCannotBeOpenedIsTheSameCase) {
  TDeadDisplay dead;
  ASSERT_GE(dead.Number(), 0) << "no display number could be reserved";
  for (const std::string& display : {":" + std::to_string(dead.Number()), "127.0.0.1:" + std::to_string(dead.Number())}) {
    SCOPED_TRACE(display);
    TTempDir dir;
    const TOutcome run = RunProgram(dir.Str(), "DISPLAY=" + display);
    ExpectTheLineAndExitTwo(run, dir.Str());
    EXPECT_NE(run.Output.find("DISPLAY=" + display), std::string::npos) << run.Output;
  }
}

} // namespace
