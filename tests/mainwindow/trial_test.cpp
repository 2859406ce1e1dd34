// Faults found by using the main window as a person would: what is left on screen after a
// command that was refused.
#include <QLabel>
#include <QPushButton>

#include "store/weight_store.h"
#include "tests/support/app_fixture.h"
#include "ui/controls/num_edit.h"

namespace talvo::test {
namespace {

class TrialTest : public AppTest {
 protected:
  // A stored 2-3-1 case with learning rows for groups 1 and 2, data IDs 1..12.
  void SetUp() override {
    AppTest::SetUp();
    if (!db_) return;
    run("insert into Proj (ProjectID, CaseID, ProjectName, CaseName, InputNode, HLayer, H1node, "
        "OutputNode, LearnRatio, LearnLoop, Wini, Dataiddate, GroupIDstep) values (1, 1, 'p', "
        "'c', 2, 1, 3, 1, 0.1, 10, 0.5, '2016/01/01 00:00:00', 1)");
    for (int g = 1; g <= 2; ++g) {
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
  }

  // Weights of the case's network for the given group.
  void learn(int group) {
    TalvoEngine& e = dataModule_.engine;
    e.Nodes[0] = 2;
    e.HLayer = 1;
    e.Nodes[1] = 3;
    e.OutputNode = 1;
    e.applyShape();
    for (int k = 1; k <= 2; ++k)
      for (int j = 1; j <= 3; ++j) e.W(1, k, j) = 0.1L * k - 0.05L * j;
    for (int k = 1; k <= 3; ++k) e.V(k, 1) = 0.3L;
    ASSERT_TRUE(weightsave(dataModule_, 1, 1, group));
  }

  MainWindow& shown() {
    loginThroughWindow(1, "507193");
    MainWindow& w = main();
    w.nvproject->setValue(1);
    w.nvcase->setValue(1);
    w.readproj();
    return w;
  }
};

// A forecast refused at a group without weights (a stopped all-groups run leaves such groups)
// leaves no "dataid=… groupid=… 予測中" beside the forecast bar: the box told why it stopped, and
// the line must not say it is still forecasting. A finished forecast still says where it ended.
TEST_P(TrialTest, RefusedForecastLeavesNoForecastInProgress) {
  learn(1);
  MainWindow& w = shown();
  w.nvdataidpre->setValue(10);
  QTest::mouseClick(w.btforecast, Qt::LeftButton);
  ASSERT_EQ(dialogs_.asked.size(), 1);
  EXPECT_TRUE(dialogs_.asked[0].text.contains("GroupID=2")) << dialogs_.asked[0].text.toStdString();
  EXPECT_FALSE(w.lbforecast->text().contains("予測中")) << w.lbforecast->text().toStdString();
  EXPECT_TRUE(w.Panel4->isEnabled());

  learn(2);
  dialogs_.asked.clear();
  QTest::mouseClick(w.btforecast, Qt::LeftButton);
  EXPECT_TRUE(dialogs_.asked.isEmpty());
  EXPECT_EQ(w.lbforecast->text(), "dataid=10 groupid=2 予測終了。");
}

TALVO_INSTANTIATE_BACKENDS(TrialTest);

}  // namespace
}  // namespace talvo::test
