#include "DataProcess.PageAnalyse.Types.h"

#include "Pub.Func.h"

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
