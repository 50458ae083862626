#pragma once
// The offer window "软件更新...": the current and the new version, the description of the new version
// (links open in the user's browser, http and https only) and "更新" / "取消". "更新" downloads, checks
// and starts the new installer, then asks the main window to close.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <string>

#include "AppUpdater.Checker.h"
#include "AppUpdater.Installer.h"

class QLabel;
class QPushButton;
class QGroupBox;
class QScrollArea;

class TFrm_AppUpdater final : public QDialog {
  Q_OBJECT
public:
  TFrm_AppUpdater(TUpdaterSettings settings, QWidget* parent = nullptr);

  void SetVersions(const std::string& current, const std::string& newVersion);
  void SetInfo(const std::string& html);
  std::string DataDir() const { return FDataDir; }
  void SetDataDir(const std::string& dataDir) { FDataDir = dataDir; }
  std::string DownloadURL() const { return FDownloadURL; }
  void SetDownloadURL(const std::string& url) { FDownloadURL = url; }
  // Seams for tests: how the installer downloads and starts the file.
  void SetInstallerFunctions(TUpdateInstaller::TDownload download, TUpdateInstaller::TLaunch launch);
  // Called after the installer was started (the main window's close request).
  void SetOnInstalled(std::function<void()> onInstalled) { FOnInstalled = std::move(onInstalled); }

  // A link of the description: opened only when it is http or https.
  static bool OpenInfoLink(const std::string& link);

  QLabel* lbl_caption;
  QGroupBox* grp_Info;
  QScrollArea* scb_Info;
  QLabel* lbl_Info;
  QLabel* lbl_CurrentVerCaption;
  QLabel* lbl_CurrentVersion;
  QLabel* lbl_NewVersionCaption;
  QLabel* lbl_NewVersion;
  QLabel* lbl_Error;
  QPushButton* btn_Update;
  QPushButton* btn_Cancel;

private:
  void btn_UpdateClick();

  TUpdaterSettings FSettings;
  std::string FDataDir;
  std::string FDownloadURL;
  TUpdateInstaller::TDownload FDownload;
  TUpdateInstaller::TLaunch FLaunch;
  std::function<void()> FOnInstalled;
};

// The windows a check shows in the program: the offer window over the main window, which is asked to
// close once a new version was started; the no-new-version message as an information box.
class TQtUpdateUI final : public IUpdateUI {
public:
  TQtUpdateUI(QWidget* mainWindow, TUpdaterSettings settings);
  void ShowOffer(const TCheckResult& result, const std::string& currentVersion, const std::string& dataDir) override;
  void ShowNoNewVersion() override;

private:
  QPointer<QWidget> FMainWindow;
  TUpdaterSettings FSettings;
};
