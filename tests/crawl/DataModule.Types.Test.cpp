#include <gtest/gtest.h>

#include <thread>

#include "CrawlTestOrigins.h"
#include "DataModule.Types.h"
#include "DataProcess.PageAnalyse.Types.h"
#include "Pub.Func.h"

namespace {

// Fixture for every test here except RecordEnums.ValueNames, which does not need registered
// origins.
class RecordsTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterTestOrigins(); }
};

// ---- Golden lines ----------------------------------------------------------------------------------------

TEST_F(RecordsTest, GoldenLines) {
  // The four arguments appear in the golden line as FURL, FLinkText, FKeyword and
  // FSearchEngineType of a SearchEngine.TSearchResultURL source.
  const TTestSearchOrigin search("http://a.test/", "t", "kw", "set_Baidu");
  const TTestInitOrigin init("a.test");
  // Arguments are URL, link text, source origin and depth; depth 0 is written as FDepth 0.
  const TURL seed("http://a.test/", "t", search, 0);

  TDigResult result(TURL("http://a.test/c", "", init, 2), THTMLPageDetail("Title"));
  result.SetItem(TEmailData("x@a.test"));
  // Titles are fixed at construction; SetValues must later supply exactly one value per title.
  TMultiFieldsData fields({"Name", "Phone"});
  // The "/" in "1/2" is written as "\/" in the golden line, like every slash in these lines.
  fields.SetValues({"ACME", "1/2"});

  struct TCase {
    const char* name;
    std::string actual;
    std::string expected;
  };
  // Ids are given in write order: the outer record is 1 and its nested source is 2; every object
  // also writes FRefCount 0.
  const std::string searchLine =
      R"({"type":"DataModule.Types.TURL","id":1,"fields":{"FURL":"http:\/\/a.test\/","FText":"t","FSource":{"type":"SearchEngine.TSearchResultURL","id":2,"fields":{"FURL":"http:\/\/a.test\/","FLinkText":"t","FKeyword":"kw","FSearchEngineType":"set_Baidu","FRefCount":0}},"FDepth":0,"FRefCount":0}})";
  // Nested objects are numbered depth-first: in DigResult the item is 2, the URL 3, its source 4
  // and the detail 5, and FItem is written before FURL. A missing source or item is written as
  // null.
  const TCase cases[] = {
      {"SearchSeed", seed.ToJsonStr(), searchLine},
      {"InitOrigin", TURL("http://a.test/x", "", init, 3).ToJsonStr(),
       R"({"type":"DataModule.Types.TURL","id":1,"fields":{"FURL":"http:\/\/a.test\/x","FText":"","FSource":{"type":"FromURL.Types.TInitURL","id":2,"fields":{"FDomain":"a.test","FRefCount":0}},"FDepth":3,"FRefCount":0}})"},
      {"NoSource", TURL("u", "", nullptr, -1).ToJsonStr(),
       R"({"type":"DataModule.Types.TURL","id":1,"fields":{"FURL":"u","FText":"","FSource":null,"FDepth":-1,"FRefCount":0}})"},
      {"Page", THTMLPage(seed, "<p>").ToJsonStr(),
       R"({"type":"DataModule.Types.THTMLPage","id":1,"fields":{"FURL":{"type":"DataModule.Types.TURL","id":2,"fields":{"FURL":"http:\/\/a.test\/","FText":"t","FSource":{"type":"SearchEngine.TSearchResultURL","id":3,"fields":{"FURL":"http:\/\/a.test\/","FLinkText":"t","FKeyword":"kw","FSearchEngineType":"set_Baidu","FRefCount":0}},"FDepth":0,"FRefCount":0}},"FContent":"<p>","FRefCount":0}})"},
      {"EmptyPage", THTMLPage().ToJsonStr(),
       R"({"type":"DataModule.Types.THTMLPage","id":1,"fields":{"FURL":{"type":"DataModule.Types.TURL","id":2,"fields":{"FURL":"","FText":"","FSource":null,"FDepth":0,"FRefCount":0}},"FContent":"","FRefCount":0}})"},
      {"Detail", THTMLPageDetail("T").ToJsonStr(), R"({"type":"DataModule.Types.THTMLPageDetail","id":1,"fields":{"FTitle":"T","FRefCount":0}})"},
      {"DigResult", result.ToJsonStr(),
       R"({"type":"DataModule.Types.TDigResult","id":1,"fields":{"FItem":{"type":"DataProcess.PageAnalyse.Types.TEmailData","id":2,"fields":{"FEmail":"x@a.test","FRefCount":0}},"FURL":{"type":"DataModule.Types.TURL","id":3,"fields":{"FURL":"http:\/\/a.test\/c","FText":"","FSource":{"type":"FromURL.Types.TInitURL","id":4,"fields":{"FDomain":"a.test","FRefCount":0}},"FDepth":2,"FRefCount":0}},"FHTMLPageDetail":{"type":"DataModule.Types.THTMLPageDetail","id":5,"fields":{"FTitle":"Title","FRefCount":0}},"FRefCount":0}})"},
      {"DigResultWithoutItem", TDigResult().ToJsonStr(),
       R"({"type":"DataModule.Types.TDigResult","id":1,"fields":{"FItem":null,"FURL":{"type":"DataModule.Types.TURL","id":2,"fields":{"FURL":"","FText":"","FSource":null,"FDepth":0,"FRefCount":0}},"FHTMLPageDetail":{"type":"DataModule.Types.THTMLPageDetail","id":3,"fields":{"FTitle":"","FRefCount":0}},"FRefCount":0}})"},
      {"MultiFields", fields.ToJsonStr(),
       R"({"type":"DataProcess.PageAnalyse.Types.TMultiFieldsData","id":1,"fields":{"FTitles":["Name","Phone"],"FValues":["ACME","1\/2"],"FRefCount":0}})"},
      {"EmptyMultiFields", TMultiFieldsData().ToJsonStr(),
       R"({"type":"DataProcess.PageAnalyse.Types.TMultiFieldsData","id":1,"fields":{"FTitles":[],"FValues":[],"FRefCount":0}})"},
  };
  // The case name is streamed into each failure so a mismatch shows which record it came from.
  for (const auto& c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.name;

  // Ids restart for every record: the same record written twice gives the same text.
  EXPECT_EQ(seed.ToJsonStr(), searchLine);
  // AppendJsonStr adds to the end of the string with no separator or newline, so the two records
  // follow each other directly.
  std::string appended;
  TTypeHelper::AppendJsonStr(appended, seed);
  TTypeHelper::AppendJsonStr(appended, seed);
  EXPECT_EQ(appended, searchLine + searchLine);
}

// ---- Round trips -------------------------------------------------------------------------------------------

TEST_F(RecordsTest, StringsRoundTripOnOneLine) {
  // Each case gives the raw text and the exact form it must take inside the written line.
  struct TCase {
    const char* name;
    std::string text;
    std::string escaped; // how the text appears inside the line
  };
  // Quote, backslash, slash, CR, LF, tab, backspace and form feed are escaped; other control
  // bytes, NUL included, and UTF-8 bytes are written raw.
  const TCase cases[] = {
      {"Quote", "a\"b", "a\\\"b"},
      {"Backslash", "a\\b", "a\\\\b"},
      {"Solidus", "a/b", "a\\/b"},
      {"CrLf", "a\r\nb", "a\\r\\nb"},
      {"Tab", "a\tb", "a\\tb"},
      {"Backspace", "a\bb", "a\\bb"},
      {"FormFeed", "a\fb", "a\\fb"},
      {"RawControl01", std::string("a\x01" "b"), std::string("a\x01" "b")},
      {"RawVerticalTab", "a\vb", "a\vb"},
      {"RawNul", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"Emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"Empty", "", ""},
  };
  for (const auto& c : cases) {
    // The same text goes into every string field of the origin, the URL and the page, so each one
    // is checked both ways.
    const TTestSearchOrigin origin(c.text, c.text, c.text, "set_Bing");
    const THTMLPage page(TURL(c.text, c.text, origin, 7), c.text);
    const std::string line = page.ToJsonStr();
    // A raw CR or LF would split one record across two lines of a file, so neither may appear.
    EXPECT_EQ(line.find('\n'), std::string::npos) << c.name;
    EXPECT_EQ(line.find('\r'), std::string::npos) << c.name;
    // Looking for the whole quoted FContent member checks the exact escaped form, not just that
    // the text is present somewhere.
    EXPECT_NE(line.find("\"FContent\":\"" + c.escaped + "\""), std::string::npos) << c.name;

    const auto back = TTypeHelper::FromJsonStr<THTMLPage>(line);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->Content(), c.text) << c.name;
    EXPECT_EQ(back->URL().URL(), c.text) << c.name;
    EXPECT_EQ(back->URL().Text(), c.text) << c.name;
    EXPECT_EQ(back->Depth(), 7) << c.name;
    const auto* backOrigin = dynamic_cast<const TTestSearchOrigin*>(back->URL().Source());
    ASSERT_NE(backOrigin, nullptr) << c.name;
    EXPECT_EQ(backOrigin->Keyword(), c.text) << c.name;
    EXPECT_EQ(back->ToJsonStr(), line) << c.name; // byte-exact
  }
}

// Covers both item kinds inside TDigResult, plus each record class read on its own through
// CreateFromJsonStr.
TEST_F(RecordsTest, EveryRecordClassRoundTrips) {
  TDigResult email(SearchSeed("http://a.test/"), THTMLPageDetail("T/1"));
  email.SetItem(TEmailData("x@a.test"));
  TMultiFieldsData fields({"A", "B"});
  // A multi-byte UTF-8 value and one holding a quote and a slash exercise both raw and escaped
  // output.
  fields.SetValues({"\xE4\xB8\xAD", "v\"/"});
  TDigResult multi(TURL("u", "t", TTestInitOrigin("h"), 1), THTMLPageDetail());
  multi.SetItem(fields);

  for (const TDigResult* result : {&email, &multi}) {
    const std::string line = result->ToJsonStr();
    // CreateFromJsonStr is called on a default-made instance and returns a new object built from
    // the line.
    const auto back = TDigResult().CreateFromJsonStr(line);
    EXPECT_EQ(back->ToJsonStr(), line);
    // The key and the item's values must survive the trip as well as the text itself.
    EXPECT_EQ(back->GetStringValue(), result->GetStringValue());
    EXPECT_EQ(back->Item()->GetValues(), result->Item()->GetValues());
  }
  EXPECT_EQ(THTMLPageDetail().CreateFromJsonStr(THTMLPageDetail("x").ToJsonStr())->Title(), "x");
  EXPECT_EQ(TEmailData().CreateFromJsonStr(TEmailData("e@x").ToJsonStr())->GetStringValue(), "e@x");
  EXPECT_EQ(TMultiFieldsData().CreateFromJsonStr(fields.ToJsonStr())->ToJsonStr(), fields.ToJsonStr());
}

// ---- Reading -----------------------------------------------------------------------------------------------

TEST_F(RecordsTest, ReadErrors) {
  // A valid page line, used whole as a wrong-type case and cut in half as a torn one.
  const std::string page = THTMLPage(SearchSeed("http://a/"), "x").ToJsonStr();
  struct TCase {
    const char* name;
    std::string text;
  };
  // Every case must throw TGraphReadError rather than give a partly filled TURL.
  const TCase cases[] = {
      {"NotJson", "hello"},
      {"TornLine", page.substr(0, page.size() / 2)},
      {"TopLevelArray", "[1,2]"},
      {"TopLevelString", "\"x\""},
      {"NoType", R"({"id":1,"fields":{}})"},
      {"PageReadAsURL", page},
      {"Ref", R"({"type":"DataModule.Types.TURL","ref":1})"},
      {"FieldsNotObject", R"({"type":"DataModule.Types.TURL","id":1,"fields":[]})"},
      {"SourceOfResultKind",
       R"({"type":"DataModule.Types.TURL","id":1,"fields":{"FSource":{"type":"DataProcess.PageAnalyse.Types.TEmailData","id":2,"fields":{}}}})"},
      {"SourceOfRecordKind", R"({"type":"DataModule.Types.TURL","id":1,"fields":{"FSource":{"type":"DataModule.Types.TURL","fields":{}}}})"},
      {"SourceUnknownKind", R"({"type":"DataModule.Types.TURL","id":1,"fields":{"FSource":{"type":"System.TObject","fields":{}}}})"},
      {"SourceBadEnum",
       R"({"type":"DataModule.Types.TURL","id":1,"fields":{"FSource":{"type":"SearchEngine.TSearchResultURL","fields":{"FSearchEngineType":"nope"}}}})"},
      {"DepthNotNumber", R"({"type":"DataModule.Types.TURL","id":1,"fields":{"FDepth":"1"}})"},
      {"DepthTooLarge", R"({"type":"DataModule.Types.TURL","id":1,"fields":{"FDepth":4294967296}})"},
      {"URLNotString", R"({"type":"DataModule.Types.TURL","id":1,"fields":{"FURL":5}})"},
  };
  for (const auto& c : cases)
    EXPECT_THROW(TTypeHelper::FromJsonStr<TURL>(c.text), TGraphReadError) << c.name;

  // The nested fields of TDigResult are each checked for their own kind, and multi-field data is
  // checked while being read.
  const TCase resultCases[] = {
      {"ItemOfURLKind", R"({"type":"DataModule.Types.TDigResult","fields":{"FItem":{"type":"DataModule.Types.TURL","fields":{}}}})"},
      {"URLOfPageKind", R"({"type":"DataModule.Types.TDigResult","fields":{"FURL":{"type":"DataModule.Types.THTMLPage","fields":{}}}})"},
      {"DetailOfURLKind",
       R"({"type":"DataModule.Types.TDigResult","fields":{"FHTMLPageDetail":{"type":"DataModule.Types.TURL","fields":{}}}})"},
      {"ValuesCountDiffers",
       R"({"type":"DataModule.Types.TDigResult","fields":{"FItem":{"type":"DataProcess.PageAnalyse.Types.TMultiFieldsData","fields":{"FTitles":["a"],"FValues":[]}}}})"},
      {"TitlesNotStrings",
       R"({"type":"DataModule.Types.TDigResult","fields":{"FItem":{"type":"DataProcess.PageAnalyse.Types.TMultiFieldsData","fields":{"FTitles":[1],"FValues":["a"]}}}})"},
  };
  for (const auto& c : resultCases)
    EXPECT_THROW(TTypeHelper::FromJsonStr<TDigResult>(c.text), TGraphReadError) << c.name;
}

TEST_F(RecordsTest, ReadsTolerantly) {
  // Raw control characters inside strings (a vertical tab, a raw line feed from a hand-edited file).
  auto url = TTypeHelper::FromJsonStr<TURL>("{\"type\":\"DataModule.Types.TURL\",\"id\":1,\"fields\":{\"FURL\":\"a\x0B\x01\",\"FText\":\"x\ny\"}}");
  // Raw control bytes inside a string are kept as they are rather than rejected.
  EXPECT_EQ(url->URL(), "a\x0B\x01");
  EXPECT_EQ(url->Text(), "x\ny");

  // Invalid UTF-8 becomes U+FFFD.
  url = TTypeHelper::FromJsonStr<TURL>("{\"type\":\"DataModule.Types.TURL\",\"fields\":{\"FURL\":\"a\xFF" "b\xC3\"}}");
  // Both the stray 0xFF and the cut-off 0xC3 at the end of the string are each replaced by the
  // three UTF-8 bytes of U+FFFD.
  EXPECT_EQ(url->URL(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");

  // \u escapes, surrogate pairs included, although the writer never makes them.
  url = TTypeHelper::FromJsonStr<TURL>(R"({"type":"DataModule.Types.TURL","fields":{"FURL":"\u4E2D\ud83d\ude00\u0041"}})");
  // A surrogate pair is joined into one four-byte UTF-8 character, not two three-byte halves.
  EXPECT_EQ(url->URL(), "\xE4\xB8\xAD\xF0\x9F\x98\x80" "A");

  // Unknown members are ignored, missing ones keep their defaults, "id" and "FRefCount" do not matter.
  url = TTypeHelper::FromJsonStr<TURL>(R"({"type":"DataModule.Types.TURL","id":9,"extra":[1],"fields":{"FDepth":4,"FNew":{"a":1},"FRefCount":3}})");
  // FURL and FSource were absent and keep their defaults, while FDepth 4 is taken and FRefCount 3
  // is ignored.
  EXPECT_EQ(url->URL(), "");
  EXPECT_EQ(url->Source(), nullptr);
  EXPECT_EQ(url->Depth(), 4);

  // Blanks between tokens are fine.
  url = TTypeHelper::FromJsonStr<TURL>("{ \"type\" : \"DataModule.Types.TURL\",\n\t\"fields\" : { \"FURL\" : \"u\" } }");
  EXPECT_EQ(url->URL(), "u");
}

// A page record's strings are long and full of escapes (every "/" of its HTML is one): reading them is
// linear. Reading a quadratic way, these took minutes; each shape is checked by what it gives.
TEST_F(RecordsTest, LongStringsFullOfEscapesReadWhole) {
  // Each shape pairs a long escaped string with the text it must read as.
  struct TShape {
    const char* Name;
    std::string Escaped; // as written in the line
    std::string Text;    // as read
  };
  // The first two shapes start empty and are filled by the loops below.
  std::vector<TShape> shapes = {{"8 MB of escaped quotes and slashes, the closing quote far away", "", ""},
                                {"4 M \\u escapes", "", ""},
                                {"a long plain run, then escaped quotes and line breaks", std::string(1 << 20, 'x'), std::string(1 << 20, 'x')}};
  // 2^19 repeats of an escaped HTML fragment, each with an escaped quote and slash.
  for (int i = 0; i < 1 << 19; ++i) {
    shapes[0].Escaped += "<a href=\\\"x\\/";
    shapes[0].Text += "<a href=\"x/";
  }
  for (int i = 0; i < 4 << 20; ++i) {
    shapes[1].Escaped += (i % 2) ? "\\u4e2d" : "\\u0041";
    shapes[1].Text += (i % 2) ? "\xE4\xB8\xAD" : "A";
  }
  // 2^18 escaped quote and newline pairs after the 1 MiB run of plain "x".
  for (int i = 0; i < 1 << 18; ++i) {
    shapes[2].Escaped += "\\\"\\n";
    shapes[2].Text += "\"\n";
  }
  for (const TShape& shape : shapes) {
    // The long string sits between FURL and FDepth, so the reader must also resume correctly after
    // it ends.
    const auto url = TTypeHelper::FromJsonStr<TURL>(R"({"type":"DataModule.Types.TURL","fields":{"FURL":"u","FText":")" + shape.Escaped +
                                                    R"(","FDepth":2}})");
    EXPECT_EQ(url->URL(), "u") << shape.Name;
    // Comparing with == inside EXPECT_TRUE stops gtest from printing both multi-megabyte strings
    // if they differ.
    EXPECT_TRUE(url->Text() == shape.Text) << shape.Name;
    EXPECT_EQ(url->Depth(), 2) << shape.Name;
  }
}

