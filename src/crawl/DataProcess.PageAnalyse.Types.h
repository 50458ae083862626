#pragma once
// The result items the page analyser produces.
#include <string>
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
