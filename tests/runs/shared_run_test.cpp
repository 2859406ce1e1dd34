// A run of the all-groups command shared through the server: two data modules stand for two
// runners on one database; what one holds the other never gets, what a lost connection held
// comes back, and what failed or was learned is not handed out again.
#include "runs/shared_run.h"

#include <QThread>
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "runs/parallel_walk.h"
#include "tests/runs/run_fixture.h"

namespace talvo::test {
namespace {

class SharedRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    if (!db_) return;
    for (int g = 1; g <= 6; ++g) insertSamples(procf_, 1, g, 4);
    settings_ = networkSettings(1, 4, 3);
  }
  void TearDown() override {
    other_.zrkdb.close();
    RunTest::TearDown();
  }

  std::unique_ptr<SharedRun> join(TPROCF& procf, const QString& name = "night", char kind = 'N',
                                  double rate = 0) {
    QString error;
    auto run = SharedRun::join(procf, settings_, {name, kind, rate}, error);
    EXPECT_TRUE(run) << error.toStdString();
    return run;
  }
  // A second runner: its own data module and connection.
  TPROCF& other() {
    testsupport::connectDataModule(other_, *db_);
    return other_;
  }
  // Every group `feed` hands out, each reported learned at once.
  static std::vector<qint64> drain(SharedRun& feed) {
    std::vector<qint64> got;
    while (!feed.exhausted())
      if (const std::optional<qint64> g = feed.next()) {
        got.push_back(*g);
        feed.finished(*g, true, QString());
      } else {
        feed.pause();
      }
    return got;
  }
  int locksHeld(const SharedRun& run) {
    return scalar(QString("select count(*) from pg_locks where locktype = 'advisory' and "
                          "classid = %1")
                      .arg(1413567574 + run.id()))
        .toInt();
  }

  RunSettings settings_;
  TPROCF other_;
};

TEST_P(SharedRunTest, OnlyOnPostgresAndOnlyForTheCommandThatStartedIt) {
  QString error;
  if (!isPostgres()) {
    EXPECT_FALSE(SharedRun::join(procf_, settings_, {"night", 'N', 0}, error));
    EXPECT_TRUE(error.contains("PostgreSQL")) << error.toStdString();
    EXPECT_TRUE(rows("select name from sys.tables where name = 'NNSHARED'").empty());
    return;
  }
  ASSERT_TRUE(join(procf_, "night", 'A', 0.5));
  struct Case {
    char kind;
    double rate;
    bool joins;
  };
  for (const Case c : {Case{'A', 0.5, true}, Case{'A', 0.25, false}, Case{'N', 0, false}}) {
    error.clear();
    const auto run = SharedRun::join(procf_, settings_, {"night", c.kind, c.rate}, error);
    EXPECT_EQ(run != nullptr, c.joins) << c.kind << c.rate;
    if (!c.joins) {
      EXPECT_TRUE(error.contains("A=0.5 で始まっています")) << error.toStdString();
    }
  }
  // Another name is another run, with its own groups; a name is taken as it is written.
  const QString odd = "it's %1 run";
  const auto morning = join(procf_, odd);
  ASSERT_TRUE(morning);
  EXPECT_NE(morning->id(), join(procf_, "night", 'A', 0.5)->id());
  EXPECT_EQ(drain(*morning), (std::vector<qint64>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(join(procf_, odd)->id(), morning->id());
  EXPECT_EQ(scalar("select RunName from NNSHARED where RunID = " + QString::number(morning->id()))
                .toString(),
            odd);
}

TEST_P(SharedRunTest, WhatOneRunnerHoldsTheOtherNeverGetsUntilItsConnectionIsGone) {
  if (!isPostgres()) GTEST_SKIP() << "shared runs are PostgreSQL's";
  const auto a = join(procf_);
  const auto b = join(other());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id(), b->id());
  EXPECT_EQ(a->total(), 6u);

  EXPECT_EQ(a->next(), 1);
  EXPECT_EQ(b->next(), 2);
  EXPECT_EQ(a->next(), 3);
  a->finished(1, true, QString());
  // Runner b is cut off while it learns group 2: the server lets go of the group.
  other_.zrkdb.close();
  for (int i = 0; i < 100 && locksHeld(*a) > 1; ++i) QThread::msleep(20);
  ASSERT_EQ(locksHeld(*a), 1);  // a's group 3

  a->finished(3, true, QString());
  // Onwards from its last group first, then back for the one given back.
  EXPECT_EQ(drain(*a), (std::vector<qint64>{4, 5, 6, 2}));
  EXPECT_EQ(a->learnedHere(), 6);
  EXPECT_EQ(locksHeld(*a), 0);
  const std::optional<SharedRunState> st = a->state();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->learned, 6);
  EXPECT_EQ(st->waiting + st->failed, 0);

  // A runner that comes after the end joins the run and gets nothing.
  const auto late = join(other());
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->exhausted());
  EXPECT_FALSE(late->next());
}

