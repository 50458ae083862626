#pragma once
// Building blocks shared by the task parameter dialogs.
#include <QString>
#include <string>
#include <vector>

class QCheckBox;
class QDialog;
class QPlainTextEdit;
class QPushButton;
class QSize;
class QSpinBox;
class QVBoxLayout;
class QWidget;

// A multi-line edit with a vertical scroll bar; the hint is its tool tip and placeholder.
QPlainTextEdit* NewMemo(const char* name, const QString& hint);
// A grey explanatory line of plain text, wrapped.
QWidget* NewNote(const QString& text);
// A whole-number box: the range is set before the value (Qt's default range 0..99 would clamp it).
QSpinBox* NewSpin(const char* name, int minimum, int maximum, int value);
// "label [spin]" with the note below it.
void AddSpinRow(QVBoxLayout& layout, const QString& label, QSpinBox* spin, const QString& note);
// target is enabled exactly when box is checked, from now on.
void BindEnabled(QCheckBox* box, QWidget* target);
QPushButton* NewStartButton(const QString& text);
// Each line trimmed (characters up to U+0020), empty ones dropped, the order kept.
std::vector<std::string> TrimmedNonEmptyLines(const std::vector<std::string>& lines);

// A dialog of fixed size whose page area is at least pageSize.
void FixDialogSize(QDialog& dialog, QWidget* pages, const QSize& pageSize);

// The hourglass cursor for its lifetime, restored also when the guarded step throws.
class TWaitCursor {
public:
  TWaitCursor();
  ~TWaitCursor();
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};
