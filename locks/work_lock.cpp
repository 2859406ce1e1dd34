#include "locks/work_lock.h"

#include <signal.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSysInfo>
#include <QUuid>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "datamodule/data_module.h"
#include "db/database.h"
#include "db/query_text.h"
#include "schema/tables.h"

namespace talvo {

namespace {

const QString kTable = QStringLiteral("NNLOCK");

QString kindCode(WorkKind kind) {
  switch (kind) {
    case WorkKind::Learning:
      return QStringLiteral("L");
    case WorkKind::Conversion:
      return QStringLiteral("C");
    case WorkKind::OriginalData:
      return QStringLiteral("O");
  }
  return QStringLiteral("?");
}

QString thisHost() { return QSysInfo::machineHostName(); }
qint64 thisPid() { return QCoreApplication::applicationPid(); }

QString text(const QString& s) {
  return "'" + QString(s).replace(u'\'', QStringLiteral("''")) + "'";
}
QString stamp(const QDateTime& t) { return "'" + t.toString("yyyy/MM/dd hh:mm:ss") + "'"; }

bool processAlive(qint64 pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The locks this process holds: PostgreSQL lets one session take its own lock again, and a row
// of this process's number that is not here is a leftover of an earlier process of that number.
struct Held {
  const db::Connection* connection;
  QString session;
  LockMode mode;
  LockHolder holder;
};
std::mutex registryMutex;
std::multimap<qint64, Held> registry;

// A conflicting lock taken on the same connection: the database would not refuse it.
std::optional<LockHolder> heldOn(const db::Connection& connection, qint64 key, LockMode mode) {
  const std::lock_guard<std::mutex> lock(registryMutex);
  const auto [from, to] = registry.equal_range(key);
  for (auto it = from; it != to; ++it)
    if (it->second.connection == &connection &&
        (mode == LockMode::Exclusive || it->second.mode == LockMode::Exclusive))
      return it->second.holder;
  return std::nullopt;
}

bool sessionHeldHere(const QString& session) {
  const std::lock_guard<std::mutex> lock(registryMutex);
  for (const auto& [key, h] : registry)
    if (h.session == session) return true;
  return false;
}

struct Row {
  LockHolder holder;
  QString session;
  bool shared = false;
  QDateTime beat;
};

void exec(db::Query& q, const QString& sql) {
  db::resetSql(q, sql);
  q.execSql();
  q.close();
}

void ensureTable(db::Query& q) {
  db::resetSql(q, "select count(*) as n from sys.tables where name = '" + kTable + "'");
  q.open();
  const bool there = q.asFloat("n") > 0;
  q.close();
  if (!there) exec(q, schema::createStatement(kTable));
}

std::vector<Row> readRows(db::Query& q, const QString& where) {
  db::resetSql(q,
               "select Session, Shared, OpID, OpName, Host, Pid, Since, Beat, Work from NNLOCK "
               "where " +
                   where + " order by Since desc");
  q.open();
  std::vector<Row> rows;
  for (; !q.eof(); q.next()) {
    Row r;
    r.session = q.asString("Session");
    r.shared = q.asFloat("Shared") != 0;
    r.holder.opId = static_cast<qint64>(q.asFloat("OpID"));
    r.holder.opName = q.asString("OpName");
    r.holder.host = q.asString("Host");
    r.holder.pid = static_cast<qint64>(q.asFloat("Pid"));
    r.holder.since = q.asDateTime("Since");
    r.holder.work = q.asString("Work");
    r.beat = q.isNull("Beat") ? r.holder.since : q.asDateTime("Beat");
    rows.push_back(r);
  }
  q.close();
  return rows;
}

// A row whose holder is gone: a process of this machine that no longer runs (or this process,
// which does not hold it any more), or any holder that stopped refreshing it. The refresh counts
// on this machine too: after a crash or a restart the number may belong to another process.
bool stale(const Row& r) {
  if (r.beat.secsTo(QDateTime::currentDateTime()) > kLockStaleAfterSec) return true;
  if (r.holder.host != thisHost()) return false;
  if (r.holder.pid == thisPid()) return !sessionHeldHere(r.session);
  return !processAlive(r.holder.pid);
}

QString sinceText(const QDateTime& since) {
  if (!since.isValid()) return QStringLiteral("?");
  return since.date() == QDate::currentDate() ? since.toString("hh:mm:ss")
                                              : since.toString("yyyy/MM/dd hh:mm:ss");
}

QString lockRowInsert(const QString& code, qint64 project, qint64 caseId, const QString& session,
                      bool shared, const LoginState& login, const QString& work) {
  const QString now = stamp(QDateTime::currentDateTime());
  return "insert into NNLOCK (Kind, ProjectID, CaseID, Session, Shared, OpID, OpName, Host, Pid, "
         "Since, Beat, Work) values (" +
         text(code) + ", " + QString::number(project) + ", " + QString::number(caseId) + ", " +
         text(session) + ", " + (shared ? "1" : "0") + ", " +
         QString::number(static_cast<qint64>(login.loginid)) + ", " + text(login.loginname) + ", " +
         text(thisHost()) + ", " + QString::number(thisPid()) + ", " + now + ", " + now + ", " +
         text(work) + ")";
}

}  // namespace

// Refreshes the row of a lock on SQLite from a connection of its own, so that other machines can
// tell a long run from a crashed one.
struct WorkLock::Beat {
  Beat(const db::ConnectionSettings& settings, const QString& session)
      : thread([this, settings, session] { run(settings, session); }) {}
  ~Beat() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    wake.notify_all();
    thread.join();
  }
  void run(const db::ConnectionSettings& settings, const QString& session) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!wake.wait_for(lock, std::chrono::seconds(kLockBeatSec), [this] { return stop; })) {
      lock.unlock();
      try {
        db::Connection c;
        c.open(settings);
        c.setLockWait(2000);
        db::Query q(c);
        exec(q, "update NNLOCK set Beat = " + stamp(QDateTime::currentDateTime()) +
                    " where Session = " + text(session));
      } catch (const db::DbError&) {
        // Busy or gone: the next beat tries again, and a row is stale only after several.
      }
      lock.lock();
    }
  }
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};

