// A PostgreSQL server stopped and started again under an open connection: what fails says so in
// the program's words, nothing is sent twice, and the link is made again only where asked.
#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "db/database.h"
#include "tests/support/db_test_support.h"
#include "tests/support/server_restart.h"

namespace talvo::db {
namespace {

using testsupport::ServerRestart;
using testsupport::TempDatabase;

// Runs `sql`; the failure it gave, or none.
std::optional<DbError> failureOf(Query& q, const QString& sql, bool rows = false) {
  q.setSql(sql);
  try {
    rows ? q.open() : q.execSql();
    return std::nullopt;
  } catch (const DbError& e) {
    return e;
  }
}

qint64 count(Connection& c, const QString& sql) {
  Query q(c);
  q.setSql(sql);
  q.open();
  return q.asInteger("n");
}

class ServerRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = TempDatabase::create(BackendKind::Postgres);
    if (!db_) GTEST_SKIP() << "TALVO_TEST_PG is not set";
    c_.open(db_->settings());
    server_ = std::make_unique<ServerRestart>(c_);
    if (!server_->usable()) GTEST_SKIP() << "the test server cannot be stopped from here";
    c_.onLinkLost = [this](const QString& detail) { lost_ << detail; };
    c_.onRelinked = [this] { ++relinked_; };
    Query q(c_);
    for (const char* sql : {"create table T (a int)", "insert into T values (1)"}) {
      q.setSql(sql);
      q.execSql();
    }
  }

  std::unique_ptr<TempDatabase> db_;
  Connection c_;
  std::unique_ptr<ServerRestart> server_;
  QStringList lost_;
  int relinked_ = 0;
};

TEST_F(ServerRestartTest, TheNextStatementAfterTheRestartRunsOnANewLinkOnce) {
  c_.setRelink(true);
  Query q(c_);
  // A result set streamed from the old link, part read.
  Query streamed(c_);
  streamed.setServerSideCursor(true);
  streamed.setSql("select g from generate_series(1, 2500) g");
  streamed.open();

  q.setSql("BEGIN TRANSACTION");
  q.execSql();
  q.setSql("insert into T values (2)");
  q.execSql();
  ASSERT_TRUE(server_->stop());

  // Inside the transaction: its work is gone and it says so; no new link under it.
  auto e = failureOf(q, "insert into T values (3)");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->failure(), Failure::ConnectionLost);
  EXPECT_TRUE(e->text().startsWith(linkLostText(true, false))) << e->text().toStdString();
  EXPECT_EQ(c_.errors(), e->messages());
  EXPECT_EQ(c_.transactionCount(), 0);
  // Outside it, with the server still down: the new link is tried and cannot be made.
  e = failureOf(q, "insert into T values (4)");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->failure(), Failure::ConnectionLost);
  EXPECT_TRUE(e->text().startsWith(linkLostText(false, true))) << e->text().toStdString();
  EXPECT_EQ(relinked_, 0);
  // Told once per lost link, with the server's text.
  ASSERT_EQ(lost_.size(), 1) << lost_.join('\n').toStdString();
  EXPECT_FALSE(lost_.first().isEmpty());

  ASSERT_TRUE(server_->start());
  // The first statement after the restart finds the old link closed and runs on a new one.
  EXPECT_EQ(count(c_, "select count(*) as n from T"), 1);
  EXPECT_EQ(count(c_, "select count(*) as n from T where a = 1"), 1);
  EXPECT_EQ(relinked_, 1);
  EXPECT_EQ(c_.relinks(), 1);
  EXPECT_EQ(lost_.size(), 1);
  // The rows not yet read are gone with the old link: an error, never an early end.
  int read = 0;
  try {
    for (; !streamed.eof(); streamed.next()) ++read;
    ADD_FAILURE() << "the streamed result ended quietly after " << read << " rows";
  } catch (const DbError& lostRows) {
    EXPECT_EQ(lostRows.failure(), Failure::ConnectionLost);
    EXPECT_LT(read, 2500);
  }
  // Writes go through again, once each.
  q.setSql("insert into T values (5)");
  q.execSql();
  EXPECT_EQ(count(c_, "select count(*) as n from T"), 2);
}

// A session that holds what a new link would not have (a run's advisory lock) is never made again
// under its holder: the run fails in words; once the hold is released the next statement relinks.
TEST_F(ServerRestartTest, AHeldSessionIsNotMadeAgainUnderItsHolder) {
  c_.setRelink(true);
  Query q(c_);
  q.setSql("select pg_advisory_lock(4711)");
  q.open();
  q.close();
  c_.holdSession();
  ASSERT_TRUE(server_->stop());
  ASSERT_TRUE(server_->start());
  for (int i = 0; i < 2; ++i) {
    const auto e = failureOf(q, "insert into T values (2)");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->failure(), Failure::ConnectionLost);
    EXPECT_TRUE(e->text().startsWith(linkLostText(false, false))) << e->text().toStdString();
  }
  EXPECT_EQ(relinked_, 0);
  c_.releaseSession();
  EXPECT_EQ(count(c_, "select count(*) as n from T"), 1);
  EXPECT_EQ(relinked_, 1);
}

// The command-line run keeps the link it has: after a restart every statement fails, in words.
TEST_F(ServerRestartTest, WithoutRelinkEveryStatementSaysTheServerWasLost) {
  ASSERT_TRUE(server_->stop());
  ASSERT_TRUE(server_->start());
  Query q(c_);
  for (const char* sql : {"insert into T values (2)", "select count(*) as n from T"}) {
    const auto e = failureOf(q, sql, QString(sql).startsWith("select"));
    ASSERT_TRUE(e) << sql;
    EXPECT_EQ(e->failure(), Failure::ConnectionLost) << sql;
    EXPECT_TRUE(e->text().startsWith(linkLostText(false, false))) << e->text().toStdString();
  }
  EXPECT_EQ(relinked_, 0);
  EXPECT_EQ(lost_.size(), 1);
  Connection check;
  check.open(db_->settings());
  EXPECT_EQ(count(check, "select count(*) as n from T"), 1);
}

}  // namespace
}  // namespace talvo::db
