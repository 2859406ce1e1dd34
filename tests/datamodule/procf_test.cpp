// The data module: start-up, configuration, connection retries, Zsql and its log, the CSV writer.
#include "datamodule/procf.h"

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

using talvo::TPROCF;
using talvo::db::BackendKind;

namespace {

// Returns an empty string when the file cannot be opened, so a log that was never written reads
// the same as an empty one; otherwise it decodes the bytes as UTF-8.
QString readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

// The log separates lines with CRLF, so the split leaves a trailing empty element that is dropped:
// "a\r\n" gives one line, and a missing or empty log gives [""], which becomes an empty list.
QStringList logLines(const TPROCF& procf) {
  QStringList lines = readAll(procf.logFilePath()).split("\r\n");
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// ASSERT_TRUE in a void helper returns only from this helper and not from the calling test.
// Existing contents are truncated.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A private data root per test, so configuration, log and lock never meet another test's.
class DataRoot {
 public:
  // The environment variable is set before any TPROCF is built. Each test declares its DataRoot
  // ahead of its TPROCF, so the data module reads its configuration, writes its log and takes its
  // lock under this temporary folder.
  DataRoot() {
    qputenv("TALVOAI_DATA_ROOT", dir_.path().toUtf8());
    QDir().mkpath(dataDir());
  }
  // Only the variable is cleared here; the QTemporaryDir member is destroyed after this body and
  // takes the folder with it.
  ~DataRoot() { qunsetenv("TALVOAI_DATA_ROOT"); }
  QString dataDir() const { return dir_.path() + "/QRN/TalvoAI"; }
  // Callers pass INI text with CRLF line endings.
  void writeConfig(const QByteArray& text) const {
    writeFile(dataDir() + "/TalvoAItool.ini", text);
  }
  // An empty embedded database of that name, as the set-up command leaves it.
  void prepareDatabase(const QString& name) const {
    // The path after "sqlite:" is a file name relative to dataDir. createIfMissing lets this
    // helper, unlike the data module, make the file. The Connection is a temporary: only the file
    // it leaves behind is used.
    talvo::db::ConnectionSettings s;
    s.server = "sqlite:" + name + ".sqlite3";
    s.dataDir = dataDir();
    s.createIfMissing = true;
    talvo::db::Connection().open(s);
  }

 private:
  QTemporaryDir dir_;
};

// The stamp "YYYY/MM/DD HH:MM:SS" is exactly 19 characters, which is why the tests read the rest
// of a log line with mid(19).
const QRegularExpression kStamp("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}");

}  // namespace

// The rows show that the mode follows the substring "talvoaicmd" anywhere in the program path, in
// any letter case, including inside a folder name.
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
    TPROCF procf;
    // No database is prepared here, so the connect fails. A zero pause keeps the failed retries
    // from slowing the test.
    procf.connectRetryPauseMs = 0;
    procf.DataModuleCreate({row.program, "l1", "uAdmin", "c=2"});
    EXPECT_EQ(procf.cmdmode, row.cmd);
    EXPECT_EQ(procf.cmdparams[0], row.program);
    // In command-line mode the slots after the program path hold the parameters, counted from 1.
    // In window mode the count stays 0 and slot 1 stays empty.
    if (row.cmd) {
      EXPECT_EQ(procf.cmdparamcount, 3);
      // Values keep their case.
      EXPECT_EQ(procf.cmdparams[2], "uAdmin");
      EXPECT_EQ(procf.cmdparams[3], "c=2");
    } else {
      EXPECT_EQ(procf.cmdparamcount, 0);
      EXPECT_TRUE(procf.cmdparams[1].isEmpty());
    }
    EXPECT_TRUE(procf.cmderror.isEmpty());
  }
}

