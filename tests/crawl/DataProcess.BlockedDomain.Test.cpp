#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "DataProcess.BlockedDomain.h"

namespace {

void Errors(TBlockedDomain& list, const std::string& url, int count) {
  for (int i = 0; i < count; ++i)
    list.LogError(url, "time-out");
}

TEST(BlockedDomainTest, TwelfthConsecutiveErrorBlocks) {
  TBlockedDomain list;
  Errors(list, "http://a.test/1", 11);
  EXPECT_FALSE(list.IsBlocked("http://a.test/other"));
  list.LogError("http://a.test/2", "");
  EXPECT_TRUE(list.IsBlocked("http://a.test/other"));
  EXPECT_EQ(list.BlockedDomainList(), std::vector<std::string>{"a.test"});
  // Every further error while the host stays the last one appends it again.
  list.LogError("http://a.test/3", "");
  EXPECT_EQ(list.BlockedDomainList(), (std::vector<std::string>{"a.test", "a.test"}));
}

TEST(BlockedDomainTest, AlternatingHostsNeverBlock) {
  TBlockedDomain list;
  for (int i = 0; i < 50; ++i) {
    list.LogError("http://a.test/", "");
    list.LogError("http://b.test/", "");
  }
  EXPECT_FALSE(list.IsBlocked("http://a.test/"));
  EXPECT_FALSE(list.IsBlocked("http://b.test/"));
  EXPECT_TRUE(list.BlockedDomainList().empty());
}

TEST(BlockedDomainTest, ChecksBetweenErrorsDoNotBreakTheRun) {
  TBlockedDomain list;
  for (int i = 0; i < 12; ++i) {
    EXPECT_FALSE(list.IsBlocked("http://a.test/"));
    list.LogError("http://a.test/" + std::to_string(i), "");
  }
  EXPECT_TRUE(list.IsBlocked("http://a.test/"));
}

TEST(BlockedDomainTest, BlocksTheExactHostOnly) {
  TBlockedDomain list;
  Errors(list, "http://www.a.test/", 12);
  EXPECT_TRUE(list.IsBlocked("https://www.a.test:8080/x"));
  EXPECT_TRUE(list.IsBlocked("HTTP://WWW.A.TEST/Page"));
  EXPECT_FALSE(list.IsBlocked("http://a.test/"));
  EXPECT_FALSE(list.IsBlocked("http://shop.a.test/"));
  EXPECT_FALSE(list.IsBlocked("http://sub.www.a.test/"));
}

TEST(BlockedDomainTest, HostInCapitalsCountsWithItsLowerCaseForm) {
  TBlockedDomain list;
  Errors(list, "http://A.TEST/", 6);
  Errors(list, "http://a.test/", 6);
  EXPECT_TRUE(list.IsBlocked("http://a.test/"));
  EXPECT_EQ(list.BlockedDomainList(), std::vector<std::string>{"a.test"});
}

TEST(BlockedDomainTest, InternationalHostsKeyOnTheirAsciiForm) {
  TBlockedDomain list;
  Errors(list, "http://b\xC3\xBC" "cher.test/a", 6);
  Errors(list, "http://xn--bcher-kva.test/b", 6);
  EXPECT_TRUE(list.IsBlocked("http://b\xC3\xBC" "cher.test/"));
  EXPECT_EQ(list.BlockedDomainList(), std::vector<std::string>{"xn--bcher-kva.test"});
}

TEST(BlockedDomainTest, UnparsableUrlsShareTheEmptyHost) {
  {
    // The last host starts empty, so on a fresh list the first unparsable URL already counts 1.
    TBlockedDomain list;
    Errors(list, "not a url", 5);
    Errors(list, "http://a.test:99999/", 2); // a port out of range: no URL
    Errors(list, "www.a.test/page.html", 2);
    Errors(list, "", 1);
    EXPECT_FALSE(list.IsBlocked("still not a url"));
    list.LogError("http://", "");
    EXPECT_TRUE(list.IsBlocked("garbage"));
    EXPECT_FALSE(list.IsBlocked("http://a.test/"));
  }
  {
    TBlockedDomain list;
    list.LogError("http://a.test/", "");
    Errors(list, "not a url", 11);
    EXPECT_FALSE(list.IsBlocked("garbage"));
    list.LogError("not a url", "");
    EXPECT_TRUE(list.IsBlocked("garbage"));
  }
}

TEST(BlockedDomainTest, WorkersReportConcurrently) {
  TBlockedDomain list;
  constexpr int Threads = 8;
  constexpr int PerThread = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t)
    workers.emplace_back([&list, t] {
      for (int i = 0; i < PerThread; ++i) {
        // Threads 0-3 hammer one host; the others spread errors over their own hosts.
        const std::string url = t < 4 ? "http://hot.test/" + std::to_string(i)
                                      : "http://h" + std::to_string(t) + ".test/" + std::to_string(i);
        list.LogError(url, "failed");
        (void)list.IsBlocked(url);
      }
    });
  for (auto& w : workers)
    w.join();
  // Every append is one whole host name.
  const std::vector<std::string> known = {"hot.test", "h4.test", "h5.test", "h6.test", "h7.test"};
  for (const auto& host : list.BlockedDomainList())
    EXPECT_NE(std::find(known.begin(), known.end(), host), known.end()) << host;
  // After the storm a clean run of twelve on one host blocks it.
  Errors(list, "http://final.test/", 12);
  EXPECT_TRUE(list.IsBlocked("http://final.test/"));
}

} // namespace
