// The forecast chart of the main window with intervals: bands around the forecast series over
// neighbouring points only, shown and hidden with it, and the coverage beside the error figures.
#include <QAreaSeries>
#include <QComboBox>
#include <QLineSeries>
#include <QPushButton>

#include "store/weight_store.h"
#include "tests/support/app_fixture.h"
#include "ui/controls/talvo_chart.h"
#include "util/format.h"

namespace talvo::test {
namespace {

class ForecastBandWindowTest : public AppTest {
 protected:
  // A stored 2-3-1 case, learned for groups 1 and 2, with learning rows for data IDs 1..12.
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
    w.nvdataidpre->setValue(10);
    w.forecastdays->setCurrentIndex(2);  // 3 data IDs: x 0..5, groups 1 and 2 in turn
  }

  void spread(int group, double rms) {
    run(QString("insert into NNSPREAD (ProjectID,CaseID,InGroupID,NodeID,Source,Points,Rms) "
                "values (1,1,%1,1,0,100,%2)")
            .arg(group)
            .arg(formatGeneral(rms)));
  }
};

TEST_P(ForecastBandWindowTest, IntervalsAreBandsAroundTheForecastSeries) {
  MainWindow& w = main();
  QTest::mouseClick(w.btforecast, Qt::LeftButton);
  ASSERT_TRUE(dialogs_.asked.isEmpty());
  EXPECT_EQ(w.Chart1->bandCount(), 0);
  EXPECT_FALSE(w.statusText(1).contains("区間内"));

  // Both groups: one 95% and one 80% band over all six points, the 80% one inside.
  spread(1, 0.05);
  spread(2, 0.05);
  QTest::mouseClick(w.btforecast, Qt::LeftButton);
  ASSERT_EQ(w.Chart1->bandCount(), 2);
  const QAreaSeries* wide = w.Chart1->bandArea(0);
  const QAreaSeries* narrow = w.Chart1->bandArea(1);
  ASSERT_EQ(wide->upperSeries()->count(), 6);
  ASSERT_EQ(narrow->upperSeries()->count(), 6);
  for (int i = 0; i < 6; ++i) {
    const double f = w.Chart1->point(0, i).y();
    EXPECT_EQ(narrow->upperSeries()->at(i).x(), w.Chart1->point(0, i).x());
    EXPECT_LT(wide->lowerSeries()->at(i).y(), narrow->lowerSeries()->at(i).y());
    EXPECT_LT(narrow->lowerSeries()->at(i).y(), f);
    EXPECT_LT(f, narrow->upperSeries()->at(i).y());
    EXPECT_LT(narrow->upperSeries()->at(i).y(), wide->upperSeries()->at(i).y());
  }
  EXPECT_LT(wide->color().alpha(), narrow->color().alpha());
  EXPECT_TRUE(w.statusText(1).contains(" 区間内 80%=")) << w.statusText(1).toStdString();

  // The user hides the forecast: its bands go with it, and stay hidden at the next forecast.
  w.Chart1->setSeriesVisible(0, false);
  EXPECT_FALSE(w.Chart1->bandArea(0)->isVisible());
  QTest::mouseClick(w.btforecast, Qt::LeftButton);
  ASSERT_EQ(w.Chart1->bandCount(), 2);
  EXPECT_FALSE(w.Chart1->seriesVisible(0));
  EXPECT_FALSE(w.Chart1->bandArea(0)->isVisible());
  EXPECT_FALSE(w.Chart1->bandArea(1)->isVisible());
  w.Chart1->setSeriesVisible(0, true);

  // Group 1 only: its points 0, 2 and 4 are not neighbours, so no band spans group 2's points;
  // each stands alone, a bar wide.
  run("delete from NNSPREAD where InGroupID = 2");
  QTest::mouseClick(w.btforecast, Qt::LeftButton);
  ASSERT_EQ(w.Chart1->bandCount(), 6);
  for (int b = 0; b < 6; ++b) {
    EXPECT_EQ(w.Chart1->bandSeries(b), 0);
    const QLineSeries* upper = w.Chart1->bandArea(b)->upperSeries();
    ASSERT_EQ(upper->count(), 2);
    const double centre = (upper->at(0).x() + upper->at(1).x()) / 2;
    EXPECT_EQ(static_cast<int>(centre) % 2, 0);
    EXPECT_LT(upper->at(1).x() - upper->at(0).x(), 1);
  }
}

TALVO_INSTANTIATE_BACKENDS(ForecastBandWindowTest);

}  // namespace
}  // namespace talvo::test
