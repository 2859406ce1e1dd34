// The forecast through its library routine: checks before anything is deleted, the NNR rows
// per block of ten, raw units, the chart and its error figures, the result CSV, and the
// data-ID date arithmetic. On SQLite and PostgreSQL.
#include "runs/forecast.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cmath>

#include "base/seams.h"
#include "datamodule/data_module.h"
#include "runs/yardstick.h"
#include "store/weight_store.h"
#include "tests/support/data_module_fixture.h"
#include "tests/support/server_faults.h"
#include "util/format.h"

namespace talvo::test {
namespace {

using Real = TalvoEngine::Real;
using Status = ForecastOutcome::Status;

class ForecastTest : public testsupport::WindowDataModuleTest {
 public:
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    if (!db_) return;
    dataModule_.startdir = db_->dataDir();
  }

  using WindowDataModuleTest::run;
  double number(const QString& sql) { return scalar(sql).toDouble(); }

  // A 2-3-n network with sigmoid layers; the weights of group g differ by g.
  void shape(int outputs) {
    TalvoEngine& e = engine();
    e.Nodes[0] = 2;
    e.HLayer = 1;
    e.Nodes[1] = 3;
    e.Act[1] = kSigmoid;
    e.ofunc = kSigmoid;
    e.OutputNode = outputs;
    e.applyShape();
    for (size_t k = 1; k <= 40; ++k) {
      e.XA[k] = 0.5L;
      e.XB[k] = 0.25L;
      e.ZA[k] = 2;
      e.ZB[k] = 0.1L;
    }
  }
  void setWeights(int group) {
    TalvoEngine& e = engine();
    for (int k = 1; k <= 2; ++k)
      for (int j = 1; j <= 3; ++j) e.W(1, k, j) = 0.1L * k - 0.07L * j + 0.01L * group;
    for (int j = 1; j <= 3; ++j) e.C(1, j) = 0.05L * j;
    for (int k = 1; k <= 3; ++k)
      for (int m = 1; m <= e.OutputNode; ++m) e.V(k, m) = 0.2L * k - 0.03L * m;
    for (int m = 1; m <= e.OutputNode; ++m) e.D(m) = -0.1L + 0.01L * m;
  }
  void learn(int group) {
    setWeights(group);
    ASSERT_TRUE(weightsave(dataModule_, 1, 1, group));
  }
  // Learning rows of group g and data ID d: X1 = g + d / 1000, X2 = 1, Z1.. = d / 10 + j.
  void sample(int group, double dataid, int outputs) {
    run(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values (1,%1,%2,0,%3,1)")
            .arg(group)
            .arg(dataid)
            .arg(formatGeneral(group + dataid / 1000)));
    for (int r = 0; r <= (outputs - 1) / 10; ++r) {
      QString cols, vals;
      for (int c = 1; c <= 10 && 10 * r + c <= outputs; ++c) {
        cols += ",Z" + QString::number(c);
        vals += "," + formatGeneral(dataid / 10 + 10 * r + c);
      }
      run(QString("insert into NNO (ProjectID,GroupID,DataID,Range%1) values (1,%2,%3,%4%5)")
              .arg(cols)
              .arg(group)
              .arg(dataid)
              .arg(r)
              .arg(vals));
    }
  }
  void prepare(int groups, int outputs, std::initializer_list<double> dataids) {
    shape(outputs);
    for (int g = 1; g <= groups; ++g) {
      learn(g);
      for (double d : dataids) sample(g, d, outputs);
    }
  }

  ForecastOutcome forecastOf(double dataid, int periods = 1, double step = 1) {
    ForecastSettings s;
    s.project = 1;
    s.caseId = 1;
    s.groupStep = step;
    s.dataidpre = dataid;
    s.periods = periods;
    return forecast(dataModule_, s, host_);
  }

  TalvoEngine& engine() { return dataModule_.engine; }

