#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "TestSupport.h"
#include "Utils.Email.h"
#include "Utils.Regex.h"

namespace {

using TStrings = std::vector<std::string>;

struct TEmailCase {
  const char* name;
  std::string text;
  TStrings expected;
};

class GetEmailsArrayTest : public ::testing::TestWithParam<TEmailCase> {};

TEST_P(GetEmailsArrayTest, Finds) { EXPECT_EQ(EmailFormat::GetEmailsArray(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, GetEmailsArrayTest,
    ::testing::Values(
        TEmailCase{"Plain", "write to info@example.com today", {"info@example.com"}},
        TEmailCase{"CaseKept", "Foo.Bar@Example.COM", {"Foo.Bar@Example.COM"}},
        TEmailCase{"ImageName", "icon@2x.png", {}},
        TEmailCase{"ImageNameCapitals", "icon@2x.PNG", {"icon@2x.PNG"}},
        TEmailCase{"AllImageExtensions", "a@b.gif a@b.jpeg a@b.jpg a@b.png a@b.svg a@b.webp", {}},
        TEmailCase{"ImageThenAddress", "logo@2x.png a@b.com", {"a@b.com"}},
        TEmailCase{"ImageLastLabelOnly", "a@b.png.com a@b.com.png", {"a@b.png.com"}},
        TEmailCase{"PlusNotInLocalPart", "a+b@x.com", {"b@x.com"}},
        TEmailCase{"ApostropheInLocalPart", "o'neil@x.ie", {"o'neil@x.ie"}},
        TEmailCase{"LeadingDotSkipped", ".a@b.com", {"a@b.com"}},
        TEmailCase{"LastLabelCutAt18", "a@b.abcdefghijklmnopqrst", {"a@b.abcdefghijklmnopqr"}},
        TEmailCase{"FullStopAfter", "mail me at a@b.com.", {"a@b.com"}},
        TEmailCase{"DigitAfterLabel", "a@b.co1", {"a@b.co"}},
        TEmailCase{"OneLetterLabel", "a@b.c", {}},
        TEmailCase{"DomainStartsWithDash", "a@-b.com", {}},
        TEmailCase{"DashBeforeDot", "a@b-.com", {"a@b-.com"}},
        TEmailCase{"DoubleDot", "a@b..com", {"a@b..com"}},
        TEmailCase{"LastDotWithTwoLetters", "a@b.cc.d1.ee9", {"a@b.cc.d1.ee"}},
        TEmailCase{"Duplicates", "a@b.com, a@b.com", {"a@b.com", "a@b.com"}},
        TEmailCase{"KelvinSign", "\xE2\x84\xAA" "ate@example.com", {"ate@example.com"}},
        TEmailCase{"LongS", "\xC5\xBF" "am@example.com", {"am@example.com"}},
        TEmailCase{"ChineseBefore", "\xE4\xB8\xAD\xE6\x96\x87" "a@b.com", {"a@b.com"}},
        TEmailCase{"NonAsciiInDomain", "a@b\xC3\xA9.com", {}},
        TEmailCase{"FailedAtThenAddress", "x@y z.a@b.com", {"z.a@b.com"}},
        TEmailCase{"TwoAtsInDomainRun", "a@b.cc.dd@x.com", {"a@b.cc.dd"}},
        TEmailCase{"AddressThenAt", "a@b.com@c.org", {"a@b.com"}},
        TEmailCase{"MailtoLink", "<a href=\"mailto:sales@shop.example.com.cn?subject=x\">", {"sales@shop.example.com.cn"}},
        TEmailCase{"NoAddress", "no address @ here", {}},
        TEmailCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmailFormatTest, Operations) {
  EXPECT_EQ(EmailFormat::GetEMails("a@b.com x@y.png c@d.org"), "a@b.com;c@d.org");
  EXPECT_EQ(EmailFormat::GetEMails("none"), "");

  EXPECT_TRUE(EmailFormat::IncludeEMail("see a@b.com"));
  EXPECT_FALSE(EmailFormat::IncludeEMail("icon@2x.png a@b.com")); // only the first match counts
  EXPECT_FALSE(EmailFormat::IncludeEMail(""));

  EXPECT_TRUE(EmailFormat::EMailBeValid("  a@b.com \r\n"));
  EXPECT_FALSE(EmailFormat::EMailBeValid("x a@b.com"));
  EXPECT_FALSE(EmailFormat::EMailBeValid("a@b.com."));
  EXPECT_FALSE(EmailFormat::EMailBeValid("a@b.png"));
  EXPECT_FALSE(EmailFormat::EMailBeValid(""));

  std::string list = "A@b.com;a@B.com;x@y.png c@d.org";
  EXPECT_TRUE(EmailFormat::MoreEMailsBeValid(list));
  EXPECT_EQ(list, "A@b.com;c@d.org");
  std::string none = "nothing here";
  EXPECT_FALSE(EmailFormat::MoreEMailsBeValid(none));
  EXPECT_EQ(none, "");

  EXPECT_EQ(EmailFormat::GetAccountFromEmail("abc"), "abc");
  EXPECT_EQ(EmailFormat::GetAccountFromEmail("a@b@c"), "a");
  EXPECT_EQ(EmailFormat::GetDomainFromEmail("a@b@c"), "b@c");
  EXPECT_EQ(EmailFormat::GetDomainFromEmail("abc"), "abc");
  EXPECT_EQ(EmailFormat::Separator(), ';');
}

TEST(EmailFormatTest, QQNumbers) {
  EXPECT_EQ(EmailFormat::GetQQsArray("1234"), TStrings{});
  EXPECT_EQ(EmailFormat::GetQQsArray("0123456"), TStrings{"123456"});
  EXPECT_EQ(EmailFormat::GetQQsArray("12345678901234"), TStrings{"12345678901"});
  EXPECT_EQ(EmailFormat::GetQQsArray("123456789012345678"), (TStrings{"12345678901", "2345678"}));
  EXPECT_EQ(EmailFormat::GetQQsArray("12345678901012345"), (TStrings{"12345678901", "12345"}));
  EXPECT_EQ(EmailFormat::GetQQsArray("qq 12345, qq 12345"), (TStrings{"12345", "12345"}));
  EXPECT_TRUE(EmailFormat::IncludeQQ("qq:10001"));
  EXPECT_FALSE(EmailFormat::IncludeQQ("qq:01234"));
  EXPECT_TRUE(EmailFormat::QQBeValid(" 12345 "));
  EXPECT_FALSE(EmailFormat::QQBeValid("123456789012"));
  EXPECT_FALSE(EmailFormat::QQBeValid("qq12345"));
  EXPECT_EQ(EmailFormat::GetQQEmailsArray("qq 12345"), TStrings{"12345@qq.com"});
  EXPECT_TRUE(EmailFormat::QQEmailBeValid("12345@QQ.com"));
  EXPECT_FALSE(EmailFormat::QQEmailBeValid("a@b.com"));
}

// ---- The hand-written matcher against the regex engine with the same pattern ----

std::vector<TEmailMatch> MatcherMatches(std::string_view text) {
  std::vector<TEmailMatch> out;
  TEmailMatch m;
  size_t from = 0;
  while (EmailFormat::FindEmailMatch(text, from, m)) {
    out.push_back(m);
    from = m.End;
  }
  return out;
}

// Plain PCRE2: the pattern as written, no caseless flag, every non-overlapping match.
void ExpectSameAsRegex(const std::string& text, const std::string& label) {
  static const TRegex regex(EmailFormat::GetEmailPattern());
  const std::vector<TEmailMatch> mine = MatcherMatches(text);
  const std::vector<TRegexMatch> theirs = regex.Matches(text);
  ASSERT_EQ(mine.size(), theirs.size()) << label;
  for (size_t i = 0; i < mine.size(); ++i) {
    const size_t labelBegin = static_cast<size_t>(theirs[i].Group(1).data() - text.data());
    ASSERT_EQ(mine[i].Begin, theirs[i].Offset()) << label << " match " << i;
    ASSERT_EQ(mine[i].End, theirs[i].Offset() + theirs[i].Length()) << label << " match " << i;
    ASSERT_EQ(mine[i].LabelBegin, labelBegin) << label << " match " << i;
  }
}

TEST(EmailMatcherTest, SameAsRegexOnGeneratedText) {
  // Short texts over the characters that matter to the pattern, plus non-ASCII and invalid bytes.
  const std::vector<std::string> pieces = {"a", "Z", "k", "0", "9", ".", "-", "_", "'", "@", "@", " ", "+", "\n",
                                           "\xC3\xA9", "\xE2\x84\xAA", "\xC5\xBF", "\xFF", "\xE4", "com", "png", "x.io"};
  std::mt19937 random(12345);
  for (int i = 0; i < 30000; ++i) {
    std::string text;
    const int length = static_cast<int>(random() % 30);
    for (int k = 0; k < length; ++k)
      text += pieces[random() % pieces.size()];
    ExpectSameAsRegex(text, "generated case " + std::to_string(i));
    if (HasFatalFailure())
      return;
  }
}

TEST(EmailMatcherTest, SameAsRegexOnHostileText) {
  const std::string alnum(1024 * 1024, 'a');
  const std::string label(40, 'x');
  std::string dots;
  for (int i = 0; i < 1024 * 1024; ++i)
    dots += (i % 2) ? "." : "-";
  std::string ats(100000, '@');
  std::string alternating;
  for (int i = 0; i < 20000; ++i)
    alternating += "a@b.";
  std::string manyAddresses;
  for (int i = 0; i < 5000; ++i)
    manyAddresses += "user" + std::to_string(i) + "@host" + std::to_string(i % 7) + ".example.com ";
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"alnum run", alnum},
           {"alnum run with at", alnum + "@" + alnum},
           {"dots after at", "a@b" + dots},
           {"dots then label", "a@b" + dots + ".co"},
           {"at signs", ats},
           {"at signs between letters", "a" + ats + "b.com"},
           {"at signs then an address", ats + "user@b.com" + ats},
           {"at signs after letters and a dot", "a." + ats + "b.com"},
           {"alternating", alternating},
           {"long label", "a@b." + label + "." + label},
           {"many addresses", manyAddresses}})
    ExpectSameAsRegex(text, name);
}

// The documentation pages of the Python package (installed by the setup script) as real-world text.
TEST(EmailMatcherTest, SameAsRegexOnDocumentationPages) {
  const std::filesystem::path root = "/usr/share/doc/python3/html";
  if (!std::filesystem::exists(root))
    GTEST_SKIP() << "python3-doc is not installed";
  size_t pages = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html")
      continue;
    ExpectSameAsRegex(ReadFileBytes(entry.path()), entry.path().string());
    if (HasFatalFailure())
      return;
    ++pages;
  }
  EXPECT_GT(pages, 100u);
}

TEST(EmailMatcherTest, ConcurrentUse) {
  std::string page;
  for (int i = 0; i < 200; ++i)
    page += "<p>contact" + std::to_string(i) + "@example.com icon@2x.png</p>\n";
  const TStrings expected = EmailFormat::GetEmailsArray(page);
  ASSERT_EQ(expected.size(), 200u);
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (EmailFormat::GetEmailsArray(page) != expected || EmailFormat::GetQQsArray("qq 12345") != TStrings{"12345"})
          ++failures[static_cast<size_t>(t)];
      }
    });
  for (std::thread& th : threads)
    th.join();
  for (int f : failures)
    EXPECT_EQ(f, 0);
}

} // namespace
