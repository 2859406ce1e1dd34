// Choosing on held-out data, timed and scored beside plain learning, on the embedded database.
//
// 1. Speed: a half-hourly demand-like series (48 groups, 3-12-1, 70 data IDs, 5000 loops): all
//    groups learned plainly (N) and with the adjustment choosing on 7 held-out data IDs, with
//    one worker and with one per core. Limit: the adjustment at most 5x N.
// 2. Quality: the shipped example's series (examples/make_demand.sh, the same generator) for
//    the day counts given on the command line (default 49 365): 24 groups, 4-6-1, rate 0.5,
//    2000 loops, min-max normalization as the conversion makes it; learned up to a week before
//    the end, the last week forecast. MAPE of N, N choosing its loops, the adjustment choosing
//    on held-out data, beside the naive forecast (the day before).
//
//   bench_holdout [speed] [DAYS...]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include "bench/runs/day_cycle.h"
#include "datamodule/data_module.h"
#include "runs/holdout_search.h"
#include "runs/parallel_walk.h"
#include "schema/tables.h"
#include "schema/upgrade.h"
#include "store/weight_store.h"
#include "util/format.h"

namespace {

using talvo::bench::exec;

// Prints the data module's command error and last error, then ends the whole program with status
// 1, so no timing or score is printed for a run that failed.
void fail(talvo::DataModule& dataModule) {
  std::fprintf(stderr, "a run failed: %s %s\n", qPrintable(dataModule.cmderror),
               qPrintable(dataModule.lasterror));
  std::exit(1);
}

// Each caller passes a fresh temporary directory, so every benchmark starts from an empty SQLite
// file at dir/bench.db; the base tables are created before the schema upgrade runs.
void openDatabase(talvo::DataModule& dataModule, const QString& dir) {
  dataModule.datadir = dir;
  dataModule.cmdmode = true;  // no message boxes
  dataModule.cfgserver = "sqlite:" + dir + "/bench.db";
  talvo::db::ConnectionSettings s;
  s.server = dataModule.cfgserver;
  s.createIfMissing = true;
  s.dataDir = dir;
  dataModule.connection.open(s);
  for (const auto& t : talvo::schema::baseTables())
    exec(dataModule, talvo::schema::createStatement(t));
  talvo::runSchemaUpgrade(dataModule);
}

// Processor time of the program, in seconds: the machine is shared, so wall time alone says
// little.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  // Seconds and nanoseconds are joined into one figure; it counts every thread of the process, so
  // with several workers it can exceed the wall time.
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Times {
  double wall = 0, cpu = 0;
};

// All groups, timed.
Times learnAll(talvo::DataModule& dataModule, talvo::RunSettings s, int workers) {
  // The worker count is set on the shared data module before the walk; speed() passes 1 or 0, and
  // 0 is printed as "cores" there.
  dataModule.cfgworkers = workers;
  talvo::HeadlessRunHost host;
  talvo::RunOutcome outcome;
  QElapsedTimer clock;
  clock.start();
  const double cpu = cpuSeconds();
  talvo::learnAllGroups(dataModule, s, host, outcome);
  if (outcome.trainingFailed) fail(dataModule);
  // Wall time comes from nanoseconds, e.g. 2 500 000 000 ns gives 2.5 s; processor time is the
  // difference of two cpuSeconds() readings.
  return {static_cast<double>(clock.nsecsElapsed()) / 1e9, cpuSeconds() - cpu};
}

void speed() {
  QTemporaryDir dir;
  talvo::DataModule dataModule;
  openDatabase(dataModule, dir.path());
  talvo::bench::insertDayCycle(dataModule);
  // Called after the rows are inserted and before any run.
  dataModule.engine.resetNormalization();
  talvo::RunSettings plain = talvo::bench::settings();
  plain.loops = 5000;
  // held is a copy of plain, so the two runs differ only in holdOut, autoAdjust and projGrp.
  talvo::RunSettings held = plain;
  held.holdOut = 7;
  held.autoAdjust = true;
  held.projGrp = 1;
  std::printf("half-hourly series: 48 groups, 3-12-1, 70 data IDs, 5000 loops, 7 held out\n");
  // One worker first, then 0 (one per core); both runs of a pass use the same database.
  for (const int workers : {1, 0}) {
    const Times n = learnAll(dataModule, plain, workers);
    const Times a = learnAll(dataModule, held, workers);
    // The ratio is only printed beside the limit of 5.00; nothing here checks it.
    std::printf(
        "  workers %-5s wall: N %7.2f s  adjustment on held-out data %7.2f s  ratio %5.2f "
        "(limit 5.00)\n",
        workers == 1 ? "1" : "cores", n.wall, a.wall, a.wall / n.wall);
    std::printf(
        "  workers %-5s cpu:  N %7.2f s  adjustment on held-out data %7.2f s  ratio %5.2f\n",
        workers == 1 ? "1" : "cores", n.cpu, a.cpu, a.cpu / n.cpu);
  }
}

// A few groups of the half-hourly series one by one: what each search did, and its time beside
// one plain run.
void diagnose() {
  QTemporaryDir dir;
  talvo::DataModule dataModule;
  openDatabase(dataModule, dir.path());
  talvo::bench::insertDayCycle(dataModule);
  dataModule.engine.resetNormalization();
  // Every twelfth half-hour, so the four groups are spread over the day.
  for (int g : {1, 13, 25, 37}) {
    talvo::RunSettings plain = talvo::bench::settings();
    plain.loops = 5000;
    plain.group = g;
    talvo::HeadlessRunHost host;
    talvo::RunOutcome outcome;
    QElapsedTimer clock;
    clock.start();
    talvo::training(dataModule, plain, host, outcome);
    const double n = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    talvo::RunSettings held = plain;
    held.holdOut = 7;
    held.autoAdjust = true;
    held.projGrp = 1;
    clock.restart();
    // The result is tested as a truth value and read through ->; an empty result goes to fail().
    const auto c = talvo::learnWithHoldOut(dataModule, held, host, outcome);
    const double a = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (!c) fail(dataModule);
    // loopsRun is divided by 5000 to count plain runs, e.g. 12500 loops print as 2.50 runs.
    std::printf(
        "  group %2d: N %.2f s, adjustment %.2f s (%.1fx): %d trials, %d abandoned, %d "
        "diverged, %d settled, loops %.2f runs; rate %g wini %g loops %d held-out RMSE %.4f naive "
        "%.4f\n",
        g, n, a, a / n, c->trials, c->abandoned, c->diverged, c->settled,
        double(c->loopsRun) / 5000, c->rate, c->wini, c->loops, c->rms, c->naiveRms);
  }
}

// ---------------------------------------------------------------- the example's series

// examples/make_demand.sh, hour by hour: demand and temperature.
struct Hourly {
  // Both vectors are indexed by day * 24 + hour, e.g. day 2, hour 5 is entry 53.
  std::vector<double> demand, temp;  // [day * 24 + hour]
};

Hourly example(int days) {
  Hourly h;
  long long seed = 20240101;
  auto uniform = [&seed] {
    // A multiplicative generator modulo 2^31 - 1 with a fixed seed, so the same day count always
    // gives the same series.
    seed = (16807 * seed) % 2147483647;
    return static_cast<double>(seed) / 2147483647;
  };
  const double pi = 3.14159265358979;
  // Box-Muller: two uniforms give one standard normal value.
  auto gauss = [&] {
    const double u1 = uniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * pi * uniform());
  };
  double mean = 6;
  for (int day = 0; day < days; ++day) {
    // The daily mean temperature drifts around 6 and keeps 0.6 of yesterday's offset.
    mean = 6 + 0.6 * (mean - 6) + 3 * gauss();
    const int weekday = day % 7;
    // Days with index 5 and 6 of each week get levels 0.8 and 0.65; all others get 1.
    const double level = weekday == 5 ? 0.8 : (weekday == 6 ? 0.65 : 1);
    for (int hour = 0; hour < 24; ++hour) {
      const double temp = mean + 4 * std::sin(2 * pi * (hour - 9) / 24) + 0.4 * gauss();
      // The daily shape is 0 at hour 4 and 1 at hour 16.
      const double shape = 0.5 - 0.5 * std::cos(2 * pi * (hour - 4) / 24);
      const double demand = 380 + level * 260 * shape + 8 * (15 - temp) + 6 * gauss();
      // The file holds one decimal.
      h.demand.push_back(std::round(demand * 10) / 10);
      h.temp.push_back(std::round(temp * 10) / 10);
    }
  }
  return h;
}

