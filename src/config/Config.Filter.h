#pragma once
// URL and link keyword lists. Two lists fall back to default list files shipped with the program; the
// href patterns that page analysis drops come only from their file.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class TConfigURLFilter {
public:
  // The list files, relative to the resource folder.
  static constexpr const char* ExcludeHrefsFile = "config/ExcludeHrefs.cfg";
  static constexpr const char* DefaultExcludeKeywordsFile = "config/DefaultExcludeKeywordsInURL.cfg";
  static constexpr const char* DefaultIncludeKeywordsFile = "config/DefaultIncludeKeywordsInLink.cfg";

  // Keywords whose presence drops a URL. When the list is empty and the default list file exists, the
  // file's lines become the list (kept, so the next save writes them). A copy.
  std::vector<std::string> ExcludeKeywords();
  void SetExcludeKeywords(std::vector<std::string> value) { FExcludeKeywords = std::move(value); }
  // Default state of the search dialog's link-keyword check box.
  bool LinkIncludeKeywordEnabled() const { return FLinkIncludeKeywordEnabled; }
  void SetLinkIncludeKeywordEnabled(bool value) { FLinkIncludeKeywordEnabled = value; }
  // Default link keywords of the search dialog; falls back to its list file like ExcludeKeywords.
  std::vector<std::string> LinkIncludeKeywords();
  void SetLinkIncludeKeywords(std::vector<std::string> value) { FLinkIncludeKeywords = std::move(value); }
  // Regular expressions of hrefs that page analysis does not follow, read anew at every call. The file
  // must exist: TAssertionError "Can not found file config\ExcludeHrefs.cfg" otherwise.
  std::vector<std::string> ExcludeHrefs() const;

  // The lists as stored, without falling back to the files.
  const std::vector<std::string>& StoredExcludeKeywords() const { return FExcludeKeywords; }
  const std::vector<std::string>& StoredLinkIncludeKeywords() const { return FLinkIncludeKeywords; }

  // The folder the list files are found in ("config/..." below it); "" means the process-wide resource
  // folder (ConfigResourceDir).
  const std::string& ResourceDir() const { return FResourceDir; }
  void SetResourceDir(std::string dir) { FResourceDir = std::move(dir); }

  // "excludeKeywords", "linkIncludeKeywordEnabled", "linkIncludeKeywords".
  nlohmann::ordered_json ToJson() const;
  // Overwrites the members present; throws nlohmann::json::exception for a member of the wrong kind.
  void ReadJson(const nlohmann::ordered_json& value);

private:
  std::string ListFile(const char* relative) const;

  std::vector<std::string> FExcludeKeywords;
  bool FLinkIncludeKeywordEnabled = false;
  std::vector<std::string> FLinkIncludeKeywords;
  std::string FResourceDir; // not saved
};

// The folder that holds the program's "config" folder of list files: the program folder unless set.
std::string ConfigResourceDir();
void SetConfigResourceDir(std::string dir);

// The entries of a list file: UTF-8 (a byte-order mark is skipped), one entry per line; CR LF, LF and CR
// end a line, a final line break adds no entry and inner empty lines stay as empty entries. false when
// the file does not exist; std::runtime_error when it exists but cannot be read.
bool ReadConfigListFile(const std::string& fileName, std::vector<std::string>& lines);
