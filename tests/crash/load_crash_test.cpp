// Crash safety of the original data load: a child process loads two original files in turn and
// is killed with SIGKILL at a random moment; the database is then reopened and checked. NNORG
// together with the project's NNORGSET row must be the last loaded file's or the one under way,
// never rows of one with the settings of the other, never part of a file.
//
//   talvo_load_crash_tests [gtest options]   the rounds, on SQLite and (when configured) PostgreSQL
//   talvo_load_crash_tests --child JOURNAL SEED SERVER DBNAME USER PASS DATADIR  (started by the
//   test)
#include <sqlite3.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>

#include "base/seams.h"
#include "datamodule/procf.h"
#include "db/database.h"
#include "interface/original_load.h"
#include "tests/crash/crash_support.h"
#include "tests/support/procf_fixture.h"

namespace talvo::test {
namespace {

constexpr int kProject = 1;

// The two files the child alternates between: different items, lengths and intervals.
struct OriginalFile {
  const char* tag;
  int rows;
  int minutes;  // the interval
  int items;    // items besides the date
};
constexpr OriginalFile kFiles[] = {{"A", 4000, 30, 1}, {"B", 3000, 10, 2}};

const OriginalFile& fileOf(const QString& tag) { return tag == "A" ? kFiles[0] : kFiles[1]; }

QStringList namesOf(const OriginalFile& f) {
  QStringList names{"Time", "Demand"};
  for (int i = 2; i <= f.items; ++i) names << "Load" + QString::number(i);
  return names;
}

double demandOf(int row) { return (row * 37) % 1000 / 10.0; }

QByteArray csvOf(const OriginalFile& f) {
  QByteArray csv = namesOf(f).join(",").toLatin1() + "\r\n";
  const QDateTime t0(QDate(2024, 1, 1), QTime(0, 0));
  for (int r = 0; r < f.rows; ++r) {
    csv += t0.addSecs(60LL * f.minutes * r).toString("yyyy/MM/dd HH:mm").toLatin1();
    csv += "," + QByteArray::number(demandOf(r), 'f', 1);
    for (int i = 2; i <= f.items; ++i) csv += "," + QByteArray::number(i);
    csv += "\r\n";
  }
  return csv;
}

// What the database holds of the original data and the project's settings on it.
struct LoadState {
  QStringList columns;
  qint64 rows = 0;
  double demand = 0;
  QString items;  // NNORGSET.NumfieldList
  int interval = 0;
  QString file;
  QString recorded;  // NNORGFILE.datafile: the record of the load goes with its data
  bool operator==(const LoadState& o) const {
    return columns == o.columns && rows == o.rows && std::abs(demand - o.demand) < 1e-3 &&
           items == o.items && interval == o.interval && file == o.file && recorded == o.recorded;
  }
};

LoadState expectedState(const OriginalFile& f, const QString& dir) {
  LoadState s;
  s.columns = namesOf(f);
  s.rows = f.rows;
  for (int r = 0; r < f.rows; ++r) s.demand += demandOf(r);
  s.items = s.columns.join(" ");
  s.interval = f.minutes;
  s.file = QDir(dir).filePath(QString(f.tag) + ".csv");
  s.recorded = s.file;
  return s;
}

QVariant firstValue(db::Connection& c, const QString& sql) {
  db::Query q(c);
  q.setSql(sql);
  q.open();
  return q.eof() ? QVariant() : q.value(0);
}

LoadState loadState(TPROCF& procf) {
  LoadState s;
  s.columns = nnorgColumns(procf);
  s.rows = firstValue(procf.zrkdb, "select count(*) from NNORG").toLongLong();
  s.demand = firstValue(procf.zrkdb, "select sum(Demand) from NNORG").toDouble();
  db::Query q(procf.zrkdb);
  q.setSql(QString("select * from NNORGSET where ProjectID = %1").arg(kProject));
  q.open();
  if (!q.eof()) {
    s.items = q.asString("NumfieldList");
    s.interval = static_cast<int>(q.asInteger("datacycle"));
    s.file = q.asString("datafile");
  }
  s.recorded = firstValue(procf.zrkdb, "select datafile from NNORGFILE").toString();
  return s;
}

std::string describe(const LoadState& s) {
  return QString(
             "columns %1, %2 rows, demand %3, NNORGSET items '%4' interval %5 file %6, "
             "recorded %7")
      .arg(s.columns.join(","))
      .arg(s.rows)
      .arg(s.demand)
      .arg(s.items)
      .arg(s.interval)
      .arg(QFileInfo(s.file).fileName())
      .arg(QFileInfo(s.recorded).fileName())
      .toStdString();
}

// ------------------------------------------------------------------------------------ child

int runChild(const QStringList& a) {
  // a: JOURNAL SEED SERVER DBNAME USER PASS DATADIR
  Journal journal(a[0]);
  TPROCF procf;
  if (!connectChild(procf, a.mid(2, 5))) return 3;
  // The file in the database now (a load the kill cut short after its commit counts).
  QString current = nnorgColumns(procf).size() == 2 ? "A" : "B";
  // That load may have committed without saying so: from here on it is the finished one.
  journal.write("load-done " + current);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    const QString next = current == "A" ? "B" : "A";
    const OriginalFile& f = fileOf(next);
    journal.write("load-begin " + next);
    HeadlessHost host;
    const LoadOutcome o = loadOriginalData(procf, QDir(a[6]).filePath(next + ".csv"), namesOf(f),
                                           "Time", kProject, host, OriginalSettings{});
    if (o.status != LoadOutcome::Status::Loaded) return 4;
    journal.write("load-done " + next);
    current = next;
  }
}

// ------------------------------------------------------------------------------------ parent

struct Allowed {
  QString done;
  std::optional<QString> pending;
  QString lastLine;
  bool allows(const QString& s) const { return s == done || (pending && s == *pending); }
};

Allowed readJournal(const QString& path) {
  Allowed js;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return js;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const QStringList w = QString::fromUtf8(raw).split(' ', Qt::SkipEmptyParts);
    if (w.size() != 2) continue;
    js.lastLine = w.join(' ');
    if (w[0] == "load-begin") js.pending = w[1];
    if (w[0] == "load-done") js = {w[1], std::nullopt, js.lastLine};
  }
  return js;
}

