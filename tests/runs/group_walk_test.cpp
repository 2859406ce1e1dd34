// "全グループ 学習", the stop box, the per-group parameters and random initial values, and "更新".
#include <QTimer>

#include "tests/runs/run_fixture.h"

namespace talvo::test {
namespace {

class GroupWalkTest : public RunTest {
 protected:
  void groups(int first, int last, int samples) {
    for (int g = first; g <= last; ++g) insertSamples(1, g, samples);
  }
  void clickAll() { QTest::mouseClick(main().bt24h, Qt::LeftButton); }
};

TEST_P(GroupWalkTest, StepThreeLearnsEveryThirdGroupOfTheList) {
  groups(1, 24, 4);
  setFields(1, 4, 3);
  main().NvGstep->setValue(3);
  clickAll();
  EXPECT_EQ(storedGroups(), (std::vector<int>{1, 4, 7, 10, 13, 16, 19, 22}));
  EXPECT_FALSE(main().runOutcome.trainingFailed);
  EXPECT_TRUE(main().bt24h->isEnabled());
  EXPECT_EQ(main().nVhour->value(), 22);
  EXPECT_TRUE(main().lBtotaltime->text().startsWith("経過時間="));
}

TEST_P(GroupWalkTest, GapsInGroupNumbersCountAsRows) {
  for (int g : {2, 5, 6, 9, 30}) insertSamples(1, g, 4);
  setFields(2, 4, 3);
  main().NvGstep->setValue(2);
  clickAll();
  EXPECT_EQ(storedGroups(), (std::vector<int>{2, 6, 30}));
}

TEST_P(GroupWalkTest, TheStopBoxEndsTheWalkAfterTheGroupInHand) {
  groups(1, 10, 4);
  setFields(1, 4, 3);
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [this] {
    if (main().nVhour->value() == 3 && !main().cbstop->isChecked())
      main().cbstop->click();  // as the user ticks it
  });
  tick.start(0);
  clickAll();
  tick.stop();
  EXPECT_EQ(storedGroups(), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(main().cbstop->isChecked());
  EXPECT_TRUE(main().bt24h->isEnabled());
}

TEST_P(GroupWalkTest, ALearningCommandClickedDuringTheWalkIsIgnored) {
  groups(1, 4, 4);
  setFields(1, 4, 3);
  bool clicked = false;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (main().nVhour->value() != 2 || clicked) return;
    clicked = true;
    main().cbstop->click();
    // A second run would clear the stop box as it starts.
    main().btCalc->click();
  });
  tick.start(0);
  clickAll();
  tick.stop();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(storedGroups(), (std::vector<int>{1, 2}));
}

TEST_P(GroupWalkTest, AFailedGroupEndsTheWalk) {
  insertSamples(1, 1, 4);
  insertSamples(1, 2, 3);  // fewer samples than the batch: rejected
  insertSamples(1, 3, 4);
  setFields(1, 4, 3);
  main().cbInLoop->setChecked(true);
  main().Nvbatch->setValue(4);
  clickAll();
  EXPECT_EQ(storedGroups(), (std::vector<int>{1}));
  // Each failing sample check replaces the message of the one before.
  EXPECT_EQ(lastMessage(), "データ数(学習Dataid範囲の巾)はバッチサイズの倍数としてください。");
  EXPECT_TRUE(main().bt24h->isEnabled());
}

TEST_P(GroupWalkTest, PerGroupParametersAndRandomValuesCopiedFromGroupZero) {
  insertSamples(1, 5, 6);
  insertSamples(1, 6, 6);
  run("insert into ProjGrp (projectid, CaseID, GroupID, Wini, LearnRatio) values (1,1,5,0.4,0.05)");
  setFields(0, 6, 10);
  TTalvoAI1F& w = main();
  w.cbProjGrp->setCurrentIndex(1);
  w.cbrandom1->setCurrentIndex(1);
  w.cbrandom1Change();
  EXPECT_EQ(w.nveini->value(), 0.5);
  EXPECT_FALSE(w.nveini->isEnabled());
  EXPECT_TRUE(w.btrandom->isEnabled());

  // "更新" on group 0 stores the values the other groups start from.
  dialogs_.answers = {MessageAnswer::Yes};
  QTest::mouseClick(w.btrandom, Qt::LeftButton);
  EXPECT_EQ(lastMessage(), "プロジェクトID=1 ケースID=1 の重み係数初期値をランダム設定しました。");
  const auto group0 = rows(
      "select HLayerID, NodeID, InRange, W1, W2 from NNWRAN where "
      "InGroupID = 0 order by HLayerID, NodeID, InRange");
  ASSERT_EQ(group0.size(), 3u);
  for (const auto& r : group0) {
    EXPECT_GE(r[3].toDouble(), 0);
    EXPECT_LT(r[3].toDouble(), 0.1);
  }

  clickAll();
  ASSERT_FALSE(w.runOutcome.trainingFailed) << lastMessage().toStdString();
  for (int g : {5, 6}) {
    SCOPED_TRACE(g);
    const auto copy = rows(QString("select HLayerID, NodeID, InRange, W1, W2 from NNWRAN where "
                                   "InGroupID = %1 order by HLayerID, NodeID, InRange")
                               .arg(g));
    ASSERT_EQ(copy.size(), group0.size());
    for (size_t i = 0; i < copy.size(); ++i)
      for (size_t c = 0; c < 5; ++c) EXPECT_EQ(copy[i][c].toDouble(), group0[i][c].toDouble());
  }
  // Group 5 learned with its own row, which the run wrote back unchanged; group 6 got a row.
  const auto params = rows(
      "select GroupID, Wini, LearnRatio from ProjGrp where ProjectID = 1 "
      "and CaseID = 1 order by GroupID");
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0][0].toInt(), 5);
  EXPECT_DOUBLE_EQ(params[0][1].toDouble(), 0.4);
  EXPECT_DOUBLE_EQ(params[0][2].toDouble(), 0.05);
  EXPECT_EQ(params[1][0].toInt(), 6);
  EXPECT_EQ(storedGroups(), (std::vector<int>{5, 6}));
}

