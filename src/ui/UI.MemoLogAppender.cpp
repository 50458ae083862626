#include "UI.MemoLogAppender.h"

#include <QDateTime>
#include <QLocale>
#include <QTextDocument>
#include <cstdio>

#include "Utils.MainThread.h"
#include "Utils.TextCodec.h"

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
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(timeStamp.time_since_epoch()).count());
  // The long time format without the time zone, which a desktop's regional time never shows.
  const QString timeFormat = locale.timeFormat(QLocale::LongFormat).remove(QLatin1Char('t')).trimmed();
  return locale.toString(time.date(), QLocale::ShortFormat) + " " + locale.toString(time.time(), timeFormat);
}

std::string TVCLMemoLogAppender::FormatLine(const TLogItem& item) {
  const QString stamp = FormatDateTime(item.TimeStamp);
  char middle[64];
  std::snprintf(middle, sizeof middle, " [TID %-8d][%-10s] ", static_cast<int>(item.ThreadId), LogLevelName(item.Level));
  return stamp.toStdString() + middle + TextCodec::SanitizeUtf8(item.Message) + " [" + TextCodec::SanitizeUtf8(item.Tag) + "]";
}

void TVCLMemoLogAppender::WriteLog(const TLogItem& item) {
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
