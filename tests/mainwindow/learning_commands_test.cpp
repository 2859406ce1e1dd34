// The window's side of the learning commands: its fields go into the run and what the run hands
// back reaches its fields, labels and chart; the stop box and the guard against a second command.
// The runs themselves are tested on the headless host (tests/runs).
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>

#include "tests/support/app_fixture.h"
#include "tests/support/learning_rows.h"
#include "ui/controls/talvo_chart.h"
#include "util/format.h"

namespace talvo::test {
namespace {

class LearningCommandsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!db_ || HasFatalFailure()) return;
    loginThroughWindow(1, "507193");
  }

  QString lastMessage() const {
    return dialogs_.asked.isEmpty() ? QString() : dialogs_.asked.last().text;
  }
};

TEST_P(LearningCommandsTest, OneGroupButtonLearnsTheShownGroupWithTheFieldsAndDrawsTheChart) {
  insertSamples(dataModule_, 1, 7, 30);
  run("insert into ProjGrp (projectid, CaseID, GroupID, Wini, LearnRatio) values "
      "(1,1,7,0.25,0.02)");
  setLearningFields(7, 30, 50);
  MainWindow& w = main();
  w.Nvbatch->setValue(7);
  w.NvGstep->setValue(0);
  // Per-group values: the group's row comes into the fields.
  w.cbProjGrp->setCurrentIndex(1);
  w.cbProjGrpChange();
  EXPECT_EQ(dataModule_.engine.Grpset, 1);
  EXPECT_EQ(w.nveata->value(), 0.02);
  EXPECT_EQ(w.nveini->value(), 0.25);

  QTest::mouseClick(w.btCalc, Qt::LeftButton);
  ASSERT_FALSE(w.runOutcome.trainingFailed) << lastMessage().toStdString();
  EXPECT_TRUE(dialogs_.asked.isEmpty());
  EXPECT_EQ(dataModule_.engine.GroupID, 7);
  EXPECT_EQ(static_cast<double>(dataModule_.engine.LearnRatio), 0.02);
  EXPECT_EQ(static_cast<double>(dataModule_.engine.Wini), 0.25);
  // What the run corrected is shown.
  EXPECT_EQ(w.Nvbatch->value(), 30);
  EXPECT_FALSE(w.Nvbatch->isEnabled());
  EXPECT_EQ(w.NvGstep->value(), 1);
  EXPECT_TRUE(w.btCalc->isEnabled());
  // The texts of the run.
  EXPECT_EQ(w.lb1sec->text(), "学習回数=50");
  EXPECT_EQ(w.lbsample->text(), "サンプル数 =  30");
  EXPECT_EQ(w.lb0->text(), "誤差平均=" + formatGeneral(w.runOutcome.lastAvgError));
  EXPECT_TRUE(w.lbelapsed->text().startsWith("経過時間="));
  EXPECT_EQ(w.lBtotaltime->text(), "");  // the walk's total: not this run's
  EXPECT_EQ(w.lbforecast->text(), "----");
  EXPECT_EQ(w.statusText(2), "");
  // The chart on the graph page: the error of every loop and the teacher data.
  EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet1);
  ASSERT_EQ(w.Chart1->seriesCount(), 2);
  EXPECT_EQ(w.Chart1->pointCount(0), 50);
  EXPECT_EQ(w.Chart1->pointCount(1), 30);
  EXPECT_DOUBLE_EQ(w.Chart1->point(1, 4).y(),
                   scalar("select Z1 from NNO where GroupID = 7 and DataID = 5").toDouble());
  EXPECT_EQ(w.Chart1->titleLines(), QStringList{"GroupID= 7の教師データと学習誤差"});
  EXPECT_FALSE(w.Chart1->leftAxisAutomatic());
  // Loops along the bottom, the teacher's samples on an axis of their own above.
  EXPECT_EQ(w.Chart1->bottomMinimum(), 1);
  EXPECT_EQ(w.Chart1->bottomMaximum(), 50);
  EXPECT_TRUE(w.Chart1->seriesOnTopAxis(1));
  EXPECT_EQ(w.Chart1->topMaximum(), 30);
  EXPECT_EQ(w.Chart1->topAxisTitle(), "教師データのサンプル番号");
  // The learning stored the settings it ran with.
  EXPECT_EQ(number("select LearnLoop from Proj where ProjectID = 1 and CaseID = 1"), 50);
  EXPECT_EQ(number("select H1node from Proj where ProjectID = 1 and CaseID = 1"), 3);
  EXPECT_FALSE(w.caseEdited());

  // Cross-entropy leaves the error axis free.
  w.cberrorcalc->setCurrentIndex(kCrossEntropy);
  QTest::mouseClick(w.btCalc, Qt::LeftButton);
  ASSERT_FALSE(w.runOutcome.trainingFailed) << lastMessage().toStdString();
  EXPECT_TRUE(w.Chart1->leftAxisAutomatic());
}