// ---- Keys, clones, values ----------------------------------------------------------------------------------

TEST_F(RecordsTest, Keys) {
  // Builds multi-field data with one title "t" per value and returns its key.
  const auto multi = [](std::vector<std::string> values) {
    TMultiFieldsData data(std::vector<std::string>(values.size(), "t"));
    data.SetValues(std::move(values));
    return data.GetStringValue();
  };
  // An empty value adds nothing to the key, whichever position it is in.
  EXPECT_EQ(multi({"x", ""}), "x");
  EXPECT_EQ(multi({"", "x"}), "x");
  // The values are joined without a separator, as the stored key always was.
  EXPECT_EQ(multi({"ab", "c"}), multi({"a", "bc"}));
  // A page's key is its whole content, not its URL.
  EXPECT_EQ(THTMLPage(TURL(), "<html>whole</html>").GetStringValue(), "<html>whole</html>");
  // The URL key keeps letter case as given.
  EXPECT_EQ(SearchSeed("http://A.test/X").GetStringValue(), "http://A.test/X");
  TDigResult result;
  // A result with no item has an empty key; once an item is set, the key is the item's key.
  EXPECT_EQ(result.GetStringValue(), "");
  result.SetItem(TEmailData("Me@x"));
  EXPECT_EQ(result.GetStringValue(), "Me@x");
}

