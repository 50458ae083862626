/*
 * The 360 search on top of the redirect base. Results are the res-title links, and paging loads
 * origin + "/" + the snext href. IsLastPage stores each page's link so that the next call compares
 * with it.
 */
#include "SearchEngine.Behavior.So.h"

namespace {
// Both class spellings, with and without a trailing space, are matched.
const char* const ResultXPath = "//h3[@class=\"res-title\"]/a | //h3[@class=\"res-title \"]/a";
const char* const NextPageXPath = "//a[@id=\"snext\"]/@href";
} // namespace

TSearchEngineBehaviorSo::TSearchEngineBehaviorSo(std::string origin, IQoroHTTPClientPtr client)
    : TRedirectSearchEngineBehavior(std::move(origin), "So", std::move(client)) {}

TSearchEngineType TSearchEngineBehaviorSo::GetType() { return set_So; }

std::string TSearchEngineBehaviorSo::GetFirstSearchURL(const std::string& m_Keyword) {
  return StartKeyword(Origin() + "/s?q=" + m_Keyword);
}

THowToNextPage TSearchEngineBehaviorSo::HowToNextPage() { return htnp_Link; }

std::string TSearchEngineBehaviorSo::GetClickNextPageJSCode() { return "document.getElementById(\"snext\").click();"; }

std::string TSearchEngineBehaviorSo::GetNextPageLink(const std::string& m_HTML) {
  return FindNextPageLink(m_HTML, NextPageXPath, Origin() + "/");
}

bool TSearchEngineBehaviorSo::IsLastPage(const std::string& m_HTML) {
  std::string next = GetNextPageLink(m_HTML);
  const bool last = CompareNextLink(next, m_HTML) != TNextLink::nl_New;
  // Stored even when empty or unchanged, so after a page without a link the remembered link
  // becomes "".
  SetLastNextPageURL(std::move(next));
  return last;
}

std::string TSearchEngineBehaviorSo::SoLinkToURL(const std::string& m_Link) {
  if (m_Link.rfind(Origin() + "/", 0) == 0)
    return ResolveRedirect(m_Link);
  if (m_Link.rfind("http", 0) == 0)
    return m_Link;
  return "";
}

std::vector<TLink> TSearchEngineBehaviorSo::GetResultURLs(const std::string& m_HTML) {
  return ResolveResultLinks(m_HTML, ResultXPath, [this](const std::string& href) { return SoLinkToURL(href); });
}
