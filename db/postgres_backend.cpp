// PostgreSQL target, through the PGconn of Qt's QPSQL connection. Statements are sent as text
// (literals written in after conversion); inside a transaction each one runs under a savepoint
// so that a failure leaves the transaction and its earlier work intact, as on SQL Server.
#include <libpq-fe.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <cstdlib>

#include "db/backend.h"

namespace talvo::db {

namespace {

[[noreturn]] void fail(const QString& msg) { throw DbError({msg}); }

QString serverName(const QString& host, int port) {
  return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

// Keep-alives on every connection, both ways: a server (or client) machine that is gone, or a
// network that dropped the connection, is found within about two minutes instead of never.
// Nothing limits how long a statement may run: a large conversion takes as long as it takes.
constexpr int kKeepAliveIdleSec = 60;
constexpr int kKeepAliveIntervalSec = 10;
constexpr int kKeepAliveCount = 6;
constexpr int kKeepAliveLimitSec = kKeepAliveIdleSec + kKeepAliveIntervalSec * kKeepAliveCount;

// The connection's last error on one line: libpq spreads a lost connection over several, and the
// text ends up in one line of the log, cmdexe and standard error. A broken connection names the
// server it was to, and when the system says it timed out (in English or Japanese), the
// keep-alive limit that ended it.
QString connectionError(PGconn* conn) {
  const QString text = QString::fromUtf8(PQerrorMessage(conn)).simplified();
  if (PQstatus(conn) != CONNECTION_BAD) return text;
  const char* host = PQhost(conn);
  const char* port = PQport(conn);
  if (!host || !port) return text;
  const bool silent = text.contains(QLatin1String("timed out"), Qt::CaseInsensitive) ||
                      text.contains(QStringLiteral("タイムアウト"));
  return QStringLiteral("Lost the connection to the PostgreSQL server %1%2: %3")
      .arg(serverName(QString::fromUtf8(host), QByteArray(port).toInt()),
           silent ? QStringLiteral(" (no answer to TCP keep-alives within %1 s)")
                        .arg(kKeepAliveLimitSec)
                  : QString(),
           text);
}

// libpq's connection options for a connect of `timeout` seconds (';' between them, as Qt's
// driver takes them).
QString connectOptions(int timeout) {
  return QStringLiteral(
             "connect_timeout=%1;keepalives=1;keepalives_idle=%2;keepalives_interval=%3;"
             "keepalives_count=%4;tcp_user_timeout=%5;options='-c tcp_keepalives_idle=%2 "
             "-c tcp_keepalives_interval=%3 -c tcp_keepalives_count=%4 -c tcp_user_timeout=%5'")
      .arg(timeout)
      .arg(kKeepAliveIdleSec)
      .arg(kKeepAliveIntervalSec)
      .arg(kKeepAliveCount)
      .arg(kKeepAliveLimitSec * 1000);
}

// SQL Server's texts for the errors the programs tell apart.
QString errorText(const PGresult* res, PGconn* conn) {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  const QByteArray s = state ? QByteArray(state) : QByteArray();
  if (s == "22003") return QString::fromLatin1(kArithmeticOverflow);
  if (s == "22007" || s == "22008") return QString::fromLatin1(kConversionFailed);
  if (s == "22001") return QStringLiteral("String or binary data would be truncated.");
  if (s == "57014") return QString::fromLatin1(kQueryTimeout);
  const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary) return QString::fromUtf8(primary);
  return connectionError(conn);
}

enum : Oid {
  kBool = 16,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kNumeric = 1700,
  kName = 19
};

std::vector<FieldInfo> describe(const PGresult* res) {
  std::vector<FieldInfo> fields;
  const int n = PQnfields(res);
  for (int c = 0; c < n; ++c) {
    FieldInfo f;
    f.label = QString::fromUtf8(PQfname(res, c));
    const int mod = PQfmod(res, c);
    switch (PQftype(res, c)) {
      case kNumeric:
        f.type = FieldType::Bcd;
        if (mod >= 4) {
          f.precision = ((mod - 4) >> 16) & 0xffff;
          f.scale = (mod - 4) & 0xffff;
        }
        break;
      case kInt2:
      case kInt4:
      case kInt8:
      case kOid:
      case kBool:
        f.type = FieldType::Integer;
        break;
      case kFloat4:
      case kFloat8:
        f.type = FieldType::Float;
        break;
      case kText:
      case kVarchar:
      case kBpchar:
      case kName:
        f.type = FieldType::String;
        break;
      case kTimestamp:
      case kTimestampTz:
        f.type = FieldType::DateTime;
        break;
      case kDate:
        f.type = FieldType::Date;
        break;
      default:
        f.type = FieldType::Other;
    }
    fields.push_back(f);
  }
  return fields;
}

QVariant readValue(const PGresult* res, int r, int c, FieldType type) {
  if (PQgetisnull(res, r, c)) return QVariant();
  const char* raw = PQgetvalue(res, r, c);
  switch (type) {
    case FieldType::Integer:
      if (raw[0] == 't') return qlonglong(1);
      if (raw[0] == 'f') return qlonglong(0);
      return QByteArray(raw).toLongLong();
    case FieldType::Bcd:
    case FieldType::Float:
      return QByteArray(raw).toDouble();
    case FieldType::DateTime:
    case FieldType::Date: {
      const auto dt = parseDateTimeText(QString::fromLatin1(raw));
      return dt ? QVariant(*dt) : QVariant(QString::fromLatin1(raw));
    }
    default:
      return QString::fromUtf8(raw);
  }
}

std::vector<std::vector<QVariant>> readRows(const PGresult* res,
                                            const std::vector<FieldInfo>& fields) {
  std::vector<std::vector<QVariant>> rows;
  const int n = PQntuples(res);
  rows.reserve(static_cast<size_t>(n));
  for (int r = 0; r < n; ++r) {
    std::vector<QVariant> row;
    row.reserve(fields.size());
    for (int c = 0; c < static_cast<int>(fields.size()); ++c)
      row.push_back(readValue(res, r, c, fields[static_cast<size_t>(c)].type));
    rows.push_back(std::move(row));
  }
  return rows;
}

struct Result {
  PGresult* res = nullptr;
  explicit Result(PGresult* r) : res(r) {}
  ~Result() { PQclear(res); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  bool ok() const {
    const auto s = PQresultStatus(res);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
};

const char* const kSetup[] = {
    "SET client_min_messages = warning",
    "CREATE COLLATION IF NOT EXISTS pg_temp.talvo_ci (provider = icu, locale = "
    "'und-u-ks-level2', deterministic = false)",
    // Names as created are kept as comments that differ from the server's name only in case
    // (see nameComments); any other comment is someone else's and is not a name.
    "CREATE OR REPLACE TEMP VIEW talvo_sys_tables AS SELECT COALESCE(d.description, "
    "c.relname::text) COLLATE pg_temp.talvo_ci AS name, c.oid::bigint AS object_id, 1 AS "
    "schema_id, 'U'::text AS type, 'USER_TABLE'::text AS type_desc, 0 AS is_ms_shipped FROM "
    "pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace LEFT JOIN pg_description d ON "
    "d.objoid = c.oid AND d.classoid = 'pg_class'::regclass AND d.objsubid = 0 AND "
    "lower(d.description) = lower(c.relname::text) WHERE n.nspname = current_schema() AND "
    "c.relkind IN ('r', 'p')",
    "CREATE OR REPLACE TEMP VIEW talvo_sys_objects AS SELECT * FROM talvo_sys_tables",
    "CREATE OR REPLACE TEMP VIEW talvo_sys_columns AS SELECT a.attrelid::bigint AS object_id, "
    "COALESCE(d.description, a.attname::text) COLLATE pg_temp.talvo_ci AS name, "
    "a.attnum::int AS column_id, "
    "CASE a.atttypid WHEN 1700 THEN 106 WHEN 1043 THEN 167 WHEN 25 THEN 167 WHEN 1114 THEN 61 "
    "WHEN 1082 THEN 40 WHEN 23 THEN 56 WHEN 20 THEN 127 WHEN 21 THEN 52 WHEN 701 THEN 62 "
    "WHEN 700 THEN 59 WHEN 16 THEN 104 ELSE 0 END AS system_type_id, "
    "CASE a.atttypid WHEN 1700 THEN 106 WHEN 1043 THEN 167 WHEN 25 THEN 167 WHEN 1114 THEN 61 "
    "WHEN 1082 THEN 40 WHEN 23 THEN 56 WHEN 20 THEN 127 WHEN 21 THEN 52 WHEN 701 THEN 62 "
    "WHEN 700 THEN 59 WHEN 16 THEN 104 ELSE 0 END AS user_type_id, "
    "CASE WHEN a.atttypid = 1700 THEN CASE WHEN ((a.atttypmod - 4) >> 16) <= 9 THEN 5 WHEN "
    "((a.atttypmod - 4) >> 16) <= 19 THEN 9 WHEN ((a.atttypmod - 4) >> 16) <= 28 THEN 13 ELSE 17 "
    "END WHEN a.atttypid = 1043 THEN CASE WHEN a.atttypmod > 4 THEN a.atttypmod - 4 ELSE -1 END "
    "WHEN a.atttypid = 25 THEN -1 ELSE a.attlen::int END AS max_length, "
    "CASE WHEN a.atttypid = 1700 AND a.atttypmod >= 4 THEN ((a.atttypmod - 4) >> 16) & 65535 "
    "WHEN a.atttypid = 1700 THEN 38 WHEN a.atttypid = 1114 THEN 23 WHEN a.atttypid = 23 THEN 10 "
    "WHEN a.atttypid = 20 THEN 19 WHEN a.atttypid = 701 THEN 53 ELSE 0 END AS precision, "
    "CASE WHEN a.atttypid = 1700 AND a.atttypmod >= 4 THEN (a.atttypmod - 4) & 65535 "
    "WHEN a.atttypid = 1114 THEN 3 ELSE 0 END AS scale, "
    "CASE WHEN a.attnotnull THEN 0 ELSE 1 END AS is_nullable "
    "FROM pg_attribute a JOIN talvo_sys_tables t ON t.object_id = a.attrelid "
    "LEFT JOIN pg_description d ON d.objoid = a.attrelid AND d.classoid = 'pg_class'::regclass "
    "AND d.objsubid = a.attnum AND lower(d.description) = lower(a.attname::text) "
    "WHERE a.attnum > 0 AND NOT a.attisdropped",
    "CREATE OR REPLACE TEMP VIEW talvo_sys_types AS SELECT v.name::text COLLATE pg_temp.talvo_ci "
    "AS name, v.id AS system_type_id, v.id AS user_type_id, v.len AS max_length, v.prec AS "
    "precision, v.scale AS scale FROM (VALUES ('bigint',127,8,19,0),('bit',104,1,1,0),"
    "('char',175,8000,0,0),('date',40,3,10,0),('datetime',61,8,23,3),('decimal',106,17,38,38),"
    "('float',62,8,53,0),('int',56,4,10,0),('money',60,8,19,4),('nchar',239,8000,0,0),"
    "('numeric',108,17,38,38),('nvarchar',231,8000,0,0),('real',59,4,24,0),"
    "('smalldatetime',58,4,16,0),('smallint',52,2,5,0),('text',35,16,0,0),('tinyint',48,1,3,0),"
    "('varchar',167,8000,0,0)) AS v(name, id, len, prec, scale)",
    "CREATE OR REPLACE TEMP VIEW talvo_sysobjects AS SELECT name, object_id AS id, "
    "'U'::text AS xtype, 'U'::text AS type, 1 AS uid FROM talvo_sys_tables",
};

// Labels the server folded, back in the spelling the statement or the table's creator wrote.
void relabel(std::vector<FieldInfo>& fields, const QHash<QString, QString>& labels) {
  if (labels.isEmpty()) return;
  for (FieldInfo& f : fields) {
    const auto it = labels.constFind(f.label);
    if (it != labels.constEnd()) f.label = *it;
  }
}

QString quoteString(const QString& s) {
  QString out = s;
  out.replace(u'\'', QLatin1String("''"));
  return u'\'' + out + u'\'';
}

// The server folds unquoted names to lower case; SQL Server keeps them as created. The names are
// kept as comments on the table and its columns: they follow the objects through ALTER, DROP,
// temporary tables and rolled-back transactions with nothing to clean up. Only names that
// differ from the folded form get one.
QString nameComments(const QString& target, const QString& table, const QStringList& columns) {
  QString sql;
  if (foldName(table) != table && !table.startsWith(u'#'))
    sql += QStringLiteral("; COMMENT ON TABLE %1 IS %2").arg(target, quoteString(table));
  for (const QString& c : columns)
    if (foldName(c) != c)
      sql += QStringLiteral("; COMMENT ON COLUMN %1.%2 IS %3")
                 .arg(target, quoteIdent(c, Dialect::Postgres), quoteString(c));
  return sql;
}

class PgCursor : public Cursor {
 public:
  PgCursor(PGconn* conn, QString sql, QString name, bool inTransaction,
           QHash<QString, QString> labels)
      : conn_(conn),
        sql_(std::move(sql)),
        name_(std::move(name)),
        inTransaction_(inTransaction),
        labels_(std::move(labels)) {
    declare();
  }
  ~PgCursor() override { closeCursor(); }
  bool fetch(std::vector<QVariant>& row) override {
    if (pos_ >= rows_.size()) {
      if (done_) return false;
      Result r(PQexec(
          conn_, QStringLiteral("FETCH FORWARD 1000 FROM %1").arg(name_).toUtf8().constData()));
      if (!r.ok()) fail(errorText(r.res, conn_));
      rows_ = readRows(r.res, fields_);
      pos_ = 0;
      if (rows_.size() < 1000) done_ = true;
      if (rows_.empty()) return false;
    }
    row = rows_[pos_++];
    return true;
  }
  void restart() override {
    closeCursor();
    declare();
  }
  bool streams() const override { return true; }

 private:
  void declare() {
    // WITH HOLD keeps the cursor past the transaction, so that other statements can run
    // while rows are read; the server keeps the rows, not the client.
    Result r(PQexec(conn_, QStringLiteral("DECLARE %1 NO SCROLL CURSOR WITH HOLD FOR %2")
                               .arg(name_, sql_)
                               .toUtf8()
                               .constData()));
    if (!r.ok()) fail(errorText(r.res, conn_));
    open_ = true;
    Result f(PQexec(conn_,
                    QStringLiteral("FETCH FORWARD 1000 FROM %1").arg(name_).toUtf8().constData()));
    if (!f.ok()) fail(errorText(f.res, conn_));
    fields_ = describe(f.res);
    rows_ = readRows(f.res, fields_);
    relabel(fields_, labels_);
    pos_ = 0;
    done_ = rows_.size() < 1000;
  }
  void closeCursor() {
    if (!open_) return;
    open_ = false;
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR) return;
    PQclear(PQexec(conn_, QStringLiteral("CLOSE %1").arg(name_).toUtf8().constData()));
  }
  PGconn* conn_;
  QString sql_;
  QString name_;
  bool inTransaction_;
  QHash<QString, QString> labels_;
  bool open_ = false;
  bool done_ = false;
  std::vector<std::vector<QVariant>> rows_;
  size_t pos_ = 0;
};

}  // namespace

// A server-side prepared statement kept with its plan. When the plan goes, its name is left
// for the backend to deallocate on the next occasion.
struct PgStatement {
  QByteArray name;
  std::weak_ptr<std::vector<QByteArray>> garbage;
  PgStatement() = default;
  PgStatement(const PgStatement&) = delete;
  PgStatement& operator=(const PgStatement&) = delete;
  ~PgStatement() {
    if (auto g = garbage.lock()) g->push_back(name);
  }
};

namespace {

class PostgresBackend : public Backend {
 public:
  ~PostgresBackend() override { close(); }
  BackendKind kind() const override { return BackendKind::Postgres; }
  Dialect dialect() const override { return Dialect::Postgres; }

