/*
 * Builds a ribbon as a tab widget whose pages each end in a stretch, with groups inserted before
 * it from left to right. Each group is a framed column: a row of buttons and widgets above a
 * centred caption. AddGroup relies on the page's layout and trailing stretch that AddTab sets up,
 * so a tab must come from AddTab. Each action becomes a tool button with its text under a 32-pixel
 * icon.
 */
#include "UI.RibbonBar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

TRibbonGroup::TRibbonGroup(const QString& caption, QWidget* parent) : QFrame(parent), FCaption(caption) {
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Plain);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(2);
  FRow = new QHBoxLayout;
  FRow->setSpacing(2);
  // Stretch factor 1 gives the row all spare height, keeping the caption at the bottom.
  layout->addLayout(FRow, 1);
  auto* label = new QLabel(caption, this);
  label->setAlignment(Qt::AlignHCenter);
  label->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(label);
}

QToolButton* TRibbonGroup::AddAction(QAction* action) {
  // An icon the style draws only small would sit higher than its neighbours, with its caption out of
  // line: it is scaled up to the ribbon's size.
  const QSize iconSize(32, 32);
  // Example: an icon offered only at 16x16 reports 16 < 32, so its 16x16 pixmap is scaled to
  // 32x32. The action itself gets the new icon, so any other widget showing that action changes
  // too.
  if (const QIcon icon = action->icon(); !icon.isNull() && icon.actualSize(iconSize).width() < iconSize.width())
    action->setIcon(QIcon(icon.pixmap(icon.actualSize(iconSize)).scaled(iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  auto* button = new QToolButton(this);
  button->setDefaultAction(action);
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setAutoRaise(true);
  button->setMinimumWidth(64);
  button->setIconSize(iconSize);
  button->setObjectName("btn_" + action->objectName());
  FRow->addWidget(button);
  return button;
}

void TRibbonGroup::AddWidget(QWidget* widget) { FRow->addWidget(widget); }

TRibbonBar::TRibbonBar(QWidget* parent) : QTabWidget(parent) {
  setObjectName("Ribbon");
  setDocumentMode(true);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QWidget* TRibbonBar::AddTab(const QString& caption, const QString& objectName) {
  auto* page = new QWidget(this);
  page->setObjectName(objectName);
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(6);
  layout->addStretch(1);
  addTab(page, caption);
  return page;
}

TRibbonGroup* TRibbonBar::AddGroup(QWidget* tab, const QString& caption) {
  auto* group = new TRibbonGroup(caption, tab);
  // With two groups the count is 3, so the new group goes in at index 2 and the stretch stays
  // last.
  auto* layout = static_cast<QHBoxLayout*>(tab->layout());
  layout->insertWidget(layout->count() - 1, group); // before the closing stretch
  return group;
}

