#pragma once
// The search side as the crawl sees it: the origin record that every seed of a search task carries.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DataModule.Types.h"
#include "SearchEngine.Types.h"

// A search result as the origin of a crawl line: the result URL, its link text, the keyword whose result
// page held the link and the engine. Its origin columns are the keyword and the engine's tag.
class TSearchResultURL final : public TSourceData {
public:
  static constexpr std::string_view TypeName = "SearchEngine.TSearchResultURL";

  TSearchResultURL() = default;
  TSearchResultURL(std::string url, std::string linkText, std::string keyword, TSearchEngineType searchEngineType)
      : FURL(std::move(url)), FLinkText(std::move(linkText)), FKeyword(std::move(keyword)),
        FSearchEngineType(searchEngineType) {}

  // The origin kind of every search task (registered with the cache reader).
  static const TSourceDataType& SourceDataType();

  const std::string& URL() const { return FURL; }
  void SetURL(std::string value) { FURL = std::move(value); }
  const std::string& LinkText() const { return FLinkText; }
  void SetLinkText(std::string value) { FLinkText = std::move(value); }
  const std::string& Keyword() const { return FKeyword; }
  void SetKeyword(std::string value) { FKeyword = std::move(value); }
  TSearchEngineType SearchEngineType() const { return FSearchEngineType; }
  void SetSearchEngineType(TSearchEngineType value) { FSearchEngineType = value; }

  // "关键词", "搜索引擎".
  std::vector<std::string> GetTitles() const override;
  // The keyword and the engine's tag.
  std::vector<std::string> GetValues() const override;
  std::unique_ptr<TSourceData> CreateClone() const override;
  // Reads a JSON object: the plain form ("uRL", "linkText", "keyword", "searchEngineType") or the members
  // that ToJsonStr writes ("URL", "Text", "Keyword", "SearchEngineType"). Starts from an empty origin,
  // overwrites only the members present and ignores unknown ones. Text that is no JSON object, a member
  // of the wrong kind or an unknown engine name throws std::invalid_argument.
  std::unique_ptr<TSourceData> CreateFromJsonStr(std::string_view jsonStr) const override;
  // {"URL":…,"Text":…,"Keyword":…,"SearchEngineType":"set_Baidu"}, compact, "/" escaped.
  std::string ToJsonStr() const override;

  std::string_view GraphTypeName() const override { return TypeName; }
  void WriteGraphFields(TGraphWriter& writer) const override;
  void ReadGraphFields(const TGraphReader& reader) override;

  // Equal fields.
  bool operator==(const TSearchResultURL& other) const {
    return FURL == other.FURL && FLinkText == other.FLinkText && FKeyword == other.FKeyword &&
           FSearchEngineType == other.FSearchEngineType;
  }

private:
  std::string FURL;
  std::string FLinkText;
  std::string FKeyword;
  TSearchEngineType FSearchEngineType = set_Undefined;
};
