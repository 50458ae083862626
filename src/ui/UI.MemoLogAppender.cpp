#include "UI.MemoLogAppender.h"

#include <QDate>
#include <QTime>
#include <QLocale>
#include <QTextDocument>
#include <cstdio>

#include "UI.MainThread.h"
#include "Utils.MainThread.h"
#include "Utils.TextCodec.h"
#include "Utils.LocalTime.h"

TVCLMemoLogAppender::TVCLMemoLogAppender(QPlainTextEdit* memo, uint16_t maxLogLines, bool clearOnStartup)
    : FMemo(memo), FMaxLogLines(maxLogLines), FClearOnStartup(clearOnStartup) {}

void TVCLMemoLogAppender::Setup() {
  if (!FClearOnStartup)
    return;
  QPointer<QPlainTextEdit> memo = FMemo;
  MainThread().invoke([memo] {
    if (memo)
      memo->clear();
  });
}

int TVCLMemoLogAppender::LineCount(const QPlainTextEdit& memo) {
  const QTextDocument* document = memo.document();
  return document->isEmpty() ? 0 : document->blockCount();
}

QString TVCLMemoLogAppender::FormatDateTime(std::chrono::system_clock::time_point timeStamp) {
  const QLocale locale = QLocale::system();
  // Date and time are taken apart here rather than by QDateTime, whose local-time conversion re-reads the
  // system time zone on each call: this runs on the log writer and on the main thread at once.
  const LocalTime::TLocalTime local = LocalTime::Of(timeStamp);
  const std::tm& at = local.Fields;
  const QDate date(at.tm_year + 1900, at.tm_mon + 1, at.tm_mday);
  const QTime time(at.tm_hour, at.tm_min, at.tm_sec, local.Millis);
  // The long time format without the time zone, which a desktop's regional time never shows.
  const QString timeFormat = locale.timeFormat(QLocale::LongFormat).remove(QLatin1Char('t')).trimmed();
  return locale.toString(date, QLocale::ShortFormat) + " " + locale.toString(time, timeFormat);
}

std::string TVCLMemoLogAppender::FormatLine(const TLogItem& item) {
  const QString stamp = FormatDateTime(item.TimeStamp);
  char middle[64];
  std::snprintf(middle, sizeof middle, " [TID %-8d][%-10s] ", static_cast<int>(item.ThreadId), LogLevelName(item.Level));
  return stamp.toStdString() + middle + TextCodec::SanitizeUtf8(item.Message) + " [" + TextCodec::SanitizeUtf8(item.Tag) + "]";
}

void TVCLMemoLogAppender::WriteLog(const TLogItem& item) {
  // Once the program ends without Qt, a line neither formats with Qt nor goes to the memo.
  if (TQtMainThread::Closed())
    return;
  const QString line = QString::fromStdString(FormatLine(item));
  QPointer<QPlainTextEdit> memo = FMemo;
  const int maxLines = FMaxLogLines;
  MainThread().post([memo, maxLines, line] {
    if (!memo)
      return;
    memo->setUpdatesEnabled(false);
    if (LineCount(*memo) >= maxLines)
      memo->clear();
    memo->appendPlainText(line);
    memo->setUpdatesEnabled(true);
  });
}
