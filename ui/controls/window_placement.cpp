#include "ui/controls/window_placement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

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

}  // namespace talvo
