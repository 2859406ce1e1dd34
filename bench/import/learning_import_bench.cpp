// The learning-data import of a CSV of 100,000 samples with 20 inputs and 2 outputs into a fresh
// embedded database, against the sqlite3 shell importing the same file into a table of the
// same shape (.mode csv / .import) in the same run, in alternating rounds on fresh files.
//   bench_learning_import [SAMPLES [INPUTS [OUTPUTS [ROUNDS]]]]
// Needs `sqlite3` on the PATH for the comparison.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/procf.h"
#include "core/seams.h"
#include "schema/tables.h"
#include "schema/upgrade.h"
#include "ui/main/learning_import.h"

namespace {

QByteArray makeCsv(int samples, int inputs, int outputs) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> value(-1000.0, 1000.0);
  QByteArray csv = "DATAID,GROUPID";
  for (int i = 1; i <= inputs; ++i) csv += ",X" + QByteArray::number(i);
  for (int i = 1; i <= outputs; ++i) csv += ",Z" + QByteArray::number(i);
  csv += "\r\n";
  csv.reserve(static_cast<qsizetype>(samples) * (inputs + outputs + 2) * 11);
  for (int s = 1; s <= samples; ++s) {
    csv += QByteArray::number(s) + "," + QByteArray::number(1 + s % 24);
    for (int i = 0; i < inputs + outputs; ++i) csv += "," + QByteArray::number(value(gen), 'f', 4);
    csv += "\r\n";
  }
  return csv;
}

double shellImport(const QString& dir, const QString& csvPath, int inputs, int outputs) {
  QString columns = "DATAID decimal(15,4), GROUPID decimal(9,0)";
  for (int i = 1; i <= inputs; ++i) columns += QString(", X%1 decimal(15,4)").arg(i);
  for (int i = 1; i <= outputs; ++i) columns += QString(", Z%1 decimal(15,4)").arg(i);
  const QString script =
      "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\ncreate table t (" + columns +
      ", primary key (GROUPID, DATAID));\n.mode csv\n.import --skip 1 '" + csvPath + "' t\n";
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer timer;
  timer.start();
  p.start("sqlite3", {QDir(dir).filePath("shell.sqlite3")});
  if (!p.waitForStarted()) return -1;
  p.write(script.toUtf8());
  p.closeWriteChannel();
  p.waitForFinished(-1);
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  return p.exitCode() == 0 ? seconds : -1;
}

struct Round {
  double wall = 0, cpu = 0;
};

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One import into a fresh database; false when a sample was refused or rows are missing.
bool ourImport(const QString& dir, const QString& csvPath, int samples, long long rowsPerSample,
               Round& round) {
  QDir(dir).mkpath(".");
  talvo::TPROCF procf;
  procf.datadir = dir;
  talvo::db::ConnectionSettings settings;
  settings.server = "sqlite:" + QDir(dir).filePath("talvo.sqlite3");
  settings.dataDir = dir;
  procf.zrkdb.open(settings);
  auto run = [&](const QString& sql) {
    procf.QryWork.close();
    procf.QryWork.setSql(sql);
    procf.QryWork.execSql();
  };
  for (const talvo::schema::Table& t : talvo::schema::baseTables())
    run(talvo::schema::createStatement(t));
  talvo::runSchemaUpgrade(procf);
  run("insert into Proj (ProjectID, CaseID) values (1, 1)");

  // Window mode without a person: the final information box is answered by the silent set.
  struct Host : talvo::HeadlessHost {
    void handleEvents() override { QCoreApplication::processEvents(); }
  } host;

  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  QElapsedTimer timer;
  timer.start();
  const talvo::ImportOutcome outcome = talvo::importLearningCsv(procf, csvPath, 1, host);
  round.wall = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  round.cpu = cpuSeconds(RUSAGE_SELF) - cpu0;

  procf.QryWork.close();
  procf.QryWork.setSql(
      "select (select count(*) from NNI where projectid = 1) + (select count(*) from NNO where "
      "projectid = 1) as n");
  procf.QryWork.open();
  const long long rows = procf.QryWork.asInteger("n");
  procf.QryWork.close();
  procf.zrkdb.close();
  return outcome.samples == samples && outcome.refusedSamples == 0 &&
         rows == samples * rowsPerSample;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int samples = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int inputs = argc > 2 ? std::atoi(argv[2]) : 20;
  const int outputs = argc > 3 ? std::atoi(argv[3]) : 2;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;

  QTemporaryDir dir;
  const QString csvPath = QDir(dir.path()).filePath("learn.csv");
  {
    QFile f(csvPath);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(makeCsv(samples, inputs, outputs));
  }
  const long long rowsPerSample =
      (inputs > 0 ? (inputs - 1) / 10 : 0) + (outputs > 0 ? (outputs - 1) / 10 : 0) + 2;

  // Alternating rounds, each side on a fresh database file, so a busy machine hurts both alike.
  std::vector<double> oursWall, oursCpu, shellWall, shellCpu;
  for (int r = 0; r < rounds; ++r) {
    const QString roundDir = QDir(dir.path()).filePath(QString("round%1").arg(r));
    Round ours;
    if (!ourImport(roundDir, csvPath, samples, rowsPerSample, ours)) {
      std::fprintf(stderr, "import incomplete\n");
      return 1;
    }
    oursWall.push_back(ours.wall);
    oursCpu.push_back(ours.cpu);
    const double childCpu0 = cpuSeconds(RUSAGE_CHILDREN);
    const double shell = shellImport(roundDir, csvPath, inputs, outputs);
    if (shell > 0) {
      shellWall.push_back(shell);
      shellCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - childCpu0);
    }
    std::printf("round %d: import %.3f s (cpu %.3f s), sqlite3 shell %.3f s (cpu %.3f s)\n", r + 1,
                ours.wall, ours.cpu, shell, shellCpu.empty() ? 0.0 : shellCpu.back());
  }
  std::printf("samples %d, inputs %d, outputs %d, statements %lld per import\n", samples, inputs,
              outputs, samples * rowsPerSample);
  const double ow = median(oursWall), oc = median(oursCpu);
  std::printf("import        median %7.3f s  %9.0f samples/s   cpu %7.3f s\n", ow, samples / ow,
              oc);
  if (shellWall.empty()) {
    std::printf("sqlite3 shell: not run\n");
    return 0;
  }
  const double sw = median(shellWall), sc = median(shellCpu);
  std::printf("sqlite3 shell median %7.3f s  %9.0f samples/s   cpu %7.3f s\n", sw, samples / sw,
              sc);
  std::printf("import rate / shell rate: %.1f%% (wall, medians), %.1f%% (cpu)\n", 100.0 * sw / ow,
              100.0 * sc / oc);
  return 0;
}
