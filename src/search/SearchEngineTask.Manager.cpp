#include "SearchEngineTask.Manager.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "Project.Log.h"
#include "Utils.Assert.h"
#include "Utils.IO.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<TSearchEngineTaskManager> GGlobalSearchEngineTaskManager;

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// A real folder, not a link to one: a linked folder is never loaded, renamed or deleted through.
bool IsPlainFolder(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(WithoutTrailingSlash(path), ec);
  return !ec && fs::is_directory(status);
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// True when the folder holds results: they are the user's and never go with a folder that lost its
// parameters.
bool HoldsResults(const std::string& folder) {
  std::error_code ec;
  const std::string output = folder + "Output.Dat";
  return IsFile(output) && fs::file_size(output, ec) > 3 && !ec;
}

} // namespace

TSearchEngineTaskManager::TSearchEngineTaskManager(const std::string& m_DataPath, TTaskMaker m_TaskMaker)
    : FDataPath(TQoroPath::DirAddSlash(m_DataPath)), FTaskMaker(std::move(m_TaskMaker)) {
  if (!FTaskMaker)
    FTaskMaker = [](TSearchEngineTypes types, const std::string& taskPath) { return std::make_unique<TSearchEngineTask>(types, taskPath); };
  LoadTasks();
}

TSearchEngineTaskManager::~TSearchEngineTaskManager() = default;

std::string TSearchEngineTaskManager::RootPath() const { return FDataPath + "SearchEngine/"; }

std::string TSearchEngineTaskManager::GetTaskPathByTypes(TSearchEngineTypes m_Types) const {
  return RootPath() + TSearchEngineMisc::GetTaskTagByTypes(m_Types) + "/";
}

TSearchEngineTask* TSearchEngineTaskManager::GetSearchEngineTask(TSearchEngineTypes m_Types) const {
  for (const auto& task : FSearchEngineTasks)
    if (task->SearchEngineTypes() == m_Types)
      return task.get();
  return nullptr;
}

bool TSearchEngineTaskManager::SearchEngineTypeHasCreated(TSearchEngineTypes m_Types) const {
  for (const auto& task : FSearchEngineTasks)
    if (task->SearchEngineTypes().Overlaps(m_Types))
      return true;
  return false;
}

TSearchEngineTask* TSearchEngineTaskManager::CreateSearchEngineTask(TSearchEngineTypes m_Types) {
  QoroAssert(!SearchEngineTypeHasCreated(m_Types), "Can not create same task");
  const std::string path = GetTaskPathByTypes(m_Types);
  // A linked task root or task folder is refused here: a task made through it would be someone else's.
  QoroDirectory::CreateOwnDirectory(FDataPath, path);
  FSearchEngineTasks.push_back(FTaskMaker(m_Types, path));
  return FSearchEngineTasks.back().get();
}

TSearchEngineTask* TSearchEngineTaskManager::CreateSearchEngineTask(TSearchEngineTypes m_Types, const TSearchEngineTaskRunParam& m_Param) {
  TSearchEngineTask* task = CreateSearchEngineTask(m_Types);
  task->SetRunParam(m_Param);
  try {
    SaveCurrentTask(*task);
  } catch (const std::exception& e) {
    QoroLogWrapper::Error("Can not save the parameters of the search task " + TSearchEngineMisc::GetTaskTagByTypes(m_Types) + ": " +
                          e.what());
  }
  return task;
}

void TSearchEngineTaskManager::DeleteTask(TSearchEngineTask* m_Task) {
  const auto found =
      std::find_if(FSearchEngineTasks.begin(), FSearchEngineTasks.end(), [&](const auto& task) { return task.get() == m_Task; });
  if (found == FSearchEngineTasks.end())
    return;
  const std::string path = GetTaskPathByTypes(m_Task->SearchEngineTypes());
  const bool inUseElsewhere = m_Task->DataProcessTask().ResultFile().InUseElsewhere();
  FSearchEngineTasks.erase(found);
  if (inUseElsewhere) {
    // Another running copy works in that folder: closing the task here must not take it away there.
    QoroLogWrapper::Error("The search task " + path + " is in use by another running copy; its folder is kept");
    return;
  }
  QoroDirectory::DeleteDirectoryIfExists(FDataPath, path);
}

