#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Utils.Assert.h"
#include "BrowserFixture.h"
#include "TestSupport.h"
#include "Utils.Chromium.h"
#include "uEncapsulatedBrowser.h"

namespace {

TEST(RequestsChecker, BrowserProgramMustBeAnExecutableFile) {
  TTempDir dir;
  TBrowserRuntimeSettings runtime;
  runtime.BrowserExecutable = (dir.Path() / "missing").string();
  EXPECT_FALSE(TRequestsChecker(runtime).CheckRequest(rm_Chromium));
  runtime.BrowserExecutable = dir.Str(); // a folder
  EXPECT_FALSE(TRequestsChecker(runtime).CheckRequest(rm_Chromium));
  const auto plain = dir.Path() / "not-executable";
  WriteFileBytes(plain, "x");
  runtime.BrowserExecutable = plain.string();
  EXPECT_FALSE(TRequestsChecker(runtime).CheckRequest(rm_Chromium));
  runtime.BrowserExecutable = "/bin/true";
  const TRequestsChecker checker(runtime);
  EXPECT_TRUE(checker.CheckRequest(rm_Chromium));
  EXPECT_EQ(checker.GetRequestDir(rm_Chromium), "/bin/");
}

TEST(RequestsChecker, OtherModulesAreABrokenPrecondition) {
  const TRequestsChecker checker;
  const auto other = static_cast<TRequestModule>(1);
  for (auto call : std::initializer_list<std::function<void()>>{[&] { checker.CheckRequest(other); },
                                                                 [&] { checker.GetRequestDir(other); },
                                                                 [&] { checker.InstallRequest(other); }}) {
    try {
      call();
      FAIL() << "no assertion";
    } catch (const TAssertionError& e) {
      EXPECT_STREQ(e.what(), "Can not support other module.");
    }
  }
}

TEST(RequestsChecker, InstallQuestionFlow) {
  TTempDir dir;
  const std::string program = (dir.Path() / "chromium").string();
  TBrowserRuntimeSettings runtime;
  runtime.BrowserExecutable = program;
  // The installer stand-in puts the program in place.
  runtime.InstallerCommand = {"/bin/cp", "/bin/true", program};
  const TChromiumUtils utils(runtime);

  std::vector<std::string> questions;
  EXPECT_FALSE(EnsureChromiumInstalled(utils, [&](const std::string& q) {
    questions.push_back(q);
    return false; // "No": nothing is installed
  }));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], ChromiumInstallQuestion);
  EXPECT_FALSE(utils.CEFInstalled());

  EXPECT_TRUE(EnsureChromiumInstalled(utils, [&](const std::string& q) {
    questions.push_back(q);
    return true;
  }));
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_TRUE(utils.CEFInstalled());
  EXPECT_TRUE(EnsureChromiumInstalled(utils, nullptr)); // installed: no question
}

TEST(ChromiumUtils, EngineStartsOncePerProcessAndShutsDown) {
  TTempDir dir;
  TChromiumUtils utils;
  ASSERT_TRUE(utils.CEFInstalled());
  EXPECT_FALSE(GlobalCEFApp());
  const bool started = utils.InitCEF([&](TBrowserEngineSettings& app) {
    app.Cache = (dir.Path() / "VentriskCache").string();
    InitCEFApp(app);
  });
  ASSERT_TRUE(started) << utils.LastErrorMessage();
  EXPECT_TRUE(TChromiumUtils::IsCEFInitialized());
  EXPECT_TRUE(CEFContextReady());
  ASSERT_TRUE(GlobalCEFApp());
  EXPECT_TRUE(GlobalCEFApp()->IsRunning());
  EXPECT_EQ(GlobalCEFApp()->Settings().BlinkSettings, "hideScrollbars");
  EXPECT_EQ(utils.LastErrorMessage(), "");
  SetCEFDisableImageLoading(true);
  EXPECT_TRUE(GlobalCEFApp()->ImageLoadingDisabled());

  try {
    utils.InitCEF(nullptr);
    FAIL() << "no assertion";
  } catch (const TAssertionError& e) {
    EXPECT_STREQ(e.what(), "Can not re create.");
  }
  const pid_t pid = GlobalCEFApp()->ProcessId();
  utils.UnInitCEF();
  EXPECT_FALSE(GlobalCEFApp());
  EXPECT_NE(kill(pid, 0), 0);
}

TEST(ChromiumUtils, MissingOrFailingBrowser) {
  TTempDir dir;
  TBrowserRuntimeSettings runtime;
  runtime.BrowserExecutable = (dir.Path() / "none").string();
  TChromiumUtils missing(runtime);
  try {
    missing.InitCEF(nullptr);
    FAIL() << "no assertion";
  } catch (const TAssertionError& e) {
    EXPECT_EQ(std::string(e.what()), "Can not found: " + runtime.BrowserExecutable + ". Chromium requestsed.");
  }
  EXPECT_FALSE(GlobalCEFApp());

  // A browser that does not start: false, the reason readable, the engine counts as initialised.
  runtime.BrowserExecutable = "/bin/false";
  TChromiumUtils failing(runtime);
  EXPECT_FALSE(failing.InitCEF([&](TBrowserEngineSettings& app) { app.Cache = (dir.Path() / "c").string(); }));
  EXPECT_TRUE(TChromiumUtils::IsCEFInitialized());
  EXPECT_NE(failing.LastErrorMessage().find("exit status 1"), std::string::npos) << failing.LastErrorMessage();
  failing.UnInitCEF();
  EXPECT_FALSE(GlobalCEFApp());
}

} // namespace
