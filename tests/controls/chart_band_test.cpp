// Bands of the chart: a filled area between two lines that belongs to a series, shown and hidden
// with it from the legend, taken in by the automatic axis, gone with the series.
#include <gtest/gtest.h>

#include <QAreaSeries>
#include <QChart>
#include <QCheckBox>
#include <QLineSeries>
#include <QTest>

#include "ui/controls/talvo_chart.h"

namespace talvo {
namespace {

TEST(TalvoChartBand, FollowsItsSeriesAndWidensTheAutomaticAxis) {
  TalvoChart chart;
  const int forecast = chart.addLineSeries("予測");
  const int measured = chart.addLineSeries("実測");
  for (int x = 0; x < 3; ++x) {
    chart.addPoint(forecast, x, 10 + x, QColor(Qt::red));
    chart.addPoint(measured, x, 11 + x, QColor(0, 255, 0));
  }
  const QList<QPointF> lower{{0, 4}, {1, 5}, {2, 6}};
  const QList<QPointF> upper{{0, 16}, {1, 17}, {2, 30}};
  const int band = chart.addBand(forecast, lower, upper, QColor(255, 0, 0, 80));
  EXPECT_EQ(chart.bandCount(), 1);
  EXPECT_EQ(chart.bandSeries(band), forecast);
  // No legend entry of its own: the series keep their check boxes.
  EXPECT_EQ(chart.seriesCount(), 2);
  const QAreaSeries* area = chart.bandArea(band);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->lowerSeries()->points(), lower);
  EXPECT_EQ(area->upperSeries()->points(), upper);
  EXPECT_EQ(area->color().alpha(), 80);
  EXPECT_LE(chart.leftMinimum(), 4);
  EXPECT_GE(chart.leftMaximum(), 30);

  chart.show();
  QTest::mouseClick(chart.legendCheckBox(forecast), Qt::LeftButton);
  EXPECT_FALSE(chart.seriesVisible(forecast));
  EXPECT_FALSE(chart.bandArea(band)->isVisible());
  // Hidden, the band no longer holds the axis open.
  EXPECT_LT(chart.leftMaximum(), 30);
  QTest::mouseClick(chart.legendCheckBox(measured), Qt::LeftButton);
  EXPECT_FALSE(chart.bandArea(band)->isVisible());
  chart.setSeriesVisible(forecast, true);
  EXPECT_TRUE(chart.bandArea(band)->isVisible());

  // A fixed axis stays as it was set, band or not.
  chart.setLeftAxisFixed(0, 20);
  EXPECT_EQ(chart.leftMaximum(), 20);

  chart.clearSeries();
  EXPECT_EQ(chart.bandCount(), 0);
  EXPECT_TRUE(chart.chart()->series().isEmpty());
}

}  // namespace
}  // namespace talvo