// 25 parameters are passed but only 20 are kept: slots 1 to 20 hold p1 to p20.
TEST(DataModuleCreate, KeepsNoMoreThanTwentyParameters) {
  DataRoot root;
  QStringList args{"/x/talvoaicmd"};
  for (int i = 1; i <= 25; ++i) args << QString("p%1").arg(i);
  TPROCF procf;
  procf.connectRetryPauseMs = 0;
  procf.DataModuleCreate(args);
  EXPECT_EQ(procf.cmdparamcount, 20);
  EXPECT_EQ(procf.cmdparams[20], "p20");
}

TEST(DataModuleCreate, CreatesTheDataFolderAndMakesItCurrent) {
  QTemporaryDir dir;
  // No DataRoot is used, because the point is a root whose parent folders do not exist yet. The
  // environment variable and the current folder are restored by hand at the end.
  qputenv("TALVOAI_DATA_ROOT", (dir.path() + "/new/parent").toUtf8());
  const QString before = QDir::currentPath();
  TPROCF procf;
  procf.DataModuleCreate({"/x/talvoaitool"});
  EXPECT_EQ(procf.startdir, before);
  EXPECT_EQ(procf.datadir, dir.path() + "/new/parent/QRN/TalvoAI");
  EXPECT_TRUE(QDir(procf.datadir).exists());
  // The current path is compared in canonical form, because the raw temporary path and the path
  // the process reports can differ in how they resolve links.
  EXPECT_EQ(QDir::currentPath(), QDir(procf.datadir).canonicalPath());
  QDir::setCurrent(before);
  qunsetenv("TALVOAI_DATA_ROOT");
}

// Two sets of defaults appear. With no file at all the database is talvo and the user utkmjx. With
// a file that lacks the keys they are Polvane and pvuser, with a different server default.
TEST(DataModuleCreate, ConfigurationFallbacks) {
  struct Row {
    const char* name;
    QByteArray ini;  // empty: no file
    QString database, user, password, server;
    int workers = 0;  // 0: one per core
  };
  // The third row shows that section and key names match in any case and that a password keeps ';'
  // and '='. The next rows show that a WORKERS of 0, or one that is not a number, and a
  // CONNECT_TIMEOUT that is not a number are all treated as absent.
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
    TPROCF procf;
    procf.connectRetryPauseMs = 0;
    procf.DataModuleCreate({"/x/talvoaitool"});
    EXPECT_EQ(procf.cfgdatabase, row.database);
    EXPECT_EQ(procf.cfguser, row.user);
    EXPECT_EQ(procf.cfgpassword, row.password);
    EXPECT_EQ(procf.cfgserver, row.server);
    // With eight cores and no WORKERS the expectation is 8. If idealThreadCount reports 0 or -1,
    // std::max gives 1.
    EXPECT_EQ(procf.learningWorkers(),
              row.workers > 0 ? row.workers : std::max(1, QThread::idealThreadCount()));
    EXPECT_EQ(procf.cfgconnecttimeout, talvo::db::kDefaultConnectTimeoutSec);
    // The string is built from the stored fields as they are: with the password a;b=c the text
    // reads "Password=a;b=c;".
    EXPECT_EQ(procf.connectionString(), "Provider=SQLOLEDB.1;Initial Catalog=" + row.database +
                                            ";Password=" + row.password +
                                            ";Persist Security Info=true;User ID=" + row.user +
                                            ";Data Source=" + row.server + ";");
  }
}

