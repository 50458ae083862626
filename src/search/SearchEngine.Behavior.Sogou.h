#pragma once
// The Sogou web search. Result links of the form "/link?..." lead through the search's redirect
// service and are resolved with one HTTP request each; paging clicks the next-page link, which loads
// the next page.
#include <string>
#include <vector>

#include "SearchEngine.Behavior.Redirect.h"

class TSearchEngineBehaviorSogou final : public TRedirectSearchEngineBehavior {
public:
  explicit TSearchEngineBehaviorSogou(std::string origin, IQoroHTTPClientPtr client = nullptr);

  TSearchEngineType GetType() override;
  // origin + "/web?query=" + the keyword as typed.
  std::string GetFirstSearchURL(const std::string& m_Keyword) override;
  // As a page with a new next link is not the last only when its results still resolve, every result
  // link of such a page is resolved a second time.
  bool IsLastPage(const std::string& m_HTML) override;
  THowToNextPage HowToNextPage() override;
  std::string GetClickNextPageJSCode() override;
  // origin + "/web" + the next link's href; "" when none.
  std::string GetNextPageLink(const std::string& m_HTML) override;
  std::vector<TLink> GetResultURLs(const std::string& m_HTML) override;
  // Always 20000 ms.
  int32_t MinDelay() override;

  // "/link?..." is resolved at origin + "/" + link (the path then begins with two slashes, as the
  // service expects); anything else gives "" without a request.
  std::string SogouLinkToURL(const std::string& m_Link);
};
