#pragma once
// The Baidu web search. Result links lead through the search's redirect service and are resolved with
// one HTTP request each; paging clicks the last pager button, and the page reloads its results with a
// script request, after whose response the page HTML is taken.
#include <string>
#include <vector>

#include "SearchEngine.Behavior.Redirect.h"

class TSearchEngineBehaviorBaidu final : public TRedirectSearchEngineBehavior {
public:
  explicit TSearchEngineBehaviorBaidu(std::string origin, IQoroHTTPClientPtr client = nullptr);

  TSearchEngineType GetType() override;
  // origin + "/s?wd=" + the keyword as typed.
  std::string GetFirstSearchURL(const std::string& m_Keyword) override;
  bool IsLastPage(const std::string& m_HTML) override;
  THowToNextPage HowToNextPage() override;
  std::string GetClickNextPageJSCode() override;
  // "//" + the escaped host (and port) + "/s\?ie=utf-8.*&mod=2": the results request of the page script.
  std::string GetRequestResponseURL() override;
  // The first pager link whose href contains "rsv_page=1", as origin + href; "" when none.
  std::string GetNextPageLink(const std::string& m_HTML) override;
  std::vector<TLink> GetResultURLs(const std::string& m_HTML) override;
  // 15000 ms plus a random 0 to 4999 ms.
  int32_t MinDelay() override;

  // Resolves a result link (already rewritten to https, with "&wd=" appended) through its redirect page.
  std::string BaiduLinkToURL(const std::string& m_Link);
};
