/*
 * Runs one file download in a fixed-layout modal dialog. The constructor places the widgets and
 * starts a 100 ms refresh timer. On the first show, FormShow creates the downloader. Its progress
 * and done callbacks run on the transfer thread and only store numbers under FLock. RefreshTimer
 * copies them on the GUI thread, updates the bar and speed text, and hands any result to Finished,
 * which accepts on success or replaces the progress display with the reason. DownloadFileWithForm
 * runs the dialog and returns its last result, with Success taken from the dialog's outcome.
 */
#include "Utils.Net.Form.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <climits>

#include "Project.Log.h"
#include "UI.ErrorTexts.h"
#include "Utils.Net.h"

namespace {

constexpr int AnimationFrames = 8;

// One frame of the busy animation: a ring of dots with one bright dot going round.
QPixmap AnimationFrame(int frame) {
  QPixmap pixmap(24, 24);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(12, 12);
  for (int dot = 0; dot < AnimationFrames; ++dot) {
    // How many steps a dot trails the bright one. For frame 2, dot 0 has age (2-0+8)%8 = 2 and dot
    // 3 has age 7; the alpha 255-age*28 then runs from 255 for the bright dot down to 59.
    const int age = (frame - dot + AnimationFrames) % AnimationFrames;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 110, 200, 255 - age * 28));
    painter.drawEllipse(QPointF(0, -8), 2.6, 2.6);
    // Each dot is drawn at the same point (0,-8), so rotating 45 degrees after each one spreads
    // the eight dots round the ring.
    painter.rotate(360.0 / AnimationFrames);
  }
  return pixmap;
}

} // namespace

THttpClientForm::THttpClientForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Downloading");
  setFixedSize(559, 121);
  setFont(QFont("Tahoma", 8));

  lbl_Info = new QLabel("...", this);
  lbl_Info->setObjectName("lbl_Info");
  lbl_Info->move(32, 16);
  lbl_Info->resize(505, 20);

  img_download = new QLabel(this);
  img_download->setObjectName("img_download");
  img_download->setGeometry(26, 45, 24, 24);

  pb_status = new QProgressBar(this);
  pb_status->setObjectName("pb_status");
  pb_status->setGeometry(56, 48, 481, 17);
  pb_status->setTextVisible(false);

  lbl_speed = new QLabel("...", this);
  lbl_speed->setObjectName("lbl_speed");
  lbl_speed->move(56, 88);
  lbl_speed->resize(396, 20);

  btn_cancel = new QPushButton("Cancel", this);
  btn_cancel->setObjectName("btn_cancel");
  btn_cancel->setGeometry(462, 82, 75, 25);
  connect(btn_cancel, &QPushButton::clicked, this, &THttpClientForm::reject);

  tmr_Refresh = new QTimer(this);
  tmr_Refresh->setInterval(100);
  connect(tmr_Refresh, &QTimer::timeout, this, &THttpClientForm::RefreshTimer);
  // The timer runs before any download starts; until FormShow it only repaints the initial values.
  tmr_Refresh->start();

  // The busy image: one turn in 800 ms.
  FAnimationTimer = new QTimer(this);
  // 800 / 8 = 100 ms per frame, so the eight frames make one turn.
  FAnimationTimer->setInterval(800 / AnimationFrames);
  connect(FAnimationTimer, &QTimer::timeout, this, &THttpClientForm::NextAnimationFrame);
  img_download->setPixmap(AnimationFrame(0));
}

THttpClientForm::~THttpClientForm() {
  // Stop the transfer and wait for its thread while the state its reports write to still exists.
  FClient.reset();
}

bool THttpClientForm::DownloadFile(const std::string& url, const std::string& saveFileName, const std::string& title) {
  FURL = url;
  FSaveFileName = saveFileName;
  lbl_Info->setText(QString::fromStdString(title));
  return exec() == QDialog::Accepted;
}

void THttpClientForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // showEvent can come again, for instance after the window is minimised and restored; the
  // download must start only once.
  if (FStarted)
    return;
  FStarted = true;
  // Centred on the program's main window, or on the screen when there is none.
  const QWidget* main = QApplication::activeWindow();
  if (main && main != this) {
    move(main->frameGeometry().center() - rect().center());
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  FormShow();
}

void THttpClientForm::FormShow() {
  FAnimationTimer->start();
  // A range of 0..0 makes QProgressBar a busy bar until a total length is known.
  pb_status->setRange(0, 0);
  pb_status->setValue(0);
  lbl_speed->setText(QString::fromStdString(TFileDownloader::SpeedText(0, 0)));
  FSpeedInfo = TFileDownloader::SpeedText(0, 0);

  try {
    FClient = std::make_unique<TFileDownloader>(FURL, FSaveFileName, 60000, FLimits);
  } catch (const std::exception& error) {
    // A downloader that cannot be built ends as an ordinary failure shown by Finished, with no
    // transfer thread started.
    TDownloadResult failed;
    failed.ErrorText = error.what();
    Finished(failed);
    return;
  }
  // The transfer thread only stores its numbers and its result; the refresh timer shows them on the
  // GUI thread, at most every 100 ms.
  FClient->SetOnProgress([this](int64_t received, int64_t total, int64_t elapsedMs) {
    // The speed text is built before taking the lock, so the lock covers only the stores.
    std::string speed = TFileDownloader::SpeedText(received, elapsedMs);
    std::lock_guard<std::mutex> guard(FLock);
    FPosition = received;
    FTotal = total;
    FSpeedInfo = std::move(speed);
  });
  FClient->SetOnDone([this](const TDownloadResult& result) {
    std::lock_guard<std::mutex> guard(FLock);
    FResult = result;
  });
  FClient->Start();
}

