/*
 * Serves local sites shaped like each engine's pages on a TFixtureServer. Routes render result
 * lists, pagers and page scripts from the keyword, the page number and a TShape giving results per
 * page, page count and a page whose results share one site. Result hosts and redirect tokens come
 * from ResultHost, so tests can compute every expected link from keyword, page and result number.
 * The Baidu, Sogou and So results lead through a redirect route. Baidu, BaiduB2B and Facebook load
 * further pages by script requests, which their routes answer with a list fragment or JSON.
 */
#include "SearchEngine.FixtureSites.h"

#include <nlohmann/json.hpp>

#include "Utils.URL.h"

namespace FixtureSites {

namespace {

using httplib::Request;
using httplib::Response;

std::string Enc(const std::string& value) { return QoroURL::URLEncode(value); }

// A JavaScript string literal.
std::string JsString(const std::string& value) { return nlohmann::json(value).dump(); }

// A missing parameter gives the fallback; std::stoi throws on a value that is not a number.
int IntParam(const Request& request, const char* name, int fallback) {
  return request.has_param(name) ? std::stoi(request.get_param_value(name)) : fallback;
}

std::string Page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head>\n<body>\n" + body +
         "\n</body></html>\n";
}

void SendHtml(Response& response, const std::string& html) { response.set_content(html, "text/html; charset=utf-8"); }

// The values of a form body ("a=1&b=2").
std::string FormValue(const std::string& body, const std::string& name) {
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos)
      end = body.size();
    const std::string pair = body.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return eq == std::string::npos ? "" : QoroURL::URLDecode(pair.substr(eq + 1));
    start = end + 1;
  }
  return "";
}

// ---- Bing --------------------------------------------------------------------------------------------

std::string BingPage(const std::string& keyword, int page, const TShape& shape) {
  std::string body = "<ol id=\"b_results\">\n";
  for (int r = 1; r <= shape.ResultsPerPage; ++r) {
    // On the SameSitePage page every result sits on one host, so same-domain stopping can be
    // tested.
    const std::string url = page == shape.SameSitePage
                                ? "https://www.same-site.com/r" + std::to_string(r) + ".html"
                                : "https://" + ResultHost(keyword, page, r) + "/path/r.html?from=search&amp;n=" + std::to_string(r);
    body += "<li class=\"b_algo\"><div class=\"b_title\"><h2><a href=\"" + url + "\" h=\"ID=SERP\">" + keyword + " result " +
            std::to_string(r) + "</a></h2></div><p>snippet</p></li>\n";
  }
  body += "</ol>\n<nav role=\"navigation\"><ul class=\"b_pag\">\n";
  // The previous link's first is (page-2)*10+1 and the next link's is page*10+1. From page 1 the
  // next link carries first=11, which the route maps back to (11-1)/10+1 = 2.
  if (page > 1)
    body += "<li><a class=\"sb_pagP\" href=\"/search?q=" + Enc(keyword) + "&amp;first=" + std::to_string((page - 2) * 10 + 1) +
            "&amp;FORM=PERE\">Previous</a></li>\n";
  body += "<li><a class=\"sb_pagS\">" + std::to_string(page) + "</a></li>\n";
  // The next link appears only before the last page, so its absence marks the end.
  if (page < shape.Pages)
    body += "<li><a class=\"sb_pagN sb_pagN_bp b_widePag sb_bp \" title=\"Next page\" href=\"/search?q=" + Enc(keyword) +
            "&amp;first=" + std::to_string(page * 10 + 1) + "&amp;FORM=PERE\">Next</a></li>\n";
  body += "</ul></nav>";
  return Page(keyword + " - Search", body);
}

// ---- Baidu -------------------------------------------------------------------------------------------

