#pragma once
// The login window's part that does not depend on the browser: the companion dialog with its info
// panel (red text on a light background, growing to its height in 5-pixel steps every 100 ms) and a
// Cancel button; at the panel's full height the browser is prepared (cookies cleared when asked, proxy,
// user agent) and the login page loaded. Every page load is examined by the login controller; once
// every rule has a value the window closes with ar_Success. Closing it any other way gives ar_Cancel.
#include <QDialog>
#include <string>

#include "Auth.LoginController.h"
#include "Auth.LoginWindow.h"

class QLabel;
class QPushButton;
class QTimer;

class TAuth_Frm_Browser_Base : public QDialog, public IAuthLoginWindow {
  Q_OBJECT
public:
  TAuth_Frm_Browser_Base(const TAuthBrowserInitParam& m_Param, TQoroAuthBuildHTTP& m_AuthBulidHTTP);
  ~TAuth_Frm_Browser_Base() override;

  void SetProxy(const TNetProxyItem& m_NetProxyItem) override;
  void SetUserAgent(const std::string& value) override { FUserAgent = value; }
  void SetInfoParam(const TInfoParam& value) override;
  void SetLogProc(TAuthLogProc value) override;
  void SetClearCacheBeforLogin(bool value) override { FClearCacheBeforLogin = value; }
  TQoroAuthResult Auth() override;

  const TInfoParam& InfoParam() const { return FController.InfoParam(); }
  const std::string& UserAgent() const { return FUserAgent; }
  bool ClearCacheBeforLogin() const { return FClearCacheBeforLogin; }
  TQoroAuthResult Result() const { return LQoroAuthResult; }
  int InfoPanelHeight() const;
  // How much taller the info panel is still to grow (it grows after the window has been shown).
  int InfoPanelGrowth() const;
  // The info timer's interval (tests shorten it).
  void SetInfoIntervalMs(int value) { FInfoIntervalMs = value; }
  // Cancels the login as the Cancel button does.
  void CancelLogin();

protected:
  virtual void ClearBrowserCache() = 0;
  virtual void LoadLoginURL(const std::string& m_URL) = 0;
  virtual void ApplyBrowserProxy(const TNetProxyItem& m_NetProxyItem) = 0;
  virtual void ApplyBrowserUserAgent(const std::string& m_UserAgent) = 0;
  // The window is shown (create the browser) / is closing (end the browser; it must have gone when
  // this returns).
  virtual void BrowserShown() {}
  virtual void BrowserClosing() {}

  // A page of the browser has loaded (GUI thread): capture, then the success test.
  void PageLoaded(const THeadedBrowserSession::TPageState& state);
  void Log(const std::string& line) const { FController.Log(line); }
  const TNetProxyItem& NetProxyItem() const { return FNetProxyItem; }

  void showEvent(QShowEvent* event) override;
  void done(int result) override;

private:
  void InfoTick();

  TAuthBrowserInitParam FAuthBrowserInitParam;
  TQoroAuthBuildHTTP& FAuthBulidHTTP;
  TLoginController FController;
  TNetProxyItem FNetProxyItem;
  std::string FUserAgent;
  bool FClearCacheBeforLogin = false;
  TQoroAuthResult LQoroAuthResult = ar_Cancel;
  int FInfoIntervalMs = TLoginController::InfoIntervalMs;
  bool FClosing = false;

  QLabel* pal_Info;
  QPushButton* btn_Cancel;
  QTimer* tmr_ViewInfo;
};