  void open(const ServerAddress& address, const ConnectionSettings& settings) override {
    name_ = QStringLiteral("talvo_pg_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    host_ = address.host;
    port_ = address.port;
    database_ = settings.database.toLower();
    user_ = settings.user;
    password_ = settings.password;
    timeout_ = std::max(2, settings.connectTimeout);
    {
      QSqlDatabase qdb = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
      qdb.setHostName(address.host);
      qdb.setPort(address.port);
      qdb.setDatabaseName(database_);
      qdb.setUserName(settings.user);
      qdb.setPassword(settings.password);
      qdb.setConnectOptions(connectOptions(timeout_));
      QElapsedTimer clock;
      clock.start();
      if (!qdb.open()) {
        QString msg = qdb.lastError().databaseText().simplified();
        if (msg.isEmpty()) msg = qdb.lastError().text().simplified();
        qdb = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
        name_.clear();
        // libpq's own words for it depend on the language; the time spent does not.
        if (clock.elapsed() >= qint64{timeout_} * 1000 - 250)
          throw DbError({QStringLiteral("The PostgreSQL server %1 did not answer within %2 s "
                                        "(CONNECT_TIMEOUT). %3")
                             .arg(serverName(host_, port_))
                             .arg(timeout_)
                             .arg(msg)
                             .trimmed()},
                        Failure::ConnectTimeout);
        fail(msg);
      }
      QVariant h = qdb.driver()->handle();
      if (qstrcmp(h.typeName(), "PGconn*") == 0 || qstrcmp(h.typeName(), "pg_conn*") == 0)
        conn_ = *static_cast<PGconn**>(h.data());
      else
        qWarning("PostgreSQL handle type %s", h.typeName());
    }
    if (!conn_) {
      close();
      fail(QStringLiteral("The PostgreSQL driver gave no connection handle."));
    }
    // The server's notices (a shutdown's warning before its error) would go to standard error,
    // beside the command's one error line; what matters reaches the caller as the error itself.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    try {
      for (const char* s : kSetup) exec(s);
      followLocalTimeZone();
      Result r(PQexec(conn_, "SELECT setting FROM pg_settings WHERE name = 'statement_timeout'"));
      bool ok = false;
      const int ms =
          r.ok() && PQntuples(r.res) == 1 ? QByteArray(PQgetvalue(r.res, 0, 0)).toInt(&ok) : 0;
      if (ok && ms >= 0) defaultTimeout_ = QByteArray::number(ms);
    } catch (...) {
      close();
      throw;
    }
  }