TEST_F(RecordsTest, MultiFieldsValuesMustMatchTitles) {
  TMultiFieldsData data({"a", "b"});
  // The constructor fills one empty value per title.
  EXPECT_EQ(data.GetValues(), (std::vector<std::string>{"", ""}));
  try {
    // One value for two titles must throw TAssertionError.
    data.SetValues({"1"});
    FAIL() << "no assertion";
  } catch (const TAssertionError& e) {
    EXPECT_STREQ(e.what(), "Must same size");
  }
  // The failed SetValues left the earlier values untouched.
  EXPECT_EQ(data.GetValues(), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(TEmailData("e").GetTitles(), std::vector<std::string>{"Email"});
}

TEST_F(RecordsTest, ClonesOwnTheirParts) {
  // Alive counts live TTestSearchOrigin objects; it must return to this number once the clone is
  // freed.
  const int before = TTestSearchOrigin::Alive.load();
  std::unique_ptr<TDigResult> clone;
  {
    TDigResult original(SearchSeed("http://a/", "text", 2), THTMLPageDetail("T"));
    original.SetItem(TEmailData("e@a"));
    clone = original.CreateClone();
    // Different pointers show the clone made its own source and item rather than sharing the
    // original's.
    EXPECT_NE(clone->URL().Source(), original.URL().Source());
    EXPECT_NE(clone->Item(), original.Item());
  }
  // The original is gone here, so these reads prove the clone's parts outlive it.
  EXPECT_EQ(clone->URL().URL(), "http://a/");
  EXPECT_EQ(clone->Depth(), 2);
  EXPECT_EQ(clone->Title(), "T");
  EXPECT_EQ(clone->GetStringValue(), "e@a");
  // "kw" is the keyword SearchSeed gives its origin, and it survives cloning.
  EXPECT_EQ(dynamic_cast<const TTestSearchOrigin*>(clone->URL().Source())->Keyword(), "kw");
  clone.reset();
  EXPECT_EQ(TTestSearchOrigin::Alive.load(), before);

  // A constructor keeps its own copy of the origin it is given.
  auto origin = std::make_unique<TTestSearchOrigin>("u", "l", "k", "set_So");
  // The origin is destroyed right after construction; the URL must still hold its own copy of the
  // values.
  const TURL url("u", "t", *origin, 0);
  origin.reset();
  EXPECT_EQ(url.Source()->GetValues(), (std::vector<std::string>{"k", "set_So"}));
  TURL assigned;
  // Copy assignment also copies the source instead of sharing it, and writes the same line.
  assigned = url;
  EXPECT_NE(assigned.Source(), url.Source());
  EXPECT_EQ(assigned.ToJsonStr(), url.ToJsonStr());
}

// ---- Registry and enumerations ------------------------------------------------------------------------------

TEST_F(RecordsTest, OriginKindRegistry) {
  // Origin kinds are looked up by their full type name.
  const TSourceDataType* search = FindSourceDataType("SearchEngine.TSearchResultURL");
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->GetTitles(), (std::vector<std::string>{"Keyword", "Engine"}));
  // IsKindOf separates the search origin type from the init origin type.
  EXPECT_TRUE(search->IsKindOf(TTestSearchOrigin()));
  EXPECT_FALSE(search->IsKindOf(TTestInitOrigin()));
  // Registering again keeps the first descriptor.
  EXPECT_EQ(&RegisterSourceDataType("SearchEngine.TSearchResultURL", [] { return std::make_unique<TTestInitOrigin>(); }), search);
  // An unregistered name gives null rather than throwing.
  EXPECT_EQ(FindSourceDataType("SearchEngine.Nothing"), nullptr);
  // A record type name cannot be registered as an origin kind.
  EXPECT_THROW(RegisterSourceDataType("DataModule.Types.TURL", [] { return std::make_unique<TTestInitOrigin>(); }), TAssertionError);
  // A name with no "Unit." part before the type is refused, as is a null factory.
  EXPECT_THROW(RegisterSourceDataType("TNoUnit", [] { return std::make_unique<TTestInitOrigin>(); }), TAssertionError);
  EXPECT_THROW(RegisterSourceDataType("Unit.TNoFactory", nullptr), TAssertionError);
}

