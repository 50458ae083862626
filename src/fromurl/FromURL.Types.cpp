#include "FromURL.Types.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Utils.Encoding.h"

namespace {

// Registered at start-up, before any cache of a site-scan task can be loaded.
[[maybe_unused]] const TSourceDataType& RegisteredKind = TInitURL::SourceDataType();

} // namespace

const TSourceDataType& TInitURL::SourceDataType() {
  static const TSourceDataType& kind = RegisterSourceDataType(std::string(TypeName), [] { return std::make_unique<TInitURL>(); });
  return kind;
}

std::vector<std::string> TInitURL::GetTitles() const { return {"域名"}; }

std::vector<std::string> TInitURL::GetValues() const { return {FDomain}; }

std::unique_ptr<TSourceData> TInitURL::CreateClone() const { return std::make_unique<TInitURL>(*this); }

std::unique_ptr<TSourceData> TInitURL::CreateFromJsonStr(std::string_view jsonStr) const {
  const nlohmann::json parsed = nlohmann::json::parse(jsonStr, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    throw std::invalid_argument("A start-URL origin must be a JSON object");
  auto result = std::make_unique<TInitURL>();
  for (const auto& [name, value] : parsed.items()) {
    if (name != "domain" && name != "Domain")
      continue;
    if (!value.is_string())
      throw std::invalid_argument("The member " + name + " of a start-URL origin must be a string");
    result->FDomain = value.get<std::string>();
  }
  return result;
}

std::string TInitURL::ToJsonStr() const {
  std::string out = "{\"Domain\":";
  QoroEncoding::JSONEncodeTo(out, FDomain);
  out += '}';
  return out;
}

void TInitURL::WriteGraphFields(TGraphWriter& writer) const { writer.String("FDomain", FDomain); }

void TInitURL::ReadGraphFields(const TGraphReader& reader) { FDomain = reader.String("FDomain", FDomain); }