  // One network output that is the second data column: column 1 is excluded. Group 1 has data
  // IDs 4 and 5, group 2 only 5. Measured column 2: 10 * group + data ID; column 1 is noise
  // that nothing may read.
  void excludedFirstOutput() {
    shape(1);
    engine().ZExclude[1] = 1;
    for (int g = 1; g <= 2; ++g) {
      learn(g);
      for (int d = g == 1 ? 4 : 5; d <= 5; ++d) {
        run(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values "
                    "(1,%1,%2,0,%3,1)")
                .arg(g)
                .arg(d)
                .arg(0.1 * g));
        run(QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1,Z2) values "
                    "(1,%1,%2,0,999,%3)")
                .arg(g)
                .arg(d)
                .arg(10 * g + d));
      }
    }
  }

  HeadlessForecastHost host_;
};

TEST_P(ForecastTest, ThreePeriodsOverTwentyFourGroups) {
  prepare(24, 1, {100, 101, 102});
  const ForecastOutcome o = forecastOf(100, 3);
  ASSERT_EQ(o.status, Status::Done);
  EXPECT_EQ(o.forecasts, 72);
  EXPECT_EQ(number("select count(*) from NNR where ProjectID = 1"), 72);
  for (double d : {100, 101, 102})
    EXPECT_EQ(number(QString("select count(*) from NNR where DataID = %1").arg(d)), 24);
  ASSERT_EQ(o.chart.points.size(), 2u);
  ASSERT_EQ(o.chart.points[0].size(), 72u);
  EXPECT_EQ(o.chart.points[0].front().x(), 0);
  EXPECT_EQ(o.chart.points[1].back().x(), 71);
  EXPECT_FALSE(o.chart.bars);
  EXPECT_EQ(o.chart.seriesTitles, (QStringList{"Z1 予測データ  ", "Z1 実測データ  "}));
  EXPECT_EQ(host_.text(HostText::Lbforecast), "dataid=102 groupid=24 予測終了。");
  EXPECT_TRUE(host_.text(HostText::Lbforecasttime).startsWith("経過時間=00:00:"));
  EXPECT_TRUE(host_.enabled[HostPanel::Forecast]);
  // The left axis reaches the largest measured or forecast value.
  EXPECT_DOUBLE_EQ(o.chart.ymax, 10.2 + 1);
}

TEST_P(ForecastTest, OutputsAreStoredTenToARow) {
  struct Row {
    const char* name;
    int outputs;
    int rows;
  };
  for (const Row& row : {Row{"ten", 10, 1}, Row{"eleven", 11, 2}}) {
    SCOPED_TRACE(row.name);
    run("delete from NNW");
    run("delete from NNI");
    run("delete from NNO");
    prepare(1, row.outputs, {5});
    ASSERT_EQ(forecastOf(5).status, Status::Done);
    EXPECT_EQ(number("select count(*) from NNR"), row.rows);
    if (row.outputs == 11) {
      EXPECT_NEAR(number("select Z1 from NNR where Range = 1"),
                  static_cast<double>(engine().Forecast[11]), 1e-12);
      EXPECT_EQ(number("select Z2 + Z5 + Z10 from NNR where Range = 1"), 0);
    }
  }
}

TEST_P(ForecastTest, StoredForecastIsTheNetworkOutputInRawUnits) {
  prepare(2, 3, {7});
  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values (1,2,8,0,0,0)");
  ASSERT_EQ(forecastOf(7).status, Status::Done);

  // The same network and inputs computed here.
  TalvoEngine e;
  e.Nodes = engine().Nodes;
  e.Act = engine().Act;
  e.ofunc = kSigmoid;
  e.HLayer = 1;
  e.OutputNode = 3;
  e.applyShape();
  std::swap(dataModule_.engine, e);
  setWeights(2);
  std::swap(dataModule_.engine, e);
  e.X(1) = (2 + 7.0L / 1000) * 0.5L + 0.25L;
  e.X(2) = 1 * 0.5L + 0.25L;
  e.forecastPass();
  for (int m = 1; m <= 3; ++m) {
    const double stored =
        number(QString("select Z%1 from NNR where GroupID = 2 and DataID = 7").arg(m));
    // NNR keeps four decimals.
    EXPECT_NEAR(stored, static_cast<double>((e.Y(m) - 0.1L) / 2), 0.5e-4 + 1e-12) << m;
  }
}

