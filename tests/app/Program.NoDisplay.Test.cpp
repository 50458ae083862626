// The program started where there is no display, or where the display named cannot be opened (a closed
// session, a broken forwarding, a platform Qt does not have, a server that refuses, a display gone before
// Qt connects): one clear line that names the cause (with what Qt said when Qt itself failed) and how to
// try it headless, and exit code 2, before any window or message box is attempted, and no crash report.
// And the program started on an X server that resets when its last client leaves: it starts.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/un.h>

#include <QDir>
#include <QLibraryInfo>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestDisplay.h"
#include "TestSupport.h"
#include "WindowWatch.h"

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
                              "' QORO_LOG_DIR='" + root + "' XDG_CACHE_HOME='" + root + "' '" + QORO_PROGRAM_FILE + "' 2>&1";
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

// The socket of the X server at a display number (":5" or 5).
std::string DisplaySocket(const std::string& number) { return "/tmp/.X11-unix/X" + number; }

// A Unix socket listening at path, or one connected to it: -1 when it cannot be made.
int UnixSocket(const std::string& path, bool listening) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const auto* at = reinterpret_cast<const sockaddr*>(&address);
  const bool made = fd >= 0 && (listening ? bind(fd, at, sizeof address) == 0 && listen(fd, 8) == 0 : connect(fd, at, sizeof address) == 0);
  if (!made && fd >= 0)
    close(fd);
  return made ? fd : -1;
}

// Passes what came on one side of a client's connection to the other, with the descriptors that came along
// (X clients hand the server shared memory that way). False when either side has ended.
bool Relay(int from, int to) {
  char buffer[65536];
  alignas(cmsghdr) char control[CMSG_SPACE(16 * sizeof(int))];
  iovec data{buffer, sizeof buffer};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(from, &message, MSG_CMSG_CLOEXEC);
  if (n <= 0)
    return false;
  std::vector<int> descriptors;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
      const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      const int* given = reinterpret_cast<const int*>(CMSG_DATA(header));
      descriptors.insert(descriptors.end(), given, given + count);
    }
  bool sent = true;
  for (size_t done = 0; sent && done < static_cast<size_t>(n);) {
    iovec rest{buffer + done, static_cast<size_t>(n) - done};
    msghdr out{};
    out.msg_iov = &rest;
    out.msg_iovlen = 1;
    alignas(cmsghdr) char outControl[CMSG_SPACE(16 * sizeof(int))];
    if (done == 0 && !descriptors.empty()) {
      out.msg_control = outControl;
      out.msg_controllen = CMSG_SPACE(descriptors.size() * sizeof(int));
      cmsghdr* header = CMSG_FIRSTHDR(&out);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
      std::memcpy(CMSG_DATA(header), descriptors.data(), descriptors.size() * sizeof(int));
    }
    const ssize_t written = sendmsg(to, &out, MSG_NOSIGNAL);
    sent = written > 0;
    if (sent)
      done += static_cast<size_t>(written);
  }
  for (const int descriptor : descriptors)
    close(descriptor);
  return sent;
}

// An X server's socket of the test's own at a reserved display number, which passes its first connection
// on to a real X server and is gone as soon as it has taken it: the program's check finds a display, Qt's
// own connection a moment later finds none.
class TVanishingDisplay {
public:
  TVanishingDisplay(int number, const std::string& realDisplay) : FPath(DisplaySocket(std::to_string(number))) {
    const std::string realPath = DisplaySocket(realDisplay.substr(1));
    FListener = UnixSocket(FPath, true);
    if (FListener < 0)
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
      const int server = UnixSocket(realPath, false);
      // Both ways until either side ends.
      for (bool open = server >= 0; open;) {
        pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(both, 2, 30000) <= 0)
          break;
        for (int i = 0; i < 2 && open; ++i)
          if (both[i].revents)
            open = Relay(both[i].fd, both[1 - i].fd);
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
                     {"no X server answers at DISPLAY=:" + std::to_string(vanishingNumber.Number()),
                      // What Qt said, its reason before its verdict.
                      "(Qt said: qt.qpa.xcb: could not connect to display :" + std::to_string(vanishingNumber.Number()),
                      "no Qt platform plugin could be initialized"}});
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
    // What Qt said is in the log too.
    if (run.Output.find("Qt said:") != std::string::npos) {
      EXPECT_NE(ReadFileBytes(dir.Path() / "qoroventrisk.00.Error.log").find("qt.qpa.xcb: could not connect to display"), std::string::npos);
    }
  }
  close(listening);
}

