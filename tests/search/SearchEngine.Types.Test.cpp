#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

#include "SearchEngine.Types.h"

namespace {

using Misc = TSearchEngineMisc;

TEST(SearchEngineTypesTest, TypeTable) {
  struct TRow {
    TSearchEngineType type;
    const char* name;
    const char* tag;
    const char* caption;
  };
  const TRow rows[] = {
      {set_Undefined, "set_Undefined", "Undefined", "\xE6\x9C\xAA\xE6\x89\xBE\xE5\x88\xB0"},
      {set_Mock, "set_Mock", "Mock", "\xE6\xA8\xA1\xE6\x8B\x9F"},
      {set_Bing, "set_Bing", "Bing", "\xE5\xBF\x85\xE5\xBA\x94\xE5\x9B\xBD\xE9\x99\x85"},
      {set_BingCN, "set_BingCN", "BingCN", "\xE5\xBF\x85\xE5\xBA\x94\xE5\x9B\xBD\xE5\x86\x85"},
      {set_Baidu, "set_Baidu", "Baidu", "\xE7\x99\xBE\xE5\xBA\xA6"},
      {set_Sogou, "set_Sogou", "Sogou", "\xE6\x90\x9C\xE7\x8B\x97"},
      {set_So, "set_So", "So", "360\xE6\x90\x9C\xE7\xB4\xA2"},
      {set_BaiduB2B, "set_BaiduB2B", "BaiduB2B", "\xE7\x99\xBE\xE5\xBA\xA6\xE7\x88\xB1\xE9\x87\x87\xE8\xB4\xAD"},
      {set_Facebook, "set_Facebook", "Facebook", "Facebook"},
  };
  int value = 0;
  for (const auto& r : rows) {
    EXPECT_EQ(static_cast<int>(r.type), value++);
    EXPECT_EQ(SearchEngineTypeName(r.type), r.name);
    TSearchEngineType parsed = set_Undefined;
    EXPECT_TRUE(SearchEngineTypeFromName(r.name, parsed));
    EXPECT_EQ(parsed, r.type);
    EXPECT_EQ(Misc::GetTaskTagByType(r.type), r.tag);
    EXPECT_EQ(Misc::GetCaptionByTag(r.type), r.caption);
    EXPECT_EQ(Misc::GetCaptionByTag(std::string(r.tag)), r.caption);
    // A one-engine task's folder is named by the tag alone.
    EXPECT_EQ(Misc::GetTaskTagByTypes({r.type}), r.tag);
    EXPECT_EQ(Misc::GetTypesByTag(r.tag), TSearchEngineTypes{r.type});
    EXPECT_EQ(Misc::GetTypeByCaption(r.caption), r.type);
  }
  TSearchEngineType unchanged = set_So;
  EXPECT_FALSE(SearchEngineTypeFromName("set_bing", unchanged));
  EXPECT_FALSE(SearchEngineTypeFromName("Bing", unchanged));
  EXPECT_EQ(unchanged, set_So);
}

TEST(SearchEngineTypesTest, FolderNamesFollowValueOrder) {
  struct TCase {
    TSearchEngineTypes types;
    const char* folder;
  };
  const TCase cases[] = {
      {{set_Baidu, set_Bing}, "Bing Baidu"},
      {{}, ""},
      {{set_So, set_Sogou, set_Baidu, set_BingCN, set_Bing}, "Bing BingCN Baidu Sogou So"},
      {{set_Facebook, set_Mock}, "Mock Facebook"},
      {{set_Undefined, set_Facebook}, "Undefined Facebook"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Misc::GetTaskTagByTypes(c.types), c.folder);
  EXPECT_EQ(Misc::GetTaskTagByTypes(Misc::GetAllTypes()), "Bing BingCN Baidu Sogou So");
}

TEST(SearchEngineTypesTest, TagsSplitAtSingleBlanksOnly) {
  struct TCase {
    const char* tag;
    TSearchEngineTypes types;
  };
  const TCase cases[] = {
      {"bing  BAIDU foo", {set_Bing, set_Baidu}},
      {"", {}},
      {" ", {}},
      {"Bing\tBaidu", {}},        // only the blank separates
      {"Bing\t Baidu", {set_Baidu}},
      {" So ", {set_So}},
      {"bingcn", {set_BingCN}},
      {"Baidu Baidu", {set_Baidu}},
      {"BaiduB2B", {set_BaiduB2B}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Misc::GetTypesByTag(c.tag), c.types) << c.tag;
}

TEST(SearchEngineTypesTest, EverySetSurvivesItsFolderName) {
  for (unsigned bits = 0; bits <= TSearchEngineTypes::AllBits; ++bits) {
    const auto s = TSearchEngineTypes::FromBits(static_cast<std::uint16_t>(bits));
    ASSERT_EQ(Misc::GetTypesByTag(Misc::GetTaskTagByTypes(s)), s) << bits;
  }
}

TEST(SearchEngineTypesTest, Captions) {
  EXPECT_EQ(Misc::GetCaptionByTag("mock"), "\xE6\xA8\xA1\xE6\x8B\x9F");
  EXPECT_EQ(Misc::GetCaptionByTag("Google"), "");
  EXPECT_EQ(Misc::GetCaptionByTag(""), "");
  EXPECT_EQ(Misc::GetTypeByCaption("\xE6\x9C\xAA\xE6\x89\xBE\xE5\x88\xB0"), set_Undefined);
  EXPECT_EQ(Misc::GetTypeByCaption("Yahoo"), set_Undefined);
  EXPECT_EQ(Misc::GetTypeByCaption("facebook"), set_Facebook);
  EXPECT_EQ(Misc::GetAllCaptions(),
            (std::vector<std::string>{"\xE5\xBF\x85\xE5\xBA\x94\xE5\x9B\xBD\xE9\x99\x85",
                                      "\xE5\xBF\x85\xE5\xBA\x94\xE5\x9B\xBD\xE5\x86\x85", "\xE7\x99\xBE\xE5\xBA\xA6",
                                      "\xE6\x90\x9C\xE7\x8B\x97", "360\xE6\x90\x9C\xE7\xB4\xA2"}));
  const std::string searchSuffix = "] \xE9\x80\x9A\xE8\xBF\x87\xE6\x90\x9C\xE7\xB4\xA2\xE5\xBC\x95\xE6\x93\x8E\xE6\x90\x9C\xE7\xB4\xA2";
  EXPECT_EQ(Misc::GetFormCaption({set_Bing}), "[Bing" + searchSuffix);
  EXPECT_EQ(Misc::GetFormCaption({set_BaiduB2B}), "\xE7\x99\xBE\xE5\xBA\xA6\xE7\x88\xB1\xE9\x87\x87\xE8\xB4\xAD");
  EXPECT_EQ(Misc::GetFormCaption({set_Facebook}), "Facebook");
  EXPECT_EQ(Misc::GetFormCaption({set_BaiduB2B, set_Facebook}), "[BaiduB2B Facebook" + searchSuffix);
  EXPECT_EQ(Misc::GetFormCaption({}), "[" + searchSuffix);
}

TEST(SearchEngineTypesTest, SetOperations) {
  TSearchEngineTypes s{set_Facebook, set_Bing};
  std::vector<TSearchEngineType> members(s.begin(), s.end());
  EXPECT_EQ(members, (std::vector<TSearchEngineType>{set_Bing, set_Facebook}));
  EXPECT_EQ(s.Count(), 2);
  EXPECT_EQ(s.Bits(), (1u << 2) | (1u << 8));
  EXPECT_TRUE(s.Overlaps({set_Bing, set_So}));
  EXPECT_FALSE(s.Overlaps({set_So}));
  EXPECT_EQ(TSearchEngineTypes::FromBits(0xFFFF), TSearchEngineTypes::FromBits(TSearchEngineTypes::AllBits));
  s.Exclude(set_Bing);
  EXPECT_EQ(s, TSearchEngineTypes{set_Facebook});
  EXPECT_TRUE(TSearchEngineTypes{}.Empty());
  EXPECT_TRUE(TSearchEngineTypes{}.begin() == TSearchEngineTypes{}.end());
  std::unordered_set<TSearchEngineTypes> keys{{set_Bing}, {set_Bing}, {set_Baidu, set_Bing}};
  EXPECT_EQ(keys.size(), 2u);
}

TEST(KeywordListTest, Cursor) {
  TKeywordList list;
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.GetCurrentKeyword(), "");

  list.AddKeywords({"a", "b", "c"});
  EXPECT_FALSE(list.Empty());
  EXPECT_EQ(list.GetCurrentKeyword(), "a");
  EXPECT_EQ(list.GetNewKeyword(), "b");
  EXPECT_FALSE(list.Empty());
  EXPECT_EQ(list.GetNewKeyword(), "c");
  EXPECT_TRUE(list.Empty()); // on the last keyword
  EXPECT_EQ(list.Index(), 2);

  list.AddKeywords({"x"}); // the cursor stays at 2, past the new end
  EXPECT_EQ(list.Index(), 2);
  EXPECT_EQ(list.GetCurrentKeyword(), "");
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.GetNewKeyword(), "");

  TKeywordList one;
  one.AddKeywords({"only"});
  EXPECT_TRUE(one.Empty());
  EXPECT_EQ(one.GetCurrentKeyword(), "only");
}

} // namespace

