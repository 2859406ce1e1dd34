/*
 * Checks a one- or two-line caption button through Qt's test events and off-screen rendering:
 * clicks and double clicks as signals, no clicks while disabled, the focus left on a field, size
 * hints that grow with a second line, longer text, an image or a bigger line font, and pixels that
 * show real glyphs, per-line alignment, a left image and a top-to-bottom gradient. The fixture
 * shows one active button before each of its tests. The render tests instead paint buttons that
 * are never shown into images, and count pixels darker than mid-gray (qGray below 128) with the
 * two helpers.
 */
#include "ui/controls/caption_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <utility>

#include "tests/support/widget_test_support.h"

namespace talvo {
namespace {

class CaptionButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    button.setCaption(QStringLiteral("プロジェクト"), QStringLiteral("ケース"));
    button.resize(120, 40);
    // ASSERT_NO_FATAL_FAILURE ends SetUp, and so the test, when one of the helper's own fatal
    // assertions fails.
    ASSERT_NO_FATAL_FAILURE(test::showActive(button));
  }
  CaptionButton button;
};

TEST_F(CaptionButtonTest, ClickIsReported) {
  QSignalSpy clicked(&button, &CaptionButton::clicked);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
}

TEST_F(CaptionButtonTest, DoubleClickIsOneClickAndOneDoubleClick) {
  QSignalSpy clicked(&button, &CaptionButton::clicked);
  QSignalSpy doubleClicked(&button, &CaptionButton::doubleClicked);
  QTest::mouseClick(&button, Qt::LeftButton);
  // After a single click and a double click, clicked stays at one, so the double click must not
  // emit clicked again on top of doubleClicked.
  QTest::mouseDClick(&button, Qt::LeftButton);
  EXPECT_EQ(doubleClicked.count(), 1);
  EXPECT_EQ(clicked.count(), 1);
}

TEST_F(CaptionButtonTest, DisabledButtonDoesNotClick) {
  button.setEnabled(false);
  QSignalSpy clicked(&button, &CaptionButton::clicked);
  QSignalSpy doubleClicked(&button, &CaptionButton::doubleClicked);
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::mouseDClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 0);
  EXPECT_EQ(doubleClicked.count(), 0);
}

// Like a flat tool button, a click leaves the focus (and the edit under way) where it is.
TEST(CaptionButtonFocus, AClickLeavesTheFocusInTheField) {
  QWidget window;
  auto* field = new QLineEdit(&window);
  auto* button = new CaptionButton(QStringLiteral("保存"), QString(), &window);
  button->move(0, 40);
  button->resize(80, 30);
  ASSERT_NO_FATAL_FAILURE(test::showActive(window));
  field->setFocus();
  QSignalSpy finished(field, &QLineEdit::editingFinished);
  QSignalSpy clicked(button, &CaptionButton::clicked);
  // The typed "12" leaves an edit under way; editingFinished would fire if the field lost focus to
  // the button, so a count of zero shows the focus never moved.
  QTest::keyClicks(field, "12");
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_EQ(finished.count(), 0);
  // Tab from the window must not land on the button, so the button is kept out of the tab chain.
  QTest::keyClick(&window, Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), button);
}

TEST(CaptionButtonSize, SecondLineMakesItTaller) {
  CaptionButton one(QStringLiteral("プロジェクト"), QString());
  CaptionButton two(QStringLiteral("プロジェクト"), QStringLiteral("ケース"));
  EXPECT_EQ(one.lineCount(), 1);
  EXPECT_EQ(two.lineCount(), 2);
  EXPECT_GT(two.sizeHint().height(), one.sizeHint().height());
  // "プロジェクト" is longer than "ケース", so adding the second line must not change the width.
  EXPECT_EQ(two.sizeHint().width(), one.sizeHint().width()) << "the longer line sets the width";
}

TEST(CaptionButtonSize, LongerTextAndImageMakeItWider) {
  CaptionButton shortText(QStringLiteral("保存"), QString());
  CaptionButton longText(QStringLiteral("保存します"), QString());
  EXPECT_GT(longText.sizeHint().width(), shortText.sizeHint().width());

  QPixmap image(24, 24);
  image.fill(Qt::red);
  CaptionButton withImage(QStringLiteral("保存"), QString());
  withImage.setImage(image);
  // The 24-pixel image must add at least its own width beside the text, and the button must be at
  // least as tall as the image.
  EXPECT_GE(withImage.sizeHint().width(), shortText.sizeHint().width() + 24);
  EXPECT_GE(withImage.sizeHint().height(), 24);
}

