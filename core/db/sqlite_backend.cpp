// SQLite target. Statements run through the sqlite3 handle of Qt's QSQLITE connection, prepared
// once per shape and bound with the literals' values.
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QUuid>
#include <chrono>
#include <cmath>

#include "core/db/backend.h"

namespace talvo::db {

namespace {

// Raises a DbError carrying the one message. Every thrown failure in this file comes through here,
// and [[noreturn]] lets fetch and replaceColumnType end on a call to it without a return
// statement.
[[noreturn]] void fail(const QString& msg) { throw DbError({msg}); }

QString text16(const void* p) {
  // Decodes a UTF-8 C string from SQLite. A null pointer, as SQLite gives for SQL NULL, yields a
  // null QString rather than reading memory.
  return p ? QString::fromUtf8(static_cast<const char*>(p)) : QString();
}

// ---- functions registered on the connection -------------------------------------------------

void resultDateTime(sqlite3_context* ctx, const QDateTime& dt) {
  // The result is text in canonicalDateTime form. SQLITE_TRANSIENT makes SQLite copy the bytes,
  // because b is destroyed when this returns.
  const QByteArray b = canonicalDateTime(dt).toLatin1();
  sqlite3_result_text(ctx, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}

// Numbers count days from 1900-01-01 midnight, and the fraction is the time of day. For example,
// 1.5 gives 1.5 × 86400000 = 129600000 ms, which is 36 hours, so Jan 2 at 12:00. Text, and any
// other type, is parsed by readStoredDateTime, whose empty result means the value could not be
// read. SQL NULL gives nullopt.
std::optional<QDateTime> argDateTime(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
      const double days = sqlite3_value_double(v);
      return QDateTime(QDate(1900, 1, 1), QTime(0, 0))
          .addMSecs(static_cast<qint64>(std::llround(days * 86400000.0)));
    }
    default: {
      const QString s = text16(sqlite3_value_text(v));
      return readStoredDateTime(s);
    }
  }
}

// Takes three arguments: part, count and date. The part name is matched case-sensitively against
// lowercase names. Any other part, including a NULL part (an empty string here), adds
// milliseconds. A NULL count or date returns NULL, and a date that cannot be read raises
// kConversionFailed.
void fnDateAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const QString part = text16(sqlite3_value_text(argv[0]));
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // Truncates toward zero, so 2.9 adds 2 and -2.9 adds -2.
  const qint64 n = static_cast<qint64>(std::trunc(sqlite3_value_double(argv[1])));
  const auto d = argDateTime(argv[2]);
  if (!d) {
    sqlite3_result_error(ctx, kConversionFailed, -1);
    return;
  }
  QDateTime r;
  // Only year, quarter and month take the int form. Days and seconds use the 64-bit count.
  const int ni = static_cast<int>(n);
  if (part == u"year")
    r = d->addYears(ni);
  else if (part == u"quarter")
    r = d->addMonths(ni * 3);
  else if (part == u"month")
    r = d->addMonths(ni);  // clamps to the month's last day
  else if (part == u"day")
    r = d->addDays(n);
  else if (part == u"week")
    r = d->addDays(n * 7);
  else if (part == u"hour")
    r = d->addSecs(n * 3600);
  else if (part == u"minute")
    r = d->addSecs(n * 60);
  else if (part == u"second")
    r = d->addSecs(n);
  else
    r = d->addMSecs(n);
  resultDateTime(ctx, r);
}

// Returns the current local time in canonical text. It is registered without SQLITE_DETERMINISTIC
// because each call can differ.
void fnGetDate(sqlite3_context* ctx, int, sqlite3_value**) {
  resultDateTime(ctx, QDateTime::currentDateTime());
}

// Rewrites any readable date value into canonical text, so values stored as day numbers or in
// other text forms compare the same way. NULL stays NULL.
void fnDateTime(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto d = argDateTime(argv[0]);
  if (!d) {
    sqlite3_result_error(ctx, kConversionFailed, -1);
    return;
  }
  resultDateTime(ctx, *d);
}

