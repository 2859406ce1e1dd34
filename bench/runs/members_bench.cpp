// Several networks per group against one: the day-cycle data set (48 groups of 3-12-1, 3000
// loops) learned on its first 63 days by the all-groups walk with one network per group and
// with five, then the last 7 days forecast; and one group learned alone, where the networks
// 2.. learn on threads of their own. Prints the wall times, their ratio beside the limit of
// 5.5 (the work grows five times, nothing more may be added), the processor times beside them
// (the machine is shared: they tell the work when the wall times tell the load), and the
// forecast's MAPE of both beside the naive forecast (the same half-hour the day before).
//
//   bench_members [workers]   (default: 2)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "bench/empty_database.h"
#include "bench/runs/day_cycle.h"
#include "datamodule/data_module.h"
#include "runs/forecast.h"
#include "runs/parallel_walk.h"
#include "schema/tables.h"
#include "schema/upgrade.h"

namespace {

using namespace talvo::bench;

QString loadAverage() {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return "?";
  return QString::fromLatin1(f.readAll()).section(' ', 0, 2);
}

constexpr int kLearned = kDays - 7;
constexpr double kLimit = 5.5;

struct Figures {
  double walkSeconds = 0, groupSeconds = 0, walkCpu = 0, groupCpu = 0, mape = 0, naive = 0;
};

double seconds(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }

// Processor time of the whole program: the work done, whatever else the machine runs.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void fail(talvo::DataModule& dataModule, const char* what) {
  std::fprintf(stderr, "%s failed: %s %s\n", what, qPrintable(dataModule.cmderror),
               qPrintable(dataModule.lasterror));
  std::exit(1);
}

// MAPE of the stored forecast of the last 7 days, and of the naive forecast, in percent.
void errors(talvo::DataModule& dataModule, Figures& f) {
  dataModule.workQuery.close();
  dataModule.workQuery.setSql(
      "select a.Z1 as f, b.Z1 as m, c.X1 as n from NNR a inner join NNO b on a.ProjectID = "
      "b.ProjectID and a.GroupID = b.GroupID and a.DataID = b.DataID and a.Range = b.Range "
      "inner join NNI c on c.ProjectID = b.ProjectID and c.GroupID = b.GroupID and c.DataID = "
      "b.DataID and c.Range = 0");
  dataModule.workQuery.open();
  double sum = 0, naive = 0;
  int n = 0;
  for (; !dataModule.workQuery.eof(); dataModule.workQuery.next()) {
    const double forecast = dataModule.workQuery.value(0).toDouble();
    const double measured = dataModule.workQuery.value(1).toDouble();
    const double yesterday = dataModule.workQuery.value(2).toDouble();
    sum += std::fabs(forecast - measured) / std::fabs(measured);
    naive += std::fabs(yesterday - measured) / std::fabs(measured);
    ++n;
  }
  dataModule.workQuery.close();
  f.mape = n ? 100 * sum / n : std::nan("");
  f.naive = n ? 100 * naive / n : std::nan("");
}

Figures measure(talvo::DataModule& dataModule, int members) {
  Figures f;
  talvo::RunSettings r = settings();
  r.dataid2 = kLearned;
  r.batch = kLearned;
  r.members = members;
  talvo::HeadlessRunHost host;
  talvo::RunOutcome outcome;
  QElapsedTimer clock;
  clock.start();
  double cpu = cpuSeconds();
  talvo::learnAllGroups(dataModule, r, host, outcome);
  f.walkSeconds = seconds(clock);
  f.walkCpu = cpuSeconds() - cpu;
  if (outcome.trainingFailed) fail(dataModule, "the walk");

  talvo::ForecastSettings s;
  s.project = 1;
  s.caseId = 1;
  s.groupStep = 1;
  s.dataidpre = kLearned + 1;
  s.periods = 7;
  talvo::HeadlessForecastHost forecastHost;
  if (talvo::forecast(dataModule, s, forecastHost).status != talvo::ForecastOutcome::Status::Done)
    fail(dataModule, "the forecast");
  errors(dataModule, f);

  r = settings();
  r.dataid2 = kLearned;
  r.batch = kLearned;
  r.members = members;
  r.group = 1;
  clock.restart();
  cpu = cpuSeconds();
  talvo::training(dataModule, r, host, outcome);
  f.groupSeconds = seconds(clock);
  f.groupCpu = cpuSeconds() - cpu;
  if (outcome.trainingFailed) fail(dataModule, "the one-group run");
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int workers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  QTemporaryDir dir;
  createEmptySqlite(dir.filePath("bench.db"));
  talvo::DataModule dataModule;
  dataModule.datadir = dir.path();
  dataModule.cfgserver = "sqlite:" + dir.filePath("bench.db");
  dataModule.cfgworkers = workers;
  dataModule.cmdmode = true;
  if (!dataModule.openConnection()) fail(dataModule, "the connection");
  for (const auto& t : talvo::schema::baseTables())
    exec(dataModule, talvo::schema::createStatement(t));
  talvo::runSchemaUpgrade(dataModule);
  insertDayCycle(dataModule);
  dataModule.engine.resetNormalization();

  std::printf("day cycle: %d groups of 3-12-1, days 1..%d learned, %d loops, %d workers, SQLite\n",
              kGroups, kLearned, kLoops, workers);
  const Figures one = measure(dataModule, 1);
  const Figures five = measure(dataModule, 5);
  std::printf("%-30s %12s %12s %8s\n", "", "networks=1", "networks=5", "ratio");
  const auto line = [](const char* what, double a, double b) {
    std::printf("%-30s %10.2f s %10.2f s %7.2fx  (limit %.1fx)\n", what, a, b, b / a, kLimit);
  };
  line("all groups, learn, wall", one.walkSeconds, five.walkSeconds);
  line("all groups, learn, processor", one.walkCpu, five.walkCpu);
  line("one group, learn, wall", one.groupSeconds, five.groupSeconds);
  line("one group, learn, processor", one.groupCpu, five.groupCpu);
  std::printf("%-30s %10.2f %% %10.2f %%   naive %.2f %%\n", "forecast MAPE, days 64..70", one.mape,
              five.mape, one.naive);
  std::printf("load average: %s\n", qPrintable(loadAverage()));
  return 0;
}
