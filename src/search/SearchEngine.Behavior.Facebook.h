#pragma once
// The social network's page search, a business source. It reads no HTML: the browser loads the search
// page and captures the JSON body of the site's own query request; scrolling to the end of the page
// makes the site send the next query. The page profiles in each captured body are the results, used
// whole. The user has to be logged in to the site in the browser.
#include <string>
#include <vector>

#include "SearchEngine.Behavior.h"

class TSearchEngineBehaviorFacebook final : public TSearchEngineBehavior {
public:
  explicit TSearchEngineBehaviorFacebook(std::string origin);

  TSearchEngineType GetType() override;
  // origin + "/search/pages/?q=" + the keyword percent-encoded.
  std::string GetFirstSearchURL(const std::string& m_Keyword) override;
  // The escaped origin + "/api/graphql/".
  std::string GetFirstSearchURLResponseURL() override;
  // A body that starts with the search-result object.
  std::string GetFirstSearchURLResponseBody() override;
  // The body holds "END_OF_RESULTS_INDICATOR". An empty body (a failed capture) is not the last page.
  bool IsLastPage(const std::string& m_HTML) override;
  THowToNextPage HowToNextPage() override;
  // Scrolls to the end of the page (each call logs the script).
  std::string GetClickNextPageJSCode() override;
  std::string GetRequestResponseURL() override;
  std::string GetRequestBody() override;
  // The profiles whose URL lies on origin + "/", in order, with their names as link texts.
  std::vector<TLink> GetResultURLs(const std::string& m_HTML) override;

  // Every byte but letters, digits and "-._~" as "%XX" (a blank as "%20").
  static std::string URLEncode(const std::string& m_Keyword);
  bool IsProfileURL(const std::string& m_URL) const;

private:
  std::string FOrigin;
};
