#include "ui/controls/window_placement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cstdlib>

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
    // Before the first show the frame is not known yet: off by at most its margins then.
    const QPoint offset = window.frameGeometry().center() - area.center();
    const QSize margins = window.frameGeometry().size() - window.geometry().size();
    EXPECT_LE(std::abs(offset.x()), margins.width() / 2 + 1) << shownFirst << " " << offset.x();
    EXPECT_LE(std::abs(offset.y()), margins.height() / 2 + 1) << shownFirst << " " << offset.y();
  }
}

}  // namespace
}  // namespace talvo
