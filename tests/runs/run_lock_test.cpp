// The lock of a learning run, a conversion and a load of the original data, on real databases:
// two connections and two processes, the holder named in the refusal, shared holders side by
// side, stale rows taken over, and the wait on another connection's write lock shown and stopped.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QThread>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "intake/conversion.h"
#include "intake/original_load.h"
#include "locks/wait_notice.h"
#include "locks/work_lock.h"
#include "tests/support/data_module_fixture.h"

namespace talvo {
namespace {

class RunLockTest : public testsupport::DataModuleTest {
 protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    if (!db_) return;
    testsupport::connectDataModule(other_, *db_);
    dataModule_.login = {1, QStringLiteral("Tanaka"), 2};
    other_.login = {2, QStringLiteral("Suzuki"), 2};
  }
  void TearDown() override {
    other_.connection.close();
    DataModuleTest::TearDown();
  }

  int lockRows() { return scalar("select count(*) from NNLOCK").toInt(); }

  DataModule other_;  // another user of the same database
};

TEST_P(RunLockTest, SecondLearningRunIsRefusedNamingTheHolderUntilTheFirstEnds) {
  auto first = std::make_unique<WorkLock>(other_, WorkKind::Learning, 5, 1, LockMode::Exclusive,
                                          QStringLiteral("学習"));
  ASSERT_TRUE(first->held()) << first->refusal().toStdString();
  const QTime before = QTime::currentTime();

  const WorkLock second(dataModule_, WorkKind::Learning, 5, 1, LockMode::Exclusive,
                        QStringLiteral("学習"));
  EXPECT_FALSE(second.held());
  const QString text = second.refusal();
  EXPECT_TRUE(text.startsWith("ケース 5/1 は 2 (Suzuki, " + QSysInfo::machineHostName() + ") が "))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith("から学習中です。終わってから実行してください。"))
      << text.toStdString();
  ASSERT_TRUE(second.holder());
  EXPECT_LE(std::abs(second.holder()->since.time().secsTo(before)), 2);

  // Another case of the same project is free.
  const WorkLock otherCase(dataModule_, WorkKind::Learning, 5, 2, LockMode::Exclusive,
                           QStringLiteral("学習"));
  EXPECT_TRUE(otherCase.held()) << otherCase.refusal().toStdString();

  first.reset();
  const WorkLock third(dataModule_, WorkKind::Learning, 5, 1, LockMode::Exclusive,
                       QStringLiteral("学習"));
  EXPECT_TRUE(third.held()) << third.refusal().toStdString();
}

