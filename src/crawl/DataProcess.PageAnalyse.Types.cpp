#include "DataProcess.PageAnalyse.Types.h"

#include <nlohmann/json.hpp>

#include "DataProcess.PageAnalyse.FieldConfigs.h"
#include "Pub.Func.h"
#include "Utils.Regex.h"

std::unique_ptr<TResultData> TEmailData::CreateFromJsonStr(std::string_view text) const {
  return TTypeHelper::FromJsonStr<TEmailData>(text);
}

void TEmailData::WriteGraphFields(TGraphWriter& writer) const { writer.String("FEmail", FEmail); }

void TEmailData::ReadGraphFields(const TGraphReader& reader) { FEmail = reader.String("FEmail"); }

TMultiFieldsData::TMultiFieldsData(std::vector<std::string> titles) : FTitles(std::move(titles)), FValues(FTitles.size()) {}

void TMultiFieldsData::SetValues(std::vector<std::string> values) {
  QoroAssert(values.size() == FTitles.size(), "Must same size");
  FValues = std::move(values);
}

std::unique_ptr<TResultData> TMultiFieldsData::CreateFromJsonStr(std::string_view text) const {
  return TTypeHelper::FromJsonStr<TMultiFieldsData>(text);
}

std::string TMultiFieldsData::GetStringValue() const {
  std::string key;
  for (const std::string& value : FValues)
    key += value;
  return key;
}

void TMultiFieldsData::WriteGraphFields(TGraphWriter& writer) const {
  writer.Strings("FTitles", FTitles);
  writer.Strings("FValues", FValues);
}

void TMultiFieldsData::ReadGraphFields(const TGraphReader& reader) {
  std::vector<std::string> titles = reader.Strings("FTitles");
  std::vector<std::string> values = reader.Strings("FValues");
  if (values.size() != titles.size())
    throw TGraphReadError("TMultiFieldsData: titles and values differ in count");
  FTitles = std::move(titles);
  FValues = std::move(values);
}

// ---- Field rules -----------------------------------------------------------------------------------

TFieldConfig::TFieldConfig(std::string m_Title, std::string m_Regular, TAfterGetValue m_AfterGetValue, int m_Index)
    : FTitle(std::move(m_Title)), FIndex(m_Index), FAfterGetValue(m_AfterGetValue) {
  SetRegular(std::move(m_Regular));
}

void TFieldConfig::SetRegular(std::string value) {
  FRegular = std::move(value);
  FRegex.reset();
  FCompileError.clear();
  try {
    FRegex = std::make_shared<const TRegex>(FRegular, ro_NotEmpty | ro_AnyCrlf);
  } catch (const TRegexError& e) {
    FCompileError = e.what();
  }
}

std::string TFieldConfig::GetValue(std::string_view m_Src) const {
  if (!FRegex || FIndex < 0)
    return {};
  int number = 0;
  bool found = false;
  std::string value;
  // Only the matches up to the wanted one are needed; the rest of the text is not searched.
  FRegex->ForEachMatch(m_Src, [&](const TRegexMatch& match) {
    if (number++ < FIndex)
      return true;
    value.assign(match.Group(1));
    found = true;
    return false;
  });
  if (!found)
    return {};
  return FAfterGetValue ? FAfterGetValue(value) : value;
}

nlohmann::ordered_json TFieldConfig::ToJson() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["title"] = FTitle;
  value["regular"] = FRegular;
  value["index"] = FIndex;
  return value;
}

TFieldConfig TFieldConfig::FromJson(const nlohmann::ordered_json& value) {
  std::string title, regular;
  int index = 0;
  if (value.is_object()) {
    if (const auto it = value.find("title"); it != value.end() && it->is_string())
      title = it->get<std::string>();
    if (const auto it = value.find("regular"); it != value.end() && it->is_string())
      regular = it->get<std::string>();
    if (const auto it = value.find("index"); it != value.end() && it->is_number_integer())
      index = it->get<int>();
  }
  return TFieldConfig(std::move(title), std::move(regular), nullptr, index);
}

bool TFieldConfig::operator==(const TFieldConfig& other) const {
  return FTitle == other.FTitle && FRegular == other.FRegular && FIndex == other.FIndex && FAfterGetValue == other.FAfterGetValue;
}

void TFieldsConfig::AddField(std::string m_Title, std::string m_Regular, TAfterGetValue m_AfterGetValue, int m_Index) {
  FFieldsConfig.emplace_back(std::move(m_Title), std::move(m_Regular), m_AfterGetValue, m_Index);
}

void TFieldsConfig::CloneFrom(const TFieldsConfig& m_Src) {
  if (&m_Src == this)
    return;
  FFieldsConfig.clear();
  FFieldsConfig.reserve(m_Src.FFieldsConfig.size());
  for (const TFieldConfig& rule : m_Src.FFieldsConfig)
    FFieldsConfig.push_back(rule);
}

std::vector<std::string> TFieldsConfig::GetTitles() const {
  std::vector<std::string> titles;
  titles.reserve(FFieldsConfig.size());
  for (const TFieldConfig& rule : FFieldsConfig)
    titles.push_back(rule.Title());
  return titles;
}

nlohmann::ordered_json TFieldsConfig::ToJson() const {
  nlohmann::ordered_json rules = nlohmann::ordered_json::array();
  for (const TFieldConfig& rule : FFieldsConfig)
    rules.push_back(rule.ToJson());
  nlohmann::ordered_json list = nlohmann::ordered_json::object();
  list["ownsObjects"] = true;
  list["listHelper"] = std::move(rules);
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["fieldsConfig"] = std::move(list);
  return value;
}

TFieldsConfig TFieldsConfig::FromJson(const nlohmann::ordered_json& value) {
  TFieldsConfig table;
  if (!value.is_object())
    return table;
  const auto list = value.find("fieldsConfig");
  if (list == value.end() || !list->is_object())
    return table;
  const auto rules = list->find("listHelper");
  if (rules == list->end() || !rules->is_array())
    return table;
  for (const auto& rule : *rules)
    table.FFieldsConfig.push_back(TFieldConfig::FromJson(rule));
  GetFieldConfigManager().RestoreDecoders(table);
  return table;
}
