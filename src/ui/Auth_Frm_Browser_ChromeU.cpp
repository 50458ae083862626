#include "Auth_Frm_Browser_ChromeU.h"

#include <QTimer>

#include "Project.Log.h"
#include "UI.CompanionPlacement.h"
#include "Utils.Assert.h"
#include "Utils.Chromium.h"
#include "uEncapsulatedBrowser.h"

TAuth_Frm_Browser_Chrome::TAuth_Frm_Browser_Chrome(const TAuthBrowserInitParam& m_Param, TQoroAuthBuildHTTP& m_AuthBulidHTTP)
    : TAuth_Frm_Browser_Base(m_Param, m_AuthBulidHTTP) {
  FInbox = std::make_unique<TQtMainThread>();
  QoroAssert(TChromiumUtils::IsCEFInitialized() && GlobalCEFApp() != nullptr, "Please call TChromiumUtils.InitCEF first.");
  setWindowTitle(QStringLiteral("登录"));
  Timer_ChromeInit = new QTimer(this);
  Timer_ChromeInit->setSingleShot(true);
  Timer_ChromeInit->setInterval(500);
  connect(Timer_ChromeInit, &QTimer::timeout, this, &TAuth_Frm_Browser_Chrome::CreateBrowser);
}

TAuth_Frm_Browser_Chrome::~TAuth_Frm_Browser_Chrome() {
  if (FSession)
    FSession->Close();
}

void TAuth_Frm_Browser_Chrome::BrowserShown() { CreateBrowser(); }

void TAuth_Frm_Browser_Chrome::CreateBrowser() {
  Timer_ChromeInit->stop();
  if (FSession && FSession->Running())
    return;
  if (FSession) {
    FSession->Close();
    FSession.reset();
  }
  THeadedSessionOptions options;
  options.Kind = hwk_Login;
  options.UserAgent = UserAgent();
  options.Proxy = NetProxyItem();
  if (auto engine = GlobalCEFApp())
    options.DisableImages = engine->ImageLoadingDisabled();
  PlaceCompanionAndBrowser(*this, LoginWindowWidth, LoginWindowHeight, options, InfoPanelGrowth());
  FSession = std::make_unique<THeadedBrowserSession>(GlobalCEFApp(), options);
  // The session's events come on its own thread; they are handed to this window's thread through the
  // inbox (a queue under a standard mutex), which the session never outlives.
  FSession->SetOnLoaded([this](const THeadedBrowserSession::TPageState& state) {
    FInbox->post([this, state] { PageLoaded(state); });
  });
  FSession->SetOnClosed([this](const std::string&) { FInbox->post([this] { CancelLogin(); }); });
  // A browser that cannot be opened is tried again every 500 ms while the window is open.
  FSession->SetOnStartFailed([this](const std::string&) {
    FInbox->post([this] {
      if (isVisible())
        Timer_ChromeInit->start();
    });
  });
  FSession->Start();
  // A browser made again after a failed start takes the steps the failed one missed.
  if (FLoadPending) {
    if (ClearCacheBeforLogin())
      FSession->ClearCookies();
    FSession->Navigate(FPendingURL, UserAgent());
  }
}

void TAuth_Frm_Browser_Chrome::ClearBrowserCache() {
  if (FSession)
    FSession->ClearCookies();
}

void TAuth_Frm_Browser_Chrome::LoadLoginURL(const std::string& m_URL) {
  FLoadPending = true;
  FPendingURL = m_URL;
  if (FSession)
    FSession->Navigate(m_URL, UserAgent());
}

// The proxy is part of the window's browser process from its start (and its credentials answer the
// proxy's challenge); there is nothing to change now.
void TAuth_Frm_Browser_Chrome::ApplyBrowserProxy(const TNetProxyItem&) {}

// Applied with every navigation of the login page (LoadLoginURL).
void TAuth_Frm_Browser_Chrome::ApplyBrowserUserAgent(const std::string&) {}

void TAuth_Frm_Browser_Chrome::BrowserClosing() {
  Timer_ChromeInit->stop();
  if (FSession)
    FSession->Close();
}

void InstallAuthLoginWindows() {
  SetAuthLoginWindowMaker([](const TAuthBrowserInitParam& param, TQoroAuthBuildHTTP& rules) -> std::unique_ptr<IAuthLoginWindow> {
    return std::make_unique<TAuth_Frm_Browser_Chrome>(param, rules);
  });
}
