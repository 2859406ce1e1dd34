#include "db/database.h"

#include <QDir>
#include <QHash>
#include <QSqlDatabase>
#include <algorithm>
#include <cmath>

#include "db/backend.h"
#include "db/sql_lexer.h"
#include "db/sql_rewriter.h"

namespace talvo::db {

namespace {

[[noreturn]] void fail(const QString& msg) { throw DbError({msg}); }

const QDateTime& oleEpoch() {
  static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
  return epoch;
}

}  // namespace

DbError::DbError(QStringList messages, Failure failure)
    : std::runtime_error(messages.join(QString()).toStdString()),
      messages_(std::move(messages)),
      failure_(failure) {}

int connectTimeoutSetting(const QString& text) {
  bool ok = false;
  const int seconds = text.trimmed().toInt(&ok);
  if (!ok || seconds <= 0) return kDefaultConnectTimeoutSec;
  return std::max(2, seconds);
}

QDateTime nullDateTime() { return oleEpoch(); }

QString linkLostText(bool inTransaction, bool relinkFailed) {
  if (relinkFailed)
    return QStringLiteral(
        "サーバーとの接続が失われ、再接続できませんでした。この操作はデータベースに何も送って"
        "いません（元のデータはそのままです）。");
  if (inTransaction)
    return QStringLiteral(
        "サーバーとの接続が失われました。実行中の変更は保存されていません（元のデータはそのまま"
        "です）。");
  return QStringLiteral("サーバーとの接続が失われました。この操作は最後まで行われていません。");
}

void releaseQtDatabase(QString& name) {
  if (name.isEmpty()) return;
  {
    // The handle must be gone before Qt forgets the connection.
    QSqlDatabase qdb = QSqlDatabase::database(name, false);
    qdb.close();
  }
  QSqlDatabase::removeDatabase(name);
  name.clear();
}

namespace {

// A mistyped port would otherwise reach the default server on 5432, perhaps another team's.
int portOf(const QString& server, const QString& text) {
  bool ok = false;
  const int port = text.toInt(&ok);
  if (!ok || port < 1 || port > 65535)
    fail(QStringLiteral("Port \"%1\" of server \"%2\" is not a number from 1 to 65535.")
             .arg(text, server));
  return port;
}

}  // namespace

ServerAddress parseServer(const ConnectionSettings& settings) {
  ServerAddress a;
  const QString server = settings.server.trimmed();
  if (server.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive)) {
    a.kind = BackendKind::Sqlite;
    const QString path = server.mid(7);
    a.sqlitePath = QDir::cleanPath(QDir(settings.dataDir).absoluteFilePath(path));
    return a;
  }
  for (const char* scheme : {"postgresql://", "postgres://"}) {
    if (server.startsWith(QLatin1String(scheme), Qt::CaseInsensitive)) {
      a.kind = BackendKind::Postgres;
      QString rest = server.mid(static_cast<qsizetype>(qstrlen(scheme)));
      const qsizetype slash = rest.indexOf(u'/');
      if (slash >= 0) rest.truncate(slash);
      QString host = rest;
      if (rest.startsWith(u'[')) {  // [v6 address]:port
        const qsizetype close = rest.indexOf(u']');
        host = rest.mid(1, close - 1);
        rest = rest.mid(close + 1);
        if (rest.startsWith(u':')) a.port = portOf(server, rest.mid(1));
      } else {
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon >= 0) {
          host = rest.left(colon);
          a.port = portOf(server, rest.mid(colon + 1));
        }
      }
      a.host = host.isEmpty() ? QStringLiteral("localhost") : host;
      return a;
    }
  }
  // A mistyped server must not quietly become a new, empty embedded database.
  if (server.contains(QLatin1String("://")))
    fail(QStringLiteral(
             "Unknown server type \"%1\": SERVER is sqlite:PATH, postgresql://HOST[:PORT] "
             "or a name without \"://\" for the embedded database.")
             .arg(server.left(server.indexOf(QLatin1String("://")) + 3)));
  a.kind = BackendKind::Sqlite;
  const QString name =
      settings.database.trimmed().isEmpty() ? QStringLiteral("talvo") : settings.database.trimmed();
  if (name.contains(u'/') || name.contains(u'\\'))
    fail(QStringLiteral("Database name \"%1\" contains a path separator; use SERVER=sqlite:PATH "
                        "for a database file elsewhere.")
             .arg(name));
  a.sqlitePath = QDir::cleanPath(QDir(settings.dataDir).absoluteFilePath(name + ".sqlite3"));
  return a;
}

