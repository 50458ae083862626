#pragma once
// What a login window decides, without the window: the growth of its info panel and when the login
// page is loaded, the capture of rule values from the browser's cookies, the page's address and its
// HTML, and the success test.
//
// Capture: the rule lists are walked in the order cookie rules, header rules, parameter rules; a rule
// takes part when its source is the one examined and its value is still empty; the first match of its
// pattern (letter case ignored) gives capture group 1, which may be empty and then leaves the rule open.
// A cookie rule is matched against "name=value" of each cookie that the login page's host would be sent,
// and only from the cookie name on: a loose pattern "c_user=(\d*)" must neither take "xc_user=1" nor a
// cookie of another site, each of which would report a login that did not happen.
//
// Log lines name cookies and rules, never a value. One thread (the window's) uses an object.
#include <memory>
#include <string>
#include <vector>

#include "Auth.Build.HTTP.h"
#include "Auth.LoginWindow.h"
#include "Auth.Types.h"
#include "Browser.HeadedSession.h"
#include "Utils.Regex.h"

class TLoginController {
public:
  static constexpr int InfoStepPx = 5;
  static constexpr int InfoIntervalMs = 100;

  // The rules must outlive the controller. Patterns are compiled here (TRegexError for a bad one).
  TLoginController(TQoroAuthBuildHTTP& rules, std::string loginURL);

  void SetInfoParam(const TInfoParam& value) { FInfoParam = value; }
  const TInfoParam& InfoParam() const { return FInfoParam; }
  void SetLogProc(TAuthLogProc value) { FLogProc = std::move(value); }

  // The panel starts at height 0.
  void ResetInfo() { FPanelHeight = 0; }
  int PanelHeight() const { return FPanelHeight; }
  // The height the panel has when its timer stops.
  int FinalPanelHeight() const;
  // One tick of the info timer: the panel grows by InfoStepPx. True when the panel has reached its
  // height, or there is no info text: then the page is to be loaded and the timer stays stopped.
  bool InfoTick();

  // The host whose cookies count ("" when the login page is no URL: then every cookie counts).
  const std::string& LoginHost() const { return FLoginHost; }
  // Whether a cookie of that domain is sent to the login page's host.
  bool CookieDomainCounts(const std::string& domain) const;

  void CaptureFromCookie(const THeadedBrowserSession::TCookie& cookie);
  void CaptureFromURL(const std::string& url);
  void CaptureFromContent(const std::string& html);
  // A page has loaded: each cookie (logged by domain and name), then the HTML, then the address.
  // Returns CheckAuthDone().
  bool PageLoaded(const THeadedBrowserSession::TPageState& state);
  // Every rule of the three lists has a value.
  bool CheckAuthDone() const;

  void Log(const std::string& line) const;

private:
  struct TCompiledRule {
    TGetValueRule* Rule;
    std::shared_ptr<const TRegex> Pattern;
  };
  void Capture(TGetValueFrom source, const std::string& text);

  TQoroAuthBuildHTTP& FRules;
  std::string FLoginHost;
  TInfoParam FInfoParam;
  TAuthLogProc FLogProc;
  int FPanelHeight = 0;
  std::vector<TCompiledRule> FCompiled; // capture order
};
