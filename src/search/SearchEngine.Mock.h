#pragma once
// A search source without a browser for trying the program out: every keyword yields 100 results, one
// per request, each on a host of its own under a domain that never resolves.
#include <cstdint>

#include "Config.Hosts.h"
#include "SearchEngine.h"

class TSearchEngineGetURLsMock final : public ISearchEngineGetURLs {
public:
  static constexpr int32_t ResultsPerKeyword = 100;

  explicit TSearchEngineGetURLsMock(const TEngineEndpoints& endpoints = GetEngineEndpoints());

  // Replaces the keyword list's words (the cursor stays); no browser, proxy or user agent.
  void SetParam(const TSearchParam& m_SearchParam) override;
  // The result count of the current keyword starts again at 0.
  void InitQueue() override { FPageCount = 0; }
  void Restart() override {
    FKeywordList.Rewind();
    InitQueue();
  }
  // After the 100th result of a keyword it moves on to the next keyword (and answers false); true once the
  // last keyword has its 100 results.
  bool Empty() override;
  // One result, at once: "https://<prefix><N><suffix>/?page=<N>", text "<N>'s Text", the current keyword.
  void PopSearchResultURLs(TSearchResultURLs& out, std::stop_token stop) override;
  TSearchEngineType GetSearchEngineType() override { return set_Mock; }

  int32_t PageCount() const { return FPageCount; }
  const TKeywordList& KeywordList() const { return FKeywordList; }

private:
  int32_t FPageCount = 0;
  TKeywordList FKeywordList;
  std::string FHostPrefix;
  std::string FHostSuffix;
};
