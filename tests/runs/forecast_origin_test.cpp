// Forecast results are kept per project, so a second user's forecast of another case replaces
// them: the result CSV, named for the shown case, is written only from results that case made.
// Two users are two data modules on one database. On SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <functional>

#include "base/seams.h"
#include "datamodule/data_module.h"
#include "import/learning_import.h"
#include "runs/forecast.h"
#include "store/case_store.h"
#include "store/weight_store.h"
#include "tests/support/data_module_fixture.h"
#include "util/format.h"

namespace talvo::test {
namespace {

using Status = ForecastOutcome::Status;

class ForecastOriginTest : public testsupport::WindowDataModuleTest {
 protected:
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    if (!db_) return;
    dataModule_.startdir = db_->dataDir();
    dataModule_.login = LoginState{1, "佐藤", 1};
    testsupport::connectDataModule(other_, *db_);
    other_.startdir = db_->dataDir();
    other_.login = LoginState{2, "鈴木", 1};
    // Project 5, cases 1 and 2 with different weights: their forecasts differ.
    for (int c = 1; c <= 2; ++c)
      run(QString("insert into Proj (ProjectID,CaseID,ProjectName,CaseName) values (5,%1,'p','c')")
              .arg(c));
    for (int g = 1; g <= 2; ++g)
      for (int d = 10; d <= 12; ++d) {
        run(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values "
                    "(5,%1,%2,0,%3,1)")
                .arg(g)
                .arg(d)
                .arg(0.1 * g + 0.01 * d));
        run(QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (5,%1,%2,0,%3)")
                .arg(g)
                .arg(d)
                .arg(0.5 + 0.01 * d));
      }
    for (DataModule* p : {&dataModule_, &other_}) shape(p->engine);
    for (int c = 1; c <= 2; ++c)
      for (int g = 1; g <= 2; ++g) {
        setWeights(dataModule_.engine, c);
        ASSERT_TRUE(weightsave(dataModule_, 5, c, g));
      }
  }
  void TearDown() override {
    other_.connection.close();
    WindowDataModuleTest::TearDown();
  }

  static void shape(TalvoEngine& e) {
    e.Nodes[0] = 2;
    e.HLayer = 1;
    e.Nodes[1] = 3;
    e.Act[1] = kSigmoid;
    e.ofunc = kSigmoid;
    e.OutputNode = 1;
    e.applyShape();
    for (size_t k = 1; k <= 10; ++k) {
      e.XA[k] = 1;
      e.ZA[k] = 1;
    }
  }
  static void setWeights(TalvoEngine& e, int caseId) {
    for (int k = 1; k <= 2; ++k)
      for (int j = 1; j <= 3; ++j) e.W(1, k, j) = 0.3L * k * caseId - 0.2L * j;
    for (int j = 1; j <= 3; ++j) e.C(1, j) = 0.05L * j;
    for (int k = 1; k <= 3; ++k) e.V(k, 1) = 0.4L * k - 0.5L * caseId;
    e.D(1) = 0.1L;
  }

