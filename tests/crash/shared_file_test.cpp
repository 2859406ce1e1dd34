// One embedded database file used by several of our programs at once, as on a desktop where a
// cron job learns while the window learns and an administrator runs statements: talvoaicmd N
// with two workers, a child that runs the all-groups learning the main window runs (also on
// two workers), and talvosql writers and readers, for several rounds. Afterwards the file must
// pass its integrity check and hold every row that talvosql reported as written.
//
//   talvo_shared_file_tests [gtest options]
//   talvo_shared_file_tests --child SERVER DBNAME USER PASS DATADIR   the all-groups learning
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <memory>

#include "datamodule/data_module.h"
#include "runs/parallel_walk.h"
#include "runs/training_run.h"
#include "store/case_record.h"
#include "tests/crash/crash_support.h"
#include "tests/support/data_module_fixture.h"
#include "tests/support/learning_rows.h"

namespace talvo::test {
namespace {

constexpr int kGroups = 6;
constexpr int kDataIds = 40;
constexpr int kHidden = 24;
constexpr int kLoops = 1500;
constexpr int kRounds = 3;

RunSettings caseSettings() {
  RunSettings s;
  s.project = 1;
  s.caseId = 1;
  s.group = 1;
  s.inputs = 2;
  s.hiddenLayers = 1;
  s.hiddenNodes[0] = kHidden;
  s.outputs = 1;
  s.learnRatio = 0.5;
  s.wini = 0.5;
  s.loops = kLoops;
  s.batch = kDataIds;
  s.groupStep = 1;
  s.dataid1 = 1;
  s.dataid2 = kDataIds;
  s.xa = {1, 1, 1, 1, 1};
  s.za = {1, 1, 1, 1, 1};
  return s;
}

// The main window's all-groups command, without the window: the same call on its own process.
int learnAllChild(const QStringList& args) {
  DataModule dataModule;
  if (!connectChild(dataModule, args)) return 2;
  dataModule.cfgworkers = 2;
  if (!loadCase(dataModule, 1, 1)) return 3;
  RunSettings s = caseSettings();
  HeadlessRunHost host;
  RunOutcome outcome;
  learnAllGroups(dataModule, s, host, outcome);
  if (!dataModule.cmderror.isEmpty()) {
    std::fprintf(stderr, "%s\n", dataModule.cmderror.toLocal8Bit().constData());
    return 1;
  }
  return 0;
}

QProcessEnvironment programEnvironment(const QString& root) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
    env.remove(name);
  env.insert("TALVOAI_DATA_ROOT", root);
  return env;
}

struct Done {
  int code = -1;
  QString err;
};

Done finish(QProcess& p) {
  Done d;
  const bool ended = p.state() == QProcess::NotRunning || p.waitForFinished(300000);
  if (ended && p.exitStatus() == QProcess::NormalExit) d.code = p.exitCode();
  d.err = QString::fromUtf8(p.readAllStandardError());
  return d;
}

TEST(SharedSqliteFile, ProgramsSharingTheFileKeepItWholeAndKeepEveryAcknowledgedWrite) {
  auto db = testsupport::TempDatabase::create(db::BackendKind::Sqlite);
  const QString path = QDir(db->settings().dataDir).absoluteFilePath("test.sqlite3");
  const QString server = "sqlite:" + path;
  {
    DataModule dataModule;
    testsupport::openDataModule(dataModule, *db, false);
    auto run = [&](const QString& sql) { testsupport::runOn(dataModule, sql); };
    run("insert into operator (OpId,OpLev,Oppass,OpName,OpEName,OpDiv,OpeBy,Opetime,Dflag) values "
        "(1,'111','secret','管理者','Manager','システム',1,'2024/01/01 00:00:00',0)");
    run(QString("insert into Proj (ProjectID, CaseID, ProjectName, CaseName, InputNode, HLayer, "
                "H1node, OutputNode, LearnRatio, LearnLoop, Wini, GroupIDstep, Batchsize, "
                "Dataid1, Dataid2, Dataiddate) values (1, 1, 'shared', 'base', 2, 1, %1, 1, 0.5, "
                "%2, 0.5, 1, %3, 1, %4, '2024/01/01 00:00:00')")
            .arg(kHidden)
            .arg(kLoops)
            .arg(kDataIds)
            .arg(kDataIds));
    run("insert into InNormalize (ProjectID,CaseID,InRange,X1a,X1b,X2a,X2b,X1exclude,X2exclude) "
        "values (1,1,0,1,0,1,0,0,0)");
    run("insert into OutNormalize (ProjectID,CaseID,OutRange,Z1a,Z1b,Z1exclude) "
        "values (1,1,0,1,0,0)");
    run("create table Probe ( id decimal(12,0), note varchar(4000), primary key (id))");
    for (int g = 1; g <= kGroups; ++g) insertSamples(dataModule, 1, g, kDataIds);
    dataModule.connection.close();
  }

  // The runner's data folder names the shared file and asks for two workers.
  QTemporaryDir runnerRoot;
  QDir().mkpath(runnerRoot.path() + "/QRN/TalvoAI");
  {
    QFile ini(runnerRoot.path() + "/QRN/TalvoAI/TalvoAItool.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(("[SYSTEM]\nSERVER=" + server + "\nWORKERS=2\n").toUtf8());
  }
  QTemporaryDir sqlRoot;

  QSet<int> acknowledged;
  int next = 0;
  QStringList readerFailures;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    QProcess runner;
    runner.setProcessEnvironment(programEnvironment(runnerRoot.path()));
    runner.setWorkingDirectory(runnerRoot.path());
    runner.start(QStringLiteral(TALVO_BIN_DIR "/talvoaicmd"),
                 {"L=run.log", "U=1/secret", "P=1/1", "N"});
    QProcess window;
    window.start(QCoreApplication::applicationFilePath(),
                 {"--child", server, "test", "", "", db->settings().dataDir});
    ASSERT_TRUE(runner.waitForStarted() && window.waitForStarted());

    int iteration = 0;
    // Without an event loop a process is seen to end only when asked.
    auto running = [](QProcess& p) {
      return p.state() != QProcess::NotRunning && !p.waitForFinished(0);
    };
    while (running(runner) | running(window)) {
      QProcess sql;
      sql.setProcessEnvironment(programEnvironment(sqlRoot.path()));
      const bool write = iteration++ % 3 != 2;
      const int id = next;
      sql.start(QStringLiteral(TALVO_BIN_DIR "/talvosql"),
                {"-S", server, "-Q",
                 // Rows of a few pages each: the file grows while the others write.
                 write ? QString("insert into Probe (id, note) values (%1, '%2')")
                             .arg(id)
                             .arg(QString(3900, QChar(u'a' + id % 26)))
                       : QString("select count(*) as n from Proj")});
      const Done d = finish(sql);
      if (write) {
        ++next;
        // A writer that waited too long for the lock may fail; what it called written must stay.
        if (d.code == 0) acknowledged.insert(id);
      } else if (d.code != 0 && !d.err.contains("locked")) {
        readerFailures << d.err;
      }
    }
    // Otherwise the round proved nothing: the learning ended before talvosql ran beside it.
    EXPECT_GE(iteration, 6);
    const Done r = finish(runner), w = finish(window);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(w.code, 0) << w.err.toStdString();
  }
  EXPECT_EQ(readerFailures, QStringList());
  EXPECT_FALSE(acknowledged.isEmpty());

  EXPECT_EQ(sqliteIntegrity(path), "ok");
  db::Connection check;
  check.open(db->settings());
  db::Query q(check);
  q.setSql("select id from Probe");
  q.open();
  QSet<int> stored;
  for (; !q.eof(); q.next()) stored.insert(static_cast<int>(q.asInteger("id")));
  q.close();
  EXPECT_TRUE(stored.contains(acknowledged))
      << "acknowledged " << acknowledged.size() << ", stored " << stored.size();
  // Every group was learned whole by one of the two: its hidden weights are all there.
  q.setSql("select count(*) as n from NNW where ProjectID = 1 and CaseID = 1");
  q.open();
  EXPECT_EQ(q.asInteger("n"), kGroups * kHidden);
}

}  // namespace
}  // namespace talvo::test

int main(int argc, char** argv) {
  return talvo::test::crashTestMain(argc, argv, talvo::test::learnAllChild);
}
