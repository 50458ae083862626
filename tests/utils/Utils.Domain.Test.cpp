#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Utils.Domain.h"

namespace {

const TDomainList& SmallTable() {
  static const TDomainList table({"com", "cn", "COM.cn", "uk", "co.uk", "\xE4\xB8\xAD\xE5\x9B\xBD", "xn--fiqs8s", "org"});
  return table;
}

struct TDomainCase {
  const char* name;
  std::string host;
  TDomainDegree degree;
  std::string main;
  std::string second;
};

class DomainClassifyTest : public ::testing::TestWithParam<TDomainCase> {};

TEST_P(DomainClassifyTest, Classifies) {
  const TDomainCase& c = GetParam();
  const TDomainClass result = SmallTable().Classify(c.host);
  EXPECT_EQ(result.Degree, c.degree);
  EXPECT_EQ(result.MainDomain, c.main);
  EXPECT_EQ(result.SecondDomainPart, c.second);
  EXPECT_EQ(SmallTable().GetMainDomain(c.host), c.main);
  std::string main = "stale", second = "stale";
  EXPECT_EQ(SmallTable().SplitDomain(c.host, main, second), c.degree);
  EXPECT_EQ(main, c.main);
  EXPECT_EQ(second, c.second);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DomainClassifyTest,
    ::testing::Values(
        TDomainCase{"TwoLabels", "example.com", dd_Main, "example.com", ""},
        TDomainCase{"OneBelow", "www.example.com", dd_Second, "example.com", "www"},
        TDomainCase{"RegistrySuffix", "example.com.cn", dd_Main, "example.com.cn", ""},
        TDomainCase{"BelowRegistrySuffix", "a.example.com.cn", dd_Second, "example.com.cn", "a"},
        TDomainCase{"FiveLabels", "b.a.example.com.cn", dd_Invalid, "", ""},
        TDomainCase{"TwoBelowSingleSuffix", "a.b.example.com", dd_Invalid, "", ""},
        TDomainCase{"BareRegistrySuffix", "com.cn", dd_Invalid, "", ""},
        TDomainCase{"CaseKept", "Example.COM", dd_Main, "Example.COM", ""},
        TDomainCase{"CaseKeptBelow", "WWW.Example.Com.CN", dd_Second, "Example.Com.CN", "WWW"},
        TDomainCase{"TrailingDot", "example.com.", dd_Invalid, "", ""},
        TDomainCase{"AsciiFormOfIdnTld", "example.xn--fiqs8s", dd_Main, "example.xn--fiqs8s", ""},
        TDomainCase{"AsciiFormOfIdnTldBelow", "www.example.XN--FIQS8S", dd_Second, "example.XN--FIQS8S", "www"},
        TDomainCase{"NativeIdnTld", "example.\xE4\xB8\xAD\xE5\x9B\xBD", dd_Main, "example.\xE4\xB8\xAD\xE5\x9B\xBD", ""},
        TDomainCase{"UnknownSuffix", "example.net", dd_Invalid, "", ""},
        TDomainCase{"IpAddress", "192.168.1.1", dd_Invalid, "", ""},
        TDomainCase{"SingleLabel", "com", dd_Invalid, "", ""},
        TDomainCase{"Empty", "", dd_Invalid, "", ""},
        TDomainCase{"SixLabels", "a.b.c.d.e.com", dd_Invalid, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DomainListTest, BuiltInTable) {
  const TDomainList& list = GetDomainList();
  EXPECT_GT(list.Count(), 3000u);
  for (const char* suffix : {"com", "cn", "com.cn", "co.uk", "top", "it", "\xE4\xB8\xAD\xE5\x9B\xBD", "xn--fiqs8s",
                             "\xE5\x85\xAC\xE5\x8F\xB8.hk", "xn--55qx5d.hk", "COM"})
    EXPECT_TRUE(list.IsSuffix(suffix)) << suffix;
  // Wildcard and exception rules, private registries and deeper rules are not entries.
  for (const char* other : {"*.ck", "!www.ck", "ck.ck", "github.io", "blogspot.com", "pvt.k12.ma.us", ""})
    EXPECT_FALSE(list.IsSuffix(other)) << other;

  EXPECT_EQ(list.GetMainDomain("www.bbc.co.uk"), "bbc.co.uk");
  EXPECT_EQ(list.GetMainDomain("news.example.com"), "example.com");
  EXPECT_EQ(list.GetMainDomain("mail.example.xn--fiqs8s"), "example.xn--fiqs8s");
  EXPECT_EQ(list.DomainDegree("com.cn"), dd_Invalid);
}

// Every thread gets the results a single thread gets: the classification shares no result fields.
TEST(DomainListTest, ConcurrentClassification) {
  const std::vector<std::string> hosts = {"example.com", "www.example.com", "a.example.com.cn", "b.a.example.com.cn",
                                          "Example.COM", "x.y.z.co.uk", "shop.example.co.uk", "example.xn--fiqs8s"};
  const TDomainList& list = GetDomainList();
  std::vector<TDomainClass> expected;
  for (const std::string& h : hosts)
    expected.push_back(list.Classify(h));

  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10000; ++i) {
        const size_t k = static_cast<size_t>(i + t) % hosts.size();
        const TDomainClass got = list.Classify(hosts[k]);
        if (got.Degree != expected[k].Degree || got.MainDomain != expected[k].MainDomain ||
            got.SecondDomainPart != expected[k].SecondDomainPart || list.GetMainDomain(hosts[k]) != expected[k].MainDomain)
          ++mismatches[static_cast<size_t>(t)];
      }
    });
  }
  for (std::thread& th : threads)
    th.join();
  for (int m : mismatches)
    EXPECT_EQ(m, 0);
}

} // namespace
