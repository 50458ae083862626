#include "SearchEngine.Behavior.Baidu.h"

#include "Config.Hosts.h"
#include "Utils.Regex.h"
#include "Utils.Str.h"

namespace {
const char* const ResultXPath = "//h3[@class=\"c-title t t tts-title\"]/a";
const char* const PagerXPath = "//a[@class=\"n\"]/@href";
} // namespace

TSearchEngineBehaviorBaidu::TSearchEngineBehaviorBaidu(std::string origin, IQoroHTTPClientPtr client)
    : TRedirectSearchEngineBehavior(std::move(origin), "Baidu", std::move(client)) {}

TSearchEngineType TSearchEngineBehaviorBaidu::GetType() { return set_Baidu; }

std::string TSearchEngineBehaviorBaidu::GetFirstSearchURL(const std::string& m_Keyword) {
  return StartKeyword(Origin() + "/s?wd=" + m_Keyword);
}

THowToNextPage TSearchEngineBehaviorBaidu::HowToNextPage() { return htnp_JSCodeRequestURL; }

std::string TSearchEngineBehaviorBaidu::GetClickNextPageJSCode() {
  return "buttons = document.getElementsByClassName(\"n\"); buttons[buttons.length - 1].click();";
}

std::string TSearchEngineBehaviorBaidu::GetRequestResponseURL() {
  return "//" + TRegex::Escape(OriginHost(Origin())) + "/s\\?ie=utf-8.*&mod=2";
}

std::string TSearchEngineBehaviorBaidu::GetNextPageLink(const std::string& m_HTML) {
  return FindNextPageLink(m_HTML, PagerXPath, Origin(), "rsv_page=1");
}

bool TSearchEngineBehaviorBaidu::IsLastPage(const std::string& m_HTML) {
  const std::string next = GetNextPageLink(m_HTML);
  if (CompareNextLink(next, m_HTML) != TNextLink::nl_New)
    return true;
  SetLastNextPageURL(next);
  return false;
}

std::string TSearchEngineBehaviorBaidu::BaiduLinkToURL(const std::string& m_Link) { return ResolveRedirect(m_Link); }

std::vector<TLink> TSearchEngineBehaviorBaidu::GetResultURLs(const std::string& m_HTML) {
  return ResolveResultLinks(m_HTML, ResultXPath, [this](const std::string& href) {
    return BaiduLinkToURL(QoroStr::ReplaceAll(href, "http://", "https://") + "&wd=");
  });
}

int32_t TSearchEngineBehaviorBaidu::MinDelay() { return 15000 + Random().Random(5000); }
