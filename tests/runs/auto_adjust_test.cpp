// The automatic adjustment: the search driven by scripted errors, then whole adjustments with
// real training runs on the database.
#include "runs/auto_adjust.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>

#include "store/weight_store.h"
#include "tests/runs/run_fixture.h"
#include "util/format.h"

namespace talvo::test {
namespace {

// ---------------------------------------------------------------- the search, scripted

constexpr long double kDiverged = std::numeric_limits<long double>::infinity();

// A stand-in for the training run: the next scripted error for each run, the value of the
// searched field recorded. Runs past the script get 1; an infinite error is a run that diverged.
struct ScriptedRuns {
  // 0 makes each run record learnRatio (the rate search); any other value records wini (the
  // initial weight search).
  int phase = 0;
  // One scripted error per run in call order: run n gets errors[n-1].
  std::vector<long double> errors;
  // Values of the searched field in call order; its size is also the count of runs so far, which
  // picks the next scripted error.
  std::vector<double> tried;
  // The returned run captures this, so the ScriptedRuns must outlive the AutoAdjust that calls it.
  TrainingRun run() {
    return [this](DataModule&, RunSettings& s, RunHost&, RunOutcome& o) {
      // Read before the push so the first run takes errors[0].
      const size_t n = tried.size();
      // Records the value AutoAdjust put into the settings before calling, i.e. the value it chose
      // to try.
      tried.push_back(phase == 0 ? s.learnRatio : s.wini);
      // Past the script every run reports 1; in the ALaterDivergedRun row seven errors are
      // scripted and nine runs are expected, so runs 8 and 9 report 1.
      o.lastAvgError = n < errors.size() ? errors[n] : 1;
      // An infinite scripted error (kDiverged) becomes a diverged run; a NaN would too, since
      // isfinite rejects it.
      o.diverged = !std::isfinite(o.lastAvgError);
      // A diverged run is also reported as failed, and the rows expect the search to treat it as a
      // larger error and go on, not to stop.
      o.trainingFailed = o.diverged;
    };
  }
};

// One scripted search: the phase, the starting value, the errors fed in order, the values expected
// to be tried in order, the value left in the settings and the expected autoBestError.
struct SearchRow {
  const char* name;
  int phase;
  double start;
  std::vector<long double> errors;
  std::vector<double> tried;
  double best;
  long double autoBestError;
};

// gtest prints only the row name in failures instead of dumping the vectors.
void PrintTo(const SearchRow& row, std::ostream* os) { *os << row.name; }

// Example from the first row: start 0.001, every error lower than the last, so the rate steps by
// 0.001 to 0.009 over nine runs and ends there with error 0.15. In the second, 0.0019 falls to
// 0.002 and 0.003, then 0.004 gives 0.070001, above 0.07, so 0.003 is kept.
const std::vector<SearchRow> kSearches = {
    {"RateStepsByOneThousandthWhileTheErrorFalls",
     0,
     0.001,
     {0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.15},
     {0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.007, 0.008, 0.009},
     0.009,
     0.15},
    {"UpFromPositionFourCarriesToPositionThree",
     0,
     0.0019,
     {0.09, 0.08, 0.07, 0.070001},
     {0.0019, 0.002, 0.003, 0.004},
     0.003,
     0.07},
    {"UpAtPositionThreeFromNineEndsTheSearch", 0, 0.009, {0.5}, {0.009}, 0.009, 0.5},
    {"TwoRunsWithinOneHundredThousandthBelowPointOneEnd",
     0,
     0.001,
     {0.05, 0.049995},
     {0.001, 0.002},
     0.002,
     0.049995},
    {"TwoRunsThatCloseAbovePointOneGoOn",
     0,
     0.001,
     {0.2, 0.199995, 0.05, 0.049999},
     {0.001, 0.002, 0.003, 0.004},
     0.004,
     0.049999},
    {"FiveMissesInARowEnd",
     0,
     0.005,
     {0.5, 0.6, 0.6, 0.6, 0.6, 0.6},
     {0.005, 0.006, 0.004, 0.0051, 0.0049, 0.00501},
     0.005,
     0.5},
    {"DownFromOneMovesToTheFinerPositionAndTurnsThere",
     0,
     0.002,
     {0.5, 0.6, 0.4, 0.3, 0.35, 0.36, 0.25, 0.26, 0.27},
     {0.002, 0.003, 0.001, 0.0009, 0.0008, 0.00089, 0.00091, 0.00092, 0.000909},
     0.00091,
     0.25},
    {"InitialWeightStopsAtItsFifthDecimal",
     1,
     0.00005,
     {0.5, 0.6, 0.4, 0.3, 0.2, 0.15},
     {0.00005, 0.00006, 0.00004, 0.00003, 0.00002, 0.00001},
     0.00001,
     0.15},
    {"NoErrorBelowOneLeavesTheBestErrorAtOne", 0, 0.009, {1.5}, {0.009}, 0.009, 1},
    // A rate too large diverges from the start: the search begins again at a tenth of it.
    {"DivergedFirstRunsStartAgainAtATenth",
     0,
     0.003,
     {kDiverged, kDiverged, 0.5, 0.4, 0.45, 0.6, 0.6},
     {0.003, 0.0003, 0.00003, 0.00004, 0.00005, 0.000041, 0.000039},
     0.00004,
     0.4},
    {"ALaterDivergedRunTurnsAsALargerError",
     0,
     0.001,
     {0.5, 0.4, kDiverged, 0.3, 0.35, 0.6, 0.6},
     {0.001, 0.002, 0.003, 0.0021, 0.0022, 0.00211, 0.00209, 0.002101, 0.002099},
     0.0021,
     0.3},
    {"OnlyDivergedRunsEndAtTheFinestPositionAndGiveTheStartBack",
     0,
     0.5,
     std::vector<long double>(10, kDiverged),
     {0.5, 0.05, 0.005, 0.0005, 0.00005, 0.000005},
     0.5,
     1},
    {"AnInitialWeightThatDivergesIsSearchedFromATenth",
     1,
     0.05,
     {kDiverged, 0.2, 0.09, 0.089999},
     {0.05, 0.005, 0.006, 0.007},
     0.007,
     0.089999},
};

// Each SearchRow becomes its own test case.
class SearchTest : public ::testing::TestWithParam<SearchRow> {};

// Autocalc is driven directly with scripted runs, so no training or database is involved.
TEST_P(SearchTest, TriesTheValuesOfTheRulesAndShowsTheBest) {
  // Row fields read below: phase, start, tried, best and autoBestError.
  const SearchRow& row = GetParam();
  DataModule dataModule;
  RecordingRunHost host;
  RunOutcome outcome;
  RunSettings s = networkSettings(1, 4, 1);
  (row.phase == 0 ? s.learnRatio : s.wini) = row.start;
  // The searched field was set to row.start just above, so the first tried value equals the start
  // in every row.
  ScriptedRuns script{row.phase, row.errors, {}};
  // The test reads s afterwards, so Autocalc has to leave the best value in the settings given
  // here.
  AutoAdjust adjust(dataModule, s, host, outcome, script.run());
  // The first argument must match ScriptedRuns::phase so the recorded field is the one being
  // searched.
  adjust.Autocalc(row.phase, 1, 1, 0);

  // The count is asserted first so the loop below never indexes past either vector.
  ASSERT_EQ(script.tried.size(), row.tried.size());
  // A tolerance of 1e-12, because decimal steps such as 0.001 do not add up exactly in binary.
  for (size_t i = 0; i < row.tried.size(); ++i)
    EXPECT_NEAR(script.tried[i], row.tried[i], 1e-12) << "run " << i + 1;
  // The best value must end up in the settings themselves.
  EXPECT_NEAR(row.phase == 0 ? s.learnRatio : s.wini, row.best, 1e-12);
  // Compared exactly: the best error is one of the scripted long doubles, or 1 when no run went
  // below 1.
  EXPECT_EQ(adjust.autoBestError, row.autoBestError);
  // The last fields shown by the host must hold the best value too, so the window shows what the
  // settings hold.
  ASSERT_FALSE(host.fields.empty());
  EXPECT_NEAR(row.phase == 0 ? host.fields.back().learnRatio : host.fields.back().wini, row.best,
              1e-12);
  // The search's status text must carry the minimum-error label.
  EXPECT_TRUE(host.text(HostText::AutoSearch).contains("最小誤差="));
}

// Test names come from the row names, which fit gtest's name rules because they are plain letters.
INSTANTIATE_TEST_SUITE_P(Rows, SearchTest, ::testing::ValuesIn(kSearches),
                         [](const auto& row) { return std::string(row.param.name); });

// Whatever the errors, every value handed to a run lies strictly between 0 and 1 (the run
// would reject it and end the adjustment as failed), and every search ends.
TEST(SearchSweepTest, NoValueOfZeroOrOneOrBeyondIsEverTried) {
  // A fixed seed makes every sweep the same on each run of the test.
  std::mt19937 rng(20261212);
  // Errors from 0 to 0.3, all below the 1 given to runs past the script.
  std::uniform_real_distribution<double> error(0.0, 0.3);
  // Starts close to both ends of the range, such as 0.999999 and 0.000001, where a step could
  // reach 0 or 1.
  const std::vector<double> starts = {0.9,     0.99,    0.999999, 0.95,      0.1,     0.5,
                                      0.001,   0.009,   0.000001, 0.0000015, 0.00001, 0.0999999,
                                      0.00009, 0.00005, 0.0005,   0.005,     0.99999, 0.19};
  // 2 phases × 18 starts × 40 trials gives 1440 scripted searches.
  for (int phase : {0, 1})
    for (double start : starts)
      for (int trial = 0; trial < 40; ++trial) {
        // Fresh objects for each search, so nothing from an earlier search carries over.
        DataModule dataModule;
        RecordingRunHost host;
        RunOutcome outcome;
        RunSettings s = networkSettings(1, 4, 1);
        (phase == 0 ? s.learnRatio : s.wini) = start;
        ScriptedRuns script{phase, {}, {}};
        // 200 errors, more than any search may use; the assertion below demands fewer runs than
        // that.
        for (int i = 0; i < 200; ++i) script.errors.push_back(error(rng));
        // Half the sweeps fall steadily so that the search walks to the ends of the range.
        if (trial % 2 == 0) std::sort(script.errors.begin(), script.errors.end(), std::greater<>());
        // A quarter have runs that diverge.
        if (trial % 4 == 1)
          for (long double& e : script.errors)
            if (e > 0.2) e = kDiverged;
        // The script is built first, since run() captures its address.
        AutoAdjust adjust(dataModule, s, host, outcome, script.run());
        adjust.Autocalc(phase, 1, 1, 0);
        // Fewer than 200 runs means the search ended inside its script.
        ASSERT_LT(script.tried.size(), 200u) << start;
        for (double v : script.tried) {
          // A positive floor of 1e-9 rather than 0, so values that underflow towards zero fail as
          // well.
          ASSERT_GT(v, 0.000000001) << "phase " << phase << " from " << start;
          ASSERT_LT(v, 1) << "phase " << phase << " from " << start;
        }
      }
}

// ---------------------------------------------------------------- whole adjustments

const QString kNormalEnd = "自動調整正常終了";
// StatusPanel1 text after an adjustment that failed, compared against kNormalEnd's opposite case.
const QString kErrorEnd = "自動調整エラー発生終了";

// One real training run, recorded.
struct RunRecord {
  // The rate and initial weight the run ended with.
  double rate, wini;
  // The run's last average error; infinite when the run diverged.
  long double error;
  bool failed;
  QString trial;  // status panel 1 when the run started
};

// Runs real training against the backend's database through RunTest's data module and host.
class AutoAdjustTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    // Without a database there is nothing to insert into, so set-up stops here.
    if (!db_) return;
    // The later checks expect the samples to land in group 3 of project 1.
    insertSamples(dataModule_, 1, 3, 12);
    settings_ = networkSettings(3, 12, 30);
    // 0.001 is the rate the tests expect for the first run and expect back after a failed or
    // stopped adjustment.
    settings_.learnRatio = 0.001;
    // Turns the adjustment on; each test checks it is off again afterwards.
    settings_.autoAdjust = true;
  }