// An X server that resets when its last client leaves, as Xvfb and xvfb-run start one by default, at a
// display number of the test's own: a socket that passes each connection on to a real X server, except one
// that arrives while no client is connected, shortly after the last one left (the server is resetting): that
// one is dropped. "Shortly" is long here (30 s), so that a start that leaves the server without a client
// fails every time.
class TResettingDisplay {
public:
  TResettingDisplay(int number, const std::string& realDisplay) : FPath(DisplaySocket(std::to_string(number))) {
    const std::string realPath = DisplaySocket(realDisplay.substr(1));
    FListener = UnixSocket(FPath, true);
    if (FListener < 0 || pipe2(FStop, O_CLOEXEC) != 0)
      return;
    FReady = true;
    FThread = std::thread([this, realPath] { Serve(realPath); });
  }
  ~TResettingDisplay() {
    if (FThread.joinable()) {
      [[maybe_unused]] const ssize_t written = write(FStop[1], "x", 1);
      FThread.join();
    }
    for (const int fd : {FListener, FStop[0], FStop[1]})
      if (fd >= 0)
        close(fd);
    unlink(FPath.c_str());
  }
  TResettingDisplay(const TResettingDisplay&) = delete;
  TResettingDisplay& operator=(const TResettingDisplay&) = delete;
  bool Ready() const { return FReady; }
  int Dropped() const { return FDropped.load(); }
  // The last client has left and no connection was dropped since.
  bool Resetting() const { return FResetting.load(); }

private:
  void Serve(const std::string& realPath) {
    std::vector<std::pair<int, int>> clients; // client, server
    // While resetting: since the last client left.
    bool resetting = false;
    std::chrono::steady_clock::time_point lastLeft{};
    for (;;) {
      std::vector<pollfd> wait = {{FStop[0], POLLIN, 0}, {FListener, POLLIN, 0}};
      for (const auto& [client, server] : clients) {
        wait.push_back({client, POLLIN, 0});
        wait.push_back({server, POLLIN, 0});
      }
      if (poll(wait.data(), wait.size(), -1) <= 0)
        continue;
      if (wait[0].revents)
        break;
      for (size_t i = 0; i < clients.size(); ++i) {
        const pollfd& from = wait[2 + 2 * i];
        const pollfd& back = wait[3 + 2 * i];
        bool open = true;
        for (const pollfd* side : {&from, &back})
          if (open && side->revents)
            open = Relay(side->fd, side == &from ? clients[i].second : clients[i].first);
        if (!open) {
          close(clients[i].first);
          close(clients[i].second);
          clients[i] = {-1, -1};
        }
      }
      const size_t before = clients.size();
      std::erase(clients, std::pair<int, int>{-1, -1});
      if (before > 0 && clients.empty()) {
        resetting = true;
        FResetting = true;
        lastLeft = std::chrono::steady_clock::now();
      }
      if (wait[1].revents) {
        const int client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
          continue;
        if (clients.empty() && resetting && std::chrono::steady_clock::now() - lastLeft < std::chrono::seconds(30)) {
          // The server resets: the connection is dropped, and the reset is over.
          close(client);
          ++FDropped;
          resetting = false;
          FResetting = false;
          continue;
        }
        const int server = UnixSocket(realPath, false);
        if (server < 0) {
          close(client);
          continue;
        }
        clients.emplace_back(client, server);
      }
    }
    for (const auto& [client, server] : clients) {
      close(client);
      close(server);
    }
  }
  std::string FPath;
  int FListener = -1;
  int FStop[2] = {-1, -1};
  bool FReady = false;
  std::atomic<int> FDropped{0};
  std::atomic<bool> FResetting{false};
  std::thread FThread;
};

// The program on an X server that resets when its last client leaves starts and shows its window: no step of
// its start leaves the server without a client; started right after another client left (the server is
// resetting), its check is dropped and tried again. A termination signal then ends it as usual.
TEST(ProgramOnAResettingDisplay, StartsEveryTime) {
  TPrivateDisplay real(false);
  if (real.Display().empty())
    GTEST_SKIP() << "needs an X server of the test's own: " << real.Failure();
  for (const bool afterAnotherClient : {false, true}) {
    SCOPED_TRACE(afterAnotherClient ? "started right after another client left" : "started on a fresh server");
    TDeadDisplay number;
    ASSERT_GE(number.Number(), 0);
    const std::string name = ":" + std::to_string(number.Number());
    TResettingDisplay display(number.Number(), real.Display());
    ASSERT_TRUE(display.Ready());
    TWindowWatch windows(real.Display());
    ASSERT_TRUE(windows.Watching());
    if (afterAnotherClient) {
      xcb_disconnect(xcb_connect(name.c_str(), nullptr));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!display.Resetting() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(display.Resetting());
    }

    TTempDir dir;
    fs::permissions(dir.Path(), fs::perms::owner_all); // a runtime folder is its user's alone
    std::vector<std::string> env = {"DISPLAY=" + name, "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8",
                                    "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    for (const std::string& variable : FolderVariables())
      env.push_back(variable + "=" + dir.Str());
    // In a ThreadSanitizer build the sanitizer's options go along, and the user's hands (idle here: no steps)
    // bring the suppressions of Qt's own threads.
    if (const char* sanitizer = std::getenv("TSAN_OPTIONS")) {
      env.push_back(std::string("TSAN_OPTIONS=") + sanitizer);
      env.push_back(std::string("LD_PRELOAD=") + QORO_DRIVER_FILE);
    }
    std::vector<char*> envp;
    for (std::string& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = QORO_PROGRAM_FILE;
    char* argv[] = {program.data(), nullptr};
    const fs::path output = dir.Path() / "output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Its window shows, or it ends without one.
    int status = 0;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    for (; windows.Shown().empty() && !ended && std::chrono::steady_clock::now() < until; windows.Take(100))
      ended = waitpid(pid, &status, WNOHANG) == pid;
    EXPECT_FALSE(windows.Shown().empty()) << "no window was shown; the program said: " << ReadFileBytes(output);
    EXPECT_EQ(display.Dropped(), afterAnotherClient ? 1 : 0);
    if (!ended) {
      kill(pid, SIGTERM);
      const auto stopped = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < stopped)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end on SIGTERM";
      }
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFileBytes(output);
  }
}

} // namespace
