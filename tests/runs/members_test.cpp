// Several networks per group: every way a group is learned stores its networks 2.. beside
// member 1, each from initial values of its own; the forecast is their mean with their spread;
// one network leaves the member tables alone; a failed store keeps the old networks whole; the
// export file carries every network. On SQLite and PostgreSQL.
#include <QTemporaryDir>
#include <cmath>
#include <set>

#include "runs/forecast.h"
#include "runs/group_walk.h"
#include "runs/parallel_walk.h"
#include "runs/shared_run.h"
#include "store/case_store.h"
#include "store/settings_file.h"
#include "store/weight_store.h"
#include "tests/runs/run_fixture.h"

namespace talvo::test {
namespace {

using Real = TalvoEngine::Real;

// The rows of a table for a case, one text per row, every column but CaseID: sets of two cases
// compare equal when they hold the same networks.
QStringList tableRows(DataModule& dataModule, const QString& table, int caseId) {
  db::Query q(dataModule.connection);
  q.setSql("select * from " + table +
           " where ProjectID = 1 and CaseID = " + QString::number(caseId));
  q.open();
  QStringList rows;
  for (; !q.eof(); q.next()) {
    QStringList fields;
    for (int i = 0; i < q.fieldCount(); ++i)
      if (q.fieldInfo(i).label.compare("CaseID", Qt::CaseInsensitive) != 0)
        fields << QString::number(q.value(i).toDouble(), 'g', 17);
    rows << fields.join(',');
  }
  rows.sort();
  return rows;
}

// One network's forecast of data ID d of 20 (the samples' inputs), in data units.
Real forecastOf(TalvoEngine net, int d) {
  net.X(1) = Real(d) / 20;
  net.X(2) = 1 - Real(d) / 20;
  net.forecastPass();
  return net.rawOutput(net.outputColumn(1), net.Y(1));
}

// The learned networks 1..m of a group as stored, each on a copy of the case's engine.
std::vector<TalvoEngine> storedNetworks(DataModule& dataModule, int group, int members) {
  std::vector<TalvoEngine> nets;
  TalvoEngine first = dataModule.engine;
  std::swap(first, dataModule.engine);
  EXPECT_EQ(weightread(dataModule, 1, 1, group), WeightFit::Fits);
  std::swap(first, dataModule.engine);
  nets.push_back(first);
  for (int k = 2; k <= members; ++k) {
    nets.push_back(dataModule.engine);
    EXPECT_EQ(memberweightread(dataModule, nets.back(), 1, 1, group, k), WeightFit::Fits) << k;
  }
  return nets;
}

std::vector<Real> hiddenWeights(TalvoEngine& e) {
  std::vector<Real> w;
  for (int k = 1; k <= 2; ++k)
    for (int j = 1; j <= 3; ++j) w.push_back(e.W(1, k, j));
  return w;
}

// The ways a group is learned.
enum class Path { Training, OneGroupOnItsWorker, AllGroupsOnWorkers, Adjustment };

struct LearnRow {
  const char* name;
  Path path;
  int weiRandom;
};

void PrintTo(const LearnRow& row, std::ostream* os) { *os << row.name; }

const std::vector<LearnRow> kLearnRows = {
    {"FixedStart", Path::Training, kFixed},
    {"UniformStart", Path::Training, kUniform},
    {"NormalStartOneGroupCommand", Path::OneGroupOnItsWorker, kNormal},
    {"AllGroupsOnTwoWorkers", Path::AllGroupsOnWorkers, kFixed},
    {"AdjustmentFinalRun", Path::Adjustment, kUniform},
};

class MembersLearnTest : public BasicRunTest<std::tuple<LearnRow, db::BackendKind>> {};

TEST_P(MembersLearnTest, ThreeDifferentNetworksAndTheForecastIsTheirMean) {
  const LearnRow& row = std::get<0>(GetParam());
  insertSamples(dataModule_, 1, 14, 20);
  if (row.path == Path::AllGroupsOnWorkers) insertSamples(dataModule_, 1, 15, 20);
  RunSettings s = networkSettings(14, 20, 60);
  s.members = 3;
  s.weiRandom = row.weiRandom;
  dataModule_.cmdmode = true;
  switch (row.path) {
    case Path::Training:
      training(dataModule_, s, host_, outcome_);
      break;
    case Path::OneGroupOnItsWorker:
      dataModule_.cfgworkers = 4;
      learnOneGroup(dataModule_, s, host_, outcome_);
      break;
    case Path::AllGroupsOnWorkers:
      dataModule_.cfgworkers = 2;
      learnAllGroups(dataModule_, s, host_, outcome_);
      break;
    case Path::Adjustment:
      s.projGrp = 1;
      s.loops = 20;
      s.autoAdjust = true;
      trainOneGroup(dataModule_, s, host_, outcome_);
      break;
  }
  ASSERT_FALSE(outcome_.trainingFailed) << dataModule_.cmderror.toStdString();
  const std::vector<int> groups =
      row.path == Path::AllGroupsOnWorkers ? std::vector<int>{14, 15} : std::vector<int>{14};
  for (const int g : groups) {
    SCOPED_TRACE(g);
    EXPECT_EQ(storedMembers(dataModule_, 1, 1, g), (std::vector<int>{2, 3}));
    // Each network 2.. keeps the initial values it started from.
    for (int k = 2; k <= 3; ++k) {
      TalvoEngine start = dataModule_.engine;
      EXPECT_EQ(memberrandomread(dataModule_, start, 1, 1, g, k), WeightFit::Fits);
      for (const Real w : {start.TW(1, 1, 1), start.TW(1, 2, 3), start.TV(2, 1), start.TD(1)}) {
        if (row.weiRandom == kFixed) {
          EXPECT_LE(std::fabs(w), s.wini);
        } else {
          EXPECT_GE(w, 0);
          EXPECT_LT(w, 0.2);
        }
      }
    }
    std::vector<TalvoEngine> nets = storedNetworks(dataModule_, g, 3);
    std::set<std::vector<Real>> distinct;
    for (TalvoEngine& n : nets) distinct.insert(hiddenWeights(n));
    EXPECT_EQ(distinct.size(), 3u) << "three networks, three sets of weights";
  }

  // The forecast of data ID 5: the mean of the three networks' forecasts, their spread beside.
  std::vector<TalvoEngine> nets = storedNetworks(dataModule_, 14, 3);
  std::vector<Real> each;
  for (TalvoEngine& n : nets) each.push_back(forecastOf(n, 5));
  const Real mean = (each[0] + each[1] + each[2]) / 3;
  Real squares = 0;
  for (const Real v : each) squares += (v - mean) * (v - mean);
  const double spread = static_cast<double>(std::sqrt(squares / 2));
  ASSERT_GT(spread, 1e-6);

  ForecastSettings f;
  f.project = 1;
  f.caseId = 1;
  f.groupStep = 1;
  f.dataidpre = 5;
  HeadlessForecastHost forecastHost;
  const ForecastOutcome out = forecast(dataModule_, f, forecastHost);
  ASSERT_EQ(out.status, ForecastOutcome::Status::Done) << dataModule_.cmderror.toStdString();
  EXPECT_NEAR(
      scalar("select Z1 from NNR where ProjectID = 1 and GroupID = 14 and DataID = 5").toDouble(),
      static_cast<double>(mean), 0.00005);
  const auto at =
      std::find_if(out.memberSpread.begin(), out.memberSpread.end(),
                   [](const MemberSpread& m) { return m.group == 14 && m.dataId == 5; });
  ASSERT_NE(at, out.memberSpread.end());
  EXPECT_EQ(at->members, 3);
  ASSERT_EQ(at->spread.size(), 1u);
  EXPECT_NEAR(at->spread[0], spread, 1e-9);
}

TALVO_INSTANTIATE_ROWS_ON_BACKENDS(Ways, MembersLearnTest, kLearnRows);

class MembersTest : public RunTest {
 protected:
  long long memberRows() {
    long long n = 0;
    for (const char* t : {"NNWMEM", "NNCMEM", "NNVMEM", "NNDMEM", "NNWMEMRAN", "NNCMEMRAN",
                          "NNVMEMRAN", "NNDMEMRAN"})
      n += scalar(QString("select count(*) from ") + t).toLongLong();
    return n;
  }

