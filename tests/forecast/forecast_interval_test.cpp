// The forecast's intervals: made from the spread each group's learning left, stored beside NNR
// and replaced with it, carried to the chart, counted by the yardstick and written to the result
// CSV only when asked. The arithmetic of the quantiles and the coverage without a database.
// On SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>

#include "base/seams.h"
#include "datamodule/data_module.h"
#include "runs/forecast.h"
#include "runs/intervals.h"
#include "runs/yardstick.h"
#include "store/weight_store.h"
#include "tests/support/data_module_fixture.h"
#include "util/format.h"

namespace talvo::test {
namespace {

using Status = ForecastOutcome::Status;

class ForecastIntervalTest : public testsupport::WindowDataModuleTest {
 public:
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    if (!db_) return;
    dataModule_.startdir = db_->dataDir();
    commandLineMode(true);
  }

  using WindowDataModuleTest::run;
  double number(const QString& sql) { return scalar(sql).toDouble(); }

  // A 2-3-2 sigmoid network; the weights of group g differ by g. Groups 1..3, data IDs 4..6:
  // X1 = g + d / 1000, X2 = 1; measured Z1 = d / 10 + g, Z2 = 5 * g.
  void prepare() {
    TalvoEngine& e = dataModule_.engine;
    e.Nodes[0] = 2;
    e.HLayer = 1;
    e.Nodes[1] = 3;
    e.Act[1] = kSigmoid;
    e.ofunc = kSigmoid;
    e.OutputNode = 2;
    e.applyShape();
    for (size_t k = 1; k <= 2; ++k) {
      e.XA[k] = 0.5L;
      e.XB[k] = 0.25L;
      e.ZA[k] = 0.1L;
      e.ZB[k] = 0;
    }
    for (int g = 1; g <= 3; ++g) {
      for (int k = 1; k <= 2; ++k)
        for (int j = 1; j <= 3; ++j) e.W(1, k, j) = 0.1L * k - 0.07L * j + 0.01L * g;
      for (int j = 1; j <= 3; ++j) e.C(1, j) = 0.05L * j;
      for (int k = 1; k <= 3; ++k)
        for (int m = 1; m <= 2; ++m) e.V(k, m) = 0.2L * k - 0.03L * m;
      for (int m = 1; m <= 2; ++m) e.D(m) = -0.1L + 0.01L * m;
      ASSERT_TRUE(weightsave(dataModule_, 1, 1, g));
      for (int d = 4; d <= 6; ++d) {
        run(QString(
                "insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values (1,%1,%2,0,%3,1)")
                .arg(g)
                .arg(d)
                .arg(formatGeneral(g + d / 1000.0)));
        run(QString(
                "insert into NNO (ProjectID,GroupID,DataID,Range,Z1,Z2) values (1,%1,%2,0,%3,%4)")
                .arg(g)
                .arg(d)
                .arg(formatGeneral(d / 10.0 + g))
                .arg(5 * g));
      }
    }
  }

  void spread(int group, int output, int source, int points, double rms) {
    run(QString("insert into NNSPREAD (ProjectID,CaseID,InGroupID,NodeID,Source,Points,Rms) "
                "values (1,1,%1,%2,%3,%4,%5)")
            .arg(group)
            .arg(output)
            .arg(source)
            .arg(points)
            .arg(formatGeneral(rms)));
  }

  ForecastSettings settings(double dataid, int periods) {
    ForecastSettings s;
    s.project = 1;
    s.caseId = 1;
    s.groupStep = 1;
    s.dataidpre = dataid;
    s.periods = periods;
    return s;
  }

  ForecastOutcome forecastOf(double dataid, int periods) {
    return forecast(dataModule_, settings(dataid, periods), host_);
  }

