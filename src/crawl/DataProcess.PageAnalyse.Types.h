#pragma once
// The result items the page analyser produces, and the field rules of the business sources.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "DataModule.Types.h"

// One e-mail address. Titles: "Email". Key: the address.
class TEmailData final : public TResultData {
public:
  static constexpr std::string_view TypeName = "DataProcess.PageAnalyse.Types.TEmailData";

  TEmailData() = default;
  explicit TEmailData(std::string email) : FEmail(std::move(email)) {}

  const std::string& Email() const { return FEmail; }

  std::vector<std::string> GetTitles() const override { return {"Email"}; }
  std::vector<std::string> GetValues() const override { return {FEmail}; }
  std::unique_ptr<TResultData> CreateClone() const override { return std::make_unique<TEmailData>(*this); }
  std::unique_ptr<TResultData> CreateFromJsonStr(std::string_view text) const override;
  std::string ToJsonStr() const override { return TTypeHelper::ToJsonStr(*this); }
  std::string GetStringValue() const override { return FEmail; }

  std::string_view GraphTypeName() const override { return TypeName; }
  void WriteGraphFields(TGraphWriter& writer) const override;
  void ReadGraphFields(const TGraphReader& reader) override;

private:
  std::string FEmail;
};

// A fixed set of named fields (the business sources). Values always have as many entries as titles.
// Key: the values joined with no separator.
class TMultiFieldsData final : public TResultData {
public:
  static constexpr std::string_view TypeName = "DataProcess.PageAnalyse.Types.TMultiFieldsData";

  TMultiFieldsData() = default;
  // The titles and as many empty values.
  explicit TMultiFieldsData(std::vector<std::string> titles);

  const std::vector<std::string>& Titles() const { return FTitles; }
  const std::vector<std::string>& Values() const { return FValues; }
  // Replaces every value; the count must equal the count of titles (TAssertionError "Must same size").
  void SetValues(std::vector<std::string> values);

  std::vector<std::string> GetTitles() const override { return FTitles; }
  std::vector<std::string> GetValues() const override { return FValues; }
  std::unique_ptr<TResultData> CreateClone() const override { return std::make_unique<TMultiFieldsData>(*this); }
  std::unique_ptr<TResultData> CreateFromJsonStr(std::string_view text) const override;
  std::string ToJsonStr() const override { return TTypeHelper::ToJsonStr(*this); }
  std::string GetStringValue() const override;

  std::string_view GraphTypeName() const override { return TypeName; }
  void WriteGraphFields(TGraphWriter& writer) const override;
  void ReadGraphFields(const TGraphReader& reader) override;

private:
  std::vector<std::string> FTitles;
  std::vector<std::string> FValues;
};

// ---- Field rules of the business sources ------------------------------------------------------------

class TRegex;

// A decoder applied to a field's value (JSON string escapes, HTML entities and tags, percent escapes).
// Decoders are plain functions, shared by every copy of a rule.
using TAfterGetValue = std::string (*)(std::string_view value);

// One field rule: a column title, a pattern with one capture group, which match to take (from 0) and an
// optional decoder. The pattern is compiled once, when it is set, and shared by every copy of the rule.
// Matching is case-sensitive, a dot does not match a line break (CR, LF or CR LF) and an empty match
// does not count; \d, \s and \w stay ASCII.
class TFieldConfig {
public:
  TFieldConfig(std::string m_Title, std::string m_Regular, TAfterGetValue m_AfterGetValue = nullptr, int m_Index = 0);

  const std::string& Title() const { return FTitle; }
  void SetTitle(std::string value) { FTitle = std::move(value); }
  const std::string& Regular() const { return FRegular; }
  void SetRegular(std::string value);
  int Index() const { return FIndex; }
  void SetIndex(int value) { FIndex = value; }
  TAfterGetValue AfterGetValue() const { return FAfterGetValue; }
  void SetAfterGetValue(TAfterGetValue value) { FAfterGetValue = value; }

  // False when the pattern does not compile; such a rule matches nothing. CompileError says why.
  bool IsValid() const { return FRegex != nullptr; }
  const std::string& CompileError() const { return FCompileError; }

  // Group 1 of match number Index (matches taken left to right without overlap), passed through the
  // decoder when there is one; "" (and no decoder run) when there are not that many matches. A match
  // that exceeds the pattern engine's work limit throws TRegexError.
  std::string GetValue(std::string_view m_Src) const;

  // A new rule with the same four fields; the decoder and the compiled pattern are shared.
  std::unique_ptr<TFieldConfig> CreateClone() const { return std::make_unique<TFieldConfig>(*this); }
  // A deep copy. It keeps the decoder: a copy made through the JSON form would lose it.
  std::unique_ptr<TFieldConfig> Clone() const { return CreateClone(); }
  void CloneFrom(const TFieldConfig& m_Src) { *this = m_Src; }

  // {"title":…,"regular":…,"index":…}; the decoder is not written.
  nlohmann::ordered_json ToJson() const;
  // Starts from an empty rule and takes the members present; a member of the wrong kind is ignored.
  // No decoder: TFieldsConfig::FromJson gives rules theirs back.
  static TFieldConfig FromJson(const nlohmann::ordered_json& value);

  // Same title, pattern, index and decoder.
  bool operator==(const TFieldConfig& other) const;

private:
  std::string FTitle;
  std::string FRegular;
  int FIndex = 0;
  TAfterGetValue FAfterGetValue = nullptr;
  std::shared_ptr<const TRegex> FRegex;
  std::string FCompileError;
};

// The ordered table of field rules of one business source. A plain value: copies own their rules.
class TFieldsConfig {
public:
  TFieldsConfig() = default;

  size_t Count() const { return FFieldsConfig.size(); }
  // Appends a new rule.
  void AddField(std::string m_Title, std::string m_Regular, TAfterGetValue m_AfterGetValue = nullptr, int m_Index = 0);
  // Empties the table, then appends a copy of every rule of m_Src, in order.
  void CloneFrom(const TFieldsConfig& m_Src);
  std::unique_ptr<TFieldsConfig> Clone() const { return std::make_unique<TFieldsConfig>(*this); }
  // The rules in order (still owned by the table).
  const std::vector<TFieldConfig>& GetFieldConfigs() const { return FFieldsConfig; }
  std::vector<TFieldConfig>& GetFieldConfigs() { return FFieldsConfig; }
  std::vector<std::string> GetTitles() const;

  // {"fieldsConfig":{"ownsObjects":true,"listHelper":[rule, …]}}, the form of the task parameter files.
  nlohmann::ordered_json ToJson() const;
  // Reads that form (anything else gives an empty table). The files keep no decoders, so every rule gets
  // back the decoder of the built-in business-source table it comes from (matched by title, see
  // TFieldConfigManager::RestoreDecoders).
  static TFieldsConfig FromJson(const nlohmann::ordered_json& value);

  bool operator==(const TFieldsConfig& other) const = default;

private:
  std::vector<TFieldConfig> FFieldsConfig;
};