std::string BaiduList(const std::string& keyword, int page, const TShape& shape, const std::string& redirectHost) {
  std::string list = "<div id=\"content_left\">\n";
  const auto result = [&](const std::string& token, const std::string& title) {
    list += "<div class=\"result c-container\"><h3 class=\"c-title t t tts-title\"><a href=\"http://" + redirectHost +
            "/link?url=" + token + "\" target=\"_blank\">" + title + "</a></h3></div>\n";
  };
  for (int r = 1; r <= shape.ResultsPerPage; ++r)
    result(RedirectToken(keyword, page, r), keyword + " result " + std::to_string(r));
  // Each page ends with a broken result whose redirect page has no replace() call.
  result("broken", "moved away");
  list += "</div>\n<div id=\"page\">\n";
  const std::string base = "/s?wd=" + Enc(keyword);
  // Backward links carry rsv_page=-1 and forward links rsv_page=1. On page 2 the backward link has
  // pn=0 and the forward one pn=20, which the route maps to pn/10+1 = 3.
  if (page > 1)
    list += "<a class=\"n\" href=\"" + base + "&amp;pn=" + std::to_string((page - 2) * 10) + "&amp;rsv_page=-1\">&lt; 上一页</a>\n";
  list += "<strong><span class=\"pc\">" + std::to_string(page) + "</span></strong>\n";
  if (page < shape.Pages)
    list += "<a class=\"n\" href=\"" + base + "&amp;pn=" + std::to_string(page * 10) + "&amp;rsv_page=1\">下一页 &gt;</a>\n";
  list += "</div>";
  return list;
}

// Intercepts clicks on a.n anchors and requests the href with ie=utf-8 inserted after "/s?" and
// &mod=2 appended. It then replaces wrapper_wrapper's content with the returned fragment; this is
// the request the Baidu response-URL pattern matches.
const char* const BaiduScript = R"(<script>
document.addEventListener('click', function (event) {
  var anchor = event.target.closest('a.n');
  if (!anchor) return;
  event.preventDefault();
  var request = new XMLHttpRequest();
  request.open('GET', anchor.getAttribute('href').replace('/s?', '/s?ie=utf-8&') + '&mod=2');
  request.onload = function () { document.getElementById('wrapper_wrapper').innerHTML = request.responseText; };
  request.send();
});
</script>)";

// ---- Sogou -------------------------------------------------------------------------------------------

std::string SogouPage(const std::string& keyword, int page, const TShape& shape) {
  std::string body = "<div class=\"results\">\n";
  for (int r = 1; r <= shape.ResultsPerPage; ++r)
    body += "<div class=\"vrwrap\"><h3 class=\"vr-title\"><a href=\"/link?url=" + RedirectToken(keyword, page, r) +
            "\" target=\"_blank\">" + keyword + " result " + std::to_string(r) + "</a></h3></div>\n";
  // A direct sponsored link, which the Sogou parser must not send to the redirect service.
  body += "<div class=\"vrwrap\"><h3 class=\"vr-title\"><a href=\"https://sponsored.example/\">sponsored</a></h3></div>\n";
  body += "</div>\n<div id=\"pagebar_container\">\n";
  if (page < shape.Pages)
    body += "<a id=\"sogou_next\" class=\"np\" href=\"?query=" + Enc(keyword) + "&amp;page=" + std::to_string(page + 1) +
            "\">下一页</a>\n";
  body += "</div>";
  return Page(keyword + " - 搜狗搜索", body);
}

// ---- So ----------------------------------------------------------------------------------------------

std::string SoPage(const std::string& origin, const std::string& keyword, int page, const TShape& shape) {
  std::string body = "<ul class=\"result\">\n";
  for (int r = 1; r <= shape.ResultsPerPage; ++r)
    body += "<li class=\"res-list\"><h3 class=\"res-title" + std::string(r % 2 ? "" : " ") + "\"><a href=\"" + origin +
            "/link?url=" + RedirectToken(keyword, page, r) + "\">" + keyword + " result " + std::to_string(r) + "</a></h3></li>\n";
  // Result 0 of the page gives a direct link's host, distinct from the redirected results 1 and
  // up.
  body += "<li class=\"res-list\"><h3 class=\"res-title\"><a href=\"https://" + ResultHost(keyword, page, 0) +
          "/direct.html\">direct</a></h3></li>\n";
  body += "<li class=\"res-list\"><h3 class=\"res-title\"><a href=\"/relative/page.html\">relative</a></h3></li>\n";
  body += "</ul>\n<div id=\"page\">\n";
  if (page < shape.Pages)
    body += "<a id=\"snext\" href=\"/s?q=" + Enc(keyword) + "&amp;pn=" + std::to_string(page + 1) + "\">下一页&gt;</a>\n";
  body += "</div>";
  return Page(keyword + "_360搜索", body);
}