  void close() override {
    piped_ = false;
    syncs_ = sinceSync_ = 0;
    failedAt_ = -1;
    dropPlans();
    garbage_->clear();  // the server forgets them with the session
    forgetTables();
    conn_ = nullptr;
    releaseQtDatabase(name_);
  }

  std::unique_ptr<TableInfo> loadTable(const QString& name) override {
    settle();  // a plan built in the middle of a series reads the catalog one at a time
    const QByteArray reg = quoteIdent(name, Dialect::Postgres).toUtf8();
    const char* params[1] = {reg.constData()};
    Result r(PQexecParams(
        conn_,
        "SELECT a.attname, format_type(a.atttypid, a.atttypmod), d.description, (SELECT "
        "t.description FROM pg_description t WHERE t.objoid = a.attrelid AND t.classoid = "
        "'pg_class'::regclass AND t.objsubid = 0) FROM pg_attribute a LEFT JOIN pg_description "
        "d ON d.objoid = a.attrelid AND d.classoid = 'pg_class'::regclass AND d.objsubid = "
        "a.attnum WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped "
        "ORDER BY a.attnum",
        1, nullptr, params, nullptr, nullptr, 0));
    if (!r.ok() || PQntuples(r.res) == 0) return nullptr;
    // A comment is the name as created only when it differs from the name in case alone.
    const auto created = [&](int row, int col, const QString& stored) {
      const QString c = QString::fromUtf8(PQgetvalue(r.res, row, col));
      return c.compare(stored, Qt::CaseInsensitive) == 0 ? c : stored;
    };
    auto info = std::make_unique<TableInfo>();
    info->name = foldName(name);
    info->created = created(0, 3, info->name);
    for (int i = 0; i < PQntuples(r.res); ++i) {
      ColumnDef c;
      c.name = QString::fromUtf8(PQgetvalue(r.res, i, 0));
      c.created = created(i, 2, c.name);
      c.declared = QString::fromUtf8(PQgetvalue(r.res, i, 1));
      c.type = parseDeclaredType(c.declared);
      info->columns.push_back(c);
    }
    return info;
  }

