// weightsave and weightread of a 1000-1000-1000-200 network (2.2 million weights, 222,200 rows)
// against a raw prepared insert loop and a raw read of the same rows on the same database in
// the same run; on PostgreSQL also against COPY of the same rows.
//   bench_weight_store                  embedded database (a fresh file in a temporary folder)
//   TALVO_TEST_PG=postgresql://HOST:PORT TALVO_TEST_PG_USER=.. TALVO_TEST_PG_PASS=..
//                                       adds the same on a fresh PostgreSQL database
//   bench_weight_store IN H1 H2 OUT     another shape
#include <libpq-fe.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/empty_database.h"
#include "bench/pg_copy.h"
#include "datamodule/data_module.h"
#include "schema/tables.h"
#include "schema/upgrade.h"
#include "store/weight_store.h"
#include "util/format.h"

namespace {

using Real = talvo::TalvoEngine::Real;

// The rows the store writes, flattened once so that both sides insert exactly the same values.
struct Row {
  int table;  // 0 NNW, 1 NNC, 2 NNV, 3 NND
  // layer is 0 on NNV and NND rows, which carry no layer column; range is the index of a ten-value
  // chunk and is 0 on the single-value NNC and NND rows.
  int layer, node, range;
  // Entries past count are never bound or sent; on ten-value rows the entries past the source
  // count hold 0.0.
  double v[10];
  int count;  // value columns used
};

// Flattens the engine's parameters into the rows the store writes, layer by layer: for each hidden
// layer i and node j, the sourceCount(i) weights are cut into chunks of ten, followed by one
// threshold row. Each output then gets its V chunks and one D row. With the default shape and a
// source count of 1000 this gives 1000·(100+1) rows per hidden layer and 200·(100+1) output rows,
// 222,200 in all.
std::vector<Row> rowsOf(talvo::TalvoEngine& e) {
  std::vector<Row> out;
  for (int i = 1; i <= e.HLayer; ++i) {
    const int s = e.sourceCount(i);
    for (int j = 1; j <= e.Nodes[static_cast<std::size_t>(i)]; ++j) {
      // (s + 9) / 10 rounds up: s = 1000 gives 100 rows, s = 1001 gives 101, the last carrying one
      // weight and nine zeros; s = 0 gives no W rows.
      for (int r = 0; r < (s + 9) / 10; ++r) {
        Row row{0, i, j, r, {}, 10};
        for (int k = 0; k < 10; ++k)
          row.v[k] = 10 * r + k + 1 <= s ? static_cast<double>(e.W(i, 10 * r + k + 1, j)) : 0.0;
        out.push_back(row);
      }
      Row c{1, i, j, 0, {static_cast<double>(e.C(i, j))}, 1};
      out.push_back(c);
    }
  }
  // The node count of the last hidden layer is the number of V inputs per output node.
  const int last = e.Nodes[static_cast<std::size_t>(e.HLayer)];
  for (int o = 1; o <= e.OutputNode; ++o) {
    for (int r = 0; r < (last + 9) / 10; ++r) {
      Row row{2, 0, o, r, {}, 10};
      for (int k = 0; k < 10; ++k)
        row.v[k] = 10 * r + k + 1 <= last ? static_cast<double>(e.V(10 * r + k + 1, o)) : 0.0;
      out.push_back(row);
    }
    Row d{3, 0, o, 0, {static_cast<double>(e.D(o))}, 1};
    out.push_back(d);
  }
  return out;
}

// Indexed by Row::table, so kTables[r.table] names the stored table; the raw copies add the suffix
// RAW or CPY.
const char* const kTables[] = {"NNW", "NNC", "NNV", "NND"};

// "create table NNWRAW (...)" with the stored table's columns and key.
QByteArray rawCreate(int table) {
  // Columns and key come from the schema description, so each raw table has the stored table's
  // shape.
  const talvo::schema::Table* t = talvo::schema::findTable(kTables[table]);
  QString sql = QString("create table %1RAW (").arg(kTables[table]);
  for (const auto& c : t->columns) {
    QString type = c.type;
    // decimal(28,15) columns are widened to decimal(38,15) in the raw tables; every other type is
    // kept as declared.
    if (type.startsWith("decimal(28,15)", Qt::CaseInsensitive)) type = "decimal(38,15)";
    sql += c.name + " " + type + ", ";
  }
  // The stored table's primary key is kept, so the raw inserts maintain the same unique index as
  // the store.
  return (sql + "primary key (" + t->primaryKey.join(",") + "))").toUtf8();
}

// Placeholders in the order: project, case, group, [layer], node, [range], values.
QByteArray rawInsert(int table, bool postgres) {
  // Three key columns, then layer (NNW, NNC), node, range (NNW, NNV) and values: NNW 3+1+1+1+10 =
  // 16, NNC 3+1+1+1 = 6, NNV 3+1+1+10 = 15, NND 3+1+1 = 5. This matches the order used by texts()
  // and by the SQLite binding loop.
  const int n = table == 0 ? 16 : table == 1 ? 6 : table == 2 ? 15 : 5;
  QString sql = QString("insert into %1RAW values (").arg(kTables[table]);
  for (int i = 1; i <= n; ++i)
    sql += (i > 1 ? "," : "") + (postgres ? QString("$%1").arg(i) : QString("?"));
  return (sql + ")").toUtf8();
}

// The key and value texts of a row as the statements carry them.
std::vector<QByteArray> texts(const Row& r) {
  // Project 1, case 1, group 0: the same ids weightsave and weightread are called with, and the
  // ones the raw reads filter on.
  std::vector<QByteArray> t{"1", "1", "0"};
  if (r.table <= 1) t.push_back(QByteArray::number(r.layer));
  t.push_back(QByteArray::number(r.node));
  if (r.table == 0 || r.table == 2) t.push_back(QByteArray::number(r.range));
  // Only the count used columns are sent, so NNC and NND rows carry a single value text.
  for (int k = 0; k < r.count; ++k) t.push_back(talvo::formatGeneral(r.v[k]).toUtf8());
  return t;
}

struct Figures {
  double seconds;
  double rowsPerSecond;
};

// Rows per second is rows divided by elapsed seconds: 222,200 rows in 2.5e9 ns gives 2.5 s and
// 88,880 rows/s.
Figures figures(std::size_t rows, qint64 nsecs) {
  const double s = static_cast<double>(nsecs) / 1e9;
  return {s, static_cast<double>(rows) / s};
}

// In one transaction, as the store saves; `autocommit` commits every row instead, as the
// single-row insert benchmark does.
Figures rawSqliteSave(const QString& path, const std::vector<Row>& rows, bool autocommit) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) std::exit(1);
  // WAL mode is recorded in the database file; synchronous=normal applies to this connection only.
  sqlite3_exec(db, "pragma journal_mode=wal; pragma synchronous=normal", nullptr, nullptr, nullptr);
  sqlite3_stmt* st[4];
  for (int t = 0; t < 4; ++t) {
    // The second, autocommit call finds the tables filled by the transaction run and drops them,
    // so both runs insert into empty tables.
    if (autocommit) {
      const QByteArray drop = QByteArray("drop table ") + kTables[t] + "RAW";
      sqlite3_exec(db, drop.constData(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, rawCreate(t).constData(), nullptr, nullptr, nullptr);
    if (sqlite3_prepare_v2(db, rawInsert(t, false).constData(), -1, &st[t], nullptr) != SQLITE_OK)
      std::exit(1);
  }
  QElapsedTimer timer;
  timer.start();
  // Without begin, each sqlite3_step commits its own row.
  if (!autocommit) sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
  for (const Row& r : rows) {
    sqlite3_stmt* s = st[r.table];
    int p = 1;
    // Parameters are bound in the same order rawInsert lists the columns: the three fixed ids
    // first.
    for (int k : {1, 1, 0}) sqlite3_bind_int(s, p++, k);
    if (r.table <= 1) sqlite3_bind_int(s, p++, r.layer);
    sqlite3_bind_int(s, p++, r.node);
    if (r.table == 0 || r.table == 2) sqlite3_bind_int(s, p++, r.range);
    for (int k = 0; k < r.count; ++k) sqlite3_bind_double(s, p++, r.v[k]);
    if (sqlite3_step(s) != SQLITE_DONE) std::exit(1);
    // Reset makes the prepared statement reusable for the next row; every parameter of that table
    // is bound again on each row.
    sqlite3_reset(s);
  }
  if (!autocommit) sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  // The timing covers binding, stepping and the commit; finalizing and closing happen after the
  // clock is read.
  const Figures f = figures(rows.size(), timer.nsecsElapsed());
  for (sqlite3_stmt* s : st) sqlite3_finalize(s);
  sqlite3_close(db);
  return f;
}

// Reads the four RAW tables with the same key filter the store uses and adds up every column as a
// double, so each value is actually fetched and converted. A row count other than expected, or a
// NaN sum, ends the program with status 1.
Figures rawSqliteRead(const QString& path, std::size_t expected) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) std::exit(1);
  QElapsedTimer timer;
  timer.start();
  std::size_t rows = 0;
  double sum = 0;
  for (const char* t : kTables) {
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = QString(
                               "select * from %1RAW where projectid = 1 and CaseID = 1 and "
                               "InGroupID = 0")
                               .arg(t)
                               .toUtf8();
    sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(st); ++c) sum += sqlite3_column_double(st, c);
    }
    sqlite3_finalize(st);
  }
  const Figures f = figures(rows, timer.nsecsElapsed());
  sqlite3_close(db);
  // The checks run after the clock is read, so they are not part of the timed figure.
  if (rows != expected || std::isnan(sum)) std::exit(1);
  return f;
}

