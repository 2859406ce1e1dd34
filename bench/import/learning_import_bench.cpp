// The learning-data import of a CSV of 100,000 samples with 20 inputs and 2 outputs into a fresh
// embedded database, against the sqlite3 shell importing the same file into a table of the
// same shape (.mode csv / .import) in the same run, in alternating rounds on fresh files.
//   bench_learning_import [SAMPLES [INPUTS [OUTPUTS [ROUNDS]]]]
// Needs `sqlite3` on the PATH for the comparison.
//   TALVO_TEST_PG=postgresql://HOST:PORT TALVO_TEST_PG_USER=.. TALVO_TEST_PG_PASS=..
//       adds the same import into a fresh PostgreSQL database against COPY of the rows it wrote
//       into tables of the same shape, in alternating rounds.
#include <libpq-fe.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/seams.h"
#include "bench/pg_copy.h"
#include "datamodule/data_module.h"
#include "import/learning_import.h"
#include "schema/tables.h"
#include "schema/upgrade.h"

namespace {

using talvo::bench::connectOrDie;
using talvo::bench::Postgres;
using talvo::bench::tableText;

// Builds the CSV in memory from a fixed seed (7), so every round and every side reads the same
// bytes. Each row holds the sample number s, the group 1 + s % 24 (s = 23 gives 24, s = 24 gives
// 1), then inputs + outputs values drawn uniformly from -1000 to 1000 and written with 4 decimals.
QByteArray makeCsv(int samples, int inputs, int outputs) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> value(-1000.0, 1000.0);
  QByteArray csv = "DATAID,GROUPID";
  for (int i = 1; i <= inputs; ++i) csv += ",X" + QByteArray::number(i);
  for (int i = 1; i <= outputs; ++i) csv += ",Z" + QByteArray::number(i);
  csv += "\r\n";
  // This is a size estimate of about 11 bytes per field, so 100,000 samples with 24 fields reserve
  // 26.4 million bytes. A longer text still appends; the buffer just grows past the reserve.
  csv.reserve(static_cast<qsizetype>(samples) * (inputs + outputs + 2) * 11);
  for (int s = 1; s <= samples; ++s) {
    csv += QByteArray::number(s) + "," + QByteArray::number(1 + s % 24);
    for (int i = 0; i < inputs + outputs; ++i) csv += "," + QByteArray::number(value(gen), 'f', 4);
    csv += "\r\n";
  }
  return csv;
}

// Times the whole shell process, from its launch to its exit, feeding the script on stdin. The
// table copies the column list and the (GROUPID, DATAID) primary key. It returns -1 when sqlite3
// cannot be started or exits with a non-zero code, and the caller then leaves that round out of
// the shell medians.
double shellImport(const QString& dir, const QString& csvPath, int inputs, int outputs) {
  QString columns = "DATAID decimal(15,4), GROUPID decimal(9,0)";
  for (int i = 1; i <= inputs; ++i) columns += QString(", X%1 decimal(15,4)").arg(i);
  for (int i = 1; i <= outputs; ++i) columns += QString(", Z%1 decimal(15,4)").arg(i);
  const QString script =
      "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\ncreate table t (" + columns +
      ", primary key (GROUPID, DATAID));\n.mode csv\n.import --skip 1 '" + csvPath + "' t\n";
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer timer;
  timer.start();
  p.start("sqlite3", {QDir(dir).filePath("shell.sqlite3")});
  if (!p.waitForStarted()) return -1;
  p.write(script.toUtf8());
  p.closeWriteChannel();
  // A timeout of -1 waits however long the import takes.
  p.waitForFinished(-1);
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  return p.exitCode() == 0 ? seconds : -1;
}

struct Round {
  double wall = 0, cpu = 0;
};