  QByteArray csv(bool intervals) {
    ForecastSettings s = settings(4, 3);
    s.csvFile = "out.csv";
    s.intervalsInCsv = intervals;
    EXPECT_TRUE(forecastCsv(dataModule_, s)) << dataModule_.cmderror.toStdString();
    QFile f(QDir(dataModule_.startdir).filePath("out.csv"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }

  HeadlessForecastHost host_;
};

// Group 1 has the spread of both outputs, group 2 of output 2 only, group 3 none: each stored
// forecast with a spread gets its interval, at the half-widths of its spread's quantiles, and
// nothing else gets one.
TEST_P(ForecastIntervalTest, IntervalRowsSurroundTheForecastAtTheSpreadsWidth) {
  prepare();
  spread(1, 1, 0, 200, 0.4);
  spread(1, 2, 1, 5, 2.5);
  spread(2, 2, 0, 12, 1.0);
  const ForecastOutcome o = forecastOf(4, 3);
  ASSERT_EQ(o.status, Status::Done);
  EXPECT_EQ(number("select count(*) from NNRINT where ProjectID = 1"), 3 * 3);

  struct Row {
    int group, output, points;
    double rms;
  };
  for (const Row& r : {Row{1, 1, 200, 0.4}, Row{1, 2, 5, 2.5}, Row{2, 2, 12, 1.0}}) {
    for (int d = 4; d <= 6; ++d) {
      SCOPED_TRACE(
          QString("group %1 output %2 data ID %3").arg(r.group).arg(r.output).arg(d).toStdString());
      const QString key = QString(" where GroupID = %1 and DataID = %2").arg(r.group).arg(d);
      const double f = number(QString("select Z%1 from NNR").arg(r.output) + key);
      const QString k = key + QString(" and NodeID = %1").arg(r.output);
      const double lo80 = number("select Lo80 from NNRINT" + k);
      const double hi80 = number("select Hi80 from NNRINT" + k);
      const double lo95 = number("select Lo95 from NNRINT" + k);
      const double hi95 = number("select Hi95 from NNRINT" + k);
      EXPECT_LT(lo95, lo80);
      EXPECT_LT(lo80, f);
      EXPECT_LT(f, hi80);
      EXPECT_LT(hi80, hi95);
      // Four decimals stored, as the forecast itself.
      EXPECT_NEAR(hi80 - f, intervalQuantile(0.80, r.points) * r.rms, 2e-4);
      EXPECT_NEAR(f - lo95, intervalQuantile(0.95, r.points) * r.rms, 2e-4);
    }
  }
  EXPECT_EQ(number("select count(*) from NNRINT where GroupID = 3"), 0);
  EXPECT_EQ(number("select count(*) from NNRINT where GroupID = 2 and NodeID = 1"), 0);

  // The chart's bands stand at the forecast points that have an interval.
  ASSERT_EQ(o.chart.bands.size(), 2u);
  const ForecastBand& band = o.chart.bands[0];
  ASSERT_EQ(band.lo80.size(), 3u);  // group 1 on three data IDs
  for (size_t i = 0; i < band.lo80.size(); ++i) {
    const double x = band.lo80[i].x();
    const auto at = std::find_if(o.chart.points[0].begin(), o.chart.points[0].end(),
                                 [x](const QPointF& p) { return p.x() == x; });
    ASSERT_NE(at, o.chart.points[0].end());
    EXPECT_LT(band.lo95[i].y(), band.lo80[i].y());
    EXPECT_LT(band.lo80[i].y(), at->y());
    EXPECT_LT(at->y(), band.hi80[i].y());
    EXPECT_LT(band.hi80[i].y(), band.hi95[i].y());
    EXPECT_EQ(band.hi95[i].x(), x);
  }
  EXPECT_EQ(o.chart.bands[1].hi95.size(), 6u);  // groups 1 and 2
}

// A later forecast replaces the intervals with the results: without a spread nothing is left of
// the earlier ones, and the chart has no band.
TEST_P(ForecastIntervalTest, IntervalsAreReplacedWithTheResults) {
  prepare();
  spread(1, 1, 0, 50, 0.4);
  ASSERT_EQ(forecastOf(4, 3).status, Status::Done);
  ASSERT_EQ(number("select count(*) from NNRINT"), 3);
  run("delete from NNSPREAD");
  const ForecastOutcome o = forecastOf(5, 1);
  ASSERT_EQ(o.status, Status::Done);
  EXPECT_EQ(number("select count(*) from NNRINT"), 0);
  EXPECT_TRUE(o.chart.bands.empty());
  for (const OutputYardstick& y : o.yardstick) EXPECT_EQ(y.coverage.points, 0);
  EXPECT_FALSE(yardstickText(o.yardstick).contains("区間内"));
}

// The coverage counts the measured values inside the stored intervals: a wide spread takes every
// one in, a spread near 0 none.
TEST_P(ForecastIntervalTest, YardstickCountsMeasuredValuesInsideTheStoredIntervals) {
  prepare();
  spread(1, 1, 0, 100, 1e6);
  spread(2, 1, 0, 100, 1e-9);
  const ForecastOutcome o = forecastOf(4, 3);
  ASSERT_EQ(o.status, Status::Done);
  ASSERT_FALSE(o.yardstick.empty());
  const Coverage& c = o.yardstick[0].coverage;
  EXPECT_EQ(c.points, 6);
  EXPECT_EQ(c.inside80, 3);
  EXPECT_EQ(c.inside95, 3);
  EXPECT_TRUE(yardstickText(o.yardstick).contains(" 区間内 80%=50.0% 95%=50.0%"))
      << yardstickText(o.yardstick).toStdString();
  EXPECT_TRUE(yardstickShortText(o.yardstick).contains(" 区間内 80%=50.0% 95%=50.0%"));
}

// Without the flag the file is the one written before intervals existed; with it each row ends
// with the intervals, empty for a group without one.
TEST_P(ForecastIntervalTest, ResultCsvCarriesIntervalsOnlyWhenAsked) {
  prepare();
  ASSERT_EQ(forecastOf(4, 3).status, Status::Done);
  const QByteArray before = csv(false);
  ASSERT_FALSE(before.isEmpty());

  spread(1, 1, 0, 100, 0.5);
  spread(1, 2, 0, 100, 0.25);
  ASSERT_EQ(forecastOf(4, 3).status, Status::Done);
  EXPECT_EQ(csv(false), before);

  const QStringList lines = QString::fromUtf8(csv(true)).split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 1 + 9);
  EXPECT_EQ(lines[0],
            "dataid,groupid,Z1,R1,Z2,R2,Z1_lo80,Z1_hi80,Z1_lo95,Z1_hi95,"
            "Z2_lo80,Z2_hi80,Z2_lo95,Z2_hi95");
  const QStringList old = QString::fromUtf8(before).split("\r\n", Qt::SkipEmptyParts);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].toStdString());
    const QStringList f = lines[i].split(',');
    ASSERT_EQ(f.size(), 14);
    // The columns of before stay as they were.
    EXPECT_EQ(f.mid(0, 6).join(','), old[i]);
    if (f[1] != "1") {
      EXPECT_EQ(f.mid(6).join(','), ",,,,,,,");
      continue;
    }
    const QString key = " where GroupID = 1 and DataID = " + f[0];
    int column = 6;
    for (int m = 1; m <= 2; ++m)
      for (const char* bound : {"Lo80", "Hi80", "Lo95", "Hi95"})
        EXPECT_DOUBLE_EQ(f[column++].toDouble(),
                         number(QString("select %1 from NNRINT").arg(bound) + key +
                                QString(" and NodeID = %1").arg(m)));
  }
}