// ---- B2B ---------------------------------------------------------------------------------------------

std::string B2BList(const std::string& origin, const std::string& keyword, int page, const TShape& shape) {
  std::string list = "<div class=\"list\">\n";
  // Each result links to the origin's /land route with the encoded B2BTarget and a tk value.
  for (int r = 1; r <= shape.ResultsPerPage; ++r)
    list += "<div class=\"company-default-prod\"><div class=\"p-title\"><a class=\"link\" href=\"" + origin +
            "/land?url=" + Enc(B2BTarget(keyword, page, r)) + "&amp;tk=x" + std::to_string(r) + "\" target=\"_blank\">" + keyword +
            " company " + std::to_string(r) + "</a></div><span class=\"price\">9.9</span></div>\n";
  // A promotion entry outside a p-title block, with a relative link.
  list += "<div class=\"company-default-prod\"><a class=\"link\" href=\"/promo?id=7\">promotion</a></div>\n";
  list += "</div>\n<ul class=\"ivu-page\">\n<li class=\"ivu-page-prev\"><a>上一页</a></li>\n";
  list += "<li class=\"ivu-page-item ivu-page-item-active\"><a>" + std::to_string(page) + "</a></li>\n";
  // On the last page the next item carries ivu-page-disabled, which the page script checks before
  // fetching.
  list += std::string("<li class=\"ivu-page-next ivu-page-custom-text") + (page < shape.Pages ? "" : " ivu-page-disabled") +
          "\"><a>下一页</a></li>\n</ul>";
  return list;
}

// ---- Facebook ----------------------------------------------------------------------------------------

const char* const FacebookScript = R"(<script>
var cursor = 0, busy = false, pending = false, done = false;
function post(body) {
  return fetch('/api/graphql/', {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: body})
    .then(function (response) { return response.text(); });
}
function more() {
  if (done) return;
  if (busy) { pending = true; return; }
  busy = true;
  // The page grows below what is shown when it asks, so the next scroll to its end always moves.
  var block = document.createElement('div');
  block.className = 'result-page';
  block.style.height = '3000px';
  block.textContent = 'loading';
  document.getElementById('results').appendChild(block);
  post('q=' + encodeURIComponent(keyword) + '&cursor=' + cursor).then(function (text) {
    cursor += 1;
    busy = false;
    if (text.indexOf('END_OF_RESULTS_INDICATOR') >= 0) done = true;
    block.textContent = 'page ' + cursor;
    if (pending) { pending = false; more(); }
  });
}
post('doc=viewer').then(more);
window.addEventListener('scroll', more);
</script>)";

} // namespace

// Keeps lowercase letters and digits, lowers uppercase ASCII and turns every other byte into '-',
// multibyte UTF-8 included. For "Ab c", page 2 and result 3 it gives "ab-c-p2-r3.com".
std::string ResultHost(const std::string& keyword, int page, int result) {
  std::string label;
  for (const char c : keyword)
    label += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : '-';
  return label + "-p" + std::to_string(page) + "-r" + std::to_string(result) + ".com";
}

void ServeBing(TFixtureServer& site, const TShape& shape) {
  site.Route("GET", "/search", [shape](const Request& request, Response& response) {
    // first counts results from 1, so first=21 gives (21-1)/10+1 = 3.
    const int first = IntParam(request, "first", 1);
    SendHtml(response, BingPage(request.get_param_value("q"), (first - 1) / 10 + 1, shape));
  });
}

// The token equals the result host, so the landing host a redirect names is ResultHost of the same
// numbers.
std::string RedirectToken(const std::string& keyword, int page, int result) { return ResultHost(keyword, page, result); }