// ---- Connection ---------------------------------------------------------------------------

struct Connection::State {
  int tranCount = 0;
  QString openFailure;  // why the last open failed, for the statements that find no connection
  bool openTimedOut = false;
  bool commitUnknown = false;   // see commitOutcomeUnknown()
  ConnectionSettings settings;  // of the last open, for a link made again
  bool relink = false;
  int relinks = 0;
  int sessionHolds = 0;
  bool lossSaid = false;  // onLinkLost was told of the link in use
  quint64 statements = 0;
  std::vector<Query*> queries;
  // The statement path's buffers, kept between statements so that a statement allocates none.
  StatementShape shape;
  std::vector<const Token*> literals;
  bool scanning = false;  // in use by a statement further up the stack
  WaitWatch waitWatch;
  int waitLimitMs = 0;
};

namespace {

// The rows of a result set that streamed from a link since lost: reading on is an error, never
// an early end.
class LostCursor : public Cursor {
 public:
  explicit LostCursor(std::vector<FieldInfo> fields) { fields_ = std::move(fields); }
  bool fetch(std::vector<QVariant>&) override { lost(); }
  void restart() override { lost(); }

 private:
  [[noreturn]] static void lost() {
    throw DbError({linkLostText(false, false)}, Failure::ConnectionLost);
  }
};

// The connection's scan buffers, and with them its recent statements' shapes, unless a
// statement further up the stack holds them; then buffers of its own.
struct ScanBuffers {
  ScanBuffers(bool& scanning, StatementShape& kept, std::vector<const Token*>& keptLiterals)
      : flag(scanning),
        was(scanning),
        shape(was ? ownShape : kept),
        literals(was ? ownLiterals : keptLiterals) {
    flag = true;
  }
  ~ScanBuffers() { flag = was; }
  ScanBuffers(const ScanBuffers&) = delete;
  ScanBuffers& operator=(const ScanBuffers&) = delete;

  bool& flag;
  bool was;
  StatementShape ownShape;
  std::vector<const Token*> ownLiterals;
  StatementShape& shape;
  std::vector<const Token*>& literals;
};

// The plan of a single statement, found by its shape (built the first time), with its literals
// pointed at; none for a text of several statements.
std::shared_ptr<Plan> singlePlan(Backend& backend, const QString& sql, StatementShape& shape,
                                 std::vector<const Token*>& literals) {
  scanShape(sql, shape);
  if (shape.several) return nullptr;
  literals.clear();
  for (const Token& t : shape.literals) literals.push_back(&t);
  std::shared_ptr<Plan> plan = backend.cachedPlan(shape.key);
  return plan ? plan : backend.plan(tokenize(sql), shape.key);
}

}  // namespace

Connection::Connection() : state_(std::make_unique<State>()) {}

Connection::~Connection() {
  close();
  // Queries may outlive their connection; they must then not reach back into it.
  for (Query* q : state_->queries) q->connection_ = nullptr;
}

void Connection::open(const ConnectionSettings& settings) {
  close();
  errors_.clear();
  state_->commitUnknown = false;
  state_->settings = settings;
  state_->relinks = 0;
  state_->lossSaid = false;
  try {
    const ServerAddress address = parseServer(settings);
    std::unique_ptr<Backend> b =
        address.kind == BackendKind::Postgres ? makePostgresBackend() : makeSqliteBackend();
    b->open(address, settings);
    if (state_->waitWatch) b->setWaitWatch(&state_->waitWatch, state_->waitLimitMs);
    backend_ = std::move(b);
    state_->openFailure.clear();
    state_->openTimedOut = false;
  } catch (const DbError& e) {
    errors_ = e.messages();
    state_->openFailure = e.text();
    state_->openTimedOut = e.failure() == Failure::ConnectTimeout;
    throw;
  }
  state_->tranCount = 0;
  state_->statements = 0;
}