void THttpClientForm::RefreshTimer() {
  int64_t position, total;
  std::string speed;
  std::optional<TDownloadResult> result;
  {
    std::lock_guard<std::mutex> guard(FLock);
    position = FPosition;
    total = FTotal;
    speed = FSpeedInfo;
    // Everything is copied under the lock and the widgets are updated after it, so the transfer
    // thread never waits on widget work.
    result = FResult;
  }
  if (total > 0) {
    // The bar counts in KB for files too large for its integer range.
    const int64_t unit = total > INT_MAX ? 1024 : 1;
    pb_status->setRange(0, static_cast<int>(total / unit));
    pb_status->setValue(static_cast<int>(std::min(position, total) / unit));
  } else {
    pb_status->setRange(0, 0); // length unknown: a busy bar
  }
  lbl_speed->setText(QString::fromStdString(speed));
  // FResult stays set, so this call repeats on every tick until the timer stops; Finished ignores
  // all but the first.
  if (result)
    Finished(*result);
}

void THttpClientForm::NextAnimationFrame() {
  FAnimationFrame = (FAnimationFrame + 1) % AnimationFrames;
  img_download->setPixmap(AnimationFrame(FAnimationFrame));
}

void THttpClientForm::Finished(const TDownloadResult& result) {
  // A result arriving after reject is ignored here too, so LastResult keeps the cancellation.
  if (FFinished)
    return;
  FFinished = true;
  FLastResult = result;
  if (result.Success) {
    accept();
    return;
  }
  if (result.Cancelled)
    return;
  // Say why, and leave the window open until the user has read it: the reason takes the place of the
  // progress display, wrapped over up to three lines.
  tmr_Refresh->stop();
  FAnimationTimer->stop();
  img_download->hide();
  pb_status->hide();
  QoroLogWrapper::Error("The download of " + FURL + " failed: " + result.ErrorText);
  const QString text = QStringLiteral("下载失败：") + QString::fromStdString(DownloadFailureText(result, FLimits));
  lbl_speed->setWordWrap(true);
  lbl_speed->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbl_speed->setGeometry(32, 40, 505, 40);
  lbl_speed->setText(text);
  lbl_speed->setToolTip(text);
  lbl_speed->setTextInteractionFlags(Qt::TextSelectableByMouse);
  btn_cancel->setText(QStringLiteral("关闭"));
}

void THttpClientForm::reject() {
  // A result already recorded, such as a failure still on screen, is kept. Closing the failure
  // window with its button, which calls reject, therefore still reports the failure rather than a
  // cancellation.
  if (!FFinished) {
    FLastResult = TDownloadResult();
    FLastResult.Cancelled = true;
  }
  FFinished = true;
  // FClient is null when the downloader could not be built.
  if (FClient)
    FClient->Cancel();
  QDialog::reject();
}

std::string DownloadFailureText(const TDownloadResult& result, const TDownloadLimits& limits) {
  if (result.Success)
    return {};
  if (result.Cancelled)
    return "下载已取消。";
  if (result.DeadlinePassed)
    return "下载没有在 " + std::to_string((limits.DeadlineMs + 999) / 1000) + " 秒内完成，已停止。";
  switch (result.Failure) {
  case TDownloadResult::df_NoData:
    return "长时间没有收到数据，下载已停止。";
  case TDownloadResult::df_TooLarge:
    return "文件大于 " + std::to_string(limits.MaxBytes) + " 字节的上限，已拒绝。";
  case TDownloadResult::df_Incomplete:
    return "连接在文件传完之前断开了，文件不完整。";
  case TDownloadResult::df_Status:
    if (result.StatusCode == 404)
      return "服务器上没有这个文件（HTTP 404）。";
    return "服务器答复了错误状态 HTTP " + std::to_string(result.StatusCode) + "。";
  case TDownloadResult::df_Refused:
    return UIErrorTexts::NetErrorText(ENetError("", ENetError::nkRefused)) + "。";
  case TDownloadResult::df_File:
    // The cause text is added only when the result carries a nonzero error number.
    return "下载的文件无法写入" + (result.ErrorNumber != 0 ? "：" + UIErrorTexts::CauseText(result.ErrorNumber) : std::string()) + "。";
  default:
    // The network library's own words are in the log.
    if (result.CurlCode != 0)
      return UIErrorTexts::CurlCodeText(result.CurlCode) + "。";
    return "原因不明（详情见错误日志）。";
  }
}

bool DownloadFileWithForm(const std::string& url, const std::string& saveFileName, const std::string& title) {
  return DownloadFileWithForm(url, saveFileName, title, TDownloadLimits()).Success;
}

TDownloadResult DownloadFileWithForm(const std::string& url, const std::string& saveFileName, const std::string& title,
                                     const TDownloadLimits& limits) {
  THttpClientForm form;
  form.SetLimits(limits);
  const bool done = form.DownloadFile(url, saveFileName, title);
  TDownloadResult result = form.LastResult();
  // Success follows the dialog, not the stored result. It is true only when Finished accepted a
  // successful result, so a failure window the user closed yields false.
  result.Success = done;
  return result;
}
