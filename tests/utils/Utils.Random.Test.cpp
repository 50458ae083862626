#include <gtest/gtest.h>

#include <string>

#include "Utils.Random.h"

namespace {

TEST(QoroStrRandomTest, ScriptedStrings) {
  TQoroRandom random;
  random.SetRandomIndex({0, 9});
  EXPECT_EQ(QoroStrRandom::GetNumber(6, random), "090909");
  random.SetRandomIndex({0, 10, 36, 61, 62, -1});
  EXPECT_EQ(QoroStrRandom::GetStr(6, random), "0aAZZ0"); // 62 is capped at 61; a negative value takes the first
}

TEST(QoroStrRandomTest, LengthZeroOrLessIsEmpty) {
  TQoroRandom random;
  EXPECT_EQ(QoroStrRandom::GetNumber(0, random), "");
  EXPECT_EQ(QoroStrRandom::GetNumber(-3, random), "");
  EXPECT_EQ(QoroStrRandom::GetStr(0, random), "");
  EXPECT_EQ(QoroStrRandom::GetStr(-1, random), "");
}

TEST(QoroStrRandomTest, UnscriptedStringsUseTheirAlphabet) {
  const std::string digits = QoroStrRandom::GetNumber(200);
  ASSERT_EQ(digits.size(), 200u);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
  const std::string text = QoroStrRandom::GetStr(500);
  ASSERT_EQ(text.size(), 500u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  EXPECT_NE(text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
}

TEST(QoroStrRandomTest, TheProgramSourceCanBeScripted) {
  GetQoroRandom().SetRandomIndex({3});
  EXPECT_EQ(QoroStrRandom::GetNumber(3), "333");
  GetQoroRandom().ClearRandomIndex();
}

} // namespace
