// Files talvoaicmd takes with I= (settings and coefficients) and S= (interface settings) as a
// script sees them: a file that cannot be taken whole ends the run with status 1, its code on
// standard error and in Proj.cmdexe, and leaves the case and the project's mapping as they were.
// On SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "base/command_host.h"
#include "store/settings_file.h"
#include "tests/settings_file/settings_case.h"

namespace talvo::test {
namespace {

// A data folder of its own whose configuration names the test's database.
class DataRoot {
 public:
  // Writes the data folder's TalvoAItool.ini from the test database's settings; an SQLite server
  // path is made absolute against the settings' data folder, because the tool later runs with this
  // temporary folder as its working directory and would resolve a relative path there.
  explicit DataRoot(const db::ConnectionSettings& s) {
    QDir().mkpath(dir_.path() + "/QRN/TalvoAI");
    QString server = s.server;
    if (server.startsWith("sqlite:"))
      server = "sqlite:" + QDir(s.dataDir).absoluteFilePath(server.mid(7));
    QFile ini(dir_.path() + "/QRN/TalvoAI/TalvoAItool.ini");
    if (ini.open(QIODevice::WriteOnly))
      ini.write(QString("[SYSTEM]\nDBNAME=%1\nUSER=%2\nPASS=%3\nSERVER=%4\n")
                    .arg(s.database, s.user, s.password, server)
                    .toUtf8());
  }
  QString file(const QString& name) const { return QDir(dir_.path()).filePath(name); }

  // The code stays -1 unless the tool exits normally within the wait, so a hang or crash fails the
  // status check.
  struct Finished {
    int code = -1;
    QString err;
  };
  Finished run(const QStringList& args) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    // Points the child at this folder, the one holding the ini written above, with the rest of the
    // test's environment kept.
    env.insert("TALVOAI_DATA_ROOT", dir_.path());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_.path());
    p.start(QStringLiteral(TALVO_BIN_DIR "/talvoaicmd"), args);
    Finished f;
    // The wait is 240000 ms, four minutes; standard error is read either way so a failure still
    // shows its messages.
    if (p.waitForFinished(240000) && p.exitStatus() == QProcess::NormalExit) f.code = p.exitCode();
    f.err = QString::fromUtf8(p.readAllStandardError());
    return f;
  }

 private:
  QTemporaryDir dir_;
};

// The good interface file with CRLF line ends: eleven setting lines, then two x rows and one z row
// for the bad files to strip.
const char kInterface[] =
    "dataname,data1,data2,data3,data4\r\nProjectID,1\r\ndatafile,day.csv\r\nDatefield,Time\r\n"
    "NumfieldList,Time&T&H\r\nStarttime,2024/01/01 00:00:00:000\r\n"
    "Endtime,2024/01/02 23:00:00:000\r\ndatacycle,1\r\ndatacycleunit,3\r\nforecastcycle,1\r\n"
    "forecastcycleunit,2\r\nx1,気温(-1日),T,-1,2\r\nx2,湿度,H,0,2\r\nz1,需要,T,0,2\r\n";

// A file broken one way: the letter that takes it, how it is made from the good file, the code.
struct BadFile {
  const char* name;
  char letter;
  std::function<QByteArray(QString)> make;
  const char* code;
  const char* detail;
};

const BadFile kBadFiles[] = {
    {"SettingsCutAfterTheNndHeader", 'I',
     [](QString t) {
       // The found text is 27 characters long (2+3+2+18+2), so the file keeps the NND header line
       // and no NND rows.
       t.truncate(t.indexOf("\r\nNND\r\nInGroupID,NodeID,D\r\n") + 27);
       return t.toUtf8();
     },
     "E202 ", "NNDのグループ1は"},
    {"SettingsCutInsideTheNnwRows", 'I',
     [](QString t) {
       // Cuts at the first line end at least 60 characters past the NNW marker, so the file stops
       // on a line boundary among the NNW rows.
       t.truncate(t.indexOf("\r\n", t.indexOf("\r\nNNW\r\n") + 60) + 2);
       return t.toUtf8();
     },
     "E202 ", "ファイルから入力係数(C)データが読めません。"},
    {"SettingsWithoutTheLastRow", 'I',
     [](QString t) {
       // Drops the final CRLF so that the last line end found is the one before the last row,
       // which the truncation then removes.
       t.chop(2);
       t.truncate(t.lastIndexOf("\r\n") + 2);
       return t.toUtf8();
     },
     "E202 ", "NNDのグループ2は"},
    {"SettingsThatAreNoText", 'I',
     [](QString t) { return t.toUtf8().left(300) + QByteArray(64, '\0') + t.toUtf8().mid(300); },
     "E202 ", "NUL文字"},
    {"InterfaceWithoutOutputs", 'S',
     [](QString t) { return t.remove("z1,需要,T,0,2\r\n").toUtf8(); }, "E508 ",
     "出力項目（z の行）がありません"},
    {"InterfaceCutAfterTheSettings", 'S',
     [](QString t) { return t.section("\r\n", 0, 10).append("\r\n").toUtf8(); }, "E508 ",
     "入力項目（x の行）がありません"},
    {"InterfaceWithIntervalZero", 'S',
     [](QString t) { return t.replace("datacycle,1\r\n", "datacycle,0\r\n").toUtf8(); }, "E508 ",
     "データ間隔は1以上"},
    {"InterfaceWithNegativeInterval", 'S',
     [](QString t) { return t.replace("datacycle,1\r\n", "datacycle,-1\r\n").toUtf8(); }, "E508 ",
     "データ間隔は1以上"},
};