TEST_P(LearningCommandsTest, UpdateButtonAsksThenStoresRandomValuesUnderGroupZeroPerProject) {
  setLearningFields(14, 30, 40);
  MainWindow& w = main();
  w.cbrandom1->setCurrentIndex(kUniform);
  w.cbrandom1Change();
  EXPECT_EQ(w.nveini->value(), 0.5);
  EXPECT_FALSE(w.nveini->isEnabled());
  EXPECT_TRUE(w.btrandom->isEnabled());

  dialogs_.answers = {MessageAnswer::No};
  QTest::mouseClick(w.btrandom, Qt::LeftButton);
  ASSERT_EQ(dialogs_.asked.size(), 1);
  EXPECT_EQ(dialogs_.asked[0].text,
            "ランダム設定重み係数初期値を設定します、既存設定値を上書きします。");
  EXPECT_EQ(dialogs_.asked[0].buttons, MessageButtons::YesNo);
  EXPECT_EQ(scalar("select count(*) from NNDRAN").toInt(), 0);

  dialogs_.answers = {MessageAnswer::Yes};
  QTest::mouseClick(w.btrandom, Qt::LeftButton);
  EXPECT_EQ(lastMessage(), "プロジェクトID=1 ケースID=1 の重み係数初期値をランダム設定しました。");
  EXPECT_EQ(dialogs_.asked.last().kind, MessageKind::Information);
  EXPECT_EQ(scalar("select count(*) from NNDRAN where InGroupID = 0").toInt(), 1);
  EXPECT_EQ(scalar("select count(*) from NNDRAN where InGroupID = 14").toInt(), 0);
}

TEST_P(LearningCommandsTest, TheStopBoxEndsTheWalkAndALearningClickDuringItIsIgnored) {
  for (int g = 1; g <= 4; ++g) insertSamples(dataModule_, 1, g, 4);
  setLearningFields(1, 4, 3);
  MainWindow& w = main();
  w.cbAuto->setChecked(true);  // per-project values: the walk unchecks it
  bool clicked = false;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (w.nVhour->value() != 2 || clicked) return;
    clicked = true;
    w.cbstop->click();  // as the user ticks it
    // A second run would clear the stop box as it starts.
    w.btCalc->click();
  });
  tick.start(0);
  QTest::mouseClick(w.bt24h, Qt::LeftButton);
  tick.stop();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(storedGroups(dataModule_), (std::vector<int>{1, 2}));
  EXPECT_FALSE(w.cbstop->isChecked());
  EXPECT_FALSE(w.cbAuto->isChecked());
  EXPECT_TRUE(w.bt24h->isEnabled());
  EXPECT_EQ(w.nVhour->value(), 2);
  EXPECT_TRUE(w.lBtotaltime->text().startsWith("経過時間="));
}

TEST_P(LearningCommandsTest, TheAdjustmentShowsItsStepsLocksItsFieldsAndStopsOnTheBox) {
  insertSamples(dataModule_, 1, 5, 12);
  setLearningFields(5, 12, 20);
  MainWindow& w = main();
  w.nveata->setValue(0.001);
  w.cbProjGrp->setCurrentIndex(1);
  w.cbAuto->setChecked(true);
  QStringList seen;
  bool locked = false, stopped = false;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const QString panel = w.statusText(1);
    if (seen.isEmpty() || seen.last() != panel) seen << panel;
    if (!w.nveata->isEnabled() && !w.nveini->isEnabled() && !w.cbAuto->isEnabled() &&
        !w.cbProjGrp->isEnabled())
      locked = true;
    if (!stopped && panel.startsWith("学習係数初期値自動調整=2/3 回目")) {
      stopped = true;
      w.cbstop->click();
    }
  });
  tick.start(0);
  QTest::mouseClick(w.btCalc, Qt::LeftButton);
  tick.stop();
  ASSERT_FALSE(w.runOutcome.trainingFailed) << lastMessage().toStdString();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(locked);
  // The trial, the search step and the best error so far, on the adjustment's panel.
  EXPECT_FALSE(
      seen.filter(QRegularExpression("^学習係数初期値自動調整=1/3 回目  学習率探索 [2-9]回目 "
                                     ".* 最小誤差=0\\."))
          .isEmpty())
      << seen.join(" | ").toStdString();
  EXPECT_TRUE(seen.filter("3/3").isEmpty());
  EXPECT_EQ(w.statusText(1), "自動調整正常終了");
  EXPECT_FALSE(w.cbAuto->isChecked());
  for (QWidget* field : std::initializer_list<QWidget*>{w.nveata, w.nveini, w.cbAuto, w.cbProjGrp})
    EXPECT_TRUE(field->isEnabled()) << field->objectName().toStdString();
  // The final run stored the values the fields show for the group.
  const auto row = rows("select Wini, LearnRatio from ProjGrp where GroupID = 5");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_NEAR(row[0][0].toDouble(), w.nveini->value(), 1e-15);
  EXPECT_NEAR(row[0][1].toDouble(), w.nveata->value(), 1e-15);
}

TALVO_INSTANTIATE_BACKENDS(LearningCommandsTest);

}  // namespace
}  // namespace talvo::test
