// What a target database does for the connection: run rewritten statements, keep the server
// transaction, answer column types. The SQL Server semantics common to all targets (transaction
// counter, statement splitting) live in the connection.
#pragma once

#include <QHash>
#include <QVariant>
#include <list>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "db/database.h"
#include "db/sql_rewriter.h"

namespace talvo::db {

// An open result: the fields and a way to walk the rows once.
class Cursor {
 public:
  virtual ~Cursor() = default;
  const std::vector<FieldInfo>& fields() const { return fields_; }
  // Fetches the next row into `row`; false at the end. Throws DbError.
  virtual bool fetch(std::vector<QVariant>& row) = 0;
  // Back to before the first row (runs the statement again when it streams).
  virtual void restart() = 0;
  // Rows read from the server as they are walked: the cursor needs its link.
  virtual bool streams() const { return false; }

 protected:
  std::vector<FieldInfo> fields_;
};

// Rows held in memory.
class MemoryCursor : public Cursor {
 public:
  MemoryCursor(std::vector<FieldInfo> fields, std::vector<std::vector<QVariant>> rows)
      : rows_(std::move(rows)) {
    fields_ = std::move(fields);
  }
  bool fetch(std::vector<QVariant>& row) override {
    if (next_ >= rows_.size()) return false;
    row = rows_[next_++];
    return true;
  }
  void restart() override { next_ = 0; }

 private:
  std::vector<std::vector<QVariant>> rows_;
  size_t next_ = 0;
};

// A small least-recently-used map.
template <typename V>
class LruCache {
 public:
  explicit LruCache(size_t capacity) : capacity_(capacity) {}
  V* find(const QString& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it.value());
    return &it.value()->second;
  }
  // Returns the evicted value, if any, so that the owner can release it.
  std::optional<V> insert(const QString& key, V value) {
    order_.emplace_front(key, std::move(value));
    index_.insert(key, order_.begin());
    if (order_.size() <= capacity_) return std::nullopt;
    auto last = std::prev(order_.end());
    std::optional<V> evicted(std::move(last->second));
    index_.remove(last->first);
    order_.erase(last);
    return evicted;
  }
  std::vector<V> takeAll() {
    std::vector<V> all;
    for (auto& e : order_) all.push_back(std::move(e.second));
    order_.clear();
    index_.clear();
    return all;
  }

 private:
  size_t capacity_;
  std::list<std::pair<QString, V>> order_;
  QHash<QString, typename std::list<std::pair<QString, V>>::iterator> index_;
};

class Backend : public SchemaLookup {
 public:
  ~Backend() override = default;
  virtual BackendKind kind() const = 0;
  virtual Dialect dialect() const = 0;
  virtual void open(const ServerAddress& address, const ConnectionSettings& settings) = 0;
  virtual void close() = 0;

  // Runs one rewritten statement. `inTransaction`: the caller's transaction is open, a failure
  // must leave it open with the earlier work. Returns a cursor when the statement gives rows
  // and `wantRows`.
  virtual std::unique_ptr<Cursor> run(const Plan& plan, const std::vector<const Token*>& literals,
                                      int tranCount, bool inTransaction, bool wantRows,
                                      bool streaming) = 0;
  virtual void addColumns(const Plan& plan, bool inTransaction) = 0;
  virtual void alterColumn(const Plan& plan, bool inTransaction) = 0;
  // Seconds the next statements may run (0: no limit); set by the query around its statements.
  int commandTimeout = 0;

  // How long a statement waits for another connection's lock before it fails (SQLite; the
  // PostgreSQL server waits without limit).
  virtual void setLockWait(int ms) { (void)ms; }
  // See Connection::setWaitWatch; null removes it. The function outlives the backend's use of it.
  virtual void setWaitWatch(const Connection::WaitWatch* watch, int limitMs) {
    (void)watch;
    (void)limitMs;
  }

