#pragma once
// The capture rules of a site login and the object that holds them: three ordered lists of rules whose
// values are meant to be sent as cookies, as request headers or as URL parameters. Each rule says where
// its value is captured from (a cookie of the browser, the address of the page shown, the page's HTML)
// or carries a fixed value. The login window writes the captured values into the rules.
//
// Not locked: the login window writes the values on one thread (the GUI thread) while it is shown, and
// nothing else touches them then.
#include <memory>
#include <string>
#include <utility>
#include <vector>

enum TGetValueFrom { gvf_Cookie = 0, gvf_URL = 1, gvf_Static = 2, gvf_Content = 3 };

// "Cookie", "URL", "Static", "Content".
std::string GetValueFromCaption(TGetValueFrom value);
// The value whose caption equals the text without regard to case; gvf_Cookie when none does.
TGetValueFrom StringToGetValueFrom(const std::string& m_str);

struct TGetValueRule {
  std::string FName;          // a cookie, header or parameter name; never empty
  std::string FRegExpPattern; // its first capture group is the value (unused for gvf_Static)
  TGetValueFrom FGetValueFrom = gvf_Cookie;
  std::string FValue;         // captured value; the fixed value of a gvf_Static rule

  TGetValueRule() = default;
  TGetValueRule(std::string m_Name, std::string m_RegExpPattern, std::string m_Value, TGetValueFrom m_GetValueFrom)
      : FName(std::move(m_Name)), FRegExpPattern(std::move(m_RegExpPattern)), FGetValueFrom(m_GetValueFrom),
        FValue(std::move(m_Value)) {}
  // The source as its caption (StringToGetValueFrom).
  TGetValueRule(std::string m_Name, std::string m_RegExpPattern, std::string m_Value, const std::string& m_GetValueFrom)
      : TGetValueRule(std::move(m_Name), std::move(m_RegExpPattern), std::move(m_Value),
                      StringToGetValueFrom(m_GetValueFrom)) {}
};

using TGetValueRules = std::vector<TGetValueRule>;
using TNameValuePairs = std::vector<std::pair<std::string, std::string>>;

class TQoroAuthBuildHTTP {
public:
  // Checks every rule of the three lists in order and throws TAssertionError at the first fault:
  // "Name can not empty.", "Pattern can not empty." (a rule that captures), "Static value can not
  // empty.". A capture pattern that does not compile throws TRegexError here, not later while a page
  // is examined.
  TQoroAuthBuildHTTP(TGetValueRules m_GetCookieRules, TGetValueRules m_GetHeaderRules, TGetValueRules m_GetParamRules);

  const TGetValueRules& GetCookieRules() const { return FGetCookieRules; }
  const TGetValueRules& GetHeaderRules() const { return FGetHeaderRules; }
  const TGetValueRules& GetParamRules() const { return FGetParamRules; }
  // The lists in capture order (cookie, header, parameter rules), for the login window to fill.
  std::vector<TGetValueRules*> AllRuleLists() { return {&FGetCookieRules, &FGetHeaderRules, &FGetParamRules}; }
  std::vector<const TGetValueRules*> AllRuleLists() const { return {&FGetCookieRules, &FGetHeaderRules, &FGetParamRules}; }

  // Empties every captured value; fixed (gvf_Static) values stay.
  void ClearAuth();
  // Every rule of the three lists has a non-empty value.
  bool AllValuesCaptured() const;

  TNameValuePairs GetCookies() const;
  TNameValuePairs GetHeaders() const;
  // The value of the first cookie (parameter) rule whose name equals m_Name without regard to case; "".
  std::string GetCookieValueByName(const std::string& m_Name) const;
  std::string GetParamValueByName(const std::string& m_Name) const;
  // The URL with every parameter rule set as a query parameter (the value URL-encoded): an existing
  // parameter of that name gets the value, a missing one is added before any fragment. "" for "".
  std::string BuildURLWithParam(const std::string& m_URL) const;

private:
  TGetValueRules FGetCookieRules;
  TGetValueRules FGetHeaderRules;
  TGetValueRules FGetParamRules;
};
