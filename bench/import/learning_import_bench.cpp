// The learning-data import of a CSV of 100,000 samples with 20 inputs and 2 outputs into a fresh
// embedded database, against the sqlite3 shell importing the same file into a table of the
// same shape (.mode csv / .import) in the same run.
//   bench_learning_import [SAMPLES [INPUTS [OUTPUTS]]]
// Needs `sqlite3` on the PATH for the comparison.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <random>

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int samples = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int inputs = argc > 2 ? std::atoi(argv[2]) : 20;
  const int outputs = argc > 3 ? std::atoi(argv[3]) : 2;

  QTemporaryDir dir;
  const QString csvPath = QDir(dir.path()).filePath("learn.csv");
  {
    QFile f(csvPath);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(makeCsv(samples, inputs, outputs));
  }

  talvo::TPROCF procf;
  procf.datadir = dir.path();
  talvo::db::ConnectionSettings settings;
  settings.server = "sqlite:" + QDir(dir.path()).filePath("talvo.sqlite3");
  settings.dataDir = dir.path();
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
  talvo::ImportHost host;
  QString right;
  host.setStatusText = [&right](int panel, const QString& text) {
    if (panel == 2) right = text;
  };
  host.processEvents = [] { QCoreApplication::processEvents(); };

  QElapsedTimer timer;
  timer.start();
  const talvo::ImportOutcome outcome = talvo::importLearningCsv(procf, csvPath, 1, host);
  const double ours = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  procf.QryWork.close();
  procf.QryWork.setSql("select count(*) as n from NNI where projectid = 1");
  procf.QryWork.open();
  const long long nni = procf.QryWork.asInteger("n");
  procf.QryWork.close();
  procf.zrkdb.close();

  const double shell = shellImport(dir.path(), csvPath, inputs, outputs);
  std::printf(
      "samples %d, inputs %d, outputs %d, statements %lld (NNI rows %lld)\n", samples, inputs,
      outputs,
      static_cast<long long>(outcome.samples) *
          ((inputs > 0 ? (inputs - 1) / 10 : 0) + (outputs > 0 ? (outputs - 1) / 10 : 0) + 2),
      nni);
  std::printf("import        %8.3f s  %10.0f samples/s  (refused %d)\n", ours,
              outcome.samples / ours, outcome.refusedSamples);
  if (shell > 0) {
    std::printf("sqlite3 shell %8.3f s  %10.0f samples/s\n", shell, samples / shell);
    std::printf("import rate / shell rate: %.1f%%\n", 100.0 * shell / ours);
  } else {
    std::printf("sqlite3 shell: not run\n");
  }
  return 0;
}
