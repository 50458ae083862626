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
class QTabWidget;
class QVBoxLayout;
class QWidget;

#include <initializer_list>

// A multi-line edit with a vertical scroll bar; the hint is its tool tip and placeholder. Tab and
// Shift+Tab leave it.
QPlainTextEdit* NewMemo(const char* name, const QString& hint);
// A grey explanatory line of plain text, wrapped.
QWidget* NewNote(const QString& text);
// A whole-number box: the range is set before the value (Qt's default range 0..99 would clamp it).
QSpinBox* NewSpin(const char* name, int minimum, int maximum, int value);
// target is enabled exactly when box is checked, from now on.
void BindEnabled(QCheckBox* box, QWidget* target);
// Each line trimmed (characters up to U+0020), empty ones dropped, the order kept.
std::vector<std::string> TrimmedNonEmptyLines(const std::vector<std::string>& lines);

// A new page of tabs.
QWidget* AddPage(QTabWidget& tabs, const char* name, const QString& caption);
QCheckBox* NewCheckBox(const char* name, const QString& text);
// The keyword page: the memo "mem_Keywords" (one keyword per line) with its note. Returns the memo.
QPlainTextEdit* AddKeywordsPage(QTabWidget& tabs, const QString& caption, const QString& hint, const QString& note);
// A page of whole-number boxes, each "label [box]" with its note below.
struct TSpinRow {
  const char* Label;
  QSpinBox* Spin;
  const char* Note;
};
QWidget* AddSpinPage(QTabWidget& tabs, const char* name, const QString& caption, std::initializer_list<TSpinRow> rows);
// A filter page: the check box above the memo it enables, then the note when there is one.
QWidget* AddFilterPage(QTabWidget& tabs, const QString& caption, QCheckBox* box, QPlainTextEdit* memo, const QString& note);
// The dialog's layout: the pages, the button "btn_Start" below them on the right, the dialog's default
// button (Enter); a fixed size whose page area is at least pageSize. Returns the button.
QPushButton* LayOutParamDialog(QDialog& dialog, QTabWidget* pages, const QString& startText, const QSize& pageSize);

// The hourglass cursor for its lifetime, restored also when the guarded step throws.
class TWaitCursor {
public:
  TWaitCursor();
  ~TWaitCursor();
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};
