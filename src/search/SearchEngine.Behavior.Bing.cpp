#include "SearchEngine.Behavior.Bing.h"

#include <string>

#include "Project.Log.h"
#include "Utils.Regex.h"
#include "Utils.URL.h"

namespace {

const char* const LogCategory = "Bing";

// The result blocks of the current layout, and the headings of the older one.
const char* const ResultXPath = "//div[@class=\"tpcn\"]/a";
const char* const FallbackResultXPath = "//div[@class=\"b_title\"]/h2/a";
// The page's next button carries a trailing blank inside its class attribute; the exact match is what
// tells the next button from the other pager anchors.
const char* const NextPageXPath = "//a[@class=\"sb_pagN sb_pagN_bp b_widePag sb_bp \"]/@href";

} // namespace

TSearchEngineBehaviorBing::TSearchEngineBehaviorBing(std::string origin) : FOrigin(std::move(origin)) {}

TSearchEngineBehaviorOptions TSearchEngineBehaviorBing::GetOptions() {
  return TSearchEngineBehaviorOptions{sebo_StopOnMoreSameDomain};
}

TSearchEngineType TSearchEngineBehaviorBing::GetType() { return set_Bing; }

std::string TSearchEngineBehaviorBing::GetFirstSearchURL(const std::string& m_Keyword) {
  FLastNextPageURL = FOrigin + "/search?q=" + m_Keyword;
  // Offsets of the previous keyword say nothing about this one; carried over, they would end every
  // later keyword on its first page.
  FLastFirstParam = 0;
  return FLastNextPageURL;
}

std::int32_t TSearchEngineBehaviorBing::GetFirstParam(const std::string& m_NextLink) {
  static const TRegex FirstPattern("&first=(\\d*)&", ro_IgnoreCase);
  const auto match = FirstPattern.Match(m_NextLink);
  if (!match)
    return 0;
  return std::stoi(std::string(match->Group(1)));
}

bool TSearchEngineBehaviorBing::IsLastPage(const std::string& m_HTML) {
  const std::vector<std::string> hrefs = FHTMLAnalyse.GetHrefsFromPage(m_HTML, NextPageXPath);
  if (hrefs.empty())
    return true;
  if (hrefs.size() > 1)
    return false;
  const std::string& next = hrefs.front();
  if (next == FLastNextPageURL) {
    QoroLogWrapper::Debug("Next page is the same as previous", LogCategory);
    return true;
  }
  FLastNextPageURL = next;
  const std::int32_t first = GetFirstParam(next);
  if (FLastFirstParam > first) {
    QoroLogWrapper::Debug("Param is smaller then previous", LogCategory);
    return true;
  }
  FLastFirstParam = first;
  return false;
}

THowToNextPage TSearchEngineBehaviorBing::HowToNextPage() { return htnp_JSCodeRequestURL; }

std::string TSearchEngineBehaviorBing::GetClickNextPageJSCode() {
  return "document.getElementsByClassName(\"sb_pagN sb_pagN_bp b_widePag sb_bp\")[0].click();";
}

std::vector<TLink> TSearchEngineBehaviorBing::GetResultURLs(const std::string& m_HTML) {
  const THTMLDocument doc(m_HTML);
  std::vector<TLink> links = FHTMLAnalyse.GetLinksFromPage(doc, ResultXPath);
  if (links.empty())
    links = FHTMLAnalyse.GetLinksFromPage(doc, FallbackResultXPath);
  std::vector<TLink> result;
  for (const TLink& link : links) {
    if (link.Href.empty())
      continue;
    QoroLogWrapper::Debug("Get url " + link.Href + ", " + link.Text, LogCategory);
    std::string root = QoroURL::GetRootPath(link.Href);
    // A relative or scheme-less link has no site to crawl; as an empty seed it would only fail later.
    if (root.empty())
      continue;
    result.emplace_back(std::move(root), link.Text);
  }
  return result;
}

TSearchEngineBehaviorBingCn::TSearchEngineBehaviorBingCn(std::string origin) : TSearchEngineBehaviorBing(std::move(origin)) {}

TSearchEngineType TSearchEngineBehaviorBingCn::GetType() { return set_BingCN; }
