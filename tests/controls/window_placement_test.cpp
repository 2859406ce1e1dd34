#include "ui/controls/window_placement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace talvo {
namespace {

TEST(WindowPlacement, CentredOnTheScreenBeforeAndAfterShowing) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  for (const bool shownFirst : {false, true}) {
    QWidget window;
    window.resize(area.width() / 2, area.height() / 3);
    window.move(area.topLeft());
    if (shownFirst) {
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    centreOnScreen(window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint offset = window.frameGeometry().center() - area.center();
    EXPECT_LE(offset.manhattanLength(), 2) << shownFirst << " " << offset.x() << "," << offset.y();
  }
}

}  // namespace
}  // namespace talvo