TALVO_INSTANTIATE_BACKENDS(ForecastIntervalTest);

// Student's t for few errors, the normal quantile for many, and no jump where the table ends.
TEST(ForecastIntervalQuantile, StudentForFewErrorsNormalForMany) {
  struct Row {
    const char* name;
    double central;
    long long points;
    double want, tolerance;
  };
  const Row rows[] = {
      {"normal 80", 0.80, 0, 1.2816, 1e-4},       {"normal 95", 0.95, 0, 1.9600, 1e-4},
      {"one error 95", 0.95, 1, 12.706, 1e-3},    {"five errors 80", 0.80, 5, 1.476, 1e-3},
      {"ten errors 95", 0.95, 10, 2.228, 1e-3},   {"forty errors 95", 0.95, 40, 2.021, 1e-3},
      {"sixty errors 80", 0.80, 60, 1.296, 1e-3}, {"many errors 95", 0.95, 100000, 1.960, 1e-3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_NEAR(intervalQuantile(r.central, r.points), r.want, r.tolerance);
  }
  for (const double central : {0.80, 0.95}) {
    EXPECT_NEAR(intervalQuantile(central, 30), intervalQuantile(central, 31), 0.005);
    EXPECT_GT(intervalQuantile(central, 30), intervalQuantile(central, 31));
  }
}

// The errors' spread and the members' spread add in quadrature: 3 and 4 make 5.
TEST(ForecastIntervalQuantile, MembersSpreadAddsInQuadrature) {
  const OutputSpread s{1, SpreadSource::HeldOut, 0, 3};
  const ForecastInterval alone = forecastInterval(100, s, 0);
  const ForecastInterval both = forecastInterval(100, s, 4);
  EXPECT_NEAR(alone.hi80 - 100, 1.2816 * 3, 1e-3);
  EXPECT_NEAR(both.hi95 - 100, 1.96 * 5, 1e-3);
  EXPECT_NEAR(100 - both.lo80, 1.2816 * 5, 1e-3);
}

// Coverage by hand: output 1 has four measured values against its intervals - inside both, inside
// only the 95%, outside both, exactly on the 80% bound; output 2 has no interval.
TEST(ForecastIntervalCoverage, SharesOfMeasuredValuesInsideEachInterval) {
  YardstickSums sums(2);
  const ForecastInterval i{9, 11, 8, 12};
  sums.add(1, 10, 10.5, std::nullopt, i);
  sums.add(1, 10, 11.5, std::nullopt, i);
  sums.add(1, 10, 13, std::nullopt, i);
  sums.add(1, 10, 9, std::nullopt, i);
  sums.add(2, 10, 10, std::nullopt);
  const std::vector<OutputYardstick> y = sums.figures();
  ASSERT_EQ(y.size(), 2u);
  EXPECT_EQ(y[0].coverage.points, 4);
  EXPECT_EQ(y[0].coverage.inside80, 2);
  EXPECT_EQ(y[0].coverage.inside95, 3);
  EXPECT_DOUBLE_EQ(y[0].coverage.percent80(), 50);
  EXPECT_DOUBLE_EQ(y[0].coverage.percent95(), 75);
  EXPECT_EQ(y[1].coverage.points, 0);
  const QString text = yardstickText(y);
  EXPECT_TRUE(text.contains("MAE=1.5 RMSE=1.768 MAPE=13% 区間内 80%=50.0% 95%=75.0% (4点)"))
      << text.toStdString();
  EXPECT_EQ(text.count("区間内"), 1);
}

// Learning residuals are widened by sqrt(n / (n - p)), p counted as at most half the samples.
TEST(ForecastIntervalSpread, LearningResidualsAreWidenedForTheParameters) {
  struct Row {
    const char* name;
    long long samples, parameters;
    double want;
  };
  const Row rows[] = {
      {"many samples", 1000, 10, std::sqrt(1000.0 / 990)},
      {"half used", 100, 50, std::sqrt(2.0)},
      {"more parameters than samples", 70, 61 * 2, std::sqrt(2.0)},
      {"no samples", 0, 5, std::sqrt(2.0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_NEAR(learningWidening(r.samples, r.parameters), r.want, 1e-12);
  }
}

}  // namespace
}  // namespace talvo::test
