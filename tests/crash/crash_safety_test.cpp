// Crash safety: a child process runs the learning-data import, weight saves and training runs
// with their store in a loop and is killed with SIGKILL at a random moment; the database is then
// reopened and checked. The child writes what it starts and finishes to a journal (synced to
// disk before and after each step), so the check knows which states are allowed: the last
// finished one, or the one under way when the kill came. Never a mix of two.
//
//   talvo_crash_tests [gtest options]        the rounds, on SQLite and (when configured) PostgreSQL
//   talvo_crash_tests --child JOURNAL SEED SERVER DBNAME USER PASS DATADIR  (started by the test)
#include <sqlite3.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "base/seams.h"
#include "datamodule/data_module.h"
#include "db/database.h"
#include "engine/talvo_engine.h"
#include "import/learning_import.h"
#include "runs/training_run.h"
#include "store/weight_store.h"
#include "tests/crash/crash_support.h"
#include "tests/support/data_module_fixture.h"

namespace talvo::test {
namespace {

constexpr int kProject = 1;
constexpr int kCase = 1;
constexpr int kTrainedGroup = 1;        // the training run's store
constexpr int kSavedGroups[] = {2, 3};  // plain weight saves, every value the generation
constexpr const char* kSavingText = "学習係数保存中..";

// The two learning-data files the import alternates between.
struct LearningFile {
  const char* tag;
  int samples, inputs, outputs;
};
constexpr LearningFile kFiles[] = {{"A", 240, 5, 15}, {"B", 180, 12, 2}};

const LearningFile& fileOf(const QString& tag) { return tag == "A" ? kFiles[0] : kFiles[1]; }

QByteArray csvOf(const LearningFile& f) {
  QByteArray csv = "DATAID,GROUPID";
  for (int i = 1; i <= f.inputs; ++i) csv += ",X" + QByteArray::number(i);
  for (int i = 1; i <= f.outputs; ++i) csv += ",Z" + QByteArray::number(i);
  csv += "\n";
  for (int s = 1; s <= f.samples; ++s) {
    csv += QByteArray::number(s) + "," + QByteArray::number(1 + s % 2);
    for (int i = 1; i <= f.inputs + f.outputs; ++i)
      csv += "," + QByteArray::number(((s * 7 + i * 3) % 100) / 100.0, 'f', 2);
    csv += "\n";
  }
  return csv;
}

// What the database must hold for the learning data of a file: row counts, a checksum of X1
// over range 0 and the counts in Proj.
struct LearningState {
  qint64 nni = 0, nno = 0;
  double x1 = 0;
  int inputs = 0, outputs = 0;
  bool operator==(const LearningState& o) const {
    return nni == o.nni && nno == o.nno && std::abs(x1 - o.x1) < 1e-6 && inputs == o.inputs &&
           outputs == o.outputs;
  }
};

LearningState expectedState(const LearningFile& f) {
  LearningState s;
  s.nni = qint64(f.samples) * ((f.inputs - 1) / 10 + 1);
  s.nno = qint64(f.samples) * ((f.outputs - 1) / 10 + 1);
  for (int d = 1; d <= f.samples; ++d) s.x1 += ((d * 7 + 3) % 100) / 100.0;
  s.inputs = f.inputs;
  s.outputs = f.outputs;
  return s;
}

double firstValue(db::Connection& c, const QString& sql) {
  db::Query q(c);
  q.setSql(sql);
  q.open();
  return q.eof() ? 0 : q.value(0).toDouble();
}

LearningState learningState(db::Connection& c) {
  LearningState s;
  const QString p = QString::number(kProject);
  s.nni = qint64(firstValue(c, "select count(*) from NNI where projectid = " + p));
  s.nno = qint64(firstValue(c, "select count(*) from NNO where projectid = " + p));
  s.x1 = firstValue(c, "select sum(X1) from NNI where range = 0 and projectid = " + p);
  s.inputs = int(firstValue(c, "select Inputno from Proj where projectid = " + p));
  s.outputs = int(firstValue(c, "select Outputno from Proj where projectid = " + p));
  return s;
}

QString fixed6(double v) {
  const double r = std::round(v * 1e6) / 1e6;
  return QString::number(r == 0 ? 0.0 : r, 'f', 6);  // no "-0.000000"
}

// The learned set of a group as its rows, each a text of the table, its key and ten values.
using RowSet = std::set<QString>;

RowSet storedRows(db::Connection& c, int group) {
  RowSet rows;
  const QString where = QString(" where projectid = %1 and CaseID = %2 and InGroupID = %3")
                            .arg(kProject)
                            .arg(kCase)
                            .arg(group);
  auto read = [&](const QString& table, const QStringList& keys, const QString& prefix,
                  int values) {
    db::Query q(c);
    q.setSql("select * from " + table + where);
    q.open();
    for (; !q.eof(); q.next()) {
      QString row = table;
      for (const QString& k : keys) row += " " + QString::number(q.asInteger(k));
      for (int v = 1; v <= values; ++v)
        row += " " + fixed6(q.asFloat(values == 1 ? prefix : prefix + QString::number(v)));
      rows.insert(row);
    }
  };
  read("NNW", {"HLayerID", "NodeID", "InRange"}, "W", 10);
  read("NNC", {"HLayerID", "NodeID"}, "C", 1);
  read("NNV", {"NodeID", "InRange"}, "V", 10);
  read("NND", {"NodeID"}, "D", 1);
  return rows;
}

// The same rows as the store writes them from the engine's learned set.
RowSet engineRows(TalvoEngine& e) {
  RowSet rows;
  auto block = [](const std::function<double(int)>& at, int count, int r) {
    QString s;
    for (int k = 10 * r + 1; k <= 10 * r + 10; ++k) s += " " + fixed6(k <= count ? at(k) : 0.0);
    return s;
  };
  for (int i = 1; i <= e.HLayer; ++i) {
    const int s = e.sourceCount(i);
    for (int j = 1; j <= e.Nodes[size_t(i)]; ++j) {
      for (int r = 0; r < (s + 9) / 10; ++r)
        rows.insert(QString("NNW %1 %2 %3").arg(i).arg(j).arg(r) +
                    block([&](int k) { return double(e.W(i, k, j)); }, s, r));
      rows.insert(QString("NNC %1 %2 ").arg(i).arg(j) + fixed6(double(e.C(i, j))));
    }
  }
  const int last = e.Nodes[size_t(e.HLayer)];
  for (int o = 1; o <= e.OutputNode; ++o) {
    for (int r = 0; r < (last + 9) / 10; ++r)
      rows.insert(QString("NNV %1 %2").arg(o).arg(r) +
                  block([&](int k) { return double(e.V(k, o)); }, last, r));
    rows.insert(QString("NND %1 ").arg(o) + fixed6(double(e.D(o))));
  }
  return rows;
}

QString digestOf(const RowSet& rows) {
  QCryptographicHash h(QCryptographicHash::Sha1);
  for (const QString& r : rows) h.addData((r + "\n").toUtf8());
  return QString::fromLatin1(h.result().toHex().left(16));
}

// The fixed shape of the plain weight saves: 4 inputs, 6 hidden nodes, 3 outputs.
void savedShape(TalvoEngine& e) {
  e.Nodes[0] = 4;
  e.HLayer = 1;
  e.Nodes[1] = 6;
  e.OutputNode = 3;
  e.applyShape();
}

void fillGeneration(TalvoEngine& e, int generation) {
  savedShape(e);
  for (int j = 1; j <= e.Nodes[1]; ++j) {
    for (int k = 1; k <= e.Nodes[0]; ++k) e.W(1, k, j) = generation;
    e.C(1, j) = generation;
  }
  for (int o = 1; o <= e.OutputNode; ++o) {
    for (int k = 1; k <= e.Nodes[1]; ++k) e.V(k, o) = generation;
    e.D(o) = generation;
  }
}

// ------------------------------------------------------------------------------------ child

class ChildHost : public HeadlessRunHost {
 public:
  ChildHost(TalvoEngine& e, Journal& journal) : e_(e), journal_(journal) {}
  void show(HostText where, const QString& text) override {
    // Said just before the learned set is stored: the set that is about to be written.
    if (where == HostText::StatusPanel2 && text == kSavingText) {
      digest = digestOf(engineRows(e_));
      journal_.write(QString("train-begin %1 %2").arg(kTrainedGroup).arg(digest));
    }
  }
  QString digest;

