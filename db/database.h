// The database server interface: one connection speaking the SQL Server dialect the
// programs write, carried out on SQLite (embedded) or PostgreSQL.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace talvo::db {

enum class BackendKind { Sqlite, Postgres };

inline constexpr int kDefaultLockWaitMs = 10000;
// Seconds a PostgreSQL server has to answer a connect (configuration key CONNECT_TIMEOUT).
inline constexpr int kDefaultConnectTimeoutSec = 30;

// What the configuration file's four values select. See parseServer().
struct ConnectionSettings {
  QString server;    // "sqlite:PATH", "postgresql://HOST[:PORT]", anything else: embedded
  QString database;  // DBNAME
  QString user;      // USER
  QString password;  // PASS
  QString dataDir;   // base of relative SQLite paths and of the default database file
  // SQLite: make the file when there is none. Only the table preparation's set-up does; every
  // other open of a missing file is an error, so a mistyped path never becomes a new database.
  bool createIfMissing = false;
  int connectTimeout = kDefaultConnectTimeoutSec;  // seconds, PostgreSQL; see connectTimeoutSetting
};

// CONNECT_TIMEOUT as the configuration file writes it: whole seconds, at least 2 (libpq's
// shortest); an empty, zero, negative or unreadable value is the default, never "wait for ever".
int connectTimeoutSetting(const QString& text);

struct ServerAddress {
  BackendKind kind = BackendKind::Sqlite;
  QString sqlitePath;  // absolute path of the database file (SQLite)
  QString host;        // PostgreSQL host
  int port = 5432;     // PostgreSQL port
};

// SERVER forms: "sqlite:PATH" (relative to dataDir), "postgresql://HOST[:PORT]", anything
// else without "://" the embedded database dataDir/<database>.sqlite3 ("talvo.sqlite3" for an
// empty name). Throws DbError for another scheme and for a database name with a path separator.
ServerAddress parseServer(const ConnectionSettings& settings);

// What a caller may need to tell apart besides the text.
enum class Failure {
  Error,           // refused or failed; a COMMIT so failing leaves nothing of its transaction
  ConnectTimeout,  // the server did not answer the connect within the connect timeout
  CommitUnknown,   // the connection broke during COMMIT and no check could tell the outcome
  ConnectionLost,  // the link to the server broke (or could not be made again): see linkLostText
};

// What a statement that lost the server says, in the program's words, before the provider's
// text: `inTransaction` the open transaction is gone with it, `relinkFailed` nothing was sent
// because the link could not be made again.
QString linkLostText(bool inTransaction, bool relinkFailed);

// A failing execute or open. messages() is the provider's error list, one text per error.
class DbError : public std::runtime_error {
 public:
  explicit DbError(QStringList messages, Failure failure = Failure::Error);
  const QStringList& messages() const { return messages_; }
  QString text() const { return messages_.join(QString()); }
  Failure failure() const { return failure_; }

 private:
  QStringList messages_;
  Failure failure_;
};

// Field kinds a caller can tell apart (CSV writer, grids).
enum class FieldType { String, Integer, Float, Bcd, Date, DateTime, Other };

struct FieldInfo {
  QString label;  // column label as the statement named it
  FieldType type = FieldType::Other;
  int precision = 0;  // decimal columns
  int scale = 0;
};

