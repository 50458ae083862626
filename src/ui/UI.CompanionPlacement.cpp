#include "UI.CompanionPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace {
// Room for the browser window's title bar, which the desktop adds above the given position.
constexpr int TitleBarAllowance = 40;
} // namespace

void PlaceCompanionAndBrowser(QDialog& companion, int browserWidth, int browserHeight, THeadedSessionOptions& options) {
  QScreen* screen = companion.screen() ? companion.screen() : QGuiApplication::primaryScreen();
  if (!screen)
    return;
  const QRect area = screen->availableGeometry();
  const int width = std::min(browserWidth, area.width());
  companion.resize(std::max(width, companion.minimumWidth()), companion.sizeHint().height());
  const QRect frame = companion.frameGeometry();
  const int total = frame.height() + TitleBarAllowance + browserHeight;
  const int top = area.top() + std::max(0, (area.height() - total) / 2);
  const int left = area.left() + std::max(0, (area.width() - width) / 2);
  companion.move(left, top);
  options.WindowLeft = left;
  options.WindowTop = top + frame.height() + TitleBarAllowance;
}
