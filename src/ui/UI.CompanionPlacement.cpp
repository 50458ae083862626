#include "UI.CompanionPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace {
// Room for a title bar. Both windows are placed by their contents; the desktop puts each one's title
// bar above them, and a window not yet shown has no frame to measure.
constexpr int TitleBarAllowance = 40;
} // namespace

void PlaceCompanionAndBrowser(QDialog& companion, int browserWidth, int browserHeight, THeadedSessionOptions& options,
                              int growth) {
  QScreen* screen = companion.screen() ? companion.screen() : QGuiApplication::primaryScreen();
  if (!screen)
    return;
  const QRect area = screen->availableGeometry();
  const int width = std::max(std::min(browserWidth, area.width()), companion.minimumWidth());
  const int height = std::max(companion.sizeHint().height(), companion.minimumHeight()) + std::max(0, growth);
  const int total = TitleBarAllowance + height + TitleBarAllowance + browserHeight;
  const int top = area.top() + std::max(0, (area.height() - total) / 2) + TitleBarAllowance;
  const int left = area.left() + std::max(0, (area.width() - width) / 2);
  companion.setGeometry(left, top, width, height);
  options.WindowLeft = left;
  options.WindowTop = top + height + TitleBarAllowance;
}
