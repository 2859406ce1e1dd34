// The data module: start-up, configuration, connection retries, runSql and its log, the CSV writer.
#include "datamodule/data_module.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <utility>
#include <vector>

#include "base/command_host.h"
#include "tests/support/db_test_support.h"
#include "tests/support/server_faults.h"
#include "util/text_codec.h"

using talvo::DataModule;
using talvo::db::BackendKind;

namespace {

// Gives an empty string when the file cannot be opened, so a log that was never written reads as
// empty rather than failing the test here.
QString readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

// The log separates lines with CRLF, so the final CRLF leaves one empty element that is dropped.
// For example, "a\r\nb\r\n" splits to ["a","b",""] and becomes ["a","b"]. A missing log gives
// [""], which becomes an empty list.
QStringList logLines(const DataModule& dataModule) {
  QStringList lines = readAll(dataModule.logFilePath()).split("\r\n");
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Truncate makes a second write replace the old bytes instead of overlaying them. A failed open
// records a fatal failure and returns from this helper only; the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A private data root per test, so configuration, log and lock never meet another test's.
class DataRoot {
 public:
  // DataModuleCreate takes its data folder from TALVOAI_DATA_ROOT plus QRN/TalvoAI, as the folder
  // test below checks. Creating that folder here lets a test write the configuration before the
  // module starts.
  DataRoot() {
    qputenv("TALVOAI_DATA_ROOT", dir_.path().toUtf8());
    QDir().mkpath(dataDir());
  }
  // The variable is process-wide, so it is cleared on destruction; a later test must not inherit
  // this root.
  ~DataRoot() { qunsetenv("TALVOAI_DATA_ROOT"); }
  QString dataDir() const { return dir_.path() + "/QRN/TalvoAI"; }
  // TalvoAItool.ini in the data folder is the file DataModuleCreate reads for its [SYSTEM] keys.
  void writeConfig(const QByteArray& text) const {
    writeFile(dataDir() + "/TalvoAItool.ini", text);
  }
  // An empty embedded database of that name, as the set-up command leaves it.
  void prepareDatabase(const QString& name) const {
    // The server path is relative, so it resolves against dataDir: "talvo" becomes
    // dataDir/talvo.sqlite3, the file the connect test looks for. createIfMissing is what makes
    // the file; without it the module refuses a missing database, as the tests below expect.
    talvo::db::ConnectionSettings s;
    s.server = "sqlite:" + name + ".sqlite3";
    s.dataDir = dataDir();
    s.createIfMissing = true;
    // The connection lives only for this statement; all it leaves is the database file.
    talvo::db::Connection().open(s);
  }

 private:
  // Removed with everything in it when the DataRoot is destroyed.
  QTemporaryDir dir_;
};

// The 19-character stamp "yyyy/MM/dd HH:mm:ss" that starts every log line; the tests cut it off
// with mid(19).
const QRegularExpression kStamp("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}");

}  // namespace

// Command-line mode follows from the program path containing talvoaicmd in any letter case, even
// as part of a folder name. Only in that mode are the arguments after the program kept, from index
// 1.
TEST(DataModuleCreate, DetectsCommandLineModeAndKeepsUpperCasedParameters) {
  struct Row {
    const char* name;
    QString program;
    bool cmd;
  };
  const Row rows[] = {
      {"window", "/opt/talvo/talvoaitool", false},
      {"link", "/opt/talvo/talvoaicmd", true},
      {"mixed case", "/opt/TalvoAiCmd.exe", true},
      {"inside a folder name", "/srv/talvoaicmd-runs/bin/tool", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DataRoot root;
    DataModule dataModule;
    // A zero pause keeps each row fast, since no database is prepared and every connect attempt
    // fails.
    dataModule.connectRetryPauseMs = 0;
    dataModule.DataModuleCreate({row.program, "l1", "uAdmin", "c=2"});
    EXPECT_EQ(dataModule.cmdmode, row.cmd);
    EXPECT_EQ(dataModule.cmdparams[0], row.program);
    if (row.cmd) {
      EXPECT_EQ(dataModule.cmdparamcount, 3);
      // Values keep their case.
      EXPECT_EQ(dataModule.cmdparams[2], "uAdmin");
      EXPECT_EQ(dataModule.cmdparams[3], "c=2");
    } else {
      // In window mode no argument after the program is kept.
      EXPECT_EQ(dataModule.cmdparamcount, 0);
      EXPECT_TRUE(dataModule.cmdparams[1].isEmpty());
    }
    EXPECT_TRUE(dataModule.cmderror.isEmpty());
  }
}

// Of 25 arguments only 20 are kept; index 20 holds the twentieth, because index 0 is the program.
TEST(DataModuleCreate, KeepsNoMoreThanTwentyParameters) {
  DataRoot root;
  QStringList args{"/x/talvoaicmd"};
  for (int i = 1; i <= 25; ++i) args << QString("p%1").arg(i);
  DataModule dataModule;
  dataModule.connectRetryPauseMs = 0;
  dataModule.DataModuleCreate(args);
  EXPECT_EQ(dataModule.cmdparamcount, 20);
  EXPECT_EQ(dataModule.cmdparams[20], "p20");
}

// No DataRoot here: the root is a path that does not exist yet, so the module must create every
// level of it.
TEST(DataModuleCreate, CreatesTheDataFolderAndMakesItCurrent) {
  QTemporaryDir dir;
  qputenv("TALVOAI_DATA_ROOT", (dir.path() + "/new/parent").toUtf8());
  const QString before = QDir::currentPath();
  DataModule dataModule;
  dataModule.DataModuleCreate({"/x/talvoaitool"});
  EXPECT_EQ(dataModule.startdir, before);
  EXPECT_EQ(dataModule.datadir, dir.path() + "/new/parent/QRN/TalvoAI");
  EXPECT_TRUE(QDir(dataModule.datadir).exists());
  // canonicalPath resolves symbolic links, so a data path reached through a link still matches the
  // current directory.
  EXPECT_EQ(QDir::currentPath(), QDir(dataModule.datadir).canonicalPath());
  // The current directory and the environment are process-wide, so both are restored for the tests
  // that follow.
  QDir::setCurrent(before);
  qunsetenv("TALVOAI_DATA_ROOT");
}

// A missing file and a file without keys give different fallbacks, built-in and key-missing.
// Section and key names are matched in any case, a password keeps its ';' and '=', and a WORKERS
// or CONNECT_TIMEOUT that is not a positive number falls back to the default.
TEST(DataModuleCreate, ConfigurationFallbacks) {
  struct Row {
    const char* name;
    QByteArray ini;  // empty: no file
    QString database, user, password, server;
    int workers = 0;  // 0: one per core
  };
  const Row rows[] = {
      {"no file", "", "talvo", "utkmjx", "", talvo::defaults::kServerBuiltIn},
      {"keys missing", "[SYSTEM]\r\n", "Polvane", "pvuser", "", talvo::defaults::kServerKeyMissing},
      {"mixed-case names",
       "[System]\r\ndbname=proj1\r\nUser=u1\r\npass=a;b=c\r\nserver=sqlite:x.db\r\nworkers=3\r\n",
       "proj1", "u1", "a;b=c", "sqlite:x.db", 3},
      {"workers not a count", "[SYSTEM]\r\nWORKERS=0\r\n", "Polvane", "pvuser", "",
       talvo::defaults::kServerKeyMissing},
      {"workers not a number", "[SYSTEM]\r\nWORKERS=many\r\n", "Polvane", "pvuser", "",
       talvo::defaults::kServerKeyMissing},
      {"connect timeout not a number", "[SYSTEM]\r\nCONNECT_TIMEOUT=soon\r\n", "Polvane", "pvuser",
       "", talvo::defaults::kServerKeyMissing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DataRoot root;
    if (!row.ini.isEmpty()) root.writeConfig(row.ini);
    DataModule dataModule;
    dataModule.connectRetryPauseMs = 0;
    dataModule.DataModuleCreate({"/x/talvoaitool"});
    EXPECT_EQ(dataModule.cfgdatabase, row.database);
    EXPECT_EQ(dataModule.cfguser, row.user);
    EXPECT_EQ(dataModule.cfgpassword, row.password);
    EXPECT_EQ(dataModule.cfgserver, row.server);
    // A workers value of 0 in a row means one worker per core, but at least one even where Qt
    // reports no core count.
    EXPECT_EQ(dataModule.learningWorkers(),
              row.workers > 0 ? row.workers : std::max(1, QThread::idealThreadCount()));
    EXPECT_EQ(dataModule.cfgconnecttimeout, talvo::db::kDefaultConnectTimeoutSec);
    // The four settings are joined into a fixed provider string in the order catalog, password,
    // user, server.
    EXPECT_EQ(dataModule.connectionString(), "Provider=SQLOLEDB.1;Initial Catalog=" + row.database +
                                                 ";Password=" + row.password +
                                                 ";Persist Security Info=true;User ID=" + row.user +
                                                 ";Data Source=" + row.server + ";");
  }
}

// A successful connect writes exactly one log line and keeps the same text in connectlog.
TEST(DataModuleCreate, ConnectsToTheEmbeddedDatabaseAndLogsOneLine) {
  DataRoot root;
  root.prepareDatabase("talvo");
  DataModule dataModule;
  dataModule.DataModuleCreate({"/x/talvoaitool"});
  ASSERT_TRUE(dataModule.connection.isOpen());
  EXPECT_EQ(dataModule.connection.kind(), BackendKind::Sqlite);
  EXPECT_TRUE(QFile::exists(root.dataDir() + "/talvo.sqlite3"));
  const QStringList lines = logLines(dataModule);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(kStamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
  // After the 19-character stamp a success line carries a leading space; the error line checked
  // further down has none.
  EXPECT_EQ(lines[0].mid(19), " TAlvo AI tool connected to DataBase");
  EXPECT_EQ(dataModule.connectlog, lines[0]);
}

// A fresh data folder, or a mistyped database name, is not a new database: only the set-up
// command makes one.
TEST(DataModuleCreate, NoDatabaseFileIsAConnectionErrorAndMakesNone) {
  DataRoot root;
  root.prepareDatabase("talvo");
  // The database "talvo" exists but the configuration asks for "tavlo"; the test checks that the
  // mistyped name gets no file of its own.
  root.writeConfig("[SYSTEM]\r\nDBNAME=tavlo\r\n");
  DataModule dataModule;
  dataModule.connectRetryPauseMs = 0;
  dataModule.DataModuleCreate({"/x/talvoaitool"});
  EXPECT_FALSE(dataModule.connection.isOpen());
  EXPECT_FALSE(QFile::exists(root.dataDir() + "/tavlo.sqlite3"));
  EXPECT_TRUE(logLines(dataModule).value(0).endsWith("TalvoAI connection error!"));
}

TEST(DataModuleCreate, UnreachableServerGivesFourAttemptsAndOneErrorLine) {
  DataRoot root;
  // Port 1 on localhost refuses at once, so the elapsed time comes from the retry pauses.
  // connectRetryPauseMs is left at its default so those pauses happen.
  root.writeConfig("[SYSTEM]\r\nSERVER=postgresql://127.0.0.1:1\r\nDBNAME=x\r\nUSER=u\r\n");
  DataModule dataModule;
  QElapsedTimer timer;
  timer.start();
  dataModule.DataModuleCreate({"/x/talvoaitool"});
  // Four pauses of 500 ms: the pause also follows the last failed attempt.
  EXPECT_GE(timer.elapsed(), 2000);
  EXPECT_FALSE(dataModule.connection.isOpen());
  const QStringList lines = logLines(dataModule);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(kStamp.match(lines[0]).hasMatch());
  EXPECT_EQ(lines[0].mid(19), "TalvoAI connection error!");
}

// A server that takes the connection and never answers: CONNECT_TIMEOUT ends the connect, and a
// connect that timed out is not tried three more times.
TEST(DataModuleCreate, ASilentServerCostsOneConnectTimeout) {
  // The key is read in either case: both spellings must set cfgconnecttimeout.
  const std::vector<std::pair<const char*, int>> rows{{"CONNECT_TIMEOUT=2", 2},
                                                      {"connect_timeout=3", 3}};
  for (const auto& [key, seconds] : rows) {
    SCOPED_TRACE(key);
    DataRoot root;
    // Accepts the connection and never answers. accepted() == 1 below shows that a timed-out
    // connect is not retried.
    talvo::testsupport::SilentListener silent;
    root.writeConfig("[SYSTEM]\r\nSERVER=" + silent.server().toUtf8() + "\r\nDBNAME=x\r\n" + key +
                     "\r\n");
    DataModule dataModule;
    dataModule.connectRetryPauseMs = 0;
    dataModule.DataModuleCreate({"/x/talvoaicmd"});
    EXPECT_EQ(dataModule.cfgconnecttimeout, seconds);
    EXPECT_FALSE(dataModule.connection.isOpen());
    EXPECT_TRUE(dataModule.connection.openTimedOut());
    EXPECT_EQ(silent.accepted(), 1);
    EXPECT_TRUE(
        dataModule.connection.errors().join("").contains(QString("within %1 s").arg(seconds)))
        << dataModule.connection.errors().join("").toStdString();
    const QStringList lines = logLines(dataModule);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("TalvoAI connection error!"));
  }
}

// The bytes are compared after the refusal, so any write the open made to the file would show.
TEST(DataModuleCreate, AFileThatIsNotADatabaseIsRefusedAndLeftAlone) {
  DataRoot root;
  const QByteArray garbage = "this is a spreadsheet, not a database\n";
  writeFile(root.dataDir() + "/notes.db", garbage);
  root.writeConfig("[SYSTEM]\r\nSERVER=sqlite:notes.db\r\n");
  DataModule dataModule;
  dataModule.connectRetryPauseMs = 0;
  dataModule.DataModuleCreate({"/x/talvoaitool"});
  EXPECT_FALSE(dataModule.connection.isOpen());
  QFile f(root.dataDir() + "/notes.db");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), garbage);
  EXPECT_TRUE(logLines(dataModule).value(0).endsWith("TalvoAI connection error!"));
}

// A mistyped SERVER or DBNAME is a connection error like an unreachable server: no database
// file appears anywhere under the data root.
TEST(DataModuleCreate, AMistypedServerOrDatabaseNameCreatesNoDatabase) {
  // Each row is an unknown scheme, an mssql scheme, or a database name with a path separator.
  // Every one must end as a connection error.
  const std::vector<std::pair<const char*, QByteArray>> rows{
      {"unknown scheme", "[SYSTEM]\r\nSERVER=postgre://127.0.0.1\r\nDBNAME=TalvoAI\r\n"},
      {"mssql scheme", "[SYSTEM]\r\nSERVER=mssql://host\\sqlexpress\r\nDBNAME=TalvoAI\r\n"},
      {"slash in name", "[SYSTEM]\r\nSERVER=localhost\\sqlexpress\r\nDBNAME=sub/TalvoAI\r\n"},
      {"backslash in name", "[SYSTEM]\r\nSERVER=localhost\r\nDBNAME=..\\TalvoAI\r\n"},
  };
  for (const auto& [what, config] : rows) {
    DataRoot root;
    // The "sub" folder exists, so a name like sub/TalvoAI would point at a real folder; even then
    // no file may appear.
    QDir(root.dataDir()).mkpath("sub");
    root.writeConfig(config);
    DataModule dataModule;
    dataModule.connectRetryPauseMs = 0;
    dataModule.DataModuleCreate({"/x/talvoaitool"});
    EXPECT_FALSE(dataModule.connection.isOpen()) << what;
    EXPECT_FALSE(dataModule.connection.errors().isEmpty()) << what;
    EXPECT_TRUE(logLines(dataModule).value(0).endsWith("TalvoAI connection error!")) << what;
    QDir top(root.dataDir());
    // dataDir is root/QRN/TalvoAI, so two levels up is the temporary root, and the search covers
    // all of it.
    top.cd("../..");
    QDirIterator files(top.path(), {"*.sqlite3*"}, QDir::Files, QDirIterator::Subdirectories);
    // The streamed message runs only when the expectation fails, so next() is called only when a
    // file was found, and it names that file.
    EXPECT_FALSE(files.hasNext()) << what << ": " << files.next().toStdString();
  }
}

TEST(DataModuleCreate, AnUnwritableLogEndsItWithAClearError) {
  DataRoot root;
  // A folder where the log file should be: the write fails whoever runs the test.
  QDir().mkpath(root.dataDir() + "/TalvoAItoollog.txt");
  DataModule dataModule;
  dataModule.connectRetryPauseMs = 0;
  try {
    dataModule.DataModuleCreate({"/x/talvoaitool"});
    FAIL() << "expected a FileError";
  } catch (const talvo::FileError& e) {
    // The FileError text must name the log file, so the user can tell which write failed.
    EXPECT_NE(std::string(e.what()).find("TalvoAItoollog.txt"), std::string::npos);
  }
}

TEST(DataModuleCreate, AnUnreadableConfigurationCountsAsOneWithoutKeys) {
  DataRoot root;
  // With a folder where the configuration should be, the module reads no keys. It then falls back
  // to the key-missing database name, which is prepared here so the connect succeeds.
  QDir().mkpath(root.dataDir() + "/TalvoAItool.ini");  // exists, cannot be read as a file
  root.prepareDatabase("Polvane");
  DataModule dataModule;
  dataModule.connectRetryPauseMs = 0;
  dataModule.DataModuleCreate({"/x/talvoaitool"});
  EXPECT_EQ(dataModule.cfgdatabase, "Polvane");
  EXPECT_TRUE(dataModule.connection.isOpen());
}

// runSql on every backend the tests can reach.
// The one reporting seam: a box in window mode, the coded line in command-line mode, and on a
// worker's data module the report handed on, its line left in cmderror.
TEST(Report, GoesWhereTheModeSendsIt) {
  using talvo::MessageKind;
  // One report carries a box text and one carries none (nullopt). The rows show that a box appears
  // only in window mode and only when the report has box text.
  const talvo::Report both{"E402 ", "line text", "box text", MessageKind::Warning};
  const talvo::Report lineOnly{"E501 ", "I/F変換エラー x", std::nullopt, MessageKind::Error};
  struct Row {
    const char* name;
    talvo::Report report;
    bool cmdmode, kept;
    QString cmderror;
    QStringList boxes;
  } rows[] = {
      {"window", both, false, false, "", {"box text"}},
      {"window, text shown elsewhere", lineOnly, false, false, "", {}},
      {"command line", both, true, false, "E402 line text", {}},
      {"command line, text shown elsewhere", lineOnly, true, false, "E501 I/F変換エラー x", {}},
      {"worker", both, false, true, "E402 line text", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DataModule dataModule;
    dataModule.cmdmode = row.cmdmode;
    std::vector<talvo::Report> kept;
    // Setting keepReports makes this a worker's data module: the report is handed on, no box
    // appears, and the coded line still lands in cmderror.
    if (row.kept) dataModule.keepReports = [&kept](const talvo::Report& r) { kept.push_back(r); };
    talvo::ScriptedDialogs scripted;
    // The dialogs are global, so they are reset to nullptr right after the call and no later test
    // sees the scripted ones.
    talvo::setDialogs(&scripted);
    dataModule.report(row.report);
    talvo::setDialogs(nullptr);
    EXPECT_EQ(dataModule.cmderror, row.cmderror);
    QStringList boxes;
    for (const auto& a : scripted.asked) {
      boxes << a.text;
      EXPECT_EQ(a.kind, row.report.kind);
    }
    EXPECT_EQ(boxes, row.boxes);
    ASSERT_EQ(kept.size(), row.kept ? 1u : 0u);
    if (row.kept) {
      // A report handed on keeps its parts separate; code and line joined give the same text
      // cmderror holds.
      EXPECT_EQ(kept[0].code + kept[0].line, "E402 line text");
      EXPECT_EQ(kept[0].box, row.report.box);
    }
  }
}

// A question a command asks: a person is asked it; nobody there, it gets its unattended answer.
TEST(Report, QuestionsNobodyAnswersGetTheirUnattendedAnswer) {
  // The scripted answer No is returned although the unattended answer is Yes: a present person
  // overrides the default.
  talvo::ScriptedDialogs scripted;
  scripted.answers << talvo::MessageAnswer::No;
  EXPECT_EQ(
      scripted.ask("書き換えますか？", talvo::MessageButtons::YesNo, talvo::MessageAnswer::Yes),
      talvo::MessageAnswer::No);
  ASSERT_EQ(scripted.asked.size(), 1);
  EXPECT_EQ(scripted.asked[0].kind, talvo::MessageKind::Confirmation);
  talvo::SilentDialogs silent;
  // With nobody present, ask returns whatever unattended answer it is given.
  for (const talvo::MessageAnswer a : {talvo::MessageAnswer::Yes, talvo::MessageAnswer::No})
    EXPECT_EQ(silent.ask("書き換えますか？", talvo::MessageButtons::YesNo, a), a);
  // A Yes/No message with nobody present is answered No.
  EXPECT_EQ(silent.message("?", talvo::MessageKind::Confirmation, talvo::MessageButtons::YesNo),
            talvo::MessageAnswer::No);
}

// Runs once per backend. On a backend the tests cannot reach, db_ is null and SetUp stops before
// connecting.
class RunSqlTest : public talvo::testsupport::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // Set before the skip check, so even a skipped run writes its log inside this test's own root.
    dataModule_.datadir = root_.dataDir();
    if (!db_) return;  // skipped backend
    dataModule_.connection.open(db_->settings());
    exec("create table T (id decimal(10,0), name varchar(20), primary key (id))");
  }
  void TearDown() override {
    dataModule_.connection.close();  // before the test database is dropped
    BackendTest::TearDown();
  }
  // The query is closed first so the same query object can take a new statement.
  void exec(const QString& sql) {
    dataModule_.mainQuery.close();
    dataModule_.mainQuery.setSql(sql);
    dataModule_.mainQuery.execSql();
  }
  // Runs the statement through runSql on lookupQuery. The label is what a failure logs before the
  // error text.
  bool zsql(const QString& sql, talvo::SqlMode mode, const QString& label = "lbl") {
    dataModule_.lookupQuery.close();
    dataModule_.lookupQuery.setSql(sql);
    return dataModule_.runSql(dataModule_.lookupQuery, label, mode);
  }
  int rows() {
    dataModule_.mainQuery.close();
    dataModule_.mainQuery.setSql("select count(*) as n from T");
    dataModule_.mainQuery.open();
    return static_cast<int>(dataModule_.mainQuery.asInteger("n"));
  }
  DataRoot root_;
  DataModule dataModule_;
};