TEST(DataModuleCreate, ConnectsToTheEmbeddedDatabaseAndLogsOneLine) {
  DataRoot root;
  // The default database name with no configuration file is talvo, so this prepared file is the
  // one the module opens.
  root.prepareDatabase("talvo");
  TPROCF procf;
  procf.DataModuleCreate({"/x/talvoaitool"});
  ASSERT_TRUE(procf.zrkdb.isOpen());
  EXPECT_EQ(procf.zrkdb.kind(), BackendKind::Sqlite);
  EXPECT_TRUE(QFile::exists(root.dataDir() + "/talvo.sqlite3"));
  const QStringList lines = logLines(procf);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(kStamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
  // The success line has a space after the stamp; the error lines checked elsewhere have none.
  EXPECT_EQ(lines[0].mid(19), " TAlvo AI tool connected to DataBase");
  EXPECT_EQ(procf.connectlog, lines[0]);
}

// A fresh data folder, or a mistyped database name, is not a new database: only the set-up
// command makes one.
TEST(DataModuleCreate, NoDatabaseFileIsAConnectionErrorAndMakesNone) {
  DataRoot root;
  // The file talvo.sqlite3 exists, but the configuration names tavlo. The test proves the module
  // opens only existing files and does not create the misnamed one.
  root.prepareDatabase("talvo");
  root.writeConfig("[SYSTEM]\r\nDBNAME=tavlo\r\n");
  TPROCF procf;
  procf.connectRetryPauseMs = 0;
  procf.DataModuleCreate({"/x/talvoaitool"});
  EXPECT_FALSE(procf.zrkdb.isOpen());
  EXPECT_FALSE(QFile::exists(root.dataDir() + "/tavlo.sqlite3"));
  EXPECT_TRUE(logLines(procf).value(0).endsWith("TalvoAI connection error!"));
}

TEST(DataModuleCreate, UnreachableServerGivesFourAttemptsAndOneErrorLine) {
  DataRoot root;
  // Port 1 on the loopback address is expected to refuse the connection. No pause override is set
  // here, so the real pause applies: four attempts followed by four 500 ms pauses give at least
  // 2000 ms.
  root.writeConfig("[SYSTEM]\r\nSERVER=postgresql://127.0.0.1:1\r\nDBNAME=x\r\nUSER=u\r\n");
  TPROCF procf;
  QElapsedTimer timer;
  timer.start();
  procf.DataModuleCreate({"/x/talvoaitool"});
  // Four pauses of 500 ms: the pause also follows the last failed attempt.
  EXPECT_GE(timer.elapsed(), 2000);
  EXPECT_FALSE(procf.zrkdb.isOpen());
  const QStringList lines = logLines(procf);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(kStamp.match(lines[0]).hasMatch());
  EXPECT_EQ(lines[0].mid(19), "TalvoAI connection error!");
}

// A server that takes the connection and never answers: CONNECT_TIMEOUT ends the connect, and a
// connect that timed out is not tried three more times.
TEST(DataModuleCreate, ASilentServerCostsOneConnectTimeout) {
  // The key is read in either case. Each row expects its number of seconds in cfgconnecttimeout
  // and in the error text.
  const std::vector<std::pair<const char*, int>> rows{{"CONNECT_TIMEOUT=2", 2},
                                                      {"connect_timeout=3", 3}};
  for (const auto& [key, seconds] : rows) {
    SCOPED_TRACE(key);
    DataRoot root;
    // The listener accepts connections but never answers. accepted() == 1 shows the timed-out
    // connect was not retried.
    talvo::testsupport::SilentListener silent;
    root.writeConfig("[SYSTEM]\r\nSERVER=" + silent.server().toUtf8() + "\r\nDBNAME=x\r\n" + key +
                     "\r\n");
    TPROCF procf;
    procf.connectRetryPauseMs = 0;
    procf.DataModuleCreate({"/x/talvoaicmd"});
    EXPECT_EQ(procf.cfgconnecttimeout, seconds);
    EXPECT_FALSE(procf.zrkdb.isOpen());
    EXPECT_TRUE(procf.zrkdb.openTimedOut());
    EXPECT_EQ(silent.accepted(), 1);
    EXPECT_TRUE(procf.zrkdb.errors().join("").contains(QString("within %1 s").arg(seconds)))
        << procf.zrkdb.errors().join("").toStdString();
    const QStringList lines = logLines(procf);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("TalvoAI connection error!"));
  }
}