void Connection::close() {
  for (Query* q : state_->queries) q->detach();
  if (backend_) {
    try {
      if (state_->tranCount > 0) backend_->rollback();
    } catch (const DbError&) {
      // The connection goes away; the server drops the transaction with it.
    }
    backend_->close();
    backend_.reset();
  }
  state_->tranCount = 0;
}

bool Connection::isOpen() const { return backend_ != nullptr; }

void Connection::setRelink(bool on) { state_->relink = on; }

int Connection::relinks() const { return state_->relinks; }

void Connection::holdSession() { ++state_->sessionHolds; }

void Connection::releaseSession() {
  if (state_->sessionHolds > 0) --state_->sessionHolds;
}

void Connection::relinkIfLost() {
  // Never inside a transaction: its earlier statements went with the old link.
  if (!state_->relink || !backend_ || state_->tranCount > 0 || !backend_->linkBroken()) return;
  if (state_->sessionHolds > 0) {
    sayLoss(QStringLiteral("session state lost with the link"));
    throw DbError({linkLostText(false, false)}, Failure::ConnectionLost);
  }
  std::unique_ptr<Backend> fresh;
  try {
    const ServerAddress address = parseServer(state_->settings);
    fresh = address.kind == BackendKind::Postgres ? makePostgresBackend() : makeSqliteBackend();
    fresh->open(address, state_->settings);
  } catch (const DbError& e) {
    sayLoss(e.text());
    throw DbError({linkLostText(false, true), QStringLiteral(" (%1)").arg(e.text())},
                  Failure::ConnectionLost);
  }
  fresh->commandTimeout = backend_->commandTimeout;
  for (Query* q : state_->queries) q->dropStream();
  backend_->close();
  backend_ = std::move(fresh);
  ++state_->relinks;
  state_->lossSaid = false;
  if (onRelinked) onRelinked();
}

void Connection::sayLoss(const QString& detail) {
  // Once per lost link: a command's every later statement would only repeat it.
  if (state_->lossSaid) return;
  state_->lossSaid = true;
  if (onLinkLost) onLinkLost(detail);
}

DbError Connection::failed(const DbError& e, bool inTransaction) {
  if (e.failure() != Failure::Error || !backend_ || !backend_->linkBroken()) {
    errors_ = e.messages();
    return e;
  }
  sayLoss(e.text());
  DbError lost({linkLostText(inTransaction, false), QStringLiteral(" (%1)").arg(e.text())},
               Failure::ConnectionLost);
  errors_ = lost.messages();
  return lost;
}

void Connection::setLockWait(int ms) {
  if (backend_) backend_->setLockWait(ms);
}

void Connection::setWaitWatch(WaitWatch watch, int limitMs) {
  state_->waitWatch = std::move(watch);
  state_->waitLimitMs = limitMs;
  if (backend_) backend_->setWaitWatch(state_->waitWatch ? &state_->waitWatch : nullptr, limitMs);
}

const Connection::WaitWatch& Connection::waitWatch() const { return state_->waitWatch; }

BackendKind Connection::kind() const { return backend_ ? backend_->kind() : BackendKind::Sqlite; }

const QStringList& Connection::errors() const { return errors_; }

bool Connection::openTimedOut() const { return state_->openTimedOut; }

bool Connection::commitOutcomeUnknown() const { return state_->commitUnknown; }

QString Connection::notOpen() const {
  const QString text = QStringLiteral("The connection is not open.");
  return state_->openFailure.isEmpty() ? text : text + " " + state_->openFailure;
}

int Connection::transactionCount() const { return state_->tranCount; }

