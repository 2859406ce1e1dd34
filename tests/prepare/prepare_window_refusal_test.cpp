// The preparation window's connect: every refusal is told with the server's reason and leaves
// the configuration file and the data folder as they were; a connection shows where it leads.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include "base/seams.h"
#include "datamodule/data_module.h"
#include "prepare/preparation.h"
#include "tests/support/db_test_support.h"
#include "ui/controls/caption_button.h"
#include "ui/prepare/preparation_window.h"

using talvo::MessageKind;
using talvo::PreparationWindow;

namespace {

QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A private data folder with a configuration file already written, and the dialogs answered by
// the test.
class ToolEnvironment {
 public:
  static constexpr const char* kIni =
      "[SYSTEM]\r\nDBNAME=kept\r\nUSER=keptuser\r\nPASS=keptpass\r\nSERVER=sqlite:kept.sqlite3\r\n";

  explicit ToolEnvironment(bool withIni = true) {
    qputenv("TALVOAI_DATA_ROOT", dir_.path().toUtf8());
    QDir().mkpath(dataDir());
    QFile f(iniPath());
    if (withIni && f.open(QIODevice::WriteOnly)) f.write(kIni);
    previous_ = talvo::setDialogs(&dialogs);
  }
  ~ToolEnvironment() {
    talvo::setDialogs(previous_);
    QDir::setCurrent(QDir::tempPath());
    qunsetenv("TALVOAI_DATA_ROOT");
  }
  QString dataDir() const { return dir_.path() + "/QRN/TalvoAI"; }
  QString iniPath() const { return dataDir() + "/TalvoAItool.ini"; }
  QStringList dataFiles() const {
    return QDir(dataDir()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
  }

  talvo::ScriptedDialogs dialogs;

 private:
  QTemporaryDir dir_;
  talvo::Dialogs* previous_ = nullptr;
};

void fill(PreparationWindow& form, const QString& server, const QString& database,
          const QString& user, const QString& password) {
  form.ServerName->setText(server);
  form.DBname->setText(database);
  form.UserName->setText(user);
  form.PassWord->setText(password);
}

struct Refusal {
  const char* name;
  QString server;
  QString database;
  QString user;
  QString password;
  QString reason;  // a piece of the reason the window must show
};

QList<Refusal> refusals() {
  QList<Refusal> rows = {
      {"host and port without the scheme", "127.0.0.1:55811", "TALVO", "u", "secret-pw",
       "127.0.0.1:55811"},
      {"a bare host name", "dbhost", "TALVO", "u", "secret-pw", "dbhost"},
      {"a file path without sqlite:", "/srv/talvo/talvo.sqlite3", "", "", "", "sqlite:"},
      {"an unknown scheme", "mysql://127.0.0.1", "TALVO", "u", "secret-pw", "mysql://"},
      // Empty fields name the embedded default file, which the window never makes.
      {"empty fields", "", "", "", "", "talvo.sqlite3"},
      {"nothing listening on the port", "postgresql://127.0.0.1:1", "postgres", "talvo",
       "secret-pw", "127.0.0.1"},
  };
  if (talvo::testsupport::postgresConfigured()) {
    const QString server = qEnvironmentVariable("TALVO_TEST_PG");
    const QString user = qEnvironmentVariable("TALVO_TEST_PG_USER");
    const QUrl url(server);
    // The real server's own words for a wrong password; its host on a port no server uses.
    rows.append({"wrong password on the server", server, "postgres", user, "not-the-password",
                 "password authentication failed"});
    rows.append({"wrong port on the server's host", "postgresql://" + url.host() + ":9", "postgres",
                 user, qEnvironmentVariable("TALVO_TEST_PG_PASS"), url.host()});
  }
  return rows;
}

TEST(PrepareWindowRefusal, EveryRefusalShowsTheReasonAndChangesNothing) {
  for (const Refusal& row : refusals()) {
    SCOPED_TRACE(row.name);
    ToolEnvironment env;
    const QStringList filesBefore = env.dataFiles();
    PreparationWindow form;
    fill(form, row.server, row.database, row.user, row.password);
    form.btconnect->click();

    EXPECT_FALSE(form.connected());
    EXPECT_EQ(form.btconnect->text(), "接続");
    EXPECT_TRUE(form.PnConnection->isEnabled());
    EXPECT_FALSE(form.btmake->isEnabled());
    ASSERT_EQ(env.dialogs.asked.size(), 1);
    const QString told = env.dialogs.asked.front().text;
    EXPECT_EQ(env.dialogs.asked.front().kind, MessageKind::Error);
    EXPECT_TRUE(told.contains(row.reason)) << told.toStdString();
    EXPECT_TRUE(form.StatusLine->text().contains(row.reason))
        << form.StatusLine->text().toStdString();
    if (!row.password.isEmpty()) {
      EXPECT_FALSE(told.contains(row.password)) << told.toStdString();
      EXPECT_FALSE(form.StatusLine->text().contains(row.password));
    }
    EXPECT_EQ(readBytes(env.iniPath()), ToolEnvironment::kIni);
    EXPECT_EQ(env.dataFiles(), filesBefore);  // no new local database
  }
}

TEST(PrepareWindowRefusal, ServerTextForms) {
  struct Row {
    const char* server;
    bool accepted;
  };
  const Row rows[] = {
      {"", true},
      {"  ", true},
      {"sqlite:talvo.sqlite3", true},
      {"SQLITE:/abs/x.db", true},
      {"postgresql://h:5432", true},
      {"postgres://h", true},
      {"TALVOPREP\\sqlexpress", true},  // a named instance: the embedded database
      {"127.0.0.1:55811", false},
      {"127.0.0.1", false},
      {"localhost", false},
      {"db.example.com:5432", false},
      {"/var/lib/talvo.sqlite3", false},
      {"data/talvo.sqlite3", false},
      {"HOST\\inst:1433", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.server);
    EXPECT_EQ(talvo::serverTextError(row.server).isEmpty(), row.accepted);
  }
}

// The window names the database it is connected to, and forgets it on disconnect.
class PrepareWindowShownDatabase : public talvo::testsupport::BackendTest {};

TEST_P(PrepareWindowShownDatabase, ConnectedWindowNamesItsDatabase) {
  ToolEnvironment env;
  PreparationWindow form;
  talvo::db::ConnectionSettings s = db_->settings();
  QString expected;
  if (s.server.startsWith("sqlite:")) {
    s.server = "sqlite:" + QDir(db_->dataDir()).absoluteFilePath(s.server.mid(7));
    expected = QFileInfo(s.server.mid(7)).absoluteFilePath();
  } else {
    const QUrl url(s.server);
    expected = url.host() + ":" + QString::number(url.port(5432)) + " / " + s.database;
  }
  fill(form, s.server, s.database, s.user, s.password);
  form.btconnect->click();
  ASSERT_TRUE(form.connected()) << form.preparation().lastError().toStdString();
  EXPECT_TRUE(env.dialogs.asked.isEmpty());
  EXPECT_EQ(form.StatusLine->text(), "接続先: " + expected);

  form.btclose->click();
  EXPECT_FALSE(form.StatusLine->text().contains(expected));
}

TALVO_INSTANTIATE_BACKENDS(PrepareWindowShownDatabase);

// A user whose data folder has no configuration file: the main program's start makes no empty
// database (whose first read would be "no such table") and says how to prepare one.
TEST(PrepareWindowRefusal, MainProgramWithoutConfigurationMakesNoDatabase) {
  ToolEnvironment env(false);
  talvo::DataModule dataModule;
  dataModule.connectRetryPauseMs = 0;
  dataModule.DataModuleCreate({"/opt/talvo/talvoaitool"});
  EXPECT_FALSE(dataModule.connection.isOpen());
  EXPECT_TRUE(dataModule.connectfailure.contains("tlvprepare --create"))
      << dataModule.connectfailure.toStdString();
  EXPECT_TRUE(dataModule.connectfailure.contains(env.dataDir()))
      << dataModule.connectfailure.toStdString();
  for (const QString& name : env.dataFiles())
    EXPECT_FALSE(name.endsWith(".sqlite3")) << name.toStdString();
  EXPECT_FALSE(QFileInfo::exists(env.iniPath()));
}

}  // namespace
