// Learning while the window stays usable: one group learns on a worker thread, the window handles
// clicks meanwhile, takes none that would conflict, and the stop box ends the loops and keeps
// what they learned; a stopped walk names the groups the forecast still refuses; the status
// texts and times belong to the command that ran last.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include "tests/support/app_fixture.h"
#include "tests/support/learning_rows.h"
#include "ui/controls/talvo_chart.h"
#include "util/format.h"

namespace talvo::test {
namespace {

class LearningThreadTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!db_ || HasFatalFailure()) return;
    loginThroughWindow(1, "507193");
  }

  QStringList messages() const {
    QStringList texts;
    for (const auto& m : dialogs_.asked) texts << m.text;
    return texts;
  }
};

TEST_P(LearningThreadTest, OneGroupLearnsWhileTheWindowTakesClicksAndTheStopKeepsTheLoopsDone) {
  // Loops long enough that the stop comes long before the 5000th.
  insertSamples(dataModule_, 1, 3, 600);
  setLearningFields(3, 600, 5000, 100);
  MainWindow& w = main();

  int ticks = 0, pointsWhileLearning = 0;
  bool stopped = false, locked = true, closeRefused = false;
  QStringList lb1secWhileLearning;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (w.btCalc->isEnabled() || stopped) return;  // not learning yet, or done with it
    ++ticks;
    // Whatever would read or change the case, its data or its weights is off.
    for (QWidget* c : std::initializer_list<QWidget*>{w.btsave, w.btdel, w.btcase, w.nvproject,
                                                      w.nvcase, w.bt24h, w.btforecast, w.btCSVread,
                                                      w.btif, w.nvL[0], w.nvclp, w.nveata})
      if (c->isEnabled()) locked = false;
    if (w.actImport->isEnabled() || !w.cbstop->isEnabled()) locked = false;
    // A second run would start over the first.
    w.btCalc->click();
    w.bt24h->click();
    if (!closeRefused) closeRefused = !w.close() && w.isVisible();
    lb1secWhileLearning << w.lb1sec->text();
    if (w.Chart1->seriesCount() > 0 && w.Chart1->pointCount(0) > 0) {
      pointsWhileLearning = w.Chart1->pointCount(0);
      stopped = true;
      QTest::mouseClick(w.cbstop, Qt::LeftButton);
    }
  });
  w.show();
  tick.start(0);
  QTest::mouseClick(w.btCalc, Qt::LeftButton);
  tick.stop();

  ASSERT_TRUE(stopped) << "no error point came while the group learned";
  EXPECT_GT(ticks, 1);
  EXPECT_TRUE(locked);
  EXPECT_TRUE(closeRefused);
  EXPECT_EQ(messages().filter("学習中です。stopで学習を停止してから閉じてください。").size(), 1);
  EXPECT_FALSE(lb1secWhileLearning.filter(QRegularExpression("^学習回数=\\d+$")).isEmpty());

  // The run ended at the loop after the stop, long before its last one.
  const RunOutcome& r = w.runOutcome;
  ASSERT_FALSE(r.trainingFailed) << messages().join(" | ").toStdString();
  EXPECT_TRUE(r.stopped);
  EXPECT_GE(r.loopsDone, pointsWhileLearning);
  EXPECT_LT(r.loopsDone, 5000);
  EXPECT_EQ(w.statusText(1),
            "停止: " + QString::number(r.loopsDone) + "/5000ループまでの学習係数を保存しました");
  EXPECT_EQ(w.lb1sec->text(), "学習回数=" + QString::number(r.loopsDone));
  EXPECT_EQ(w.Chart1->pointCount(0), r.loopsDone);
  EXPECT_FALSE(w.cbstop->isChecked());
  // Only the close box spoke; the stop is no error.
  EXPECT_EQ(dialogs_.asked.size(), 1);

  // What the loops learned is stored whole, and the case with the settings it ran with.
  EXPECT_EQ(storedGroups(dataModule_), std::vector<int>{3});
  EXPECT_EQ(number("select count(*) from NNW where ProjectID = 1 and CaseID = 1 and InGroupID = 3"),
            100);
  EXPECT_NEAR(number("select D from NND where ProjectID = 1 and CaseID = 1 and InGroupID = 3"),
              static_cast<double>(dataModule_.engine.D(1)), 1e-12);
  EXPECT_NEAR(number("select C from NNC where ProjectID = 1 and CaseID = 1 and InGroupID = 3 "
                     "and HLayerID = 1 and NodeID = 100"),
              static_cast<double>(dataModule_.engine.C(1, 100)), 1e-12);
  EXPECT_EQ(number("select LearnLoop from Proj where ProjectID = 1 and CaseID = 1"), 5000);
  EXPECT_FALSE(w.caseEdited());

  // Everything is back as it was.
  for (QWidget* c : std::initializer_list<QWidget*>{w.btsave, w.btdel, w.btcase, w.nvproject,
                                                    w.bt24h, w.btCalc, w.btforecast, w.nvL[0]})
    EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
  EXPECT_FALSE(w.Nvbatch->isEnabled());  // as the unticked "サンプル数内の学習" leaves it
  EXPECT_TRUE(w.actImport->isEnabled());
  EXPECT_TRUE(w.close());
}

