#include "Project.Init.h"

#include "About.h"
#include "Config.Manager.h"
#include "FromURL.Task.Manager.h"
#include "SearchEngineTask.Manager.h"
#include "Project.Log.h"
#include "Utils.App.h"
#include "Utils.CrashReport.h"
#include "Utils.IO.h"

TProgramInit::TProgramInit(std::vector<std::string> args, std::string dataDir)
    : FArgs(std::move(args)), FDataDir(std::move(dataDir)), FHasProgramSteps(true) {}

void TProgramInit::Init() {
  FObjectList.clear();
  InitObjectList();
  RunInitFuncs();
}

void TProgramInit::InitObjectList() {
  if (!FHasProgramSteps)
    return;
  AddInitItem([this] { InitQoroApp(AppIdent, AppNameAutoRun, FArgs); }, {}, "Init app ......");
  AddInitItem([this] { InitConfigManager(FDataDir); }, [] { FreeConfigManager(); }, "Loading config ......");
  AddInitItem([this] { InitSearchEngineTaskManager(FDataDir, FSearchEngineTaskMaker); }, [] { FreeSearchEngineTaskManager(); }, "Loading search engine task ......");
  AddInitItem([this] { InitFromURLTaskManager(FDataDir); }, [] { FreeFromURLTaskManager(); }, "Loading dig from url task ......");
}

void TProgramInit::AddInitItem(TInitFunc m_InitFunc, TUninitFunc m_UninitFunc, const std::string& m_InitMsg) {
  FObjectList.emplace_back(std::move(m_InitFunc), std::move(m_UninitFunc), m_InitMsg);
}

void TProgramInit::RunInitFuncs() {
  for (auto& item : FObjectList) {
    if (!item.InitFunc)
      continue;
    ShowInitMessage(item.InitMsg);
    FCurrentMsg = item.InitMsg;
    item.InitFunc();
    item.Ran = true;
  }
}

void TProgramInit::Uninit() {
  for (auto it = FObjectList.rbegin(); it != FObjectList.rend(); ++it)
    if (it->Ran && it->UninitFunc) {
      // One undo that fails must not keep the others from running.
      try {
        it->UninitFunc();
      } catch (const std::exception& e) {
        QoroLogWrapper::Error("Undoing start-up step \"" + it->InitMsg + "\" failed: " + e.what());
      }
    }
  FObjectList.clear();
}

void InstallCrashReporter(const std::string& folder, const std::string& programName) {
  QoroDirectory::CreateDirectoryIfNotExists(folder);
  TCrashReport::Install(folder, programName);
  TAboutForm::SetCrashReporterActive(true);
}
