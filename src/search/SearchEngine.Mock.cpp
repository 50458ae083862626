/*
 * Hands out numbered fake results, one per request. It moves through the keywords only when the
 * loop asks Empty.
 */
#include "SearchEngine.Mock.h"

TSearchEngineGetURLsMock::TSearchEngineGetURLsMock(const TEngineEndpoints& endpoints)
    : FHostPrefix(endpoints.MockHostPrefix), FHostSuffix(endpoints.MockHostSuffix) {}

void TSearchEngineGetURLsMock::SetParam(const TSearchParam& m_SearchParam) { FKeywordList.AddKeywords(m_SearchParam.Keywords()); }

bool TSearchEngineGetURLsMock::Empty() {
  // FPageCount counts the results already given for the current keyword. After the 100th, the next
  // Empty call advances the keyword and resets the count, so Empty has a side effect and must run
  // before each pop.
  if (FPageCount < ResultsPerKeyword)
    return false;
  if (!FKeywordList.Empty()) {
    FKeywordList.GetNewKeyword();
    FPageCount = 0;
    return false;
  }
  return true;
}

void TSearchEngineGetURLsMock::PopSearchResultURLs(TSearchResultURLs& out, std::stop_token) {
  // The host number is the count before the increment, so a keyword yields hosts 0 to 99.
  const std::string page = std::to_string(FPageCount);
  out.push_back(std::make_unique<TSearchResultURL>("https://" + FHostPrefix + page + FHostSuffix + "/?page=" + page,
                                                   page + "'s Text", FKeywordList.GetCurrentKeyword(), set_Mock));
  ++FPageCount;
}
