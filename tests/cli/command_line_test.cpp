// The command-line runner: parameter forms and their errors, the log and cmdexe, the steps in
// their fixed order, and the whole chain import - learning - forecast - CSV unattended.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cmath>
#include <functional>
#include <new>
#include <stdexcept>

#include "base/command_host.h"
#include "datamodule/data_module.h"
#include "store/settings_file.h"
#include "tests/support/data_module_fixture.h"

namespace talvo::test {
namespace {

class RunnerTest : public testsupport::WindowDataModuleTest {
 protected:
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    if (!db_) return;
    dataModule_.cmdmode = true;
    dataModule_.startdir = db_->dataDir();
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

  QString runWith(const QStringList& params,
                  const std::function<void(CommandLineRunner&)>& prepare = {}) {
    dataModule_.cmdparams.fill(QString());
    dataModule_.cmdparams[0] = "/opt/talvo/talvoaicmd";
    for (int i = 0; i < params.size(); ++i)
      dataModule_.cmdparams[static_cast<size_t>(i + 1)] = params[i];
    dataModule_.cmdparamcount = static_cast<int>(params.size());
    dataModule_.cmdparamsgiven = dataModule_.cmdparamcount;
    dataModule_.cmderror.clear();
    CommandLineRunner runner(dataModule_);
    if (prepare) prepare(runner);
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
  ASSERT_EQ(log.size(), 5);
  EXPECT_TRUE(log[0].endsWith(" Talvo Ai ver. 1.0.0.0 コマンドライン開始"));
  EXPECT_TRUE(log[1].startsWith("/opt/talvo/talvoaicmd o=Forecast.csv V=19/2 n "));
  EXPECT_TRUE(log[2].endsWith(" 予測 Dataid=19から2周期の指定のうち2周期を予測しました。"))
      << log[2].toStdString();
  // Two data IDs of three groups, each with the data ID before it.
  EXPECT_TRUE(log[3].contains(" 予測精度(元の単位) Z1: 予測 MAE=")) << log[3].toStdString();
  EXPECT_TRUE(log[3].contains(" (6点), 単純予測(前Dataidの実測値) MAE=")) << log[3].toStdString();
  EXPECT_TRUE(log[3].endsWith(" (6点)")) << log[3].toStdString();
  EXPECT_TRUE(log[4].endsWith(" Talvo Ai P(1,2,3,4,8,9,10) 終了"));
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
      // Longer than cmdexe holds: the error's beginning, not the step number, is left there.
      {"rate far too long",
       {"L=run.log", "U=1/Secret", "P=1/1", "A=" + QString(400, 'x')},
       "",
       "E604"},
      {"shared run without a name", {"L=run.log", "U=1/Secret", "P=1/1", "N=SHARED"}, "", "E606"},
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
  EXPECT_EQ(scalar("select datafile from NNORGSET where ProjectID = 1").toString(),
            path("today.csv"));
  // Day 1 has no day before it: days 2..12, 24 hours each.
  EXPECT_EQ(scalar("select count(*) from NNI where ProjectID = 1").toInt(), 11 * 24);
  EXPECT_EQ(scalar("select InputNo from Proj where ProjectID = 1").toInt(), 2);
  EXPECT_EQ(scalar("select count(distinct InGroupID) from NNW where ProjectID = 1").toInt(), 24);

  // A date item that is not in the day's file ends the run with its code.
  run("update NNORGSET set Datefield = 'Stamp' where ProjectID = 1");
  EXPECT_FALSE(runWith({"L=run.log", "U=1/Secret", "P=1/1", "D=today.csv"}).isEmpty());
  EXPECT_TRUE(cmdexe().startsWith("E507 ")) << cmdexe().toStdString();
}

// A project and case set up from two files, no statement written by hand: I creates the case
// from the settings-and-coefficient file, S gives the project its interface settings; I runs
// first whatever the order of the words.
TEST_P(RunnerTest, ACaseIsSetUpFromFiles) {
  run("insert into InNormalize (ProjectID,CaseID,InRange,X1a,X1b,X2a,X2b,X1name,X2name) values "
      "(1,1,0,2,0.5,3,0.25,'気温','湿度')");
  run("insert into OutNormalize (ProjectID,CaseID,OutRange,Z1a,Z1b,Z1name) values "
      "(1,1,0,4,0.125,'需要')");
  HeadlessHost host;
  const SettingsExport exported = exportSettings(dataModule_, 1, 1, host);
  ASSERT_TRUE(exported.refusal.isEmpty()) << exported.refusal.toStdString();
  QString error;
  ASSERT_TRUE(writeSettingsFile(path("case.csv"), exported.text, TextEncoding::Ansi, &error));
  QFile f(path("interface.csv"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(
      "dataname,data1,data2,data3,data4\r\nProjectID,1\r\ndatafile,day.csv\r\n"
      "Datefield,Time\r\nNumfieldList,Time&T&H\r\nStarttime,2024/01/01 00:00:00:000\r\n"
      "Endtime,2024/01/02 23:00:00:000\r\ndatacycle,1\r\ndatacycleunit,3\r\n"
      "forecastcycle,1\r\nforecastcycleunit,2\r\nx1,気温(-1日),T,-1,2\r\nx2,湿度,H,0,2\r\n"
      "z1,需要,T,0,2\r\n");
  f.close();

  // Without I the case must exist.
  EXPECT_TRUE(runWith({"L=run.log", "U=1/Secret", "P=3/2", "S=interface.csv"})
                  .endsWith("E201 プロジェクトID=3 ケースID＝2が見つかりません。"));

  const QString result =
      runWith({"L=run.log", "U=1/Secret", "P=3/2", "S=interface.csv", "I=case.csv"});
  ASSERT_EQ(result, "") << logLines().join("\n").toStdString();
  EXPECT_TRUE(logLines().last().endsWith(" Talvo Ai P(1,2,3,12,13) 終了"));
  const auto proj = rows(
      "select ProjectName, CaseName, InputNode, H1node, LearnLoop, RegiOpe, cmdexe from Proj "
      "where ProjectID = 3 and CaseID = 2");
  ASSERT_EQ(proj.size(), 1u);
  EXPECT_EQ(proj[0][0].toString(), "demo");
  EXPECT_EQ(proj[0][1].toString(), "base");
  EXPECT_EQ(proj[0][2].toInt(), 2);
  EXPECT_EQ(proj[0][3].toInt(), 4);
  EXPECT_EQ(proj[0][4].toInt(), 50);
  EXPECT_EQ(proj[0][5].toInt(), 1);  // the operator of U
  EXPECT_TRUE(proj[0][6].toString().startsWith("OK "));
  // The file's coefficients in the new case; the interface file's names in case 1 of the
  // project, which is not this case.
  EXPECT_EQ(scalar("select X2a from InNormalize where ProjectID = 3 and CaseID = 2").toDouble(), 3);
  EXPECT_EQ(scalar("select Z1b from OutNormalize where ProjectID = 3 and CaseID = 2").toDouble(),
            0.125);
  EXPECT_EQ(scalar("select datafile from NNORGSET where ProjectID = 3").toString(), "day.csv");
  EXPECT_EQ(scalar("select X1a from NNORGIN where ProjectID = 3").toString(), "T");
  EXPECT_EQ(scalar("select X2n from NNORGIN where ProjectID = 3").toInt(), 0);
  EXPECT_EQ(scalar("select Z1a from NNORGOUT where ProjectID = 3").toString(), "T");
  EXPECT_EQ(scalar("select count(*) from NNORGSET").toInt(), 1);
}

// A file that cannot be taken ends the run with its code and changes nothing: no half case, no
// half mapping.
TEST_P(RunnerTest, AFileThatCannotBeTakenChangesNothing) {
  QFile bad(path("bad.csv"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("projectid,1,caseid,1\r\nProj\r\nProjectName,CaseName,InputNode\r\nx,y,many\r\n");
  bad.close();
  QFile iface(path("iface.csv"));
  ASSERT_TRUE(iface.open(QIODevice::WriteOnly));
  iface.write("dataname,data1,data2,data3,data4\r\nProjectID,1\r\ndatafile,day.csv\r\n");
  iface.close();
  struct Row {
    const char* name;
    QStringList params;
    QString error;  // how the error line's text begins
  };
  const Row rows[] = {
      {"missing settings file", {"P=3/2", "I=none.csv"}, "E202 "},
      {"bad value", {"P=3/2", "I=bad.csv"}, "E202 "},
      {"interface file cut short", {"P=1/1", "S=iface.csv"}, "E508 "},
      {"missing interface file", {"P=1/1", "S=none.csv"}, "E508 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString error = runWith(QStringList{"L=run.log", "U=1/Secret"} + row.params);
    const QString text = error.section(u' ', 2);  // after the time stamp
    EXPECT_TRUE(text.startsWith(row.error)) << error.toStdString();
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_EQ(logLines().last(), error);
    EXPECT_EQ(scalar("select count(*) from Proj").toInt(), 1);
    EXPECT_EQ(scalar("select count(*) from InNormalize").toInt(), 0);
    EXPECT_EQ(scalar("select count(*) from NNORGSET").toInt(), 0);
  }
  EXPECT_TRUE(cmdexe().startsWith("E508 ")) << cmdexe().toStdString();
}

// A word of no known form refuses the whole command line before anything runs: the typo of a
// letter never runs the step its first letter names.
TEST_P(RunnerTest, AWordOfNoKnownFormRunsNothing) {
  ASSERT_EQ(runWith({"L=run.log", "U=1/Secret", "P=1/1", "R=learn.csv"}), "");
  const QString weights = "select count(*) from NNW";
  ASSERT_EQ(scalar(weights).toInt(), 0);
  const QStringList typos = {"Nightly", "Cx", "Lx=other.log", "N=abc", "N=SHARD/x", "C=1"};
  for (const QString& typo : typos) {
    SCOPED_TRACE(typo.toStdString());
    run("update Proj set cmdexe = null");
    QFile::remove(path("run.log"));
    const QString error = runWith({"L=run.log", "U=1/Secret", "P=1/1", typo, "V=5/1"});
    // Standard error has the code first, as scripts read it; the log has the time before it.
    EXPECT_EQ(error, "E104 不明なパラメータです。(" + typo + ")");
    EXPECT_TRUE(logLines().last().endsWith(" " + error)) << logLines().last().toStdString();
    EXPECT_EQ(scalar(weights).toInt(), 0);
    EXPECT_EQ(scalar("select count(*) from NNR").toInt(), 0);
    EXPECT_TRUE(cmdexe().isEmpty()) << cmdexe().toStdString();
    EXPECT_FALSE(QFile::exists(path("other.log")));
  }
  // A step's value that does not check out is refused before the steps before it run: the
  // import of R runs first, and does not run here.
  run("delete from NNI");
  run("delete from NNO");
  const QString error = runWith({"L=run.log", "U=1/Secret", "P=1/1", "R=learn.csv", "T=one/0.5"});
  EXPECT_TRUE(error.endsWith("E604 T=グループ/学習率 のグループが整数ではありません。(T=one/0.5)"))
      << error.toStdString();
  EXPECT_EQ(cmdexe(), "E604 T=グループ/学習率 のグループが整数ではありません。(T=one/0.5)");
  EXPECT_EQ(scalar("select count(*) from NNI").toInt(), 0);
}

// What fails before the first step, or inside a step without its command catching it, is an
// error line with the time and the code of where it happened - never a bare text.
TEST_P(RunnerTest, FailuresNoCommandCaughtAreErrorLines) {
  const QRegularExpression timed("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d E");
  const QStringList params = {"L=run.log", "U=1/Secret", "P=1/1", "R=learn.csv", "N"};
  struct Row {
    const char* name;
    std::function<void(CommandLineRunner&)> prepare;
    QString error;  // how the text after the time begins
  };
  const Row rows[] = {
      {"memory runs out while the schema is brought up to date",
       [](CommandLineRunner& r) { r.prepareDatabase = [] { throw std::bad_alloc(); }; },
       "E107 開始処理でエラーが発生しました。(メモリが足りません。(std::bad_alloc))"},
      {"the upgrade fails",
       [](CommandLineRunner& r) {
         r.prepareDatabase = [] { throw std::runtime_error("disk I/O error"); };
       },
       "E107 開始処理でエラーが発生しました。(disk I/O error)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QFile::remove(path("run.log"));
    const QString error = runWith(params, row.prepare);
    EXPECT_TRUE(timed.match(error).hasMatch()) << error.toStdString();
    EXPECT_EQ(error.section(u' ', 2), row.error);
    const QStringList log = logLines();
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(log[0].endsWith(" コマンドライン開始"));
    EXPECT_EQ(log[2], error);
    EXPECT_TRUE(cmdexe().isEmpty());
    EXPECT_EQ(scalar("select count(*) from NNI").toInt(), 0);
  }

  // A table gone under the forecast's CSV: the step's own code, in the log and in cmdexe.
  ASSERT_EQ(runWith({"L=run.log", "U=1/Secret", "P=1/1", "R=learn.csv", "N", "V=19/2"}), "");
  run("drop table NNR");
  const QString step = runWith({"L=run.log", "U=1/Secret", "P=1/1", "O=out.csv"});
  EXPECT_TRUE(timed.match(step).hasMatch()) << step.toStdString();
  EXPECT_TRUE(step.section(u' ', 2).startsWith("EA03 O=out.csv の実行中にエラーが発生しました。("))
      << step.toStdString();
  EXPECT_EQ(logLines().last(), step);
  EXPECT_EQ(cmdexe(), step.section(u' ', 2).left(300));
  EXPECT_FALSE(QFile::exists(path("out.csv")));
}

// A connection the start-up could not open: E106, naming the server and database and why,
// before the login reads anything.
TEST_P(RunnerTest, NoConnectionIsAnErrorLine) {
  // A configured database: without the file the line says that none is set up.
  QFile config(dataModule_.configFilePath());
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.close();
  dataModule_.connection.close();
  dataModule_.connectfailure = "could not connect: Connection refused";
  const QString error = runWith({"L=run.log", "U=1/Secret", "P=1/1", "N"});
  EXPECT_TRUE(error.endsWith("E106 データベースに接続できません。(SERVER=" + dataModule_.cfgserver +
                             " DBNAME=" + dataModule_.cfgdatabase +
                             ": could not connect: Connection refused)"))
      << error.toStdString();
  EXPECT_EQ(logLines().last(), error);
  EXPECT_FALSE(error.contains("PASS"));
}

// The server lost before the first step (here as the login reads the operator; the case's
// reading takes the same way out): an error line, and no step runs.
TEST_P(RunnerTest, AServerLostBeforeTheFirstStep) {
  if (!isPostgres()) GTEST_SKIP() << "a server to lose";
  const QString error = runWith({"L=run.log", "U=1/Secret/SHOW", "P=1/1", "R=learn.csv", "N"},
                                [this](CommandLineRunner& r) {
                                  // SHOW comes before the operator is read: every other
                                  // connection of the database ends there.
                                  r.showWindow = [this] {
                                    exec(
                                        "select pg_terminate_backend(pid) from pg_stat_activity "
                                        "where datname = current_database() and pid <> "
                                        "pg_backend_pid()");
                                  };
                                });
  EXPECT_TRUE(error.section(u' ', 2).startsWith("E107 開始処理でエラーが発生しました。("))
      << error.toStdString();
  // The reason in the program's words first, the server's own text after it; one line.
  EXPECT_TRUE(error.contains("。(" + db::linkLostText(false, false) + " (")) << error.toStdString();
  EXPECT_FALSE(error.contains(u'\n'));
  EXPECT_EQ(logLines().last(), error);
  EXPECT_EQ(scalar("select count(*) from NNI").toInt(), 0);
  EXPECT_TRUE(cmdexe().isEmpty());
}

TALVO_INSTANTIATE_BACKENDS(RunnerTest);

}  // namespace
}  // namespace talvo::test