  static ForecastSettings settingsOf(int caseId, const QString& csv = QString()) {
    ForecastSettings s;
    s.project = 5;
    s.caseId = caseId;
    s.groupStep = 1;
    s.dataidpre = 10;
    s.periods = 2;
    s.csvFile = csv;
    return s;
  }
  Status forecastBy(DataModule& p, int caseId) {
    HeadlessForecastHost host;
    return forecast(p, settingsOf(caseId), host).status;
  }
  QString csvPath() const { return QDir(db_->dataDir()).filePath("case1.csv"); }
  QString csvText() const {
    QFile f(csvPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
  }
  // The CSV lines the stored results give: "dataid,groupid,Z1" of every row, in order.
  QStringList storedLines() {
    QStringList lines;
    db::Query q(dataModule_.connection);
    q.setSql("select DataID, GroupID, Z1 from NNR where ProjectID = 5 order by DataID, GroupID");
    q.open();
    for (; !q.eof(); q.next())
      lines << num(q.asFloat("DataID")) + "," + num(q.asFloat("GroupID")) + "," +
                   formatGeneral(q.asFloat("Z1"));
    q.close();
    return lines;
  }
  QStringList csvLines() {
    QStringList lines;
    for (const QString& l : csvText().split("\r\n", Qt::SkipEmptyParts).mid(1))
      lines << l.section(',', 0, 2);
    return lines;
  }
  int recordRows() { return scalar("select count(*) from NNRCASE where ProjectID = 5").toInt(); }

  DataModule other_;
};

// User 2 forecasts case 5/2 while user 1 still shows case 5/1: user 1's CSV is refused, names
// who made the results, and writes nothing; after user 1's own forecast it is written with
// case 1's values.
TEST_P(ForecastOriginTest, AnotherUsersForecastOfAnotherCaseIsNotWrittenUnderThisCase) {
  ASSERT_EQ(forecastBy(dataModule_, 1), Status::Done);
  const QStringList case1 = storedLines();
  ASSERT_EQ(case1.size(), 4);
  ASSERT_EQ(forecastBy(other_, 2), Status::Done);
  const QStringList case2 = storedLines();
  ASSERT_NE(case1, case2);

  const std::optional<ForecastOrigin> o = forecastOrigin(dataModule_, 5);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->caseId, 2);
  EXPECT_EQ(o->dataId, 10);
  EXPECT_EQ(o->periods, 2);
  EXPECT_EQ(o->operatorId, 2);
  EXPECT_EQ(o->operatorName, "鈴木");
  EXPECT_LE(std::llabs(o->time.secsTo(QDateTime::currentDateTime())), 120);

  for (bool commandLine : {true, false}) {
    SCOPED_TRACE(commandLine ? "command line" : "window");
    commandLineMode(commandLine);
    dataModule_.cmderror.clear();
    dialogs_.asked.clear();
    EXPECT_FALSE(forecastCsvAllowed(dataModule_, settingsOf(1)));
    EXPECT_FALSE(forecastCsv(dataModule_, settingsOf(1, csvPath())));
    EXPECT_FALSE(QFile::exists(csvPath()));
    const QString said = commandLine ? dataModule_.cmderror : askedTexts().value(0);
    EXPECT_TRUE(said.startsWith((commandLine ? "EA04 " : "") +
                                QString("予測結果はケース 5/2 (鈴木, ") + timeStamp(o->time) +
                                ") の予測です。ケース 5/1 で予測してから出力してください。"))
        << said.toStdString();
  }
  commandLineMode(false);
  // The case that made them writes them.
  dialogs_.asked.clear();
  ASSERT_TRUE(forecastCsv(other_, settingsOf(2, csvPath())));
  EXPECT_EQ(csvLines(), case2);
  QFile::remove(csvPath());

  ASSERT_EQ(forecastBy(dataModule_, 1), Status::Done);
  ASSERT_TRUE(forecastCsv(dataModule_, settingsOf(1, csvPath())));
  EXPECT_EQ(csvLines(), case1);
  EXPECT_EQ(forecastOrigin(other_, 5)->operatorName, "佐藤");
}

// A forecast that stores nothing leaves the earlier results, and so the record of their case:
// the results and their record are replaced together or not at all.
TEST_P(ForecastOriginTest, AForecastThatStoresNothingLeavesTheResultsAndTheirRecord) {
  ASSERT_EQ(forecastBy(other_, 2), Status::Done);
  const QStringList case2 = storedLines();
  dataModule_.cmdmode = true;
  run("delete from NNW where ProjectID = 5 and CaseID = 1");
  EXPECT_EQ(forecastBy(dataModule_, 1), Status::NotLearned);
  EXPECT_EQ(forecastOrigin(dataModule_, 5)->caseId, 2);
  EXPECT_EQ(recordRows(), 1);
  EXPECT_EQ(storedLines(), case2);

  // Learned again, but the record cannot be written: neither are the results.
  setWeights(dataModule_.engine, 1);
  for (int g = 1; g <= 2; ++g) ASSERT_TRUE(weightsave(dataModule_, 5, 1, g));
  run("drop table NNRCASE");
  EXPECT_EQ(forecastBy(dataModule_, 1), Status::NotStored);
  EXPECT_EQ(storedLines(), case2);
  EXPECT_EQ(dataModule_.connection.transactionCount(), 0);
}

