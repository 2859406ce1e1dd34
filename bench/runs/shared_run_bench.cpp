// Shared group runs on PostgreSQL (TALVO_TEST_PG, TALVO_TEST_PG_USER, TALVO_TEST_PG_PASS):
//  1. what handing a group out costs: a run of many groups taken and marked learned with no
//     learning in between, by one runner and by two at once;
//  2. the day-cycle data set (48 groups) learned by one runner (one worker) beside two runners
//     of one worker each sharing the run, each runner a thread with its own data module and
//     connection as a runner on another machine would have. Prints the wall times, the speed-up
//     and whether both stored the same rows.
//
//   bench_shared_run [groups for the hand-out]   (default: 2000)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "bench/pg_copy.h"
#include "bench/runs/day_cycle.h"
#include "datamodule/data_module.h"
#include "runs/group_walk.h"
#include "runs/shared_run.h"
#include "schema/tables.h"
#include "schema/upgrade.h"

namespace {

using namespace talvo::bench;

struct Server {
  talvo::bench::Postgres pg;
  QString database;
};

// Points the data module at the bench database with dir as its data directory and opens the
// connection. On failure it prints the module's last error and exits the process, so callers never
// go on with an unopened module.
void connect(talvo::DataModule& dataModule, const Server& pg, const QString& dir) {
  dataModule.datadir = dir;
  dataModule.cmdmode = true;  // no message boxes
  dataModule.cfgserver = "postgresql://" + pg.pg.host + ":" + pg.pg.port;
  dataModule.cfgdatabase = pg.database;
  dataModule.cfguser = pg.pg.user;
  dataModule.cfgpassword = pg.pg.pass;
  if (!dataModule.openConnection()) {
    std::fprintf(stderr, "no database: %s\n", qPrintable(dataModule.lasterror));
    std::exit(1);
  }
}

// Joins the shared run called name with the bench settings. A null result exits with the error
// text, so the pointer returned is never null.
std::unique_ptr<talvo::SharedRun> join(talvo::DataModule& dataModule, const QString& name) {
  QString error;
  auto run = talvo::SharedRun::join(dataModule, settings(), {name, 'N', 0}, error);
  if (!run) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    std::exit(1);
  }
  return run;
}

// Takes and marks every group of the run; the groups it got.
int handOut(talvo::SharedRun& run) {
  // Loops until the run reports it is exhausted. Each group that next() hands out is marked
  // finished as learned with an empty text straight away, so the time covers only taking and
  // marking. When next() gives nothing, the runner pauses before asking again instead of looping
  // at once.
  int got = 0;
  while (!run.exhausted())
    if (const std::optional<qint64> g = run.next()) {
      run.finished(*g, true, QString());
      ++got;
    } else {
      run.pause();
    }
  return got;
}

