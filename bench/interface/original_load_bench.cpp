// The original data load of a file of time-stamped lines (default 1,000,000 lines of 5-minute
// data with 10 items) into NNORG on a fresh embedded database, against the sqlite3 shell
// importing the same file into a table of the same shape (.mode csv / .import) in the same run,
// in alternating rounds.
//   bench_original_load [LINES [ITEMS [ROUNDS]]]
// Needs `sqlite3` on the PATH for the comparison.
//   TALVO_TEST_PG=postgresql://HOST:PORT TALVO_TEST_PG_USER=.. TALVO_TEST_PG_PASS=..
//       adds the same load into a fresh PostgreSQL database against COPY of the rows it stored
//       into a table of the same shape, in alternating rounds.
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
#include "intake/original_load.h"
#include "schema/tables.h"
#include "schema/upgrade.h"

namespace {

using talvo::bench::connectOrDie;
using talvo::bench::Postgres;
using talvo::bench::tableText;

QStringList itemNames(int items) {
  QStringList names{"Time"};
  for (int i = 1; i <= items; ++i) names << "T" + QString::number(i);
  return names;
}

QByteArray makeCsv(int lines, int items) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> value(-1000.0, 1000.0);
  QByteArray csv = itemNames(items).join(",").toUtf8() + "\r\n";
  csv.reserve(static_cast<qsizetype>(lines) * (20 + items * 10));
  QDateTime t(QDate(2010, 1, 1), QTime(0, 0), Qt::UTC);
  for (int l = 0; l < lines; ++l, t = t.addSecs(300)) {
    csv += t.toString("yyyy/MM/dd HH:mm:ss").toLatin1();
    for (int i = 0; i < items; ++i) csv += "," + QByteArray::number(value(gen), 'f', 4);
    csv += "\r\n";
  }
  return csv;
}

double shellImport(const QString& dir, const QString& csvPath, int items) {
  QString columns = "Time datetime";
  for (int i = 1; i <= items; ++i) columns += QString(", T%1 decimal(15,4)").arg(i);
  const QString script = "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\ncreate table t (" +
                         columns + ", primary key (Time));\n.mode csv\n.import --skip 1 '" +
                         csvPath + "' t\n";
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer timer;
  timer.start();
  p.start("sqlite3", {QDir(dir).filePath("shell.sqlite3")});
  if (!p.waitForStarted()) return -1;
  p.write(script.toUtf8());
  p.closeWriteChannel();
  p.waitForFinished(-1);
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  return p.exitCode() == 0 ? seconds : -1;
}