  std::unique_ptr<Cursor> run(const Plan& plan, const std::vector<const Token*>& literals,
                              int tranCount, bool inTransaction, bool wantRows,
                              bool streaming) override {
    // Values into columns (INSERT ... VALUES) run as a prepared statement: the server parses and
    // plans the shape once. Inside a transaction the text form keeps its single round trip.
    if (!inTransaction && commandTimeout == 0 && preparable(plan))
      return runPrepared(plan, literals, tranCount);
    QString sql = renderPlan(plan, literals, tranCount, false, nullptr);
    if (plan.returnsRows && wantRows && streaming)
      return guarded(inTransaction, [&]() -> std::unique_ptr<Cursor> {
        return std::make_unique<PgCursor>(conn_, sql, QStringLiteral("talvo_c%1").arg(++cursorSeq_),
                                          inTransaction, plan.labels);
      });
    // One text runs as one transaction: the table and its names come together or not at all.
    if (plan.createsTable) sql += nameComments(plan.table, plan.tableName, plan.columnNames);
    // Inside a transaction the savepoint, the statement and the release travel together: one
    // round trip. A failing statement stops the rest of the text; the savepoint is then undone.
    // A command timeout is the server's statement_timeout for this statement alone; a failure
    // undoes its SET with everything else (implicit transaction or savepoint).
    QByteArray text;
    if (inTransaction) text = "SAVEPOINT talvo_stmt; ";
    if (commandTimeout > 0)
      text += "SET statement_timeout = " + QByteArray::number(commandTimeout * 1000) + "; ";
    text += sql.toUtf8();
    if (commandTimeout > 0) text += "; SET statement_timeout = " + defaultTimeout_;
    if (inTransaction) text += "; RELEASE SAVEPOINT talvo_stmt";
    if (!PQsendQuery(conn_, text.constData())) fail(connectionError(conn_));
    std::unique_ptr<Result> rows;
    std::unique_ptr<Result> error;
    while (PGresult* res = PQgetResult(conn_)) {
      auto r = std::make_unique<Result>(res);
      const auto status = PQresultStatus(res);
      if (status == PGRES_TUPLES_OK && !rows)
        rows = std::move(r);
      else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK &&
               status != PGRES_EMPTY_QUERY && !error)
        error = std::move(r);
    }
    if (error) {
      const QString msg = errorText(error->res, conn_);
      if (inTransaction)
        PQclear(PQexec(conn_, "ROLLBACK TO SAVEPOINT talvo_stmt; RELEASE SAVEPOINT talvo_stmt"));
      fail(msg);
    }
    if (!(plan.returnsRows && wantRows) || !rows) return nullptr;
    auto fields = describe(rows->res);
    auto values = readRows(rows->res, fields);
    relabel(fields, plan.labels);
    return std::make_unique<MemoryCursor>(std::move(fields), std::move(values));
  }

