#include "Pub.Task.Param.h"

#include <nlohmann/json.hpp>

#include "Utils.OwnFile.h"

namespace {

const char* KindName(const nlohmann::ordered_json& value) {
  switch (value.type()) {
  case nlohmann::ordered_json::value_t::null:
    return "null";
  case nlohmann::ordered_json::value_t::object:
    return "an object";
  case nlohmann::ordered_json::value_t::array:
    return "a list";
  case nlohmann::ordered_json::value_t::string:
    return "a text";
  case nlohmann::ordered_json::value_t::boolean:
    return "true or false";
  case nlohmann::ordered_json::value_t::number_float:
    return "a fraction";
  default:
    return "a whole number";
  }
}

// The path of the first value of given that taken does not hold as it is, with the reason; "" when none.
std::string FirstUntaken(const nlohmann::ordered_json& given, const nlohmann::ordered_json& taken, const std::string& path) {
  const auto at = [&](const std::string& why) { return "\"" + path + "\" " + why; };
  if (given.is_object() && taken.is_object()) {
    for (auto it = given.begin(); it != given.end(); ++it)
      if (const auto found = taken.find(it.key()); found != taken.end())
        if (std::string untaken = FirstUntaken(it.value(), *found, path.empty() ? it.key() : path + "." + it.key()); !untaken.empty())
          return untaken;
    return {};
  }
  if (given.is_array() && taken.is_array()) {
    if (given.size() != taken.size())
      return at("is a list of " + std::to_string(given.size()) + " values where " + std::to_string(taken.size()) + " were taken");
    for (size_t i = 0; i < given.size(); ++i)
      if (std::string untaken = FirstUntaken(given[i], taken[i], path + "[" + std::to_string(i) + "]"); !untaken.empty())
        return untaken;
    return {};
  }
  // Numbers by kind only: a value kept within its bounds (the current line) is taken all the same.
  const bool sameKind = given.is_number_integer() ? taken.is_number_integer()
                        : given.is_number_float() ? taken.is_number_float()
                                                  : given.type() == taken.type() && !given.is_null();
  if (!sameKind)
    return at("is " + std::string(KindName(given)) + " where " + KindName(taken) + " belongs");
  if (given.is_string() && given != taken)
    return at("holds " + given.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ", which is not one of its names");
  return {};
}

} // namespace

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

void TDigTaskStageParams::CheckEveryValueTaken(const nlohmann::ordered_json& given, const nlohmann::ordered_json& taken,
                                               const std::string& fileName) {
  if (const std::string untaken = FirstUntaken(given, taken, ""); !untaken.empty())
    throw TJsonConversionError(TJsonConversionError::jfWrongType, "The file " + fileName + " holds a value of the wrong type: " + untaken);
  std::string missing;
  for (auto it = taken.begin(); it != taken.end(); ++it)
    if (!given.contains(it.key()))
      missing += (missing.empty() ? "\"" : ", \"") + it.key() + "\"";
  if (!missing.empty())
    throw TJsonConversionError(TJsonConversionError::jfLacking, "The file " + fileName + " lacks " + missing + ", which every saved task has");
}

std::string KeepDamagedParamFile(const std::string& fileName, std::string* keptAs) {
  std::optional<std::string> bytes;
  try {
    bytes = TOwnFile::LoadBytes(fileName);
  } catch (const std::exception&) {
    return {}; // unreadable as a whole, or too large: the file itself stays the only copy
  }
  if (!bytes)
    return {};
  try {
    const std::string copy = TOwnFile::KeepDamagedCopy(fileName, *bytes);
    if (keptAs)
      *keptAs = copy;
    return "; it is kept as " + copy;
  } catch (const std::exception& e) {
    return std::string("; a copy could not be kept: ") + e.what();
  }
}
