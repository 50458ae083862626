#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Utils.Regex.h"

namespace {

std::vector<std::string> Values(const std::vector<TRegexMatch>& matches) {
  std::vector<std::string> out;
  for (const TRegexMatch& m : matches)
    out.emplace_back(m.Value());
  return out;
}

TEST(RegexTest, OptionsDecideCaseAndEmptyMatches) {
  struct TCase {
    const char* pattern;
    unsigned options;
    const char* subject;
    bool matches;
  } cases[] = {
      {"abc", ro_None, "xABCx", false},
      {"abc", ro_IgnoreCase, "xABCx", true},
      {"\xC3\xA9", ro_IgnoreCase, "\xC3\x89", true}, // é / É: caseless beyond ASCII
      {"x*", ro_None, "abc", true},                  // an empty match counts...
      {"x*", ro_NotEmpty, "abc", false},             // ...unless empty matches are refused
      {"x*", ro_NotEmpty, "abxc", true},
      {"^b", ro_None, "a\nb", false},
      {"^b", ro_Multiline, "a\nb", true},
      {"a.b", ro_None, "a\nb", false},
      {"a.b", ro_DotAll, "a\nb", true},
      {"a.b", ro_None, "a\rb", true},     // by default only LF ends a line...
      {"a.b", ro_AnyCrlf, "a\rb", false}, // ...with AnyCrlf a lone CR does too
      {"a.$", ro_AnyCrlf, "ab\r\n", true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TRegex(c.pattern, c.options).IsMatch(c.subject), c.matches) << c.pattern << " on " << c.subject;
}

TEST(RegexTest, FirstMatchAndStartOffset) {
  const TRegex re("\\d+");
  const auto first = re.Match("ab12cd345");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Value(), "12");
  EXPECT_EQ(first->Offset(), 2u);
  EXPECT_EQ(first->Length(), 2u);
  const auto later = re.Match("ab12cd345", 4);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->Value(), "345");
  EXPECT_FALSE(re.Match("abc").has_value());
  EXPECT_FALSE(re.Match("abc", 10).has_value()); // start beyond the end: no match, no error
}

TEST(RegexTest, AllMatchesAdvanceOneCodePointAfterAnEmptyMatch) {
  // Empty matches between the characters of a text with a three-byte character: the search moves on by
  // whole code points, never into the middle of one.
  const TRegex empty("x*");
  const auto matches = empty.Matches("a\xE4\xB8\xAD" "b");
  std::vector<size_t> offsets;
  for (const TRegexMatch& m : matches)
    offsets.push_back(m.Offset());
  EXPECT_EQ(offsets, (std::vector<size_t>{0, 1, 4, 5}));

  EXPECT_EQ(Values(TRegex("a*").Matches("baac")), (std::vector<std::string>{"", "aa", "", ""}));
  EXPECT_EQ(Values(TRegex("\\d+").Matches("1 22 333")), (std::vector<std::string>{"1", "22", "333"}));
  EXPECT_TRUE(TRegex("\\d+").Matches("none").empty());
}

TEST(RegexTest, ForEachMatchStopsWhenAsked) {
  int seen = 0;
  TRegex("\\w").ForEachMatch("abcdef", [&](const TRegexMatch&) { return ++seen < 3; });
  EXPECT_EQ(seen, 3);
}

TEST(RegexTest, GroupsByIndexAndName) {
  const TRegex re("(?<user>[a-z]+)@(?<host>[a-z.]+)(:(\\d+))?");
  const auto m = re.Match("mail: joe@example.com now");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->GroupCount(), 5u);
  EXPECT_EQ(m->Group(1), "joe");
  EXPECT_EQ(m->Group("host"), "example.com");
  EXPECT_EQ(m->Group("user"), "joe");
  EXPECT_FALSE(m->GroupMatched(3)); // the optional port did not take part
  EXPECT_EQ(m->Group(4), "");
  EXPECT_EQ(m->Group(17), "");       // no such group
  EXPECT_EQ(m->Group("nothere"), ""); // no such name
  EXPECT_EQ(re.GroupNumber("host"), 2);
  EXPECT_EQ(re.GroupNumber("nothere"), -1);
}

TEST(RegexTest, ManyGroupsBeyondTheSharedMatchData) {
  std::string pattern;
  std::string subject;
  for (int i = 0; i < 80; ++i) {
    pattern += "(.)";
    subject += static_cast<char>('a' + i % 26);
  }
  const auto m = TRegex(pattern).Match(subject);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->GroupCount(), 81u);
  EXPECT_EQ(m->Group(80), std::string(1, subject[79]));
}

TEST(RegexTest, MatchesStayValidWhenTheRegexIsMoved) {
  TRegex original("(?<n>\\d+)");
  const auto m = original.Match("x42");
  TRegex moved(std::move(original));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Group("n"), "42");
  EXPECT_TRUE(moved.IsMatch("7"));
}

