// The tests run at a terminal of a user's desktop: DISPLAY, WAYLAND_DISPLAY and XAUTHORITY name the user's
// session, and still no test opens a window there; the user keeps the program portable, and HOME, XDG_*,
// TMPDIR and the program's own QORO_* variables name the user's folders, and still no test writes there. A
// desktop of this test's own (Xvfb with openbox) stands for the user's, a listening socket for the user's
// Wayland compositor and folders of the test's own for the user's. Whole-program tests, browser-window
// tests and a test of the data folder run side by side with them in their environment, as CTest runs them,
// while every window any client makes on that desktop is recorded.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestDisplay.h"
#include "TestSupport.h"
#include "WindowWatch.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A test of a test program, run in a process of its own with the given environment; its output goes to a file.
struct TChildTest {
  TChildTest(std::string program, std::string test) : Program(std::move(program)), Test(std::move(test)) {}
  std::string Program;
  std::string Test;
  fs::path Output;
  pid_t Pid = -1;
  int Status = -1;

  void Start(const std::vector<std::string>& environment) {
    std::vector<std::string> args = {Program, "--gtest_filter=" + Test};
    std::vector<char*> argv, envp;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    for (std::string& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int out = open(Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t parent = getpid();
    Pid = fork();
    if (Pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent)
        _exit(127);
      dup2(out, 1);
      dup2(out, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out);
  }
};

} // namespace

TEST(TestsOnAUsersDesktop, NoWindowOrFileOfTheTestsAppearsThereAndTheyPass) {
  TPrivateDisplay desktop;
  if (desktop.Display().empty())
    GTEST_SKIP() << "needs an X server to stand for the user's desktop, and none could be started: " << desktop.Failure();
  TWindowWatch watch(desktop.Display());
  ASSERT_TRUE(watch.Watching()) << desktop.Display();
  ASSERT_TRUE(watch.SeesAWindowMade());
  const std::set<xcb_window_t> before = watch.Tree();

  TTempDir dir;
  // The user's Wayland compositor: a socket no one may connect to.
  const fs::path compositor = dir.Path() / "wayland-users";
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", compositor.c_str());
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listening, 8), 0);
  WriteFileBytes(dir.Path() / "Xauthority", "");

  // The user's folders, each with a file of the user's in it.
  const fs::path users = dir.Path() / "user";
  std::vector<std::string> userFolders;
  for (const std::string& name : FolderVariables()) {
    fs::create_directories(users / name);
    WriteFileBytes(users / name / "the-users-file", name);
    userFolders.push_back(name + "=" + (users / name).string());
  }
  fs::permissions(users / "XDG_RUNTIME_DIR", fs::perms::owner_all);
  const std::string usersFilesBefore = SnapshotFolder(users);

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string name = std::string(*entry).substr(0, std::string(*entry).find('='));
    if (std::find(FolderVariables().begin(), FolderVariables().end(), name) == FolderVariables().end())
      environment.emplace_back(*entry);
  }
  environment.insert(environment.end(), userFolders.begin(), userFolders.end());
  environment.push_back("DISPLAY=" + desktop.Display());
  environment.push_back("WAYLAND_DISPLAY=" + compositor.string());
  environment.push_back("XAUTHORITY=" + (dir.Path() / "Xauthority").string());

  const std::string app = fs::read_symlink("/proc/self/exe").string();
  const std::string tests = QORO_TEST_BINARY_DIR;
  // The program's windows clicked through (the driver's clicks and keys go through the X server), the
  // updater's windows, the program where no display can be opened, a browser window with keys sent through
  // the window manager, a login window's browser beside its companion, and the data folder.
  std::vector<TChildTest> children = {
      {app, "ProgramWithoutDisplay.NamesTheRealCauseInOneLineAndExitsTwo"},
      {tests + "/tests_crawl", "DataDir.LiesUnderTheDocumentsFolder"},
      {app, "ProgramAsAUserTest.ASiteScanMadeThroughItsDialogCollectsTheSitesAddresses"},
      {app, "ProgramUpdaterTest.AnUnaskedOfferWaitsUntilTheUserHasLeftTheDialog"},
      {tests + "/tests_browser", "BrowserTraffic.ANewTabReachesNoHost"},
      {tests + "/tests_browser", "HeadedSession.CookiesGoBothWays"},
      {tests + "/tests_ui", "LoginWindowTest.BrowserWindowLeavesItsCompanionWhole"},
  };
  for (size_t i = 0; i < children.size(); ++i) {
    children[i].Output = dir.Path() / ("test-" + std::to_string(i) + ".txt");
    children[i].Start(environment);
    ASSERT_GT(children[i].Pid, 0) << children[i].Test;
  }
  for (size_t running = children.size(); running > 0;) {
    watch.Take(100);
    for (TChildTest& child : children)
      if (child.Status == -1 && waitpid(child.Pid, &child.Status, WNOHANG) == child.Pid)
        --running;
  }
  watch.TakeAll();

  for (const TChildTest& child : children) {
    const std::string output = ReadFileBytes(child.Output);
    EXPECT_TRUE(WIFEXITED(child.Status) && WEXITSTATUS(child.Status) == 0) << child.Test << ":\n" << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << child.Test << ":\n" << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << child.Test << ":\n" << output;
    EXPECT_EQ(output.find("no X server of the tests' own"), std::string::npos) << child.Test << ":\n" << output;
  }
  EXPECT_EQ(watch.Made().size(), 0u) << "windows made on the user's desktop";
  for (const std::string& window : watch.Shown())
    ADD_FAILURE() << "shown on the user's desktop: " << window;
  EXPECT_EQ(watch.Tree(), before);
  EXPECT_EQ(accept(listening, nullptr, nullptr), -1) << "a test connected to the user's Wayland compositor";
  EXPECT_EQ(SnapshotFolder(users), usersFilesBefore) << "the tests wrote into the user's folders";
  close(listening);
}
