// Statement analysis: which tables a statement names, and what each literal must become from
// the column it goes into or is compared with. Result labels for PostgreSQL.
#include "db/sql_rewriter_internal.h"

namespace talvo::db::rewriter {

using Kind = Token::Kind;

int Builder::readTableRef(int i) {
  const Token& t = at(i);
  if (t.isOp("(")) return matchParen(i) + 1;  // derived table: aliases below still count
  if (!isNameToken(t)) return i;
  QString name = t.text;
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
  if ((at(j).kind == Kind::Word && !clauseWords().contains(at(j).upper)) ||
      at(j).kind == Kind::QuotedIdent) {
    aliases_.insert(at(j).text.toLower(), name);
    ++j;
  }
  return j;
}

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

const ColumnDef* Builder::resolveRefEndingAt(int j) {
  if (j < 0 || !isNameToken(at(j)) || at(j).kind == Kind::TempName) return nullptr;
  if (at(j).kind == Kind::Word && clauseWords().contains(at(j).upper)) return nullptr;
  return resolve(j);
}

// A value going into a column: a literal (with an optional sign) is converted at its slot;
// anything else is wrapped by a function that rounds (SQLite only: PostgreSQL does it).
void Builder::specStoring(int from, int to, const ColumnDef* col) {
  if (!col || from >= to) return;
  int lit = from;
  if (to - from == 2 && (at(from).isOp("-") || at(from).isOp("+")) &&
      at(from + 1).kind == Kind::Number)
    lit = from + 1;
  if (lit == to - 1 && at(lit).isLiteral()) {
    Slot s = slotFor(col->type, true);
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
  if (pg()) return;
  if (to - from == 1 && at(from).isWord("NULL")) return;
  const Slot s = slotFor(col->type, true);
  if (s.conv == Slot::Conv::Decimal || s.conv == Slot::Conv::DateTime) wrap_.insert(from, {to, s});
}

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
  if (!at(j).isWord("VALUES")) {
    insertSelect(j, cols);
    return;
  }
  ++j;
  const int firstRow = j;
  while (at(j).isOp("(")) {
    const int close = matchParen(j);
    size_t k = 0;
    for (auto [a, b] : splitCommas(j + 1, close)) {
      valuesContext_ = true;
      if (k < cols.size()) specStoring(a, b, cols[k]);
      valuesContext_ = false;
      ++k;
    }
    j = close + 1;
    if (!at(j).isOp(",")) break;
    ++j;
  }
  noteCopy(nameAt, firstRow, cols);
}

// An INSERT of one row of parameters and NULLs into named columns of an unqualified table: the
// rows of its shape can go by COPY (PostgreSQL).
void Builder::noteCopy(int nameAt, int row, const std::vector<const ColumnDef*>& cols) {
  if (!pg() || !at(nameAt + 1).isOp("(") || !at(row).isOp("(")) return;
  const int close = matchParen(row);
  if (close != size() - 1) return;
  const auto values = splitCommas(row + 1, close);
  if (values.size() != cols.size()) return;
  std::vector<int> tokens;
  QStringList names;
  for (size_t k = 0; k < cols.size(); ++k) {
    const auto [a, b] = values[k];
    if (!cols[k] || b - a != 1) return;
    if (at(a).isWord("NULL"))
      tokens.push_back(-1);
    else if (pgParams_.contains(a))
      tokens.push_back(a);
    else
      return;
    names << quoteIdent(cols[k]->name, Dialect::Postgres);
  }
  copyValues_ = std::move(tokens);
  plan_->copyTable = targetTableName(at(nameAt), dialect_);
  plan_->copyColumns = names;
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
    if (at(j).isWord("TOP")) j = at(j + 1).isOp("(") ? matchParen(j + 1) + 1 : j + 2;
    int end = j;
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
    i = end - 1;
  }
}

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

void Builder::analyzeComparisons() {
  for (int i = 0; i < size(); ++i) {
    if (!at(i).isLiteral() || spec_.contains(i)) continue;
    const ColumnDef* col = nullptr;
    // NOLINTNEXTLINE(bugprone-branch-clone): BETWEEN's branch is the same, tested after i + 1's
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
  for (const QString& table : tables_) {
    const TableInfo* info = schema_.table(table);
    if (!info) continue;
    for (const ColumnDef& c : info->columns)
      if (c.created != c.name && !plan_->labels.contains(c.name))
        plan_->labels.insert(c.name, c.created);
  }
  for (int i : nested) selectListLabels(i);
}

}  // namespace talvo::db::rewriter