TEST(RegexTest, Replace) {
  const TRegex re("(\\w+)@(?<host>\\w+)");
  EXPECT_EQ(re.Replace("a@b c@d", "$2:$1"), "b:a d:c");
  EXPECT_EQ(re.Replace("a@b c@d", "${host}", false), "b c@d");
  EXPECT_EQ(re.Replace("a@b", "$$"), "$");
  EXPECT_EQ(re.Replace("nothing here", "x"), "nothing here");
  // Output much longer than the input.
  EXPECT_EQ(TRegex("a").Replace("aaaa", std::string(100, 'z')), std::string(400, 'z'));
  EXPECT_EQ(TRegex("x*", ro_NotEmpty).Replace("axxb", "-"), "a-b");
  EXPECT_THROW(re.Replace("a@b", "${"), TRegexError); // a broken replacement is an error
}

TEST(RegexTest, Split) {
  struct TCase {
    const char* pattern;
    const char* subject;
    std::vector<std::string> pieces;
  } cases[] = {
      {",\\s*", "a, b,c", {"a", "b", "c"}},
      {",", ",a,,b,", {"", "a", "", "b", ""}},
      {";", "no separator", {"no separator"}},
      {"x*", "abc", {"a", "b", "c"}}, // empty matches at the ends split nothing off
      {"(-)", "a-b", {"a", "b"}},     // captured separators are not pieces
      {",", "", {""}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TRegex(c.pattern).Split(c.subject), c.pieces) << c.pattern << " on " << c.subject;
}

TEST(RegexTest, EscapeMatchesTextLiterally) {
  const std::string texts[] = {"a.b*c", "(x)[y]{z}", "1+1=2?", "path/to\\file", "$^|#- ", "line\r\nbreak", "\xE4\xB8\xAD.com"};
  for (const std::string& text : texts) {
    const TRegex re("^" + TRegex::Escape(text) + "$");
    EXPECT_TRUE(re.IsMatch(text)) << text;
    EXPECT_FALSE(re.IsMatch(text + "x")) << text;
  }
  EXPECT_EQ(TRegex::Escape("a\r\nb"), "a\\r\\nb");
  EXPECT_FALSE(TRegex("^" + TRegex::Escape("a.b") + "$").IsMatch("axb"));
}

TEST(RegexTest, CompileErrorsAreErrors) {
  EXPECT_THROW(TRegex("(unclosed"), TRegexError);
  EXPECT_THROW(TRegex("[z-a]"), TRegexError);
  EXPECT_THROW(TRegex("\xFF"), TRegexError); // a pattern must be UTF-8
}

TEST(RegexTest, MatchLimitIsAnErrorNotNoMatch) {
  // Nested quantifiers backtrack exponentially on a subject that almost matches.
  const std::string subject = std::string(26, 'a') + "!";
  const TRegex limited("^(a+)+$", ro_None, 5000);
  EXPECT_THROW(limited.IsMatch(subject), TRegexError);
  EXPECT_THROW(limited.Matches(subject), TRegexError);
  EXPECT_THROW(limited.Replace(subject, "x"), TRegexError);
  EXPECT_THROW(limited.Split(subject), TRegexError);
  // The limit is per pattern: another pattern on the same thread keeps the default limit.
  EXPECT_TRUE(TRegex("^(a+)+$").IsMatch(std::string(26, 'a')));
  EXPECT_TRUE(limited.IsMatch("aaa"));
}

TEST(RegexTest, InvalidUtf8SubjectNeverFails) {
  const TRegex re("b+");
  const std::string subject = "a\xFF\xC0" "bb\xE4\xB8";
  const auto m = re.Match(subject);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Value(), "bb");
  EXPECT_EQ(Values(TRegex(".").Matches(subject)), (std::vector<std::string>{"a", "b", "b"})); // only valid characters
}

TEST(RegexTest, OneRegexFromManyThreads) {
  const TRegex re("(?<word>[a-z]+)(\\d+)", ro_IgnoreCase);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      const std::string subject = "Key" + std::to_string(t) + " other" + std::to_string(t * 7);
      for (int i = 0; i < 500; ++i) {
        const auto matches = re.Matches(subject);
        if (matches.size() != 2 || matches[0].Group("word") != "Key" || re.Replace(subject, "${word}") != "Key other")
          ++failures;
      }
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(RegexTest, QoroRegexIsMatchIgnoresCaseByDefault) {
  EXPECT_TRUE(QoroRegex::IsMatch("Hello World", "hello"));
  EXPECT_FALSE(QoroRegex::IsMatch("Hello World", "hello", ro_None));
  EXPECT_THROW(QoroRegex::IsMatch("x", "("), TRegexError);
}

} // namespace
