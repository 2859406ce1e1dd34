#include "ui/controls/elided_label.h"

#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>

#include "tests/support/widget_test_support.h"

namespace talvo {
namespace {

// The tooltip the label shows when the mouse rests on it.
QString restingTip(ElidedLabel& label) {
  QToolTip::hideText();
  const QPoint at = label.rect().center();
  QHelpEvent help(QEvent::ToolTip, at, label.mapToGlobal(at));
  QCoreApplication::sendEvent(&label, &help);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// A window sized by its layout keeps its width whatever the label is told; a long text is cut
// and shown whole in the tooltip, a short one is shown whole without one.
TEST(ElidedLabel, LongTextNeitherWidensTheWindowNorIsLost) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLineEdit(&window));
  auto* label = new ElidedLabel(&window);
  layout->addWidget(label);
  label->setText("short");
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const int width = window.width();
  EXPECT_FALSE(label->isElided());
  EXPECT_EQ(restingTip(*label), QString());

  const QString longText = "/home/user/data/" + QString(300, u'x') + ".csv:1,234件挿入";
  test::LayoutRequestWatch layoutRequests(window);
  label->setText(longText);
  ASSERT_TRUE(layoutRequests.waitHandled());
  EXPECT_EQ(window.width(), width);
  EXPECT_LE(window.minimumSizeHint().width(), width);
  EXPECT_EQ(label->text(), longText);
  EXPECT_TRUE(label->isElided());
  EXPECT_TRUE(label->shownText().endsWith(u'…')) << label->shownText().toStdString();
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->shownText()), label->width());
  EXPECT_EQ(restingTip(*label), longText);
  QToolTip::hideText();
}

}  // namespace
}  // namespace talvo
