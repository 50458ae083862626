#include <gtest/gtest.h>

#include <stdexcept>

#include "CloudTestFields.h"
#include "DataModule.Cloud.Item.h"

namespace {

constexpr double OneMillisecond = 1.0 / 86'400'000;

TEST(CloudDateTimeTest, FormatsTheStoredValue) {
  const struct {
    double Value;
    const char* Text;
  } cases[] = {
      {0, "1899-12-30T00:00:00.000Z"},
      {1, "1899-12-31T00:00:00.000Z"},
      {2 + OneMillisecond, "1900-01-01T00:00:00.001Z"},
      {36'526, "2000-01-01T00:00:00.000Z"},
      {45'000.5, "2023-03-15T12:00:00.000Z"},
      {45'351 + 0.75 - OneMillisecond, "2024-02-29T17:59:59.999Z"},
      // Before the zero date the fraction still counts the time of day.
      {-1.25, "1899-12-29T06:00:00.000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TCloudItemHelper::FormatDateTime({c.Value}), c.Text) << c.Value;
    EXPECT_NEAR(TCloudItemHelper::ParseDateTime(c.Text).Value, c.Value, OneMillisecond / 2) << c.Text;
  }
}

TEST(CloudDateTimeTest, ReadsShorterFormsAndRefusesOtherText) {
  EXPECT_EQ(TCloudItemHelper::FormatDateTime(TCloudItemHelper::ParseDateTime("2023-03-15T12:00:00Z")), "2023-03-15T12:00:00.000Z");
  EXPECT_EQ(TCloudItemHelper::FormatDateTime(TCloudItemHelper::ParseDateTime("2023-03-15T12:00:00.5")), "2023-03-15T12:00:00.500Z");
  EXPECT_EQ(TCloudItemHelper::FormatDateTime(TCloudItemHelper::ParseDateTime("2023-03-15T12:00:00.123456Z")),
            "2023-03-15T12:00:00.123Z");
  for (const char* text : {"", "x", "2023-03-15", "2023-03-15 12:00:00", "2023-02-29T00:00:00Z", "2023-13-01T00:00:00Z",
                           "2023-03-15T24:00:00Z", "2023-03-15T12:00:00.Z", "2023-03-15T12:00:00+08:00"})
    EXPECT_THROW(TCloudItemHelper::ParseDateTime(text), std::invalid_argument) << text;
}

TEST(CloudFieldValueTest, LooksTitlesUpIgnoringCase) {
  const TMultiFieldsData data = FieldsData({"ID", "instagram", "Email", "EMAIL"}, {"7", "https://i.test/p", "a@b.test", "second"});
  EXPECT_EQ(TCloudItemHelper::FieldValue(data, "Instagram"), "https://i.test/p");
  EXPECT_EQ(TCloudItemHelper::FieldValue(data, "id"), "7");
  EXPECT_EQ(TCloudItemHelper::FieldValue(data, "email"), "a@b.test"); // the first of two matches
  EXPECT_EQ(TCloudItemHelper::FieldValue(data, "Youtube"), "");
  EXPECT_EQ(TCloudItemHelper::FieldValue(TMultiFieldsData(), "ID"), "");
}

} // namespace
