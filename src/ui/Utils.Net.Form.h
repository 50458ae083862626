#pragma once
// The download window: a small modal dialog that downloads one file while it shows a title, a busy
// animation, a progress bar, the average speed and a Cancel button.
#include <QDialog>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Utils.Net.Download.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class THttpClientForm final : public QDialog {
  Q_OBJECT
public:
  explicit THttpClientForm(QWidget* parent = nullptr);
  // Stops a running transfer and waits for it before the partial file is removed.
  ~THttpClientForm() override;

  // Shows the window modally; true exactly when the file arrived complete with a 2xx status and is in
  // place. A failure stays on screen until the user closes the window; Cancel stops the transfer.
  bool DownloadFile(const std::string& url, const std::string& saveFileName, const std::string& title);
  // The limits of the next download (origin, size, deadline); none by default.
  void SetLimits(TDownloadLimits limits) { FLimits = std::move(limits); }
  // How the last download ended (also when it failed or was cancelled).
  const TDownloadResult& LastResult() const { return FLastResult; }

  void reject() override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void FormShow();
  void RefreshTimer();
  void Finished(const TDownloadResult& result);
  void NextAnimationFrame();

  QLabel* lbl_Info;
  QLabel* img_download;
  QProgressBar* pb_status;
  QLabel* lbl_speed;
  QPushButton* btn_cancel;
  QTimer* tmr_Refresh;
  QTimer* FAnimationTimer;
  int FAnimationFrame = 0;

  std::string FURL;
  std::string FSaveFileName;
  TDownloadLimits FLimits;
  TDownloadResult FLastResult;
  std::unique_ptr<TFileDownloader> FClient;
  // Written by the transfer thread, read by the refresh timer.
  std::mutex FLock;
  int64_t FPosition = 0;
  int64_t FTotal = -1;
  std::string FSpeedInfo = "...";
  std::optional<TDownloadResult> FResult;
  bool FStarted = false;
  bool FFinished = false;
};

// Why a download failed, in the user's words (Chinese, with the library's own words where nothing
// plainer fits); "" for a download that succeeded.
std::string DownloadFailureText(const TDownloadResult& result, const TDownloadLimits& limits);

// Downloads url into saveFileName in a download window titled title; true when it completed.
bool DownloadFileWithForm(const std::string& url, const std::string& saveFileName, const std::string& title);
// The same within limits; how the download ended.
TDownloadResult DownloadFileWithForm(const std::string& url, const std::string& saveFileName, const std::string& title,
                                     const TDownloadLimits& limits);
