#pragma once
// A log appender that shows lines in an on-screen text view. The crawl windows' log views each build
// their own log writer over one such appender.
#include <QPlainTextEdit>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <string>

#include "Utils.LogWriter.h"

class TVCLMemoLogAppender final : public ILogAppender {
public:
  // Every view passes its memo, 5000 and false. The memo is not owned; lines that arrive after it
  // is gone are dropped.
  TVCLMemoLogAppender(QPlainTextEdit* memo, uint16_t maxLogLines, bool clearOnStartup);

  // Clears the memo on the main thread and waits for it, when asked to at creation.
  void Setup() override;
  void TearDown() override {}
  // Queues the line to the main thread without waiting. There, a memo that holds the maximum number
  // of lines or more is cleared completely before the line is appended. Once the main thread is closed
  // to Qt (TQtMainThread::Close), the line is dropped without touching Qt.
  void WriteLog(const TLogItem& item) override;

  // "<short date> <long time> [TID <id left-aligned in 8>][<level left-aligned in 10>] <message> [<category>]",
  // date and time in the user's regional format.
  static std::string FormatLine(const TLogItem& item);
  // "<short date> <long time>" in the user's regional format (local time, no time zone name).
  static QString FormatDateTime(std::chrono::system_clock::time_point timeStamp);
  // Lines the memo holds (0 when it is empty).
  static int LineCount(const QPlainTextEdit& memo);

private:
  QPointer<QPlainTextEdit> FMemo;
  uint16_t FMaxLogLines;
  bool FClearOnStartup;
};
