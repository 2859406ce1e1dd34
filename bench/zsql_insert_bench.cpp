// Single-row inserts of learning-data rows sent as statements through Zsql "EXEC", against a
// raw prepared insert loop on the same database in the same run.
//   bench_zsql_insert [rows]            embedded database (a fresh file in a temporary folder)
//   TALVO_TEST_PG=postgresql://HOST:PORT TALVO_TEST_PG_USER=.. TALVO_TEST_PG_PASS=..
//                                       adds the same pair on a fresh PostgreSQL database
#include "core/procf.h"
#include "core/util/format.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <random>

namespace {

constexpr const char* kCreate =
    "create table %1 (ProjectID decimal(12,0), GroupID decimal(9,0), DataID decimal(15,4), "
    "Range decimal(10,0), X1 decimal(15,4), X2 decimal(15,4), X3 decimal(15,4), "
    "X4 decimal(15,4), X5 decimal(15,4), X6 decimal(15,4), X7 decimal(15,4), "
    "X8 decimal(15,4), X9 decimal(15,4), X10 decimal(15,4), "
    "primary key (ProjectID, GroupID, DataID, Range))";

struct Row {
  int group;
  int dataId;
  double x[10];
};

std::vector<Row> makeRows(int n) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> dist(-1000.0, 1000.0);
  std::vector<Row> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Row& r = rows[static_cast<size_t>(i)];
    r.group = i % 24 + 1;
    r.dataId = i / 24 + 1;
    for (double& v : r.x) v = dist(gen);
  }
  return rows;
}

QString insertText(const Row& r) {
  QString s = "insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2,X3,X4,X5,X6,X7,X8,X9,X10) "
              "values (1," +
              QString::number(r.group) + "," + QString::number(r.dataId) + ",0";
  for (double v : r.x) s += "," + talvo::formatGeneral(v);
  return s + ")";
}

double zsqlRate(talvo::TPROCF& procf, const std::vector<Row>& rows) {
  procf.Qry1.close();
  procf.Qry1.setSql(QString(kCreate).arg("NNI"));
  procf.Qry1.execSql();
  QElapsedTimer t;
  t.start();
  for (const Row& r : rows) {
    procf.Qry1.close();
    procf.Qry1.clearSql();
    procf.Qry1.addSql(insertText(r));
    if (!procf.Zsql(procf.Qry1, "bench", "EXEC", 1)) {
      std::fprintf(stderr, "insert failed: %s\n", procf.lasterror.toUtf8().constData());
      std::exit(1);
    }
  }
  return static_cast<double>(rows.size()) * 1e9 / static_cast<double>(t.nsecsElapsed());
}

double rawSqliteRate(const QString& path, const std::vector<Row>& rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) std::exit(1);
  sqlite3_exec(db, "pragma journal_mode=wal; pragma synchronous=normal", nullptr, nullptr, nullptr);
  sqlite3_exec(db, QString(kCreate).arg("NNIRAW").toUtf8().constData(), nullptr, nullptr,
               nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "insert into NNIRAW values (1,?,?,0,?,?,?,?,?,?,?,?,?,?)", -1, &st,
                     nullptr);
  QElapsedTimer t;
  t.start();
  for (const Row& r : rows) {
    sqlite3_bind_int(st, 1, r.group);
    sqlite3_bind_int(st, 2, r.dataId);
    for (int i = 0; i < 10; ++i) sqlite3_bind_double(st, 3 + i, r.x[i]);
    if (sqlite3_step(st) != SQLITE_DONE) std::exit(1);
    sqlite3_reset(st);
  }
  const double rate = static_cast<double>(rows.size()) * 1e9 / static_cast<double>(t.nsecsElapsed());
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rate;
}

double rawPostgresRate(const QString& conninfo, const std::vector<Row>& rows) {
  PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
  if (PQstatus(c) != CONNECTION_OK) std::exit(1);
  PQclear(PQexec(c, QString(kCreate).arg("NNIRAW").toUtf8().constData()));
  PQclear(PQprepare(c, "ins", "insert into nniraw values (1,$1,$2,0,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12)",
                    12, nullptr));
  QElapsedTimer t;
  t.start();
  for (const Row& r : rows) {
    QByteArray texts[12];
    const char* values[12];
    texts[0] = QByteArray::number(r.group);
    texts[1] = QByteArray::number(r.dataId);
    for (int i = 0; i < 10; ++i) texts[2 + i] = talvo::formatGeneral(r.x[i]).toUtf8();
    for (int i = 0; i < 12; ++i) values[i] = texts[i].constData();
    PGresult* res = PQexecPrepared(c, "ins", 12, values, nullptr, nullptr, 0);
    if (PQresultStatus(res) != PGRES_COMMAND_OK) std::exit(1);
    PQclear(res);
  }
  const double rate = static_cast<double>(rows.size()) * 1e9 / static_cast<double>(t.nsecsElapsed());
  PQfinish(c);
  return rate;
}

void report(const char* backend, double ours, double raw) {
  std::printf("%-10s Zsql EXEC %10.0f rows/s   raw prepared %10.0f rows/s   ratio %5.1f%%\n",
              backend, ours, raw, 100.0 * ours / raw);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::vector<Row> rows = makeRows(n);
  std::printf("%d single-row inserts of NNI rows (14 columns)\n", n);

  QTemporaryDir dir;
  talvo::TPROCF procf;
  procf.datadir = dir.path();
  procf.cfgserver = "sqlite:bench.sqlite3";
  if (!procf.zrkconnect()) return 1;
  const double ours = zsqlRate(procf, rows);
  const double raw = rawSqliteRate(dir.path() + "/bench.sqlite3", rows);
  report("SQLite", ours, raw);
  procf.zrkdb.close();

  const QString pg = qEnvironmentVariable("TALVO_TEST_PG");
  if (!pg.isEmpty()) {
    const QString user = qEnvironmentVariable("TALVO_TEST_PG_USER");
    const QString pass = qEnvironmentVariable("TALVO_TEST_PG_PASS");
    const QString hostPort = pg.mid(QString("postgresql://").size());
    const QString host = hostPort.section(':', 0, 0);
    const QString port = hostPort.section(':', 1, 1).isEmpty() ? "5432" : hostPort.section(':', 1, 1);
    const QString name = "bench_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString admin = QString("host=%1 port=%2 user=%3 password=%4 dbname=postgres")
                              .arg(host, port, user, pass);
    PGconn* c = PQconnectdb(admin.toUtf8().constData());
    PQclear(PQexec(c, ("create database " + name).toUtf8().constData()));
    procf.cfgserver = pg;
    procf.cfgdatabase = name;
    procf.cfguser = user;
    procf.cfgpassword = pass;
    if (!procf.zrkconnect()) return 1;
    const double pgOurs = zsqlRate(procf, rows);
    procf.zrkdb.close();
    const double pgRaw = rawPostgresRate(
        QString("host=%1 port=%2 user=%3 password=%4 dbname=%5").arg(host, port, user, pass, name),
        rows);
    report("PostgreSQL", pgOurs, pgRaw);
    PQclear(PQexec(c, ("drop database " + name).toUtf8().constData()));
    PQfinish(c);
  }
  return 0;
}
