// Fresh databases for tests, and fixtures that run a suite on every backend as one more axis.
//
//   class MyTest : public talvo::testsupport::BackendTest {};
//   TEST_P(MyTest, Something) { exec("create table t (a decimal(10,0))"); ... }
//   TALVO_INSTANTIATE_BACKENDS(MyTest);
//
// A table of named rows on every backend takes (row, backend) as its parameter:
//
//   class MyRowTest : public talvo::testsupport::BasicBackendTest<std::tuple<Row, BackendKind>> {};
//   TALVO_INSTANTIATE_ROWS_ON_BACKENDS(Rows, MyRowTest, kRows);
//
// PostgreSQL runs when TALVO_TEST_PG holds a SERVER value such as "postgresql://127.0.0.1:54329"
// (user in TALVO_TEST_PG_USER, password in TALVO_TEST_PG_PASS); otherwise those cases are skipped.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "db/database.h"
#include "tests/support/row_name.h"

namespace talvo::db {
// Test output names the backend instead of printing its bytes.
void PrintTo(BackendKind kind, std::ostream* os);
// "Sqlite" or "Postgres", the backend's part of a test's name (see RowName).
std::string nameOf(BackendKind kind);
}  // namespace talvo::db

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
void PrintTo(const QString& s, std::ostream* os);
QT_END_NAMESPACE

namespace talvo::testsupport {

bool postgresConfigured();

// Writes `bytes` as the file `name` in `dir` (a test's input file); its path.
QString writeFileIn(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);

// A database that exists for one test: a temporary data folder, and for PostgreSQL a database
// created with a unique name and dropped by the destructor.
class TempDatabase {
 public:
  // Null for PostgreSQL when no server is configured. Throws DbError when creation fails.
  static std::unique_ptr<TempDatabase> create(db::BackendKind kind);
  ~TempDatabase();
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  const db::ConnectionSettings& settings() const { return settings_; }
  QString dataDir() const { return dir_.path(); }

 private:
  TempDatabase() = default;
  QTemporaryDir dir_;
  db::ConnectionSettings settings_;
  db::ConnectionSettings admin_;  // PostgreSQL: the maintenance database
  QString pgName_;
};

// The backend of a test parameter: the parameter itself, or the last part of a (row, backend)
// pair.
inline db::BackendKind backendOf(db::BackendKind kind) { return kind; }
template <class Row>
db::BackendKind backendOf(const std::tuple<Row, db::BackendKind>& param) {
  return std::get<1>(param);
}

// The database of one test and the test's own connection to it.
class BackendDatabase {
 protected:
  // Skips the running test when the backend is not configured.
  void openDatabase(db::BackendKind kind);
  void closeDatabase();

  void exec(const QString& sql);
  // All rows of a select, values as the query gives them.
  std::vector<std::vector<QVariant>> rows(const QString& sql);
  // First field of the first row (invalid when there is no row).
  QVariant scalar(const QString& sql);

  std::unique_ptr<TempDatabase> db_;
  db::Connection conn_;
};

template <class Param>
class BasicBackendTest : public ::testing::TestWithParam<Param>, public BackendDatabase {
 protected:
  void SetUp() override { openDatabase(backend()); }
  void TearDown() override { closeDatabase(); }

  db::BackendKind backend() const { return backendOf(this->GetParam()); }
  bool isPostgres() const { return backend() == db::BackendKind::Postgres; }
};

class BackendTest : public BasicBackendTest<db::BackendKind> {};

inline auto allBackends() {
  return ::testing::Values(db::BackendKind::Sqlite, db::BackendKind::Postgres);
}

}  // namespace talvo::testsupport

#define TALVO_INSTANTIATE_BACKENDS(Fixture)                                      \
  INSTANTIATE_TEST_SUITE_P(Backends, Fixture, talvo::testsupport::allBackends(), \
                           talvo::testsupport::RowName())

// Every row of the container `rows` on every backend.
#define TALVO_INSTANTIATE_ROWS_ON_BACKENDS(Prefix, Fixture, rows)                       \
  INSTANTIATE_TEST_SUITE_P(                                                             \
      Prefix, Fixture,                                                                  \
      ::testing::Combine(::testing::ValuesIn(rows), talvo::testsupport::allBackends()), \
      talvo::testsupport::RowName())
