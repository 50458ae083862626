#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <cstdlib>
#include <regex>
#include <thread>
#include <vector>

#include "QtTestApp.h"
#include "TestSupport.h"
#include "UI.MemoLogAppender.h"

namespace {

TLogItem Item(const std::string& message) {
  TLogItem item;
  item.TimeStamp = std::chrono::system_clock::now();
  item.ThreadId = 1234;
  item.Level = TLogLevel::ll_Debug;
  item.Message = message;
  item.Tag = "UI_ViewResult";
  return item;
}

class MemoLogAppenderTest : public ::testing::Test {
protected:
  void SetUp() override { TestQtApp(); }
};

TEST_F(MemoLogAppenderTest, FormatsTheLine) {
  const std::string line = TVCLMemoLogAppender::FormatLine(Item("found a@b.c"));
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(.+ \[TID 1234    \]\[DEBUG     \] found a@b\.c \[UI_ViewResult\])"))) << line;
}

TEST_F(MemoLogAppenderTest, ClearsAFullMemoBeforeTheNextLine) {
  QPlainTextEdit memo;
  QStringList lines;
  for (int i = 0; i < 4999; ++i)
    lines << QString("old %1").arg(i);
  memo.setPlainText(lines.join('\n'));
  ASSERT_EQ(TVCLMemoLogAppender::LineCount(memo), 4999);

  TVCLMemoLogAppender appender(&memo, 5000, false);
  appender.WriteLog(Item("line 5000"));
  EXPECT_EQ(TVCLMemoLogAppender::LineCount(memo), 4999); // not before the main thread runs it
  ASSERT_TRUE(PumpUntil([&] { return TVCLMemoLogAppender::LineCount(memo) == 5000; }));
  EXPECT_TRUE(memo.toPlainText().endsWith("line 5000 [UI_ViewResult]"));

  appender.WriteLog(Item("line 5001"));
  ASSERT_TRUE(PumpUntil([&] { return TVCLMemoLogAppender::LineCount(memo) == 1; }));
  EXPECT_TRUE(memo.toPlainText().endsWith("line 5001 [UI_ViewResult]"));
  EXPECT_FALSE(memo.toPlainText().contains("old"));
}

TEST_F(MemoLogAppenderTest, EmptyMemoTakesItsFirstLine) {
  QPlainTextEdit memo;
  EXPECT_EQ(TVCLMemoLogAppender::LineCount(memo), 0);
  TVCLMemoLogAppender appender(&memo, 5000, false);
  appender.WriteLog(Item("first"));
  ASSERT_TRUE(PumpUntil([&] { return TVCLMemoLogAppender::LineCount(memo) == 1; }));
}

TEST_F(MemoLogAppenderTest, ClearOnStartupEmptiesTheMemoOnceWhenItsWriterStarts) {
  QPlainTextEdit memo;
  memo.setPlainText("from the last run");
  auto appender = std::make_shared<TVCLMemoLogAppender>(&memo, 5000, true);
  {
    TLogWriter writer({appender});
    ASSERT_TRUE(PumpUntil([&] { return memo.toPlainText().isEmpty(); }));
    writer.Info("one", "All");
    writer.Info("two", "All");
    ASSERT_TRUE(PumpUntil([&] { return TVCLMemoLogAppender::LineCount(memo) == 2; }));
  }
  EXPECT_TRUE(memo.toPlainText().contains("[INFO      ] two [All]"));
}

TEST_F(MemoLogAppenderTest, LinesForAGoneMemoAreDropped) {
  auto memo = std::make_unique<QPlainTextEdit>();
  TVCLMemoLogAppender appender(memo.get(), 5000, false);
  appender.WriteLog(Item("late"));
  memo.reset();
  TestMainThread()->processPending();
  SUCCEED();
}

} // namespace

// The log writer and the main thread stamp lines at the same moment; on a machine without TZ in the
// environment every local-time conversion that re-reads the zone would rewrite the C library's zone
// state under the other thread (a ThreadSanitizer build reports it).
TEST_F(MemoLogAppenderTest, LinesAreStampedOnSeveralThreadsAtOnce) {
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved ? saved : "";
  unsetenv("TZ");
  std::atomic<int> formatted{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (!TVCLMemoLogAppender::FormatLine(Item("line")).empty())
          ++formatted;
    });
  for (int i = 0; i < 200; ++i)
    if (!TVCLMemoLogAppender::FormatDateTime(std::chrono::system_clock::now()).isEmpty())
      ++formatted;
  for (auto& writer : writers)
    writer.join();
  if (saved)
    setenv("TZ", savedZone.c_str(), 1);
  EXPECT_EQ(formatted.load(), 1000);
}