// No record: no forecast yet, or rows an older version stored that nobody can attribute.
TEST_P(ForecastOriginTest, ResultsOfNoRecordedCaseAreRefused) {
  struct Row {
    const char* name;
    QString rows;
    QString error;
  };
  const Row rows[] = {
      {"no forecast yet", "",
       "EA05 プロジェクトID=5の予測結果がありません。ケース 5/1 で予測してから出力してください。"},
      {"results of an older version",
       "insert into NNR (ProjectID,GroupID,DataID,Range,Z1) values (5,1,10,0,0.5)",
       "EA05 プロジェクトID=5の予測結果はどのケースの予測か分かりません。ケース 5/1 "
       "で予測してから出力してください。"},
  };
  commandLineMode(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.rows.isEmpty()) run(row.rows);
    dataModule_.cmderror.clear();
    EXPECT_FALSE(forecastCsv(dataModule_, settingsOf(1, csvPath())));
    EXPECT_EQ(dataModule_.cmderror, row.error);
    EXPECT_FALSE(QFile::exists(csvPath()));
  }
}

// Results of the right case but of other data IDs give no line: the CSV is refused instead of
// a file of headers only reported as written.
TEST_P(ForecastOriginTest, ResultsOfOtherDataIdsAreRefused) {
  ASSERT_EQ(forecastBy(dataModule_, 1), Status::Done);
  commandLineMode(true);
  ForecastSettings s = settingsOf(1, csvPath());
  s.dataidpre = 40;
  dataModule_.cmderror.clear();
  EXPECT_FALSE(forecastCsv(dataModule_, s));
  EXPECT_EQ(dataModule_.cmderror,
            "EA06 データID 40 から 2 周期の予測結果がありません(予測済みはデータID 10 から 2 "
            "周期)。予測してから出力してください。");
  EXPECT_FALSE(QFile::exists(csvPath()));
  // One forecast period of the two is enough to write what there is.
  s.dataidpre = 11;
  ASSERT_TRUE(forecastCsv(dataModule_, s));
  EXPECT_EQ(csvLines().size(), 2);
}

// Whatever empties a project's results clears the record with them: a CSV after it asks for a
// forecast instead of naming a case whose results are gone.
TEST_P(ForecastOriginTest, WhatEmptiesTheResultsClearsTheRecord) {
  const QString learning = QDir(db_->dataDir()).filePath("learning.csv");
  {
    QFile f(learning);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("DATAID,GROUPID,X1,X2,Z1\r\n10,1,0.2,1,0.6\r\n11,1,0.3,1,0.7\r\n");
  }
  struct Row {
    const char* name;
    std::function<void()> empty;
  };
  const Row rows[] = {
      {"learning data imported",
       [&] {
         HeadlessForecastHost host;
         EXPECT_EQ(importLearningCsv(dataModule_, learning, 5, host).status,
                   ImportOutcome::Status::Imported);
       }},
      {"the project's last case deleted",
       [this] {
         EXPECT_TRUE(talvodel(dataModule_, 5, 2));
         EXPECT_EQ(recordRows(), 1);  // case 1 is left: the project and its results stay
         EXPECT_TRUE(talvodel(dataModule_, 5, 1));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(forecastBy(dataModule_, 1), Status::Done);
    ASSERT_EQ(recordRows(), 1);
    row.empty();
    EXPECT_EQ(scalar("select count(*) from NNR where ProjectID = 5").toInt(), 0);
    EXPECT_EQ(recordRows(), 0);
    EXPECT_FALSE(forecastOrigin(dataModule_, 5));
  }
}

TALVO_INSTANTIATE_BACKENDS(ForecastOriginTest);

}  // namespace
}  // namespace talvo::test