quint64 Connection::statementCount() const { return state_->statements; }

std::unique_ptr<Cursor> Connection::run(const QString& sql, bool wantRows, bool streaming) {
  errors_.clear();
  ++state_->statements;
  const bool inTransaction = state_->tranCount > 0;
  try {
    relinkIfLost();
    if (!backend_) fail(notOpen());
    // A statement of a shape seen before runs from its plan without a token list.
    ScanBuffers buffers(state_->scanning, state_->shape, state_->literals);
    if (std::shared_ptr<Plan> plan = singlePlan(*backend_, sql, buffers.shape, buffers.literals))
      return runPlan(plan, buffers.literals, wantRows, streaming);
    const std::vector<Token> tokens = tokenize(sql);
    const auto statements = splitStatements(tokens);
    std::unique_ptr<Cursor> last;
    for (size_t k = 0; k < statements.size(); ++k)
      last = runOne(statements[k], wantRows && k + 1 == statements.size(), streaming);
    return last;
  } catch (const DbError& e) {
    throw failed(e, inTransaction);
  }
}

qsizetype Connection::runSeries(std::span<const QString> statements) {
  errors_.clear();
  if (!backend_) {
    errors_ = QStringList{notOpen()};
    return statements.empty() ? -1 : 0;
  }
  const auto alone = [&](qsizetype i) {
    try {
      run(statements[static_cast<size_t>(i)], false, false);
      return true;
    } catch (const DbError&) {
      return false;
    }
  };
  const qsizetype n = static_cast<qsizetype>(statements.size());
  if (state_->tranCount == 0) {
    for (qsizetype i = 0; i < n; ++i)
      if (!alone(i)) return i;
    return -1;
  }
  ScanBuffers buffers(state_->scanning, state_->shape, state_->literals);
  std::vector<const Token*>& literals = buffers.literals;
  qsizetype from = 0;  // first statement queued since the last drain
  // A refusal may have left the server's transaction unusable: every level is rolled back.
  const auto refused = [&](qsizetype at) {
    if (backend_->linkBroken()) errors_ = failed(DbError(errors_), true).messages();
    state_->tranCount = 0;
    backend_->schemaChanged();
    try {
      backend_->rollback();
    } catch (const DbError&) {
      // The connection is gone; the statement's own error is what gets reported.
    }
    return at;
  };
  const auto drain = [&]() -> qsizetype {
    QStringList errors;
    const qsizetype k = backend_->drain(errors);
    if (k < 0) return -1;
    errors_ = errors;
    return refused(from + k);
  };
  for (qsizetype i = 0; i < n; ++i) {
    const QString& sql = statements[static_cast<size_t>(i)];
    bool queued = false;
    std::shared_ptr<Plan> plan;
    try {
      plan = singlePlan(*backend_, sql, buffers.shape, literals);
      queued = plan && plan->kind == Plan::Kind::Statement &&
               backend_->queue(*plan, literals, state_->tranCount);
    } catch (const DbError& e) {
      // Refused before it was sent; an earlier one may have been refused by the server.
      const qsizetype earlier = drain();
      if (earlier >= 0) return earlier;
      errors_ = e.messages();
      return refused(i);
    }
    if (queued) {
      ++state_->statements;
      if (backend_->queueFailed()) return drain();
      continue;
    }
    const qsizetype earlier = drain();
    if (earlier >= 0) return earlier;
    if (plan) {
      // Scanned already: it runs from its plan (on SQLite every statement of a series does).
      ++state_->statements;
      try {
        runPlan(plan, literals, false, false);
      } catch (const DbError& e) {
        errors_ = e.messages();
        return refused(i);
      }
    } else if (!alone(i)) {
      return refused(i);
    }
    from = i + 1;
  }
  return drain();
}

bool Connection::canCopy() const { return backend_ && backend_->canCopy(); }

