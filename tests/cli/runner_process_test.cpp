// talvoaicmd as cron starts it: a real process with its own data folder, no display and no
// runtime folder, on a database prepared beforehand (SQLite file or PostgreSQL database). What
// counts is what a script sees: the exit status, standard error, the command log and Proj.cmdexe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "tests/support/data_module_fixture.h"

namespace talvo::test {
namespace {

struct Finished {
  int code = -1;
  QString out, err;
  QString lastErrLine() const {
    const QStringList lines = err.split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
  }
};

// A data folder of its own for one talvoaicmd: the configuration file names the test's database.
class DataRoot {
 public:
  explicit DataRoot(const db::ConnectionSettings& s) {
    QDir().mkpath(dataDir());
    configure(s);
  }
  // The configuration file naming the database of `s`.
  void configure(const db::ConnectionSettings& s) const {
    QString server = s.server;
    // The test's SQLite file lives in the test database's folder, not in this one.
    if (server.startsWith("sqlite:"))
      server = "sqlite:" + QDir(s.dataDir).absoluteFilePath(server.mid(7));
    QFile ini(dataDir() + "/TalvoAItool.ini");
    if (ini.open(QIODevice::WriteOnly))
      ini.write(QString("[SYSTEM]\nDBNAME=%1\nUSER=%2\nPASS=%3\nSERVER=%4\n")
                    .arg(s.database, s.user, s.password, server)
                    .toUtf8());
  }
  QString path() const { return dir_.path(); }
  QString dataDir() const { return dir_.path() + "/QRN/TalvoAI"; }
  QString file(const QString& name) const { return QDir(path()).filePath(name); }

  QProcess* start(const QStringList& args, const char* program = "talvoaicmd") const {
    auto* p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
      env.remove(name);
    env.insert("TALVOAI_DATA_ROOT", path());
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(path());
    p->start(QStringLiteral(TALVO_BIN_DIR "/") + program, args);
    return p;
  }
  static Finished wait(QProcess* p) {
    Finished f;
    if (p->waitForFinished(240000) && p->exitStatus() == QProcess::NormalExit)
      f.code = p->exitCode();
    f.out = QString::fromUtf8(p->readAllStandardOutput());
    f.err = QString::fromUtf8(p->readAllStandardError());
    delete p;
    return f;
  }
  Finished run(const QStringList& args, const char* program = "talvoaicmd") const {
    return wait(start(args, program));
  }

  QStringList log(const QString& name = "run.log") const {
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
  }

 private:
  QTemporaryDir dir_;
};

class RunnerProcessTest : public testsupport::DataModuleTest {
 protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    if (!db_) return;
    root_ = std::make_unique<DataRoot>(db_->settings());
    const QString op =
        "insert into operator (OpId,OpLev,Oppass,OpName,OpEName,OpDiv,OpeBy,Opetime,Dflag) values ";
    run(op + "(1,'111','secret','管理者','Manager','システム',1,'2024/01/01 00:00:00',0)");
    run(op + "(2,'100','view','見る人','Viewer','d',1,'2024/01/01 00:00:00',0)");
    run(op + "(3,'111','gone','去った人','Gone','d',1,'2024/01/01 00:00:00',1)");
    run("insert into Proj (ProjectID, CaseID, ProjectName, CaseName, InputNode, HLayer, H1node, "
        "OutputNode, LearnRatio, LearnLoop, Wini, GroupIDstep, Batchsize, Dataiddate) values "
        "(1, 1, 'demo', 'base', 2, 1, 4, 1, 0.5, 30, 0.5, 1, 20, '2024/01/01 00:00:00')");
    run("insert into InNormalize (ProjectID,CaseID,InRange,X1a,X1b,X2a,X2b,X1exclude,X2exclude) "
        "values (1,1,0,1,0,1,0,0,0)");
    run("insert into OutNormalize (ProjectID,CaseID,OutRange,Z1a,Z1b,Z1exclude) "
        "values (1,1,0,1,0,0)");
    // Three groups, data IDs 0..19: data ID 0 is what V=120 forecasts.
    for (int d = 0; d < 20; ++d)
      for (int g = 1; g <= 3; ++g) {
        const double x1 = 0.5 + 0.4 * std::sin(d * 0.3 + g), x2 = 0.5 + 0.4 * std::cos(d * 0.2);
        const QString key = QString("1,%1,%2,0").arg(g).arg(d);
        run(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values (%1,%2,%3)")
                .arg(key)
                .arg(x1, 0, 'f', 4)
                .arg(x2, 0, 'f', 4));
        run(QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (%1,%2)")
                .arg(key)
                .arg(0.3 + 0.4 * x1 * x2, 0, 'f', 4));
      }
  }

  QVariant cmdexe(int project = 1) {
    return scalar("select cmdexe from Proj where ProjectID = " + QString::number(project));
  }

  // The example's project from its two files, set up by the runner itself as the README does.
  void createExampleProject() {
    const Finished f =
        root_->run({"L=setup.log", "U=1/secret", "P=2/1",
                    QStringLiteral("I=" TALVO_SOURCE_DIR "/examples/demand_case.csv"),
                    QStringLiteral("S=" TALVO_SOURCE_DIR "/examples/demand_interface.csv")});
    ASSERT_EQ(f.code, 0) << f.err.toStdString() << root_->log("setup.log").join("\n").toStdString();
    ASSERT_EQ(scalar("select count(*) from NNORGIN where ProjectID = 2").toInt(), 1);
    ASSERT_EQ(scalar("select H1node from Proj where ProjectID = 2 and CaseID = 1").toInt(), 6);
  }
  // The generator's demand every three hours: eight groups a day, seven weeks.
  void generate(const QString& name) {
    QProcess p;
    p.setStandardOutputFile(root_->file(name));
    p.start("sh", {QStringLiteral(TALVO_SOURCE_DIR "/examples/make_demand.sh"), "49", "3"});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0);
    exec("update NNORGSET set datacycle = 3 where ProjectID = 2");
    exec("update Proj set LearnLoop = 300 where ProjectID = 2");
  }

  // Every stored weight and random initial value of project 2, as text, in one order.
  std::vector<QStringList> storedWeights() {
    std::vector<QStringList> all;
    for (const char* table : kWeightTables)
      for (const auto& row : rows(QString("select * from %1 where ProjectID = 2").arg(table))) {
        QStringList text{table};
        for (const QVariant& v : row) text << v.toString();
        all.push_back(text);
      }
    std::sort(all.begin(), all.end());
    return all;
  }
  static constexpr const char* kWeightTables[] = {"NNW",    "NNC",    "NNV",    "NND",
                                                  "NNWRAN", "NNCRAN", "NNVRAN", "NNDRAN"};

  std::unique_ptr<DataRoot> root_;
};

struct Line {
  const char* name;
  QStringList args;
  QString error;   // in the log's last line and on stderr; empty: success
  bool logged;     // the command log has the error line
  QString cmdexe;  // how cmdexe of case 1/1 begins afterwards; empty: untouched
};