TEST(RecordEnums, ValueNames) {
  EXPECT_STREQ(EnumName(mt_URLFilter), "mt_URLFilter");
  EXPECT_STREQ(EnumName(mt_PageAnalyse), "mt_PageAnalyse");
  EXPECT_STREQ(EnumName(dct_OriginalURL), "dct_OriginalURL");
  EXPECT_STREQ(EnumName(dct_Page), "dct_Page");
  EXPECT_STREQ(EnumName(ms_Unknown), "ms_Unknown");
  EXPECT_STREQ(EnumName(ms_Stopped), "ms_Stopped");
  // A value outside the enumeration gives an empty name.
  EXPECT_STREQ(EnumName(static_cast<TModuleStatus>(7)), "");
  TModuleStatus status = ms_Unknown;
  // TryEnumValue returns true and sets the variable only for an exact value name.
  EXPECT_TRUE(TryEnumValue("ms_StartProcessing", status));
  EXPECT_EQ(status, ms_StartProcessing);
  EXPECT_FALSE(TryEnumValue("ms_Started", status));
  TDataCacheType cacheType = dct_OriginalURL;
  EXPECT_TRUE(TryEnumValue("dct_URL", cacheType));
  EXPECT_EQ(cacheType, dct_URL);
  TModuleType moduleType = mt_URLFilter;
  EXPECT_TRUE(TryEnumValue("mt_DownloadPage", moduleType));
  EXPECT_EQ(moduleType, mt_DownloadPage);
}

TEST_F(RecordsTest, ConverterIsReentrant) {
  const std::string expected = THTMLPage(SearchSeed("http://a.test/p"), "<b>x</b>").ToJsonStr();
  std::vector<std::thread> threads;
  // Atomic, because all the workers increment it at the same time.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        const auto page = TTypeHelper::FromJsonStr<THTMLPage>(expected);
        if (page->ToJsonStr() != expected)
          ++mismatches;
      }
    });
  }
  // All threads are joined before the count is read, so every increment has been made.
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