// One round trip per row: each row is a PQexecPrepared call with text parameters, all inside one
// transaction.
Figures rawPostgresSave(const QByteArray& conninfo, const std::vector<Row>& rows) {
  PGconn* c = PQconnectdb(conninfo.constData());
  if (PQstatus(c) != CONNECTION_OK) std::exit(1);
  for (int t = 0; t < 4; ++t) {
    PQclear(PQexec(c, rawCreate(t).constData()));
    // Statements are named ins0 to ins3, so a row finds its statement again by r.table.
    const QByteArray name = QByteArray("ins") + QByteArray::number(t);
    PQclear(PQprepare(c, name.constData(), rawInsert(t, true).constData(), 0, nullptr));
  }
  QElapsedTimer timer;
  timer.start();
  PQclear(PQexec(c, "begin"));
  for (const Row& r : rows) {
    const std::vector<QByteArray> t = texts(r);
    // 16 is the widest row (NNW), as counted in rawInsert.
    const char* values[16];
    for (std::size_t i = 0; i < t.size(); ++i) values[i] = t[i].constData();
    const QByteArray name = QByteArray("ins") + QByteArray::number(r.table);
    // Null lengths and formats mean text parameters; no types were given at prepare time, so the
    // server infers them from the statement.
    PGresult* res = PQexecPrepared(c, name.constData(), static_cast<int>(t.size()), values, nullptr,
                                   nullptr, 0);
    if (PQresultStatus(res) != PGRES_COMMAND_OK) {
      std::fprintf(stderr, "%s", PQerrorMessage(c));
      std::exit(1);
    }
    PQclear(res);
  }
  PQclear(PQexec(c, "commit"));
  const Figures f = figures(rows.size(), timer.nsecsElapsed());
  PQfinish(c);
  return f;
}

