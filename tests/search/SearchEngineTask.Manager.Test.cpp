// The registry of search tasks: folder layouts at start-up (names, letter case, order of tags, unknown
// names, missing or damaged "param.json", overlapping sets, links), creating, saving and deleting tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SearchEngineTask.Manager.h"
#include "SearchEngineTask.TestSupport.h"
#include "TestSupport.h"
#include "Utils.Assert.h"

namespace fs = std::filesystem;

namespace {

const std::string BOM = "\xEF\xBB\xBF";
// Every part a saved task has; the members inside them keep their defaults.
const std::string ValidParam = BOM + R"({"searchParam":{"keywords":["泵阀"]},"uRLFilterParam":{},"downloadPageParam":{},"pageAnalyseParam":{}})";

// Tasks over a fake source: loading never builds a browser.
TSearchEngineTaskManager::TTaskMaker FakeTasks() {
  return [](TSearchEngineTypes types, const std::string& path) {
    std::vector<ISearchEngineGetURLsPtr> sources{std::make_shared<TFakeSource>(std::vector<std::vector<std::string>>{})};
    return std::make_unique<TSearchEngineTask>(types, path, std::make_unique<TSearchEngine>(std::move(sources)),
                                               TDataProcessTask::MockWorkerFactory(0));
  };
}

std::vector<std::string> Entries(const fs::path& root) {
  std::vector<std::string> names;
  if (fs::exists(root))
    for (const auto& entry : fs::directory_iterator(root))
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Tags(const TSearchEngineTaskManager& registry) {
  std::vector<std::string> tags;
  for (int i = 0; i < registry.TaskCount(); ++i)
    tags.push_back(TSearchEngineMisc::GetTaskTagByTypes(registry.GetItems(i)->SearchEngineTypes()));
  return tags;
}

struct TEntry {
  std::string Name;
  std::string Param; // content of "param.json"; "-" for no file
  std::string Output = {}; // content of "Output.Dat"; "" for no file
};

TEST(SearchEngineTaskManagerTest, LoadingLayouts) {
  struct TCase {
    const char* Name;
    std::vector<TEntry> Layout;
    std::vector<std::string> Tasks; // tag texts, in list order
    std::vector<std::string> Folders; // what is left in the root afterwards
    size_t Errors = 0;
  };
  const std::vector<TCase> cases = {
      {"two tasks", {{"Bing", ValidParam}, {"Baidu Sogou", ValidParam}}, {"Baidu Sogou", "Bing"}, {"Baidu Sogou", "Bing"}},
      {"no parameters", {{"Bing", "-"}}, {}, {}, 1},
      {"no parameters but results", {{"Bing", "-", BOM + "\"a@b.cn\",,\"http://b.cn/\",\"\",\"k\",1\r\n"}}, {}, {"Bing"}, 1},
      {"unknown names", {{"notes", ValidParam}, {"Undefined", ValidParam}, {"Bingo", "-"}}, {}, {"Bingo", "Undefined", "notes"}, 3},
      // Tasks that cannot start (see below).
      {"damaged parameters", {{"Bing", "{\"searchParam\":"}, {"Baidu", "[1]"}}, {"Baidu", "Bing"}, {"Baidu", "Bing"}, 2},
      {"overlapping sets", {{"Bing", ValidParam}, {"Bing Baidu", ValidParam}}, {"Bing"}, {"Bing", "Bing Baidu"}, 1},
      {"letter case", {{"bing", ValidParam}}, {"Bing"}, {"Bing"}},
      {"tag order", {{"Baidu Bing", ValidParam}}, {"Bing Baidu"}, {"Bing Baidu"}},
      {"canonical folder wins", {{"Baidu Bing", "-"}, {"Bing Baidu", ValidParam}}, {"Bing Baidu"}, {"Baidu Bing", "Bing Baidu"}, 1},
      {"empty canonical folder", {{"Baidu Bing", ValidParam}, {"Bing Baidu", "-"}}, {"Bing Baidu"}, {"Bing Baidu"}, 1},
      // A stray folder that sorts first is neither renamed nor loaded before the task holding results.
      {"misspelt folder beside a real one",
       {{"Bing  bing", ValidParam}, {"Bing BingCN Baidu Sogou So", ValidParam, BOM + "\"a@b.cn\",,\"http://b.cn/\",\"\",\"k\",1\r\n"}},
       {"Bing BingCN Baidu Sogou So"},
       {"Bing  bing", "Bing BingCN Baidu Sogou So"},
       1},

      {"undefined dropped", {{"Undefined Bing", ValidParam}}, {"Bing"}, {"Bing"}},
      {"mock", {{"Mock", ValidParam}}, {"Mock"}, {"Mock"}},
  };
  for (const auto& c : cases) {
    TTempDir data;
    const fs::path root = data.Path() / "SearchEngine";
    for (const auto& entry : c.Layout) {
      fs::create_directories(root / entry.Name);
      if (entry.Param != "-")
        WriteFileBytes(root / entry.Name / "param.json", entry.Param);
      if (!entry.Output.empty())
        WriteFileBytes(root / entry.Name / "Output.Dat", entry.Output);
    }
    TLogCapture log;
    TSearchEngineTaskManager registry(data.Str(), FakeTasks());
    EXPECT_EQ(Tags(registry), c.Tasks) << c.Name;
    EXPECT_EQ(Entries(root), c.Folders) << c.Name;
    EXPECT_EQ(log.Errors().size(), c.Errors) << c.Name << "\n" << log.AllText();
    for (int i = 0; i < registry.TaskCount(); ++i) {
      TSearchEngineTask* task = registry.GetItems(i);
      EXPECT_EQ(task->Status(), ts_Initial) << c.Name;
      EXPECT_EQ(task->CanStart(), task->ParamError().empty()) << c.Name;
      if (task->ParamError().empty()) {
        EXPECT_EQ(task->SearchParam().Keywords(), std::vector<std::string>{"泵阀"}) << c.Name;
      }
      // The folder of a loaded task holds its parameters under the canonical name.
      EXPECT_TRUE(fs::exists(registry.GetTaskPathByTypes(task->SearchEngineTypes()) + "param.json")) << c.Name;
    }
  }
}

// A "param.json" that does not read (here a keyword list written as one text) gives a task that cannot
// start and names the value; the file is kept aside once, however often the program starts, and neither a
// save of the task nor a new task of an overlapping set writes over it. The task goes, with its folder,
// only when it is deleted (its window closed).
TEST(SearchEngineTaskManagerTest, DamagedParametersAreKeptAndNeverWrittenOver) {
  TTempDir data;
  const fs::path folder = data.Path() / "SearchEngine" / "Bing";
  fs::create_directories(folder);
  const std::string damaged = BOM + R"({"searchParam":{"keywords":"泵阀"}})";
  WriteFileBytes(folder / "param.json", damaged);
  for (int start = 0; start < 2; ++start) {
    TLogCapture log;
    TSearchEngineTaskManager registry(data.Str(), FakeTasks());
    ASSERT_EQ(registry.TaskCount(), 1);
    TSearchEngineTask* task = registry.GetItems(0);
    EXPECT_FALSE(task->CanStart());
    EXPECT_NE(task->ParamError().find("\"searchParam.keywords\" is a text where a list belongs"), std::string::npos) << task->ParamError();
    EXPECT_TRUE(log.Has("Error", "param.json.damaged")) << log.AllText();
    registry.SaveCurrentTask(*task);
    TSearchEngineTaskRunParam param;
    param.SearchParam().SetKeywords({"shoes"});
    EXPECT_THROW(registry.CreateSearchEngineTask({set_Bing, set_Baidu}, param), TAssertionError);
  }
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"Output.Dat", "param.json", "param.json.damaged"})); // one copy
  EXPECT_EQ(ReadFileBytes(folder / "param.json"), damaged);
  EXPECT_EQ(ReadFileBytes(folder / "param.json.damaged"), damaged);

  TSearchEngineTaskManager registry(data.Str(), FakeTasks());
  registry.DeleteTask(registry.GetItems(0));
  EXPECT_FALSE(fs::exists(folder));
  TSearchEngineTaskRunParam param;
  param.SearchParam().SetKeywords({"shoes"});
  registry.CreateSearchEngineTask({set_Bing}, param);
  EXPECT_EQ(TSearchEngineTaskRunParam::CreateFromJsonFile((folder / "param.json").string())->SearchParam().Keywords(),
            std::vector<std::string>{"shoes"});
}

