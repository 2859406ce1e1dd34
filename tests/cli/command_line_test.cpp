// The command-line runner: parameter forms and their errors, the log and cmdexe, the steps in
// their fixed order, and the whole chain import - learning - forecast - CSV unattended.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cmath>

#include "core/procf.h"
#include "tests/support/procf_fixture.h"

namespace talvo::test {
namespace {

class RunnerTest : public testsupport::WindowProcfTest {
 protected:
  void SetUp() override {
    WindowProcfTest::SetUp();
    if (!db_) return;
    procf_.cmdmode = true;
    procf_.startdir = db_->dataDir();
    run("insert into operator (OpId,OpLev,Oppass,OpName,OpEName,OpDiv,OpeBy,Opetime,Dflag) "
        "values (1,'111','Secret','管理者','Manager','システム',1,'2024/01/01 00:00:00',0 )");
    run("insert into operator (OpId,OpLev,Oppass,OpName,OpEName,OpDiv,OpeBy,Opetime,Dflag) "
        "values (2,'100','x','見る人','Viewer','d',1,'2024/01/01 00:00:00',0 )");
    run("insert into Proj (ProjectID, CaseID, ProjectName, CaseName, InputNode, HLayer, H1node, "
        "OutputNode, LearnRatio, LearnLoop, Wini, GroupIDstep, Batchsize, Dataiddate) values "
        "(1, 1, 'demo', 'base', 2, 1, 4, 1, 0.5, 50, 0.5, 1, 20, '2024/01/01 00:00:00')");
    QFile f(path("learn.csv"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("DATAID,GROUPID,X1,X2,Z1\n");
    for (int d = 1; d <= 20; ++d)
      for (int g = 1; g <= 3; ++g) {
        const double x1 = 0.5 + 0.4 * std::sin(d * 0.3 + g), x2 = 0.5 + 0.4 * std::cos(d * 0.2);
        f.write(QString("%1,%2,%3,%4,%5\n")
                    .arg(d)
                    .arg(g)
                    .arg(x1, 0, 'f', 4)
                    .arg(x2, 0, 'f', 4)
                    .arg(0.3 + 0.4 * x1 * x2, 0, 'f', 4)
                    .toUtf8());
      }
  }

  QString path(const QString& name) const { return QDir(db_->dataDir()).filePath(name); }

  QString runWith(const QStringList& params) {
    procf_.cmdparams.fill(QString());
    procf_.cmdparams[0] = "/opt/talvo/talvoaicmd";
    for (int i = 0; i < params.size(); ++i)
      procf_.cmdparams[static_cast<size_t>(i + 1)] = params[i];
    procf_.cmdparamcount = static_cast<int>(params.size());
    procf_.cmderror.clear();
    CommandLineRunner runner(procf_);
    const QString error = runner.runcommandline();
    if (error.isEmpty()) runner.finish();
    return error;
  }
  QStringList logLines(const QString& name = "run.log") const {
    QFile f(path(name));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
  }
  QString cmdexe() { return scalar("select cmdexe from Proj where ProjectID = 1").toString(); }
};

TEST_P(RunnerTest, TheWholeChainRunsUnattended) {
  // Any order on the command line; letters in either case; values keep theirs.
  const QString error =
      runWith({"o=Forecast.csv", "V=19/2", "n", "r=learn.csv", "P=1/1", "u=1/Secret", "L=run.log"});
  ASSERT_EQ(error, "") << logLines().join("\n").toStdString();
  const QStringList log = logLines();
  ASSERT_EQ(log.size(), 4);
  EXPECT_TRUE(log[0].endsWith(" Talvo Ai ver. 1.0.0.0 コマンドライン開始"));
  EXPECT_TRUE(log[1].startsWith("/opt/talvo/talvoaicmd o=Forecast.csv V=19/2 n "));
  EXPECT_TRUE(log[2].endsWith(" 予測 Dataid=19から2周期の指定のうち2周期を予測しました。"))
      << log[2].toStdString();
  EXPECT_TRUE(log[3].endsWith(" Talvo Ai P(1,2,3,4,8,9,10) 終了"));
  EXPECT_TRUE(cmdexe().startsWith("OK 20"));
  EXPECT_EQ(scalar("select count(*) from NNW where InGroupID = 3").toInt() > 0, true);
  EXPECT_EQ(scalar("select count(*) from NNR").toInt(), 6);
  QFile csv(path("Forecast.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromLatin1(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 7);
  EXPECT_EQ(lines[0], "dataid,groupid,Z1,R1");
  EXPECT_TRUE(lines[6].startsWith("20,3,"));
}

TEST_P(RunnerTest, ParameterErrorsAreLoggedAndNeverReachAStatement) {
  struct Row {
    const char* name;
    QStringList params;
    QString error;
    QString cmdexe;  // of case 1/1 afterwards ("" untouched)
  };
  const Row rows[] = {
      {"no log", {"U=1/Secret", "P=1/1", "N"}, "E300 ログファイル情報がありません。", ""},
      {"no login", {"L=run.log", "P=1/1"}, "E100 ログイン情報がありません。", "E100"},
      {"login without slash", {"L=run.log", "U=1", "P=1/1"}, "E100 ログイン情報がありません。", ""},
      {"password in the wrong case",
       {"L=run.log", "U=1/SECRET", "P=1/1"},
       "E101 パスワードが間違っています。",
       ""},
      {"operator no number",
       {"L=run.log", "U=1 or 1=1/Secret", "P=1/1"},
       "E103 ユーザIDが間違っています。",
       ""},
      {"forecasting right only",
       {"L=run.log", "U=2/x", "P=1/1"},
       "E102 ユーザ権限がありません。",
       ""},
      {"no case", {"L=run.log", "U=1/Secret"}, "E200 プロジェクトケース情報がありません。", ""},
      {"case no number",
       {"L=run.log", "U=1/Secret", "P=1;drop table Proj/1"},
       "E201 プロジェクトID=1;drop table Proj ケースID＝1が見つかりません。",
       ""},
      {"rate no number", {"L=run.log", "U=1/Secret", "P=1/1", "T=1/fast"}, "", "E604"},
      {"T without slash", {"L=run.log", "U=1/Secret", "P=1/1", "T=1"}, "", "E604"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run("update Proj set cmdexe = null");
    QFile::remove(path("run.log"));
    const QString error = runWith(row.params);
    if (!row.error.isEmpty()) {
      EXPECT_TRUE(error.endsWith(row.error)) << error.toStdString();
      if (row.params.first().startsWith("L")) {
        EXPECT_TRUE(logLines().last().endsWith(row.error));
      }
    } else {
      EXPECT_FALSE(error.isEmpty());
      EXPECT_TRUE(logLines().last().contains(row.cmdexe));
    }
    if (row.cmdexe.isEmpty())
      EXPECT_TRUE(cmdexe().isEmpty()) << cmdexe().toStdString();
    else
      EXPECT_TRUE(cmdexe().startsWith(row.cmdexe)) << cmdexe().toStdString();
    EXPECT_EQ(scalar("select count(*) from Proj").toInt(), 1);
  }
}

TEST_P(RunnerTest, AFailingStepEndsTheRunWithItsCode) {
  // V=120 takes the data ID from between "=" and "/": none, so data ID 0.
  const QString error =
      runWith({"L=run.log", "U=1/Secret", "P=1/1", "R=learn.csv", "V=120", "O=x.csv"});
  EXPECT_TRUE(error.endsWith("E901 プロジェクトID=1に指定のDataid=0の入力データがありません。"))
      << error.toStdString();
  EXPECT_EQ(cmdexe(), "E901 プロジェクトID=1に指定のDataid=0の入力データがありません。");
  EXPECT_FALSE(QFile::exists(path("x.csv")));

  EXPECT_FALSE(runWith({"L=run.log", "U=1/Secret", "P=1/1", "R=missing.csv"}).isEmpty());
  EXPECT_EQ(cmdexe(), "E401 CSVファイルがありません。");
}

// A day's original data file loaded and converted with the project's stored interface settings,
// then learned and forecast: no window, no question.
TEST_P(RunnerTest, OriginalDataLoadedConvertedAndLearned) {
  run("create table NNORG (Time datetime, T1 decimal(15,4), primary key (Time))");
  run("insert into NNORG (Time, T1) values ('2024/01/01 00:00:00', 1)");
  run("insert into NNORGSET (ProjectID,datafile,Datefield,NumfieldList,Starttime,Endtime,"
      "datacycle,datacycleunit,forecastcycle,forecastcycleunit) values (1,'old.csv','Time',"
      "'Time T1','2024/01/01 00:00:00','2024/01/01 00:00:00',1,3,1,2)");
  QString in = "insert into NNORGIN (projectid,inrange";
  QString out = "insert into NNORGOUT (projectid,outrange";
  QString inValues = ") values (1,0", outValues = ") values (1,0";
  for (int k = 1; k <= 10; ++k) {
    const QString n = QString::number(k);
    in += ",x" + n + "a,x" + n + "n,x" + n + "b";
    out += ",z" + n + "a,z" + n + "n,z" + n + "b";
    inValues += k == 1 ? ",'T1',-1,2" : k == 2 ? ",'T1',-1,3" : ",'',0,0";
    outValues += k == 1 ? ",'T1',0,3" : ",'',0,0";
  }
  run(in + inValues + ")");
  run(out + outValues + ")");
  run("insert into InNormalize (ProjectID,CaseID,InRange) values (1,1,0)");
  run("insert into OutNormalize (ProjectID,CaseID,OutRange) values (1,1,0)");

  // Hourly values over twelve days with a daily pattern, in a file with a header.
  QFile f(path("today.csv"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("Time,T1\n");
  const QDateTime start(QDate(2024, 2, 1), QTime(0, 0));
  for (int h = 0; h < 12 * 24; ++h)
    f.write((start.addSecs(3600 * h).toString("yyyy/MM/dd HH:mm:ss") + "," +
             QString::number(10 + 5 * std::sin(h * M_PI / 12), 'f', 3) + "\n")
                .toUtf8());
  f.close();

  const QString error = runWith({"L=run.log", "U=1/Secret", "P=1/1", "C", "D=today.csv", "N"});
  ASSERT_EQ(error, "") << logLines().join("\n").toStdString();
  EXPECT_TRUE(logLines().last().endsWith(" Talvo Ai P(1,2,3,5,8,11) 終了"));
  // The stored steps stay; the range is the file's.
  EXPECT_EQ(scalar("select datacycleunit from NNORGSET where ProjectID = 1").toInt(), 3);
  EXPECT_EQ(scalar("select datafile from NNORGSET where ProjectID = 1").toString(), path("today.csv"));
  // Day 1 has no day before it: days 2..12, 24 hours each.
  EXPECT_EQ(scalar("select count(*) from NNI where ProjectID = 1").toInt(), 11 * 24);
  EXPECT_EQ(scalar("select InputNo from Proj where ProjectID = 1").toInt(), 2);
  EXPECT_EQ(scalar("select count(distinct InGroupID) from NNW where ProjectID = 1").toInt(), 24);

  // A date item that is not in the day's file ends the run with its code.
  run("update NNORGSET set Datefield = 'Stamp' where ProjectID = 1");
  EXPECT_FALSE(runWith({"L=run.log", "U=1/Secret", "P=1/1", "D=today.csv"}).isEmpty());
  EXPECT_TRUE(cmdexe().startsWith("E507 ")) << cmdexe().toStdString();
}

TALVO_INSTANTIATE_BACKENDS(RunnerTest);

}  // namespace
}  // namespace talvo::test
