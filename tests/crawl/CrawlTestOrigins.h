#pragma once
// Origin kinds for the crawl tests. They carry the qualified names and fields of the two real origin kinds
// (search result, start URL), which live in libraries the crawl tests do not link. The benchmarks use them
// too.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "DataModule.Types.h"

class TTestSearchOrigin final : public TSourceData {
public:
  static constexpr std::string_view TypeName = "SearchEngine.TSearchResultURL";
  static inline std::atomic<int> Alive{0};

  TTestSearchOrigin() { ++Alive; }
  TTestSearchOrigin(std::string url, std::string linkText, std::string keyword, std::string engine)
      : FURL(std::move(url)), FLinkText(std::move(linkText)), FKeyword(std::move(keyword)), FSearchEngineType(std::move(engine)) {
    ++Alive;
  }
  TTestSearchOrigin(const TTestSearchOrigin& other) : TSourceData(other), FURL(other.FURL), FLinkText(other.FLinkText),
                                                      FKeyword(other.FKeyword), FSearchEngineType(other.FSearchEngineType) {
    ++Alive;
  }
  ~TTestSearchOrigin() override { --Alive; }

  const std::string& Keyword() const { return FKeyword; }
  const std::string& Engine() const { return FSearchEngineType; }

  std::vector<std::string> GetTitles() const override { return {"Keyword", "Engine"}; }
  std::vector<std::string> GetValues() const override { return {FKeyword, FSearchEngineType}; }
  std::unique_ptr<TSourceData> CreateClone() const override { return std::make_unique<TTestSearchOrigin>(*this); }
  std::unique_ptr<TSourceData> CreateFromJsonStr(std::string_view) const override { return std::make_unique<TTestSearchOrigin>(); }
  std::string ToJsonStr() const override { return "{}"; }

  std::string_view GraphTypeName() const override { return TypeName; }
  void WriteGraphFields(TGraphWriter& writer) const override {
    writer.String("FURL", FURL);
    writer.String("FLinkText", FLinkText);
    writer.String("FKeyword", FKeyword);
    writer.Enum("FSearchEngineType", FSearchEngineType);
  }
  void ReadGraphFields(const TGraphReader& reader) override {
    FURL = reader.String("FURL");
    FLinkText = reader.String("FLinkText");
    FKeyword = reader.String("FKeyword");
    FSearchEngineType = reader.String("FSearchEngineType", "set_Undefined");
    if (FSearchEngineType.rfind("set_", 0) != 0)
      throw TGraphReadError("FSearchEngineType: unknown value " + FSearchEngineType);
  }

private:
  std::string FURL, FLinkText, FKeyword, FSearchEngineType = "set_Undefined";
};

class TTestInitOrigin final : public TSourceData {
public:
  static constexpr std::string_view TypeName = "FromURL.Types.TInitURL";
  TTestInitOrigin() = default;
  explicit TTestInitOrigin(std::string domain) : FDomain(std::move(domain)) {}

  const std::string& Domain() const { return FDomain; }

  std::vector<std::string> GetTitles() const override { return {"Domain"}; }
  std::vector<std::string> GetValues() const override { return {FDomain}; }
  std::unique_ptr<TSourceData> CreateClone() const override { return std::make_unique<TTestInitOrigin>(*this); }
  std::unique_ptr<TSourceData> CreateFromJsonStr(std::string_view) const override { return std::make_unique<TTestInitOrigin>(); }
  std::string ToJsonStr() const override { return "{}"; }

  std::string_view GraphTypeName() const override { return TypeName; }
  void WriteGraphFields(TGraphWriter& writer) const override { writer.String("FDomain", FDomain); }
  void ReadGraphFields(const TGraphReader& reader) override { FDomain = reader.String("FDomain"); }

private:
  std::string FDomain;
};

// Registers both kinds (idempotent).
inline void RegisterTestOrigins() {
  RegisterSourceDataType(std::string(TTestSearchOrigin::TypeName), [] { return std::make_unique<TTestSearchOrigin>(); });
  RegisterSourceDataType(std::string(TTestInitOrigin::TypeName), [] { return std::make_unique<TTestInitOrigin>(); });
}

// A seed URL as a search task makes it.
inline TURL SearchSeed(const std::string& url, const std::string& text = "t", int depth = 0) {
  const TTestSearchOrigin origin(url, text, "kw", "set_Baidu");
  return TURL(url, text, origin, depth);
}

inline std::vector<std::unique_ptr<TURL>> URLBatch(std::initializer_list<std::string> urls) {
  std::vector<std::unique_ptr<TURL>> batch;
  for (const auto& url : urls)
    batch.push_back(std::make_unique<TURL>(SearchSeed(url)));
  return batch;
}
