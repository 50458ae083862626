#pragma once
// A small ribbon: tabs of captioned groups, each group a row of large buttons bound to actions (icon above
// the caption).
#include <QFrame>
#include <QString>
#include <QTabWidget>

class QAction;
class QHBoxLayout;
class QToolButton;

class TRibbonGroup final : public QFrame {
  Q_OBJECT
public:
  TRibbonGroup(const QString& caption, QWidget* parent = nullptr);
  QToolButton* AddAction(QAction* action);
  // Any widget (a chooser, a label) in the group's row.
  void AddWidget(QWidget* widget);
  QString Caption() const { return FCaption; }

private:
  QString FCaption;
  QHBoxLayout* FRow;
};

class TRibbonBar final : public QTabWidget {
  Q_OBJECT
public:
  explicit TRibbonBar(QWidget* parent = nullptr);
  // A new tab; its groups stand from left to right in the order they are added.
  QWidget* AddTab(const QString& caption, const QString& objectName);
  TRibbonGroup* AddGroup(QWidget* tab, const QString& caption);
};
