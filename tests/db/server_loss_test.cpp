// A PostgreSQL server that does not answer, and a connection that breaks around COMMIT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "tests/support/db_test_support.h"
#include "tests/support/server_faults.h"

namespace talvo::db {
namespace {

using testsupport::CommitCutter;
using testsupport::SilentListener;
using testsupport::TempDatabase;

// Empty, non-numeric, zero, negative and fractional text all fall back to the default; "1" is
// raised to 2; and " 45 " is read as 45 despite the spaces.
TEST(ConnectTimeoutSetting, ReadsWholeSecondsAndNeverMeansForEver) {
  const std::vector<std::pair<const char*, int>> rows{{"", kDefaultConnectTimeoutSec},
                                                      {"abc", kDefaultConnectTimeoutSec},
                                                      {"0", kDefaultConnectTimeoutSec},
                                                      {"-5", kDefaultConnectTimeoutSec},
                                                      {"2.5", kDefaultConnectTimeoutSec},
                                                      {"1", 2},
                                                      {"2", 2},
                                                      {" 45 ", 45}};
  for (const auto& [text, seconds] : rows)
    EXPECT_EQ(connectTimeoutSetting(QString::fromLatin1(text)), seconds) << '"' << text << '"';
}

// The port of the configured test server.
int testServerPort() {
  // Only server is filled in, so the port comes from parseServer reading TALVO_TEST_PG's text.
  ConnectionSettings s;
  s.server = qEnvironmentVariable("TALVO_TEST_PG");
  return parseServer(s).port;
}

// The test server's postmaster, from its postmaster.pid; 0 when it cannot be read.
pid_t postmasterOf(Connection& c) {
  Query q(c);
  q.setSql("select setting from pg_settings where name = 'data_directory'");
  q.open();
  // The data directory reported by the server is opened as a local path, so this works only when
  // the server's files are on this host; otherwise 0 is returned.
  QFile f(q.asString("setting") + "/postmaster.pid");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  // The pid is the file's first line; toLong gives 0 for text that is not a number, which callers
  // treat as unusable.
  return static_cast<pid_t>(f.readLine().trimmed().toLong());
}

// The connect gives up after the configured time with a line naming the server and the time.
void expectTimedOut(const ConnectionSettings& settings, const QString& where) {
  Connection c;
  QElapsedTimer clock;
  clock.start();
  try {
    // open must throw; FAIL returns from this helper, so the checks below run only after a throw.
    c.open(settings);
    FAIL() << "connected to a server that never answers";
  } catch (const DbError& e) {
    EXPECT_EQ(e.failure(), Failure::ConnectTimeout) << e.text().toStdString();
    EXPECT_TRUE(e.text().contains(where)) << e.text().toStdString();
    // Both callers set connectTimeout to 2, so the message must name that value.
    EXPECT_TRUE(e.text().contains("within 2 s")) << e.text().toStdString();
  }
  // Far below the default of 30 s: the setting is what counted.
  EXPECT_LT(clock.elapsed(), 15000);
  // After the timeout the connection is closed, openTimedOut is set and exactly one error line is
  // recorded.
  EXPECT_FALSE(c.isOpen());
  EXPECT_TRUE(c.openTimedOut());
  EXPECT_EQ(c.errors().size(), 1);
}

TEST(SilentServer, AListenerThatNeverAnswersEndsTheConnectAtTheTimeout) {
  SilentListener silent;
  QTemporaryDir dir;
  ConnectionSettings s{silent.server(), "talvo", "talvo", "talvo", dir.path()};
  s.connectTimeout = 2;
  expectTimedOut(s, QStringLiteral("127.0.0.1:%1").arg(silent.port()));
  // SilentListener accepts the TCP connection but never replies; one accept shows the connect was
  // attempted once and not retried.
  EXPECT_EQ(silent.accepted(), 1);
}

TEST(SilentServer, AStoppedServerEndsTheConnectAtTheTimeoutAndServesAgainWhenResumed) {
  auto db = TempDatabase::create(BackendKind::Postgres);
  if (!db) GTEST_SKIP() << "TALVO_TEST_PG is not set";
  Connection admin;
  admin.open(db->settings());
  const pid_t postmaster = postmasterOf(admin);
  // Signal 0 sends nothing; it only tests that the process exists and may be signalled.
  if (postmaster <= 0 || ::kill(postmaster, 0) != 0)
    GTEST_SKIP() << "the server's process cannot be signalled from here";
  ConnectionSettings s = db->settings();
  s.connectTimeout = 2;
  // SIGSTOP freezes the postmaster, so new connects get no answer until SIGCONT.
  ASSERT_EQ(::kill(postmaster, SIGSTOP), 0);
  // The destructor sends SIGCONT on any exit from the block below, so the server is resumed even
  // when a check inside fails.
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  };
  {
    const Resume resume{postmaster};
    expectTimedOut(s, QStringLiteral("127.0.0.1:%1").arg(testServerPort()));
  }
  // With the server resumed, the same 2 s settings connect normally and openTimedOut stays false.
  Connection again;
  again.open(s);
  EXPECT_TRUE(again.isOpen());
  EXPECT_FALSE(again.openTimedOut());
}

TEST(SilentServer, EveryConnectionHasKeepAlivesAndNoStatementLimit) {
  auto db = TempDatabase::create(BackendKind::Postgres);
  if (!db) GTEST_SKIP() << "TALVO_TEST_PG is not set";
  Connection c;
  c.open(db->settings());
  Query q(c);
  // Reads the values this session sees. 60 s idle plus 6 probes at 10 s comes to 120 s, which
  // equals tcp_user_timeout's 120000 ms; statement_timeout 0 means no limit.
  q.setSql(
      "select name, setting from pg_settings where name in ('tcp_keepalives_idle', "
      "'tcp_keepalives_interval', 'tcp_keepalives_count', 'tcp_user_timeout', "
      "'statement_timeout') order by name");
  q.open();
  std::map<QString, QString> settings;
  for (; !q.eof(); q.next()) settings[q.asString("name")] = q.asString("setting");
  const std::map<QString, QString> expected{{"statement_timeout", "0"},
                                            {"tcp_keepalives_count", "6"},
                                            {"tcp_keepalives_idle", "60"},
                                            {"tcp_keepalives_interval", "10"},
                                            {"tcp_user_timeout", "120000"}};
  EXPECT_EQ(settings, expected);
}

// A transaction through a relay that breaks the connection around its COMMIT.
struct CutRow {
  const char* name;
  CommitCutter::Cut cut;
  bool serverGone;                     // the check through a new connection cannot be made
  std::optional<Failure> commitFails;  // none: COMMIT reports success
  bool stored;                         // what the server really holds afterwards
};
void PrintTo(const CutRow& r, std::ostream* os) { *os << r.name; }

class CommitCutTest : public ::testing::TestWithParam<CutRow> {};

TEST_P(CommitCutTest, TheOutcomeIsCheckedAndNeverMisstated) {
  const CutRow& row = GetParam();
  auto db = TempDatabase::create(BackendKind::Postgres);
  if (!db) GTEST_SKIP() << "TALVO_TEST_PG is not set";
  Connection direct;
  direct.open(db->settings());
  Query dq(direct);
  dq.setSql("create table T (a int)");
  dq.execSql();

  // Connections to cutter.server() are relayed to the real port and broken at row.cut; with
  // serverGone set, a check through a new connection cannot be made.
  CommitCutter cutter(testServerPort(), row.cut, row.serverGone);
  ConnectionSettings s = db->settings();
  s.server = cutter.server();
  s.connectTimeout = 2;
  Connection c;
  c.open(s);
  Query q(c);
  for (const char* sql : {"BEGIN TRANSACTION", "insert into T values (1)", "COMMIT"}) {
    q.setSql(sql);
    // Only COMMIT's outcome varies by row; BEGIN and the insert must succeed.
    if (std::string_view(sql) != "COMMIT") {
      q.execSql();
      continue;
    }
    try {
      q.execSql();
      EXPECT_FALSE(row.commitFails) << "COMMIT reported success";
    } catch (const DbError& e) {
      ASSERT_TRUE(row.commitFails) << e.text().toStdString();
      EXPECT_EQ(e.failure(), *row.commitFails) << e.text().toStdString();
      if (e.failure() == Failure::CommitUnknown) {
        // An unknown outcome must quote a pg_xact_status(' query and the relayed server's address.
        EXPECT_TRUE(e.text().contains("pg_xact_status('")) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(QStringLiteral("127.0.0.1:"))) << e.text().toStdString();
      }
    }
  }
  // Confirms the relay really broke the link, so no row passes on an untouched connection.
  EXPECT_TRUE(cutter.cut());
  EXPECT_EQ(c.transactionCount(), 0);
  // Whatever happened, no transaction is left open, and the unknown-outcome flag is set only for
  // CommitUnknown.
  EXPECT_EQ(c.commitOutcomeUnknown(), row.commitFails == Failure::CommitUnknown);
  // Statements after a break fail, naming the server; the flag stays for the caller that asks
  // after its roll-back.
  q.setSql("select count(*) from T");
  try {
    q.open();
    ADD_FAILURE() << "a statement ran on a broken connection";
  } catch (const DbError& e) {
    EXPECT_EQ(e.failure(), Failure::ConnectionLost);
    EXPECT_TRUE(e.text().startsWith(linkLostText(false, false))) << e.text().toStdString();
    EXPECT_TRUE(e.text().contains(
        QStringLiteral("(Lost the connection to the PostgreSQL server 127.0.0.1:")))
        << e.text().toStdString();
  }
  EXPECT_EQ(c.commitOutcomeUnknown(), row.commitFails == Failure::CommitUnknown);

