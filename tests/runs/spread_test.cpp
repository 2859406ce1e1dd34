// The spread a learning run keeps with its weights: the learning residuals in data units, or the
// held-out errors the adjustment measured; stored with the weights as one, gone with the case,
// and what the forecast's intervals come from. On SQLite and PostgreSQL.
#include <cmath>

#include "runs/forecast.h"
#include "runs/intervals.h"
#include "store/case_store.h"
#include "tests/runs/run_fixture.h"

namespace talvo::test {
namespace {

class SpreadTest : public RunTest {
 protected:
  double number(const QString& sql) { return scalar(sql).toDouble(); }
  double count(const QString& table) { return number("select count(*) from " + table); }

  // Ten samples of group 1; the outputs are stored at half their data value, so data units and
  // network units differ.
  RunSettings learnable() {
    insertSamples(dataModule_, 1, 1, 10);
    RunSettings s = networkSettings(1, 10, 300);
    s.learnRatio = 0.5;
    s.za.fill(0.5);
    return s;
  }
};

// The stored figure is the RMS of the learned network's own forecasts of its samples against the
// measured values, in data units, widened for the parameters (13 on 10 samples: by sqrt(2)); the
// forecast then puts intervals of that width around every value.
TEST_P(SpreadTest, ALearningRunKeepsTheResidualsSpreadInDataUnits) {
  RunSettings s = learnable();
  training(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  ASSERT_EQ(count("NNSPREAD"), 1);
  EXPECT_EQ(number("select Source from NNSPREAD where InGroupID = 1 and NodeID = 1"), 0);
  EXPECT_EQ(number("select Points from NNSPREAD"), 10);
  const double rms = number("select Rms from NNSPREAD");

  ForecastSettings f;
  f.project = 1;
  f.caseId = 1;
  f.groupStep = 1;
  f.dataidpre = 1;
  f.periods = 10;
  HeadlessForecastHost host;
  ASSERT_EQ(forecast(dataModule_, f, host).status, ForecastOutcome::Status::Done);
  double squares = 0;
  for (int d = 1; d <= 10; ++d) {
    const QString key = QString(" where GroupID = 1 and DataID = %1").arg(d);
    const double diff = number("select Z1 from NNR" + key) - number("select Z1 from NNO" + key);
    squares += diff * diff;
  }
  ASSERT_GT(squares, 0);
  EXPECT_NEAR(rms, std::sqrt(squares / 10) * std::sqrt(2.0), 2e-4);
  EXPECT_EQ(count("NNRINT"), 10);
  EXPECT_NEAR(number("select Hi95 - Lo95 from NNRINT where DataID = 3"),
              2 * intervalQuantile(0.95, 10) * rms, 2e-4);

  // Learned again: the group's rows are replaced, not added to.
  training(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed);
  EXPECT_EQ(count("NNSPREAD"), 1);
}

// What the adjustment measured on held-out data IDs is kept as it is; figures left from another
// run (the settings have no held-out data IDs) or that do not fit the network's outputs fall
// back on the learning residuals.
TEST_P(SpreadTest, HeldOutErrorsAreKeptWhenTheRunHasThem) {
  struct Row {
    const char* name;
    int holdOut;
    std::vector<double> rms;
    int points;
    int source;
  };
  const Row rows[] = {
      {"held out", 3, {0.125}, 3, 1},
      {"left from a run with held-out data IDs", 0, {0.125}, 3, 0},
      {"no held-out points", 3, {0.125}, 0, 0},
      {"another output count", 3, {0.125, 0.25}, 3, 0},
  };
  RunSettings s = learnable();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    s.holdOut = r.holdOut;
    RunOutcome outcome;
    outcome.heldOutRms = r.rms;
    outcome.heldOutPoints = r.points;
    training(dataModule_, s, host_, outcome);
    ASSERT_FALSE(outcome.trainingFailed) << lastMessage().toStdString();
    ASSERT_EQ(count("NNSPREAD"), 1);
    EXPECT_EQ(number("select Source from NNSPREAD"), r.source);
    if (r.source == 1) {
      EXPECT_EQ(number("select Points from NNSPREAD"), 3);
      EXPECT_DOUBLE_EQ(number("select Rms from NNSPREAD"), 0.125);
    } else {
      EXPECT_GT(number("select Points from NNSPREAD"), 3);  // the learning samples
    }
  }
}

// The weights and their spread are one unit: when the spread cannot be stored, the weights
// learned before stay too, and the run says it failed.
TEST_P(SpreadTest, WeightsAndSpreadAreStoredTogetherOrNotAtAll) {
  RunSettings s = learnable();
  training(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed);
  const double before = number("select D from NND where InGroupID = 1");
  run("drop table NNSPREAD");
  s.learnRatio = 0.2;
  RunOutcome outcome;
  training(dataModule_, s, host_, outcome);
  EXPECT_TRUE(outcome.trainingFailed);
  EXPECT_TRUE(lastMessage().startsWith("学習計算中に計算エラーが発生しました。"))
      << lastMessage().toStdString();
  EXPECT_EQ(number("select D from NND where InGroupID = 1"), before);
  EXPECT_EQ(dataModule_.connection.transactionCount(), 0);
}

// Deleting the case deletes its spread; the project's last case takes the intervals along.
TEST_P(SpreadTest, DeletingTheCaseDeletesItsSpreadAndIntervals) {
  run("insert into Proj (ProjectID,CaseID,ProjectName) values (1,1,'p')");
  RunSettings s = learnable();
  training(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed);
  ForecastSettings f;
  f.project = 1;
  f.caseId = 1;
  f.dataidpre = 2;
  HeadlessForecastHost host;
  ASSERT_EQ(forecast(dataModule_, f, host).status, ForecastOutcome::Status::Done);
  ASSERT_EQ(count("NNSPREAD"), 1);
  ASSERT_EQ(count("NNRINT"), 1);
  ASSERT_TRUE(talvodel(dataModule_, 1, 1));
  EXPECT_EQ(count("NNSPREAD"), 0);
  EXPECT_EQ(count("NNRINT"), 0);
}

TALVO_INSTANTIATE_BACKENDS(SpreadTest);

}  // namespace
}  // namespace talvo::test