void ServeRedirects(TFixtureServer& server) {
  // The path is a regex; "/+link" accepts any number of leading slashes, so the doubled-slash
  // requests Sogou makes also reach it.
  server.Route("GET", "/+link", [](const Request& request, Response& response) {
    const std::string token = request.get_param_value("url");
    // The token "broken" gets a page with no replace() call, so no target can be read from it.
    if (token == "broken") {
      SendHtml(response, "<html><head><title>moved</title></head><body>This page has moved.</body></html>");
      return;
    }
    // Otherwise the page names https, the token and a landing path through
    // window.location.replace, and repeats it as a meta refresh.
    SendHtml(response, "<html><head><meta content=\"always\" name=\"referrer\"><script>try{if(window.opener&&window.opener.bds)"
                       "{}}catch(e){};window.location.replace(\"https://" +
                           token + "/landing.html?from=redirect\")</script><noscript><META http-equiv=\"refresh\" content=\"0;URL='https://" +
                           token + "/landing.html'\"></noscript></head></html>");
  });
}

void ServeBaidu(TFixtureServer& site, TFixtureServer& redirects, const TShape& shape) {
  // The redirects live on a separate server so tests can run them over HTTPS.
  ServeRedirects(redirects);
  const std::string redirectHost = "127.0.0.1:" + std::to_string(redirects.Port());
  site.Route("GET", "/s", [shape, redirectHost](const Request& request, Response& response) {
    const std::string keyword = request.get_param_value("wd");
    // pn counts results from 0: pn=20 gives page 3.
    const int page = IntParam(request, "pn", 0) / 10 + 1;
    const std::string list = BaiduList(keyword, page, shape, redirectHost);
    // The script's request with ie=utf-8 and mod=2 gets only the list fragment. Any other request
    // gets the full page with its wrapper and script.
    if (request.get_param_value("ie") == "utf-8" && request.get_param_value("mod") == "2")
      SendHtml(response, list);
    else
      SendHtml(response, Page(keyword + "_百度搜索", "<div id=\"wrapper_wrapper\">" + list + "</div>\n" + BaiduScript));
  });
}

void ServeSogou(TFixtureServer& site, const TShape& shape) {
  // Sogou's redirect links are relative, so they are served from the same site.
  ServeRedirects(site);
  site.Route("GET", "/web", [shape](const Request& request, Response& response) {
    SendHtml(response, SogouPage(request.get_param_value("query"), IntParam(request, "page", 1), shape));
  });
}

void ServeSo(TFixtureServer& site, const TShape& shape) {
  ServeRedirects(site);
  const std::string origin = site.BaseURL();
  // "/+s" also accepts the doubled slash of the So next link.
  site.Route("GET", "/+s", [shape, origin](const Request& request, Response& response) {
    SendHtml(response, SoPage(origin, request.get_param_value("q"), IntParam(request, "pn", 1), shape));
  });
}

// Keeps a path and query, so tests can see what the B2B parser keeps of it.
std::string B2BTarget(const std::string& keyword, int page, int result) {
  return "https://" + ResultHost(keyword, page, result) + "/detail?id=" + std::to_string(result) + "&src=b2b";
}

void ServeBaiduB2B(TFixtureServer& site, const TShape& shape) {
  const std::string origin = site.BaseURL();
  // /c always renders page 1; later pages come only through the script's /c/a request.
  site.Route("GET", "/c", [shape, origin](const Request& request, Response& response) {
    const std::string keyword = request.get_param_value("q");
    const std::string script = "<script>\nvar keyword = " + JsString(keyword) + R"(, page = 1;
document.addEventListener('click', function (event) {
  var next = event.target.closest('li.ivu-page-next');
  if (!next || next.classList.contains('ivu-page-disabled')) return;
  fetch('/c/a?ajax=1&csrf_token=f1x7ure&q=' + encodeURIComponent(keyword) + '&p=' + (page + 1))
    .then(function (response) { return response.text(); })
    .then(function (text) { page += 1; document.getElementById('app').innerHTML = text; });
});
</script>)";
    SendHtml(response, Page(keyword + " - 爱采购", "<div id=\"app\">" + B2BList(origin, keyword, 1, shape) + "</div>\n" + script));
  });
  site.Route("GET", "/c/a", [shape, origin](const Request& request, Response& response) {
    // Without ajax=1 and a non-empty csrf_token the request is refused with 403 and no body.
    if (request.get_param_value("ajax") != "1" || request.get_param_value("csrf_token").empty()) {
      response.status = 403;
      return;
    }
    SendHtml(response, B2BList(origin, request.get_param_value("q"), IntParam(request, "p", 1), shape));
  });
}

