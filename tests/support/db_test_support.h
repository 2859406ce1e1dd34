// Fresh databases for tests, and a fixture that runs a suite on every backend as one more axis.
//
//   class MyTest : public talvo::testsupport::BackendTest {};
//   TEST_P(MyTest, Something) { exec("create table t (a decimal(10,0))"); ... }
//   TALVO_INSTANTIATE_BACKENDS(MyTest);
//
// PostgreSQL runs when TALVO_TEST_PG holds a SERVER value such as "postgresql://127.0.0.1:54329"
// (user in TALVO_TEST_PG_USER, password in TALVO_TEST_PG_PASS); otherwise those cases are skipped.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QVariant>
#include <memory>
#include <string>
#include <vector>

#include "core/db/database.h"

namespace talvo::db {
// Test output names the backend instead of printing its bytes.
void PrintTo(BackendKind kind, std::ostream* os);
}  // namespace talvo::db

namespace talvo::testsupport {

bool postgresConfigured();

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

class BackendTest : public ::testing::TestWithParam<db::BackendKind> {
 protected:
  void SetUp() override;
  void TearDown() override;

  db::BackendKind backend() const { return GetParam(); }
  bool isPostgres() const { return GetParam() == db::BackendKind::Postgres; }

  void exec(const QString& sql);
  // All rows of a select, values as the query gives them.
  std::vector<std::vector<QVariant>> rows(const QString& sql);
  // First field of the first row (invalid when there is no row).
  QVariant scalar(const QString& sql);

  std::unique_ptr<TempDatabase> db_;
  db::Connection conn_;
};

std::string backendName(const ::testing::TestParamInfo<db::BackendKind>& info);

}  // namespace talvo::testsupport

#define TALVO_INSTANTIATE_BACKENDS(Fixture)                                                \
  INSTANTIATE_TEST_SUITE_P(                                                                \
      Backends, Fixture,                                                                   \
      ::testing::Values(talvo::db::BackendKind::Sqlite, talvo::db::BackendKind::Postgres), \
      talvo::testsupport::backendName)
