#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../crawl/CrawlTask.TestSupport.h"
#include "UI.MemoLogAppender.h"
#include "UI.ViewLog.h"
#include "UiTestSupport.h"

namespace {

class ViewLogTest : public ::testing::Test {
protected:
  void SetUp() override { TestQtApp(); }
  static int Lines(const QPlainTextEdit& memo) { return TVCLMemoLogAppender::LineCount(memo); }
  // Waits until the writer has handed everything over and the main thread has shown it.
  template <class Sink> static void Settle(Sink& sink) {
    sink.Flush();
    PumpUi([] { return TestMainThread()->PendingCount() == 0; });
  }
};

TEST_F(ViewLogTest, ADetailLogTakesABatchOnlyHalfASecondAfterTheLastOneAndFreesEveryItem) {
  // Ticks in ms; the second row starts just before the 32-bit tick wraps around.
  const struct {
    uint32_t created;
    std::vector<uint32_t> batches;
    std::vector<bool> taken;
  } cases[] = {
      {1000, {1200, 1600, 1800, 2100}, {false, true, false, true}},
      {0xFFFFFF00u, {0x00000010u, 0x000000F4u, 0x000001F0u}, {false, true, false}},
      {50, {550}, {true}}, // exactly 500 ms counts
  };
  for (const auto& c : cases) {
    QPlainTextEdit memo;
    std::atomic<uint32_t> tick{c.created};
    TDataCacheURLToLog sink(&memo, TestSearchOriginType(), "URL", [&] { return tick.load(); });
    int expectedLines = 0;
    for (size_t i = 0; i < c.batches.size(); ++i) {
      tick = c.batches[i];
      auto batch = URLBatch({"http://a.test/" + std::to_string(i), "http://b.test/" + std::to_string(i)});
      const int aliveBefore = TTestSearchOrigin::Alive;
      sink.AddData(std::move(batch));
      EXPECT_EQ(TTestSearchOrigin::Alive, aliveBefore - 2) << "batch " << i << " not freed";
      if (c.taken[i])
        expectedLines += 2;
      Settle(sink);
      EXPECT_EQ(Lines(memo), expectedLines) << "created " << c.created << ", batch " << i;
    }
  }
}

TEST_F(ViewLogTest, LogLinesAreNeverGated) {
  QPlainTextEdit memo;
  TDataCachePageToLog sink(&memo, "Page", [] { return 7u; }); // the tick never moves
  sink.AddLog("Download Page: start processing");
  sink.AddLog("Download Page: stopped");
  Settle(sink);
  EXPECT_EQ(Lines(memo), 2);
  EXPECT_TRUE(memo.toPlainText().contains("Download Page: stopped [Page]"));
}

TEST_F(ViewLogTest, OfRacingBatchesExactlyOneIsTaken) {
  QPlainTextEdit memo;
  std::atomic<uint32_t> tick{0};
  TDataCacheURLToLog sink(&memo, TestSearchOriginType(), "URL", [&] { return tick.load(); });
  tick = 10000;
  std::atomic<int> ready{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < 8; ++t)
    producers.emplace_back([&, t] {
      auto batch = URLBatch({"http://t" + std::to_string(t) + ".test/1", "http://t" + std::to_string(t) + ".test/2"});
      ++ready;
      while (ready.load() < 8) {
      }
      sink.AddData(std::move(batch));
    });
  for (auto& producer : producers)
    producer.join();
  Settle(sink);
  EXPECT_EQ(Lines(memo), 2);
}

TEST_F(ViewLogTest, URLLinesNameTheUrlTheFirstOriginFieldAndTheDepth) {
  QPlainTextEdit memo;
  TDataCacheURLToLog sink(&memo, TestSearchOriginType(), "URL");
  EXPECT_EQ(sink.FormatItem(SearchSeed("http://a.test/x", "t", 0)), "http://a.test/x [Keyword: kw, Depth: 1]");
  EXPECT_EQ(sink.FormatItem(SearchSeed("http://a.test/y", "t", 4)), "http://a.test/y [Keyword: kw, Depth: 5]");
  TDataCacheURLToLog initSink(&memo, TestInitOriginType(), "Original URL");
  EXPECT_EQ(initSink.FormatItem(TURL("http://h.test/", "", TTestInitOrigin("h.test"), 2)), "http://h.test/ [Domain: h.test, Depth: 3]");
  // An origin of another kind is refused; the sink then skips that item only.
  EXPECT_THROW(initSink.FormatItem(SearchSeed("http://a.test/z")), std::logic_error);
}

TEST_F(ViewLogTest, PageLinesKeepTheFirstTwoHundredCharacters) {
  QPlainTextEdit memo;
  TDataCachePageToLog sink(&memo, "Page");
  const std::string cjk = "文"; // one UTF-16 unit, three UTF-8 bytes
  std::string cjk200, cjk201;
  for (int i = 0; i < 200; ++i)
    cjk200 += cjk;
  cjk201 = cjk200 + cjk;
  const std::string emoji = "\xF0\x9F\x98\x80"; // two UTF-16 units
  const struct {
    std::string content;
    std::string expected;
  } cases[] = {
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a') + "..."},
      {cjk201, cjk200 + "..."},
      {std::string(198, 'a') + emoji, std::string(198, 'a') + emoji}, // exactly 200 units
      {std::string(199, 'a') + emoji, std::string(199, 'a') + "..."}, // 201 units: never half a pair
      {"", ""},
  };
  for (const auto& c : cases) {
    const THTMLPage page(TURL("http://a.test/", "", nullptr, 0), c.content);
    EXPECT_EQ(sink.FormatItem(page), c.expected) << c.content.size();
  }
}

TEST_F(ViewLogTest, TheGeneralLogWritesUntaggedInformationLines) {
  QPlainTextEdit memo;
  TNormalLog log(&memo);
  log.AddLog("Remove search engine Bing.");
  Settle(log);
  ASSERT_EQ(Lines(memo), 1);
  EXPECT_TRUE(memo.toPlainText().contains("[INFO      ] Remove search engine Bing. []"));
}

TEST_F(ViewLogTest, LinesForAMemoThatIsGoneAreDropped) {
  auto memo = std::make_unique<QPlainTextEdit>();
  TNormalLog log(memo.get());
  log.AddLog("late");
  log.Flush();
  memo.reset();
  PumpUi([] { return TestMainThread()->PendingCount() == 0; });
  SUCCEED();
}

} // namespace
