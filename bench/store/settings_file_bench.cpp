// Export and import of the settings file of a 1000-1000-1000-200 case (2.2 million weights,
// 222,200 weight rows) on the embedded database, side by side with the weight store's own save
// and read of the same case in the same run.
//   bench_settings_file                 the shape above
//   bench_settings_file IN H1 H2 OUT    another shape
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "base/command_host.h"
#include "bench/empty_database.h"
#include "datamodule/procf.h"
#include "schema/tables.h"
#include "schema/upgrade.h"
#include "store/case_record.h"
#include "store/case_store.h"
#include "store/settings_file.h"
#include "store/weight_store.h"

namespace {

// Returns the seconds since the timer last started or restarted, and restarts it. Calls in a row
// therefore time back-to-back steps: in the loop, build excludes the read and write excludes the
// build.
double seconds(QElapsedTimer& timer) {
  const double s = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  timer.restart();
  return s;
}

void fail(const char* what, const QString& why) {
  std::fprintf(stderr, "%s failed: %s\n", what, why.toUtf8().constData());
  std::exit(1);
}

// Counts one table's rows for one case on procf's connection; the table name and case id are put
// into the SQL text.
long long rows(talvo::TPROCF& procf, const char* table, int caseId) {
  talvo::db::Query q(procf.zrkdb);
  q.setSql(QString("select count(*) from %1 where CaseID = %2").arg(table).arg(caseId));
  q.open();
  return q.value(0).toLongLong();
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  int shape[4] = {1000, 1000, 1000, 200};
  // Only exactly four arguments replace the shape. atoi turns a non-number into 0.
  if (argc == 5)
    for (int i = 0; i < 4; ++i) shape[i] = std::atoi(argv[i + 1]);

  QTemporaryDir dir;
  talvo::TPROCF procf;
  procf.datadir = dir.path();
  procf.cfgserver = "sqlite:bench.sqlite3";
  talvo::bench::createEmptySqlite(dir.path() + "/bench.sqlite3");
  if (!procf.zrkconnect()) return 1;
  for (const auto& t : talvo::schema::baseTables()) {
    procf.QryWork.close();
    procf.QryWork.setSql(talvo::schema::createStatement(t));
    procf.QryWork.execSql();
  }
  talvo::runSchemaUpgrade(procf);

  talvo::CaseSettings settings;
  settings.projectName = "bench";
  settings.caseName = "case";
  settings.inputs = shape[0];
  settings.hiddenLayers = 2;
  settings.hiddenNodes = {double(shape[1]), double(shape[2])};
  settings.outputs = shape[3];
  settings.learnRatio = 0.01;
  settings.wini = 0.5;
  settings.loops = 100;
  talvo::TalvoEngine& e = procf.engine;
  // The case settings are copied into the engine and applyShape runs before the weights are filled
  // with random values in [-1, 1) from a fixed seed.
  talvo::copyCaseToEngine(e, settings);
  e.applyShape();
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  // For each of the two hidden layers, every node j gets a bias C(i,j) and one weight W(i,k,j) for
  // each source k. Indices start at 1.
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= e.Nodes[static_cast<std::size_t>(i)]; ++j) {
      e.C(i, j) = dist(gen);
      for (int k = 1; k <= e.sourceCount(i); ++k) e.W(i, k, j) = dist(gen);
    }
  // Each output gets a bias D(o) and one weight V(k,o) for each node of the second hidden layer
  // (shape[2]).
  for (int o = 1; o <= e.OutputNode; ++o) {
    e.D(o) = dist(gen);
    for (int k = 1; k <= shape[2]; ++k) e.V(k, o) = dist(gen);
  }
  // Stores the case as case 1 and case 2 of project 1. p and cs are passed as variables of their
  // own for each call, and any error text ends the bench.
  for (qint64 c : {1, 2}) {
    qint64 p = 1, cs = c;
    QString error;
    talvo::talvosave(procf, settings, p, cs, error, 0);
    if (!error.isEmpty()) fail("talvosave", error);
  }

  // Each side several times, alternately, best of each: the machine is shared.
  constexpr int kRounds = 3;
  // The minima start at 1e9 so the first measurement replaces them. insert starts at 0 because it
  // is taken once, in round 0.
  double save = 1e9, read = 1e9, build = 1e9, write = 1e9, insert = 0, update = 1e9;
  QElapsedTimer timer;
  talvo::HeadlessHost host;
  const QString path = dir.filePath("case.csv");
  for (int round = 0; round < kRounds; ++round) {
    timer.restart();
    if (!talvo::weightsave(procf, 1, 1, 1)) fail("weightsave", procf.lasterror);
    save = std::min(save, seconds(timer));
    talvo::SettingsExport file;
    // Reading and exporting run twice per round, which gives the 2 × kRounds reads and exports in
    // the printout.
    for (int twice = 0; twice < 2; ++twice) {
      timer.restart();
      talvo::weightread(procf, 1, 1, 1);
      read = std::min(read, seconds(timer));
      file = talvo::exportSettings(procf, 1, 1, host);
      if (!file.refusal.isEmpty()) fail("export", file.refusal);
      build = std::min(build, seconds(timer));
      QString error;
      if (!talvo::writeSettingsFile(path, file.text, talvo::TextEncoding::Ansi, &error))
        fail("write", error);
      write = std::min(write, seconds(timer));
    }

    // The first import finds case 2 empty and inserts; the later ones update every row.
    const talvo::SettingsImport imported = talvo::importSettings(procf, path, 1, 2, host);
    if (!imported.imported) fail("import", imported.message);
    const double s = seconds(timer);
    if (round == 0)
      insert = s;
    else
      update = std::min(update, s);
  }

  // Counts the weight rows of case 2 as the last import left them.
  const long long weightRows =
      rows(procf, "NNW", 2) + rows(procf, "NNC", 2) + rows(procf, "NNV", 2) + rows(procf, "NND", 2);
  std::printf("%d-%d-%d-%d network: %lld weight rows, file %.1f MB\n", shape[0], shape[1], shape[2],
              shape[3], weightRows, static_cast<double>(QFileInfo(path).size()) / 1e6);
  std::printf("best of %d saves and imports, %d reads and exports\n", kRounds, 2 * kRounds);
  std::printf("SQLite  weightsave %6.2f s | weightread %6.2f s\n", save, read);
  // The export is build plus write, compared with a weightread. For example, build 2.0 s, write
  // 0.5 s and read 1.25 s give 2.5 s = 2.00 × weightread.
  std::printf("SQLite  export %6.2f s (build %.2f s, write %.2f s) = %.2f x weightread\n",
              build + write, build, write, (build + write) / read);
  std::printf("SQLite  import into an empty case %6.2f s = %.2f x weightsave\n", insert,
              insert / save);
  std::printf("SQLite  import over the same rows %6.2f s = %.2f x weightsave\n", update,
              update / save);
  return 0;
}
