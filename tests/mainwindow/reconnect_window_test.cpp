// The main window through a PostgreSQL server stopped and started again, and started on a data
// folder that has no database set up.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>

#include "tests/support/app_fixture.h"
#include "tests/support/server_restart.h"

namespace talvo::test {
namespace {

QString fileText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

class ReconnectWindowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!db_ || HasFatalFailure()) return;
    if (!isPostgres()) GTEST_SKIP() << "a server to stop";
    server_ = std::make_unique<testsupport::ServerRestart>(dataModule_.connection);
    if (!server_->usable()) GTEST_SKIP() << "the test server cannot be stopped from here";
    // As the program sets it for its window.
    dataModule_.connection.setRelink(true);
  }
  void TearDown() override {
    server_.reset();  // the server runs again before the database is dropped
    AppTest::TearDown();
  }

  // The case's stored input count, read through a connection of its own.
  double storedInputs() {
    db::Connection c;
    c.open(db_->settings());
    db::Query q(c);
    q.setSql("select InputNode from Proj where ProjectID = 1 and CaseID = 1");
    q.open();
    return q.eof() ? -1 : q.asFloat("InputNode");
  }

  std::unique_ptr<testsupport::ServerRestart> server_;
};

TEST_P(ReconnectWindowTest, ASaveDuringTheOutageFailsInWordsAndTheNextOneReconnects) {
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  w.nvnmax->setValue(12);
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  ASSERT_EQ(askedTexts().value(0), "プロジェクトID=1 ケースID=1を保存しました。");
  dialogs_.asked.clear();
  const QString logBefore = fileText(dataModule_.logFilePath());

  ASSERT_TRUE(server_->stop());
  w.nvnmax->setValue(7);
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  ASSERT_EQ(dialogs_.asked.size(), 1);
  const QString said = dialogs_.asked.first().text;
  EXPECT_TRUE(said.contains(QStringLiteral("サーバーとの接続が失われ"))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("元のデータはそのままです"))) << said.toStdString();
  EXPECT_FALSE(said.startsWith(QStringLiteral("Lost"))) << said.toStdString();
  const QString outageLog = fileText(dataModule_.logFilePath()).mid(logBefore.size());
  EXPECT_TRUE(outageLog.contains(QStringLiteral("サーバーとの接続が失われました: ")))
      << outageLog.toStdString();
  EXPECT_TRUE(outageLog.contains("main:" + said.left(40))) << outageLog.toStdString();
  EXPECT_EQ(w.statusBar()->currentMessage(), QString());

  ASSERT_TRUE(server_->start());
  EXPECT_EQ(storedInputs(), 12);  // the failed save left the row as it was
  dialogs_.asked.clear();
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  EXPECT_EQ(askedTexts().value(0), "プロジェクトID=1 ケースID=1を保存しました。");
  EXPECT_EQ(storedInputs(), 7);
  QApplication::processEvents();
  EXPECT_EQ(w.statusBar()->currentMessage(), kRelinkedNote);
  EXPECT_EQ(dataModule_.connection.relinks(), 1);
  const QString afterLog =
      fileText(dataModule_.logFilePath()).mid(logBefore.size() + outageLog.size());
  EXPECT_EQ(afterLog.count(kRelinkedNote), 1) << afterLog.toStdString();

  // Once: the commands after it run on the same link and say nothing more.
  w.statusBar()->clearMessage();
  w.readproj();
  QApplication::processEvents();
  EXPECT_EQ(w.statusBar()->currentMessage(), QString());
  EXPECT_EQ(dataModule_.connection.relinks(), 1);
  EXPECT_EQ(w.nvnmax->value(), 7);
}

TALVO_INSTANTIATE_BACKENDS(ReconnectWindowTest);

// A data folder with no database: the start says so, names the file it looked for and the
// preparation program, and makes no database file.
TEST(StartWithoutDatabase, SaysWhatIsMissingAndWhereToSetItUp) {
  struct Row {
    const char* name;
    QByteArray ini;   // empty: no configuration file
    QString missing;  // the path the message names, under the data folder
  };
  const Row rows[] = {
      {"no configuration file", "", "TalvoAItool.ini"},
      {"configured file missing", "[SYSTEM]\r\nSERVER=sqlite:team.sqlite3\r\n", "team.sqlite3"},
  };
  const QString before = QDir::currentPath();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryDir root;
    qputenv("TALVOAI_DATA_ROOT", root.path().toUtf8());
    const QString dataDir = root.path() + "/QRN/TalvoAI";
    if (!row.ini.isEmpty()) {
      QDir().mkpath(dataDir);
      QFile f(dataDir + "/TalvoAItool.ini");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(row.ini);
    }
    DataModule dataModule;
    dataModule.connectRetryPauseMs = 0;
    dataModule.DataModuleCreate({"/opt/talvo/talvoaitool"});
    ASSERT_FALSE(dataModule.connection.isOpen());
    theDataModule = &dataModule;
    ScriptedDialogs dialogs;
    Dialogs* previous = setDialogs(&dialogs);
    {
      MainWindow w;
      bool upgraded = false;
      w.schemaUpgrade = [&upgraded] { upgraded = true; };
      w.runStartUp();
      EXPECT_FALSE(upgraded);
    }
    setDialogs(previous);
    theDataModule = nullptr;
    ASSERT_EQ(dialogs.asked.size(), 1);
    const QString said = dialogs.asked.first().text;
    EXPECT_TRUE(said.startsWith(QStringLiteral("データベースが設定されていません。")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QDir::toNativeSeparators(dataDir + "/" + row.missing)))
        << said.toStdString();
    EXPECT_TRUE(said.contains("tlvprepare")) << said.toStdString();
    EXPECT_EQ(dialogs.asked.first().kind, MessageKind::Error);
    EXPECT_TRUE(QDir(dataDir).entryList({"*.sqlite3"}, QDir::Files).isEmpty());
    QDir::setCurrent(before);
    qunsetenv("TALVOAI_DATA_ROOT");
  }
}

}  // namespace
}  // namespace talvo::test