  ForecastOutcome forecastFive() {
    ForecastSettings f;
    f.project = 1;
    f.caseId = 1;
    f.groupStep = 1;
    f.dataidpre = 5;
    HeadlessForecastHost forecastHost;
    return forecast(dataModule_, f, forecastHost);
  }

  double storedForecast() {
    return scalar("select Z1 from NNR where ProjectID = 1 and GroupID = 14 and DataID = 5")
        .toDouble();
  }
};

// One network is today's group: nothing in the members' tables, the forecast that network's
// alone with no spread; learning one network again drops the others learned before, so that
// the new network is never averaged with them; deleting the case takes them along.
TEST_P(MembersTest, OneNetworkIsTheGroupOfOldAndReplacesEarlierOthers) {
  insertSamples(dataModule_, 1, 14, 20);
  dataModule_.cmdmode = true;
  RunSettings s = networkSettings(14, 20, 60);
  s.weiRandom = kUniform;
  training(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << dataModule_.cmderror.toStdString();
  EXPECT_EQ(memberRows(), 0);
  ForecastOutcome one = forecastFive();
  ASSERT_EQ(one.status, ForecastOutcome::Status::Done);
  ASSERT_EQ(one.memberSpread.size(), 1u);
  EXPECT_EQ(one.memberSpread[0].members, 1);
  EXPECT_EQ(one.memberSpread[0].spread, std::vector<double>{0.0});
  const double alone = storedForecast();

  s.members = 3;
  training(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << dataModule_.cmderror.toStdString();
  ASSERT_EQ(storedMembers(dataModule_, 1, 1, 14), (std::vector<int>{2, 3}));
  const ForecastOutcome three = forecastFive();
  ASSERT_EQ(three.status, ForecastOutcome::Status::Done);
  ASSERT_EQ(three.memberSpread.size(), 1u);
  EXPECT_EQ(three.memberSpread[0].members, 3);
  EXPECT_GT(three.memberSpread[0].spread[0], 0);

  // Member 1 starts from the same stored values: the same network as the first run.
  s.members = 1;
  training(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << dataModule_.cmderror.toStdString();
  EXPECT_TRUE(storedMembers(dataModule_, 1, 1, 14).empty());
  ASSERT_EQ(forecastFive().status, ForecastOutcome::Status::Done);
  EXPECT_EQ(storedForecast(), alone);

  s.members = 2;
  training(dataModule_, s, host_, outcome_);
  ASSERT_GT(memberRows(), 0);
  run("insert into Proj (ProjectID,CaseID,ProjectName,CaseName) values (1,1,'p','c')");
  ASSERT_TRUE(talvodel(dataModule_, 1, 1));
  EXPECT_EQ(memberRows(), 0);
}

// A network 2.. stored for another shape is refused as member 1 would be (E905), before any
// result is replaced.
TEST_P(MembersTest, ANetworkOfAnotherShapeIsRefused) {
  insertSamples(dataModule_, 1, 14, 20);
  dataModule_.cmdmode = true;
  RunSettings s = networkSettings(14, 20, 30);
  s.members = 2;
  training(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << dataModule_.cmderror.toStdString();
  run("delete from NNCMEM where MemberID = 2 and NodeID = 3");
  EXPECT_EQ(forecastFive().status, ForecastOutcome::Status::OtherShape);
  EXPECT_TRUE(dataModule_.cmderror.startsWith("E905 ")) << dataModule_.cmderror.toStdString();
  EXPECT_EQ(scalar("select count(*) from NNR").toInt(), 0);
}

// A store of the networks that fails anywhere leaves the networks stored before whole: member 1
// and the others, none of them half replaced.
TEST_P(MembersTest, AFailedStoreKeepsTheEarlierNetworksWhole) {
  insertSamples(dataModule_, 1, 14, 20);
  dataModule_.cmdmode = true;
  RunSettings s = networkSettings(14, 20, 30);
  s.members = 3;
  training(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << dataModule_.cmderror.toStdString();
  const QStringList first = tableRows(dataModule_, "NNW", 1);
  const QStringList others = tableRows(dataModule_, "NNWMEM", 1);
  const QStringList initial = tableRows(dataModule_, "NNWMEMRAN", 1);
  ASSERT_FALSE(others.isEmpty());

  // The last table of the networks 2.. refuses its rows, after member 1's went in.
  run("drop table NNDMEM");
  run("create table NNDMEM (ProjectID decimal(12,0), CaseID decimal(12,0), InGroupID "
      "decimal(12,0), MemberID decimal(10,0), NodeID decimal(10,0), primary key (ProjectID, "
      "CaseID, InGroupID, MemberID, NodeID))");
  s.learnRatio = 0.3;
  training(dataModule_, s, host_, outcome_);
  EXPECT_TRUE(outcome_.trainingFailed);
  EXPECT_TRUE(dataModule_.cmderror.startsWith("E801 ")) << dataModule_.cmderror.toStdString();
  EXPECT_EQ(tableRows(dataModule_, "NNW", 1), first);
  EXPECT_EQ(tableRows(dataModule_, "NNWMEM", 1), others);
  EXPECT_EQ(tableRows(dataModule_, "NNWMEMRAN", 1), initial);
  EXPECT_EQ(dataModule_.connection.transactionCount(), 0);
}

// A runner of a run shared on the server learns and stores every network of the groups it
// takes.
TEST_P(MembersTest, ASharedRunStoresEveryNetworkOfItsGroups) {
  if (!isPostgres()) GTEST_SKIP() << "shared runs are PostgreSQL's";
  for (const int g : {1, 2, 3}) insertSamples(dataModule_, 1, g, 20);
  RunSettings s = networkSettings(1, 20, 30);
  s.members = 2;
  s.weiRandom = kUniform;
  QString error;
  const auto shared = SharedRun::join(dataModule_, s, {"night", 'N', 0}, error);
  ASSERT_TRUE(shared) << error.toStdString();
  dataModule_.cmdmode = true;
  dataModule_.cfgworkers = 2;
  learnAllGroups(dataModule_, s, host_, outcome_, shared.get());
  ASSERT_FALSE(outcome_.trainingFailed) << dataModule_.cmderror.toStdString();
  EXPECT_EQ(shared->learnedHere(), 3);
  for (const int g : {1, 2, 3})
    EXPECT_EQ(storedMembers(dataModule_, 1, 1, g), std::vector<int>{2}) << g;
}

TALVO_INSTANTIATE_BACKENDS(MembersTest);

// The export file carries every network; a file without networks 2.. leaves a case of one
// network; a file whose part of a network is broken changes nothing.
struct FileRow {
  const char* name;
  int members;     // networks of case 1 when exported
  bool breakFile;  // the last network's line names an impossible network
};

void PrintTo(const FileRow& row, std::ostream* os) { *os << row.name; }

const std::vector<FileRow> kFileRows = {
    {"ThreeNetworks", 3, false},
    {"OneNetwork", 1, false},
    {"BrokenNetworkLine", 3, true},
};

class MembersFileTest : public BasicRunTest<std::tuple<FileRow, db::BackendKind>> {};

TEST_P(MembersFileTest, ExportImportCarriesEveryNetwork) {
  const FileRow& row = std::get<0>(GetParam());
  insertSamples(dataModule_, 1, 14, 20);
  dataModule_.cmdmode = true;
  for (const int caseId : {1, 2})
    run(QString("insert into Proj (ProjectID,CaseID,ProjectName,CaseName,InputNode,HLayer,H1node,"
                "OutputNode,WeiRandom,Grpset) values (1,%1,'p','c%1',2,1,3,1,0,0)")
            .arg(caseId));
  // Case 2 has three networks of its own, which the file replaces.
  RunSettings s = networkSettings(14, 20, 30);
  s.caseId = 2;
  s.members = 3;
  s.learnRatio = 0.2;
  training(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << dataModule_.cmderror.toStdString();
  s.caseId = 1;
  s.members = row.members;
  s.learnRatio = 0.1;
  training(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << dataModule_.cmderror.toStdString();

  HeadlessHost host;
  const SettingsExport exported = exportSettings(dataModule_, 1, 1, host);
  ASSERT_TRUE(exported.refusal.isEmpty()) << exported.refusal.toStdString();
  QString text = exported.text;
  EXPECT_EQ(text.contains("\r\nMember,2\r\nNNWRAN\r\n"), row.members > 1);
  EXPECT_EQ(text.contains("\r\nMember,3\r\nNNWRAN\r\n"), row.members > 2);
  if (row.breakFile) text.replace("\r\nMember,3\r\n", "\r\nMember,1\r\n");
  QTemporaryDir dir;
  const QString path = dir.filePath("case.csv");
  QString error;
  ASSERT_TRUE(writeSettingsFile(path, text, TextEncoding::Utf8, &error)) << error.toStdString();

  const QStringList before = tableRows(dataModule_, "NNWMEM", 2);
  const SettingsImport imported = importSettings(dataModule_, path, 1, 2, host);
  if (row.breakFile) {
    EXPECT_FALSE(imported.imported);
    EXPECT_TRUE(imported.message.contains("ネットワーク")) << imported.message.toStdString();
    EXPECT_EQ(tableRows(dataModule_, "NNWMEM", 2), before);
    return;
  }
  ASSERT_TRUE(imported.imported) << imported.message.toStdString();
  for (const char* t : {"NNW", "NNC", "NNV", "NND", "NNWMEM", "NNCMEM", "NNVMEM", "NNDMEM",
                        "NNWMEMRAN", "NNCMEMRAN", "NNVMEMRAN", "NNDMEMRAN"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(tableRows(dataModule_, t, 2), tableRows(dataModule_, t, 1));
  }
  EXPECT_EQ(tableRows(dataModule_, "NNWMEM", 2).isEmpty(), row.members == 1);
}

TALVO_INSTANTIATE_ROWS_ON_BACKENDS(Files, MembersFileTest, kFileRows);

}  // namespace
}  // namespace talvo::test