// Two Begins nest to depth 2. A failed Exec rolls back every level, so the first insert is gone
// too, and the failure is logged once.
TEST_P(RunSqlTest, FailingExecRollsBackEverythingAndLogsOnce) {
  ASSERT_TRUE(dataModule_.runSql(dataModule_.lookupQuery, "lbl", talvo::SqlMode::Begin));
  ASSERT_TRUE(dataModule_.runSql(dataModule_.lookupQuery, "lbl", talvo::SqlMode::Begin));
  EXPECT_EQ(dataModule_.connection.transactionCount(), 2);
  ASSERT_TRUE(zsql("insert into T (id, name) values (1, 'a')", talvo::SqlMode::Exec));
  EXPECT_FALSE(
      zsql("insert into T (id, name) values (1, 'duplicate')", talvo::SqlMode::Exec, "ProjGrp"));
  EXPECT_EQ(dataModule_.connection.transactionCount(), 0);
  EXPECT_EQ(rows(), 0);
  const QStringList lines = logLines(dataModule_);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(kStamp.match(lines[0]).hasMatch());
  // The label starts at index 19, after the stamp, as " ProjGrp:", which is 9 characters. The
  // error text follows at 19 + 9 = 28.
  EXPECT_EQ(lines[0].mid(19, 9), " ProjGrp:");
  EXPECT_EQ(lines[0].mid(28), dataModule_.lasterror);
  EXPECT_FALSE(dataModule_.lasterror.isEmpty());
}