TEST(DataModuleCreate, AFileThatIsNotADatabaseIsRefusedAndLeftAlone) {
  DataRoot root;
  const QByteArray garbage = "this is a spreadsheet, not a database\n";
  // The file holds text that is not a database. Reading it back byte for byte proves the refused
  // open did not rewrite it.
  writeFile(root.dataDir() + "/notes.db", garbage);
  root.writeConfig("[SYSTEM]\r\nSERVER=sqlite:notes.db\r\n");
  TPROCF procf;
  procf.connectRetryPauseMs = 0;
  procf.DataModuleCreate({"/x/talvoaitool"});
  EXPECT_FALSE(procf.zrkdb.isOpen());
  QFile f(root.dataDir() + "/notes.db");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), garbage);
  EXPECT_TRUE(logLines(procf).value(0).endsWith("TalvoAI connection error!"));
}

// A mistyped SERVER or DBNAME is a connection error like an unreachable server: no database
// file appears anywhere under the data root.
TEST(DataModuleCreate, AMistypedServerOrDatabaseNameCreatesNoDatabase) {
  // The rows are an unknown scheme, an mssql scheme, a name with a slash and a name with a
  // backslash. Each must fail without creating any file.
  const std::vector<std::pair<const char*, QByteArray>> rows{
      {"unknown scheme", "[SYSTEM]\r\nSERVER=postgre://127.0.0.1\r\nDBNAME=TalvoAI\r\n"},
      {"mssql scheme", "[SYSTEM]\r\nSERVER=mssql://host\\sqlexpress\r\nDBNAME=TalvoAI\r\n"},
      {"slash in name", "[SYSTEM]\r\nSERVER=localhost\\sqlexpress\r\nDBNAME=sub/TalvoAI\r\n"},
      {"backslash in name", "[SYSTEM]\r\nSERVER=localhost\r\nDBNAME=..\\TalvoAI\r\n"},
  };
  for (const auto& [what, config] : rows) {
    DataRoot root;
    // A real sub folder exists, so a name like sub/TalvoAI could resolve to a writable place; the
    // test still expects no file there.
    QDir(root.dataDir()).mkpath("sub");
    root.writeConfig(config);
    TPROCF procf;
    procf.connectRetryPauseMs = 0;
    procf.DataModuleCreate({"/x/talvoaitool"});
    EXPECT_FALSE(procf.zrkdb.isOpen()) << what;
    EXPECT_FALSE(procf.zrkdb.errors().isEmpty()) << what;
    EXPECT_TRUE(logLines(procf).value(0).endsWith("TalvoAI connection error!")) << what;
    QDir top(root.dataDir());
    // Two levels above QRN/TalvoAI is the temporary root itself. The recursive search for
    // *.sqlite3* also catches any side file next to a database.
    top.cd("../..");
    QDirIterator files(top.path(), {"*.sqlite3*"}, QDir::Files, QDirIterator::Subdirectories);
    // gtest evaluates the streamed message only when the expectation fails, so next() runs only
    // when a file was actually found.
    EXPECT_FALSE(files.hasNext()) << what << ": " << files.next().toStdString();
  }
}

TEST(DataModuleCreate, AnUnwritableLogEndsItWithAClearError) {
  DataRoot root;
  // A folder where the log file should be: the write fails whoever runs the test.
  QDir().mkpath(root.dataDir() + "/TalvoAItoollog.txt");
  TPROCF procf;
  procf.connectRetryPauseMs = 0;
  try {
    procf.DataModuleCreate({"/x/talvoaitool"});
    // Reached only if DataModuleCreate returned without throwing.
    FAIL() << "expected a FileError";
  } catch (const talvo::FileError& e) {
    EXPECT_NE(std::string(e.what()).find("TalvoAItoollog.txt"), std::string::npos);
  }
}

TEST(DataModuleCreate, AnUnreadableConfigurationCountsAsOneWithoutKeys) {
  DataRoot root;
  // A folder where the INI file belongs is read as a configuration with no keys. That leads to the
  // Polvane default, whose prepared database then opens.
  QDir().mkpath(root.dataDir() + "/TalvoAItool.ini");  // exists, cannot be read as a file
  root.prepareDatabase("Polvane");
  TPROCF procf;
  procf.connectRetryPauseMs = 0;
  procf.DataModuleCreate({"/x/talvoaitool"});
  EXPECT_EQ(procf.cfgdatabase, "Polvane");
  EXPECT_TRUE(procf.zrkdb.isOpen());
}

