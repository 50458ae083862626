#include "Pub.Task.Param.h"

#include <nlohmann/json.hpp>

void TDigTaskStageParams::WriteStageParams(nlohmann::ordered_json& out) const {
  out["uRLFilterParam"] = FURLFilterParam.ToJson();
  out["downloadPageParam"] = FDownloadPageParam.ToJson();
  out["pageAnalyseParam"] = FPageAnalyseParam.ToJson();
}

void TDigTaskStageParams::ReadStageParams(const nlohmann::ordered_json& value) {
  if (const auto found = value.find("uRLFilterParam"); found != value.end())
    FURLFilterParam = TURLFilterParam::FromJson(*found);
  if (const auto found = value.find("downloadPageParam"); found != value.end())
    FDownloadPageParam = TDownloadPageParam::FromJson(*found);
  if (const auto found = value.find("pageAnalyseParam"); found != value.end())
    FPageAnalyseParam = TPageAnalyseParam::FromJson(*found);
}
