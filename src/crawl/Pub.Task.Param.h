#pragma once
// What the run parameters of both task kinds share: the parameters of the three pipeline stages, and their
// members in a task's "param.json" ("uRLFilterParam", "downloadPageParam", "pageAnalyseParam").
#include <nlohmann/json_fwd.hpp>

#include "DataProcess.DownloadPage.h"
#include "DataProcess.PageAnalyse.h"
#include "DataProcess.URLFilter.h"

class TDigTaskStageParams {
public:
  TURLFilterParam& URLFilterParam() { return FURLFilterParam; }
  const TURLFilterParam& URLFilterParam() const { return FURLFilterParam; }
  TDownloadPageParam& DownloadPageParam() { return FDownloadPageParam; }
  const TDownloadPageParam& DownloadPageParam() const { return FDownloadPageParam; }
  TPageAnalyseParam& PageAnalyseParam() { return FPageAnalyseParam; }
  const TPageAnalyseParam& PageAnalyseParam() const { return FPageAnalyseParam; }

  bool operator==(const TDigTaskStageParams&) const = default;

protected:
  // Appends the three members, in this order, to a JSON object.
  void WriteStageParams(nlohmann::ordered_json& out) const;
  // Takes the three members that are present; the others keep their defaults.
  void ReadStageParams(const nlohmann::ordered_json& value);

private:
  TURLFilterParam FURLFilterParam;
  TDownloadPageParam FDownloadPageParam;
  TPageAnalyseParam FPageAnalyseParam;
};
