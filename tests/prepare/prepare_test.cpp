// The table preparation tool: its window driven offscreen, its non-interactive mode, and the
// main program's start on what it prepared.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "base/seams.h"
#include "datamodule/data_module.h"
#include "prepare/create_command.h"
#include "prepare/preparation.h"
#include "schema/tables.h"
#include "schema/upgrade.h"
#include "tests/support/db_test_support.h"
#include "tests/support/server_faults.h"
#include "ui/controls/caption_button.h"
#include "ui/prepare/preparation_window.h"

using talvo::MessageKind;
using talvo::PreparationWindow;

namespace {

// An empty array is returned when the file cannot be opened, so a missing file compares equal to
// empty expected content.
QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // ASSERT in a void helper returns only from the helper; the calling test goes on after the
  // failure is recorded.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A private data root per test, and the dialogs answered by the test.
class ToolEnvironment {
 public:
  ToolEnvironment() {
    // The data root is set before any window or command is built, and both read it to find their
    // folder; the dialogs the code shows go to `dialogs` until the destructor restores the
    // previous ones.
    qputenv("TALVOAI_DATA_ROOT", dir_.path().toUtf8());
    previous_ = talvo::setDialogs(&dialogs);
  }
  ~ToolEnvironment() {
    talvo::setDialogs(previous_);
    // The window makes its data folder the current directory, so the test moves out of it before
    // the members are destroyed and dir_ removes the folder.
    QDir::setCurrent(QDir::tempPath());
    qunsetenv("TALVOAI_DATA_ROOT");
  }
  QString dataDir() const { return dir_.path() + "/QRN/TalvoAI"; }
  QString iniPath() const { return dataDir() + "/TalvoAItool.ini"; }
  void writeIni(const QByteArray& text) const {
    QDir().mkpath(dataDir());
    writeBytes(iniPath(), text);
  }

  talvo::ScriptedDialogs dialogs;

 private:
  // QTemporaryDir deletes its folder when it is destroyed, so every ToolEnvironment starts from an
  // empty root.
  QTemporaryDir dir_;
  talvo::Dialogs* previous_ = nullptr;
};

// An unset property converts to 0, so a widget without the property reads as image 0.
int imageIndex(const QWidget* w) { return w->property("imageIndex").toInt(); }

TEST(TlvPrepareWindow, WithoutConfigurationCreatesItAndStartsDisconnected) {
  ToolEnvironment env;
  PreparationWindow form;
  // With no configuration, building the window writes a file holding only the section header with
  // CRLF, and makes the data folder current.
  EXPECT_EQ(readBytes(env.iniPath()), "[SYSTEM]\r\n");
  EXPECT_EQ(form.dataDir(), env.dataDir());
  // The canonical path is compared because the current path is resolved, while the temporary root
  // may sit behind a symbolic link.
  EXPECT_EQ(QDir::currentPath(), QDir(env.dataDir()).canonicalPath());
  EXPECT_EQ(form.windowTitle(),
            QGuiApplication::applicationDisplayName() + "  Ver" + TALVO_VERSION);

  for (const char* name : {"ServerName", "DBname", "UserName", "PassWord"}) {
    auto* edit = form.findChild<QLineEdit*>(name);
    ASSERT_NE(edit, nullptr) << name;
    EXPECT_TRUE(edit->text().isEmpty()) << name;
    // isEnabledTo checks the fields against the form without the form being shown.
    EXPECT_TRUE(edit->isEnabledTo(&form)) << name;
  }
  EXPECT_EQ(form.findChild<QLineEdit*>("PassWord")->echoMode(), QLineEdit::Password);
  auto* connect = form.findChild<talvo::CaptionButton*>("btconnect");
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->text(), "接続");
  EXPECT_EQ(imageIndex(connect), 0);
  EXPECT_FALSE(form.findChild<QPushButton*>("btclose")->isEnabled());
  EXPECT_FALSE(form.findChild<QPushButton*>("btmake")->isEnabled());

  // Label i and Image i belong to tables[i - 1]; later tests rely on this order, where Image[3] is
  // Operator, Image[4] NNI and Image[10] NNR.
  const QStringList tables = {"Proj", "InNormalize", "OutNormalize", "Operator", "NNI", "NNO",
                              "NNW",  "NNC",         "NNV",          "NND",      "NNR"};
  for (int i = 1; i <= 11; ++i) {
    auto* label = form.findChild<QLabel*>("Label" + QString::number(i));
    auto* image = form.findChild<QLabel*>("Image" + QString::number(i));
    ASSERT_TRUE(label && image) << i;
    EXPECT_EQ(label->text(), tables[i - 1]);
    EXPECT_EQ(imageIndex(image), 0);
  }
}

