#include "SearchEngine.Behavior.BaiduB2B.h"

#include <stdexcept>

#include "Project.Log.h"
#include "Utils.Regex.h"
#include "Utils.URL.h"

namespace {
const char* const LogCategory = "baidub2b";
const char* const ResultXPath = "//div[@class=\"company-default-prod\"]//a[@class=\"link\"]";
// The whole class attribute: the disabled next button of the last page has one class more.
const char* const NextButtonXPath = "//li[@class=\"ivu-page-next ivu-page-custom-text\"]";
} // namespace

TSearchEngineBehaviorBaiduB2B::TSearchEngineBehaviorBaiduB2B(std::string origin) : FOrigin(std::move(origin)) {}

TSearchEngineType TSearchEngineBehaviorBaiduB2B::GetType() { return set_BaiduB2B; }

std::string TSearchEngineBehaviorBaiduB2B::GetFirstSearchURL(const std::string& m_Keyword) {
  FLastNextPageURL = FOrigin + "/c?q=" + m_Keyword;
  return FLastNextPageURL;
}

THowToNextPage TSearchEngineBehaviorBaiduB2B::HowToNextPage() { return htnp_JSCodeRequestURL; }

std::string TSearchEngineBehaviorBaiduB2B::GetClickNextPageJSCode() {
  return "document.getElementsByClassName(\"ivu-page-next ivu-page-custom-text\")[0].click();";
}

std::string TSearchEngineBehaviorBaiduB2B::GetRequestResponseURL() {
  return TRegex::Escape(FOrigin) + "/c/a\\?ajax=1&csrf_token=";
}

std::string TSearchEngineBehaviorBaiduB2B::GetNextPageLink(const std::string& m_HTML) {
  const std::vector<std::string> texts = FHTMLAnalyse.GetHrefsFromPage(m_HTML, NextButtonXPath);
  if (texts.empty())
    return "";
  std::string next = FOrigin + "/" + texts.front();
  QoroLogWrapper::Debug("Get next page url " + next, LogCategory);
  return next;
}

bool TSearchEngineBehaviorBaiduB2B::IsLastPage(const std::string& m_HTML) {
  FLastNextPageURL = GetNextPageLink(m_HTML);
  if (!FLastNextPageURL.empty())
    return false;
  QoroLogWrapper::Debug("No next page", LogCategory);
  // The whole result page, for finding out why paging stopped (debug log only).
  QoroLogWrapper::Debug(m_HTML, LogCategory);
  return true;
}

std::string TSearchEngineBehaviorBaiduB2B::BaiduB2BLinkToURL(const std::string& m_Link) {
  if (!QoroURL::ParseURI(m_Link))
    throw std::invalid_argument("Invalid URL: " + m_Link);
  const std::optional<std::string> value = QoroURL::GetQueryParam(m_Link, "url");
  if (!value)
    throw std::invalid_argument("Parameter not found: url");
  return QoroURL::URLDecode(*value);
}

std::vector<TLink> TSearchEngineBehaviorBaiduB2B::GetResultURLs(const std::string& m_HTML) {
  std::vector<TLink> result;
  for (const TLink& link : FHTMLAnalyse.GetLinksFromPage(m_HTML, ResultXPath)) {
    if (link.Href.empty())
      continue;
    std::string target;
    try {
      target = BaiduB2BLinkToURL(link.Href);
    } catch (const std::exception& e) {
      // An advertising or relative link must not cost the page its other results.
      QoroLogWrapper::Error("TSearchEngineBehaviorBaiduB2B.BaiduB2BLinkToURL error href=" + link.Href + ", error=" + e.what());
      continue;
    }
    QoroLogWrapper::Debug("Get url " + link.Href + ", " + link.Text, LogCategory);
    result.emplace_back(std::move(target), link.Text);
  }
  return result;
}
