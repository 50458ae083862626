#include <gtest/gtest.h>

#include <set>

#include "Utils.UserAgent.h"
#include "Utils.Wrapper.h"

namespace {

size_t CountContaining(std::string_view token) {
  size_t n = 0;
  for (std::string_view ua : DesktopUserAgents)
    n += ua.find(token) != std::string_view::npos ? 1 : 0;
  return n;
}

TEST(UserAgentTest, DesktopTable) {
  ASSERT_EQ(DesktopUserAgents.size(), 64u);
  EXPECT_EQ(std::set<std::string_view>(DesktopUserAgents.begin(), DesktopUserAgents.end()).size(), 64u);
  EXPECT_EQ(DesktopUserAgents.front(),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4469.0 Safari/537.36");
  EXPECT_EQ(DesktopUserAgents.back(),
            "Mozilla/5.0 (Linux; Android 9; MI 9 Build/PKQ1.181121.001; wv) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Version/4.0 Chrome/91.0.2781.114");
  EXPECT_EQ(CountContaining("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                            "Chrome/120.0.0.0 Safari/537.36"),
            2u); // the typical entry, and the Edge entry built on it

  EXPECT_EQ(CountContaining("(Windows NT "), 54u);
  EXPECT_EQ(CountContaining("(Macintosh; Intel Mac OS X "), 7u);
  EXPECT_EQ(CountContaining("(X11; Linux x86_64)"), 2u);
  EXPECT_EQ(CountContaining("Headless"), 0u); // the mark of a robot
  EXPECT_EQ(CountContaining("Android"), 1u);
  EXPECT_EQ(CountContaining(" Edg/"), 8u);
  EXPECT_EQ(CountContaining("MicroMessenger/"), 4u);
  EXPECT_EQ(CountContaining("QQBrowser/"), 3u);
  EXPECT_EQ(CountContaining("SLBrowser/"), 2u);
  EXPECT_EQ(CountContaining("YaBrowser/"), 2u);
  EXPECT_EQ(CountContaining("SE 2.X MetaSr"), 1u);
  EXPECT_EQ(CountContaining("Foxmail/"), 1u);
  EXPECT_EQ(CountContaining("OPR/"), 1u);
  EXPECT_EQ(CountContaining("Chrome/12.0."), 1u);
}

TEST(UserAgentTest, RandomNeverTakesTheLastEntry) {
  TQoroRandom& random = GetQoroRandom();
  std::vector<int> script;
  for (int i = 0; i <= 64; ++i)
    script.push_back(i);
  random.SetRandomIndex(script);
  std::set<std::string> drawn;
  for (size_t i = 0; i < script.size(); ++i) {
    const std::string ua = RandomUserAgent();
    EXPECT_NE(ua, DesktopUserAgents.back());
    drawn.insert(ua);
  }
  random.ClearRandomIndex();
  EXPECT_EQ(drawn.size(), 63u);

  for (int i = 0; i < 2000; ++i)
    ASSERT_NE(RandomUserAgent(), DesktopUserAgents.back());

  // A random source of the caller's own.
  TQoroRandom own;
  own.SetRandomIndex({63, 0, -1});
  EXPECT_EQ(RandomUserAgent(own), DesktopUserAgents[62]);
  EXPECT_EQ(RandomUserAgent(own), DesktopUserAgents[0]);
  EXPECT_EQ(RandomUserAgent(own), DesktopUserAgents[0]);
}

// A caller that wants a different agent than its current one gets one.
TEST(UserAgentTest, DrawUntilDifferentEnds) {
  const std::string current(DesktopUserAgents[5]);
  std::string next = current;
  int draws = 0;
  while (next == current && draws < 10000) {
    next = RandomUserAgent();
    ++draws;
  }
  EXPECT_NE(next, current);
  EXPECT_LT(draws, 10000);
}

} // namespace