void TSearchEngineTaskManager::SaveCurrentTask(const TSearchEngineTask& m_Task) const {
  // Its parameters are the defaults, not the user's: the file they could not be read from stays.
  if (!m_Task.ParamError().empty())
    return;
  const std::string path = GetTaskPathByTypes(m_Task.SearchEngineTypes());
  QoroDirectory::CreateOwnDirectory(FDataPath, path);
  TSearchEngineTaskRunParam param;
  m_Task.GetRunParam(param);
  param.SaveToJsonFile(path + ParamFileName);
}

TSearchEngineTask* TSearchEngineTaskManager::GetItems(int m_Index) const {
  if (m_Index < 0 || m_Index >= TaskCount())
    throw std::out_of_range("List index out of bounds (" + std::to_string(m_Index) + ")");
  return FSearchEngineTasks[static_cast<size_t>(m_Index)].get();
}

// Loading: every direct subfolder of the root, named by the tags of an engine set. Every entry that is not
// loaded is logged with the reason, and nothing is ever renamed over or loaded before a folder that holds
// results: folders holding results come first, then folders under their canonical name, then the rest,
// each group in name order (so that of two overlapping folders the same one wins on every start).
//  - A name without a known tag, a link and a plain file are left alone.
//  - The parameters come from "param.json" in the set's canonical folder, which loads in its own turn; a
//    folder of another spelling (tags in another order or letter case) is then left alone. When only the
//    folder found has one, they are read from there and the folder takes the canonical name (when that
//    name is free), so that the task keeps its results.
//  - A set that shares an engine with a task already loaded is skipped; the folder stays.
//  - A "param.json" that does not read (also an empty, blank or null one, which a cut-off save leaves, and
//    one without a part every saved task has) still gives the task, with its results, but it cannot start
//    and says why (ParamError); the file is kept aside as "param.json.damaged" and nothing writes over it.
//    Closing the task's window deletes it, as any other.
//  - A folder without "param.json" is deleted, unless it holds results: then it stays.
void TSearchEngineTaskManager::LoadTasks() {
  const std::string root = RootPath();
  if (QoroFile::IsLink(root)) {
    QoroLogWrapper::Error("The search task folder " + root + " is a symbolic link; no task is loaded from it and no new task is made there");
    return;
  }
  if (!IsPlainFolder(root))
    return;
  struct TEntry {
    int Rank;
    std::string Name;
  };
  std::vector<TEntry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code statusError;
    const fs::file_status status = it->symlink_status(statusError);
    if (fs::is_symlink(status)) {
      QoroLogWrapper::Error("The search task folder " + name + " is not loaded: " + QoroFile::LinkRefusal(root + name).what());
      continue;
    }
    if (statusError || !fs::is_directory(status)) {
      QoroLogWrapper::Error("The entry " + root + name + " is not loaded: it is not a folder");
      continue;
    }
    TSearchEngineTypes types = TSearchEngineMisc::GetTypesByTag(name);
    types.Exclude(set_Undefined);
    const bool canonical = !types.Empty() && name == TSearchEngineMisc::GetTaskTagByTypes(types);
    entries.push_back({HoldsResults(root + name + "/") ? 0 : canonical ? 1 : 2, name});
  }
  if (ec)
    QoroLogWrapper::Error("Can not list the search task folders in " + root + ": " + ec.message());
  std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return std::tie(a.Rank, a.Name) < std::tie(b.Rank, b.Name); });
  for (const TEntry& entry : entries) {
    try {
      LoadFolder(entry.Name);
    } catch (const std::exception& e) {
      QoroLogWrapper::Error("The search task folder " + entry.Name + " is not loaded: " + e.what());
    }
  }
}

