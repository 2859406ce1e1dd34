#include <gtest/gtest.h>

#include <QString>
#include <vector>

#include "db/database.h"
#include "tests/support/db_test_support.h"
#include "tests/support/row_name.h"

namespace talvo::db {
namespace {

std::vector<QString> inserts(int from, int count) {
  std::vector<QString> out;
  for (int k = from; k < from + count; ++k)
    out.push_back(QString("insert into S (K, V, W) values (%1, %2.25, 0.%3)")
                      .arg(k)
                      .arg(k % 97)
                      .arg(k, 4, 10, QChar(u'0')));
  return out;
}

class SeriesTest : public testsupport::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped()) return;
    exec("create table S ( K decimal(9,0), V decimal(15,4), W decimal(28,15), primary key (K))");
    exec("create table #SDATE ( fid decimal(9,0), fdate datetime)");
  }
  qint64 count(const QString& where = "1 = 1") {
    Query q(conn_);
    q.setSql("select count(*) as n from S where " + where);
    q.open();
    return q.asInteger("n");
  }
};

// Many statements in one transaction, with statements of other kinds between the inserts (a
// delete, a temporary table's date in the written form, an update): every one in its place.
TEST_P(SeriesTest, AllGoThroughInOrder) {
  std::vector<QString> all = inserts(1, 1500);
  all.insert(all.begin() + 700, "delete from S where K = 3");
  all.insert(all.begin() + 900,
             "insert into #SDATE ( fid, fdate) values ( 1, '2020/01/02 03:04:05:000' )");
  all.push_back("update S set V = V + 1 where K = 1500");
  exec("BEGIN TRANSACTION");
  EXPECT_EQ(conn_.runSeries(all), -1) << conn_.errors().join("").toStdString();
  EXPECT_EQ(conn_.transactionCount(), 1);
  exec("COMMIT");
  EXPECT_EQ(count(), 1499);
  EXPECT_EQ(count("K = 3"), 0);
  Query q(conn_);
  q.setSql("select V, W from S where K = 1499");
  q.open();
  EXPECT_EQ(q.asFloat("V"), 1499 % 97 + 0.25);
  EXPECT_EQ(q.asFloat("W"), 0.1499);
  q.setSql("select V from S where K = 1500");
  q.open();
  EXPECT_EQ(q.asFloat("V"), 1500 % 97 + 1.25);
  q.setSql("select fdate from #SDATE where fid = 1");
  q.open();
  EXPECT_EQ(q.asDateTime("fdate"), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
}

struct RefusalRow {
  const char* name;
  int duplicateAt;  // a key the table has: the server refuses it (-1: none)
  int overflowAt;   // a value too large for its column: refused before it is sent (-1: none)
  int expected;
  const char* error;
};
void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.name; }

const RefusalRow kRefusals[] = {
    {"server_refusal", 1200, -1, 1200, nullptr},
    {"first_statement", 0, -1, 0, nullptr},
    {"last_statement", 1999, -1, 1999, nullptr},
    {"server_before_value", 300, 1700, 300, nullptr},
    {"value_before_server", 1700, 300, 300, "Arithmetic overflow"},
    {"value_only", -1, 1000, 1000, "Arithmetic overflow"},
};

class SeriesRefusalTest
    : public testsupport::BasicBackendTest<std::tuple<RefusalRow, BackendKind>> {};

// The first refusal in statement order is the answer, whether the server or the value refused
// it, and everything of the transaction is gone, the work before the series too.
TEST_P(SeriesRefusalTest, FirstRefusalRollsEverythingBack) {
  const RefusalRow& row = std::get<0>(GetParam());
  exec("create table S ( K decimal(9,0), V decimal(15,4), W decimal(28,15), primary key (K))");
  exec("insert into S (K, V, W) values (-1, 0, 0)");
  exec("BEGIN TRANSACTION");
  exec("insert into S (K, V, W) values (-2, 0, 0)");
  std::vector<QString> all = inserts(0, 2000);
  if (row.duplicateAt >= 0)
    all[static_cast<size_t>(row.duplicateAt)] = "insert into S (K, V, W) values (-1, 1, 1)";
  if (row.overflowAt >= 0)
    all[static_cast<size_t>(row.overflowAt)] = "insert into S (K, V, W) values (-3, 1e20, 1)";
  EXPECT_EQ(conn_.runSeries(all), row.expected);
  EXPECT_FALSE(conn_.errors().isEmpty());
  if (row.error) {
    EXPECT_TRUE(conn_.errors().join("").contains(row.error))
        << conn_.errors().join("").toStdString();
  }
  EXPECT_EQ(conn_.transactionCount(), 0);
  Query q(conn_);
  q.setSql("select count(*) as n from S");
  q.open();
  EXPECT_EQ(q.asInteger("n"), 1);
  // The connection goes on as before.
  exec("insert into S (K, V, W) values (5, 1, 1)");
}

TALVO_INSTANTIATE_ROWS_ON_BACKENDS(Rows, SeriesRefusalTest, kRefusals);

// Without a transaction each statement is its own: those before a refusal stay.
TEST_P(SeriesTest, WithoutTransactionEachStandsAlone) {
  std::vector<QString> all = inserts(1, 50);
  all[20] = "insert into S (K, V, W) values (1, 0, 0)";
  EXPECT_EQ(conn_.runSeries(all), 20);
  EXPECT_EQ(count(), 20);
}

TALVO_INSTANTIATE_BACKENDS(SeriesTest);

}  // namespace
}  // namespace talvo::db