// Zsql on every backend the tests can reach.
// The one reporting seam: a box in window mode, the coded line in command-line mode, and on a
// worker's data module the report handed on, its line left in cmderror.
TEST(Report, GoesWhereTheModeSendsIt) {
  using talvo::MessageKind;
  // The Report fields are a code, a line text, an optional box text and a kind. lineOnly has no
  // box, so window mode shows nothing for it.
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
    TPROCF procf;
    procf.cmdmode = row.cmdmode;
    std::vector<talvo::Report> kept;
    // When keepReports is set, as on a worker's data module, the report is handed over and no box
    // appears, even with cmdmode false.
    if (row.kept) procf.keepReports = [&kept](const talvo::Report& r) { kept.push_back(r); };
    talvo::ScriptedDialogs scripted;
    // The dialog hook is global. It is reset before the checks so that no later code reaches the
    // scripted object after it goes out of scope.
    talvo::setDialogs(&scripted);
    procf.report(row.report);
    talvo::setDialogs(nullptr);
    EXPECT_EQ(procf.cmderror, row.cmderror);
    QStringList boxes;
    for (const auto& a : scripted.asked) {
      boxes << a.text;
      EXPECT_EQ(a.kind, row.report.kind);
    }
    EXPECT_EQ(boxes, row.boxes);
    ASSERT_EQ(kept.size(), row.kept ? 1u : 0u);
    if (row.kept) {
      EXPECT_EQ(kept[0].code + kept[0].line, "E402 line text");
      EXPECT_EQ(kept[0].box, row.report.box);
    }
  }
}

// A question a command asks: a person is asked it; nobody there, it gets its unattended answer.
TEST(Report, QuestionsNobodyAnswersGetTheirUnattendedAnswer) {
  // A queued answer overrides the unattended one: No is returned although Yes was offered, and the
  // question is recorded as a Confirmation.
  talvo::ScriptedDialogs scripted;
  scripted.answers << talvo::MessageAnswer::No;
  EXPECT_EQ(
      scripted.ask("書き換えますか？", talvo::MessageButtons::YesNo, talvo::MessageAnswer::Yes),
      talvo::MessageAnswer::No);
  ASSERT_EQ(scripted.asked.size(), 1);
  EXPECT_EQ(scripted.asked[0].kind, talvo::MessageKind::Confirmation);
  // SilentDialogs returns whatever unattended answer it is given, and answers No to a Confirmation
  // message with YesNo buttons.
  talvo::SilentDialogs silent;
  for (const talvo::MessageAnswer a : {talvo::MessageAnswer::Yes, talvo::MessageAnswer::No})
    EXPECT_EQ(silent.ask("書き換えますか？", talvo::MessageButtons::YesNo, a), a);
  EXPECT_EQ(silent.message("?", talvo::MessageKind::Confirmation, talvo::MessageButtons::YesNo),
            talvo::MessageAnswer::No);
}

// The fixture is run once per reachable backend. root_ is declared before procf_, so it is built
// first and destroyed last, and its environment variable is in place while procf_ exists.
class ZsqlTest : public talvo::testsupport::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // datadir is set before the skip check, so even a skipped backend never logs outside the
    // private root.
    procf_.datadir = root_.dataDir();
    if (!db_) return;  // skipped backend
    procf_.zrkdb.open(db_->settings());
    // The primary key on id is what makes a second insert with id 1 fail.
    exec("create table T (id decimal(10,0), name varchar(20), primary key (id))");
  }
  void TearDown() override {
    procf_.zrkdb.close();  // before the test database is dropped
    BackendTest::TearDown();
  }
  // exec runs SQL on Qry1 directly, bypassing Zsql, so set-up statements are neither logged nor
  // able to roll anything back.
  void exec(const QString& sql) {
    procf_.Qry1.close();
    procf_.Qry1.setSql(sql);
    procf_.Qry1.execSql();
  }
  // Each SQL statement goes through Zsql on Qry2. The final argument 1 is passed the same way
  // everywhere in this fixture.
  bool zsql(const QString& sql, const QString& mode, const QString& label = "lbl") {
    procf_.Qry2.close();
    procf_.Qry2.setSql(sql);
    return procf_.Zsql(procf_.Qry2, label, mode, 1);
  }
  int rows() {
    procf_.Qry1.close();
    procf_.Qry1.setSql("select count(*) as n from T");
    procf_.Qry1.open();
    return static_cast<int>(procf_.Qry1.asInteger("n"));
  }
  DataRoot root_;
  TPROCF procf_;
};