// One load into a fresh database (SQLite in `dir`, or the PostgreSQL database `settings`
// names); false when a record was refused or rows are missing.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool ourLoad(const QString& dir, talvo::db::ConnectionSettings settings, const QString& csvPath,
             int lines, int items, double& wall, double& cpu) {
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
  for (const talvo::schema::Table& t : talvo::schema::interfaceTables())
    run(talvo::schema::createStatement(t));
  talvo::runSchemaUpgrade(dataModule);
  run("insert into Proj (ProjectID, CaseID) values (1, 1)");

  // The window shows its count while loading: events are handled at the host's bounded rate.
  struct Host : talvo::HeadlessHost {
    void repaint() override { QCoreApplication::processEvents(); }
  } host;
  const double cpu0 = cpuSeconds();
  QElapsedTimer timer;
  timer.start();
  const talvo::LoadOutcome out = talvo::loadOriginalData(
      dataModule, csvPath, itemNames(items), "Time", 1, host, talvo::OriginalSettings{});
  wall = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  cpu = cpuSeconds() - cpu0;
  dataModule.workQuery.close();
  dataModule.workQuery.setSql("select count(*) as n from NNORG");
  dataModule.workQuery.open();
  const long long rows = dataModule.workQuery.asInteger("n");
  dataModule.workQuery.close();
  dataModule.connection.close();
  return out.status == talvo::LoadOutcome::Status::Loaded && out.refused == 0 && rows == lines;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// COPY of the rows the load stored into a table of NNORG's shape, made anew outside the timing.
double copyRows(const QByteArray& conninfo, const QByteArray& text) {
  PGconn* c = connectOrDie(conninfo);
  PQclear(PQexec(c,
                 "set client_min_messages = warning; drop table if exists nnorgcpy; create table "
                 "nnorgcpy (like nnorg including all)"));
  QElapsedTimer timer;
  timer.start();
  PQclear(PQexec(c, "begin"));
  talvo::bench::copyIn(c, "nnorgcpy", text);
  PQclear(PQexec(c, "commit"));
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  PQfinish(c);
  return seconds;
}

// The load into fresh PostgreSQL databases against COPY of the rows it stored.
void postgresRounds(const Postgres& pg, const QString& dir, const QString& csvPath, int lines,
                    int items, int rounds) {
  PGconn* admin = connectOrDie(pg.conninfo("postgres"));
  std::vector<double> ours, copies;
  for (int r = 0; r < rounds; ++r) {
    const QString name = "bench_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    PQclear(PQexec(admin, ("create database " + name).toUtf8().constData()));
    talvo::db::ConnectionSettings settings;
    settings.server = "postgresql://" + pg.host + ":" + pg.port;
    settings.database = name;
    settings.user = pg.user;
    settings.password = pg.pass;
    double wall = 0, cpu = 0;
    if (!ourLoad(QDir(dir).filePath(QString("pg%1").arg(r)), settings, csvPath, lines, items, wall,
                 cpu)) {
      std::fprintf(stderr, "PostgreSQL load incomplete\n");
      std::exit(1);
    }
    QByteArray text;
    {
      PGconn* c = connectOrDie(pg.conninfo(name));
      text = tableText(c, "NNORG");
      PQfinish(c);
    }
    const double copy = copyRows(pg.conninfo(name), text);
    ours.push_back(wall);
    copies.push_back(copy);
    std::printf("PostgreSQL round %d: load %.3f s (cpu %.3f s), COPY of its rows %.3f s\n", r + 1,
                wall, cpu, copy);
    PQclear(PQexec(admin, ("drop database " + name).toUtf8().constData()));
  }
  PQfinish(admin);
  const double ow = median(ours), cw = median(copies);
  std::printf(
      "PostgreSQL load median %7.3f s  %9.0f lines/s | COPY median %7.3f s  %9.0f lines/s"
      " | ratio %.1f%%\n",
      ow, lines / ow, cw, lines / cw, 100.0 * cw / ow);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int items = argc > 2 ? std::atoi(argv[2]) : 10;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  QTemporaryDir dir;
  const QString csvPath = QDir(dir.path()).filePath("original.csv");
  {
    QFile f(csvPath);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(makeCsv(lines, items));
  }
  std::vector<double> ours, shell;
  for (int r = 0; r < rounds; ++r) {
    const QString roundDir = QDir(dir.path()).filePath(QString("round%1").arg(r));
    double wall = 0, cpu = 0;
    if (!ourLoad(roundDir, {}, csvPath, lines, items, wall, cpu)) {
      std::fprintf(stderr, "load incomplete\n");
      return 1;
    }
    ours.push_back(wall);
    const double s = shellImport(roundDir, csvPath, items);
    if (s > 0) shell.push_back(s);
    std::printf("round %d: load %.3f s, sqlite3 shell %.3f s\n", r + 1, wall, s);
  }
  const double ow = median(ours);
  std::printf("lines %d, items %d\nload          median %7.3f s  %9.0f lines/s\n", lines, items, ow,
              lines / ow);
  if (shell.empty()) {
    std::printf("sqlite3 shell: not run\n");
  } else {
    const double sw = median(shell);
    std::printf("sqlite3 shell median %7.3f s  %9.0f lines/s\n", sw, lines / sw);
    std::printf("load rate / shell rate: %.1f%%\n", 100.0 * sw / ow);
  }
  const std::optional<Postgres> server = Postgres::fromEnvironment();
  if (!server) return 0;
  const Postgres& pg = *server;
  postgresRounds(pg, dir.path(), csvPath, lines, items, rounds);
  return 0;
}
