/*
 * Rewrites one tokenized SQL Server statement into a Plan for SQLite or PostgreSQL.
 * splitStatements cuts the token list at top-level semicolons, and buildPlan runs a Builder on one
 * statement. The Builder first analyses the statement: its tables and aliases, and the column each
 * literal is stored into or compared with. It then emits text pieces and literal slots,
 * translating functions, names and types as it goes. A Plan holds no literal values: renderPlan
 * converts each slot's literal through convertLiteral and either writes it inline or binds it as a
 * parameter. So statements with the same planKey can share a cacheable plan.
 */
#include "core/db/sql_rewriter.h"

#include <QHash>
#include <QSet>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/db/database.h"

namespace talvo::db {

using Kind = Token::Kind;

// Column names match without regard to case, and the first match in declaration order wins. Null
// means the table has no such column.
const ColumnDef* TableInfo::find(const QString& column) const {
  for (const ColumnDef& c : columns)
    if (c.name.compare(column, Qt::CaseInsensitive) == 0) return &c;
  return nullptr;
}

// depth keeps a ; inside parentheses from splitting. The semicolons themselves are not kept, and
// empty statements such as the gap in ;; are dropped.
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

// Numbers and strings add only a marker for their kind, so SELECT 1 and SELECT 2 give the same
// key. Quoted names keep double quotes, so a bracketed [a b] cannot collide with the words a b.
// Words keep their written case, and each token is followed by a space.
QString planKey(const std::vector<Token>& tokens) {
  QString key;
  key.reserve(static_cast<qsizetype>(tokens.size() * 6));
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

// Pointers into tokens, in order. A Slot's literal ordinal indexes this list, so the list must
// come from the same token vector the plan was built from.
std::vector<const Token*> literalsOf(const std::vector<Token>& tokens) {
  std::vector<const Token*> out;
  for (const Token& t : tokens)
    if (t.isLiteral()) out.push_back(&t);
  return out;
}

// Only ASCII A-Z are lowered; every other character is left as written.
QString foldName(const QString& name) {
  QString n = name;
  for (QChar& c : n)
    if (c.unicode() >= u'A' && c.unicode() <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
  return n;
}

// On PostgreSQL the name is folded before quoting, so a bracketed [Name] meets the same object as
// an unquoted Name. Embedded double quotes are doubled: a"b gives "a""b".
QString quoteIdent(const QString& name, Dialect dialect) {
  QString n = dialect == Dialect::Postgres ? foldName(name) : name;
  n.replace(u'"', QLatin1String("\"\""));
  return u'"' + n + u'"';
}

// Plain words pass unchanged; bracketed and temp names become quoted identifiers for the dialect.
QString targetTableName(const Token& t, Dialect dialect) {
  if (t.kind == Kind::TempName || t.kind == Kind::QuotedIdent) return quoteIdent(t.text, dialect);
  return t.text;
}

// Maps a parsed type to the target's declaration, and an Unknown type keeps its written text.
// decimal(18,4) becomes numeric(18,4) on PostgreSQL and stays decimal(18,4) on SQLite. varchar(50)
// gets COLLATE NOCASE on SQLite only, so text comparisons there ignore case.
QString targetType(const SqlType& t, const QString& written, Dialect dialect) {
  const bool pg = dialect == Dialect::Postgres;
  switch (t.kind) {
    case SqlType::Kind::Decimal:
      return QStringLiteral("%1(%2,%3)")
          .arg(pg ? QStringLiteral("numeric") : QStringLiteral("decimal"))
          .arg(t.precision)
          .arg(t.scale);
    case SqlType::Kind::Varchar: {
      const QString base = t.length > 0 ? QStringLiteral("varchar(%1)").arg(t.length)
                                        : (pg ? QStringLiteral("text") : QStringLiteral("varchar"));
      return pg ? base : base + QLatin1String(" COLLATE NOCASE");
    }
    case SqlType::Kind::DateTime:
      return pg ? QStringLiteral("timestamp(3)") : QStringLiteral("datetime");
    case SqlType::Kind::Date:
      return QStringLiteral("date");
    // The Integer kind covers several written types. On PostgreSQL, tinyint and bit become
    // smallint, bigint stays bigint and all others become integer; SQLite takes integer for all of
    // them.
    case SqlType::Kind::Integer: {
      const QString w = written.toLower();
      if (pg && w.startsWith(u"tinyint")) return QStringLiteral("smallint");
      if (pg && w.startsWith(u"bit")) return QStringLiteral("smallint");
      return pg ? (w.startsWith(u"bigint") ? QStringLiteral("bigint") : QStringLiteral("integer"))
                : QStringLiteral("integer");
    }
    case SqlType::Kind::Float:
      return pg ? QStringLiteral("double precision") : QStringLiteral("float");
    case SqlType::Kind::Unknown:
      break;
  }
  return written;
}

namespace {

// Words that end a table reference or a select item, so they are never read as an alias.
const QSet<QString>& clauseWords() {
  static const QSet<QString> words = {
      "WHERE",  "LEFT",   "RIGHT",   "INNER",  "OUTER",  "FULL",   "CROSS",     "JOIN",
      "ON",     "ORDER",  "GROUP",   "HAVING", "UNION",  "EXCEPT", "INTERSECT", "SET",
      "VALUES", "SELECT", "FROM",    "LIMIT",  "AS",     "WITH",   "OPTION",    "INTO",
      "AND",    "OR",     "NATURAL", "USING",  "OFFSET", "FOR",    "DEFAULT",   "OUTPUT"};
  return words;
}

// Type names whose sizes in parentheses must stay in the text rather than become slots.
bool isTypeWord(const QString& upper) {
  static const QSet<QString> words = {
      "DECIMAL", "NUMERIC",   "DEC",  "VARCHAR",   "NVARCHAR", "CHAR",          "NCHAR",
      "FLOAT",   "DATETIME2", "TIME", "VARBINARY", "BINARY",   "DATETIMEOFFSET"};
  return words.contains(upper);
}

bool isCompareOp(const Token& t) {
  if (t.kind != Kind::Op) return false;
  return t.text == u"=" || t.text == u"<>" || t.text == u"!=" || t.text == u"<" || t.text == u">" ||
         t.text == u"<=" || t.text == u">=" || t.text == u"!<" || t.text == u"!>";
}

bool isNameToken(const Token& t) {
  return t.kind == Kind::Word || t.kind == Kind::QuotedIdent || t.kind == Kind::TempName;
}

[[noreturn]] void fail(const QString& msg) { throw DbError({msg}); }

// Gives the conversion a literal gets from its column's type. With storing true the value is
// written into the column, so length and decimal precision and scale apply. With storing false the
// value is compared with the column: a decimal compares as a float and text has no length limit.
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

class Builder {
 public:
  Builder(const std::vector<Token>& tokens, Dialect dialect, SchemaLookup& schema)
      : tk_(tokens), dialect_(dialect), schema_(schema), plan_(std::make_shared<Plan>()) {
    // litOrdinal_ maps each token index to its position among the statement's literals, and other
    // tokens to -1. Slots carry this ordinal so renderPlan can find the literal in literalsOf.
    litOrdinal_.assign(tk_.size(), -1);
    int n = 0;
    for (size_t i = 0; i < tk_.size(); ++i)
      if (tk_[i].isLiteral()) litOrdinal_[i] = n++;
  }

  std::shared_ptr<Plan> build();

 private:
  // Out-of-range indexes return an empty default token, so checks such as at(i - 2).isWord(...)
  // can look past either end of the statement.
  const Token& at(int i) const {
    static const Token none;
    return i >= 0 && i < size() ? tk_[static_cast<size_t>(i)] : none;
  }
  int size() const { return static_cast<int>(tk_.size()); }
  bool pg() const { return dialect_ == Dialect::Postgres; }

  // Output.
  void out(const QString& s) {
    // Text is appended to the last Text piece; a new Text piece is started after a slot.
    if (plan_->pieces.empty() || plan_->pieces.back().kind != Piece::Kind::Text)
      plan_->pieces.push_back(Piece{});
    QString& text = plan_->pieces.back().text;
    if (!text.isEmpty() && !s.isEmpty()) {
      const QChar last = text.back();
      const QChar first = s.front();
      // A space goes between two texts except after ( or . and before ), a comma, . or a ( that
      // follows a name. So COALESCE then ( gives COALESCE(, and a , b gives a, b.
      const bool glue = last == u'(' || last == u'.' || first == u')' || first == u',' ||
                        first == u'.' || (first == u'(' && last.isLetterOrNumber());
      if (!glue && last != u' ') text += u' ';
    } else if (text.isEmpty() && !s.isEmpty() && plan_->pieces.size() > 1 && s.front() != u')' &&
               s.front() != u',') {
      text += u' ';
    }
    text += s;
  }
  // Keeps a value written after a word from running into it ("LIMIT" "10").
  void spaceBeforeValue() {
    // After a slot or TranCount piece, a piece holding a single space is added. With no pieces at
    // all, nothing is needed.
    if (plan_->pieces.empty() || plan_->pieces.back().kind != Piece::Kind::Text) {
      if (!plan_->pieces.empty())
        plan_->pieces.push_back(Piece{Piece::Kind::Text, QStringLiteral(" "), -1});
      return;
    }
    QString& text = plan_->pieces.back().text;
    if (!text.isEmpty() && text.back() != u' ' && text.back() != u'(') text += u' ';
  }
  void outSlot(int tokenIndex);

  // Token i lies inside CAST( ... ): its AS names a type, not a label.
  bool insideCast(int i) const {
    // Walks back counting ) against (: the first ( that is not closed before i is the one that
    // encloses i.
    int depth = 0;
    for (int k = i - 1; k >= 0; --k) {
      if (at(k).isOp(")")) ++depth;
      if (at(k).isOp("(") && --depth < 0)
        return at(k - 1).isWord("CAST") || at(k - 1).isWord("TRY_CAST");
    }
    return false;
  }
  // Returns the index of the ) that closes the ( at open. An unbalanced statement throws a syntax
  // error naming that (.
  int matchParen(int open) const {
    int depth = 0;
    for (int i = open; i < size(); ++i) {
      if (at(i).isOp("(")) ++depth;
      if (at(i).isOp(")") && --depth == 0) return i;
    }
    fail(QStringLiteral("Incorrect syntax near '%1'.").arg(at(open).text));
  }
  // End (exclusive) of the select starting at `from` at this depth.
  int selectEnd(int from, int to) const {
    int depth = 0;
    for (int i = from; i < to; ++i) {
      const Token& t = at(i);
      if (t.isOp("(")) ++depth;
      if (t.isOp(")")) {
        // A ) at depth 0 closes the subquery the select sits in.
        if (depth == 0) return i;
        --depth;
      }
      if (depth == 0 && (t.isWord("UNION") || t.isWord("EXCEPT") || t.isWord("INTERSECT")))
        return i;
    }
    return to;
  }
  // Splits [from,to) on commas at depth 0.
  std::vector<std::pair<int, int>> splitCommas(int from, int to) const {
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
    // A trailing comma leaves no empty last part, and an empty range gives no parts at all.
    if (start < to) parts.emplace_back(start, to);
    return parts;
  }

  // Analysis.
  void collectTables();
  int readTableRef(int i);  // returns index after the reference and its alias
  const ColumnDef* resolve(int nameIndex);
  const ColumnDef* resolveRefEndingAt(int j);
  void analyzeInsert();
  void analyzeUpdate();
  void insertSelect(int from, const std::vector<const ColumnDef*>& cols);
  void analyzeComparisons();
  void specStoring(int from, int to, const ColumnDef* col);
  void collectLabels();
  void selectListLabels(int select);

  // Emission.
  void emitRange(int from, int to);
  int emitWord(int i, int to);
  void emitOrderBy(int from, int to);
  void emitColumnDef(int from, int to);
  void buildCreateTable();
  void buildAlter();

  const std::vector<Token>& tk_;
  Dialect dialect_;
  SchemaLookup& schema_;
  // Filled in place by the emit methods and returned by build.
  std::shared_ptr<Plan> plan_;
  std::vector<int> litOrdinal_;
  QHash<QString, QString> aliases_;  // lower alias or name -> table name as written
  QStringList tables_;
  QHash<int, Slot> spec_;                  // literal token -> conversion decided by context
  QSet<int> inline_;                       // literal tokens written into the text
  QHash<int, std::pair<int, Slot>> wrap_;  // expression start -> (end, conversion)
  QSet<int> pgParams_;                     // literal tokens PostgreSQL may take as parameters
  // Set only around the specStoring calls for VALUES items and SET values; it lets PostgreSQL bind
  // those literals as parameters.
  bool valuesContext_ = false;
  // True while a select list is being emitted; AS labels there are quoted on PostgreSQL.
  bool selectList_ = false;
  // Set for DDL, where outSlot makes every slot inline, so DDL text takes no parameters.
  bool inDdl_ = false;
};

// Every literal becomes a slot that carries the conversion chosen by its context. The slot is a
// parameter unless the statement is DDL or the literal must stay in the text (ORDER BY and GROUP
// BY ordinals, type sizes). On PostgreSQL only the literals that specStoring put in pgParams_ are
// parameters; renderPlan writes all others inline.
void Builder::outSlot(int i) {
  spaceBeforeValue();
  Slot s = spec_.value(i, Slot{});
  s.literal = litOrdinal_[static_cast<size_t>(i)];
  s.param = !inDdl_ && !inline_.contains(i) && (!pg() || pgParams_.contains(i));
  plan_->slotList.push_back(s);
  Piece p;
  p.kind = Piece::Kind::Slot;
  p.slot = static_cast<int>(plan_->slotList.size()) - 1;
  plan_->pieces.push_back(p);
}

// Records a table name and its alias for column resolution. Only the last part of a dotted name is
// kept, except sys.X, which keeps its prefix. FROM dbo.Orders AS o maps both orders and o to
// Orders.
int Builder::readTableRef(int i) {
  const Token& t = at(i);
  if (t.isOp("(")) return matchParen(i) + 1;  // derived table: aliases below still count
  if (!isNameToken(t)) return i;
  QString name = t.kind == Kind::Word ? t.text : t.text;
  int j = i + 1;
  while (at(j).isOp(".") && isNameToken(at(j + 1))) {
    if (t.kind == Kind::Word && t.upper == u"SYS")
      name = QStringLiteral("sys.") + at(j + 1).text;
    else
      name = at(j + 1).text;
    j += 2;
  }
  tables_.push_back(name);
  aliases_.insert(name.toLower(), name);
  if (at(j).isWord("AS")) ++j;
  // A following word is an alias unless it is a clause word, so FROM T WHERE ... records no alias.
  if ((at(j).kind == Kind::Word && !clauseWords().contains(at(j).upper)) ||
      at(j).kind == Kind::QuotedIdent) {
    aliases_.insert(at(j).text.toLower(), name);
    ++j;
  }
  return j;
}

// Only FROM lists continue after commas (FROM a, b). DELETE T without FROM names its table
// directly.
void Builder::collectTables() {
  for (int i = 0; i < size(); ++i) {
    const Token& t = at(i);
    if (t.kind != Kind::Word) continue;
    if (t.upper == u"FROM" || t.upper == u"JOIN" || t.upper == u"INTO" || t.upper == u"UPDATE") {
      int j = readTableRef(i + 1);
      while (t.upper == u"FROM" && at(j).isOp(",")) j = readTableRef(j + 1);
    } else if (t.upper == u"DELETE" && !at(i + 1).isWord("FROM")) {
      readTableRef(i + 1);
    }
  }
}

// A qualified a.col resolves through the alias map. An unqualified name takes the first listed
// table whose schema has the column. The result is null when nothing matches or schema_ does not
// know the table.
const ColumnDef* Builder::resolve(int nameIndex) {
  const Token& col = at(nameIndex);
  if (!isNameToken(col)) return nullptr;
  if (at(nameIndex - 1).isOp(".")) {
    const auto it = aliases_.constFind(at(nameIndex - 2).text.toLower());
    if (it == aliases_.constEnd()) return nullptr;
    const TableInfo* info = schema_.table(*it);
    return info ? info->find(col.text) : nullptr;
  }
  for (const QString& table : tables_) {
    const TableInfo* info = schema_.table(table);
    if (!info) continue;
    if (const ColumnDef* c = info->find(col.text)) return c;
  }
  return nullptr;
}

// Temp names and clause words never resolve to columns.
const ColumnDef* Builder::resolveRefEndingAt(int j) {
  if (j < 0 || !isNameToken(at(j)) || at(j).kind == Kind::TempName) return nullptr;
  if (at(j).kind == Kind::Word && clauseWords().contains(at(j).upper)) return nullptr;
  return resolve(j);
}

// A value going into a column: a literal (with an optional sign) is converted at its slot;
// anything else is wrapped by a function that rounds (SQLite only: PostgreSQL does it).
void Builder::specStoring(int from, int to, const ColumnDef* col) {
  if (!col || from >= to) return;
  // A signed number such as -5 counts as one literal; the sign stays in the text and only the
  // digits reach the slot.
  int lit = from;
  if (to - from == 2 && (at(from).isOp("-") || at(from).isOp("+")) &&
      at(from + 1).kind == Kind::Number)
    lit = from + 1;
  if (lit == to - 1 && at(lit).isLiteral()) {
    Slot s = slotFor(col->type, true);
    // A signed literal keeps its conversion only for a decimal column; for any other kind it stays
    // a plain number.
    if (lit != from && s.conv != Slot::Conv::Decimal) return;
    spec_.insert(lit, s);
    // PostgreSQL: a VALUES or SET value whose text its column type reads as is can be a
    // parameter of a prepared statement (the column gives the parameter its type).
    if (pg() && valuesContext_ && lit == from &&
        (s.conv == Slot::Conv::Decimal || s.conv == Slot::Conv::DateTime ||
         s.conv == Slot::Conv::Text || s.conv == Slot::Conv::Float))
      pgParams_.insert(lit);
    return;
  }
  // Expressions are left as they are on PostgreSQL, and a NULL value needs no wrapping on SQLite.
  if (pg()) return;
  if (to - from == 1 && at(from).isWord("NULL")) return;
  const Slot s = slotFor(col->type, true);
  // Only decimal and date columns are wrapped. For example, price * 2 stored into decimal(10,2) is
  // emitted as talvo_dec(price * 2,10,2).
  if (s.conv == Slot::Conv::Decimal || s.conv == Slot::Conv::DateTime) wrap_.insert(from, {to, s});
}

// Finds the target table after INTO, then pairs each value of each VALUES row with its column. The
// columns are the ones listed, or every column of the table in order when none are listed.
void Builder::analyzeInsert() {
  int i = 0;
  while (i < size() && !at(i).isWord("INTO")) ++i;
  if (i >= size()) return;
  const int nameAt = i + 1;
  int j = nameAt + 1;
  while (at(j).isOp(".")) j += 2;
  const QString table = aliases_.value(at(j - 1).text.toLower(), at(j - 1).text);
  const TableInfo* info = schema_.table(table);
  if (!info) return;
  std::vector<const ColumnDef*> cols;
  if (at(j).isOp("(")) {
    const int close = matchParen(j);
    for (auto [a, b] : splitCommas(j + 1, close))
      cols.push_back(b - a == 1 ? info->find(at(a).text) : nullptr);
    j = close + 1;
  } else {
    for (const ColumnDef& c : info->columns) cols.push_back(&c);
  }
  // Anything other than VALUES after the column list is taken as INSERT ... SELECT.
  if (!at(j).isWord("VALUES")) {
    insertSelect(j, cols);
    return;
  }
  ++j;
  while (at(j).isOp("(")) {
    const int close = matchParen(j);
    size_t k = 0;
    for (auto [a, b] : splitCommas(j + 1, close)) {
      valuesContext_ = true;
      // Values beyond the number of columns are left as they are.
      if (k < cols.size()) specStoring(a, b, cols[k]);
      valuesContext_ = false;
      ++k;
    }
    j = close + 1;
    if (!at(j).isOp(",")) break;
    ++j;
  }
}

// INSERT ... SELECT: each item of the outer select lists (UNION branches too) goes into its
// column as a value written in VALUES would.
void Builder::insertSelect(int from, const std::vector<const ColumnDef*>& cols) {
  int depth = 0;
  for (int i = from; i < size(); ++i) {
    if (at(i).isOp("(")) ++depth;
    if (at(i).isOp(")")) --depth;
    if (depth != 0 || !at(i).isWord("SELECT")) continue;
    int j = i + 1;
    if (at(j).isWord("DISTINCT") || at(j).isWord("ALL")) ++j;
    // TOP n or TOP (expr) is skipped, since its value goes into no column.
    if (at(j).isWord("TOP")) j = at(j + 1).isOp("(") ? matchParen(j + 1) + 1 : j + 2;
    int end = j;
    // The select list ends at a ) that closes an enclosing parenthesis, or at a clause word at
    // depth 0 such as FROM or UNION. AS, AND and OR do not end it, since they occur inside items.
    for (int d = 0; end < size(); ++end) {
      const Token& t = at(end);
      if (t.isOp("(")) ++d;
      if (t.isOp(")") && --d < 0) break;
      if (d == 0 && t.kind == Kind::Word && clauseWords().contains(t.upper) && !t.isWord("AS") &&
          !t.isWord("AND") && !t.isWord("OR"))
        break;
    }
    size_t k = 0;
    for (auto [a, b] : splitCommas(j, end)) {
      const ColumnDef* col = k < cols.size() ? cols[k] : nullptr;
      ++k;
      // * fills an unknown number of columns, so it only advances k.
      if (at(b - 1).isOp("*")) continue;
      // The label is no part of the value.
      if (b - a >= 3 && at(b - 2).isWord("AS"))
        b -= 2;
      else if (b - a >= 2 && isNameToken(at(b - 1)) && !at(b - 2).isOp(".") &&
               (isNameToken(at(b - 2)) || at(b - 2).isLiteral() || at(b - 2).isOp(")")) &&
               !at(b - 1).isWord("END"))
        b -= 1;
      specStoring(a, b, col);
    }
    // Continues after the list, so the SELECT of a UNION branch is found by the same loop.
    i = end - 1;
  }
}

// Each SET item a = value stores its value into column a, resolved among the statement's tables.
// The SET list ends at WHERE or FROM at depth 0, and items without = are skipped.
void Builder::analyzeUpdate() {
  int i = 0;
  while (i < size() && !at(i).isWord("SET")) ++i;
  if (i >= size()) return;
  int end = i + 1;
  int depth = 0;
  for (; end < size(); ++end) {
    if (at(end).isOp("(")) ++depth;
    if (at(end).isOp(")")) --depth;
    if (depth == 0 && (at(end).isWord("WHERE") || at(end).isWord("FROM"))) break;
  }
  for (auto [a, b] : splitCommas(i + 1, end)) {
    int eq = a;
    while (eq < b && !at(eq).isOp("=")) ++eq;
    if (eq >= b) continue;
    valuesContext_ = true;
    specStoring(eq + 1, b, resolve(eq - 1));
    valuesContext_ = false;
  }
}

// Handles each literal that has no storing conversion yet. It finds the column the literal is
// compared with: col = 5, 5 = col, col BETWEEN 1 AND 9, or col IN (1, 2, 3). The literal then gets
// that column's compare conversion.
void Builder::analyzeComparisons() {
  for (int i = 0; i < size(); ++i) {
    if (!at(i).isLiteral() || spec_.contains(i)) continue;
    const ColumnDef* col = nullptr;
    if (isCompareOp(at(i - 1))) {
      col = resolveRefEndingAt(i - 2);
    } else if (isCompareOp(at(i + 1))) {
      int j = i + 2;
      while (at(j + 1).isOp(".")) j += 2;
      col = resolveRefEndingAt(j);
    } else if (at(i - 1).isWord("BETWEEN")) {
      col = resolveRefEndingAt(i - 2);
    } else if (at(i - 1).isWord("AND") && at(i - 3).isWord("BETWEEN")) {
      col = resolveRefEndingAt(i - 4);
    } else {
      // IN ( lit, lit, ... )
      int j = i - 1;
      while (at(j).isOp(",") && at(j - 1).isLiteral()) j -= 2;
      if (at(j).isOp("(") && at(j - 1).isWord("IN")) col = resolveRefEndingAt(j - 2);
    }
    if (col) spec_.insert(i, slotFor(col->type, false));
  }
}

// The aliases of the items of the select list starting after token `select`.
void Builder::selectListLabels(int select) {
  int j = select + 1;
  if (at(j).isWord("DISTINCT") || at(j).isWord("ALL")) ++j;
  if (at(j).isWord("TOP")) j = at(j + 1).isOp("(") ? matchParen(j + 1) + 1 : j + 2;
  int end = j;
  int depth = 0;
  for (; end < size(); ++end) {
    const Token& t = at(end);
    if (t.isOp("(")) ++depth;
    if (t.isOp(")") && --depth < 0) break;
    if (depth == 0 && (t.isOp(";") || (t.kind == Kind::Word && clauseWords().contains(t.upper) &&
                                       !t.isWord("AS") && !t.isWord("AND") && !t.isWord("OR"))))
      break;
  }
  for (auto [a, b] : splitCommas(j, end)) {
    const Token& last = at(b - 1);
    // Only an item that ends in a name can carry an alias; CASE ... END and NULL end items but are
    // not labels.
    if (b - a < 1 || !(last.kind == Kind::Word || last.kind == Kind::QuotedIdent)) continue;
    if (last.kind == Kind::Word && (last.isWord("END") || last.isWord("NULL"))) continue;
    // Aliases only: a column reference is labelled with the column's name as created.
    const bool alias = b - a >= 2 && (at(b - 2).isWord("AS") || isNameToken(at(b - 2)) ||
                                      at(b - 2).isLiteral() || at(b - 2).isOp(")"));
    if (!alias) continue;
    const QString key = foldName(last.text);
    if (!plan_->labels.contains(key)) plan_->labels.insert(key, last.text);
  }
}

// PostgreSQL reports folded labels: aliases as the statement wrote them (outermost select lists
// first), else names as the tables were created, else aliases of nested select lists.
void Builder::collectLabels() {
  std::vector<int> nested;
  int depth = 0;
  for (int i = 0; i < size(); ++i) {
    if (at(i).isOp("(")) ++depth;
    if (at(i).isOp(")")) --depth;
    if (!at(i).isWord("SELECT")) continue;
    if (depth == 0)
      selectListLabels(i);
    else
      nested.push_back(i);
  }
  // Column labels are keyed by the column's name and map to its spelling at creation; keys already
  // set by aliases keep precedence.
  for (const QString& table : tables_) {
    const TableInfo* info = schema_.table(table);
    if (!info) continue;
    for (const ColumnDef& c : info->columns)
      if (c.created != c.name && !plan_->labels.contains(c.name))
        plan_->labels.insert(c.name, c.created);
  }
  // Nested select aliases go last, so they never override outer aliases or table columns.
  for (int i : nested) selectListLabels(i);
}

// Items are emitted one by one so that PostgreSQL can get an explicit NULLS clause: nulls come
// first in ascending and last in DESC order. A lone number stays inline as an ordinal.
void Builder::emitOrderBy(int from, int to) {
  for (auto [a, b] : splitCommas(from, to)) {
    if (a != from) out(QStringLiteral(","));
    if (b - a == 1 && at(a).kind == Kind::Number) inline_.insert(a);
    emitRange(a, b);
    if (pg())
      out(at(b - 1).isWord("DESC") ? QStringLiteral("NULLS LAST") : QStringLiteral("NULLS FIRST"));
  }
}

// Emits token i (a word) and what it governs; returns the next index.
int Builder::emitWord(int i, int to) {
  const Token& t = at(i);
  const QString& u = t.upper;
  // SELECT TOP n becomes LIMIT n after the select and everything that follows it. SELECT TOP 5 a
  // FROM t ORDER BY a emits SELECT a FROM t ORDER BY a LIMIT 5.
  if (u == u"SELECT") {
    out(t.text);
    int j = i + 1;
    if (at(j).isWord("DISTINCT") || at(j).isWord("ALL")) out(at(j++).text);
    int limitFrom = -1, limitTo = -1;
    if (at(j).isWord("TOP")) {
      if (at(j + 1).isOp("(")) {
        const int close = matchParen(j + 1);
        limitFrom = j + 2;
        limitTo = close;
        j = close + 1;
      } else {
        limitFrom = j + 1;
        limitTo = j + 2;
        j += 2;
      }
      // PERCENT has no LIMIT form, so the statement is refused.
      if (at(j).isWord("PERCENT")) fail(QStringLiteral("TOP ... PERCENT is not supported."));
    }
    const int end = selectEnd(j, to);
    // selectList_ is saved and restored, so a nested SELECT does not leave it set for the outer
    // statement.
    const bool saved = selectList_;
    selectList_ = true;
    emitRange(j, end);
    selectList_ = saved;
    if (limitFrom >= 0) {
      out(QStringLiteral("LIMIT"));
      emitRange(limitFrom, limitTo);
    }
    return end;
  }
  // Leaving the select list ends the quoting of AS labels.
  if (u == u"FROM" || u == u"WHERE") selectList_ = false;
  if (u == u"ORDER" && at(i + 1).isWord("BY")) {
    out(t.text);
    out(at(i + 1).text);
    int end = i + 2;
    int depth = 0;
    // ORDER BY ends at a ) that closes an enclosing subquery, or at LIMIT, OFFSET, FOR or OPTION.
    for (; end < to; ++end) {
      if (at(end).isOp("(")) ++depth;
      if (at(end).isOp(")")) {
        if (depth == 0) break;
        --depth;
      }
      if (depth == 0 && (at(end).isWord("LIMIT") || at(end).isWord("OFFSET") ||
                         at(end).isWord("FOR") || at(end).isWord("OPTION")))
        break;
    }
    emitOrderBy(i + 2, end);
    return end;
  }
  // GROUP BY is not consumed here. It only marks lone-number items to stay inline, then falls
  // through to be emitted as plain words.
  if (u == u"GROUP" && at(i + 1).isWord("BY")) {
    int j = i + 2;
    // Ordinals stay numbers.
    for (auto [a, b] : splitCommas(j, to))
      if (b - a == 1 && at(a).kind == Kind::Number) inline_.insert(a);
  }
  // sys.tables, sys.columns, sys.types, sys.objects and dbo.sysobjects map to talvo_ names. Any
  // other dbo.X drops the prefix, and emission continues at X.
  if ((u == u"SYS" || u == u"DBO") && at(i + 1).isOp(".") && at(i + 2).kind == Kind::Word) {
    const QString& v = at(i + 2).upper;
    if (u == u"SYS" && (v == u"TABLES" || v == u"COLUMNS" || v == u"TYPES" || v == u"OBJECTS")) {
      out(QStringLiteral("talvo_sys_") + v.toLower());
      return i + 3;
    }
    if (u == u"DBO") {
      if (v == u"SYSOBJECTS") {
        out(QStringLiteral("talvo_sysobjects"));
        return i + 3;
      }
      return i + 2;  // dbo.X is X
    }
  }
  if (u == u"SYSOBJECTS") {
    out(QStringLiteral("talvo_sysobjects"));
    return i + 1;
  }
  if (at(i + 1).isOp("(")) {
    const int close = matchParen(i + 1);
    // DATEADD(part, n, date): the part may be written as a word or as a string, and each
    // abbreviation maps to one unit name. A date argument written as a single string converts as a
    // datetime.
    if (u == u"DATEADD") {
      const auto args = splitCommas(i + 2, close);
      if (args.size() != 3 || args[0].second - args[0].first != 1)
        fail(QStringLiteral("The dateadd function requires 3 argument(s)."));
      QString part = at(args[0].first).kind == Kind::String ? at(args[0].first).text.toLower()
                                                            : at(args[0].first).upper.toLower();
      static const QHash<QString, QString> parts = {{"yy", "year"},
                                                    {"yyyy", "year"},
                                                    {"year", "year"},
                                                    {"mm", "month"},
                                                    {"m", "month"},
                                                    {"month", "month"},
                                                    {"dd", "day"},
                                                    {"d", "day"},
                                                    {"day", "day"},
                                                    {"hh", "hour"},
                                                    {"hour", "hour"},
                                                    {"mi", "minute"},
                                                    {"n", "minute"},
                                                    {"minute", "minute"},
                                                    {"ss", "second"},
                                                    {"s", "second"},
                                                    {"second", "second"},
                                                    {"ms", "millisecond"},
                                                    {"millisecond", "millisecond"},
                                                    {"wk", "week"},
                                                    {"ww", "week"},
                                                    {"week", "week"},
                                                    {"qq", "quarter"},
                                                    {"q", "quarter"},
                                                    {"quarter", "quarter"},
                                                    {"dy", "day"},
                                                    {"y", "day"},
                                                    {"dw", "day"},
                                                    {"w", "day"}};
      const auto it = parts.constFind(part);
      if (it == parts.constEnd())
        fail(QStringLiteral("'%1' is not a recognized dateadd option.").arg(part));
      const int d = args[2].first;
      if (args[2].second - d == 1 && at(d).kind == Kind::String)
        spec_.insert(d, Slot{0, Slot::Conv::DateTime});
      // PostgreSQL gets interval arithmetic, with weeks as 7 days and quarters as 3 months.
      // DATEADD(wk, 2, d) gives (CAST(d AS timestamp(3)) + (2) * 7 * interval '1 day').
      if (pg()) {
        QString unit = *it;
        QString mult = QStringLiteral("1");
        if (unit == u"week") {
          unit = QStringLiteral("day");
          mult = QStringLiteral("7");
        }
        if (unit == u"quarter") {
          unit = QStringLiteral("month");
          mult = QStringLiteral("3");
        }
        out(QStringLiteral("(CAST("));
        emitRange(args[2].first, args[2].second);
        out(QStringLiteral("AS timestamp(3)) + ("));
        emitRange(args[1].first, args[1].second);
        out(QStringLiteral(") * %1 * interval '1 %2')").arg(mult, unit));
      } else {
        // SQLite calls talvo_dateadd with the unit name, the number and the date.
        out(QStringLiteral("talvo_dateadd('%1',").arg(*it));
        emitRange(args[1].first, args[1].second);
        out(QStringLiteral(","));
        emitRange(args[2].first, args[2].second);
        out(QStringLiteral(")"));
      }
      return close + 1;
    }
    if (u == u"GETDATE" || u == u"CURRENT_TIMESTAMP" || u == u"SYSDATETIME") {
      // The arguments between the parentheses are dropped along with the call.
      out(pg() ? QStringLiteral("CAST(LOCALTIMESTAMP AS timestamp(3))")
               : QStringLiteral("talvo_getdate()"));
      return close + 1;
    }
    if (u == u"ISNULL") {
      out(QStringLiteral("COALESCE("));
      emitRange(i + 2, close);
      out(QStringLiteral(")"));
      return close + 1;
    }
    if (u == u"LEN") {
      out(QStringLiteral("length("));
      emitRange(i + 2, close);
      out(QStringLiteral(")"));
      return close + 1;
    }
    if (isTypeWord(u)) {
      // Sizes of a type stay in the text.
      for (int k = i + 2; k < close; ++k)
        if (at(k).kind == Kind::Number) inline_.insert(k);
    }
  }
  // ILIKE matches without regard to case.
  if (u == u"LIKE" && pg()) {
    out(QStringLiteral("ILIKE"));
    return i + 1;
  }
  if (pg() && selectList_ && u == u"AS" && at(i + 1).kind == Kind::Word && !insideCast(i)) {
    // Folded like every other reference to it (ORDER BY, GROUP BY); quoted so that a keyword
    // can be a label. The written spelling comes back through the plan's labels.
    out(t.text);
    out(quoteIdent(at(i + 1).text, dialect_));
    return i + 2;
  }
  if (pg() && !clauseWords().contains(u)) {
    // A name compared with LIKE: SQL Server converts numbers to text for it.
    int j = i;
    while (at(j + 1).isOp(".") && isNameToken(at(j + 2))) j += 2;
    // NOT LIKE counts too. The dotted name is emitted inside the cast, and the LIKE that follows
    // then becomes ILIKE: a.b LIKE 'x%' gives CAST(a.b AS text) ILIKE 'x%'.
    const int like = at(j + 1).isWord("NOT") ? j + 2 : j + 1;
    if (at(like).isWord("LIKE") && !at(i - 1).isOp(".")) {
      out(QStringLiteral("CAST("));
      for (int k = i; k <= j; ++k)
        out(at(k).kind == Kind::Word || at(k).kind == Kind::Op ? at(k).text
                                                               : quoteIdent(at(k).text, dialect_));
      out(QStringLiteral("AS text)"));
      return j + 1;
    }
  }
  out(t.text);
  return i + 1;
}

// Emits the tokens in [from,to). Wraps set by specStoring are used once, words go through emitWord
// and literals become slots. Quoted and temp names are quoted again for the dialect, and !=
// becomes <>.
void Builder::emitRange(int from, int to) {
  int i = from;
  while (i < to) {
    const auto w = wrap_.constFind(i);
    if (w != wrap_.constEnd()) {
      const auto [end, slot] = *w;
      // Erased before the recursive call; otherwise the same start index would wrap again without
      // end.
      wrap_.erase(w);
      if (slot.conv == Slot::Conv::Decimal)
        out(QStringLiteral("talvo_dec("));
      else
        out(QStringLiteral("talvo_dt("));
      emitRange(i, end);
      if (slot.conv == Slot::Conv::Decimal)
        out(QStringLiteral(",%1,%2)").arg(slot.precision).arg(slot.scale));
      else
        out(QStringLiteral(")"));
      i = end;
      continue;
    }
    const Token& t = at(i);
    switch (t.kind) {
      case Kind::Word:
        i = emitWord(i, to);
        continue;
      case Kind::Number:
      case Kind::String:
        outSlot(i);
        break;
      case Kind::QuotedIdent:
      case Kind::TempName:
        out(quoteIdent(t.text, dialect_));
        break;
      case Kind::Variable:
        // @@TRANCOUNT becomes a piece filled in at render time, so a plan that contains it is not
        // cacheable. Any other variable is refused.
        if (t.upper == u"@@TRANCOUNT") {
          spaceBeforeValue();
          Piece p;
          p.kind = Piece::Kind::TranCount;
          plan_->pieces.push_back(p);
          plan_->cacheable = false;
        } else {
          fail(QStringLiteral("Must declare the scalar variable \"%1\".").arg(t.text));
        }
        break;
      case Kind::Op:
        // A subquery in parentheses is emitted as one unit, so selectList_ is back to its outer
        // value afterwards.
        if (t.text == u"(" && at(i + 1).isWord("SELECT")) {
          out(t.text);
          const int close = matchParen(i);
          const bool saved = selectList_;
          emitRange(i + 1, close);
          selectList_ = saved;
          out(QStringLiteral(")"));
          i = close + 1;
          continue;
        }
        out(t.text == u"!=" ? QStringLiteral("<>") : t.text);
        break;
    }
    ++i;
  }
}

void Builder::emitColumnDef(int from, int to) {
  // name type[(p[,s])] rest...
  const Token& name = at(from);
  out(name.kind == Kind::Word ? name.text : quoteIdent(name.text, dialect_));
  int j = from + 1;
  if (j >= to) return;
  // The type and its size, such as decimal(18,4), are joined back from tokens into one string for
  // parseDeclaredType.
  QString written = at(j).text;
  int k = j + 1;
  if (at(k).isOp("(")) {
    const int close = matchParen(k);
    for (int m = k; m <= close; ++m) written += at(m).text;
    k = close + 1;
  }
  const SqlType type = parseDeclaredType(written);
  out(targetType(type, written, dialect_));
  // Whatever follows the type, such as NULL or DEFAULT, is emitted as usual; the callers set
  // inDdl_, so literals here stay inline.
  emitRange(k, to);
}

// A #name becomes a TEMP table. Each column definition gets its type translated and its name added
// to columnNames, while constraint items pass through unchanged.
void Builder::buildCreateTable() {
  plan_->ddl = true;
  plan_->cacheable = false;
  inDdl_ = true;
  const Token& name = at(2);
  const bool temp = name.kind == Kind::TempName;
  out(temp ? QStringLiteral("CREATE TEMP TABLE") : QStringLiteral("CREATE TABLE"));
  int j = 2;
  // dbo.name skips the schema prefix.
  if (name.isWord("DBO") && at(3).isOp(".")) j = 4;
  plan_->createsTable = true;
  plan_->table = targetTableName(at(j), dialect_);
  plan_->tableName = at(j).text;
  out(plan_->table);
  ++j;
  // Without a column list, the rest of the statement is emitted as it stands.
  if (!at(j).isOp("(")) {
    emitRange(j, size());
    return;
  }
  const int close = matchParen(j);
  out(QStringLiteral("("));
  bool firstDef = true;
  for (auto [a, b] : splitCommas(j + 1, close)) {
    if (!firstDef) out(QStringLiteral(","));
    firstDef = false;
    const Token& h = at(a);
    if (h.isWord("PRIMARY") || h.isWord("CONSTRAINT") || h.isWord("UNIQUE") ||
        h.isWord("FOREIGN") || h.isWord("CHECK")) {
      emitRange(a, b);
    } else {
      plan_->columnNames << h.text;
      emitColumnDef(a, b);
    }
  }
  out(QStringLiteral(")"));
  emitRange(close + 1, size());
}

void Builder::buildAlter() {
  // ALTER TABLE name ...
  int j = 2;
  if (at(j).isWord("DBO") && at(j + 1).isOp(".")) j += 2;
  const Token& name = at(j);
  plan_->ddl = true;
  plan_->cacheable = false;
  inDdl_ = true;
  plan_->table = targetTableName(name, dialect_);
  plan_->tableName = name.text;
  ++j;
  // ADD of columns, not constraints. Each definition is rendered to finished text in columnDefs,
  // with its name in columnNames; afterwards the plan keeps no pieces or slots.
  if (at(j).isWord("ADD") && !at(j + 1).isWord("CONSTRAINT") && !at(j + 1).isWord("PRIMARY")) {
    ++j;
    if (at(j).isWord("COLUMN")) ++j;
    plan_->kind = Plan::Kind::AddColumns;
    for (auto [a, b] : splitCommas(j, size())) {
      int start = a;
      if (at(start).isWord("COLUMN")) ++start;
      plan_->columnNames << at(start).text;
      // Pieces are cleared for each column, so def holds only this column's text.
      plan_->pieces.clear();
      emitColumnDef(start, b);
      QString def;
      for (const Piece& p : plan_->pieces) {
        if (p.kind != Piece::Kind::Text) {
          // Defaults are written into the text: render the slot now.
          const Slot& s = plan_->slotList[static_cast<size_t>(p.slot)];
          // The slot's literal ordinal indexes the literals of this same token list.
          const Token* lit = literalsOf(tk_)[static_cast<size_t>(s.literal)];
          def +=
              u' ' + (lit->kind == Kind::String
                          ? u'\'' + QString(lit->text).replace(u'\'', QLatin1String("''")) + u'\''
                          : lit->text);
        } else {
          def += p.text;
        }
      }
      plan_->columnDefs << def.trimmed();
    }
    plan_->pieces.clear();
    plan_->slotList.clear();
    return;
  }
  // ALTER COLUMN records only the column and its new type, both as a parsed type and as the target
  // declaration; nothing is emitted.
  if (at(j).isWord("ALTER") && at(j + 1).isWord("COLUMN")) {
    plan_->kind = Plan::Kind::AlterColumn;
    const Token& col = at(j + 2);
    plan_->column = col.text;
    int k = j + 3;
    QString written = at(k).text;
    if (at(k + 1).isOp("(")) {
      const int close = matchParen(k + 1);
      for (int m = k + 1; m <= close; ++m) written += at(m).text;
    }
    plan_->newType = parseDeclaredType(written);
    plan_->newDeclared = targetType(plan_->newType, written, dialect_);
    return;
  }
  // Every other ALTER TABLE form is emitted whole.
  emitRange(0, size());
}

// Transaction words need no analysis. Tables are collected before everything else so aliases exist
// for resolution. Storing conversions run before analyzeComparisons, which skips literals already
// in spec_. All analysis comes before emission, which reads spec_, wrap_ and pgParams_.
std::shared_ptr<Plan> Builder::build() {
  if (tk_.empty()) {
    plan_->kind = Plan::Kind::Empty;
    return plan_;
  }
  const Token& first = at(0);
  const bool tranWord = at(1).isWord("TRAN") || at(1).isWord("TRANSACTION") || at(1).isWord("WORK");
  // BEGIN alone, or BEGIN TRAN, TRANSACTION or WORK, starts a transaction. BEGIN followed by
  // anything else is emitted like other statements.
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
  collectTables();
  if (first.isWord("CREATE") && at(1).isWord("TABLE")) {
    buildCreateTable();
    return plan_;
  }
  if (first.isWord("ALTER") && at(1).isWord("TABLE")) {
    buildAlter();
    return plan_;
  }
  if (first.isWord("CREATE") || first.isWord("DROP") || first.isWord("ALTER") ||
      first.isWord("TRUNCATE") || first.isWord("COMMENT")) {
    plan_->ddl = true;
    plan_->cacheable = false;
    inDdl_ = true;
    // SQLite has no TRUNCATE, so TRUNCATE TABLE t becomes DELETE FROM t.
    if (first.isWord("TRUNCATE") && at(1).isWord("TABLE") && !pg()) {
      out(QStringLiteral("DELETE FROM"));
      emitRange(2, size());
      return plan_;
    }
    emitRange(0, size());
    return plan_;
  }
  if (first.isWord("INSERT")) analyzeInsert();
  if (first.isWord("UPDATE")) analyzeUpdate();
  analyzeComparisons();
  plan_->returnsRows = first.isWord("SELECT") || first.isWord("WITH");
  // Labels are collected only for PostgreSQL statements that return rows.
  if (pg() && plan_->returnsRows) collectLabels();
  // DELETE t gets FROM added, which both target dialects require.
  if (first.isWord("DELETE") && !at(1).isWord("FROM")) {
    out(first.text);
    out(QStringLiteral("FROM"));
    emitRange(1, size());
    return plan_;
  }
  emitRange(0, size());
  return plan_;
}

// Doubles single quotes inside the text: it's gives 'it''s'.
QString quoteString(const QString& s) {
  QString out = s;
  out.replace(u'\'', QLatin1String("''"));
  return u'\'' + out + u'\'';
}

// Accepts an optional sign and 1 to 18 digits, so every accepted value fits in qint64 and longer
// input fails rather than overflows. A leading + is left out of buf, since from_chars does not
// accept it. Non-ASCII digits fall back to toLongLong.
bool parseInteger(QStringView text, qint64* v) {
  const qsizetype sign = text.startsWith(u'-') || text.startsWith(u'+') ? 1 : 0;
  if (text.size() - sign > 18 || text.size() == sign) return false;
  // At most 18 ASCII digits always fit: read them from a stack copy.
  char buf[20];
  size_t len = 0;
  if (text[0] == u'-') buf[len++] = '-';
  bool ascii = true;
  for (qsizetype k = sign; k < text.size(); ++k) {
    const char16_t c = text[k].unicode();
    if (c >= u'0' && c <= u'9') {
      buf[len++] = static_cast<char>(c);
      continue;
    }
    if (!text[k].isDigit()) return false;
    ascii = false;
  }
  if (!ascii) {
    bool ok = false;
    *v = text.toLongLong(&ok);
    return ok;
  }
  const auto [end, ec] = std::from_chars(buf, buf + len, *v);
  return ec == std::errc() && end == buf + len;
}

// A number's text to keep in a value: the literal's may refer to its statement's text.
QString ownedText(const QString& text) { return QString(text.constData(), text.size()); }

// A number written with no more decimals than the scale and few enough integer digits needs no
// rounding: its value is read straight from the text (the common case, worth the shortcut).
bool plainDecimal(const QString& text, int precision, int scale, bool withText, BoundValue* v) {
  const qsizetype n = text.size();
  qsizetype k = n > 0 && (text[0] == u'-' || text[0] == u'+') ? 1 : 0;
  int intDigits = 0;
  int fracDigits = 0;
  // Leading zeros do not count as integer digits: 007.5 has one.
  bool leading = true;
  for (; k < n && text[k].unicode() >= u'0' && text[k].unicode() <= u'9'; ++k) {
    if (leading && text[k] == u'0') continue;
    leading = false;
    ++intDigits;
  }
  if (k < n && text[k] == u'.') {
    for (++k; k < n && text[k].unicode() >= u'0' && text[k].unicode() <= u'9'; ++k) ++fracDigits;
  }
  // For decimal(5,2), 12.5 has 2 integer digits and 1 fraction digit and fits the 3 integer
  // places, so it is read directly. 12.345 needs rounding and falls back. More than 15 integer
  // digits also fall back, beyond what a double holds exactly.
  if (k != n || fracDigits > scale || intDigits > precision - scale || intDigits > 15) return false;
  if (scale == 0) {
    QStringView digits(text);
    // With scale 0, a trailing point as in 12. is dropped before the integer is read.
    if (digits.endsWith(u'.')) digits.chop(1);
    if (fracDigits > 0 || !parseInteger(digits, &v->i)) return false;
    v->type = BoundValue::Type::Int;
  } else {
    const auto d = numberTextToDouble(text);
    if (!d) return false;
    v->type = BoundValue::Type::Double;
    v->d = *d == 0 ? 0.0 : *d;  // no negative zero
  }
  if (withText) v->s = ownedText(text);
  return true;
}

}  // namespace

// A new Builder for each statement, since its aliases, spec_ and wrap_ belong to one build.
std::shared_ptr<Plan> buildPlan(const std::vector<Token>& tokens, Dialect dialect,
                                SchemaLookup& schema) {
  Builder b(tokens, dialect, schema);
  return b.build();
}

// Turns a literal into the value that is sent or written for its slot; a failed conversion throws
// DbError. withText also keeps the number's exact text for inline rendering.
BoundValue convertLiteral(const Token& lit, const Slot& slot, bool withText) {
  BoundValue v;
  const bool isString = lit.kind == Kind::String;
  switch (slot.conv) {
    case Slot::Conv::DateTime: {
      if (isString) {
        const auto dt = parseDateTimeText(lit.text);
        if (!dt) fail(QString::fromLatin1(kConversionFailed));
        v.type = BoundValue::Type::Text;
        v.s = canonicalDateTime(*dt);
        return v;
      }
      // A number is days since 1900-01-01, as SQL Server reads it.
      const double days = numberTextToDouble(lit.text).value_or(0.0);
      const QDateTime base(QDate(1900, 1, 1), QTime(0, 0));
      v.type = BoundValue::Type::Text;
      // For example, 1.5 gives the datetime 1900-01-02 12:00, which is 129600000 ms after the
      // base.
      v.s = canonicalDateTime(base.addMSecs(static_cast<qint64>(std::llround(days * 86400000.0))));
      return v;
    }
    case Slot::Conv::Decimal: {
      // Plain numbers take the shortcut. Otherwise roundDecimalChars rounds the text to the scale
      // into r. The result is an Int when the scale is 0 and r has at most 18 characters, else a
      // Double.
      if (!isString && plainDecimal(lit.text, slot.precision, slot.scale, withText, &v)) return v;
      bool overflow = false;
      // Kept between calls: a long result would otherwise allocate for every value.
      static thread_local std::string r;
      if (!roundDecimalChars(lit.text, slot.precision, slot.scale, &overflow, &r))
        fail(QString::fromLatin1(isString ? kVarcharToNumeric : kArithmeticOverflow));
      if (overflow) fail(QString::fromLatin1(kArithmeticOverflow));
      if (withText) v.s = QString::fromLatin1(r.data(), static_cast<qsizetype>(r.size()));
      if (slot.scale == 0 && r.size() <= 18) {
        qint64 i = 0;
        const auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), i);
        if (ec == std::errc() && end == r.data() + r.size()) {
          v.type = BoundValue::Type::Int;
          v.i = i;
          return v;
        }
      }
      v.type = BoundValue::Type::Double;
      double d = 0;
      std::from_chars(r.data(), r.data() + r.size(), d);
      v.d = d;
      return v;
    }
    case Slot::Conv::Text:
      // Text longer than its column's declared length is refused. A length of 0, as on comparison
      // slots, means no limit.
      if (slot.length > 0 && lit.text.size() > slot.length)
        fail(QStringLiteral("String or binary data would be truncated."));
      v.type = BoundValue::Type::Text;
      v.s = isString ? lit.text : ownedText(lit.text);
      return v;
    case Slot::Conv::Float:
    case Slot::Conv::Integer:
    case Slot::Conv::None:
      break;
  }
  // Float, Integer and unconverted slots: strings stay text. Numbers become Int when they read as
  // integers, except on Float slots, and Double otherwise.
  if (isString) {
    v.type = BoundValue::Type::Text;
    v.s = lit.text;
    return v;
  }
  if (withText) v.s = ownedText(lit.text);
  qint64 i = 0;
  if (slot.conv != Slot::Conv::Float && parseInteger(lit.text, &i)) {
    v.type = BoundValue::Type::Int;
    v.i = i;
  } else {
    v.type = BoundValue::Type::Double;
    v.d = numberTextToDouble(lit.text).value_or(0.0);
  }
  return v;
}

// Joins the pieces into the final SQL. Text goes as is, TranCount as the given count, and each
// slot through convertLiteral. Parameter slots become ?, or $1, $2 and so on in order of
// appearance when numbered, and their values are appended to params. Inline text values are
// quoted. Inline numbers use the text convertLiteral kept, if any, else the value, with 17
// significant digits for doubles so they read back unchanged.
QString renderPlan(const Plan& plan, const std::vector<const Token*>& literals, int tranCount,
                   bool bindParams, std::vector<BoundValue>* params, bool numbered) {
  QString sql;
  for (const Piece& p : plan.pieces) {
    switch (p.kind) {
      case Piece::Kind::Text:
        sql += p.text;
        break;
      case Piece::Kind::TranCount:
        sql += QString::number(tranCount);
        break;
      case Piece::Kind::Slot: {
        const Slot& s = plan.slotList[static_cast<size_t>(p.slot)];
        const Token& lit = *literals[static_cast<size_t>(s.literal)];
        BoundValue v = convertLiteral(lit, s);
        if (s.param && bindParams) {
          params->push_back(std::move(v));
          // The number is the count of values bound so far, so the third bound value renders as
          // $3.
          if (numbered)
            sql += u'$' + QString::number(params->size());
          else
            sql += u'?';
        } else if (v.type == BoundValue::Type::Text) {
          sql += quoteString(v.s);
        } else if (!v.s.isEmpty()) {
          sql += v.s;
        } else {
          sql += v.type == BoundValue::Type::Int ? QString::number(v.i)
                                                 : QString::number(v.d, 'g', 17);
        }
        break;
      }
    }
  }
  return sql;
}

}  // namespace talvo::db
