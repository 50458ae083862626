#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "Utils.Encoding.h"

namespace {

const std::string Zhong = "\xE4\xB8\xAD";    // U+4E2D
const std::string Grin = "\xF0\x9F\x98\x80"; // U+1F600

TEST(QoroEncodingTest, HTMLDecode) {
  struct TCase {
    std::string html;
    std::string text;
  } cases[] = {
      {"a&amp;b&lt;c&gt;d&quot;e", "a&b<c>d\"e"},
      {"&AMP;&Lt;&QUOT;", "&AMP;&Lt;&QUOT;"},         // named references only in lower case
      {"&apos;&copy;&hellip;", "&apos;&copy;&hellip;"}, // other named references stay
      {"&#65;&#x42;&#x4e2d;&#X41;", "AB" + Zhong + "&#X41;"},
      {"&#128512;", Grin},
      {"&#x1F600;", Grin},
      {"a&nbsp;b&NBSP;c&Nbsp;d", "a b c d"},
      {"&amp;nbsp;", " "}, // the blank pass runs on the decoded text
      {"&#65", "&#65"},    // no closing ";"
      {"&#;&#x;&#abc;", "&#;&#x;&#abc;"},
      {"&#0;", "&#0;"},    // not a character: copied unchanged
      {"&#xD800;&#55296;", "&#xD800;&#55296;"}, // surrogates
      {"&#x110000;&#99999999999999999999;", "&#x110000;&#99999999999999999999;"},
      {"&&amp;&", "&&&"},
      {"", ""},
      {Zhong + "&lt;", Zhong + "<"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(QoroEncoding::HTMLDecode(c.html), c.text) << c.html;
}

TEST(QoroEncodingTest, JSONEncode) {
  struct TCase {
    std::string text;
    std::string json;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {Zhong, "\"\\u4E2D\""},
      {"\xC3\xA9", "\"\\u00E9\""},
      {Grin, "\"\\uD83D\\uDE00\""},
      {"http://a/b", "\"http:\\/\\/a\\/b\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1F\x00", 3), "\"\\u0001\\u001F\\u0000\""},
      {"\x7F~", "\"\x7F~\""}, // 127 itself is copied
      {"a\xFF" "b", "\"a\\uFFFDb\""}, // a byte that is not UTF-8 becomes the replacement character
  };
  for (const TCase& c : cases)
    EXPECT_EQ(QoroEncoding::JSONEncode(c.text), c.json) << c.text;

  std::string out = "prefix:";
  QoroEncoding::JSONEncodeTo(out, "/");
  EXPECT_EQ(out, "prefix:\"\\/\"");
}

TEST(QoroEncodingTest, JSONEncodeIsPureAsciiAndReadsBack) {
  const std::string text = "a/" + Zhong + Grin + "\"\\\r\n\x01 end";
  const std::string json = QoroEncoding::JSONEncode(text);
  for (const char c : json)
    EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), text);
  EXPECT_EQ(QoroEncoding::JSONDecode(json.substr(1, json.size() - 2)), text);
}

TEST(QoroEncodingTest, JSONDecode) {
  struct TCase {
    std::string body;
    std::string text;
  } cases[] = {
      {"\\u4E2D", Zhong},
      {"\\u4e2d", Zhong},
      {"\\uD83D\\uDE00", Grin},
      {"a\\/b\\\\c\\\"d\\n", "a/b\\c\"d\n"},
      {"plain " + Zhong, "plain " + Zhong},
      {"", ""},
      {"say \"hi\"", "say \"hi\""}, // an unescaped quote: unchanged
      {"lone \\ backslash", "lone \\ backslash"},
      {"\\uD800", "\\uD800"},       // a lone surrogate escape: unchanged
      {"\\x41", "\\x41"},
      {"bad\xFF", "bad\xFF"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(QoroEncoding::JSONDecode(c.body), c.text) << c.body;
}

} // namespace
