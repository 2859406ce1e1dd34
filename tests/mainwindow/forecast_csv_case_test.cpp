// "CSV出力" of the main window with a second user on the same database: the file named for the
// shown case is written only from results that case made; otherwise the user is told whose
// results are stored, and no file is asked for or written.
#include <QDir>
#include <QFile>
#include <QPushButton>

#include "runs/forecast.h"
#include "store/weight_store.h"
#include "tests/support/app_fixture.h"
#include "util/format.h"

namespace talvo::test {
namespace {

class ForecastCsvCaseTest : public AppTest {
 protected:
  // Project 1 with cases 1 and 2 (2-3-1, weights differing by case), learned for groups 1 and
  // 2, learning rows for data IDs 1..6. User 2 is a second data module on the database.
  void SetUp() override {
    AppTest::SetUp();
    if (!db_) return;
    insertOperator(2, "111", "pass2", "鈴木");
    for (int c = 1; c <= 2; ++c)
      run(QString("insert into Proj (ProjectID, CaseID, ProjectName, CaseName, InputNode, HLayer, "
                  "H1node, OutputNode, LearnRatio, LearnLoop, Wini, Dataiddate, GroupIDstep) "
                  "values (1, %1, 'p', 'c%1', 2, 1, 3, 1, 0.1, 10, 0.5, '2016/01/01 00:00:00', 1)")
              .arg(c));
    testsupport::connectDataModule(other_, *db_);
    other_.login = LoginState{2, "鈴木", 1};
    for (DataModule* p : {&dataModule_, &other_}) {
      TalvoEngine& e = p->engine;
      e.Nodes[0] = 2;
      e.HLayer = 1;
      e.Nodes[1] = 3;
      e.OutputNode = 1;
      e.applyShape();
    }
    TalvoEngine& e = dataModule_.engine;
    for (int c = 1; c <= 2; ++c)
      for (int g = 1; g <= 2; ++g) {
        for (int k = 1; k <= 2; ++k)
          for (int j = 1; j <= 3; ++j) e.W(1, k, j) = 0.2L * k * c - 0.05L * j * g;
        for (int k = 1; k <= 3; ++k) e.V(k, 1) = 0.3L * c;
        ASSERT_TRUE(weightsave(dataModule_, 1, c, g));
      }
    for (int g = 1; g <= 2; ++g)
      for (int d = 1; d <= 6; ++d) {
        run(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values "
                    "(1,%1,%2,0,%3,0.5)")
                .arg(g)
                .arg(d)
                .arg(d / 20.0));
        run(QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (1,%1,%2,0,0.6)")
                .arg(g)
                .arg(d));
      }
    loginThroughWindow(1, "507193");
    MainWindow& w = main();
    w.nvproject->setValue(1);
    w.nvcase->setValue(1);
    w.readproj();
    w.nvdataidpre->setValue(3);
  }
  void TearDown() override {
    other_.connection.close();
    AppTest::TearDown();
  }

  // User 2 forecasts case 2 from data ID 3.
  void forecastCase2() {
    ForecastSettings s;
    s.project = 1;
    s.caseId = 2;
    s.groupStep = 1;
    s.dataidpre = 3;
    HeadlessForecastHost host;
    ASSERT_EQ(forecast(other_, s, host).status, ForecastOutcome::Status::Done);
  }
  QString path() const { return QDir(db_->dataDir()).filePath("case1.csv"); }
  // The stored forecast of data ID 3 as the CSV writes it: "3,group,Z1" for each group.
  QStringList stored() {
    QStringList lines;
    db::Query q(dataModule_.connection);
    q.setSql("select GroupID, Z1 from NNR where ProjectID = 1 and DataID = 3 order by GroupID");
    q.open();
    for (; !q.eof(); q.next())
      lines << "3," + num(q.asFloat("GroupID")) + "," + formatGeneral(q.asFloat("Z1"));
    q.close();
    return lines;
  }
  QStringList written() {
    QFile f(path());
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    for (const QString& l : QString::fromLatin1(f.readAll()).split("\r\n", Qt::SkipEmptyParts))
      lines << l.section(',', 0, 2);
    return lines.mid(1);
  }

  DataModule other_;
};

TEST_P(ForecastCsvCaseTest, AnotherCasesResultsAreRefusedAndTheShownCasesAreWritten) {
  MainWindow& w = main();
  // Nothing forecast yet: asked to forecast first.
  QTest::mouseClick(w.btNNRcsv, Qt::LeftButton);
  EXPECT_EQ(askedTexts(), QStringList{"プロジェクトID=1の予測結果がありません。ケース 1/1 "
                                      "で予測してから出力してください。"});
  EXPECT_TRUE(dialogs_.fileRequests.isEmpty());

  // User 2 forecasts case 1/2 while user 1 still shows case 1/1.
  forecastCase2();
  const QStringList case2 = stored();
  ASSERT_EQ(case2.size(), 2);
  dialogs_.asked.clear();
  dialogs_.textFiles = {TextSaveChoice{path(), TextEncoding::Ascii}};
  QTest::mouseClick(w.btNNRcsv, Qt::LeftButton);
  ASSERT_EQ(dialogs_.asked.size(), 1);
  const QString refusal = dialogs_.asked[0].text;
  EXPECT_TRUE(refusal.startsWith("予測結果はケース 1/2 (鈴木, ")) << refusal.toStdString();
  EXPECT_TRUE(refusal.endsWith(") の予測です。ケース 1/1 で予測してから出力してください。"))
      << refusal.toStdString();
  EXPECT_TRUE(dialogs_.fileRequests.isEmpty());
  EXPECT_FALSE(QFile::exists(path()));

  // User 1 forecasts the shown case: its results are written under its name.
  dialogs_.asked.clear();
  QTest::mouseClick(w.btforecast, Qt::LeftButton);
  const QStringList case1 = stored();
  ASSERT_EQ(case1.size(), 2);
  ASSERT_NE(case1, case2);
  dialogs_.answers = {MessageAnswer::Ok};
  QTest::mouseClick(w.btNNRcsv, Qt::LeftButton);
  EXPECT_EQ(askedTexts(), QStringList{"CSV出力が完了しました。"});
  ASSERT_EQ(dialogs_.fileRequests.size(), 1);
  EXPECT_EQ(dialogs_.fileRequests[0].fileName, "プロジェクト=1 ケース=1予測");
  EXPECT_EQ(written(), case1);
}

TALVO_INSTANTIATE_BACKENDS(ForecastCsvCaseTest);

}  // namespace
}  // namespace talvo::test