  // Real training, each run recorded; `before` runs ahead of run n (1-based).
  TrainingRun recorded(std::function<void(int)> before = {}) {
    return [this, before](DataModule& p, RunSettings& s, RunHost& h, RunOutcome& o) {
      // The record is pushed after training, so the size plus 1 is the number of the run about to
      // start.
      if (before) before(static_cast<int>(records_.size()) + 1);
      // Read before training, since the run rewrites the status panels.
      const QString trial = host_.text(HostText::StatusPanel1);
      training(p, s, h, o);
      // Taken from s after training, so these are the values the run actually used.
      records_.push_back({s.learnRatio, s.wini, o.lastAvgError, o.trainingFailed, trial});
    };
  }

  // #AUTOTEMP lives on the data module's connection.
  std::vector<std::vector<double>> autotemp() {
    // A temporary table is seen only on the connection that made it, hence the data module's own
    // connection.
    db::Query q(dataModule_.connection);
    // Ordered by error, so row 0 is the lowest; columns are id, rate, initial weight and error.
    q.setSql("select id, lrate, lweight, lerr from #autotemp order by lerr");
    q.open();
    std::vector<std::vector<double>> out;
    for (; !q.eof(); q.next())
      out.push_back({q.value(0).toDouble(), q.value(1).toDouble(), q.value(2).toDouble(),
                     q.value(3).toDouble()});
    return out;
  }

