// The start-URL origin, the seed made from a start-URL line and the run parameters of a site-scan task
// with their "param.json".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DataModule.DataCache.h"
#include "FromURL.Task.h"
#include "FromURL.Task.Param.h"
#include "FromURL.Types.h"
#include "TestSupport.h"
#include "Utils.OwnFile.h"

namespace {

const std::string BOM = "\xEF\xBB\xBF";

TFromURLTaskRunParam SampleParam() {
  TFromURLTaskRunParam param;
  param.URLFilterParam().SetExcludeKeywords({"logout"});
  param.URLFilterParam().SetIncludeKeywords({"contact", "联系"});
  param.URLFilterParam().SetEnabledIncludeKeywords(true);
  param.DownloadPageParam().SetThreadCount(4);
  param.DownloadPageParam().SetDelay(1);
  param.DownloadPageParam().SetNetTimeOut(15000);
  param.DownloadPageParam().SetNetProxy(TNetProxyItem("10.0.0.1", 8080, "", "", pt_Socks5));
  param.DownloadPageParam().SetUserAgent("Agent/1.0");
  param.PageAnalyseParam().SetScanMaxDepth(2);
  param.PageAnalyseParam().SetExcludeHrefs({"\\.pdf$"});
  param.PageAnalyseParam().SetExtractMore(true);
  param.PageAnalyseParam().SetMaxLinkInPage(200);
  // Empty lines and blanks are kept as typed.
  param.SetInitURLs({"http://a.example/", "", "  b.example/路径 ", ""});
  param.SetCurrentLine(1);
  return param;
}

TEST(InitURLTest, ColumnsCloneAndTextForms) {
  const TInitURL origin("shop.example.cn");
  EXPECT_EQ(origin.GetTitles(), std::vector<std::string>{"域名"});
  EXPECT_EQ(origin.GetValues(), std::vector<std::string>{"shop.example.cn"});
  const auto clone = origin.CreateClone();
  ASSERT_NE(clone.get(), &origin);
  EXPECT_EQ(dynamic_cast<const TInitURL&>(*clone), origin);

  EXPECT_EQ(TInitURL("a\"b").ToJsonStr(), "{\"Domain\":\"a\\\"b\"}");
  for (const char* text : {"{\"Domain\":\"x.cn\"}", "{\"domain\":\"x.cn\",\"other\":1}"})
    EXPECT_EQ(dynamic_cast<const TInitURL&>(*origin.CreateFromJsonStr(text)).Domain(), "x.cn") << text;
  for (const char* text : {"[]", "x", "{\"Domain\":5}"})
    EXPECT_THROW(origin.CreateFromJsonStr(text), std::invalid_argument) << text;
}

// A queue line written with the start-URL origin reads back with it: the kind is registered with the
// record types as soon as the library is linked.
TEST(InitURLTest, CacheLinesCarryTheOrigin) {
  ASSERT_EQ(FindSourceDataType(TInitURL::TypeName), &TInitURL::SourceDataType());
  const TURL url("http://x.cn/", "", TInitURL("x.cn"), 0);
  const std::string line = url.ToJsonStr();
  EXPECT_NE(line.find("\"FromURL.Types.TInitURL\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"FDomain\":\"x.cn\""), std::string::npos) << line;
  const auto back = TTypeHelper::FromJsonStr<TURL>(line);
  ASSERT_NE(back->Source(), nullptr);
  EXPECT_EQ(dynamic_cast<const TInitURL&>(*back->Source()).Domain(), "x.cn");

  TTempDir dir;
  WriteFileBytes(dir.Path() / "URLData.cache", BOM + line + "\r\n");
  auto cache = TDataCache<TURL>::Create((dir.Path() / "URLData.cache").string(), "");
  cache->InitCache();
  EXPECT_EQ(cache->DataCount(), 1);
}

TEST(CreateInitURLTest, LinesToSeeds) {
  struct TCase {
    std::string Line;
    std::string URL; // "" when no seed
    std::string Host;
  };
  const std::vector<TCase> cases = {
      {"example.com", "http://example.com/", "example.com"},
      {"https://a.b/x", "https://a.b/x", "a.b"},
      {"http://a.b/x?q=1", "http://a.b/x?q=1", "a.b"},
      // A bare host that merely begins with the letters "http" still gets a scheme.
      {"httpbin.org", "http://httpbin.org/", "httpbin.org"},
      {"http-shop.cn/index.html", "http://http-shop.cn/index.html", "http-shop.cn"},
      // A scheme in capitals is a scheme; it is written in lower case.
      {"HTTP://X.COM", "http://X.COM/", "x.com"},
      {"Https://Y.cn/", "https://Y.cn/", "y.cn"},
      // Blanks around a pasted line do not spoil it.
      {" a.com", "http://a.com/", "a.com"},
      // The seed names a page: no fragment, an empty path is "/".
      {"a.com#top", "http://a.com/", "a.com"},
      {"https://a.com/p.html#x", "https://a.com/p.html", "a.com"},
      {"\tb.com/p \r", "http://b.com/p", "b.com"},
      {"", "", ""},
      {"   ", "", ""},
      {"http://", "", ""},
  };
  for (const auto& c : cases) {
    const auto seed = TFromURLTask::CreateInitURL(c.Line);
    if (c.URL.empty()) {
      EXPECT_EQ(seed, nullptr) << "[" << c.Line << "]";
      continue;
    }
    ASSERT_NE(seed, nullptr) << "[" << c.Line << "]";
    EXPECT_EQ(seed->URL(), c.URL) << c.Line;
    EXPECT_EQ(seed->Depth(), 0);
    EXPECT_EQ(seed->Text(), "");
    const auto* origin = dynamic_cast<const TInitURL*>(seed->Source());
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(origin->Domain(), c.Host) << c.Line;
  }
}

TEST(FromURLTaskRunParamTest, GoldenFile) {
  TTempDir dir;
  const std::string file = (dir.Path() / "param.json").string();
  SampleParam().SaveToJsonFile(file);
  EXPECT_EQ(ReadFileBytes(file), ReadFileBytes(TestDataDir() / "fromurl" / "param.json"));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Read, then write again: the same bytes.
  const auto back = TFromURLTaskRunParam::CreateFromJsonFile(file);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*back, SampleParam());
  back->SaveToJsonFile(file);
  EXPECT_EQ(ReadFileBytes(file), ReadFileBytes(TestDataDir() / "fromurl" / "param.json"));
}