namespace {

TEST(SearchParamTest, DefaultsAndKeywords) {
  TSearchParam param;
  EXPECT_TRUE(param.Keywords().empty());
  EXPECT_TRUE(param.SearchEngineTypes().Empty());
  EXPECT_EQ(param.NetTimeout(), 20000);
  EXPECT_EQ(param.NetProxy().FHost, "");
  EXPECT_EQ(param.UserAgent(), "");
  param.AssignedKeywords({"a", "b"});
  param.AssignedKeywords({"c"});
  EXPECT_EQ(param.Keywords(), std::vector<std::string>{"c"});

  param.SetSearchEngineTypes({set_Bing});
  param.SetNetProxy(TNetProxyItem("127.0.0.1", 8080, "", "", pt_HTTPS));
  TSearchParam copy = param; // a task keeps its own copy
  param.AssignedKeywords({"d"});
  EXPECT_EQ(copy.Keywords(), std::vector<std::string>{"c"});
  EXPECT_EQ(copy.NetProxy().FPort, 8080);
  EXPECT_EQ(copy.SearchEngineTypes(), TSearchEngineTypes{set_Bing});
  EXPECT_FALSE(copy == param);
}

TEST(SearchEngineTypesTest, ResultLinkIsTheHtmlAnalysisLink) {
  const TLink link("http://a.test/", "A");
  EXPECT_EQ(link.Href, "http://a.test/");
  EXPECT_EQ(link.Text, "A");
  EXPECT_EQ(link, TLink("http://a.test/", "A"));
}

} // namespace

