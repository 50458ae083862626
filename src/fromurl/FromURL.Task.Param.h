#pragma once
// The run parameters of a site-scan task, kept as "param.json" in its folder: the parameters of the three
// pipeline stages, the start URLs (one per line of the dialog, empty lines included) and the index of the
// next line to feed.
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "Pub.Task.Param.h"

// The stage parameters: URLFilterParam(), DownloadPageParam(), PageAnalyseParam().
class TFromURLTaskRunParam : public TDigTaskStageParams {
public:
  // Every line as typed: neither trimmed nor filtered.
  const std::vector<std::string>& InitURLs() const { return FInitURLs; }
  void SetInitURLs(std::vector<std::string> value) { FInitURLs = std::move(value); }
  // The index of the next line to feed; 0 for a new task.
  int32_t CurrentLine() const { return FCurrentLine; }
  void SetCurrentLine(int32_t value) { FCurrentLine = value; }

  // Members in this order: "uRLFilterParam", "downloadPageParam", "pageAnalyseParam", "initURLs",
  // "currentLine".
  nlohmann::ordered_json ToJson() const;
  // Starts from the defaults and takes the members present; members of the wrong kind and unknown members
  // are ignored. "currentLine" is kept within 0 and the number of start URLs, so that a hand-edited value
  // can never point outside the list.
  static TFromURLTaskRunParam FromJson(const nlohmann::ordered_json& value);

  // None when the file is missing. A file that is empty, blank or null, text that is not a JSON object, a
  // value of the wrong type in it and a part every saved task has missing (see CheckEveryValueTaken)
  // throw TJsonConversionError naming the file; one past TOwnFile::MaxFileBytes throws TFileTooLarge.
  static std::unique_ptr<TFromURLTaskRunParam> CreateFromJsonFile(const std::string& m_FileName);
  // Replaces the file as a whole (UTF-8 with a byte-order mark, mode 0600).
  void SaveToJsonFile(const std::string& m_FileName) const;

  bool operator==(const TFromURLTaskRunParam&) const = default;

private:
  std::vector<std::string> FInitURLs;
  int32_t FCurrentLine = 0;
};