TEST(FromURLTaskRunParamTest, ReadingFiles) {
  TTempDir dir;
  const std::string file = (dir.Path() / "param.json").string();
  EXPECT_EQ(TFromURLTaskRunParam::CreateFromJsonFile(file), nullptr); // missing
  // The program never writes an empty file, nor one without every part (see the registry's tests).
  for (const std::string& text : std::vector<std::string>{"", BOM, BOM + " \r\n", "null", BOM + "null", "{}", "[1]", "\"text\"", "12",
                                                          "{\"initURLs\":", "garbage"}) {
    WriteFileBytes(file, text);
    EXPECT_THROW(TFromURLTaskRunParam::CreateFromJsonFile(file), TJsonConversionError) << "[" << text << "]";
  }

  // Every part, with only some members in them: the others keep their defaults; unknown members are ignored.
  WriteFileBytes(file, BOM + R"({"initURLs":["a.cn","","b.cn"],"currentLine":0,"uRLFilterParam":{},"pageAnalyseParam":{},)"
                             R"("downloadPageParam":{"threadCount":3,"later":1},"extra":true})");
  const auto param = TFromURLTaskRunParam::CreateFromJsonFile(file);
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->InitURLs(), (std::vector<std::string>{"a.cn", "", "b.cn"}));
  EXPECT_EQ(param->CurrentLine(), 0);
  EXPECT_EQ(param->DownloadPageParam().ThreadCount(), 3);
  EXPECT_EQ(param->DownloadPageParam().NetTimeOut(), TDownloadPageParam().NetTimeOut());
  EXPECT_EQ(param->URLFilterParam(), TURLFilterParam());
  EXPECT_EQ(param->PageAnalyseParam(), TPageAnalyseParam());
}

// A value the parameters would not take is never turned silently into its default: the file does not
// read, and the error names the value.
TEST(FromURLTaskRunParamTest, AValueOfTheWrongTypeIsNamed) {
  TTempDir dir;
  const std::string file = (dir.Path() / "param.json").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"uRLFilterParam":[1]})", R"("uRLFilterParam" is a list where an object belongs)"},
      {R"({"currentLine":"x"})", R"("currentLine" is a text where a whole number belongs)"},
      {R"({"downloadPageParam":{"threadCount":null}})", R"("downloadPageParam.threadCount" is null where a whole number belongs)"},
      {R"({"pageAnalyseParam":{"scanMaxDepth":2.5}})", R"("pageAnalyseParam.scanMaxDepth" is a fraction where a whole number belongs)"},
      {R"({"pageAnalyseParam":{"extractMore":"true"}})", R"("pageAnalyseParam.extractMore" is a text where true or false belongs)"},
      {R"({"initURLs":["a.cn",7]})", R"("initURLs" is a list of 2 values where 0 were taken)"},
      {R"({"pageAnalyseParam":{"pageAnalyseWhat":"paw_All"}})", R"("pageAnalyseParam.pageAnalyseWhat" holds "paw_All")"},
      {R"({"downloadPageParam":{"netProxy":["h","80","","","pt_HTTP"]}})", R"("downloadPageParam.netProxy[1]" is a text)"},
  };
  for (const auto& [text, named] : cases) {
    WriteFileBytes(file, text);
    try {
      TFromURLTaskRunParam::CreateFromJsonFile(file);
      ADD_FAILURE() << "read: " << text;
    } catch (const TJsonConversionError& e) {
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
  }
}

// A hand-edited line number can never point outside the list.
TEST(FromURLTaskRunParamTest, CurrentLineStaysInsideTheList) {
  TTempDir dir;
  const std::string file = (dir.Path() / "param.json").string();
  const std::vector<std::pair<std::string, int>> cases = {{"-1", 0}, {"0", 0}, {"2", 2}, {"3", 3}, {"4", 3}, {"99999999999", 3}};
  for (const auto& [value, expected] : cases) {
    WriteFileBytes(file, R"({"uRLFilterParam":{},"downloadPageParam":{},"pageAnalyseParam":{},"initURLs":["a","b","c"],"currentLine":)" + value + "}");
    const auto param = TFromURLTaskRunParam::CreateFromJsonFile(file);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->CurrentLine(), expected) << value;
  }
}

} // namespace