// The first group draws the random initial values the others copy: until it has ended, no one
// else starts a group, or two runners would each draw values of their own.
TEST_P(SharedRunTest, WithoutRandomValuesTheFirstGroupGoesAlone) {
  if (!isPostgres()) GTEST_SKIP() << "shared runs are PostgreSQL's";
  settings_.weiRandom = kNormal;
  const auto a = join(procf_);
  const auto b = join(other());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->next(), 1);
  EXPECT_FALSE(b->next());
  EXPECT_FALSE(b->exhausted());
  a->finished(1, true, QString());
  b->pause();  // it looks again a moment later
  EXPECT_EQ(b->next(), 2);
  EXPECT_EQ(a->next(), 3);
}

TEST_P(SharedRunTest, AFailedGroupIsMarkedOnceAndTheOtherRunnersGoOn) {
  if (!isPostgres()) GTEST_SKIP() << "shared runs are PostgreSQL's";
  std::vector<double> learnedByA;
  const TrainingRun failingTwo = [&learnedByA](TPROCF& p, RunSettings& s, RunHost&, RunOutcome& o) {
    o.trainingFailed = s.group == 2;
    if (o.trainingFailed)
      p.cmderror = "E801 最終学習が発散しました";
    else
      learnedByA.push_back(static_cast<double>(s.group));
  };
  const auto a = join(procf_);
  ASSERT_TRUE(a);
  procf_.cmdmode = true;
  trainGroupsOf(*a, procf_, settings_, host_, outcome_, failingTwo);
  procf_.cmdmode = false;
  EXPECT_TRUE(outcome_.trainingFailed);
  EXPECT_EQ(learnedByA, (std::vector<double>{1}));  // the walk ends at its failure

  // Runner b learns the rest on two workers; group 2 is not tried again.
  std::mutex mutex;
  std::set<double> learnedByB;
  const TrainingRun learns = [&](TPROCF&, RunSettings& s, RunHost&, RunOutcome& o) {
    o.trainingFailed = false;
    const std::lock_guard<std::mutex> lock(mutex);
    learnedByB.insert(static_cast<double>(s.group));
  };
  const auto b = join(other());
  ASSERT_TRUE(b);
  RunSettings s = settings_;
  RunOutcome outcome;
  trainGroupsOfInParallel(*b, other_, s, host_, outcome, 2, learns);
  EXPECT_FALSE(outcome.trainingFailed);
  EXPECT_EQ(learnedByB, (std::set<double>{3, 4, 5, 6}));
  EXPECT_EQ(b->learnedHere(), 4);

  const std::optional<SharedRunState> st = b->state();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->learned, 5);
  EXPECT_EQ(st->failed, 1);
  EXPECT_EQ(st->waiting, 0);
  EXPECT_EQ(st->firstFailure, "グループ2: E801 最終学習が発散しました");
}

// A group that ends on a database error (the runner's connection, not the group) is given back,
// not marked failed: another runner learns it.
TEST_P(SharedRunTest, AGroupEndedByADatabaseErrorIsGivenBack) {
  if (!isPostgres()) GTEST_SKIP() << "shared runs are PostgreSQL's";
  const TrainingRun lostAtThree = [](TPROCF&, RunSettings& s, RunHost&, RunOutcome& o) {
    if (s.group == 3) throw std::runtime_error("server closed the connection unexpectedly");
    o.trainingFailed = false;
  };
  const auto a = join(procf_);
  ASSERT_TRUE(a);
  RunSettings s = settings_;
  EXPECT_THROW(trainGroupsOfInParallel(*a, procf_, s, host_, outcome_, 2, lostAtThree),
               std::runtime_error);
  const std::optional<SharedRunState> st = a->state();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->failed, 0);
  EXPECT_GE(st->waiting, 1);

  const auto b = join(other());
  ASSERT_TRUE(b);
  const std::vector<qint64> rest = drain(*b);
  EXPECT_NE(std::find(rest.begin(), rest.end(), 3), rest.end());
  EXPECT_EQ(b->state()->learned, 6);
}

TALVO_INSTANTIATE_BACKENDS(SharedRunTest);

}  // namespace
}  // namespace talvo::test
