#pragma once
// The run parameters of a search task, kept as "param.json" in its folder: the search parameters and the
// parameters of the three pipeline stages. The engine set is not saved: the folder name carries it.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "Pub.Task.Param.h"
#include "SearchEngine.Types.h"

// The stage parameters: URLFilterParam(), DownloadPageParam(), PageAnalyseParam().
class TSearchEngineTaskRunParam : public TDigTaskStageParams {
public:
  TSearchParam& SearchParam() { return FSearchParam; }
  const TSearchParam& SearchParam() const { return FSearchParam; }

  // Members in this order: "searchParam" ("keywords", "netTimeout", "netProxy", "userAgent"),
  // "uRLFilterParam", "downloadPageParam", "pageAnalyseParam".
  nlohmann::ordered_json ToJson() const;
  // Starts from the defaults and takes the members present; members of the wrong kind and unknown members
  // are ignored. The engine set stays empty.
  static TSearchEngineTaskRunParam FromJson(const nlohmann::ordered_json& value);

  // None when the file is missing. A file that is empty, blank or null, text that is not a JSON object, a
  // value of the wrong type in it and a part every saved task has missing (see CheckEveryValueTaken)
  // throw TJsonConversionError naming the file; one past TOwnFile::MaxFileBytes throws TFileTooLarge.
  static std::unique_ptr<TSearchEngineTaskRunParam> CreateFromJsonFile(const std::string& m_FileName);
  // Replaces the file as a whole (UTF-8 with a byte-order mark, mode 0600).
  void SaveToJsonFile(const std::string& m_FileName) const;

  bool operator==(const TSearchEngineTaskRunParam&) const = default;

private:
  TSearchParam FSearchParam;
};
