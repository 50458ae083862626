#include "Browser.UserAgentMetadata.h"

#include <array>
#include <cctype>
#include <vector>

using nlohmann::json;

namespace {

// Client hints came with Chromium 89.
constexpr int FirstVersionWithHints = 89;

// The version after "name/" in the agent ("" when the agent has no such product), up to a blank, ";" or ")".
std::string ProductVersion(const std::string& agent, const std::string& name) {
  for (size_t at = agent.find(name + "/"); at != std::string::npos; at = agent.find(name + "/", at + 1)) {
    // A whole product name: "Chrome/" must not be found inside "HeadlessChrome/".
    if (at > 0 && std::isalnum(static_cast<unsigned char>(agent[at - 1])))
      continue;
    const size_t begin = at + name.size() + 1;
    size_t end = begin;
    while (end < agent.size() && agent[end] != ' ' && agent[end] != ';' && agent[end] != ')')
      ++end;
    return agent.substr(begin, end - begin);
  }
  return "";
}

int MajorVersion(const std::string& version) {
  int major = 0;
  size_t i = 0;
  for (; i < version.size() && i < 6 && std::isdigit(static_cast<unsigned char>(version[i])); ++i)
    major = major * 10 + (version[i] - '0');
  return i == 0 ? -1 : major;
}

std::string MajorText(const std::string& version) { return std::to_string(MajorVersion(version)); }

// "120" -> "120.0.0.0"; a version with its dots stays as it is.
std::string FullVersion(const std::string& version) {
  return version.find('.') == std::string::npos ? version + ".0.0.0" : version;
}

// The text between "(" and the first ")" of the agent: its platform part.
std::string PlatformPart(const std::string& agent) {
  const size_t open = agent.find('(');
  const size_t close = agent.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos)
    return "";
  return agent.substr(open + 1, close - open - 1);
}

struct TPlatform {
  std::string Name;            // Sec-CH-UA-Platform
  std::string Version;         // Sec-CH-UA-Platform-Version
  std::string Architecture;    // Sec-CH-UA-Arch
  std::string Bitness;         // Sec-CH-UA-Bitness
  bool Wow64 = false;
  std::string Model;
  std::string NavigatorPlatform;
};

std::optional<TPlatform> PlatformOf(const std::string& agent) {
  const std::string part = PlatformPart(agent);
  TPlatform platform;
  if (const size_t nt = part.find("Windows NT "); nt != std::string::npos) {
    const std::string version = part.substr(nt + 11, part.find_first_of(";)", nt) - nt - 11);
    platform.Name = "Windows";
    // Windows 10 and later give the version of their platform contract; 8.1, 8 and 7 give 0.3, 0.2, 0.1.
    platform.Version = version.rfind("10.", 0) == 0 ? "10.0.0" : version.rfind("6.", 0) == 0 ? "0." + version.substr(2) + ".0" : "0.0.0";
    platform.Architecture = "x86";
    platform.Wow64 = part.find("WOW64") != std::string::npos;
    platform.Bitness = platform.Wow64 || part.find("Win64") != std::string::npos ? "64" : "32";
    platform.NavigatorPlatform = "Win32";
  } else if (part.find("iPhone") != std::string::npos || part.find("iPad") != std::string::npos ||
             part.find("iPod") != std::string::npos) {
    // Before the Mac: their agents say "like Mac OS X". No browser there sends client hints.
    platform.Name = "iOS";
    platform.NavigatorPlatform = part.find("iPad") != std::string::npos ? "iPad" : part.find("iPod") != std::string::npos ? "iPod" : "iPhone";
  } else if (const size_t mac = part.find("Mac OS X "); mac != std::string::npos) {
    std::string version = part.substr(mac + 9, part.find_first_of(";)", mac) - mac - 9);
    for (char& c : version)
      if (c == '_')
        c = '.';
    platform.Name = "macOS";
    platform.Version = version;
    platform.Architecture = "x86";
    platform.Bitness = "64";
    platform.NavigatorPlatform = "MacIntel";
  } else if (const size_t android = part.find("Android"); android != std::string::npos) {
    platform.Name = "Android";
    const size_t version = part.find_first_not_of(' ', android + 7);
    if (version != std::string::npos)
      platform.Version = part.substr(version, part.find(';', version) - version);
    // The model follows the version: "Linux; Android 9; MI 9 Build/PKQ1.181121.001; wv".
    const size_t model = part.find("; ", android);
    if (model != std::string::npos) {
      const size_t end = part.find_first_of(";", model + 2);
      platform.Model = part.substr(model + 2, (end == std::string::npos ? part.size() : end) - model - 2);
      if (const size_t build = platform.Model.find(" Build/"); build != std::string::npos)
        platform.Model.erase(build);
    }
    platform.NavigatorPlatform = "Linux armv8l";
  } else if (part.find("CrOS") != std::string::npos) {
    platform.Name = "Chrome OS";
    platform.Architecture = "x86";
    platform.Bitness = "64";
    platform.NavigatorPlatform = "Linux x86_64";
  } else if (part.find("Linux") != std::string::npos) {
    platform.Name = "Linux";
    platform.Architecture = part.find("aarch64") != std::string::npos || part.find("arm") != std::string::npos ? "arm" : "x86";
    platform.Bitness = part.find("x86_64") != std::string::npos || part.find("aarch64") != std::string::npos ? "64" : "32";
    platform.NavigatorPlatform = part.find("x86_64") != std::string::npos ? "Linux x86_64" : "Linux";
  } else {
    return std::nullopt;
  }
  return platform;
}