TEST(TlvPrepareWindow, ReadsTheConfigurationWithItsOwnFallbacks) {
  struct Row {
    const char* name;
    QByteArray ini;
    QStringList fields;  // server, database, user, password
  };
  // Missing keys take the tool's own defaults, and section and key names match in any letter case.
  // A key present with an empty value stays empty instead of falling back, and ';' inside a value
  // is kept.
  const Row rows[] = {
      {"all keys",
       "[SYSTEM]\r\nDBNAME=db1\r\nUSER=u1\r\nPASS=p;1\r\nSERVER=sqlite:x.db\r\n",
       {"sqlite:x.db", "db1", "u1", "p;1"}},
      {"no keys", "[SYSTEM]\r\n", {"TALVOPREP\\sqlexpress", "TALVO", "utkmjx", "qzv-7391"}},
      {"other letter case",
       "[system]\nDbName=db2\nserver=postgresql://h:5\n",
       {"postgresql://h:5", "db2", "utkmjx", "qzv-7391"}},
      {"empty values", "[SYSTEM]\r\nDBNAME=\r\nUSER=\r\nPASS=\r\nSERVER=\r\n", {"", "", "", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ToolEnvironment env;
    env.writeIni(row.ini);
    PreparationWindow form;
    EXPECT_EQ((QStringList{form.ServerName->text(), form.DBname->text(), form.UserName->text(),
                           form.PassWord->text()}),
              row.fields);
    EXPECT_EQ(readBytes(env.iniPath()), row.ini);  // read only
  }
}

// The window on a database of every backend the tests reach.
class TlvPrepareDbTest : public talvo::testsupport::BackendTest {
 protected:
  // All four fields are filled from settings() and the connect button is clicked. The tool's last
  // error is printed on failure; as this is a void helper, the ASSERT ends only the helper.
  void connectForm(PreparationWindow& form) {
    const talvo::db::ConnectionSettings s = settings();
    form.ServerName->setText(s.server);
    form.DBname->setText(s.database);
    form.UserName->setText(s.user);
    form.PassWord->setText(s.password);
    QTest::mouseClick(form.btconnect, Qt::LeftButton);
    ASSERT_TRUE(form.connected()) << form.preparation().lastError().toStdString();
  }

  // The test database as the tool's fields name it: an embedded file by its absolute path,
  // since the tool resolves relative ones against its own data folder.
  talvo::db::ConnectionSettings settings() const {
    talvo::db::ConnectionSettings s = db_->settings();
    // mid(7) drops the "sqlite:" prefix. For example "sqlite:t.db" with a data folder /d becomes
    // "sqlite:/d/t.db", so the tool does not open a different file inside its own folder.
    if (s.server.startsWith("sqlite:") && QDir::isRelativePath(s.server.mid(7)))
      s.server = "sqlite:" + QDir(db_->dataDir()).absoluteFilePath(s.server.mid(7));
    return s;
  }

  // The test's own connection looks at the database from outside the tool.
  talvo::db::Query& query(const QString& sql) {
    // One query object is reused, so the reference a caller holds stays valid only until the next
    // call.
    q_.close();
    q_.setSql(sql);
    return q_;
  }

  // The catalog lookup returns an empty list when no table of that name exists; the tests use this
  // to show that a table is missing.
  QStringList columnNames(const QString& table) {
    talvo::db::Query& q = query(
        "select a.name as colname from sys.columns a left outer join sys.tables b on a.object_id "
        "= b.object_id where b.name = '" +
        table + "' order by a.column_id");
    q.open();
    QStringList names;
    // Lower-cased: the letter case the catalog reports is the schema tests' concern.
    for (; !q.eof(); q.next()) names << q.asString("colname").toLower();
    q.close();
    return names;
  }

  // Lower-cased column names in the order the schema defines them, compared against the catalog's
  // column order.
  static QStringList definedColumns(const QString& table) {
    QStringList names;
    for (const talvo::schema::Column& c : talvo::schema::findTable(table)->columns)
      names << c.name.toLower();
    return names;
  }

  QList<int> images(const PreparationWindow& form) {
    QList<int> out;
    for (QLabel* image : form.Image) out << imageIndex(image);
    return out;
  }

  // The fixture owns a data root and scripted dialogs for the whole test, so every window built in
  // the test writes its configuration there.
  ToolEnvironment env_;
  talvo::db::Query q_{conn_};
};

TEST_P(TlvPrepareDbTest, EmptyDatabaseGetsTheElevenTablesAndTheFirstOperator) {
  PreparationWindow form;
  connectForm(form);
  EXPECT_EQ(form.btconnect->text(), "接続中");
  EXPECT_EQ(imageIndex(form.btconnect), 1);
  EXPECT_FALSE(form.PnConnection->isEnabled());
  EXPECT_TRUE(form.btclose->isEnabled());
  EXPECT_TRUE(form.btmake->isEnabled());
  // After connecting to an empty database, no table is marked as present.
  EXPECT_EQ(images(form), QList<int>(11, 0));

  // The configuration file now names the database just connected.
  const std::optional<talvo::ConnectionFields> ini = talvo::readToolConfig(env_.iniPath());
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->server, settings().server);
  EXPECT_EQ(ini->database, settings().database);
  EXPECT_EQ(ini->user, settings().user);
  EXPECT_EQ(ini->password, settings().password);

  // The bounds of one second on each side allow for a stored time that keeps only whole seconds.
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  QTest::mouseClick(form.btmake, Qt::LeftButton);
  ASSERT_EQ(env_.dialogs.asked.size(), 1);
  EXPECT_EQ(env_.dialogs.asked[0].text, "テーブル作成を完了しました。");
  EXPECT_EQ(env_.dialogs.asked[0].kind, MessageKind::Information);
  EXPECT_EQ(images(form), QList<int>(11, 1));
  EXPECT_FALSE(form.btmake->isEnabled());
  EXPECT_TRUE(form.connected());

  talvo::db::Query& op = query("select * from Operator");
  op.open();
  ASSERT_FALSE(op.eof());
  EXPECT_EQ(op.asInteger("OpId"), 1);
  EXPECT_EQ(op.asString("OpLev"), "111");
  EXPECT_EQ(op.asString("Oppass"), "507193");
  EXPECT_EQ(op.asString("OpName"), "管理者");
  EXPECT_EQ(op.asString("OpEName"), "Manager");
  EXPECT_EQ(op.asString("OpDiv"), "システム");
  EXPECT_EQ(op.asInteger("OpeBy"), 1);
  EXPECT_EQ(op.asInteger("Dflag"), 0);
  EXPECT_GE(op.asDateTime("Opetime"), before);
  EXPECT_LE(op.asDateTime("Opetime"), QDateTime::currentDateTime().addSecs(1));
  op.next();
  EXPECT_TRUE(op.eof());
  op.close();

  for (const talvo::schema::Table& t : talvo::schema::baseTables())
    EXPECT_EQ(columnNames(t.name), definedColumns(t.name)) << t.name.toStdString();
  // ProjGrp is not one of the eleven tables, so the tool leaves it for the main program's upgrade.
  EXPECT_TRUE(columnNames("ProjGrp").isEmpty());
}

// An existing Operator table counts as present. The tool creates only the other ten and adds no
// first operator, so operator 7 stays the only row.
TEST_P(TlvPrepareDbTest, OnlyOperatorPresentGetsTheOtherTenAndNoOperator) {
  exec(talvo::schema::createStatement("Operator"));
  exec(
      "insert into Operator (OpId,OpLev,Oppass,OpName,OpEName,OpDiv,OpeBy,Opetime,Dflag) values "
      "(7,'110000','pass','a','b','c',1,'2024/01/02 03:04:05',0)");
  PreparationWindow form;
  connectForm(form);
  QList<int> expected(11, 0);
  // Index 3 is Operator in the table order the window lists.
  expected[3] = 1;
  EXPECT_EQ(images(form), expected);

  form.btmakeClick();
  EXPECT_EQ(images(form), QList<int>(11, 1));
  talvo::db::Query& op = query("select OpId from Operator");
  op.open();
  EXPECT_EQ(op.asInteger("OpId"), 7);
  op.next();
  EXPECT_TRUE(op.eof());
  op.close();
}

// Tables with the tool's names but other columns count as present and are left as they are, with
// their data.
TEST_P(TlvPrepareDbTest, UserTablesOfTheSameNameAreLeftAsTheyAre) {
  exec("create table NNI (a varchar(5))");
  exec("insert into NNI (a) values ('mine')");
  exec("create table NNR (b decimal(3,0), c datetime)");
  PreparationWindow form;
  connectForm(form);
  EXPECT_EQ(imageIndex(form.Image[4]), 1);
  EXPECT_EQ(imageIndex(form.Image[10]), 1);
  form.btmakeClick();
  EXPECT_EQ(images(form), QList<int>(11, 1));
  EXPECT_EQ(columnNames("NNI"), QStringList{"a"});
  EXPECT_EQ(columnNames("NNR"), (QStringList{"b", "c"}));
  talvo::db::Query& q = query("select a from NNI");
  q.open();
  EXPECT_EQ(q.asString("a"), "mine");
  q.close();
}

// A table the catalog names in another letter case is not the tool's table: its creation fails
// (the server compares names without case), the tool warns and stops, what came before stays.
TEST_P(TlvPrepareDbTest, AFailingCreationWarnsAndKeepsTheTablesBeforeIt) {
  exec("create table nnw (a decimal(3,0))");
  PreparationWindow form;
  connectForm(form);
  // The lower-case nnw is not counted as NNW, so all eleven images stay 0.
  EXPECT_EQ(images(form), QList<int>(11, 0));
  form.btmakeClick();
  ASSERT_EQ(env_.dialogs.asked.size(), 1);
  EXPECT_EQ(env_.dialogs.asked[0].text,
            "NNWのテーブル作成に失敗しました。データベースを検査修正して再度作成が必要です。");
  EXPECT_EQ(env_.dialogs.asked[0].kind, MessageKind::Warning);
  // Creation runs in table order and stops at NNW: the six tables before it are created and the
  // four after it are not.
  for (const char* created : {"Proj", "InNormalize", "OutNormalize", "Operator", "NNI", "NNO"})
    EXPECT_EQ(columnNames(created), definedColumns(created)) << created;
  for (const char* missing : {"NNC", "NNV", "NND", "NNR"})
    EXPECT_TRUE(columnNames(missing).isEmpty()) << missing;
  EXPECT_EQ(columnNames("nnw"), QStringList{"a"});
  EXPECT_TRUE(form.connected());
}

TEST_P(TlvPrepareDbTest, DisconnectReturnsToTheEmptyList) {
  PreparationWindow form;
  connectForm(form);
  form.btmakeClick();
  // Disconnecting closes the connection and returns every control and image to its state before
  // connecting.
  QTest::mouseClick(form.btclose, Qt::LeftButton);
  EXPECT_FALSE(form.connected());
  EXPECT_FALSE(form.preparation().ADOConnection1.isOpen());
  EXPECT_TRUE(form.PnConnection->isEnabled());
  EXPECT_TRUE(form.btconnect->isEnabled());
  EXPECT_EQ(form.btconnect->text(), "接続");
  EXPECT_EQ(imageIndex(form.btconnect), 0);
  EXPECT_FALSE(form.btclose->isEnabled());
  EXPECT_FALSE(form.btmake->isEnabled());
  EXPECT_EQ(images(form), QList<int>(11, 0));
  // Connecting again finds what was made.
  connectForm(form);
  // Connecting again finds all eleven tables, so the make button stays disabled.
  EXPECT_EQ(images(form), QList<int>(11, 1));
  EXPECT_FALSE(form.btmake->isEnabled());
}

// The whole road: the tool prepares, the main program starts on the configuration it wrote and
// upgrades, the next start sends only probes.
TEST_P(TlvPrepareDbTest, TheMainProgramStartsOnWhatTheToolPrepared) {
  {
    // The inner block destroys the window and its connection before the main program connects to
    // the same database.
    PreparationWindow form;
    connectForm(form);
    form.btmakeClick();
    ASSERT_EQ(images(form), QList<int>(11, 1));
  }
  EXPECT_EQ(columnNames("Proj"), definedColumns("Proj"));

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    talvo::DataModule dataModule;
    dataModule.connectRetryPauseMs = 0;
    dataModule.DataModuleCreate({"/opt/talvo/talvoaitool"});
    ASSERT_TRUE(dataModule.connection.isOpen()) << dataModule.connectlog.toStdString();
    talvo::runSchemaUpgrade(dataModule);
    QStringList lines = QString::fromUtf8(readBytes(dataModule.logFilePath())).split("\r\n");
    lines.removeAll(QString());
    // The log file persists across both starts and gains one connection line per start, so the
    // second start must expect two lines; the upgrade's second run writes nothing to it.
    EXPECT_EQ(lines.size(), start) << lines.join("\n").toStdString();  // connection lines only
  }
  QStringList full = definedColumns("Proj");
  for (const talvo::schema::Column& c : talvo::schema::projUpgradeColumns())
    full << c.name.toLower();
  // After the upgrade, Proj holds its defined columns followed by the upgrade columns in order,
  // and every upgrade table has its defined columns.
  EXPECT_EQ(columnNames("Proj"), full);
  for (const talvo::schema::Table& t : talvo::schema::upgradeTables())
    EXPECT_EQ(columnNames(t.name), definedColumns(t.name)) << t.name.toStdString();
}

