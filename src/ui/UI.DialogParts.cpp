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
#include <QVBoxLayout>

#include "Utils.TextCodec.h"

QPlainTextEdit* NewMemo(const char* name, const QString& hint) {
  auto* memo = new QPlainTextEdit;
  memo->setObjectName(name);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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

void BindEnabled(QCheckBox* box, QWidget* target) {
  QObject::connect(box, &QCheckBox::toggled, target, &QWidget::setEnabled);
  target->setEnabled(box->isChecked()); // toggled does not fire for a value equal to the current one
}

QPushButton* NewStartButton(const QString& text) {
  auto* button = new QPushButton(text);
  button->setObjectName("btn_Start");
  button->setAutoDefault(false);
  button->setMinimumWidth(100);
  return button;
}

void FixDialogSize(QDialog& dialog, QWidget* pages, const QSize& pageSize) {
  pages->setMinimumSize(pageSize);
  dialog.layout()->setSizeConstraint(QLayout::SetFixedSize);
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
