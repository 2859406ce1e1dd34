// Single-row inserts of learning-data rows sent as statements through runSql "EXEC", against a
// raw prepared insert loop on the same database in the same run: each row on its own
// (autocommit), then all rows inside one transaction.
//   bench_zsql_insert [rows]            embedded database (a fresh file in a temporary folder)
//   TALVO_TEST_PG=postgresql://HOST:PORT TALVO_TEST_PG_USER=.. TALVO_TEST_PG_PASS=..
//                                       adds the same pair on a fresh PostgreSQL database
#include <libpq-fe.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>
#include <array>
#include <cstdio>
#include <random>

#include "bench/empty_database.h"
#include "datamodule/data_module.h"
#include "util/format.h"

namespace {

// %1 is the table name; the key (ProjectID, GroupID, DataID, Range) is what each insert must keep
// unique.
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

// group cycles 1..24 and dataId grows every 24 rows: i = 0 gives (1,1), i = 23 gives (24,1), i =
// 24 gives (1,2). No two rows share a key.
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

// Builds a full literal statement with ProjectID 1 and Range 0, values written by formatGeneral,
// the same texts the PostgreSQL raw loop sends.
QString insertText(const Row& r) {
  QString s =
      "insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2,X3,X4,X5,X6,X7,X8,X9,X10) "
      "values (1," +
      QString::number(r.group) + "," + QString::number(r.dataId) + ",0";
  for (double v : r.x) s += "," + talvo::formatGeneral(v);
  return s + ")";
}

// Creates NNI for autocommit or NNITX for the transaction run, so the second run does not hit the
// first one's keys. It returns rows per second for sending every text through runSql Exec.
double zsqlRate(talvo::DataModule& dataModule, const std::vector<Row>& rows, bool oneTransaction) {
  dataModule.mainQuery.close();
  dataModule.mainQuery.setSql(QString(kCreate).arg(oneTransaction ? "NNITX" : "NNI"));
  dataModule.mainQuery.execSql();
  // The texts are made before the clock starts, as the raw loop gets its values ready-made:
  // what is timed is the layer.
  std::vector<QString> texts;
  texts.reserve(rows.size());
  for (const Row& r : rows) {
    texts.push_back(insertText(r));
    // The trailing space in the pattern keeps the rewrite on the table name alone.
    if (oneTransaction) texts.back().replace("into NNI ", "into NNITX ");
  }
  QElapsedTimer t;
  t.start();
  // In transaction mode the whole loop runs between runSql Begin and Commit; a failed commit ends
  // the program.
  if (oneTransaction) dataModule.runSql(dataModule.mainQuery, "bench", talvo::SqlMode::Begin);
  for (const QString& text : texts) {
    // The query is closed and its text cleared before each row, so it carries exactly one
    // statement.
    dataModule.mainQuery.close();
    dataModule.mainQuery.clearSql();
    dataModule.mainQuery.addSql(text);
    if (!dataModule.runSql(dataModule.mainQuery, "bench", talvo::SqlMode::Exec)) {
      std::fprintf(stderr, "insert failed: %s\n", dataModule.lasterror.toUtf8().constData());
      std::exit(1);
    }
  }
  if (oneTransaction && !dataModule.runSql(dataModule.mainQuery, "bench", talvo::SqlMode::Commit))
    std::exit(1);
  // 20,000 rows in 4e9 ns gives 20000·1e9/4e9 = 5,000 rows/s.
  return static_cast<double>(rows.size()) * 1e9 / static_cast<double>(t.nsecsElapsed());
}

double rawSqliteRate(const QString& path, const std::vector<Row>& rows, bool oneTransaction) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) std::exit(1);
  sqlite3_exec(db, "pragma journal_mode=wal; pragma synchronous=normal", nullptr, nullptr, nullptr);
  // NNIRAW and NNIRAWTX differ from the layer's tables, so the same file holds all four without
  // key clashes.
  const QString table = oneTransaction ? "NNIRAWTX" : "NNIRAW";
  sqlite3_exec(db, QString(kCreate).arg(table).toUtf8().constData(), nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  // ProjectID 1 and Range 0 are written into the statement; only group, dataId and the ten values
  // are bound.
  sqlite3_prepare_v2(
      db, ("insert into " + table + " values (1,?,?,0,?,?,?,?,?,?,?,?,?,?)").toUtf8().constData(),
      -1, &st, nullptr);
  QElapsedTimer t;
  t.start();
  if (oneTransaction) sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
  for (const Row& r : rows) {
    sqlite3_bind_int(st, 1, r.group);
    sqlite3_bind_int(st, 2, r.dataId);
    // The values take parameters 3 to 12 after group and dataId.
    for (int i = 0; i < 10; ++i) sqlite3_bind_double(st, 3 + i, r.x[i]);
    if (sqlite3_step(st) != SQLITE_DONE) std::exit(1);
    sqlite3_reset(st);
  }
  if (oneTransaction) sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  const double rate =
      static_cast<double>(rows.size()) * 1e9 / static_cast<double>(t.nsecsElapsed());
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rate;
}

