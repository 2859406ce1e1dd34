// What the charts and labels of the main window and the viewer say: the data IDs a forecast or
// the viewer drew, the item names in the legends, round ticks, inputs below 0 on the viewer's axis,
// the error figure's units, and the date of a data ID in a project without data.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <cmath>

#include "runs/training_run.h"
#include "store/weight_store.h"
#include "tests/support/app_fixture.h"
#include "ui/controls/talvo_chart.h"
#include "util/format.h"

namespace talvo::test {
namespace {

// 1, 2 or 5 times a power of ten.
bool roundStep(double step) {
  if (!(step > 0)) return false;
  const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (std::abs(mantissa - m) < 1e-9) return true;
  return false;
}

// The left axis ends on round ticks and holds every point drawn.
void expectRoundLeftAxis(const TalvoChart& chart) {
  const double step = chart.leftTickInterval();
  EXPECT_TRUE(roundStep(step)) << step;
  for (double end : {chart.leftMinimum(), chart.leftMaximum()})
    EXPECT_NEAR(end / step, std::round(end / step), 1e-9) << end << " on steps of " << step;
  for (int s = 0; s < chart.seriesCount(); ++s)
    for (int n = 0; n < chart.pointCount(s); ++n) {
      EXPECT_GE(chart.point(s, n).y(), chart.leftMinimum());
      EXPECT_LE(chart.point(s, n).y(), chart.leftMaximum());
    }
}

class FiguresTest : public AppTest {
 protected:
  // Project 1, case 1: a learned 2-3-1 network for groups 1..4, learning rows for data IDs
  // 36..40 only; input 1 is a temperature named "Temp" that goes below 0, input 2 has no name,
  // the output is "Power" in MW (a = 0.001).
  void SetUp() override {
    AppTest::SetUp();
    if (!db_) return;
    run("insert into Proj (ProjectID, CaseID, ProjectName, CaseName, InputNode, HLayer, H1node, "
        "OutputNode, LearnRatio, LearnLoop, Wini, Dataiddate, GroupIDstep) values (1, 1, 'p', "
        "'c', 2, 1, 3, 1, 0.1, 10, 0.5, '2024/01/01 00:00:00', 1)");
    run("insert into InNormalize (ProjectID, CaseID, InRange, X1a, X1b, X2a, X2b, X1name, "
        "X2name) values (1, 1, 0, 0.05, 0.2, 1, 0, 'Temp', '')");
    run("insert into OutNormalize (ProjectID, CaseID, OutRange, Z1a, Z1b, Z1name) values "
        "(1, 1, 0, 0.001, 0, 'Power')");
    TalvoEngine& e = dataModule_.engine;
    e.Nodes[0] = 2;
    e.HLayer = 1;
    e.Nodes[1] = 3;
    e.OutputNode = 1;
    e.applyShape();
    for (int g = 1; g <= 4; ++g) {
      for (int k = 1; k <= 2; ++k)
        for (int j = 1; j <= 3; ++j) e.W(1, k, j) = 0.3L * k - 0.1L * j * g;
      for (int k = 1; k <= 3; ++k) e.V(k, 1) = 0.4L;
      ASSERT_TRUE(weightsave(dataModule_, 1, 1, g));
      for (int d = 36; d <= 40; ++d) {
        run(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values "
                    "(1,%1,%2,0,%3,0.5)")
                .arg(g)
                .arg(d)
                .arg(-3.5 + (d - 36) * 4.5 + g * 0.5));
        run(QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (1,%1,%2,0,%3)")
                .arg(g)
                .arg(d)
                .arg(500 + 10 * d + g * 3.7));
      }
    }
    loginThroughWindow(1, "507193");
    MainWindow& w = main();
    w.nvproject->setValue(1);
    w.nvcase->setValue(1);
    w.readproj();
  }
};

TEST_P(FiguresTest, AForecastNamesTheDataIdsItDrewAndItsItemsOnRoundTicks) {
  MainWindow& w = main();
  w.nvdataidpre->setValue(38);
  w.forecastdays->setCurrentIndex(9);  // ten cycles asked, 38..40 exist
  QTest::mouseClick(w.btforecast, Qt::LeftButton);
  EXPECT_TRUE(dialogs_.asked.isEmpty());
  ASSERT_EQ(w.Chart1->seriesCount(), 2);
  EXPECT_EQ(w.Chart1->bottomAxisTitle(), "GroupID順の番号（Dataid 38～40）");
  EXPECT_EQ(w.Chart1->seriesTitle(0), "Power 予測データ  ");
  EXPECT_EQ(w.Chart1->seriesTitle(1), "Power 実測データ  ");
  EXPECT_EQ(w.Chart1->pointCount(1), 12);
  // The fixed axis from 0 to the largest value, on round ticks.
  EXPECT_EQ(w.Chart1->leftMinimum(), 0);
  expectRoundLeftAxis(*w.Chart1);
  // The RMS is of normalized values; the yardstick beside it is in MW.
  EXPECT_TRUE(w.statusText(2).startsWith("RMS(正規化値)  Z1=")) << w.statusText(2).toStdString();
  EXPECT_TRUE(w.statusText(1).startsWith("Z1 MAPE 予測=")) << w.statusText(1).toStdString();

  // A gap among the data IDs drawn is named as one.
  run("delete from NNI where DataID = 39");
  w.nvdataidpre->setValue(38);
  QTest::mouseClick(w.btforecast, Qt::LeftButton);
  EXPECT_EQ(w.Chart1->bottomAxisTitle(), "GroupID順の番号（Dataid 38, 40）");
}

TEST_P(FiguresTest, LegendsCarryTheItemNamesAndTheViewerShowsInputsBelowZero) {
  MainWindow& w = main();
  w.nVhour->setValue(2);
  QTest::mouseClick(w.btDb, Qt::LeftButton);
  EXPECT_EQ(w.Chart1->seriesTitle(0), "Power      ");
  EXPECT_EQ(w.Chart1->seriesTitle(1), "Temp      ");
  EXPECT_EQ(w.Chart1->seriesTitle(2), "X2      ");  // no name: its number
  expectRoundLeftAxis(*w.Chart1);

  InputDataViewer& viewer = windows().ginF;
  w.nvdataidpre->setValue(36);
  w.forecastdays->setCurrentIndex(9);  // 36..45 asked, 36..40 exist
  QTest::mouseClick(w.cbInputDisp, Qt::LeftButton);
  ASSERT_TRUE(viewer.isVisible());
  ASSERT_EQ(viewer.Chart1->seriesCount(), 2);
  EXPECT_EQ(viewer.Chart1->bottomAxisTitle(), "GroupID順の番号（Dataid 36～40）");
  EXPECT_EQ(viewer.Chart1->pointCount(0), 5 * 4);  // no zeros for the data IDs past the last
  EXPECT_EQ(viewer.Chart1->seriesTitle(0), "Temp データ  ");
  EXPECT_EQ(viewer.Chart1->seriesTitle(1), "X2 データ  ");
  // Data ID 36 is below 0 in every group; the axis covers the project's inputs, -3 .. 16.5.
  EXPECT_LT(viewer.Chart1->point(0, 0).y(), 0);
  EXPECT_EQ(viewer.Chart1->leftMinimum(), -5);
  EXPECT_EQ(viewer.Chart1->leftMaximum(), 20);
  expectRoundLeftAxis(*viewer.Chart1);
  QTest::mouseClick(w.cbInputDisp, Qt::LeftButton);
  EXPECT_FALSE(viewer.isVisible());
}

// The learning chart's teacher series take the output's name too, after its exclusions.
TEST_P(FiguresTest, TheLearningChartNamesItsTeacherData) {
  TalvoEngine& e = dataModule_.engine;
  e.resetNormalization();
  e.OutputNode = 2;
  e.ZExclude[1] = 1;
  e.ZName[1] = "Excluded";
  e.ZName[2] = "Power";
  EXPECT_EQ(errorChart(e).seriesTitles,
            (QStringList{"誤差  ", "教師データPower  ", "教師データZ2  "}));
}

// Without learning data the project has no smallest data ID; its start date is the date of the
// first data ID of the learning range (else of data ID 1), and a date picked goes back to the
// same data ID.
TEST_P(FiguresTest, AProjectWithoutDataDatesItsDataIdsFromTheLearningRange) {
  const struct {
    const char* name;
    const char* startDate;
    int dataid1;
    bool data;  // learning rows for data IDs 8..10
    const char* caption;
  } rows[] = {
      {"learning range from 8, start date of data ID 8", "2024/01/08", 8, false, "Dataid(8)="},
      {"no learning range, start date of data ID 1", "2024/01/01", 0, false, "Dataid(1)="},
      {"learning data from 8 decides over the range", "2024/01/08", 1, true, "Dataid(8)="},
  };
  MainWindow& w = main();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    run("delete from Proj where ProjectID = 2");
    run("delete from NNI where ProjectID = 2");
    run(QString("insert into Proj (ProjectID, CaseID, ProjectName, CaseName, InputNode, HLayer, "
                "H1node, OutputNode, LearnRatio, LearnLoop, Wini, Dataiddate, Dataid1, Dataid2, "
                "Dataidini) values (2, 1, 'p', 'c', 2, 1, 3, 1, 0.1, 10, 0.5, '%1 00:00:00', %2, "
                "42, 42)")
            .arg(r.startDate)
            .arg(r.dataid1));
    if (r.data)
      for (int d = 8; d <= 10; ++d)
        run(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (2,1,%1,0,1)")
                .arg(d));
    w.nvproject->setValue(1);  // away and back: the case is read afresh
    w.readproj();
    w.nvproject->setValue(2);
    w.nvcase->setValue(1);
    w.readproj();
    EXPECT_EQ(w.lbdataidstart->text(), r.caption);
    EXPECT_EQ(w.nvdataidpre->value(), 42);
    EXPECT_EQ(w.Dt1->date().toString(Qt::ISODate), "2024-02-11");  // 41 days after 01/01
    w.Dt1->setDate(QDate(2024, 2, 12));
    EXPECT_EQ(w.nvdataidpre->value(), 43);
  }
}

TALVO_INSTANTIATE_BACKENDS(FiguresTest);

}  // namespace
}  // namespace talvo::test
