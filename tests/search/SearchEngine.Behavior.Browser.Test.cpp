// Every search source read end to end in headless chromium, by the result reader, against a local site
// shaped like the source's result pages: the first page, paging by the source's own mechanism, the last
// page, the next keyword from its own first page, and (for the searches that need it) link resolution.
#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "../browser/Browser.SyncBrowser.TestSupport.h"
#include "FixtureServer.h"
#include "LogCapture.h"
#include "SearchEngine.Behavior.Baidu.h"
#include "SearchEngine.Behavior.BaiduB2B.h"
#include "SearchEngine.Behavior.Bing.h"
#include "SearchEngine.Behavior.Facebook.h"
#include "SearchEngine.Behavior.So.h"
#include "SearchEngine.Behavior.Sogou.h"
#include "SearchEngine.FixtureSites.h"
#include "SearchEngine.GetURLs.h"

namespace {

using FixtureSites::ResultHost;
using FixtureSites::TShape;

const std::vector<std::string> Keywords = {"alpha", "beta"};

struct TPageRead {
  std::string Keyword;
  std::vector<std::string> URLs;

  bool operator==(const TPageRead&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const TPageRead& page) {
    out << page.Keyword << ":";
    for (const auto& url : page.URLs)
      out << " " << url;
    return out;
  }
};

// Reads pages with the reader, without the engine's wait between two loads, until every keyword is
// finished (at most maxPages reads).
std::vector<TPageRead> ReadAll(const ISearchEngineBehaviorPtr& behavior, size_t maxPages = 12) {
  TSearchEngineGetURLs reader(std::make_shared<TSearchEngineBehaviorFixedDelay>(behavior, 0));
  TSearchParam param;
  param.SetKeywords(Keywords);
  // Generous: the machine may be busy.
  param.SetNetTimeout(30000);
  reader.SetParam(param);
  std::vector<TPageRead> pages;
  std::stop_source stop;
  while (!reader.Empty() && pages.size() < maxPages) {
    TPageRead page{reader.KeywordList().GetCurrentKeyword(), {}};
    TSearchResultURLs results;
    reader.PopSearchResultURLs(results, stop.get_token());
    for (const auto& result : results)
      page.URLs.push_back(result->URL());
    pages.push_back(page);
  }
  EXPECT_TRUE(reader.Empty()) << "the keywords did not finish";
  return pages;
}

// The pages expected for every keyword: pageURLs(keyword, page) for pages 1..count.
std::vector<TPageRead> Expected(int count, const std::function<std::vector<std::string>(const std::string&, int)>& pageURLs) {
  std::vector<TPageRead> pages;
  for (const auto& keyword : Keywords)
    for (int page = 1; page <= count; ++page)
      pages.push_back({keyword, pageURLs(keyword, page)});
  return pages;
}

// Site roots of results 1..count of a page.
std::vector<std::string> Roots(const std::string& keyword, int page, int count) {
  std::vector<std::string> urls;
  for (int r = 1; r <= count; ++r)
    urls.push_back("https://" + ResultHost(keyword, page, r) + "/");
  return urls;
}

bool Requested(const TFixtureServer& server, const std::string& target) {
  for (const auto& request : server.Requests())
    if (request.Target == target)
      return true;
  return false;
}

size_t CountRequests(const TFixtureServer& server, const std::string& target) {
  size_t count = 0;
  for (const auto& request : server.Requests())
    count += request.Target == target;
  return count;
}

class SearchEngineInBrowser : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Engine = new TTestBrowserEngine(); }
  static void TearDownTestSuite() {
    delete Engine;
    Engine = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(Engine->Started()); }

  static TTestBrowserEngine* Engine;
};
TTestBrowserEngine* SearchEngineInBrowser::Engine = nullptr;

// The next button navigates; after the third page there is none.
TEST_F(SearchEngineInBrowser, Bing) {
  TFixtureServer site;
  FixtureSites::ServeBing(site, TShape{3, 4, 0});
  const auto pages = ReadAll(std::make_shared<TSearchEngineBehaviorBing>(site.BaseURL()));
  EXPECT_EQ(pages, Expected(3, [](const std::string& keyword, int page) { return Roots(keyword, page, 4); }));
  EXPECT_TRUE(Requested(site, "/search?q=beta&first=21&FORM=PERE"));
}

// A page whose results all lie on one site ends its keyword, although it has a next button.
TEST_F(SearchEngineInBrowser, BingCnStopsOnOneSite) {
  TFixtureServer site;
  FixtureSites::ServeBing(site, TShape{3, 8, 2});
  const auto pages = ReadAll(std::make_shared<TSearchEngineBehaviorBingCn>(site.BaseURL()));
  EXPECT_EQ(pages, Expected(2, [](const std::string& keyword, int page) {
              return page == 2 ? std::vector<std::string>(8, "https://www.same-site.com/") : Roots(keyword, page, 8);
            }));
  EXPECT_FALSE(Requested(site, "/search?q=alpha&first=21&FORM=PERE"));
}

