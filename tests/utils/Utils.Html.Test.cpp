#include <gtest/gtest.h>

#include <random>

#include "Utils.Html.h"
#include "Utils.Regex.h"
#include "Utils.Str.h"

namespace {

struct TRemoveTagsCase {
  const char* name;
  std::string html;
  std::string text;
};

class RemoveTagsTest : public ::testing::TestWithParam<TRemoveTagsCase> {};

TEST_P(RemoveTagsTest, Strips) { EXPECT_EQ(TQoroHtmlUtils::RemoveTags(GetParam().html), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveTagsTest,
    ::testing::Values(
        TRemoveTagsCase{"LineBreaksEachABlank", "a\r\nb", "a  b"},
        TRemoveTagsCase{"OtherWhiteSpace", "a\tb\vc\fd", "a b c d"},
        TRemoveTagsCase{"Nbsp", "a&nbsp;b&NBSP;c", "a b c"},
        TRemoveTagsCase{"OtherEntitiesKept", "a &amp; b", "a &amp; b"},
        TRemoveTagsCase{"StrayLessThan", "a < b", "a  b"},
        TRemoveTagsCase{"StrayGreaterThan", "x > y", "x  y"},
        TRemoveTagsCase{"NestedTags", "<b><i>x</i></b>", "x"},
        TRemoveTagsCase{"Attributes", "<a href=\"u\" title='t'>link</a> text", "link text"},
        TRemoveTagsCase{"HeadContentGone", "<head><title>t</title></head>text", "text"},
        TRemoveTagsCase{"StyleContentGone", "<style type=\"text/css\">p { color: red }</style>x", "x"},
        TRemoveTagsCase{"ScriptContentGone", "a<script>var s = 1 < 2;</script>b", "ab"},
        TRemoveTagsCase{"UpperCaseScript", "<SCRIPT type=x>alert(1)</SCRIPT>z", "z"},
        TRemoveTagsCase{"MixedCaseHead", "<Head>h</hEAD>body", "body"},
        TRemoveTagsCase{"UnclosedHeadOnlyTagGoes", "<head>no end", "no end"},
        TRemoveTagsCase{"SeveralScripts", "1<script>a</script>2<script>b</script>3", "123"},
        TRemoveTagsCase{"NotCollapsedNotTrimmed", "  <p>a</p>\n<p>b</p>  ", "  a b  "},
        TRemoveTagsCase{"NonAsciiKept", "<p>\xE4\xB8\xAD\xE6\x96\x87</p>", "\xE4\xB8\xAD\xE6\x96\x87"},
        TRemoveTagsCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The steps as regular expressions (case ignored), to check the hand-written scan against.
std::string RemoveTagsByRegex(const std::string& html) {
  static const TRegex space("\\s");
  static const TRegex head("<HEAD[\\s\\S]*?>([\\s\\S]*?)</HEAD>", ro_IgnoreCase);
  static const TRegex style("<style[\\s\\S]*?>([\\s\\S]*?)</style>", ro_IgnoreCase);
  static const TRegex script("<script[\\s\\S]*?>([\\s\\S]*?)</script>", ro_IgnoreCase);
  static const TRegex tag("<[\\s\\S]*?>", ro_IgnoreCase);
  std::string text = space.Replace(html, " ");
  text = QoroStr::ReplaceAllNoCase(text, "&nbsp;", " ");
  text = head.Replace(text, "");
  text = style.Replace(text, "");
  text = script.Replace(text, "");
  text = tag.Replace(text, "");
  text = QoroStr::ReplaceAll(text, "<", "");
  return QoroStr::ReplaceAll(text, ">", "");
}

TEST(RemoveTagsMatcherTest, SameAsRegexSteps) {
  const std::vector<std::string> pieces = {"<", ">", "/", "head", "HEAD", "style", "Script", "</head>", "</STYLE>",
                                           "</script>", "<head", "<script", "x", " ", "\r\n", "\t", "&nbsp;", "\xC3\xA9"};
  std::mt19937 random(99);
  for (int i = 0; i < 20000; ++i) {
    std::string html;
    const int length = static_cast<int>(random() % 16);
    for (int k = 0; k < length; ++k)
      html += pieces[random() % pieces.size()];
    ASSERT_EQ(TQoroHtmlUtils::RemoveTags(html), RemoveTagsByRegex(html)) << html;
  }
}

TEST(RemoveTagsMatcherTest, MultiMegabyteAndHostileInput) {
  std::string page = "<html><head><title>t</title></head><body>";
  for (int i = 0; i < 40000; ++i)
    page += "<p class=\"c\">line " + std::to_string(i) + "</p>\n<script>x()</script>";
  page += "</body></html>";
  const std::string text = TQoroHtmlUtils::RemoveTags(page);
  EXPECT_EQ(text.substr(0, 14), "line 0 line 1 ");
  EXPECT_EQ(text.size(), RemoveTagsByRegex(page).size());

  // Many opening tags without their closing tag, and many "<" without ">": each scan stays linear.
  std::string heads;
  for (int i = 0; i < 200000; ++i)
    heads += "<head>";
  EXPECT_EQ(TQoroHtmlUtils::RemoveTags(heads), "");
  EXPECT_EQ(TQoroHtmlUtils::RemoveTags(std::string(1 << 20, '<')), "");
}

// Inline tags and comments join, every other tag separates, references are decoded once; hostile input
// stays linear.
TEST(JoinedTextTest, JoinsInlineMarkupOnlyAndDecodesReferences) {
  const struct {
    const char* Html;
    const char* Text;
  } cases[] = {
      {"in<B>f</B>o<span class=\"x\">@</span>a<!-- -->.com", "info@a.com"},
      {"a</p><p>b<br/>c<div>d</div>e<img src=\"i.png\">f", "a\n\nb\nc\nd\ne\nf"},
      {"x<script>var s = '<b>@</b>';</script>y<style>p{}</style>z", "x\n\ny\n\nz"},
      {"&#105;&#X6E;&commat;a&period;b&lowbar;&amp;lt;&lt;b&gt;&nbsp;&copy;&#0;&#xD800;&bogus;", "in@a.b_&lt;<b> &copy;&#0;&#xD800;&bogus;"},
      {"1 < 2 and <3", "1 < 2 and <3"},
      {"a<p unfinished", "a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TQoroHtmlUtils::JoinedText(c.Html), c.Text) << c.Html;

  for (const std::string& unit : {std::string("<script>"), std::string("<!--"), std::string("&#"), std::string("<b"), std::string("&#x1")}) {
    std::string hostile;
    while (hostile.size() < (1u << 20))
      hostile += unit;
    EXPECT_LE(TQoroHtmlUtils::JoinedText(hostile).size(), hostile.size()) << unit;
  }
}

TEST(RemoveTagsMatcherTest, FindTag) {
  EXPECT_EQ(TQoroHtmlUtils::FindTag("x<BODY>", "body"), 1u);
  EXPECT_EQ(TQoroHtmlUtils::FindTag("<bod <body", "body"), 5u);
  EXPECT_EQ(TQoroHtmlUtils::FindTag("<body><body>", "body", 1), 6u);
  EXPECT_EQ(TQoroHtmlUtils::FindTag("body", "body"), std::string_view::npos);
  EXPECT_EQ(TQoroHtmlUtils::FindTag("<bo", "body"), std::string_view::npos);
  EXPECT_EQ(TQoroHtmlUtils::FindTag("</Body >", "/body"), 0u);
}

} // namespace