TEST_P(TlvPrepareDbTest, CreateCommandTakesTheGivenValuesAndWritesThem) {
  const talvo::db::ConnectionSettings s = settings();
  QString outText, errText;
  QTextStream out(&outText), err(&errText);
  const int rc = talvo::runCreateCommand(
      {"--create", "-S", s.server, "-d", s.database, "-U", s.user, "-P", s.password}, out, err);
  out.flush();
  err.flush();
  ASSERT_EQ(rc, 0) << errText.toStdString();
  EXPECT_TRUE(errText.isEmpty());
  EXPECT_TRUE(outText.contains("created table NNR"));
  EXPECT_TRUE(outText.contains("first operator"));
  // The password is never printed; the texts that may hold it by chance are taken out first.
  QString printed = outText;
  for (const QString& known : {env_.iniPath(), s.server, s.database, s.user}) printed.remove(known);
  // An empty password is contained in every string, so the check is only made when a password is
  // set.
  if (!s.password.isEmpty()) {
    EXPECT_FALSE(printed.contains(s.password));
  }

  const std::optional<talvo::ConnectionFields> ini = talvo::readToolConfig(env_.iniPath());
  ASSERT_TRUE(ini);
  // The command writes the values it was given to the tool's configuration file.
  EXPECT_EQ((QStringList{ini->server, ini->database, ini->user, ini->password}),
            (QStringList{s.server, s.database, s.user, s.password}));
  for (const talvo::schema::Table& t : talvo::schema::baseTables())
    EXPECT_EQ(columnNames(t.name), definedColumns(t.name)) << t.name.toStdString();
}