  void addColumns(const Plan& plan, bool inTransaction) override {
    QStringList parts;
    for (const QString& def : plan.columnDefs) parts << QStringLiteral("ADD COLUMN ") + def;
    QString sql = QStringLiteral("ALTER TABLE %1 %2").arg(plan.table, parts.join(u',')) +
                  nameComments(plan.table, QString(), plan.columnNames);
    if (!plan.nullInExistingRows.isEmpty())
      sql += QStringLiteral("; UPDATE %1 SET %2 = NULL")
                 .arg(plan.table, plan.nullInExistingRows.join(QStringLiteral(" = NULL, ")));
    guarded(inTransaction, [&]() -> std::unique_ptr<Cursor> {
      exec(sql.toUtf8());
      return nullptr;
    });
  }

  void alterColumn(const Plan& plan, bool inTransaction) override {
    const QString sql =
        QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 TYPE %3")
            .arg(plan.table, quoteIdent(plan.column, Dialect::Postgres), plan.newDeclared);
    guarded(inTransaction, [&]() -> std::unique_ptr<Cursor> {
      exec(sql.toUtf8());
      return nullptr;
    });
  }

  bool canCopy() const override { return true; }

  void copyBegin(bool inTransaction) override {
    settle();
    // Several tables are one unit: under a savepoint in the caller's transaction, else in one
    // of their own.
    copyInTransaction_ = inTransaction;
    exec(inTransaction ? "SAVEPOINT talvo_copy" : "BEGIN");
  }

  QString copyStart(const QString& table, const QStringList& columns) override {
    const QByteArray sql = ("COPY " + table + " (" + columns.join(u',') + ") FROM STDIN").toUtf8();
    Result start(PQexec(conn_, sql.constData()));
    if (PQresultStatus(start.res) == PGRES_COPY_IN) return QString();
    if (PQstatus(conn_) != CONNECTION_OK) fail(connectionError(conn_));
    return errorText(start.res, conn_);
  }

  void copyPut(const QByteArray& text) override {
    // A row the server refused ends its reading; what follows is dropped there and the refusal
    // comes with the end.
    constexpr qsizetype kPiece = qsizetype{1} << 18;
    for (qsizetype at = 0; at < text.size(); at += kPiece)
      if (PQputCopyData(conn_, text.constData() + at,
                        static_cast<int>(std::min(kPiece, text.size() - at))) != 1)
        fail(connectionError(conn_));
  }

  QString copyEnd() override { return endCopy(nullptr); }

  void copyAbort() override { endCopy("the rows could not be converted"); }

  void copyFinish(bool keep) override {
    if (PQstatus(conn_) != CONNECTION_OK) fail(connectionError(conn_));
    if (keep && copyInTransaction_)
      exec("RELEASE SAVEPOINT talvo_copy");
    else if (keep)
      commitChecked();
    else
      exec(copyInTransaction_ ? "ROLLBACK TO SAVEPOINT talvo_copy; RELEASE SAVEPOINT talvo_copy"
                              : "ROLLBACK");
  }

