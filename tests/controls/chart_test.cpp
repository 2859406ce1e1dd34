// The chart adapter: series made at run time, coloured points, legend check boxes, axes.
#include <gtest/gtest.h>

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QCheckBox>
#include <QLineSeries>
#include <QTest>

#include "ui/controls/talvo_chart.h"

namespace talvo {
namespace {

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
  EXPECT_FALSE(chart.pointColor(measured, 1).isValid());
  EXPECT_EQ(chart.leftMinimum(), -4);
  EXPECT_EQ(chart.leftMaximum(), 10);

  chart.setLeftAxisFixed(0, 100);
  chart.addPoint(measured, 3, 500);
  EXPECT_EQ(chart.leftMaximum(), 100);
  chart.setLeftAxisAutomatic();
  EXPECT_EQ(chart.leftMaximum(), 500);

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
  EXPECT_THROW(chart.seriesVisible(0), std::out_of_range);
}

QLineSeries* lineOf(const TalvoChart& chart, int index) {
  return qobject_cast<QLineSeries*>(chart.chart()->series().at(index));
}

TEST(TalvoChart, BulkPointsReachTheDrawingWithTheirColoursAndAxes) {
  TalvoChart chart;
  const int plain = chart.addLineSeries("plain");
  const int red = chart.addLineSeries("red");
  const int mixed = chart.addLineSeries("mixed");
  const int bars = chart.addBarSeries("bars");
  const QColor own = lineOf(chart, plain)->color();
  const QColor ownRed = lineOf(chart, red)->color();
  chart.beginUpdate();
  chart.setPoints(plain, {{0, 1}, {1, 2}, {2, -3}});
  chart.setPoints(red, {{0, 5}, {4, 6}}, {Qt::red, Qt::red});
  chart.setPoints(mixed, {{0, 0}, {1, 0}, {2, 0}}, {QColor(), Qt::green});
  chart.setPoints(bars, {{0, 7}, {0, 8}}, {QColor(), Qt::blue});
  chart.beginUpdate();  // nested: only the outermost end draws
  chart.endUpdate();
  chart.endUpdate();

  EXPECT_EQ(lineOf(chart, plain)->points(), QList<QPointF>({{0, 1}, {1, 2}, {2, -3}}));
  EXPECT_EQ(lineOf(chart, plain)->color(), own);
  EXPECT_EQ(lineOf(chart, red)->color(), QColor(Qt::red));  // one colour: the line's
  EXPECT_TRUE(lineOf(chart, red)->pointsConfiguration().isEmpty());
  const auto marks = lineOf(chart, mixed)->pointsConfiguration();
  ASSERT_EQ(marks.keys(), QList<int>{1});  // mixed: the coloured point alone is marked
  EXPECT_EQ(marks[1][QXYSeries::PointConfiguration::Color].value<QColor>(), QColor(Qt::green));
  auto* set = qobject_cast<QBarSeries*>(chart.chart()->series().at(bars))->barSets().first();
  ASSERT_EQ(set->count(), 2);
  EXPECT_EQ(set->at(1), 8);
  EXPECT_EQ(set->color(), QColor(Qt::blue));
  EXPECT_EQ(chart.pointColor(mixed, 1), QColor(Qt::green));
  EXPECT_EQ(chart.leftMinimum(), -4);  // -3 .. 8 on round steps of 2
  EXPECT_EQ(chart.leftMaximum(), 8);
  EXPECT_EQ(chart.bottomMaximum(), 4);

  // Replacing drops the old points; hiding a series takes it out of the automatic axes.
  chart.setPoints(red, {{1, 1}});
  EXPECT_EQ(chart.pointCount(red), 1);
  EXPECT_EQ(lineOf(chart, red)->color(), ownRed);
  chart.setSeriesVisible(bars, false);
  EXPECT_EQ(chart.leftMaximum(), 2);
}

TEST(TalvoChart, PointsAddedOneByOneAreDrawnOnceTheEventLoopRuns) {
  TalvoChart chart;
  const int s = chart.addLineSeries("s");
  QLineSeries* line = lineOf(chart, s);
  for (int n = 0; n < 1000; ++n) chart.addPoint(s, n, n % 7, QColor(Qt::red));
  QCoreApplication::processEvents();
  ASSERT_EQ(line->count(), 1000);
  EXPECT_EQ(line->at(999), QPointF(999, 999 % 7));
  EXPECT_EQ(line->color(), QColor(Qt::red));
  EXPECT_EQ(chart.bottomMaximum(), 1000);  // 0 .. 999 on round steps
  EXPECT_EQ(chart.leftMaximum(), 6);
}

// IDs and counts on the x axes: whole-number ticks over a range that fits the points drawn,
// and a series that counts something else on an axis of its own above the plot.
TEST(TalvoChart, WholeNumberAxesFitTheirOwnSeries) {
  TalvoChart chart;
  const int loops = chart.addLineSeries("error");
  const int samples = chart.addLineSeries("teacher");
  chart.setWholeNumberX(true);
  chart.setSeriesOnTopAxis(samples);
  chart.beginUpdate();
  for (int n = 1; n <= 1000; ++n) chart.addPoint(loops, n, 1.0 / n);
  for (int n = 1; n <= 35; ++n) chart.addPoint(samples, n, 0.5);
  chart.endUpdate();
  EXPECT_EQ(chart.bottomMinimum(), 1);
  EXPECT_EQ(chart.bottomMaximum(), 1000);
  EXPECT_EQ(chart.bottomTickInterval(), 100);
  EXPECT_TRUE(chart.topAxisVisible());
  EXPECT_EQ(chart.topMinimum(), 1);
  EXPECT_EQ(chart.topMaximum(), 35);

  const struct {
    const char* name;
    double first, last;
    double interval;
  } rows[] = {
      {"a week of hours", 0, 167, 20}, {"data IDs 8..49", 8, 49, 5}, {"one point", 3, 3, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    chart.clearSeries();
    const int s = chart.addLineSeries("s");
    chart.setWholeNumberX(true);
    for (double x = r.first; x <= r.last; ++x) chart.addPoint(s, x, x);
    EXPECT_FALSE(chart.topAxisVisible());
    EXPECT_EQ(chart.bottomMinimum(), r.first);
    EXPECT_EQ(chart.bottomMaximum(), std::max(r.last, r.first + 1));
    EXPECT_EQ(chart.bottomTickInterval(), r.interval);
  }
  chart.clearSeries();
  EXPECT_EQ(chart.bottomTickInterval(), 0);  // plain numbers again
}

// The forecast of a project with few groups draws forecast and measured as bars, side by side
// on each point's number. The axis reaches half a point past both ends: on 0..n-1 exactly, the
// forecast bar of the first point and the measured bar of the last fell outside the plot, and
// the bars left in sight paired one point's measured value with the next point's forecast.
TEST(TalvoChart, WholeNumberAxisUnderBarsHoldsTheOuterBars) {
  const struct {
    const char* name;
    int points;
    double min, max;
  } rows[] = {{"one point", 1, -0.5, 0.5}, {"three points", 3, -0.5, 2.5}, {"eight", 8, -0.5, 7.5}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TalvoChart chart;
    const int forecast = chart.addBarSeries("予測");
    const int measured = chart.addBarSeries("実測");
    chart.setWholeNumberX(true);
    chart.beginUpdate();
    for (int n = 0; n < r.points; ++n) {
      chart.addPoint(forecast, n, 400 + n);
      chart.addPoint(measured, n, 410 + n);
    }
    chart.endUpdate();
    EXPECT_EQ(chart.bottomMinimum(), r.min);
    EXPECT_EQ(chart.bottomMaximum(), r.max);
    EXPECT_EQ(chart.bottomTickInterval(), 1);
  }
  // Lines on the same numbers keep their axis from the first point to the last.
  TalvoChart lines;
  const int s = lines.addLineSeries("予測");
  lines.setWholeNumberX(true);
  for (int n = 0; n < 3; ++n) lines.addPoint(s, n, 400);
  EXPECT_EQ(lines.bottomMinimum(), 0);
  EXPECT_EQ(lines.bottomMaximum(), 2);
}

}  // namespace
}  // namespace talvo