class Backend;  // internal
class Cursor;   // internal
struct Token;   // internal
struct Plan;    // internal
class Query;

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the database the settings name; throws DbError when it cannot.
  // An SQLite file that is not a database is refused here, never overwritten.
  void open(const ConnectionSettings& settings);
  void close();
  bool isOpen() const;
  BackendKind kind() const;

  // Provider error list of the last failing call (empty after a success).
  const QStringList& errors() const;
  // Whether the last open failed because the server did not answer within the connect timeout
  // (retrying at once would only wait as long again).
  bool openTimedOut() const;
  // Whether the last COMMIT that reached the server lost its connection without the outcome
  // being known: the transaction's work may be stored or not. A COMMIT refused, or found rolled
  // back on a check through a new connection, is no such case: its work is not stored. Stays
  // until the next BEGIN TRANSACTION, COMMIT or open; other statements run since (the
  // roll-back after the failure) do not clear it.
  bool commitOutcomeUnknown() const;
  // Server-side transaction counter (@@trancount).
  int transactionCount() const;
  // Statements received from queries since open (tests count what a command sends).
  quint64 statementCount() const;
  // How long a statement waits for a lock another connection holds before it fails; set again
  // at every open (kDefaultLockWaitMs). SQLite only: PostgreSQL waits without limit.
  void setLockWait(int ms);
  // Called while a statement waits for another connection's lock (SQLite), about every
  // kWaitWatchIntervalMs with the milliseconds waited so far; false gives the wait up and the
  // statement fails as busy. While one is set, a wait lasts up to `limitMs` instead of the lock
  // wait. Kept across opens; an empty function removes it. It must not run statements on this
  // connection.
  using WaitWatch = std::function<bool(int waitedMs)>;
  static constexpr int kWaitWatchIntervalMs = 200;
  void setWaitWatch(WaitWatch watch, int limitMs);
  const WaitWatch& waitWatch() const;

  // Runs statements that give no rows, in order, inside the open transaction, and stops at the
  // first one refused: returns its position, its errors in errors(), or -1 when every one went
  // through. PostgreSQL gets them without waiting for each answer (a round trip per few hundred
  // statements instead of one each). A refusal rolls back every open transaction, as the server
  // may have aborted it. Without an open transaction each statement runs on its own.
  qsizetype runSeries(std::span<const QString> statements);

  // Whether copySeries can store rows here (PostgreSQL).
  bool canCopy() const;
  // Stores INSERT ... VALUES statements of one row each with COPY, one per table: every row or
  // none. Each value goes through the same conversion as the statement's own, so the stored rows
  // are the statements'. True when every row is stored. False, with nothing of them stored and
  // the reason in errors(), when one of them is not such an insert, a value does not convert or
  // the server refused a row; an open transaction then stays open with its earlier work, unless
  // the connection broke (every transaction is then gone: transactionCount() is 0). The caller
  // sends them again as statements to learn which one it was.
  bool copySeries(std::span<const QString> statements);

  Backend* backend() const { return backend_.get(); }

  // A link to the server found broken before a statement, with no transaction open, is made
  // again with the last open's settings and the statement runs on the new one; the statement
  // that found it broken while it ran still fails (ConnectionLost): nothing is sent twice.
  // Off by default: the command-line run ends on its first lost connection.
  void setRelink(bool on);
  // Called with the provider's text when a statement first fails on a lost link (once until a
  // link is made again), and after a link was made again (the window's note, the tool log).
  std::function<void(const QString& detail)> onLinkLost;
  std::function<void()> onRelinked;
  // Links made again since open.
  int relinks() const;
  // While held, the session carries state a new link would not have (an advisory lock): a
  // lost link then fails every statement instead of being made again under the holder.
  void holdSession();
  void releaseSession();

 private:
  // The failure as the caller gets it: a lost link in the program's words (errors() too).
  DbError failed(const DbError& e, bool inTransaction);
  void sayLoss(const QString& detail);
  // Makes the link again when it was lost; throws ConnectionLost when it cannot.
  void relinkIfLost();
  // "The connection is not open.", with why the last open failed.
  QString notOpen() const;
  struct State;
  // Runs a text of one or more statements (";" between them); the last one's rows come back
  // when wantRows. Records the provider's errors and rethrows.
  std::unique_ptr<Cursor> run(const QString& sql, bool wantRows, bool streaming);
  std::unique_ptr<Cursor> runOne(const std::vector<Token>& tokens, bool wantRows, bool streaming);
  std::unique_ptr<Cursor> runPlan(const std::shared_ptr<Plan>& plan,
                                  const std::vector<const Token*>& literals, bool wantRows,
                                  bool streaming);

  std::unique_ptr<Backend> backend_;
  QStringList errors_;
  std::unique_ptr<State> state_;
  friend class Query;
};

// A query object: SQL text, execute, open a result set and walk it.
class Query {
 public:
  explicit Query(Connection& connection);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Connection& connection() const { return *connection_; }

  void close();  // ends an open result set; the SQL text stays
  // The SQL text as a list of lines, joined by line breaks when run.
  void clearSql();
  void addSql(const QString& line);
  void setSql(const QString& text);
  QString sql() const;

  // Runs the text as one statement. Throws DbError; the connection's errors() then hold
  // the provider's list.
  void execSql();
  // Opens the text as a result set positioned on its first row. Throws DbError.
  void open();
  bool active() const;

  // Walking the result set.
  void first();  // back to the first row (re-runs the statement when needed)
  void next();
  bool eof() const;
  bool isEmpty() const;  // no row at all

  int fieldCount() const;
  FieldInfo fieldInfo(int index) const;
  int fieldIndex(const QString& name) const;  // case-insensitive; -1 when missing

  // Field by name, case-insensitive. A missing name throws DbError.
  // Null reads as 0, empty text or 1899-12-30 00:00:00.
  double asFloat(const QString& name) const;
  qint64 asInteger(const QString& name) const;
  QString asString(const QString& name) const;
  QDateTime asDateTime(const QString& name) const;
  bool isNull(const QString& name) const;
  QVariant value(int index) const;  // raw value of the current row, null as invalid QVariant

  // Server-side cursor: rows are streamed, never all held (large reads).
  void setServerSideCursor(bool on);
  void setCommandTimeout(int seconds);

  // Labels of the fields in order (grids, CSV headers).
  QStringList fieldNames() const;

 private:
  friend class Connection;
  void detach();      // the connection closes: drop the result set
  void dropStream();  // the link went: a result set read from it can be read no further
  struct Impl;
  Connection* connection_;
  std::unique_ptr<Impl> impl_;
};

// The moment SQL Server reads for a null date-time: 30 December 1899, midnight.
QDateTime nullDateTime();

}  // namespace talvo::db
