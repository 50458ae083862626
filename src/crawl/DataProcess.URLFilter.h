#pragma once
// The first pipeline stage: passes on only the URLs that the user's keyword rules allow.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "DataProcess.h"
#include "Utils.Helper.h"
#include "Utils.Regex.h"

// The URL filter's parameters: keywords that drop a URL, and keywords of which one must occur when the
// include rule is on. A plain value: copies are independent.
class TURLFilterParam {
public:
  const std::vector<std::string>& ExcludeKeywords() const { return FExcludeKeywords; }
  void SetExcludeKeywords(std::vector<std::string> value) { FExcludeKeywords = std::move(value); }
  const std::vector<std::string>& IncludeKeywords() const { return FIncludeKeywords; }
  void SetIncludeKeywords(std::vector<std::string> value) { FIncludeKeywords = std::move(value); }
  bool EnabledIncludeKeywords() const { return FEnabledIncludeKeywords; }
  void SetEnabledIncludeKeywords(bool value) { FEnabledIncludeKeywords = value; }

  // The members of the task parameter files: "excludeKeywords", "includeKeywords", "enabledIncludeKeywords".
  nlohmann::ordered_json ToJson() const;
  // Starts from the defaults and takes the members present; a member of the wrong kind is ignored.
  static TURLFilterParam FromJson(const nlohmann::ordered_json& value);

  bool operator==(const TURLFilterParam&) const = default;

private:
  std::vector<std::string> FExcludeKeywords;
  std::vector<std::string> FIncludeKeywords;
  bool FEnabledIncludeKeywords = false;
};

static_assert(TQoroValueParam<TURLFilterParam>);

// How the filter judged a URL.
enum class TURLFilterVerdict { Pass, Exclude, Include };

class TURLFilter final : public TDataProcess<TURL, TURL> {
public:
  TURLFilter();
  ~TURLFilter() override;

  std::string ClassName() const override { return "TURLFilter"; }
  std::string LoopThreadName(int) const override { return "urlfilter"; }

  // Copies the parameters and prepares their patterns. Called before the loop starts.
  void SetParam(const TURLFilterParam& param);
  const TURLFilterParam& Param() const { return FURLFilterParam; }

  // Exclude: an exclude keyword (taken literally, case-sensitive) followed by a word boundary occurs in
  // the address or in the link text. Include: the include rule is on and no include keyword occurs, case
  // ignored, in either. Pass otherwise.
  TURLFilterVerdict Judge(const TURL& url) const;
  // The log category of a verdict: "URLFilter", "URLFilter_Exclude", "URLFilter_Include".
  static const char* VerdictCategory(TURLFilterVerdict verdict);

  TOutputs DoProcessData(const TURL& input) override;

private:
  bool ExcludeMatches(const std::string& text) const;
  bool IncludeMatches(const std::string& text) const;

  TURLFilterParam FURLFilterParam;
  std::vector<std::unique_ptr<TRegex>> FExcludePatterns;
  std::vector<std::string> FLowerIncludeKeywords;
};