  // With random weights the initial-weight panel stays disabled; the other three panels come back
  // in either case.
  void expectControlsBack(bool random) {
    EXPECT_TRUE(host_.enabled.at(HostPanel::Rate));
    EXPECT_EQ(host_.enabled.at(HostPanel::Wini), !random);
    EXPECT_TRUE(host_.enabled.at(HostPanel::Auto));
    EXPECT_TRUE(host_.enabled.at(HostPanel::ProjGrp));
    // The adjustment switch must be off both in the settings and in the last fields shown.
    EXPECT_FALSE(settings_.autoAdjust);
    ASSERT_FALSE(host_.fields.empty());
    EXPECT_FALSE(host_.fields.back().autoAdjust);
  }

  RunSettings settings_;
  std::vector<RunRecord> records_;
};

TEST_P(AutoAdjustTest, FixedWeightsTrialsStartAtTheirValuesAndTheFinalRunTakesTheBestRow) {
  // Set when, during event processing, all four panels were found disabled at once.
  bool lockedMeanwhile = false;
  host_.onEvents = [&lockedMeanwhile](RecordingRunHost& h) {
    if (h.leftDisabled(HostPanel::Rate) && h.leftDisabled(HostPanel::Wini) &&
        h.leftDisabled(HostPanel::Auto) && h.leftDisabled(HostPanel::ProjGrp))
      lockedMeanwhile = true;
  };
  trainOneGroup(dataModule_, settings_, host_, outcome_, recorded());
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  // Three trials and a final run, at least seven runs in all.
  ASSERT_GE(records_.size(), 7u);
  EXPECT_TRUE(lockedMeanwhile);

  // The first run of each trial: the initial weight of the trial and the rate shown before.
  const double starts[] = {0.00005, 0.0005, 0.005};
  // The first run whose status text carries trial t of 3 must use that trial's starting weight:
  // 0.00005, 0.0005, 0.005.
  for (int t = 1; t <= 3; ++t) {
    const QString text = "学習係数初期値自動調整=" + QString::number(t) + "/3 回目";
    const auto first = std::find_if(records_.begin(), records_.end(),
                                    [&](const RunRecord& r) { return r.trial.startsWith(text); });
    ASSERT_NE(first, records_.end()) << t;
    EXPECT_DOUBLE_EQ(first->wini, starts[t - 1]);
  }
  // The first run uses the rate set in SetUp.
  EXPECT_DOUBLE_EQ(records_.front().rate, 0.001);
  for (const RunRecord& r : records_) {
    EXPECT_FALSE(r.failed);
    EXPECT_GT(r.rate, 0);
    EXPECT_LT(r.rate, 1);
  }

  // The final run learned with the row of the lowest error, and reproduced that error.
  const auto table = autotemp();
  // One row per trial.
  ASSERT_EQ(table.size(), 3u);
  const RunRecord& last = records_.back();
  // The final run reuses row 0, the lowest error, and must reproduce that error within 1e-12.
  EXPECT_NEAR(last.rate, table[0][1], 1e-15);
  EXPECT_NEAR(last.wini, table[0][2], 1e-15);
  EXPECT_NEAR(static_cast<double>(last.error), table[0][3], 1e-12);
  // No earlier run went below the kept best, so the table does hold the minimum.
  for (size_t i = 0; i + 1 < records_.size(); ++i)
    EXPECT_GE(static_cast<double>(records_[i].error), table[0][3] - 1e-12);
  EXPECT_EQ(host_.text(HostText::StatusPanel1), kNormalEnd);
  // Only group 3 has stored weights.
  EXPECT_EQ(storedGroups(dataModule_), (std::vector<int>{3}));
  expectControlsBack(false);
}

