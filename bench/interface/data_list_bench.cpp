// The data list on an original-data table of 2^20 (1,048,576) rows: the time from the query's
// start to the first rows in the grid, the rows the grid then holds, one scroll to the bottom,
// and, for scale, reading every row through the same query (what a list that loads it all pays
// before it can show anything). SQLite always; PostgreSQL when TALVO_TEST_PG names a server
// (user and password in TALVO_TEST_PG_USER and TALVO_TEST_PG_PASS), in a database made for the
// run and dropped after it.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <cstdio>

#include "datamodule/data_module.h"
#include "db/query_model.h"
#include "schema/tables.h"
#include "ui/interface/data_list.h"

namespace {

constexpr int kDoublings = 20;
constexpr double kOpenLimit = 1.0;  // seconds: the list is there "at once"

void exec(talvo::db::Connection& c, const QString& sql) {
  talvo::db::Query q(c);
  q.setSql(sql);
  q.execSql();
}

double seconds(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }

void run(const char* backend, const talvo::db::ConnectionSettings& settings) {
  talvo::DataModule dataModule;
  dataModule.datadir = settings.dataDir;
  dataModule.connection.open(settings);
  talvo::theDataModule = &dataModule;

  QElapsedTimer t;
  t.start();
  exec(dataModule.connection, talvo::schema::nnorgCreateStatement({"Dt", "T1"}, "Dt"));
  exec(dataModule.connection, "insert into NNORG (Dt, T1) values ('2020/01/01 00:00:00', 0)");
  for (int k = 0, n = 1; k < kDoublings; ++k, n *= 2)
    exec(dataModule.connection,
         QString("insert into NNORG (Dt, T1) select DATEADD(ss, %1, Dt), T1 + %1 from NNORG")
             .arg(n));
  const double made = seconds(t);

  talvo::DataList list;
  list.resize(900, 560);
  list.dateItem = [] { return QString("Dt"); };
  list.edname->setText("NNORG");
  list.show();
  list.Timer1->stop();
  t.restart();
  list.nlist();
  QCoreApplication::processEvents();
  const double opened = seconds(t);
  const int held = list.model()->rowCount();

  QScrollBar* bar = list.Dbglist->verticalScrollBar();
  t.restart();
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  const double scrolled = seconds(t);
  const int heldAfter = list.model()->rowCount();

  t.restart();
  qint64 rows = 0;
  for (list.mainQuery->first(); !list.mainQuery->eof(); list.mainQuery->next()) ++rows;
  const double all = seconds(t);
  list.model()->queryMoved();
  list.close();

  std::printf(
      "%-10s %9lld rows (made in %.1f s)  open %7.3f s (limit %.1f s, %s)  rows held "
      "%d  one scroll %6.3f s -> %d rows  reading all %7.3f s\n",
      backend, static_cast<long long>(rows), made, opened, kOpenLimit,
      opened <= kOpenLimit ? "ok" : "OVER", held, scrolled, heldAfter, all);
  talvo::theDataModule = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  talvo::ScriptedDialogs quiet;
  talvo::setDialogs(&quiet);
  QTemporaryDir dir;

  talvo::db::ConnectionSettings sqlite;
  sqlite.server = "sqlite:" + dir.filePath("bench.sqlite3");
  sqlite.createIfMissing = true;
  sqlite.dataDir = dir.path();
  run("SQLite", sqlite);

  if (!qEnvironmentVariableIsEmpty("TALVO_TEST_PG")) {
    talvo::db::ConnectionSettings admin;
    admin.server = qEnvironmentVariable("TALVO_TEST_PG");
    admin.user = qEnvironmentVariable("TALVO_TEST_PG_USER");
    admin.password = qEnvironmentVariable("TALVO_TEST_PG_PASS");
    admin.database = "postgres";
    admin.dataDir = dir.path();
    const QString name =
        "talvo_bench_" + QUuid::createUuid().toString(QUuid::Id128).left(12).toLower();
    {
      talvo::db::Connection c;
      c.open(admin);
      exec(c, "CREATE DATABASE " + name);
    }
    talvo::db::ConnectionSettings pg = admin;
    pg.database = name;
    try {
      run("PostgreSQL", pg);
    } catch (const talvo::db::DbError& e) {
      std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(e.text()));
    }
    talvo::db::Connection c;
    c.open(admin);
    exec(c, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  }
  talvo::setDialogs(nullptr);
  return 0;
}