// Unlike a failed Exec, a failed Open leaves the transaction open at depth 1, so the commit still
// keeps the insert.
TEST_P(RunSqlTest, FailingOpenKeepsTheTransaction) {
  ASSERT_TRUE(dataModule_.runSql(dataModule_.lookupQuery, "lbl", talvo::SqlMode::Begin));
  ASSERT_TRUE(zsql("insert into T (id, name) values (1, 'a')", talvo::SqlMode::Exec));
  EXPECT_FALSE(zsql("select nothing from NoSuchTable", talvo::SqlMode::Open));
  EXPECT_EQ(dataModule_.connection.transactionCount(), 1);
  ASSERT_TRUE(dataModule_.runSql(dataModule_.lookupQuery, "lbl", talvo::SqlMode::Commit));
  EXPECT_EQ(rows(), 1);
}

// Dropping a #-named table that is not there fails. The failure is neither logged nor copied into
// lasterror, which keeps "before".
TEST_P(RunSqlTest, ErrorsNamingTemporaryTablesAreNotLogged) {
  dataModule_.lasterror = "before";
  EXPECT_FALSE(zsql("drop table #AUTOTEMP ", talvo::SqlMode::Exec));
  EXPECT_TRUE(logLines(dataModule_).isEmpty());
  EXPECT_EQ(dataModule_.lasterror, "before");
}

