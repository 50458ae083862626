#pragma once
// The 360 web search. Result links on the search's own origin lead through its redirect service and
// are resolved with one HTTP request each; other absolute links are used as they stand. Paging loads
// the next-page link.
#include <string>
#include <vector>

#include "SearchEngine.Behavior.Redirect.h"

class TSearchEngineBehaviorSo final : public TRedirectSearchEngineBehavior {
public:
  explicit TSearchEngineBehaviorSo(std::string origin, IQoroHTTPClientPtr client = nullptr);

  TSearchEngineType GetType() override;
  // origin + "/s?q=" + the keyword as typed.
  std::string GetFirstSearchURL(const std::string& m_Keyword) override;
  // The decision compares with the previous page's link; the page's own link is remembered either way.
  bool IsLastPage(const std::string& m_HTML) override;
  THowToNextPage HowToNextPage() override;
  // Defined for completeness; paging runs by link, so it is never run.
  std::string GetClickNextPageJSCode() override;
  // origin + "/" + the next link's href, as the search writes it; "" when none.
  std::string GetNextPageLink(const std::string& m_HTML) override;
  std::vector<TLink> GetResultURLs(const std::string& m_HTML) override;

  // A link on origin + "/" is resolved; another one starting with "http" is the target itself (no
  // request); anything else gives "".
  std::string SoLinkToURL(const std::string& m_Link);
};
