#include "DataProcess.URLFilter.h"

#include <nlohmann/json.hpp>

#include "DataModule.Unique.h"
#include "Project.Log.h"

namespace {

std::vector<std::string> StringsMember(const nlohmann::ordered_json& value, const char* name, std::vector<std::string> fallback) {
  const auto found = value.find(name);
  if (found == value.end() || !found->is_array())
    return fallback;
  std::vector<std::string> out;
  for (const auto& element : *found)
    if (element.is_string())
      out.push_back(element.get<std::string>());
  return out;
}

} // namespace

nlohmann::ordered_json TURLFilterParam::ToJson() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["excludeKeywords"] = FExcludeKeywords;
  value["includeKeywords"] = FIncludeKeywords;
  value["enabledIncludeKeywords"] = FEnabledIncludeKeywords;
  return value;
}

TURLFilterParam TURLFilterParam::FromJson(const nlohmann::ordered_json& value) {
  TURLFilterParam param;
  if (!value.is_object())
    return param;
  param.FExcludeKeywords = StringsMember(value, "excludeKeywords", param.FExcludeKeywords);
  param.FIncludeKeywords = StringsMember(value, "includeKeywords", param.FIncludeKeywords);
  const auto enabled = value.find("enabledIncludeKeywords");
  if (enabled != value.end() && enabled->is_boolean())
    param.FEnabledIncludeKeywords = enabled->get<bool>();
  return param;
}

TURLFilter::TURLFilter() = default;

TURLFilter::~TURLFilter() { EndLoop(); }

void TURLFilter::SetParam(const TURLFilterParam& param) {
  std::vector<std::unique_ptr<TRegex>> patterns;
  patterns.reserve(param.ExcludeKeywords().size());
  for (const std::string& keyword : param.ExcludeKeywords()) {
    // Escaped, the keyword is literal (a CR LF inside it becomes \r\n); the boundary follows it. An empty
    // keyword leaves only "\b", which can match nothing but the empty text and so never excludes.
    patterns.push_back(std::make_unique<TRegex>(TRegex::Escape(keyword) + "\\b", ro_NotEmpty));
  }
  std::vector<std::string> lowered;
  lowered.reserve(param.IncludeKeywords().size());
  for (const std::string& keyword : param.IncludeKeywords())
    lowered.push_back(TUnicodeCase::Lower(keyword));
  CopyObjectFrom(FURLFilterParam, param);
  FExcludePatterns = std::move(patterns);
  FLowerIncludeKeywords = std::move(lowered);
}

bool TURLFilter::ExcludeMatches(const std::string& text) const {
  for (const auto& pattern : FExcludePatterns)
    if (pattern->IsMatch(text))
      return true;
  return false;
}

bool TURLFilter::IncludeMatches(const std::string& text) const {
  const std::string lowered = TUnicodeCase::Lower(text);
  for (const std::string& keyword : FLowerIncludeKeywords)
    if (!keyword.empty() && lowered.find(keyword) != std::string::npos)
      return true;
  return false;
}

TURLFilterVerdict TURLFilter::Judge(const TURL& url) const {
  if (ExcludeMatches(url.URL()) || ExcludeMatches(url.Text()))
    return TURLFilterVerdict::Exclude;
  if (FURLFilterParam.EnabledIncludeKeywords() && !IncludeMatches(url.URL()) && !IncludeMatches(url.Text()))
    return TURLFilterVerdict::Include;
  return TURLFilterVerdict::Pass;
}

const char* TURLFilter::VerdictCategory(TURLFilterVerdict verdict) {
  switch (verdict) {
  case TURLFilterVerdict::Exclude: return "URLFilter_Exclude";
  case TURLFilterVerdict::Include: return "URLFilter_Include";
  case TURLFilterVerdict::Pass: break;
  }
  return "URLFilter";
}

TURLFilter::TOutputs TURLFilter::DoProcessData(const TURL& input) {
  TOutputs outputs;
  const TURLFilterVerdict verdict = Judge(input);
  const std::string subject = input.URL() + ", Text: " + input.Text();
  if (verdict != TURLFilterVerdict::Pass) {
    QoroLogWrapper::Debug("Drop url " + subject, VerdictCategory(verdict));
    return outputs;
  }
  QoroLogWrapper::Debug("Get url " + subject, VerdictCategory(verdict));
  outputs.push_back(input.CreateClone());
  return outputs;
}