// Each test runs one BadFile row on one backend.
class RunnerFileTest
    : public testsupport::BasicDataModuleTest<std::tuple<BadFile, db::BackendKind>> {
 protected:
  void SetUp() override {
    BasicDataModuleTest::SetUp();
    if (!db_) return;
    // The child tool is given the same database as this fixture, so rows set here are what it
    // reads.
    root_ = std::make_unique<DataRoot>(db_->settings());
    // The operator that U=1/... logs in as in every run.
    run("insert into operator (OpId,OpLev,Oppass,OpName,OpEName,OpDiv,OpeBy,Opetime,Dflag) "
        "values (1,'111','secret','管理者','Manager','システム',1,'2024/01/01 00:00:00',0)");
  }

  // What the two files reach: the case's rows and the project's mapping.
  std::vector<Rows> state() {
    // The same order of tables is built every time, so before and after compare by position.
    std::vector<Rows> s;
    for (const QString& t : caseTables()) s.push_back(caseRows(dataModule_, t, 1));
    for (const char* sql : {"select * from NNORGSET where ProjectID = 1",
                            "select * from NNORGIN where ProjectID = 1 order by InRange",
                            "select * from NNORGOUT where ProjectID = 1 order by OutRange"})
      s.push_back(rows(sql));
    return s;
  }

  std::unique_ptr<DataRoot> root_;
};

TEST_P(RunnerFileTest, EndsWithItsCodeAndChangesNothing) {
  const BadFile& bad = std::get<0>(GetParam());
  makeCase(dataModule_, 1);
  // The case as a first good S= leaves it, so that a bad one has a mapping to lose.
  QFile good(root_->file("interface.csv"));
  ASSERT_TRUE(good.open(QIODevice::WriteOnly));
  good.write(kInterface);
  good.close();
  // This good run must end with status 0, or there is no mapping for the bad file to leave
  // untouched.
  ASSERT_EQ(root_->run({"L=run.log", "U=1/secret", "P=1/1", "S=interface.csv"}).code, 0);
  HeadlessHost host;
  const QString text = bad.letter == 'I' ? exportSettings(dataModule_, 1, 1, host).text
                                         : QString::fromUtf8(kInterface);
  ASSERT_FALSE(text.isEmpty());
  QFile file(root_->file("bad.csv"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bad.make(text));
  file.close();
  // Taken after the good S= run and before the bad one, so it includes the mapping.
  const std::vector<Rows> before = state();

  const DataRoot::Finished f =
      root_->run({"L=run.log", "U=1/secret", "P=1/1", QString("%1=bad.csv").arg(bad.letter)});
  EXPECT_EQ(f.code, 1) << f.err.toStdString();
  const QStringList lines = f.err.split('\n', Qt::SkipEmptyParts);
  const QString last = lines.isEmpty() ? QString() : lines.last();
  // The third space-separated field of the last line is the code; a space is appended because each
  // code in the table ends with one, e.g. "E202 ".
  EXPECT_EQ(last.section(u' ', 2, 2) + " ", QString::fromUtf8(bad.code)) << last.toStdString();
  EXPECT_TRUE(last.contains(QString::fromUtf8(bad.detail))) << last.toStdString();
  // The case's cmdexe starts with the same code, its trailing space included.
  EXPECT_TRUE(scalar("select cmdexe from Proj where ProjectID = 1 and CaseID = 1")
                  .toString()
                  .startsWith(QString::fromUtf8(bad.code)));
  const std::vector<Rows> after = state();
  ASSERT_EQ(after.size(), before.size());
  // Numbers compare to the fifteen stored decimals; the table's index stands as its label.
  for (size_t i = 0; i < before.size(); ++i)
    expectSameRows(QString::number(i), before[i], after[i]);
}

// Crosses every row of kBadFiles with every backend.
TALVO_INSTANTIATE_ROWS_ON_BACKENDS(Files, RunnerFileTest, kBadFiles);

}  // namespace
}  // namespace talvo::test