// Takes three arguments: value, precision p and scale s. Integers and text are rounded as decimal
// text, and floats as doubles. The text is printed with 17 significant digits so the double
// survives the round trip. If no result comes back, the value is not numeric; this check runs
// before the overflow flag is looked at.
void fnDecimal(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  const int p = sqlite3_value_int(argv[1]);
  const int s = sqlite3_value_int(argv[2]);
  bool overflow = false;
  std::optional<QString> r;
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      sqlite3_result_null(ctx);
      return;
    case SQLITE_INTEGER:
      r = roundDecimalText(QString::number(sqlite3_value_int64(v)), p, s, &overflow);
      break;
    case SQLITE_FLOAT: {
      const auto d = roundDecimalValue(sqlite3_value_double(v), p, s, &overflow);
      if (d) r = QString::number(*d, 'g', 17);
      break;
    }
    default:
      r = roundDecimalText(text16(sqlite3_value_text(v)), p, s, &overflow);
      break;
  }
  if (!r) {
    sqlite3_result_error(ctx, kVarcharToNumeric, -1);
    return;
  }
  if (overflow) {
    sqlite3_result_error(ctx, kArithmeticOverflow, -1);
    return;
  }
  bool ok = false;
  const qint64 i = r->toLongLong(&ok);
  // A whole-number result with scale 0 goes back as an integer. Any other result goes back as a
  // double, for example 12.35 for talvo_dec(12.345, 5, 2).
  if (ok && s == 0)
    sqlite3_result_int64(ctx, i);
  else
    sqlite3_result_double(ctx, numberTextToDouble(*r).value_or(0.0));
}

SqlType argType(sqlite3_value* v) { return parseDeclaredType(text16(sqlite3_value_text(v))); }