TEST(SearchParamJsonTest, ParamFileMembersRoundTrip) {
  TSearchParam param;
  EXPECT_EQ(param.ToJson().dump(), R"({"keywords":[],"netTimeout":20000,"netProxy":["",0,"","","pt_HTTP"],"userAgent":""})");

  param.SetKeywords({"钢管", "pipe"});
  param.SetNetTimeout(30000);
  param.SetNetProxy(TNetProxyItem("10.0.0.1", 3128, "u", "p", pt_Socks5));
  param.SetUserAgent("UA");
  param.SetSearchEngineTypes({set_Bing}); // never written
  const std::string text = param.ToJson().dump();
  EXPECT_EQ(text, R"({"keywords":["钢管","pipe"],"netTimeout":30000,"netProxy":["10.0.0.1",3128,"u","p","pt_Socks5"],"userAgent":"UA"})");
  TSearchParam read = TSearchParam::FromJson(nlohmann::ordered_json::parse(text));
  EXPECT_TRUE(read.SearchEngineTypes().Empty());
  read.SetSearchEngineTypes({set_Bing});
  EXPECT_EQ(read, param);
}

TEST(SearchParamJsonTest, ReadingStartsFromTheDefaultsAndSkipsMembersOfTheWrongKind) {
  struct Case {
    const char* json;
    std::vector<std::string> keywords;
    int32_t timeout;
  };
  const std::vector<Case> cases = {
      {R"({})", {}, 20000},
      {R"([])", {}, 20000},
      {R"({"netTimeout":5000,"extra":true})", {}, 5000},
      {R"({"keywords":"a","netTimeout":"x"})", {}, 20000},
      {R"({"keywords":["a",1]})", {}, 20000},
      {R"({"keywords":["a","b"]})", {"a", "b"}, 20000},
  };
  for (const auto& c : cases) {
    const TSearchParam read = TSearchParam::FromJson(nlohmann::ordered_json::parse(c.json));
    EXPECT_EQ(read.Keywords(), c.keywords) << c.json;
    EXPECT_EQ(read.NetTimeout(), c.timeout) << c.json;
  }
}