TEST_P(ForecastTest, RefusalsDeleteNothing) {
  struct Row {
    const char* name;
    std::function<void(ForecastTest&)> setUp;
    double dataid;
    Status status;
    QString cmderror;
  };
  const Row rows[] = {
      {"no inputs for the data ID", [](ForecastTest&) {}, 99, Status::NoInputs,
       "E901 プロジェクトID=1に指定のDataid=99の入力データがありません。"},
      {"smallest group not learned",
       [](ForecastTest& t) { t.run("delete from NNW where InGroupID = 1"); }, 5, Status::NotLearned,
       "E902 プロジェクトID=1 Caseid=1の学習がされていません。"},
      {"more outputs than the chart holds", [](ForecastTest& t) { t.engine().OutputNode = 21; }, 5,
       Status::TooManyOutputs, "E903 出力数が21です。予測は出力数20までのネットワークで行えます。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run("delete from NNW");
    run("delete from NNI");
    run("delete from NNO");
    prepare(2, 1, {5});
    run("insert into NNR (ProjectID,GroupID,DataID,Range,Z1) values (1,1,1,0,42)");
    row.setUp(*this);
    dataModule_.cmdmode = true;
    dataModule_.cmderror.clear();
    EXPECT_EQ(forecastOf(row.dataid).status, row.status);
    EXPECT_EQ(dataModule_.cmderror, row.cmderror);
    EXPECT_EQ(number("select count(*) from NNR"), 1);
    EXPECT_TRUE(host_.enabled[HostPanel::Forecast]);
    dataModule_.cmdmode = false;
    run("delete from NNR");
  }
  // In window mode the same refusal is a message box.
  forecastOf(99);
  ASSERT_EQ(dialogs_.asked.size(), 1);
  EXPECT_EQ(dialogs_.asked[0].text, "プロジェクトID=1に指定のDataid=99の入力データがありません。");
}

TEST_P(ForecastTest, ErrorFigureIsTheRmsOfNormalizedDifferences) {
  prepare(2, 2, {5});
  // Known forecasts replace the computed ones; the chart reads what is stored.
  ASSERT_EQ(forecastOf(5).status, Status::Done);
  const double f1 = number("select Z1 from NNR where GroupID = 1");
  const double f2 = number("select Z1 from NNR where GroupID = 2");
  // Measured Z1 0.1 above and 0.2 below; output 2 far off in normalized units.
  run("update NNO set Z1 = " + formatGeneral(f1 + 0.1) + " where GroupID = 1");
  run("update NNO set Z1 = " + formatGeneral(f2 - 0.2) + " where GroupID = 2");
  run("update NNO set Z2 = 1000");
  const ForecastOutcome o = forecastOf(5);
  const double want = std::sqrt((0.2 * 0.2 + 0.4 * 0.4) / 2);
  EXPECT_EQ(formatFloat("0.00000", want), "0.31623");
  EXPECT_EQ(o.chart.errorText, "RMS(正規化値)  Z1=" + formatFloat("0.00000", want) + " Z2=***");
  EXPECT_EQ(host_.text(HostText::StatusPanel2), o.chart.errorText);

  engine().errorcalc = kCrossEntropy;
  EXPECT_TRUE(forecastOf(5).chart.errorText.startsWith("Crossentropy RMS(正規化値) Z1="));
}

TEST_P(ForecastTest, GroupsSkippedByTheStepShowNothing) {
  prepare(5, 1, {3});
  const ForecastOutcome o = forecastOf(3, 1, 2);
  EXPECT_EQ(o.forecasts, 3);
  EXPECT_EQ(number("select count(*) from NNR where GroupID in (2, 4)"), 0);
  ASSERT_EQ(o.chart.points[0].size(), 3u);
  EXPECT_FALSE(o.chart.bars);  // groups 1..5

  run("delete from NNI where GroupID = 3");
  EXPECT_EQ(forecastOf(3).forecasts, 4);  // nothing to forecast from for group 3
  EXPECT_EQ(number("select count(*) from NNR where GroupID = 3"), 0);
}

// Whatever ends a forecast after its checks, the results of the forecast before it stay whole:
// all its rows with their values, nothing of the new one.
TEST_P(ForecastTest, AFailedForecastLeavesTheEarlierResultsWhole) {
  struct Row {
    const char* name;
    std::function<void()> change;
    Status status;
    QString cmderror;  // how it begins
  };
  const Row cases[] = {
      {"a result too wide for its column",
       [this] {
         // Group 3 forecasts a value NNR cannot hold: its insert is refused.
         engine().ofunc = kLinear;
         setWeights(3);
         engine().D(1) = 1e13L;
         ASSERT_TRUE(weightsave(dataModule_, 1, 1, 3));
       },
       Status::NotStored, "E906 予測結果を保存できませんでした。前回の予測結果はそのままです。("},
      {"a group learned for another network",
       [this] {
         engine().Nodes[1] = 4;
         setWeights(3);
         ASSERT_TRUE(weightsave(dataModule_, 1, 1, 3));
         engine().Nodes[1] = 3;
       },
       Status::OtherShape,
       "E905 プロジェクトID=1 Caseid=1 GroupID=3の学習係数が現在のネットワーク(入力2 中間3 "
       "出力1)と合いません。学習し直してください。"},
      {"a hidden layer added to the case after learning",
       [this] {
         engine().HLayer = 2;
         engine().Nodes[2] = 2;
         engine().Act[2] = kSigmoid;
       },
       Status::OtherShape, "E905 プロジェクトID=1 Caseid=1 GroupID=1の学習係数が現在の"},
      {"a group never learned",
       [this] {
         for (const char* table : {"NNW", "NNC", "NNV", "NND"})
           run(QString("delete from %1 where InGroupID = 3").arg(table));
       },
       Status::NotLearned, "E902 プロジェクトID=1 Caseid=1 GroupID=3の学習がされていません。"},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    for (const char* table : {"NNW", "NNC", "NNV", "NND", "NNI", "NNO", "NNR"})
      run(QString("delete from %1").arg(table));
    prepare(4, 1, {5, 6});
    ASSERT_EQ(forecastOf(5, 2).status, Status::Done);
    const auto before = rows("select GroupID, DataID, Range, Z1 from NNR order by 1, 2, 3");
    ASSERT_EQ(before.size(), 8u);

    row.change();
    dataModule_.cmdmode = true;
    dataModule_.cmderror.clear();
    const ForecastOutcome o = forecastOf(6);
    dataModule_.cmdmode = false;
    EXPECT_EQ(o.status, row.status);
    EXPECT_TRUE(dataModule_.cmderror.startsWith(row.cmderror))
        << dataModule_.cmderror.toStdString();
    EXPECT_EQ(rows("select GroupID, DataID, Range, Z1 from NNR order by 1, 2, 3"), before);
    EXPECT_EQ(dataModule_.connection.transactionCount(), 0);
    EXPECT_TRUE(host_.enabled[HostPanel::Forecast]);
    shape(1);  // the case as prepared
  }
  QFile log(dataModule_.logFilePath());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromLocal8Bit(log.readAll()).contains("NNR insert:"));
}