  void begin() override { exec("BEGIN"); }
  void commit() override { commitChecked(); }
  void rollback() override {
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) exec("ROLLBACK");
  }
  // A broken connection holds no transaction: the server drops it with the session.
  bool serverTransactionOpen() const override {
    return conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE;
  }
  bool linkBroken() override {
    if (!conn_ || piped_) return false;
    if (PQstatus(conn_) == CONNECTION_BAD) return true;
    if (PQtransactionStatus(conn_) == PQTRANS_ACTIVE) return false;  // an answer is on its way
    // A server that shut down sent its notice and closed the socket: the first read takes the
    // notice, the second finds the end.
    for (int i = 0; i < 2 && PQstatus(conn_) == CONNECTION_OK; ++i)
      if (!PQconsumeInput(conn_)) break;
    return PQstatus(conn_) == CONNECTION_BAD;
  }

 private:
  // Values into columns (INSERT ... VALUES): a prepared statement, parsed and planned once.
  static bool preparable(const Plan& plan) {
    return plan.cacheable && !plan.ddl && !plan.returnsRows && !plan.slotList.empty() &&
           plan.allParams();
  }

  // The plan's server statement, prepared on first use, and the statement's parameter texts
  // in `texts` / `values`. Throws DbError for a value that does not convert or a statement the
  // server refuses to prepare.
  const PgStatement& bind(const Plan& plan, const std::vector<const Token*>& literals,
                          int tranCount, std::vector<QByteArray>& texts,
                          std::vector<const char*>& values) {
    if (!piped_ && !garbage_->empty()) {
      QByteArray drop;
      for (const QByteArray& name : *garbage_) drop += "DEALLOCATE " + name + ";";
      garbage_->clear();
      PQclear(PQexec(conn_, drop.constData()));
    }
    std::vector<BoundValue> params;
    const auto* held = std::get_if<std::shared_ptr<PgStatement>>(&plan.prepared);
    const PgStatement* st = held ? held->get() : nullptr;
    if (!st) {
      const QString text = renderPlan(plan, literals, tranCount, true, &params, true);
      auto fresh = std::make_shared<PgStatement>();
      fresh->name = "talvo_p" + QByteArray::number(++preparedSeq_);
      Result p(PQprepare(conn_, fresh->name.constData(), text.toUtf8().constData(),
                         static_cast<int>(params.size()), nullptr));
      if (!p.ok()) fail(errorText(p.res, conn_));
      fresh->garbage = garbage_;  // from now on the server holds it
      st = fresh.get();
      plan.prepared = std::move(fresh);
    } else {
      params.reserve(plan.slotList.size());
      for (const Slot& s : plan.slotList)
        params.push_back(convertLiteral(*literals[static_cast<size_t>(s.literal)], s));
    }
    texts.assign(params.size(), QByteArray());
    values.assign(params.size(), nullptr);
    for (size_t i = 0; i < params.size(); ++i) {
      if (params[i].type == BoundValue::Type::Null) continue;
      appendParameterText(params[i], texts[i]);
      values[i] = texts[i].constData();
    }
    return *st;
  }

  std::unique_ptr<Cursor> runPrepared(const Plan& plan, const std::vector<const Token*>& literals,
                                      int tranCount) {
    const PgStatement& st = bind(plan, literals, tranCount, texts_, values_);
    Result r(PQexecPrepared(conn_, st.name.constData(), static_cast<int>(values_.size()),
                            values_.data(), nullptr, nullptr, 0));
    if (!r.ok()) fail(errorText(r.res, conn_));
    return nullptr;
  }

 public:
  // In pipeline mode, each statement's answer is read later; a sync point every so many keeps
  // what waits on either side small, and two of them in flight keep the server busy while the
  // next ones are built.
  bool queue(const Plan& plan, const std::vector<const Token*>& literals, int tranCount) override {
    if (commandTimeout != 0 || !preparable(plan)) return false;
    if (!std::get_if<std::shared_ptr<PgStatement>>(&plan.prepared)) settle();  // prepares anew
    const PgStatement& st = bind(plan, literals, tranCount, texts_, values_);
    if (!piped_) {
      if (!PQenterPipelineMode(conn_)) fail(connectionError(conn_));
      piped_ = true;
    }
    if (!PQsendQueryPrepared(conn_, st.name.constData(), static_cast<int>(values_.size()),
                             values_.data(), nullptr, nullptr, 0)) {
      const QString msg = connectionError(conn_);
      settle();
      fail(msg);
    }
    if (++sinceSync_ >= kPerSync) {
      sync();
      while (syncs_ > 2) readToSync();
    }
    return true;
  }

  bool queueFailed() const override { return failedAt_ >= 0; }

  qsizetype drain(QStringList& errors) override {
    try {
      settle();
    } catch (const DbError&) {
      // The broken connection is recorded as the refusal of the first unanswered statement.
    }
    const qsizetype at = failedAt_;
    if (at >= 0) errors = QStringList{failure_};
    failedAt_ = -1;
    failure_.clear();
    read_ = 0;
    return at;
  }

 private:
  static constexpr int kPerSync = 256;

