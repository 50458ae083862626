#include "FromURL.Task.Param.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Utils.Json.h"
#include "Utils.OwnFile.h"

nlohmann::ordered_json TFromURLTaskRunParam::ToJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  WriteStageParams(out);
  out["initURLs"] = FInitURLs;
  out["currentLine"] = FCurrentLine;
  return out;
}

TFromURLTaskRunParam TFromURLTaskRunParam::FromJson(const nlohmann::ordered_json& value) {
  TFromURLTaskRunParam param;
  if (!value.is_object())
    return param;
  param.ReadStageParams(value);
  JsonTakeMember(value, "initURLs", param.FInitURLs);
  int64_t currentLine = param.FCurrentLine;
  JsonTakeMember(value, "currentLine", currentLine);
  param.FCurrentLine = static_cast<int32_t>(std::clamp<int64_t>(currentLine, 0, static_cast<int64_t>(param.FInitURLs.size())));
  return param;
}

std::unique_ptr<TFromURLTaskRunParam> TFromURLTaskRunParam::CreateFromJsonFile(const std::string& m_FileName) {
  const auto object = TOwnFile::LoadJsonObject(m_FileName);
  if (!object)
    return nullptr;
  auto param = std::make_unique<TFromURLTaskRunParam>(FromJson(*object));
  // A value the parameters would not take must not turn silently into its default.
  CheckEveryValueTaken(*object, param->ToJson(), m_FileName);
  return param;
}

void TFromURLTaskRunParam::SaveToJsonFile(const std::string& m_FileName) const { TOwnFile::SaveJson(m_FileName, ToJson()); }