TEST_P(RunnerProcessTest, CommandLinesAsCronGivesThem) {
  const QString ok = " Talvo Ai P(1,2,3,8) 終了";
  const Line lines[] = {
      {"all groups", {"L=run.log", "U=1/secret", "P=1/1", "N"}, "", true, "OK "},
      {"any order", {"N", "P=1/1", "U=1/secret", "L=run.log"}, "", true, "OK "},
      {"letters in lower case", {"l=run.log", "u=1/secret", "p=1/1", "n"}, "", true, "OK "},
      {"V without slash forecasts data ID 0",
       {"L=run.log", "U=1/secret", "P=1/1", "V=120"},
       "",
       true,
       "OK "},
      {"no log", {"U=1/secret", "P=1/1", "N"}, "E300 ログファイル情報がありません。", false, ""},
      {"log not writable",
       {"L=no/such/folder/run.log", "U=1/secret", "P=1/1"},
       "E301 ログファイルに書き込めません: ",
       false,
       ""},
      {"no login", {"L=run.log", "P=1/1"}, "E100 ログイン情報がありません。", true, "E100 "},
      {"login without slash",
       {"L=run.log", "U=1", "P=1/1"},
       "E100 ログイン情報がありません。",
       true,
       ""},
      {"password in another case",
       {"L=run.log", "U=1/SECRET", "P=1/1"},
       "E101 パスワードが間違っています。",
       true,
       ""},
      {"forecasting right only",
       {"L=run.log", "U=2/view", "P=1/1"},
       "E102 ユーザ権限がありません。",
       true,
       ""},
      {"no such operator",
       {"L=run.log", "U=9/x", "P=1/1"},
       "E103 ユーザIDが間違っています。",
       true,
       ""},
      {"deleted operator",
       {"L=run.log", "U=3/gone", "P=1/1"},
       "E103 ユーザIDが間違っています。",
       true,
       ""},
      {"operator no number",
       {"L=run.log", "U=1 or 1=1/secret", "P=1/1"},
       "E103 ユーザIDが間違っています。",
       true,
       ""},
      {"no case",
       {"L=run.log", "U=1/secret"},
       "E200 プロジェクトケース情報がありません。",
       true,
       ""},
      {"case without slash",
       {"L=run.log", "U=1/secret", "P=1"},
       "E200 プロジェクトケース情報がありません。",
       true,
       ""},
      {"no such case",
       {"L=run.log", "U=1/secret", "P=1/9"},
       "E201 プロジェクトID=1 ケースID＝9が見つかりません。",
       true,
       ""},
      {"case no number",
       {"L=run.log", "U=1/secret", "P=1;delete from Proj/1"},
       "E201 プロジェクトID=1;delete from Proj ケースID＝1が見つかりません。",
       true,
       ""},
      {"T rate no number",
       {"L=run.log", "U=1/secret", "P=1/1", "T=1/fast"},
       "E604 ",
       true,
       "E604 "},
      {"T without slash", {"L=run.log", "U=1/secret", "P=1/1", "T=1"}, "E604 ", true, "E604 "},
      {"A rate no number", {"L=run.log", "U=1/secret", "P=1/1", "A=quick"}, "E604 ", true, "E604 "},
      {"missing learning file",
       {"L=run.log", "U=1/secret", "P=1/1", "R=missing.csv"},
       "E401 CSVファイルがありません。",
       true,
       "E401 "},
      {"no inputs for the data ID",
       {"L=run.log", "U=1/secret", "P=1/1", "V=50/2"},
       "E901 ",
       true,
       "E901 "},
      {"no original data settings",
       {"L=run.log", "U=1/secret", "P=1/1", "D=day.csv"},
       "E507 ",
       true,
       "E507 "},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(line.name);
    exec("update Proj set cmdexe = null");
    exec("delete from NNR");
    QFile::remove(root_->file("run.log"));
    const Finished f = root_->run(line.args);
    const QStringList log = root_->log();
    if (line.error.isEmpty()) {
      EXPECT_EQ(f.code, 0) << f.err.toStdString();
      EXPECT_EQ(f.err, "");  // nothing from Qt either
      ASSERT_FALSE(log.isEmpty());
      EXPECT_TRUE(
          log.last().endsWith(line.args.last().startsWith("V") ? " Talvo Ai P(1,2,3,9) 終了" : ok))
          << log.last().toStdString();
    } else {
      EXPECT_EQ(f.code, 1);
      EXPECT_TRUE(f.lastErrLine().contains(line.error)) << f.err.toStdString();
      if (line.logged) {
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().contains(line.error)) << log.last().toStdString();
      } else {
        EXPECT_TRUE(log.isEmpty());
        EXPECT_TRUE(QDir(root_->path()).entryList({"*.log"}, QDir::Files).isEmpty());
      }
    }
    if (line.cmdexe.isEmpty())
      EXPECT_TRUE(cmdexe().toString().isEmpty()) << cmdexe().toString().toStdString();
    else
      EXPECT_TRUE(cmdexe().toString().startsWith(line.cmdexe)) << cmdexe().toString().toStdString();
    EXPECT_EQ(scalar("select count(*) from Proj").toInt(), 1);
  }
  // Every group learned; V=120 forecast data ID 0 of each.
  EXPECT_EQ(scalar("select count(distinct InGroupID) from NNW").toInt(), 3);
  exec("delete from NNR");
  ASSERT_EQ(root_->run({"L=run.log", "U=1/secret", "P=1/1", "V=120"}).code, 0);
  EXPECT_EQ(scalar("select count(*) from NNR where DataID = 0").toInt(), 3);
  EXPECT_EQ(scalar("select count(*) from NNR").toInt(), 3);
}

