#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utils.Str.h"

namespace {

using TStrings = std::vector<std::string>;
const std::string Zhong = "\xE4\xB8\xAD";    // U+4E2D
const std::string Grin = "\xF0\x9F\x98\x80"; // U+1F600

TEST(QoroStrTest, IsNumber) {
  struct TCase {
    std::string text;
    bool number;
  } cases[] = {
      {" 42 ", true},          {"\t42\r\n", true},      {"4.2", false},         {"$1F", true},
      {"$1f", true},           {"x1F", true},           {"X1F", true},          {"0x50", true},
      {"0X50", true},          {"-5", true},            {"+5", true},           {"-$1F", true},
      {"", false},             {"   ", false},          {"-", false},           {"$", false},
      {"0x", false},           {"1F", false},           {"4 2", false},         {"- 5", false},
      {"2147483647", true},    {"2147483648", false},   {"-2147483648", true},  {"-2147483649", false},
      {"$7FFFFFFF", true},     {"-$80000000", true},    {"$80000000", false},   {"$FFFFFFFF", false},
      {"99999999999999999999", false}, {"000000000000000000042", true}, {"\xEF\xBC\x91", false}, // full-width 1
  };
  for (const TCase& c : cases)
    EXPECT_EQ(QoroStr::IsNumber(c.text), c.number) << "\"" << c.text << "\"";
}

TEST(QoroStrTest, RemoveCharactersCountsWholeCodePoints) {
  EXPECT_EQ(QoroStr::RemoveBeginChars("http://x", 7), "x");
  EXPECT_EQ(QoroStr::RemoveBeginChars("abc", 5), "");
  EXPECT_EQ(QoroStr::RemoveBeginChars("abc", 0), "abc");
  EXPECT_EQ(QoroStr::RemoveBeginChars(Zhong + Grin + "a", 2), "a");
  EXPECT_EQ(QoroStr::RemoveFirstChar("/path"), "path");
  EXPECT_EQ(QoroStr::RemoveFirstChar(Zhong + "b"), "b");
  EXPECT_EQ(QoroStr::RemoveFirstChar(""), "");
  EXPECT_EQ(QoroStr::RemoveLastChar("path/"), "path");
  EXPECT_EQ(QoroStr::RemoveLastChar("a" + Grin), "a"); // the whole character, never half of it
  EXPECT_EQ(QoroStr::RemoveLastChar("a" + Zhong), "a");
  EXPECT_EQ(QoroStr::RemoveLastChar(""), "");
  EXPECT_EQ(QoroStr::RemoveFirstAndLastChar("\"quoted\""), "quoted");
  EXPECT_EQ(QoroStr::RemoveFirstAndLastChar("ab"), "");
  EXPECT_EQ(QoroStr::RemoveFirstAndLastChar("a"), "");
  EXPECT_EQ(QoroStr::RemoveFirstAndLastChar(Zhong + "x" + Zhong), "x");
}

TEST(QoroStrTest, RemoveLastStr) {
  EXPECT_EQ(QoroStr::RemoveLastStr("folder/", "/"), "folder");
  EXPECT_EQ(QoroStr::RemoveLastStr("name.TXT", ".txt"), "name.TXT"); // case-sensitive
  EXPECT_EQ(QoroStr::RemoveLastStr("abab", "ab"), "ab");             // only the one ending
  EXPECT_EQ(QoroStr::RemoveLastStr("ab", "xab"), "ab");
  EXPECT_EQ(QoroStr::RemoveLastStr("ab", ""), "ab");
  EXPECT_EQ(QoroStr::RemoveLastStr("ab", "ab"), "");
}

TEST(QoroStrTest, RemoveLettersFollowsTheLastSeparator) {
  EXPECT_EQ(QoroStr::RemoveLettersFollowsTheLastSeparator("http://h/a/", '/'), "http://h/a/");
  EXPECT_EQ(QoroStr::RemoveLettersFollowsTheLastSeparator("http://h/a/page.html", '/'), "http://h/a/");
  EXPECT_EQ(QoroStr::RemoveLettersFollowsTheLastSeparator("noseparator", '/'), "noseparator");
  EXPECT_EQ(QoroStr::RemoveLettersFollowsTheLastSeparator("", '/'), "");
  EXPECT_EQ(QoroStr::RemoveLettersFollowsTheLastSeparator("/" + Zhong, '/'), "/");
}

TEST(QoroStrTest, LineBreaksToBrAndBack) {
  const std::string stored = QoroStr::RepleceCRLFtoBR("a\r\nb\nc\rd");
  EXPECT_EQ(stored, "a<BR>b<BR>c<BR>d");
  EXPECT_EQ(QoroStr::RepleceBRToCRLF(stored), "a\r\nb\r\nc\r\nd");
  EXPECT_EQ(QoroStr::RepleceCRLFtoBR("a\n\rb"), "a<BR>b");           // LF CR is one break
  EXPECT_EQ(QoroStr::RepleceCRLFtoBR("a\r\n\r\nb"), "a<BR><BR>b");
  EXPECT_EQ(QoroStr::RepleceCRLFtoBR("\r\r\n\n"), "<BR><BR><BR>");     // CR LF first: CR, CR LF, LF
  EXPECT_EQ(QoroStr::RepleceBRToCRLF("x<br>y<Br>z<BR>"), "x\r\ny\r\nz\r\n");
  EXPECT_EQ(QoroStr::RepleceBRToCRLF("<br/> <b>"), "<br/> <b>");
}

TEST(QoroStrTest, SpliteStringWithNumber) {
  struct TCase {
    std::string text;
    TStrings runs;
  } cases[] = {
      {"page12of300", {"page", "12", "of", "300"}},
      {"ab12cd3", {"ab", "12", "cd", "3"}},
      {"12ab", {"12", "ab"}},
      {"", {}},
      {"007", {"007"}},
      {"http://h/list_" + Zhong + "5.html", {"http://h/list_" + Zhong, "5", ".html"}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(QoroStr::SpliteStringWithNumber(c.text), c.runs) << c.text;
}

TEST(QoroStrTest, SplitStrEx) {
  const std::string fullComma = "\xEF\xBC\x8C";
  const std::string fullSemicolon = "\xEF\xBC\x9B";
  struct TCase {
    std::string text;
    std::string separator;
    TStrings elements;
  } cases[] = {
      {"a,b" + fullComma + "c", ",", {"a", "b", "c"}},
      {"a;b" + fullSemicolon + "c", ";", {"a", "b", "c"}},
      {"a;b" + fullComma + "c", ";", {"a", "b" + fullComma + "c"}},
      {"\"x,y\",z", ",", {"x,y", "z"}},
      {"  \"quoted\"  , plain ", ",", {"quoted", "plain"}},
      {"a,,b", ",", {"a", "", "b"}},
      {",", ",", {"", ""}},
      {"", ",", {""}},
      {"\"", ",", {""}},             // a lone quote starts and ends with one
      {"a\"b,c\"d,e", ",", {"a\"b,c\"d", "e"}},
      {"a||b|c", "||", {"a", "b|c"}},
      {"\"open,never closed", ",", {"\"open,never closed"}},
      {"a,b", "", {"a,b"}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(QoroStr::SplitStrEx(c.text, c.separator), c.elements) << c.text << " / " << c.separator;
}

TEST(QoroStrTest, ReplaceAll) {
  EXPECT_EQ(QoroStr::ReplaceAll("aaa", "a", "aa"), "aaaaaa"); // replaced text is not searched again
  EXPECT_EQ(QoroStr::ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(QoroStr::ReplaceAll("aXa", "x", "-"), "aXa");
  EXPECT_EQ(QoroStr::ReplaceAllNoCase("aXaxa", "x", "-"), "a-a-a");
  EXPECT_EQ(QoroStr::ReplaceAllNoCase("&NBSP;&nbsp;", "&nbsp;", " "), "  ");
}

} // namespace
