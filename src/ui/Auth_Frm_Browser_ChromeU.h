#pragma once
// The login window of the program: a browser window of its own (a separate browser process, see
// Browser.HeadedSession) shows the site, and this companion dialog "登录" shows the info text and a
// Cancel button. Closing either of the two cancels the login.
#include <memory>

#include "Auth_Frm_Browser_BaseU.h"
#include "Browser.HeadedSession.h"
#include "UI.MainThread.h"

class TAuth_Frm_Browser_Chrome final : public TAuth_Frm_Browser_Base {
  Q_OBJECT
public:
  // TAssertionError "Please call TChromiumUtils.InitCEF first." when the engine has not been started.
  TAuth_Frm_Browser_Chrome(const TAuthBrowserInitParam& m_Param, TQoroAuthBuildHTTP& m_AuthBulidHTTP);
  ~TAuth_Frm_Browser_Chrome() override;

  // The window's browser session while it runs (tests); null before the dialog is shown.
  THeadedBrowserSession* Session() const { return FSession.get(); }

protected:
  void ClearBrowserCache() override;
  void LoadLoginURL(const std::string& m_URL) override;
  void ApplyBrowserProxy(const TNetProxyItem& m_NetProxyItem) override;
  void ApplyBrowserUserAgent(const std::string& m_UserAgent) override;
  void BrowserShown() override;
  void BrowserClosing() override;

private:
  void CreateBrowser();

  std::unique_ptr<TQtMainThread> FInbox; // made before and freed after the session
  std::unique_ptr<THeadedBrowserSession> FSession;
  QTimer* Timer_ChromeInit;
  bool FLoadPending = false;
  std::string FPendingURL;
};

// Makes the program's login windows available to the site logins (CreateAuthLoginWindow). Called once
// by the program at start-up, after the engine has started.
void InstallAuthLoginWindows();
