#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "DataModule.Output.h"
#include "DataProcess.PageAnalyse.Types.h"
#include "SearchEngine.h"
#include "TestSupport.h"

namespace {

const std::string Keyword = "\xE9\x92\xA2\xE6\x9D\x90"; // 钢材

TEST(SearchResultURLTest, OriginColumns) {
  const TSearchResultURL origin("http://a.test/", "A", "kw", set_BingCN);
  EXPECT_EQ(origin.GetTitles(), (std::vector<std::string>{"\xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D",
                                                          "\xE6\x90\x9C\xE7\xB4\xA2\xE5\xBC\x95\xE6\x93\x8E"}));
  EXPECT_EQ(origin.GetValues(), (std::vector<std::string>{"kw", "BingCN"}));
  EXPECT_EQ(TSearchResultURL().GetValues(), (std::vector<std::string>{"", "Undefined"}));
}

TEST(SearchResultURLTest, IsARegisteredOriginKind) {
  const TSourceDataType& kind = TSearchResultURL::SourceDataType();
  EXPECT_EQ(kind.QualifiedName(), "SearchEngine.TSearchResultURL");
  EXPECT_EQ(FindSourceDataType("SearchEngine.TSearchResultURL"), &kind);
  EXPECT_EQ(kind.GetTitles().size(), 2u);
  EXPECT_TRUE(kind.IsKindOf(TSearchResultURL()));
}

TEST(SearchResultURLTest, CloneIsASeparateEqualObject) {
  const TSearchResultURL origin("http://a.test/", "A", Keyword, set_Facebook);
  auto clone = origin.CreateClone();
  auto* typed = dynamic_cast<TSearchResultURL*>(clone.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_NE(typed, &origin);
  EXPECT_EQ(*typed, origin);
  typed->SetKeyword("other");
  EXPECT_EQ(origin.Keyword(), Keyword);
}

TEST(SearchResultURLTest, JsonTextForm) {
  const TSearchResultURL origin("http://a.test/\"q\"\\x", "say \"hi\"", Keyword, set_Baidu);
  const std::string text = origin.ToJsonStr();
  EXPECT_EQ(text, "{\"URL\":\"http:\\/\\/a.test\\/\\\"q\\\"\\\\x\",\"Text\":\"say \\\"hi\\\"\","
                  "\"Keyword\":\"\\u94A2\\u6750\",\"SearchEngineType\":\"set_Baidu\"}");
  auto back = origin.CreateFromJsonStr(text);
  EXPECT_EQ(*dynamic_cast<TSearchResultURL*>(back.get()), origin);

  for (int value = 0; value < SearchEngineTypeCount; ++value) {
    const TSearchResultURL each("u", "t", "k", static_cast<TSearchEngineType>(value));
    auto read = each.CreateFromJsonStr(each.ToJsonStr());
    EXPECT_EQ(*dynamic_cast<TSearchResultURL*>(read.get()), each) << each.ToJsonStr();
  }
}

TEST(SearchResultURLTest, PlainJsonReader) {
  const TSearchResultURL empty;
  struct TCase {
    const char* json;
    TSearchResultURL expected;
  };
  const TCase cases[] = {
      {R"({"uRL":"http://a.test/","linkText":"A","keyword":"kw","searchEngineType":"set_So"})",
       TSearchResultURL("http://a.test/", "A", "kw", set_So)},
      {R"({"keyword":"only"})", TSearchResultURL("", "", "only", set_Undefined)},
      {R"({"unknown":1,"Keyword":"k","SearchEngineType":"set_Mock"})", TSearchResultURL("", "", "k", set_Mock)},
      {"{}", TSearchResultURL()},
  };
  for (const auto& c : cases) {
    auto read = empty.CreateFromJsonStr(c.json);
    EXPECT_EQ(*dynamic_cast<TSearchResultURL*>(read.get()), c.expected) << c.json;
  }
  for (const char* bad : {"", "null", "[1]", "{\"keyword\":5}", "{\"searchEngineType\":\"set_Google\"}",
                          "{\"searchEngineType\":4}", "{\"URL\":"})
    EXPECT_THROW(empty.CreateFromJsonStr(bad), std::invalid_argument) << bad;
}

TEST(SearchResultURLTest, CacheFileFormRecreatesTheClass) {
  const TSearchResultURL origin("http://a.test/", "A \"b\"", Keyword, set_Baidu);
  const TURL url("http://a.test/x", "t", origin, 1);
  const std::string line = url.ToJsonStr();
  EXPECT_EQ(line, "{\"type\":\"DataModule.Types.TURL\",\"id\":1,\"fields\":{\"FURL\":\"http:\\/\\/a.test\\/x\",\"FText\":\"t\","
                  "\"FSource\":{\"type\":\"SearchEngine.TSearchResultURL\",\"id\":2,\"fields\":{\"FURL\":\"http:\\/\\/a.test\\/\","
                  "\"FLinkText\":\"A \\\"b\\\"\",\"FKeyword\":\"" +
                      Keyword + "\",\"FSearchEngineType\":\"set_Baidu\",\"FRefCount\":0}},\"FDepth\":1,\"FRefCount\":0}}");
  auto back = TTypeHelper::FromJsonStr<TURL>(line);
  const auto* source = dynamic_cast<const TSearchResultURL*>(back->Source());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(*source, origin);

  std::string badType = line;
  badType.replace(badType.find("set_Baidu"), 9, "set_Yahoo");
  EXPECT_THROW(TTypeHelper::FromJsonStr<TURL>(badType), TGraphReadError);
}

TEST(SearchResultURLTest, ResultFileNamesTheKeywordNotTheEngine) {
  TTempDir dir;
  TDataOutputCSVFile sink(dir.Str(), TSearchResultURL::SourceDataType());
  std::vector<std::unique_ptr<TDigResult>> batch;
  batch.push_back(std::make_unique<TDigResult>(
      TURL("http://a.test/", "A", TSearchResultURL("http://a.test/", "A", "kw", set_BingCN), 0), THTMLPageDetail("T")));
  batch.back()->SetItem(TEmailData("x@a.test"));
  sink.AddData(std::move(batch));
  EXPECT_EQ(ReadFileBytes(dir.Path() / "Output.Dat"), "\xEF\xBB\xBF\"x@a.test\",,\"http://a.test/\",\"T\",\"kw\",1\r\n");
}

} // namespace
