// All groups on several workers against the one-at-a-time walk: the same stored rows, the stop
// box, a failing group.
#include "runs/parallel_walk.h"

#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "tests/runs/run_fixture.h"

namespace talvo::test {
namespace {

// Every table a walk writes, ordered by its key.
const char* const kStoredTables[][2] = {
    {"NNW", "ProjectID, CaseID, InGroupID, HLayerID, NodeID, InRange"},
    {"NNC", "ProjectID, CaseID, InGroupID, HLayerID, NodeID"},
    {"NNV", "ProjectID, CaseID, InGroupID, NodeID, InRange"},
    {"NND", "ProjectID, CaseID, InGroupID, NodeID"},
    {"ProjGrp", "ProjectID, CaseID, GroupID"},
    {"NNWRAN", "ProjectID, CaseID, InGroupID, HLayerID, NodeID, InRange"},
    {"NNCRAN", "ProjectID, CaseID, InGroupID, HLayerID, NodeID"},
    {"NNVRAN", "ProjectID, CaseID, InGroupID, NodeID, InRange"},
    {"NNDRAN", "ProjectID, CaseID, InGroupID, NodeID"},
};

// Draws that depend on the group alone, so both walks can give each group the same ones.
std::function<double()> drawsOf(std::int64_t group) {
  return [state = static_cast<std::uint64_t>(group) * 7919u + 17u]() mutable {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
}

struct WalkRow {
  const char* name;
  int projGrp;
  bool autoAdjust;
  int weiRandom;
  int groupStep;  // the adjustment makes dozens of runs per group: fewer groups for it
  bool seedRows;  // stored per-group rates for some groups, random values for group 0
};

const WalkRow kWalkRows[] = {
    {"per_project_fixed", 0, false, kFixed, 1, false},
    {"per_project_random_drawn_by_the_first_run", 0, false, kUniform, 1, false},
    {"per_project_checked_adjustment_learns_plainly", 0, true, kFixed, 1, false},
    {"per_group_stored_rows", 1, false, kNormal, 1, true},
    {"per_group_random_drawn_for_the_first_group", 1, false, kUniform, 1, false},
    {"per_group_adjusted_fixed", 1, true, kFixed, 5, false},
    {"per_group_adjusted_random", 1, true, kUniform, 5, true},
};

class ParallelWalkTest : public BasicRunTest<std::tuple<WalkRow, db::BackendKind>> {
 protected:
  void SetUp() override {
    BasicRunTest::SetUp();
    if (!db_) return;
    for (int g = 1; g <= 24; ++g) insertSamples(dataModule_, 1, g, 4);
  }

  const WalkRow& row() const { return std::get<0>(GetParam()); }

  RunSettings settings() const {
    RunSettings s = networkSettings(1, 4, 3);
    s.projGrp = row().projGrp;
    s.autoAdjust = row().autoAdjust;
    s.weiRandom = row().weiRandom;
    s.groupStep = row().groupStep;
    return s;
  }

  // The database and the data module as the walk finds them.
  void restart() {
    for (const auto& t : kStoredTables) run(QString("delete from %1").arg(t[0]));
    if (row().seedRows) {
      run("insert into ProjGrp (projectid, CaseID, GroupID, Wini, LearnRatio) values "
          "(1,1,6,0.25,0.15)");
      run("insert into ProjGrp (projectid, CaseID, GroupID, Wini, LearnRatio) values "
          "(1,1,13,0.35,0.07)");
      dataModule_.engine = TalvoEngine();
      dataModule_.engine.setRandomSource(drawsOf(0));
      RunSettings s = settings();
      s.projGrp = 1;
      s.group = 0;
      ASSERT_TRUE(updateRandomValues(dataModule_, s));
    }
    dataModule_.engine = TalvoEngine();
    dataModule_.engine.setGroupRandomSource(drawsOf);
    dataModule_.cmderror.clear();
  }

  // Every stored row as the database gives it, as text.
  QStringList stored() {
    QStringList text;
    for (const auto& t : kStoredTables) {
      text << QString(t[0]);
      for (const auto& r : rows(QString("select * from %1 order by %2").arg(t[0], t[1]))) {
        QStringList fields;
        for (const QVariant& v : r) fields << (v.isNull() ? QStringLiteral("null") : v.toString());
        text << fields.join('|');
      }
    }
    return text;
  }
};

TEST_P(ParallelWalkTest, StoresWhatTheOneAtATimeWalkStores) {
  restart();
  RunSettings alone = settings();
  RunOutcome aloneOutcome;
  trainAllGroups(dataModule_, alone, host_, aloneOutcome);
  ASSERT_FALSE(aloneOutcome.trainingFailed) << lastMessage().toStdString();
  const QStringList expected = stored();
  const std::vector<int> learned = storedGroups(dataModule_);
  ASSERT_EQ(learned.size(),
            24u / static_cast<size_t>(row().groupStep) + (24 % row().groupStep != 0 ? 1u : 0u));

  // One worker too: the window learns on a worker whatever the count.
  for (const int workers : {3, 1}) {
    SCOPED_TRACE(workers);
    restart();
    RunSettings side = settings();
    RecordingRunHost host;
    RunOutcome sideOutcome;
    trainAllGroupsInParallel(dataModule_, side, host, sideOutcome, workers);
    ASSERT_FALSE(sideOutcome.trainingFailed) << lastMessage().toStdString();
    const QStringList got = stored();
    ASSERT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "line " << i;

    // The window is left as the one-at-a-time walk leaves it: the last group and its values.
    EXPECT_EQ(side.group, alone.group);
    EXPECT_EQ(side.learnRatio, alone.learnRatio);
    EXPECT_EQ(side.wini, alone.wini);
    EXPECT_EQ(side.autoAdjust, alone.autoAdjust);
    EXPECT_EQ(sideOutcome.lastAvgError, aloneOutcome.lastAvgError);
    EXPECT_EQ(dataModule_.engine.GroupID, learned.back());
    EXPECT_EQ(host.charts, 1);
    EXPECT_TRUE(host.enabled.at(HostPanel::AllGroups));
    EXPECT_EQ(host.text(HostText::StatusPanel1),
              QString("全グループ学習 終了=%1/%1 学習中グループ=-").arg(learned.size()));
    EXPECT_TRUE(dialogs_.asked.isEmpty());
  }
}

TALVO_INSTANTIATE_ROWS_ON_BACKENDS(Walks, ParallelWalkTest, kWalkRows);

class ParallelWalkEndTest : public RunTest {
 protected:
  static int doneCount(const RecordingRunHost& h) {
    static const QRegularExpression done("終了=(\\d+)/");
    const QRegularExpressionMatch m = done.match(h.text(HostText::StatusPanel1));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
  }
};

TEST_P(ParallelWalkEndTest, TheStopBoxHandsOutNoFurtherGroupAndLetsTheRunningOnesFinish) {
  for (int g = 1; g <= 24; ++g) insertSamples(dataModule_, 1, g, 4);
  RunSettings s = networkSettings(1, 4, 3);
  host_.onEvents = [](RecordingRunHost& h) {
    if (doneCount(h) >= 3) h.stop = true;
  };
  trainAllGroupsInParallel(dataModule_, s, host_, outcome_, 2);
  // Three were done when the box was ticked; at most one per worker more had been handed out,
  // and every group handed out was finished and stored.
  const std::vector<int> learned = storedGroups(dataModule_);
  ASSERT_GE(learned.size(), 3u);
  EXPECT_LE(learned.size(), 4u);
  for (size_t i = 0; i < learned.size(); ++i) EXPECT_EQ(learned[i], static_cast<int>(i) + 1);
  EXPECT_EQ(s.group, learned.back());
  EXPECT_FALSE(outcome_.trainingFailed);
  EXPECT_FALSE(host_.stop);
  EXPECT_FALSE(host_.shown.filter(QRegularExpression("停止要求$")).isEmpty());
  EXPECT_TRUE(host_.enabled.at(HostPanel::AllGroups));
}

// Group 3 has fewer samples than the batch. The groups after it wait until the walk has seen
// the failure, so what may still be handed out is known: group 4, in the other worker.
TEST_P(ParallelWalkEndTest, AFailingGroupEndsTheWalkAsItDoesOneAtATime) {
  for (int g = 1; g <= 8; ++g) insertSamples(dataModule_, 1, g, g == 3 ? 3 : 4);
  for (const bool cmdmode : {false, true}) {
    SCOPED_TRACE(cmdmode ? "command line" : "window");
    dataModule_.cmdmode = cmdmode;
    // Each walk from nothing stored, nothing asked, nothing reported.
    const auto fresh = [this] {
      run("delete from NNW");
      run("delete from NND");
      dialogs_.asked.clear();
      dataModule_.cmderror.clear();
      RunSettings s = networkSettings(1, 4, 3);
      s.inLoop = true;
      s.batch = 4;
      return s;
    };
    RunSettings alone = fresh();
    RunOutcome aloneOutcome;
    RecordingRunHost aloneHost;
    trainAllGroups(dataModule_, alone, aloneHost, aloneOutcome);
    ASSERT_EQ(storedGroups(dataModule_), (std::vector<int>{1, 2}));
    const QString aloneError = dataModule_.cmderror;
    const QStringList aloneAsked = [this] {
      QStringList texts;
      for (const auto& a : dialogs_.asked) texts << a.text;
      return texts;
    }();
    ASSERT_EQ(aloneAsked.isEmpty(), cmdmode);

    RunSettings side = fresh();
    RunOutcome sideOutcome;
    RecordingRunHost sideHost;
    std::atomic<bool> failureSeen{false};
    sideHost.onEvents = [&failureSeen](RecordingRunHost& h) {
      if (h.text(HostText::StatusPanel1).endsWith("エラー発生")) failureSeen = true;
    };
    trainAllGroupsInParallel(
        dataModule_, side, sideHost, sideOutcome, 2,
        [&failureSeen](DataModule& p, RunSettings& a, RunHost& h, RunOutcome& o) {
          using namespace std::chrono_literals;
          const auto until = std::chrono::steady_clock::now() + 60s;
          while (a.group > 3 && !failureSeen && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
          training(p, a, h, o);
        });
    const std::vector<int> learned = storedGroups(dataModule_);
    EXPECT_TRUE(learned == std::vector<int>({1, 2}) || learned == std::vector<int>({1, 2, 4}));
    EXPECT_TRUE(sideOutcome.trainingFailed);
    EXPECT_EQ(side.group, 3);
    EXPECT_EQ(dataModule_.cmderror, aloneError);
    QStringList sideAsked;
    for (const auto& a : dialogs_.asked) sideAsked << a.text;
    EXPECT_EQ(sideAsked, aloneAsked);
    EXPECT_TRUE(sideHost.enabled.at(HostPanel::AllGroups));
  }
}

// The failure of a database statement reaches the caller as it does from the walk.
TEST_P(ParallelWalkEndTest, AnErrorOfTheDatabaseInAWorkerReachesTheCaller) {
  for (int g = 1; g <= 4; ++g) insertSamples(dataModule_, 1, g, 4);
  RunSettings s = networkSettings(1, 4, 3);
  const auto failing = [](DataModule& p, RunSettings& a, RunHost& h, RunOutcome& o) {
    if (a.group == 2) {
      p.workQuery.close();
      p.workQuery.setSql("select * from NoSuchTable");
      p.workQuery.open();
    }
    training(p, a, h, o);
  };
  EXPECT_THROW(trainAllGroupsInParallel(dataModule_, s, host_, outcome_, 2, failing), db::DbError);
  const std::vector<int> learned = storedGroups(dataModule_);
  EXPECT_TRUE(std::find(learned.begin(), learned.end(), 1) != learned.end());
  EXPECT_TRUE(std::find(learned.begin(), learned.end(), 2) == learned.end());
  EXPECT_TRUE(host_.enabled.at(HostPanel::AllGroups));
}

// One group on a worker is the run on the calling thread: the same weights stored, the same
// texts shown in the same order (the ones timed by the paint rate aside), the same outcome.
TEST_P(ParallelWalkEndTest, OneGroupOnAWorkerDoesWhatTheRunOnTheCallingThreadDoes) {
  insertSamples(dataModule_, 1, 5, 12);
  auto storedD = [this] {
    return scalar("select D from NND where ProjectID = 1 and CaseID = 1 and InGroupID = 5")
        .toDouble();
  };
  auto untimed = [](const QStringList& texts) {
    static const QRegularExpression timed("^(誤差平均|学習回数|経過時間)=");
    QStringList kept;
    for (const QString& t : texts)
      if (!timed.match(t).hasMatch()) kept << t;
    return kept;
  };
  RunSettings here = networkSettings(5, 12, 30);
  trainOneGroup(dataModule_, here, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  const double dHere = storedD();

  run("delete NND");
  dataModule_.engine.clearSamples();  // as the first run found them
  RecordingRunHost host;
  RunOutcome outcome;
  RunSettings there = networkSettings(5, 12, 30);
  int eventsWhileLearning = 0;
  host.onEvents = [&](RecordingRunHost&) { ++eventsWhileLearning; };
  learnOneGroup(dataModule_, there, host, outcome);
  ASSERT_FALSE(outcome.trainingFailed) << lastMessage().toStdString();
  EXPECT_EQ(storedD(), dHere);
  EXPECT_NEAR(static_cast<double>(dataModule_.engine.D(1)), dHere, 1e-12);
  EXPECT_EQ(outcome.loopsDone, 30);
  EXPECT_FALSE(outcome.stopped);
  EXPECT_EQ(outcome.lastAvgError, outcome_.lastAvgError);
  EXPECT_EQ(untimed(host.shown), untimed(host_.shown));
  EXPECT_EQ(there.batch, here.batch);
  EXPECT_EQ(host.charts, 1);
  EXPECT_GT(eventsWhileLearning, 0);
  EXPECT_TRUE(dialogs_.asked.isEmpty());

  // A refusal comes back as its message, made on the calling thread.
  RunSettings refused = networkSettings(5, 12, 30);
  refused.inLoop = true;
  refused.batch = 5;  // twelve samples are no multiple of five
  learnOneGroup(dataModule_, refused, host, outcome);
  EXPECT_TRUE(outcome.trainingFailed);
  EXPECT_EQ(lastMessage(), "データ数(学習Dataid範囲の巾)はバッチサイズの倍数としてください。");
  EXPECT_TRUE(host.text(HostText::StatusPanel2).endsWith("学習中止"));
}

TALVO_INSTANTIATE_BACKENDS(ParallelWalkEndTest);

}  // namespace
}  // namespace talvo::test
