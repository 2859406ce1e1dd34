// All groups of a generated day-cycle data set, one 3-12-1 network per half-hour (48 groups,
// 70 days each, 3000 loops), on the embedded database: the one-at-a-time walk (1 worker) beside
// the walk on several workers, in the same program. Prints the wall and processor times, the
// speed-up, whether both stored the same rows, and the machine's load, which other builds share.
//
//   bench_parallel_walk [workers...]   (default: 2)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "bench/empty_database.h"
#include "bench/runs/day_cycle.h"
#include "datamodule/data_module.h"
#include "runs/parallel_walk.h"
#include "schema/tables.h"
#include "schema/upgrade.h"

namespace {

using namespace talvo::bench;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

QString loadAverage() {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return "?";
  return QString::fromLatin1(f.readAll()).section(' ', 0, 2);
}

// The cores `threads` busy threads get from the machine right now: the most any walk can use.
double coresAvailable(int threads) {
  QElapsedTimer clock;
  clock.start();
  const double cpu = cpuSeconds();
  std::vector<std::thread> spinners;
  for (int i = 0; i < threads; ++i)
    spinners.emplace_back([] {
      QElapsedTimer t;
      t.start();
      volatile unsigned long n = 0;
      while (t.elapsed() < 2000) n = n + 1;
    });
  for (std::thread& t : spinners) t.join();
  return (cpuSeconds() - cpu) / (static_cast<double>(clock.nsecsElapsed()) / 1e9);
}

struct Walk {
  double wall = 0, cpu = 0;
  double busiestWorkerCpu = 0;  // processor time of the runs of the busiest worker thread
  QStringList rows;
};

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Walk walk(talvo::DataModule& dataModule, int workers) {
  for (const char* table : {"NNW", "NNC", "NNV", "NND"})
    exec(dataModule, QString("delete from ") + table);
  dataModule.engine.clearSamples();
  talvo::RunSettings s = settings();
  talvo::HeadlessRunHost host;
  talvo::RunOutcome outcome;
  QElapsedTimer clock;
  clock.start();
  const double cpu = cpuSeconds();
  // Each run's processor time, summed per thread: on free cores the walk takes about as long
  // as its busiest worker.
  std::mutex mutex;
  std::map<std::thread::id, double> perThread;
  const talvo::TrainingRun timed = [&](talvo::DataModule& p, talvo::RunSettings& r,
                                       talvo::RunHost& h, talvo::RunOutcome& o) {
    const double start = threadCpuSeconds();
    talvo::training(p, r, h, o);
    const std::lock_guard<std::mutex> lock(mutex);
    perThread[std::this_thread::get_id()] += threadCpuSeconds() - start;
  };
  if (workers == 1)
    talvo::trainAllGroups(dataModule, s, host, outcome, timed);
  else
    talvo::trainAllGroupsInParallel(dataModule, s, host, outcome, workers, timed);
  Walk w{static_cast<double>(clock.nsecsElapsed()) / 1e9, cpuSeconds() - cpu, 0, {}};
  for (const auto& [id, seconds] : perThread)
    w.busiestWorkerCpu = std::max(w.busiestWorkerCpu, seconds);
  if (outcome.trainingFailed) {
    std::fprintf(stderr, "the walk failed: %s %s\n", qPrintable(dataModule.cmderror),
                 qPrintable(dataModule.lasterror));
    std::exit(1);
  }
  w.rows = storedRows(dataModule);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QList<int> counts;
  for (int i = 1; i < argc; ++i) counts << std::max(1, std::atoi(argv[i]));
  if (counts.isEmpty()) counts << 2;

  QTemporaryDir dir;
  talvo::DataModule dataModule;
  dataModule.datadir = dir.path();
  dataModule.cmdmode = true;  // no message boxes
  dataModule.cfgserver = "sqlite:" + dir.filePath("bench.db");
  talvo::bench::createEmptySqlite(dir.filePath("bench.db"));
  dataModule.cfgdatabase = "talvo";
  if (!dataModule.openConnection()) {
    std::fprintf(stderr, "no database\n");
    return 1;
  }
  for (const auto& t : talvo::schema::baseTables())
    exec(dataModule, talvo::schema::createStatement(t));
  talvo::runSchemaUpgrade(dataModule);
  insertDayCycle(dataModule);

  std::printf("%d groups, 3-12-1 network, %d samples each, %d loops, SQLite; %d cores\n", kGroups,
              kDays, kLoops, QThread::idealThreadCount());
  std::printf("load average before: %s\n", qPrintable(loadAverage()));
  const Walk alone = walk(dataModule, 1);
  // cpu / wall: the cores the program got; below the worker count, other programs had the rest.
  std::printf("1 worker (one at a time): wall %7.2f s  cpu %7.2f s  cores used %.2f  %lld rows\n",
              alone.wall, alone.cpu, alone.cpu / alone.wall,
              static_cast<long long>(alone.rows.size()));
  for (int workers : counts) {
    const Walk side = walk(dataModule, workers);
    std::printf(
        "%d workers:                wall %7.2f s  cpu %7.2f s  cores used %.2f  speed-up "
        "%.2fx (target 1.80x on 2 cores, at most %d.00x)  same rows: %s\n",
        workers, side.wall, side.cpu, side.cpu / side.wall, alone.wall / side.wall,
        std::min(workers, QThread::idealThreadCount()), side.rows == alone.rows ? "yes" : "NO");
    std::printf(
        "  runs' processor time: one worker %.2f s, busiest of %d workers %.2f s: "
        "speed-up on %d free cores about %.2fx\n",
        alone.busiestWorkerCpu, workers, side.busiestWorkerCpu, workers,
        alone.busiestWorkerCpu / side.busiestWorkerCpu);
  }
  std::printf("load average after:  %s\n", qPrintable(loadAverage()));
  for (int workers : counts)
    std::printf("%d busy threads get %.2f cores of this machine now\n", workers,
                coresAvailable(workers));
  return 0;
}
