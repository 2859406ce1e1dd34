// The chart adapter: series made at run time, coloured points, legend check boxes, axes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>

#include "ui/main/talvo_chart.h"

namespace talvo {
namespace {

// One chart is taken through its features in order, and later checks depend on earlier state: the
// 500 added while the left axis was fixed at 0..100 still counts once the axis goes back to
// automatic.
TEST(TalvoChart, SeriesPointsLegendAndAxes) {
  TalvoChart chart;
  const int measured = chart.addLineSeries("実測");
  const int bars = chart.addBarSeries("誤差");
  EXPECT_EQ(chart.seriesKind(bars), TalvoChart::Kind::Bar);
  chart.addPoint(measured, 1, 10, QColor(Qt::red));
  chart.addPoint(measured, 2, -4);
  chart.addPoint(bars, 0, 3, QColor(Qt::green));
  EXPECT_EQ(chart.pointCount(measured), 2);
  EXPECT_EQ(chart.pointColor(measured, 0), QColor(Qt::red));
  // A point added without a colour reports an invalid QColor rather than a default colour.
  EXPECT_FALSE(chart.pointColor(measured, 1).isValid());
  // With the automatic axis the left range follows the data: the lowest y so far is -4 and the
  // highest is 10.
  EXPECT_EQ(chart.leftMinimum(), -4);
  EXPECT_EQ(chart.leftMaximum(), 10);

  chart.setLeftAxisFixed(0, 100);
  chart.addPoint(measured, 3, 500);
  EXPECT_EQ(chart.leftMaximum(), 100);
  chart.setLeftAxisAutomatic();
  EXPECT_EQ(chart.leftMaximum(), 500);

  // The chart is shown before the click so that the legend check box can receive the mouse event.
  chart.show();
  bool toldHidden = false;
  QObject::connect(&chart, &TalvoChart::seriesVisibilityChanged,
                   [&](int index, bool on) { toldHidden = index == measured && !on; });
  QTest::mouseClick(chart.legendCheckBox(measured), Qt::LeftButton);
  EXPECT_FALSE(chart.seriesVisible(measured));
  EXPECT_TRUE(toldHidden);
  EXPECT_EQ(chart.legendCheckBox(bars)->text(), "誤差");

  chart.setTitleLines({"予測", "グループ 3"});
  chart.setBottomAxisTitle("Dataid");
  EXPECT_EQ(chart.bottomAxisTitle(), "Dataid");
  chart.clearSeries();
  EXPECT_EQ(chart.seriesCount(), 0);
  // After clearSeries index 0 no longer exists, so the lookup throws instead of returning a
  // default.
  EXPECT_THROW(chart.seriesVisible(0), std::out_of_range);
}

}  // namespace
}  // namespace talvo