// The 40-character label is cut to 30 and the error text to 255. The log line is stamp (0–18),
// space (19), 30 L's (20–49), colon (50), then the error from 51.
TEST_P(RunSqlTest, LabelAndErrorTextAreCut) {
  const QString label(40, 'L');
  // A syntax error quoting a long token gives a provider text of more than 255 characters.
  EXPECT_FALSE(zsql("select 1 as a b" + QString(300, 'x'), talvo::SqlMode::Open, label));
  const QStringList lines = logLines(dataModule_);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0].mid(20, 31), QString(30, 'L') + ":");
  EXPECT_EQ(dataModule_.lasterror.size(), 255);
  EXPECT_EQ(lines[0].mid(51), dataModule_.lasterror);
}

// Nothing to roll back: the committed rows stay, no error is logged, the next transaction works.
TEST_P(RunSqlTest, RollbackWithoutTransactionChangesNothing) {
  // runSql reports success for a rollback with nothing open, and the row committed earlier stays.
  ASSERT_TRUE(zsql("insert into T (id, name) values (1, 'a')", talvo::SqlMode::Exec));
  EXPECT_TRUE(dataModule_.runSql(dataModule_.lookupQuery, "lbl", talvo::SqlMode::Rollback));
  EXPECT_EQ(dataModule_.connection.transactionCount(), 0);
  EXPECT_EQ(rows(), 1);
  EXPECT_TRUE(logLines(dataModule_).isEmpty());
  ASSERT_TRUE(dataModule_.runSql(dataModule_.lookupQuery, "lbl", talvo::SqlMode::Begin));
  ASSERT_TRUE(zsql("insert into T (id, name) values (2, 'b')", talvo::SqlMode::Exec));
  ASSERT_TRUE(dataModule_.runSql(dataModule_.lookupQuery, "lbl", talvo::SqlMode::Commit));
  EXPECT_EQ(rows(), 2);
}

