/*
 * Maps engine types to names, tags and captions through tables indexed by the enum value, so a row
 * must sit at its type's position. It also keeps the keyword cursor and converts search parameters
 * to and from JSON. Name lookups are exact, while tag and caption lookups ignore case. Only
 * GeneralEngines feeds the "all engines" helpers.
 */
#include "SearchEngine.Types.h"

#include <bit>

#include "DataProcess.DownloadPage.h" // the proxy array
#include "Utils.Json.h"
#include "Utils.TextCodec.h"

namespace {

// The enumerator spellings, used for round trips between a type and its text form.
constexpr std::array<const char*, SearchEngineTypeCount> TypeNames = {
    "set_Undefined", "set_Mock", "set_Bing", "set_BingCN", "set_Baidu",
    "set_Sogou",     "set_So",   "set_BaiduB2B", "set_Facebook",
};

} // namespace

std::string SearchEngineTypeName(TSearchEngineType type) {
  // A value at or past the count gives "" instead of reading past the table.
  return type < SearchEngineTypeCount ? TypeNames[type] : "";
}

bool SearchEngineTypeFromName(std::string_view name, TSearchEngineType& type) {
  // The match is case-sensitive, and the first match wins. On failure, type is left untouched.
  for (int i = 0; i < SearchEngineTypeCount; ++i)
    if (name == TypeNames[i]) {
      type = static_cast<TSearchEngineType>(i);
      return true;
    }
  return false;
}

// One bit per type, so the count is the number of set bits.
int TSearchEngineTypes::Count() const { return std::popcount(FBits); }

// ---- TKeywordList

void TKeywordList::AddKeywords(const std::vector<std::string>& includeWords) { FIncludeWords = includeWords; }

// Gives "" for a cursor before the first word or past the last, and for an empty list.
std::string TKeywordList::GetCurrentKeyword() const {
  if (FIndex < 0 || static_cast<size_t>(FIndex) >= FIncludeWords.size())
    return "";
  return FIncludeWords[static_cast<size_t>(FIndex)];
}

std::string TKeywordList::GetNewKeyword() {
  // There is no upper bound; stepping past the last word makes the current keyword "".
  ++FIndex;
  return GetCurrentKeyword();
}

// True when the cursor sits on the last word or beyond it. With three words, index 2 gives 2 >= 2.
// The signed cast keeps an empty list at -1 instead of wrapping size_t; any index of zero or more
// is then finished.
bool TKeywordList::Empty() const { return FIndex >= static_cast<std::int64_t>(FIncludeWords.size()) - 1; }

// ---- TSearchEngineMisc

const std::array<TSearchEngineMisc::TTagCaption, SearchEngineTypeCount> TSearchEngineMisc::TagCaptions = {{
    {"Undefined", "未找到"},
    {"Mock", "模拟"},
    {"Bing", "必应国际"},
    {"BingCN", "必应国内"},
    {"Baidu", "百度"},
    {"Sogou", "搜狗"},
    {"So", "360搜索"},
    {"BaiduB2B", "百度爱采购"},
    {"Facebook", "Facebook"},
}};

// The five general search engines; the mock source and the business sources are left out of
// GetAllTypes and GetAllCaptions.
const std::array<TSearchEngineType, 5> TSearchEngineMisc::GeneralEngines = {set_Bing, set_BingCN, set_Baidu,
                                                                            set_Sogou, set_So};

std::string TSearchEngineMisc::GetTaskTagByType(TSearchEngineType type) {
  return type < SearchEngineTypeCount ? TagCaptions[type].Tag : "";
}

std::string TSearchEngineMisc::GetTaskTagByTypes(TSearchEngineTypes types) {
  // Tags are joined with blanks in the set's order, and TrimControl drops the trailing blank:
  // {set_Bing, set_Baidu} gives "Bing Baidu".
  std::string result;
  for (TSearchEngineType t : types) {
    result += TagCaptions[t].Tag;
    result += ' ';
  }
  return std::string(TextCodec::TrimControl(result));
}

