// Choosing on held-out data: which data IDs are held out, what the search finds, the loop of
// least held-out error, the final run and what the command leaves behind.
#include "runs/holdout_search.h"

#include <gtest/gtest.h>

#include <QFile>
#include <array>
#include <cmath>
#include <optional>

#include "runs/group_walk.h"
#include "runs/parallel_walk.h"
#include "tests/runs/run_fixture.h"
#include "tests/support/row_name.h"
#include "util/format.h"

namespace talvo::test {
namespace {

class HoldOutTest : public RunTest {
 protected:
  void row(int group, double id, double x1, double x2, double z) {
    run(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values (1,%1,%2,0,%3,%4)")
            .arg(group)
            .arg(id, 0, 'g', 15)
            .arg(x1, 0, 'g', 15)
            .arg(x2, 0, 'g', 15));
    outputRow(group, id, z);
  }
  void outputRow(int group, double id, double z) {
    run(QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (1,%1,%2,0,%3)")
            .arg(group)
            .arg(id, 0, 'g', 15)
            .arg(z, 0, 'g', 15));
  }

  // Real training runs, counted, each with the loops it was given.
  TrainingRun counted() {
    return [this](DataModule& p, RunSettings& s, RunHost& h, RunOutcome& o) {
      runLoops_.push_back(s.loops);
      training(p, s, h, o);
    };
  }

  QString toolLog() const {
    QFile f(dataModule_.logFilePath());
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
  }

