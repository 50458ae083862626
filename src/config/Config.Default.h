#pragma once
// Defaults that the parameter dialogs offer for new tasks, and a small store of keyed text values.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Utils.Wrapper.h"

class TConfigDefault {
public:
  // The tags of the five general engines in value order.
  static constexpr const char* DefaultSearchEngineTypes = "Bing BingCN Baidu Sogou So";
  static constexpr const char* DefaultUserAgent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

  int32_t SearchEngineDepth() const { return FSearchEngineDepth; }
  void SetSearchEngineDepth(int32_t value) { FSearchEngineDepth = value; }
  int32_t SearchEngineThreadCount() const { return FSearchEngineThreadCount; }
  void SetSearchEngineThreadCount(int32_t value) { FSearchEngineThreadCount = value; }
  int32_t FromURLDepth() const { return FFromURLDepth; }
  void SetFromURLDepth(int32_t value) { FFromURLDepth = value; }
  // Seconds.
  int32_t FromURLDelay() const { return FFromURLDelay; }
  void SetFromURLDelay(int32_t value) { FFromURLDelay = value; }
  // The engines last chosen in the search dialog: tags joined by one blank.
  const std::string& SearchEngineTypes() const { return FSearchEngineTypes; }
  void SetSearchEngineTypes(std::string value) { FSearchEngineTypes = std::move(value); }
  int32_t SearchEngineMaxLinkInPage() const { return FSearchEngineMaxLinkInPage; }
  void SetSearchEngineMaxLinkInPage(int32_t value) { FSearchEngineMaxLinkInPage = value; }
  // The user agent given to new tasks, the site login and the proxy test window.
  const std::string& UserAgent() const { return FUserAgent; }
  void SetUserAgent(std::string value) { FUserAgent = std::move(value); }

  // The keyed store: keys compare without regard to the case of ASCII letters and the first match wins.
  // The value of key; "" when the key is unknown or has no value.
  std::string GetValue(std::string_view key) const;
  // An empty key is ignored. A found key with a value gets the new value; otherwise key and value are
  // appended.
  void SetValue(std::string_view key, std::string_view value);
  const std::vector<std::string>& Keys() const { return FKeys; }
  const std::vector<std::string>& Values() const { return FValues; }

  // Draws desktop user agents until one differs from the current one and keeps it (not saved).
  void UpdateUserAgent(TQoroRandom& random = GetQoroRandom());

  // "searchEngineDepth", "searchEngineThreadCount", "fromURLDepth", "fromURLDelay", "searchEngineTypes",
  // "searchEngineMaxLinkInPage", "keys", "values", "userAgent".
  nlohmann::ordered_json ToJson() const;
  // Overwrites the members present; throws nlohmann::json::exception for a member of the wrong kind.
  void ReadJson(const nlohmann::ordered_json& value);

  bool operator==(const TConfigDefault&) const = default;

private:
  // Index of the first key equal to key (ASCII case ignored); -1 when none.
  int IndexOfKey(std::string_view key) const;

  int32_t FSearchEngineDepth = 2;
  int32_t FSearchEngineThreadCount = 4;
  int32_t FFromURLDepth = 10;
  int32_t FFromURLDelay = 3;
  std::string FSearchEngineTypes = DefaultSearchEngineTypes;
  int32_t FSearchEngineMaxLinkInPage = 300;
  std::vector<std::string> FKeys;
  std::vector<std::string> FValues;
  std::string FUserAgent = DefaultUserAgent;
};