void handOutCost(const Server& pg, const QString& dir, int groups) {
  talvo::DataModule dataModule;
  connect(dataModule, pg, dir);
  // Leaves exactly one NNI row per group for project 1, so the run has `groups` groups to hand
  // out. The single transaction commits the thousands of inserts once.
  exec(dataModule, "delete NNI where ProjectID = 1");
  exec(dataModule, "BEGIN TRANSACTION");
  for (int g = 1; g <= groups; ++g)
    exec(dataModule,
         QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (1,%1,1,0,0)").arg(g));
  exec(dataModule, "COMMIT");

  // Both runner counts use the same NNI rows, and each count joins a run of its own name
  // (handout1, handout2).
  for (int runners : {1, 2}) {
    const QString name = QString("handout%1").arg(runners);
    // Every runner gets its own data module and connection, as on another machine. All of them
    // connect and join before the clock starts, so connecting and joining are not timed.
    std::vector<std::unique_ptr<talvo::DataModule>> modules;
    std::vector<std::unique_ptr<talvo::SharedRun>> runs;
    for (int i = 0; i < runners; ++i) {
      modules.push_back(std::make_unique<talvo::DataModule>());
      connect(*modules.back(), pg, dir);
      runs.push_back(join(*modules.back(), name));
    }
    // Each thread writes only its own slot of got.
    std::vector<int> got(static_cast<size_t>(runners));
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> threads;
    for (int i = 0; i < runners; ++i)
      threads.emplace_back(
          [&, i] { got[static_cast<size_t>(i)] = handOut(*runs[static_cast<size_t>(i)]); });
    for (std::thread& t : threads) t.join();
    // Each runner spends the whole wall time on its share, so the per-group figure is ms × runners
    // / total. For example, 2 runners handing out 2000 groups in 3000 ms give 3000 × 2 / 2000 = 3
    // ms per group.
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    QStringList split;
    int total = 0;
    for (int n : got) {
      split << QString::number(n);
      total += n;
    }
    std::printf(
        "hand-out, %d runner%s: %d groups in %.0f ms: %.3f ms per group taken and marked by a "
        "runner (target below 5 ms); groups per runner %s%s\n",
        runners, runners > 1 ? "s" : "", total, ms, ms * runners / total,
        qPrintable(split.join('+')), total == groups ? "" : "  WRONG COUNT");
    // The runs are dropped before the connections of the modules they were joined on are closed.
    runs.clear();
    for (auto& m : modules) m->connection.close();
  }
  exec(dataModule, "delete NNI where ProjectID = 1");
  dataModule.connection.close();
}

// Returns the processor time used so far by the calling thread, in seconds. The difference of two
// readings is that thread's own work, whatever else loads the machine.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Result of one learning pass: the wall seconds and the largest per-thread processor seconds.
struct Learned {
  double wall = 0;
  double busiestCpu = 0;  // processor time of the busiest runner: the wall time on free cores
};

// Learns the day cycle with `runners` runners sharing the run `name`.
Learned learn(const Server& pg, const QString& dir, int runners, const QString& name) {
  QElapsedTimer clock;
  clock.start();
  std::vector<std::thread> threads;
  std::vector<double> cpu(static_cast<size_t>(runners));
  bool failed = false;
  for (int i = 0; i < runners; ++i)
    threads.emplace_back([&, i] {
      // The processor time counted covers connecting, learning and closing inside this thread.
      const double start = threadCpuSeconds();
      talvo::DataModule dataModule;
      connect(dataModule, pg, dir);
      talvo::RunSettings s = settings();
      talvo::HeadlessRunHost host;
      talvo::RunOutcome outcome;
      // A single runner walks all groups itself with no shared run, and name goes unused; main
      // passes an empty one. With two runners, each joins name and learns the groups the run hands
      // it.
      if (runners == 1) {
        talvo::trainAllGroups(dataModule, s, host, outcome);
      } else {
        const auto run = join(dataModule, name);
        talvo::trainGroupsOf(*run, dataModule, s, host, outcome);
      }
      if (outcome.trainingFailed) failed = true;
      dataModule.connection.close();
      cpu[static_cast<size_t>(i)] = threadCpuSeconds() - start;
    });
  for (std::thread& t : threads) t.join();
  if (failed) {
    std::fprintf(stderr, "a walk failed\n");
    std::exit(1);
  }
  // busiestCpu is the largest per-thread figure. For example, threads using 30 s and 28 s give 30;
  // against 58 s alone, that is a free-core speed-up of 58 / 30 ≈ 1.93.
  return {static_cast<double>(clock.nsecsElapsed()) / 1e9,
          *std::max_element(cpu.begin(), cpu.end())};
}

// Gives the first three fields of /proc/loadavg, or "?" when that file cannot be opened.
QString loadAverage() {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return "?";
  return QString::fromLatin1(f.readAll()).section(' ', 0, 2);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // A missing count gives 2000. A count that atoi reads as zero or less becomes 1.
  const int groups = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const std::optional<talvo::bench::Postgres> server = talvo::bench::Postgres::fromEnvironment();
  if (!server) {
    std::fprintf(stderr, "TALVO_TEST_PG names no PostgreSQL server\n");
    return 1;
  }
  // The database name joins "bench_" and the first 12 hex digits of a new UUID, so each run works
  // in a database of its own.
  const Server pg{*server, "bench_" + QUuid::createUuid().toString(QUuid::Id128).left(12)};
  // This connection to the "postgres" database stays open until the end, to drop the bench
  // database.
  PGconn* c = talvo::bench::connectOrDie(server->conninfo("postgres"));
  PQclear(PQexec(c, ("create database " + pg.database).toUtf8().constData()));

  QTemporaryDir dir;
  {
    talvo::DataModule dataModule;
    connect(dataModule, pg, dir.path());
    for (const auto& t : talvo::schema::baseTables())
      exec(dataModule, talvo::schema::createStatement(t));
    talvo::runSchemaUpgrade(dataModule);
    dataModule.connection.close();
  }
  // The hand-out bench removes its NNI rows of project 1 before the day cycle is inserted.
  handOutCost(pg, dir.path(), groups);

  talvo::DataModule dataModule;
  connect(dataModule, pg, dir.path());
  insertDayCycle(dataModule);
  std::printf("%d groups, 3-12-1 network, %d samples each, %d loops, PostgreSQL; %d cores\n",
              kGroups, kDays, kLoops, QThread::idealThreadCount());
  std::printf("load average before: %s\n", qPrintable(loadAverage()));
  const Learned alone = learn(pg, dir.path(), 1, QString());
  // The learned rows are saved, then the four result tables are emptied, so the shared pass stores
  // into empty tables and its rows can be compared with the single runner's.
  const QStringList aloneRows = storedRows(dataModule);
  for (const char* table : {"NNW", "NNC", "NNV", "NND"})
    exec(dataModule, QString("delete ") + table);
  const Learned shared = learn(pg, dir.path(), 2, "daycycle");
  const QStringList sharedRows = storedRows(dataModule);
  std::printf("1 runner, 1 worker:               wall %7.2f s  cpu %7.2f s\n", alone.wall,
              alone.busiestCpu);
  std::printf(
      "2 runners sharing, 1 worker each: wall %7.2f s  busiest runner's cpu %7.2f s  speed-up "
      "%.2fx (target 1.80x, at most 2.00x on 2 free cores), on free cores about %.2fx  same "
      "rows: %s\n",
      shared.wall, shared.busiestCpu, alone.wall / shared.wall,
      alone.busiestCpu / shared.busiestCpu,
      sharedRows == aloneRows && !aloneRows.isEmpty() ? "yes" : "NO");
  std::printf("load average after:  %s\n", qPrintable(loadAverage()));
  dataModule.connection.close();
  // All bench modules are closed by now; PostgreSQL will not drop a database that still has
  // connections.
  PQclear(PQexec(c, ("drop database " + pg.database).toUtf8().constData()));
  PQfinish(c);
  return 0;
}