namespace {

// A COPY field: the text form with backslash, tab, line feed and carriage return escaped.
void appendCopyField(const QByteArray& value, QByteArray& out) {
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

struct CopyTable {
  QString name;
  QStringList columns;
  QByteArray text;
};

// The place of the table `plan` writes to, added when it is new. Plans of one table differ
// where a value is NULL; their rows share its COPY.
std::size_t tableOf(std::vector<CopyTable>& tables, const Plan& plan) {
  auto target = std::find_if(tables.begin(), tables.end(), [&](const CopyTable& t) {
    return t.name == plan.copyTable && t.columns == plan.copyColumns;
  });
  if (target == tables.end()) {
    tables.push_back({plan.copyTable, plan.copyColumns, QByteArray()});
    target = std::prev(tables.end());
  }
  return static_cast<std::size_t>(target - tables.begin());
}

// Every table's COPY to its end, the first one's already started when it is streaming; the
// server's refusal, empty when there was none.
QString sendTables(Backend& backend, const std::vector<CopyTable>& tables, bool streaming) {
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const CopyTable& t = tables[i];
    if (i > 0 || !streaming) {
      const QString refused = backend.copyStart(t.name, t.columns);
      if (!refused.isEmpty()) return refused;
    }
    backend.copyPut(t.text);
    const QString refused = backend.copyEnd();
    if (!refused.isEmpty()) return refused;
  }
  return QString();
}

// The row of `plan` as a line of COPY text; `value` is scratch space.
void appendCopyRow(const Plan& plan, const ScanBuffers& buffers, QByteArray& value,
                   QByteArray& text) {
  for (size_t k = 0; k < plan.copySlots.size(); ++k) {
    if (k > 0) text += '\t';
    const int slot = plan.copySlots[k];
    if (slot < 0) {
      text += "\\N";
      continue;
    }
    const Slot& s = plan.slotList[static_cast<size_t>(slot)];
    const BoundValue v = convertLiteral(*buffers.literals[static_cast<size_t>(s.literal)], s);
    if (v.type == BoundValue::Type::Null) {
      text += "\\N";
      continue;
    }
    value.clear();
    appendParameterText(v, value);
    appendCopyField(value, text);
  }
  text += '\n';
}

// The row of `sql` in its table's COPY text; the table's place. Throws DbError when it is no
// such row or a value does not convert.
std::size_t copyRow(Backend& backend, const QString& sql, ScanBuffers& buffers,
                    std::vector<CopyTable>& tables, QByteArray& value) {
  const std::shared_ptr<Plan> plan = singlePlan(backend, sql, buffers.shape, buffers.literals);
  if (!plan || plan->kind != Plan::Kind::Statement || plan->copyTable.isEmpty())
    fail(QStringLiteral("Not a row for COPY: %1").arg(sql.left(80)));
  const std::size_t at = tableOf(tables, *plan);
  appendCopyRow(*plan, buffers, value, tables[at].text);
  return at;
}

}  // namespace

