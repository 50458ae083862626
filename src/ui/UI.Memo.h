#pragma once
// Lines of a multi-line text box, counted the classic way: an empty text has no line, a final line
// break adds no empty line, and CR LF, a lone CR and a lone LF each end one line.
// SetMemoLines shows lines so that GetMemoLines gives exactly the same list back (an empty last line
// included), and the window state files use the same rules.
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace UIMemo {

// The lines of a text.
QStringList MemoLines(const QString& text);
// The text that shows lines; MemoLines(MemoText(lines)) == lines.
QString MemoText(const QStringList& lines);

std::vector<std::string> GetMemoLines(const QPlainTextEdit& memo);
void SetMemoLines(QPlainTextEdit& memo, const std::vector<std::string>& lines);

// A memo's lines as a file holds them after its UTF-8 byte-order mark: every line ended by CR LF.
std::string MemoFileText(const QStringList& lines);
// The lines of such a file's bytes (byte-order mark, else strict UTF-8, else the legacy code page).
QStringList MemoFileLines(const std::string& bytes);

} // namespace UIMemo