TALVO_INSTANTIATE_BACKENDS(TlvPrepareDbTest);

struct CommandRun {
  int rc = 0;
  QString out;
  QString err;
};

// The streams are flushed before returning, because QTextStream buffers and the strings would
// otherwise miss output.
CommandRun runCreate(const QStringList& arguments) {
  CommandRun run;
  QTextStream out(&run.out), err(&run.err);
  run.rc = talvo::runCreateCommand(arguments, out, err);
  out.flush();
  err.flush();
  return run;
}

// The README's first command on a fresh machine: no configuration, no options.
TEST(TlvPrepareCreate, FreshMachineGetsThePreparedEmbeddedDatabase) {
  ToolEnvironment env;
  // On a fresh root with no options, all eleven tables are created, the configuration is written
  // with the tool's defaults, and an embedded database file appears in the data folder.
  const CommandRun first = runCreate({"--create"});
  ASSERT_EQ(first.rc, 0) << first.err.toStdString();
  EXPECT_EQ(first.out.count("created table "), 11);

  const std::optional<talvo::ConnectionFields> ini = talvo::readToolConfig(env.iniPath());
  ASSERT_TRUE(ini);
  EXPECT_EQ((QStringList{ini->server, ini->database, ini->user, ini->password}),
            (QStringList{"TALVOPREP\\sqlexpress", "TALVO", "utkmjx", "qzv-7391"}));
  EXPECT_TRUE(QFile::exists(env.dataDir() + "/TALVO.sqlite3"));

  // The main program reads that file and finds the tables the tool made.
  talvo::DataModule dataModule;
  dataModule.connectRetryPauseMs = 0;
  dataModule.DataModuleCreate({"/opt/talvo/talvoaicmd"});
  ASSERT_TRUE(dataModule.connection.isOpen());
  talvo::runSchemaUpgrade(dataModule);
  dataModule.mainQuery.setSql("select count(*) as n from Operator");
  dataModule.mainQuery.open();
  EXPECT_EQ(dataModule.mainQuery.asInteger("n"), 1);
  dataModule.mainQuery.close();
  QStringList lines = QString::fromUtf8(readBytes(dataModule.logFilePath())).split("\r\n");
  lines.removeAll(QString());
  EXPECT_EQ(lines.size(), 1) << lines.join("\n").toStdString();
  dataModule.connection.close();

  // A second run finds every table present, creates none and still exits with 0.
  const CommandRun again = runCreate({"--create"});
  EXPECT_EQ(again.rc, 0) << again.err.toStdString();
  EXPECT_TRUE(again.out.contains("nothing to create"));
  EXPECT_EQ(again.out.count("created table "), 0);
}