TEST_P(AutoAdjustTest, RandomWeightsStoreTheStartOfTheBestRunWhichReproducesItsError) {
  // Random weights: the stored start values must replay the best run.
  settings_.weiRandom = kUniform;
  settings_.wini = 0.5;
  settings_.iniAdd = 1;  // Xavier: the stored values are those before the scaling
  trainOneGroup(dataModule_, settings_, host_, outcome_, recorded());
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  ASSERT_GE(records_.size(), 4u);
  // 9 lies above any error this data gives, so the first recorded run replaces it.
  long double best = 9;
  // The last record is the final run, so it is left out of the minimum.
  for (size_t i = 0; i + 1 < records_.size(); ++i) best = std::min(best, records_[i].error);
  const RunRecord& last = records_.back();
  EXPECT_NEAR(static_cast<double>(last.error), static_cast<double>(best), 1e-9);
  EXPECT_EQ(autotemp().size(), 3u);
  EXPECT_EQ(host_.text(HostText::StatusPanel1), kNormalEnd);
  expectControlsBack(true);

  // Per project: stored under group 0; a plain run from them learns the same again.
  EXPECT_GT(scalar("select count(*) from NNWRAN where InGroupID = 0").toInt(), 0);
  EXPECT_EQ(scalar("select count(*) from NNWRAN where InGroupID = 3").toInt(), 0);
  // A copy taken after the adjustment, whose switch is now off, so this is a plain run.
  RunSettings again = settings_;
  training(dataModule_, again, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed);
  // The plain run reproduces the best error, showing that the stored start weights were those of
  // the best run.
  EXPECT_NEAR(static_cast<double>(outcome_.lastAvgError), static_cast<double>(best), 1e-9);
}