// Adds user and system time, summing seconds and microseconds separately. RUSAGE_CHILDREN only
// covers children that have ended and been waited for, so callers read it again after
// waitForFinished and take the difference.
double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One import into a fresh database (SQLite in `dir`, or the PostgreSQL database `settings`
// names); false when a sample was refused or rows are missing.
bool ourImport(const QString& dir, talvo::db::ConnectionSettings settings, const QString& csvPath,
               int samples, long long rowsPerSample, Round& round) {
  // The directory must exist before an SQLite file can be created in it. An empty server in the
  // settings means a SQLite file in dir; otherwise the caller's PostgreSQL settings stand. Schema
  // set-up and the final count lie outside the timed span.
  QDir(dir).mkpath(".");
  talvo::DataModule dataModule;
  dataModule.datadir = dir;
  if (settings.server.isEmpty()) settings.server = "sqlite:" + QDir(dir).filePath("talvo.sqlite3");
  settings.createIfMissing = true;
  settings.dataDir = dir;
  dataModule.connection.open(settings);
  auto run = [&](const QString& sql) {
    dataModule.workQuery.close();
    dataModule.workQuery.setSql(sql);
    dataModule.workQuery.execSql();
  };
  for (const talvo::schema::Table& t : talvo::schema::baseTables())
    run(talvo::schema::createStatement(t));
  talvo::runSchemaUpgrade(dataModule);
  // The import below targets project 1, so this row must exist first.
  run("insert into Proj (ProjectID, CaseID) values (1, 1)");

  // Window mode without a person: the final information box is answered by the silent set.
  struct Host : talvo::HeadlessHost {
    // Lets queued Qt events run whenever the import hands control to its host.
    void handleEvents() override { QCoreApplication::processEvents(); }
  } host;

  // Only this process's CPU is counted. With PostgreSQL, the server's own work shows in the wall
  // time but not in cpu.
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  QElapsedTimer timer;
  timer.start();
  const talvo::ImportOutcome outcome = talvo::importLearningCsv(dataModule, csvPath, 1, host);
  round.wall = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  round.cpu = cpuSeconds(RUSAGE_SELF) - cpu0;

  dataModule.workQuery.close();
  // Both tables are counted for project 1 and compared with samples * rowsPerSample.
  dataModule.workQuery.setSql(
      "select (select count(*) from NNI where projectid = 1) + (select count(*) from NNO where "
      "projectid = 1) as n");
  dataModule.workQuery.open();
  const long long rows = dataModule.workQuery.asInteger("n");
  dataModule.workQuery.close();
  dataModule.connection.close();
  return outcome.samples == samples && outcome.refusedSamples == 0 &&
         rows == samples * rowsPerSample;
}

// Takes its own copy, sorts it and returns the element at size / 2: the middle of 3 values, the
// upper middle of 4. Callers only pass non-empty vectors, because rounds is at least 1 and the
// shell list is checked first.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The NNI and NNO rows the import wrote, as COPY text, and the statements for tables of the same
// shape.
struct CopyData {
  QByteArray nni, nno;
};

// Creates empty NNICPY and NNOCPY tables like the originals, including their indexes and defaults.
// The client_min_messages setting hides the notice when there is nothing to drop. Only the
// transaction with the two COPYs is timed.
double copyRows(const QByteArray& conninfo, const CopyData& data) {
  PGconn* c = connectOrDie(conninfo);
  for (const char* t : {"NNI", "NNO"}) {
    const QByteArray sql = QByteArray("set client_min_messages = warning; drop table if exists ") +
                           t + "CPY; create table " + t + "CPY (like " + t + " including all)";
    PQclear(PQexec(c, sql.constData()));
  }
  QElapsedTimer timer;
  timer.start();
  PQclear(PQexec(c, "begin"));
  for (const auto& [table, text] : {std::pair{"NNICPY", &data.nni}, std::pair{"NNOCPY", &data.nno}})
    talvo::bench::copyIn(c, table, *text);
  PQclear(PQexec(c, "commit"));
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  PQfinish(c);
  return seconds;
}

// The import into fresh PostgreSQL databases against COPY of the rows it wrote.
void postgresRounds(const Postgres& pg, const QString& dir, const QString& csvPath, int samples,
                    long long rowsPerSample, int rounds) {
  // This connection to the postgres database only creates and drops the per-round databases.
  PGconn* admin = connectOrDie(pg.conninfo("postgres"));
  std::vector<double> ours, copies;
  for (int r = 0; r < rounds; ++r) {
    // A random 12-hex-digit suffix gives each round a new, empty database.
    const QString name = "bench_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    PQclear(PQexec(admin, ("create database " + name).toUtf8().constData()));
    talvo::db::ConnectionSettings settings;
    settings.server = "postgresql://" + pg.host + ":" + pg.port;
    settings.database = name;
    settings.user = pg.user;
    settings.password = pg.pass;
    Round round;
    if (!ourImport(QDir(dir).filePath(QString("pg%1").arg(r)), settings, csvPath, samples,
                   rowsPerSample, round)) {
      std::fprintf(stderr, "PostgreSQL import incomplete\n");
      std::exit(1);
    }
    CopyData data;
    {
      // The rows are read back before the COPY timing, so COPY writes exactly what the import
      // wrote.
      PGconn* c = connectOrDie(pg.conninfo(name));
      data.nni = tableText(c, "NNI");
      data.nno = tableText(c, "NNO");
      PQfinish(c);
    }
    const double copy = copyRows(pg.conninfo(name), data);
    ours.push_back(round.wall);
    copies.push_back(copy);
    std::printf("PostgreSQL round %d: import %.3f s (cpu %.3f s), COPY of its rows %.3f s\n", r + 1,
                round.wall, round.cpu, copy);
    PQclear(PQexec(admin, ("drop database " + name).toUtf8().constData()));
  }
  PQfinish(admin);
  // The ratio is cw / ow as a percent, which equals the import rate over the COPY rate: COPY 2 s
  // and import 4 s give 50%.
  const double ow = median(ours), cw = median(copies);
  std::printf(
      "PostgreSQL import median %7.3f s  %9.0f rows/s | COPY median %7.3f s  %9.0f rows/s"
      " | ratio %.1f%%\n",
      ow, static_cast<double>(samples * rowsPerSample) / ow, cw,
      static_cast<double>(samples * rowsPerSample) / cw, 100.0 * cw / ow);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // atoi turns a non-numeric argument into 0; rounds is clamped to at least 1.
  const int samples = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int inputs = argc > 2 ? std::atoi(argv[2]) : 20;
  const int outputs = argc > 3 ? std::atoi(argv[3]) : 2;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;

  QTemporaryDir dir;
  const QString csvPath = QDir(dir.path()).filePath("learn.csv");
  {
    QFile f(csvPath);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    // The file closes at the end of this block, so it is flushed before any import reads it.
    f.write(makeCsv(samples, inputs, outputs));
  }
  // For n > 0, (n - 1) / 10 + 1 is the number of ten-value rows that n columns need. The +2
  // supplies that 1 for each side. With 20 inputs and 2 outputs: 1 + 0 + 2 = 3 rows per sample, so
  // 300,000 rows for 100,000 samples.
  const long long rowsPerSample =
      (inputs > 0 ? (inputs - 1) / 10 : 0) + (outputs > 0 ? (outputs - 1) / 10 : 0) + 2;

  // Alternating rounds, each side on a fresh database file, so a busy machine hurts both alike.
  std::vector<double> oursWall, oursCpu, shellWall, shellCpu;
  for (int r = 0; r < rounds; ++r) {
    const QString roundDir = QDir(dir.path()).filePath(QString("round%1").arg(r));
    Round ours;
    if (!ourImport(roundDir, {}, csvPath, samples, rowsPerSample, ours)) {
      std::fprintf(stderr, "import incomplete\n");
      return 1;
    }
    oursWall.push_back(ours.wall);
    oursCpu.push_back(ours.cpu);
    // The child CPU is read before and after the shell run, so the difference belongs to that one
    // sqlite3 process.
    const double childCpu0 = cpuSeconds(RUSAGE_CHILDREN);
    const double shell = shellImport(roundDir, csvPath, inputs, outputs);
    // Only successful shell runs enter the medians; a value of -1 is still printed for that round.
    if (shell > 0) {
      shellWall.push_back(shell);
      shellCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - childCpu0);
    }
    std::printf("round %d: import %.3f s (cpu %.3f s), sqlite3 shell %.3f s (cpu %.3f s)\n", r + 1,
                ours.wall, ours.cpu, shell, shellCpu.empty() ? 0.0 : shellCpu.back());
  }
  std::printf("samples %d, inputs %d, outputs %d, statements %lld per import\n", samples, inputs,
              outputs, samples * rowsPerSample);
  const double ow = median(oursWall), oc = median(oursCpu);
  std::printf("import        median %7.3f s  %9.0f samples/s   cpu %7.3f s\n", ow, samples / ow,
              oc);
  if (shellWall.empty()) {
    std::printf("sqlite3 shell: not run\n");
  } else {
    const double sw = median(shellWall), sc = median(shellCpu);
    std::printf("sqlite3 shell median %7.3f s  %9.0f samples/s   cpu %7.3f s\n", sw, samples / sw,
                sc);
    // Since both rates are samples divided by time, sw / ow is the import rate over the shell
    // rate.
    std::printf("import rate / shell rate: %.1f%% (wall, medians), %.1f%% (cpu)\n", 100.0 * sw / ow,
                100.0 * sc / oc);
  }
  // The PostgreSQL rounds run only when the environment names a server.
  const std::optional<Postgres> server = Postgres::fromEnvironment();
  if (!server) return 0;
  const Postgres& pg = *server;
  postgresRounds(pg, dir.path(), csvPath, samples, rowsPerSample, rounds);
  return 0;
}