TEST_P(LearningThreadTest, WithoutAStopOneGroupLearnsEveryLoopAndDrawsItsChart) {
  insertSamples(dataModule_, 1, 2, 30);
  setLearningFields(2, 30, 40, 3);
  MainWindow& w = main();
  w.cbstop->setChecked(true);  // left from before: the command clears it as it starts
  QTest::mouseClick(w.btCalc, Qt::LeftButton);
  ASSERT_FALSE(w.runOutcome.trainingFailed) << messages().join(" | ").toStdString();
  EXPECT_FALSE(w.runOutcome.stopped);
  EXPECT_EQ(w.runOutcome.loopsDone, 40);
  EXPECT_EQ(w.statusText(1), "");
  EXPECT_EQ(w.Chart1->pointCount(0), 40);
  EXPECT_EQ(w.Chart1->pointCount(1), 30);
  EXPECT_EQ(w.lb1sec->text(), "学習回数=40");
  EXPECT_EQ(storedGroups(dataModule_), std::vector<int>{2});
}

// A walk stopped after group 2 of four that were learned before with 3 hidden nodes.
struct StoppedWalk {
  const char* name;
  int hiddenAfter;  // the network of the stopped walk
  QString unfit;    // groups the forecast refuses afterwards
};

TEST_P(LearningThreadTest, AStoppedWalkNamesTheGroupsTheForecastStillRefuses) {
  const StoppedWalk cases[] = {
      {"same_network", 3, ""},
      {"wider_hidden_layer", 5, "3-4"},
      {"wider_past_a_block_of_ten", 12, "3-4"},
  };
  for (int g = 1; g <= 4; ++g) insertSamples(dataModule_, 1, g, 4);
  for (const StoppedWalk& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow& w = main();
    setLearningFields(1, 4, 3, 3);
    QTest::mouseClick(w.bt24h, Qt::LeftButton);
    ASSERT_FALSE(w.runOutcome.trainingFailed) << messages().join(" | ").toStdString();
    ASSERT_EQ(storedGroups(dataModule_), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(w.runOutcome.stopped);
    EXPECT_TRUE(w.runOutcome.unfitGroups.empty());

    dialogs_.asked.clear();
    setLearningFields(1, 4, 3, c.hiddenAfter);
    bool ticked = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      if (w.nVhour->value() != 2 || ticked) return;
      ticked = true;
      w.cbstop->click();
    });
    tick.start(0);
    QTest::mouseClick(w.bt24h, Qt::LeftButton);
    tick.stop();
    ASSERT_TRUE(ticked);
    EXPECT_TRUE(w.runOutcome.stopped);
    const QString shape = "入力2 中間" + QString::number(c.hiddenAfter) + " 出力1";
    if (c.unfit.isEmpty()) {
      EXPECT_TRUE(dialogs_.asked.isEmpty()) << messages().join(" | ").toStdString();
      EXPECT_EQ(w.statusText(1), "全グループ学習を停止しました");
    } else {
      EXPECT_EQ(messages(),
                QStringList{"全グループ学習を停止しました。グループ " + c.unfit +
                            " は現在のネットワーク(" + shape +
                            ")で学習されていないため、予測できません。予測の前にこれらのグループを"
                            "学習してください。"});
      EXPECT_EQ(w.statusText(1), "全グループ学習停止: グループ " + c.unfit + " 未学習");
    }

    // The forecast runs on exactly those groups, or refuses the first it cannot use.
    dialogs_.asked.clear();
    w.nvdataidpre->setValue(1);
    QTest::mouseClick(w.btforecast, Qt::LeftButton);
    if (c.unfit.isEmpty()) {
      EXPECT_TRUE(dialogs_.asked.isEmpty()) << messages().join(" | ").toStdString();
    } else {
      EXPECT_EQ(messages(), QStringList{"プロジェクトID=1 Caseid=1 GroupID=3の学習係数が現在の"
                                        "ネットワーク(" +
                                        shape + ")と合いません。学習し直してください。"});
    }
    dialogs_.asked.clear();
    run("delete NNW");
    run("delete NNC");
    run("delete NNV");
    run("delete NND");
  }
}

TEST_P(LearningThreadTest, StatusTextsAndTimesBelongToTheCommandThatRanLast) {
  for (int g = 1; g <= 3; ++g) insertSamples(dataModule_, 1, g, 6);
  MainWindow& w = main();
  const QRegularExpression clock("^経過時間=\\d\\d:\\d\\d:\\d\\d$");

  // All groups: the last group's figures, the one time form.
  setLearningFields(1, 6, 5, 3);
  QTest::mouseClick(w.bt24h, Qt::LeftButton);
  ASSERT_FALSE(w.runOutcome.trainingFailed) << messages().join(" | ").toStdString();
  EXPECT_EQ(w.lbsample->text(), "サンプル数 =  6");
  EXPECT_EQ(w.lb1sec->text(), "学習回数=5");
  EXPECT_TRUE(clock.match(w.lBtotaltime->text()).hasMatch()) << w.lBtotaltime->text().toStdString();
  EXPECT_TRUE(clock.match(w.lbelapsed->text()).hasMatch()) << w.lbelapsed->text().toStdString();

  // A refused run ends its status line on the refusal, not on the phase it came in, and shows
  // nothing of the run before.
  setLearningFields(1, 6, 5, 3);
  w.cbInLoop->setChecked(true);
  w.Nvbatch->setValue(4);  // six samples are no multiple of four
  QTest::mouseClick(w.btCalc, Qt::LeftButton);
  EXPECT_TRUE(w.runOutcome.trainingFailed);
  EXPECT_EQ(messages().size(), 1);
  EXPECT_TRUE(w.statusText(2).endsWith("学習中止")) << w.statusText(2).toStdString();
  EXPECT_FALSE(w.statusText(2).contains("学習係数初期化中"));
  EXPECT_EQ(w.lBtotaltime->text(), "");
  EXPECT_EQ(w.lbelapsed->text(), "");
  EXPECT_EQ(w.lbsample->text(), "サンプル数 =  6");
}

TALVO_INSTANTIATE_BACKENDS(LearningThreadTest);

}  // namespace
}  // namespace talvo::test