// A "param.json" without the task's parameters, as a cut-off save or a hand leaves it, is damaged: the
// folder gives a task that cannot start and says why, and is never deleted; the file stays as it is
// (a save of the task leaves it) and is kept aside; one far larger than the program ever writes is
// neither read nor copied.
TEST(SearchEngineTaskManagerTest, AnEmptyOrCutDownParameterFileIsDamagedAndItsFolderStays) {
  const std::string sparse = "<a sparse GiB>";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "is empty or blank"},
      {" \r\n", "is empty or blank"},
      {BOM, "is empty or blank"},
      {BOM + "\r\n ", "is empty or blank"},
      {"null", "holds only null"},
      {BOM + "{}", R"(lacks "searchParam", "uRLFilterParam", "downloadPageParam", "pageAnalyseParam", which every saved task has)"},
      {BOM + R"({"searchParam":{"keywords":["泵阀"]}})", R"(lacks "uRLFilterParam", "downloadPageParam", "pageAnalyseParam")"},
      {sparse, "is larger than the 128 MiB"},
  };
  constexpr uint64_t GiB = uint64_t{1} << 30;
  for (const auto& [param, named] : cases) {
    SCOPED_TRACE("[" + param + "]");
    TTempDir data;
    const fs::path folder = data.Path() / "SearchEngine" / "Bing Baidu";
    fs::create_directories(folder);
    if (param == sparse)
      MakeSparseFile(folder / "param.json", GiB);
    else
      WriteFileBytes(folder / "param.json", param);
    TLogCapture log;
    TSearchEngineTaskManager registry(data.Str(), FakeTasks());
    ASSERT_EQ(registry.TaskCount(), 1);
    TSearchEngineTask* task = registry.GetItems(0);
    EXPECT_EQ(task->SearchEngineTypes(), (TSearchEngineTypes{set_Bing, set_Baidu}));
    EXPECT_FALSE(task->CanStart());
    EXPECT_NE(task->ParamError().find(named), std::string::npos) << task->ParamError();
    EXPECT_TRUE(log.Has("Error", named)) << log.AllText();
    registry.SaveCurrentTask(*task);
    ASSERT_TRUE(fs::is_directory(folder));
    if (param == sparse) {
      EXPECT_EQ(fs::file_size(folder / "param.json"), GiB);
      EXPECT_FALSE(fs::exists(folder / "param.json.damaged"));
    } else {
      EXPECT_EQ(ReadFileBytes(folder / "param.json"), param);
      EXPECT_EQ(ReadFileBytes(folder / "param.json.damaged"), param);
    }
  }
}

