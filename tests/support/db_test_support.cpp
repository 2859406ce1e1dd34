/*
 * Makes a database for one test: a SQLite file in a temporary folder, or a PostgreSQL database
 * with a unique name created through the maintenance database and dropped by the destructor.
 * BackendDatabase opens it, skipping PostgreSQL when TALVO_TEST_PG is empty, and runs statements
 * and selects on its own connection.
 */
#include "tests/support/db_test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>

namespace talvo::db {
// Found by argument-dependent lookup because it sits in BackendKind's namespace.
void PrintTo(BackendKind kind, std::ostream* os) { *os << nameOf(kind); }

std::string nameOf(BackendKind kind) { return kind == BackendKind::Sqlite ? "Sqlite" : "Postgres"; }
}  // namespace talvo::db

// Placed in QString's namespace so that googletest finds this printer by lookup.
QT_BEGIN_NAMESPACE
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace talvo::testsupport {

using db::BackendKind;

QString writeFileIn(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  // EXPECT rather than ASSERT, so the function still returns the path.
  EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
  return path;
}

bool postgresConfigured() { return !qEnvironmentVariableIsEmpty("TALVO_TEST_PG"); }

std::unique_ptr<TempDatabase> TempDatabase::create(BackendKind kind) {
  std::unique_ptr<TempDatabase> t(new TempDatabase);
  if (!t->dir_.isValid()) throw db::DbError({QStringLiteral("No temporary folder.")});
  t->settings_.dataDir = t->dir_.path();
  if (kind == BackendKind::Sqlite) {
    t->settings_.server = QStringLiteral("sqlite:test.sqlite3");
    t->settings_.database = QStringLiteral("test");
    // The empty database, as the set-up command makes it: the programs open only existing files.
    db::ConnectionSettings create = t->settings_;
    // Only this connection may create the file; the settings kept for the test leave
    // createIfMissing as it was.
    create.createIfMissing = true;
    db::Connection().open(create);
    return t;
  }
  // Null tells the caller that PostgreSQL is not configured.
  if (!postgresConfigured()) return nullptr;
  t->admin_.server = qEnvironmentVariable("TALVO_TEST_PG");
  t->admin_.user = qEnvironmentVariable("TALVO_TEST_PG_USER");
  t->admin_.password = qEnvironmentVariable("TALVO_TEST_PG_PASS");
  t->admin_.database = QStringLiteral("postgres");
  t->admin_.dataDir = t->dir_.path();
  // The name is unquoted in CREATE and DROP, so it is lower-cased to match the name the server
  // stores.
  t->pgName_ =
      QStringLiteral("talvo_test_") + QUuid::createUuid().toString(QUuid::Id128).left(16).toLower();
  {
    db::Connection admin;
    admin.open(t->admin_);
    db::Query q(admin);
    q.setSql(QStringLiteral("CREATE DATABASE ") + t->pgName_);
    q.execSql();
  }
  // The test connects to the new database with the same server, user and password as the admin.
  t->settings_ = t->admin_;
  t->settings_.database = t->pgName_;
  return t;
}

TempDatabase::~TempDatabase() {
  // SQLite databases have no server database to drop; their folder goes with `dir_`.
  if (pgName_.isEmpty()) return;
  // A destructor must not throw, so a failed drop becomes a test failure.
  try {
    db::Connection admin;
    admin.open(admin_);
    db::Query q(admin);
    q.setSql(QStringLiteral("DROP DATABASE IF EXISTS ") + pgName_ +
             QStringLiteral(" WITH (FORCE)"));
    q.execSql();
  } catch (const db::DbError& e) {
    ADD_FAILURE() << "Could not drop the test database " << pgName_.toStdString() << ": "
                  << e.what();
  }
}

void BackendDatabase::openDatabase(BackendKind kind) {
  if (kind == BackendKind::Postgres && !postgresConfigured())
    GTEST_SKIP() << "TALVO_TEST_PG is not set: PostgreSQL cases are skipped";
  db_ = TempDatabase::create(kind);
  ASSERT_TRUE(db_);
  conn_.open(db_->settings());
}

void BackendDatabase::closeDatabase() {
  // Closed before `db_` is reset, because a PostgreSQL database cannot be dropped while this
  // connection is open to it.
  conn_.close();
  db_.reset();
}

void BackendDatabase::exec(const QString& sql) {
  db::Query q(conn_);
  q.setSql(sql);
  q.execSql();
}

std::vector<std::vector<QVariant>> BackendDatabase::rows(const QString& sql) {
  db::Query q(conn_);
  q.setSql(sql);
  q.open();
  std::vector<std::vector<QVariant>> out;
  while (!q.eof()) {
    std::vector<QVariant> row;
    for (int c = 0; c < q.fieldCount(); ++c) row.push_back(q.value(c));
    out.push_back(std::move(row));
    q.next();
  }
  return out;
}

QVariant BackendDatabase::scalar(const QString& sql) {
  const auto r = rows(sql);
  // An invalid QVariant when there is no row or the row has no fields.
  if (r.empty() || r.front().empty()) return QVariant();
  return r.front().front();
}

}  // namespace talvo::testsupport