// Runners of one shared run hold the case together; a plain run is refused against them, and
// they against a plain run.
TEST_P(RunLockTest, SharedHoldersCoexistAndExcludePlainRuns) {
  struct Case {
    const char* name;
    LockMode first, second;
    bool secondHeld;
  } cases[] = {
      {"plain then plain", LockMode::Exclusive, LockMode::Exclusive, false},
      {"shared then shared", LockMode::Shared, LockMode::Shared, true},
      {"shared then plain", LockMode::Shared, LockMode::Exclusive, false},
      {"plain then shared", LockMode::Exclusive, LockMode::Shared, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WorkLock first(other_, WorkKind::Learning, 7, 1, c.first, QStringLiteral("学習"));
    ASSERT_TRUE(first.held()) << first.refusal().toStdString();
    const WorkLock second(dataModule_, WorkKind::Learning, 7, 1, c.second, QStringLiteral("学習"));
    EXPECT_EQ(second.held(), c.secondHeld) << second.refusal().toStdString();
    if (!c.secondHeld) {
      EXPECT_TRUE(second.refusal().contains("Suzuki")) << second.refusal().toStdString();
    }
  }
  EXPECT_EQ(lockRows(), 0);
}

TEST_P(RunLockTest, SecondConversionOfAProjectIsRefusedBeforeAnythingIsWritten) {
  const WorkLock converting(other_, WorkKind::Conversion, 5, 0, LockMode::Exclusive,
                            QStringLiteral("データ変換"));
  ASSERT_TRUE(converting.held());
  ConversionRequest rq;
  rq.project = 5;
  HeadlessHost host;
  const ConversionOutcome out = convertOriginalData(dataModule_, rq, host);
  EXPECT_EQ(out.status, ConversionOutcome::Status::Locked);
  EXPECT_TRUE(out.message.startsWith("プロジェクト 5 は 2 (Suzuki, ")) << out.message.toStdString();
  EXPECT_TRUE(out.message.contains("からデータ変換中です")) << out.message.toStdString();
  EXPECT_FALSE(out.message.contains("duplicate"));
  EXPECT_EQ(host.text(HostText::StatusPanel0), out.message);
  EXPECT_EQ(dataModule_.connection.transactionCount(), 0);
}

// The original data is one table for every project: a load never replaces it under a conversion
// of any project, and a conversion does not start under a load.
TEST_P(RunLockTest, LoadIsRefusedAtOnceWhileAConversionReadsTheOriginalData) {
  const QString path = QDir(db_->dataDir()).filePath("day.csv");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("Time,Demand\r\n2020/01/01 00:00:00,1\r\n2020/01/01 01:00:00,2\r\n");
  f.close();
  {
    const WorkLock converting(other_, WorkKind::OriginalData, 0, 0, LockMode::Shared,
                              QStringLiteral("プロジェクト 6 のデータ変換"));
    ASSERT_TRUE(converting.held());
    HeadlessHost host;
    const LoadOutcome out = loadOriginalData(dataModule_, path, {"Time", "Demand"}, "Time", 5, host,
                                             OriginalSettings{});
    EXPECT_EQ(out.status, LoadOutcome::Status::Locked);
    EXPECT_TRUE(out.message.startsWith("オリジナルデータ は 2 (Suzuki, "))
        << out.message.toStdString();
    EXPECT_TRUE(out.message.contains("からプロジェクト 6 のデータ変換中です"))
        << out.message.toStdString();
    EXPECT_EQ(scalar("select count(*) from sys.tables where name = 'NNORG'").toInt(), 0);
  }
  {
    const WorkLock loading(other_, WorkKind::OriginalData, 0, 0, LockMode::Exclusive,
                           QStringLiteral("読込"));
    ASSERT_TRUE(loading.held());
    ConversionRequest rq;
    rq.project = 5;
    HeadlessHost host;
    const ConversionOutcome out = convertOriginalData(dataModule_, rq, host);
    EXPECT_EQ(out.status, ConversionOutcome::Status::Locked);
    EXPECT_TRUE(out.message.contains("から読込中です")) << out.message.toStdString();
    // The project's own conversion lock went back with the refusal.
    EXPECT_EQ(lockRows(), 1);
  }
  run("insert into Proj (ProjectID,CaseID,ProjectName) values (5,1,'p5')");
  HeadlessHost host;
  const LoadOutcome out =
      loadOriginalData(dataModule_, path, {"Time", "Demand"}, "Time", 5, host, OriginalSettings{});
  EXPECT_EQ(out.status, LoadOutcome::Status::Loaded) << out.message.toStdString();
  EXPECT_EQ(lockRows(), 0);
}

// A row whose holder is gone does not block: on SQLite it is the lock and is taken over, on
// PostgreSQL it only ever informed.
TEST_P(RunLockTest, RowsOfGoneHoldersAreTakenOver) {
  // A process of this machine that has ended.
  QProcess gone;
  gone.start("sh", {"-c", "echo $$"});
  ASSERT_TRUE(gone.waitForFinished());
  const qint64 deadPid = gone.readAllStandardOutput().trimmed().toLongLong();
  ASSERT_GT(deadPid, 0);
  const QString old = QDateTime::currentDateTime()
                          .addSecs(-kLockStaleAfterSec - 60)
                          .toString("yyyy/MM/dd hh:mm:ss");
  const QString now = QDateTime::currentDateTime().toString("yyyy/MM/dd hh:mm:ss");
  const QString host = QSysInfo::machineHostName();
  struct Case {
    const char* name;
    QString rowHost;
    qint64 pid;
    QString beat;
    bool taken;  // on SQLite; PostgreSQL takes it in every case
  } cases[] = {
      {"this machine, process gone", host, deadPid, now, true},
      {"this process, lock not held here", host, QCoreApplication::applicationPid(), now, true},
      // After a crash or restart the number belongs to another process that never refreshes.
      {"this machine, number reused, no beat for long", host, 1, old, true},
      {"this machine, live holder beating", host, 1, now, false},
      {"other machine, no beat for long", "host-b", 1234, old, true},
      {"other machine, beating", "host-b", 1234, now, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("delete from NNLOCK");
    exec(
        "insert into NNLOCK (Kind, ProjectID, CaseID, Session, Shared, OpID, OpName, Host, Pid, "
        "Since, Beat, Work) values ('L', 5, 1, 'left-behind', 0, 3, 'Sato', '" +
        c.rowHost + "', " + QString::number(c.pid) + ", '" + old + "', '" + c.beat + "', '学習')");
    const WorkLock lock(dataModule_, WorkKind::Learning, 5, 1, LockMode::Exclusive,
                        QStringLiteral("学習"));
    EXPECT_EQ(lock.held(), c.taken || isPostgres()) << lock.refusal().toStdString();
    if (!lock.held()) {
      EXPECT_TRUE(lock.refusal().startsWith("ケース 5/1 は 3 (Sato, " + c.rowHost + ") が "))
          << lock.refusal().toStdString();
    }
  }
}

// Another connection's long write transaction: the wait says so on the host and keeps it
// painting; where the command can be stopped the stop ends the wait, elsewhere the lock wait does.
TEST_P(RunLockTest, WaitOnAnotherConnectionsWriteIsShownAndEnds) {
  if (isPostgres()) GTEST_SKIP() << "PostgreSQL row locks are not waited for in this way";
  exec("BEGIN TRANSACTION");
  exec(
      "insert into Operator (OpId, OpLev, Oppass, OpName, OpEName, OpDiv, OpeBy, Opetime, Dflag) "
      "values (77, '2', 'x', 'w', 'w', 'd', 1, '2020/01/01 00:00:00', 0)");
  struct StoppingHost : HeadlessHost {
    int events = 0, paints = 0;
    void handleEvents() override {
      ++events;
      if (!text(HostText::StatusPanel2).isEmpty()) stop = true;
    }
    void repaint() override { ++paints; }
  };
  for (const bool stoppable : {true, false}) {
    SCOPED_TRACE(stoppable ? "stoppable" : "not stoppable");
    StoppingHost host;
    // Without a stop only the lock wait ends it: shortened here, never lengthened by the notice.
    dataModule_.connection.setLockWait(stoppable ? db::kDefaultLockWaitMs : 1500);
    {
      const WaitNotice notice(dataModule_.connection, host, stoppable);
      EXPECT_THROW(
          testsupport::runOn(dataModule_, "update Operator set OpName = 'z' where OpId = 1"),
          db::DbError);
    }
    EXPECT_EQ(host.stop, stoppable);
    EXPECT_EQ(host.events > 0, stoppable);
    EXPECT_GT(host.paints, 0);
    EXPECT_TRUE(host.text(HostText::StatusPanel2).startsWith("他のユーザーのデータベース書き込み"))
        << host.text(HostText::StatusPanel2).toStdString();
    EXPECT_FALSE(dataModule_.connection.waitWatch());
  }
  exec("ROLLBACK");
  // Once the other write ended the statement goes through.
  testsupport::runOn(dataModule_, "update Operator set OpName = 'z' where OpId = 1");
}

// A lock held by another process: named with that process's number, and given back when the
// process is killed (a crash never leaves a lock nobody can take).
TEST_P(RunLockTest, LockOfAKilledProcessIsGivenBack) {
  const db::ConnectionSettings& s = db_->settings();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TALVO_LOCK_CHILD_SERVER", s.server);
  env.insert("TALVO_LOCK_CHILD_DBNAME", s.database);
  env.insert("TALVO_LOCK_CHILD_USER", s.user);
  env.insert("TALVO_LOCK_CHILD_PASS", s.password);
  env.insert("TALVO_LOCK_CHILD_DATADIR", s.dataDir);
  QProcess child;
  child.setProcessEnvironment(env);
  child.start(QFile::symLinkTarget("/proc/self/exe"),
              {"--gtest_filter=LockChild.HoldsTheLockUntilKilled"});
  ASSERT_TRUE(child.waitForStarted());
  QByteArray said;
  QElapsedTimer waited;
  waited.start();
  while (!said.contains("held") && waited.elapsed() < 60000 && child.state() == QProcess::Running) {
    child.waitForReadyRead(200);
    said += child.readAllStandardOutput();
  }
  ASSERT_TRUE(said.contains("held"))
      << said.toStdString() << child.readAllStandardError().toStdString();

  {
    const WorkLock second(dataModule_, WorkKind::Learning, 5, 1, LockMode::Exclusive,
                          QStringLiteral("学習"));
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.refusal().startsWith("ケース 5/1 は 9 (Child, "))
        << second.refusal().toStdString();
    ASSERT_TRUE(second.holder());
    EXPECT_EQ(second.holder()->pid, child.processId());
  }
  child.kill();
  ASSERT_TRUE(child.waitForFinished());
  // The server notices the closed connection a moment later.
  bool taken = false;
  for (int i = 0; i < 50 && !taken; ++i) {
    const WorkLock after(dataModule_, WorkKind::Learning, 5, 1, LockMode::Exclusive,
                         QStringLiteral("学習"));
    taken = after.held();
    if (!taken) QThread::msleep(100);
  }
  EXPECT_TRUE(taken);
}

TALVO_INSTANTIATE_BACKENDS(RunLockTest);

// The other process of LockOfAKilledProcessIsGivenBack: takes the lock and waits to be killed.
TEST(LockChild, HoldsTheLockUntilKilled) {
  const QString server = qEnvironmentVariable("TALVO_LOCK_CHILD_SERVER");
  if (server.isEmpty()) GTEST_SKIP() << "started by LockOfAKilledProcessIsGivenBack only";
  DataModule dataModule;
  dataModule.cfgserver = server;
  dataModule.cfgdatabase = qEnvironmentVariable("TALVO_LOCK_CHILD_DBNAME");
  dataModule.cfguser = qEnvironmentVariable("TALVO_LOCK_CHILD_USER");
  dataModule.cfgpassword = qEnvironmentVariable("TALVO_LOCK_CHILD_PASS");
  dataModule.datadir = qEnvironmentVariable("TALVO_LOCK_CHILD_DATADIR");
  ASSERT_TRUE(dataModule.openConnection());
  dataModule.login = {9, QStringLiteral("Child"), 2};
  const WorkLock lock(dataModule, WorkKind::Learning, 5, 1, LockMode::Exclusive,
                      QStringLiteral("学習"));
  ASSERT_TRUE(lock.held()) << lock.refusal().toStdString();
  std::cout << "held" << std::endl;
  for (;;) QThread::sleep(1);
}

}  // namespace
}  // namespace talvo