TEST_P(AutoAdjustTest, TheStopBoxDuringTheFirstTrialEndsWithoutAFinalRun) {
  // Ticked while the first run computes, as the user does between its phases.
  host_.onEvents = [](RecordingRunHost& h) {
    // Ticks the box only during the first trial while panel 2 shows the learning computation.
    if (h.text(HostText::StatusPanel1).startsWith("学習係数初期値自動調整=1/3") &&
        h.text(HostText::StatusPanel2).endsWith("学習計算処理-"))
      h.stop = true;
  };
  trainOneGroup(dataModule_, settings_, host_, outcome_, recorded());
  // Only the interrupted run happened.
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_FALSE(outcome_.trainingFailed);
  // No trial finished, so no row was kept.
  EXPECT_TRUE(autotemp().empty());
  EXPECT_EQ(host_.text(HostText::StatusPanel1), kNormalEnd);
  // The rate is left as it was before the search.
  EXPECT_DOUBLE_EQ(settings_.learnRatio, 0.001);
  EXPECT_TRUE(host_.stop);  // the box stays ticked; the next command clears it
  expectControlsBack(false);
}

TEST_P(AutoAdjustTest, AllOutputsExcludedTrainsNothing) {
  // Excludes output columns 1 through 10.
  for (size_t k = 1; k <= 10; ++k) dataModule_.engine.ZExclude[k] = 1;
  trainOneGroup(dataModule_, settings_, host_, outcome_, recorded());
  EXPECT_TRUE(records_.empty());
  ASSERT_EQ(dialogs_.asked.size(), 1);
  EXPECT_EQ(lastMessage(), "出力ノード数が0か全数除外の可能性があります。");
  // The switch is cleared even though nothing was trained.
  EXPECT_FALSE(settings_.autoAdjust);
  EXPECT_TRUE(outcome_.trainingFailed);

  // Turned on again because the previous call cleared it.
  settings_.autoAdjust = true;
  // In command mode the error goes to cmderror, so the dialog count stays at 1.
  dataModule_.cmdmode = true;
  trainOneGroup(dataModule_, settings_, host_, outcome_, recorded());
  EXPECT_TRUE(records_.empty());
  EXPECT_EQ(dataModule_.cmderror, "E602 出力ノード数が0の可能性があります。");
  EXPECT_EQ(dialogs_.asked.size(), 1);
  EXPECT_EQ(scalar("select count(*) from NNW").toInt(), 0);

  // Output 11 in use is not enough: only columns 1..10 count.
  dataModule_.engine.ZExclude[10] = 0;
  settings_.autoAdjust = true;
  dataModule_.cmderror.clear();
  trainOneGroup(dataModule_, settings_, host_, outcome_, recorded());
  EXPECT_FALSE(records_.empty());
}