bool Connection::copySeries(std::span<const QString> statements) {
  errors_.clear();
  if (!canCopy()) {
    errors_ = QStringList{QStringLiteral("COPY is not available on this database.")};
    return false;
  }
  if (state_->tranCount == 0) {
    try {
      relinkIfLost();
    } catch (const DbError& e) {
      errors_ = e.messages();
      return false;
    }
  }
  ScanBuffers buffers(state_->scanning, state_->shape, state_->literals);
  std::vector<CopyTable> tables;
  QByteArray value;
  const auto convert = [&](const QString& sql) {
    ++state_->statements;
    return copyRow(*backend_, sql, buffers, tables, value);
  };

  // The first table's rows go to the server piece by piece while the next are converted; the
  // rows of any other table wait for its end.
  constexpr qsizetype kPiece = qsizetype{1} << 16;
  const bool inTransaction = state_->tranCount > 0;
  bool begun = false, streaming = false;
  const auto refuse = [&](const QString& why) {
    errors_ = QStringList{why};
    if (begun) backend_->copyFinish(false);
    return false;
  };
  try {
    for (const QString& sql : statements) {
      std::size_t at = 0;
      try {
        at = convert(sql);
      } catch (const DbError& e) {
        if (streaming) backend_->copyAbort();
        if (begun) backend_->copyFinish(false);
        errors_ = e.messages();
        return false;
      }
      if (at != 0 || tables.front().text.size() < kPiece) continue;
      if (!begun) backend_->copyBegin(inTransaction);
      begun = true;
      if (!streaming) {
        const QString refused = backend_->copyStart(tables.front().name, tables.front().columns);
        if (!refused.isEmpty()) return refuse(refused);
        streaming = true;
      }
      backend_->copyPut(tables.front().text);
      tables.front().text.clear();
    }
    if (!begun) backend_->copyBegin(inTransaction);
    begun = true;
    const QString refused = sendTables(*backend_, tables, streaming);
    if (!refused.isEmpty()) return refuse(refused);
    backend_->copyFinish(true);
    return true;
  } catch (const DbError& e) {
    errors_ = failed(e, inTransaction).messages();
    // Rows sent in a transaction of their own whose COMMIT lost its answer.
    if (e.failure() == Failure::CommitUnknown) state_->commitUnknown = true;
    // The connection broke: whatever the server held is gone with it.
    state_->tranCount = 0;
    backend_->schemaChanged();
    try {
      backend_->rollback();
    } catch (const DbError&) {
      // Nothing left to roll back on a connection that is gone.
    }
    return false;
  }
}

std::unique_ptr<Cursor> Connection::runOne(const std::vector<Token>& tokens, bool wantRows,
                                           bool streaming) {
  return runPlan(backend_->plan(tokens), literalsOf(tokens), wantRows, streaming);
}

std::unique_ptr<Cursor> Connection::runPlan(const std::shared_ptr<Plan>& plan,
                                            const std::vector<const Token*>& literals,
                                            bool wantRows, bool streaming) {
  int& tc = state_->tranCount;
  switch (plan->kind) {
    case Plan::Kind::Empty:
      return nullptr;
    case Plan::Kind::Begin:
      if (tc == 0) {
        state_->commitUnknown = false;  // a new unit: the last one's outcome is no longer asked
        backend_->begin();
      }
      ++tc;
      return nullptr;
    case Plan::Kind::Commit:
      if (tc == 0)
        fail(QStringLiteral(
            "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."));
      if (tc == 1) {
        state_->commitUnknown = false;
        try {
          backend_->commit();
        } catch (const DbError& e) {
          state_->commitUnknown = e.failure() == Failure::CommitUnknown;
          if (!backend_->serverTransactionOpen()) tc = 0;
          throw;
        }
      }
      --tc;
      return nullptr;
    case Plan::Kind::Rollback:
      if (tc == 0)
        fail(QStringLiteral(
            "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."));
      tc = 0;
      backend_->schemaChanged();  // undone DDL
      backend_->rollback();
      return nullptr;
    case Plan::Kind::AddColumns:
    case Plan::Kind::AlterColumn:
      try {
        if (plan->kind == Plan::Kind::AddColumns)
          backend_->addColumns(*plan, tc > 0);
        else
          backend_->alterColumn(*plan, tc > 0);
      } catch (const DbError&) {
        backend_->schemaChanged();
        if (tc > 0 && !backend_->serverTransactionOpen()) tc = 0;
        throw;
      }
      backend_->schemaChanged();
      return nullptr;
    case Plan::Kind::Statement:
      break;
  }
  std::unique_ptr<Cursor> cursor;
  try {
    cursor = backend_->run(*plan, literals, tc, tc > 0, wantRows, streaming);
  } catch (const DbError&) {
    if (plan->ddl) backend_->schemaChanged();
    if (tc > 0 && !backend_->serverTransactionOpen()) tc = 0;
    throw;
  }
  if (plan->ddl) backend_->schemaChanged();
  return cursor;
}

// ---- Query ---------------------------------------------------------------------------------