// The connection breaks around the results' COMMIT: the message says what the server holds,
// checked through a new connection where one can be made, "unknown" where none can.
TEST_P(ForecastTest, AConnectionLostAtTheResultsCommitIsReportedAsTheServerHoldsIt) {
  if (!isPostgres()) GTEST_SKIP() << "a server connection to break";
  using testsupport::CommitCutter;
  struct Row {
    const char* name;
    CommitCutter::Cut cut;
    bool serverGone;
    Status status;
    QString cmderror;  // how it begins
    bool newStored;
  };
  const Row cases[] = {
      {"cut before the COMMIT, checked", CommitCutter::Cut::BeforeCommit, false, Status::NotStored,
       "E906 予測結果を保存できませんでした。前回の予測結果はそのままです。(", false},
      {"cut after the COMMIT, checked", CommitCutter::Cut::AfterCommit, false, Status::Failed,
       "E904 予測計算中にエラーが発生しました。(", true},
      {"cut after the COMMIT, server gone", CommitCutter::Cut::AfterCommit, true,
       Status::StoredUnknown, "E906 予測結果を保存できたかどうか分かりません。", true},
      {"cut after the COMMIT's answer", CommitCutter::Cut::AfterCommitAnswer, true, Status::Failed,
       "E904 予測計算中にエラーが発生しました。(", true},
  };
  db::ConnectionSettings direct;
  direct.server = db_->settings().server;
  const int port = db::parseServer(direct).port;
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    dataModule_.cfgserver = db_->settings().server;
    ASSERT_TRUE(dataModule_.openConnection());
    for (const char* table : {"NNW", "NNC", "NNV", "NND", "NNI", "NNO", "NNR"})
      run(QString("delete from %1").arg(table));
    prepare(4, 1, {5, 6});
    ASSERT_EQ(forecastOf(5, 2).status, Status::Done);
    const auto before = rows("select GroupID, DataID, Range, Z1 from NNR order by 1, 2, 3");

    CommitCutter cutter(port, row.cut, row.serverGone);
    dataModule_.cfgserver = cutter.server();
    ASSERT_TRUE(dataModule_.openConnection());
    dataModule_.cmdmode = true;
    dataModule_.cmderror.clear();
    const ForecastOutcome o = forecastOf(6);
    dataModule_.cmdmode = false;
    EXPECT_TRUE(cutter.cut());
    EXPECT_EQ(o.status, row.status);
    EXPECT_TRUE(dataModule_.cmderror.startsWith(row.cmderror))
        << dataModule_.cmderror.toStdString();
    // Stored or not, the line says so; it never claims the earlier results stayed when not.
    EXPECT_EQ(dataModule_.cmderror.contains("そのまま"), !row.newStored)
        << dataModule_.cmderror.toStdString();
    if (o.status == Status::Failed) {
      EXPECT_TRUE(dataModule_.cmderror.endsWith("今回の予測結果は保存済みです。"))
          << dataModule_.cmderror.toStdString();
    }
    const auto after = rows("select GroupID, DataID, Range, Z1 from NNR order by 1, 2, 3");
    if (row.newStored) {
      EXPECT_EQ(after.size(), 4u);
      EXPECT_EQ(number("select count(*) from NNR where DataID = 6"), 4);
    } else {
      EXPECT_EQ(after, before);
    }
  }
  dataModule_.cfgserver = db_->settings().server;
  ASSERT_TRUE(dataModule_.openConnection());
}

