/*
 * Splits a text into lines and joins lines back so that a round trip returns the same list. It
 * also moves lines between a QPlainTextEdit, lists of std::string and the CR LF form of the state
 * files. Every reader goes through MemoLines and every shown text comes from MemoText.
 */
#include "UI.Memo.h"

#include <QPlainTextEdit>

#include "Utils.IO.h"

namespace UIMemo {

QStringList MemoLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype size = text.size();
  while (start < size) {
    qsizetype end = start;
    while (end < size && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n'))
      ++end;
    lines << text.mid(start, end - start);
    // A CR directly followed by LF is one break, so "a\r\nb" gives "a","b". A final break leaves
    // start at size and ends the loop, so "a\n" gives only "a".
    if (end < size && text[end] == QLatin1Char('\r') && end + 1 < size && text[end + 1] == QLatin1Char('\n'))
      ++end;
    start = end + 1;
  }
  return lines;
}

QString MemoText(const QStringList& lines) {
  QString text = lines.join(QLatin1Char('\n'));
  // A final empty line needs its own break, or it would read back as no line at all.
  if (!lines.isEmpty() && lines.last().isEmpty())
    text += QLatin1Char('\n');
  return text;
}

std::vector<std::string> GetMemoLines(const QPlainTextEdit& memo) {
  std::vector<std::string> lines;
  for (const QString& line : MemoLines(memo.toPlainText()))
    lines.push_back(line.toStdString());
  return lines;
}

void SetMemoLines(QPlainTextEdit& memo, const std::vector<std::string>& lines) {
  QStringList shown;
  for (const std::string& line : lines)
    shown << QString::fromStdString(line);
  memo.setPlainText(MemoText(shown));
}

std::string MemoFileText(const QStringList& lines) {
  std::string bytes;
  for (const QString& line : lines) {
    bytes += line.toStdString();
    bytes += "\r\n";
  }
  return bytes;
}

QStringList MemoFileLines(const std::string& bytes) { return MemoLines(QString::fromStdString(QoroFile::DecodeText(bytes))); }

} // namespace UIMemo