struct Query::Impl {
  QStringList lines;
  std::unique_ptr<Cursor> cursor;
  std::vector<FieldInfo> fields;
  QHash<QString, int> byName;  // lower-case label -> first index
  std::vector<QVariant> row;
  bool active = false;
  bool eof = true;
  bool empty = true;
  bool streaming = false;
  int timeout = 0;

  void reset() {
    cursor.reset();
    fields.clear();
    byName.clear();
    row.clear();
    active = false;
    eof = true;
    empty = true;
  }
};

Query::Query(Connection& connection) : connection_(&connection), impl_(std::make_unique<Impl>()) {
  connection_->state_->queries.push_back(this);
}

Query::~Query() {
  if (!connection_) return;
  auto& qs = connection_->state_->queries;
  qs.erase(std::remove(qs.begin(), qs.end(), this), qs.end());
}

void Query::detach() { impl_->reset(); }

void Query::dropStream() {
  if (impl_->cursor && impl_->cursor->streams())
    impl_->cursor = std::make_unique<LostCursor>(impl_->fields);
}

void Query::close() { impl_->reset(); }

void Query::clearSql() { impl_->lines.clear(); }

void Query::addSql(const QString& line) { impl_->lines << line; }

void Query::setSql(const QString& text) { impl_->lines = QStringList{text}; }

QString Query::sql() const { return impl_->lines.join(u'\n'); }

namespace {

// The query's command timeout applies to its own statements only.
// The backend is the connection's at the end: a link made again in between has another.
class TimeoutScope {
 public:
  TimeoutScope(const std::unique_ptr<Backend>& backend, int seconds) : backend_(backend) {
    if (backend_) backend_->commandTimeout = seconds;
  }
  ~TimeoutScope() {
    if (backend_) backend_->commandTimeout = 0;
  }
  TimeoutScope(const TimeoutScope&) = delete;
  TimeoutScope& operator=(const TimeoutScope&) = delete;

 private:
  const std::unique_ptr<Backend>& backend_;
};

}  // namespace

void Query::execSql() {
  impl_->reset();
  if (!connection_) fail(QStringLiteral("The connection is not open."));
  const TimeoutScope timeout(connection_->backend_, impl_->timeout);
  // A text of one line runs as it is, without joining it into a copy.
  connection_->run(impl_->lines.size() == 1 ? impl_->lines.constFirst() : sql(), false, false);
}

void Query::open() {
  impl_->reset();
  if (!connection_) fail(QStringLiteral("The connection is not open."));
  const TimeoutScope timeout(connection_->backend_, impl_->timeout);
  std::unique_ptr<Cursor> c = connection_->run(sql(), true, impl_->streaming);
  impl_->active = true;
  if (!c) return;
  impl_->fields = c->fields();
  impl_->cursor = std::move(c);
  try {
    impl_->eof = !impl_->cursor->fetch(impl_->row);
  } catch (const DbError& e) {
    impl_->reset();
    throw connection_->failed(e, connection_->transactionCount() > 0);
  }
  // Types of untyped expressions are known after the first row.
  impl_->fields = impl_->cursor->fields();
  for (int i = 0; i < static_cast<int>(impl_->fields.size()); ++i) {
    const QString key = impl_->fields[static_cast<size_t>(i)].label.toLower();
    if (!impl_->byName.contains(key)) impl_->byName.insert(key, i);
  }
  impl_->empty = impl_->eof;
  if (impl_->eof) impl_->row.assign(impl_->fields.size(), QVariant());
}

bool Query::active() const { return impl_->active; }

void Query::first() {
  if (!impl_->active || !impl_->cursor) return;
  try {
    impl_->cursor->restart();
    impl_->eof = !impl_->cursor->fetch(impl_->row);
  } catch (const DbError& e) {
    throw connection_->failed(e, connection_->transactionCount() > 0);
  }
  if (impl_->eof) impl_->row.assign(impl_->fields.size(), QVariant());
}

