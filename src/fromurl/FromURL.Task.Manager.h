#pragma once
// The process-wide registry of site-scan tasks. It numbers them 0001 to 0100, gives each its folder under
// <data folder>/FromURL/, reloads the saved tasks at start, creates new ones, saves a task's run parameters
// as "param.json" and deletes a task with its folder. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "FromURL.Task.h"

class TFromURLTaskManager {
public:
  static constexpr int MaxTaskCount = 100;
  static constexpr const char* ParamFileName = "param.json";

  // m_DataPath: the data folder. Loads the saved tasks at once: for 1 to 100, every existing folder gives
  // a task (never mock) with the parameters of its "param.json" when there is a readable one; a task
  // without them cannot start. A "param.json" that cannot be read (empty, blank, null, too large, without
  // a part every saved task has, or holding a value of the wrong type) is logged, kept aside as
  // "param.json.damaged" (unless too large to copy) and left in place; its task cannot start, and its
  // ParamError says why. Every entry that is not loaded (another name, a link, a task that cannot be
  // made) is logged and left as it is; a root that is a symbolic link is logged and nothing is loaded
  // from it.
  explicit TFromURLTaskManager(const std::string& m_DataPath);
  // Frees every task; nothing is saved.
  ~TFromURLTaskManager();
  TFromURLTaskManager(const TFromURLTaskManager&) = delete;
  TFromURLTaskManager& operator=(const TFromURLTaskManager&) = delete;

  // A new task under the first free number (its folder is made at once), with the given parameters, and
  // its "param.json" written. "Too many tasks are currently open." when all 100 numbers are taken; a
  // root or task folder that is a symbolic link is refused (std::runtime_error naming it).
  TFromURLTask* CreateNewTask(const TFromURLTaskRunParam& m_FromURLTaskParam, bool m_IsMock);
  // Writes the task's current run parameters to "param.json" in its folder (made again when missing);
  // nothing for a task whose parameters could not be read.
  void SaveCurrentTask(const TFromURLTask& m_FromURLTask) const;
  // <data folder>/FromURL/<id>/. Only a four-digit number names a folder; anything else throws
  // TAssertionError.
  std::string GetTaskPathByID(const std::string& m_TaskID) const;
  // The first task whose ID equals the text (ASCII letter case ignored); nullptr when none does.
  TFromURLTask* GetTaskByID(const std::string& m_TaskID) const;
  // Unregisters and frees the task, then deletes its folder with everything in it (kept when another
  // running copy holds the task's result file).
  void DeleteTask(TFromURLTask* m_Task);
  // In load and creation order; std::out_of_range outside the list.
  TFromURLTask* Items(int m_index) const;
  int TaskCount() const { return static_cast<int>(FFromURLTasks.size()); }

  // <data folder>/FromURL/.
  std::string RootPath() const;

private:
  void LoadTasks();
  static std::string IDOf(int number);

  std::string FDataPath;
  std::vector<std::unique_ptr<TFromURLTask>> FFromURLTasks;
};

// The process-wide registry.
void InitFromURLTaskManager(const std::string& m_DataPath);
// "Please call InitFromURLTaskManager first." before InitFromURLTaskManager.
TFromURLTaskManager& GetFromURLTaskManager();
// Clears the process-wide reference, then frees the registry with its tasks.
void FreeFromURLTaskManager();
