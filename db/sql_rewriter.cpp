// The rewriter's entry: statements, plan keys, names, and the builder's dispatch by the kind of
// statement. Analysis, emission, DDL and literal conversion live in sql_rewriter_*.cpp.
#include "db/sql_rewriter.h"

#include <QHash>
#include <QSet>
#include <algorithm>

#include "db/database.h"
#include "db/sql_rewriter_internal.h"

namespace talvo::db {

using Kind = Token::Kind;

// Compares names without regard to case; the first match wins and no match gives nullptr.
const ColumnDef* TableInfo::find(const QString& column) const {
  for (const ColumnDef& c : columns)
    if (c.name.compare(column, Qt::CaseInsensitive) == 0) return &c;
  return nullptr;
}

// Splits only on ";" outside parentheses, and drops the semicolons themselves. Empty statements
// such as ";;" add nothing.
std::vector<std::vector<Token>> splitStatements(const std::vector<Token>& tokens) {
  std::vector<std::vector<Token>> out;
  std::vector<Token> cur;
  int depth = 0;
  for (const Token& t : tokens) {
    if (t.kind == Kind::Op) {
      if (t.text == u"(") ++depth;
      if (t.text == u")") --depth;
      if (t.text == u";" && depth <= 0) {
        if (!cur.empty()) out.push_back(std::move(cur));
        cur.clear();
        continue;
      }
    }
    cur.push_back(t);
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Each literal becomes \x01 followed by # or ', so "where id = 5" and "where id = 7" share a key.
// Quoted names keep their quotes, so they never equal a bare word. Every token is followed by a
// space.
QString planKey(const std::vector<Token>& tokens) {
  QString key;
  key.reserve(static_cast<qsizetype>(tokens.size()) * 6);
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Kind::Number:
        key += QLatin1String("\x01#");
        break;
      case Kind::String:
        key += QLatin1String("\x01'");
        break;
      case Kind::QuotedIdent:
        key += u'"' + t.text + u'"';
        break;
      default:
        key += t.text;
    }
    key += u' ';
  }
  return key;
}

// The pointers point into `tokens` and stay valid only while that vector is alive and unchanged.
std::vector<const Token*> literalsOf(const std::vector<Token>& tokens) {
  std::vector<const Token*> out;
  for (const Token& t : tokens)
    if (t.isLiteral()) out.push_back(&t);
  return out;
}

// Only ASCII A to Z are lowered; every other character stays as written.
QString foldName(const QString& name) {
  QString n = name;
  for (QChar& c : n)
    if (c.unicode() >= u'A' && c.unicode() <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
  return n;
}

// For PostgreSQL the name is lowered first. A quote inside is doubled, so My"T becomes "my""t".
QString quoteIdent(const QString& name, Dialect dialect) {
  QString n = dialect == Dialect::Postgres ? foldName(name) : name;
  n.replace(u'"', QLatin1String("\"\""));
  return u'"' + n + u'"';
}

// Expects the word already in upper case, as Token::upper holds it.
bool targetReserved(const QString& upper) {
  // Reserved by SQLite or PostgreSQL, names to SQL Server.
  static const QSet<QString> words = {
      "ANALYSE",      "ANALYZE",        "ARRAY",      "ASYMMETRIC",   "AUTOINCREMENT",
      "BINARY",       "BOTH",           "COLLATION",  "CONCURRENTLY", "CURRENT_CATALOG",
      "CURRENT_ROLE", "CURRENT_SCHEMA", "DEFERRABLE", "DO",           "FALSE",
      "FREEZE",       "GLOB",           "ILIKE",      "INITIALLY",    "ISNULL",
      "LATERAL",      "LEADING",        "LIMIT",      "LOCALTIME",    "LOCALTIMESTAMP",
      "NOTHING",      "NOTNULL",        "OFFSET",     "ONLY",         "OVERLAPS",
      "PLACING",      "REGEXP",         "RETURNING",  "SIMILAR",      "SYMMETRIC",
      "TRAILING",     "TRUE",           "VARIADIC",   "VERBOSE",      "WINDOW"};
  return words.contains(upper);
}

// Only bare words that clash with a reserved word are quoted; other tokens come back as their
// text.
QString targetName(const Token& t, Dialect dialect) {
  if (t.kind == Token::Kind::Word && targetReserved(t.upper)) return quoteIdent(t.text, dialect);
  return t.text;
}

namespace rewriter {

const QSet<QString>& clauseWords() {
  static const QSet<QString> words = {
      "WHERE",  "LEFT",    "RIGHT", "INNER",  "OUTER",   "FULL",   "CROSS",     "JOIN",
      "ON",     "ORDER",   "GROUP", "HAVING", "UNION",   "EXCEPT", "INTERSECT", "SET",
      "VALUES", "SELECT",  "FROM",  "AS",     "WITH",    "OPTION", "INTO",      "AND",
      "OR",     "NATURAL", "USING", "FOR",    "DEFAULT", "OUTPUT"};
  return words;
}

bool isTypeWord(const QString& upper) {
  static const QSet<QString> words = {
      "DECIMAL", "NUMERIC",   "DEC",  "VARCHAR",   "NVARCHAR", "CHAR",          "NCHAR",
      "FLOAT",   "DATETIME2", "TIME", "VARBINARY", "BINARY",   "DATETIMEOFFSET"};
  return words.contains(upper);
}

// Covers both the one-character and the two-character comparison operators the tokenizer emits as
// Op tokens.
bool isCompareOp(const Token& t) {
  if (t.kind != Kind::Op) return false;
  return t.text == u"=" || t.text == u"<>" || t.text == u"!=" || t.text == u"<" || t.text == u">" ||
         t.text == u"<=" || t.text == u">=" || t.text == u"!<" || t.text == u"!>";
}

bool isNameToken(const Token& t) {
  return t.kind == Kind::Word || t.kind == Kind::QuotedIdent || t.kind == Kind::TempName;
}

// A storing slot carries the column's precision, scale or length. A comparing slot keeps a decimal
// as Float and a text length of 0. An Unknown type leaves the default Slot.
Slot slotFor(const SqlType& t, bool storing) {
  Slot s;
  switch (t.kind) {
    case SqlType::Kind::Decimal:
      if (storing) {
        s.conv = Slot::Conv::Decimal;
        s.precision = t.precision;
        s.scale = t.scale;
      } else {
        // Compared, not stored: the literal keeps its own value.
        s.conv = Slot::Conv::Float;
      }
      break;
    case SqlType::Kind::DateTime:
    case SqlType::Kind::Date:
      s.conv = Slot::Conv::DateTime;
      break;
    case SqlType::Kind::Varchar:
      s.conv = Slot::Conv::Text;
      s.length = storing ? t.length : 0;
      break;
    case SqlType::Kind::Integer:
      s.conv = Slot::Conv::Integer;
      break;
    case SqlType::Kind::Float:
      s.conv = Slot::Conv::Float;
      break;
    case SqlType::Kind::Unknown:
      break;
  }
  return s;
}

Builder::Builder(const std::vector<Token>& tokens, Dialect dialect, SchemaLookup& schema)
    : tk_(tokens), dialect_(dialect), schema_(schema), plan_(std::make_shared<Plan>()) {
  // Each literal token maps to its position among the literals, and every other token maps to -1.
  // For "x = 5 and y = 'a'", 5 gets 0 and 'a' gets 1, the same order literalsOf gives.
  litOrdinal_.assign(tk_.size(), -1);
  int n = 0;
  for (size_t i = 0; i < tk_.size(); ++i)
    if (tk_[i].isLiteral()) litOrdinal_[i] = n++;
}

// Token i lies inside CAST( ... ): its AS names a type, not a label.
bool Builder::insideCast(int i) const {
  // Walks backwards counting parentheses. The first "(" left unmatched encloses token i, and the
  // word before it decides.
  int depth = 0;
  for (int k = i - 1; k >= 0; --k) {
    if (at(k).isOp(")")) ++depth;
    if (at(k).isOp("(") && --depth < 0)
      return at(k - 1).isWord("CAST") || at(k - 1).isWord("TRY_CAST");
  }
  return false;
}

// `open` is expected at a "("; an unbalanced list raises the syntax error below.
int Builder::matchParen(int open) const {
  int depth = 0;
  for (int i = open; i < size(); ++i) {
    if (at(i).isOp("(")) ++depth;
    if (at(i).isOp(")") && --depth == 0) return i;
  }
  fail(QStringLiteral("Incorrect syntax near '%1'.").arg(at(open).text));
}

// End (exclusive) of the select starting at `from` at this depth.
int Builder::selectEnd(int from, int to) const {
  // Stops at a ")" that closes an enclosing parenthesis, or at a set operator outside parentheses.
  int depth = 0;
  for (int i = from; i < to; ++i) {
    const Token& t = at(i);
    if (t.isOp("(")) ++depth;
    if (t.isOp(")")) {
      if (depth == 0) return i;
      --depth;
    }
    if (depth == 0 && (t.isWord("UNION") || t.isWord("EXCEPT") || t.isWord("INTERSECT"))) return i;
  }
  return to;
}

// Splits [from,to) on commas at depth 0.
std::vector<std::pair<int, int>> Builder::splitCommas(int from, int to) const {
  // For "a, f(b, c), d" the parts are a, f(b, c) and d. A trailing comma adds no empty part.
  std::vector<std::pair<int, int>> parts;
  int depth = 0;
  int start = from;
  for (int i = from; i < to; ++i) {
    if (at(i).isOp("(")) ++depth;
    if (at(i).isOp(")")) --depth;
    if (depth == 0 && at(i).isOp(",")) {
      parts.emplace_back(start, i);
      start = i + 1;
    }
  }
  if (start < to) parts.emplace_back(start, to);
  return parts;
}

std::shared_ptr<Plan> Builder::build() {
  if (tk_.empty()) {
    plan_->kind = Plan::Kind::Empty;
    return plan_;
  }
  const Token& first = at(0);
  // BEGIN counts as a transaction start only when alone or followed by TRAN, TRANSACTION or WORK;
  // other BEGIN forms fall through.
  const bool tranWord = at(1).isWord("TRAN") || at(1).isWord("TRANSACTION") || at(1).isWord("WORK");
  if (first.isWord("BEGIN") && (tranWord || size() == 1)) {
    plan_->kind = Plan::Kind::Begin;
    return plan_;
  }
  if (first.isWord("COMMIT")) {
    plan_->kind = Plan::Kind::Commit;
    return plan_;
  }
  if (first.isWord("ROLLBACK")) {
    plan_->kind = Plan::Kind::Rollback;
    return plan_;
  }
  // Runs before every DDL and DML branch below, so each of them sees the tables.
  collectTables();
  if (first.isWord("CREATE") && at(1).isWord("TABLE")) {
    buildCreateTable();
    return plan_;
  }
  if (first.isWord("ALTER") && at(1).isWord("TABLE")) {
    buildAlter();
    return plan_;
  }
  // CREATE TABLE and ALTER TABLE are tested first, so only the other CREATE and ALTER forms reach
  // this branch.
  if (first.isWord("CREATE") || first.isWord("DROP") || first.isWord("ALTER") ||
      first.isWord("TRUNCATE") || first.isWord("COMMENT")) {
    buildOtherDdl();
    return plan_;
  }
  // INSERT and UPDATE analysis, then comparison analysis, all finish before any text is emitted.
  if (first.isWord("INSERT")) analyzeInsert();
  if (first.isWord("UPDATE")) analyzeUpdate();
  analyzeComparisons();
  const bool query = first.isWord("SELECT") || first.isWord("WITH");
  // Select labels are collected only for PostgreSQL queries.
  if (pg() && query) collectLabels();
  // An administrator's checks (pragma integrity_check, show, explain) answer with rows too.
  plan_->returnsRows = query || first.isWord("PRAGMA") || first.isWord("SHOW") ||
                       first.isWord("EXPLAIN") || first.isWord("VALUES");
  // "DELETE t WHERE ..." is written as "DELETE FROM t WHERE ...". This path returns before
  // finishCopy.
  if (first.isWord("DELETE") && !at(1).isWord("FROM")) {
    out(first.text);
    out(QStringLiteral("FROM"));
    emitRange(1, size());
    return plan_;
  }
  emitRange(0, size());
  finishCopy();
  return plan_;
}

// The slots of the values an INSERT noted for COPY; a value that did not become a parameter
// (written into the text) means the rows cannot go that way.
void Builder::finishCopy() {
  // An empty copyTable means the INSERT noted nothing for COPY.
  if (plan_->copyTable.isEmpty()) return;
  std::vector<int> slots;
  for (const int token : copyValues_) {
    if (token < 0) {
      // A negative entry in copyValues_ passes through as slot -1.
      slots.push_back(-1);
      continue;
    }
    // Looks for the slot that took this literal's ordinal as a parameter.
    const int ordinal = litOrdinal_[static_cast<size_t>(token)];
    const auto& list = plan_->slotList;
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const Slot& s) { return s.literal == ordinal && s.param; });
    if (it == list.end()) {
      // A single value missing a parameter slot cancels COPY for the whole statement; copySlots
      // stays as it was.
      plan_->copyTable.clear();
      plan_->copyColumns.clear();
      return;
    }
    slots.push_back(static_cast<int>(it - list.begin()));
  }
  plan_->copySlots = std::move(slots);
}

}  // namespace rewriter

// Each call builds with a fresh Builder and returns only its plan.
std::shared_ptr<Plan> buildPlan(const std::vector<Token>& tokens, Dialect dialect,
                                SchemaLookup& schema) {
  rewriter::Builder b(tokens, dialect, schema);
  return b.build();
}

}  // namespace talvo::db
