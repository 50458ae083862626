#include <gtest/gtest.h>

#include <QWidget>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Config.Manager.h"
#include "LogCapture.h"
#include "Project.Init.h"
#include "Project.Program.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "Utils.Chromium.h"

namespace {

namespace fs = std::filesystem;

// Records what the main block did, in order.
struct TRecorder {
  std::vector<std::string> Events;
  std::vector<bool> Installed; // successive answers of the runtime check
  size_t Checks = 0;
  int Answer = 6;
  bool EngineStarts = true;

  TProgramHooks Hooks() {
    TProgramHooks hooks;
    hooks.RuntimeInstalled = [this] {
      Events.push_back("check");
      return Checks < Installed.size() ? Installed[Checks++] : true;
    };
    hooks.InstallRuntime = [this] { Events.push_back("install"); };
    hooks.StartEngine = [this] {
      Events.push_back("engine start");
      return EngineStarts;
    };
    hooks.EngineLastError = [] { return std::string("There was an error initializing the CEF browser."); };
    hooks.ShutdownEngine = [this] { Events.push_back("engine shutdown"); };
    hooks.Confirm = [this](const std::string& question) {
      Events.push_back("ask: " + question);
      return Answer;
    };
    hooks.Info = [this](const std::string& text) { Events.push_back("info: " + text); };
    hooks.Error = [this](const std::string& text) { Events.push_back("error: " + text); };
    hooks.CreateMainWindow = [this] {
      Events.push_back("main window");
      auto window = std::make_unique<QWidget>();
      QObject::connect(window.get(), &QObject::destroyed, [this] { Events.push_back("main window destroyed"); });
      return window;
    };
    hooks.Exec = [this] {
      Events.push_back("message loop");
      return 0;
    };
    return hooks;
  }
};

// Four recorded steps; step throwAt (1-based, 0: none) fails.
void AddSteps(TProgramInit& steps, TRecorder& recorder, int throwAt = 0) {
  const char* messages[] = {"Init app ......", "Loading config ......", "Loading search engine task ......", "Loading dig from url task ......"};
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    steps.AddInitItem(
        [&recorder, i, n, throwAt] {
          recorder.Events.push_back("step " + n);
          if (i == throwAt)
            throw std::runtime_error("step " + n + " failed");
        },
        i == 1 ? TProgramInit::TUninitFunc{} : [&recorder, n] { recorder.Events.push_back("undo " + n); }, messages[i - 1]);
  }
}

class TRecordedSteps final : public TProgramInit {
public:
  TRecordedSteps(TRecorder& recorder, int throwAt) : FRecorder(recorder), FThrowAt(throwAt) {}

protected:
  void InitObjectList() override { AddSteps(*this, FRecorder, FThrowAt); }

private:
  TRecorder& FRecorder;
  int FThrowAt;
};

class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override { TestQtApp(); }
  TRecorder recorder;
  TLogCapture log;
};

TEST_F(ProgramTest, NormalRunInOrder) {
  TRecordedSteps steps(recorder, 0);
  EXPECT_EQ(RunProgram(steps, recorder.Hooks()), 0);
  // The main window goes before the steps are undone: no window outlives the tasks the registries free.
  const std::vector<std::string> expected = {"check",           "engine start",          "step 1", "step 2", "step 3", "step 4", "main window",
                                             "message loop",    "engine shutdown",       "main window destroyed", "undo 4", "undo 3", "undo 2"};
  EXPECT_EQ(recorder.Events, expected);
}

TEST_F(ProgramTest, RuntimeMissing) {
  const std::string ask = std::string("ask: ") + ChromiumInstallQuestion;
  struct TCase {
    const char* name;
    std::vector<bool> installed;
    int answer;
    std::vector<std::string> expected;
  };
  const std::vector<TCase> cases = {
      {"No ends at once", {false}, 7, {"check", ask}},
      {"Yes installs and checks again", {false, true}, 6, {"check", ask, "install", "check", "engine start"}},
      {"still missing: asked again", {false, false, true}, 6, {"check", ask, "install", "check", ask, "install", "check", "engine start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecorder r;
    r.Installed = c.installed;
    r.Answer = c.answer;
    TRecordedSteps steps(r, 0);
    EXPECT_EQ(RunProgram(steps, r.Hooks()), 0);
    ASSERT_GE(r.Events.size(), c.expected.size());
    EXPECT_EQ(std::vector<std::string>(r.Events.begin(), r.Events.begin() + static_cast<long>(c.expected.size())), c.expected);
    if (c.answer != 6) {
      EXPECT_EQ(r.Events.size(), c.expected.size()) << "no engine, no step, no window";
    }
  }
}

TEST_F(ProgramTest, EngineThatDoesNotStart) {
  recorder.EngineStarts = false;
  TRecordedSteps steps(recorder, 0);
  EXPECT_NE(RunProgram(steps, recorder.Hooks()), 0);
  const std::vector<std::string> expected = {"check", "engine start", "info: There was an error initializing the CEF browser.",
                                             "engine shutdown"};
  EXPECT_EQ(recorder.Events, expected);
}

TEST_F(ProgramTest, FailingStepIsReportedAndTheStepsThatRanAreUndone) {
  TRecordedSteps steps(recorder, 3);
  EXPECT_NE(RunProgram(steps, recorder.Hooks()), 0);
  const std::vector<std::string> expected = {"check",  "engine start", "step 1", "step 2", "step 3", "error: step 3 failed",
                                             "engine shutdown", "undo 2"};
  EXPECT_EQ(recorder.Events, expected);
  EXPECT_EQ(steps.CurrentMsg(), "Loading search engine task ......");
  bool logged = false;
  for (const auto& line : log.Lines("Error"))
    logged = logged || line.find("step 3 failed") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(ProgramTest, TheProgramsOwnStepList) {
  TTempDir data;
  TProgramInit steps({"qoroventrisk"}, data.Str() + "/");
  steps.Init();
  std::vector<std::string> messages;
  std::vector<bool> undoable;
  for (const auto& item : steps.ObjectList()) {
    messages.push_back(item.InitMsg);
    undoable.push_back(static_cast<bool>(item.UninitFunc));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Init app ......", "Loading config ......", "Loading search engine task ......",
                                                "Loading dig from url task ......"}));
  EXPECT_EQ(undoable, (std::vector<bool>{false, true, true, true}));
  EXPECT_TRUE(HasConfigManager());
  steps.Uninit();
  EXPECT_FALSE(HasConfigManager());
  EXPECT_TRUE(steps.ObjectList().empty());
}

} // namespace
