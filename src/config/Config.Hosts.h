#pragma once
// The hosts of every network peer: the search engines, the two business sources, the cloud service and
// the update server. Each is a setting in the configuration's keyed store ("Host.<name>"), a full origin:
// scheme, host and an optional port, without a final "/" ("https://www.bing.com", "http://127.0.0.1:8080").
// A missing or empty engine value gives the public site; the cloud service and the update server have no
// default (empty: they log one line and do nothing).
#include <string>
#include <string_view>

class TConfigDefault;

struct TEngineEndpoints {
  // The keys in the configuration's keyed store.
  static constexpr const char* BingKey = "Host.Bing";
  static constexpr const char* BingCNKey = "Host.BingCN";
  static constexpr const char* BaiduKey = "Host.Baidu";
  static constexpr const char* SogouKey = "Host.Sogou";
  static constexpr const char* SoKey = "Host.So";
  static constexpr const char* BaiduB2BKey = "Host.BaiduB2B";
  static constexpr const char* FacebookKey = "Host.Facebook";
  // The social network's link redirector: a bare host name, no scheme.
  static constexpr const char* FacebookRedirectorKey = "Host.FacebookRedirector";
  static constexpr const char* CloudKey = "Host.Cloud";
  static constexpr const char* CloudTokenKey = "Token.Cloud";
  static constexpr const char* UpdateKey = "Host.Update";
  // The updater's other settings: the Base64 Ed25519 public key that signs installers, the installer's
  // file name in the data folder, and the largest installer accepted in bytes (default 512 MiB).
  static constexpr const char* UpdatePublicKeyKey = "Update.PublicKey";
  static constexpr const char* UpdateArtifactNameKey = "Update.ArtifactName";
  static constexpr const char* UpdateMaxBytesKey = "Update.MaxBytes";

  std::string Bing = "https://www.bing.com";
  std::string BingCN = "https://cn.bing.com";
  std::string Baidu = "https://www.baidu.com";
  std::string Sogou = "https://www.sogou.com";
  std::string So = "https://www.so.com";
  std::string BaiduB2B = "https://b2b.baidu.com";
  std::string Facebook = "https://www.facebook.com";
  std::string FacebookRedirector = "l.facebook.com";
  std::string Cloud;
  std::string Update;
  // The mock engine's result hosts: prefix, page number, suffix. The suffix is a reserved top-level
  // domain that never resolves, so a mock seed that reaches a real browser goes nowhere.
  std::string MockHostPrefix = "mock-site-";
  std::string MockHostSuffix = ".invalid";

  // The values of the keyed store over the defaults (an empty value keeps the default).
  static TEngineEndpoints FromConfig(const TConfigDefault& config);

  // The social network's registrable domain: its origin's host (and port) without a leading "www.".
  std::string FacebookSiteDomain() const;
};

// The host and port of an origin: "https://www.bing.com" gives "www.bing.com", "http://127.0.0.1:81/"
// gives "127.0.0.1:81"; text without "://" is returned without a final "/".
std::string OriginHost(std::string_view origin);

// The endpoints of the process-wide configuration when it exists, else the defaults.
TEngineEndpoints GetEngineEndpoints();