void TSearchEngineTaskManager::LoadFolder(const std::string& name) {
  TSearchEngineTypes types = TSearchEngineMisc::GetTypesByTag(name);
  // No task is made of set_Undefined: the name counts as unknown.
  types.Exclude(set_Undefined);
  const auto skip = [&](const std::string& why) { QoroLogWrapper::Error("The search task folder " + name + " is not loaded: " + why); };
  if (types.Empty()) {
    skip("its name holds no search engine; it is left as it is");
    return;
  }
  const std::string found = RootPath() + name + "/";
  const std::string canonical = GetTaskPathByTypes(types);
  if (found != canonical && IsPlainFolder(canonical) && IsFile(canonical + ParamFileName)) {
    skip("its engines load from " + canonical + "; it is left as it is");
    return;
  }
  if (found == canonical && GetSearchEngineTask(types) != nullptr) {
    // An empty leftover of this name made way for a folder of another spelling, which loaded here.
    QoroLogWrapper::Debug("The search task folder " + name + " was loaded from a folder of another spelling", "All");
    return;
  }
  if (SearchEngineTypeHasCreated(types)) {
    skip("it shares an engine with a task already loaded; it is left as it is");
    return;
  }
  std::unique_ptr<TSearchEngineTaskRunParam> param;
  std::string paramError;
  std::exception_ptr paramCause;
  std::string paramKeptAs;
  try {
    param = TSearchEngineTaskRunParam::CreateFromJsonFile(found + ParamFileName);
  } catch (const std::exception& e) {
    // The task stays with its results, but it cannot start: it would run on defaults and save them over
    // the user's keywords. The file is kept aside too, before anything can happen to the folder.
    paramError = e.what() + KeepDamagedParamFile(found + ParamFileName, &paramKeptAs);
    paramCause = std::current_exception();
  }
  if (!param && paramError.empty()) {
    if (HoldsResults(found)) {
      skip("it has no parameters but holds results; it is left as it is");
      return;
    }
    QoroLogWrapper::Error("The search task folder " + name + " has no parameters and is deleted");
    QoroDirectory::DeleteDirectoryIfExists(FDataPath, found);
    return;
  }
  if (found != canonical) {
    // The canonical folder may exist without parameters: an empty leftover gives way; one with anything
    // in it (results above all) is never renamed over.
    std::error_code ec;
    if (IsPlainFolder(canonical) && fs::is_empty(WithoutTrailingSlash(canonical), ec))
      fs::remove(WithoutTrailingSlash(canonical), ec);
    if (fs::exists(fs::symlink_status(WithoutTrailingSlash(canonical), ec))) {
      skip("its canonical name " + canonical + " is taken; it is left as it is");
      return;
    }
    fs::rename(WithoutTrailingSlash(found), WithoutTrailingSlash(canonical), ec);
    if (ec) {
      skip("it can not take its name " + canonical + ": " + ec.message());
      return;
    }
  }
  TSearchEngineTask* task = CreateSearchEngineTask(types);
  if (param) {
    task->SetRunParam(*param);
    return;
  }
  task->SetParamError(paramError, paramCause, paramKeptAs);
  QoroLogWrapper::Error("The search task " + name + " can not start: its parameters can not be read: " + paramError);
}

void InitSearchEngineTaskManager(const std::string& m_DataPath, TSearchEngineTaskManager::TTaskMaker m_TaskMaker) {
  GGlobalSearchEngineTaskManager = std::make_unique<TSearchEngineTaskManager>(m_DataPath, std::move(m_TaskMaker));
}

TSearchEngineTaskManager& GetSearchEngineTaskManager() {
  QoroAssert(GGlobalSearchEngineTaskManager != nullptr, "Please call InitSearchEngineTaskManager first.");
  return *GGlobalSearchEngineTaskManager;
}

void FreeSearchEngineTaskManager() {
  std::unique_ptr<TSearchEngineTaskManager> registry = std::move(GGlobalSearchEngineTaskManager);
  registry.reset();
}
