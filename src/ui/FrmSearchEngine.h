#pragma once
// The search window (the crawl window of one search task: the general engines or one business source) and
// the search window manager, which opens these windows: for a new task after its parameter dialog, and at
// start-up one window per saved task. The manager keeps at most one window per engine set.
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FrmFromWeb.h"
#include "SearchEngineTask.h"

class Tfrm_SearchEngine final : public Tfrm_FromWeb {
  Q_OBJECT
public:
  // Receives the window's engine set when the window closes.
  using TMDIFormCloseEvent = std::function<void(TSearchEngineTypes types)>;

  // A new task of the engine set from the registry, with a copy of the run parameters.
  Tfrm_SearchEngine(QWidget* owner, const TSearchEngineTaskRunParam& runParam, TSearchEngineTypes types);
  // The window of a registered task.
  Tfrm_SearchEngine(QWidget* owner, TSearchEngineTask* task);
  ~Tfrm_SearchEngine() override;

  // Shows the window, then loads its saved state from the task folder.
  void Show();
  void ShowAndStart();
  // "FSearchEngineTask is null" without a task; an information box when the task cannot start; otherwise
  // starts it with the hourglass shown.
  void StartTask();
  // The proposal of the export: the first keyword when it is a valid file name, else the tag text; ".csv".
  std::string ExportFileName() const;
  void act_ExportCSVExecute();

  void SetOnMDIFormClose(TMDIFormCloseEvent handler) { FOnMDIFormClose = std::move(handler); }
  TSearchEngineTask* SearchEngineTask() const { return FSearchEngineTask; }

  TDigTask* GetCurrentTask() override { return FSearchEngineTask; }
  const TSourceDataType& GetSourceDataType() override;
  std::string GetTaskPath() override;
  void SaveTask() override;

protected:
  void showEvent(QShowEvent* event) override;
  // Tells the manager, then has the registry delete the task and its folder.
  void FormClose() override;
  // The keywords (the first three, and how many there are in all when there are more), then the engines'
  // captions in brackets: "鞋子、shoes（必应国际、百度）". Without keywords (parameters that could not be
  // read) the folder's name, the engines' tags, takes their place: "Bing Baidu（必应国际、百度）".
  std::string TaskName() override;

private:
  void SetUp();

  TMDIFormCloseEvent FOnMDIFormClose;
  TSearchEngineTask* FSearchEngineTask = nullptr; // the registry's
  TSearchEngineTypes FSearchEngineTypes;
};

// Makes the run parameters of a new task: the search parameter dialog, or the business-source dialog
// for a source. None when the user closed the dialog.
struct TSearchParamDialogs {
  std::function<std::unique_ptr<TSearchEngineTaskRunParam>(QWidget* owner)> General;
  std::function<std::unique_ptr<TSearchEngineTaskRunParam>(QWidget* owner, TSearchEngineType source)> BusinessSource;
  // The program's dialogs, with the debug switch of the application object.
  static TSearchParamDialogs Program();
};

class TSearchEngineFormManager {
public:
  explicit TSearchEngineFormManager(TSearchParamDialogs dialogs = TSearchParamDialogs::Program());

  // The search parameter dialog, then CreateSearchEngineForm with its parameters. The new window, or
  // nullptr when none was made.
  Tfrm_SearchEngine* NewSearchEngineForm(QWidget* owner);
  // The same with the business-source dialog of set_BaiduB2B or set_Facebook.
  Tfrm_SearchEngine* NewCustomSearchEngineForm(QWidget* owner, TSearchEngineType type);
  // "使用的搜索引擎已经运行" (and nullptr) when a registered task shares an engine with the parameters'
  // set; otherwise a new window for a new task, registered here, shown and started.
  Tfrm_SearchEngine* CreateSearchEngineForm(QWidget* owner, const TSearchEngineTaskRunParam& runParam);
  // One window per registered task, in registry order, shown but not started.
  void LoadSearchEngineForm(QWidget* owner);
  // Asks the window of exactly this engine set to close (its close guard and its question before deleting
  // the task decide); true when no window of the set is left open.
  bool CloseFormBySearchEngineType(TSearchEngineTypes types);
  void RemoveSearchEngineForm(TSearchEngineTypes types);

  // The open window of exactly this engine set; nullptr when none.
  Tfrm_SearchEngine* FindSearchEngineForm(TSearchEngineTypes types) const;
  int FormCount() const { return static_cast<int>(FSeachEngineForms.size()); }

private:
  void Register(Tfrm_SearchEngine* window, TSearchEngineTypes types);

  TSearchParamDialogs FDialogs;
  // The open windows by engine set; the windows belong to their owner.
  std::vector<std::pair<TSearchEngineTypes, QPointer<Tfrm_SearchEngine>>> FSeachEngineForms;
};