TEST_P(AutoAdjustTest, AFailingRunInsideASearchEndsEverythingWithoutAFinalRun) {
  dataModule_.cmdmode = true;
  // The second run cannot store its weights.
  trainOneGroup(dataModule_, settings_, host_, outcome_, recorded([this](int n) {
                  // Dropped before run 2, so that run cannot store its weights.
                  if (n == 2) run("drop table NND");
                }));
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_FALSE(records_[0].failed);
  EXPECT_TRUE(records_[1].failed);
  EXPECT_TRUE(outcome_.trainingFailed);
  EXPECT_EQ(host_.text(HostText::StatusPanel1), kErrorEnd);
  EXPECT_TRUE(dataModule_.cmderror.startsWith("E801 学習計算中に計算エラーが発生しました。"))
      << dataModule_.cmderror.toStdString();
  EXPECT_TRUE(dataModule_.cmderror.endsWith(" > E601 自動調整中にエラーが発生しました。"));
  // The rate from before the search is restored.
  EXPECT_DOUBLE_EQ(settings_.learnRatio, 0.001);  // the rate before the search
  // A failed search keeps no rows.
  EXPECT_EQ(autotemp().size(), 0u);
  expectControlsBack(false);
}

TEST_P(AutoAdjustTest, AllGroupsAdjustEachGroupAndStoreItsRateAndInitialWeight) {
  // Adds group 4 beside group 3.
  insertSamples(dataModule_, 1, 4, 12);
  settings_.projGrp = 1;
  std::map<int, RunRecord> finalRuns;
  int lastGroup = -1;
  std::vector<std::pair<int, double>> firstRates;
  trainAllGroups(dataModule_, settings_, host_, outcome_,
                 [&](DataModule& p, RunSettings& s, RunHost& h, RunOutcome& o) {
                   const int group = static_cast<int>(s.group);
                   // Records the rate each group's first run starts with.
                   if (group != lastGroup) firstRates.emplace_back(group, s.learnRatio);
                   lastGroup = group;
                   training(p, s, h, o);
                   // Overwritten on each run, so the entry ends as that group's final run.
                   finalRuns[group] = {s.learnRatio, s.wini, o.lastAvgError, o.trainingFailed, {}};
                 });
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  // Each group starts from the rate the walk remembered.
  EXPECT_EQ(firstRates, (std::vector<std::pair<int, double>>{{3, 0.001}, {4, 0.001}}));
  const auto params = rows(
      "select GroupID, Wini, LearnRatio from ProjGrp where ProjectID = 1 and CaseID = 1 "
      "order by GroupID");
  ASSERT_EQ(params.size(), 2u);
  // Each group's stored initial weight and rate match its final run.
  for (const auto& r : params) {
    const RunRecord& f = finalRuns.at(r[0].toInt());
    EXPECT_NEAR(r[1].toDouble(), f.wini, 1e-15);
    EXPECT_NEAR(r[2].toDouble(), f.rate, 1e-15);
  }
  EXPECT_EQ(storedGroups(dataModule_), (std::vector<int>{3, 4}));
  EXPECT_FALSE(settings_.autoAdjust);
}

// ---------------------------------------------------------------- runs that diverge

// Teacher values scaled up onto a linear output: a large rate makes the weights run away
// within a few loops, a small one learns.
void makeDivergent(RunSettings& s, double za) {
  // A linear output with teacher values scaled by za lets large rates run away.
  s.outputAct = kLinear;
  s.za.fill(za);
}

