#include "SearchEngineTask.Param.h"

#include <nlohmann/json.hpp>

#include "Utils.OwnFile.h"

nlohmann::ordered_json TSearchEngineTaskRunParam::SearchParamToJson(const TSearchParam& param) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["keywords"] = param.Keywords();
  out["netTimeout"] = param.NetTimeout();
  out["netProxy"] = NetProxyToJson(param.NetProxy());
  out["userAgent"] = param.UserAgent();
  return out;
}

TSearchParam TSearchEngineTaskRunParam::SearchParamFromJson(const nlohmann::ordered_json& value) {
  TSearchParam param;
  if (!value.is_object())
    return param;
  if (auto keywords = OwnJson::Strings(value, "keywords"))
    param.SetKeywords(std::move(*keywords));
  if (const auto timeout = OwnJson::Int32(value, "netTimeout"))
    param.SetNetTimeout(*timeout);
  if (const auto proxy = value.find("netProxy"); proxy != value.end())
    param.SetNetProxy(NetProxyFromJson(*proxy));
  if (auto userAgent = OwnJson::String(value, "userAgent"))
    param.SetUserAgent(std::move(*userAgent));
  return param;
}

nlohmann::ordered_json TSearchEngineTaskRunParam::ToJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["searchParam"] = SearchParamToJson(FSearchParam);
  out["uRLFilterParam"] = FURLFilterParam.ToJson();
  out["downloadPageParam"] = FDownloadPageParam.ToJson();
  out["pageAnalyseParam"] = FPageAnalyseParam.ToJson();
  return out;
}

TSearchEngineTaskRunParam TSearchEngineTaskRunParam::FromJson(const nlohmann::ordered_json& value) {
  TSearchEngineTaskRunParam param;
  if (!value.is_object())
    return param;
  if (const auto found = value.find("searchParam"); found != value.end())
    param.FSearchParam = SearchParamFromJson(*found);
  if (const auto found = value.find("uRLFilterParam"); found != value.end())
    param.FURLFilterParam = TURLFilterParam::FromJson(*found);
  if (const auto found = value.find("downloadPageParam"); found != value.end())
    param.FDownloadPageParam = TDownloadPageParam::FromJson(*found);
  if (const auto found = value.find("pageAnalyseParam"); found != value.end())
    param.FPageAnalyseParam = TPageAnalyseParam::FromJson(*found);
  return param;
}

std::unique_ptr<TSearchEngineTaskRunParam> TSearchEngineTaskRunParam::CreateFromJsonFile(const std::string& m_FileName) {
  const auto object = TOwnFile::LoadJsonObject(m_FileName);
  if (!object)
    return nullptr;
  return std::make_unique<TSearchEngineTaskRunParam>(FromJson(*object));
}

void TSearchEngineTaskRunParam::SaveToJsonFile(const std::string& m_FileName) const { TOwnFile::SaveJson(m_FileName, ToJson()); }
