#include "FromURL.Task.Param.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Utils.OwnFile.h"

nlohmann::ordered_json TFromURLTaskRunParam::ToJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["uRLFilterParam"] = FURLFilterParam.ToJson();
  out["downloadPageParam"] = FDownloadPageParam.ToJson();
  out["pageAnalyseParam"] = FPageAnalyseParam.ToJson();
  out["initURLs"] = FInitURLs;
  out["currentLine"] = FCurrentLine;
  return out;
}

TFromURLTaskRunParam TFromURLTaskRunParam::FromJson(const nlohmann::ordered_json& value) {
  TFromURLTaskRunParam param;
  if (!value.is_object())
    return param;
  if (const auto found = value.find("uRLFilterParam"); found != value.end())
    param.FURLFilterParam = TURLFilterParam::FromJson(*found);
  if (const auto found = value.find("downloadPageParam"); found != value.end())
    param.FDownloadPageParam = TDownloadPageParam::FromJson(*found);
  if (const auto found = value.find("pageAnalyseParam"); found != value.end())
    param.FPageAnalyseParam = TPageAnalyseParam::FromJson(*found);
  if (auto urls = OwnJson::Strings(value, "initURLs"))
    param.FInitURLs = std::move(*urls);
  if (const auto line = OwnJson::Int32(value, "currentLine"))
    param.FCurrentLine = *line;
  param.FCurrentLine = std::clamp<int32_t>(param.FCurrentLine, 0, static_cast<int32_t>(param.FInitURLs.size()));
  return param;
}

std::unique_ptr<TFromURLTaskRunParam> TFromURLTaskRunParam::CreateFromJsonFile(const std::string& m_FileName) {
  const auto object = TOwnFile::LoadJsonObject(m_FileName);
  if (!object)
    return nullptr;
  return std::make_unique<TFromURLTaskRunParam>(FromJson(*object));
}

void TFromURLTaskRunParam::SaveToJsonFile(const std::string& m_FileName) const { TOwnFile::SaveJson(m_FileName, ToJson()); }