  // Statements sent without waiting for each answer. `queue` sends one, or answers false when
  // its plan is not of the kind that can go that way; a refusal found while sending is kept.
  // `drain` waits for every answer and gives the position, in the order queued since the last
  // drain, of the first refused statement with its errors, or -1.
  virtual bool queue(const Plan& plan, const std::vector<const Token*>& literals, int tranCount) {
    (void)plan;
    (void)literals;
    (void)tranCount;
    return false;
  }
  virtual bool queueFailed() const { return false; }
  virtual qsizetype drain(QStringList& errors) {
    (void)errors;
    return -1;
  }

  // COPY ... FROM STDIN (PostgreSQL), in steps, so that rows go to the server while the next
  // are made: copyBegin opens the unit (a savepoint in the caller's transaction, else a
  // transaction of its own); per table copyStart, copyPut of its rows' text (tab-separated fields,
  // a line per row) as often as needed, copyEnd; copyFinish keeps the unit or undoes it.
  // copyStart and copyEnd return the server's refusal, empty when there was none; copyAbort ends
  // a started COPY without its rows. After a refusal or an abort, copyFinish(false). Each throws
  // DbError when the connection broke.
  virtual bool canCopy() const { return false; }
  virtual void copyBegin(bool inTransaction) {
    (void)inTransaction;
    throw DbError({QStringLiteral("COPY is not available on this database.")});
  }
  virtual QString copyStart(const QString& table, const QStringList& columns) {
    (void)table;
    (void)columns;
    return QStringLiteral("COPY is not available on this database.");
  }
  virtual void copyPut(const QByteArray& text) { (void)text; }
  virtual QString copyEnd() { return QString(); }
  virtual void copyAbort() {}
  virtual void copyFinish(bool keep) { (void)keep; }

  virtual void begin() = 0;
  // Throws DbError when the transaction is not committed; Failure::CommitUnknown when the
  // connection broke before the answer and no check could tell whether it was.
  virtual void commit() = 0;
  virtual void rollback() = 0;
  // False when the server ended the transaction on its own (after a fatal error).
  virtual bool serverTransactionOpen() const = 0;
  // Whether the link to the server is known broken; reads what the server sent meanwhile
  // (its notice of shutdown, the closed socket) without waiting.
  virtual bool linkBroken() { return false; }
  // Drops everything cached about the schema.
  void schemaChanged() {
    dropPlans();
    forgetTables();
  }

  // Column types of a table, read from the server once and kept until the schema changes;
  // an unknown table is remembered as null too.
  const TableInfo* table(const QString& name) final;

  // Plans by statement shape (see planKey).
  std::shared_ptr<Plan> plan(const std::vector<Token>& tokens) {
    return plan(tokens, planKey(tokens));
  }
  std::shared_ptr<Plan> plan(const std::vector<Token>& tokens, const QString& key) {
    if (auto* p = plans_.find(key)) return *p;
    auto p = buildPlan(tokens, dialect(), *this);
    if (p->cacheable && !p->ddl) plans_.insert(key, p);
    return p;
  }
  // The plan kept for a shape, or null.
  std::shared_ptr<Plan> cachedPlan(const QString& key) {
    auto* p = plans_.find(key);
    return p ? *p : nullptr;
  }
  void dropPlans() { plans_.takeAll(); }

 protected:
  // Reads a table's columns from the server (name as the statement wrote it); null when there
  // is no such table.
  virtual std::unique_ptr<TableInfo> loadTable(const QString& name) = 0;
  void forgetTables() { tables_.clear(); }

 private:
  LruCache<std::shared_ptr<Plan>> plans_{64};
  std::unordered_map<QString, std::unique_ptr<TableInfo>> tables_;  // by lower-case name
};

// Closes and forgets Qt's named connection `name` (no-op when empty), then clears the name.
void releaseQtDatabase(QString& name);

std::unique_ptr<Backend> makeSqliteBackend();
std::unique_ptr<Backend> makePostgresBackend();

}  // namespace talvo::db
