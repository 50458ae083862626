/*
 * Unit tests for the Bing and Bing CN behaviors over hand-built pages. They cover fixed settings,
 * which anchors count as results and how each is cut to its site root, reading the "first" offset
 * from a next link, and the last-page decision across a walk of pages. The last-page tests push
 * several pages through one behavior, because the decision compares each page with the offset and
 * link kept from the page before. GetFirstSearchURL clears that memory for each keyword.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SearchEngine.Behavior.Bing.h"

namespace {

const std::string Origin = "http://127.0.0.1:8081";

// Heading links are read only when the page has no "tpcn" block.
std::string TitleLink(const std::string& href, const std::string& text) {
  return "<div class=\"b_title\"><h2><a href=\"" + href + "\">" + text + "</a></h2></div>";
}
// Once any "tpcn" block is on the page, heading links are ignored.
std::string BlockLink(const std::string& href, const std::string& text) {
  return "<div class=\"tpcn\"><a href=\"" + href + "\">" + text + "</a></div>";
}
// The next-page button as the page writes it: with a blank at the end of its class.
std::string NextButton(const std::string& href) {
  // The behavior matches the class attribute exactly, so without this blank the button is not
  // found.
  return "<a class=\"sb_pagN sb_pagN_bp b_widePag sb_bp \" href=\"" + href + "\">Next</a>";
}
std::string Html(const std::string& body) { return "<html><body>" + body + "</body></html>"; }

TEST(SearchEngineBehaviorBing, FixedValues) {
  TSearchEngineBehaviorBing bing(Origin);
  EXPECT_EQ(bing.GetType(), set_Bing);
  EXPECT_TRUE(bing.GetOptions().Contains(sebo_StopOnMoreSameDomain));
  EXPECT_EQ(bing.HowToNextPage(), htnp_JSCodeRequestURL);
  // The click code can leave out the trailing blank: getElementsByClassName matches class tokens,
  // not the whole attribute.
  EXPECT_EQ(bing.GetClickNextPageJSCode(), "document.getElementsByClassName(\"sb_pagN sb_pagN_bp b_widePag sb_bp\")[0].click();");
  EXPECT_EQ(bing.GetRequestResponseURL(), "");
  EXPECT_EQ(bing.GetHowGetContent(), gc_CurrentPage);
  EXPECT_EQ(bing.GetFirstSearchURLResponseBody(), "");
  // The keyword goes in as typed; the browser encodes what it must.
  EXPECT_EQ(bing.GetFirstSearchURL("steel pipe"), Origin + "/search?q=steel pipe");
  EXPECT_EQ(bing.LastNextPageURL(), Origin + "/search?q=steel pipe");

  // Bing CN takes its own type and origin but keeps the stop-on-same-domain option and the search
  // path.
  TSearchEngineBehaviorBingCn bingCn("https://cn.bing.test");
  EXPECT_EQ(bingCn.GetType(), set_BingCN);
  EXPECT_TRUE(bingCn.GetOptions().Contains(sebo_StopOnMoreSameDomain));
  EXPECT_EQ(bingCn.GetFirstSearchURL("钢材"), "https://cn.bing.test/search?q=钢材");
}

TEST(SearchEngineBehaviorBing, ResultLinks) {
  struct TCase {
    const char* Name;
    std::string Body;
    std::vector<TLink> Expected;
  };
  const std::vector<TCase> cases = {
      {"result blocks win over headings",
       TitleLink("https://title.example/x", "T") + BlockLink("https://a.example/p/q.html?x=1&y=2", "A") +
           BlockLink("http://b.example:8080/", "B"),
       {{"https://a.example/", "A"}, {"http://b.example:8080/", "B"}}},
      {"headings when there is no result block",
       TitleLink("https://a.example/deep/page?q=1", "A") + TitleLink("https://b.example", "B"),
       {{"https://a.example/", "A"}, {"https://b.example/", "B"}}},
      {"empty hrefs and links without a site are left out",
       TitleLink("", "empty") + TitleLink("/relative/page", "relative") + TitleLink("https://c.example/", "C"),
       {{"https://c.example/", "C"}}},
      {"a heading outside a title block is no result", "<h2><a href=\"https://ad.example/\">ad</a></h2>", {}},
      {"no page", "", {}},
  };
  for (const TCase& c : cases) {
    TSearchEngineBehaviorBing bing(Origin);
    // An empty body is passed as "" rather than wrapped, to stand for a failed load.
    EXPECT_EQ(bing.GetResultURLs(c.Body.empty() ? "" : Html(c.Body)), c.Expected) << c.Name;
  }
}

TEST(SearchEngineBehaviorBing, ResultLinksAreLogged) {
  TLogCapture log;
  TSearchEngineBehaviorBing bing(Origin);
  bing.GetResultURLs(Html(TitleLink("https://a.example/p?q=1", "Alpha")));
  // The log shows the full href although the result is cut to its root.
  EXPECT_TRUE(log.Has("Bing", "Get url https://a.example/p?q=1, Alpha"));
}

TEST(SearchEngineBehaviorBing, FirstParam) {
  // The key matches in any case, and its value is read as a number.
  EXPECT_EQ(TSearchEngineBehaviorBing::GetFirstParam("/search?q=a&first=21&FORM=PERE"), 21);
  EXPECT_EQ(TSearchEngineBehaviorBing::GetFirstParam("/search?q=a&FIRST=31&FORM=PERE"), 31);
  // The key must sit between two "&".
  EXPECT_EQ(TSearchEngineBehaviorBing::GetFirstParam("/search?q=a&first=21"), 0);
  // Here "first" follows "?", not "&", so it is not found.
  EXPECT_EQ(TSearchEngineBehaviorBing::GetFirstParam("/search?first=21&q=a"), 0);
  EXPECT_EQ(TSearchEngineBehaviorBing::GetFirstParam(""), 0);
  // An empty value throws, while a missing key gives 0.
  EXPECT_THROW(TSearchEngineBehaviorBing::GetFirstParam("/search?q=a&first=&FORM=PERE"), std::invalid_argument);
}

// One keyword's walk: the pages in order, whether each is the last, and the debug line that says why.
TEST(SearchEngineBehaviorBing, LastPage) {
  // next(n) builds a button whose href has first=n between two "&", so GetFirstParam reads n.
  const auto next = [](int first) { return NextButton("/search?q=a&first=" + std::to_string(first) + "&FORM=PERE"); };
  struct TStep {
    std::string Page;
    bool Last;
    const char* Logged; // "" when no line is expected
  };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
  };
  // A page is the last when it has no exact-class button, when its offset is below the previous
  // one (31, then 21), or when its link equals the previous link. Two buttons are never the last
  // and leave the kept values alone, so 11 after 41 and 51 goes on. A link without the offset
  // reads as 0, which is below 21.
  const std::vector<TCase> cases = {
      {"offsets that grow keep going, one that runs backwards ends",
       {{Html(next(11)), false, ""},
        {Html(next(21)), false, ""},
        {Html(next(31)), false, ""},
        {Html(next(21)), true, "Param is smaller then previous"}}},
      {"no next button", {{Html("<p>end</p>"), true, ""}}},
      {"a failed page", {{"", true, ""}}},
      {"the class must keep its trailing blank",
       {{Html("<a class=\"sb_pagN sb_pagN_bp b_widePag sb_bp\" href=\"/search?q=a&first=11&\">Next</a>"), true, ""}}},
      {"the same link as on the previous page", {{Html(next(11)), false, ""}, {Html(next(11)), true, "Next page is the same as previous"}}},
      {"two buttons are never the last page, and nothing is remembered",
       {{Html(next(41) + next(51)), false, ""}, {Html(next(11)), false, ""}}},
      {"a link without the offset counts as 0",
       {{Html(next(21)), false, ""}, {Html(NextButton("/search?q=a&page=3")), true, "Param is smaller then previous"}}},
  };
  for (const TCase& c : cases) {
    TLogCapture log;
    TSearchEngineBehaviorBing bing(Origin);
    // Called before each walk so that every case starts with no kept offset or link.
    bing.GetFirstSearchURL("a");
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      EXPECT_EQ(bing.IsLastPage(c.Steps[i].Page), c.Steps[i].Last) << c.Name << ", page " << i + 1;
      // Only expected lines are checked; an absent line is not asserted.
      if (*c.Steps[i].Logged) {
        EXPECT_TRUE(log.Has("Bing", c.Steps[i].Logged)) << c.Name;
      }
    }
  }
}

TEST(SearchEngineBehaviorBing, EmptyOffsetRaises) {
  TSearchEngineBehaviorBing bing(Origin);
  bing.GetFirstSearchURL("a");
  // IsLastPage passes the exception from GetFirstParam on rather than treating the page as the
  // last.
  EXPECT_THROW(bing.IsLastPage(Html(NextButton("/search?q=a&first=&FORM=PERE"))), std::invalid_argument);
}

// Each keyword pages from its own first page: the offsets of the previous keyword do not end it.
TEST(SearchEngineBehaviorBing, NextKeywordStartsAfresh) {
  TSearchEngineBehaviorBing bing(Origin);
  bing.GetFirstSearchURL("a");
  for (int first : {11, 21, 31, 41})
    ASSERT_FALSE(bing.IsLastPage(Html(NextButton("/search?q=a&first=" + std::to_string(first) + "&FORM=PERE"))));
  EXPECT_EQ(bing.LastFirstParam(), 41);
  bing.GetFirstSearchURL("b");
  // A new keyword resets the kept offset to 0, so 11 is accepted below the earlier 41.
  EXPECT_EQ(bing.LastFirstParam(), 0);
  EXPECT_FALSE(bing.IsLastPage(Html(NextButton("/search?q=b&first=11&FORM=PERE"))));
  // The next URL is the href as written, relative, not joined with the origin.
  EXPECT_EQ(bing.LastNextPageURL(), "/search?q=b&first=11&FORM=PERE");
}

} // namespace