// Maps x to a * x + b; the default leaves values unchanged.
struct Scaling {
  double a = 1, b = 0;
};

Scaling minMax(const std::vector<double>& v) {
  double lo = v[0], hi = v[0];
  for (double x : v) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  // Maps the smallest value to 0 and the largest to 1: lo 300, hi 800 give a = 0.002, b = -0.6, so
  // 550 maps to 0.5. A constant series keeps the unchanged scaling rather than dividing by zero.
  return hi > lo ? Scaling{1 / (hi - lo), -lo / (hi - lo)} : Scaling{};
}

struct Quality {
  double mape = 0, naive = 0;
  double seconds = 0;
};

class ExampleBench {
 public:
  explicit ExampleBench(int days) : days_(days), h_(example(days)) {
    openDatabase(dataModule_, dir_.path());
    demand_ = minMax(h_.demand);
    temp_ = minMax(h_.temp);
    exec(dataModule_, "BEGIN TRANSACTION");
    // Starts at day 7 because inputs reach back seven days; the data ID is day + 1, so the first
    // stored ID is 8, matching dataid1.
    for (int day = 7; day < days_; ++day)
      for (int g = 0; g < 24; ++g) {
        const std::vector<double> x = inputs(day, g);
        exec(dataModule_,
             QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2,X3,X4) values "
                     "(1,%1,%2,0,%3,%4,%5,%6)")
                 .arg(g)
                 .arg(day + 1)
                 .arg(x[0])
                 .arg(x[1])
                 .arg(x[2])
                 .arg(x[3]));
        exec(dataModule_, QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values "
                                  "(1,%1,%2,0,%3)")
                              .arg(g)
                              .arg(day + 1)
                              .arg(at(h_.demand, day, g)));
      }
    exec(dataModule_, "COMMIT");
    talvo::TalvoEngine& e = dataModule_.engine;
    e.resetNormalization();
    // Inputs 1 and 2 are demands and 3 and 4 temperatures, so they take those scalings; score()
    // reads XA and XB back to scale its own inputs.
    const Scaling xs[] = {demand_, demand_, temp_, temp_};
    for (int k = 1; k <= 4; ++k) {
      e.XA[static_cast<size_t>(k)] = xs[k - 1].a;
      e.XB[static_cast<size_t>(k)] = xs[k - 1].b;
    }
    e.ZA[1] = demand_.a;
    e.ZB[1] = demand_.b;
  }

  talvo::RunSettings settings() const {
    talvo::RunSettings r;
    r.project = 1;
    r.caseId = 1;
    r.inputs = 4;
    r.hiddenLayers = 1;
    r.hiddenNodes = {6, 0, 0};
    r.outputs = 1;
    r.learnRatio = 0.5;
    r.wini = 0.01;
    r.loops = 2000;
    r.batch = 35;
    r.groupStep = 1;
    r.dataid1 = 8;
    // With 49 days the stored IDs are 8..49, learning uses 8..42, and score() forecasts IDs 43..49
    // (days 42..48).
    r.dataid2 = days_ - 7;
    r.xa = {demand_.a, demand_.a, temp_.a, temp_.a, 1};
    r.za = {demand_.a, 1, 1, 1, 1};
    r.projGrp = 1;
    return r;
  }

  Quality score(const talvo::RunSettings& s) {
    Quality q;
    dataModule_.cfgworkers = 0;
    talvo::RunSettings run = s;
    QElapsedTimer clock;
    clock.start();
    talvo::HeadlessRunHost host;
    talvo::RunOutcome outcome;
    talvo::learnAllGroups(dataModule_, run, host, outcome);
    if (outcome.trainingFailed) fail(dataModule_);
    q.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    // The last week, every hour, from the stored weights.
    talvo::TalvoEngine& e = dataModule_.engine;
    int n = 0;
    for (int g = 0; g < 24; ++g) {
      // Loads group g's stored weights into the engine before its week is forecast.
      talvo::weightread(dataModule_, 1, 1, g);
      for (int day = days_ - 7; day < days_; ++day) {
        const std::vector<double> x = inputs(day, g);
        for (int k = 1; k <= 4; ++k)
          e.X(k) = x[static_cast<size_t>(k - 1)] * e.XA[static_cast<size_t>(k)] +
                   e.XB[static_cast<size_t>(k)];
        e.forecastPass();
        // f is compared directly with the stored demand m.
        const double f = static_cast<double>(e.rawOutput(1, e.Y(1)));
        const double m = at(h_.demand, day, g);
        q.mape += std::fabs(f - m) / m;
        // The naive forecast is the same hour of the day before.
        q.naive += std::fabs(at(h_.demand, day - 1, g) - m) / m;
        ++n;
      }
    }
    // n is 24 groups times 7 days, 168 terms; a sum of 8.4 gives 5.0 %.
    q.mape *= 100.0 / n;
    q.naive *= 100.0 / n;
    return q;
  }

 private:
  static double at(const std::vector<double>& v, int day, int g) {
    return v[static_cast<size_t>(day * 24 + g)];
  }
  // Demand a week before and a day before at the same hour, temperature that day and a week
  // before; day must be at least 7.
  std::vector<double> inputs(int day, int g) const {
    return {at(h_.demand, day - 7, g), at(h_.demand, day - 1, g), at(h_.temp, day, g),
            at(h_.temp, day - 7, g)};
  }

  int days_;
  Hourly h_;
  // dir_ is declared before dataModule_, so the data module is destroyed first and the directory
  // is removed after it.
  QTemporaryDir dir_;
  talvo::DataModule dataModule_;
  Scaling demand_, temp_;
};