// COPY of the same rows into fresh tables of the same shape: the server's own limit for putting
// rows in.
Figures postgresCopy(const QByteArray& conninfo, const std::vector<Row>& rows) {
  PGconn* c = PQconnectdb(conninfo.constData());
  if (PQstatus(c) != CONNECTION_OK) std::exit(1);
  for (int t = 0; t < 4; ++t) {
    // Renaming RAW to CPY gives fresh, empty tables that stay separate from the ones
    // rawPostgresSave filled.
    const QByteArray create = rawCreate(t).replace("RAW (", "CPY (");
    PQclear(PQexec(c, create.constData()));
  }
  QElapsedTimer timer;
  timer.start();
  PQclear(PQexec(c, "begin"));
  // Each table takes one pass over all rows and keeps those of that table, joining fields with
  // tabs and ending rows with newlines, which is COPY's default text form.
  for (int t = 0; t < 4; ++t) {
    QByteArray text;
    for (const Row& r : rows) {
      if (r.table != t) continue;
      const std::vector<QByteArray> fields = texts(r);
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += '\t';
        text += fields[i];
      }
      text += '\n';
    }
    talvo::bench::copyIn(c, QByteArray(kTables[t]) + "CPY", text);
  }
  PQclear(PQexec(c, "commit"));
  // The timing includes building the text buffers as well as the transfer and the commit.
  const Figures f = figures(rows.size(), timer.nsecsElapsed());
  PQfinish(c);
  return f;
}

