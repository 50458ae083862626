#include "SearchEngineTask.Param.h"

#include <nlohmann/json.hpp>

#include "Utils.OwnFile.h"

nlohmann::ordered_json TSearchEngineTaskRunParam::ToJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["searchParam"] = FSearchParam.ToJson();
  WriteStageParams(out);
  return out;
}

TSearchEngineTaskRunParam TSearchEngineTaskRunParam::FromJson(const nlohmann::ordered_json& value) {
  TSearchEngineTaskRunParam param;
  if (!value.is_object())
    return param;
  if (const auto found = value.find("searchParam"); found != value.end())
    param.FSearchParam = TSearchParam::FromJson(*found);
  param.ReadStageParams(value);
  return param;
}

std::unique_ptr<TSearchEngineTaskRunParam> TSearchEngineTaskRunParam::CreateFromJsonFile(const std::string& m_FileName) {
  const auto object = TOwnFile::LoadJsonObject(m_FileName);
  if (!object)
    return nullptr;
  auto param = std::make_unique<TSearchEngineTaskRunParam>(FromJson(*object));
  // A value the parameters would not take must not turn silently into its default.
  CheckEveryValueTaken(*object, param->ToJson(), m_FileName);
  return param;
}

void TSearchEngineTaskRunParam::SaveToJsonFile(const std::string& m_FileName) const { TOwnFile::SaveJson(m_FileName, ToJson()); }
