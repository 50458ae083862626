#pragma once
// The main window: a ribbon over tabbed crawl windows, one per collection task. From the ribbon the user
// opens a new collection window of one of four kinds, the settings dialog, the about box and the manual
// update check. When first shown it reopens one window per saved task (without starting them); one
// second after start it runs the periodic update check once. It closes only when every crawl window
// agrees, and closing it never deletes a task.
#include <QCoreApplication>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>

#include "FrmSearchEngine.h"
#include "SearchEngine.Types.h"

class QAction;
class QLabel;
class QMdiArea;
class QPushButton;
class QTimer;
class QComboBox;
class TRibbonBar;
class TFromURLFormManager;
class TAppCheckUpdator;
class TQtUpdateUI;

class TFrm_Main final : public QMainWindow {
  Q_OBJECT
public:
  // Makes the update driver for a check (tests hand in their own); empty: the program's, from the
  // configuration's update settings.
  using TUpdatorFactory = std::function<std::unique_ptr<TAppCheckUpdator>(QWidget* mainWindow)>;

  // searchDialogs: the parameter dialogs of a new search task (the program's unless a test answers them).
  explicit TFrm_Main(bool debugMode, TUpdatorFactory updatorFactory = {}, TSearchParamDialogs searchDialogs = TSearchParamDialogs::Program(),
                     QWidget* parent = nullptr);
  ~TFrm_Main() override;

  QMdiArea* MdiArea() const { return FMdiArea; }
  TSearchEngineFormManager& SearchEngineFormManager() const { return *LSearchEngineFromManager; }
  TFromURLFormManager& FromURLFormManager() const { return *LFromURLFormManager; }

  // The guard before a new window of an engine set: true when the window may be opened (no task of
  // exactly that set, or its stopped window was closed on the user's Yes, and on Yes again to deleting
  // its results when it holds some).
  bool CanOpenSearchEngineSet(TSearchEngineTypes types, const std::string& name);

  // Actions, named as the ribbon names them.
  QAction* act_NewSearchEngine;
  QAction* act_NewFacebook;
  QAction* act_NewBaiduB2B;
  QAction* act_NewFromURL;
  QAction* act_Config;
  QAction* act_Update;
  QAction* act_about;
  QPushButton* btn_test;
  QLabel* lbl_Status;
  // "正在检查软件更新…" in the status bar while a check the user asked for waits for its answer.
  QLabel* lbl_UpdateCheck;
  QTimer* Timer;

  // The five general engines.
  static TSearchEngineTypes GeneralEngines();

  // Ends the program as closing this window does, for an end that comes from outside (a termination
  // signal), without asking anything: a box or dialog that is open is cancelled, every running task is
  // stopped (its results written, its queue saved) and, once no task runs or stops any more, the window
  // closes and ended runs (by default the event loop ends with 0). A task whose queue could not be saved is
  // named in the error log.
  void EndFromOutside(std::function<void()> ended = [] { QCoreApplication::exit(0); });

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  void CreateRibbon();
  // Shows the close button of the active tab and hides every other tab's.
  void ShowCloseButtonOnActiveTab();
  void FormShow();
  // Tells the user, once, that "config.json" could not be read: the settings are the defaults now, and
  // where the old file is.
  static void ShowConfigReset();
  void TimerTimer();
  void act_NewSearchEngineExecute();
  void act_NewCustomExecute(TSearchEngineType type);
  void act_NewFromURLExecute();
  void act_ConfigExecute();
  void act_UpdateExecute();
  void act_aboutExecute();
  void btn_testClick();
  std::unique_ptr<TAppCheckUpdator> NewUpdator();
  // One pass of EndFromOutside: true once the window has closed.
  bool EndStep(const std::function<void()>& ended);

  bool FDebugMode;
  bool FShown = false;
  bool FEnding = false; // an end from outside runs (EndFromOutside)
  TUpdatorFactory FUpdatorFactory;
  TRibbonBar* Ribbon;
  QMdiArea* FMdiArea;
  QComboBox* cmb_Skin;
  std::unique_ptr<TSearchEngineFormManager> LSearchEngineFromManager;
  std::unique_ptr<TFromURLFormManager> LFromURLFormManager;
  std::unique_ptr<TQtUpdateUI> FUpdateUI;
  std::unique_ptr<TAppCheckUpdator> FUpdateCheck; // the running or last update check
};
