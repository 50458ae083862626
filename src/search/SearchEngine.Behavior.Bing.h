#pragma once
// The two Bing web searches: the international one and the China one, which differs only in its search
// origin and type. Both read the result page's HTML by XPath, reduce every result to its site root, page
// by clicking the next-page button, and end a keyword when one site dominates a page.
#include <cstdint>
#include <string>
#include <vector>

#include "SearchEngine.Behavior.h"
#include "Utils.Htm.h"

class TSearchEngineBehaviorBing : public TSearchEngineBehavior {
public:
  // origin: scheme, host and optional port of the search, without a trailing "/".
  explicit TSearchEngineBehaviorBing(std::string origin);

  TSearchEngineBehaviorOptions GetOptions() override;
  TSearchEngineType GetType() override;
  // origin + "/search?q=" + the keyword as typed. A keyword starts a fresh walk: the next-page link and
  // the result offset of the previous keyword are forgotten.
  std::string GetFirstSearchURL(const std::string& m_Keyword) override;
  // No next-page anchor, the same one as on the previous page, or one whose result offset runs
  // backwards: the last page. Two anchors: never the last page.
  bool IsLastPage(const std::string& m_HTML) override;
  THowToNextPage HowToNextPage() override;
  std::string GetClickNextPageJSCode() override;
  // Result links reduced to their site roots; links without a site root are left out.
  std::vector<TLink> GetResultURLs(const std::string& m_HTML) override;

  // The value of the "first" key between two "&" of a next-page link (ignoring case); 0 without one.
  // An empty value ("&first=&") raises std::invalid_argument.
  static std::int32_t GetFirstParam(const std::string& m_NextLink);

  const std::string& LastNextPageURL() const { return FLastNextPageURL; }
  std::int32_t LastFirstParam() const { return FLastFirstParam; }

protected:
  const std::string& Origin() const { return FOrigin; }

private:
  std::string FOrigin;
  THTMLAnalyse FHTMLAnalyse;
  std::string FLastNextPageURL;
  std::int32_t FLastFirstParam = 0;
};

class TSearchEngineBehaviorBingCn final : public TSearchEngineBehaviorBing {
public:
  explicit TSearchEngineBehaviorBingCn(std::string origin);
  TSearchEngineType GetType() override;
};