qint64 workLockKey(WorkKind kind, qint64 project, qint64 caseId) {
  const QByteArray name = ("talvo lock " + kindCode(kind) + " " + QString::number(project) + " " +
                           QString::number(caseId))
                              .toUtf8();
  const QByteArray h = QCryptographicHash::hash(name, QCryptographicHash::Sha1);
  qint64 key = 0;
  for (int i = 0; i < 8; ++i) key = (key << 8) | static_cast<unsigned char>(h[i]);
  // Positive, and away from the small keys other programs on the same database may take.
  return (key & 0x3fffffffffffffffLL) | 0x4000000000000000LL;
}

QString WorkLock::subject(WorkKind kind, qint64 project, qint64 caseId) {
  switch (kind) {
    case WorkKind::Learning:
      return "ケース " + QString::number(project) + "/" + QString::number(caseId);
    case WorkKind::Conversion:
      return "プロジェクト " + QString::number(project);
    case WorkKind::OriginalData:
      return QStringLiteral("オリジナルデータ");
  }
  return QString();
}

WorkLock::WorkLock(DataModule& dataModule, WorkKind kind, qint64 project, qint64 caseId,
                   LockMode mode, const QString& work)
    : dataModule_(dataModule),
      kind_(kind),
      project_(kind == WorkKind::OriginalData ? 0 : project),
      caseId_(kind == WorkKind::Learning ? caseId : 0),
      mode_(mode),
      work_(work),
      session_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      key_(workLockKey(kind, project_, caseId_)) {
  if (const std::optional<LockHolder> here = heldOn(dataModule_.connection, key_, mode_)) {
    refuse(here);
    return;
  }
  if (!dataModule_.connection.isOpen()) {
    refusal_ =
        subject(kind_, project_, caseId_) + "をロックできません: データベースに接続していません。";
    return;
  }
  try {
    held_ =
        dataModule_.connection.kind() == db::BackendKind::Postgres ? takePostgres() : takeSqlite();
  } catch (const db::DbError& e) {
    held_ = false;
    refusal_ = subject(kind_, project_, caseId_) + "をロックできません: " + e.text();
  }
  if (!held_) return;
  LockHolder me{static_cast<qint64>(dataModule_.login.loginid),
                dataModule_.login.loginname,
                thisHost(),
                thisPid(),
                QDateTime::currentDateTime(),
                work_};
  {
    const std::lock_guard<std::mutex> lock(registryMutex);
    registry.emplace(key_, Held{&dataModule_.connection, session_, mode_, me});
  }
  if (dataModule_.connection.kind() == db::BackendKind::Sqlite) {
    db::ConnectionSettings s{dataModule_.cfgserver, dataModule_.cfgdatabase, dataModule_.cfguser,
                             dataModule_.cfgpassword, dataModule_.datadir};
    beat_ = new Beat(s, session_);
  }
}

WorkLock::~WorkLock() { release(); }

