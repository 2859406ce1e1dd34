#include "ui/controls/window_placement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace talvo {

void centreOnScreen(QWidget& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // Before the first show the frame is not known yet; its size is then the client size.
  const QRect frame = window.frameGeometry();
  QRect placed(QPoint(0, 0), frame.size());
  placed.moveCenter(area.center());
  window.move(placed.topLeft());
}

void keepOnScreen(QWidget& window) {
  const QRect frame = window.frameGeometry();
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen) screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // Before the first show the frame is the client area; the margins are then 0.
  const QSize margins = frame.size() - window.size();
  const QSize fits = frame.size().boundedTo(area.size());
  if (fits != frame.size()) window.resize(fits - margins);
  const int x = std::clamp(frame.left(), area.left(), area.right() + 1 - fits.width());
  const int y = std::clamp(frame.top(), area.top(), area.bottom() + 1 - fits.height());
  if (x != frame.left() || y != frame.top()) window.move(x, y);
}

}  // namespace talvo
