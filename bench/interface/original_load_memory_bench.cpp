// Peak resident memory of the command line's D= load of a large original data file (default
// about 1 GB: 5-minute data with 10 items), on a fresh embedded database and, when configured,
// on PostgreSQL, against the limit of 300 MB. Each load runs in a child process of its own, so
// its peak is its own and not the writing of the file.
//   bench_original_load_memory [MEGABYTES]
//   TALVO_TEST_PG=postgresql://HOST:PORT TALVO_TEST_PG_USER=.. TALVO_TEST_PG_PASS=..
//       adds the same load into a fresh PostgreSQL database.
// The child's steps are those of D=: the project's stored settings are read, the header is read,
// and the file is loaded keeping the stored interval, cycle and date item.
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "base/seams.h"
#include "bench/pg_copy.h"
#include "datamodule/data_module.h"
#include "intake/item_mapping.h"
#include "intake/original_load.h"
#include "schema/tables.h"
#include "schema/upgrade.h"

extern char** environ;

namespace {

constexpr int kItems = 10;
constexpr double kLimitMb = 300;

// The file, written a block at a time.
qint64 writeCsv(const QString& path, qint64 bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return -1;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> value(-1000.0, 1000.0);
  QByteArray block = "Time";
  for (int i = 1; i <= kItems; ++i) block += ",T" + QByteArray::number(i);
  block += "\r\n";
  QDateTime t(QDate(1990, 1, 1), QTime(0, 0), Qt::UTC);
  qint64 lines = 0, written = 0;
  while (written < bytes) {
    for (int l = 0; l < 10000; ++l, ++lines, t = t.addSecs(300)) {
      block += t.toString("yyyy/MM/dd HH:mm:ss").toLatin1();
      for (int i = 0; i < kItems; ++i) block += "," + QByteArray::number(value(gen), 'f', 4);
      block += "\r\n";
    }
    if (f.write(block) != block.size()) return -1;
    written += block.size();
    block.clear();
  }
  return lines;
}

long residentKb() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return -1;
}

// The child: one D= load into a fresh database (SQLite in `dir`, or the PostgreSQL database
// named by the environment and `database`). Prints the rows stored and its resident memory
// before the load; exits 0 when every line was stored.
int loadChild(const QString& dir, const QString& database, const QString& csvPath, qint64 lines) {
  talvo::DataModule dataModule;
  dataModule.datadir = dir;
  talvo::db::ConnectionSettings settings;
  if (database.isEmpty()) {
    settings.server = "sqlite:" + QDir(dir).filePath("talvo.sqlite3");
    settings.createIfMissing = true;
  } else {
    const talvo::bench::Postgres pg = *talvo::bench::Postgres::fromEnvironment();
    settings.server = "postgresql://" + pg.host + ":" + pg.port;
    settings.database = database;
    settings.user = pg.user;
    settings.password = pg.pass;
  }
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
  talvo::OriginalSettings stored;
  stored.dateItem = "Time";
  stored.items = {"Time"};
  stored.dataCycle = 5;
  stored.dataCycleUnit = talvo::kUnitMinute;
  if (!talvo::writennorgset(dataModule, 1, stored)) return 3;

  const long before = residentKb();
  talvo::HeadlessHost host;
  // The steps of D= (loadOriginalForProject): stored settings, header, load keeping them.
  const talvo::InterfaceOpening o = talvo::openInterface(dataModule, 1, 1);
  if (!o.code.isEmpty() || !o.hasSettings) return 4;
  const talvo::HeaderOutcome header = talvo::readOriginalHeader(dataModule, csvPath, 1, host);
  if (header.status != talvo::HeaderOutcome::Status::Read) return 5;
  QStringList required{o.settings.dateItem};
  required += talvo::mappedItems(dataModule, 1);
  const talvo::LoadOutcome out =
      talvo::loadOriginalData(dataModule, csvPath, header.names, o.settings.dateItem, 1, host,
                              o.settings, talvo::LoadSettings::Keep, required);
  dataModule.workQuery.close();
  dataModule.workQuery.setSql("select count(*) as n from NNORG");
  dataModule.workQuery.open();
  const qint64 rows = dataModule.workQuery.asInteger("n");
  dataModule.workQuery.close();
  dataModule.connection.close();
  std::printf("  resident before the load %.1f MB, rows stored %lld of %lld\n",
              static_cast<double>(before) / 1024.0, static_cast<long long>(rows),
              static_cast<long long>(lines));
  if (out.status != talvo::LoadOutcome::Status::Loaded) {
    std::printf("  load failed: %s\n", out.message.toUtf8().constData());
    return 2;
  }
  return rows == lines ? 0 : 2;
}

// Runs this program as a child with `args` and gives its peak resident memory in MB, or -1
// when it failed.
double childPeakMb(const QStringList& args, double& seconds) {
  const QByteArray self = QFileInfo("/proc/self/exe").canonicalFilePath().toLocal8Bit();
  std::vector<QByteArray> owned{self};
  for (const QString& a : args) owned.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  QElapsedTimer timer;
  timer.start();
  pid_t pid = 0;
  if (posix_spawn(&pid, self.constData(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("  child ended with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return -1;
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KB
}

void report(const char* what, double peak, double seconds, qint64 lines) {
  if (peak < 0) {
    std::printf("%-10s failed\n", what);
    return;
  }
  std::printf("%-10s peak resident %7.1f MB | limit %5.0f MB | %s | %.1f s, %.0f lines/s\n", what,
              peak, kLimitMb, peak < kLimitMb ? "within" : "OVER", seconds,
              static_cast<double>(lines) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.value(1) == "--child")
    return loadChild(args.value(2), args.value(3), args.value(4), args.value(5).toLongLong());

  const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 1024;
  QTemporaryDir dir;
  const QString csvPath = QDir(dir.path()).filePath("original.csv");
  const qint64 lines = writeCsv(csvPath, megabytes * 1024 * 1024);
  if (lines < 0) return 1;
  std::printf("file %.0f MB, %lld lines of %d items\n",
              static_cast<double>(QFileInfo(csvPath).size()) / (1024.0 * 1024.0),
              static_cast<long long>(lines), kItems);

  double seconds = 0;
  const QString sqliteDir = QDir(dir.path()).filePath("sqlite");
  QDir().mkpath(sqliteDir);
  const double sqlitePeak =
      childPeakMb({"--child", sqliteDir, "", csvPath, QString::number(lines)}, seconds);
  report("SQLite", sqlitePeak, seconds, lines);
  QDir(sqliteDir).removeRecursively();
  bool ok = sqlitePeak >= 0 && sqlitePeak < kLimitMb;

  if (const std::optional<talvo::bench::Postgres> pg = talvo::bench::Postgres::fromEnvironment()) {
    PGconn* admin = talvo::bench::connectOrDie(pg->conninfo("postgres"));
    const QString name = "bench_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    PQclear(PQexec(admin, ("create database " + name).toUtf8().constData()));
    const QString pgDir = QDir(dir.path()).filePath("pg");
    QDir().mkpath(pgDir);
    const double pgPeak =
        childPeakMb({"--child", pgDir, name, csvPath, QString::number(lines)}, seconds);
    report("PostgreSQL", pgPeak, seconds, lines);
    PQclear(PQexec(admin, ("drop database " + name).toUtf8().constData()));
    PQfinish(admin);
    ok = ok && pgPeak >= 0 && pgPeak < kLimitMb;
  }
  return ok ? 0 : 1;
}