TEST(SearchEngineTaskManagerTest, NoRootCreatesNothing) {
  TTempDir data;
  TSearchEngineTaskManager registry(data.Str(), FakeTasks());
  EXPECT_EQ(registry.TaskCount(), 0);
  EXPECT_FALSE(fs::exists(data.Path() / "SearchEngine"));
}

TEST(SearchEngineTaskManagerTest, LookUpBySet) {
  TTempDir data;
  for (const char* name : {"Bing", "Baidu Sogou"}) {
    fs::create_directories(data.Path() / "SearchEngine" / name);
    WriteFileBytes(data.Path() / "SearchEngine" / name / "param.json", ValidParam);
  }
  TSearchEngineTaskManager registry(data.Str(), FakeTasks());
  ASSERT_EQ(registry.TaskCount(), 2);
  EXPECT_TRUE(registry.SearchEngineTypeHasCreated({set_Baidu}));
  EXPECT_TRUE(registry.SearchEngineTypeHasCreated({set_So, set_Sogou}));
  EXPECT_FALSE(registry.SearchEngineTypeHasCreated({set_So, set_BingCN}));
  EXPECT_EQ(registry.GetSearchEngineTask({set_Baidu}), nullptr);
  EXPECT_EQ(registry.GetSearchEngineTask({set_Baidu, set_Sogou}), registry.GetItems(0));
  EXPECT_EQ(registry.GetSearchEngineTask({set_Bing}), registry.GetItems(1));
  EXPECT_THROW(registry.GetItems(2), std::out_of_range);
  EXPECT_EQ(registry.GetTaskPathByTypes({set_Baidu, set_Bing}), data.Str() + "/SearchEngine/Bing Baidu/");
}

// A link in the root is never loaded, renamed or deleted through.
TEST(SearchEngineTaskManagerTest, LinkedFolderIsLeftAlone) {
  TTempDir data, elsewhere;
  fs::create_directories(data.Path() / "SearchEngine");
  fs::create_directory_symlink(elsewhere.Path(), data.Path() / "SearchEngine" / "Bing");
  fs::create_directory_symlink(elsewhere.Path(), data.Path() / "SearchEngine" / "Baidu");
  WriteFileBytes(elsewhere.Path() / "param.json", ValidParam);
  TSearchEngineTaskManager registry(data.Str(), FakeTasks());
  EXPECT_EQ(registry.TaskCount(), 0);
  EXPECT_TRUE(fs::is_symlink(data.Path() / "SearchEngine" / "Bing"));
  EXPECT_TRUE(fs::exists(elsewhere.Path() / "param.json"));
}

