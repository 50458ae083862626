#include "Auth.LoginController.h"

#include "Utils.TextCodec.h"
#include "Utils.URL.h"

TLoginController::TLoginController(TQoroAuthBuildHTTP& rules, std::string loginURL)
    : FRules(rules), FLoginHost(QoroURL::GetDomain(loginURL)) {
  for (auto* list : FRules.AllRuleLists())
    for (auto& rule : *list) {
      if (rule.FGetValueFrom == gvf_Static)
        continue;
      // A cookie rule matches from the cookie's name on; the group keeps the pattern's own numbering.
      const std::string pattern =
          rule.FGetValueFrom == gvf_Cookie ? "^(?:" + rule.FRegExpPattern + ")" : rule.FRegExpPattern;
      FCompiled.push_back({&rule, std::make_shared<const TRegex>(pattern, ro_IgnoreCase)});
    }
}

bool TLoginController::InfoTick() {
  FPanelHeight += InfoStepPx;
  return FInfoParam.Info.empty() || FPanelHeight >= FInfoParam.Height;
}

int TLoginController::FinalPanelHeight() const {
  if (FInfoParam.Info.empty() || FInfoParam.Height <= InfoStepPx)
    return InfoStepPx;
  return (FInfoParam.Height + InfoStepPx - 1) / InfoStepPx * InfoStepPx;
}

bool TLoginController::CookieDomainCounts(const std::string& domain) const {
  if (FLoginHost.empty())
    return true;
  std::string bare = TextCodec::AsciiLower(domain);
  if (!bare.empty() && bare.front() == '.')
    bare.erase(0, 1);
  if (bare.empty())
    return false;
  return FLoginHost == bare ||
         (FLoginHost.size() > bare.size() && TextCodec::EndsWithNoCase(FLoginHost, "." + bare));
}

void TLoginController::Capture(TGetValueFrom source, const std::string& text) {
  for (auto& compiled : FCompiled) {
    TGetValueRule& rule = *compiled.Rule;
    if (rule.FGetValueFrom != source || !rule.FValue.empty())
      continue;
    const auto match = compiled.Pattern->Match(text);
    if (!match)
      continue;
    rule.FValue = std::string(match->Group(1));
    // The value itself may be an account number or a session token: only its length is told.
    Log("Get param name: " + rule.FName + ", value: (" + std::to_string(rule.FValue.size()) + " bytes)");
  }
}

void TLoginController::CaptureFromCookie(const THeadedBrowserSession::TCookie& cookie) {
  if (CookieDomainCounts(cookie.Domain))
    Capture(gvf_Cookie, cookie.Name + "=" + cookie.Value);
}

void TLoginController::CaptureFromURL(const std::string& url) { Capture(gvf_URL, url); }

void TLoginController::CaptureFromContent(const std::string& html) { Capture(gvf_Content, html); }

bool TLoginController::PageLoaded(const THeadedBrowserSession::TPageState& state) {
  for (const auto& cookie : state.Cookies) {
    Log("Cookie domain:" + cookie.Domain + " " + cookie.Name);
    CaptureFromCookie(cookie);
  }
  CaptureFromContent(state.Html);
  CaptureFromURL(state.Url);
  return CheckAuthDone();
}

bool TLoginController::CheckAuthDone() const { return FRules.AllValuesCaptured(); }

void TLoginController::Log(const std::string& line) const {
  if (FLogProc)
    FLogProc(line);
}
