#pragma once
// The origin that every seed of a site-scan task carries: the host of the start URL the crawl line began
// with. Its one origin column is "域名".
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DataModule.Types.h"

class TInitURL final : public TSourceData {
public:
  static constexpr std::string_view TypeName = "FromURL.Types.TInitURL";

  TInitURL() = default;
  explicit TInitURL(std::string m_Domain) : FDomain(std::move(m_Domain)) {}

  // The origin kind of every site-scan task (registered with the cache reader).
  static const TSourceDataType& SourceDataType();

  const std::string& Domain() const { return FDomain; }
  void SetDomain(std::string value) { FDomain = std::move(value); }

  // "域名".
  std::vector<std::string> GetTitles() const override;
  // The host.
  std::vector<std::string> GetValues() const override;
  std::unique_ptr<TSourceData> CreateClone() const override;
  // Reads a JSON object: the plain form ("domain") or the member ToJsonStr writes ("Domain"). Starts from
  // an empty origin, takes the members present and ignores unknown ones. Text that is no JSON object, or
  // a member that is no string, throws std::invalid_argument.
  std::unique_ptr<TSourceData> CreateFromJsonStr(std::string_view jsonStr) const override;
  // {"Domain":"…"}, compact.
  std::string ToJsonStr() const override;

  std::string_view GraphTypeName() const override { return TypeName; }
  void WriteGraphFields(TGraphWriter& writer) const override;
  void ReadGraphFields(const TGraphReader& reader) override;

  bool operator==(const TInitURL& other) const { return FDomain == other.FDomain; }

private:
  std::string FDomain;
};