TSearchEngineTypes TSearchEngineMisc::GetTypesByTag(std::string_view tag) {
  // Splits on single blanks, skips the empty pieces that doubled blanks leave, and ignores unknown
  // pieces. For example, "bing  BAIDU x" gives {set_Bing, set_Baidu}. A piece "Undefined" adds
  // set_Undefined.
  TSearchEngineTypes result;
  size_t start = 0;
  while (true) {
    const size_t blank = tag.find(' ', start);
    // For the last piece, npos as the length takes the rest of the text.
    const std::string_view piece = tag.substr(start, blank == std::string_view::npos ? tag.npos : blank - start);
    if (!piece.empty())
      for (int i = 0; i < SearchEngineTypeCount; ++i)
        if (TextCodec::EqualsNoCase(piece, TagCaptions[i].Tag))
          result.Include(static_cast<TSearchEngineType>(i));
    if (blank == std::string_view::npos)
      break;
    start = blank + 1;
  }
  return result;
}

TSearchEngineTypes TSearchEngineMisc::GetAllTypes() {
  TSearchEngineTypes result;
  for (auto t : GeneralEngines)
    result.Include(t);
  return result;
}

std::string TSearchEngineMisc::GetCaptionByTag(std::string_view tag) {
  // Case-insensitive; an unknown tag gives "".
  for (const auto& row : TagCaptions)
    if (TextCodec::EqualsNoCase(tag, row.Tag))
      return row.Caption;
  return "";
}

std::string TSearchEngineMisc::GetCaptionByTag(TSearchEngineType type) {
  return type < SearchEngineTypeCount ? TagCaptions[type].Caption : "";
}

std::vector<std::string> TSearchEngineMisc::GetAllCaptions() {
  std::vector<std::string> result;
  for (auto t : GeneralEngines)
    result.emplace_back(TagCaptions[t].Caption);
  return result;
}

TSearchEngineType TSearchEngineMisc::GetTypeByCaption(std::string_view caption) {
  // A caption that matches no row returns set_Undefined, the same result as a match on row 0.
  for (int i = 0; i < SearchEngineTypeCount; ++i)
    if (TextCodec::EqualsNoCase(caption, TagCaptions[i].Caption))
      return static_cast<TSearchEngineType>(i);
  return set_Undefined;
}

std::string TSearchEngineMisc::GetFormCaption(TSearchEngineTypes types) {
  // A set of exactly one business source gets its plain caption. Every other set gets its tag list
  // in brackets followed by the fixed search text, so {set_Bing, set_So} begins "[Bing So]".
  if (types == TSearchEngineTypes{set_BaiduB2B})
    return TagCaptions[set_BaiduB2B].Caption;
  if (types == TSearchEngineTypes{set_Facebook})
    return TagCaptions[set_Facebook].Caption;
  return "[" + GetTaskTagByTypes(types) + "] 通过搜索引擎搜索";
}

nlohmann::ordered_json TSearchParam::ToJson() const {
  // ordered_json keeps the keys in the order they are written here.
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["keywords"] = FKeywords;
  value["netTimeout"] = FNetTimeout;
  value["netProxy"] = NetProxyToJson(FNetProxy);
  value["userAgent"] = FUserAgent;
  return value;
}

TSearchParam TSearchParam::FromJson(const nlohmann::ordered_json& value) {
  TSearchParam param;
  // Anything other than an object gives the default parameters.
  if (!value.is_object())
    return param;
  JsonTakeMember(value, "keywords", param.FKeywords);
  JsonTakeMember(value, "netTimeout", param.FNetTimeout);
  const auto proxy = value.find("netProxy");
  // The proxy is read only when it is an array; otherwise the default proxy stays.
  if (proxy != value.end() && proxy->is_array())
    param.FNetProxy = NetProxyFromJson(*proxy);
  JsonTakeMember(value, "userAgent", param.FUserAgent);
  return param;
}
