// The three searches whose result links lead through their redirect service: Baidu, Sogou and So.
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "FixtureServer.h"
#include "LogCapture.h"
#include "SearchEngine.Behavior.Baidu.h"
#include "SearchEngine.Behavior.So.h"
#include "SearchEngine.Behavior.Sogou.h"
#include "SearchEngine.FixtureSites.h"
#include "Utils.Regex.h"
#include "Utils.Wrapper.h"

namespace {

// Wraps a fragment in html and body so the parsers see a whole document.
std::string Html(const std::string& body) { return "<html><body>" + body + "</body></html>"; }

// Clients default to a 10000 ms timeout. When an HTTPS fixture server is passed, its CA file is
// set so the client accepts that server's certificate.
std::shared_ptr<TQoroHTTPClient> Client(const TFixtureServer* tls = nullptr, int timeOutMs = 10000) {
  auto client = std::make_shared<TQoroHTTPClient>(timeOutMs);
  if (tls)
    client->SetCAFile(tls->CAFile());
  return client;
}

// A result block with the container and title classes the Baidu parser looks for.
std::string BaiduResult(const std::string& href, const std::string& text) {
  return "<div class=\"result c-container\"><h3 class=\"c-title t t tts-title\"><a href=\"" + href + "\">" + text + "</a></h3></div>";
}
std::string SogouResult(const std::string& href, const std::string& text) {
  return "<div class=\"vrwrap\"><h3 class=\"vr-title\"><a href=\"" + href + "\">" + text + "</a></h3></div>";
}
// cls lets a test pass a class attribute with a trailing space to show it still matches.
std::string SoResult(const std::string& href, const std::string& text, const char* cls = "res-title") {
  return std::string("<li><h3 class=\"") + cls + "\"><a href=\"" + href + "\">" + text + "</a></h3></li>";
}

// Collects the request targets (path plus query) in the order the server received them.
std::vector<std::string> Targets(const TFixtureServer& server) {
  std::vector<std::string> targets;
  for (const auto& request : server.Requests())
    targets.push_back(request.Target);
  return targets;
}

// The target is the text between the first replace(" and the next double quote. The third case
// gives "a" because the first closing quote ends it, while single quotes, uppercase REPLACE or no
// call at all give an empty string.
TEST(RedirectSearchEngine, TargetOfARedirectPage) {
  struct TCase {
    const char* Body;
    const char* Expected;
  };
  for (const TCase& c : {
           TCase{"<script>window.location.replace(\"https://a.example/p?x=1\")</script>", "https://a.example/p?x=1"},
           TCase{"replace(\"https://first.example/\");replace(\"https://second.example/\")", "https://first.example/"},
           TCase{"replace(\"a\") and later \")", "a"},
           TCase{"location.replace('https://single.example/')", ""},
           TCase{"REPLACE(\"https://a.example/\")", ""},
           TCase{"<html>moved</html>", ""},
           TCase{"", ""},
       })
    EXPECT_EQ(TRedirectSearchEngineBehavior::RedirectTargetFromBody(c.Body), c.Expected) << c.Body;
}

// ---- Baidu -------------------------------------------------------------------------------------------

TEST(SearchEngineBehaviorBaidu, FixedValues) {
  // The first search URL leaves the space in "a b" unencoded, and it becomes the starting
  // LastNextPageURL.
  TSearchEngineBehaviorBaidu baidu("http://127.0.0.1:8080", Client());
  EXPECT_EQ(baidu.GetType(), set_Baidu);
  EXPECT_FALSE(baidu.GetOptions().Contains(sebo_StopOnMoreSameDomain));
  EXPECT_EQ(baidu.HowToNextPage(), htnp_JSCodeRequestURL);
  EXPECT_EQ(baidu.GetHowGetContent(), gc_CurrentPage);
  EXPECT_EQ(baidu.GetClickNextPageJSCode(),
            "buttons = document.getElementsByClassName(\"n\"); buttons[buttons.length - 1].click();");
  EXPECT_EQ(baidu.GetFirstSearchURL("a b"), "http://127.0.0.1:8080/s?wd=a b");
  EXPECT_EQ(baidu.LastNextPageURL(), "http://127.0.0.1:8080/s?wd=a b");

  // The results request of the page script, without a scheme; the whole host is escaped.
  EXPECT_EQ(baidu.GetRequestResponseURL(), "//127\\.0\\.0\\.1:8080/s\\?ie=utf-8.*&mod=2");
  EXPECT_EQ(TSearchEngineBehaviorBaidu("https://www.baidu.com", Client()).GetRequestResponseURL(),
            "//www\\.baidu\\.com/s\\?ie=utf-8.*&mod=2");
  const TRegex pattern(baidu.GetRequestResponseURL());
  // The pattern needs ie=utf-8 directly after "/s?" and &mod=2 somewhere later; the plain pager
  // link has neither.
  EXPECT_TRUE(pattern.IsMatch("http://127.0.0.1:8080/s?ie=utf-8&wd=a&pn=10&rsv_page=1&mod=2"));
  EXPECT_FALSE(pattern.IsMatch("http://127.0.0.1:8080/s?wd=a&pn=10&rsv_page=1"));
  // Dots are escaped, so a host with other characters in their place does not match.
  EXPECT_FALSE(pattern.IsMatch("http://127a0a0a1:8080/s?ie=utf-8&mod=2"));
}

TEST(SearchEngineBehaviorBaidu, MinDelayIsFifteenToTwentySeconds) {
  TSearchEngineBehaviorBaidu baidu("http://127.0.0.1:8080", Client());
  // The forced draws 0 then 4999 give 15000 and 19999, so the delay is 15000 plus a draw below
  // 5000.
  GetQoroRandom().SetRandomIndex({0, 4999});
  EXPECT_EQ(baidu.MinDelay(), 15000);
  EXPECT_EQ(baidu.MinDelay(), 19999);
  // After clearing, real draws must stay in the same range over 50 calls.
  GetQoroRandom().ClearRandomIndex();
  for (int i = 0; i < 50; ++i) {
    const int delay = baidu.MinDelay();
    EXPECT_GE(delay, 15000);
    EXPECT_LE(delay, 19999);
  }
}

// Result links are asked over https with "&wd=" appended; the page a redirect names gives the result's
// site; a link whose redirect names nothing, or fails, is dropped and the others stay.
TEST(SearchEngineBehaviorBaidu, ResultLinksAreResolvedOverHttps) {
  TFixtureServer redirects(TFixtureServer::TKind::fk_Https);
  FixtureSites::ServeRedirects(redirects);
  const std::string host = "127.0.0.1:" + std::to_string(redirects.Port());
  // Takes a free port and stops its server, so a link to that port fails to connect without any
  // request being logged.
  const std::string closed = [] {
    TFixtureServer gone;
    const int port = gone.Port();
    gone.Stop();
    return "127.0.0.1:" + std::to_string(port);
  }();
  TLogCapture log;
  // The search origin is never contacted here; only the redirect links are requested.
  TSearchEngineBehaviorBaidu baidu("http://127.0.0.1:1", Client(&redirects));
  const std::string page =
      Html(BaiduResult("http://" + host + "/link?url=one.example", "One") + BaiduResult("http://" + host + "/link?url=broken", "Broken") +
           BaiduResult("http://" + closed + "/link?url=gone.example", "Gone") +
           BaiduResult("http://" + host + "/link?url=two.example&amp;from=http://x", "Two") +
           "<h3 class=\"c-title\"><a href=\"http://" + host + "/link?url=other.example\">not a result</a></h3>");
  // Only scheme and host of the redirect's landing page are kept, with a trailing slash, even
  // though the page names a longer path.
  EXPECT_EQ(baidu.GetResultURLs(page), (std::vector<TLink>{{"https://one.example/", "One"}, {"https://two.example/", "Two"}}));
  // Every "http://" of the link is rewritten, not only the scheme.
  EXPECT_EQ(Targets(redirects), (std::vector<std::string>{"/link?url=one.example&wd=", "/link?url=broken&wd=",
                                                           "/link?url=two.example&from=https://x&wd="}));
  // The log line records the original href and the result text.
  EXPECT_TRUE(log.Has("Baidu", "Get url http://" + host + "/link?url=one.example, One"));
}

TEST(SearchEngineBehaviorBaidu, RedirectThatTimesOutDropsItsLink) {
  TFixtureServer redirects(TFixtureServer::TKind::fk_Https);
  FixtureSites::ServeRedirects(redirects);
  // This handler names the token in a replace() call, sleeping 5000 ms first for slow.example, ten
  // times the 500 ms client timeout.
  redirects.Route("GET", "/link", [&redirects](const httplib::Request& request, httplib::Response& response) {
    if (request.get_param_value("url") == "slow.example")
      redirects.SleepFor(5000);
    response.set_content("replace(\"https://" + request.get_param_value("url") + "/\")", "text/html");
  });
  TSearchEngineBehaviorBaidu baidu("http://127.0.0.1:1", Client(&redirects, 500));
  const std::string host = "127.0.0.1:" + std::to_string(redirects.Port());
  const std::string page = Html(BaiduResult("http://" + host + "/link?url=slow.example", "Slow") +
                                BaiduResult("http://" + host + "/link?url=fast.example", "Fast"));
  // The timed-out link is dropped while the next one is still resolved.
  EXPECT_EQ(baidu.GetResultURLs(page), (std::vector<TLink>{{"https://fast.example/", "Fast"}}));
}

TEST(SearchEngineBehaviorBaidu, NextPageAndLastPage) {
  const std::string origin = "http://127.0.0.1:8080";
  // Builds a pager of anchors with class "n", the class the Baidu next-page code looks for.
  const auto pager = [](const std::vector<std::string>& hrefs) {
    std::string html;
    for (const auto& href : hrefs)
      html += "<a class=\"n\" href=\"" + href + "\">n</a>";
    return Html("<div id=\"page\">" + html + "</div>");
  };
  TLogCapture log;
  TSearchEngineBehaviorBaidu baidu(origin, Client());
  // Sets the baseline LastNextPageURL that the first IsLastPage call compares against.
  baidu.GetFirstSearchURL("a");
  // Of several pager anchors only the one leading forward counts, wherever it stands.
  const std::string page2 = pager({"/s?wd=a&pn=0&rsv_page=-1", "/s?wd=a&pn=20&rsv_page=1", "/s?wd=a&pn=30&rsv_page=1"});
  // Of the two forward anchors (rsv_page=1), the first is taken, and it is joined to the origin.
  EXPECT_EQ(baidu.GetNextPageLink(page2), origin + "/s?wd=a&pn=20&rsv_page=1");
  EXPECT_TRUE(log.Has("Baidu", "Get next page url " + origin + "/s?wd=a&pn=20&rsv_page=1"));
  // A pager with only the backward link (rsv_page=-1) gives no next page.
  EXPECT_EQ(baidu.GetNextPageLink(pager({"/s?wd=a&pn=0&rsv_page=-1"})), "");
  // The class must be exactly "n"; "n x" is not taken.
  EXPECT_EQ(baidu.GetNextPageLink(Html("<a class=\"n x\" href=\"/s?rsv_page=1\">n</a>")), "");

  // The first call finds a new next link, stores it and reports not last; the same page again then
  // finds the same link and reports last.
  EXPECT_FALSE(baidu.IsLastPage(page2));
  EXPECT_EQ(baidu.LastNextPageURL(), origin + "/s?wd=a&pn=20&rsv_page=1");
  EXPECT_TRUE(baidu.IsLastPage(page2));
  EXPECT_TRUE(log.Has("Baidu", "Next page is the same as previous"));
  // A different forward link counts as new again.
  EXPECT_FALSE(baidu.IsLastPage(pager({"/s?wd=a&pn=30&rsv_page=1"})));
  const std::string lastPage = pager({"/s?wd=a&pn=20&rsv_page=-1"});
  // A pager with only a backward link is last and logs the whole page.
  EXPECT_TRUE(baidu.IsLastPage(lastPage));
  EXPECT_TRUE(log.Has("Baidu", "No next page"));
  EXPECT_TRUE(log.Has("Baidu", "rsv_page=-1")); // the whole page, for the debug log
  // An empty page has no next link and is last.
  EXPECT_TRUE(baidu.IsLastPage(""));
}

// ---- Sogou -------------------------------------------------------------------------------------------

TEST(SearchEngineBehaviorSogou, FixedValues) {
  TSearchEngineBehaviorSogou sogou("http://127.0.0.1:8080", Client());
  EXPECT_EQ(sogou.GetType(), set_Sogou);
  EXPECT_EQ(sogou.HowToNextPage(), htnp_JSCodeRequestURL);
  EXPECT_EQ(sogou.GetClickNextPageJSCode(), "document.getElementById(\"sogou_next\").click();");
  EXPECT_EQ(sogou.GetRequestResponseURL(), "");
  EXPECT_EQ(sogou.GetFirstSearchURL("a b"), "http://127.0.0.1:8080/web?query=a b");
  EXPECT_EQ(sogou.LastNextPageURL(), "http://127.0.0.1:8080/web?query=a b");
  // Sogou's delay has no random part: every call gives 20000.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(sogou.MinDelay(), 20000);
  // The query-only href is appended to the origin plus "/web", and &amp; is decoded.
  EXPECT_EQ(sogou.GetNextPageLink(Html("<a id=\"sogou_next\" href=\"?query=a&amp;page=2\">next</a>")),
            "http://127.0.0.1:8080/web?query=a&page=2");
  // Only the anchor with id sogou_next counts, not one with the class np.
  EXPECT_EQ(sogou.GetNextPageLink(Html("<a class=\"np\" href=\"?query=a&amp;page=2\">next</a>")), "");
}

// Only "/link?" links are asked, at the service's path with two slashes; others make no request.
TEST(SearchEngineBehaviorSogou, ResultLinks) {
  TFixtureServer site;
  FixtureSites::ServeRedirects(site);
  TSearchEngineBehaviorSogou sogou(site.BaseURL(), Client());
  // The direct https link and the one without a leading slash make no request. The last anchor is
  // nested deeper inside a vrwrap block and is still found.
  const std::string page = Html(SogouResult("/link?url=one.example", "One") + SogouResult("https://direct.example/", "Direct") +
                                SogouResult("link?url=two.example", "Relative") + SogouResult("/link?url=broken", "Broken") +
                                "<div class=\"vrwrap\"><div><h3><a href=\"/link?url=deep.example\">Deep</a></h3></div></div>");
  EXPECT_EQ(sogou.GetResultURLs(page), (std::vector<TLink>{{"https://one.example/", "One"}, {"https://deep.example/", "Deep"}}));
  // Requests go to the origin, a slash, then the href, hence the doubled slash. Broken is asked
  // but yields nothing.
  EXPECT_EQ(Targets(site), (std::vector<std::string>{"//link?url=one.example", "//link?url=broken", "//link?url=deep.example"}));
}

TEST(SearchEngineBehaviorSogou, LastPage) {
  TFixtureServer site;
  FixtureSites::ServeRedirects(site);
  TLogCapture log;
  TSearchEngineBehaviorSogou sogou(site.BaseURL(), Client());
  sogou.GetFirstSearchURL("a");
  const std::string next = "<a id=\"sogou_next\" href=\"?query=a&amp;page=2\">next</a>";
  const std::string page = Html(SogouResult("/link?url=one.example", "One") + SogouResult("/link?url=two.example", "Two") + next);
  // A page with a new next link resolves its results a second time to see that they still resolve.
  EXPECT_FALSE(sogou.IsLastPage(page));
  // Two requests, one for each result link on the page.
  EXPECT_EQ(site.RequestCount(), 2u);
  EXPECT_EQ(sogou.LastNextPageURL(), site.BaseURL() + "/web?query=a&page=2");
  // The same link again: last, without requests.
  EXPECT_TRUE(sogou.IsLastPage(page));
  // The same next link returns last before resolving anything, so the count stays at 2.
  EXPECT_EQ(site.RequestCount(), 2u);
  EXPECT_TRUE(log.Has("Sogou", "Next page is the same as previous"));
  // A new link, but nothing resolves.
  const std::string unresolvable =
      Html(SogouResult("/link?url=broken", "Broken") + "<a id=\"sogou_next\" href=\"?query=a&amp;page=3\">next</a>");
  // The new link triggers one request for the broken result. With nothing resolved, the page is
  // last.
  EXPECT_TRUE(sogou.IsLastPage(unresolvable));
  EXPECT_TRUE(log.Has("Sogou", "Search result is empty"));
  EXPECT_EQ(site.RequestCount(), 3u);
  // No sogou_next anchor: last, with no further request.
  EXPECT_TRUE(sogou.IsLastPage(Html(SogouResult("/link?url=one.example", "One"))));
  EXPECT_TRUE(log.Has("Sogou", "No next page"));
}

// A stopping search does not wait for the remaining redirect requests of a page.
TEST(SearchEngineBehaviorSogou, StopCutsTheRequestsShort) {
  TFixtureServer site;
  FixtureSites::ServeRedirects(site);
  TSearchEngineBehaviorSogou sogou(site.BaseURL(), Client());
  // Stop is requested before the call, so no link is asked and the result is empty.
  std::stop_source stop;
  sogou.SetStopToken(stop.get_token());
  stop.request_stop();
  EXPECT_TRUE(sogou.GetResultURLs(Html(SogouResult("/link?url=one.example", "One"))).empty());
  EXPECT_EQ(site.RequestCount(), 0u);
}

// ---- So ----------------------------------------------------------------------------------------------

TEST(SearchEngineBehaviorSo, FixedValues) {
  TSearchEngineBehaviorSo so("http://127.0.0.1:8080", Client());
  EXPECT_EQ(so.GetType(), set_So);
  // So follows its next link directly instead of taking a request from a script.
  EXPECT_EQ(so.HowToNextPage(), htnp_Link);
  EXPECT_EQ(so.GetClickNextPageJSCode(), "document.getElementById(\"snext\").click();");
  EXPECT_EQ(so.GetFirstSearchURL("a b"), "http://127.0.0.1:8080/s?q=a b");
  // As the search writes it: the href's own "/" follows the one put after the origin.
  EXPECT_EQ(so.GetNextPageLink(Html("<a id=\"snext\" href=\"/s?q=a&amp;pn=2\">next</a>")), "http://127.0.0.1:8080//s?q=a&pn=2");
  // Only the anchor with id snext counts.
  EXPECT_EQ(so.GetNextPageLink(Html("<a class=\"snext\" href=\"/s?q=a&amp;pn=2\">next</a>")), "");
}

TEST(SearchEngineBehaviorSo, ResultLinks) {
  TFixtureServer site;
  FixtureSites::ServeRedirects(site);
  const std::string origin = site.BaseURL();
  TSearchEngineBehaviorSo so(origin, Client());
  // The trailing space in the class still matches. The direct https link is kept without a
  // request, reduced to scheme and host. The relative and ftp links are dropped.
  const std::string page = Html(SoResult(origin + "/link?url=one.example", "One", "res-title ") +
                                SoResult("https://direct.example/some/page?x=1", "Direct") + SoResult("/relative/page", "Relative") +
                                SoResult("ftp://files.example/", "Ftp") + SoResult(origin + "/link?url=broken", "Broken"));
  EXPECT_EQ(so.GetResultURLs(page), (std::vector<TLink>{{"https://one.example/", "One"}, {"https://direct.example/", "Direct"}}));
  // Only the links on the origin are requested, once each; broken is asked but dropped.
  EXPECT_EQ(Targets(site), (std::vector<std::string>{"/link?url=one.example", "/link?url=broken"}));
}

// The link of every page is remembered, also when the page is the last.
TEST(SearchEngineBehaviorSo, LastPage) {
  TLogCapture log;
  TSearchEngineBehaviorSo so("http://127.0.0.1:8080", Client());
  so.GetFirstSearchURL("a");
  const std::string page = Html("<a id=\"snext\" href=\"/s?q=a&amp;pn=2\">next</a>");
  EXPECT_FALSE(so.IsLastPage(page));
  // The stored link keeps the doubled slash that GetNextPageLink produces.
  EXPECT_EQ(so.LastNextPageURL(), "http://127.0.0.1:8080//s?q=a&pn=2");
  EXPECT_TRUE(so.IsLastPage(page));
  EXPECT_TRUE(log.Has("So", "Next page is the same as previous"));
  EXPECT_TRUE(so.IsLastPage(Html("<p>end</p>")));
  // A page with no next link clears the stored link to empty.
  EXPECT_EQ(so.LastNextPageURL(), "");
  EXPECT_TRUE(log.Has("So", "No next page"));
}

} // namespace
