#include "uMiniBrowser.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "UI.CompanionPlacement.h"
#include "Utils.Chromium.h"

TMiniBrowserFrm::TMiniBrowserFrm(const std::string& m_DefaultURL)
    : QDialog(nullptr), FDefaultURL(m_DefaultURL), FInbox(std::make_unique<TQtMainThread>()) {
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
  if (!FSession || value.empty())
    return;
  // A browser asks a proxy for its tunnels (WebSockets, https addresses) with the agent it was started
  // with, which no later change reaches: behind a proxy, the window's browser starts again with the new
  // agent, on the page it shows.
  if (!FProxy.FHost.empty() && FSession->Options().UserAgent != value && !FClosing) {
    CreateBrowser();
    return;
  }
  FSession->SetUserAgent(value);
}

void TMiniBrowserFrm::AskUserAgent() {
  QInputDialog dialog(this);
  dialog.setWindowTitle(QStringLiteral("User agent..."));
  dialog.setLabelText(QStringLiteral("Set new user agent string"));
  dialog.setTextValue(QString::fromStdString(FUserAgent));
  // User agents are long: the whole of a common one fits.
  dialog.resize(std::max(640, dialog.sizeHint().width()), dialog.sizeHint().height());
  if (dialog.exec() != QDialog::Accepted)
    return;
  const QString answer = dialog.textValue().trimmed();
  if (!answer.isEmpty())
    SetUserAgent(answer.toStdString());
}

void TMiniBrowserFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FClosing = false;
  FCurrentURL.clear();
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
  options.StartURL = FCurrentURL.empty() ? FDefaultURL : FCurrentURL;
  options.UserAgent = FUserAgent;
  options.Proxy = FProxy;
  PlaceCompanionAndBrowser(*this, BrowserWindowWidth, BrowserWindowHeight, options);
  FSession = std::make_unique<THeadedBrowserSession>(GlobalCEFApp(), options);
  // The session's events are handed to this window's thread through the inbox, which it never outlives.
  const auto onGui = [this](std::function<void()> step) {
    FInbox->post([this, step] {
      if (!FClosing)
        step();
    });
  };
  FSession->SetOnLoaded([this, onGui](const THeadedBrowserSession::TPageState& state) {
    onGui([this, url = state.Url] {
      FCurrentURL = url;
      lbl_Status->setText(QString::fromStdString(url));
    });
  });
  FSession->SetOnClosed([this, onGui](const std::string&) { onGui([this] { reject(); }); });
  // A browser that cannot be opened is tried again every 300 ms; the user can still close the window.
  FSession->SetOnStartFailed([this, onGui](const std::string& message) {
    onGui([this, message] {
      lbl_Status->setText(QString::fromUtf8(InitializingText) + "\n" + QString::fromStdString(message));
      tmr_Create->start();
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