// Command lines that ask for something the runner cannot do end with an error before the step
// changes anything: the learned weights and the stored forecast stay as they were, no file is
// written.
TEST_P(RunnerProcessTest, WhatCannotBeDoneIsAnErrorAndChangesNothing) {
  // Case 2/1 has a project without learning data.
  run("insert into Proj (ProjectID, CaseID, ProjectName, CaseName, InputNode, HLayer, H1node, "
      "OutputNode, LearnRatio, LearnLoop, Wini, GroupIDstep, Batchsize) values "
      "(2, 1, 'empty', 'base', 2, 1, 4, 1, 0.5, 30, 0.5, 1, 20)");
  ASSERT_EQ(root_->run({"L=run.log", "U=1/secret", "P=1/1", "N", "V=5/2"}).code, 0);
  const QString weights =
      "select InGroupID, HLayerID, NodeID, InRange, W1 from NNW order by 1, 2, 3, 4";
  const QString results = "select GroupID, DataID, Range, Z1 from NNR order by 1, 2, 3";
  const auto learned = rows(weights);
  const auto forecast = rows(results);
  ASSERT_EQ(forecast.size(), 6u);
  QFile file(root_->file("afile"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();

  struct Refused {
    const char* name;
    QStringList args;
    QString error;  // in the last line on stderr and, when logged, of the log
    bool logged;
    int project;     // whose cmdexe
    QString cmdexe;  // how it begins; empty: untouched
    QString change;  // a statement run before the line
  };
  const QString log = "L=run.log", login = "U=1/secret", case1 = "P=1/1";
  QStringList tooMany{log, login, case1};
  while (tooMany.size() < 21) tooMany << "N";
  const Refused lines[] = {
      {"N without learning data",
       {log, login, "P=2/1", "N"},
       "E605 プロジェクトID=2の学習データがありません。",
       true,
       2,
       "E605 ",
       ""},
      {"A without learning data",
       {log, login, "P=2/1", "A=0.5"},
       "E605 プロジェクトID=2の学習データがありません。",
       true,
       2,
       "E605 ",
       ""},
      {"V for no data ID",
       {log, login, case1, "V=5/0"},
       "E604 V=データID/周期数 の周期数は1以上です。",
       true,
       1,
       "E604 ",
       ""},
      {"V for fewer than none",
       {log, login, case1, "V=5/-3"},
       "E604 V=データID/周期数 の周期数は1以上です。",
       true,
       1,
       "E604 ",
       ""},
      {"V data ID no number",
       {log, login, case1, "V=abc/3"},
       "E604 V=データID/周期数 のデータIDが数値ではありません。(V=abc/3)",
       true,
       1,
       "E604 ",
       ""},
      {"V count no number",
       {log, login, case1, "V=5/two"},
       "E604 V=データID/周期数 の周期数が整数ではありません。(V=5/two)",
       true,
       1,
       "E604 ",
       ""},
      {"a digit zero for O",
       {log, login, case1, "N", "V=5/2", "0=f.csv"},
       "E104 不明なパラメータです。(0=f.csv)",
       true,
       1,
       "",
       ""},
      {"more words than are kept", tooMany, "E105 パラメータが多すぎます。(21個、20個まで)", true,
       1, "", ""},
      {"an unknown letter first",
       {"Q=1", log, login, case1, "N"},
       "E104 不明なパラメータです。(Q=1)",
       true,
       1,
       "",
       ""},
      {"an unknown letter without a log",
       {"Q=1", login, case1},
       "E104 不明なパラメータです。(Q=1)",
       false,
       1,
       "",
       ""},
      {"the log where a file is",
       {"L=afile/run.log", login, case1, "N"},
       "E301 ログファイルに書き込めません: " + root_->file("afile/run.log") + " (",
       false,
       1,
       "",
       ""},
      {"the case's hidden layer widened after learning",
       {log, login, case1, "V=5/1", "O=f.csv"},
       "E905 プロジェクトID=1 Caseid=1 GroupID=1の学習係数が現在のネットワーク(入力2 中間5 "
       "出力1)と合いません。学習し直してください。",
       true,
       1,
       "E905 ",
       "update Proj set H1node = 5 where ProjectID = 1"},
      {"an output added after learning",
       {log, login, case1, "V=5/1"},
       "E905 プロジェクトID=1 Caseid=1 GroupID=1の学習係数が現在のネットワーク(入力2 中間4 "
       "出力2)と合いません。学習し直してください。",
       true,
       1,
       "E905 ",
       "update Proj set OutputNode = 2 where ProjectID = 1"},
  };
  for (const Refused& line : lines) {
    SCOPED_TRACE(line.name);
    exec("update Proj set cmdexe = null");
    exec("update Proj set H1node = 4, OutputNode = 1 where ProjectID = 1");
    if (!line.change.isEmpty()) exec(line.change);
    QFile::remove(root_->file("run.log"));
    const Finished f = root_->run(line.args);
    EXPECT_EQ(f.code, 1);
    EXPECT_TRUE(f.lastErrLine().contains(line.error)) << f.err.toStdString();
    const QStringList written = root_->log();
    if (line.logged) {
      ASSERT_FALSE(written.isEmpty());
      EXPECT_TRUE(written.last().contains(line.error)) << written.last().toStdString();
    } else {
      EXPECT_TRUE(written.isEmpty());
    }
    const QString status = cmdexe(line.project).toString();
    EXPECT_TRUE(line.cmdexe.isEmpty() ? status.isEmpty() : status.startsWith(line.cmdexe))
        << status.toStdString();
    EXPECT_EQ(rows(weights), learned);
    EXPECT_EQ(rows(results), forecast);
    EXPECT_FALSE(QFile::exists(root_->file("f.csv")));
  }

  // A count past the last data ID (19) forecasts the data IDs that exist and says so.
  exec("update Proj set H1node = 4, OutputNode = 1 where ProjectID = 1");
  const Finished f = root_->run({log, login, case1, "V=15/20", "O=f.csv"});
  ASSERT_EQ(f.code, 0) << f.err.toStdString();
  const QStringList written = root_->log();
  ASSERT_GE(written.size(), 3);
  EXPECT_TRUE(written[written.size() - 3].endsWith(
      " 予測 Dataid=15から20周期の指定のうち5周期を予測しました。入力データのないDataidは予測して"
      "いません。"))
      << written[written.size() - 3].toStdString();
  // The yardstick counts what was forecast: five data IDs of three groups.
  EXPECT_TRUE(written[written.size() - 2].endsWith(" (15点)"))
      << written[written.size() - 2].toStdString();
  EXPECT_EQ(scalar("select count(*) from NNR").toInt(), 5 * 3);
  EXPECT_EQ(scalar("select max(DataID) from NNR").toInt(), 19);
  QFile csv(root_->file("f.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromLatin1(csv.readAll()).split("\r\n", Qt::SkipEmptyParts).size(), 1 + 5 * 3);
}

TEST_P(RunnerProcessTest, TheSecondOfTwoLearningFilesReplacesTheFirst) {
  auto write = [this](const QString& name, int firstId, int group) {
    QFile f(root_->file(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("DATAID,GROUPID,X1,X2,Z1\n");
    for (int d = firstId; d < firstId + 5; ++d)
      f.write(QString("%1,%2,0.%3,0.5,0.4\n").arg(d).arg(group).arg(d % 10).toUtf8());
  };
  write("a.csv", 1, 1);
  write("b.csv", 100, 7);
  const Finished f = root_->run({"L=run.log", "U=1/secret", "P=1/1", "R=a.csv", "R=b.csv"});
  ASSERT_EQ(f.code, 0) << f.err.toStdString();
  EXPECT_TRUE(root_->log().last().endsWith(" Talvo Ai P(1,2,3,4) 終了"));
  EXPECT_EQ(scalar("select count(*) from NNI where ProjectID = 1").toInt(), 5);
  EXPECT_EQ(scalar("select min(DataID) from NNI where ProjectID = 1").toInt(), 100);
  EXPECT_EQ(scalar("select min(GroupID) from NNO where ProjectID = 1").toInt(), 7);
}

// A learning file that cannot replace the project's data fails the run - status 1, the code on
// standard error, in the log and in cmdexe - and the project keeps the data it had.
TEST_P(RunnerProcessTest, ABadLearningFileFailsTheRunAndKeepsTheData) {
  struct Bad {
    const char* name;
    QByteArray content;
    const char* code;
  };
  const Bad files[] = {
      {"short line", "DATAID,GROUPID,X1,X2,Z1\n1,1,0.1,0.2,0.3\n2,1,0.4\n", "E402 "},
      {"header only", "DATAID,GROUPID,X1,X2,Z1\r\n", "E407 "},
      {"every sample refused", "DATAID,GROUPID,X1,X2,Z1\nx,1,0.1,0.2,0.3\n", "E407 "},
      {"no output column", "DATAID,GROUPID,X1,X2\n1,1,0.1,0.2\n", "E410 "},
  };
  const auto state = [this] {
    auto all = rows(
        "select GroupID, DataID, Range, X1, X2 from NNI where ProjectID = 1 order by "
        "GroupID, DataID, Range");
    for (auto& r : rows("select GroupID, DataID, Range, Z1 from NNO where ProjectID = 1 order by "
                        "GroupID, DataID, Range"))
      all.push_back(r);
    for (auto& r : rows("select Inputno, Outputno from Proj")) all.push_back(r);
    return all;
  };
  const auto before = state();
  ASSERT_EQ(before.size(), 121u);
  for (const Bad& bad : files) {
    SCOPED_TRACE(bad.name);
    QFile f(root_->file("bad.csv"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bad.content);
    f.close();
    const Finished run = root_->run({"L=run.log", "U=1/secret", "P=1/1", "R=bad.csv"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.lastErrLine().contains(bad.code)) << run.err.toStdString();
    EXPECT_TRUE(root_->log().last().contains(bad.code)) << root_->log().last().toStdString();
    EXPECT_TRUE(cmdexe().toString().startsWith(bad.code)) << cmdexe().toString().toStdString();
    EXPECT_EQ(state(), before);
  }
}

// A second start on a data folder in use: the window ends silently as it always has; the
// unattended run fails, so that cron does not count it as done, and says why on standard error
// and in its log.
TEST_P(RunnerProcessTest, ASecondCopyOnAFolderInUse) {
  // A window program of the same data folder holds the lock.
  const QByteArray lockFile = QFile::encodeName(root_->dataDir() + "/TALVOAI.lock");
  const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const Finished cmd = root_->run({"L=run.log", "U=1/secret", "P=1/1", "N"});
  const Finished window = root_->run({}, "talvoaitool");
  // A log that is no regular file is left alone, and nothing is made in its place.
  const Finished fifo = [&] {
    const QByteArray name = QFile::encodeName(root_->file("pipe.log"));
    EXPECT_EQ(::mkfifo(name.constData(), 0600), 0);
    return root_->run({"L=pipe.log", "U=1/secret", "P=1/1", "N"});
  }();
  // A log named after the database the running copy uses gets no line appended.
  const QString dbFile =
      isPostgres() ? QString()
                   : QDir(db_->settings().dataDir).absoluteFilePath(db_->settings().server.mid(7));
  const qint64 dbSize = QFileInfo(dbFile).size();
  const Finished onDatabase =
      isPostgres() ? Finished{1, {}, {}} : root_->run({"L=" + dbFile, "U=1/secret", "P=1/1", "N"});
  ::close(fd);
  EXPECT_EQ(onDatabase.code, 1);
  if (!isPostgres()) {
    EXPECT_EQ(QFileInfo(dbFile).size(), dbSize);
  }

  EXPECT_EQ(cmd.code, 1);
  EXPECT_EQ(cmd.out, "");
  EXPECT_EQ(cmd.err, "another copy is running in this data folder\n");
  const QStringList log = root_->log();
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(QRegularExpression("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d another copy is "
                                 "running in this data folder$")
                  .match(log[0])
                  .hasMatch())
      << log[0].toStdString();

  EXPECT_EQ(window.code, 0);
  EXPECT_EQ(window.out + window.err, "");

  EXPECT_EQ(fifo.code, 1);
  EXPECT_EQ(fifo.err, "another copy is running in this data folder\n");
  EXPECT_FALSE(QFileInfo(root_->file("pipe.log")).isFile());

  // Nothing of the run took place.
  EXPECT_FALSE(QFile::exists(root_->dataDir() + "/TalvoAItoollog.txt"));
  EXPECT_TRUE(cmdexe().toString().isEmpty());
  EXPECT_EQ(scalar("select count(*) from NNW").toInt(), 0);
}

// A database the runner cannot reach ends the run before the first step with an error line -
// time, code, the server and database named, the cause - in the log and on standard error,
// and exit status 1. The password is never written.
TEST_P(RunnerProcessTest, ADatabaseThatCannotBeReachedIsAnErrorLine) {
  struct Unreachable {
    const char* name;
    db::ConnectionSettings settings;
    QString cause;  // in the line (lower case), empty: not checked
  };
  const db::ConnectionSettings good = db_->settings();
  std::vector<Unreachable> rows;
  // Nothing listens on port 1: the connection is refused.
  rows.push_back({"a refused server",
                  {"postgresql://127.0.0.1:1", "talvo", "talvo", "secret-pw", good.dataDir},
                  "refused"});
  if (isPostgres()) {
    db::ConnectionSettings s = good;
    s.database = "talvo_no_such_database";
    rows.push_back({"a database that does not exist", s, "talvo_no_such_database"});
    s = good;
    s.password = "secret-pw";
    rows.push_back({"a wrong password", s, "password"});
  } else {
    QFile f(root_->file("notes.sqlite3"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, 'x'));
    f.close();
    db::ConnectionSettings s = good;
    s.server = "sqlite:" + root_->file("notes.sqlite3");
    rows.push_back({"a file that is no database", s, ""});
  }
  const QRegularExpression line(
      "^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d E106 "
      "データベースに接続できません。\\(SERVER=(.+) "
      "DBNAME=([^:]*): (.+)\\)$");
  for (const Unreachable& row : rows) {
    SCOPED_TRACE(row.name);
    QFile::remove(root_->file("run.log"));
    QFile::remove(root_->dataDir() + "/TalvoAItoollog.txt");
    root_->configure(row.settings);
    const Finished f = root_->run({"L=run.log", "U=1/secret", "P=1/1", "N", "V=5/1"});
    EXPECT_EQ(f.code, 1);
    const QRegularExpressionMatch m = line.match(f.lastErrLine());
    ASSERT_TRUE(m.hasMatch()) << f.err.toStdString();
    EXPECT_EQ(m.captured(2), row.settings.database);
    if (!row.cause.isEmpty()) {
      EXPECT_TRUE(m.captured(3).toLower().contains(row.cause)) << m.captured(3).toStdString();
    }
    EXPECT_FALSE(f.err.contains("secret-pw"));
    // The start line, the command line and the error line.
    const QStringList log = root_->log();
    ASSERT_EQ(log.size(), 3) << log.join("\n").toStdString();
    EXPECT_TRUE(log[0].endsWith(" コマンドライン開始"));
    EXPECT_TRUE(log[1].contains(" L=run.log U=1/secret P=1/1 N V=5/1 "));
    EXPECT_EQ(log[2], f.lastErrLine());
    QFile errlog(root_->dataDir() + "/TalvoAItoollog.txt");
    ASSERT_TRUE(errlog.open(QIODevice::ReadOnly));
    EXPECT_TRUE(errlog.readAll().contains("TalvoAI connection error!"));
  }
  // Nothing reached the test's database.
  root_->configure(good);
  EXPECT_TRUE(cmdexe().toString().isEmpty());
  EXPECT_EQ(scalar("select count(*) from NNW").toInt(), 0);
  EXPECT_EQ(scalar("select count(*) from NNR").toInt(), 0);
}

// A mistyped embedded database never becomes a new one: a missing folder or file is a
// connection error that names it, an empty database says how to prepare it, and nothing is made.
TEST_P(RunnerProcessTest, AMistypedEmbeddedDatabaseIsAnErrorAndMakesNone) {
  if (isPostgres()) GTEST_SKIP() << "the embedded database";
  const db::ConnectionSettings good = db_->settings();
  db::ConnectionSettings empty = good;
  empty.server = "sqlite:" + root_->file("empty.sqlite3");
  empty.createIfMissing = true;
  db::Connection().open(empty);
  const struct {
    const char* name;
    QString path;
    QString line;  // a part of the error line
  } rows[] = {
      {"a folder that does not exist", root_->file("no/such/dir/x.sqlite3"),
       "E106 データベースが設定されていません。設定ファイル "},
      {"a file that does not exist", root_->file("typo.sqlite3"), "tlvprepare --create"},
      {"a database without the base tables", root_->file("empty.sqlite3"), "E106 "},
      {"the same, told how to prepare it", root_->file("empty.sqlite3"), "tlvprepare --create"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    db::ConnectionSettings s = good;
    s.server = "sqlite:" + row.path;
    root_->configure(s);
    const Finished f = root_->run({"L=run.log", "U=1/secret", "P=1/1", "N"});
    EXPECT_EQ(f.code, 1);
    EXPECT_TRUE(f.lastErrLine().contains(row.line)) << f.err.toStdString();
    EXPECT_TRUE(f.lastErrLine().contains(row.path) || f.lastErrLine().contains("Proj"))
        << f.err.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(root_->file("no")));
  EXPECT_FALSE(QFileInfo::exists(root_->file("typo.sqlite3")));
  db::Connection c;
  c.open(empty);
  db::Query q(c);
  q.setSql("select count(*) as n from sys.tables");
  q.open();
  EXPECT_EQ(q.asInteger("n"), 0) << "the upgrade dressed the empty database up";
}

// A file word that names the open database or one of its side files is refused before any
// step: reading it would drop the program's locks on the database, writing it would destroy it.
TEST_P(RunnerProcessTest, AFileWordNamingTheDatabaseIsRefused) {
  if (isPostgres()) GTEST_SKIP() << "the embedded database";
  const QString dbFile =
      QDir(db_->settings().dataDir).absoluteFilePath(db_->settings().server.mid(7));
  ASSERT_TRUE(QFile::link(dbFile, root_->file("link.sqlite3")));
  const struct {
    const char* name;
    QStringList words;
    const char* code;
  } rows[] = {
      {"log", {"L=" + dbFile, "U=1/secret", "P=1/1", "N"}, "E301 "},
      {"forecast CSV", {"L=run.log", "U=1/secret", "P=1/1", "V=5/1", "O=" + dbFile}, "EA03 "},
      {"forecast CSV through a link",
       {"L=run.log", "U=1/secret", "P=1/1", "V=5/1", "O=" + root_->file("link.sqlite3")},
       "EA03 "},
      {"learning file", {"L=run.log", "U=1/secret", "P=1/1", "R=" + dbFile, "N"}, "E408 "},
      {"original data", {"L=run.log", "U=1/secret", "P=1/1", "D=" + dbFile + "-wal"}, "E507 "},
      {"settings file", {"L=run.log", "U=1/secret", "P=1/1", "I=" + dbFile}, "E202 "},
      {"interface file", {"L=run.log", "U=1/secret", "P=1/1", "S=" + dbFile + "-shm"}, "E508 "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Finished f = root_->run(row.words);
    EXPECT_EQ(f.code, 1);
    EXPECT_TRUE(f.lastErrLine().contains(row.code)) << f.err.toStdString();
    // Still the database, with nothing learned.
    EXPECT_EQ(scalar("select count(*) from Proj").toInt(), 1);
    EXPECT_EQ(scalar("select count(*) from NNW").toInt(), 0);
  }
  EXPECT_TRUE(QFileInfo(root_->file("link.sqlite3")).isSymLink());
}

// The demand at each time of the generated file.
std::map<QDateTime, double> readDemand(const QString& path) {
  std::map<QDateTime, double> demand;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return demand;
  f.readLine();
  while (!f.atEnd()) {
    const QStringList fields = QString::fromUtf8(f.readLine()).trimmed().split(',');
    if (fields.size() == 3)
      demand[QDateTime::fromString(fields[0], "yyyy/MM/dd HH:mm:ss")] = fields[1].toDouble();
  }
  return demand;
}

// Load, convert, learn every group with the adjustment, forecast the held-out week, write the
// CSV: one unattended run. Fixed initial weights make the run the same every time, so the
// comparison below is no matter of luck.
TEST_P(RunnerProcessTest, TheWholeDayChainBeatsTheSeasonalNaiveForecast) {
  createExampleProject();
  generate("day.csv");
  const Finished f = root_->run(
      {"L=run.log", "U=1/secret", "P=2/1", "D=day.csv", "C", "A=0.5", "V=43/7", "O=forecast.csv"});
  ASSERT_EQ(f.code, 0) << f.err.toStdString() << root_->log().join("\n").toStdString();
  EXPECT_EQ(f.err, "");
  EXPECT_TRUE(root_->log().last().endsWith(" Talvo Ai P(1,2,3,5,7,9,10,11) 終了"));
  EXPECT_TRUE(cmdexe(2).toString().startsWith("OK "));

  QFile csv(root_->file("forecast.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QStringList rows = QString::fromLatin1(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 1 + 7 * 8);
  EXPECT_EQ(rows[0], "dataid,groupid,Z1,R1");

  // Data ID 1 is the first day, GroupID g its hour 3g.
  const std::map<QDateTime, double> demand = readDemand(root_->file("day.csv"));
  const QDateTime first(QDate(2024, 1, 1), QTime(0, 0));
  double forecastError = 0, naiveError = 0;
  QSet<QString> seen;
  for (qsizetype i = 1; i < rows.size(); ++i) {
    const QStringList v = rows[i].split(',');
    ASSERT_EQ(v.size(), 4) << rows[i].toStdString();
    const int dataId = v[0].toInt(), group = v[1].toInt();
    ASSERT_TRUE(dataId >= 43 && dataId <= 49 && group >= 0 && group <= 7) << rows[i].toStdString();
    seen.insert(v[0] + "/" + v[1]);
    const QDateTime t = first.addDays(dataId - 1).addSecs(3 * 3600 * group);
    ASSERT_TRUE(demand.contains(t) && demand.contains(t.addDays(-7)));
    EXPECT_NEAR(v[3].toDouble(), demand.at(t), 0.05) << rows[i].toStdString();
    forecastError += std::abs(v[2].toDouble() - demand.at(t));
    naiveError += std::abs(demand.at(t.addDays(-7)) - demand.at(t));
  }
  EXPECT_EQ(seen.size(), 7 * 8);
  // The log's yardstick is the same comparison in the file's units, four digits.
  QString yardstick;
  for (const QString& line : root_->log())
    if (line.contains(" 予測精度(元の単位) Z1: 予測 MAE=")) yardstick = line;
  const QString mae = QStringLiteral("予測 MAE=");
  const qsizetype at = yardstick.indexOf(mae) + mae.size();
  EXPECT_NEAR(yardstick.mid(at, yardstick.indexOf(' ', at) - at).toDouble(), forecastError / 56,
              1e-3 * forecastError / 56)
      << yardstick.toStdString();
  EXPECT_TRUE(yardstick.contains("MAPE=")) << yardstick.toStdString();
  // The week before says nothing of this week's weather; the network has the temperatures.
  EXPECT_LT(forecastError, 0.6 * naiveError)
      << "forecast " << forecastError / 56 << " seasonal naive " << naiveError / 56;
}

// Day files as they arrive broken: D= loads what can be loaded (a missing value stays missing)
// and refuses, with E507 and exit status 1, a file that would replace the data with nothing or
// lacks what the project's settings use; a refused file changes neither NNORG nor NNORGSET.
TEST_P(RunnerProcessTest, BrokenDayFilesThroughD) {
  createExampleProject();
  generate("day.csv");
  ASSERT_EQ(root_->run({"L=run.log", "U=1/secret", "P=2/1", "D=day.csv"}).code, 0);
  QFile day(root_->file("day.csv"));
  ASSERT_TRUE(day.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = day.readAll().split('\n');
  QByteArray shortRecords = lines[0] + "\n";
  for (qsizetype i = 1; i < lines.size(); ++i)
    shortRecords += (i % 10 == 0 ? lines[i].left(lines[i].lastIndexOf(',')) : lines[i]) + "\n";
  QByteArray extraItem = "Time,Demand,Temp,Load2\n";
  for (qsizetype i = 1; i < lines.size(); ++i)
    if (!lines[i].trimmed().isEmpty()) extraItem += lines[i].trimmed() + ",1\n";
  const struct {
    const char* name;
    QByteArray bytes;
    bool loads;
  } files[] = {
      {"short records", shortRecords, true},
      {"header only", "Time,Demand,Temp\n", false},
      {"garbage dates", "Time,Demand,Temp\nmonday,500,7\ntuesday,510,8\n", false},
      {"mapped item missing", "Time,Demand\n2024/03/01 00:00:00,500\n", false},
      // Once split at its blank into two names, every value moved under the next item's name.
      {"a name with a blank", "Time,Grid Total,Temp\n2024/03/01 00:00:00,500,7\n", false},
      {"no text", QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + lines[1], false},
      {"extra item", extraItem, true},  // last: what is loaded below
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    QFile out(root_->file("broken.csv"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(f.bytes);
    out.close();
    const auto nnorg = rows("select count(*), sum(Demand), min(Time) from NNORG");
    const auto settings = rows("select * from NNORGSET order by ProjectID");
    const Finished r = root_->run({"L=run.log", "U=1/secret", "P=2/1", "D=broken.csv", "C"});
    if (f.loads) {
      ASSERT_EQ(r.code, 0) << r.err.toStdString() << root_->log().join("\n").toStdString();
      // The stored interval and cycle stay; only the file, its items and range are new.
      EXPECT_EQ(scalar("select datacycle from NNORGSET where ProjectID = 2").toInt(), 3);
      EXPECT_EQ(scalar("select datacycleunit from NNORGSET where ProjectID = 2").toInt(), 3);
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(r.lastErrLine().contains(" E507 ")) << r.err.toStdString();
      EXPECT_TRUE(root_->log().last().contains("E507 ")) << root_->log().last().toStdString();
      EXPECT_TRUE(cmdexe(2).toString().startsWith("E507 ")) << cmdexe(2).toString().toStdString();
      EXPECT_EQ(rows("select count(*), sum(Demand), min(Time) from NNORG"), nnorg);
      EXPECT_EQ(rows("select * from NNORGSET order by ProjectID"), settings);
    }
  }
  EXPECT_EQ(scalar("select count(*) from NNORG where Load2 is null").toInt(), 0);
  // The short records' missing temperatures were NULL, never the demand beside them.
  ASSERT_EQ(root_->run({"L=run.log", "U=1/secret", "P=2/1", "D=broken.csv"}).code, 0);
  QFile back(root_->file("broken.csv"));
  ASSERT_TRUE(back.open(QIODevice::WriteOnly));
  back.write(shortRecords);
  back.close();
  ASSERT_EQ(root_->run({"L=run.log", "U=1/secret", "P=2/1", "D=broken.csv", "C"}).code, 0);
  EXPECT_GT(scalar("select count(*) from NNORG where Temp is null").toInt(), 30);
  EXPECT_EQ(scalar("select count(*) from NNORG where Temp = Demand").toInt(), 0);
}

// A log or a CSV named by a device is written to as it is: /dev/null takes both, /dev/full
// refuses the CSV with EA03 and exit status 1. Neither is ever replaced by a file.
TEST_P(RunnerProcessTest, OutputToADeviceIsWrittenToTheDevice) {
  const auto isCharDevice = [](const char* path) {
    return QFileInfo(path).exists() && !QFileInfo(path).isFile() && !QFileInfo(path).isDir();
  };
  ASSERT_EQ(root_->run({"L=run.log", "U=1/secret", "P=1/1", "N"}).code, 0);
  const QStringList devices = QDir("/dev").entryList(QDir::AllEntries | QDir::System);
  const struct {
    const char* name;
    QStringList args;
    int code;
    QString error;  // on stderr; empty: success
  } lines[] = {
      {"log and csv to /dev/null",
       {"L=/dev/null", "U=1/secret", "P=1/1", "V=5/1", "O=/dev/null"},
       0,
       ""},
      {"csv to a full device",
       {"L=run.log", "U=1/secret", "P=1/1", "V=5/1", "O=/dev/full"},
       1,
       "EA03 ファイルに書き込めません: /dev/full "},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line.name);
    const Finished f = root_->run(line.args);
    EXPECT_EQ(f.code, line.code) << f.err.toStdString();
    if (line.error.isEmpty()) {
      EXPECT_EQ(f.err, "");
    } else {
      EXPECT_TRUE(f.lastErrLine().contains(line.error)) << f.err.toStdString();
      EXPECT_TRUE(root_->log().last().contains(line.error));
      EXPECT_TRUE(cmdexe().toString().startsWith("EA03 "));
    }
    EXPECT_TRUE(isCharDevice("/dev/null"));
    EXPECT_TRUE(isCharDevice("/dev/full"));
    EXPECT_EQ(QDir("/dev").entryList(QDir::AllEntries | QDir::System), devices);
  }
}

// Two machines, each with its own data folder, learn different groups of one project on one
// PostgreSQL server at the same time.
TEST_P(RunnerProcessTest, TwoRunnersShareTheGroupsOfOneProject) {
  if (!isPostgres()) GTEST_SKIP() << "the shared server of a team is PostgreSQL";
  createExampleProject();
  generate("day.csv");
  exec("update Proj set LearnLoop = 150 where ProjectID = 2");
  const Finished prepared = root_->run({"L=run.log", "U=1/secret", "P=2/1", "D=day.csv", "C"});
  ASSERT_EQ(prepared.code, 0) << prepared.err.toStdString();

  DataRoot even(db_->settings()), odd(db_->settings());
  QProcess* a =
      even.start({"L=run.log", "U=1/secret", "P=2/1", "T=0/0.5", "T=2/0.5", "T=4/0.5", "T=6/0.5"});
  QProcess* b =
      odd.start({"L=run.log", "U=1/secret", "P=2/1", "T=1/0.5", "T=3/0.5", "T=5/0.5", "T=7/0.5"});
  const Finished fa = DataRoot::wait(a), fb = DataRoot::wait(b);
  ASSERT_EQ(fa.code, 0) << fa.err.toStdString() << even.log().join("\n").toStdString();
  ASSERT_EQ(fb.code, 0) << fb.err.toStdString() << odd.log().join("\n").toStdString();
  EXPECT_TRUE(even.log().last().endsWith(" Talvo Ai P(1,2,3,6) 終了"));
  EXPECT_TRUE(odd.log().last().endsWith(" Talvo Ai P(1,2,3,6) 終了"));

  // Every group has its whole set of weights: 4 inputs to 6 hidden nodes, 6 to 1 output.
  const auto counts = rows(
      "select InGroupID, count(*) from NNW where ProjectID = 2 group by InGroupID order by "
      "InGroupID");
  ASSERT_EQ(counts.size(), 8u);
  for (size_t g = 0; g < counts.size(); ++g) {
    EXPECT_EQ(counts[g][0].toInt(), static_cast<int>(g));
    EXPECT_EQ(counts[g][1].toInt(), 6);  // one block of ten sources per hidden node
  }
  for (const char* table : {"NNC", "NNV", "NND"})
    EXPECT_EQ(
        scalar(QString("select count(distinct InGroupID) from %1 where ProjectID = 2").arg(table))
            .toInt(),
        8)
        << table;
  // Nothing of the learning data was lost, and every group forecasts.
  EXPECT_EQ(scalar("select count(*) from NNI where ProjectID = 2").toInt(), 42 * 8);
  const Finished forecast =
      root_->run({"L=run.log", "U=1/secret", "P=2/1", "V=43/7", "O=forecast.csv"});
  ASSERT_EQ(forecast.code, 0) << forecast.err.toStdString();
  EXPECT_EQ(scalar("select count(*) from NNR where ProjectID = 2").toInt(), 7 * 8);
}

TEST_P(RunnerProcessTest, RunnersShareTheGroupsThroughTheServerAndOneKilledLosesNothing) {
  createExampleProject();
  if (!isPostgres()) {
    const Finished f = root_->run({"L=run.log", "U=1/secret", "P=2/1", "N=SHARED/nightly"});
    EXPECT_EQ(f.code, 1);
    EXPECT_TRUE(f.lastErrLine().contains("E606 共有学習はPostgreSQLのデータベースでのみ使えます"))
        << f.err.toStdString();
    EXPECT_TRUE(cmdexe(2).toString().startsWith("E606 ")) << cmdexe(2).toString().toStdString();
    return;
  }
  const Finished prepared =
      root_->run({"L=run.log", "U=1/secret", "P=2/1",
                  QStringLiteral("D=" TALVO_SOURCE_DIR "/examples/demand.csv"), "C"});
  ASSERT_EQ(prepared.code, 0) << prepared.err.toStdString();
  ASSERT_EQ(scalar("select count(distinct GroupID) from NNI where ProjectID = 2").toInt(), 24);
  // Random initial values per group (drawn from the clock: the single runner's stay for the
  // shared run), long enough a group that a kill falls in one.
  exec(
      "update Proj set LearnLoop = 3000, Batchsize = 5, WeiRandom = 2, Grpset = 1 where ProjectID "
      "= 2");

  const Finished alone = root_->run({"L=run.log", "U=1/secret", "P=2/1", "N"});
  ASSERT_EQ(alone.code, 0) << alone.err.toStdString();
  const std::vector<QStringList> single = storedWeights();
  ASSERT_FALSE(single.empty());
  // The random initial values the single runner drew stay; the learned weights go.
  for (const char* table : {"NNW", "NNC", "NNV", "NND"})
    exec(QString("delete %1 where ProjectID = 2").arg(table));

  // Three machines, one worker each; the first is killed in the middle of a group.
  struct Running {
    QProcess* p = nullptr;
    ~Running() {
      if (!p) return;
      p->kill();
      DataRoot::wait(p);
    }
    Finished wait() { return DataRoot::wait(std::exchange(p, nullptr)); }
  };
  std::vector<std::unique_ptr<DataRoot>> machines;
  std::vector<Running> runners(3);
  for (int i = 0; i < 3; ++i) {
    machines.push_back(std::make_unique<DataRoot>(db_->settings()));
    QFile ini(machines.back()->dataDir() + "/TalvoAItool.ini");
    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write("WORKERS=1\n");
    ini.close();
    runners[static_cast<size_t>(i)].p =
        machines.back()->start({"L=run.log", "U=1/secret", "P=2/1", "N=SHARED/nightly"});
    ASSERT_TRUE(runners[static_cast<size_t>(i)].p->waitForStarted());
  }
  const QString killed = " pid " + QString::number(runners[0].p->processId());
  auto learnedBy = [this](const QString& runner) {
    if (scalar("select count(*) from sys.tables where name = 'NNSHAREDGRP'").toInt() == 0) return 0;
    return scalar("select count(*) from NNSHAREDGRP where State = 1 and Runner like '%" + runner +
                  "'")
        .toInt();
  };
  QElapsedTimer waited;
  waited.start();
  while (learnedBy(killed) == 0 && waited.elapsed() < 120000) QThread::msleep(20);
  ASSERT_GT(learnedBy(killed), 0);
  QThread::msleep(300);
  ::kill(static_cast<pid_t>(runners[0].p->processId()), SIGKILL);
  EXPECT_EQ(runners[0].wait().code, -1);
  const int learnedByKilled = learnedBy(killed);

  int learnedByOthers = 0;
  for (int i = 1; i < 3; ++i) {
    const Finished f = runners[static_cast<size_t>(i)].wait();
    const QStringList log = machines[static_cast<size_t>(i)]->log();
    ASSERT_EQ(f.code, 0) << f.err.toStdString() << log.join("\n").toStdString();
    const QString counts = log.filter("共有学習 nightly このランナーの学習=").value(0);
    EXPECT_TRUE(counts.endsWith("(全24グループ 学習済=24 失敗=0 未学習=0)"))
        << counts.toStdString();
    learnedByOthers +=
        counts.section('=', 1, 1).section(QString::fromUtf8("グループ"), 0, 0).toInt();
    EXPECT_TRUE(log.last().endsWith(" Talvo Ai P(1,2,3,8) 終了"));
  }
  EXPECT_GT(learnedByOthers, 0);
  EXPECT_EQ(learnedByKilled + learnedByOthers, 24);
  EXPECT_EQ(scalar("select count(*) from NNSHAREDGRP where State = 1").toInt(), 24);
  EXPECT_EQ(scalar("select count(distinct GroupID) from NNSHAREDGRP").toInt(), 24);
  const std::vector<QStringList> shared = storedWeights();
  ASSERT_EQ(shared.size(), single.size());
  for (size_t i = 0; i < shared.size(); ++i)
    if (shared[i] != single[i]) {
      ADD_FAILURE() << "the shared run's weights differ: " << shared[i].join(' ').toStdString()
                    << " against " << single[i].join(' ').toStdString();
      break;
    }

  // A runner started after the end learns nothing, and says so.
  DataRoot late(db_->settings());
  const Finished f = late.run({"L=run.log", "U=1/secret", "P=2/1", "N=SHARED/nightly"});
  ASSERT_EQ(f.code, 0) << f.err.toStdString();
  EXPECT_FALSE(late.log().filter("このランナーの学習=0グループ").isEmpty());
  EXPECT_TRUE(cmdexe(2).toString().startsWith("OK ")) << cmdexe(2).toString().toStdString();
}

// The adjustment per group, shared by two runners: every group's adjusted rate and initial weight
// and its weights as one runner's A leaves them (fixed initial values: the adjustment draws random
// ones from the clock, on one machine too).
TEST_P(RunnerProcessTest, TwoRunnersAdjustingTogetherStoreWhatOneRunnerStores) {
  if (!isPostgres()) GTEST_SKIP() << "shared runs are PostgreSQL's";
  createExampleProject();
  const Finished prepared =
      root_->run({"L=run.log", "U=1/secret", "P=2/1",
                  QStringLiteral("D=" TALVO_SOURCE_DIR "/examples/demand.csv"), "C"});
  ASSERT_EQ(prepared.code, 0) << prepared.err.toStdString();
  exec("update Proj set LearnLoop = 100, WeiRandom = 0 where ProjectID = 2");
  const auto adjusted = [this] {
    std::vector<QStringList> all = storedWeights();
    for (const auto& row : rows("select * from ProjGrp where ProjectID = 2")) {
      QStringList text{"ProjGrp"};
      for (const QVariant& v : row) text << v.toString();
      all.push_back(text);
    }
    std::sort(all.begin(), all.end());
    return all;
  };

  const Finished alone = root_->run({"L=run.log", "U=1/secret", "P=2/1", "A=0.5"});
  ASSERT_EQ(alone.code, 0) << alone.err.toStdString();
  const std::vector<QStringList> single = adjusted();
  ASSERT_EQ(scalar("select count(*) from ProjGrp where ProjectID = 2").toInt(), 24);
  for (const char* table : {"NNW", "NNC", "NNV", "NND", "ProjGrp"})
    exec(QString("delete %1 where ProjectID = 2").arg(table));

  DataRoot first(db_->settings()), second(db_->settings());
  QProcess* a = first.start({"L=run.log", "U=1/secret", "P=2/1", "A=0.5/SHARED/adjusted"});
  QProcess* b = second.start({"L=run.log", "U=1/secret", "P=2/1", "A=0.5/SHARED/adjusted"});
  const Finished fa = DataRoot::wait(a), fb = DataRoot::wait(b);
  ASSERT_EQ(fa.code, 0) << fa.err.toStdString();
  ASSERT_EQ(fb.code, 0) << fb.err.toStdString();
  EXPECT_TRUE(first.log().last().endsWith(" Talvo Ai P(1,2,3,7) 終了"));
  EXPECT_TRUE(adjusted() == single) << "the shared adjustment stored other values";
}

TALVO_INSTANTIATE_BACKENDS(RunnerProcessTest);

}  // namespace
}  // namespace talvo::test

namespace talvo::test {
namespace {

// C on stored settings that would give no learning row - a range without data, a date item that
// holds numbers - ends the run with E504 and exit status 1, and the project keeps its learning
// data and coefficients as the last good conversion left them.
TEST_P(RunnerProcessTest, AConversionOfNoRowsFailsAndKeepsTheData) {
  createExampleProject();
  generate("day.csv");
  const Finished first = root_->run({"L=run.log", "U=1/secret", "P=2/1", "D=day.csv", "C"});
  ASSERT_EQ(first.code, 0) << first.err.toStdString() << root_->log().join("\n").toStdString();
  auto learning = [this] {
    auto all = rows("select * from NNI where ProjectID = 2 order by DataID, GroupID, Range");
    for (const char* sql :
         {"select * from NNO where ProjectID = 2 order by DataID, GroupID, Range",
          "select * from InNormalize where ProjectID = 2 order by CaseID, InRange",
          "select * from OutNormalize where ProjectID = 2 order by CaseID, OutRange"}) {
      const auto part = rows(sql);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  };
  const auto before = learning();
  ASSERT_FALSE(before.empty());
  const struct {
    const char* name;
    QString change;
  } cases[] = {
      {"a range without data",
       "update NNORGSET set Starttime = '2030/01/01 00:00:00', Endtime = '2030/02/01 00:00:00' "
       "where ProjectID = 2"},
      {"a number item as the date item",
       "update NNORGSET set Datefield = 'Demand' where ProjectID = 2"},
  };
  auto stamp = [this](const char* column) {
    return scalar(QString("select %1 from NNORGSET where ProjectID = 2").arg(column))
        .toDateTime()
        .toString("yyyy/MM/dd HH:mm:ss");
  };
  const QString restore = "update NNORGSET set Datefield = 'Time', Starttime = '" +
                          stamp("Starttime") + "', Endtime = '" + stamp("Endtime") +
                          "' where ProjectID = 2";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec(c.change);
    const Finished r = root_->run({"L=run.log", "U=1/secret", "P=2/1", "C"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.lastErrLine().contains(" E504 ")) << r.err.toStdString();
    EXPECT_TRUE(root_->log().last().contains("E504 ")) << root_->log().last().toStdString();
    EXPECT_TRUE(cmdexe(2).toString().startsWith("E504 ")) << cmdexe(2).toString().toStdString();
    EXPECT_EQ(learning(), before);
    exec(restore);
  }
  const Finished again = root_->run({"L=run.log", "U=1/secret", "P=2/1", "C"});
  EXPECT_EQ(again.code, 0) << again.err.toStdString();
}

// Forecast results are kept per project: O= of a case is refused while the stored results are
// another case's, names that case, and writes no file; F then O= in one run, or O= alone on
// results the case made, writes it.
TEST_P(RunnerProcessTest, TheResultCsvIsWrittenOnlyFromTheCasesOwnForecast) {
  run("insert into Proj (ProjectID, CaseID, ProjectName, CaseName, InputNode, HLayer, H1node, "
      "OutputNode, LearnRatio, LearnLoop, Wini, GroupIDstep, Batchsize, Dataiddate) values "
      "(1, 2, 'demo', 'other', 2, 1, 3, 1, 0.5, 30, 0.5, 1, 20, '2024/01/01 00:00:00')");
  run("insert into InNormalize (ProjectID,CaseID,InRange,X1a,X1b,X2a,X2b,X1exclude,X2exclude) "
      "values (1,2,0,1,0,1,0,0,0)");
  run("insert into OutNormalize (ProjectID,CaseID,OutRange,Z1a,Z1b,Z1exclude) "
      "values (1,2,0,1,0,0)");
  // O= alone writes from the case's first data ID.
  run("update Proj set Dataidini = 7 where ProjectID = 1 and CaseID = 1");
  const QString log = "L=run.log", login = "U=1/secret";
  ASSERT_EQ(root_->run({log, login, "P=1/1", "N"}).code, 0);
  const Finished other = root_->run({log, login, "P=1/2", "N", "V=0/1"});
  ASSERT_EQ(other.code, 0) << other.err.toStdString();

  const QString csv = root_->file("f.csv");
  const Finished refused = root_->run({log, login, "P=1/1", "O=f.csv"});
  EXPECT_EQ(refused.code, 1);
  const QString line = refused.lastErrLine();
  EXPECT_TRUE(line.contains("EA04 予測結果はケース 1/2 (管理者, ")) << line.toStdString();
  EXPECT_TRUE(line.endsWith(") の予測です。ケース 1/1 で予測してから出力してください。"))
      << line.toStdString();
  EXPECT_TRUE(root_->log().last().contains("EA04 ")) << root_->log().last().toStdString();
  EXPECT_FALSE(QFile::exists(csv));

  auto csvLines = [&] {
    QFile f(csv);
    return f.open(QIODevice::ReadOnly)
               ? QString::fromLatin1(f.readAll()).split("\r\n", Qt::SkipEmptyParts)
               : QStringList();
  };
  const Finished both = root_->run({log, login, "P=1/1", "V=7/1", "O=f.csv"});
  ASSERT_EQ(both.code, 0) << both.err.toStdString();
  EXPECT_EQ(csvLines().size(), 1 + 3);
  QFile::remove(csv);
  // The forecast above made the results of data ID 7.
  const Finished alone = root_->run({log, login, "P=1/1", "O=f.csv"});
  ASSERT_EQ(alone.code, 0) << alone.err.toStdString();
  EXPECT_EQ(csvLines().size(), 1 + 3);
}

}  // namespace
}  // namespace talvo::test

namespace talvo::test {
namespace {

// Another project's load of another file before C: the run ends with E505 and exit status 1,
// stderr names both files and that project, and project 2's learning data and its mapping (as
// the settings file stored it) stay exactly as they were. Loading its own file again converts.
TEST_P(RunnerProcessTest, AConversionOfAnotherProjectsFileFailsAndChangesNothing) {
  createExampleProject();
  generate("day.csv");
  ASSERT_EQ(root_->run({"L=run.log", "U=1/secret", "P=2/1", "D=day.csv"}).code, 0);
  QFile::copy(root_->file("day.csv"), root_->file("other.csv"));
  exec("insert into Proj (ProjectID, CaseID, ProjectName, CaseName) values (6, 1, 'other', 'c')");
  exec(
      "insert into NNORGSET (ProjectID, datafile, Datefield, NumfieldList, datacycle, "
      "datacycleunit, forecastcycle, forecastcycleunit) values (6, 'other.csv', 'Time', "
      "'Time Demand Temp', 3, 3, 1, 2)");
  const Finished other = root_->run({"L=other.log", "U=1/secret", "P=6/1", "D=other.csv"});
  ASSERT_EQ(other.code, 0) << other.err.toStdString();

  auto kept = [this] {
    std::vector<std::vector<QVariant>> all;
    for (const char* sql :
         {"select * from NNI where ProjectID = 2 order by DataID, GroupID, Range",
          "select * from NNO where ProjectID = 2 order by DataID, GroupID, Range",
          "select * from InNormalize where ProjectID = 2 order by CaseID, InRange",
          "select * from OutNormalize where ProjectID = 2 order by CaseID, OutRange",
          "select * from NNORGIN where ProjectID = 2 order by InRange",
          "select * from NNORGOUT where ProjectID = 2 order by OutRange"}) {
      const auto part = rows(sql);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  };
  const auto before = kept();
  const Finished r = root_->run({"L=run.log", "U=1/secret", "P=2/1", "C"});
  EXPECT_EQ(r.code, 1);
  for (const QString& part : {QString(" E505 "), QString("day.csv"), QString("other.csv"),
                              QString("プロジェクト 6"), QString("D= で")})
    EXPECT_TRUE(r.lastErrLine().contains(part)) << r.err.toStdString();
  EXPECT_TRUE(root_->log().last().contains("E505 ")) << root_->log().last().toStdString();
  EXPECT_TRUE(cmdexe(2).toString().startsWith("E505 ")) << cmdexe(2).toString().toStdString();
  EXPECT_EQ(kept(), before);

  const Finished again = root_->run({"L=run.log", "U=1/secret", "P=2/1", "D=day.csv", "C"});
  EXPECT_EQ(again.code, 0) << again.err.toStdString();
  EXPECT_GT(scalar("select count(*) from NNI where ProjectID = 2").toInt(), 0);
}

// The program's own log that cannot be written: unattended, nothing would keep the run's SQL
// errors, so the run ends before any step with status 1 and its E107 line, never as a success.
TEST_P(RunnerProcessTest, AToolLogThatCannotBeWrittenFailsTheRunBeforeAnyStep) {
  // A folder in the log's place: nobody, root included, can append to it.
  const QString toolLog = root_->dataDir() + "/TalvoAItoollog.txt";
  ASSERT_TRUE(QDir().mkpath(toolLog));
  const QStringList args{"L=run.log", "U=1/secret", "P=1/1", "N"};
  const Finished f = root_->run(args);
  EXPECT_EQ(f.code, 1);
  const QRegularExpression line(
      "^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d E107 開始処理でエラーが発生しました。\\("
      "ログファイルに書き込めません: .*TalvoAItoollog\\.txt \\(.+\\)\\)$");
  EXPECT_TRUE(line.match(f.lastErrLine()).hasMatch()) << f.err.toStdString();
  const QStringList log = root_->log();
  ASSERT_FALSE(log.isEmpty());
  EXPECT_EQ(log.last(), f.lastErrLine());
  EXPECT_EQ(scalar("select count(*) from NNW").toInt(), 0);
  EXPECT_TRUE(cmdexe().toString().isEmpty());

  // The log alone refused it: writable again, the same line learns.
  ASSERT_TRUE(QDir(toolLog).removeRecursively());
  const Finished again = root_->run(args);
  EXPECT_EQ(again.code, 0) << again.err.toStdString();
  EXPECT_GT(scalar("select count(*) from NNW").toInt(), 0);
}

// The update count of the batch field is checked where the batch makes the updates: in batches
// 19 data IDs a batch of 1 and 300 loops are 5700 updates, refused; without batches every loop
// is one update and the same case learns, as it does in the window.
TEST_P(RunnerProcessTest, TheUpdateCountIsCheckedWhenLearningInBatches) {
  exec(
      "update Proj set Batchsize = 1, LearnLoop = 300, Dataid1 = 0, Dataid2 = 19 "
      "where ProjectID = 1");
  struct Row {
    const char* name;
    int inLoop;
    QString error;  // empty: learns
  };
  const Row rows[] = {
      {"without batches", 0, ""},
      {"in batches", 1,
       "E603 計算係数更新回数は5000以下です, "
       "ループ回数*(学習dataid範囲/バッチサイズ)を減らして下さい。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    exec("delete from NNW");
    exec(QString("update Proj set InLoop = %1 where ProjectID = 1").arg(row.inLoop));
    const Finished f = root_->run({"L=run.log", "U=1/secret", "P=1/1", "N"});
    if (row.error.isEmpty()) {
      EXPECT_EQ(f.code, 0) << f.err.toStdString();
      EXPECT_GT(scalar("select count(*) from NNW").toInt(), 0);
      continue;
    }
    EXPECT_EQ(f.code, 1);
    EXPECT_TRUE(f.lastErrLine().contains(row.error)) << f.err.toStdString();
    EXPECT_TRUE(cmdexe().toString().startsWith("E603 ")) << cmdexe().toString().toStdString();
    EXPECT_EQ(scalar("select count(*) from NNW").toInt(), 0);
  }
}

}  // namespace
}  // namespace talvo::test