double rawPostgresRate(const QString& conninfo, const std::vector<Row>& rows, bool oneTransaction) {
  PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
  if (PQstatus(c) != CONNECTION_OK) std::exit(1);
  // Lower-case names match what PostgreSQL folds unquoted identifiers to.
  const QString table = oneTransaction ? "nnirawtx" : "nniraw";
  PQclear(PQexec(c, QString(kCreate).arg(table).toUtf8().constData()));
  // Twelve parameters with no given types; the name "ins" is prepared again on each new
  // connection.
  PQclear(PQprepare(
      c, "ins",
      ("insert into " + table + " values (1,$1,$2,0,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12)").toUtf8(),
      12, nullptr));
  // Parameter texts made before the clock starts, as for the layer.
  std::vector<std::array<QByteArray, 12>> texts(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    texts[k][0] = QByteArray::number(rows[k].group);
    texts[k][1] = QByteArray::number(rows[k].dataId);
    for (int i = 0; i < 10; ++i) texts[k][2 + i] = talvo::formatGeneral(rows[k].x[i]).toUtf8();
  }
  QElapsedTimer t;
  t.start();
  if (oneTransaction) PQclear(PQexec(c, "begin"));
  for (const auto& row : texts) {
    const char* values[12];
    for (int i = 0; i < 12; ++i) values[i] = row[static_cast<size_t>(i)].constData();
    PGresult* res = PQexecPrepared(c, "ins", 12, values, nullptr, nullptr, 0);
    if (PQresultStatus(res) != PGRES_COMMAND_OK) std::exit(1);
    PQclear(res);
  }
  if (oneTransaction) PQclear(PQexec(c, "commit"));
  const double rate =
      static_cast<double>(rows.size()) * 1e9 / static_cast<double>(t.nsecsElapsed());
  PQfinish(c);
  return rate;
}

// 1e6 / rate is microseconds per row: 5,000 rows/s prints 200.0 us.
void report(const char* backend, const char* mode, double ours, double raw) {
  std::printf(
      "%-10s %-11s runSql EXEC %8.0f rows/s (%6.1f us)   raw prepared %8.0f rows/s (%6.1f us)   "
      "ratio %5.1f%%\n",
      backend, mode, ours, 1e6 / ours, raw, 1e6 / raw, 100.0 * ours / raw);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  // Defaults to 20,000 rows; the first argument replaces it.
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::vector<Row> rows = makeRows(n);
  std::printf("%d single-row inserts of NNI rows (14 columns)\n", n);

  QTemporaryDir dir;
  talvo::DataModule dataModule;
  dataModule.datadir = dir.path();
  dataModule.cfgserver = "sqlite:bench.sqlite3";
  talvo::bench::createEmptySqlite(dir.path() + "/bench.sqlite3");
  if (!dataModule.openConnection()) return 1;
  // Both runs share one connection: autocommit first, then the transaction.
  const double ours = zsqlRate(dataModule, rows, false);
  const double oursTx = zsqlRate(dataModule, rows, true);
  dataModule.connection.close();
  // The raw loops open the file only after the layer's connection is closed.
  const double raw = rawSqliteRate(dir.path() + "/bench.sqlite3", rows, false);
  const double rawTx = rawSqliteRate(dir.path() + "/bench.sqlite3", rows, true);
  report("SQLite", "autocommit", ours, raw);
  report("SQLite", "transaction", oursTx, rawTx);

  const QString pg = qEnvironmentVariable("TALVO_TEST_PG");
  if (!pg.isEmpty()) {
    const QString user = qEnvironmentVariable("TALVO_TEST_PG_USER");
    const QString pass = qEnvironmentVariable("TALVO_TEST_PG_PASS");
    const QString hostPort = pg.mid(QString("postgresql://").size());
    const QString host = hostPort.section(':', 0, 0);
    const QString port =
        hostPort.section(':', 1, 1).isEmpty() ? "5432" : hostPort.section(':', 1, 1);
    const QString name = "bench_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString admin =
        QString("host=%1 port=%2 user=%3 password=%4 dbname=postgres").arg(host, port, user, pass);
    // Kept open to drop the bench database after the runs' connections are closed.
    PGconn* c = PQconnectdb(admin.toUtf8().constData());
    PQclear(PQexec(c, ("create database " + name).toUtf8().constData()));
    dataModule.cfgserver = pg;
    dataModule.cfgdatabase = name;
    dataModule.cfguser = user;
    dataModule.cfgpassword = pass;
    if (!dataModule.openConnection()) return 1;
    const double pgOurs = zsqlRate(dataModule, rows, false);
    const double pgOursTx = zsqlRate(dataModule, rows, true);
    dataModule.connection.close();
    const QString conninfo =
        QString("host=%1 port=%2 user=%3 password=%4 dbname=%5").arg(host, port, user, pass, name);
    const double pgRaw = rawPostgresRate(conninfo, rows, false);
    const double pgRawTx = rawPostgresRate(conninfo, rows, true);
    report("PostgreSQL", "autocommit", pgOurs, pgRaw);
    report("PostgreSQL", "transaction", pgOursTx, pgRawTx);
    PQclear(PQexec(c, ("drop database " + name).toUtf8().constData()));
    PQfinish(c);
  }
  return 0;
}