// The pager click makes the page fetch its next list without navigating; every result link is resolved
// over https through its redirect page, and the one whose redirect names nothing is dropped.
TEST_F(SearchEngineInBrowser, Baidu) {
  TFixtureServer site;
  TFixtureServer redirects(TFixtureServer::TKind::fk_Https);
  FixtureSites::ServeBaidu(site, redirects, TShape{3, 3, 0});
  auto client = std::make_shared<TQoroHTTPClient>(20000);
  client->SetCAFile(redirects.CAFile());
  const auto pages = ReadAll(std::make_shared<TSearchEngineBehaviorBaidu>(site.BaseURL(), client));
  EXPECT_EQ(pages, Expected(3, [](const std::string& keyword, int page) { return Roots(keyword, page, 3); }));
  EXPECT_TRUE(Requested(site, "/s?ie=utf-8&wd=alpha&pn=10&rsv_page=1&mod=2"));
  EXPECT_TRUE(Requested(site, "/s?ie=utf-8&wd=beta&pn=20&rsv_page=1&mod=2"));
  EXPECT_TRUE(Requested(redirects, "/link?url=" + ResultHost("beta", 3, 1) + "&wd="));
  EXPECT_TRUE(Requested(redirects, "/link?url=broken&wd="));
}

// The next link navigates; the redirect service is asked at "//link?..." for every page twice (the page
// with a next link checks that its results still resolve), for the last page once.
TEST_F(SearchEngineInBrowser, Sogou) {
  TFixtureServer site;
  FixtureSites::ServeSogou(site, TShape{3, 3, 0});
  const auto pages = ReadAll(std::make_shared<TSearchEngineBehaviorSogou>(site.BaseURL(), std::make_shared<TQoroHTTPClient>(20000)));
  EXPECT_EQ(pages, Expected(3, [](const std::string& keyword, int page) { return Roots(keyword, page, 3); }));
  EXPECT_EQ(CountRequests(site, "//link?url=" + ResultHost("alpha", 1, 1)), 2u);
  EXPECT_EQ(CountRequests(site, "//link?url=" + ResultHost("alpha", 3, 1)), 1u);
  EXPECT_TRUE(Requested(site, "/web?query=beta&page=3"));
}

// Paging loads the next link; links on the search's own site are resolved, other absolute links are
// taken as they stand, relative ones dropped.
TEST_F(SearchEngineInBrowser, So) {
  TFixtureServer site;
  FixtureSites::ServeSo(site, TShape{3, 2, 0});
  const auto pages = ReadAll(std::make_shared<TSearchEngineBehaviorSo>(site.BaseURL(), std::make_shared<TQoroHTTPClient>(20000)));
  EXPECT_EQ(pages, Expected(3, [](const std::string& keyword, int page) {
              auto urls = Roots(keyword, page, 2);
              urls.push_back("https://" + ResultHost(keyword, page, 0) + "/");
              return urls;
            }));
  EXPECT_TRUE(Requested(site, "//s?q=alpha&pn=2"));
  EXPECT_TRUE(Requested(site, "/link?url=" + ResultHost("beta", 3, 2)));
}

// The next button makes the page fetch its next list without navigating; results are the targets their
// links carry, whole; the advertising link of every page is logged and left out.
TEST_F(SearchEngineInBrowser, BaiduB2B) {
  TLogCapture log;
  TFixtureServer site;
  FixtureSites::ServeBaiduB2B(site, TShape{3, 3, 0});
  const auto pages = ReadAll(std::make_shared<TSearchEngineBehaviorBaiduB2B>(site.BaseURL()));
  EXPECT_EQ(pages, Expected(3, [](const std::string& keyword, int page) {
              std::vector<std::string> urls;
              for (int r = 1; r <= 3; ++r)
                urls.push_back(FixtureSites::B2BTarget(keyword, page, r));
              return urls;
            }));
  EXPECT_TRUE(Requested(site, "/c/a?ajax=1&csrf_token=f1x7ure&q=beta&p=3"));
  EXPECT_TRUE(log.Has("Error", "BaiduB2BLinkToURL error href=/promo?id=7"));
}

// The captured query responses are the pages; scrolling makes the page send the next query; the third
// response says there are no more.
TEST_F(SearchEngineInBrowser, Facebook) {
  TFixtureServer site;
  FixtureSites::ServeFacebook(site, TShape{3, 3, 0});
  const std::string origin = site.BaseURL();
  const auto pages = ReadAll(std::make_shared<TSearchEngineBehaviorFacebook>(origin));
  EXPECT_EQ(pages, Expected(3, [&origin](const std::string& keyword, int page) {
              std::vector<std::string> urls;
              for (int r = 1; r <= 3; ++r)
                urls.push_back(FixtureSites::FacebookProfile(origin, keyword, page, r));
              return urls;
            }));
}

} // namespace
