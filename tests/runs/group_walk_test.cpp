// One group and all groups on the headless host: the walk over the group list, the stop box,
// the per-group parameters and random initial values, and the hand-over to the automatic
// adjustment.
#include "runs/group_walk.h"

#include <algorithm>
#include <utility>

#include "store/weight_store.h"
#include "tests/runs/run_fixture.h"

namespace talvo::test {
namespace {

// Runs trainAllGroups and trainOneGroup on the recording headless host over samples inserted per
// group, then checks which groups got stored weights, what the host showed or disabled, and what
// the settings hold afterwards. The fixture's helpers insert sample rows for a span of groups and
// read back a group's stored random initial values. Several tests pass their own training
// callable, either to count real runs or to script errors and failures, so the walk and the
// automatic adjustment can be checked without real learning. The last two tests compare the
// whole-case weight check with weightread group by group, and the text groupRanges builds from a
// group list.
class GroupWalkTest : public RunTest {
 protected:
  // Inclusive span: groups(1, 24, 4) gives groups 1 to 24 with 4 samples each.
  void groups(int first, int last, int samples) {
    for (int g = first; g <= last; ++g) insertSamples(procf_, 1, g, samples);
  }
  // Columns come back as HLayerID, NodeID, InRange, W1, W2, so index 3 is W1 and index 4 is W2.
  // The fixed order lets two groups' lists be compared row by row.
  std::vector<std::vector<QVariant>> randomWeights(int group) {
    return rows(QString("select HLayerID, NodeID, InRange, W1, W2 from NNWRAN where "
                        "InGroupID = %1 order by HLayerID, NodeID, InRange")
                    .arg(group));
  }
};

// The walk takes list positions 0, 3, 6 and so on, which gives groups 1, 4, … 22. The next
// position, 24, is past the 24-row list.
TEST_P(GroupWalkTest, StepThreeLearnsEveryThirdGroupOfTheList) {
  groups(1, 24, 4);
  RunSettings s = networkSettings(1, 4, 3);
  s.groupStep = 3;
  bool lockedDuringTheWalk = false;
  // The callback sees the host between phases. Finding the AllGroups panel disabled at any point
  // shows the walk locks it, and 321 shows it is enabled again afterwards.
  host_.onEvents = [&lockedDuringTheWalk](RecordingRunHost& h) {
    if (h.leftDisabled(HostPanel::AllGroups)) lockedDuringTheWalk = true;
  };
  trainAllGroups(procf_, s, host_, outcome_);
  EXPECT_EQ(storedGroups(procf_), (std::vector<int>{1, 4, 7, 10, 13, 16, 19, 22}));
  EXPECT_FALSE(outcome_.trainingFailed);
  EXPECT_TRUE(lockedDuringTheWalk);
  EXPECT_TRUE(host_.enabled.at(HostPanel::AllGroups));
  // The settings are left on the last group learned, not on the next one in the list.
  EXPECT_EQ(s.group, 22);
  EXPECT_EQ(host_.shownGroup(), 22);
  EXPECT_EQ(host_.shown.first(), "経過時間=00:00:00");
  EXPECT_TRUE(host_.text(HostText::LBtotaltime).startsWith("経過時間="));
}

TEST_P(GroupWalkTest, GapsInGroupNumbersCountAsRows) {
  // The list is 2, 5, 6, 9, 30. Step 2 takes positions 0, 2 and 4, which gives 2, 6, 30, so the
  // step counts rows, not group numbers.
  for (int g : {2, 5, 6, 9, 30}) insertSamples(procf_, 1, g, 4);
  RunSettings s = networkSettings(2, 4, 3);
  s.groupStep = 2;
  trainAllGroups(procf_, s, host_, outcome_);
  EXPECT_EQ(storedGroups(procf_), (std::vector<int>{2, 6, 30}));
}

TEST_P(GroupWalkTest, TheStopBoxEndsTheWalkAfterTheGroupInHand) {
  groups(1, 10, 4);
  RunSettings s = networkSettings(1, 4, 3);
  // Ticked while group 3 is learned, as the user does between the run's phases.
  host_.onEvents = [](RecordingRunHost& h) {
    // Ticked while group 3 is shown: group 3 still finishes and is stored before the walk ends.
    // The walk also clears the box again (345).
    if (h.shownGroup() == 3) h.stop = true;
  };
  trainAllGroups(procf_, s, host_, outcome_);
  EXPECT_EQ(storedGroups(procf_), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(host_.stop);
  EXPECT_TRUE(host_.enabled.at(HostPanel::AllGroups));
}

TEST_P(GroupWalkTest, AFailedGroupEndsTheWalk) {
  insertSamples(procf_, 1, 1, 4);
  insertSamples(procf_, 1, 2, 3);  // fewer samples than the batch: rejected
  insertSamples(procf_, 1, 3, 4);
  RunSettings s = networkSettings(1, 4, 3);
  s.inLoop = true;
  s.batch = 4;
  trainAllGroups(procf_, s, host_, outcome_);
  EXPECT_EQ(storedGroups(procf_), (std::vector<int>{1}));
  EXPECT_TRUE(outcome_.trainingFailed);
  // After a failure the settings point at the group that failed, not at the last one stored.
  EXPECT_EQ(s.group, 2);
  // Each failing sample check replaces the message of the one before.
  ASSERT_EQ(dialogs_.asked.size(), 1);
  EXPECT_EQ(lastMessage(), "データ数(学習Dataid範囲の巾)はバッチサイズの倍数としてください。");
  EXPECT_TRUE(host_.enabled.at(HostPanel::AllGroups));
}

TEST_P(GroupWalkTest, PerGroupParametersAndRandomValuesCopiedFromGroupZero) {
  insertSamples(procf_, 1, 5, 6);
  insertSamples(procf_, 1, 6, 6);
  // Only group 5 has its own parameter row. Group 6 must fall back to the values in the settings.
  run("insert into ProjGrp (projectid, CaseID, GroupID, Wini, LearnRatio) values (1,1,5,0.4,0.05)");
  RunSettings s = networkSettings(0, 6, 10);
  s.projGrp = 1;
  s.weiRandom = kUniform;
  s.wini = 0.5;

  // "更新" on group 0 stores the values the other groups start from.
  ASSERT_TRUE(updateRandomValues(procf_, s));
  // Three rows of random values are stored under group 0, and the walk later copies them to each
  // group.
  const auto group0 = randomWeights(0);
  ASSERT_EQ(group0.size(), 3u);
  for (const auto& r : group0) {
    EXPECT_GE(r[3].toDouble(), 0);
    EXPECT_LT(r[3].toDouble(), 0.1);
  }

  // Each of groups 5 and 6 must start from an exact copy of all five columns of group 0's rows.
  trainAllGroups(procf_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  for (int g : {5, 6}) {
    SCOPED_TRACE(g);
    const auto copy = randomWeights(g);
    ASSERT_EQ(copy.size(), group0.size());
    for (size_t i = 0; i < copy.size(); ++i)
      for (size_t c = 0; c < 5; ++c) EXPECT_EQ(copy[i][c].toDouble(), group0[i][c].toDouble());
  }
  // Group 5's row was shown before its run.
  bool shown = false;
  // host_.fields keeps the settings shown for each run. Group 5 must have shown its own row's rate
  // 0.05 and initial weight 0.4, not the 0.5 in s.
  for (const RunSettings& f : host_.fields)
    if (f.group == 5 && f.learnRatio == 0.05 && f.wini == 0.4) shown = true;
  EXPECT_TRUE(shown);
  // Group 5 learned with its own row, which the run wrote back unchanged; group 6 got a row.
  const auto params = rows(
      "select GroupID, Wini, LearnRatio from ProjGrp where ProjectID = 1 "
      "and CaseID = 1 order by GroupID");
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0][0].toInt(), 5);
  EXPECT_DOUBLE_EQ(params[0][1].toDouble(), 0.4);
  EXPECT_DOUBLE_EQ(params[0][2].toDouble(), 0.05);
  EXPECT_EQ(params[1][0].toInt(), 6);
  EXPECT_EQ(storedGroups(procf_), (std::vector<int>{5, 6}));
}

// With nothing stored under group 0 beforehand, the walk draws new values, stores them under group
// 0, and gives group 3 the same W1 and W2.
TEST_P(GroupWalkTest, WithoutValuesInGroupZeroBothGroupsGetTheSameNewDraw) {
  insertSamples(procf_, 1, 3, 6);
  RunSettings s = networkSettings(3, 6, 5);
  s.projGrp = 1;
  s.weiRandom = kNormal;
  s.wini = 0.5;
  trainAllGroups(procf_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  const auto group0 = randomWeights(0), group3 = randomWeights(3);
  ASSERT_EQ(group0.size(), 3u);
  ASSERT_EQ(group3.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(group0[i][3].toDouble(), 0);
    EXPECT_EQ(group3[i][3].toDouble(), group0[i][3].toDouble());
    EXPECT_EQ(group3[i][4].toDouble(), group0[i][4].toDouble());
  }
}

// projGrp is left unset here, so values are per project. The walk unchecks the adjustment and runs
// each group plainly, once through the callable.
TEST_P(GroupWalkTest, PerProjectValuesUncheckTheAutomaticAdjustment) {
  groups(1, 2, 4);
  RunSettings s = networkSettings(1, 4, 3);
  s.autoAdjust = true;
  int runs = 0;
  trainAllGroups(procf_, s, host_, outcome_,
                 [&runs](TPROCF& p, RunSettings& a, RunHost& h, RunOutcome& o) {
                   ++runs;
                   training(p, a, h, o);
                 });
  EXPECT_EQ(runs, 2);  // one plain run per group
  EXPECT_TRUE(host_.shown.filter("自動調整").isEmpty());
  EXPECT_FALSE(s.autoAdjust);
  ASSERT_FALSE(host_.fields.empty());
  EXPECT_FALSE(host_.fields.front().autoAdjust);
  EXPECT_FALSE(host_.fields.back().autoAdjust);
  EXPECT_EQ(storedGroups(procf_), (std::vector<int>{1, 2}));
}

// Scripted runs: errors fall for every group; every run of group 2 fails.
TEST_P(GroupWalkTest, PerGroupValuesAdjustEachGroupUntilOneFails) {
  groups(1, 3, 4);
  RunSettings s = networkSettings(1, 4, 3);
  s.projGrp = 1;
  s.autoAdjust = true;
  // A pair is added only when the group changes, so each entry records the rate a group's first
  // run started with.
  std::vector<std::pair<double, double>> firstRuns;  // group and rate of a group's first run
  std::vector<bool> checkedDuringRuns;
  long double error = 0.5;
  // The scripted run fails every run of group 2 and lowers the reported error by 0.001 per run, so
  // the adjustment keeps seeing improvement on group 1.
  trainAllGroups(procf_, s, host_, outcome_, [&](TPROCF&, RunSettings& a, RunHost&, RunOutcome& o) {
    if (firstRuns.empty() || firstRuns.back().first != static_cast<double>(a.group))
      firstRuns.emplace_back(static_cast<double>(a.group), a.learnRatio);
    checkedDuringRuns.push_back(a.autoAdjust);
    o.trainingFailed = a.group == 2;
    o.lastAvgError = error;
    error -= 0.001L;
  });
  // Every group starts from the remembered rate; the failed group 2 ends the walk.
  EXPECT_EQ(firstRuns, (std::vector<std::pair<double, double>>{{1, 0.1}, {2, 0.1}}));
  // More than 7 runs means group 1 went through the adjustment's trials and its final run before
  // group 2 was reached.
  EXPECT_GT(checkedDuringRuns.size(), 7u);  // group 1: three trials of searches, final run
  // The box stays checked during every run and is cleared only after the walk (471, 472).
  EXPECT_TRUE(
      std::all_of(checkedDuringRuns.begin(), checkedDuringRuns.end(), [](bool on) { return on; }));
  EXPECT_TRUE(outcome_.trainingFailed);
  EXPECT_EQ(host_.text(HostText::StatusPanel1), "自動調整エラー発生終了");
  EXPECT_FALSE(s.autoAdjust);
  EXPECT_FALSE(host_.fields.back().autoAdjust);
}

TEST_P(GroupWalkTest, OneGroupClearsTheStopBoxAndRunsTheAdjustment) {
  insertSamples(procf_, 1, 1, 4);
  RunSettings s = networkSettings(1, 4, 3);
  s.autoAdjust = true;
  // The stop box is ticked beforehand. A single-group run must clear it rather than stop at once.
  host_.stop = true;
  int runs = 0;
  trainOneGroup(procf_, s, host_, outcome_,
                [&runs](TPROCF&, RunSettings&, RunHost&, RunOutcome& o) {
                  ++runs;
                  o.trainingFailed = false;
                  o.lastAvgError = 0.5L - runs * 0.01L;
                });
  EXPECT_FALSE(host_.stop);
  // More than one run shows the adjustment ran, not a single plain training.
  EXPECT_GT(runs, 1);
  EXPECT_EQ(host_.text(HostText::StatusPanel1), "自動調整正常終了");
  EXPECT_FALSE(s.autoAdjust);

  // Unchecked: the plain run.
  trainOneGroup(procf_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  EXPECT_EQ(storedGroups(procf_), (std::vector<int>{1}));
}

TEST_P(GroupWalkTest, APerGroupRunLeavesOneRowWithItsRateAndInitialWeight) {
  insertSamples(procf_, 1, 7, 4);
  // The existing row for group 7 is replaced by the rate and initial weight in the settings (0.03
  // and 0.35), leaving one row.
  run("insert into ProjGrp (projectid, CaseID, GroupID, Wini, LearnRatio) values "
      "(1,1,7,0.25,0.02)");
  RunSettings s = networkSettings(7, 4, 3);
  s.projGrp = 1;
  s.learnRatio = 0.03;
  s.wini = 0.35;
  trainOneGroup(procf_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  EXPECT_EQ(procf_.engine.Grpset, 1);
  const auto params =
      rows("select GroupID, Wini, LearnRatio from ProjGrp where ProjectID = 1 and CaseID = 1");
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0][0].toInt(), 7);
  EXPECT_DOUBLE_EQ(params[0][1].toDouble(), 0.35);
  EXPECT_DOUBLE_EQ(params[0][2].toDouble(), 0.03);
}

// The check a stopped walk makes over the whole case answers as the forecast's read of each
// group does: group 1 stored with another network, group 2 with this one, group 3 never.
struct Networks {
  const char* name;
  // For example {2, 3, 3, 1} means 2 inputs, two hidden layers of 3 nodes, and 1 output.
  std::vector<int> stored, now;  // inputs, hidden layers' nodes..., outputs
  bool firstFits;
};

// Every layer count is cleared first, so nodes of a wider earlier shape do not linger. With {2, 3,
// 3, 1}, HLayer is 2, Nodes is {2, 3, 3, 0…} and OutputNode is 1.
void setNetwork(TalvoEngine& e, const std::vector<int>& shape) {
  e.Nodes.fill(0);
  e.Nodes[0] = shape.front();
  e.HLayer = static_cast<int>(shape.size()) - 2;
  for (int i = 1; i <= e.HLayer; ++i) e.Nodes[static_cast<size_t>(i)] = shape[size_t(i)];
  e.OutputNode = shape.back();
  e.applyShape();
}

// Fills every hidden weight and output weight with 0.5 and every bias with 0.25, then saves them
// as project 1, case 1, the given group. The engine is left shaped as stored.
void storeWeights(TPROCF& procf, const std::vector<int>& shape, qint64 group) {
  TalvoEngine& e = procf.engine;
  setNetwork(e, shape);
  for (int i = 1; i <= e.HLayer; ++i)
    for (int j = 1; j <= e.Nodes[size_t(i)]; ++j) {
      for (int k = 1; k <= e.sourceCount(i); ++k) e.W(i, k, j) = 0.5L;
      e.C(i, j) = 0.25L;
    }
  for (int o = 1; o <= e.OutputNode; ++o) {
    for (int k = 1; k <= e.Nodes[size_t(e.HLayer)]; ++k) e.V(k, o) = 0.5L;
    e.D(o) = 0.25L;
  }
  ASSERT_TRUE(weightsave(procf, 1, 1, group));
}

// Each row empties the weight tables, stores group 1 under the stored shape and group 2 under the
// current one, and leaves group 3 empty. The engine is then reset to the current shape before any
// group is read.
TEST_P(GroupWalkTest, TheWholeCaseCheckFindsTheGroupsTheForecastRefuses) {
  const Networks cases[] = {
      {"same", {2, 3, 1}, {2, 3, 1}, true},
      {"more_hidden_nodes", {2, 3, 1}, {2, 5, 1}, false},
      {"fewer_hidden_nodes", {2, 5, 1}, {2, 3, 1}, false},
      {"fewer_inputs_in_the_same_block", {5, 3, 1}, {4, 3, 1}, false},
      {"hidden_nodes_past_a_block", {2, 12, 1}, {2, 9, 1}, false},
      {"one_more_layer", {2, 3, 1}, {2, 3, 3, 1}, false},
      {"one_layer_less", {2, 3, 3, 1}, {2, 3, 1}, false},
      {"more_outputs", {2, 3, 1}, {2, 3, 2}, false},
      {"wide", {25, 12, 11, 2}, {25, 12, 11, 2}, true},
  };
  for (const Networks& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* t : {"NNW", "NNC", "NNV", "NND"}) run(QString("delete ") + t);
    storeWeights(procf_, c.stored, 1);
    storeWeights(procf_, c.now, 2);
    setNetwork(procf_.engine, c.now);
    std::vector<qint64> refused;
    for (qint64 g : {1, 2, 3})
      if (weightread(procf_, 1, 1, g) != WeightFit::Fits) refused.push_back(g);
    // Group 3 is always refused. Group 1 is refused unless both shapes match exactly.
    EXPECT_EQ(refused, c.firstFits ? std::vector<qint64>{3} : (std::vector<qint64>{1, 3}));
    // The case-wide check must refuse the same groups, in the same order, as reading each group
    // does.
    EXPECT_EQ(groupsWithoutFittingWeights(procf_, 1, 1, {1, 2, 3}), refused);
  }
}

// Groups that sit next to each other in the walk's order list become "first-last", even with gaps
// in their numbers. For example 4, 7, 10 within 1, 4, 7, 10, 13 gives "4-10". A listed group left
// out breaks the run: 1 and 3 within 1, 2, 3 gives "1,3".
TEST(GroupRanges, NeighboursInTheWalksListAreWrittenFirstToLast) {
  const struct {
    std::vector<qint64> groups, order;
    QString text;
  } cases[] = {
      {{3, 4}, {1, 2, 3, 4}, "3-4"},
      {{2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}, "2-5"},
      {{1, 3}, {1, 2, 3}, "1,3"},
      {{4, 7, 10}, {1, 4, 7, 10, 13}, "4-10"},  // a group step of three
      {{1, 2, 9}, {1, 2, 5, 9}, "1-2,9"},
      {{}, {1, 2}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(groupRanges(c.groups, c.order), c.text);
}

TALVO_INSTANTIATE_BACKENDS(GroupWalkTest);

}  // namespace
}  // namespace talvo::test
