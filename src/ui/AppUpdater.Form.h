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

  // The most characters of the description shown; a longer one is cut (on whole characters) with "…".
  static constexpr size_t MaxInfoChars = 4000;

  void SetVersions(const std::string& current, const std::string& newVersion);
  void SetInfo(const std::string& html);
  // An offer the user did not ask for has no default button: Enter (typed, say, for a window that was
  // in front a moment ago) does not answer it. A button the user moved to still takes Space.
  void SetUnasked();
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
  void ShowOffer(const TCheckResult& result, const std::string& currentVersion, const std::string& dataDir, bool asked) override;
  void ShowNoNewVersion() override;
  // A dialog or a menu is open, or the main window is not the active window.
  bool UserIsBusy() const override;

private:
  QPointer<QWidget> FMainWindow;
  TUpdaterSettings FSettings;
};
