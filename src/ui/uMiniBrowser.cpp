#include "uMiniBrowser.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "UI.CompanionPlacement.h"
#include "Utils.Chromium.h"

TMiniBrowserFrm::TMiniBrowserFrm(const std::string& m_DefaultURL) : QDialog(nullptr), FDefaultURL(m_DefaultURL) {
  setWindowTitle(QStringLiteral("Browser"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);
  lbl_Status = new QLabel(QString::fromUtf8(InitializingText), this);
  lbl_Status->setObjectName("lbl_Status");
  lbl_Status->setWordWrap(true);
  lbl_Status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  btn_UserAgent = new QPushButton(QStringLiteral("User agent..."), this);
  btn_UserAgent->setObjectName("btn_UserAgent");
  connect(btn_UserAgent, &QPushButton::clicked, this, &TMiniBrowserFrm::AskUserAgent);
  btn_Close = new QPushButton(QStringLiteral("关闭"), this);
  btn_Close->setObjectName("btn_Close");
  connect(btn_Close, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btn_UserAgent);
  buttons->addStretch();
  buttons->addWidget(btn_Close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lbl_Status);
  layout->addStretch();
  layout->addLayout(buttons);
  setMinimumWidth(480);
  tmr_Create = new QTimer(this);
  tmr_Create->setSingleShot(true);
  tmr_Create->setInterval(300);
  connect(tmr_Create, &QTimer::timeout, this, &TMiniBrowserFrm::CreateBrowser);
}

TMiniBrowserFrm::~TMiniBrowserFrm() {
  if (FSession)
    FSession->Close();
}

QString TMiniBrowserFrm::StatusText() const { return lbl_Status->text(); }

void TMiniBrowserFrm::SetUserAgent(const std::string& value) {
  FUserAgent = value;
  if (FSession && !value.empty())
    FSession->SetUserAgent(value);
}

void TMiniBrowserFrm::AskUserAgent() {
  bool ok = false;
  const QString answer = QInputDialog::getText(this, QStringLiteral("User agent..."), QStringLiteral("Set new user agent string"),
                                               QLineEdit::Normal, QString::fromStdString(FUserAgent), &ok);
  if (ok && !answer.trimmed().isEmpty())
    SetUserAgent(answer.trimmed().toStdString());
}

void TMiniBrowserFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FClosing = false;
  lbl_Status->setText(QString::fromUtf8(InitializingText));
  CreateBrowser();
}

void TMiniBrowserFrm::CreateBrowser() {
  tmr_Create->stop();
  if (FClosing)
    return;
  if (FSession) {
    FSession->Close();
    FSession.reset();
  }
  THeadedSessionOptions options;
  options.Kind = hwk_Browser;
  options.StartURL = FDefaultURL;
  options.UserAgent = FUserAgent;
  options.Proxy = FProxy;
  PlaceCompanionAndBrowser(*this, BrowserWindowWidth, BrowserWindowHeight, options);
  FSession = std::make_unique<THeadedBrowserSession>(GlobalCEFApp(), options);
  QPointer<TMiniBrowserFrm> self(this);
  const auto onGui = [self](std::function<void(TMiniBrowserFrm&)> step) {
    QMetaObject::invokeMethod(self.data(), [self, step] {
      if (self && !self->FClosing)
        step(*self);
    }, Qt::QueuedConnection);
  };
  FSession->SetOnLoaded([onGui](const THeadedBrowserSession::TPageState& state) {
    onGui([url = state.Url](TMiniBrowserFrm& frm) { frm.lbl_Status->setText(QString::fromStdString(url)); });
  });
  FSession->SetOnClosed([onGui](const std::string&) { onGui([](TMiniBrowserFrm& frm) { frm.reject(); }); });
  // A browser that cannot be opened is tried again every 300 ms; the user can still close the window.
  FSession->SetOnStartFailed([onGui](const std::string& message) {
    onGui([message](TMiniBrowserFrm& frm) {
      frm.lbl_Status->setText(QString::fromUtf8(InitializingText) + "\n" + QString::fromStdString(message));
      frm.tmr_Create->start();
    });
  });
  FSession->Start();
}

void TMiniBrowserFrm::done(int result) {
  if (!FClosing) {
    FClosing = true;
    tmr_Create->stop();
    if (FSession)
      FSession->Close();
  }
  QDialog::done(result);
}
