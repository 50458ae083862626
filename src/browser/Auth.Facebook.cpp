#include "Auth.Facebook.h"

#include <stdexcept>

#include "Auth.QoroAuth.h"
#include "Project.Log.h"
#include "Utils.MainThread.h"
#include "Utils.URL.h"

namespace {

std::mutex GSettingsLock;
TAuthFacebookSettings GSettings;

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host == "::1" || host.rfind("127.", 0) == 0;
}

} // namespace

std::string TAuthFacebookSettings::LoginURL() const {
  const auto parts = QoroURL::ParseURI(Host);
  if (!parts || parts->Host.empty())
    throw std::invalid_argument("The social network's address is not a URL: " + Host);
  if (!parts->UserInfo.empty() || (parts->Path != "/" && !parts->Path.empty()) || parts->HasQuery || parts->HasFragment)
    throw std::invalid_argument("The social network's address must be an origin (scheme, host and port): " + Host);
  // The login happens in this window: a password typed into it must not cross the network in clear.
  if (parts->Scheme != "https" && !(parts->Scheme == "http" && IsLoopback(parts->Host)))
    throw std::invalid_argument("The social network's address must use https: " + Host);
  std::string url = parts->Scheme + "://" + parts->Host;
  if (parts->Port >= 0 && parts->Port != QoroURL::DefaultPort(parts->Scheme))
    url += ":" + std::to_string(parts->Port);
  return url + "/";
}

void SetAuthFacebookSettings(const TAuthFacebookSettings& settings) {
  std::lock_guard<std::mutex> guard(GSettingsLock);
  GSettings = settings;
}

TAuthFacebookSettings AuthFacebookSettings() {
  std::lock_guard<std::mutex> guard(GSettingsLock);
  return GSettings;
}

TAuthFacebook::TAuthFacebook()
    : FQoroAuthBuildHTTP({TGetValueRule("c_user", R"(c_user=(\d*))", "", gvf_Cookie),
                          TGetValueRule("friends_url", "(/friends/)", "", gvf_Content)},
                         {}, {}) {}

void TAuthFacebook::SetUserAgent(const std::string& m_UserAgent) {
  std::lock_guard<std::mutex> guard(FLock);
  FUserAgent = m_UserAgent;
}

void TAuthFacebook::SetProxy(const TNetProxyItem& m_Proxy) {
  std::lock_guard<std::mutex> guard(FLock);
  FNetProxyItem = m_Proxy;
}

void TAuthFacebook::SetLogProc(TAuthLogProc value) {
  std::lock_guard<std::mutex> guard(FLock);
  FLogProc = std::move(value);
}

TAuthLogProc TAuthFacebook::LogProc() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FLogProc;
}

TQoroAuthResult TAuthFacebook::GetAuth() {
  // The window is a window of the program: it is made, shown and freed on the main thread.
  if (MainThreadInstalled() && !MainThread().isMainThread()) {
    TQoroAuthResult result = ar_Cancel;
    MainThread().invoke([this, &result] { result = GetAuth(); });
    return result;
  }
  // The check is part of the composed login but is never consulted here.
  auto check = std::make_shared<TqoroAuthCheckRegExp>("未使用");
  std::string loginURL;
  try {
    loginURL = AuthFacebookSettings().LoginURL();
  } catch (const std::invalid_argument& e) {
    // A misconfigured address: the login cannot happen, and the caller says so.
    QoroLogWrapper::Error(std::string("Social network login: ") + e.what());
    return ar_Cancel;
  }
  const TAuthBrowserInitParam page(loginURL);
  std::unique_ptr<IAuthLoginWindow> window = CreateAuthLoginWindow(page, FQoroAuthBuildHTTP);
  {
    std::lock_guard<std::mutex> guard(FLock);
    window->SetProxy(FNetProxyItem);
    window->SetUserAgent(FUserAgent);
    window->SetLogProc(FLogProc);
  }
  window->SetInfoParam(TInfoParam(InfoText, InfoHeight));
  auto getter = std::make_shared<TQoroAuthGetBrowser>(std::move(window));
  TQoroAuth auth(check, getter);
  return auth.GetAuth();
}