// rollbackAll undoes both nested levels at once, including the insert made between them.
TEST_P(RunSqlTest, AllRollbackUndoesEveryLevel) {
  ASSERT_TRUE(dataModule_.runSql(dataModule_.lookupQuery, "lbl", talvo::SqlMode::Begin));
  ASSERT_TRUE(zsql("insert into T (id, name) values (1, 'a')", talvo::SqlMode::Exec));
  ASSERT_TRUE(dataModule_.runSql(dataModule_.lookupQuery, "lbl", talvo::SqlMode::Begin));
  dataModule_.rollbackAll();
  EXPECT_EQ(dataModule_.connection.transactionCount(), 0);
  EXPECT_EQ(rows(), 0);
}

// The test expects the header from the column aliases and every string quoted, with an inner quote
// kept single. A null decimal is written as 0, and each line ends with a trailing comma before
// CRLF. The time's hour, minute and second separators become ';' while the milliseconds keep ':'.
TEST_P(RunSqlTest, QueryToCsvWritesEveryRowInTheChosenEncoding) {
  exec("create table L (s varchar(20), d datetime, v decimal(15,4))");
  exec("insert into L (s, d, v) values ('a\"b', '2024/03/05 14:07:09:250', 12.5)");
  exec("insert into L (s, d, v) values ('x', '2024/03/06 00:00:00', null)");
  dataModule_.auxQuery.close();
  dataModule_.auxQuery.setSql("select s as Name, d, v from L order by d");
  dataModule_.auxQuery.open();

  const QString path = root_.dataDir() + "/list.csv";
  talvo::ScriptedDialogs scripted;
  scripted.textFiles << talvo::TextSaveChoice{path, talvo::TextEncoding::Utf16Le};
  talvo::setDialogs(&scripted);
  EXPECT_TRUE(dataModule_.ZQryToCSV("list", dataModule_.auxQuery));
  talvo::setDialogs(nullptr);

  // One save dialog is asked for, offering the name "list" and the extension CSV, and one
  // completion message follows.
  ASSERT_EQ(scripted.fileRequests.size(), 1);
  EXPECT_EQ(scripted.fileRequests[0].fileName, "list");
  EXPECT_EQ(scripted.fileRequests[0].defaultExtension, "CSV");
  ASSERT_EQ(scripted.asked.size(), 1);
  EXPECT_EQ(scripted.asked[0].text, "変換が完了しました。");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // UTF-16LE was chosen, so the file starts with the FF FE byte-order mark.
  ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
  EXPECT_EQ(talvo::decodeText(bytes),
            "Name,d,v\r\n"
            "\"a\"b\",2024/03/05 14;07;09:250,12.5,\r\n"
            "\"x\",2024/03/06 00;00;00:000,0,\r\n");
  // After writing, the query is left on its first row rather than at its end.
  EXPECT_FALSE(dataModule_.auxQuery.eof());  // back on the first row
}

