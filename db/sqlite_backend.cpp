// SQLite target. Statements run through the sqlite3 handle of Qt's QSQLITE connection, prepared
// once per shape and bound with the literals' values.
#include <sqlite3.h>

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <thread>

#include "db/backend.h"
#include "db/sqlite_functions.h"
#include "util/database_files.h"

namespace talvo::db {

namespace {

// Every failure in this backend leaves through here as a DbError that carries the message, so
// callers catch one exception type.
[[noreturn]] void fail(const QString& msg) { throw DbError({msg}); }

}  // namespace

// ---- statements ---------------------------------------------------------------------------

// A statement prepared on the connection; a plan keeps its own while the plan is cached.
class SqliteStatement {
 public:
  // On a failed prepare the handle is finalized and cleared before throwing, because a constructor
  // that throws never runs the destructor. SQLITE_PREPARE_PERSISTENT tells SQLite the statement
  // will be kept and reused, which suits the plan and text caches.
  SqliteStatement(sqlite3* db, const QString& sql, bool persistent) : db_(db) {
    const QByteArray u = sql.toUtf8();
    const int rc = sqlite3_prepare_v3(db, u.constData(), static_cast<int>(u.size()),
                                      persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
      const QString msg = QString::fromUtf8(sqlite3_errmsg(db));
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      fail(msg);
    }
  }
  // sqlite3_finalize accepts a null handle, so a statement whose prepare failed is still destroyed
  // without harm.
  ~SqliteStatement() { sqlite3_finalize(stmt_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  // Set by step() while the statement runs and cleared by its guard afterwards. run() prepares
  // another statement instead of sharing one that is still in use.
  bool busy = false;

  // The reset comes first so a statement that was already stepped can take new values. Parameters
  // are numbered from 1 in vector order. Text is bound as UTF-16 with its byte length (size * 2),
  // and SQLITE_TRANSIENT makes SQLite copy it, so the QString may go away before the step.
  void bind(const std::vector<BoundValue>& params) {
    sqlite3_reset(stmt_);
    int i = 1;
    for (const BoundValue& v : params) {
      switch (v.type) {
        case BoundValue::Type::Null:
          sqlite3_bind_null(stmt_, i);
          break;
        case BoundValue::Type::Int:
          sqlite3_bind_int64(stmt_, i, v.i);
          break;
        case BoundValue::Type::Double:
          sqlite3_bind_double(stmt_, i, v.d);
          break;
        case BoundValue::Type::Text:
          sqlite3_bind_text16(stmt_, i, v.s.utf16(), static_cast<int>(v.s.size() * 2),
                              SQLITE_TRANSIENT);
          break;
      }
      ++i;
    }
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

namespace {

// Maps each column's declared type to a FieldType, with precision and scale for decimals. Columns
// with no declared type, such as expressions, keep FieldInfo's default; readRow settles those from
// the first value it sees.
std::vector<FieldInfo> describe(sqlite3_stmt* st) {
  std::vector<FieldInfo> fields;
  const int n = sqlite3_column_count(st);
  for (int c = 0; c < n; ++c) {
    FieldInfo f;
    f.label = QString::fromUtf8(sqlite3_column_name(st, c));
    const char* decl = sqlite3_column_decltype(st, c);
    if (decl) {
      const SqlType t = parseDeclaredType(QString::fromUtf8(decl));
      switch (t.kind) {
        case SqlType::Kind::Decimal:
          f.type = FieldType::Bcd;
          f.precision = t.precision;
          f.scale = t.scale;
          break;
        case SqlType::Kind::Varchar:
          f.type = FieldType::String;
          break;
        case SqlType::Kind::DateTime:
          f.type = FieldType::DateTime;
          break;
        case SqlType::Kind::Date:
          f.type = FieldType::Date;
          break;
        case SqlType::Kind::Integer:
          f.type = FieldType::Integer;
          break;
        case SqlType::Kind::Float:
          f.type = FieldType::Float;
          break;
        case SqlType::Kind::Unknown:
          f.type = FieldType::Other;
          break;
      }
    }
    fields.push_back(f);
  }
  return fields;
}

// Recognises the stored form "yyyy-MM-dd hh:mm:ss.zzz" by its length of 23 and its separators: '-'
// at 4 and 7, ' ' at 10, ':' at 13 and '.' at 19. The digits are not checked.
bool looksStoredDateTime(const QString& s) {
  return s.size() == 23 && s[4] == u'-' && s[7] == u'-' && s[10] == u' ' && s[13] == u':' &&
         s[19] == u'.';
}

// Reads the current row; fields without a declared type take theirs from the first value.
void readRow(sqlite3_stmt* st, std::vector<FieldInfo>& fields, std::vector<QVariant>& row) {
  // The fields are passed by reference and shared by every row of a result, so a type chosen from
  // the first non-null value holds for the later rows.
  const int n = static_cast<int>(fields.size());
  row.resize(static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) {
    FieldInfo& f = fields[static_cast<size_t>(c)];
    QVariant& v = row[static_cast<size_t>(c)];
    switch (sqlite3_column_type(st, c)) {
      case SQLITE_NULL:
        v = QVariant();
        break;
      case SQLITE_INTEGER:
        if (f.type == FieldType::Other) f.type = FieldType::Integer;
        // Integers in decimal or float columns come back as doubles, so one column gives a single
        // variant type however SQLite stored each value.
        if (f.type == FieldType::Bcd || f.type == FieldType::Float)
          v = static_cast<double>(sqlite3_column_int64(st, c));
        else
          v = static_cast<qlonglong>(sqlite3_column_int64(st, c));
        break;
      case SQLITE_FLOAT:
        if (f.type == FieldType::Other) f.type = FieldType::Float;
        v = sqlite3_column_double(st, c);
        break;
      default: {
        // Text is read as UTF-16. sqlite3_column_bytes16 gives bytes, so halving it gives the
        // count of UTF-16 units.
        const QString s =
            QString::fromUtf16(static_cast<const char16_t*>(sqlite3_column_text16(st, c)),
                               sqlite3_column_bytes16(st, c) / 2);
        if (f.type == FieldType::Other)
          f.type = looksStoredDateTime(s) ? FieldType::DateTime : FieldType::String;
        // Date-time text that the stored-form reader rejects stays as a string instead of becoming
        // an invalid date-time.
        if (f.type == FieldType::DateTime || f.type == FieldType::Date) {
          const auto dt = readStoredDateTime(s);
          v = dt ? QVariant(*dt) : QVariant(s);
        } else if (f.type == FieldType::Bcd || f.type == FieldType::Float ||
                   f.type == FieldType::Integer) {
          bool ok = false;
          // A text value in a numeric column becomes a double. Text that is not a number, such as
          // "abc", is handed back unchanged.
          const double d = s.toDouble(&ok);
          v = ok ? QVariant(d) : QVariant(s);
        } else {
          v = s;
        }
      }
    }
  }
}

class SqliteBackend;

// Owns its statement and parameters and steps one row per fetch, so a result is never held whole
// in memory. The constructor binds once through restart(). Calling restart() again resets and
// rebinds, so the next fetch starts from the first row.
class StreamCursor : public Cursor {
 public:
  StreamCursor(sqlite3* db, std::unique_ptr<SqliteStatement> stmt, std::vector<BoundValue> params)
      : db_(db), stmt_(std::move(stmt)), params_(std::move(params)) {
    fields_ = describe(stmt_->get());
    restart();
  }
  bool fetch(std::vector<QVariant>& row) override {
    const int rc = sqlite3_step(stmt_->get());
    if (rc == SQLITE_ROW) {
      readRow(stmt_->get(), fields_, row);
      return true;
    }
    if (rc == SQLITE_DONE) return false;
    // Any step result other than a row or done is an error, reported with the connection's
    // message.
    fail(QString::fromUtf8(sqlite3_errmsg(db_)));
  }
  void restart() override { stmt_->bind(params_); }

 private:
  sqlite3* db_;
  std::unique_ptr<SqliteStatement> stmt_;
  std::vector<BoundValue> params_;
};

class SqliteBackend : public Backend {
 public:
  // The destructor closes so the statements, the Qt connection and the file registration are all
  // released with the backend.
  ~SqliteBackend() override { close(); }
  BackendKind kind() const override { return BackendKind::Sqlite; }
  Dialect dialect() const override { return Dialect::Sqlite; }

  void open(const ServerAddress& address, const ConnectionSettings& settings) override {
    // Only stat() here, never a descriptor of our own: closing any descriptor of the file would
    // drop every lock this process holds on it through its other connections, and another
    // process would then checkpoint and delete the WAL under them.
    const QFileInfo info(address.sqlitePath);
    // The parent folder must exist even when createIfMissing is set, so a wrong folder is reported
    // as such rather than as a failed open.
    if (!QFileInfo(info.absolutePath()).isDir())
      fail(QStringLiteral("The folder of the database file %1 does not exist.")
               .arg(address.sqlitePath));
    QString path = address.sqlitePath;
    if (info.exists()) {
      if (!info.isFile()) fail(QStringLiteral("Not a database file: %1").arg(path));
      // One name for one file, so a link and its target share their -wal and -shm files.
      path = info.canonicalFilePath();
    } else if (!settings.createIfMissing) {
      fail(QStringLiteral("The database file %1 does not exist: run tlvprepare --create to make "
                          "a new database.")
               .arg(address.sqlitePath));
    }
    // Qt keeps connections by name. A fresh UUID gives each backend its own connection, even when
    // several open the same file.
    name_ = QStringLiteral("talvo_sqlite_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
      QSqlDatabase qdb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
      // mode=rw: a file removed since the look above is an error, not a new empty database.
      qdb.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
      // The path is percent-encoded except for '/', so "a b.db" becomes "file:a%20b.db?mode=rw".
      // Mode rwc may create the file, while rw fails if it is missing.
      qdb.setDatabaseName(
          QStringLiteral("file:") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/")) +
          (settings.createIfMissing ? QStringLiteral("?mode=rwc") : QStringLiteral("?mode=rw")));
      if (!qdb.open()) {
        const QString msg = QStringLiteral("Cannot open the database file %1: %2")
                                .arg(path, qdb.lastError().text());
        // The local handle is dropped first because Qt cannot remove a connection while a
        // QSqlDatabase copy of it still exists. The name is cleared so close() does not release it
        // again.
        qdb = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
        name_.clear();
        fail(msg);
      }
      // The driver hands back its native handle in a QVariant. The type-name check makes sure it
      // really holds an sqlite3* before that pointer is read out.
      QVariant h = qdb.driver()->handle();
      if (qstrcmp(h.typeName(), "sqlite3*") == 0) db_ = *static_cast<sqlite3**>(h.data());
    }
    if (!db_) {
      close();
      fail(QStringLiteral("The SQLite driver gave no connection handle."));
    }
    // The canonical path is taken again after opening, since a file just created had no canonical
    // path before. When that lookup is still empty, the path as opened is used.
    registered_ = QFileInfo(path).canonicalFilePath();
    if (registered_.isEmpty()) registered_ = path;
    registerOpenDatabaseFile(registered_);
    try {
      // Reading the schema refuses a file that is no database before anything is written.
      try {
        execRaw("SELECT count(*) FROM sqlite_master");
      } catch (const DbError&) {
        // The low byte of the extended code is the primary code, so every NOTADB variant gets the
        // clearer message. Other errors are rethrown unchanged.
        if ((sqlite3_extended_errcode(db_) & 0xff) == SQLITE_NOTADB)
          fail(QStringLiteral("The file is not a database: %1").arg(path));
        throw;
      }
      // WAL lets readers run beside one writer. synchronous=NORMAL is the usual pairing with WAL.
      execRaw("PRAGMA journal_mode=WAL");
      execRaw("PRAGMA synchronous=NORMAL");
      lockWaitMs_ = kDefaultLockWaitMs;
      applyBusyHandler();
      // Defensive mode is turned off because, while it is on, SQLite refuses the writable_schema
      // edit that alterColumn depends on.
      sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 0, static_cast<int*>(nullptr));
      // The custom SQL functions (talvo_dec among them) and the catalog are set up on every
      // connection before any statement of the layer runs.
      registerSqliteFunctions(db_);
      createSqliteCatalog(db_);
    } catch (...) {
      // A failure in any step after the open undoes everything done so far, including the file
      // registration.
      close();
      throw;
    }
  }

  // Cached statements and plan statements are dropped before the Qt connection is released,
  // because finalizing needs a live connection. open() also calls this after partial failures.
  void close() override {
    stmts_.takeAll();
    dropPlans();
    forgetTables();
    db_ = nullptr;
    releaseQtDatabase(name_);
    if (!registered_.isEmpty()) unregisterOpenDatabaseFile(registered_);
    registered_.clear();
  }

  std::unique_ptr<TableInfo> loadTable(const QString& name) override {
    std::unique_ptr<TableInfo> info;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT name, type FROM pragma_table_info(?1)", -1, &st, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text16(st, 1, name.utf16(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW) {
        if (!info) {
          info = std::make_unique<TableInfo>();
          info->name = name;
          info->created = name;
        }
        ColumnDef c;
        c.name = sqliteText(sqlite3_column_text(st, 0));
        c.created = c.name;
        c.declared = sqliteText(sqlite3_column_text(st, 1));
        c.type = parseDeclaredType(c.declared);
        info->columns.push_back(c);
      }
    }
    sqlite3_finalize(st);
    return info;
  }

  // Takes one of three routes. A plan whose values are all parameters keeps a persistent statement
  // of its own. A streaming row query gets a statement owned by its cursor. Everything else is
  // looked up by its full text in the cache, or run once when it is DDL or not cacheable.
  std::unique_ptr<Cursor> run(const Plan& plan, const std::vector<const Token*>& literals,
                              int tranCount, bool, bool wantRows, bool streaming) override {
    std::vector<BoundValue> params;
    // A plan holds a prepared statement only once it was found to take all its values as
    // parameters: that need not be looked at again.
    const auto* held = std::get_if<std::shared_ptr<SqliteStatement>>(&plan.prepared);
    if (!(plan.returnsRows && wantRows && streaming) &&
        (held || (plan.cacheable && !plan.ddl && plan.allParams()))) {
      // The text is the same for every statement of this shape: keep it prepared with the plan.
      if (!held) {
        // On the first run the text is rendered with parameters and the statement is stored in the
        // plan. Later runs of the same plan skip rendering and take the else branch.
        const QString text = renderPlan(plan, literals, tranCount, true, &params);
        auto fresh = std::make_shared<SqliteStatement>(db_, text, true);
        SqliteStatement* stmt = fresh.get();
        plan.prepared = std::move(fresh);
        if (!stmt->busy) return step(*stmt, params, plan.returnsRows && wantRows);
        // Reached only when the statement cannot be used now. The values are emptied so the render
        // below fills the list afresh.
        params.clear();
      } else {
        // Converted into a vector kept between statements: binding copies the values.
        bound_.clear();
        // Each slot turns its literal into a bound value, reusing bound_'s storage. bind() copies
        // the values into SQLite, so the vector can be refilled by the next statement.
        for (const Slot& s : plan.slotList)
          bound_.push_back(convertLiteral(*literals[static_cast<size_t>(s.literal)], s, false));
        SqliteStatement* stmt = held->get();
        if (!stmt->busy) return step(*stmt, bound_, plan.returnsRows && wantRows);
      }
    }
    const QString sql = renderPlan(plan, literals, tranCount, true, &params);
    // A streamed result gets a statement of its own that is not persistent, since the cursor keeps
    // it alive for as long as rows are being fetched.
    if (plan.returnsRows && wantRows && streaming) {
      auto stmt = std::make_unique<SqliteStatement>(db_, sql, false);
      return std::make_unique<StreamCursor>(db_, std::move(stmt), std::move(params));
    }
    std::unique_ptr<SqliteStatement> own;
    SqliteStatement* stmt = nullptr;
    // The key is the whole rendered text, literals included, so only repeats of the exact text
    // find the cache. A cached statement that is busy is not shared: a fresh one is prepared and
    // inserted under the same text.
    if (plan.cacheable && !plan.ddl) {
      if (auto* cached = stmts_.find(sql)) {
        if (!(*cached)->busy) stmt = cached->get();
      }
      if (!stmt) {
        auto fresh = std::make_shared<SqliteStatement>(db_, sql, true);
        stmt = fresh.get();
        stmts_.insert(sql, std::move(fresh));
      }
    } else {
      // DDL and non-cacheable statements are prepared for this one run and finalized when run()
      // returns. Any rows have already been copied into the MemoryCursor by then.
      own = std::make_unique<SqliteStatement>(db_, sql, false);
      stmt = own.get();
    }
    return step(*stmt, params, plan.returnsRows && wantRows);
  }

  // Runs the statement to completion, collecting its rows only when collect is set, and returns a
  // MemoryCursor or null. The Release guard resets the statement, clears busy and removes the
  // progress handler whether the loop ends or throws.
  std::unique_ptr<Cursor> step(SqliteStatement& s, const std::vector<BoundValue>& params,
                               bool collect) {
    SqliteStatement* stmt = &s;
    stmt->bind(params);
    sqlite3_stmt* st = stmt->get();
    stmt->busy = true;
    // A command timeout interrupts the statement from SQLite's progress callback.
    if (commandTimeout > 0) {
      // For example, commandTimeout 30 sets the deadline 30 s from now. SQLite calls pastDeadline
      // every 1000 virtual-machine instructions, and a 1 from it interrupts the step.
      deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(commandTimeout);
      sqlite3_progress_handler(db_, 1000, &SqliteBackend::pastDeadline, this);
    }
    struct Release {
      SqliteStatement* s;
      sqlite3* db;
      bool timed;
      ~Release() {
        sqlite3_reset(s->get());
        s->busy = false;
        if (timed) sqlite3_progress_handler(db, 0, nullptr, nullptr);
      }
    } release{stmt, db_, commandTimeout > 0};
    std::vector<FieldInfo> fields;
    std::vector<std::vector<QVariant>> rows;
    if (collect) fields = describe(st);
    for (;;) {
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) {
        if (collect) {
          rows.emplace_back();
          readRow(st, fields, rows.back());
        }
        continue;
      }
      if (rc == SQLITE_DONE) break;
      // An interrupt means a timeout only when one was set. Otherwise SQLite's own message is
      // reported.
      if (rc == SQLITE_INTERRUPT && commandTimeout > 0) fail(QString::fromLatin1(kQueryTimeout));
      fail(QString::fromUtf8(sqlite3_errmsg(db_)));
    }
    if (!collect) return nullptr;
    return std::make_unique<MemoryCursor>(std::move(fields), std::move(rows));
  }

  // The savepoint makes all the ALTERs and the update succeed or fail together, whether or not a
  // transaction is open. For example, nullInExistingRows ["a","b"] gives "UPDATE t SET a = NULL, b
  // = NULL".
  void addColumns(const Plan& plan, bool) override {
    execRaw("SAVEPOINT talvo_add");
    try {
      for (const QString& def : plan.columnDefs)
        execRaw(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(plan.table, def).toUtf8());
      if (!plan.nullInExistingRows.isEmpty())
        execRaw(QStringLiteral("UPDATE %1 SET %2 = NULL")
                    .arg(plan.table, plan.nullInExistingRows.join(QStringLiteral(" = NULL, ")))
                    .toUtf8());
    } catch (...) {
      // The savepoint is rolled back and then released, so it does not stay on the savepoint stack
      // after an error.
      execRaw("ROLLBACK TO talvo_add");
      execRaw("RELEASE talvo_add");
      throw;
    }
    execRaw("RELEASE talvo_add");
  }

  // SQLite keeps a column's declared type only as text in the schema; its values do not depend
  // on it within one type family (decimal to decimal, varchar to varchar). So the declared type
  // is changed in place (the documented writable_schema procedure), after checking and, for a
  // smaller scale, rounding the stored values. Rows are never copied.
  void alterColumn(const Plan& plan, bool) override {
    const TableInfo* info = table(plan.tableName);
    if (!info)
      fail(QStringLiteral("Cannot find the object \"%1\" because it does not exist or you do not "
                          "have permissions.")
               .arg(plan.tableName));
    const ColumnDef* col = info->find(plan.column);
    if (!col)
      fail(QStringLiteral("ALTER TABLE ALTER COLUMN %1 failed because column '%1' does not exist "
                          "in table '%2'.")
               .arg(plan.column, plan.tableName));
    const SqlType oldType = col->type;
    const SqlType& newType = plan.newType;
    // Integer to decimal counts as one family because the same numbers stay valid. Every other
    // change of kind is refused.
    const bool sameFamily =
        oldType.kind == newType.kind ||
        (oldType.kind == SqlType::Kind::Integer && newType.kind == SqlType::Kind::Decimal);
    if (!sameFamily)
      fail(QStringLiteral("ALTER COLUMN from %1 to %2 is not supported on this database.")
               .arg(col->declared, plan.newDeclared));
    // Names beginning with '#' are temporary tables, whose schema lives in sqlite_temp_master.
    const bool temp = plan.tableName.startsWith(u'#');
    const QString master =
        temp ? QStringLiteral("sqlite_temp_master") : QStringLiteral("main.sqlite_master");
    const QString colq = quoteIdent(col->name, Dialect::Sqlite);
    execRaw("SAVEPOINT talvo_alter");
    try {
      if (newType.kind == SqlType::Kind::Decimal) {
        // The integer part must fit precision minus scale digits. For decimal(15,4) the limit is
        // 1e11, and any stored value with abs(value) >= 1e11 fails the change.
        const QString limit = QStringLiteral("1e%1").arg(newType.precision - newType.scale);
        if (scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE abs(%2) >= %3")
                       .arg(plan.table, colq, limit)) > 0)
          fail(QString::fromLatin1(kArithmeticOverflow));
        // Values are rewritten only when coming from an integer column or when the scale shrinks.
        // A larger or equal scale leaves the stored numbers valid as they are.
        if (oldType.kind != SqlType::Kind::Decimal || newType.scale < oldType.scale)
          execRaw(QStringLiteral("UPDATE %1 SET %2 = talvo_dec(%2,%3,%4)")
                      .arg(plan.table, colq)
                      .arg(newType.precision)
                      .arg(newType.scale)
                      .toUtf8());
      } else if (newType.kind == SqlType::Kind::Varchar && newType.length > 0) {
        if (scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE length(%2) > %3")
                       .arg(plan.table, colq)
                       .arg(newType.length)) > 0)
          fail(QStringLiteral("String or binary data would be truncated."));
      }
      // The table name goes into a quoted literal with its single quotes doubled, so O'Hara
      // becomes 'O''Hara'. COLLATE NOCASE matches SQLite's case-insensitive table names.
      const QString oldSql = textScalar(
          QStringLiteral("SELECT sql FROM %1 WHERE type = 'table' AND name = '%2' COLLATE NOCASE")
              .arg(master, QString(info->name).replace(u'\'', QLatin1String("''"))));
      const QString newSql = replaceColumnType(oldSql, col->name, plan.newDeclared);
      // The schema version is read before the edit and raised by one after it. That makes other
      // connections and prepared statements reload the schema and see the new declared type.
      const int version =
          static_cast<int>(scalar(temp ? QStringLiteral("PRAGMA temp.schema_version")
                                       : QStringLiteral("PRAGMA main.schema_version")));
      execRaw("PRAGMA writable_schema=ON");
      sqlite3_stmt* st = nullptr;
      const QByteArray upd =
          QStringLiteral("UPDATE %1 SET sql = ?1 WHERE type = 'table' AND name = ?2 COLLATE NOCASE")
              .arg(master)
              .toUtf8();
      // The new table text and the name are bound as parameters, so quotes inside the CREATE
      // statement need no escaping.
      sqlite3_prepare_v2(db_, upd.constData(), -1, &st, nullptr);
      sqlite3_bind_text16(st, 1, newSql.utf16(), static_cast<int>(newSql.size() * 2),
                          SQLITE_TRANSIENT);
      sqlite3_bind_text16(st, 2, info->name.utf16(), static_cast<int>(info->name.size() * 2),
                          SQLITE_TRANSIENT);
      const int rc = sqlite3_step(st);
      sqlite3_finalize(st);
      if (rc != SQLITE_DONE) {
        const QString msg = QString::fromUtf8(sqlite3_errmsg(db_));
        // writable_schema is switched off before throwing. The catch below then rolls back the
        // edit.
        execRaw("PRAGMA writable_schema=OFF");
        fail(msg);
      }
      execRaw(QStringLiteral("PRAGMA %1.schema_version=%2")
                  .arg(temp ? QStringLiteral("temp") : QStringLiteral("main"))
                  .arg(version + 1)
                  .toUtf8());
      execRaw("PRAGMA writable_schema=OFF");
    } catch (...) {
      execRaw("ROLLBACK TO talvo_alter");
      execRaw("RELEASE talvo_alter");
      throw;
    }
    execRaw("RELEASE talvo_alter");
  }