// Each table's result arrives whole through PQexec as text; every field is parsed with strtod so
// each value costs a conversion, as on SQLite.
Figures rawPostgresRead(const QByteArray& conninfo, std::size_t expected) {
  PGconn* c = PQconnectdb(conninfo.constData());
  if (PQstatus(c) != CONNECTION_OK) std::exit(1);
  QElapsedTimer timer;
  timer.start();
  std::size_t rows = 0;
  double sum = 0;
  for (const char* t : kTables) {
    const QByteArray sql = QString(
                               "select * from %1RAW where projectid = 1 and CaseID = 1 and "
                               "InGroupID = 0")
                               .arg(t)
                               .toUtf8();
    PGresult* res = PQexec(c, sql.constData());
    for (int i = 0; i < PQntuples(res); ++i, ++rows)
      for (int k = 0; k < PQnfields(res); ++k) sum += std::strtod(PQgetvalue(res, i, k), nullptr);
    PQclear(res);
  }
  const Figures f = figures(rows, timer.nsecsElapsed());
  PQfinish(c);
  if (rows != expected || std::isnan(sum)) std::exit(1);
  return f;
}

// Closes workQuery before each setSql, creates every base table, then runs the schema upgrade on
// top of them.
void createSchema(talvo::DataModule& dataModule) {
  for (const auto& t : talvo::schema::baseTables()) {
    dataModule.workQuery.close();
    dataModule.workQuery.setSql(talvo::schema::createStatement(t));
    dataModule.workQuery.execSql();
  }
  talvo::runSchemaUpgrade(dataModule);
}

// mismatches counts weights that differ from the saved ones by more than 1e-14; readStatements is
// how many statements the connection ran during weightread.
struct Ours {
  Figures save, read;
  long long mismatches;
  quint64 readStatements;
};

