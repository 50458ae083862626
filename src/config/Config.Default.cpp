#include "Config.Default.h"

#include "Utils.TextCodec.h"
#include "Utils.UserAgent.h"

int TConfigDefault::IndexOfKey(std::string_view key) const {
  const std::string wanted = TextCodec::AsciiLower(key);
  for (size_t i = 0; i < FKeys.size(); ++i)
    if (TextCodec::AsciiLower(FKeys[i]) == wanted)
      return static_cast<int>(i);
  return -1;
}

std::string TConfigDefault::GetValue(std::string_view key) const {
  const int index = IndexOfKey(key);
  // A hand-edited file can hold fewer values than keys.
  if (index >= 0 && static_cast<size_t>(index) < FValues.size())
    return FValues[index];
  return {};
}

void TConfigDefault::SetValue(std::string_view key, std::string_view value) {
  if (key.empty())
    return;
  const int index = IndexOfKey(key);
  if (index >= 0 && static_cast<size_t>(index) < FValues.size()) {
    FValues[index] = value;
    return;
  }
  FKeys.emplace_back(key);
  FValues.emplace_back(value);
}

void TConfigDefault::UpdateUserAgent(TQoroRandom& random) {
  // A scripted random source can keep drawing the current text; after many draws take the next agent of
  // the table instead of looping for ever.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string next = RandomUserAgent(random);
    if (next != FUserAgent) {
      FUserAgent = std::move(next);
      return;
    }
  }
  for (const auto agent : DesktopUserAgents)
    if (agent != FUserAgent) {
      FUserAgent = agent;
      return;
    }
}

nlohmann::ordered_json TConfigDefault::ToJson() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["searchEngineDepth"] = FSearchEngineDepth;
  value["searchEngineThreadCount"] = FSearchEngineThreadCount;
  value["fromURLDepth"] = FFromURLDepth;
  value["fromURLDelay"] = FFromURLDelay;
  value["searchEngineTypes"] = FSearchEngineTypes;
  value["searchEngineMaxLinkInPage"] = FSearchEngineMaxLinkInPage;
  value["keys"] = FKeys;
  value["values"] = FValues;
  value["userAgent"] = FUserAgent;
  return value;
}

void TConfigDefault::ReadJson(const nlohmann::ordered_json& value) {
  if (value.contains("searchEngineDepth"))
    FSearchEngineDepth = value.at("searchEngineDepth").get<int32_t>();
  if (value.contains("searchEngineThreadCount"))
    FSearchEngineThreadCount = value.at("searchEngineThreadCount").get<int32_t>();
  if (value.contains("fromURLDepth"))
    FFromURLDepth = value.at("fromURLDepth").get<int32_t>();
  if (value.contains("fromURLDelay"))
    FFromURLDelay = value.at("fromURLDelay").get<int32_t>();
  if (value.contains("searchEngineTypes"))
    FSearchEngineTypes = value.at("searchEngineTypes").get<std::string>();
  if (value.contains("searchEngineMaxLinkInPage"))
    FSearchEngineMaxLinkInPage = value.at("searchEngineMaxLinkInPage").get<int32_t>();
  if (value.contains("keys"))
    FKeys = value.at("keys").get<std::vector<std::string>>();
  if (value.contains("values"))
    FValues = value.at("values").get<std::vector<std::string>>();
  if (value.contains("userAgent"))
    FUserAgent = value.at("userAgent").get<std::string>();
}