// The brand a Chromium-based browser adds for itself ("" for one that adds none), and its version.
std::pair<std::string, std::string> OwnBrand(const std::string& agent, const std::string& chromeVersion) {
  static const std::array<std::pair<const char*, const char*>, 3> products = {
      {{"Edg", "Microsoft Edge"}, {"OPR", "Opera"}, {"YaBrowser", "YaBrowser"}}};
  for (const auto& [token, brand] : products)
    if (const std::string version = ProductVersion(agent, token); !version.empty())
      return {brand, version};
  if (PlatformPart(agent).find("; wv") != std::string::npos)
    return {"Android WebView", chromeVersion};
  // Chrome itself ends with "Safari/537.36" (and "Mobile" before it on phones); anything after that is
  // another browser built on it, which is known here by no brand of its own.
  const size_t safari = agent.rfind(" Safari/");
  if (safari == std::string::npos || agent.find(' ', safari + 1) != std::string::npos)
    return {"", ""};
  return {"Google Chrome", chromeVersion};
}

// The brand list as Chromium builds it from its major version: a made-up "Not A Brand" entry, placed and
// spelt by the version, so that sites cannot rely on the order or the names.
json BrandList(int seed, const std::vector<std::pair<std::string, std::string>>& brands, bool full) {
  static const char* const greaseChars[] = {" ", "(", ":", "-", ".", "/", ")", ";", "=", "?", "_"};
  static const char* const greaseVersions[] = {"8", "99", "24"};
  const std::string greaseBrand = std::string("Not") + greaseChars[seed % 11] + "A" + greaseChars[(seed + 1) % 11] + "Brand";
  const std::string greaseVersion = greaseVersions[seed % 3];
  std::vector<std::pair<std::string, std::string>> all = {{greaseBrand, full ? greaseVersion + ".0.0.0" : greaseVersion}};
  for (const auto& [brand, version] : brands)
    all.push_back({brand, full ? FullVersion(version) : MajorText(version)});
  static const int orders2[2][2] = {{0, 1}, {1, 0}};
  static const int orders3[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  std::vector<std::pair<std::string, std::string>> shuffled(all.size());
  for (size_t i = 0; i < all.size(); ++i)
    shuffled[static_cast<size_t>(all.size() == 2 ? orders2[seed % 2][i] : orders3[seed % 6][i])] = all[i];
  json list = json::array();
  for (const auto& [brand, version] : shuffled)
    list.push_back({{"brand", brand}, {"version", version}});
  return list;
}

} // namespace

std::optional<json> UserAgentMetadataFor(const std::string& agent) {
  const std::string chrome = ProductVersion(agent, "Chrome");
  const int major = MajorVersion(chrome);
  if (major < FirstVersionWithHints || agent.find("Headless") != std::string::npos)
    return std::nullopt;
  const std::optional<TPlatform> platform = PlatformOf(agent);
  if (!platform || platform->Name == "iOS")
    return std::nullopt;
  std::vector<std::pair<std::string, std::string>> brands = {{"Chromium", chrome}};
  if (const auto own = OwnBrand(agent, chrome); !own.first.empty())
    brands.push_back(own);
  return json{{"brands", BrandList(major, brands, false)},
              {"fullVersionList", BrandList(major, brands, true)},
              {"fullVersion", FullVersion(chrome)},
              {"platform", platform->Name},
              {"platformVersion", platform->Version},
              {"architecture", platform->Architecture},
              {"model", platform->Model},
              {"mobile", agent.find(" Mobile") != std::string::npos},
              {"bitness", platform->Bitness},
              {"wow64", platform->Wow64}};
}

json UserAgentOverrideParams(const std::string& agent) {
  json params = {{"userAgent", agent}, {"acceptLanguage", ""}, {"platform", ""}};
  if (agent.empty())
    return params;
  if (const auto platform = PlatformOf(agent))
    params["platform"] = platform->NavigatorPlatform;
  if (auto metadata = UserAgentMetadataFor(agent))
    params["userAgentMetadata"] = std::move(*metadata);
  return params;
}
