/*
 * The Sogou search on top of the redirect base. Results under vrwrap h3 links are resolved through
 * "/link?" redirects, and paging clicks sogou_next and reads the loaded page. A page is the last
 * when its next link is missing or repeated, or when none of its results resolve.
 */
#include "SearchEngine.Behavior.Sogou.h"

#include "Project.Log.h"

namespace {
const char* const ResultXPath = "//div[@class=\"vrwrap\"]//h3/a";
const char* const NextPageXPath = "//a[@id=\"sogou_next\"]/@href";
} // namespace

TSearchEngineBehaviorSogou::TSearchEngineBehaviorSogou(std::string origin, IQoroHTTPClientPtr client)
    : TRedirectSearchEngineBehavior(std::move(origin), "Sogou", std::move(client)) {}

TSearchEngineType TSearchEngineBehaviorSogou::GetType() { return set_Sogou; }

std::string TSearchEngineBehaviorSogou::GetFirstSearchURL(const std::string& m_Keyword) {
  return StartKeyword(Origin() + "/web?query=" + m_Keyword);
}

THowToNextPage TSearchEngineBehaviorSogou::HowToNextPage() { return htnp_JSCodeRequestURL; }

std::string TSearchEngineBehaviorSogou::GetClickNextPageJSCode() { return "document.getElementById(\"sogou_next\").click();"; }

std::string TSearchEngineBehaviorSogou::GetNextPageLink(const std::string& m_HTML) {
  return FindNextPageLink(m_HTML, NextPageXPath, Origin() + "/web");
}

bool TSearchEngineBehaviorSogou::IsLastPage(const std::string& m_HTML) {
  const std::string next = GetNextPageLink(m_HTML);
  if (CompareNextLink(next, m_HTML) != TNextLink::nl_New)
    return true;
  // Unlike So, the link is stored only when it is new, so a repeated link leaves the older one in
  // place.
  SetLastNextPageURL(next);
  // Resolving again costs one request per result, and a stop request that arrives first also
  // yields an empty list, which ends the keyword.
  if (GetResultURLs(m_HTML).empty()) {
    QoroLogWrapper::Debug("Search result is empty", LogCategory());
    return true;
  }
  return false;
}

std::string TSearchEngineBehaviorSogou::SogouLinkToURL(const std::string& m_Link) {
  if (m_Link.rfind("/link?", 0) != 0)
    return "";
  return ResolveRedirect(Origin() + "/" + m_Link);
}

std::vector<TLink> TSearchEngineBehaviorSogou::GetResultURLs(const std::string& m_HTML) {
  return ResolveResultLinks(m_HTML, ResultXPath, [this](const std::string& href) { return SogouLinkToURL(href); });
}

int32_t TSearchEngineBehaviorSogou::MinDelay() { return 20000; }
