// The dot-matrix picture, pixel by pixel against pictures built here cell by cell.
#include "display/dot_matrix.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <limits>

namespace talvo {
namespace {

// Cell c (from 0) of a picture with `columns` cells a row, `cell` pixels square, at `left`.
void paintCell(QImage& image, int left, int columns, int cell, int c, QRgb colour) {
  const int x0 = left + (c % columns) * cell, y0 = (c / columns) * cell;
  for (int y = y0; y < y0 + cell; ++y)
    for (int x = x0; x < x0 + cell; ++x) image.setPixel(x, y, colour);
}

int grey(double v) { return 255 - static_cast<int>(std::trunc(255 * v)); }

void expectSame(const QImage& got, const QImage& want) {
  ASSERT_EQ(got.size(), want.size());
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x)
      ASSERT_EQ(got.pixel(x, y), want.pixel(x, y)) << "pixel " << x << "," << y;
}

TEST(DotMatrix, FortyNineGreyValuesAsSevenBySevenTenPixelCells) {
  std::vector<double> values;
  for (int i = 0; i < 49; ++i) values.push_back(i / 48.0);
  const QImage got = dotMatrixImage({{0, values}}, 7, "BW");

  QImage want(70, 70, QImage::Format_RGB32);
  for (int c = 0; c < 49; ++c) {
    const int g = grey(values[c]);
    paintCell(want, 0, 7, 10, c, qRgb(g, g, g));
  }
  expectSame(got, want);
  EXPECT_EQ(got.pixel(0, 0), qRgb(255, 255, 255));  // value 0
  EXPECT_EQ(got.pixel(69, 69), qRgb(0, 0, 0));      // value 1
}

struct OrderRow {
  const char* scheme;
  int red, green, blue;  // which of the three values goes to each channel
};

class ColourOrder : public ::testing::TestWithParam<OrderRow> {};

TEST_P(ColourOrder, HundredFortySevenValuesGiveFortyNineCells) {
  const OrderRow& row = GetParam();
  std::vector<double> values;
  for (int i = 0; i < 147; ++i) values.push_back(std::fmod(i * 0.137, 1.0));
  const QImage got = dotMatrixImage({{0, values}}, 7, row.scheme);

  QImage want(70, 70, QImage::Format_RGB32);
  for (int c = 0; c < 49; ++c) {
    const double* v = &values[static_cast<size_t>(3 * c)];
    paintCell(want, 0, 7, 10, c, qRgb(grey(v[row.red]), grey(v[row.green]), grey(v[row.blue])));
  }
  expectSame(got, want);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ColourOrder,
                         ::testing::Values(OrderRow{"RGB", 0, 1, 2}, OrderRow{"BGR", 2, 1, 0},
                                           OrderRow{"RBG", 0, 2, 1}, OrderRow{"BRG", 1, 2, 0},
                                           OrderRow{"GRB", 1, 0, 2}, OrderRow{"GBR", 2, 0, 1}),
                         [](const ::testing::TestParamInfo<OrderRow>& row) {
                           return std::string(row.param.scheme);
                         });

TEST(DotMatrix, DataIdsStandSideBySideAndGroupsDrawOverEachOther) {
  const std::vector<double> dark(49, 1.0), light(49, 0.2), mid(49, 0.5);
  // Slot 1 is drawn twice: the second group covers the first.
  const QImage got = dotMatrixImage({{0, dark}, {1, dark}, {1, light}, {2, mid}}, 7, "BW");
  ASSERT_EQ(got.size(), QSize(3 * 71 - 1, 70));
  EXPECT_EQ(got.pixel(35, 35), qRgb(0, 0, 0));
  EXPECT_EQ(got.pixel(70, 35), qRgb(255, 255, 255));  // the gap
  EXPECT_EQ(got.pixel(71, 0), qRgb(grey(0.2), grey(0.2), grey(0.2)));
  EXPECT_EQ(got.pixel(141, 69), qRgb(255, 255, 255));
  EXPECT_EQ(got.pixel(142, 0), qRgb(128, 128, 128));
}

TEST(DotMatrix, ValuesOutsideZeroToOneAreClippedNotWrapped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int channel;
  } rows[] = {{-0.5, 255}, {-1e300, 255}, {0, 255}, {0.5, 128},  {1, 0},
              {1.7, 0},    {1e300, 0},    {inf, 0}, {-inf, 255}, {nan, 255}};
  for (const auto& row : rows) EXPECT_EQ(dotChannel(row.value), row.channel) << row.value;

  const QImage got = dotMatrixImage({{0, {-0.5, 1.7, 3.0}}}, 3, "BW");
  EXPECT_EQ(got.pixel(5, 5), qRgb(255, 255, 255));
  EXPECT_EQ(got.pixel(15, 5), qRgb(0, 0, 0));
  EXPECT_EQ(got.pixel(25, 5), qRgb(0, 0, 0));
}

TEST(DotMatrix, CellSizeAndOddColumnCounts) {
  EXPECT_EQ(dotMatrixImage({{0, std::vector<double>(24, 0.0)}}, 12, "BW").size(),
            QSize(48, 8));  // 4-pixel cells beyond ten columns
  // No columns would divide by zero; one column is drawn instead.
  EXPECT_EQ(dotMatrixImage({{0, {1.0, 1.0}}}, 0, "BW").size(), QSize(10, 20));
  // No scheme draws grey; a last colour pixel short of values is white in what it lacks.
  EXPECT_EQ(dotMatrixImage({{0, {1.0}}}, 5, "").pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(dotMatrixImage({{0, {1.0, 1.0, 1.0, 1.0}}}, 5, "RGB").pixel(15, 5), qRgb(0, 255, 255));
}

}  // namespace
}  // namespace talvo
