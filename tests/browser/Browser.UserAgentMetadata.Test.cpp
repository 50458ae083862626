#include <gtest/gtest.h>

#include <map>

#include "Browser.PageAgent.h"
#include "Browser.UserAgentMetadata.h"
#include "Utils.UserAgent.h"

using nlohmann::json;

namespace {

// "brand/version" entries of a brand list, in its order.
std::string Brands(const json& list) {
  std::string text;
  for (const auto& entry : list)
    text += (text.empty() ? "" : ", ") + entry.value("brand", std::string()) + "/" + entry.value("version", std::string());
  return text;
}

} // namespace

// The hints of the browser an agent names; none for one that sends none.
TEST(UserAgentMetadata, HintsOfTheBrowserTheAgentNames) {
  struct TCase {
    std::string Agent;
    std::string Brands; // "" when there are no hints
    std::string Platform;
    std::string PlatformVersion;
    std::string Bitness;
    bool Wow64;
    std::string Model;
    std::string NavigatorPlatform;
  };
  const TCase cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
       "Not_A Brand/8, Chromium/120, Google Chrome/120", "Windows", "10.0.0", "64", false, "", "Win32"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/118.0.0.0 Safari/537.36 Edg/118.0.2088.76",
       "Chromium/118, Microsoft Edge/118, Not=A?Brand/99", "Windows", "10.0.0", "64", false, "", "Win32"},
      {"Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/94.0.4606.81 Safari/537.36",
       "Chromium/94, Google Chrome/94, Not)A;Brand/99", "Windows", "0.1.0", "64", true, "", "Win32"},
      // A browser built on Chromium that is known by no brand here: Chromium's own hints.
      {"Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/108.0.5359.95 Safari/537.36 SE 2.X MetaSr 1.0",
       "Not?A_Brand/8, Chromium/108", "Windows", "10.0.0", "64", true, "", "Win32"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
       "Not_A Brand/8, Chromium/120, Google Chrome/120", "macOS", "10.15.7", "64", false, "", "MacIntel"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36",
       "Not:A-Brand/8, Chromium/156, Google Chrome/156", "Linux", "", "64", false, "", "Linux x86_64"},
      {"Mozilla/5.0 (Linux; Android 9; MI 9 Build/PKQ1.181121.001; wv) AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 Chrome/91.0.2781.114",
       "Not-A.Brand/99, Android WebView/91, Chromium/91", "Android", "9", "", false, "MI 9", "Linux armv8l"},
      // No hints: a browser before them, one not built on Chromium, a headless one, an unknown platform.
      {"Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/534.30 (KHTML, like Gecko) Chrome/12.0.742.112 Safari/534.30", "",
       "Windows", "", "", false, "", "Win32"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0", "", "Windows", "", "", false, "", "Win32"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/156.0.0.0 Safari/537.36", "",
       "Linux", "", "", false, "", "Linux x86_64"},
      {"QoroTestAgent/1.0", "", "", "", "", false, "", ""},
      // A phone or tablet of Apple's: its own platform, though its agent says "like Mac OS X"; no hints.
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
       "Mobile/15E148 Safari/604.1", "", "", "", "", false, "", "iPhone"},
      {"Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/120.0.6099.119 "
       "Mobile/15E148 Safari/604.1", "", "", "", "", false, "", "iPad"},
  };
  for (const TCase& c : cases) {
    const auto metadata = UserAgentMetadataFor(c.Agent);
    const json params = UserAgentOverrideParams(c.Agent);
    EXPECT_EQ(params.value("userAgent", std::string()), c.Agent);
    EXPECT_EQ(params.value("platform", std::string()), c.NavigatorPlatform) << c.Agent;
    if (c.Brands.empty()) {
      EXPECT_FALSE(metadata) << c.Agent;
      EXPECT_FALSE(params.contains("userAgentMetadata")) << c.Agent;
      continue;
    }
    ASSERT_TRUE(metadata) << c.Agent;
    EXPECT_EQ(params["userAgentMetadata"], *metadata);
    EXPECT_EQ(Brands((*metadata)["brands"]), c.Brands) << c.Agent;
    EXPECT_EQ(metadata->value("platform", std::string()), c.Platform) << c.Agent;
    EXPECT_EQ(metadata->value("platformVersion", std::string()), c.PlatformVersion) << c.Agent;
    EXPECT_EQ(metadata->value("bitness", std::string()), c.Bitness) << c.Agent;
    EXPECT_EQ(metadata->value("wow64", true), c.Wow64) << c.Agent;
    EXPECT_EQ(metadata->value("model", std::string()), c.Model) << c.Agent;
    EXPECT_FALSE(metadata->value("mobile", true)) << c.Agent;
    // The full versions name the same brands, with the versions the agent gives.
    EXPECT_EQ((*metadata)["fullVersionList"].size(), (*metadata)["brands"].size());
  }
  // The browser's own agent and hints come back with an empty agent.
  EXPECT_EQ(UserAgentOverrideParams(""), json({{"userAgent", ""}, {"acceptLanguage", ""}, {"platform", ""}}));
}

// Every desktop agent the program draws from names a platform its hints can give.
TEST(UserAgentMetadata, EveryAgentOfTheProgramsListHasHints) {
  for (const std::string_view agent : DesktopUserAgents) {
    const auto metadata = UserAgentMetadataFor(std::string(agent));
    const bool modern = agent.find("Chrome/12.") == std::string_view::npos;
    EXPECT_EQ(metadata.has_value(), modern) << agent;
  }
}

// What a request the browser sent with its own agent goes out with, and which requests never go.
TEST(PageAgentHeaders, AgentAndHintsReplaceTheBrowsersOwn) {
  const json own = {{"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/156.0.0.0 Safari/537.36"},
                    {"sec-ch-ua", "\"Chromium\";v=\"156\""}, {"Sec-CH-UA-Platform", "\"Linux\""}, {"Content-Type", "text/plain"}};
  const auto names = [](const json& list) {
    std::map<std::string, std::string> out;
    for (const auto& header : list)
      out[header.value("name", std::string())] = header.value("value", std::string());
    return out;
  };
  const std::string chrome = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
  EXPECT_EQ(names(AgentRequestHeaders(own, chrome)),
            (std::map<std::string, std::string>{{"Content-Type", "text/plain"},
                                                {"User-Agent", chrome},
                                                {"Sec-CH-UA", "\"Not_A Brand\";v=\"8\", \"Chromium\";v=\"120\", \"Google Chrome\";v=\"120\""},
                                                {"Sec-CH-UA-Mobile", "?0"},
                                                {"Sec-CH-UA-Platform", "\"Windows\""}}));
  const std::string firefox = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0";
  EXPECT_EQ(names(AgentRequestHeaders(own, firefox)),
            (std::map<std::string, std::string>{{"Content-Type", "text/plain"}, {"User-Agent", firefox}}));

  for (const auto& [headers, speculative] : std::vector<std::pair<json, bool>>{
           {{{"Sec-Purpose", "prefetch"}}, true},
           {{{"sec-purpose", "prefetch;prerender"}}, true},
           {{{"Purpose", "prefetch"}}, true},
           {{{"Accept", "text/html"}}, false},
           {json::object(), false}})
    EXPECT_EQ(IsSpeculativeRequest(headers), speculative) << headers.dump();
}
