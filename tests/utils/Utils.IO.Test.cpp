#include <gtest/gtest.h>

#include "Utils.IO.h"

namespace {

struct TDecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class LoadTextFromStreamTest : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(LoadTextFromStreamTest, Decodes) { EXPECT_EQ(QoroFile::LoadTextFromStream(GetParam().bytes), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Bodies, LoadTextFromStreamTest,
    ::testing::Values(
        TDecodeCase{"LfLines", "a\nb\nc\n", "a\r\nb\r\nc"}, TDecodeCase{"TwoBreaksKeepOne", "a\n\n", "a\r\n"},
        TDecodeCase{"OnlyBreak", "\n", ""}, TDecodeCase{"LoneCr", "a\rb", "a\r\nb"},
        TDecodeCase{"Utf8Bom", "\xEF\xBB\xBF\xE4\xB8\xAD", "\xE4\xB8\xAD"},
        TDecodeCase{"Utf16LeBomNonBmp", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        TDecodeCase{"Utf16BeBom", std::string("\xFE\xFF\x4E\x2D", 4), "\xE4\xB8\xAD"},
        TDecodeCase{"LegacyCodePage", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
        TDecodeCase{"NulCuts", std::string("ab\0cd", 5), "ab"},
        TDecodeCase{"OverlongFallsBackToLegacy", "\xC0\xAF", "\xE8\x9C\xA1"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