void quality(int days) {
  ExampleBench b(days);
  std::printf(
      "\nexample series, %d days: 24 groups, 4-6-1, rate 0.5, 2000 loops, learned on data "
      "IDs 8..%d, the last week forecast\n",
      days, days - 7);
  const talvo::RunSettings base = b.settings();
  struct Row {
    const char* name;
    std::function<void(talvo::RunSettings&)> set;
  };
  // Each row changes its own copy of base, so the three runs differ only in what the row sets.
  const Row rows[] = {
      {"N, the case's rate", [](talvo::RunSettings&) {}},
      {"N, loops chosen on 7 held out", [](talvo::RunSettings& s) { s.holdOut = 7; }},
      {"adjustment on 7 held out",
       [](talvo::RunSettings& s) {
         s.holdOut = 7;
         s.autoAdjust = true;
       }},
  };
  double naive = 0;
  for (const Row& r : rows) {
    talvo::RunSettings s = base;
    r.set(s);
    const Quality q = b.score(s);
    // The naive score depends only on the measured series, so every row gives the same figure and
    // the last one is printed.
    naive = q.naive;
    std::printf("  %-32s MAPE %6.2f %%  %7.2f s\n", r.name, q.mape, q.seconds);
  }
  std::printf("  %-32s MAPE %6.2f %%\n", "naive (the day before)", naive);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<int> days;
  // With no arguments both the speed test and the default day counts run; "speed" alone runs only
  // the speed test. "diagnose" runs at once while the arguments are read, before any other test.
  bool runSpeed = argc <= 1;
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == "speed")
      runSpeed = true;
    else if (a == "diagnose")
      diagnose();
    else if (a.toInt() > 14)
      days.push_back(a.toInt());
  }
  if (argc <= 1) days = {49, 365};
  if (runSpeed) speed();
  for (int d : days) quality(d);
  return 0;
}
