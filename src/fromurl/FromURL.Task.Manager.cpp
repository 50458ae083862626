#include "FromURL.Task.Manager.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "Project.Log.h"
#include "Utils.Assert.h"
#include "Utils.IO.h"
#include "Utils.TextCodec.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<TFromURLTaskManager> GGlobalFromURLTaskManager;

bool IsTaskID(const std::string& id) {
  if (id.size() != 4)
    return false;
  for (const char c : id)
    if (c < '0' || c > '9')
      return false;
  return true;
}

// The status of path itself. (A trailing "/" would make it that of a link's target, and an error for a
// plain file.)
fs::file_status EntryStatus(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return ec ? fs::file_status(fs::file_type::not_found) : status;
}

// A link is never a task folder: it is neither loaded nor deleted through.
bool FolderExists(const std::string& path) { return fs::is_directory(EntryStatus(path)); }

} // namespace

TFromURLTaskManager::TFromURLTaskManager(const std::string& m_DataPath) : FDataPath(TQoroPath::DirAddSlash(m_DataPath)) { LoadTasks(); }

TFromURLTaskManager::~TFromURLTaskManager() = default;

std::string TFromURLTaskManager::RootPath() const { return FDataPath + "FromURL/"; }

std::string TFromURLTaskManager::IDOf(int number) {
  char id[16];
  std::snprintf(id, sizeof id, "%.4d", number);
  return id;
}

std::string TFromURLTaskManager::GetTaskPathByID(const std::string& m_TaskID) const {
  QoroAssert(IsTaskID(m_TaskID), "Not a task number: " + m_TaskID);
  return RootPath() + m_TaskID + "/";
}

void TFromURLTaskManager::LoadTasks() {
  const std::string root = RootPath();
  if (QoroFile::IsLink(root)) {
    QoroLogWrapper::Error("The site-scan task folder " + root +
                          " is a symbolic link; no task is loaded from it and no new task is made there");
    return;
  }
  if (!FolderExists(root)) {
    if (fs::exists(EntryStatus(root)))
      QoroLogWrapper::Error("No site-scan task is loaded: " + root + " is not a folder");
    return;
  }
  // Every other entry is named in the log, so that no task disappears without a word.
  std::vector<std::string> others;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool number = IsTaskID(name) && name != "0000" && std::stoi(name) <= MaxTaskCount;
    if (!number)
      others.push_back(name);
  }
  if (ec)
    QoroLogWrapper::Error("Can not list the site-scan task folders in " + root + ": " + ec.message());
  std::sort(others.begin(), others.end());
  for (const std::string& name : others)
    QoroLogWrapper::Error("The entry " + root + name + " is not loaded: site-scan tasks are the folders 0001 to 0100");

  for (int number = 1; number <= MaxTaskCount; ++number) {
    const std::string id = IDOf(number);
    const std::string path = GetTaskPathByID(id);
    if (QoroFile::IsLink(path)) {
      QoroLogWrapper::Error("The site-scan task " + id + " is not loaded: " + QoroFile::LinkRefusal(path).what());
      continue;
    }
    if (!FolderExists(path)) {
      if (fs::exists(EntryStatus(path)))
        QoroLogWrapper::Error("The site-scan task " + id + " is not loaded: " + path + " is not a folder");
      continue;
    }
    // Tasks loaded at start always download with the real client.
    std::unique_ptr<TFromURLTask> task;
    try {
      task = std::make_unique<TFromURLTask>(id, path, false);
    } catch (const std::exception& e) {
      QoroLogWrapper::Error("The site-scan task " + id + " is not loaded: " + e.what());
      continue;
    }
    try {
      if (const auto param = TFromURLTaskRunParam::CreateFromJsonFile(path + ParamFileName))
        task->SetRunParam(*param);
    } catch (const std::exception& e) {
      // The task stays, with its results visible and exportable, but it cannot start, and its file is
      // left as it is (and kept aside too): nothing writes the defaults over the user's parameters.
      // Closing its window deletes it.
      std::string keptAs;
      const std::string reason = e.what() + KeepDamagedParamFile(path + ParamFileName, &keptAs);
      task->SetParamError(reason, std::current_exception(), keptAs);
      QoroLogWrapper::Error("The site-scan task " + id + " can not start: its parameters can not be read: " + reason);
    }
    FFromURLTasks.push_back(std::move(task));
  }
}

