// The runner against another user's learning run of the same case: every learning step is
// refused at once with the holder named, as the error line, in the log and in cmdexe, and
// nothing is learned.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "cli/command_line.h"
#include "datamodule/data_module.h"
#include "locks/work_lock.h"
#include "tests/support/data_module_fixture.h"

namespace talvo::test {
namespace {

// Each test gets a runner on this fixture's data module, plus a second data module on the same
// database that plays the other user holding the case.
class RunnerLockTest : public testsupport::WindowDataModuleTest {
 protected:
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    // Without a database backend there is nothing to set up, so the test body is left to the base
    // fixture.
    if (!db_) return;
    dataModule_.cmdmode = true;
    dataModule_.startdir = db_->dataDir();
    run("insert into operator (OpId,OpLev,Oppass,OpName,OpEName,OpDiv,OpeBy,Opetime,Dflag) "
        "values (1,'111','Secret','管理者','Manager','システム',1,'2024/01/01 00:00:00',0 )");
    run("insert into Proj (ProjectID, CaseID, ProjectName, CaseName, InputNode, HLayer, H1node, "
        "OutputNode, LearnRatio, LearnLoop, Wini, GroupIDstep, Batchsize, Dataiddate) values "
        "(1, 1, 'demo', 'base', 2, 1, 4, 1, 0.5, 20, 0.5, 1, 10, '2024/01/01 00:00:00')");
    // Ten data IDs times two groups give twenty learning rows for the case's two inputs and one
    // output.
    QFile f(QDir(db_->dataDir()).filePath("learn.csv"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("DATAID,GROUPID,X1,X2,Z1\n");
    for (int d = 1; d <= 10; ++d)
      for (int g = 1; g <= 2; ++g)
        f.write(QString("%1,%2,0.%3,0.%4,0.5\n").arg(d).arg(g).arg(d).arg(g + 2).toUtf8());
    f.close();
    // other_ has its own connection and login, so its lock is seen by the runner as another
    // user's.
    testsupport::connectDataModule(other_, *db_);
    other_.login = {2, QStringLiteral("Suzuki"), 2};
  }
  void TearDown() override {
    // The second connection is closed before the base fixture tears the database down.
    other_.connection.close();
    WindowDataModuleTest::TearDown();
  }

  QString runWith(const QStringList& params) {
    // Unused slots are cleared so words from an earlier call cannot leak into this run; slot 0
    // holds the program path and the given words start at slot 1.
    dataModule_.cmdparams.fill(QString());
    dataModule_.cmdparams[0] = "/opt/talvo/talvoaicmd";
    for (int i = 0; i < params.size(); ++i)
      dataModule_.cmdparams[static_cast<size_t>(i + 1)] = params[i];
    dataModule_.cmdparamcount = static_cast<int>(params.size());
    dataModule_.cmdparamsgiven = dataModule_.cmdparamcount;
    dataModule_.cmderror.clear();
    CommandLineRunner runner(dataModule_);
    const QString error = runner.runcommandline();
    // finish() is called only after a run without error.
    if (error.isEmpty()) runner.finish();
    return error;
  }
  QStringList logLines() const {
    QFile f(QDir(db_->dataDir()).filePath("run.log"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
  }

  DataModule other_;
};

TEST_P(RunnerLockTest, LearningStepsAreRefusedWhileAnotherUserLearnsTheCase) {
  // The case first gets learning data, so that a later refusal cannot come from missing data
  // instead of the lock.
  ASSERT_EQ(runWith({"L=run.log", "U=1/Secret", "P=1/1", "R=learn.csv"}), "");
  auto other = std::make_unique<WorkLock>(other_, WorkKind::Learning, 1, 1, LockMode::Exclusive,
                                          QStringLiteral("学習"));
  ASSERT_TRUE(other->held());
  for (const char* step : {"N", "A=0.5", "T=1/0.5"}) {
    SCOPED_TRACE(step);
    const QString error = runWith({"L=run.log", "U=1/Secret", "P=1/1", step});
    EXPECT_TRUE(error.contains(" E801 ケース 1/1 は 2 (Suzuki, ")) << error.toStdString();
    EXPECT_TRUE(error.endsWith("から学習中です。終わってから実行してください。"))
        << error.toStdString();
    EXPECT_EQ(logLines().last(), error);
    // section(' ', 2) drops the log line's date and time fields, leaving the code and message that
    // cmdexe stores.
    EXPECT_EQ(scalar("select cmdexe from Proj where ProjectID = 1").toString(),
              error.section(' ', 2));
    EXPECT_EQ(scalar("select count(*) from NNW").toInt(), 0);
  }
  // The runner's own run names its operator to the others while it learns, and gives the lock
  // back when it ends.
  other.reset();
  ASSERT_EQ(runWith({"L=run.log", "U=1/Secret", "P=1/1", "N"}), "")
      << logLines().join("\n").toStdString();
  EXPECT_GT(scalar("select count(*) from NNW").toInt(), 0);
  EXPECT_EQ(scalar("select count(*) from NNLOCK").toInt(), 0);
}

TALVO_INSTANTIATE_BACKENDS(RunnerLockTest);

}  // namespace
}  // namespace talvo::test
