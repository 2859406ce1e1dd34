/*
 * Checks how connection settings turn into a backend and how a connection opens and uses it.
 * parseServer turns a server string, a database name and a data folder into either a SQLite file
 * path or a PostgreSQL host and port. Connection::open is expected to refuse the same bad forms
 * and keep exactly one error in errors(). The SQLite cases write files into a QTemporaryDir and
 * check four things: a refused open leaves the file byte for byte unchanged, only createIfMissing
 * makes a file, a symbolic link shares its target's journal, and a second connection waits for
 * another one's write. The last fixtures derive from BackendTest, run on its conn_, and cover
 * QueryModel filling and server warnings kept off standard error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/query_model.h"
#include "tests/support/db_test_support.h"

namespace talvo::db {
namespace {

// One row of the table-driven parse test. For SQLite kinds, pathOrHost is the expected sqlitePath.
// For other kinds it is the expected host, and port is checked alongside it; SQLite rows carry 0
// there.
struct ServerCase {
  const char* name;
  const char* server;
  const char* database;
  BackendKind kind;
  const char* pathOrHost;  // relative to the data folder for SQLite
  int port;
};
// GoogleTest finds this overload in the parameter's namespace and prints a failing row by its name
// rather than as raw bytes.
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class ParseServerTest : public ::testing::TestWithParam<ServerCase> {};

// The kind is compared first; then only the fields that kind fills are compared, so a SQLite row
// never checks host or port.
TEST_P(ParseServerTest, Forms) {
  const ServerCase& c = GetParam();
  ConnectionSettings s;
  s.server = QString::fromLatin1(c.server);
  s.database = QString::fromLatin1(c.database);
  // A fixed data folder makes the expected paths plain strings: "sqlite:db/talvo.db" must resolve
  // to "/data/QRN/TalvoAI/db/talvo.db", while an absolute "sqlite:/srv/t.sqlite3" must ignore the
  // folder.
  s.dataDir = QStringLiteral("/data/QRN/TalvoAI");
  const ServerAddress a = parseServer(s);
  EXPECT_EQ(a.kind, c.kind);
  if (c.kind == BackendKind::Sqlite) {
    EXPECT_EQ(a.sqlitePath, QString::fromLatin1(c.pathOrHost));
  } else {
    EXPECT_EQ(a.host, QString::fromLatin1(c.pathOrHost));
    EXPECT_EQ(a.port, c.port);
  }
}

// Rows with no port expect 5432. The backslash instance form must become a SQLite file named after
// the database plus ".sqlite3" in the data folder. An empty database name falls back to
// talvo.sqlite3 there. The last argument gives each generated test its row's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseServerTest,
    ::testing::Values(ServerCase{"SqliteRelative", "sqlite:db/talvo.db", "x", BackendKind::Sqlite,
                                 "/data/QRN/TalvoAI/db/talvo.db", 0},
                      ServerCase{"SqliteAbsolute", "sqlite:/srv/t.sqlite3", "x",
                                 BackendKind::Sqlite, "/srv/t.sqlite3", 0},
                      ServerCase{"PostgresWithPort", "postgresql://db.example:54329", "x",
                                 BackendKind::Postgres, "db.example", 54329},
                      ServerCase{"PostgresDefaultPort", "postgresql://10.0.0.5", "x",
                                 BackendKind::Postgres, "10.0.0.5", 5432},
                      ServerCase{"InstanceNameIsEmbedded", "localhost\\sqlexpress", "TalvoAI",
                                 BackendKind::Sqlite, "/data/QRN/TalvoAI/TalvoAI.sqlite3", 0},
                      ServerCase{"EmptyDatabaseName", "", "", BackendKind::Sqlite,
                                 "/data/QRN/TalvoAI/talvo.sqlite3", 0}),
    testsupport::RowName());

TEST(ParseServer, AnUnknownSchemeOrAPathInTheDatabaseNameIsRefused) {
  const std::vector<std::pair<const char*, const char*>> rows{
      {"postgre://host", "TalvoAI"}, {"http://host", "TalvoAI"},   {"odbc://server", "TalvoAI"},
      {"localhost", "a/TalvoAI"},    {"localhost", "..\\TalvoAI"}, {"", "/tmp/TalvoAI"}};
  // The refused settings point at an empty temporary folder, so the check after the loop can tell
  // whether any refusal created something.
  QTemporaryDir dir;
  for (const auto& [server, database] : rows) {
    ConnectionSettings s{
        QString::fromLatin1(server), QString::fromLatin1(database), {}, {}, dir.path()};
    EXPECT_THROW(parseServer(s), DbError) << server << " " << database;
    Connection c;
    // open must fail the same way parseServer does, leave the connection closed and record exactly
    // one error.
    EXPECT_THROW(c.open(s), DbError) << server << " " << database;
    EXPECT_FALSE(c.isOpen());
    ASSERT_EQ(c.errors().size(), 1) << server << " " << database;
    EXPECT_TRUE(c.errors()[0].contains(server[0] && QString::fromLatin1(server).contains("://")
                                           ? QStringLiteral("server type")
                                           : QStringLiteral("path separator")))
        << c.errors()[0].toStdString();
  }
  // No refused row may leave a file or folder in the data folder.
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// A mistyped port must not quietly reach the default one, perhaps another team's server.
TEST(ParseServer, APortThatIsNoPortIsRefused) {
  QTemporaryDir dir;
  // Each string breaks the port differently: a trailing letter, nothing after the colon, 70000
  // above the range, and a letter before the digits of a bracketed IPv6 address. All four must
  // throw with the range message rather than fall back to the default port.
  for (const char* server : {"postgresql://127.0.0.1:54392x", "postgresql://host:",
                             "postgresql://host:70000", "postgresql://[::1]:x5432"}) {
    ConnectionSettings s{QString::fromLatin1(server), "TalvoAI", {}, {}, dir.path()};
    try {
      parseServer(s);
      // Reached only when parseServer returned, so the server string was accepted.
      ADD_FAILURE() << server << " was taken";
    } catch (const DbError& e) {
      EXPECT_TRUE(e.text().contains("is not a number from 1 to 65535")) << e.text().toStdString();
    }
  }
  // The brackets around an IPv6 address are stripped from the host, and a trailing "/x" after the
  // port is accepted; the port is 5433.
  const ConnectionSettings good{"postgresql://[::1]:5433/x", "TalvoAI", {}, {}, dir.path()};
  EXPECT_EQ(parseServer(good).port, 5433);
  EXPECT_EQ(parseServer(good).host, "::1");
}

// A statement after a failed open says why there is no connection, not only that there is none.
TEST(ParseServer, AStatementWithoutAConnectionNamesWhyTheOpenFailed) {
  QTemporaryDir dir;
  Connection c;
  // The open fails on the unknown scheme, and its single error is kept as the reason the later
  // statement must quote.
  EXPECT_THROW(c.open({"postgre://host", "TalvoAI", {}, {}, dir.path()}), DbError);
  const QString why = c.errors().value(0);
  Query q(c);
  q.setSql("select 1 as one");
  try {
    q.open();
    ADD_FAILURE() << "a statement ran without a connection";
  } catch (const DbError& e) {
    // The statement's error is a fixed prefix followed by the open's own error text, so the caller
    // learns the cause and not only that the connection is closed.
    EXPECT_TRUE(e.text().startsWith("The connection is not open. ")) << e.text().toStdString();
    EXPECT_TRUE(e.text().endsWith(why)) << e.text().toStdString();
  }
}

// The text file sits where the backslash server form with database TalvoAI resolves, so the open
// reaches it through the default naming rule.
TEST(SqliteFile, NotADatabaseIsRefusedAndLeftUnchanged) {
  QTemporaryDir dir;
  const QString path = dir.filePath("TalvoAI.sqlite3");
  const QByteArray content = "DBNAME=TalvoAI\nThis is a text file, not a database.\n";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  // The modification time is taken before the open so that any write counts, even one that would
  // leave the bytes equal.
  const QDateTime modified = QFileInfo(path).lastModified();
  ConnectionSettings s;
  s.server = QStringLiteral("localhost\\sqlexpress");
  s.database = QStringLiteral("TalvoAI");
  s.dataDir = dir.path();
  Connection c;
  try {
    c.open(s);
    FAIL() << "opened a file that is not a database";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.text().contains("not a database")) << e.what();
    // The connection's error list and the exception carry the same messages.
    EXPECT_EQ(c.errors(), e.messages());
  }
  EXPECT_FALSE(c.isOpen());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), content);
  EXPECT_EQ(QFileInfo(path).lastModified(), modified);
  // A "-wal" file beside it would show that the open had begun journaling on it.
  EXPECT_FALSE(QFileInfo::exists(path + "-wal"));
}

TEST(SqliteFile, DamagedDatabaseIsRefused) {
  QTemporaryDir dir;
  const QString path = dir.filePath("bad.sqlite3");
  // The explicit length of 16 keeps the trailing NUL of the SQLite header, which the plain char*
  // constructor would stop before. The 200 filler bytes then make the file look like a database
  // whose pages are unreadable.
  QByteArray content("SQLite format 3\0", 16);
  content += QByteArray(200, 'x');
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  ConnectionSettings s;
  s.server = QStringLiteral("sqlite:bad.sqlite3");
  s.dataDir = dir.path();
  Connection c;
  // The damaged file must be refused, and the content check below shows the attempt wrote nothing
  // into it.
  EXPECT_THROW(c.open(s), DbError);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), content);
}

// A mistyped path never becomes a new database: only the set-up makes a file, and never a
// folder. The error names the path the user gave.
TEST(SqliteFile, OnlyTheSetUpMakesADatabaseFile) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    QString server;
    bool create;
    const char* error;  // empty: the open succeeds
  };
  // Missing folders are refused even with createIfMissing, because no folder is ever made. The
  // backslash form with database "Typo" resolves to a Typo.sqlite3 that does not exist. Only the
  // set-up case, which creates a file in an existing folder, may succeed.
  const std::vector<Case> cases{
      {"missing file", "sqlite:" + dir.filePath("typo.sqlite3"), false, "does not exist"},
      {"missing folder", "sqlite:" + dir.filePath("no/such/dir/x.sqlite3"), false,
       "does not exist"},
      {"missing folder at set-up", "sqlite:" + dir.filePath("no/such/dir/x.sqlite3"), true,
       "does not exist"},
      {"default name", QStringLiteral("localhost\\sqlexpress"), false, "does not exist"},
      {"set-up", "sqlite:" + dir.filePath("new.sqlite3"), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionSettings s;
    s.server = c.server;
    // The database name matters only for the backslash form, where it gives Typo.sqlite3, the file
    // checked after the loop.
    s.database = QStringLiteral("Typo");
    s.dataDir = dir.path();
    s.createIfMissing = c.create;
    // The resolved path is taken from parseServer so the test can require the error to name it and
    // check that nothing exists there.
    const QString path = parseServer(s).sqlitePath;
    Connection conn;
    try {
      conn.open(s);
      // Reaching this line for a case that expects an error fails it and reports the path that was
      // opened.
      EXPECT_STREQ(c.error, "") << "opened " << path.toStdString();
      EXPECT_TRUE(QFileInfo(path).isFile());
    } catch (const DbError& e) {
      EXPECT_TRUE(e.text().contains(QLatin1String(c.error))) << e.what();
      EXPECT_TRUE(e.text().contains(path)) << e.what();
      // A refused open must not leave a file at the path behind it.
      EXPECT_FALSE(QFileInfo::exists(path));
    }
  }
  // The missing-folder cases, including the one with createIfMissing, must not have made even the
  // first folder level.
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("no")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("Typo.sqlite3")));
}

// The same file under a second name (a link) must share the one set of -wal and -shm files:
// two sets would let each side checkpoint and drop the other's writes.
TEST(SqliteFile, ALinkOpensTheFileItNames) {
  // The first connection creates real.sqlite3 and stays open while a second connection opens it
  // through a symbolic link.
  QTemporaryDir dir;
  ConnectionSettings s;
  s.server = "sqlite:" + dir.filePath("real.sqlite3");
  s.dataDir = dir.path();
  s.createIfMissing = true;
  Connection direct;
  direct.open(s);
  // On Unix, QFile::link makes a symbolic link.
  ASSERT_TRUE(QFile::link(dir.filePath("real.sqlite3"), dir.filePath("link.sqlite3")));
  ConnectionSettings viaLink = s;
  viaLink.server = "sqlite:" + dir.filePath("link.sqlite3");
  // With createIfMissing off, the link's target must be found and opened rather than treated as a
  // new file.
  viaLink.createIfMissing = false;
  Connection linked;
  linked.open(viaLink);
  Query w(linked);
  w.setSql("create table T ( a decimal(10,0))");
  w.execSql();
  w.setSql("insert into T (a) values (7)");
  w.execSql();
  // No "-wal" named after the link means the linked connection journals under the target's name,
  // next to the direct connection's files.
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("link.sqlite3-wal")));
  Query r(direct);
  r.setSql("select a from T");
  r.open();
  // The direct connection reads the 7 written through the link, which shows both connections reach
  // the same data.
  EXPECT_EQ(r.asInteger("a"), 7);
}

// The first connection is destroyed at the end of its scope. The second one opens the same
// backslash-form settings and must find the table in dataDir/Keep.sqlite3.
TEST(SqliteFile, DataPersistsAcrossConnections) {
  QTemporaryDir dir;
  ConnectionSettings s;
  s.server = QStringLiteral("anything\\sqlexpress");
  s.database = QStringLiteral("Keep");
  s.dataDir = dir.path();
  s.createIfMissing = true;
  {
    Connection c;
    c.open(s);
    Query q(c);
    q.setSql("create table T ( a decimal(10,2))");
    q.execSql();
    q.setSql("insert into T (a) values (1.255)");
    q.execSql();
  }
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("Keep.sqlite3")));
  Connection c;
  c.open(s);
  Query q(c);
  // The table is named in lower case and the field is read as "A", so the lookups must ignore
  // case.
  q.setSql("select a from t");
  q.open();
  // 1.255 stored in decimal(10,2) becomes 1.26, which means the value was rounded half away from
  // zero when stored and then kept across the reopen.
  EXPECT_DOUBLE_EQ(q.asFloat("A"), 1.26);
}

// Two connections writing the same file, as the workers of the all-groups command do. The
// second one's transaction reads before it writes; it must wait for the first one's commit
// instead of failing as busy on its write.
TEST(SqliteFile, ATransactionWaitsForAnotherConnectionsWrite) {
  using namespace std::chrono_literals;
  QTemporaryDir dir;
  ConnectionSettings s;
  s.server = "sqlite:" + dir.filePath("shared.db");
  s.dataDir = dir.path();
  s.createIfMissing = true;
  // The first connection begins a transaction and inserts a row, then holds that write open until
  // the commit near the end.
  Connection first;
  first.open(s);
  Query q(first);
  q.setSql("create table T ( a decimal(10,0))");
  q.execSql();
  q.setSql("BEGIN TRANSACTION");
  q.execSql();
  q.setSql("insert into T (a) values (1)");
  q.execSql();

  {
    Connection impatient;
    impatient.open(s);
    // With a lock wait this short, the impatient connection gives up while the first transaction
    // is still open.
    impatient.setLockWait(50);
    Query w(impatient);
    w.setSql("BEGIN TRANSACTION");
    // Either the BEGIN or the insert may be the statement that fails as busy, so both sit inside
    // the one EXPECT_THROW.
    EXPECT_THROW(
        {
          w.execSql();
          w.setSql("insert into T (a) values (3)");
          w.execSql();
        },
        DbError);
  }

  // read is set by the second thread once its transaction has read. committed is set by the main
  // thread after its commit. Together they order the two transactions.
  std::atomic<bool> read{false}, committed{false};
  // Written only by the second thread and read only after join, so the join orders the two
  // accesses.
  QString secondError;
  std::thread second([&] {
    Connection c;
    c.open(s);
    Query w(c);
    try {
      w.setSql("BEGIN TRANSACTION");
      w.execSql();
      w.setSql("select count(*) from T");
      w.open();
      w.close();
      // Only now does the main thread commit, while this transaction already holds a read. Its
      // insert then has to wait for the first connection's write to finish instead of failing as
      // busy.
      read = true;
      while (!committed) std::this_thread::sleep_for(1ms);
      w.setSql("insert into T (a) values (2)");
      w.execSql();
      w.setSql("COMMIT");
      w.execSql();
    } catch (const DbError& e) {
      secondError = e.text();
    }
    c.close();
  });
  // The second transaction may not even begin before this one ends.
  for (int i = 0; i < 300 && !read; ++i) std::this_thread::sleep_for(1ms);
  // The loop above gives up after about 300 iterations, so the commit happens even when the second
  // thread never signalled its read.
  q.setSql("COMMIT");
  q.execSql();
  committed = true;
  second.join();
  EXPECT_EQ(secondError, QString());
  q.setSql("select count(*) as n from T");
  q.open();
  // Two rows: the first connection's 1 and the second thread's 2. The impatient connection's 3 is
  // not among them.
  EXPECT_EQ(q.asInteger("n"), 2);
}

class ModelTest : public testsupport::BackendTest {};

// Two rows are inserted, the second with a null date-time, and a query selects them under aliases.
// fill must then give a 2 by 2 model whose headers are the aliases as written.
TEST_P(ModelTest, RowsAndHeadersOfAnOpenQuery) {
  exec("create table Operator ( OpId decimal(12,0), OpName varchar(40), Opetime datetime)");
  exec("insert into operator (OpId, OpName, Opetime) values (1, 'Manager', '2024/01/02 03:04:05')");
  exec("insert into operator (OpId, OpName, Opetime) values (2, 'Second', null)");
  Query q(conn_);
  q.setSql("select OpId as Id, OpName as Name from operator order by opid");
  q.open();
  QueryModel m;
  m.fill(q);
  ASSERT_EQ(m.rowCount(), 2);
  ASSERT_EQ(m.columnCount(), 2);
  EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), "Id");
  EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), "Name");
  EXPECT_EQ(m.data(m.index(1, 1)).toString(), "Second");
  // The decimal(12,0) key shows as "1", without a fraction.
  EXPECT_EQ(m.data(m.index(0, 0)).toString(), "1");
  // The query is back on its first row for the grid's current row.
  EXPECT_EQ(q.asString("name"), "Manager");
}

TALVO_INSTANTIATE_BACKENDS(ModelTest);

// The command line's standard error holds its one error line: a server's warning never lands
// there beside it.
class ServerNoticeTest : public testsupport::BackendTest {};

// Standard error, file descriptor 2, is pointed at a temporary file while a statement draws a
// warning from the server. The file must then be empty.
TEST_P(ServerNoticeTest, AWarningOfTheServerStaysOffStandardError) {
  if (!isPostgres()) GTEST_SKIP() << "the server's notices";
  QTemporaryDir dir;
  const QByteArray path = QDir(dir.path()).filePath("stderr").toLocal8Bit();
  // Flushing first keeps earlier buffered output from landing in the file.
  std::fflush(stderr);
  // A duplicate of the original descriptor 2 is kept so it can be restored once the statement has
  // run.
  const int saved = ::dup(2);
  const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 2);
  {
    // Unlocking a lock nobody holds is the server's WARNING.
    Query q(conn_);
    // Unlocking an advisory lock that is not held returns false and raises the server's warning.
    q.setSql("select pg_advisory_unlock(1, 1) as l");
    q.open();
    // The false result shows the unheld-lock path, the one that warns, actually ran.
    EXPECT_FALSE(q.value(0).toBool());
  }
  // Anything the statement wrote through stdio is flushed into the file before descriptor 2 is
  // restored, so it is counted.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  QFile written(QString::fromLocal8Bit(path));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), QByteArray());
}

TALVO_INSTANTIATE_BACKENDS(ServerNoticeTest);

}  // namespace
}  // namespace talvo::db