// Saves and reads through the store; compares what comes back with what went in.
Ours runStore(talvo::DataModule& dataModule, std::size_t rows) {
  // W is snapshot in a fixed i, j, k order; the comparison later walks the same order, so saved[n]
  // pairs with the same weight.
  talvo::TalvoEngine& e = dataModule.engine;
  std::vector<Real> saved;
  for (int i = 1; i <= e.HLayer; ++i)
    for (int j = 1; j <= e.Nodes[static_cast<std::size_t>(i)]; ++j)
      for (int k = 1; k <= e.sourceCount(i); ++k) saved.push_back(e.W(i, k, j));

  QElapsedTimer timer;
  timer.start();
  if (!talvo::weightsave(dataModule, 1, 1, 0)) {
    std::fprintf(stderr, "weightsave failed: %s\n", dataModule.lasterror.toUtf8().constData());
    std::exit(1);
  }
  const Figures save = figures(rows, timer.nsecsElapsed());

  for (int i = 1; i <= e.HLayer; ++i)
    for (int j = 1; j <= e.Nodes[static_cast<std::size_t>(i)]; ++j)
      for (int k = 1; k <= e.sourceCount(i); ++k) e.W(i, k, j) = 99;
  // The statement counter is read around weightread alone, so the difference is what the read
  // issued.
  const quint64 before = dataModule.connection.statementCount();
  timer.restart();
  talvo::weightread(dataModule, 1, 1, 0);
  const Figures read = figures(rows, timer.nsecsElapsed());
  const quint64 statements = dataModule.connection.statementCount() - before;

  long long bad = 0;
  std::size_t n = 0;
  for (int i = 1; i <= e.HLayer; ++i)
    for (int j = 1; j <= e.Nodes[static_cast<std::size_t>(i)]; ++j)
      for (int k = 1; k <= e.sourceCount(i); ++k)
        bad += std::fabs(static_cast<double>(e.W(i, k, j) - saved[n++])) > 1e-14;
  return {save, read, bad, statements};
}