TEST(TlvPrepareCreate, ValuesNotGivenComeFromTheConfigurationFile) {
  ToolEnvironment env;
  env.writeIni("[SYSTEM]\r\nDBNAME=fromfile\r\nSERVER=sqlite:chosen.sqlite3\r\n");
  // -U overrides the user, the file supplies the server and database, and the absent PASS takes
  // the default. The relative sqlite path is resolved inside the data folder.
  const CommandRun run = runCreate({"--create", "-U", "someone"});
  ASSERT_EQ(run.rc, 0) << run.err.toStdString();
  EXPECT_TRUE(QFile::exists(env.dataDir() + "/chosen.sqlite3"));
  const std::optional<talvo::ConnectionFields> ini = talvo::readToolConfig(env.iniPath());
  ASSERT_TRUE(ini);
  EXPECT_EQ((QStringList{ini->server, ini->database, ini->user, ini->password}),
            (QStringList{"sqlite:chosen.sqlite3", "fromfile", "someone", "qzv-7391"}));
}

TEST(TlvPrepareCreate, FailuresExitNonZeroWithAClearMessage) {
  struct Row {
    const char* name;
    QStringList arguments;
    int rc;
    const char* errPart;
  };
  // Connection failures exit with 1 and argument errors with 2. In every row the password is
  // missing from stderr and neither a configuration nor a database file is left behind.
  const Row rows[] = {
      {"unreachable server",
       {"--create", "-S", "postgresql://127.0.0.1:1", "-P", "secret"},
       1,
       "cannot connect to database \"TALVO\" on \"postgresql://127.0.0.1:1\""},
      {"server without its scheme",
       {"--create", "-S", "127.0.0.1:55811", "-P", "secret"},
       1,
       "「127.0.0.1:55811」は使えません"},
      {"option without value", {"--create", "-S"}, 2, "-S needs a value"},
      {"unknown option", {"--create", "-x", "1"}, 2, "unknown argument -x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ToolEnvironment env;
    const CommandRun run = runCreate(row.arguments);
    EXPECT_EQ(run.rc, row.rc);
    EXPECT_TRUE(run.err.contains(row.errPart)) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("secret"));
    EXPECT_FALSE(QFile::exists(env.iniPath()));
    EXPECT_TRUE(QDir(env.dataDir()).entryList({"*.sqlite3"}, QDir::Files).isEmpty());
  }
}

// A server that takes the connection and never answers: the configuration file's
// CONNECT_TIMEOUT ends the wait, and the file is left as it was.
TEST(TlvPrepareCreate, ASilentServerEndsAtTheConfiguredTimeout) {
  ToolEnvironment env;
  // CONNECT_TIMEOUT in the file sets the wait to 2 seconds, which the error text reports.
  const QByteArray ini = "[SYSTEM]\r\nCONNECT_TIMEOUT=2\r\n";
  env.writeIni(ini);
  talvo::testsupport::SilentListener silent;
  const CommandRun run = runCreate({"--create", "-S", silent.server()});
  EXPECT_EQ(run.rc, 1);
  EXPECT_TRUE(run.err.contains(
      QString("The PostgreSQL server 127.0.0.1:%1 did not answer within 2 s").arg(silent.port())))
      << run.err.toStdString();
  // Exactly one accepted connection shows that the command gave up without reconnecting, and the
  // configuration file keeps its bytes unchanged.
  EXPECT_EQ(silent.accepted(), 1);
  EXPECT_EQ(readBytes(env.iniPath()), ini);
}

}  // namespace
