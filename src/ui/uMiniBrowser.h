#pragma once
// The visible browser window's companion: while the browser window (a browser process of its own, see
// Browser.HeadedSession) is open, this small window "Browser" waits for it, shows its state and offers
// "User agent...". Closing either window closes both; the modal show returns once the browser has gone.
#include <QDialog>
#include <memory>
#include <string>

#include "Browser.HeadedSession.h"
#include "UI.MainThread.h"

class QLabel;
class QPushButton;
class QTimer;

class TMiniBrowserFrm final : public QDialog {
  Q_OBJECT
public:
  static constexpr const char* InitializingText = "Initializing browser. Please wait...";

  explicit TMiniBrowserFrm(const std::string& m_DefaultURL);
  ~TMiniBrowserFrm() override;

  // Applied to every page of the window when not empty; at once when the browser runs (behind a proxy
  // by starting the window's browser again on its page).
  void SetUserAgent(const std::string& value);
  const std::string& UserAgent() const { return FUserAgent; }
  // Taken when the browser starts. An empty host: no proxy.
  void SetProxy(const TNetProxyItem& value) { FProxy = value; }
  const std::string& DefaultURL() const { return FDefaultURL; }
  QString StatusText() const;
  THeadedBrowserSession* Session() const { return FSession.get(); }

  // Asks for a new user agent ("Set new user agent string"), prefilled with the current one.
  void AskUserAgent();

protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

private:
  void CreateBrowser();

  std::string FDefaultURL;
  std::string FCurrentURL; // the page the window shows ("" before its first)
  std::string FUserAgent;
  TNetProxyItem FProxy;
  std::unique_ptr<TQtMainThread> FInbox; // made before and freed after the session
  std::unique_ptr<THeadedBrowserSession> FSession;
  bool FClosing = false;
  QLabel* lbl_Status;
  QPushButton* btn_UserAgent;
  QPushButton* btn_Close;
  QTimer* tmr_Create;
};