TEST_P(AutoAdjustTest, ARateThatDivergesIsSearchedDownAndTheAdjustmentEndsNormally) {
  makeDivergent(settings_, 100);
  settings_.learnRatio = 0.5;
  dataModule_.cmdmode = true;
  trainOneGroup(dataModule_, settings_, host_, outcome_, recorded());
  ASSERT_FALSE(outcome_.trainingFailed) << dataModule_.cmderror.toStdString();
  EXPECT_TRUE(dataModule_.cmderror.isEmpty()) << dataModule_.cmderror.toStdString();
  EXPECT_EQ(host_.text(HostText::StatusPanel1), kNormalEnd);

  ASSERT_FALSE(records_.empty());
  // The starting rate 0.5 must diverge, or the test proves nothing.
  EXPECT_TRUE(std::isinf(records_.front().error)) << "0.5 must diverge on this data";
  const RunRecord& last = records_.back();
  EXPECT_FALSE(last.failed);
  EXPECT_TRUE(std::isfinite(last.error));
  EXPECT_LT(last.rate, 0.5);
  // The final run learned the best row, and only finite trials have rows.
  const auto table = autotemp();
  ASSERT_FALSE(table.empty());
  EXPECT_NEAR(last.rate, table[0][1], 1e-15);
  // Only trials with a finite error keep a row.
  for (const auto& row : table) EXPECT_TRUE(std::isfinite(row[3]));
  EXPECT_EQ(storedGroups(dataModule_), (std::vector<int>{3}));
  // The stored weights stay bounded, so no diverged run was stored.
  const double largest =
      scalar("select max(abs(D)) from NND where ProjectID = 1 and CaseID = 1").toDouble();
  EXPECT_LT(largest, 1e13);
  expectControlsBack(false);
}

TEST_P(AutoAdjustTest, RandomWeightsStartAgainFromTheValuesBeforeADivergedRun) {
  makeDivergent(settings_, 100);
  settings_.learnRatio = 0.5;
  settings_.weiRandom = kUniform;
  settings_.wini = 0.5;
  // The training set each run starts from, as two of its weights.
  std::vector<std::pair<long double, long double>> starts;
  // A copy of the recording run, so the wrapper can call it after taking its snapshot.
  const TrainingRun run = recorded();
  trainOneGroup(dataModule_, settings_, host_, outcome_,
                [&](DataModule& p, RunSettings& s, RunHost& h, RunOutcome& o) {
                  // Two weights read before each run stand for the whole start set.
                  starts.emplace_back(p.engine.TW(1, 1, 1), p.engine.TV(1, 1));
                  run(p, s, h, o);
                });
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  EXPECT_EQ(host_.text(HostText::StatusPanel1), kNormalEnd);
  ASSERT_GE(records_.size(), 2u);
  EXPECT_TRUE(std::isinf(records_.front().error));
  // After a diverged run the next one starts from the same weights.
  EXPECT_EQ(starts[1], starts[0]) << "the run after a diverged one starts where it started";
  EXPECT_TRUE(std::isfinite(records_.back().error));
  EXPECT_EQ(storedGroups(dataModule_), (std::vector<int>{3}));
  EXPECT_TRUE(dialogs_.asked.isEmpty()) << lastMessage().toStdString();
}

TEST_P(AutoAdjustTest, EveryTrialDivergingFailsTheAdjustmentSayingSo) {
  // The error itself overflows, whatever the rate.
  makeDivergent(settings_, 1e300);
  dataModule_.cmdmode = true;
  trainOneGroup(dataModule_, settings_, host_, outcome_, recorded());
  EXPECT_TRUE(outcome_.trainingFailed);
  ASSERT_FALSE(records_.empty());
  for (const RunRecord& r : records_) EXPECT_TRUE(std::isinf(r.error));
  // The command-mode message says that every trial diverged.
  EXPECT_TRUE(dataModule_.cmderror.startsWith("E601 自動調整のすべての試行で学習が発散しました。"))
      << dataModule_.cmderror.toStdString();
  EXPECT_EQ(host_.text(HostText::StatusPanel1), kErrorEnd);
  // The rate is left as it was before the search.
  EXPECT_DOUBLE_EQ(settings_.learnRatio, 0.001);
  EXPECT_TRUE(autotemp().empty());
  EXPECT_TRUE(storedGroups(dataModule_).empty());
  expectControlsBack(false);
}