  // Counted through the direct connection, which bypasses the relay, so this is what the server
  // really stored.
  dq.setSql("select count(*) as n from T");
  dq.open();
  EXPECT_EQ(dq.asInteger("n"), row.stored ? 1 : 0);
}

// Rows stored by COPY outside a transaction commit in a transaction of their own: the same check.
TEST_P(CommitCutTest, TheCopysOwnCommitIsCheckedToo) {
  const CutRow& row = GetParam();
  auto db = TempDatabase::create(BackendKind::Postgres);
  if (!db) GTEST_SKIP() << "TALVO_TEST_PG is not set";
  Connection direct;
  direct.open(db->settings());
  Query dq(direct);
  dq.setSql("create table T (a decimal(9,0))");
  dq.execSql();

  CommitCutter cutter(testServerPort(), row.cut, row.serverGone);
  ConnectionSettings s = db->settings();
  s.server = cutter.server();
  s.connectTimeout = 2;
  Connection c;
  c.open(s);
  const QString rows[] = {"insert into T (a) values (1)"};
  // copySeries must return true exactly when the row expects no commit failure.
  EXPECT_EQ(c.copySeries(rows), !row.commitFails) << c.errors().join("").toStdString();
  EXPECT_TRUE(cutter.cut());
  EXPECT_EQ(c.commitOutcomeUnknown(), row.commitFails == Failure::CommitUnknown);
  if (row.commitFails == Failure::CommitUnknown) {
    EXPECT_TRUE(c.errors().join("").contains("pg_xact_status('"))
        << c.errors().join("").toStdString();
  }
  dq.setSql("select count(*) as n from T");
  dq.open();
  EXPECT_EQ(dq.asInteger("n"), row.stored ? 1 : 0);
}

