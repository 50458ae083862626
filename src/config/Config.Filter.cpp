#include "Config.Filter.h"

#include <filesystem>
#include <mutex>

#include "DataModule.DataCache.Storage.h"
#include "Utils.Assert.h"
#include "Utils.IO.h"

namespace {

std::mutex ResourceDirLock;
std::string ResourceDirValue; // "" until set: the program folder

// The lazy default of a list: the file's lines when the list is empty and the file exists.
std::vector<std::string> WithDefault(std::vector<std::string>& list, const std::string& file) {
  if (list.empty()) {
    std::vector<std::string> lines;
    if (ReadConfigListFile(file, lines))
      list = std::move(lines);
  }
  return list;
}

} // namespace

std::string ConfigResourceDir() {
  {
    std::lock_guard<std::mutex> guard(ResourceDirLock);
    if (!ResourceDirValue.empty())
      return ResourceDirValue;
  }
  return GetQoroPath().GetAppDir();
}

void SetConfigResourceDir(std::string dir) {
  std::lock_guard<std::mutex> guard(ResourceDirLock);
  ResourceDirValue = std::move(dir);
}

bool ReadConfigListFile(const std::string& fileName, std::vector<std::string>& lines) {
  std::vector<std::string> read;
  // The lists ship with the program, outside the data folder: a packaged link to them is followed.
  std::error_code ec;
  const std::filesystem::path target = QoroFile::IsLink(fileName) ? std::filesystem::canonical(fileName, ec) : std::filesystem::path(fileName);
  if (ec)
    return false;
  if (!ReadCacheFileLines(target.string(), [&](std::string_view line) { read.emplace_back(line); }))
    return false;
  lines = std::move(read);
  return true;
}

std::string TConfigURLFilter::ListFile(const char* relative) const {
  namespace fs = std::filesystem;
  if (!FResourceDir.empty())
    return (fs::path(FResourceDir) / relative).string();
  // The build puts the shipped lists beside the program; a list kept in the working folder serves a
  // program started from elsewhere.
  const fs::path inProgramFolder = fs::path(ConfigResourceDir()) / relative;
  std::error_code ec;
  if (fs::exists(inProgramFolder, ec))
    return inProgramFolder.string();
  const fs::path working = fs::current_path(ec);
  if (!ec && fs::exists(working / relative, ec))
    return (working / relative).string();
  return inProgramFolder.string();
}

std::vector<std::string> TConfigURLFilter::ExcludeKeywords() {
  return WithDefault(FExcludeKeywords, ListFile(DefaultExcludeKeywordsFile));
}

std::vector<std::string> TConfigURLFilter::LinkIncludeKeywords() {
  return WithDefault(FLinkIncludeKeywords, ListFile(DefaultIncludeKeywordsFile));
}

std::vector<std::string> TConfigURLFilter::ExcludeHrefs() const {
  std::vector<std::string> lines;
  QoroAssert(ReadConfigListFile(ListFile(ExcludeHrefsFile), lines), "Can not found file config\\ExcludeHrefs.cfg");
  return lines;
}

nlohmann::ordered_json TConfigURLFilter::ToJson() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["excludeKeywords"] = FExcludeKeywords;
  value["linkIncludeKeywordEnabled"] = FLinkIncludeKeywordEnabled;
  value["linkIncludeKeywords"] = FLinkIncludeKeywords;
  return value;
}

void TConfigURLFilter::ReadJson(const nlohmann::ordered_json& value) {
  if (value.contains("excludeKeywords"))
    FExcludeKeywords = value.at("excludeKeywords").get<std::vector<std::string>>();
  if (value.contains("linkIncludeKeywordEnabled"))
    FLinkIncludeKeywordEnabled = value.at("linkIncludeKeywordEnabled").get<bool>();
  if (value.contains("linkIncludeKeywords"))
    FLinkIncludeKeywords = value.at("linkIncludeKeywords").get<std::vector<std::string>>();
}
