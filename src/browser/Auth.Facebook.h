#pragma once
// The social network's login: its window shows the network's home page; the login counts as done when
// the browser holds the network's "c_user" cookie with the account number and a page shown links to the
// friends list (which only a logged-in page does).
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Auth.Build.HTTP.h"
#include "Auth.h"
#include "Utils.Net.h"

// Where the social network lives: a full origin, given by the configuration ("Host.Facebook").
struct TAuthFacebookSettings {
  static constexpr std::string_view DefaultHost = "https://www.facebook.com";
  std::string Host = std::string(DefaultHost);

  // The login page: the origin followed by "/". The origin must be https, or plain http to this
  // computer (local test sites); anything else, and an origin with a path, query or user information,
  // throws std::invalid_argument.
  std::string LoginURL() const;
};

// Process-wide; the configuration fills them at start-up.
void SetAuthFacebookSettings(const TAuthFacebookSettings& settings);
TAuthFacebookSettings AuthFacebookSettings();

class TAuthFacebook final : public IAuth {
public:
  static constexpr const char* InfoText = "登录成功后窗口会自动关闭，请稍等...";
  static constexpr int InfoHeight = 40;

  TAuthFacebook();

  void SetUserAgent(const std::string& m_UserAgent) override;
  void SetProxy(const TNetProxyItem& m_Proxy) override;
  // Shows a new login window on the login page (see TAuthFacebookSettings) and waits for it. An
  // address that LoginURL refuses is logged as an error and gives ar_Cancel without a window.
  TQoroAuthResult GetAuth() override;
  void SetLogProc(TAuthLogProc value) override;
  TAuthLogProc LogProc() const override;

  // The rules and their values after the last GetAuth (never sent anywhere).
  const TQoroAuthBuildHTTP& QoroAuthBuildHTTP() const { return FQoroAuthBuildHTTP; }

private:
  mutable std::mutex FLock; // the settings below; GetAuth itself runs on the main thread
  TNetProxyItem FNetProxyItem;
  std::string FUserAgent;
  TAuthLogProc FLogProc;
  TQoroAuthBuildHTTP FQoroAuthBuildHTTP;
};
