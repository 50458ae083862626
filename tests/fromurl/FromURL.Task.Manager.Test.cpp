// The registry of site-scan tasks: loading folder layouts, numbering, saving, deleting, and a task that
// resumes after a stop and a program restart without losing a start URL.
#include <gtest/gtest.h>
#include <algorithm>

#include <filesystem>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "FromURL.Task.Manager.h"
#include "FromURL.TestSupport.h"
#include "LogCapture.h"
#include "OwnFileKinds.h"
#include "TestSupport.h"
#include "Utils.Assert.h"

namespace fs = std::filesystem;

namespace {

const std::string BOM = "\xEF\xBB\xBF";

class FromURLTaskManagerTest : public ::testing::Test {
protected:
  fs::path Root() const { return FData.Path() / "FromURL"; }
  void MakeTask(const std::string& id, const std::string& param = {}) {
    fs::create_directories(Root() / id);
    if (!param.empty())
      WriteFileBytes(Root() / id / "param.json", param);
  }
  std::vector<std::string> IDs(const TFromURLTaskManager& registry) const {
    std::vector<std::string> ids;
    for (int i = 0; i < registry.TaskCount(); ++i)
      ids.push_back(registry.Items(i)->ID());
    return ids;
  }
  std::vector<std::string> Folders() const {
    std::vector<std::string> names;
    if (fs::exists(Root()))
      for (const auto& entry : fs::directory_iterator(Root()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TTempDir FData;
};

// Every part a saved task has; the members inside them keep their defaults.
const std::string ValidParam =
    BOM + R"({"uRLFilterParam":{},"downloadPageParam":{},"pageAnalyseParam":{},"initURLs":["a.cn","b.cn"],"currentLine":1})";

TEST_F(FromURLTaskManagerTest, LoadingLayouts) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Layout; // folder, "param.json" ("" for none)
    std::vector<std::string> Tasks;
    std::vector<bool> CanStart;
    std::string NextID;
  };
  const std::vector<TCase> cases = {
      {"no folders", {}, {}, {}, "0001"},
      {"gaps", {{"0001", ValidParam}, {"0003", ValidParam}}, {"0001", "0003"}, {true, true}, "0002"},
      {"other names", {{"0101", ValidParam}, {"abc", ValidParam}, {"7", ValidParam}, {"00001", ValidParam}}, {}, {}, "0001"},
      {"no parameters", {{"0005", ""}}, {"0005"}, {false}, "0001"},
      {"corrupt parameters", {{"0001", "{\"initURLs\":"}, {"0002", "[1]"}, {"0003", ValidParam}}, {"0001", "0002", "0003"}, {false, false, true}, "0004"},
  };
  for (const auto& c : cases) {
    TTempDir data;
    for (const auto& [name, param] : c.Layout) {
      fs::create_directories(data.Path() / "FromURL" / name);
      if (!param.empty())
        WriteFileBytes(data.Path() / "FromURL" / name / "param.json", param);
    }
    TLogCapture log;
    TFromURLTaskManager registry(data.Str());
    std::vector<std::string> ids;
    for (int i = 0; i < registry.TaskCount(); ++i) {
      ids.push_back(registry.Items(i)->ID());
      EXPECT_EQ(registry.Items(i)->CanStart(), c.CanStart[static_cast<size_t>(i)]) << c.Name << " " << ids.back();
      EXPECT_EQ(registry.Items(i)->Status(), ts_Initial);
    }
    EXPECT_EQ(ids, c.Tasks) << c.Name;
    // Every folder stays, and so does every file in it.
    for (const auto& [name, param] : c.Layout) {
      EXPECT_TRUE(fs::is_directory(data.Path() / "FromURL" / name)) << c.Name << " " << name;
      if (!param.empty()) {
        EXPECT_EQ(ReadFileBytes(data.Path() / "FromURL" / name / "param.json"), param) << c.Name;
      }
    }
    if (std::string(c.Name) == "corrupt parameters") {
      EXPECT_EQ(log.Errors().size(), 2u);
      EXPECT_TRUE(fs::exists(data.Path() / "FromURL" / "0001" / "param.json.damaged"));
      EXPECT_FALSE(fs::exists(data.Path() / "FromURL" / "0003" / "param.json.damaged"));
    }
    // Every folder that is not loaded is named in the log.
    if (std::string(c.Name) == "other names") {
      EXPECT_EQ(log.Errors().size(), c.Layout.size()) << log.AllText();
      for (const auto& [name, param] : c.Layout)
        EXPECT_TRUE(log.Has("Error", "FromURL/" + name + " is not loaded")) << name << "\n" << log.AllText();
    }
    EXPECT_EQ(registry.CreateNewTask(TFromURLTaskRunParam(), false)->ID(), c.NextID) << c.Name;
  }
}

// A "param.json" that cannot be read, in each way a user meets one, is never replaced by the defaults:
// the task loads with its results but cannot start (also with work queued from an earlier stop), says
// why, keeps the file as it was and a copy of it beside it, and saving the task writes nothing.
TEST_F(FromURLTaskManagerTest, UnreadableParametersKeepTheFileAndTheTaskCannotStart) {
  struct TCase {
    const char* Name;
    std::string Param;
    std::string Named; // in the error line
  };
  const std::vector<TCase> cases = {
      {"cut short", BOM + R"({"initURLs":["a.cn","b.cn"],"curr)", "holds no valid JSON"},
      {"binary", std::string("\x00\x01\x02\xFF\xFE{", 6), "holds no valid JSON"},
      {"not UTF-8", R"({"initURLs":["a.cn","b)" "\xB2\xE2\xCA\xD4" R"(.cn"]})", "holds no valid JSON"},
      {"an array", BOM + R"([{"initURLs":["a.cn"]}])", "holds no JSON object"},
      {"a null", BOM + R"({"initURLs":["a.cn"],"downloadPageParam":{"threadCount":null}})", "\"downloadPageParam.threadCount\" is null"},
      {"a number as text", BOM + R"({"initURLs":["a.cn"],"pageAnalyseParam":{"scanMaxDepth":"3"}})",
       "\"pageAnalyseParam.scanMaxDepth\" is a text where a whole number belongs"},
      // What a power cut during a save can leave, and what a hand can cut down.
      {"empty", "", "is empty or blank"},
      {"blanks", " \r\n\t ", "is empty or blank"},
      {"a byte-order mark", BOM, "is empty or blank"},
      {"a byte-order mark and blanks", BOM + " \r\n", "is empty or blank"},
      {"the literal null", BOM + "null", "holds only null"},
      {"an empty object", BOM + "{}",
       R"(lacks "uRLFilterParam", "downloadPageParam", "pageAnalyseParam", "initURLs", "currentLine", which every saved task has)"},
      {"only the start URLs", BOM + R"({"initURLs":["a.cn","b.cn"],"currentLine":1})",
       R"(lacks "uRLFilterParam", "downloadPageParam", "pageAnalyseParam", which every saved task has)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir data;
    const fs::path folder = data.Path() / "FromURL" / "0001";
    fs::create_directories(folder);
    WriteFileBytes(folder / "param.json", c.Param);
    WriteFileBytes(folder / "URLData.cache", BOM + "{\"work\":\"left by a stop\"}\r\n");
    for (int start = 0; start < 2; ++start) { // the same damage at the next start makes no second copy
      TLogCapture log;
      TFromURLTaskManager registry(data.Str());
      ASSERT_EQ(registry.TaskCount(), 1);
      TFromURLTask* task = registry.Items(0);
      EXPECT_FALSE(task->CanStart());
      EXPECT_NE(task->ParamError().find(c.Named), std::string::npos) << task->ParamError();
      EXPECT_NE(task->ParamError().find("param.json.damaged"), std::string::npos) << task->ParamError();
      EXPECT_TRUE(log.Has("Error", c.Named)) << log.AllText();
      registry.SaveCurrentTask(*task);
    }
    EXPECT_EQ(ReadFileBytes(folder / "param.json"), c.Param);
    EXPECT_EQ(ReadFileBytes(folder / "param.json.damaged"), c.Param);
    EXPECT_FALSE(fs::exists(folder / "param.json.damaged.1"));
  }
}

// A "param.json" that cannot be opened at all (a folder in its place; a file of mode 000 for a user
// who is not root), or is far larger than the program ever writes one (a sparse GiB: never read, never
// copied), stays as it is, the only copy; the task cannot start.
TEST_F(FromURLTaskManagerTest, AParameterFileThatCannotBeOpenedStaysAsItIs) {
  MakeTask("0001");
  fs::create_directories(Root() / "0001" / "param.json" / "inside");
  MakeTask("0002", ValidParam);
  fs::permissions(Root() / "0002" / "param.json", fs::perms::none);
  MakeTask("0003");
  constexpr uint64_t GiB = uint64_t{1} << 30;
  MakeSparseFile(Root() / "0003" / "param.json", GiB);
  const bool root = ::geteuid() == 0; // root reads a file of mode 000 all the same
  TLogCapture log;
  TFromURLTaskManager registry(FData.Str());
  ASSERT_EQ(registry.TaskCount(), 3);
  EXPECT_FALSE(registry.Items(0)->CanStart());
  EXPECT_FALSE(registry.Items(0)->ParamError().empty());
  EXPECT_TRUE(fs::is_directory(Root() / "0001" / "param.json" / "inside"));
  EXPECT_FALSE(fs::exists(Root() / "0001" / "param.json.damaged"));
  EXPECT_FALSE(registry.Items(2)->CanStart());
  EXPECT_NE(registry.Items(2)->ParamError().find("is larger than the 128 MiB"), std::string::npos) << registry.Items(2)->ParamError();
  registry.SaveCurrentTask(*registry.Items(2));
  EXPECT_EQ(fs::file_size(Root() / "0003" / "param.json"), GiB);
  EXPECT_FALSE(fs::exists(Root() / "0003" / "param.json.damaged"));
  if (root) {
    EXPECT_TRUE(registry.Items(1)->CanStart()) << "read as root";
    return;
  }
  EXPECT_FALSE(registry.Items(1)->CanStart());
  EXPECT_FALSE(registry.Items(1)->ParamError().empty());
  registry.SaveCurrentTask(*registry.Items(1));
  fs::permissions(Root() / "0002" / "param.json", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFileBytes(Root() / "0002" / "param.json"), ValidParam);
}

TEST_F(FromURLTaskManagerTest, NoRootCreatesNothing) {
  TFromURLTaskManager registry(FData.Str());
  EXPECT_EQ(registry.TaskCount(), 0);
  EXPECT_FALSE(fs::exists(Root()));
}

TEST_F(FromURLTaskManagerTest, LoadedTaskTakesItsParameters) {
  MakeTask("0002", ValidParam);
  TFromURLTaskManager registry(FData.Str());
  ASSERT_EQ(registry.TaskCount(), 1);
  TFromURLTask* task = registry.Items(0);
  EXPECT_EQ(task->InitURLs(), (std::vector<std::string>{"a.cn", "b.cn"}));
  EXPECT_EQ(task->CurrentLine(), 1);
  EXPECT_THROW(registry.Items(1), std::out_of_range);
  EXPECT_THROW(registry.Items(-1), std::out_of_range);
}

// A link in the root is no task folder: it is neither loaded nor deleted through.
TEST_F(FromURLTaskManagerTest, LinkedFolderIsLeftAlone) {
  TTempDir elsewhere;
  WriteFileBytes(elsewhere.Path() / "param.json", ValidParam);
  fs::create_directories(Root());
  fs::create_directory_symlink(elsewhere.Path(), Root() / "0001");
  TFromURLTaskManager registry(FData.Str());
  EXPECT_EQ(registry.TaskCount(), 0);
  EXPECT_EQ(registry.CreateNewTask(TFromURLTaskRunParam(), false)->ID(), "0002");
  EXPECT_TRUE(fs::exists(elsewhere.Path() / "param.json"));
}

// A linked root hides no task silently and takes no new task through it.
TEST_F(FromURLTaskManagerTest, ALinkedRootIsRefusedWithAMessage) {
  TTempDir elsewhere;
  fs::create_directories(elsewhere.Path() / "0001");
  WriteFileBytes(elsewhere.Path() / "0001" / "param.json", ValidParam);
  fs::create_directory_symlink(elsewhere.Path(), Root());
  const std::string before = SnapshotFolder(elsewhere.Path());
  TLogCapture log;
  TFromURLTaskManager registry(FData.Str());
  EXPECT_EQ(registry.TaskCount(), 0);
  EXPECT_TRUE(log.Has("Error", "FromURL/ is a symbolic link")) << log.AllText();
  try {
    registry.CreateNewTask(TFromURLTaskRunParam(), false);
    ADD_FAILURE() << "a task was made through the link";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("FromURL\" is a symbolic link"), std::string::npos) << e.what();
  }
  EXPECT_EQ(registry.TaskCount(), 0);
  EXPECT_EQ(SnapshotFolder(elsewhere.Path()), before);
}

// A plain file where a task folder or the root belongs hides no task silently.
TEST_F(FromURLTaskManagerTest, APlainFileNamedLikeATaskFolderIsLogged) {
  fs::create_directories(Root());
  WriteFileBytes(Root() / "0001", "x");
  MakeTask("0002", ValidParam);
  WriteFileBytes(Root() / "0003", "x");
  {
    const TLogCapture log;
    TFromURLTaskManager registry(FData.Str());
    EXPECT_EQ(IDs(registry), (std::vector<std::string>{"0002"}));
    for (const char* id : {"0001", "0003"})
      EXPECT_TRUE(log.Has("Error", "The site-scan task " + std::string(id) + " is not loaded: " + (Root() / id).string() + "/ is not a folder"))
          << log.AllText();
  }
  fs::remove_all(Root());
  WriteFileBytes(Root(), "x");
  const TLogCapture log;
  TFromURLTaskManager registry(FData.Str());
  EXPECT_EQ(registry.TaskCount(), 0);
  EXPECT_TRUE(log.Has("Error", Root().string() + "/ is not a folder")) << log.AllText();
}

// A "param.json" that is a named pipe, a link or a folder is refused at once, with a line naming it.
TEST_F(FromURLTaskManagerTest, AParamFileThatIsNotAPlainFileIsRefusedAtOnce) {
  for (const TNotPlainKind kind : AllNotPlainKinds()) {
    SCOPED_TRACE(NotPlainKindName(kind));
    TTempDir outside;
    MakeTask("0001");
    const fs::path param = Root() / "0001" / "param.json";
    PutNotPlainFile(param, kind, outside.Path());
    const TLogCapture log;
    EXPECT_TRUE(ComesBackPromptly([&] { TFromURLTaskManager registry(FData.Str()); }, {param}));
    EXPECT_TRUE(log.Has("Error", RefusalOf(param))) << log.AllText();
    fs::remove_all(Root());
  }
}

TEST_F(FromURLTaskManagerTest, AllNumbersTaken) {
  for (int i = 1; i <= 100; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "%.4d", i);
    MakeTask(id);
  }
  TFromURLTaskManager registry(FData.Str());
  EXPECT_EQ(registry.TaskCount(), 100);
  try {
    registry.CreateNewTask(TFromURLTaskRunParam(), false);
    FAIL() << "created a 101st task";
  } catch (const TAssertionError& e) {
    EXPECT_STREQ(e.what(), "Too many tasks are currently open.");
  }
  EXPECT_EQ(registry.TaskCount(), 100);
  EXPECT_EQ(Folders().size(), 100u);
}

// New tasks get their folder and "param.json" at once, so two in a row get different numbers and a task
// whose program ends before its first stop comes back with its list.
TEST_F(FromURLTaskManagerTest, CreateSaveFindAndDelete) {
  TFromURLTaskManager registry(FData.Str());
  TFromURLTaskRunParam param;
  param.SetInitURLs({"a.cn", "", "b.cn"});
  TFromURLTask* first = registry.CreateNewTask(param, false);
  TFromURLTask* second = registry.CreateNewTask(param, true);
  EXPECT_EQ(first->ID(), "0001");
  EXPECT_EQ(second->ID(), "0002");
  EXPECT_EQ(registry.GetTaskPathByID("0002"), FData.Str() + "/FromURL/0002/");
  EXPECT_THROW(registry.GetTaskPathByID("../x"), TAssertionError);
  const auto saved = TFromURLTaskRunParam::CreateFromJsonFile((Root() / "0001" / "param.json").string());
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(*saved, param);

  EXPECT_EQ(registry.GetTaskByID("0002"), second);
  EXPECT_EQ(registry.GetTaskByID("2"), nullptr);
  EXPECT_EQ(registry.GetTaskByID("0009"), nullptr);

  // Saving recreates a folder removed by hand.
  fs::remove_all(Root() / "0002");
  registry.SaveCurrentTask(*second);
  EXPECT_TRUE(fs::exists(Root() / "0002" / "param.json"));

  WriteFileBytes(Root() / "0001" / "Output.Dat", BOM + "x\r\n");
  registry.DeleteTask(first);
  EXPECT_EQ(registry.TaskCount(), 1);
  EXPECT_FALSE(fs::exists(Root() / "0001"));
  EXPECT_EQ(registry.CreateNewTask(param, false)->ID(), "0001");
  EXPECT_EQ(IDs(registry), (std::vector<std::string>{"0002", "0001"}));
}

TEST(FromURLTaskManagerGlobalTest, InitGetFree) {
  FreeFromURLTaskManager();
  try {
    GetFromURLTaskManager();
    FAIL() << "no registry expected";
  } catch (const TAssertionError& e) {
    EXPECT_STREQ(e.what(), "Please call InitFromURLTaskManager first.");
  }
  TTempDir data;
  InitFromURLTaskManager(data.Str());
  EXPECT_EQ(GetFromURLTaskManager().TaskCount(), 0);
  FreeFromURLTaskManager();
  EXPECT_THROW(GetFromURLTaskManager(), TAssertionError);
}

// Stopped after two of five lines, saved, the program restarted: the reloaded task (downloading with the
// real client although it was made as a mock task) feeds the third line first, and every start URL's site
// is crawled exactly once over both runs.
TEST_F(FromURLTaskManagerTest, ResumesAtTheSavedLineWithoutLosingAStartURL) {
  TScanSite site;
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i)
    lines.push_back(site.Line(i));
  TFromURLTaskRunParam param;
  param.SetInitURLs(lines);
  {
    TFromURLTaskManager registry(FData.Str());
    TFromURLTask* task = registry.CreateNewTask(param, false);
    task->SetFeedIntervalMs(20);
    task->SetFinishPollMs(20);
    task->SetOnLineFed([task](int32_t line) {
      if (line == 2)
        task->SetFeedIntervalMs(600000);
    });
    task->Start();
    ASSERT_TRUE(PumpUntil([&] { return task->CurrentLine() == 2; }, 60000));
    task->Stop();
    ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 60000));
    registry.SaveCurrentTask(*task);
  }
  const auto saved = TFromURLTaskRunParam::CreateFromJsonFile((Root() / "0001" / "param.json").string());
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->CurrentLine(), 2);
  const size_t firstRunRequests = site.Paths().size();

  TFromURLTaskManager registry(FData.Str());
  ASSERT_EQ(registry.TaskCount(), 1);
  TFromURLTask* task = registry.Items(0);
  EXPECT_EQ(task->CurrentLine(), 2);
  ASSERT_TRUE(task->CanStart());
  task->SetFeedIntervalMs(20);
  task->SetFinishPollMs(20);
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 60000));
  EXPECT_EQ(task->CurrentLine(), 5);
  EXPECT_FALSE(task->CanStart());

  const auto paths = site.Paths();
  std::vector<std::string> secondRunStarts;
  for (size_t i = firstRunRequests; i < paths.size(); ++i)
    if (paths[i].size() == 4) // "/sN/"
      secondRunStarts.push_back(paths[i]);
  // The first two lines were fed before the stop; a start page of theirs that was still queued or being
  // downloaded then comes back once from the saved queue. No other line is fed again, and the rest are fed
  // in order.
  for (const char* fedBefore : {"/s0/", "/s1/"}) {
    const auto again = std::count(secondRunStarts.begin(), secondRunStarts.end(), std::string(fedBefore));
    EXPECT_LE(again, 1) << fedBefore;
    secondRunStarts.erase(std::remove(secondRunStarts.begin(), secondRunStarts.end(), std::string(fedBefore)),
                          secondRunStarts.end());
  }
  EXPECT_EQ(secondRunStarts, (std::vector<std::string>{"/s2/", "/s3/", "/s4/"}));
  const std::string results = ReadFileBytes(Root() / "0001" / "Output.Dat");
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(site.Count("/s" + n + "/"), 1) << n;
    EXPECT_EQ(site.Count("/s" + n + "/more.html"), 1) << n;
    EXPECT_NE(results.find("start" + n + "@site.example"), std::string::npos) << n;
    EXPECT_NE(results.find("more" + n + "@site.example"), std::string::npos) << n;
  }
}

// Tasks loaded at start download with the real client, whatever they were made with.
TEST_F(FromURLTaskManagerTest, LoadedTasksAreNeverMock) {
  TScanSite site;
  TFromURLTaskRunParam param;
  param.SetInitURLs({site.Line(0)});
  {
    TFromURLTaskManager registry(FData.Str());
    registry.CreateNewTask(param, true);
  }
  TFromURLTaskManager registry(FData.Str());
  TFromURLTask* task = registry.Items(0);
  task->SetFeedIntervalMs(20);
  task->SetFinishPollMs(20);
  task->Start();
  ASSERT_TRUE(PumpUntil([&] { return task->Status() == ts_Stopped; }, 60000));
  EXPECT_EQ(site.Count("/s0/"), 1);
}

} // namespace
