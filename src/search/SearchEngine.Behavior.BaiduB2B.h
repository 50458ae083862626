#pragma once
// The B2B marketplace's company search, a business source. Each result link carries its target page in
// the query key "url", decoded here without a request; the target stays whole (the crawl collects the
// company fields of that very page). Paging clicks the list's next button; the list reloads with the
// page's own script request, after whose response the page HTML is taken.
#include <string>
#include <vector>

#include "SearchEngine.Behavior.h"
#include "Utils.Htm.h"

class TSearchEngineBehaviorBaiduB2B final : public TSearchEngineBehavior {
public:
  explicit TSearchEngineBehaviorBaiduB2B(std::string origin);

  TSearchEngineType GetType() override;
  // origin + "/c?q=" + the keyword as typed.
  std::string GetFirstSearchURL(const std::string& m_Keyword) override;
  // The last page is the one without a next button of exactly the list's class (a disabled button has
  // one class more).
  bool IsLastPage(const std::string& m_HTML) override;
  THowToNextPage HowToNextPage() override;
  std::string GetClickNextPageJSCode() override;
  // The escaped origin + "/c/a\?ajax=1&csrf_token=": the list request of the page script.
  std::string GetRequestResponseURL() override;
  // origin + "/" + the next button's text; "" without one. Paging runs by script; this only tells
  // whether there is a next page.
  std::string GetNextPageLink(const std::string& m_HTML) override;
  // A link that carries no target is logged as an error and left out; the page's other links stay.
  std::vector<TLink> GetResultURLs(const std::string& m_HTML) override;

  // The decoded value of the link's query key "url" ("+" reads as a blank, as in a form). Throws
  // std::invalid_argument when the link is no absolute URL or has no such key.
  static std::string BaiduB2BLinkToURL(const std::string& m_Link);

  const std::string& LastNextPageURL() const { return FLastNextPageURL; }

private:
  std::string FOrigin;
  THTMLAnalyse FHTMLAnalyse;
  std::string FLastNextPageURL;
};