bool WorkLock::takeSqlite() {
  db::Query q(dataModule_.connection);
  ensureTable(q);
  const QString key = "Kind = " + text(kindCode(kind_)) +
                      " and ProjectID = " + QString::number(project_) +
                      " and CaseID = " + QString::number(caseId_);
  // The write lock makes the look and the insert one step for every other connection.
  exec(q, "BEGIN TRANSACTION");
  try {
    std::optional<LockHolder> conflict;
    for (const Row& r : readRows(q, key)) {
      if (stale(r)) {
        exec(q, "delete from NNLOCK where Session = " + text(r.session));
        continue;
      }
      if (!conflict && (mode_ == LockMode::Exclusive || !r.shared)) conflict = r.holder;
    }
    if (!conflict)
      exec(q, lockRowInsert(kindCode(kind_), project_, caseId_, session_, mode_ == LockMode::Shared,
                            dataModule_.login, work_));
    exec(q, "COMMIT");
    if (conflict) refuse(conflict);
    return !conflict;
  } catch (...) {
    if (dataModule_.connection.transactionCount() > 0) {
      try {
        exec(q, "ROLLBACK");
      } catch (const db::DbError&) {
      }
    }
    throw;
  }
}

bool WorkLock::takePostgres() {
  db::Query q(dataModule_.connection);
  const QString fn = mode_ == LockMode::Shared ? QStringLiteral("pg_try_advisory_lock_shared")
                                               : QStringLiteral("pg_try_advisory_lock");
  db::resetSql(q, "select " + fn + "(" + QString::number(key_) + ") as got");
  q.open();
  const bool got = q.value(0).toBool();
  q.close();
  if (got) {
    // A link made again would go on without the lock the old one held.
    dataModule_.connection.holdSession();
    sessionHeld_ = true;
  }
  db::resetSql(q, "select pg_backend_pid() as pid");
  q.open();
  const qint64 backend = q.asInteger("pid");
  q.close();
  const QString key = "Kind = " + text(kindCode(kind_)) +
                      " and ProjectID = " + QString::number(project_) +
                      " and CaseID = " + QString::number(caseId_);
  try {
    ensureTable(q);
    if (!got) {
      // The row only informs: the one of a holder whose session still runs, else none.
      std::vector<Row> rows = readRows(q, key);
      std::set<QString> alive;
      db::resetSql(q, "select pid from pg_stat_activity");
      q.open();
      for (; !q.eof(); q.next()) alive.insert(QString::number(q.asInteger("pid")));
      q.close();
      std::optional<LockHolder> named;
      for (const Row& r : rows)
        if (alive.contains(r.session.section(u'/', 0, 0)) &&
            (mode_ == LockMode::Exclusive || !r.shared)) {
          named = r.holder;
          break;
        }
      refuse(named);
      return false;
    }
    session_ = QString::number(backend) + "/" + session_;
    // Holding the lock, every row that says otherwise is a crashed holder's.
    exec(q, "delete from NNLOCK where " + key +
                (mode_ == LockMode::Shared ? QStringLiteral(" and Shared = 0") : QString()));
    exec(q, lockRowInsert(kindCode(kind_), project_, caseId_, session_, mode_ == LockMode::Shared,
                          dataModule_.login, work_));
  } catch (const db::DbError&) {
    // The advisory lock is what counts; a row that could not be written only names no one.
    if (!got) {
      refuse(std::nullopt);
      return false;
    }
  }
  return got;
}

void WorkLock::refuse(const std::optional<LockHolder>& holder) {
  holder_ = holder;
  const QString what = subject(kind_, project_, caseId_);
  if (!holder) {
    refusal_ = what + " は他のユーザーが使用中です。終わってから実行してください。";
    return;
  }
  QString who = QString::number(holder->opId) + " (";
  if (!holder->opName.isEmpty()) who += holder->opName + ", ";
  who += holder->host + ")";
  refusal_ = what + " は " + who + " が " + sinceText(holder->since) + " から" + holder->work +
             "中です。終わってから実行してください。";
}

void WorkLock::release() {
  if (!held_) return;
  held_ = false;
  delete beat_;
  beat_ = nullptr;
  {
    const std::lock_guard<std::mutex> lock(registryMutex);
    for (auto it = registry.begin(); it != registry.end(); ++it)
      if (it->second.session == session_) {
        registry.erase(it);
        break;
      }
  }
  if (!dataModule_.connection.isOpen()) {
    if (sessionHeld_) dataModule_.connection.releaseSession();
    sessionHeld_ = false;
    return;
  }
  try {
    db::Query q(dataModule_.connection);
    if (dataModule_.connection.kind() == db::BackendKind::Postgres) {
      const QString fn = mode_ == LockMode::Shared ? QStringLiteral("pg_advisory_unlock_shared")
                                                   : QStringLiteral("pg_advisory_unlock");
      db::resetSql(q, "select " + fn + "(" + QString::number(key_) + ") as l");
      q.open();
      q.close();
    }
    exec(q, "delete from NNLOCK where Session = " + text(session_));
  } catch (const db::DbError&) {
    // A lost connection gave the advisory lock back; a row left behind is recognised as stale.
  }
  if (sessionHeld_) dataModule_.connection.releaseSession();
  sessionHeld_ = false;
}

}  // namespace talvo