TEST_P(GroupWalkTest, WithoutValuesInGroupZeroBothGroupsGetTheSameNewDraw) {
  insertSamples(1, 3, 6);
  setFields(3, 6, 5);
  main().cbProjGrp->setCurrentIndex(1);
  main().cbrandom1->setCurrentIndex(2);
  main().cbrandom1Change();
  clickAll();
  ASSERT_FALSE(main().runOutcome.trainingFailed) << lastMessage().toStdString();
  const QString sql = "select W1, W2 from NNWRAN where InGroupID = %1 order by NodeID";
  const auto group0 = rows(sql.arg(0)), group3 = rows(sql.arg(3));
  ASSERT_EQ(group0.size(), 3u);
  ASSERT_EQ(group3.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(group0[i][0].toDouble(), 0);
    EXPECT_EQ(group3[i][0].toDouble(), group0[i][0].toDouble());
    EXPECT_EQ(group3[i][1].toDouble(), group0[i][1].toDouble());
  }
}

TEST_P(GroupWalkTest, PerProjectValuesUncheckTheAutomaticAdjustment) {
  groups(1, 2, 4);
  setFields(1, 4, 3);
  main().cbAuto->setChecked(true);
  int adjusted = 0;
  main().autoAdjust = [&adjusted](TPROCF&, RunSettings&, RunHost&, RunOutcome&) {
    ++adjusted;
  };
  clickAll();
  EXPECT_EQ(adjusted, 0);
  EXPECT_FALSE(main().cbAuto->isChecked());
  EXPECT_EQ(storedGroups(), (std::vector<int>{1, 2}));
}

TEST_P(GroupWalkTest, PerGroupValuesHandEachGroupToTheAutomaticAdjustment) {
  groups(1, 3, 4);
  setFields(1, 4, 3);
  TTalvoAI1F& w = main();
  w.cbProjGrp->setCurrentIndex(1);
  w.cbAuto->setChecked(true);
  std::vector<std::pair<double, double>> seen;  // group, rate shown when the group starts
  w.autoAdjust = [&](TPROCF&, RunSettings& s, RunHost&, RunOutcome& outcome) {
    seen.emplace_back(w.nVhour->value(), w.nveata->value());
    s.learnRatio = 0.3;  // what an adjustment leaves in the field
    s.autoAdjust = false;
    outcome.trainingFailed = s.group == 2;
  };
  clickAll();
  // Every group starts from the remembered rate; the failed group 2 ends the walk.
  EXPECT_EQ(seen, (std::vector<std::pair<double, double>>{{1, 0.1}, {2, 0.1}}));
  EXPECT_FALSE(w.cbAuto->isChecked());
  EXPECT_TRUE(storedGroups().empty());
}

TEST_P(GroupWalkTest, SetrateiniShowsTheGroupsRow) {
  insertSamples(1, 7, 4);
  run("insert into ProjGrp (projectid, CaseID, GroupID, Wini, LearnRatio) values "
      "(1,1,7,0.25,0.02)");
  setFields(7, 4, 3);
  TTalvoAI1F& w = main();
  w.cbProjGrp->setCurrentIndex(1);
  w.cbProjGrpChange();
  EXPECT_EQ(procf_.engine.Grpset, 1);
  EXPECT_EQ(w.nveata->value(), 0.02);
  EXPECT_EQ(w.nveini->value(), 0.25);
  clickCalc();
  ASSERT_FALSE(w.runOutcome.trainingFailed) << lastMessage().toStdString();
  EXPECT_EQ(scalar("select count(*) from ProjGrp where GroupID = 7").toInt(), 1);
}

TALVO_INSTANTIATE_BACKENDS(GroupWalkTest);

}  // namespace
}  // namespace talvo::test
