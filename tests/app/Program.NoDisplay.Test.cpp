// The program started where there is no display, or where the display named cannot be opened (a closed
// session, a broken forwarding, a platform Qt does not have, a server that refuses, a display gone before
// Qt connects): one clear line that names the cause and how to try it headless, and exit code 2, before
// any window or message box is attempted, and no crash report.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <sys/un.h>

#include <QDir>
#include <QLibraryInfo>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestDisplay.h"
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

// An X server's socket of the test's own at a reserved display number, which passes its first connection
// on to a real X server and is gone as soon as it has taken it: the program's check finds a display, Qt's
// own connection a moment later finds none.
class TVanishingDisplay {
public:
  TVanishingDisplay(int number, const std::string& realDisplay) : FPath("/tmp/.X11-unix/X" + std::to_string(number)) {
    const std::string realPath = "/tmp/.X11-unix/X" + realDisplay.substr(1);
    FListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", FPath.c_str());
    if (FListener < 0 || bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(FListener, 1) != 0)
      return;
    FReady = true;
    FThread = std::thread([this, realPath] {
      pollfd wait{FListener, POLLIN, 0};
      const int client = poll(&wait, 1, 60000) == 1 ? accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
      unlink(FPath.c_str());
      close(FListener);
      FListener = -1;
      if (client < 0)
        return;
      const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un real{};
      real.sun_family = AF_UNIX;
      std::snprintf(real.sun_path, sizeof real.sun_path, "%s", realPath.c_str());
      if (server >= 0 && connect(server, reinterpret_cast<sockaddr*>(&real), sizeof real) == 0) {
        // Both ways until either side ends.
        for (bool open = true; open;) {
          pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
          if (poll(both, 2, 30000) <= 0)
            break;
          for (int i = 0; i < 2 && open; ++i)
            if (both[i].revents) {
              char buffer[4096];
              const ssize_t n = read(both[i].fd, buffer, sizeof buffer);
              open = n > 0 && write(both[1 - i].fd, buffer, static_cast<size_t>(n)) == n;
            }
        }
      }
      if (server >= 0)
        close(server);
      close(client);
    });
  }
  ~TVanishingDisplay() {
    if (FThread.joinable())
      FThread.join();
    if (FListener >= 0) {
      close(FListener);
      unlink(FPath.c_str());
    }
  }
  TVanishingDisplay(const TVanishingDisplay&) = delete;
  TVanishingDisplay& operator=(const TVanishingDisplay&) = delete;
  bool Ready() const { return FReady; }

private:
  std::string FPath;
  int FListener = -1;
  bool FReady = false;
  std::thread FThread;
};

// An authority file with one cookie for any display: an X server started with it refuses a client that
// has no such cookie.
void WriteAuthority(const fs::path& file) {
  std::string entry;
  const auto field = [&entry](const std::string& bytes) {
    entry += static_cast<char>(bytes.size() >> 8);
    entry += static_cast<char>(bytes.size() & 0xff);
    entry += bytes;
  };
  entry += "\xff\xff"; // any address
  field("");
  field("");
  field("MIT-MAGIC-COOKIE-1");
  field("0123456789abcdef");
  WriteFileBytes(file, entry);
}

// Where no display can be opened, for each cause the program names that cause in one line (with the
// headless hint), ends with 2 and leaves no crash report.
TEST(ProgramWithoutDisplay, NamesTheRealCauseInOneLineAndExitsTwo) {
  TDeadDisplay dead;
  ASSERT_GE(dead.Number(), 0) << "no display number could be reserved";
  const std::string deadNumber = std::to_string(dead.Number());
  TTempDir fixtures;
  struct TCase {
    std::string Name;
    std::string Environment;
    std::vector<std::string> Said;
  };
  std::vector<TCase> cases = {
      {"nothing set", "", {"DISPLAY and WAYLAND_DISPLAY are not set"}},
      // A closed session, a broken forwarding.
      {"no X server here", "DISPLAY=:" + deadNumber, {"no X server answers at DISPLAY=:" + deadNumber}},
      {"no X server over TCP", "DISPLAY=127.0.0.1:" + deadNumber, {"no X server answers at DISPLAY=127.0.0.1:" + deadNumber}},
      {"a platform Qt does not have", "QT_QPA_PLATFORM=nosuchplatform", {"no platform plugin \"nosuchplatform\"", "xcb"}},
  };
  // Wayland asked where Qt has no Wayland plugin, with a compositor's socket listening.
  const fs::path compositor = fixtures.Path() / "wayland-test";
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", compositor.c_str());
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listening, 4), 0);
  const bool waylandPlugin = !QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms").entryList({"libqwayland*.so"}).isEmpty();
  if (!waylandPlugin)
    cases.push_back({"Wayland without Qt's plugin",
                     "QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=" + compositor.string() + " DISPLAY=:" + deadNumber,
                     {"Wayland platform plugin (\"wayland\") is not installed"}});
  // An X server that wants a cookie the program does not have.
  WriteAuthority(fixtures.Path() / "server-authority");
  WriteFileBytes(fixtures.Path() / "no-authority", "");
  // Both need an X server of the test's own (none where Xvfb is not installed).
  TPrivateDisplay locked(false, {"-auth", (fixtures.Path() / "server-authority").string()});
  TPrivateDisplay open(false);
  TDeadDisplay vanishingNumber;
  std::unique_ptr<TVanishingDisplay> vanishing;
  if (access("/usr/bin/Xvfb", X_OK) == 0) {
    ASSERT_FALSE(locked.Display().empty()) << locked.Failure();
    ASSERT_FALSE(open.Display().empty()) << open.Failure();
    ASSERT_GE(vanishingNumber.Number(), 0);
    cases.push_back({"an X server refusing", "DISPLAY=" + locked.Display() + " XAUTHORITY=" + (fixtures.Path() / "no-authority").string(),
                     {"the X server at DISPLAY=" + locked.Display() + " refused the connection: Authorization required"}});
    vanishing = std::make_unique<TVanishingDisplay>(vanishingNumber.Number(), open.Display());
    ASSERT_TRUE(vanishing->Ready());
    cases.push_back({"a display gone before Qt's connection", "DISPLAY=:" + std::to_string(vanishingNumber.Number()),
                     {"no X server answers at DISPLAY=:" + std::to_string(vanishingNumber.Number())}});
  } else {
    std::fprintf(stderr, "[ display  ] an X server refusing and a display gone are not tried: %s\n", locked.Failure().c_str());
  }
  for (const TCase& one : cases) {
    SCOPED_TRACE(one.Name);
    TTempDir dir;
    const TOutcome run = RunProgram(dir.Str(), one.Environment);
    ExpectTheLineAndExitTwo(run, dir.Str());
    for (const std::string& said : one.Said)
      EXPECT_NE(run.Output.find(said), std::string::npos) << run.Output;
  }
  close(listening);
}

} // namespace