 private:
  TalvoEngine& e_;
  Journal& journal_;
};

int runChild(const QStringList& a) {
  // a: JOURNAL SEED SERVER DBNAME USER PASS DATADIR
  Journal journal(a[0]);
  const int seed = a[1].toInt();
  DataModule dataModule;
  if (!connectChild(dataModule, a.mid(2, 5))) return 3;
  // Which file is in the database now (an import the kill cut short after its commit counts).
  QString current =
      firstValue(dataModule.connection,
                 QString("select Inputno from Proj where projectid = %1").arg(kProject)) ==
              kFiles[0].inputs
          ? "A"
          : "B";
  std::printf("ready\n");
  std::fflush(stdout);

  int generation = seed * 1000;
  // The rounds start at another step in turn, so that the kills fall in each of them.
  for (int step = seed % 3;; ++step) {
    if (step % 3 == 0) {
      const QString next = current == "A" ? "B" : "A";
      journal.write("import-begin " + next);
      HeadlessHost importHost;
      const ImportOutcome o =
          importLearningCsv(dataModule, QDir(a[6]).filePath(next + ".csv"), kProject, importHost);
      if (o.status != ImportOutcome::Status::Imported) return 4;
      journal.write("import-done " + next);
      current = next;
      continue;
    }
    if (step % 3 == 1) {
      for (int group : kSavedGroups) {
        ++generation;
        fillGeneration(dataModule.engine, generation);
        journal.write(QString("weights-begin %1 %2").arg(group).arg(generation));
        if (!weightsave(dataModule, kProject, kCase, group)) return 5;
        journal.write(QString("weights-done %1 %2").arg(group).arg(generation));
      }
      continue;
    }

    const LearningFile& f = fileOf(current);
    RunSettings s;
    s.project = kProject;
    s.caseId = kCase;
    s.group = kTrainedGroup;
    s.inputs = f.inputs;
    s.hiddenLayers = 1;
    s.hiddenNodes = {double(3 + (step / 3) % 4), 0, 0};
    s.outputs = f.outputs;
    s.learnRatio = 0.1;
    s.wini = 0.3 + 0.01 * (seed % 10);
    s.loops = 3 + (step / 3) % 3;
    s.batch = static_cast<double>(f.samples / 2);  // a whole half: the batch is a count
    s.dataid1 = 1;
    s.dataid2 = f.samples;
    s.groupStep = 1;
    s.xa.fill(1);
    s.za.fill(1);
    ChildHost host(dataModule.engine, journal);
    RunOutcome outcome;
    training(dataModule, s, host, outcome);
    if (outcome.trainingFailed || host.digest.isEmpty()) return 6;
    journal.write(QString("train-done %1 %2").arg(kTrainedGroup).arg(host.digest));
  }
}

// ------------------------------------------------------------------------------------ parent

// What the journal allows: per item the last finished state and the one under way, if any.
struct Allowed {
  QString done;
  std::optional<QString> pending;
  bool allows(const QString& s) const { return s == done || (pending && s == *pending); }
};

struct JournalState {
  Allowed learning;                // file tag
  std::map<int, Allowed> weights;  // group -> generation or digest
  QString lastLine;
};

JournalState readJournal(const QString& path) {
  JournalState js;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return js;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const QStringList w = QString::fromUtf8(raw).split(' ', Qt::SkipEmptyParts);
    if (w.isEmpty()) continue;
    // What the parent found after a kill: a step may have committed without saying so, and
    // the next child goes on from what the database holds. Rows an import cut short may have
    // staged stay allowed until the next import.
    if (w[0] == "settled") {
      if (w.size() == 3 && w[1] == "import") js.learning.done = w[2];
      if (w.size() == 4 && w[1] == "weights") js.weights[w[2].toInt()] = {w[3], std::nullopt};
      continue;
    }
    js.lastLine = w.join(' ');
    if (w[0] == "import-begin") js.learning.pending = w[1];
    if (w[0] == "import-done") js.learning = {w[1], std::nullopt};
    if (w.size() == 3 && w[0].endsWith("-begin")) js.weights[w[1].toInt()].pending = w[2];
    if (w.size() == 3 && w[0].endsWith("-done")) js.weights[w[1].toInt()] = {w[2], std::nullopt};
  }
  return js;
}

class CrashSafety : public testsupport::DataModuleTest {};

TEST_P(CrashSafety, KilledAtRandomMomentsLeavesOldOrNewNeverAMix) {
  const bool postgres = GetParam() == db::BackendKind::Postgres;
  const QString dir = db_->dataDir();
  for (const LearningFile& f : kFiles) {
    QFile out(QDir(dir).filePath(QString(f.tag) + ".csv"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(csvOf(f));
  }
  const QString journalPath = QDir(dir).filePath("journal.txt");
  SilentDialogs silent;
  Dialogs* previous = setDialogs(&silent);

  // The starting state: file A, generation 0 in the saved groups, and no trained set yet.
  run(QString("insert into Proj (ProjectID, CaseID, Inputno, Outputno) values (%1, %2, 0, 0)")
          .arg(kProject)
          .arg(kCase));
  dataModule_.cmdmode = true;
  HeadlessHost host;
  ASSERT_EQ(importLearningCsv(dataModule_, QDir(dir).filePath("A.csv"), kProject, host).status,
            ImportOutcome::Status::Imported);
  for (int group : kSavedGroups) {
    fillGeneration(dataModule_.engine, 0);
    ASSERT_TRUE(weightsave(dataModule_, kProject, kCase, group));
  }
  {
    Journal journal(journalPath);
    journal.write("import-done A");
    for (int group : kSavedGroups) journal.write(QString("weights-done %1 0").arg(group));
    journal.write(QString("train-done %1 %2").arg(kTrainedGroup).arg(digestOf({})));
  }
  dataModule_.connection.close();

  const char* roundsText = std::getenv("TALVO_CRASH_ROUNDS");
  const int rounds = roundsText ? std::atoi(roundsText) : 30;
  std::mt19937 random(postgres ? 2027 : 2026);
  std::map<QString, int> killedIn;  // the step the kill interrupted
  QElapsedTimer clock;
  clock.start();
  const db::ConnectionSettings& cs = db_->settings();
  int done = 0;
  for (int round = 1; round <= rounds; ++round, ++done) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(killChildAfter(
        {journalPath, QString::number(round), cs.server, cs.database, cs.user, cs.password, dir},
        [&] {
          // Anywhere in the first few steps: the import takes most of a loop of the child, so every
          // other round kills within the short steps it starts with.
          const unsigned long longest = round % 2 == 0 ? 1500 : 250;
          QThread::msleep(std::uniform_int_distribution<unsigned long>(0, longest)(random));
        }));

    const JournalState js = readJournal(journalPath);
    ++killedIn[js.lastLine.section(' ', 0, 0)];
    if (!postgres) {
      const QString path = cs.server.mid(QStringLiteral("sqlite:").size());
      EXPECT_EQ(sqliteIntegrity(QDir(dir).absoluteFilePath(path)), "ok");
    }
    ASSERT_TRUE(dataModule_.openConnection())
        << dataModule_.connection.errors().join(' ').toStdString();

    const LearningState found = learningState(dataModule_.connection);
    QString foundTag;
    for (const QString& tag : {QString("A"), QString("B")})
      if (js.learning.allows(tag) && found == expectedState(fileOf(tag))) foundTag = tag;
    const bool learningOk = !foundTag.isEmpty();
    EXPECT_TRUE(learningOk) << "learning data: NNI " << found.nni << ", NNO " << found.nno
                            << ", X1 sum " << found.x1 << ", Proj " << found.inputs << "/"
                            << found.outputs << "; last step " << js.lastLine.toStdString();

    std::map<int, QString> foundWeights;
    for (int group : kSavedGroups) {
      const RowSet rows = storedRows(dataModule_.connection, group);
      std::set<QString> generations;
      for (const QString& r : rows) {
        const QStringList w = r.split(' ');
        const int keys = w[0] == "NNW" ? 3 : w[0] == "NNV" ? 2 : w[0] == "NND" ? 1 : 2;
        const int sources = w[0] == "NNW" ? 4 : w[0] == "NNV" ? 6 : 1;
        for (int v = 1; v <= sources; ++v)
          generations.insert(QString::number(w[keys + v].toDouble(), 'f', 0));
      }
      EXPECT_EQ(rows.size(), 6u + 6u + 3u + 3u) << "group " << group;
      ASSERT_EQ(generations.size(), 1u) << "group " << group << ": a mix of sets";
      EXPECT_TRUE(js.weights.at(group).allows(*generations.begin()))
          << "group " << group << ": generation " << generations.begin()->toStdString();
      foundWeights[group] = *generations.begin();
    }
    const QString trained = digestOf(storedRows(dataModule_.connection, kTrainedGroup));
    EXPECT_TRUE(js.weights.at(kTrainedGroup).allows(trained))
        << "trained group: stored set " << trained.toStdString() << " is neither the last ("
        << js.weights.at(kTrainedGroup).done.toStdString() << ") nor the one being stored";
    // Rows staged by an import stay until the next import clears them; only one that was cut
    // short leaves them.
    const bool staged =
        firstValue(dataModule_.connection, "select count(*) from NNI where projectid = -1") > 0 ||
        firstValue(dataModule_.connection, "select count(*) from NNO where projectid = -1") > 0;
    EXPECT_TRUE(!staged || js.learning.pending.has_value())
        << "staged rows without an interrupted import; last step " << js.lastLine.toStdString();
    dataModule_.connection.close();
    if (HasFailure()) break;
    Journal settled(journalPath);
    settled.write("settled import " + foundTag);
    foundWeights[kTrainedGroup] = trained;
    for (const auto& [group, set] : foundWeights)
      settled.write(QString("settled weights %1 %2").arg(group).arg(set));
  }
  QString summary;
  for (const auto& [step, n] : killedIn) summary += QString(" %1:%2").arg(step).arg(n);
  std::printf("[ crash ] %s: %d rounds in %.1f s, killed during:%s\n",
              db::nameOf(GetParam()).c_str(), done, static_cast<double>(clock.elapsed()) / 1000.0,
              summary.toUtf8().constData());
  setDialogs(previous);
  dataModule_.openConnection();  // the fixture closes it
}

TALVO_INSTANTIATE_BACKENDS(CrashSafety);

}  // namespace
}  // namespace talvo::test

int main(int argc, char** argv) {
  return talvo::test::crashTestMain(argc, argv, talvo::test::runChild);
}
