// The forecast commands of the main window: the button draws the chart with the user's shown
// flags kept, the step button moves the data ID by a day and forecasts again, and the data
// display draws a group's learning data; the result CSV goes to the file the user picks.
#include <QChart>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>

#include "store/weight_store.h"
#include "tests/support/app_fixture.h"
#include "ui/controls/talvo_chart.h"
#include "util/format.h"

namespace talvo::test {
namespace {

class ForecastWindowTest : public AppTest {
 protected:
  // A stored 2-3-1 case, learned for groups 1 and 2, with learning rows for data IDs 1..12;
  // data ID 1 is 2016-01-01.
  void SetUp() override {
    AppTest::SetUp();
    if (!db_) return;
    run("insert into Proj (ProjectID, CaseID, ProjectName, CaseName, InputNode, HLayer, H1node, "
        "OutputNode, LearnRatio, LearnLoop, Wini, Dataiddate, GroupIDstep) values (1, 1, 'p', "
        "'c', 2, 1, 3, 1, 0.1, 10, 0.5, '2016/01/01 00:00:00', 1)");
    TalvoEngine& e = dataModule_.engine;
    e.Nodes[0] = 2;
    e.HLayer = 1;
    e.Nodes[1] = 3;
    e.OutputNode = 1;
    e.applyShape();
    for (int g = 1; g <= 2; ++g) {
      for (int k = 1; k <= 2; ++k)
        for (int j = 1; j <= 3; ++j) e.W(1, k, j) = 0.1L * k - 0.05L * j * g;
      for (int k = 1; k <= 3; ++k) e.V(k, 1) = 0.3L;
      ASSERT_TRUE(weightsave(dataModule_, 1, 1, g));
      for (int d = 1; d <= 12; ++d) {
        run(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values "
                    "(1,%1,%2,0,%3,0.5)")
                .arg(g)
                .arg(d)
                .arg(d / 20.0));
        run(QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (1,%1,%2,0,0.6)")
                .arg(g)
                .arg(d));
      }
    }
    loginThroughWindow(1, "507193");
    MainWindow& w = main();
    w.nvproject->setValue(1);
    w.nvcase->setValue(1);
    w.readproj();
  }
};

TEST_P(ForecastWindowTest, ForecastDrawsTheChartAndKeepsTheShownFlags) {
  MainWindow& w = main();
  w.nvdataidpre->setValue(10);
  QTest::mouseClick(w.btforecast, Qt::LeftButton);
  EXPECT_TRUE(dialogs_.asked.isEmpty());
  ASSERT_EQ(w.Chart1->seriesCount(), 2);
  EXPECT_EQ(w.Chart1->seriesKind(0), TalvoChart::Kind::Bar);  // groups 1..2
  EXPECT_EQ(w.Chart1->seriesTitle(1), "Z1 実測データ  ");
  EXPECT_EQ(w.Chart1->titleLines(), QStringList{"予測と実測 "});
  EXPECT_EQ(w.Chart1->pointCount(0), 2);
  EXPECT_FALSE(w.Chart1->leftAxisAutomatic());
  EXPECT_TRUE(w.statusText(2).startsWith("RMS(正規化値)  Z1=")) << w.statusText(2).toStdString();
  // Every day measured 0.6: the naive forecast is exact here.
  EXPECT_TRUE(w.statusText(1).startsWith("Z1 MAPE 予測=")) << w.statusText(1).toStdString();
  EXPECT_TRUE(w.statusText(1).endsWith("% 単純予測=0%")) << w.statusText(1).toStdString();
  QString tip;
  for (const QLabel* panel : w.statusBar()->findChildren<QLabel*>())
    if (panel->text() == w.statusText(1)) tip = panel->toolTip();
  EXPECT_TRUE(tip.startsWith("予測精度(元の単位) Z1: 予測 MAE=")) << tip.toStdString();
  EXPECT_TRUE(tip.endsWith("単純予測(前Dataidの実測値) MAE=0 RMSE=0 MAPE=0% (2点)"))
      << tip.toStdString();
  EXPECT_EQ(w.lbforecast->text(), "dataid=10 groupid=2 予測終了。");
  EXPECT_TRUE(w.Panel4->isEnabled());
  EXPECT_EQ(number("select count(*) from NNR"), 2);

  // The user hides the measured series; the next forecast keeps it hidden.
  w.Chart1->setSeriesVisible(1, false);
  w.forecastdays->setCurrentIndex(2);
  QTest::mouseClick(w.btforecast, Qt::LeftButton);
  EXPECT_EQ(w.Chart1->pointCount(0), 6);
  EXPECT_TRUE(w.Chart1->seriesVisible(0));
  EXPECT_FALSE(w.Chart1->seriesVisible(1));
  // The axis says what its points count, in whole numbers.
  EXPECT_EQ(w.Chart1->bottomAxisTitle(), "GroupID順の番号（Dataid 10～12）");
  EXPECT_EQ(w.Chart1->bottomTickInterval(), 1);
}

TEST_P(ForecastWindowTest, ADoubleClickOnTheStartDateRecountsTheDataId) {
  MainWindow& w = main();
  w.Dt1->setDate(QDate(2016, 1, 10));
  w.nvdataidpre->setValue(3);  // typed over by the user
  QLineEdit* line = w.Dtstart->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  QTest::mouseDClick(line, Qt::LeftButton);
  EXPECT_EQ(w.nvdataidpre->value(), 10);
}

TEST_P(ForecastWindowTest, StepButtonsMoveTheDateAndForecastAgain) {
  MainWindow& w = main();
  EXPECT_EQ(w.lbdataidstart->text(), "Dataid(1)=");
  w.Dt1->setDate(QDate(2016, 1, 10));
  EXPECT_EQ(w.nvdataidpre->value(), 10);
  QTest::mouseClick(w.bup, Qt::LeftButton);
  EXPECT_EQ(w.Dt1->date(), QDate(2016, 1, 11));
  EXPECT_EQ(w.nvdataidpre->value(), 11);
  EXPECT_EQ(number("select count(*) from NNR where DataID = 11"), 2);
  QTest::mouseClick(w.btdown, Qt::LeftButton);
  EXPECT_EQ(w.nvdataidpre->value(), 10);
  EXPECT_EQ(number("select count(*) from NNR where DataID = 10"), 2);
  EXPECT_EQ(number("select count(*) from NNR"), 2);
}

TEST_P(ForecastWindowTest, DataDisplayDrawsTheGroupsSamples) {
  MainWindow& w = main();
  w.nVhour->setValue(2);
  run("insert into InNormalize (ProjectID, CaseID, InRange) values (1, 1, 0)");
  run("insert into OutNormalize (ProjectID, CaseID, OutRange) values (1, 1, 0)");
  QTest::mouseClick(w.btDb, Qt::LeftButton);
  ASSERT_EQ(w.Chart1->seriesCount(), 3);
  EXPECT_EQ(w.Chart1->seriesTitle(0), "Z1      ");
  EXPECT_EQ(w.Chart1->seriesTitle(2), "X2      ");
  EXPECT_EQ(w.Chart1->pointCount(2), 12);
  EXPECT_EQ(w.Chart1->point(1, 9).y(), 0.5);  // X1 of the tenth sample
  EXPECT_EQ(w.Chart1->point(1, 9).x(), 10);   // at its data ID
  EXPECT_EQ(w.lbsample->text(), "サンプル数=12");
  EXPECT_EQ(w.Chart1->bottomAxisTitle(), "dataid");
  EXPECT_EQ(w.Chart1->bottomMinimum(), 1);
  EXPECT_EQ(w.Chart1->bottomMaximum(), 12);
  EXPECT_EQ(w.Chart1->bottomTickInterval(), 2);
  // Each series in its own colour.
  QSet<QRgb> colours;
  for (QAbstractSeries* s : w.Chart1->chart()->series())
    colours.insert(qobject_cast<QLineSeries*>(s)->color().rgb());
  EXPECT_EQ(colours.size(), 3);

  w.nVhour->setValue(3);
  QTest::mouseClick(w.btDb, Qt::LeftButton);
  EXPECT_EQ(askedTexts(), QStringList{"プロジェクトID=1 グループID=3のデータが見つかりません。"});
}

// The result CSV: the case is checked first, then the user picks the file (the name proposed
// from the case), an existing one is replaced only when the user says so, and the user's
// encoding is written.
TEST_P(ForecastWindowTest, ResultCsvAsksBeforeOverwriting) {
  MainWindow& w = main();
  w.nvdataidpre->setValue(5);
  QTest::mouseClick(w.btforecast, Qt::LeftButton);
  ASSERT_EQ(number("select count(*) from NNR"), 2);
  const QString path = QDir(db_->dataDir()).filePath("exists.csv");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
  }
  dialogs_.textFiles = {TextSaveChoice{path, TextEncoding::Utf8}};
  dialogs_.answers = {MessageAnswer::No};
  QTest::mouseClick(w.btNNRcsv, Qt::LeftButton);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "keep");
  ASSERT_EQ(dialogs_.fileRequests.size(), 1);
  EXPECT_EQ(dialogs_.fileRequests[0].fileName, "プロジェクト=1 ケース=1予測");
  f.close();

  dialogs_.textFiles = {TextSaveChoice{path, TextEncoding::Utf8}};
  dialogs_.answers = {MessageAnswer::Yes, MessageAnswer::Ok};
  QTest::mouseClick(w.btNNRcsv, Qt::LeftButton);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(
      f.readAll().startsWith("\xEF\xBB\xBF"
                             "dataid,groupid,Z1,R1\r\n5,1,"));
  EXPECT_EQ(dialogs_.asked.last().text, "CSV出力が完了しました。");

  // No case: the warning, and no file is asked for.
  dialogs_.fileRequests.clear();
  w.nvcase->setValue(0);
  QTest::mouseClick(w.btNNRcsv, Qt::LeftButton);
  EXPECT_EQ(dialogs_.asked.last().text, "ケース番号が選択されていません。");
  EXPECT_TRUE(dialogs_.fileRequests.isEmpty());
}

TALVO_INSTANTIATE_BACKENDS(ForecastWindowTest);

}  // namespace
}  // namespace talvo::test
