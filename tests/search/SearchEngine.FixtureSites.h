#pragma once
// Local stand-ins for the result pages of every search source, served by a fixture server whose base
// URL is the engine's origin. Each site pages by its engine's own mechanism (a link that navigates, a
// click whose script reloads the list with a request of its own, a scroll that makes the page send the
// next query) and has a last page.
//
// Every site names its results after the keyword and the page, so a test can tell which keyword and
// which page a result came from: ResultHost("alpha", 2, 3) is "alpha-p2-r3.com" (under a suffix of the
// domain table, so that every result is a site of its own).
#include <string>

#include "FixtureServer.h"

namespace FixtureSites {

struct TShape {
  int Pages = 3;          // the last page has no way to a next one
  int ResultsPerPage = 4; // per page, before the links a site adds to be dropped
  // The page (1-based) whose results all lie on one site ("www.same-site.com"); 0: none.
  int SameSitePage = 0;
};

// "<keyword>-p<page>-r<result>.com" (the keyword lower-cased, anything but letters and digits as "-").
std::string ResultHost(const std::string& keyword, int page, int result);

// /search?q=KW[&first=N&FORM=PERE]: results under "b_title" headings; the next button is an anchor that
// navigates to the next page.
void ServeBing(TFixtureServer& site, const TShape& shape = {});

// /s?wd=KW: result links "http://<redirects host>/link?url=TOKEN" (the engine asks them over https);
// pager anchors of class "n" (previous and next); a click on one is handled by the page, which fetches
// "/s?ie=utf-8&...&mod=2" and swaps in the list without navigating. redirects (an https server) answers
// /link with a page whose replace("...") call names the result, except for the token "broken".
// Every page also has one result whose redirect names nothing ("broken").
void ServeBaidu(TFixtureServer& site, TFixtureServer& redirects, const TShape& shape = {});
// The redirect pages alone, on any server: /link?url=TOKEN (and //link?url=TOKEN) answers a page whose
// replace("...") call names the result TOKEN stands for ("broken": a page without one).
void ServeRedirects(TFixtureServer& server);
// The token of a result: its redirect page names https://ResultHost(...)/landing.html.
std::string RedirectToken(const std::string& keyword, int page, int result);

// /web?query=KW[&page=N]: results "/link?url=TOKEN" inside "vrwrap" blocks plus one direct link (not
// "/link?"); the next anchor #sogou_next navigates. The redirect service is the site itself at
// "//link?url=TOKEN".
void ServeSogou(TFixtureServer& site, const TShape& shape = {});

// /s?q=KW[&pn=N] (also under "//s", as the engine asks for next pages): per page ResultsPerPage links
// on the site's own /link (resolved), one direct link to "https://ResultHost(keyword, page, 0)/direct.html"
// and one relative link (dropped); the next anchor #snext is "/s?q=KW&pn=N".
void ServeSo(TFixtureServer& site, const TShape& shape = {});

// /c?q=KW: results ".../land?url=<percent-encoded https://ResultHost(...)/detail?id=R&src=b2b>" in
// "company-default-prod" blocks plus one relative advertising link; the next button is an "li" that
// the page script answers by fetching "/c/a?ajax=1&csrf_token=...&q=KW&p=N" and swapping in the list.
// On the last page the button carries the extra class "ivu-page-disabled".
void ServeBaiduB2B(TFixtureServer& site, const TShape& shape = {});
// The target a B2B result link carries.
std::string B2BTarget(const std::string& keyword, int page, int result);

// /search/pages/?q=KW: the page posts its queries to /api/graphql/ (first a query that is no search
// result, then the first result page) and the next one whenever it is scrolled. Each result page has
// ResultsPerPage profiles on the site ("<origin>/page-<keyword>-p<page>-r<result>") and one elsewhere,
// followed by a second JSON document; the last one holds "END_OF_RESULTS_INDICATOR".
void ServeFacebook(TFixtureServer& site, const TShape& shape = {});
// The profile URL of a result.
std::string FacebookProfile(const std::string& origin, const std::string& keyword, int page, int result);
// The JSON body of one result page.
std::string FacebookResultBody(const std::string& origin, const std::string& keyword, int page, const TShape& shape);

} // namespace FixtureSites