  void sync() {
    if (!PQpipelineSync(conn_)) lost();
    ++syncs_;
    sinceSync_ = 0;
  }

  // Reads the answers up to the next sync point. A statement skipped after a refusal reads as
  // aborted; only the first refusal counts.
  void readToSync() {
    for (;;) {
      PGresult* res = PQgetResult(conn_);
      if (!res) {
        if (PQstatus(conn_) != CONNECTION_OK) lost();
        continue;  // the end of one statement's answer
      }
      Result r(res);
      switch (PQresultStatus(res)) {
        case PGRES_PIPELINE_SYNC:
          --syncs_;
          return;
        case PGRES_COMMAND_OK:
        case PGRES_TUPLES_OK:
        case PGRES_PIPELINE_ABORTED:
          ++read_;
          break;
        default:
          if (failedAt_ < 0) {
            failedAt_ = read_;
            failure_ = errorText(res, conn_);
          }
          ++read_;
      }
    }
  }

  // Every answer read and the connection back to one statement at a time.
  void settle() {
    if (!piped_) return;
    if (sinceSync_ > 0 || syncs_ == 0) sync();
    while (syncs_ > 0) readToSync();
    piped_ = false;
    if (!PQexitPipelineMode(conn_)) lost();
  }

  // The connection broke in the middle of a series: what was not answered is refused.
  [[noreturn]] void lost() {
    const QString msg = connectionError(conn_);
    if (failedAt_ < 0) {
      failedAt_ = read_;
      failure_ = msg;
    }
    piped_ = false;
    syncs_ = sinceSync_ = 0;
    fail(msg);
  }

  // Ends the COPY in progress (cancelled with `abort`): the server's error when it refused a
  // row, empty when every row went in.
  QString endCopy(const char* abort) {
    if (PQputCopyEnd(conn_, abort) != 1) fail(connectionError(conn_));
    QString error;
    while (PGresult* res = PQgetResult(conn_)) {
      Result r(res);
      // Still copying: the end never reached the server.
      if (PQresultStatus(res) == PGRES_COPY_IN) fail(connectionError(conn_));
      if (PQresultStatus(res) != PGRES_COMMAND_OK && error.isEmpty()) error = errorText(res, conn_);
    }
    if (PQstatus(conn_) != CONNECTION_OK) fail(connectionError(conn_));
    return error;
  }

  // COMMIT, and when the connection breaks before its answer, what became of the transaction,
  // asked through a new connection: returns when it was committed, throws DbError when it was
  // rolled back (Failure::Error) or nobody can tell (Failure::CommitUnknown).
  void commitChecked() {
    // The transaction's ID, asked first: the server can tell later what became of it. None
    // when it wrote nothing; then there is nothing to lose either way.
    QByteArray xid;
    // pg_current_xact_id_if_assigned is PostgreSQL 13's: an older server cannot be asked, and
    // a COMMIT that loses its answer there is of unknown outcome.
    const bool askable = PQserverVersion(conn_) >= 130000;
    if (PQtransactionStatus(conn_) == PQTRANS_INTRANS && askable) {
      Result id(PQexec(conn_, "SELECT pg_current_xact_id_if_assigned()"));
      if (!id.ok()) fail(errorText(id.res, conn_));
      if (PQntuples(id.res) == 1 && !PQgetisnull(id.res, 0, 0)) xid = PQgetvalue(id.res, 0, 0);
    }
    const int pid = PQbackendPID(conn_);
    Result r(PQexec(conn_, "COMMIT"));
    if (r.ok()) {
      // The server answers COMMIT of a failed transaction with ROLLBACK, and no error.
      if (qstrcmp(PQcmdStatus(r.res), "ROLLBACK") == 0)
        fail(QStringLiteral("The transaction had failed; COMMIT rolled it back."));
      return;
    }
    const QString lost = errorText(r.res, conn_);
    if (PQstatus(conn_) != CONNECTION_BAD || (askable && xid.isEmpty())) fail(lost);
    QString why = QStringLiteral("the server is older than PostgreSQL 13");
    switch (askable ? outcomeOf(xid, pid, why) : Outcome::Unknown) {
      case Outcome::Committed:
        return;
      case Outcome::RolledBack:
        fail(QStringLiteral("The connection broke during COMMIT; checked through a new "
                            "connection, the server rolled the transaction back. (%1)")
                 .arg(lost));
      case Outcome::Unknown:
        break;
    }
    const QString how = xid.isEmpty() ? QString()
                                      : QStringLiteral(
                                            " Once the server answers, SELECT pg_xact_status('%1') "
                                            "tells: committed or aborted.")
                                            .arg(QString::fromLatin1(xid));
    throw DbError(
        {QStringLiteral("The connection to the PostgreSQL server %1 broke during COMMIT and the "
                        "outcome could not be checked (%2): the transaction's changes may or may "
                        "not be stored.%3 (%4)")
             .arg(serverName(host_, port_), why, how, lost)},
        Failure::CommitUnknown);
  }

  enum class Outcome { Committed, RolledBack, Unknown };

