// Rows by COPY: what copySeries stores is what the same statements store, value for value, and a
// refused row stores none of the series while the transaction around it goes on.
#include <gtest/gtest.h>

#include <QString>
#include <vector>

#include "db/database.h"
#include "tests/support/db_test_support.h"

namespace talvo::db {
namespace {

class CopyTest : public testsupport::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped()) return;
    for (const char* t : {"ByStatement", "ByCopy"})
      exec(QString("create table %1 ( K decimal(9,0), D datetime, V decimal(15,4), "
                   "W decimal(28,15), T varchar(40), primary key (K))")
               .arg(t));
  }

  // Every column of every row, in key order, as text that tells the stored values apart.
  QStringList rows(const QString& table) {
    Query q(conn_);
    q.setSql("select K, D, V, W, T from " + table + " order by K");
    q.open();
    QStringList out;
    for (; !q.eof(); q.next()) {
      QStringList cells;
      for (int i = 0; i < q.fieldCount(); ++i) {
        const QVariant v = q.value(i);
        cells << (v.isNull() ? QString("NULL")
                  : v.typeId() == QMetaType::QDateTime
                      ? v.toDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz")
                      : v.toString());
      }
      out << cells.join('|');
    }
    return out;
  }

  // The error the statement gets when it runs alone (inside a savepoint that undoes it).
  QString statementError(const QString& sql) {
    exec("BEGIN TRANSACTION");
    Query q(conn_);
    q.setSql(sql);
    QString error;
    try {
      q.execSql();
    } catch (const DbError& e) {
      error = e.text();
    }
    exec("ROLLBACK");
    return error;
  }
};

// Values as the programs write them and as users' files bring them: rounding to the scale,
// exponents, signs, NULLs, every date-time form, and text with the characters COPY escapes.
const char* const kValues[] = {
    "1, '2020/01/02 03:04:05', 1.00005, 0.1, 'plain'",
    "2, '2020/01/02 03:04:05:123', -1.00005, -2.5e-3, 'tab\there'",
    "3, '2020-01-02T03:04:05.9996', 1E-6, 123456789012.123456789012345, 'back\\slash \\N'",
    "4, '20200102', 12345678901.12344, 1e-15, 'line\nfeed and\r\nreturn'",
    "5, '3:04 PM', -0.0, 0, 'quote '' and 全角テキスト'",
    "6, NULL, NULL, NULL, NULL",
    "7, '2024/03/10 02:30:00', 99999999999.9999, -0.000000000000001, ''",
    "8, '1999/12/31 23:59:59.9996', 0.00005, 5e2, ' blanks '",
};

TEST_P(CopyTest, StoresWhatTheStatementsStore) {
  if (!conn_.canCopy()) {
    // The embedded database has no COPY: nothing is stored, the caller sends statements.
    EXPECT_FALSE(conn_.copySeries(
        std::vector<QString>{"insert into ByCopy (K, D, V, W, T) values (1, NULL, 1, 1, 'x')"}));
    EXPECT_TRUE(rows("ByCopy").isEmpty());
    return;
  }
  std::vector<QString> statements;
  for (const char* values : kValues) {
    exec(QString("insert into ByStatement (K, D, V, W, T) values (%1)").arg(values));
    statements.push_back(QString("insert into ByCopy (K, D, V, W, T) values (%1)").arg(values));
  }
  exec("BEGIN TRANSACTION");
  ASSERT_TRUE(conn_.copySeries(statements)) << conn_.errors().join("").toStdString();
  EXPECT_EQ(conn_.transactionCount(), 1);
  exec("COMMIT");
  EXPECT_EQ(rows("ByCopy"), rows("ByStatement"));
  EXPECT_EQ(rows("ByCopy").size(), std::size(kValues));
}

struct CopyRefusal {
  const char* name;
  const char* statement;  // goes in the middle of good rows
  const char* error;      // part of the error both ways give
};

const CopyRefusal kRefusals[] = {
    {"duplicate_key_server", "insert into ByCopy (K, D, V, W, T) values (1, NULL, 0, 0, 'x')",
     nullptr},
    {"value_too_large", "insert into ByCopy (K, D, V, W, T) values (900, NULL, 1e11, 0, 'x')",
     "Arithmetic overflow"},
    {"not_a_date", "insert into ByCopy (K, D, V, W, T) values (901, '2020/13/45', 0, 0, 'x')",
     "Conversion failed"},
    {"text_too_long",
     "insert into ByCopy (K, D, V, W, T) values (902, NULL, 0, 0, "
     "'0123456789012345678901234567890123456789X')",
     "truncated"},
};

// A refused row stores none of its series, with the error the statement itself gets; the
// transaction and the work before it stay, and the rows go in afterwards without it.
TEST_P(CopyTest, ARefusedRowStoresNoneAndKeepsTheTransaction) {
  if (!conn_.canCopy()) GTEST_SKIP() << "no COPY on the embedded database";
  exec("insert into ByCopy (K, D, V, W, T) values (1, NULL, 1, 1, 'kept')");
  for (const CopyRefusal& r : kRefusals) {
    SCOPED_TRACE(r.name);
    const QString expected = statementError(r.statement);
    ASSERT_FALSE(expected.isEmpty());
    if (r.error) {
      EXPECT_TRUE(expected.contains(r.error)) << expected.toStdString();
    }
    std::vector<QString> statements;
    for (int k = 10; k < 20; ++k)
      statements.push_back(
          QString("insert into ByCopy (K, D, V, W, T) values (%1, NULL, %1.5, 0, 'r')").arg(k));
    statements.insert(statements.begin() + 5, r.statement);
    exec("BEGIN TRANSACTION");
    exec("insert into ByCopy (K, D, V, W, T) values (2, NULL, 2, 2, 'before')");
    EXPECT_FALSE(conn_.copySeries(statements));
    EXPECT_EQ(conn_.errors().join(""), expected);
    EXPECT_EQ(conn_.transactionCount(), 1);
    statements.erase(statements.begin() + 5);
    EXPECT_TRUE(conn_.copySeries(statements)) << conn_.errors().join("").toStdString();
    exec("ROLLBACK");
    EXPECT_EQ(rows("ByCopy"), QStringList{"1|NULL|1|1|kept"});
  }
}

TALVO_INSTANTIATE_BACKENDS(CopyTest);

}  // namespace
}  // namespace talvo::db