// After two BEGINs the count is 2. The failing EXEC then undoes both levels, including the insert
// of id 1 made inside them.
TEST_P(ZsqlTest, FailingExecRollsBackEverythingAndLogsOnce) {
  ASSERT_TRUE(procf_.Zsql(procf_.Qry2, "lbl", "BEGIN"));
  ASSERT_TRUE(procf_.Zsql(procf_.Qry2, "lbl", "BEGIN"));
  EXPECT_EQ(procf_.zrkdb.transactionCount(), 2);
  ASSERT_TRUE(zsql("insert into T (id, name) values (1, 'a')", "EXEC"));
  EXPECT_FALSE(zsql("insert into T (id, name) values (1, 'duplicate')", "EXEC", "ProjGrp"));
  EXPECT_EQ(procf_.zrkdb.transactionCount(), 0);
  EXPECT_EQ(rows(), 0);
  const QStringList lines = logLines(procf_);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(kStamp.match(lines[0]).hasMatch());
  // The line layout is the 19-character stamp, then " ProjGrp:" (9 characters, up to index 27),
  // then lasterror from index 28.
  EXPECT_EQ(lines[0].mid(19, 9), " ProjGrp:");
  EXPECT_EQ(lines[0].mid(28), procf_.lasterror);
  EXPECT_FALSE(procf_.lasterror.isEmpty());
}

// Unlike a failing EXEC, a failing OPEN leaves the open transaction in place, so the later COMMIT
// keeps the row.
TEST_P(ZsqlTest, FailingOpenKeepsTheTransaction) {
  ASSERT_TRUE(procf_.Zsql(procf_.Qry2, "lbl", "BEGIN"));
  ASSERT_TRUE(zsql("insert into T (id, name) values (1, 'a')", "EXEC"));
  EXPECT_FALSE(zsql("select nothing from NoSuchTable", "OPEN"));
  EXPECT_EQ(procf_.zrkdb.transactionCount(), 1);
  ASSERT_TRUE(procf_.Zsql(procf_.Qry2, "lbl", "COMMIT"));
  EXPECT_EQ(rows(), 1);
}

TEST_P(ZsqlTest, ErrorsNamingTemporaryTablesAreNotLogged) {
  procf_.lasterror = "before";
  // An error on SQL naming #AUTOTEMP is neither logged nor copied into lasterror, so the earlier
  // text survives.
  EXPECT_FALSE(zsql("drop table #AUTOTEMP ", "EXEC"));
  EXPECT_TRUE(logLines(procf_).isEmpty());
  EXPECT_EQ(procf_.lasterror, "before");
}

// The 40-character label is cut to 30. The stamp (0 to 18) and a space (19) come first, then 30
// L's and ':' at 20 to 50, then the error text from 51, cut to 255 characters.
TEST_P(ZsqlTest, LabelAndErrorTextAreCut) {
  const QString label(40, 'L');
  // A syntax error quoting a long token gives a provider text of more than 255 characters.
  EXPECT_FALSE(zsql("select 1 as a b" + QString(300, 'x'), "OPEN", label));
  const QStringList lines = logLines(procf_);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0].mid(20, 31), QString(30, 'L') + ":");
  EXPECT_EQ(procf_.lasterror.size(), 255);
  EXPECT_EQ(lines[0].mid(51), procf_.lasterror);
}

