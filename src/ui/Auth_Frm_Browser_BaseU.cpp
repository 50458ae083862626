/*
 * Drives the login companion dialog around a TLoginController, which holds the info text, the
 * panel heights and the page test. Showing the dialog resets the panel to zero height and starts a
 * single-shot timer. Each InfoTick sets the panel to the controller's height and restarts the
 * timer until the controller reports the final height; it then prepares the browser through the
 * subclass hooks and loads the initial URL. Subclasses report loaded pages to PageLoaded: a
 * passing page accepts with ar_Success, and done ends the browser once.
 */
#include "Auth_Frm_Browser_BaseU.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

TAuth_Frm_Browser_Base::TAuth_Frm_Browser_Base(const TAuthBrowserInitParam& m_Param, TQoroAuthBuildHTTP& m_AuthBulidHTTP)
    : QDialog(nullptr), FAuthBrowserInitParam(m_Param), FAuthBulidHTTP(m_AuthBulidHTTP),
      FController(m_AuthBulidHTTP, m_Param.InitialURL) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);

  pal_Info = new QLabel(this);
  pal_Info->setObjectName("pal_Info");
  pal_Info->setAlignment(Qt::AlignCenter);
  pal_Info->setWordWrap(true);
  pal_Info->setAutoFillBackground(true);
  QPalette palette = pal_Info->palette();
  palette.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF5));
  palette.setColor(QPalette::WindowText, Qt::red);
  pal_Info->setPalette(palette);
  QFont font = pal_Info->font();
  font.setPixelSize(24);
  pal_Info->setFont(font);
  // Zero height until the window is shown; InfoTick grows it.
  pal_Info->setFixedHeight(0);

  btn_Cancel = new QPushButton(QStringLiteral("取消"), this);
  btn_Cancel->setObjectName("btn_Cancel");
  // Cancel rejects, which leaves the result at ar_Cancel.
  connect(btn_Cancel, &QPushButton::clicked, this, &TAuth_Frm_Browser_Base::CancelLogin);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btn_Cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pal_Info);
  layout->addStretch();
  layout->addLayout(buttons);
  setMinimumWidth(560);

  tmr_ViewInfo = new QTimer(this);
  tmr_ViewInfo->setSingleShot(true);
  connect(tmr_ViewInfo, &QTimer::timeout, this, &TAuth_Frm_Browser_Base::InfoTick);
}

TAuth_Frm_Browser_Base::~TAuth_Frm_Browser_Base() = default;

void TAuth_Frm_Browser_Base::SetProxy(const TNetProxyItem& m_NetProxyItem) { FNetProxyItem = m_NetProxyItem; }

void TAuth_Frm_Browser_Base::SetInfoParam(const TInfoParam& value) { FController.SetInfoParam(value); }

void TAuth_Frm_Browser_Base::SetLogProc(TAuthLogProc value) { FController.SetLogProc(std::move(value)); }

int TAuth_Frm_Browser_Base::InfoPanelHeight() const { return pal_Info->height(); }

// Clamped at 0 so that a panel already at or past its final height gives no growth.
int TAuth_Frm_Browser_Base::InfoPanelGrowth() const {
  return std::max(0, FController.FinalPanelHeight() - FController.PanelHeight());
}

TQoroAuthResult TAuth_Frm_Browser_Base::Auth() {
  // ar_Cancel stays the result unless PageLoaded accepts, so closing by the button, the close box
  // or any reject gives cancel.
  LQoroAuthResult = ar_Cancel;
  FAuthBulidHTTP.ClearAuth();
  // Reset so that a second Auth on the same window reaches BrowserClosing again.
  FClosing = false;
  exec();
  return LQoroAuthResult;
}

void TAuth_Frm_Browser_Base::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Each showing starts the panel from zero again, and BrowserShown runs before the first tick so
  // the browser exists before the login page is requested.
  FController.ResetInfo();
  pal_Info->setFixedHeight(0);
  BrowserShown();
  tmr_ViewInfo->start(FInfoIntervalMs);
}

void TAuth_Frm_Browser_Base::InfoTick() {
  // The timer is single-shot and is restarted only while the panel is still growing, so the
  // preparation below runs once per showing.
  tmr_ViewInfo->stop();
  pal_Info->setText(QString::fromStdString(InfoParam().Info));
  const bool reached = FController.InfoTick();
  pal_Info->setFixedHeight(FController.PanelHeight());
  if (!reached) {
    tmr_ViewInfo->start(FInfoIntervalMs);
    return;
  }
  // Cookies, proxy and user agent are all set before the login page is requested.
  if (FClearCacheBeforLogin)
    ClearBrowserCache();
  ApplyBrowserProxy(FNetProxyItem);
  ApplyBrowserUserAgent(FUserAgent);
  LoadLoginURL(FAuthBrowserInitParam.InitialURL);
}

void TAuth_Frm_Browser_Base::PageLoaded(const THeadedBrowserSession::TPageState& state) {
  // Pages that arrive after done has begun are ignored, so a late success cannot accept a window
  // that is already being rejected.
  if (FClosing)
    return;
  if (FController.PageLoaded(state)) {
    LQoroAuthResult = ar_Success;
    accept();
  }
}

void TAuth_Frm_Browser_Base::CancelLogin() { reject(); }

void TAuth_Frm_Browser_Base::done(int result) {
  // FClosing makes the timer stop and BrowserClosing run only once, even when done is reached more
  // than once; QDialog::done still runs each time.
  if (!FClosing) {
    FClosing = true;
    tmr_ViewInfo->stop();
    BrowserClosing();
  }
  QDialog::done(result);
}