class LoadCrashSafety : public testsupport::ProcfTest {};

TEST_P(LoadCrashSafety, KilledAtRandomMomentsLeavesOldOrNewFileWithItsSettings) {
  const bool postgres = GetParam() == db::BackendKind::Postgres;
  const QString dir = db_->dataDir();
  for (const OriginalFile& f : kFiles) {
    QFile out(QDir(dir).filePath(QString(f.tag) + ".csv"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(csvOf(f));
  }
  const QString journalPath = QDir(dir).filePath("journal.txt");
  SilentDialogs silent;
  Dialogs* previous = setDialogs(&silent);

  run(QString("insert into Proj (ProjectID, CaseID) values (%1, 1)").arg(kProject));
  procf_.cmdmode = true;
  HeadlessHost host;
  ASSERT_EQ(loadOriginalData(procf_, QDir(dir).filePath("A.csv"), namesOf(kFiles[0]), "Time",
                             kProject, host, OriginalSettings{})
                .status,
            LoadOutcome::Status::Loaded);
  ASSERT_EQ(loadState(procf_), expectedState(kFiles[0], dir)) << describe(loadState(procf_));
  Journal(journalPath).write("load-done A");
  procf_.zrkdb.close();

  const char* roundsText = std::getenv("TALVO_CRASH_ROUNDS");
  const int rounds = roundsText ? std::atoi(roundsText) : 30;
  std::mt19937 random(postgres ? 3037 : 3036);
  std::map<QString, int> outcomes;  // what the database held after the kill
  QElapsedTimer clock;
  clock.start();
  const db::ConnectionSettings& cs = db_->settings();
  int done = 0;
  for (int round = 1; round <= rounds; ++round, ++done) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(killChildAfter(
        {journalPath, QString::number(round), cs.server, cs.database, cs.user, cs.password, dir},
        [&] { QThread::msleep(std::uniform_int_distribution<unsigned long>(0, 3000)(random)); }));

    const Allowed js = readJournal(journalPath);
    if (!postgres) {
      const QString path = cs.server.mid(QStringLiteral("sqlite:").size());
      EXPECT_EQ(sqliteIntegrity(QDir(dir).absoluteFilePath(path)), "ok");
    }
    ASSERT_TRUE(procf_.zrkconnect()) << procf_.zrkdb.errors().join(' ').toStdString();
    const LoadState found = loadState(procf_);
    QString which;
    for (const OriginalFile& f : kFiles)
      if (found == expectedState(f, dir) && js.allows(f.tag)) which = f.tag;
    EXPECT_FALSE(which.isEmpty()) << describe(found) << "; last step " << js.lastLine.toStdString();
    // Where the kill came: on PostgreSQL the table aside tells how far the load had got; on
    // SQLite the load is one transaction and leaves no trace.
    const qint64 aside =
        nnorgColumns(procf_).isEmpty() ||
                !firstValue(procf_.zrkdb, "select name from sys.tables where name = 'NNORGLOAD'")
                     .isValid()
            ? -1
            : firstValue(procf_.zrkdb, "select count(*) from NNORGLOAD").toLongLong();
    QString phase = "between loads";
    if (js.pending && !postgres)
      phase = "mid-load";
    else if (js.pending)
      phase = aside < 0                          ? "before writing aside"
              : aside < fileOf(*js.pending).rows ? "writing aside"
                                                 : "aside complete, swapping in";
    ++outcomes[phase + " -> " + (which == js.done ? "old file" : "new file")];
    procf_.zrkdb.close();
    if (HasFailure()) break;
  }
  QString summary;
  for (const auto& [outcome, n] : outcomes) summary += QString(" [%1: %2]").arg(outcome).arg(n);
  std::printf("[ crash ] %s: %d rounds in %.1f s:%s\n", db::nameOf(GetParam()).c_str(), done,
              static_cast<double>(clock.elapsed()) / 1000.0, summary.toUtf8().constData());
  setDialogs(previous);
  procf_.zrkconnect();  // the fixture closes it
}

TALVO_INSTANTIATE_BACKENDS(LoadCrashSafety);

}  // namespace
}  // namespace talvo::test

int main(int argc, char** argv) {
  return talvo::test::crashTestMain(argc, argv, talvo::test::runChild);
}
