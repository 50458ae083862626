#include "SearchEngine.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Utils.Encoding.h"

namespace {

// Registered at start-up, before any cache of a search task can be loaded.
[[maybe_unused]] const TSourceDataType& RegisteredKind = TSearchResultURL::SourceDataType();

TSearchEngineType EngineTypeFromName(const std::string& name) {
  TSearchEngineType type = set_Undefined;
  if (!SearchEngineTypeFromName(name, type))
    throw std::invalid_argument("Unknown search engine type " + name);
  return type;
}

const std::string& StringMember(const nlohmann::json& value, const std::string& name) {
  if (!value.is_string())
    throw std::invalid_argument("The member " + name + " of a search result must be a string");
  return value.get_ref<const std::string&>();
}

} // namespace

const TSourceDataType& TSearchResultURL::SourceDataType() {
  static const TSourceDataType& kind =
      RegisterSourceDataType(std::string(TypeName), [] { return std::make_unique<TSearchResultURL>(); });
  return kind;
}

std::vector<std::string> TSearchResultURL::GetTitles() const { return {"关键词", "搜索引擎"}; }

std::vector<std::string> TSearchResultURL::GetValues() const {
  return {FKeyword, TSearchEngineMisc::GetTaskTagByTypes({FSearchEngineType})};
}

std::unique_ptr<TSourceData> TSearchResultURL::CreateClone() const { return std::make_unique<TSearchResultURL>(*this); }

std::unique_ptr<TSourceData> TSearchResultURL::CreateFromJsonStr(std::string_view jsonStr) const {
  const nlohmann::json parsed = nlohmann::json::parse(jsonStr, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    throw std::invalid_argument("A search result must be a JSON object");
  auto result = std::make_unique<TSearchResultURL>();
  for (const auto& [name, value] : parsed.items()) {
    if (name == "uRL" || name == "URL")
      result->FURL = StringMember(value, name);
    else if (name == "linkText" || name == "Text")
      result->FLinkText = StringMember(value, name);
    else if (name == "keyword" || name == "Keyword")
      result->FKeyword = StringMember(value, name);
    else if (name == "searchEngineType" || name == "SearchEngineType")
      result->FSearchEngineType = EngineTypeFromName(StringMember(value, name));
  }
  return result;
}

std::string TSearchResultURL::ToJsonStr() const {
  std::string out = "{\"URL\":";
  QoroEncoding::JSONEncodeTo(out, FURL);
  out += ",\"Text\":";
  QoroEncoding::JSONEncodeTo(out, FLinkText);
  out += ",\"Keyword\":";
  QoroEncoding::JSONEncodeTo(out, FKeyword);
  out += ",\"SearchEngineType\":\"";
  out += SearchEngineTypeName(FSearchEngineType);
  out += "\"}";
  return out;
}

void TSearchResultURL::WriteGraphFields(TGraphWriter& writer) const {
  writer.String("FURL", FURL);
  writer.String("FLinkText", FLinkText);
  writer.String("FKeyword", FKeyword);
  writer.Enum("FSearchEngineType", SearchEngineTypeName(FSearchEngineType));
}

void TSearchResultURL::ReadGraphFields(const TGraphReader& reader) {
  FURL = reader.String("FURL", FURL);
  FLinkText = reader.String("FLinkText", FLinkText);
  FKeyword = reader.String("FKeyword", FKeyword);
  if (reader.Has("FSearchEngineType")) {
    TSearchEngineType type = set_Undefined;
    const std::string name = reader.String("FSearchEngineType");
    if (!SearchEngineTypeFromName(name, type))
      throw TGraphReadError("Unknown search engine type " + name);
    FSearchEngineType = type;
  }
}
