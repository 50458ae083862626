#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CrawlTestOrigins.h"
#include "DataProcess.URLFilter.h"
#include "Pub.Func.h"
#include "TestSupport.h"

namespace {

using V = TURLFilterVerdict;

TURLFilterParam Param(std::vector<std::string> exclude, std::vector<std::string> include = {}, bool enabled = false) {
  TURLFilterParam param;
  param.SetExcludeKeywords(std::move(exclude));
  param.SetIncludeKeywords(std::move(include));
  param.SetEnabledIncludeKeywords(enabled);
  return param;
}

struct TRuleCase {
  const char* name;
  TURLFilterParam param;
  std::string url;
  std::string text;
  TURLFilterVerdict verdict;
};

class URLFilterRules : public ::testing::TestWithParam<TRuleCase> {};

TEST_P(URLFilterRules, Judges) {
  RegisterTestOrigins();
  TURLFilter filter;
  filter.SetParam(GetParam().param);
  EXPECT_EQ(filter.Judge(SearchSeed(GetParam().url, GetParam().text)), GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Table, URLFilterRules,
    ::testing::Values(
        TRuleCase{"ExcludeIsCaseSensitive", Param({"Login"}), "http://a.test/login", "", V::Pass},
        TRuleCase{"ExcludeBeforeQuery", Param({"login"}), "http://a.test/login?x=1", "", V::Exclude},
        TRuleCase{"ExcludeAtTheEnd", Param({"login"}), "http://a.test/login", "", V::Exclude},
        TRuleCase{"BoundaryFollowsTheKeyword", Param({"login"}), "http://a.test/loginpage", "", V::Pass},
        TRuleCase{"NoBoundaryNeededBefore", Param({"login"}), "http://a.test/userlogin/", "", V::Exclude},
        TRuleCase{"NonWordEndNeedsAWordAfter", Param({"/cart/"}), "http://a.test/cart/item", "", V::Exclude},
        TRuleCase{"NonWordEndAtTheEnd", Param({"/cart/"}), "http://a.test/cart/", "", V::Pass},
        TRuleCase{"EmptyKeywordNeverExcludes", Param({""}), "http://a.test/", "text", V::Pass},
        TRuleCase{"PatternCharactersAreLiteral", Param({"a+b"}), "http://x.test/a+b/", "", V::Exclude},
        TRuleCase{"PlusIsNoRepeat", Param({"a+b"}), "http://x.test/aab/", "", V::Pass},
        TRuleCase{"UnbalancedParenthesis", Param({"a(b"}), "http://x.test/a(b/", "", V::Exclude},
        TRuleCase{"AnchorTextAloneExcludes", Param({"shop"}), "http://a.test/", "shop now", V::Exclude},
        TRuleCase{"LineBreakInKeyword", Param({"a\r\nb"}), "http://a.test/", "a\r\nb c", V::Exclude},
        TRuleCase{"SecondKeywordMatches", Param({"x", "", "sale"}), "http://a.test/sale", "", V::Exclude},
        // Word boundaries are ASCII: a CJK keyword only matches before an ASCII word character.
        TRuleCase{"CjkAtTheEnd", Param({"\xE7\x99\xBB\xE5\xBD\x95"}), "http://a.test/", "\xE7\x99\xBB\xE5\xBD\x95", V::Pass},
        TRuleCase{"CjkBeforeCjk", Param({"\xE7\x99\xBB\xE5\xBD\x95"}), "http://a.test/", "\xE7\x99\xBB\xE5\xBD\x95\xE9\xA1\xB5", V::Pass},
        TRuleCase{"CjkBeforeLetter", Param({"\xE7\x99\xBB\xE5\xBD\x95"}), "http://a.test/", "\xE7\x99\xBB\xE5\xBD\x95x", V::Exclude},
        TRuleCase{"IncludeIgnoresCase", Param({}, {"News"}, true), "http://a.test/news/1", "", V::Pass},
        TRuleCase{"IncludeInText", Param({}, {"news"}, true), "http://a.test/1", "Latest NEWS", V::Pass},
        TRuleCase{"IncludeUnicodeCase", Param({}, {"\xC3\x89T\xC3\x89"}, true), "http://a.test/\xC3\xA9t\xC3\xA9", "", V::Pass},
        TRuleCase{"IncludeMissing", Param({}, {"news"}, true), "http://a.test/sport", "sport", V::Include},
        TRuleCase{"IncludeEmptyList", Param({}, {}, true), "http://a.test/news", "news", V::Include},
        TRuleCase{"IncludeEmptyKeyword", Param({}, {""}, true), "http://a.test/", "", V::Include},
        TRuleCase{"IncludeRuleOff", Param({}, {"news"}, false), "http://a.test/sport", "", V::Pass},
        TRuleCase{"ExcludeTestedFirst", Param({"news"}, {"news"}, true), "http://a.test/news/1", "", V::Exclude}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(URLFilter, VerdictCategories) {
  EXPECT_STREQ(TURLFilter::VerdictCategory(V::Pass), "URLFilter");
  EXPECT_STREQ(TURLFilter::VerdictCategory(V::Exclude), "URLFilter_Exclude");
  EXPECT_STREQ(TURLFilter::VerdictCategory(V::Include), "URLFilter_Include");
}

TEST(URLFilter, PassesAClone) {
  RegisterTestOrigins();
  TURLFilter filter;
  filter.SetParam(Param({"login"}));
  const TURL url = SearchSeed("http://a.test/", "home", 3);
  auto out = filter.DoProcessData(url);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].get(), &url);
  EXPECT_NE(out[0]->Source(), url.Source());
  EXPECT_EQ(out[0]->ToJsonStr(), url.ToJsonStr());
  EXPECT_TRUE(filter.DoProcessData(SearchSeed("http://a.test/login")).empty());
}

TEST(URLFilter, KeepsItsOwnCopyOfTheParameters) {
  TURLFilter filter;
  TURLFilterParam param = Param({"login"}, {"news"}, true);
  filter.SetParam(param);
  param.SetExcludeKeywords({});
  param.SetEnabledIncludeKeywords(false);
  EXPECT_EQ(filter.Param(), Param({"login"}, {"news"}, true));
  EXPECT_EQ(filter.Judge(TURL("http://a.test/login", "", nullptr, 0)), V::Exclude);
  EXPECT_EQ(filter.Judge(TURL("http://a.test/sport", "", nullptr, 0)), V::Include);
}

TEST(URLFilterParam, JsonMembers) {
  const TURLFilterParam defaults;
  EXPECT_TRUE(defaults.ExcludeKeywords().empty());
  EXPECT_TRUE(defaults.IncludeKeywords().empty());
  EXPECT_FALSE(defaults.EnabledIncludeKeywords());
  EXPECT_EQ(Param({"a/b"}, {"\xE4\xB8\xAD"}, true).ToJson().dump(),
            "{\"excludeKeywords\":[\"a/b\"],\"includeKeywords\":[\"\xE4\xB8\xAD\"],\"enabledIncludeKeywords\":true}");
  const auto read = [](const char* text) { return TURLFilterParam::FromJson(nlohmann::ordered_json::parse(text)); };
  EXPECT_EQ(read(R"({"excludeKeywords":["x"],"includeKeywords":["y"],"enabledIncludeKeywords":true})"), Param({"x"}, {"y"}, true));
  EXPECT_EQ(read(R"({"includeKeywords":["y"]})"), Param({}, {"y"}, false));
  EXPECT_EQ(read(R"({"excludeKeywords":"x","enabledIncludeKeywords":1})"), TURLFilterParam());
  EXPECT_EQ(read("[]"), TURLFilterParam());
}

TEST(URLFilter, RunsAsTheFirstStage) {
  RegisterTestOrigins();
  auto original = TDataCache<TURL>::Create("", "");
  original->SetAllowDuplicate(true);
  original->SetAutoGrow(true);
  original->InitCache();
  auto urls = TDataCache<TURL>::Create("", "");
  urls->InitCache();
  TURLFilter filter;
  filter.SetParam(Param({"logout"}));
  filter.RegisterInputData(original);
  filter.RegisterOutputData(urls);
  filter.Start();
  original->AddData(URLBatch({"http://a.test/", "http://a.test/logout", "http://b.test/", "http://A.TEST/"}));
  ASSERT_TRUE(PumpUntil([&] { return filter.TotalAmount() == 4 && !filter.DataProcessing(); }, 3000));
  original->ShutDown();
  ASSERT_TRUE(PumpUntil([&] { return filter.Finshed(); }, 2000));
  std::vector<std::string> passed;
  while (!urls->IsEmpty())
    passed.push_back(urls->GetData()->URL());
  EXPECT_EQ(passed, (std::vector<std::string>{"http://a.test/", "http://b.test/"}));
}

TEST(URLFilter, StartTimesOutUnderItsOwnName) {
  PubFunc::SetStartWaitSeconds(1);
  TURLFilter filter;
  filter.RegisterInputData(TDataCache<TURL>::Create("", ""));
  try {
    filter.Start();
    FAIL() << "no time-out";
  } catch (const TWaitTimedOut& e) {
    EXPECT_STREQ(e.what(), "Wait timed out TURLFilter Data process running");
  }
  PubFunc::SetStartWaitSeconds(60);
}

} // namespace