// The origin plus "/page-" and the host up to its first dot, e.g. "/page-kw-p1-r2".
std::string FacebookProfile(const std::string& origin, const std::string& keyword, int page, int result) {
  const std::string host = ResultHost(keyword, page, result);
  return origin + "/page-" + host.substr(0, host.find('.'));
}

std::string FacebookResultBody(const std::string& origin, const std::string& keyword, int page, const TShape& shape) {
  using ordered = nlohmann::ordered_json;
  // ordered_json keeps insertion order, so the dump starts with data then serpResponse, and each
  // edge starts with node.role, the prefix the body pattern requires.
  ordered edges = ordered::array();
  const auto edge = [&](const std::string& url, const std::string& name) {
    ordered profile;
    profile["__typename"] = "Page";
    // Ids run 100, 101 and so on, following the edges already added.
    profile["id"] = std::to_string(edges.size() + 100);
    profile["profile_url"] = url;
    profile["url"] = url;
    profile["name"] = name;
    ordered e;
    e["node"] = ordered{{"role", "ENTITY_PAGES"}};
    e["relay_rendering_strategy"] = ordered{{"__typename", "SearchEndpointEntityRenderingStrategy"}, {"view_model", ordered{{"profile", profile}}}};
    edges.push_back(e);
  };
  for (int r = 1; r <= shape.ResultsPerPage; ++r)
    edge(FacebookProfile(origin, keyword, page, r), keyword + " page " + std::to_string(r));
  // A last edge off the origin, which the result filter must drop.
  edge("https://elsewhere.example/" + ResultHost(keyword, page, 0), "elsewhere");
  const bool last = page >= shape.Pages;
  ordered results;
  results["edges"] = edges;
  // On the last page end_cursor carries the end marker that both IsLastPage and the page script
  // search for.
  results["page_info"] = ordered{{"has_next_page", !last}, {"end_cursor", last ? "END_OF_RESULTS_INDICATOR" : "c" + std::to_string(page)}};
  ordered body;
  body["data"] = ordered{{"serpResponse", ordered{{"results", results}}}};
  body["extensions"] = ordered{{"is_final", true}};
  // A second JSON document follows on its own line, which the parser must ignore.
  return body.dump() + "\n" + R"({"label":"SearchCometResultsPaginatedResults_stream","data":{}})";
}

void ServeFacebook(TFixtureServer& site, const TShape& shape) {
  const std::string origin = site.BaseURL();
  // The page is taller than the window, so the scroll script can fire, and it embeds the keyword
  // for the script's requests.
  site.Route("GET", "/search/pages/", [](const Request& request, Response& response) {
    const std::string keyword = request.get_param_value("q");
    SendHtml(response, Page(keyword + " | Pages", "<div style=\"height:3000px\">search</div><div id=\"results\"></div>\n<script>var keyword = " +
                                                      JsString(keyword) + ";</script>\n" + FacebookScript));
  });
  site.Route("POST", "/api/graphql/", [shape, origin](const Request& request, Response& response) {
    // The script posts doc=viewer first; it gets a viewer object, not results.
    if (FormValue(request.body, "doc") == "viewer") {
      response.set_content(R"({"data":{"viewer":{"actor":{"id":"1"}}}})", "application/json");
      return;
    }
    // Prefixing "0" turns a missing cursor into 0, and cursor 2 becomes "02", still 2; cursor 0
    // serves page 1.
    const int cursor = std::stoi("0" + FormValue(request.body, "cursor"));
    response.set_content(FacebookResultBody(origin, FormValue(request.body, "q"), cursor + 1, shape), "application/json");
  });
}

} // namespace FixtureSites
