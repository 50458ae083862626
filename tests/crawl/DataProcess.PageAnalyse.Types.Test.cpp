#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "DataProcess.PageAnalyse.FieldConfigs.h"
#include "DataProcess.PageAnalyse.Types.h"
#include "Utils.Regex.h"

namespace {

std::atomic<int> DecoderCalls{0};

std::string CountingDecoder(std::string_view value) {
  ++DecoderCalls;
  return "<" + std::string(value) + ">";
}

struct TGetValueCase {
  const char* Name;
  const char* Pattern;
  int Index;
  TAfterGetValue Decoder;
  std::string Source;
  std::string Expected;
};

TEST(FieldConfigTest, GetValueTakesGroupOneOfTheIndexedMatchAndDecodesIt) {
  const std::string web = R"re(/v3/y3/r/BQdeC67wT9z.*?<span dir="auto">(.*?)</span>)re";
  const std::string twoSites = "<i>/v3/y3/r/BQdeC67wT9z.png</i><span dir=\"auto\">one.example</span>\r\n"
                               "<i>/v3/y3/r/BQdeC67wT9z.png</i><span dir=\"auto\">two.example/%E4%B8%AD</span>";
  const std::string oneSite = "<i>/v3/y3/r/BQdeC67wT9z.png</i><span dir=\"auto\">one.example</span>";
  const TGetValueCase cases[] = {
      {"no match", R"re("city":"(\S*?)")re", 0, nullptr, R"({"town":"x"})", ""},
      {"first match", R"re("city":"(\S*?)")re", 0, nullptr, R"({"city":"A","city":"B"})", "A"},
      {"second match", R"re("city":"(\S*?)")re", 1, nullptr, R"({"city":"A","city":"B"})", "B"},
      {"index beyond the matches", R"re("city":"(\S*?)")re", 2, nullptr, R"({"city":"A","city":"B"})", ""},
      {"negative index", R"re("city":"(\S*?)")re", -1, nullptr, R"({"city":"A"})", ""},
      {"unicode escape decoded", R"re("entName":"(\S*?)")re", 0, &JSONDecodeValue, R"({"entName":"\u4e2d\u6587"})", "中文"},
      {"not JSON string content stays", R"re("entName":"(\S*?)")re", 0, &JSONDecodeValue, R"({"entName":"a\q"})", R"(a\q)"},
      {"entities then tags", R"re(<h1>(.*?)</h1>)re", 0, &HTMLDecodeValue, "<h1>A &amp; <span>B</span>&nbsp;C</h1>", "A & B C"},
      {"percent escapes", R"re(u=(.*?)&amp;)re", 0, &URLDecodeValue, "u=https%3A%2F%2Fx.example%2F%E4%B8%AD&amp;h=1", "https://x.example/中"},
      {"plus stays", R"re(u=(.*?)&amp;)re", 0, &URLDecodeValue, "u=a+b%2Bc&amp;", "a+b+c"},
      {"value with a blank skipped for a later member", R"re("externalAddress":"(\S*?)")re", 0, nullptr,
       R"({"externalAddress":"Road 1","externalAddress":"Road1"})", "Road1"},
      {"only values with a blank", R"re("externalAddress":"(\S*?)")re", 0, nullptr, R"({"externalAddress":"Road 1"})", ""},
      {"first web address", web.c_str(), 0, &URLDecodeValue, twoSites, "one.example"},
      {"second web address", web.c_str(), 1, &URLDecodeValue, twoSites, "two.example/中"},
      {"no second web address", web.c_str(), 1, &URLDecodeValue, oneSite, ""},
      {"case-sensitive", R"re("City":"(\S*?)")re", 0, nullptr, R"({"city":"A"})", ""},
      {"a dot stops at LF", R"re(<b>(.*?)</b>)re", 0, nullptr, "<b>a\nb</b>", ""},
      {"a dot stops at CR", R"re(<b>(.*?)</b>)re", 0, nullptr, "<b>a\rb</b>", ""},
      {"a dot stops at CR LF", R"re(<b>(.*?)</b>)re", 0, nullptr, "<b>a\r\nb</b><b>c</b>", "c"},
      {"empty matches do not count", R"re((x*))re", 0, nullptr, "aaa", ""},
      {"empty group of a longer match", R"re(<b>(x*)</b>)re", 0, nullptr, "<b></b>", ""},
      {"digits are ASCII only", R"re(id:(\d+))re", 0, nullptr, "id:\xD9\xA3", ""},
      {"pattern that does not compile", R"re(("city")re", 0, nullptr, R"({"city":"A"})", ""},
  };
  for (const auto& c : cases) {
    const TFieldConfig rule("T", c.Pattern, c.Decoder, c.Index);
    EXPECT_EQ(rule.GetValue(c.Source), c.Expected) << c.Name;
  }
}

TEST(FieldConfigTest, DecoderRunsOnlyWhenThereIsAValue) {
  const TFieldConfig rule("T", "v=(\\w*);", &CountingDecoder, 1);
  DecoderCalls = 0;
  EXPECT_EQ(rule.GetValue("v=a;"), "");
  EXPECT_EQ(DecoderCalls.load(), 0);
  EXPECT_EQ(rule.GetValue("v=a;v=b;"), "<b>");
  EXPECT_EQ(DecoderCalls.load(), 1);
}

TEST(FieldConfigTest, InvalidPatternIsReportedAndFindsNothing) {
  TFieldConfig rule("T", "(unclosed", nullptr, 0);
  EXPECT_FALSE(rule.IsValid());
  EXPECT_FALSE(rule.CompileError().empty());
  EXPECT_EQ(rule.GetValue("(unclosed"), "");
  rule.SetRegular("(closed)");
  EXPECT_TRUE(rule.IsValid());
  EXPECT_TRUE(rule.CompileError().empty());
  EXPECT_EQ(rule.GetValue("closed"), "closed");
}

TEST(FieldConfigTest, RunawayMatchRaisesInsteadOfHanging) {
  // Thousands of starts on one long line, each trying every later tail and scanning to the end of the
  // line for a closing tag that only comes on the next: far beyond the work limit.
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "<div data-pagelet=\"P\"><div class=\"tail\">open ";
  text += "\n</span>";
  const TFieldConfig rule("T", R"re(<div data-pagelet="P">.*<div class="tail">(.*?)</span>)re", nullptr, 0);
  EXPECT_THROW(rule.GetValue(text), TRegexError);
}

TEST(FieldConfigTest, CopiesShareTheDecoderAndKeepTheFields) {
  const TFieldConfig rule("公司名称", R"re("entName":"(\S*?)")re", &JSONDecodeValue, 2);
  const auto clone = rule.CreateClone();
  EXPECT_EQ(*clone, rule);
  EXPECT_EQ(clone->AfterGetValue(), &JSONDecodeValue);
  EXPECT_EQ(*rule.Clone(), rule);
  TFieldConfig target("x", "y", nullptr, 0);
  target.CloneFrom(rule);
  EXPECT_EQ(target, rule);
  EXPECT_EQ(target.GetValue(R"("entName":"a" "entName":"b" "entName":"\u4e2d")"), "中");
}

TEST(FieldsConfigTest, CloneFromEmptiesTheTargetFirst) {
  TFieldsConfig source;
  source.AddField("A", "a(.)", nullptr, 0);
  source.AddField("B", "b(.)", &URLDecodeValue, 1);
  TFieldsConfig target;
  target.AddField("X", "x(.)", nullptr, 0);
  target.AddField("Y", "y(.)", nullptr, 0);
  target.AddField("Z", "z(.)", nullptr, 0);
  target.CloneFrom(source);
  EXPECT_EQ(target.Count(), 2u);
  EXPECT_EQ(target.GetTitles(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(target, source);
  EXPECT_EQ(target.GetFieldConfigs()[1].AfterGetValue(), &URLDecodeValue);
  target.CloneFrom(target);
  EXPECT_EQ(target, source);
  // The copy is independent of its source.
  source.AddField("C", "c(.)", nullptr, 0);
  EXPECT_EQ(target.Count(), 2u);
  EXPECT_EQ(*source.Clone(), source);
}

TEST(FieldsConfigTest, JsonFormListsTitlePatternAndIndexOnly) {
  TFieldsConfig table;
  table.AddField("市", R"re("city":"(\S*?)")re", &JSONDecodeValue, 0);
  table.AddField("网址2", "a/b", &URLDecodeValue, 1);
  EXPECT_EQ(table.ToJson().dump(), R"({"fieldsConfig":{"ownsObjects":true,"listHelper":[)"
                                   R"({"title":"市","regular":"\"city\":\"(\\S*?)\"","index":0},)"
                                   R"({"title":"网址2","regular":"a/b","index":1}]}})");
  EXPECT_EQ(TFieldsConfig().ToJson().dump(), R"({"fieldsConfig":{"ownsObjects":true,"listHelper":[]}})");
}

TEST(FieldsConfigTest, ReadingToleratesMissingAndWrongMembers) {
  using nlohmann::ordered_json;
  EXPECT_EQ(TFieldsConfig::FromJson(ordered_json()).Count(), 0u);
  EXPECT_EQ(TFieldsConfig::FromJson(ordered_json::parse("[1,2]")).Count(), 0u);
  EXPECT_EQ(TFieldsConfig::FromJson(ordered_json::parse(R"({"fieldsConfig":[]})")).Count(), 0u);
  const TFieldsConfig table = TFieldsConfig::FromJson(ordered_json::parse(
      R"js({"fieldsConfig":{"ownsObjects":true,"listHelper":[{"title":"T","regular":"r(.)","index":"2"},{"index":3},7]}})js"));
  ASSERT_EQ(table.Count(), 3u);
  EXPECT_EQ(table.GetFieldConfigs()[0].Title(), "T");
  EXPECT_EQ(table.GetFieldConfigs()[0].Regular(), "r(.)");
  EXPECT_EQ(table.GetFieldConfigs()[0].Index(), 0);
  EXPECT_EQ(table.GetFieldConfigs()[1].Index(), 3);
  EXPECT_EQ(table.GetFieldConfigs()[2].Title(), "");
}

} // namespace
