#pragma once
// Results of the two business sources as the page analyser makes them, for the cloud uploader's tests.
// The titles come from the field tables themselves, in table order: they are the keys the uploader fills
// its records by.
#include <memory>
#include <string>
#include <vector>

#include "CrawlTestOrigins.h"
#include "DataModule.Types.h"
#include "DataProcess.PageAnalyse.FieldConfigs.h"
#include "DataProcess.PageAnalyse.Types.h"

inline const std::vector<std::string>& BaiduB2BTitles() {
  static const std::vector<std::string> titles = GetFieldConfigManager().BaiduB2BConfig().GetTitles();
  return titles;
}
inline const std::vector<std::string>& FacebookTitles() {
  static const std::vector<std::string> titles = GetFieldConfigManager().FacebookConfig().GetTitles();
  return titles;
}

inline TMultiFieldsData FieldsData(const std::vector<std::string>& titles, const std::vector<std::string>& values) {
  TMultiFieldsData data(titles);
  data.SetValues(values);
  return data;
}

// One result found on a page of a crawl line that a search of engine (a value name such as
// "set_BaiduB2B") started.
inline std::unique_ptr<TDigResult> SearchResult(const std::string& engine, const TResultData& item, const std::string& keyword = "kw") {
  const TTestSearchOrigin origin("https://seed.test/", "seed", keyword, engine);
  auto result = std::make_unique<TDigResult>(TURL("https://seed.test/page", "page", origin, 1), THTMLPageDetail("title"));
  result->SetItem(item);
  return result;
}

inline std::vector<std::unique_ptr<TDigResult>> Batch(std::unique_ptr<TDigResult> first) {
  std::vector<std::unique_ptr<TDigResult>> batch;
  batch.push_back(std::move(first));
  return batch;
}