// The answer No to the overwrite question makes ZQryToCSV return false and leave the file's bytes
// as they were.
TEST_P(RunSqlTest, QueryToCsvLeavesAnExistingFileUnlessTheUserSaysYes) {
  dataModule_.auxQuery.close();
  dataModule_.auxQuery.setSql("select id from T");
  dataModule_.auxQuery.open();
  const QString path = root_.dataDir() + "/keep.csv";
  writeFile(path, "precious");
  talvo::ScriptedDialogs scripted;
  scripted.textFiles << talvo::TextSaveChoice{path, talvo::TextEncoding::Ansi};
  scripted.answers << talvo::MessageAnswer::No;
  talvo::setDialogs(&scripted);
  EXPECT_FALSE(dataModule_.ZQryToCSV("keep", dataModule_.auxQuery));
  talvo::setDialogs(nullptr);
  EXPECT_EQ(scripted.asked.value(0).text, "上書きしますか。");
  EXPECT_EQ(readAll(path), "precious");
}

// Counts the hour-glass: every busy(true) must be matched by a busy(false).
struct BusyCounting : talvo::ScriptedDialogs {
  int depth = 0;
  // Each busy(true) adds one and each busy(false) subtracts one, so 0 after the export means every
  // busy call was balanced.
  void busy(bool on) override { depth += on ? 1 : -1; }
};

