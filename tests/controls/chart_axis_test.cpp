// Round ticks on the chart's numeric axes: the step is 1, 2 or 5 times a power of ten and the
// axis ends on a tick, whether the range is automatic or fixed by the caller.
#include <gtest/gtest.h>

#include <QChart>
#include <QValueAxis>
#include <cmath>
#include <limits>

#include "ui/controls/axis_ticks.h"
#include "ui/controls/talvo_chart.h"

namespace talvo {
namespace {

TEST(AxisTicks, DataRangesGetRoundSteps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    double lo, hi;
    double min, max, step;
    int decimals;
  } rows[] = {
      {"forecast in MW up to 979.5", 0, 979.5, 0, 1000, 200, 0},
      {"temperatures below zero", -3.5, 17, -5, 20, 5, 0},
      {"normalized values", 0, 1, 0, 1, 0.2, 1},
      {"learning error", 0.0012, 0.4871, 0, 0.5, 0.1, 1},
      {"already round", -4, 10, -4, 10, 2, 0},
      {"negative only", -7.3, -0.2, -8, 0, 1, 0},
      {"far from zero", 1234567, 1250000, 1234000, 1250000, 2000, 0},
      {"tiny values", 0.00012, 0.00047, 0.0001, 0.0005, 0.00005, 5},
      {"given upside down", 10, 0, 0, 10, 2, 0},
      {"one value", 0.3, 0.3, 0.2, 1.4, 0.2, 1},
      {"no number", nan, 5, 0, 1, 0.2, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const AxisTicks t = roundAxis(r.lo, r.hi);
    EXPECT_DOUBLE_EQ(t.min, r.min);
    EXPECT_DOUBLE_EQ(t.max, r.max);
    EXPECT_DOUBLE_EQ(t.step, r.step);
    EXPECT_EQ(t.decimals, r.decimals);
    EXPECT_LE(t.intervals(), 8);
    EXPECT_FALSE(std::signbit(t.min) && t.min == 0);  // never a "-0" label
    if (std::isfinite(r.lo)) {
      EXPECT_LE(t.min, std::min(r.lo, r.hi));
      EXPECT_GE(t.max, std::max(r.lo, r.hi));
    }
  }

  const struct {
    const char* name;
    double span, step;
  } whole[] = {{"ten or fewer", 7, 1},       {"data IDs 1..42", 41, 5},
               {"a week of hours", 167, 20}, {"a thousand loops", 999, 100},
               {"exactly ten", 10, 1},       {"twenty", 20, 2}};
  for (const auto& r : whole) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(wholeTickStep(r.span), r.step);
  }
}

QValueAxis* leftAxis(const TalvoChart& chart) {
  return qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).first());
}

TEST(AxisTicks, TheChartsAxesEndOnRoundTicks) {
  TalvoChart chart;
  const int s = chart.addLineSeries("s");
  chart.setWholeNumberX(true);
  for (int x = 38; x <= 40; ++x) chart.addPoint(s, x, 400 + x);

  // A forecast's fixed axis from 0 to its largest value.
  chart.setLeftAxisFixed(0, 979.5);
  EXPECT_EQ(chart.leftMinimum(), 0);
  EXPECT_EQ(chart.leftMaximum(), 1000);
  EXPECT_EQ(chart.leftTickInterval(), 200);
  EXPECT_EQ(leftAxis(chart)->labelFormat(), "%.0f");

  // Automatic over normalized values: labels with the one place the step needs.
  chart.setLeftAxisAutomatic();
  chart.setPoints(s, {{1, 0.012}, {2, 0.9}});
  EXPECT_EQ(chart.leftMinimum(), 0);
  EXPECT_EQ(chart.leftMaximum(), 1);
  EXPECT_DOUBLE_EQ(chart.leftTickInterval(), 0.2);
  EXPECT_EQ(leftAxis(chart)->labelFormat(), "%.1f");

  // A bottom axis that is not whole numbers gets round steps too.
  chart.clearSeries();
  const int t = chart.addLineSeries("t");
  chart.setPoints(t, {{0.5, 1}, {3.7, 2}});
  EXPECT_EQ(chart.bottomMinimum(), 0.5);
  EXPECT_EQ(chart.bottomMaximum(), 4);
}

}  // namespace
}  // namespace talvo