void fnTypeId(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_int(ctx, systemTypeId(argType(argv[0])));
}
void fnTypeName(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const QByteArray b = sqlServerTypeName(argType(argv[0])).toLatin1();
  sqlite3_result_text(ctx, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}
// Precision for each kind matches the matching row of talvo_sys_types: datetime 23, int 10, float
// 53 and date 10. A decimal uses its own precision, and every other kind gets 0.
void fnTypePrecision(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const SqlType t = argType(argv[0]);
  int p = 0;
  if (t.kind == SqlType::Kind::Decimal)
    p = t.precision;
  else if (t.kind == SqlType::Kind::DateTime)
    p = 23;
  else if (t.kind == SqlType::Kind::Integer)
    p = 10;
  else if (t.kind == SqlType::Kind::Float)
    p = 53;
  else if (t.kind == SqlType::Kind::Date)
    p = 10;
  sqlite3_result_int(ctx, p);
}
// Only decimals use their own scale. Datetime reports 3 (milliseconds) and every other kind
// reports 0.
void fnTypeScale(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const SqlType t = argType(argv[0]);
  sqlite3_result_int(ctx, t.kind == SqlType::Kind::Decimal    ? t.scale
                          : t.kind == SqlType::Kind::DateTime ? 3
                                                              : 0);
}
// For a decimal, the length is the storage size by precision band: 1–9 gives 5, 10–19 gives 9,
// 20–28 gives 13, and above 28 gives 17. So decimal(12,2) reports 9. A varchar without a length
// reports -1, and an unknown type reports 0.
void fnTypeLength(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const SqlType t = argType(argv[0]);
  int len = 0;
  switch (t.kind) {
    case SqlType::Kind::Decimal:
      len = t.precision <= 9 ? 5 : t.precision <= 19 ? 9 : t.precision <= 28 ? 13 : 17;
      break;
    case SqlType::Kind::Varchar:
      len = t.length > 0 ? t.length : -1;
      break;
    case SqlType::Kind::DateTime:
    case SqlType::Kind::Float:
      len = 8;
      break;
    case SqlType::Kind::Integer:
      len = 4;
      break;
    case SqlType::Kind::Date:
      len = 3;
      break;
    case SqlType::Kind::Unknown:
      break;
  }
  sqlite3_result_int(ctx, len);
}

// These are temporary, per-connection views that open() runs in this order after the functions are
// registered. talvo_sys_objects and talvo_sysobjects select from talvo_sys_tables, so that view
// comes first. talvo_sys_columns calls the talvo_type_* functions. Tables are identified by the
// rowid in sqlite_master. Tables whose names start with "sqlite_" are left out. A column counts as
// not nullable when it is NOT NULL or part of the primary key.
const char* const kCatalogViews[] = {
    "CREATE TEMP VIEW talvo_sys_tables AS SELECT name COLLATE NOCASE AS name, rowid AS "
    "object_id, 1 AS schema_id, 'U' AS type, 'USER_TABLE' AS type_desc, 0 AS is_ms_shipped "
    "FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
    "CREATE TEMP VIEW talvo_sys_objects AS SELECT name, object_id, schema_id, type, type_desc, "
    "is_ms_shipped FROM talvo_sys_tables",
    "CREATE TEMP VIEW talvo_sys_columns AS SELECT m.rowid AS object_id, p.name COLLATE NOCASE "
    "AS name, p.cid + 1 AS column_id, talvo_type_id(p.type) AS system_type_id, "
    "talvo_type_id(p.type) AS user_type_id, talvo_type_length(p.type) AS max_length, "
    "talvo_type_precision(p.type) AS precision, talvo_type_scale(p.type) AS scale, "
    "CASE WHEN p.\"notnull\" OR p.pk > 0 THEN 0 ELSE 1 END AS is_nullable, "
    "talvo_type_name(p.type) AS type_name "
    "FROM main.sqlite_master m JOIN pragma_table_info(m.name, 'main') p "
    "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
    "CREATE TEMP VIEW talvo_sys_types AS SELECT column1 COLLATE NOCASE AS name, column2 AS "
    "system_type_id, column2 AS user_type_id, column3 AS max_length, column4 AS precision, "
    "column5 AS scale FROM (VALUES ('bigint',127,8,19,0),('bit',104,1,1,0),('char',175,8000,0,0),"
    "('date',40,3,10,0),('datetime',61,8,23,3),('decimal',106,17,38,38),('float',62,8,53,0),"
    "('int',56,4,10,0),('money',60,8,19,4),('nchar',239,8000,0,0),('numeric',108,17,38,38),"
    "('nvarchar',231,8000,0,0),('real',59,4,24,0),('smalldatetime',58,4,16,0),"
    "('smallint',52,2,5,0),('text',35,16,0,0),('tinyint',48,1,3,0),('varchar',167,8000,0,0))",
    "CREATE TEMP VIEW talvo_sysobjects AS SELECT name, object_id AS id, 'U' AS xtype, 'U' AS "
    "type, 1 AS uid FROM talvo_sys_tables",
};

// ---- statements ---------------------------------------------------------------------------

class Stmt {
 public:
  // The persistent flag is set for statements kept in a cache. If preparing fails, the error
  // message is read from the connection before cleanup, and then the constructor throws, so a Stmt
  // never exists without a prepared statement.
  Stmt(sqlite3* db, const QString& sql, bool persistent) : db_(db) {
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
  // The Stmt owns the sqlite3_stmt, which is why copying is deleted below.
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  // Set by step() for as long as it is running this statement. While it is set, run() will not
  // reuse the statement and prepares another one instead.
  bool busy = false;

  // The reset comes first so that a statement that has already run can be rebound and stepped
  // again from its first row. Parameters take positions 1, 2, 3 and so on, in vector order. Text
  // is bound as UTF-16 with a length in bytes (two per QChar) and is copied by SQLite.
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

// Labels come from the result column names, and types come from each column's declared type.
// Expression columns have no declared type, so they keep the FieldInfo defaults and readRow
// settles their type later.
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

// Checks only the shape of stored date-time text: 23 characters, with dashes at positions 4 and 7,
// a space at 10, a colon at 13 and a dot at 19. The digits themselves are not checked.
bool looksStoredDateTime(const QString& s) {
  return s.size() == 23 && s[4] == u'-' && s[7] == u'-' && s[10] == u' ' && s[13] == u':' &&
         s[19] == u'.';
}

// Reads the current row; fields without a declared type take theirs from the first value.
void readRow(sqlite3_stmt* st, std::vector<FieldInfo>& fields, std::vector<QVariant>& row) {
  // fields is passed by reference. A type chosen from the first non-null value therefore holds for
  // every later row of the same result.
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
        // Integers in decimal or float columns come back as doubles, so each such column holds one
        // variant type.
        if (f.type == FieldType::Other) f.type = FieldType::Integer;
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
        // The text is read as UTF-16. The byte count is halved to get the number of characters.
        const QString s =
            QString::fromUtf16(static_cast<const char16_t*>(sqlite3_column_text16(st, c)),
                               sqlite3_column_bytes16(st, c) / 2);
        if (f.type == FieldType::Other)
          f.type = looksStoredDateTime(s) ? FieldType::DateTime : FieldType::String;
        // If a date value cannot be parsed, the raw text is kept rather than losing the value.
        if (f.type == FieldType::DateTime || f.type == FieldType::Date) {
          const auto dt = readStoredDateTime(s);
          v = dt ? QVariant(*dt) : QVariant(s);
        } else if (f.type == FieldType::Bcd || f.type == FieldType::Float ||
                   f.type == FieldType::Integer) {
          bool ok = false;
          // Text in a numeric column, including an integer column, becomes a double when it parses
          // as a number. Otherwise it stays text.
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

// Streams rows one per fetch() from a statement that the cursor owns. The statement lives as long
// as the cursor does.
class StreamCursor : public Cursor {
 public:
  StreamCursor(sqlite3* db, std::unique_ptr<Stmt> stmt, std::vector<BoundValue> params)
      : db_(db), stmt_(std::move(stmt)), params_(std::move(params)) {
    fields_ = describe(stmt_->get());
    // Binds the parameters, which also resets the statement, so the first fetch() returns the
    // first row.
    restart();
  }
  bool fetch(std::vector<QVariant>& row) override {
    const int rc = sqlite3_step(stmt_->get());
    if (rc == SQLITE_ROW) {
      readRow(stmt_->get(), fields_, row);
      return true;
    }
    // SQLITE_DONE ends the rows. Any other code, such as a busy database or a constraint error, is
    // thrown with SQLite's message.
    if (rc == SQLITE_DONE) return false;
    fail(QString::fromUtf8(sqlite3_errmsg(db_)));
  }
  // Rebinding the same values resets the statement, so the next fetch() starts again from the
  // first row.
  void restart() override { stmt_->bind(params_); }

 private:
  sqlite3* db_;
  std::unique_ptr<Stmt> stmt_;
  std::vector<BoundValue> params_;
};

class SqliteBackend : public Backend {
 public:
  ~SqliteBackend() override { close(); }
  BackendKind kind() const override { return BackendKind::Sqlite; }
  Dialect dialect() const override { return Dialect::Sqlite; }

  // An existing path must be a regular file. If it is not empty, it must start with the 16-byte
  // SQLite header. An empty or missing file opens as a new database, and a missing file has its
  // directory created first.
  void open(const ServerAddress& address, const ConnectionSettings&) override {
    const QString path = address.sqlitePath;
    QFileInfo info(path);
    if (info.exists()) {
      if (!info.isFile()) fail(QStringLiteral("Not a database file: %1").arg(path));
      if (info.size() > 0) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
          fail(QStringLiteral("Cannot read the database file %1: %2").arg(path, f.errorString()));
        const QByteArray head = f.read(16);
        if (head != QByteArray("SQLite format 3\0", 16))
          fail(QStringLiteral("The file is not a database: %1").arg(path));
      }
    } else {
      QDir().mkpath(info.absolutePath());
    }
    // Each backend gets a unique Qt connection name from a UUID. This lets several backends share
    // Qt's named-connection registry without clashing.
    name_ = QStringLiteral("talvo_sqlite_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
      QSqlDatabase qdb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
      qdb.setDatabaseName(path);
      if (!qdb.open()) {
        const QString msg = qdb.lastError().text();
        // The local handle is dropped before removeDatabase, because Qt does not remove a
        // connection while a QSqlDatabase copy of it is still alive.
        qdb = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
        name_.clear();
        fail(msg);
      }
      QVariant h = qdb.driver()->handle();
      // The raw handle is taken only when the driver reports it as a sqlite3*. Otherwise db_ stays
      // null and the check below closes the connection and fails.
      if (qstrcmp(h.typeName(), "sqlite3*") == 0) db_ = *static_cast<sqlite3**>(h.data());
    }
    if (!db_) {
      close();
      fail(QStringLiteral("The SQLite driver gave no connection handle."));
    }
    try {
      // Reading the schema refuses a damaged file before anything is written.
      execRaw("SELECT count(*) FROM sqlite_master");
      // The setup steps run in this order: WAL journaling, NORMAL sync, a 10-second wait on locks,
      // and defensive mode off. Defensive mode must be off for the writable_schema edit in
      // alterColumn.
      execRaw("PRAGMA journal_mode=WAL");
      execRaw("PRAGMA synchronous=NORMAL");
      sqlite3_busy_timeout(db_, 10000);
      sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 0, static_cast<int*>(nullptr));
      // Registered before the views, because talvo_sys_columns calls the talvo_type_* functions.
      registerFunctions();
      for (const char* v : kCatalogViews) execRaw(v);
    } catch (...) {
      // Any failure during setup closes the connection, so it is never left half-configured.
      close();
      throw;
    }
  }

  // Cached statements are released first, then plans, then table info. Only after that is the Qt
  // connection that owns the handle released by name. The destructor and failed opens also call
  // this.
  void close() override {
    stmts_.takeAll();
    dropPlans();
    tables_.clear();
    db_ = nullptr;
    releaseQtDatabase(name_);
  }

  const TableInfo* table(const QString& name) override {
    // Lookups are case-insensitive through the lowercase key. A miss is cached too, as a null
    // entry, so an absent name is not queried again until schemaChanged().
    const QString key = name.toLower();
    auto it = tables_.find(key);
    if (it != tables_.end()) return it->second.get();
    std::unique_ptr<TableInfo> info;
    // Names starting with "sys." are never looked up in SQLite and always return null.
    if (!key.startsWith(QLatin1String("sys."))) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db_, "SELECT name, type FROM pragma_table_info(?1)", -1, &st,
                             nullptr) == SQLITE_OK) {
        sqlite3_bind_text16(st, 1, name.utf16(), static_cast<int>(name.size() * 2),
                            SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
          if (!info) {
            info = std::make_unique<TableInfo>();
            info->name = name;
            info->created = name;
          }
          ColumnDef c;
          c.name = text16(sqlite3_column_text(st, 0));
          c.created = c.name;
          c.declared = text16(sqlite3_column_text(st, 1));
          c.type = parseDeclaredType(c.declared);
          info->columns.push_back(c);
        }
      }
      sqlite3_finalize(st);
    }
    const TableInfo* p = info.get();
    tables_[key] = std::move(info);
    return p;
  }

  std::unique_ptr<Cursor> run(const Plan& plan, const std::vector<const Token*>& literals,
                              int tranCount, bool, bool wantRows, bool streaming) override {
    std::vector<BoundValue> params;
    // Path one: for a cacheable, non-DDL, non-streaming plan whose literals are all parameters, a
    // statement is kept on the plan itself. This skips rendering on every later run.
    if (plan.cacheable && !plan.ddl && !(plan.returnsRows && wantRows && streaming) &&
        plan.allParams()) {
      // The text is the same for every statement of this shape: keep it prepared with the plan.
      if (!plan.prepared) {
        const QString text = renderPlan(plan, literals, tranCount, true, &params);
        plan.prepared = std::make_shared<Stmt>(db_, text, true);
        auto* stmt = static_cast<Stmt*>(plan.prepared.get());
        if (!stmt->busy) return step(*stmt, params, plan.returnsRows && wantRows);
        // The first attempt is abandoned. params is emptied so that the second render below does
        // not append to the values already there.
        params.clear();
      } else {
        // Converted into a vector kept between statements: binding copies the values.
        bound_.clear();
        // Each slot names a literal. The values are converted in slot order, which is the order
        // the statement's parameters are numbered.
        for (const Slot& s : plan.slotList)
          bound_.push_back(convertLiteral(*literals[static_cast<size_t>(s.literal)], s, false));
        auto* stmt = static_cast<Stmt*>(plan.prepared.get());
        if (!stmt->busy) return step(*stmt, bound_, plan.returnsRows && wantRows);
      }
    }
    const QString sql = renderPlan(plan, literals, tranCount, true, &params);
    // Path two: streamed rows need a statement that lives as long as the cursor, so it is fresh
    // and owned by the StreamCursor.
    if (plan.returnsRows && wantRows && streaming) {
      auto stmt = std::make_unique<Stmt>(db_, sql, false);
      return std::make_unique<StreamCursor>(db_, std::move(stmt), std::move(params));
    }
    std::unique_ptr<Stmt> own;
    Stmt* stmt = nullptr;
    // Path three: cacheable statements are shared through an LRU cache of 48, keyed by the
    // rendered text. A cached statement that is busy is passed over, and a fresh one is inserted
    // under the same key.
    if (plan.cacheable && !plan.ddl) {
      if (auto* cached = stmts_.find(sql)) {
        if (!(*cached)->busy) stmt = cached->get();
      }
      if (!stmt) {
        auto fresh = std::make_shared<Stmt>(db_, sql, true);
        stmt = fresh.get();
        stmts_.insert(sql, std::move(fresh));
      }
    } else {
      // DDL and uncacheable statements are prepared for this run only. This works because step()
      // reads every row before returning, so own can be destroyed right after.
      own = std::make_unique<Stmt>(db_, sql, false);
      stmt = own.get();
    }
    return step(*stmt, params, plan.returnsRows && wantRows);
  }

  // Runs the statement to completion. If collect is set, every row is read into a MemoryCursor;
  // otherwise the rows are discarded and it returns null. Either way, the statement is free for
  // reuse once this returns.
  std::unique_ptr<Cursor> step(Stmt& s, const std::vector<BoundValue>& params, bool collect) {
    Stmt* stmt = &s;
    stmt->bind(params);
    sqlite3_stmt* st = stmt->get();
    stmt->busy = true;
    // A command timeout interrupts the statement from SQLite's progress callback.
    if (commandTimeout > 0) {
      deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(commandTimeout);
      // The handler is checked every 1000 SQLite virtual-machine steps and interrupts the
      // statement once the deadline passes. It applies to the whole connection, which is why
      // Release removes it afterwards.
      sqlite3_progress_handler(db_, 1000, &SqliteBackend::pastDeadline, this);
    }
    struct Release {
      Stmt* s;
      sqlite3* db;
      bool timed;
      // Runs on every exit, including a throw. It resets the statement, clears busy and removes
      // the timeout handler, so a failed statement can still be reused.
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
      // An interrupt is reported as a timeout only when a timeout was set. Any other interrupt
      // falls through to SQLite's own message.
      if (rc == SQLITE_INTERRUPT && commandTimeout > 0) fail(QString::fromLatin1(kQueryTimeout));
      fail(QString::fromUtf8(sqlite3_errmsg(db_)));
    }
    if (!collect) return nullptr;
    return std::make_unique<MemoryCursor>(std::move(fields), std::move(rows));
  }

  void addColumns(const Plan& plan, bool) override {
    // Every column is added inside one savepoint, so a failure on any definition removes the
    // columns already added. ROLLBACK TO leaves the savepoint open, so RELEASE must follow it.
    execRaw("SAVEPOINT talvo_add");
    try {
      for (const QString& def : plan.columnDefs)
        execRaw(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(plan.table, def).toUtf8());
    } catch (...) {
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
    // The only change allowed across kinds is integer to decimal. Everything else must keep its
    // kind, for example varchar(10) to varchar(50).
    const bool sameFamily =
        oldType.kind == newType.kind ||
        (oldType.kind == SqlType::Kind::Integer && newType.kind == SqlType::Kind::Decimal);
    if (!sameFamily)
      fail(QStringLiteral("ALTER COLUMN from %1 to %2 is not supported on this database.")
               .arg(col->declared, plan.newDeclared));
    // Names starting with '#' are temporary tables, and their schema is kept in
    // sqlite_temp_master.
    const bool temp = plan.tableName.startsWith(u'#');
    const QString master =
        temp ? QStringLiteral("sqlite_temp_master") : QStringLiteral("main.sqlite_master");
    const QString colq = quoteIdent(col->name, Dialect::Sqlite);
    execRaw("SAVEPOINT talvo_alter");
    try {
      if (newType.kind == SqlType::Kind::Decimal) {
        // Integer digits allowed are precision minus scale. For decimal(5,2) the limit is 1e3, so
        // any stored value with an absolute value of 1000 or more fails the change.
        const QString limit = QStringLiteral("1e%1").arg(newType.precision - newType.scale);
        if (scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE abs(%2) >= %3")
                       .arg(plan.table, colq, limit)) > 0)
          fail(QString::fromLatin1(kArithmeticOverflow));
        // Rounding is needed only when coming from an integer or when the scale shrinks. Growing
        // the scale leaves the stored values unchanged.
        if (oldType.kind != SqlType::Kind::Decimal || newType.scale < oldType.scale)
          execRaw(QStringLiteral("UPDATE %1 SET %2 = talvo_dec(%2,%3,%4)")
                      .arg(plan.table, colq)
                      .arg(newType.precision)
                      .arg(newType.scale)
                      .toUtf8());
      } else if (newType.kind == SqlType::Kind::Varchar && newType.length > 0) {
        // A varchar without a length (0) skips this check. Otherwise any stored value longer than
        // the new length fails the change.
        if (scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE length(%2) > %3")
                       .arg(plan.table, colq)
                       .arg(newType.length)) > 0)
          fail(QStringLiteral("String or binary data would be truncated."));
      }
      const QString oldSql = textScalar(
          QStringLiteral("SELECT sql FROM %1 WHERE type = 'table' AND name = '%2' COLLATE NOCASE")
              .arg(master, QString(info->name).replace(u'\'', QLatin1String("''"))));
      const QString newSql = replaceColumnType(oldSql, col->name, plan.newDeclared);
      // The schema version is read before the edit. It is written back one higher afterwards,
      // which makes SQLite reload the changed table definition.
      const int version =
          static_cast<int>(scalar(temp ? QStringLiteral("PRAGMA temp.schema_version")
                                       : QStringLiteral("PRAGMA main.schema_version")));
      execRaw("PRAGMA writable_schema=ON");
      sqlite3_stmt* st = nullptr;
      const QByteArray upd =
          QStringLiteral("UPDATE %1 SET sql = ?1 WHERE type = 'table' AND name = ?2 COLLATE NOCASE")
              .arg(master)
              .toUtf8();
      sqlite3_prepare_v2(db_, upd.constData(), -1, &st, nullptr);
      sqlite3_bind_text16(st, 1, newSql.utf16(), static_cast<int>(newSql.size() * 2),
                          SQLITE_TRANSIENT);
      sqlite3_bind_text16(st, 2, info->name.utf16(), static_cast<int>(info->name.size() * 2),
                          SQLITE_TRANSIENT);
      const int rc = sqlite3_step(st);
      sqlite3_finalize(st);
      // writable_schema is switched off before throwing, so the connection does not keep it on
      // after a failed edit.
      if (rc != SQLITE_DONE) {
        const QString msg = QString::fromUtf8(sqlite3_errmsg(db_));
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

  void begin() override { execRaw("BEGIN"); }
  void commit() override { execRaw("COMMIT"); }
  void rollback() override {
    // The ROLLBACK is sent only when a transaction is open (not in autocommit). This avoids
    // SQLite's error for a rollback with no transaction.
    if (!sqlite3_get_autocommit(db_)) execRaw("ROLLBACK");
  }
  bool serverTransactionOpen() const override { return db_ && !sqlite3_get_autocommit(db_); }
  // Drops plans, and the statements kept on them, along with cached table info. Later statements
  // and lookups then read the new schema.
  void schemaChanged() override {
    dropPlans();
    tables_.clear();
  }

 private:
  // Edits a CREATE TABLE text. Depth 1 is the column list, and an item starts after its opening
  // '(' or after any comma at depth 1. When an item's first token matches the column, the type
  // token is replaced, along with a following parenthesised argument list if there is one. For
  // example, "price decimal(10,2) NOT NULL" becomes "price decimal(12,4) NOT NULL". Everything
  // before and after is kept as written.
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
        // If the item already has a COLLATE clause, the NOCASE collation in the new type text is
        // dropped so the clause does not appear twice.
        if (hasCollate) decl.remove(QLatin1String(" COLLATE NOCASE"));
        return sql.left(start) + decl + sql.mid(end);
      }
    }
    fail(QStringLiteral("Cannot find column %1 in the table definition.").arg(column));
  }

  // sqlite3_exec runs every statement in the text in turn. Its error buffer is preferred when
  // present and must be freed with sqlite3_free.
  void execRaw(const QByteArray& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.constData(), nullptr, nullptr, &err) != SQLITE_OK) {
      const QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errmsg(db_));
      sqlite3_free(err);
      fail(msg);
    }
  }
  void execRaw(const char* sql) { execRaw(QByteArray(sql)); }
  // Returns the first column of the first row as an integer, or 0 when there are no rows. Prepare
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
  // Returns the first column of the first row as text. Any other outcome leaves the result as a
  // null QString.
  QString textScalar(const QString& sql) {
    sqlite3_stmt* st = nullptr;
    const QByteArray u = sql.toUtf8();
    if (sqlite3_prepare_v2(db_, u.constData(), -1, &st, nullptr) != SQLITE_OK)
      fail(QString::fromUtf8(sqlite3_errmsg(db_)));
    QString v;
    if (sqlite3_step(st) == SQLITE_ROW) v = text16(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
  }

  void registerFunctions() {
    // Every function has a fixed number of arguments and is deterministic except talvo_getdate,
    // whose value changes between calls.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function_v2(db_, "talvo_dateadd", 3, flags, nullptr, fnDateAdd, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(db_, "talvo_getdate", 0, SQLITE_UTF8, nullptr, fnGetDate, nullptr,
                               nullptr, nullptr);
    sqlite3_create_function_v2(db_, "talvo_dt", 1, flags, nullptr, fnDateTime, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(db_, "talvo_dec", 3, flags, nullptr, fnDecimal, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(db_, "talvo_type_id", 1, flags, nullptr, fnTypeId, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(db_, "talvo_type_name", 1, flags, nullptr, fnTypeName, nullptr,
                               nullptr, nullptr);
    sqlite3_create_function_v2(db_, "talvo_type_precision", 1, flags, nullptr, fnTypePrecision,
                               nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db_, "talvo_type_scale", 1, flags, nullptr, fnTypeScale, nullptr,
                               nullptr, nullptr);
    sqlite3_create_function_v2(db_, "talvo_type_length", 1, flags, nullptr, fnTypeLength, nullptr,
                               nullptr, nullptr);
  }

  // A nonzero return makes SQLite stop the running statement with SQLITE_INTERRUPT, which step()
  // reports as a query timeout.
  static int pastDeadline(void* self) {
    return std::chrono::steady_clock::now() >= static_cast<SqliteBackend*>(self)->deadline_ ? 1 : 0;
  }

  // Qt connection name. close() releases the connection through it.
  QString name_;
  // Raw handle owned by the Qt connection. It is only borrowed here and set to null by close().
  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  // Statements keyed by rendered SQL text, keeping at most 48.
  LruCache<std::shared_ptr<Stmt>> stmts_{48};
  // Keyed by lowercase table name. A null value marks a name known to have no columns.
  std::unordered_map<QString, std::unique_ptr<TableInfo>> tables_;
  std::vector<BoundValue> bound_;  // a prepared statement's values, reused between statements
};

}  // namespace

// Returns a backend that is not yet open. open() must succeed before any other call uses the
// connection.
std::unique_ptr<Backend> makeSqliteBackend() { return std::make_unique<SqliteBackend>(); }

}  // namespace talvo::db