// The 1101st row cannot be read: the walk fails after the first rows came (the cursor streams;
// on PostgreSQL a cursor inside a transaction computes its rows as they are fetched).
TEST_P(RunSqlTest, QueryToCsvThatFailsOnARowLeavesNothingBusy) {
  exec("create table D (n decimal(1,0))");
  for (int n = 0; n < 10; ++n) exec(QStringLiteral("insert into D (n) values (%1)").arg(n));
  exec("create table W (id decimal(10,0), s varchar(10))");
  // Four copies of the digits 0–9 cross-joined give the ids 0–9999, and the filter keeps 0–1099:
  // 1100 rows whose s converts cleanly.
  exec(
      "insert into W (id, s) select a.n + 10 * b.n + 100 * c.n + 1000 * d.n, '1' "
      "from D a, D b, D c, D d where a.n + 10 * b.n + 100 * c.n + 1000 * d.n < 1100");
  // The 'x' row is the one that cannot be converted.
  exec("insert into W (id, s) values (5000, 'x')");
  // On PostgreSQL the transaction keeps the cursor open and computing rows as they are fetched, so
  // the error arrives mid-walk, not at open.
  ASSERT_TRUE(dataModule_.runSql(dataModule_.lookupQuery, "lbl", talvo::SqlMode::Begin));
  dataModule_.auxQuery.close();
  dataModule_.auxQuery.setServerSideCursor(true);
  // A value the server cannot convert, found only when its row is read.
  dataModule_.auxQuery.setSql(isPostgres() ? "select id, cast(s as decimal(9,2)) as v from W"
                                           : "select id, json(s) as v from W");
  dataModule_.auxQuery.open();

  const QString path = root_.dataDir() + "/broken.csv";
  BusyCounting dialogs;
  dialogs.textFiles << talvo::TextSaveChoice{path, talvo::TextEncoding::Ansi};
  talvo::setDialogs(&dialogs);
  // The DbError leaves ZQryToCSV. The test then checks that the busy state was undone, no
  // BusyGuard is held and no partial file was left.
  EXPECT_THROW(dataModule_.ZQryToCSV("broken", dataModule_.auxQuery), talvo::db::DbError);
  talvo::setDialogs(nullptr);
  EXPECT_EQ(dialogs.depth, 0);
  EXPECT_FALSE(talvo::BusyGuard::anyHeld());
  EXPECT_FALSE(QFile::exists(path));
  dataModule_.auxQuery.close();
}

// Creates one instance of each RunSqlTest case for every backend.
TALVO_INSTANTIATE_BACKENDS(RunSqlTest);