TEST(CaptionButtonLines, EachLineKeepsItsOwnAlignmentAndFont) {
  CaptionButton button(QStringLiteral("プロジェクト"), QStringLiteral("ケース"));
  button.setLineAlignment(0, Qt::AlignLeft);
  button.setLineAlignment(1, Qt::AlignRight);
  QFont big = button.font();
  big.setPointSize(big.pointSize() * 2);
  const int before = button.sizeHint().height();
  button.setLineFont(1, big);
  EXPECT_EQ(button.lineAlignment(0), Qt::AlignLeft);
  EXPECT_EQ(button.lineAlignment(1), Qt::AlignRight);
  EXPECT_EQ(button.lineFont(0), button.font());
  EXPECT_EQ(button.lineFont(1).pointSize(), big.pointSize());
  EXPECT_GT(button.sizeHint().height(), before);
}

// Renders the button on a white ground with black text.
QImage rendered(const QString& first, const QString& second) {
  CaptionButton button(first, second);
  button.setColor(Qt::white);
  button.setLineColor(0, Qt::black);
  button.setLineColor(1, Qt::black);
  button.resize(160, 48);
  QImage image(button.size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  // The image is filled white first so that any area the button leaves unpainted counts as light.
  button.render(&image);
  return image;
}

int darkPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) ++count;
    }
  }
  return count;
}

TEST(CaptionButtonRender, JapaneseCaptionIsDrawnWithRealGlyphs) {
  // Asserted first, so a machine without a Japanese font fails here with its message rather than
  // on the pixel counts.
  ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty())
      << "no font for Japanese text";
  const QImage warning = rendered(QStringLiteral("警告"), QStringLiteral("ケース"));
  const QImage confirm = rendered(QStringLiteral("確認"), QStringLiteral("ケース"));
  EXPECT_GT(darkPixels(warning), 50);
  // Missing glyphs come out as identical boxes; two different words must differ.
  EXPECT_NE(warning, confirm);
  // Empty captions must leave no dark pixel, so the counts above come from the glyphs alone.
  EXPECT_EQ(darkPixels(rendered(QString(), QString())), 0);
}

// Dark pixels left and right of the middle, in rows [top, bottom).
std::pair<int, int> darkLeftRight(const QImage& image, int top, int bottom) {
  int left = 0;
  int right = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // A column below half the width counts as left; with width 240, columns 0–119 are left and
      // 120–239 are right.
      if (qGray(image.pixel(x, y)) < 128) ++(x < image.width() / 2 ? left : right);
    }
  }
  return {left, right};
}

TEST(CaptionButtonRender, LinesFollowTheirOwnAlignment) {
  CaptionButton button(QStringLiteral("警告"), QStringLiteral("確認"));
  button.setColor(Qt::white);
  button.setLineColor(0, Qt::black);
  button.setLineColor(1, Qt::black);
  button.setLineAlignment(0, Qt::AlignLeft);
  button.setLineAlignment(1, Qt::AlignRight);
  button.resize(240, button.sizeHint().height());
  QImage image(button.size(), QImage::Format_RGB32);
  // The image is not pre-filled, so topRight and bottomLeft at zero rely on the button painting
  // its white ground over every pixel.
  button.render(&image);
  const int middle = image.height() / 2;
  const auto [topLeft, topRight] = darkLeftRight(image, 0, middle);
  const auto [bottomLeft, bottomRight] = darkLeftRight(image, middle, image.height());
  EXPECT_GT(topLeft, 0);
  EXPECT_EQ(topRight, 0);
  EXPECT_EQ(bottomLeft, 0);
  EXPECT_GT(bottomRight, 0);
}

TEST(CaptionButtonRender, ImageSitsAtTheLeft) {
  QPixmap red(16, 16);
  red.fill(Qt::red);
  CaptionButton button(QStringLiteral("ログイン"), QString());
  button.setColor(Qt::white);
  button.setImage(red);
  button.resize(button.sizeHint());
  QImage image(button.size(), QImage::Format_RGB32);
  button.render(&image);
  // Column 14 at mid height must be red, so the 16-pixel image covers it, while the column 8 from
  // the right edge must not be.
  EXPECT_EQ(image.pixelColor(8 + 6, image.height() / 2), QColor(Qt::red));
  EXPECT_NE(image.pixelColor(image.width() - 8, image.height() / 2), QColor(Qt::red));
}

TEST(CaptionButtonRender, GradientRunsFromTopToBottom) {
  CaptionButton button;
  button.setGradient(Qt::white, Qt::blue);
  button.resize(80, 40);
  QImage image(button.size(), QImage::Format_RGB32);
  button.render(&image);
  // Row 2 lies near the white top, so its blue stays high and its red is above that of row 37,
  // near the blue bottom.
  EXPECT_GT(qBlue(image.pixel(40, 2)), 200);
  EXPECT_GT(qRed(image.pixel(40, 2)), qRed(image.pixel(40, 37)));
}

}  // namespace
}  // namespace talvo
