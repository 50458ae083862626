#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Utils.TextCodec.h"

using namespace TextCodec;

namespace {

const std::string Zhong = "\xE4\xB8\xAD";    // U+4E2D
const std::string Grin = "\xF0\x9F\x98\x80"; // U+1F600
const std::string Fffd = "\xEF\xBF\xBD";     // U+FFFD

TEST(TextCodecTest, StrictUtf8Validation) {
  struct TCase {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"Empty", "", true},
      {"Ascii", "plain text", true},
      {"TwoThreeFourBytes", "\xC3\xA9" + Zhong + Grin, true},
      {"LargestCodePoint", "\xF4\x8F\xBF\xBF", true},
      {"EmbeddedNul", std::string("a\0b", 3), true},
      {"LoneContinuation", "\x80", false},
      {"OverlongSlash", "\xC0\xAF", false},
      {"OverlongTwoByteLead", "\xC1\xBF", false},
      {"OverlongThreeBytes", "\xE0\x80\xAF", false},
      {"OverlongFourBytes", "\xF0\x80\x80\xAF", false},
      {"HighSurrogate", "\xED\xA0\x80", false},
      {"LowSurrogate", "\xED\xBF\xBF", false},
      {"AboveMaximum", "\xF4\x90\x80\x80", false},
      {"LeadF5", "\xF5\x80\x80\x80", false},
      {"TruncatedAtEnd", "ab\xE4\xB8", false},
      {"TruncatedFourBytes", "\xF0\x9F\x98", false},
      {"BadContinuation", "\xE4\x41\xAD", false},
      {"ByteFF", "\xFF", false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.name;
}

TEST(TextCodecTest, SanitizeReplacesEachBadByte) {
  EXPECT_EQ(SanitizeUtf8("ok" + Zhong), "ok" + Zhong);
  EXPECT_EQ(SanitizeUtf8("a\xFF" "b"), "a" + Fffd + "b");
  EXPECT_EQ(SanitizeUtf8("\xC0\xAF"), Fffd + Fffd);
  EXPECT_EQ(SanitizeUtf8("x\xE4\xB8"), "x" + Fffd + Fffd);
  EXPECT_TRUE(IsValidUtf8(SanitizeUtf8("\xED\xA0\x80\xF4\x90\x80\x80")));
}

TEST(TextCodecTest, AppendAndWalkCodePoints) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00E9', U'\u4E2D', U'\U0001F600', char32_t(0xD800), char32_t(0x110000)})
    AppendUtf8(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9" + Zhong + Grin + Fffd + Fffd); // surrogates and too-large values are replaced

  const std::string text = "A" + Zhong + "\xFF" + Grin;
  size_t pos = 0;
  EXPECT_EQ(NextCodePoint(text, pos), U'A');
  EXPECT_EQ(NextCodePoint(text, pos), U'\u4E2D');
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(NextCodePoint(text, pos), char32_t(0xFFFD)); // a bad byte: replacement, one byte on
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(NextCodePoint(text, pos), U'\U0001F600');
  EXPECT_EQ(pos, text.size());
}

TEST(TextCodecTest, Utf16BothByteOrders) {
  // "A", U+4E2D, U+1F600 as UTF-16 little- and big-endian.
  const std::string le("\x41\x00\x2D\x4E\x3D\xD8\x00\xDE", 8);
  const std::string be("\x00\x41\x4E\x2D\xD8\x3D\xDE\x00", 8);
  EXPECT_EQ(Utf16ToUtf8(le, false), "A" + Zhong + Grin);
  EXPECT_EQ(Utf16ToUtf8(be, true), "A" + Zhong + Grin);
  EXPECT_EQ(Utf16ToUtf8(std::string("\x3D\xD8\x41\x00", 4), false), Fffd + "A"); // lone high surrogate
  EXPECT_EQ(Utf16ToUtf8(std::string("\x00\xDE", 2), false), Fffd);               // lone low surrogate
  EXPECT_EQ(Utf16ToUtf8(std::string("\x41\x00\x42", 3), false), "A" + Fffd);     // odd last byte

  EXPECT_EQ(Utf8ToUtf16("A" + Zhong + Grin), (std::u16string{u'A', u'\u4E2D', char16_t(0xD83D), char16_t(0xDE00)}));
}

TEST(TextCodecTest, LegacyCodePageReplacesWhatItCannotRead) {
  EXPECT_EQ(LegacyCodePage(), "GB18030");
  EXPECT_EQ(LegacyToUtf8("\xD6\xD0\xCE\xC4"), Zhong + "\xE6\x96\x87"); // 中文
  // A lead byte followed by a byte that cannot continue it, and a lead byte cut off at the end.
  EXPECT_EQ(LegacyToUtf8("a\x81\x20" "b\xD6"), "a" + Fffd + " b" + Fffd);
  // A long text goes through more than one output buffer.
  std::string many;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    many += "\xD6\xD0";
    expected += Zhong;
  }
  EXPECT_EQ(LegacyToUtf8(many), expected);

  EXPECT_EQ(CodePageToUtf8("\xE9", "ISO-8859-1"), "\xC3\xA9");
  EXPECT_EQ(CodePageToUtf8("ok\xFF", "NO-SUCH-CODE-PAGE"), "ok" + Fffd);
}

TEST(TextCodecTest, SetLegacyCodePage) {
  EXPECT_THROW(SetLegacyCodePage("NO-SUCH-CODE-PAGE"), std::invalid_argument);
  EXPECT_EQ(LegacyCodePage(), "GB18030");
  SetLegacyCodePage("CP1252");
  EXPECT_EQ(LegacyToUtf8("\x80"), "\xE2\x82\xAC"); // the euro sign
  SetLegacyCodePage("GB18030");
}

TEST(TextCodecTest, CountsAndPrefixes) {
  const std::string text = "a" + Zhong + Grin + "b"; // 4 code points, 5 UTF-16 units
  EXPECT_EQ(CodePointCount(text), 4u);
  EXPECT_EQ(Utf16Length(text), 5u);
  EXPECT_EQ(CodePointCount("\xFF\xFE"), 2u); // each bad byte counts as one
  EXPECT_EQ(Utf16Prefix(text, 2), "a" + Zhong);
  EXPECT_EQ(Utf16Prefix(text, 3), "a" + Zhong); // never half of a surrogate pair
  EXPECT_EQ(Utf16Prefix(text, 4), "a" + Zhong + Grin);
  EXPECT_EQ(Utf16Prefix(text, 99), text);
  EXPECT_EQ(Utf16Prefix(text, 0), "");
  EXPECT_EQ(CodePointPrefix(text, 3), "a" + Zhong + Grin);
  EXPECT_EQ(CodePointPrefix(text, 0), "");
  EXPECT_EQ(CodePointPrefix(text, 10), text);
}

TEST(TextCodecTest, TrimControlRemovesEverythingUpToBlank) {
  EXPECT_EQ(TrimControl(" \t\r\n\x01" "a b\x1F \x00"), "a b");
  EXPECT_EQ(TrimControl(std::string("\0x\0", 3)), "x");
  EXPECT_EQ(TrimControl("   "), "");
  EXPECT_EQ(TrimControl(""), "");
  EXPECT_EQ(TrimControl("\xC2\xA0x"), "\xC2\xA0x"); // a no-break space is not trimmed
  EXPECT_EQ(TrimControl(Zhong + " "), Zhong);
  EXPECT_EQ(TrimControlLeft("  a  "), "a  ");
  EXPECT_EQ(TrimControlRight("  a  "), "  a");
}

TEST(TextCodecTest, AsciiCaseHelpers) {
  EXPECT_EQ(AsciiLower("AbC-" + Zhong + "\xC3\x89"), "abc-" + Zhong + "\xC3\x89"); // only ASCII letters change
  EXPECT_EQ(AsciiUpper("abc1"), "ABC1");
  EXPECT_TRUE(EqualsNoCase("HeLLo", "hello"));
  EXPECT_FALSE(EqualsNoCase("hello", "hell"));
  EXPECT_FALSE(EqualsNoCase("\xC3\xA9", "\xC3\x89"));
  EXPECT_TRUE(StartsWithNoCase("HTTP://x", "http://"));
  EXPECT_FALSE(StartsWithNoCase("ht", "http"));
  EXPECT_TRUE(EndsWithNoCase("file.TXT", ".txt"));
  EXPECT_EQ(FindNoCase("abcABC", "CA"), 2u);
  EXPECT_EQ(FindNoCase("abcABC", "bc", 2), 4u);
  EXPECT_EQ(FindNoCase("abc", "x"), std::string_view::npos);
  EXPECT_EQ(FindNoCase("abc", ""), 0u);
  EXPECT_EQ(FindNoCase("abc", "", 5), std::string_view::npos);
}

} // namespace
