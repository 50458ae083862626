/*
 * Unit tests for TSearchEngineBehaviorBaiduB2B that feed it hand-built HTML and links. They check
 * its fixed settings, how it pulls the target out of a landing link, which result links it reads
 * from a page and in what order, and when it calls a page the last. Each test builds its own
 * behavior on the local origin. TLogCapture records the lines the behavior logs, so the tests can
 * check its errors and debug output.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SearchEngine.Behavior.BaiduB2B.h"
#include "Utils.Regex.h"

namespace {

// Expected URLs and the request pattern are built from this origin, so changing it changes every
// expectation.
const std::string Origin = "http://127.0.0.1:8082";

std::string Html(const std::string& body) { return "<html><body>" + body + "</body></html>"; }
// One result block in the shape the behavior reads: an anchor of class "link" inside a "t" div
// inside a "company-default-prod" div.
std::string Result(const std::string& href, const std::string& text) {
  return "<div class=\"company-default-prod\"><div class=\"t\"><a class=\"link\" href=\"" + href + "\">" + text + "</a></div></div>";
}

TEST(SearchEngineBehaviorBaiduB2B, FixedValues) {
  TSearchEngineBehaviorBaiduB2B b2b(Origin);
  EXPECT_EQ(b2b.GetType(), set_BaiduB2B);
  EXPECT_FALSE(b2b.GetOptions().Contains(sebo_StopOnMoreSameDomain));
  EXPECT_EQ(b2b.HowToNextPage(), htnp_JSCodeRequestURL);
  EXPECT_EQ(b2b.GetHowGetContent(), gc_CurrentPage);
  EXPECT_EQ(b2b.GetClickNextPageJSCode(), "document.getElementsByClassName(\"ivu-page-next ivu-page-custom-text\")[0].click();");
  // The keyword goes in as typed, blank included, and the same URL becomes the remembered
  // next-page URL.
  EXPECT_EQ(b2b.GetFirstSearchURL("钢 管"), Origin + "/c?q=钢 管");
  EXPECT_EQ(b2b.LastNextPageURL(), Origin + "/c?q=钢 管");
  // This is a regular expression: the dots, slashes and "?" of the origin are escaped. It has no
  // end anchor, so a token and further query parameters still match, while another port does not.
  EXPECT_EQ(b2b.GetRequestResponseURL(), "http:\\/\\/127\\.0\\.0\\.1:8082/c/a\\?ajax=1&csrf_token=");
  const TRegex pattern(b2b.GetRequestResponseURL());
  EXPECT_TRUE(pattern.IsMatch(Origin + "/c/a?ajax=1&csrf_token=abc&q=x&p=2"));
  EXPECT_FALSE(pattern.IsMatch("http://127.0.0.1:8083/c/a?ajax=1&csrf_token=abc"));
}

TEST(SearchEngineBehaviorBaiduB2B, LinkTarget) {
  struct TCase {
    const char* Link;
    const char* Expected;
  };
  for (const TCase& c : {
           // The target is read from the url parameter wherever it sits in the query and is
           // decoded in full, so the encoded "&" stays inside the target.
           TCase{"https://b2b.example/land?url=https%3A%2F%2FX.example%2Fp%3Fa%3D1%26b%3D2&tk=1", "https://X.example/p?a=1&b=2"},
           TCase{"https://b2b.example/land?tk=1&url=https%3A%2F%2Fx.example%2F%E9%92%A2", "https://x.example/钢"},
           // Form decoding: "+" is a blank, "%2B" a plus.
           TCase{"https://b2b.example/land?url=https%3A%2F%2Fx.example%2Fs%3Fq%3Da+b%2Bc", "https://x.example/s?q=a b+c"},
           TCase{"https://b2b.example/land?url=", ""},
       })
    EXPECT_EQ(TSearchEngineBehaviorBaiduB2B::BaiduB2BLinkToURL(c.Link), c.Expected) << c.Link;
  // A link without scheme and host, one without a url parameter, one without a query, and an empty
  // link all throw. An empty url value instead gives "".
  for (const char* bad : {"/land?url=https%3A%2F%2Fx.example%2F", "https://b2b.example/land?target=x", "https://b2b.example/land", ""})
    EXPECT_THROW(TSearchEngineBehaviorBaiduB2B::BaiduB2BLinkToURL(bad), std::invalid_argument) << bad;
}

TEST(SearchEngineBehaviorBaiduB2B, ResultLinksStayWholeAndInOrder) {
  std::string body;
  std::vector<TLink> expected;
  // Twenty targets, each with its own "&", show that page order is kept and no target is split at
  // its "&".
  for (int i = 0; i < 20; ++i) {
    const std::string target = "https://shop" + std::to_string(i) + ".example/detail?id=" + std::to_string(i) + "&from=list";
    body += Result(Origin + "/land?url=https%3A%2F%2Fshop" + std::to_string(i) + ".example%2Fdetail%3Fid%3D" + std::to_string(i) +
                       "%26from%3Dlist",
                   "Company " + std::to_string(i));
    expected.emplace_back(target, "Company " + std::to_string(i));
  }
  TSearchEngineBehaviorBaiduB2B b2b(Origin);
  EXPECT_EQ(b2b.GetResultURLs(Html(body)), expected);
  // An empty page yields no links rather than an error.
  EXPECT_TRUE(b2b.GetResultURLs("").empty());
}

// A link that carries no target (an advertisement, a relative link) is logged and left out; the
// page's other results stay. An empty href is skipped silently.
TEST(SearchEngineBehaviorBaiduB2B, OneBadLinkKeepsThePage) {
  TLogCapture log;
  TSearchEngineBehaviorBaiduB2B b2b(Origin);
  // Of six blocks only A and B resolve. The "/promo" and "/land?id=3" links fail and are logged.
  // The last block's anchor has class "link more" and no "t" div, so it is not read at all.
  const std::string page = Html(Result(Origin + "/land?url=https%3A%2F%2Fa.example%2F", "A") + Result("/promo?id=7", "Promotion") +
                                Result("", "Empty") + Result(Origin + "/land?id=3", "No target") +
                                Result(Origin + "/land?url=https%3A%2F%2Fb.example%2F", "B") +
                                "<div class=\"company-default-prod\"><a class=\"link more\" href=\"" + Origin +
                                "/land?url=https%3A%2F%2Fc.example%2F\">C</a></div>");
  EXPECT_EQ(b2b.GetResultURLs(page), (std::vector<TLink>{{"https://a.example/", "A"}, {"https://b.example/", "B"}}));
  const auto errors = log.Errors();
  ASSERT_EQ(errors.size(), 2u);
  // Errors come in page order and name the method and the raw href.
  EXPECT_NE(errors[0].find("TSearchEngineBehaviorBaiduB2B.BaiduB2BLinkToURL error href=/promo?id=7, error="), std::string::npos);
  EXPECT_NE(errors[1].find("href=" + Origin + "/land?id=3"), std::string::npos);
  // The debug line carries the raw landing href, not the decoded target.
  EXPECT_TRUE(log.Has("baidub2b", "Get url " + Origin + "/land?url=https%3A%2F%2Fa.example%2F, A"));
}

// The next button counts only with exactly the list's class; what it shows does not matter.
TEST(SearchEngineBehaviorBaiduB2B, LastPage) {
  struct TCase {
    std::string Page;
    bool Last;
    std::string Next;
  };
  // A usable button makes the next URL the origin plus "/" plus the button's text, so an empty
  // button gives the origin and "/". The disabled class, or only a previous button, makes the page
  // the last.
  const std::vector<TCase> cases = {
      {Html("<ul><li class=\"ivu-page-next ivu-page-custom-text\"><a>下一页</a></li></ul>"), false, Origin + "/下一页"},
      {Html("<ul><li class=\"ivu-page-next ivu-page-custom-text\"></li></ul>"), false, Origin + "/"},
      {Html("<ul><li class=\"ivu-page-next ivu-page-custom-text ivu-page-disabled\"><a>下一页</a></li></ul>"), true, ""},
      {Html("<ul><li class=\"ivu-page-prev ivu-page-custom-text\"><a>上一页</a></li></ul>"), true, ""},
      {"", true, ""},
  };
  for (const TCase& c : cases) {
    TLogCapture log;
    TSearchEngineBehaviorBaiduB2B b2b(Origin);
    // This sets the next URL first, so the empty expectation on last pages shows that IsLastPage
    // clears it.
    b2b.GetFirstSearchURL("a");
    EXPECT_EQ(b2b.IsLastPage(c.Page), c.Last) << c.Page;
    EXPECT_EQ(b2b.LastNextPageURL(), c.Next) << c.Page;
    EXPECT_EQ(log.Has("baidub2b", "No next page"), c.Last) << c.Page;
  }
  // No comparison with the previous page: the same button twice is still not the last page.
  TSearchEngineBehaviorBaiduB2B b2b(Origin);
  // Unlike Bing, nothing from the previous page is kept to compare.
  EXPECT_FALSE(b2b.IsLastPage(cases[0].Page));
  EXPECT_FALSE(b2b.IsLastPage(cases[0].Page));
}

} // namespace
