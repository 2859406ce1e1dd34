// One automatic adjustment of one group of a 24-32-1 network on 365 samples, 500 loops per run,
// on the embedded database, beside bare training runs of the same settings in the same
// program. The samples are loaded once; the adjustment's time per run should be the training's.
// Then adjustments of a small lag network from starting rates too high for it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "datamodule/data_module.h"
#include "runs/auto_adjust.h"
#include "schema/tables.h"
#include "schema/upgrade.h"
#include "util/format.h"

namespace {

void exec(talvo::DataModule& dataModule, const QString& sql) {
  dataModule.workQuery.close();
  dataModule.workQuery.setSql(sql);
  dataModule.workQuery.execSql();
}

// 365 samples of 24 inputs in three ranges (10, 10, 4) and one output.
void insertSamples(talvo::DataModule& dataModule) {
  exec(dataModule, "BEGIN TRANSACTION");
  for (int d = 1; d <= 365; ++d) {
    for (int r = 0; r < 3; ++r) {
      QString cols = "ProjectID,GroupID,DataID,Range", vals = QString("1,1,%1,%2").arg(d).arg(r);
      const int width = r < 2 ? 10 : 4;
      for (int c = 1; c <= width; ++c) {
        cols += QString(",X%1").arg(c);
        vals += QString(",%1").arg(std::sin(d * 0.1 + (10 * r + c)) * 0.5 + 0.5, 0, 'f', 4);
      }
      exec(dataModule, "insert into NNI (" + cols + ") values (" + vals + ")");
    }
    exec(dataModule,
         QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (1,1,%1,0,%2)")
             .arg(d)
             .arg(std::cos(d * 0.05) * 0.4 + 0.5, 0, 'f', 4));
  }
  exec(dataModule, "COMMIT");
}

talvo::RunSettings settings(int weiRandom) {
  talvo::RunSettings r;
  r.project = 1;
  r.caseId = 1;
  r.group = 1;
  r.inputs = 24;
  r.hiddenLayers = 1;
  r.hiddenNodes = {32, 0, 0};
  r.outputs = 1;
  r.learnRatio = 0.001;
  r.wini = weiRandom > 0 ? 0.5 : 0.05;
  r.weiRandom = weiRandom;
  r.loops = 500;
  r.batch = 365;
  r.groupStep = 1;
  r.dataid1 = 1;
  r.dataid2 = 365;
  r.xa = {1, 1, 1, 1, 1};
  r.za = {1, 1, 1, 1, 1};
  return r;
}

double ms(qint64 ns) { return static_cast<double>(ns) / 1e6; }

// Processor time of the program: the machine is shared, so wall time alone says little.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Times {
  double wall = 0, cpu = 0;
};

void fail(talvo::DataModule& dataModule) {
  std::fprintf(stderr, "a run failed: %s %s\n", qPrintable(dataModule.cmderror),
               qPrintable(dataModule.lasterror));
  std::exit(1);
}

// Mean time of bare runs after the samples are loaded.
Times bareRun(talvo::DataModule& dataModule, int weiRandom, int count) {
  talvo::HeadlessRunHost host;
  talvo::RunOutcome outcome;
  QElapsedTimer clock;
  clock.start();
  const double cpu = cpuMs();
  for (int i = 0; i < count; ++i) {
    talvo::RunSettings r = settings(weiRandom);
    talvo::training(dataModule, r, host, outcome);
    if (outcome.trainingFailed) fail(dataModule);
  }
  return {ms(clock.nsecsElapsed()) / count, (cpuMs() - cpu) / count};
}

void adjustment(talvo::DataModule& dataModule, int weiRandom, const char* label) {
  // Bare runs before and after, so that a change of the machine's load shows in both.
  const Times before = bareRun(dataModule, weiRandom, 3);
  talvo::HeadlessRunHost host;
  talvo::RunOutcome outcome;
  talvo::RunSettings r = settings(weiRandom);
  r.autoAdjust = true;
  talvo::AutoAdjust adjust(dataModule, r, host, outcome);
  QElapsedTimer clock;
  clock.start();
  const double cpu = cpuMs();
  adjust.adjust();
  const double total = ms(clock.nsecsElapsed());
  const double totalCpu = cpuMs() - cpu;
  if (outcome.trainingFailed) fail(dataModule);
  const Times after = bareRun(dataModule, weiRandom, 3);
  const double bare = (before.wall + after.wall) / 2, bareCpu = (before.cpu + after.cpu) / 2;
  const double perRun = total / adjust.runs, perRunCpu = totalCpu / adjust.runs;
  std::printf("%s: %d training runs, rate %s, initial weight %s, error %s\n", label, adjust.runs,
              qPrintable(talvo::formatGeneral(r.learnRatio)),
              qPrintable(talvo::formatGeneral(r.wini)),
              qPrintable(talvo::formatGeneral(outcome.lastAvgError)));
  std::printf(
      "  wall: total %9.1f ms  per run %7.1f ms  bare run %7.1f ms  ratio %.3f (limit 1.100)\n",
      total, perRun, bare, perRun / bare);
  std::printf(
      "  cpu:  total %9.1f ms  per run %7.1f ms  bare run %7.1f ms  ratio %.3f (limit 1.100)\n",
      totalCpu, perRunCpu, bareCpu, perRunCpu / bareCpu);
}

