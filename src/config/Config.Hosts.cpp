#include "Config.Hosts.h"

#include "Config.Default.h"
#include "Config.Manager.h"

namespace {

void Take(const TConfigDefault& config, const char* key, std::string& field) {
  std::string value = config.GetValue(key);
  while (!value.empty() && value.back() == '/')
    value.pop_back();
  if (!value.empty())
    field = std::move(value);
}

} // namespace

TEngineEndpoints TEngineEndpoints::FromConfig(const TConfigDefault& config) {
  TEngineEndpoints endpoints;
  Take(config, BingKey, endpoints.Bing);
  Take(config, BingCNKey, endpoints.BingCN);
  Take(config, BaiduKey, endpoints.Baidu);
  Take(config, SogouKey, endpoints.Sogou);
  Take(config, SoKey, endpoints.So);
  Take(config, BaiduB2BKey, endpoints.BaiduB2B);
  Take(config, FacebookKey, endpoints.Facebook);
  Take(config, FacebookRedirectorKey, endpoints.FacebookRedirector);
  Take(config, CloudKey, endpoints.Cloud);
  Take(config, UpdateKey, endpoints.Update);
  return endpoints;
}

std::string TEngineEndpoints::FacebookSiteDomain() const {
  std::string host = OriginHost(Facebook);
  if (host.starts_with("www."))
    host.erase(0, 4);
  return host;
}

std::string OriginHost(std::string_view origin) {
  const size_t scheme = origin.find("://");
  if (scheme != std::string_view::npos)
    origin.remove_prefix(scheme + 3);
  const size_t slash = origin.find('/');
  if (slash != std::string_view::npos)
    origin = origin.substr(0, slash);
  return std::string(origin);
}

TEngineEndpoints GetEngineEndpoints() {
  if (!HasConfigManager())
    return {};
  return TEngineEndpoints::FromConfig(GetConfigManager().ConfigDefault());
}
