/*
 * Tests the Facebook search behaviour against a local origin. It covers the behaviour's fixed
 * settings, how a keyword becomes the first search URL, and the regex patterns the browser uses to
 * pick the GraphQL response out of captured traffic. It also covers how profile links and the
 * last-page signal are read from a captured response body. Edge and Body build the nested shape
 * data.serpResponse.results.edges that the parser walks, so each case can change one edge or one
 * level. Log lines are checked through a TLogCapture constructed before the calls whose output it
 * inspects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Browser.ResponseCapture.h"
#include "LogCapture.h"
#include "SearchEngine.Behavior.Facebook.JSON.h"
#include "SearchEngine.Behavior.Facebook.h"
#include "SearchEngine.FixtureSites.h"
#include "Utils.Regex.h"

namespace {

// Every expected URL and pattern in this file is derived from this origin. A different port, as in
// the BodyPattern test, must not match.
const std::string Origin = "http://127.0.0.1:8083";

// urlJson is inserted raw as a JSON value, so callers pass a quoted string, "null" or a number to
// try wrong member types, while name is quoted here. profile_url and url always receive the same
// value.
std::string Edge(const std::string& urlJson, const std::string& name) {
  return R"({"node":{"role":"ENTITY_PAGES"},"relay_rendering_strategy":{"view_model":{"profile":{"profile_url":)" + urlJson +
         R"(,"url":)" + urlJson + R"(,"name":")" + name + R"("}}}})";
}
// Joins nothing itself: callers pass comma-separated edges. An empty argument yields an empty
// edges array, which the body pattern rejects.
std::string Body(const std::string& edges) { return R"({"data":{"serpResponse":{"results":{"edges":[)" + edges + "]}}}}"; }

// The first-search and request patterns are the same, because every page comes from the same
// GraphQL endpoint. The next page is fetched by script and read from the request body, so
// GetNextPageLink returns an empty string for any input.
TEST(SearchEngineBehaviorFacebook, FixedValues) {
  TSearchEngineBehaviorFacebook facebook(Origin);
  EXPECT_EQ(facebook.GetType(), set_Facebook);
  EXPECT_FALSE(facebook.GetOptions().Contains(sebo_StopOnMoreSameDomain));
  EXPECT_EQ(facebook.HowToNextPage(), htnp_JSCodeRequestBody);
  EXPECT_EQ(facebook.GetFirstSearchURLResponseURL(), "http:\\/\\/127\\.0\\.0\\.1:8083/api/graphql/");
  EXPECT_EQ(facebook.GetRequestResponseURL(), facebook.GetFirstSearchURLResponseURL());
  EXPECT_EQ(facebook.GetFirstSearchURLResponseBody(), "^{\"data\":{\"serpResponse\":{\"results\":{\"edges\":\\[{\"node\":{\"role\"");
  EXPECT_EQ(facebook.GetRequestBody(), facebook.GetFirstSearchURLResponseBody());
  EXPECT_EQ(facebook.GetNextPageLink("x"), "");
}

// Space becomes %20 and each UTF-8 byte of a non-ASCII keyword is encoded separately. Letters,
// digits and - . _ ~ are left as they are, while & = + / ? # and % itself are escaped.
TEST(SearchEngineBehaviorFacebook, KeywordIsPercentEncoded) {
  TSearchEngineBehaviorFacebook facebook(Origin);
  EXPECT_EQ(facebook.GetFirstSearchURL("a b"), Origin + "/search/pages/?q=a%20b");
  EXPECT_EQ(facebook.GetFirstSearchURL("咖啡"), Origin + "/search/pages/?q=%E5%92%96%E5%95%A1");
  EXPECT_EQ(facebook.GetFirstSearchURL("A-z._~0&=+/?#%"), Origin + "/search/pages/?q=A-z._~0%26%3D%2B%2F%3F%23%25");
}

// The body pattern as the browser applies it: a literal "{", and only at the very start.
TEST(SearchEngineBehaviorFacebook, BodyPattern) {
  TSearchEngineBehaviorFacebook facebook(Origin);
  const TRegex pattern(facebook.GetRequestBody());
  const std::string results = FixtureSites::FacebookResultBody(Origin, "kw", 1, {});
  EXPECT_TRUE(BrowserPatternMatches(&pattern, results));
  // A leading space breaks the start anchor even though the rest of the text matches.
  EXPECT_FALSE(BrowserPatternMatches(&pattern, " " + results));
  // The viewer response posted before the results has no serpResponse, so it is not taken for a
  // results page.
  EXPECT_FALSE(BrowserPatternMatches(&pattern, R"({"data":{"viewer":{"id":"1"}}})"));
  // The pattern requires the first edge to begin with node.role, so a results object with no edges
  // does not match.
  EXPECT_FALSE(BrowserPatternMatches(&pattern, R"({"data":{"serpResponse":{"results":{"edges":[]}}}})"));
  const TRegex url(facebook.GetRequestResponseURL());
  EXPECT_TRUE(BrowserPatternMatches(&url, Origin + "/api/graphql/"));
  // The port is part of the escaped pattern, so the same path on another port is rejected.
  EXPECT_FALSE(BrowserPatternMatches(&url, "http://127.0.0.1:8084/api/graphql/"));
}

TEST(SearchEngineBehaviorFacebook, ResultLinks) {
  struct TCase {
    const char* Name;
    std::string Body;
    std::vector<TLink> Expected;
  };
  // These are JSON string literals, quotes included, ready to pass to Edge.
  const std::string a = "\"" + Origin + "/alpha\"";
  const std::string b = "\"" + Origin + "/beta?id=1\"";
  // Only URLs that start with Origin exactly (case included) and continue past it are kept, in
  // body order, each paired with its name. Text after the first JSON document is ignored. An edge
  // whose members are missing, null or of the wrong type is skipped alone, while a wrong type
  // higher up, a top-level array or non-JSON input gives no links at all.
  const std::vector<TCase> cases = {
      {"profiles on the site, in order", Body(Edge(a, "Alpha") + "," + Edge("\"https://elsewhere.example/x\"", "Else") + "," +
                                              Edge("\"\"", "Empty") + "," + Edge(b, "Beta")),
       {{Origin + "/alpha", "Alpha"}, {Origin + "/beta?id=1", "Beta"}}},
      {"the site's URL compared with case", Body(Edge("\"HTTP://127.0.0.1:8083/alpha\"", "Upper") + "," + Edge(a, "Alpha")),
       {{Origin + "/alpha", "Alpha"}}},
      {"the origin alone is no profile", Body(Edge("\"" + Origin + "\"", "Bare")), {}},
      {"a second document after the first", Body(Edge(a, "Alpha")) + "\n{\"label\":\"stream\",\"data\":{}}\n", {{Origin + "/alpha", "Alpha"}}},
      {"edges without a profile, and null members",
       Body(R"({"node":{"role":"X"}},{"relay_rendering_strategy":null},)" + Edge("null", "Null") + "," + Edge(a, "Alpha")),
       {{Origin + "/alpha", "Alpha"}}},
      {"an edge of the wrong kind costs only itself", Body(Edge("5", "Number") + ",7," + Edge(a, "Alpha")), {{Origin + "/alpha", "Alpha"}}},
      {"no JSON", "<html>login</html>", {}},
      {"a JSON array", "[" + Body(Edge(a, "Alpha")) + "]", {}},
      {"edges that are no array", R"({"data":{"serpResponse":{"results":{"edges":{"x":1}}}}})", {}},
      {"an object on the way of the wrong kind", R"({"data":{"serpResponse":5}})", {}},
      {"no results", R"({"data":{}})", {}},
      {"an empty capture", "", {}},
  };
  // A fresh behaviour per case keeps state from one case out of the next.
  for (const TCase& c : cases) {
    TSearchEngineBehaviorFacebook facebook(Origin);
    EXPECT_EQ(facebook.GetResultURLs(c.Body), c.Expected) << c.Name;
  }
}

// The parser returns no value when the text is not a JSON object, whether malformed ("{") or a
// bare string. An object lacking the results path parses to an empty list instead.
TEST(SearchEngineBehaviorFacebook, ProfilesOfAResponse) {
  const auto profiles = TryParseFacebookResponse(Body(Edge("\"u\"", "N")));
  ASSERT_TRUE(profiles.has_value());
  // Both profile URLs and the name are taken over from the edge unchanged; the origin filter
  // belongs to GetResultURLs, not to this parser.
  EXPECT_EQ(*profiles, (std::vector<TFacebookProfile>{{"u", "u", "N"}}));
  EXPECT_FALSE(TryParseFacebookResponse("{").has_value());
  EXPECT_FALSE(TryParseFacebookResponse("\"text\"").has_value());
  ASSERT_TRUE(TryParseFacebookResponse("{}").has_value());
  EXPECT_TRUE(TryParseFacebookResponse("{}")->empty());
}

TEST(SearchEngineBehaviorFacebook, LastPage) {
  TLogCapture log;
  TSearchEngineBehaviorFacebook facebook(Origin);
  // The end marker sits in a second document after the results, so the page is last and its one
  // profile is still returned.
  const std::string body = Body(Edge("\"" + Origin + "/alpha\"", "Alpha")) + "\n{\"end\":\"END_OF_RESULTS_INDICATOR\"}";
  EXPECT_TRUE(facebook.IsLastPage(body));
  EXPECT_EQ(facebook.GetResultURLs(body).size(), 1u);
  // The last-page decision is logged under the facebook category.
  EXPECT_TRUE(log.Has("facebook", "No next page"));
  EXPECT_FALSE(facebook.IsLastPage(Body(Edge("\"" + Origin + "/alpha\"", "Alpha"))));
  // The marker is searched with case, so the lowercase text alone is not the end.
  EXPECT_FALSE(facebook.IsLastPage("end_of_results_indicator"));
  // A capture that failed is not the end: the keyword starts again.
  EXPECT_FALSE(facebook.IsLastPage(""));
}

// Each call to GetClickNextPageJSCode writes its own log line, so two calls must yield exactly two
// matching lines.
TEST(SearchEngineBehaviorFacebook, ScrollScriptIsLoggedAtEveryCall) {
  TLogCapture log;
  TSearchEngineBehaviorFacebook facebook(Origin);
  EXPECT_EQ(facebook.GetClickNextPageJSCode(), "window.scrollTo(0, document.body.scrollHeight)");
  facebook.GetClickNextPageJSCode();
  int lines = 0;
  // Counts only lines of the facebook category that carry the full script text.
  for (const auto& line : log.Lines("facebook"))
    lines += line.find("Get next page js window.scrollTo(0, document.body.scrollHeight)") != std::string::npos;
  EXPECT_EQ(lines, 2);
}

} // namespace