TEST_P(ForecastTest, EngineKeepsTheLastForecastInPeriodOrder) {
  // Group 3 has no inputs for the second data ID: the last forecast is group 2's of data ID 6.
  prepare(3, 1, {5, 6});
  run("delete from NNI where GroupID = 3 and DataID = 6");
  const ForecastOutcome o = forecastOf(5, 2);
  ASSERT_EQ(o.status, Status::Done);
  EXPECT_EQ(o.forecasts, 5);
  EXPECT_NEAR(static_cast<double>(engine().X(1)), (2 + 6.0 / 1000) * 0.5 + 0.25, 1e-12);
  EXPECT_NEAR(static_cast<double>(engine().W(1, 1, 1)), 0.1 - 0.07 + 0.01 * 2, 1e-12);
}

TEST_P(ForecastTest, FewGroupsAreDrawnAsBars) {
  prepare(3, 1, {3});
  EXPECT_TRUE(forecastOf(3).chart.bars);
}

TEST_P(ForecastTest, ResultCsvInCommandLineMode) {
  prepare(2, 2, {5, 6});
  ASSERT_EQ(forecastOf(5, 2).status, Status::Done);
  ForecastSettings s;
  s.project = 1;
  s.caseId = 1;
  s.dataidpre = 5;
  s.periods = 2;
  commandLineMode(true);
  s.csvFile = "out.csv";
  ASSERT_TRUE(forecastCsv(dataModule_, s));
  QFile f(QDir(dataModule_.startdir).filePath("out.csv"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromLatin1(f.readAll()).split("\r\n");
  ASSERT_EQ(lines.size(), 6);  // header, 2 periods x 2 groups, and the end of the last line
  EXPECT_EQ(lines[0], "dataid,groupid,Z1,R1,Z2,R2");
  EXPECT_TRUE(lines[1].startsWith("5,1,"));
  EXPECT_TRUE(lines[2].startsWith("5,2,"));
  EXPECT_TRUE(lines[3].startsWith("6,1,"));
  EXPECT_TRUE(lines[4].endsWith(",1.6," + formatGeneral(engine().Forecast[2]) + ",2.6"));
  EXPECT_EQ(lines[5], "");

  s.project = 0;
  dataModule_.cmderror.clear();
  EXPECT_FALSE(forecastCsv(dataModule_, s));
  EXPECT_EQ(dataModule_.cmderror, "EA01 プロジェクト番号が選択されていません。");
}

// The file is the caller's choice: the command writes it in the encoding given, over what was
// there, and asks nothing on the way; the closing box goes through the seam.
TEST_P(ForecastTest, ResultCsvGoesToTheFileTheCallerChose) {
  prepare(1, 1, {5});
  ASSERT_EQ(forecastOf(5).status, Status::Done);
  const QString path = QDir(db_->dataDir()).filePath("chosen.csv");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("an older and longer file than the forecast's");
  }
  ForecastSettings s;
  s.project = 1;
  s.caseId = 1;
  s.dataidpre = 5;
  s.csvFile = path;
  s.csvEncoding = TextEncoding::Utf8;
  ASSERT_TRUE(forecastCsv(dataModule_, s));
  EXPECT_TRUE(dialogs_.fileRequests.isEmpty());
  EXPECT_EQ(askedTexts(), QStringList{"CSV出力が完了しました。"});
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(
      bytes.startsWith("\xEF\xBB\xBF"
                       "dataid,groupid,Z1,R1\r\n5,1,"))
      << bytes.toStdString();
  EXPECT_TRUE(bytes.endsWith("\r\n"));
  EXPECT_EQ(bytes.count("\r\n"), 2);
}

// The yardstick on stored results: the excluded first column is never the measured value, and a
// group without the data ID before counts for the forecast but not for the naive forecast.
TEST_P(ForecastTest, YardstickComparesWithTheNaiveForecastInRawUnits) {
  excludedFirstOutput();
  const ForecastOutcome o = forecastOf(5);
  ASSERT_EQ(o.status, Status::Done);
  const double f1 = number("select Z1 from NNR where GroupID = 1 and DataID = 5");
  const double f2 = number("select Z1 from NNR where GroupID = 2 and DataID = 5");
  // Measured 15 and 25; the naive forecast of group 1 is 14, group 2 has none.
  ASSERT_EQ(o.yardstick.size(), 1u);
  const OutputYardstick& y = o.yardstick[0];
  EXPECT_EQ(y.output, 1);
  EXPECT_EQ(y.forecast.count, 2);
  EXPECT_NEAR(y.forecast.mae, (std::abs(f1 - 15) + std::abs(f2 - 25)) / 2, 1e-9);
  EXPECT_NEAR(y.forecast.rmse, std::sqrt((std::pow(f1 - 15, 2) + std::pow(f2 - 25, 2)) / 2), 1e-9);
  ASSERT_TRUE(y.forecast.mape.has_value());
  EXPECT_NEAR(*y.forecast.mape, 100 * (std::abs(f1 - 15) / 15 + std::abs(f2 - 25) / 25) / 2, 1e-9);
  EXPECT_EQ(y.naive.count, 1);
  EXPECT_NEAR(y.naive.mae, 1, 1e-9);
  EXPECT_NEAR(y.naive.rmse, 1, 1e-9);
  EXPECT_NEAR(*y.naive.mape, 100.0 / 15, 1e-9);

  // A measured 0 leaves the percentages out, for both.
  run("update NNO set Z2 = 0 where GroupID = 2 and DataID = 5");
  const ForecastOutcome zero = forecastOf(5);
  ASSERT_EQ(zero.yardstick.size(), 1u);
  EXPECT_FALSE(zero.yardstick[0].forecast.mape.has_value());
  EXPECT_FALSE(zero.yardstick[0].naive.mape.has_value());
  EXPECT_NEAR(zero.yardstick[0].forecast.mae, (std::abs(f1 - 15) + std::abs(f2)) / 2, 1e-9);
}

// Rj is the measured value of Zj, also when an output column before it is excluded.
TEST_P(ForecastTest, ResultCsvPairsEachOutputWithItsOwnMeasuredValue) {
  excludedFirstOutput();
  ASSERT_EQ(forecastOf(5).status, Status::Done);
  ForecastSettings s;
  s.project = 1;
  s.caseId = 1;
  s.dataidpre = 5;
  commandLineMode(true);
  s.csvFile = "out.csv";
  ASSERT_TRUE(forecastCsv(dataModule_, s));
  QFile f(QDir(dataModule_.startdir).filePath("out.csv"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromLatin1(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], "dataid,groupid,Z1,R1");
  EXPECT_EQ(lines[1].split(',').value(3), "15");
  EXPECT_EQ(lines[2].split(',').value(3), "25");
}

TALVO_INSTANTIATE_BACKENDS(ForecastTest);

// Figures worked out by hand. Output 1: forecast errors 10, -10, 0 on measured 100, 200, 300;
// the naive forecast misses by -10 and 30 where a value before exists. Output 2 has a measured 0.
// Output 3 has no point.
TEST(ForecastYardstick, FiguresOfBothForecasts) {
  YardstickSums sums(3);
  sums.add(1, 110, 100, 90);
  sums.add(1, 190, 200, std::nullopt);
  sums.add(1, 300, 300, 330);
  sums.add(2, 1, 0, 2);
  sums.add(2, 3, 4, 4);
  const std::vector<OutputYardstick> y = sums.figures();
  ASSERT_EQ(y.size(), 2u);
  struct Want {
    const char* name;
    const ErrorFigures& got;
    long long count;
    double mae, rmse;
    std::optional<double> mape;
  };
  const Want wants[] = {
      {"output 1 forecast", y[0].forecast, 3, 20.0 / 3, std::sqrt(200.0 / 3), 5.0},
      {"output 1 naive", y[0].naive, 2, 20, std::sqrt(500.0), 10.0},
      {"output 2 forecast", y[1].forecast, 2, 1, 1, std::nullopt},
      {"output 2 naive", y[1].naive, 2, 1, std::sqrt(2.0), std::nullopt},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(w.got.count, w.count);
    EXPECT_NEAR(w.got.mae, w.mae, 1e-12);
    EXPECT_NEAR(w.got.rmse, w.rmse, 1e-12);
    ASSERT_EQ(w.got.mape.has_value(), w.mape.has_value());
    if (w.mape) {
      EXPECT_NEAR(*w.got.mape, *w.mape, 1e-12);
    }
  }
  EXPECT_EQ(y[1].output, 2);
  EXPECT_EQ(yardstickShortText(y), "Z1 MAPE 予測=5% 単純予測=10%  Z2 MAE 予測=1 単純予測=1");
  EXPECT_EQ(yardstickText(y),
            "予測精度(元の単位) Z1: 予測 MAE=6.667 RMSE=8.165 MAPE=5% (3点), "
            "単純予測(前Dataidの実測値) MAE=20 RMSE=22.36 MAPE=10% (2点) / Z2: 予測 MAE=1 RMSE=1 "
            "(2点), 単純予測(前Dataidの実測値) MAE=1 RMSE=1.414 (2点)");

  // Without any data ID before, the naive forecast has nothing to say.
  YardstickSums alone(1);
  alone.add(1, 5, 4, std::nullopt);
  EXPECT_EQ(yardstickShortText(alone.figures()), "Z1 MAPE 予測=25% 単純予測=-");
}

TEST(ForecastDates, DataIdOfADateCountsWholeDaysFromTheStart) {
  EXPECT_EQ(dataIdOfDate(1, QDate(2016, 1, 1), QDate(2016, 1, 10)), 10);
  EXPECT_EQ(dataIdOfDate(1, QDate(2016, 1, 1), QDate(2016, 1, 11)), 11);
  EXPECT_EQ(dataIdOfDate(100, QDate(2016, 1, 10), QDate(2016, 1, 1)), 109);  // a distance
  EXPECT_EQ(captionDataId("Dataid(1)="), 1);
  EXPECT_EQ(captionDataId("Dataid(20160101.5)="), 20160101);
  EXPECT_EQ(captionDataId("Dataid="), 0);
}

}  // namespace
}  // namespace talvo::test