// Before the commit the work is lost, and it is reported as ConnectionLost when a check can be
// made, or CommitUnknown when it cannot. After the commit it is stored, and success is reported
// when the check finds it, or CommitUnknown when the server is gone. Once the answer has arrived,
// success stands even though the server is gone.
INSTANTIATE_TEST_SUITE_P(
    Cuts, CommitCutTest,
    ::testing::Values(
        CutRow{"BeforeCommitChecked", CommitCutter::Cut::BeforeCommit, false,
               Failure::ConnectionLost, false},
        // The server has not noticed: the check ends the session that holds the transaction.
        CutRow{"BeforeCommitServerUnaware", CommitCutter::Cut::BeforeCommitKept, false,
               Failure::ConnectionLost, false},
        CutRow{"AfterCommitChecked", CommitCutter::Cut::AfterCommit, false, std::nullopt, true},
        CutRow{"AfterCommitServerGone", CommitCutter::Cut::AfterCommit, true,
               Failure::CommitUnknown, true},
        CutRow{"BeforeCommitServerGone", CommitCutter::Cut::BeforeCommit, true,
               Failure::CommitUnknown, false},
        CutRow{"AfterTheAnswer", CommitCutter::Cut::AfterCommitAnswer, true, std::nullopt, true}),
    testsupport::RowName());

}  // namespace
}  // namespace talvo::db