  std::vector<double> runLoops_;
};

// ---------------------------------------------------------------- which data IDs are held out

struct SplitRow {
  const char* name;
  int k;
  std::vector<double> heldOut;  // empty: refused
};

const SplitRow kSplits[] = {
    {"last_two_decimal_ids", 2, {7, 8.75}},
    {"all_but_two", 4, {2.5, 3.25, 7, 8.75}},
    {"too_few_left", 5, {}},
};

// Not consecutive, not whole; 5 has measured values only and 9, 12 lie past the range.
const std::vector<std::pair<double, double>> kSeries = {
    {1, 0.31}, {2, 0.42}, {2.5, 0.38}, {3.25, 0.55}, {7, 0.61}, {8.75, 0.47}, {9, 0.9}, {12, 0.1}};

class SplitTest : public BasicRunTest<std::tuple<SplitRow, db::BackendKind>> {
 protected:
  void SetUp() override {
    BasicRunTest::SetUp();
    if (!db_) return;
    auto insert = [this](const QString& sql) { testsupport::runOn(dataModule_, sql); };
    for (const auto& [id, z] : kSeries) {
      insert(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values "
                     "(1,4,%1,0,%2,0.5)")
                 .arg(id, 0, 'g', 15)
                 .arg(id / 10, 0, 'g', 15));
      insert(QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (1,4,%1,0,%2)")
                 .arg(id, 0, 'g', 15)
                 .arg(z, 0, 'g', 15));
    }
    insert("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (1,4,5,0,0.99)");
  }
};

TEST_P(SplitTest, TheLastKDataIdsOfTheRangeAreHeldOutOrTooFewAreRefused) {
  const SplitRow& r = std::get<0>(GetParam());
  RunSettings s = networkSettings(4, 1, 40);
  s.dataid1 = 1;
  s.dataid2 = 8.75;
  s.holdOut = r.k;
  // Data units differ from the network's: a = 2, b = 0.1.
  s.za[0] = 2;
  dataModule_.engine.ZB[1] = 0.1L;
  const std::optional<HeldOutChoice> choice = learnWithHoldOut(dataModule_, s, host_, outcome_);

  if (r.heldOut.empty()) {
    EXPECT_FALSE(choice);
    EXPECT_TRUE(outcome_.trainingFailed);
    EXPECT_TRUE(lastMessage().contains("検証データ数を減らす")) << lastMessage().toStdString();
    EXPECT_TRUE(storedGroups(dataModule_).empty());
    EXPECT_TRUE(outcome_.heldOutRms.empty());
    return;
  }
  ASSERT_TRUE(choice) << lastMessage().toStdString();
  EXPECT_EQ(choice->heldOutIds, r.heldOut);
  // The naive forecast of each held-out data ID is the measured value of the one before it.
  std::vector<double> z;
  for (const auto& [id, v] : kSeries)
    if (id <= 8.75) z.push_back(v);
  double sum = 0;
  for (std::size_t i = z.size() - r.heldOut.size(); i < z.size(); ++i)
    sum += std::pow(z[i] - z[i - 1], 2);
  EXPECT_NEAR(choice->naiveRms, std::sqrt(sum / static_cast<double>(r.heldOut.size())), 1e-9);
  EXPECT_EQ(outcome_.heldOutPoints, r.k);
  ASSERT_EQ(outcome_.heldOutRms.size(), 1u);
  EXPECT_DOUBLE_EQ(outcome_.heldOutRms[0], choice->rms);
  EXPECT_EQ(storedGroups(dataModule_), (std::vector<int>{4}));
}

INSTANTIATE_TEST_SUITE_P(Rows, SplitTest,
                         ::testing::Combine(::testing::ValuesIn(kSplits),
                                            ::testing::Values(db::BackendKind::Sqlite)),
                         testsupport::RowName());

// ---------------------------------------------------------------- the search and early stopping

class HoldOutSqliteTest : public HoldOutTest {};

// Many samples and gradients summed over them: the case's rate of 0.5 is ten times too large
// or more. The search finds a rate the held-out data confirm, far better than the case's.
TEST_P(HoldOutSqliteTest, TheAdjustmentFindsARateThatForecastsFarBetterThanTheCasesRate) {
  const int n = 300;
  for (int d = 1; d <= n; ++d) {
    const double t = double(d) / n;
    row(6, d, t, std::sin(d * 1.3) * 0.5 + 0.5, 0.3 + 0.4 * t + 0.1 * std::sin(d * 1.3));
  }
  RunSettings plain = networkSettings(6, n, 400);
  plain.learnRatio = 0.5;
  plain.holdOut = 15;
  const std::optional<HeldOutChoice> atCaseRate =
      learnWithHoldOut(dataModule_, plain, host_, outcome_);
  ASSERT_TRUE(atCaseRate) << lastMessage().toStdString();

  RunSettings adjusted = plain;
  adjusted.autoAdjust = true;
  const std::optional<HeldOutChoice> choice =
      learnWithHoldOut(dataModule_, adjusted, host_, outcome_);
  ASSERT_TRUE(choice) << lastMessage().toStdString();
  ASSERT_FALSE(outcome_.trainingFailed);
  EXPECT_LE(choice->rate, 0.05);
  EXPECT_LT(choice->rms, atCaseRate->rms / 2);
  EXPECT_LT(choice->rms, choice->naiveRms);
  // The window shows the chosen values; the case keeps its loop count.
  EXPECT_DOUBLE_EQ(adjusted.learnRatio, choice->rate);
  EXPECT_DOUBLE_EQ(adjusted.wini, choice->wini);
  EXPECT_EQ(adjusted.loops, 400);
  EXPECT_FALSE(adjusted.autoAdjust);
}

// The learning rows want 0.9, the held-out ones 0.7, and the network starts near 0.5: on its
// way up the forecast passes 0.7, and that is the loop chosen, not the last one.
TEST_P(HoldOutSqliteTest, EarlyStoppingPicksTheLoopOfLeastHeldOutError) {
  for (int d = 1; d <= 20; ++d) row(2, d, 0.5, 0.5, d <= 16 ? 0.9 : 0.7);
  RunSettings s = networkSettings(2, 20, 1000);
  s.wini = 0.01;
  s.learnRatio = 0.001;
  s.holdOut = 4;
  const std::optional<HeldOutChoice> choice =
      learnWithHoldOut(dataModule_, s, host_, outcome_, counted());
  ASSERT_TRUE(choice) << lastMessage().toStdString();
  EXPECT_GT(choice->loops, 20);
  EXPECT_LT(choice->loops, 900);
  EXPECT_LT(choice->rms, 0.03);
  // The final run learned the whole range for exactly those loops.
  EXPECT_EQ(runLoops_, (std::vector<double>{double(choice->loops)}));
  EXPECT_EQ(outcome_.loopsDone, choice->loops);
  EXPECT_EQ(s.loops, 1000);
}

// Four held-out points scatter around a level a little below the learned one: the loop on the
// way up that passes that level is lowest on them, but by less than so few points can tell.
// The case's own loop count stands.
TEST_P(HoldOutSqliteTest, ALowWithinTheNoiseOfFewPointsKeepsTheCasesLoops) {
  const std::array<double, 4> heldOut{0.70, 0.64, 0.71, 0.63};
  for (int d = 1; d <= 20; ++d) row(2, d, 0.5, 0.5, d <= 16 ? 0.7 : heldOut[size_t(d - 17)]);
  RunSettings s = networkSettings(2, 20, 3000);
  s.wini = 0.01;
  s.learnRatio = 0.001;
  s.holdOut = 4;
  const std::optional<HeldOutChoice> choice =
      learnWithHoldOut(dataModule_, s, host_, outcome_, counted());
  ASSERT_TRUE(choice) << lastMessage().toStdString();
  EXPECT_EQ(choice->loops, 3000);
  EXPECT_EQ(runLoops_, (std::vector<double>{3000}));
}

// Without held-out data nothing of a choice is left from the command before.
TEST_P(HoldOutSqliteTest, WithoutHeldOutDataTheOutcomeCarriesNoChoice) {
  insertSamples(dataModule_, 1, 3, 12);
  RunSettings s = networkSettings(3, 12, 30);
  s.holdOut = 3;
  trainOneGroup(dataModule_, s, host_, outcome_);
  ASSERT_EQ(outcome_.heldOutPoints, 3);
  ASSERT_FALSE(outcome_.heldOutNotes.isEmpty());
  s.holdOut = 0;
  trainOneGroup(dataModule_, s, host_, outcome_, counted());
  ASSERT_FALSE(outcome_.trainingFailed);
  EXPECT_EQ(runLoops_, (std::vector<double>{30}));
  EXPECT_TRUE(outcome_.heldOutRms.empty());
  EXPECT_EQ(outcome_.heldOutPoints, 0);
  EXPECT_TRUE(outcome_.heldOutNotes.isEmpty());
}

// A group whose held-out data repeat the last learned value: the naive forecast is exact, and
// the window and the log say the network does worse.
TEST_P(HoldOutSqliteTest, AGroupWorseThanTheNaiveForecastIsNamed) {
  for (int d = 1; d <= 14; ++d) row(5, d, 0.5, 0.5, d <= 10 ? (d % 2 ? 0.8 : 0.2) : 0.2);
  RunSettings s = networkSettings(5, 14, 50);
  s.holdOut = 4;
  const std::optional<HeldOutChoice> choice = learnWithHoldOut(dataModule_, s, host_, outcome_);
  ASSERT_TRUE(choice) << lastMessage().toStdString();
  EXPECT_DOUBLE_EQ(choice->naiveRms, 0);
  const QString worse = "グループ5は検証データで前回値予測より悪い";
  EXPECT_TRUE(host_.text(HostText::StatusPanel1).contains(worse));
  ASSERT_EQ(outcome_.heldOutNotes.size(), 2);
  EXPECT_TRUE(outcome_.heldOutNotes[0].startsWith("検証選択 G=5: ループ="));
  EXPECT_TRUE(outcome_.heldOutNotes[1].startsWith(worse));
  EXPECT_TRUE(toolLog().contains(worse));
}

// A stop between the rounds: the final run learns the best of the trials so far. A stop before
// the first: nothing is learned and nothing is an error.
TEST_P(HoldOutSqliteTest, AStopBetweenTrialsEndsCleanly) {
  insertSamples(dataModule_, 1, 3, 40);
  for (const int stopAt : {2, 1}) {
    // Ticked as the round shows itself, read before its trials start.
    host_.onEvents = [&](RecordingRunHost& h) {
      if (h.text(HostText::StatusPanel1).startsWith("検証調整=" + QString::number(stopAt)))
        h.stop = true;
    };
    runLoops_.clear();
    dataModule_.cmderror.clear();
    RunSettings s = networkSettings(3, 40, 200);
    s.holdOut = 5;
    s.autoAdjust = true;
    const std::optional<HeldOutChoice> choice =
        learnWithHoldOut(dataModule_, s, host_, outcome_, counted());
    EXPECT_TRUE(dataModule_.cmderror.isEmpty()) << stopAt;
    EXPECT_TRUE(dialogs_.asked.isEmpty()) << lastMessage().toStdString();
    EXPECT_FALSE(outcome_.trainingFailed) << stopAt;
    EXPECT_TRUE(host_.enabled.at(HostPanel::Rate));
    EXPECT_TRUE(host_.enabled.at(HostPanel::Auto));
    EXPECT_FALSE(s.autoAdjust);
    if (stopAt == 2) {
      ASSERT_TRUE(choice);
      EXPECT_TRUE(choice->stopped);
      EXPECT_EQ(runLoops_.size(), 1u);
      EXPECT_EQ(storedGroups(dataModule_), (std::vector<int>{3}));
      // Round 1 alone: the case's rate and its decades, each once.
      EXPECT_EQ(choice->trials, static_cast<int>(decadeRates(0.1).size()));
    } else {
      EXPECT_FALSE(choice);
      EXPECT_TRUE(runLoops_.empty());
    }
    host_.stop = false;
    run("delete from NND");
  }
}

// Trials start from the stored random values as they are; which trials stop early depends on
// their errors alone, so one thread or several choose the same.
TEST_P(HoldOutSqliteTest, RandomStartsAreKeptAndTheChoiceIsTheSameOnAnyNumberOfThreads) {
  insertSamples(dataModule_, 1, 3, 40);
  RunSettings s = networkSettings(3, 40, 300);
  s.weiRandom = kUniform;
  s.iniAdd = 1;  // Xavier: the stored values are those before the scaling
  s.holdOut = 5;
  s.autoAdjust = true;
  ASSERT_TRUE(updateRandomValues(dataModule_, s));
  const auto stored = [this] {
    return rows("select NodeID, InRange, W1, W2 from NNWRAN order by NodeID, InRange");
  };
  const auto before = stored();
  std::vector<HeldOutChoice> choices;
  for (const int threads : {1, 3}) {
    RunSettings run = s;
    HoldOutOptions options;
    options.threads = threads;
    const auto c = learnWithHoldOut(dataModule_, run, host_, outcome_, training, options);
    ASSERT_TRUE(c) << lastMessage().toStdString();
    ASSERT_FALSE(outcome_.trainingFailed);
    choices.push_back(*c);
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(choices[0].rate, choices[1].rate);
  EXPECT_EQ(choices[0].loops, choices[1].loops);
  EXPECT_EQ(choices[0].rms, choices[1].rms);
  EXPECT_EQ(choices[0].abandoned, choices[1].abandoned);
  EXPECT_EQ(choices[0].settled, choices[1].settled);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, HoldOutSqliteTest, ::testing::Values(db::BackendKind::Sqlite),
                         testsupport::RowName());

// ---------------------------------------------------------------- the final run, both backends

class HoldOutOnBackendsTest : public HoldOutTest {};

TEST_P(HoldOutOnBackendsTest, TheFinalRunStoresOnceWithTheChoiceAndTheWalksSayEveryGroup) {
  insertSamples(dataModule_, 1, 3, 30);
  insertSamples(dataModule_, 1, 7, 30);
  RunSettings s = networkSettings(3, 30, 300);
  s.holdOut = 6;
  s.autoAdjust = true;
  s.projGrp = 1;
  const std::optional<HeldOutChoice> choice =
      learnWithHoldOut(dataModule_, s, host_, outcome_, counted());
  ASSERT_TRUE(choice) << lastMessage().toStdString();
  ASSERT_FALSE(outcome_.trainingFailed);
  EXPECT_EQ(runLoops_, (std::vector<double>{double(choice->loops)}));
  EXPECT_GT(choice->trials, 4);
  EXPECT_EQ(storedGroups(dataModule_), (std::vector<int>{3}));
  EXPECT_EQ(outcome_.heldOutPoints, 6);
  ASSERT_EQ(outcome_.heldOutRms.size(), 1u);
  EXPECT_DOUBLE_EQ(outcome_.heldOutRms[0], choice->rms);
  // The group's parameters are the chosen ones.
  const auto params = rows(
      "select LearnRatio, Wini from ProjGrp where ProjectID = 1 and CaseID = 1 and GroupID = 3");
  ASSERT_EQ(params.size(), 1u);
  EXPECT_NEAR(params[0][0].toDouble(), choice->rate, 1e-12);
  EXPECT_NEAR(params[0][1].toDouble(), choice->wini, 1e-12);
  const QString line = host_.text(HostText::StatusPanel1);
  EXPECT_TRUE(line.startsWith("検証選択 G=3: 学習率=" + formatGeneral(choice->rate) +
                              " 初期値=" + formatGeneral(choice->wini) +
                              " ループ=" + QString::number(choice->loops)))
      << line.toStdString();
  EXPECT_TRUE(toolLog().contains(outcome_.heldOutNotes.front()));

  // Both walks, adjusting or not, every group said in walk order.
  for (const auto& [workers, adjust] : {std::pair{0, true}, {2, true}, {0, false}, {2, false}}) {
    RunSettings w = networkSettings(3, 30, 100);
    w.holdOut = 6;
    w.autoAdjust = adjust;
    w.projGrp = 1;
    if (workers == 0)
      trainAllGroups(dataModule_, w, host_, outcome_);
    else
      trainAllGroupsInParallel(dataModule_, w, host_, outcome_, workers);
    ASSERT_FALSE(outcome_.trainingFailed) << workers << lastMessage().toStdString();
    QStringList chosen = outcome_.heldOutNotes.filter("検証選択");
    ASSERT_EQ(chosen.size(), 2) << workers;
    EXPECT_TRUE(chosen[0].startsWith("検証選択 G=3:")) << chosen[0].toStdString();
    EXPECT_TRUE(chosen[1].startsWith("検証選択 G=7:"));
    EXPECT_EQ(chosen[0].contains("学習率="), adjust);
  }
  EXPECT_EQ(storedGroups(dataModule_), (std::vector<int>{3, 7}));
}

TALVO_INSTANTIATE_BACKENDS(HoldOutOnBackendsTest);

}  // namespace
}  // namespace talvo::test