// Nothing to roll back: the committed rows stay, no error is logged, the next transaction works.
TEST_P(ZsqlTest, RollbackWithoutTransactionChangesNothing) {
  ASSERT_TRUE(zsql("insert into T (id, name) values (1, 'a')", "EXEC"));
  EXPECT_TRUE(procf_.Zsql(procf_.Qry2, "lbl", "ROLLBACK"));
  EXPECT_EQ(procf_.zrkdb.transactionCount(), 0);
  EXPECT_EQ(rows(), 1);
  EXPECT_TRUE(logLines(procf_).isEmpty());
  ASSERT_TRUE(procf_.Zsql(procf_.Qry2, "lbl", "BEGIN"));
  ASSERT_TRUE(zsql("insert into T (id, name) values (2, 'b')", "EXEC"));
  ASSERT_TRUE(procf_.Zsql(procf_.Qry2, "lbl", "COMMIT"));
  EXPECT_EQ(rows(), 2);
}

// Modes match only in the exact upper-case spellings. Any other string returns true without
// running the statement, so the count stays 0.
TEST_P(ZsqlTest, UnknownModesDoNothing) {
  for (const char* mode : {"exec", "open", "Begin", "", "RUN"})
    EXPECT_TRUE(zsql("insert into T (id, name) values (9, 'x')", mode)) << mode;
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(procf_.zrkdb.transactionCount(), 0);
}

// One call undoes both nested levels and the insert made under the first.
TEST_P(ZsqlTest, AllRollbackUndoesEveryLevel) {
  ASSERT_TRUE(procf_.Zsql(procf_.Qry2, "lbl", "BEGIN"));
  ASSERT_TRUE(zsql("insert into T (id, name) values (1, 'a')", "EXEC"));
  ASSERT_TRUE(procf_.Zsql(procf_.Qry2, "lbl", "BEGIN"));
  procf_.ZSQL_All_Rollback();
  EXPECT_EQ(procf_.zrkdb.transactionCount(), 0);
  EXPECT_EQ(rows(), 0);
}

// The header uses column names as the query gives them, so the alias Name keeps its case. A null
// decimal is written as 0, and each row ends with a comma before CRLF.
TEST_P(ZsqlTest, QueryToCsvWritesEveryRowInTheChosenEncoding) {
  exec("create table L (s varchar(20), d datetime, v decimal(15,4))");
  exec("insert into L (s, d, v) values ('a\"b', '2024/03/05 14:07:09:250', 12.5)");
  exec("insert into L (s, d, v) values ('x', '2024/03/06 00:00:00', null)");
  procf_.Qry3.close();
  procf_.Qry3.setSql("select s as Name, d, v from L order by d");
  procf_.Qry3.open();

  const QString path = root_.dataDir() + "/list.csv";
  talvo::ScriptedDialogs scripted;
  // The scripted save choice supplies both the path and the encoding; UTF-16LE output starts with
  // the BOM FF FE.
  scripted.textFiles << talvo::TextSaveChoice{path, talvo::TextEncoding::Utf16Le};
  talvo::setDialogs(&scripted);
  EXPECT_TRUE(procf_.ZQryToCSV("list", procf_.Qry3));
  talvo::setDialogs(nullptr);

  ASSERT_EQ(scripted.fileRequests.size(), 1);
  EXPECT_EQ(scripted.fileRequests[0].fileName, "list");
  EXPECT_EQ(scripted.fileRequests[0].defaultExtension, "CSV");
  // The only message shown is the completion notice.
  ASSERT_EQ(scripted.asked.size(), 1);
  EXPECT_EQ(scripted.asked[0].text, "変換が完了しました。");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
  EXPECT_EQ(talvo::decodeText(bytes),
            "Name,d,v\r\n"
            "\"a\"b\",2024/03/05 14;07;09:250,12.5,\r\n"
            "\"x\",2024/03/06 00;00;00:000,0,\r\n");
  EXPECT_FALSE(procf_.Qry3.eof());  // back on the first row
}

