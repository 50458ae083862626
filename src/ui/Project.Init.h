#pragma once
// The ordered start-up steps of the program, each with the message shown while it runs and an optional
// undo step, and the process's one step list.
#include <functional>
#include <string>
#include <vector>

#include "SearchEngineTask.Manager.h"

class TProgramInit {
public:
  using TInitFunc = std::function<void()>;
  using TUninitFunc = std::function<void()>;

  struct TObjectItem {
    TObjectItem(TInitFunc m_InitFunc, TUninitFunc m_UninitFunc, std::string m_InitMsg)
        : InitMsg(std::move(m_InitMsg)), InitFunc(std::move(m_InitFunc)), UninitFunc(std::move(m_UninitFunc)) {}
    std::string InitMsg;
    TInitFunc InitFunc;
    TUninitFunc UninitFunc;
    bool Ran = false;
  };

  static constexpr const char* AppIdent = "QoroVentrisk";
  static constexpr const char* AppNameAutoRun = "Ventrisk";

  // The four steps of the program: the application object (args is the command line), the
  // configuration, the search-task registry and the site-scan registry, the last three in dataDir.
  TProgramInit(std::vector<std::string> args, std::string dataDir);
  // A step list whose steps a test registers itself (InitObjectList does nothing).
  TProgramInit() = default;
  virtual ~TProgramInit() = default;

  // Registers the steps (InitObjectList) and runs them in order. A step that throws stops the rest; the
  // exception goes to the caller, and Uninit then undoes only the steps that completed.
  void Init();
  // Runs the undo of every completed step from the last to the first, then forgets the steps.
  void Uninit();
  void AddInitItem(TInitFunc m_InitFunc, TUninitFunc m_UninitFunc, const std::string& m_InitMsg);

  // How the search-task registry makes its tasks (tests run their engines against local sites); empty:
  // the program's engines.
  void SetSearchEngineTaskMaker(TSearchEngineTaskManager::TTaskMaker maker) { FSearchEngineTaskMaker = std::move(maker); }

  const std::string& CurrentMsg() const { return FCurrentMsg; }
  const std::vector<TObjectItem>& ObjectList() const { return FObjectList; }

protected:
  virtual void InitObjectList();
  // The progress hook before each step; it shows nothing.
  virtual void ShowInitMessage(const std::string&) {}

private:
  void RunInitFuncs();

  std::vector<std::string> FArgs;
  std::string FDataDir;
  bool FHasProgramSteps = false;
  TSearchEngineTaskManager::TTaskMaker FSearchEngineTaskMaker;
  std::string FCurrentMsg;
  std::vector<TObjectItem> FObjectList;
};

// Installs the crash reporter for the process, its reports in folder (created when missing), and lets
// the about box show that it is active.
void InstallCrashReporter(const std::string& folder, const std::string& programName);
