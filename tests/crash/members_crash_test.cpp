// Crash safety of a group's networks: a child process stores the networks of one group again and
// again, every value of a store its generation, three networks in odd generations and two in
// even ones, and is killed with SIGKILL at a random moment. The database then holds the networks
// of the last finished store or of the one under way, whole: every network of one generation,
// as many as that generation has, never a mix.
//
//   talvo_members_crash_tests [gtest options]
//   talvo_members_crash_tests --child JOURNAL SEED SERVER DBNAME USER PASS DATADIR
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <set>

#include "base/seams.h"
#include "datamodule/procf.h"
#include "engine/talvo_engine.h"
#include "store/weight_store.h"
#include "tests/crash/crash_support.h"
#include "tests/support/procf_fixture.h"

namespace talvo::test {
namespace {

constexpr int kGroup = 1;

int networksOf(long long generation) { return generation % 2 != 0 ? 3 : 2; }

// 20 inputs, 30 hidden nodes, 3 outputs: about a hundred rows a network.
void fill(TalvoEngine& e, long long generation) {
  e.Nodes[0] = 20;
  e.HLayer = 1;
  e.Nodes[1] = 30;
  e.OutputNode = 3;
  e.applyShape();
  const auto value = static_cast<TalvoEngine::Real>(generation);
  for (int j = 1; j <= e.Nodes[1]; ++j) {
    for (int k = 1; k <= e.Nodes[0]; ++k) e.W(1, k, j) = value;
    e.C(1, j) = value;
  }
  for (int o = 1; o <= e.OutputNode; ++o) {
    for (int k = 1; k <= e.Nodes[1]; ++k) e.V(k, o) = value;
    e.D(o) = value;
  }
}

bool store(TPROCF& procf, long long generation) {
  fill(procf.engine, generation);
  std::vector<TalvoEngine> others(static_cast<std::size_t>(networksOf(generation) - 1));
  for (TalvoEngine& e : others) fill(e, generation);
  return saveGroupMembers(procf, 1, 1, kGroup, others);
}

int runChild(const QStringList& a) {
  Journal journal(a[0]);
  TPROCF procf;
  if (!connectChild(procf, a.mid(2, 5))) return 3;
  std::printf("ready\n");
  std::fflush(stdout);
  for (long long generation = a[1].toLongLong() * 100000;; ++generation) {
    journal.write(QString("begin %1").arg(generation));
    if (!store(procf, generation)) return 5;
    journal.write(QString("done %1").arg(generation));
  }
}

// The generations the journal allows: the last finished and the one under way.
struct Allowed {
  QString done;
  std::optional<QString> pending;
};

Allowed readJournal(const QString& path) {
  Allowed allowed;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return allowed;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const QStringList w = QString::fromUtf8(raw).split(' ', Qt::SkipEmptyParts);
    if (w.size() != 2) continue;
    if (w[0] == "begin") allowed.pending = w[1];
    if (w[0] == "done" || w[0] == "settled") allowed = {w[1], std::nullopt};
  }
  return allowed;
}

class MembersCrash : public testsupport::ProcfTest {
 protected:
  // Every value the group's networks hold, by network (1 from NNW.., 2.. from the others).
  std::map<qint64, std::set<QString>> valuesByNetwork() {
    std::map<qint64, std::set<QString>> values;
    const QString where =
        " where ProjectID = 1 and CaseID = 1 and InGroupID = " + QString::number(kGroup);
    const auto read = [&](const QString& table, const QStringList& columns, bool member) {
      db::Query q(procf_.zrkdb);
      q.setSql("select * from " + table + where);
      q.open();
      for (; !q.eof(); q.next())
        for (const QString& c : columns)
          values[member ? q.asInteger("MemberID") : 1].insert(
              QString::number(q.asFloat(c), 'f', 0));
    };
    QStringList w, v;
    for (int k = 1; k <= 10; ++k) w << "W" + QString::number(k);
    for (int k = 1; k <= 10; ++k) v << "V" + QString::number(k);
    for (const bool member : {false, true}) {
      const QString suffix = member ? "MEM" : "";
      read("NNW" + suffix, w.mid(0, 10), member);
      read("NNC" + suffix, {"C"}, member);
      read("NNV" + suffix, v, member);
      read("NND" + suffix, {"D"}, member);
    }
    return values;
  }
  long long rows(const QString& table) {
    return scalar("select count(*) from " + table + " where InGroupID = " + QString::number(kGroup))
        .toLongLong();
  }
};

TEST_P(MembersCrash, KilledAtRandomMomentsLeavesOneGenerationOfWholeNetworks) {
  const QString dir = db_->dataDir();
  const QString journalPath = QDir(dir).filePath("journal.txt");
  SilentDialogs silent;
  Dialogs* previous = setDialogs(&silent);
  ASSERT_TRUE(store(procf_, 0));
  Journal(journalPath).write("done 0");
  procf_.zrkdb.close();

  const char* roundsText = std::getenv("TALVO_CRASH_ROUNDS");
  const int rounds = roundsText ? std::atoi(roundsText) : 20;
  std::mt19937 random(GetParam() == db::BackendKind::Postgres ? 36 : 63);
  const db::ConnectionSettings& cs = db_->settings();
  int midway = 0;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(killChildAfter(
        {journalPath, QString::number(round), cs.server, cs.database, cs.user, cs.password, dir},
        [&] { QThread::msleep(std::uniform_int_distribution<unsigned long>(20, 400)(random)); }));

    const Allowed allowed = readJournal(journalPath);
    if (allowed.pending) ++midway;
    ASSERT_TRUE(procf_.zrkconnect()) << procf_.zrkdb.errors().join(' ').toStdString();
    const std::map<qint64, std::set<QString>> values = valuesByNetwork();
    std::set<QString> all;
    for (const auto& [network, set] : values) all.insert(set.begin(), set.end());
    ASSERT_EQ(all.size(), 1u) << "networks of several stores";
    const QString generation = *all.begin();
    EXPECT_TRUE(generation == allowed.done || (allowed.pending && generation == *allowed.pending))
        << "generation " << generation.toStdString() << ", last finished "
        << allowed.done.toStdString();
    const int networks = networksOf(generation.toLongLong());
    EXPECT_EQ(static_cast<int>(values.size()), networks);
    // Every network whole: 30 nodes of two blocks, 30 biases, 3 outputs of three blocks, 3.
    EXPECT_EQ(rows("NNW"), 60);
    EXPECT_EQ(rows("NND"), 3);
    EXPECT_EQ(rows("NNWMEM"), 60 * (networks - 1));
    EXPECT_EQ(rows("NNCMEM"), 30 * (networks - 1));
    EXPECT_EQ(rows("NNVMEM"), 9 * (networks - 1));
    EXPECT_EQ(rows("NNDMEM"), 3 * (networks - 1));
    procf_.zrkdb.close();
    if (HasFailure()) break;
    Journal(journalPath).write("settled " + generation);
  }
  std::printf("[ crash ] %s: %d rounds, %d killed during a store\n", db::nameOf(GetParam()).c_str(),
              rounds, midway);
  setDialogs(previous);
  procf_.zrkconnect();  // the fixture closes it
}

TALVO_INSTANTIATE_BACKENDS(MembersCrash);

}  // namespace
}  // namespace talvo::test

int main(int argc, char** argv) {
  return talvo::test::crashTestMain(argc, argv, talvo::test::runChild);
}