  // What became of transaction `xid` of the broken session `pid`, asked through a connection of
  // its own; `why` says what stood in the way when it is unknown.
  Outcome outcomeOf(const QByteArray& xid, int pid, QString& why) const {
    const QByteArray host = host_.toUtf8(), port = QByteArray::number(port_),
                     db = database_.toUtf8(), user = user_.toUtf8(), password = password_.toUtf8(),
                     timeout = QByteArray::number(timeout_);
    const char* keys[] = {"host",       "port", "dbname", "user", "password", "connect_timeout",
                          "keepalives", nullptr};
    const char* values[] = {host.constData(),
                            port.constData(),
                            db.constData(),
                            user.constData(),
                            password.constData(),
                            timeout.constData(),
                            "1",
                            nullptr};
    PGconn* check = PQconnectdbParams(keys, values, 0);
    const auto done = [&](Outcome o, const QString& text = QString()) {
      if (o == Outcome::Unknown)
        why = text.isEmpty() ? QString::fromUtf8(PQerrorMessage(check)).simplified() : text;
      PQfinish(check);
      return o;
    };
    if (PQstatus(check) != CONNECTION_OK) return done(Outcome::Unknown);
    const QByteArray low = QByteArray::number(xid.toULongLong() & 0xffffffffULL);
    const QByteArray session = QByteArray::number(pid);
    for (int attempt = 0; attempt < 20; ++attempt) {
      const char* statusParams[] = {xid.constData()};
      Result status(PQexecParams(check, "SELECT pg_xact_status($1::xid8)", 1, nullptr, statusParams,
                                 nullptr, nullptr, 0));
      if (!status.ok() || PQntuples(status.res) != 1 || PQgetisnull(status.res, 0, 0))
        return done(Outcome::Unknown, status.ok() ? QStringLiteral("the server no longer knows "
                                                                   "the transaction")
                                                  : errorText(status.res, check));
      const QByteArray text = PQgetvalue(status.res, 0, 0);
      if (text == "committed") return done(Outcome::Committed);
      if (text == "aborted") return done(Outcome::RolledBack);
      // Still in progress: the server has not yet noticed that its session lost the client.
      // Ending that session either finishes its COMMIT or rolls the transaction back.
      const char* endParams[] = {session.constData(), low.constData()};
      Result end(PQexecParams(check,
                              "SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity "
                              "WHERE pid = $1::int AND backend_xid::text = $2",
                              2, nullptr, endParams, nullptr, nullptr, 0));
      if (!end.ok()) return done(Outcome::Unknown, errorText(end.res, check));
      QThread::msleep(100);
    }
    return done(Outcome::Unknown, QStringLiteral("the transaction stayed in progress"));
  }

  template <typename F>
  std::unique_ptr<Cursor> guarded(bool inTransaction, F&& body) {
    if (!inTransaction) return body();
    exec("SAVEPOINT talvo_stmt");
    try {
      auto c = body();
      exec("RELEASE SAVEPOINT talvo_stmt");
      return c;
    } catch (...) {
      PQclear(PQexec(conn_, "ROLLBACK TO SAVEPOINT talvo_stmt; RELEASE SAVEPOINT talvo_stmt"));
      throw;
    }
  }

  void exec(const QByteArray& sql) {
    Result r(PQexec(conn_, sql.constData()));
    if (!r.ok()) fail(errorText(r.res, conn_));
  }
  void exec(const char* sql) { exec(QByteArray(sql)); }

  // The session's clock is this computer's local time, as on the embedded database: GETDATE()
  // and the dates the server computes would otherwise follow the server's zone. A zone name the
  // server does not know gives way to today's offset.
  void followLocalTimeZone() {
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (!zone.isEmpty()) {
      QByteArray quoted = zone;
      quoted.replace('\'', "''");
      const QByteArray sql = "SET TIME ZONE '" + quoted + "'";
      Result r(PQexec(conn_, sql.constData()));
      if (r.ok()) return;
    }
    const int minutes = QDateTime::currentDateTime().offsetFromUtc() / 60;
    const int magnitude = std::abs(minutes);
    exec(QStringLiteral("SET TIME ZONE INTERVAL '%1%2:%3' HOUR TO MINUTE")
             .arg(minutes < 0 ? '-' : '+')
             .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
             .arg(magnitude % 60, 2, 10, QLatin1Char('0'))
             .toUtf8());
  }

  QString name_;
  PGconn* conn_ = nullptr;
  // Where the connection goes, for the check of a COMMIT whose answer was lost.
  QString host_;
  int port_ = 5432;
  QString database_;
  QString user_;
  QString password_;
  int timeout_ = kDefaultConnectTimeoutSec;
  bool copyInTransaction_ = false;  // the COPY unit in progress is a savepoint
  // The pipeline: in pipeline mode, sync points sent and not yet read, statements since the
  // last one, answers read since the last drain, the first refusal.
  bool piped_ = false;
  int syncs_ = 0;
  int sinceSync_ = 0;
  qsizetype read_ = 0;
  qsizetype failedAt_ = -1;
  QString failure_;
  std::vector<QByteArray> texts_;
  std::vector<const char*> values_;
  int cursorSeq_ = 0;
  int preparedSeq_ = 0;
  std::shared_ptr<std::vector<QByteArray>> garbage_ = std::make_shared<std::vector<QByteArray>>();
  QByteArray defaultTimeout_ = "0";  // the session's statement_timeout in milliseconds
};

}  // namespace

std::unique_ptr<Backend> makePostgresBackend() { return std::make_unique<PostgresBackend>(); }

}  // namespace talvo::db
