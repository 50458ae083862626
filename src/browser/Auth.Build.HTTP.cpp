#include "Auth.Build.HTTP.h"

#include <algorithm>

#include "Utils.Assert.h"
#include "Utils.Regex.h"
#include "Utils.TextCodec.h"
#include "Utils.URL.h"

namespace {

constexpr const char* Captions[] = {"Cookie", "URL", "Static", "Content"};

void Validate(const TGetValueRules& rules) {
  for (const auto& rule : rules) {
    QoroAssert(!rule.FName.empty(), "Name can not empty.");
    if (rule.FGetValueFrom != gvf_Static) {
      QoroAssert(!rule.FRegExpPattern.empty(), "Pattern can not empty.");
      TRegex check(rule.FRegExpPattern, ro_IgnoreCase); // throws TRegexError for a broken pattern
    } else {
      QoroAssert(!rule.FValue.empty(), "Static value can not empty.");
    }
  }
}

TNameValuePairs Pairs(const TGetValueRules& rules) {
  TNameValuePairs pairs;
  for (const auto& rule : rules)
    pairs.emplace_back(rule.FName, rule.FValue);
  return pairs;
}

std::string ValueByName(const TGetValueRules& rules, const std::string& name) {
  for (const auto& rule : rules)
    if (TextCodec::EqualsNoCase(rule.FName, name))
      return rule.FValue;
  return "";
}

} // namespace

std::string GetValueFromCaption(TGetValueFrom value) {
  const int index = static_cast<int>(value);
  return index >= 0 && index < 4 ? Captions[index] : Captions[0];
}

TGetValueFrom StringToGetValueFrom(const std::string& m_str) {
  for (int i = 0; i < 4; ++i)
    if (TextCodec::EqualsNoCase(m_str, Captions[i]))
      return static_cast<TGetValueFrom>(i);
  return gvf_Cookie;
}

TQoroAuthBuildHTTP::TQoroAuthBuildHTTP(TGetValueRules m_GetCookieRules, TGetValueRules m_GetHeaderRules,
                                       TGetValueRules m_GetParamRules) {
  Validate(m_GetCookieRules);
  Validate(m_GetHeaderRules);
  Validate(m_GetParamRules);
  FGetCookieRules = std::move(m_GetCookieRules);
  FGetHeaderRules = std::move(m_GetHeaderRules);
  FGetParamRules = std::move(m_GetParamRules);
}

void TQoroAuthBuildHTTP::ClearAuth() {
  for (auto* list : AllRuleLists())
    for (auto& rule : *list)
      if (rule.FGetValueFrom != gvf_Static)
        rule.FValue.clear();
}

bool TQoroAuthBuildHTTP::AllValuesCaptured() const {
  for (const auto* list : AllRuleLists())
    for (const auto& rule : *list)
      if (rule.FValue.empty())
        return false;
  return true;
}

TNameValuePairs TQoroAuthBuildHTTP::GetCookies() const { return Pairs(FGetCookieRules); }

TNameValuePairs TQoroAuthBuildHTTP::GetHeaders() const { return Pairs(FGetHeaderRules); }

std::string TQoroAuthBuildHTTP::GetCookieValueByName(const std::string& m_Name) const {
  return ValueByName(FGetCookieRules, m_Name);
}

std::string TQoroAuthBuildHTTP::GetParamValueByName(const std::string& m_Name) const {
  return ValueByName(FGetParamRules, m_Name);
}

std::string TQoroAuthBuildHTTP::BuildURLWithParam(const std::string& m_URL) const {
  if (m_URL.empty())
    return "";
  // Split off the fragment, then the query; each parameter of the query is kept in its place.
  std::string url = m_URL;
  std::string fragment;
  const size_t hash = url.find('#');
  if (hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  std::string base = url;
  std::vector<std::string> params;
  const size_t question = url.find('?');
  if (question != std::string::npos) {
    base = url.substr(0, question);
    const std::string query = url.substr(question + 1);
    size_t start = 0;
    while (start <= query.size()) {
      size_t end = query.find('&', start);
      if (end == std::string::npos)
        end = query.size();
      if (end > start)
        params.push_back(query.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const auto& rule : FGetParamRules) {
    const std::string item = QoroURL::URLEncode(rule.FName) + "=" + QoroURL::URLEncode(rule.FValue);
    const std::string encodedName = QoroURL::URLEncode(rule.FName);
    auto found = std::find_if(params.begin(), params.end(), [&](const std::string& p) {
      const std::string name = p.substr(0, p.find('='));
      return name == rule.FName || name == encodedName;
    });
    if (found != params.end())
      *found = item;
    else
      params.push_back(item);
  }
  std::string result = base;
  for (size_t i = 0; i < params.size(); ++i)
    result += (i == 0 ? "?" : "&") + params[i];
  return result + fragment;
}
