#pragma once
// The process-wide registry of search tasks. Each engine set has its folder under
// <data folder>/SearchEngine/, named by the tags of its engines joined by one blank in engine order
// ("Bing Baidu"). The registry reloads the saved tasks at start, refuses a second task that would share an
// engine with a registered one, saves a task's run parameters as "param.json" and deletes a task with its
// folder. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SearchEngineTask.h"

class TSearchEngineTaskManager {
public:
  static constexpr const char* ParamFileName = "param.json";
  // Makes the task of an engine set in its folder (tests hand in one with fake engines).
  using TTaskMaker = std::function<std::unique_ptr<TSearchEngineTask>(TSearchEngineTypes types, const std::string& taskPath)>;

  // m_DataPath: the data folder. Loads the saved tasks at once (see LoadTasks in the source for the rules
  // on folders that do not load).
  explicit TSearchEngineTaskManager(const std::string& m_DataPath, TTaskMaker m_TaskMaker = {});
  // Frees every task; the folders stay.
  ~TSearchEngineTaskManager();
  TSearchEngineTaskManager(const TSearchEngineTaskManager&) = delete;
  TSearchEngineTaskManager& operator=(const TSearchEngineTaskManager&) = delete;

  // <data folder>/SearchEngine/<tags>/.
  std::string GetTaskPathByTypes(TSearchEngineTypes m_Types) const;
  // The task whose engine set equals the given one; nullptr when none does.
  TSearchEngineTask* GetSearchEngineTask(TSearchEngineTypes m_Types) const;
  // True when a registered task shares an engine with the set.
  bool SearchEngineTypeHasCreated(TSearchEngineTypes m_Types) const;
  // A new task in the set's folder, registered. "Can not create same task" when the set shares an engine
  // with a registered task; a task root or folder that is a symbolic link is refused (std::runtime_error
  // naming it).
  TSearchEngineTask* CreateSearchEngineTask(TSearchEngineTypes m_Types);
  // The same, then the parameters applied and "param.json" written at once, so that a task killed in its
  // first run is reloaded with its results.
  TSearchEngineTask* CreateSearchEngineTask(TSearchEngineTypes m_Types, const TSearchEngineTaskRunParam& m_Param);
  // Unregisters and frees the task, then deletes its folder with everything in it (kept when another
  // running copy holds the task's result file).
  void DeleteTask(TSearchEngineTask* m_Task);
  // Writes the task's run parameters to "param.json" in its folder (made again when missing); nothing for
  // a task whose parameters could not be read (its ParamError), whose file stays as it is.
  void SaveCurrentTask(const TSearchEngineTask& m_Task) const;
  // In list order; std::out_of_range outside the list.
  TSearchEngineTask* GetItems(int m_Index) const;
  int TaskCount() const { return static_cast<int>(FSearchEngineTasks.size()); }

  // <data folder>/SearchEngine/.
  std::string RootPath() const;

private:
  void LoadTasks();
  void LoadFolder(const std::string& name);

  std::string FDataPath;
  TTaskMaker FTaskMaker;
  std::vector<std::unique_ptr<TSearchEngineTask>> FSearchEngineTasks;
};

// The process-wide registry.
void InitSearchEngineTaskManager(const std::string& m_DataPath, TSearchEngineTaskManager::TTaskMaker m_TaskMaker = {});
// "Please call InitSearchEngineTaskManager first." before InitSearchEngineTaskManager.
TSearchEngineTaskManager& GetSearchEngineTaskManager();
// Clears the process-wide reference, then frees the registry with its tasks (the folders stay).
void FreeSearchEngineTaskManager();
