#include "UI.DialogParts.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Utils.TextCodec.h"

QPlainTextEdit* NewMemo(const char* name, const QString& hint) {
  auto* memo = new QPlainTextEdit;
  memo->setObjectName(name);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Enter starts a new line; Tab and Shift+Tab move on, as in the other boxes.
  memo->setTabChangesFocus(true);
  if (!hint.isEmpty()) {
    memo->setToolTip(hint);
    memo->setPlaceholderText(hint);
  }
  return memo;
}

QWidget* NewNote(const QString& text) {
  auto* note = new QLabel(text);
  note->setTextFormat(Qt::PlainText);
  note->setWordWrap(true);
  note->setForegroundRole(QPalette::PlaceholderText);
  return note;
}

QSpinBox* NewSpin(const char* name, int minimum, int maximum, int value) {
  auto* spin = new QSpinBox;
  spin->setObjectName(name);
  spin->setRange(minimum, maximum);
  spin->setValue(value);
  spin->setMinimumWidth(90);
  return spin;
}

namespace {

void AddSpinRow(QVBoxLayout& layout, const QString& label, QSpinBox* spin, const QString& note) {
  auto* row = new QHBoxLayout;
  auto* caption = new QLabel(label);
  caption->setMinimumWidth(110);
  caption->setBuddy(spin);
  row->addWidget(caption);
  row->addWidget(spin);
  row->addStretch(1);
  layout.addLayout(row);
  layout.addWidget(NewNote(note));
  layout.addSpacing(8);
}

} // namespace

void BindEnabled(QCheckBox* box, QWidget* target) {
  QObject::connect(box, &QCheckBox::toggled, target, &QWidget::setEnabled);
  target->setEnabled(box->isChecked()); // toggled does not fire for a value equal to the current one
}

QWidget* AddPage(QTabWidget& tabs, const char* name, const QString& caption) {
  auto* page = new QWidget;
  page->setObjectName(name);
  tabs.addTab(page, caption);
  return page;
}

QCheckBox* NewCheckBox(const char* name, const QString& text) {
  auto* box = new QCheckBox(text);
  box->setObjectName(name);
  return box;
}

QPlainTextEdit* AddKeywordsPage(QTabWidget& tabs, const QString& caption, const QString& hint, const QString& note) {
  QWidget* page = AddPage(tabs, "ts_Keywords", caption);
  QPlainTextEdit* memo = NewMemo("mem_Keywords", hint);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(memo, 1);
  layout->addWidget(NewNote(note));
  return memo;
}

QWidget* AddSpinPage(QTabWidget& tabs, const char* name, const QString& caption, std::initializer_list<TSpinRow> rows) {
  QWidget* page = AddPage(tabs, name, caption);
  auto* layout = new QVBoxLayout(page);
  for (const TSpinRow& row : rows)
    AddSpinRow(*layout, QString::fromUtf8(row.Label), row.Spin, QString::fromUtf8(row.Note));
  layout->addStretch(1);
  return page;
}

QWidget* AddFilterPage(QTabWidget& tabs, const QString& caption, QCheckBox* box, QPlainTextEdit* memo, const QString& note) {
  QWidget* page = AddPage(tabs, "ts_Filter", caption);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(box);
  layout->addWidget(memo, 1);
  if (!note.isEmpty())
    layout->addWidget(NewNote(note));
  BindEnabled(box, memo);
  return page;
}

QPushButton* LayOutParamDialog(QDialog& dialog, QTabWidget* pages, const QString& startText, const QSize& pageSize) {
  auto* button = new QPushButton(startText);
  button->setObjectName("btn_Start");
  // Enter outside a multi-line box starts.
  button->setDefault(true);
  button->setMinimumWidth(100);
  auto* main = new QVBoxLayout(&dialog);
  main->addWidget(pages);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(button);
  main->addLayout(bottom);
  pages->setMinimumSize(pageSize);
  main->setSizeConstraint(QLayout::SetFixedSize);
  return button;
}

TWaitCursor::TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
TWaitCursor::~TWaitCursor() { QApplication::restoreOverrideCursor(); }

std::vector<std::string> TrimmedNonEmptyLines(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  for (const std::string& line : lines)
    if (std::string_view trimmed = TextCodec::TrimControl(line); !trimmed.empty())
      result.emplace_back(trimmed);
  return result;
}
