// One-group training run of a 24-32-1 network on 365 samples (load, 2000 loops, store) on the
// embedded database, through the same routine the main window calls. The phases are timed at
// the status texts the run shows between them: load, passes, store. A second run on the same
// range shows the passes and the store without the load.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <functional>

#include "datamodule/data_module.h"
#include "runs/training_run.h"
#include "schema/tables.h"
#include "schema/upgrade.h"

namespace {

// Closes the work query before giving it new SQL, then runs the statement without reading any
// result.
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
      // Each sample becomes three NNI rows (Range 0, 1, 2) of 10, 10 and 4 X columns. The values
      // are sin(…)·0.5 + 0.5, which stays in [0, 1], written with four decimals. For d = 1, r = 0,
      // c = 1 that is sin(1.1)·0.5 + 0.5 ≈ 0.9456.
      QString cols = "ProjectID,GroupID,DataID,Range", vals = QString("1,1,%1,%2").arg(d).arg(r);
      const int width = r < 2 ? 10 : 4;
      for (int c = 1; c <= width; ++c) {
        cols += QString(",X%1").arg(c);
        vals += QString(",%1").arg(std::sin(d * 0.1 + (10 * r + c)) * 0.5 + 0.5, 0, 'f', 4);
      }
      exec(dataModule, "insert into NNI (" + cols + ") values (" + vals + ")");
    }
    // One NNO row per sample, with Z1 = cos(d·0.05)·0.4 + 0.5, so Z1 stays in [0.1, 0.9].
    exec(dataModule,
         QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (1,1,%1,0,%2)")
             .arg(d)
             .arg(std::cos(d * 0.05) * 0.4 + 0.5, 0, 'f', 4));
  }
  exec(dataModule, "COMMIT");
}

struct Phases {
  qint64 load = 0, passes = 0, store = 0, total = 0;
};

// enter adds the elapsed time to the phase that is running, makes next the running phase and
// restarts the phase clock. The host calls it when a status text appears. total is timed on its
// own clock, so it also holds time that belongs to no phase.
Phases timedRun(talvo::DataModule& dataModule, talvo::RunSettings settings) {
  Phases p;
  QElapsedTimer all, phase;
  // Until the first phase text, current is null, so time before the load text goes to no phase.
  qint64* current = nullptr;
  auto enter = [&](qint64* next) {
    if (current) *current += phase.nsecsElapsed();
    current = next;
    phase.restart();
  };
  // Phases are told apart by the texts the run shows.
  struct Host : talvo::HeadlessRunHost {
    std::function<void(qint64*)> enter;
    Phases* p = nullptr;
    void show(talvo::HostText where, const QString& text) override {
      // Only texts for the second status panel mark phases. The load and passes texts are matched
      // by their ending, the store text exactly.
      if (where != talvo::HostText::StatusPanel2) return;
      if (text.endsWith(QStringLiteral("データ読込-"))) enter(&p->load);
      if (text.endsWith(QStringLiteral("学習計算処理-"))) enter(&p->passes);
      if (text == QStringLiteral("学習係数保存中..")) enter(&p->store);
    }
    // Drawing the chart ends the running phase; time after it goes to no phase until the next
    // text.
    void drawChart() override { enter(nullptr); }
  } d;
  // A local struct cannot capture, so the lambda and the Phases it fills are handed in as members.
  d.enter = enter;
  d.p = &p;
  talvo::RunOutcome outcome;
  all.start();
  phase.start();
  talvo::training(dataModule, settings, d, outcome);
  p.total = all.nsecsElapsed();
  if (outcome.trainingFailed) {
    std::fprintf(stderr, "the run failed: %s\n", qPrintable(dataModule.lasterror));
    std::exit(1);
  }
  return p;
}

void print(const char* label, const Phases& p) {
  auto ms = [](qint64 ns) { return static_cast<double>(ns) / 1e6; };
  std::printf("%-28s load %8.1f ms  passes %9.1f ms  store %7.1f ms  total %9.1f ms\n", label,
              ms(p.load), ms(p.passes), ms(p.store), ms(p.total));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  talvo::DataModule dataModule;
  dataModule.datadir = dir.path();
  talvo::db::ConnectionSettings s;
  s.server = "sqlite:" + dir.filePath("bench.db");
  s.createIfMissing = true;
  s.dataDir = dir.path();
  dataModule.connection.open(s);
  for (const auto& t : talvo::schema::baseTables())
    exec(dataModule, talvo::schema::createStatement(t));
  talvo::runSchemaUpgrade(dataModule);
  insertSamples(dataModule);

  talvo::RunSettings r;
  r.project = 1;
  r.caseId = 1;
  r.group = 1;
  r.inputs = 24;
  r.hiddenLayers = 1;
  r.hiddenNodes = {32, 0, 0};
  r.outputs = 1;
  r.learnRatio = 0.001;
  r.wini = 0.05;
  r.loops = 2000;
  r.batch = 365;
  r.groupStep = 1;
  r.dataid1 = 1;
  r.dataid2 = 365;
  r.xa = {1, 1, 1, 1, 1};
  r.za = {1, 1, 1, 1, 1};
  dataModule.engine.resetNormalization();  // columns 6..24 have no field in the settings

  std::printf("24-32-1 network, 365 samples, 2000 loops, one update per loop, SQLite\n");
  print("first run (with load)", timedRun(dataModule, r));
  print("second run (samples kept)", timedRun(dataModule, r));
  // Counts the NNW rows after both runs and prints the count as text.
  std::printf("weights stored: %s NNW rows\n", qPrintable([&] {
                dataModule.workQuery.close();
                dataModule.workQuery.setSql("select count(*) as n from NNW");
                dataModule.workQuery.open();
                return dataModule.workQuery.asString("n");
              }()));
  return 0;
}