// A starting rate far too large for the data (teacher values scaled onto a linear output): the
// search has to find its way down through runs that diverge.
void divergingAdjustment(talvo::DataModule& dataModule) {
  talvo::HeadlessRunHost host;
  talvo::RunOutcome outcome;
  talvo::RunSettings r = settings(0);
  r.outputAct = talvo::kLinear;
  r.za.fill(100);
  r.learnRatio = 0.5;
  r.autoAdjust = true;
  dataModule.cmderror.clear();
  talvo::AutoAdjust adjust(dataModule, r, host, outcome);
  QElapsedTimer clock;
  clock.start();
  const double cpu = cpuMs();
  adjust.adjust();
  const double total = ms(clock.nsecsElapsed());
  std::printf(
      "from a rate of 0.5 on a linear output scaled by 100: %s after %d training runs, "
      "rate %s, initial weight %s, error %s\n",
      outcome.trainingFailed ? "failed" : "finished", adjust.runs,
      qPrintable(talvo::formatGeneral(r.learnRatio)), qPrintable(talvo::formatGeneral(r.wini)),
      qPrintable(talvo::formatGeneral(outcome.lastAvgError)));
  if (outcome.trainingFailed) std::printf("  %s\n", qPrintable(dataModule.cmderror));
  std::printf("  wall: total %9.1f ms  cpu: total %9.1f ms\n", total, cpuMs() - cpu);
}

// A half-hour of a daily demand series as the conversion leaves it (0.2..1): 70 days whose
// inputs are the same half-hour 1, 2 and 7 days earlier, in group 2.
void insertLagSamples(talvo::DataModule& dataModule) {
  std::vector<double> day(78);
  double level = 0;
  for (size_t d = 1; d < day.size(); ++d) {
    level = 0.8 * level + 0.04 * std::sin(static_cast<double>(d) * 2.7);
    const size_t weekday = (d - 1) % 7;
    day[d] = (weekday == 5 ? 0.7 : weekday == 6 ? 0.55 : 0.85) + level;
  }
  exec(dataModule, "BEGIN TRANSACTION");
  for (size_t d = 8; d < day.size(); ++d) {
    exec(dataModule, QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2,X3) values "
                             "(1,2,%1,0,%2,%3,%4)")
                         .arg(d)
                         .arg(day[d - 1], 0, 'f', 4)
                         .arg(day[d - 2], 0, 'f', 4)
                         .arg(day[d - 7], 0, 'f', 4));
    exec(dataModule,
         QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (1,2,%1,0,%2)")
             .arg(d)
             .arg(day[d], 0, 'f', 4));
  }
  exec(dataModule, "COMMIT");
}

// The shape of a half-hourly series with three lag inputs: 3-12-1, a linear output, the whole
// batch per update, 5000 loops. From a rate too high for it the search meets runs that diverge.
void lagAdjustment(talvo::DataModule& dataModule, double rate) {
  talvo::HeadlessRunHost host;
  talvo::RunOutcome outcome;
  talvo::RunSettings r = settings(0);
  r.group = 2;
  r.inputs = 3;
  r.hiddenNodes = {12, 0, 0};
  r.outputAct = talvo::kLinear;
  r.loops = 5000;
  r.batch = 70;
  r.dataid1 = 8;
  r.dataid2 = 77;
  r.wini = 0.01;
  r.learnRatio = rate;
  r.autoAdjust = true;
  dataModule.cmderror.clear();
  talvo::AutoAdjust adjust(dataModule, r, host, outcome);
  QElapsedTimer clock;
  clock.start();
  const double cpu = cpuMs();
  adjust.adjust();
  const double total = ms(clock.nsecsElapsed());
  std::printf("3-12-1 from a rate of %s: %s after %d training runs, rate %s, error %s\n",
              qPrintable(talvo::formatGeneral(rate)),
              outcome.trainingFailed ? "failed" : "finished", adjust.runs,
              qPrintable(talvo::formatGeneral(r.learnRatio)),
              qPrintable(talvo::formatGeneral(outcome.lastAvgError)));
  if (outcome.trainingFailed) std::printf("  %s\n", qPrintable(dataModule.cmderror));
  std::printf("  wall: total %9.1f ms  cpu: total %9.1f ms\n", total, cpuMs() - cpu);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  talvo::DataModule dataModule;
  dataModule.datadir = dir.path();
  dataModule.cmdmode = true;  // no message boxes
  talvo::db::ConnectionSettings s;
  s.server = "sqlite:" + dir.filePath("bench.db");
  s.createIfMissing = true;
  s.dataDir = dir.path();
  dataModule.connection.open(s);
  for (const auto& t : talvo::schema::baseTables())
    exec(dataModule, talvo::schema::createStatement(t));
  talvo::runSchemaUpgrade(dataModule);
  insertSamples(dataModule);
  dataModule.engine.resetNormalization();  // columns 6..24 have no field in the settings

  std::printf("24-32-1 network, 365 samples, 500 loops per run, one update per loop, SQLite\n");
  talvo::RunSettings load = settings(0);
  talvo::HeadlessRunHost host;
  talvo::RunOutcome outcome;
  talvo::training(dataModule, load, host, outcome);  // loads the samples once
  if (outcome.trainingFailed) fail(dataModule);
  adjustment(dataModule, 0, "fixed initial weights");
  talvo::RunSettings draw = settings(1);
  talvo::updateRandomValues(dataModule, draw);
  adjustment(dataModule, 1, "random initial weights");
  divergingAdjustment(dataModule);

  std::printf("\n3-12-1 network, 70 samples, 5000 loops per run, the whole batch per update\n");
  insertLagSamples(dataModule);
  for (const double rate : {0.5, 0.01, 0.001}) lagAdjustment(dataModule, rate);
  return 0;
}
