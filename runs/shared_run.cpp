/*
 * Lets several processes learn the groups of one project and case together, each claiming groups
 * one at a time. A run is one row in NNSHARED, and each of its groups is one row in NNSHAREDGRP
 * with State 0 (waiting), 1 (learned) or 2 (failed). join finds or makes the run under a
 * transaction-scoped advisory lock. next claims a group by taking a session advisory lock on
 * (lockKey(), Ord) and checking that the row still waits; finished marks the row and only then
 * unlocks it, and giveBack unlocks it unmarked. The first database error is kept in error_, after
 * which the feed gives no more groups and reports itself exhausted.
 */
#include "runs/shared_run.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <QSysInfo>
#include <algorithm>
#include <chrono>
#include <thread>

#include "datamodule/data_module.h"
#include "datamodule/logged_sql.h"
#include "runs/training_run.h"
#include "schema/tables.h"
#include "store/weight_store.h"
#include "util/format.h"
#include "util/sql_text.h"

namespace talvo {

namespace {

// Where the advisory locks of the shared runs begin, away from the small keys other programs on
// the same database may take: runs are made under (kLockSpace, 0), and run r's group of order o
// is held as (kLockSpace + r, o).
constexpr int kLockSpace = 1413567574;  // "TALV"
// Second key of the making lock; pg_advisory_xact_lock holds it until join's transaction commits
// or rolls back.
constexpr int kMakingLock = 0;
// How soon a runner with nothing to do looks again whether a group came back or the run ended:
// soon after the first look, less often the longer the others hold their groups.
constexpr qint64 kFirstLookMs = 100;
// Empty looks double the wait from the first look on, so the waits run 100, 200, 400, 800, 1600 ms
// and then 2000 ms each.
constexpr qint64 kLongestLookMs = 2000;
// Orders looked at per statement while looking for a group no one holds.
constexpr int kLookBatch = 32;

// The label every logged statement of this file carries.
const QString kLabel = QStringLiteral("sharedrun");

// One row per run, unique per project, case and name. Kind and Rate are what sameRequest checks a
// later runner against, and Groups and HoldFirst are what that runner takes over.
const schema::Table kRuns{"NNSHARED",
                          {{"ProjectID", "Decimal(12,0)"},
                           {"CaseID", "Decimal(12,0)"},
                           {"RunName", "varchar(100)"},
                           {"RunID", "int"},
                           {"Kind", "varchar(1)"},
                           {"Rate", "float"},
                           {"Groups", "int"},
                           {"HoldFirst", "int"},
                           {"Created", "datetime"},
                           {"Creator", "varchar(120)"}},
                          {"ProjectID", "CaseID", "RunName"}};

// One row per group of a run, keyed by RunID and Ord. finished writes State, Runner, Learned and
// Message.
const schema::Table kRunGroups{"NNSHAREDGRP",
                               {{"RunID", "int"},
                                {"Ord", "int"},
                                {"GroupID", "Decimal(12,0)"},
                                {"State", "int"},
                                {"Runner", "varchar(120)"},
                                {"Learned", "datetime"},
                                {"Message", "varchar(400)"}},
                               {"RunID", "Ord"}};

// Every string value put into these statements goes through kSQLFILTER and is wrapped in single
// quotes.
QString quoted(const QString& text) { return "'" + kSQLFILTER(text) + "'"; }

// Host name plus process id. It is stored as Creator of a run and as Runner of each group row this
// process marks.
QString thisRunner() {
  return QSysInfo::machineHostName() + " pid " +
         QString::number(QCoreApplication::applicationPid());
}

// The settings of the first runner against those of a later one.
bool sameRequest(const SharedRunRequest& request, const QString& kind, double rate) {
  // The stored Kind is one character of text, compared with the request's kind as a one-character
  // string.
  if (kind != QChar::fromLatin1(request.kind)) return false;
  // The rate matters only for kind 'A', and it is compared exactly: a stored 0.1 refuses a request
  // of 0.1000001.
  return request.kind != 'A' || rate == request.rate;
}

// Any kind other than "A" is shown as "N".
QString kindText(const QString& kind, double rate) {
  return kind == "A" ? "A=" + formatGeneral(rate) : QStringLiteral("N");
}

// Begins the transaction that finds or makes the run, under the lock that lets one runner at a
// time make one; the first runner ever makes the tables.
bool lockForMaking(DataModule& dataModule, db::Query& q) {
  // A machine that is gone keeps no group: the server finds out within half a minute.
  if (!execLogged(dataModule, q,
                  "set tcp_keepalives_idle = 10; set tcp_keepalives_interval = 5; "
                  "set tcp_keepalives_count = 3",
                  kLabel))
    return false;

  // The advisory lock taken next belongs to this transaction, so other runners' join calls wait
  // here until it commits or rolls back.
  if (!dataModule.runSql(q, kLabel, SqlMode::Begin)) return false;
  if (!openLogged(
          dataModule, q,
          QString("select pg_advisory_xact_lock(%1, %2) as l").arg(kLockSpace).arg(kMakingLock),
          kLabel))
    return false;
  q.close();
  // The tables are created only when this count is 0.
  if (!openLogged(dataModule, q, "select count(*) as n from sys.tables where name = 'NNSHARED'",
                  kLabel))
    return false;
  const bool tables = q.asFloat("n") > 0;
  q.close();
  // Both tables are created when missing; if either statement fails, the whole call fails.
  return tables || (execLogged(dataModule, q, schema::createStatement(kRuns), kLabel) &&
                    execLogged(dataModule, q, schema::createStatement(kRunGroups), kLabel));
}

// The run's row: what later runners must match and how many groups it has.
QString runInsert(const QString& project, const QString& caseId, const SharedRunRequest& request,
                  qint64 id, int groups, bool holdFirst) {
  // Concatenated, not arg()ed: a name may hold "%1".
  return "insert into NNSHARED (ProjectID, CaseID, RunName, RunID, Kind, Rate, Groups, HoldFirst, "
         "Created, Creator) values (" +
         QStringList{project,
                     caseId,
                     quoted(request.name),
                     QString::number(id),
                     quoted(QString(QChar::fromLatin1(request.kind))),
                     formatGeneral(request.rate),
                     QString::number(groups),
                     holdFirst ? "1" : "0",
                     "getdate()",
                     quoted(thisRunner())}
             .join(", ") +
         ")";
}

}  // namespace

// nullopt means shared runs may go on. Otherwise the returned text is the message join hands to
// its caller.
std::optional<QString> SharedRun::refusal(const DataModule& dataModule) {
  if (dataModule.connection.kind() == db::BackendKind::Postgres) return std::nullopt;
  return QStringLiteral(
      "共有学習はPostgreSQLのデータベースでのみ使えます。このデータベースでは WORKERS で"
      "この機械の全コアを使って学習してください。");
}

std::unique_ptr<SharedRun> SharedRun::join(DataModule& dataModule, const RunSettings& s,
                                           const SharedRunRequest& request, QString& error) {
  if (const std::optional<QString> why = refusal(dataModule)) {
    error = *why;
    return nullptr;
  }
  // All statements go through the data module's workQuery, which is closed after each result is
  // read.
  db::Query& q = dataModule.workQuery;
  const auto failed = [&] {
    error = "共有学習 " + request.name + " を始められません: " + dataModule.lasterror;
    return nullptr;
  };
  const QString project = QString::number(s.project);
  const QString caseId = QString::number(s.caseId);

  // From here until commit or rollback, no other runner can find or make a run, so only one runner
  // inserts a run of a given name.
  if (!lockForMaking(dataModule, q)) return failed();

  if (!openLogged(
          dataModule, q,
          "select RunID, Kind, Rate, Groups, HoldFirst from NNSHARED where ProjectID = " + project +
              " and CaseID = " + caseId + " and RunName = " + quoted(request.name),
          kLabel))
    return failed();
  // An existing run: its values are read before the commit releases the making lock. The group
  // count and hold come from the row, not from this runner's own list.
  if (!q.eof()) {
    const qint64 id = truncInt64(q.asFloat("RunID"));
    const QString kind = q.value(q.fieldIndex("Kind")).toString();
    const double rate = q.asFloat("Rate");
    const int groups = truncInt(q.asFloat("Groups"));
    const bool holdFirst = q.asFloat("HoldFirst") != 0;
    q.close();
    dataModule.runSql(q, kLabel, SqlMode::Commit);
    if (!sameRequest(request, kind, rate)) {
      error = "共有学習 " + request.name + " は " + kindText(kind, rate) +
              " で始まっています。同じ指定で起動するか、別の名前を付けてください。";
      return nullptr;
    }
    return std::make_unique<SharedRun>(dataModule, id, groups, holdFirst);
  }
  q.close();

  // A new run: Ord numbers the groups in GroupList's order from 0. The id, max+1, is read under
  // the making lock, so two makers never get the same one.
  GroupList list(dataModule, s);
  std::vector<QString> rows;
  if (!openLogged(dataModule, q, "select isnull(max(RunID), 0) + 1 as id from NNSHARED", kLabel))
    return failed();
  const qint64 id = truncInt64(q.asFloat("id"));
  q.close();
  for (int ord = 0; const std::optional<qint64> g = list.next(); ++ord)
    rows.push_back(
        QString("insert into NNSHAREDGRP (RunID, Ord, GroupID, State) values (%1, %2, %3, 0)")
            .arg(id)
            .arg(ord)
            .arg(*g));
  // No groups: the rollback ends the transaction and its lock, and no run is stored.
  if (rows.empty()) {
    dataModule.runSql(q, kLabel, SqlMode::Rollback);
    error =
        "共有学習 " + request.name + ": プロジェクトID=" + project + "の学習データがありません。";
    return nullptr;
  }
  // The first group draws the random initial values every other group copies; until it has
  // ended no one else may start, or two runners would draw them differently.
  const bool holdFirst = s.weiRandom > 0 && !hasRandomValues(dataModule, s.project, s.caseId, 0);
  // The run row goes first in the series, ahead of its group rows.
  const QString run =
      runInsert(project, caseId, request, id, static_cast<int>(rows.size()), holdFirst);
  rows.insert(rows.begin(), run);
  // A result of 0 or more from runSqlSeries is taken as a failure.
  if (dataModule.runSqlSeries(q, kLabel, rows) >= 0) return failed();
  if (!dataModule.runSql(q, kLabel, SqlMode::Commit)) return failed();
  // The run row is not a group: 12 groups give 13 statements and a count of 12.
  return std::make_unique<SharedRun>(dataModule, id, static_cast<int>(rows.size() - 1), holdFirst);
}

// Run 3 locks its groups as (kLockSpace + 3, Ord), and every run stays apart from the making lock
// at (kLockSpace, 0).
qint64 SharedRun::lockKey() const { return kLockSpace + id_; }

SharedRun::SharedRun(DataModule& dataModule, qint64 id, int groups, bool holdFirst)
    : dataModule_(dataModule),
      id_(id),
      groups_(groups),
      holdFirst_(holdFirst),
      runner_(thisRunner()),
      lookInterval_(kFirstLookMs) {}

// Releases every session advisory lock of the connection while groups are still held, but only
// when no error was recorded.
SharedRun::~SharedRun() {
  if (held_.empty() || !error_.isEmpty()) return;
  db::Query& q = dataModule_.workQuery;
  openLogged(dataModule_, q, "select pg_advisory_unlock_all() as l", kLabel);
  q.close();
}

// Only the first error is kept. It returns false so that callers can write return fail().
bool SharedRun::fail() {
  if (error_.isEmpty()) error_ = "共有学習の割り当てでデータベースエラー: " + dataModule_.lasterror;
  dataModule_.workQuery.close();
  return false;
}

// True only when the lock was taken and the row still waits. A false result may also mean an
// error, which callers check in error_.
bool SharedRun::tryClaim(int ord) {
  db::Query& q = dataModule_.workQuery;
  if (!openLogged(dataModule_, q,
                  QString("select pg_try_advisory_lock(%1, %2) as got").arg(lockKey()).arg(ord),
                  kLabel))
    return fail();
  // pg_try_advisory_lock does not wait: it is false while another session holds the key.
  const bool got = q.value(0).toBool();
  q.close();
  if (!got) return false;
  // Whoever held it may have finished it between the look and the lock.
  if (!openLogged(
          dataModule_, q,
          QString("select State from NNSHAREDGRP where RunID = %1 and Ord = %2").arg(id_).arg(ord),
          kLabel))
    return fail();
  // A missing row, or one marked 1 or 2, is not claimed, and its lock is released again.
  const bool waiting = !q.eof() && q.asFloat("State") == 0;
  q.close();
  if (waiting) return true;
  unlock(ord);
  return false;
}

// The count of waiting rows minus those held here: 5 waiting with 2 held here gives 3.
bool SharedRun::look() {
  db::Query& q = dataModule_.workQuery;
  if (!openLogged(
          dataModule_, q,
          QString("select count(*) as n from NNSHAREDGRP where RunID = %1 and State = 0").arg(id_),
          kLabel))
    return fail();
  waitingElsewhere_ = truncInt(q.asFloat("n")) - static_cast<int>(held_.size());
  q.close();
  return true;
}

// Returns nullopt after an error, within the look interval after an empty look, or when no waiting
// group could be claimed.
std::optional<qint64> SharedRun::next() {
  if (!error_.isEmpty()) return std::nullopt;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // After an empty look at time t with an interval of 200 ms, a call at t+150 returns without a
  // query.
  if (lastEmptyLook_ != 0 && now - lastEmptyLook_ < lookInterval_) return std::nullopt;

  db::Query& q = dataModule_.workQuery;
  // With holdFirst, only Ord 0 is offered while row 0 still waits, even while another runner holds
  // it. Once row 0 is marked, every waiting group is offered.
  const QString hold = holdFirst_
                           ? QString(
                                 " and (Ord = 0 or not exists (select Ord from NNSHAREDGRP h where "
                                 "h.RunID = %1 and h.Ord = 0 and h.State = 0))")
                                 .arg(id_)
                           : QString();
  // From the last group taken on, where no other runner has been yet, then from the start for
  // groups a runner that is gone gave back.
  for (const int from : {lastTaken_, -1}) {
    // Each batch starts after the last Ord seen. A batch shorter than kLookBatch means the end of
    // the rows.
    for (int after = from;;) {
      if (!openLogged(dataModule_, q,
                      QString("select top %1 Ord, GroupID from NNSHAREDGRP where RunID = %2 and "
                              "State = 0 and Ord > %3")
                              .arg(kLookBatch)
                              .arg(id_)
                              .arg(after) +
                          hold + " order by Ord",
                      kLabel)) {
        fail();
        return std::nullopt;
      }
      std::vector<std::pair<int, qint64>> candidates;
      for (; !q.eof(); q.next())
        candidates.emplace_back(truncInt(q.asFloat("Ord")), truncInt64(q.asFloat("GroupID")));
      q.close();
      for (const auto& [ord, group] : candidates) {
        after = ord;
        // A session can take its own advisory lock again, so groups this runner already holds must
        // be skipped here.
        if (held_.contains(group)) continue;
        if (tryClaim(ord)) {
          held_.emplace(group, ord);
          lastTaken_ = ord;
          lastEmptyLook_ = 0;
          lookInterval_ = kFirstLookMs;
          return group;
        }
        // The claim failed on a database error, so the search stops.
        if (!error_.isEmpty()) return std::nullopt;
      }
      if (candidates.size() < static_cast<std::size_t>(kLookBatch)) break;
    }
    if (from == -1) break;
  }
  // Nothing was claimable, so the count is refreshed. Only a repeated empty look doubles the
  // interval (capped at kLongestLookMs); the first empty look keeps it at kFirstLookMs.
  look();
  if (lastEmptyLook_ != 0) lookInterval_ = std::min(kLongestLookMs, lookInterval_ * 2);
  lastEmptyLook_ = now;
  return std::nullopt;
}

// -1 marks the count as stale and triggers a new look; a failing look sets error_ and so reports
// exhaustion.
bool SharedRun::exhausted() {
  if (!error_.isEmpty()) return true;
  if (waitingElsewhere_ < 0 && !look()) return true;
  return waitingElsewhere_ <= 0;
}

// Groups not held here are ignored. A failure with no message is stored as a fixed text, and a
// longer message is cut to the column's 400 characters.
void SharedRun::finished(qint64 group, bool learned, const QString& message) {
  const auto it = held_.find(group);
  if (it == held_.end()) return;
  const int ord = it->second;
  db::Query& q = dataModule_.workQuery;
  const QString set =
      learned ? "State = 1, Message = null"
              : "State = 2, Message = " +
                    quoted(message.isEmpty() ? QStringLiteral("失敗") : message.left(400));
  const bool marked = execLogged(dataModule_, q,
                                 "update NNSHAREDGRP set " + set + ", Runner = " + quoted(runner_) +
                                     ", Learned = getdate() where RunID = " + QString::number(id_) +
                                     " and Ord = " + QString::number(ord),
                                 kLabel);
  if (!marked) {
    fail();
    return;
  }
  // learnedHere_ counts the groups marked learned by this runner.
  if (learned) ++learnedHere_;
  // Unlocked only once the mark is in: no one can take the group between the two.
  if (!unlock(ord)) return;
  held_.erase(it);
  // The count is stale now; the next exhausted() queries again.
  waitingElsewhere_ = -1;
}

// The row stays at State 0, so any runner, this one included, may claim the group again.
void SharedRun::giveBack(qint64 group) {
  const auto it = held_.find(group);
  if (it == held_.end() || !unlock(it->second)) return;
  held_.erase(it);
  waitingElsewhere_ = -1;
}

// pg_advisory_unlock's own result is not read; only a failing statement counts as a failure.
bool SharedRun::unlock(int ord) {
  db::Query& q = dataModule_.workQuery;
  if (!openLogged(dataModule_, q,
                  QString("select pg_advisory_unlock(%1, %2) as l").arg(lockKey()).arg(ord),
                  kLabel))
    return fail();
  q.close();
  return true;
}

// Sleeps for the rest of the interval, at least 10 ms. With an interval of 400 ms and 150 ms
// waited it sleeps 250 ms; with 500 ms waited it sleeps 10 ms.
void SharedRun::pause() {
  const qint64 waited = QDateTime::currentMSecsSinceEpoch() - lastEmptyLook_;
  const qint64 rest = std::clamp<qint64>(lookInterval_ - waited, 10, lookInterval_);
  std::this_thread::sleep_for(std::chrono::milliseconds(rest));
}

// Counts the groups per State, with any value other than 0 and 1 added to failed. A failing
// statement gives nullopt.
std::optional<SharedRunState> SharedRun::state() {
  db::Query& q = dataModule_.workQuery;
  if (!openLogged(dataModule_, q,
                  QString("select State, count(*) as n from NNSHAREDGRP where RunID = %1 group by "
                          "State")
                      .arg(id_),
                  kLabel)) {
    q.close();
    return std::nullopt;
  }
  SharedRunState st;
  for (; !q.eof(); q.next()) {
    const int n = truncInt(q.asFloat("n"));
    switch (truncInt(q.asFloat("State"))) {
      case 0:
        st.waiting = n;
        break;
      case 1:
        st.learned = n;
        break;
      default:
        st.failed += n;
        break;
    }
  }
  q.close();
  // firstFailure names the failed group of lowest Ord, together with its stored message.
  if (st.failed > 0) {
    if (!openLogged(dataModule_, q,
                    QString("select top 1 GroupID, Message from NNSHAREDGRP where RunID = %1 and "
                            "State = 2 order by Ord")
                        .arg(id_),
                    kLabel)) {
      q.close();
      return std::nullopt;
    }
    if (!q.eof())
      st.firstFailure = "グループ" + formatGeneral(q.asFloat("GroupID")) + ": " +
                        q.value(q.fieldIndex("Message")).toString();
    q.close();
  }
  return st;
}

}  // namespace talvo