void Query::next() {
  if (!impl_->active || impl_->eof || !impl_->cursor) {
    impl_->eof = true;
    return;
  }
  std::vector<QVariant> row;
  bool got = false;
  try {
    got = impl_->cursor->fetch(row);
  } catch (const DbError& e) {
    throw connection_->failed(e, connection_->transactionCount() > 0);
  }
  if (got)
    impl_->row = std::move(row);
  else
    impl_->eof = true;  // the last row stays current, as a dataset at its end
}

bool Query::eof() const { return impl_->eof; }

bool Query::isEmpty() const { return impl_->empty; }

int Query::fieldCount() const { return static_cast<int>(impl_->fields.size()); }

FieldInfo Query::fieldInfo(int index) const {
  if (index < 0 || index >= fieldCount()) return FieldInfo{};
  return impl_->fields[static_cast<size_t>(index)];
}

QStringList Query::fieldNames() const {
  QStringList names;
  for (const FieldInfo& f : impl_->fields) names << f.label;
  return names;
}

int Query::fieldIndex(const QString& name) const { return impl_->byName.value(name.toLower(), -1); }

namespace {

const QVariant& fieldValue(const Query& q, const std::vector<QVariant>& row, const QString& name) {
  const int i = q.fieldIndex(name);
  if (i < 0) throw DbError({QStringLiteral("Field '%1' not found.").arg(name)});
  static const QVariant none;
  return static_cast<size_t>(i) < row.size() ? row[static_cast<size_t>(i)] : none;
}

double toOleDays(const QDateTime& dt) {
  return static_cast<double>(oleEpoch().msecsTo(dt)) / 86400000.0;
}

}  // namespace

double Query::asFloat(const QString& name) const {
  const QVariant& v = fieldValue(*this, impl_->row, name);
  if (!v.isValid() || v.isNull()) return 0.0;
  if (v.typeId() == QMetaType::QDateTime) return toOleDays(v.toDateTime());
  bool ok = false;
  const double d = v.toDouble(&ok);
  return ok ? d : 0.0;
}

qint64 Query::asInteger(const QString& name) const {
  const QVariant& v = fieldValue(*this, impl_->row, name);
  if (!v.isValid() || v.isNull()) return 0;
  if (v.typeId() == QMetaType::LongLong) return v.toLongLong();
  return static_cast<qint64>(std::llround(asFloat(name)));
}

QString Query::asString(const QString& name) const {
  const QVariant& v = fieldValue(*this, impl_->row, name);
  if (!v.isValid() || v.isNull()) return QString();
  switch (v.typeId()) {
    case QMetaType::Double:
      return QString::number(v.toDouble(), 'g', 15);
    case QMetaType::QDateTime: {
      const QDateTime dt = v.toDateTime();
      if (dt.time() == QTime(0, 0)) return dt.toString(QStringLiteral("yyyy/MM/dd"));
      return dt.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"));
    }
    default:
      return v.toString();
  }
}

QDateTime Query::asDateTime(const QString& name) const {
  const QVariant& v = fieldValue(*this, impl_->row, name);
  if (!v.isValid() || v.isNull()) return nullDateTime();
  switch (v.typeId()) {
    case QMetaType::QDateTime:
      return v.toDateTime();
    case QMetaType::QDate:
      return QDateTime(v.toDate(), QTime(0, 0));
    case QMetaType::Double:
    case QMetaType::LongLong:
      return oleEpoch().addMSecs(static_cast<qint64>(std::llround(v.toDouble() * 86400000.0)));
    default: {
      const auto dt = parseDateTimeText(v.toString());
      if (!dt)
        throw DbError({QStringLiteral("'%1' is not a valid date and time").arg(v.toString())});
      return *dt;
    }
  }
}

bool Query::isNull(const QString& name) const {
  const QVariant& v = fieldValue(*this, impl_->row, name);
  return !v.isValid() || v.isNull();
}

QVariant Query::value(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= impl_->row.size()) return QVariant();
  return impl_->row[static_cast<size_t>(index)];
}

void Query::setServerSideCursor(bool on) { impl_->streaming = on; }

void Query::setCommandTimeout(int seconds) { impl_->timeout = seconds; }

}  // namespace talvo::db