// The ratio is the store's rate as a percentage of the raw rate: 50,000 against 100,000 rows/s
// prints 50.0%.
void report(const char* backend, const Ours& ours, const Figures& rawSave, const Figures& rawRead) {
  std::printf(
      "%-10s weightsave %7.2f s %9.0f rows/s | raw insert %6.2f s %9.0f rows/s | "
      "ratio %5.1f%%\n",
      backend, ours.save.seconds, ours.save.rowsPerSecond, rawSave.seconds, rawSave.rowsPerSecond,
      100.0 * ours.save.rowsPerSecond / rawSave.rowsPerSecond);
  std::printf(
      "%-10s weightread %7.2f s %9.0f rows/s | raw read   %6.2f s %9.0f rows/s | "
      "ratio %5.1f%% | %llu statements, %lld values differ\n",
      backend, ours.read.seconds, ours.read.rowsPerSecond, rawRead.seconds, rawRead.rowsPerSecond,
      100.0 * ours.read.rowsPerSecond / rawRead.rowsPerSecond,
      static_cast<unsigned long long>(ours.readStatements), ours.mismatches);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  // Exactly four arguments replace the whole shape as IN H1 H2 OUT; any other count keeps the
  // default.
  int shape[4] = {1000, 1000, 1000, 200};
  if (argc == 5)
    for (int i = 0; i < 4; ++i) shape[i] = std::atoi(argv[i + 1]);

  QTemporaryDir dir;
  talvo::DataModule dataModule;
  dataModule.datadir = dir.path();
  talvo::TalvoEngine& e = dataModule.engine;
  // Nodes[0] is the input count and Nodes[1], Nodes[2] the two hidden layers; the shape fields are
  // all set before applyShape, and no weight is touched until after it.
  e.Nodes = {shape[0], shape[1], shape[2], 0, 0, 0, 0, 0, 0, 0, 0};
  e.HLayer = 2;
  e.OutputNode = shape[3];
  e.applyShape();
  // A fixed seed gives the same weights on every run.
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= e.Nodes[static_cast<std::size_t>(i)]; ++j) {
      e.C(i, j) = dist(gen);
      for (int k = 1; k <= e.sourceCount(i); ++k) e.W(i, k, j) = dist(gen);
    }
  for (int o = 1; o <= e.OutputNode; ++o) {
    e.D(o) = dist(gen);
    // V has one input per node of the last hidden layer, shape[2], which matches rowsOf's last.
    for (int k = 1; k <= shape[2]; ++k) e.V(k, o) = dist(gen);
  }
  const std::vector<Row> rows = rowsOf(e);
  std::printf("%d-%d-%d-%d network: %zu rows\n", shape[0], shape[1], shape[2], shape[3],
              rows.size());

  // The store and the raw loops use the same file in the temporary folder, so the raw tables sit
  // beside the store's.
  dataModule.cfgserver = "sqlite:bench.sqlite3";
  talvo::bench::createEmptySqlite(dataModule.datadir + "/bench.sqlite3");
  if (!dataModule.openConnection()) return 1;
  createSchema(dataModule);
  const Ours sqliteOurs = runStore(dataModule, rows.size());
  // The store's connection is closed before the raw loops open their own on the same file.
  dataModule.connection.close();
  const QString path = dir.path() + "/bench.sqlite3";
  const Figures sqliteRawSave = rawSqliteSave(path, rows, false);
  const Figures sqliteRawRead = rawSqliteRead(path, rows.size());
  report("SQLite", sqliteOurs, sqliteRawSave, sqliteRawRead);
  // Run after the transaction run, whose raw tables it drops first.
  const Figures perRow = rawSqliteSave(path, rows, true);
  std::printf(
      "%-10s raw insert committing every row %6.2f s %9.0f rows/s | weightsave ratio "
      "%5.1f%%\n",
      "SQLite", perRow.seconds, perRow.rowsPerSecond,
      100.0 * sqliteOurs.save.rowsPerSecond / perRow.rowsPerSecond);

  const QString pg = qEnvironmentVariable("TALVO_TEST_PG");
  // Without TALVO_TEST_PG only the SQLite figures are printed.
  if (pg.isEmpty()) return 0;
  const QString user = qEnvironmentVariable("TALVO_TEST_PG_USER");
  const QString pass = qEnvironmentVariable("TALVO_TEST_PG_PASS");
  // The scheme prefix is cut by length; the host is the text before ':', and the port is the text
  // after it or 5432.
  const QString hostPort = pg.mid(QString("postgresql://").size());
  const QString host = hostPort.section(':', 0, 0);
  const QString port = hostPort.section(':', 1, 1).isEmpty() ? "5432" : hostPort.section(':', 1, 1);
  // Id128 gives 32 hex digits with no braces or dashes; twelve of them make a fresh database name
  // on each run.
  const QString name = "bench_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
  const QString base =
      QString("host=%1 port=%2 user=%3 password=%4 dbname=").arg(host, port, user, pass);
  // The admin connection to the postgres database stays open to drop the bench database at the
  // end.
  PGconn* admin = PQconnectdb((base + "postgres").toUtf8().constData());
  if (PQstatus(admin) != CONNECTION_OK) return 1;
  PQclear(PQexec(admin, ("create database " + name).toUtf8().constData()));
  dataModule.cfgserver = pg;
  dataModule.cfgdatabase = name;
  dataModule.cfguser = user;
  dataModule.cfgpassword = pass;
  if (!dataModule.openConnection()) return 1;
  createSchema(dataModule);
  const Ours pgOurs = runStore(dataModule, rows.size());
  dataModule.connection.close();
  const QByteArray conninfo = (base + name).toUtf8();
  const Figures pgRawSave = rawPostgresSave(conninfo, rows);
  const Figures pgRawRead = rawPostgresRead(conninfo, rows.size());
  report("PostgreSQL", pgOurs, pgRawSave, pgRawRead);
  // COPY runs after the raw read, into its own CPY tables, so the read sees only the RAW rows.
  const Figures copy = postgresCopy(conninfo, rows);
  std::printf("%-10s COPY       %7.2f s %9.0f rows/s | weightsave ratio %5.1f%%\n", "PostgreSQL",
              copy.seconds, copy.rowsPerSecond,
              100.0 * pgOurs.save.rowsPerSecond / copy.rowsPerSecond);
  // Every connection to the bench database has been closed by now; PostgreSQL refuses to drop a
  // database that still has connections.
  PQclear(PQexec(admin, ("drop database " + name).toUtf8().constData()));
  PQfinish(admin);
  return 0;
}
