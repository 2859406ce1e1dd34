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

// A window placed partly off the screen, or larger than it, is brought inside the available
// area; one that is inside stays where it is.
TEST(WindowPlacement, KeptInsideTheAvailableArea) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* name;
    QPoint at;
    QSize size;
  } rows[] = {
      {"left of the screen", area.topLeft() + QPoint(-105, 40), area.size() / 2},
      {"below the screen", area.bottomLeft() + QPoint(20, -20), area.size() / 3},
      {"larger than the screen", area.topLeft() + QPoint(30, 30), area.size() * 2},
      {"inside", area.topLeft() + QPoint(20, 30), area.size() / 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    QWidget window;
    window.resize(r.size);
    window.move(r.at);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect before = window.frameGeometry();
    keepOnScreen(window);
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    if (area.contains(before)) {
      EXPECT_EQ(window.frameGeometry(), before);
    }
  }
}

}  // namespace
}  // namespace talvo
