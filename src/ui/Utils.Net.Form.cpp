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
    const int age = (frame - dot + AnimationFrames) % AnimationFrames;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 110, 200, 255 - age * 28));
    painter.drawEllipse(QPointF(0, -8), 2.6, 2.6);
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
  tmr_Refresh->start();

  // The busy image: one turn in 800 ms.
  FAnimationTimer = new QTimer(this);
  FAnimationTimer->setInterval(800 / AnimationFrames);
  connect(FAnimationTimer, &QTimer::timeout, this, &THttpClientForm::NextAnimationFrame);
  img_download->setPixmap(AnimationFrame(0));
}

THttpClientForm::~THttpClientForm() {
  // Stop the transfer (and wait for its thread) while this object can still receive its reports.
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
  pb_status->setRange(0, 0);
  pb_status->setValue(0);
  FSpeedInfo = QString::fromStdString(TFileDownloader::SpeedText(0, 0));
  lbl_speed->setText(FSpeedInfo);

  FClient = std::make_unique<TFileDownloader>(FURL, FSaveFileName);
  // Both reports come from the transfer thread; queued to this window, they run on the GUI thread
  // (and are discarded with the window).
  FClient->SetOnProgress([this](int64_t received, int64_t total, int64_t elapsedMs) {
    const QString speed = QString::fromStdString(TFileDownloader::SpeedText(received, elapsedMs));
    QMetaObject::invokeMethod(
        this,
        [this, received, total, speed] {
          FPosition = received;
          FTotal = total;
          FSpeedInfo = speed;
        },
        Qt::QueuedConnection);
  });
  FClient->SetOnDone([this](const TDownloadResult& result) {
    QMetaObject::invokeMethod(this, [this, result] { Finished(result); }, Qt::QueuedConnection);
  });
  FClient->Start();
}

void THttpClientForm::RefreshTimer() {
  if (FTotal > 0) {
    // The bar counts in KB for files too large for its integer range.
    const int64_t unit = FTotal > INT_MAX ? 1024 : 1;
    pb_status->setRange(0, static_cast<int>(FTotal / unit));
    pb_status->setValue(static_cast<int>(std::min(FPosition, FTotal) / unit));
  } else {
    pb_status->setRange(0, 0); // length unknown: a busy bar
  }
  lbl_speed->setText(FSpeedInfo);
}

void THttpClientForm::NextAnimationFrame() {
  FAnimationFrame = (FAnimationFrame + 1) % AnimationFrames;
  img_download->setPixmap(AnimationFrame(FAnimationFrame));
}

void THttpClientForm::Finished(const TDownloadResult& result) {
  if (FFinished)
    return;
  FFinished = true;
  if (result.Success) {
    RefreshTimer();
    accept();
    return;
  }
  if (result.Cancelled)
    return;
  // Say why, and leave the window open until the user has read it.
  tmr_Refresh->stop();
  FAnimationTimer->stop();
  lbl_speed->setText("Download failed: " + QString::fromStdString(result.ErrorText));
  btn_cancel->setText("Close");
}

void THttpClientForm::reject() {
  FFinished = true;
  if (FClient)
    FClient->Cancel();
  QDialog::reject();
}

bool DownloadFileWithForm(const std::string& url, const std::string& saveFileName, const std::string& title) {
  THttpClientForm form;
  return form.DownloadFile(url, saveFileName, title);
}