// The file already exists and the queued answer to the overwrite question is No. The function then
// returns false and leaves the file as it was.
TEST_P(ZsqlTest, QueryToCsvLeavesAnExistingFileUnlessTheUserSaysYes) {
  procf_.Qry3.close();
  procf_.Qry3.setSql("select id from T");
  procf_.Qry3.open();
  const QString path = root_.dataDir() + "/keep.csv";
  writeFile(path, "precious");
  talvo::ScriptedDialogs scripted;
  scripted.textFiles << talvo::TextSaveChoice{path, talvo::TextEncoding::Ansi};
  scripted.answers << talvo::MessageAnswer::No;
  talvo::setDialogs(&scripted);
  EXPECT_FALSE(procf_.ZQryToCSV("keep", procf_.Qry3));
  talvo::setDialogs(nullptr);
  EXPECT_EQ(scripted.asked.value(0).text, "上書きしますか。");
  EXPECT_EQ(readAll(path), "precious");
}

// Counts the hour-glass: every busy(true) must be matched by a busy(false).
struct BusyCounting : talvo::ScriptedDialogs {
  int depth = 0;
  // Over the whole export, depth returns to 0 only if every busy(true) was followed by a
  // busy(false).
  void busy(bool on) override { depth += on ? 1 : -1; }
};

// The 1101st row cannot be read: the walk fails after the first rows came (the cursor streams;
// on PostgreSQL a cursor inside a transaction computes its rows as they are fetched).
TEST_P(ZsqlTest, QueryToCsvThatFailsOnARowLeavesNothingBusy) {
  // D holds the digits 0 to 9. The four-way cross join makes ids 0 to 1099, 1100 rows whose s
  // converts, and then one row with 'x' that cannot be converted.
  exec("create table D (n decimal(1,0))");
  for (int n = 0; n < 10; ++n) exec(QStringLiteral("insert into D (n) values (%1)").arg(n));
  exec("create table W (id decimal(10,0), s varchar(10))");
  exec(
      "insert into W (id, s) select a.n + 10 * b.n + 100 * c.n + 1000 * d.n, '1' "
      "from D a, D b, D c, D d where a.n + 10 * b.n + 100 * c.n + 1000 * d.n < 1100");
  exec("insert into W (id, s) values (5000, 'x')");
  // Without this BEGIN, the PostgreSQL cursor would not stream and the conversion error would come
  // on open rather than during the walk.
  ASSERT_TRUE(procf_.Zsql(procf_.Qry2, "lbl", "BEGIN"));
  procf_.Qry3.close();
  procf_.Qry3.setServerSideCursor(true);
  // A value the server cannot convert, found only when its row is read.
  procf_.Qry3.setSql(isPostgres() ? "select id, cast(s as decimal(9,2)) as v from W"
                                  : "select id, json(s) as v from W");
  procf_.Qry3.open();

  const QString path = root_.dataDir() + "/broken.csv";
  BusyCounting dialogs;
  dialogs.textFiles << talvo::TextSaveChoice{path, talvo::TextEncoding::Ansi};
  talvo::setDialogs(&dialogs);
  EXPECT_THROW(procf_.ZQryToCSV("broken", procf_.Qry3), talvo::db::DbError);
  talvo::setDialogs(nullptr);
  // Besides the hour-glass count, the thrown DbError must release every BusyGuard and leave no CSV
  // file behind.
  EXPECT_EQ(dialogs.depth, 0);
  EXPECT_FALSE(talvo::BusyGuard::anyHeld());
  EXPECT_FALSE(QFile::exists(path));
  // The failed cursor is closed here, inside the test, before TearDown closes the connection.
  procf_.Qry3.close();
}

// One instance is made per backend; a backend that cannot be reached leaves db_ empty, and SetUp
// returns early.
TALVO_INSTANTIATE_BACKENDS(ZsqlTest);
