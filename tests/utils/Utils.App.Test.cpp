/*
 * Tests TQoroApp's command-line switches, the single instance behind InitQoroApp, GetQoroApp and
 * DoneQoroApp, the TestEureka marker file and the version strings. It also tests starting other
 * programs with or without waiting: how names are resolved, which working folder is used, how
 * failed starts are reported and how children started without waiting are collected. Last it
 * checks which links OpenUrl accepts and how it hands them to the opener. Small shell scripts in
 * temp folders write their arguments and working folder to files that the tests read back. Changes
 * to the working folder, PATH or the opener are undone within each test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "Utils.App.h"
#include "Utils.Version.h"

namespace fs = std::filesystem;

namespace {

using TArgs = std::vector<std::string>;

// Prepends an sh #! line and gives the owner read, write and execute only, so the script can be
// started directly by its path.
void WriteScript(const fs::path& file, const std::string& body) {
  WriteFileBytes(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms::owner_all);
}

// Polls every 5 ms until the file exists and returns false once timeoutMs has passed. The scripts
// write to a .part file and rename it, so an existing file is already complete.
bool WaitForFile(const fs::path& file, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A switch must match a whole argument, case aside: a suffix, surrounding spaces, a dash or a
// missing slash mean no match. The first argument is the program path and never a switch.
TEST(QoroAppTest, Switches) {
  struct TCase {
    TArgs args;
    bool debug;
    bool log;
  } cases[] = {
      {{"prog"}, false, false},
      {{"prog", "/debug"}, true, false},
      {{"prog", "/DEBUG"}, true, false},
      {{"prog", "/Debug", "/LOG"}, true, true},
      {{"prog", "x", "/log"}, false, true},
      {{"prog", "/debugx"}, false, false},
      {{"prog", "-debug"}, false, false},
      {{"prog", " /debug"}, false, false},
      {{"prog", "/debug "}, false, false},
      {{"prog", "debug"}, false, false},
      {{"/debug"}, false, false}, // the program path is not a switch
      {{}, false, false},
  };
  for (const TCase& c : cases) {
    const TQoroApp app("QoroVentrisk", "Ventrisk", c.args);
    EXPECT_EQ(app.DebugMode(), c.debug) << ::testing::PrintToString(c.args);
    EXPECT_EQ(app.LogMode(), c.log) << ::testing::PrintToString(c.args);
  }
  // HasSwitch ignores case on both sides.
  EXPECT_TRUE(TQoroApp::HasSwitch({"p", "/TestEureka"}, "/testEureka"));
}

TEST(QoroAppTest, InitOnceAndAccessor) {
  // Clears any instance another test left, so the accessor must throw first.
  DoneQoroApp();
  EXPECT_FALSE(QoroAppInitialized());
  try {
    GetQoroApp();
    FAIL() << "GetQoroApp before InitQoroApp must fail";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Call InitQoroApp first");
  }
  InitQoroApp("QoroVentrisk", "Ventrisk", {"prog", "/log"});
  // The checks below see the values of the first call.
  InitQoroApp("Other", "OtherRun", {"prog", "/debug"}); // a second call changes nothing
  EXPECT_TRUE(QoroAppInitialized());
  EXPECT_EQ(GetQoroApp().AppIdent(), "QoroVentrisk");
  EXPECT_EQ(GetQoroApp().AppNameAutoRun(), "Ventrisk");
  EXPECT_TRUE(GetQoroApp().LogMode());
  EXPECT_FALSE(GetQoroApp().DebugMode());
  DoneQoroApp();
  EXPECT_THROW(GetQoroApp(), std::logic_error);
}

TEST(QoroAppTest, TestEurekaWritesItsMarkerFile) {
  TTempDir temp;
  const fs::path marker = temp.Path() / "tmp_EurekaLog.txt";
  EXPECT_FALSE(TQoroApp::IsTestEureka({"prog", "/log"}, temp.Str()));
  EXPECT_FALSE(fs::exists(marker));
  WriteFileBytes(marker, "an older and much longer content\n");
  // With the switch, the older and longer content is replaced entirely.
  EXPECT_TRUE(TQoroApp::IsTestEureka({"prog", "/TESTEUREKA"}, temp.Str()));
  EXPECT_EQ(ReadFileBytes(marker), "EurekaLog"); // exactly 9 bytes: no byte-order mark, no line break

  // Without a folder it writes into the current working folder.
  const fs::path previous = fs::current_path();
  fs::create_directories(temp.Path() / "cwd");
  // The working folder is switched only around the call and restored before the checks.
  fs::current_path(temp.Path() / "cwd");
  const bool written = TQoroApp::IsTestEureka({"prog", "/testEureka"});
  fs::current_path(previous);
  EXPECT_TRUE(written);
  EXPECT_EQ(ReadFileBytes(temp.Path() / "cwd" / "tmp_EurekaLog.txt"), "EurekaLog");

  // A marker that cannot be replaced is an error.
  fs::create_directories(temp.Path() / "blocked" / "tmp_EurekaLog.txt" / "inside");
  // A folder standing at the marker's path cannot be replaced, so the call throws runtime_error.
  EXPECT_THROW(TQoroApp::IsTestEureka({"prog", "/testEureka"}, (temp.Path() / "blocked").string()), std::runtime_error);
}

TEST(QoroAppTest, Version) {
  const std::string expected = std::to_string(QORO_VERSION_MAJOR) + "." + std::to_string(QORO_VERSION_MINOR) + "." +
                               std::to_string(QORO_VERSION_PATCH) + "." + std::to_string(QORO_VERSION_BUILD);
  EXPECT_EQ(TQoroApp::GetVersion(), expected);
  EXPECT_EQ(TQoroApp::GetMainVersion(), std::to_string(QORO_VERSION_MAJOR) + "." + std::to_string(QORO_VERSION_MINOR));
  // MainVersionOf keeps the first two dot-separated parts, and a string with fewer parts comes
  // back as it is.
  EXPECT_EQ(TQoroApp::MainVersionOf("1.5.5.37"), "1.5");
  EXPECT_EQ(TQoroApp::MainVersionOf("10.20"), "10.20");
  EXPECT_EQ(TQoroApp::MainVersionOf("3"), "3");
}

TEST(QoroAppTest, RunApplicationBlockingWaitsAndPassesArgumentsUnchanged) {
  TTempDir temp;
  const fs::path folder = temp.Path() / "tool dir";
  fs::create_directories(folder);
  const fs::path out = temp.Path() / "out.txt";
  const fs::path script = folder / "tool.sh";
  // Writes its working folder and each argument on a line, then sleeps before it writes "done".
  WriteScript(script, "out=\"$1\"; shift\npwd > \"$out\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
                      "sleep 0.3\necho done >> \"$out\"\n");
  // Quotes, shell syntax, a glob and an empty string must each arrive as one literal argument.
  const TArgs args{out.string(), "two words", "\"quoted\"", "it's", "$(touch pwned)", "; rm -rf x", "*", ""};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(TQoroApp::RunApplicationBlocking(script.string(), args));
  // At least 250 ms shows that the call waited for the script's 0.3 s sleep.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  // The first line comes from pwd: the program runs in its own folder, here one whose name holds a
  // space, not in the caller's.
  EXPECT_EQ(ReadFileBytes(out), folder.string() + "\ntwo words\n\"quoted\"\nit's\n$(touch pwned)\n; rm -rf x\n*\n\ndone\n");
  // The "$(touch pwned)" argument was passed as text and never run by a shell.
  EXPECT_FALSE(fs::exists(folder / "pwned"));
}

TEST(QoroAppTest, RunApplicationBlockingReportsAFailedStart) {
  TTempDir temp;
  WriteFileBytes(temp.Path() / "plain.txt", "not a program");
  const auto started = std::chrono::steady_clock::now();
  // A missing file, a text file without exec permission and an empty name all give false, and
  // quickly.
  EXPECT_FALSE(TQoroApp::RunApplicationBlocking((temp.Path() / "missing").string()));
  EXPECT_FALSE(TQoroApp::RunApplicationBlocking((temp.Path() / "plain.txt").string()));
  EXPECT_FALSE(TQoroApp::RunApplicationBlocking(""));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)); // no waiting
  // A relative name runs in its own folder too.
  WriteScript(temp.Path() / "rel.sh", "pwd > here.txt\n");
  const fs::path previous = fs::current_path();
  fs::current_path(temp.Path().parent_path());
  // Run from the parent folder, the relative name still starts the script. Its pwd shows it ran in
  // the script's own folder, which is where here.txt is found.
  const bool ran = TQoroApp::RunApplicationBlocking(temp.Path().filename().string() + "/rel.sh");
  fs::current_path(previous);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ReadFileBytes(temp.Path() / "here.txt"), temp.Str() + "\n");
}

TEST(QoroAppTest, RunApplicationStartsWithoutWaiting) {
  TTempDir temp;
  const fs::path script = temp.Path() / "later.sh";
  const fs::path out = temp.Path() / "later.txt";
  WriteScript(script, "sleep 0.2\nprintf '%s|%s' \"$1\" \"$2\" > \"$3.part\"\nmv \"$3.part\" \"$3\"\n");
  // The script sleeps 0.2 s first, so its output is still absent right after the call. The space
  // and the quote in the arguments survive intact.
  TQoroApp::RunApplication(script.string(), {"a b", "c\"d", out.string()});
  EXPECT_FALSE(fs::exists(out)); // the call has not waited for the program
  ASSERT_TRUE(WaitForFile(out));
  EXPECT_EQ(ReadFileBytes(out), "a b|c\"d");
}

TEST(QoroAppTest, RunApplicationReportsEveryFailedStart) {
  TTempDir temp;
  WriteFileBytes(temp.Path() / "not-executable.sh", "#!/bin/sh\ntouch ran\n");
  WriteFileBytes(temp.Path() / "no-format", "touch ran\n");
  fs::permissions(temp.Path() / "no-format", fs::perms::owner_all);
  const struct {
    std::string file;
    int error;
  } cases[] = {
      {(temp.Path() / "missing").string(), ENOENT},
      {(temp.Path() / "not-executable.sh").string(), EACCES}, // the access-denied case is a failure too
      {(temp.Path() / "no-format").string(), ENOEXEC},        // never handed to a shell instead
      {temp.Str(), EACCES},                                   // a folder
      {"", ENOENT},
  };
  // Each case throws a system_error whose code is the errno of the failed start, e.g. EACCES for a
  // folder.
  for (const auto& c : cases) {
    try {
      TQoroApp::RunApplication(c.file);
      ADD_FAILURE() << c.file << " started";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error) << c.file << ": " << e.what();
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(fs::current_path() / "ran"));
}

// A bare program name is found only in the system folders: a file planted in the working folder never runs,
// even when PATH has an empty entry (which stands for the working folder).
TEST(QoroAppTest, BareNamesRunOnlyFromTheSystemFolders) {
  TTempDir temp;
  WriteScript(temp.Path() / "qoro-planted-tool", "touch planted-ran\n");
  const struct {
    std::string name;
    std::string resolved;
  } cases[] = {
      {"sh", fs::exists("/usr/bin/sh") ? "/usr/bin/sh" : "/bin/sh"},
      {"qoro-planted-tool", ""},
      {"./qoro-planted-tool", "./qoro-planted-tool"}, // a path is the caller's choice
      {"", ""},
  };
  const fs::path previous = fs::current_path();
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  fs::current_path(temp.Path());
  ::setenv("PATH", (":" + path).c_str(), 1);
  // ResolveProgram gives the system path for "sh" and an empty string for a name found only in the
  // working folder. It returns a name with a slash unchanged and an empty name as empty.
  for (const auto& c : cases)
    EXPECT_EQ(TQoroApp::ResolveProgram(c.name), c.resolved) << c.name;
  // Neither start function runs the planted file: the blocking one returns false and the other
  // throws ENOENT.
  EXPECT_FALSE(TQoroApp::RunApplicationBlocking("qoro-planted-tool"));
  try {
    TQoroApp::RunApplication("qoro-planted-tool");
    ADD_FAILURE() << "the planted file was started";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  ::setenv("PATH", path.c_str(), 1);
  fs::current_path(previous);
  EXPECT_FALSE(fs::exists(temp.Path() / "planted-ran"));
}

// Programs started without waiting are collected when they end (no zombie), by a thread that is joined at
// shut-down and starts again with the next program.
TEST(QoroAppTest, StartedProgramsAreCollectedAndTheReaperIsJoined) {
  TTempDir temp;
  // Each round starts three "true" programs and waits up to 30 s for the count of running ones to
  // fall to zero. The second round runs after StopReaper has been called.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3; ++i)
      TQoroApp::RunApplication("true");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (TQoroApp::ProgramsRunning() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(TQoroApp::ProgramsRunning(), 0u);
    TQoroApp::StopReaper();
  }
}

TEST(QoroAppTest, OnlyHttpLinksAreOpened) {
  const struct {
    std::string url;
    bool openable;
  } cases[] = {
      {"http://example.com", true},
      {"HTTPS://Example.com:8443/a/b?q=1&r=$(id);x#frag", true},
      {"https://\xE4\xB8\xAD.example/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"mailto:a@b.c", false},
      {"http://", false},
      {"https:///path", false},
      {"http://a b", false},
      {"http://a\nb", false},
      {"http://a\tb", false},
      {"http://a\x7F", false},
      {" http://a", false},
      {"-http://a", false},
      {"--help", false},
      {"", false},
  };
  // http and https are accepted in any case, with a non-empty host, even when non-ASCII bytes or
  // shell characters come later. Other schemes, whitespace, control bytes, a leading space or
  // dash, and empty strings are refused, and OpenUrl throws invalid_argument for each of those.
  for (const auto& c : cases) {
    EXPECT_EQ(TQoroApp::IsOpenableUrl(c.url), c.openable) << c.url;
    if (!c.openable) {
      EXPECT_THROW(TQoroApp::OpenUrl(c.url), std::invalid_argument) << c.url;
    }
  }
}

TEST(QoroAppTest, OpenUrlHandsTheLinkOverAsOneArgument) {
  TTempDir temp;
  const fs::path opener = temp.Path() / "opener.sh";
  const fs::path out = temp.Path() / "opened.txt";
  // The opener script writes its argument count and its first argument. "1" followed by the whole
  // link shows the link arrived as one argument, with its $( ), backticks and | kept.
  WriteScript(opener, "printf '%s\\n' \"$#\" \"$1\" > \"" + out.string() + ".part\"\nmv \"" + out.string() + ".part\" \"" + out.string() + "\"\n");
  TQoroApp::SetUrlOpener(opener.string());
  const std::string url = "https://example.com/a?x=1&y=$(touch${IFS}pwned);z=`id`|more";
  TQoroApp::OpenUrl(url);
  const bool opened = WaitForFile(out);
  // An opener that does not exist makes OpenUrl throw system_error.
  TQoroApp::SetUrlOpener((temp.Path() / "no-such-opener").string());
  EXPECT_THROW(TQoroApp::OpenUrl("http://example.com"), std::system_error);
  // The default opener is set back before the assert below can end the test.
  TQoroApp::SetUrlOpener("xdg-open");
  ASSERT_TRUE(opened);
  EXPECT_EQ(ReadFileBytes(out), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

} // namespace