TFromURLTask* TFromURLTaskManager::CreateNewTask(const TFromURLTaskRunParam& m_FromURLTaskParam, bool m_IsMock) {
  int number = 1;
  // Anything of that name, a link or a file too, takes the number.
  while (number <= MaxTaskCount && fs::exists(fs::symlink_status(RootPath() + IDOf(number))))
    ++number;
  QoroAssert(number <= MaxTaskCount, "Too many tasks are currently open.");
  const std::string id = IDOf(number);
  const std::string path = GetTaskPathByID(id);
  // A linked task root is refused here: a task made through it would be someone else's folder.
  QoroDirectory::CreateOwnDirectory(FDataPath, path);
  auto task = std::make_unique<TFromURLTask>(id, path, m_IsMock);
  task->SetRunParam(m_FromURLTaskParam);
  FFromURLTasks.push_back(std::move(task));
  TFromURLTask* created = FFromURLTasks.back().get();
  // Written at once, so that a task whose program ends before its first stop is reloaded with its list.
  try {
    SaveCurrentTask(*created);
  } catch (const std::exception& e) {
    QoroLogWrapper::Error("Can not save the parameters of the site-scan task " + id + ": " + e.what());
  }
  return created;
}

void TFromURLTaskManager::SaveCurrentTask(const TFromURLTask& m_FromURLTask) const {
  const std::string path = GetTaskPathByID(m_FromURLTask.ID());
  // Its parameters are the defaults, not the user's: the file they could not be read from stays.
  if (!m_FromURLTask.ParamError().empty())
    return;
  QoroDirectory::CreateOwnDirectory(FDataPath, path);
  TFromURLTaskRunParam param;
  m_FromURLTask.GetRunParam(param);
  param.SaveToJsonFile(path + ParamFileName);
}

TFromURLTask* TFromURLTaskManager::GetTaskByID(const std::string& m_TaskID) const {
  for (const auto& task : FFromURLTasks)
    if (TextCodec::EqualsNoCase(task->ID(), m_TaskID))
      return task.get();
  return nullptr;
}

void TFromURLTaskManager::DeleteTask(TFromURLTask* m_Task) {
  const auto found = std::find_if(FFromURLTasks.begin(), FFromURLTasks.end(), [&](const auto& task) { return task.get() == m_Task; });
  if (found == FFromURLTasks.end())
    return;
  const std::string path = GetTaskPathByID(m_Task->ID());
  const bool inUseElsewhere = m_Task->DataProcessTask().ResultFile().InUseElsewhere();
  FFromURLTasks.erase(found);
  if (inUseElsewhere) {
    // Another running copy works in that folder: closing the task here must not take it away there.
    QoroLogWrapper::Error("The site-scan task " + path + " is in use by another running copy; its folder is kept");
    return;
  }
  QoroDirectory::DeleteDirectoryIfExists(FDataPath, path);
}

TFromURLTask* TFromURLTaskManager::Items(int m_index) const {
  if (m_index < 0 || m_index >= TaskCount())
    throw std::out_of_range("List index out of bounds (" + std::to_string(m_index) + ")");
  return FFromURLTasks[static_cast<size_t>(m_index)].get();
}

void InitFromURLTaskManager(const std::string& m_DataPath) {
  GGlobalFromURLTaskManager = std::make_unique<TFromURLTaskManager>(m_DataPath);
}

TFromURLTaskManager& GetFromURLTaskManager() {
  QoroAssert(GGlobalFromURLTaskManager != nullptr, "Please call InitFromURLTaskManager first.");
  return *GGlobalFromURLTaskManager;
}

void FreeFromURLTaskManager() {
  std::unique_ptr<TFromURLTaskManager> registry = std::move(GGlobalFromURLTaskManager);
  registry.reset();
}