  void setLockWait(int ms) override {
    lockWaitMs_ = ms;
    applyBusyHandler();
  }

  void setWaitWatch(const Connection::WaitWatch* watch, int limitMs) override {
    watch_ = watch;
    watchLimitMs_ = limitMs;
    applyBusyHandler();
  }

  // The write lock is taken at once, waiting out other connections' writes: a transaction that
  // read first (a schema lookup) could not wait for it later and would fail as busy at once.
  void begin() override { execRaw("BEGIN IMMEDIATE"); }
  void commit() override { execRaw("COMMIT"); }
  void rollback() override {
    // ROLLBACK with no transaction open is an error in SQLite, so it is sent only when the
    // connection is out of autocommit.
    if (!sqlite3_get_autocommit(db_)) execRaw("ROLLBACK");
  }
  bool serverTransactionOpen() const override { return db_ && !sqlite3_get_autocommit(db_); }

 private:
  // Scans the tokens at depth 1 of the column list; an item starts after the opening '(' or after
  // a ','. In the first item whose leading name matches the column, the type token and any
  // parenthesized arguments are replaced. For example, with column a, "(a decimal(15,4) NOT NULL,
  // b int)" becomes "(a decimal(18,2) NOT NULL, b int)". Throws when no item matches.
  static QString replaceColumnType(const QString& sql, const QString& column,
                                   const QString& declared) {
    const std::vector<Token> t = tokenize(sql);
    int depth = 0;
    bool atItemStart = false;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i].isOp("(")) {
        ++depth;
        if (depth == 1) {
          atItemStart = true;
          // The opening parenthesis only marks an item start and is not itself the start of an
          // item.
          continue;
        }
      }
      if (t[i].isOp(")")) --depth;
      if (depth == 1 && t[i].isOp(",")) {
        atItemStart = true;
        continue;
      }
      if (depth == 1 && atItemStart) {
        atItemStart = false;
        if (t[i].kind != Token::Kind::Word && t[i].kind != Token::Kind::QuotedIdent) continue;
        if (t[i].text.compare(column, Qt::CaseInsensitive) != 0) continue;
        // A column name as the final token has no type to replace, so the search ends and the
        // method reports the column missing.
        if (i + 1 >= t.size()) break;
        const Token& typeTok = t[i + 1];
        qsizetype start = typeTok.pos;
        qsizetype end = start + typeTok.text.size();
        size_t k = i + 2;
        if (k < t.size() && t[k].isOp("(")) {
          while (k < t.size() && !t[k].isOp(")")) ++k;
          if (k < t.size()) end = t[k].pos + 1;
          ++k;
        }
        bool hasCollate = false;
        for (size_t m = k; m < t.size() && !(t[m].isOp(",")); ++m)
          if (t[m].isWord("COLLATE")) hasCollate = true;
        QString decl = declared;
        // When the item already has a COLLATE clause, it is kept, and the one in the new declared
        // text is dropped so the clause is not doubled.
        if (hasCollate) decl.remove(QLatin1String(" COLLATE NOCASE"));
        return sql.left(start) + decl + sql.mid(end);
      }
    }
    fail(QStringLiteral("Cannot find column %1 in the table definition.").arg(column));
  }

  void execRaw(const QByteArray& sql) { execSqlite(db_, sql); }
  void execRaw(const char* sql) { execRaw(QByteArray(sql)); }
  // Returns the first column of the first row as an integer, or 0 when there is no row. Prepare
  // and step errors are thrown.
  qint64 scalar(const QString& sql) {
    sqlite3_stmt* st = nullptr;
    const QByteArray u = sql.toUtf8();
    if (sqlite3_prepare_v2(db_, u.constData(), -1, &st, nullptr) != SQLITE_OK)
      fail(QString::fromUtf8(sqlite3_errmsg(db_)));
    qint64 v = 0;
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(QString::fromUtf8(sqlite3_errmsg(db_)));
    return v;
  }
  // Returns the first column of the first row as text, or the empty string when there is no row.
  QString textScalar(const QString& sql) {
    sqlite3_stmt* st = nullptr;
    const QByteArray u = sql.toUtf8();
    if (sqlite3_prepare_v2(db_, u.constData(), -1, &st, nullptr) != SQLITE_OK)
      fail(QString::fromUtf8(sqlite3_errmsg(db_)));
    QString v;
    if (sqlite3_step(st) == SQLITE_ROW) v = sqliteText(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
  }

  // SQLite keeps one busy handler per connection, and setting either kind replaces the other. The
  // watching handler is used only when a watch is set and not empty; otherwise the plain timeout
  // of lockWaitMs_ applies.
  void applyBusyHandler() {
    if (!db_) return;
    if (watch_ && *watch_)
      sqlite3_busy_handler(db_, &SqliteBackend::onBusy, this);
    else
      sqlite3_busy_timeout(db_, lockWaitMs_);
  }

  // Waits for another connection's lock in short sleeps, telling the watch how long so far.
  static int onBusy(void* self, int count) {
    auto* b = static_cast<SqliteBackend*>(self);
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (count == 0) b->busySince_ = b->busyTold_ = now;
    const auto waited = duration_cast<milliseconds>(now - b->busySince_).count();
    if (waited >= std::max(b->watchLimitMs_, b->lockWaitMs_)) return 0;
    if (now - b->busyTold_ >= milliseconds(Connection::kWaitWatchIntervalMs)) {
      b->busyTold_ = now;
      if (!(*b->watch_)(static_cast<int>(waited))) return 0;
    }
    std::this_thread::sleep_for(milliseconds(10));
    return 1;
  }

  static int pastDeadline(void* self) {
    return std::chrono::steady_clock::now() >= static_cast<SqliteBackend*>(self)->deadline_ ? 1 : 0;
  }

  // The name of the Qt connection, empty when none is open.
  QString name_;
  QString registered_;  // the file as this process's other file users look it up
  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  // Statements keyed by their full SQL text, at most 48 of them. Plans hold their own statements
  // apart from this cache.
  LruCache<std::shared_ptr<SqliteStatement>> stmts_{48};
  std::vector<BoundValue> bound_;  // a prepared statement's values, reused between statements
  int lockWaitMs_ = kDefaultLockWaitMs;
  const Connection::WaitWatch* watch_ = nullptr;
  int watchLimitMs_ = 0;
  // busySince_ marks the start of the current lock wait and busyTold_ the last report to the
  // watch.
  std::chrono::steady_clock::time_point busySince_, busyTold_;
};

}  // namespace

// The message from sqlite3_exec is preferred, and the connection's message is used when it gives
// none. sqlite3_free accepts null.
void execSqlite(sqlite3* db, const QByteArray& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &err) != SQLITE_OK) {
    const QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_free(err);
    fail(msg);
  }
}

// Each call makes a backend that is not yet open; open() must run before any statement.
std::unique_ptr<Backend> makeSqliteBackend() { return std::make_unique<SqliteBackend>(); }

}  // namespace talvo::db