// A linked root hides no task silently and takes no new task through it.
TEST(SearchEngineTaskManagerTest, ALinkedRootIsRefusedWithAMessage) {
  TTempDir data, elsewhere;
  fs::create_directories(elsewhere.Path() / "Bing");
  WriteFileBytes(elsewhere.Path() / "Bing" / "param.json", ValidParam);
  fs::create_directory_symlink(elsewhere.Path(), data.Path() / "SearchEngine");
  const std::string before = SnapshotFolder(elsewhere.Path());
  TLogCapture log;
  TSearchEngineTaskManager registry(data.Str(), FakeTasks());
  EXPECT_EQ(registry.TaskCount(), 0);
  EXPECT_TRUE(log.Has("Error", "SearchEngine/ is a symbolic link")) << log.AllText();
  try {
    registry.CreateSearchEngineTask({set_Baidu});
    ADD_FAILURE() << "a task was made through the link";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("SearchEngine\" is a symbolic link"), std::string::npos) << e.what();
  }
  EXPECT_EQ(registry.TaskCount(), 0);
  EXPECT_EQ(SnapshotFolder(elsewhere.Path()), before);
}

TEST(SearchEngineTaskManagerTest, CreateSaveAndDelete) {
  TTempDir data;
  TSearchEngineTaskManager registry(data.Str(), FakeTasks());
  TSearchEngineTaskRunParam param;
  param.SearchParam().SetKeywords({"a", "b"});
  TSearchEngineTask* task = registry.CreateSearchEngineTask({set_Baidu, set_Bing}, param);
  const fs::path folder = data.Path() / "SearchEngine" / "Bing Baidu";
  // Written at once: a task killed in its first run comes back with its results.
  const auto saved = TSearchEngineTaskRunParam::CreateFromJsonFile((folder / "param.json").string());
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->SearchParam().Keywords(), (std::vector<std::string>{"a", "b"}));

  try {
    registry.CreateSearchEngineTask({set_Bing, set_So});
    FAIL() << "a second task for Bing";
  } catch (const TAssertionError& e) {
    EXPECT_STREQ(e.what(), "Can not create same task");
  }
  EXPECT_EQ(registry.TaskCount(), 1);

  // Saving recreates a folder removed by hand.
  fs::remove_all(folder);
  registry.SaveCurrentTask(*task);
  EXPECT_TRUE(fs::exists(folder / "param.json"));

  WriteFileBytes(folder / "Output.Dat", BOM + "x\r\n");
  registry.DeleteTask(task);
  EXPECT_EQ(registry.TaskCount(), 0);
  EXPECT_FALSE(fs::exists(folder));
  TSearchEngineTask* again = registry.CreateSearchEngineTask({set_Bing});
  EXPECT_EQ(registry.GetItems(0), again);
  EXPECT_TRUE(fs::is_directory(data.Path() / "SearchEngine" / "Bing"));
}

TEST(SearchEngineTaskManagerTest, InitGetFree) {
  FreeSearchEngineTaskManager();
  try {
    GetSearchEngineTaskManager();
    FAIL() << "no registry expected";
  } catch (const TAssertionError& e) {
    EXPECT_STREQ(e.what(), "Please call InitSearchEngineTaskManager first.");
  }
  TTempDir data;
  InitSearchEngineTaskManager(data.Str());
  EXPECT_EQ(GetSearchEngineTaskManager().TaskCount(), 0);
  FreeSearchEngineTaskManager();
  EXPECT_THROW(GetSearchEngineTaskManager(), TAssertionError);
}

} // namespace

namespace {

// A reloaded search task is mock exactly when its folder name holds the mock engine's tag.
TEST(SearchEngineTaskManagerTest, MockFolderGivesAMockTask) {
  TTempDir data;
  fs::create_directories(data.Path() / "SearchEngine" / "Mock");
  WriteFileBytes(data.Path() / "SearchEngine" / "Mock" / "param.json", ValidParam);
  TSearchEngineTaskManager registry(data.Str());
  ASSERT_EQ(registry.TaskCount(), 1);
  const auto sources = registry.GetItems(0)->SearchEngine().SearchEngineGetURLses();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0]->GetSearchEngineType(), set_Mock);
}

} // namespace