// In the window the failure's own box is the only one; the closing line is the command line's.
TEST_P(AutoAdjustTest, AFailureInTheWindowShowsOneBoxAndEndsAsAnError) {
  // A named case: what to set up, what to run before each run, and the start of the one box
  // expected.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<void(int)> before;
    QString box;
  };
  const std::vector<Case> cases = {
      {"EveryTrialDiverges",
       [this] { makeDivergent(settings_, 1e300); },
       {},
       "自動調整のすべての試行で学習が発散しました。"},
      {"StoreFails", [] {},
       [this](int n) {
         // Dropped before run 2, so that run cannot store its weights.
         if (n == 2) run("drop table NND");
       },
       "学習計算中に計算エラーが発生しました。"},
  };
  // Each case starts from the same settings.
  const RunSettings start = settings_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The database is not reset between cases, so the case that drops NND comes last.
    dialogs_.asked.clear();
    records_.clear();
    settings_ = start;
    c.prepare();
    trainOneGroup(dataModule_, settings_, host_, outcome_, recorded(c.before));
    EXPECT_TRUE(outcome_.trainingFailed);
    // Exactly one box, the failure's own.
    ASSERT_EQ(dialogs_.asked.size(), 1);
    EXPECT_TRUE(lastMessage().startsWith(c.box)) << lastMessage().toStdString();
    EXPECT_EQ(dialogs_.asked.last().kind, MessageKind::Error);
    // In the window nothing goes to cmderror.
    EXPECT_TRUE(dataModule_.cmderror.isEmpty()) << dataModule_.cmderror.toStdString();
    EXPECT_EQ(host_.text(HostText::StatusPanel1), kErrorEnd);
    expectControlsBack(false);
  }
}

// Fixed weights, stopped before any trial kept a row: no final run, so nothing of it to report,
// whatever the last run of the search did.
TEST_P(AutoAdjustTest, StoppedAfterADivergedRunEndsNormallyWithoutAFinalRun) {
  makeDivergent(settings_, 100);
  settings_.learnRatio = 0.5;
  host_.onEvents = [](RecordingRunHost& h) {
    // Stops during the first learning computation.
    if (h.text(HostText::StatusPanel2).endsWith("学習計算処理-")) h.stop = true;
  };
  // The same outcome is expected in both modes.
  for (const bool cmdmode : {false, true}) {
    SCOPED_TRACE(cmdmode ? "command line" : "window");
    dataModule_.cmdmode = cmdmode;
    records_.clear();
    // Turned on again because each call clears it.
    settings_.autoAdjust = true;
    trainOneGroup(dataModule_, settings_, host_, outcome_, recorded());
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_TRUE(std::isinf(records_[0].error));
    EXPECT_FALSE(outcome_.trainingFailed);
    EXPECT_TRUE(dialogs_.asked.isEmpty()) << lastMessage().toStdString();
    EXPECT_TRUE(dataModule_.cmderror.isEmpty()) << dataModule_.cmderror.toStdString();
    EXPECT_EQ(host_.text(HostText::StatusPanel1), kNormalEnd);
    // No trial kept a row, so the rate stays 0.5.
    EXPECT_DOUBLE_EQ(settings_.learnRatio, 0.5);
    EXPECT_TRUE(storedGroups(dataModule_).empty());
    expectControlsBack(false);
  }
}

TEST_P(AutoAdjustTest, APlainRunThatDivergesStoresNothingAndNamesTheGroup) {
  makeDivergent(settings_, 100);
  settings_.learnRatio = 0.5;
  // A plain run: no search, so divergence fails the run.
  settings_.autoAdjust = false;
  for (const bool cmdmode : {false, true}) {
    dataModule_.cmdmode = cmdmode;
    trainOneGroup(dataModule_, settings_, host_, outcome_, recorded());
    EXPECT_TRUE(outcome_.trainingFailed);
    EXPECT_TRUE(outcome_.diverged);
    // The message goes to cmderror in command mode and to a dialog in the window.
    const QString text = cmdmode ? dataModule_.cmderror : lastMessage();
    EXPECT_TRUE(text.contains("GroupID=3の学習が発散しました。")) << text.toStdString();
    // The message also mentions the automatic adjustment.
    EXPECT_TRUE(text.contains("自動調整")) << text.toStdString();
    if (cmdmode) {
      EXPECT_TRUE(text.startsWith("E801 ")) << text.toStdString();
    }
    EXPECT_TRUE(storedGroups(dataModule_).empty());
  }
}

// One instance of every AutoAdjustTest per database backend.
TALVO_INSTANTIATE_BACKENDS(AutoAdjustTest);

}  // namespace
}  // namespace talvo::test
