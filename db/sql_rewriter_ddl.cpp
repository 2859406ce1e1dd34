// DDL: CREATE TABLE with the target's types, ALTER TABLE ... add and ALTER COLUMN as plans the
// backend carries out, and the other schema statements as text.
#include "db/sql_rewriter_internal.h"

namespace talvo::db {

using Kind = Token::Kind;

// Temp names and quoted identifiers are always quoted; a plain word goes through targetName, which
// quotes it only when the target reserves it.
QString targetTableName(const Token& t, Dialect dialect) {
  if (t.kind == Kind::TempName || t.kind == Kind::QuotedIdent) return quoteIdent(t.text, dialect);
  return targetName(t, dialect);
}

// Picks the target type from the parsed kind, e.g. decimal(18,4) becomes "numeric(18,4)" on
// PostgreSQL and "decimal(18,4)" on SQLite; an Unknown kind returns the written text unchanged.
QString targetType(const SqlType& t, const QString& written, Dialect dialect) {
  const bool pg = dialect == Dialect::Postgres;
  switch (t.kind) {
    case SqlType::Kind::Decimal:
      return QStringLiteral("%1(%2,%3)")
          .arg(pg ? QStringLiteral("numeric") : QStringLiteral("decimal"))
          .arg(t.precision)
          .arg(t.scale);
    case SqlType::Kind::Varchar: {
      // A length of 0 means unlimited, which becomes text on PostgreSQL and a bare varchar on
      // SQLite.
      const QString base = t.length > 0 ? QStringLiteral("varchar(%1)").arg(t.length)
                                        : (pg ? QStringLiteral("text") : QStringLiteral("varchar"));
      // SQLite gets COLLATE NOCASE so that comparisons on the column ignore ASCII case.
      return pg ? base : base + QLatin1String(" COLLATE NOCASE");
    }
    case SqlType::Kind::DateTime:
      return pg ? QStringLiteral("timestamp(3)") : QStringLiteral("datetime");
    case SqlType::Kind::Date:
      return QStringLiteral("date");
    case SqlType::Kind::Integer: {
      // The kind does not tell integer widths apart, so the written text decides: on PostgreSQL
      // tinyint and bit become smallint, bigint stays bigint, and anything else becomes integer;
      // SQLite always gets integer.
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

namespace rewriter {

void Builder::emitColumnDef(int from, int to) {
  // name type[(p[,s])] rest...
  const Token& name = at(from);
  out(name.kind == Kind::Word ? targetName(name, dialect_) : quoteIdent(name.text, dialect_));
  int j = from + 1;
  if (j >= to) return;
  // The type word and its parenthesized sizes are joined without spaces, e.g. decimal ( 10 , 2 )
  // gives "decimal(10,2)" for parseDeclaredType; the tokens after it (NULL, DEFAULT and so on) are
  // emitted as they are.
  QString written = at(j).text;
  int k = j + 1;
  if (at(k).isOp("(")) {
    const int close = matchParen(k);
    for (int m = k; m <= close; ++m) written += at(m).text;
    k = close + 1;
  }
  const SqlType type = parseDeclaredType(written);
  out(targetType(type, written, dialect_));
  emitRange(k, to);
}

void Builder::buildCreateTable() {
  plan_->ddl = true;
  plan_->cacheable = false;
  inDdl_ = true;
  // The temp test reads token 2 before a "dbo." prefix is skipped, so "dbo.#x" is not created as a
  // temp table.
  const Token& name = at(2);
  const bool temp = name.kind == Kind::TempName;
  out(temp ? QStringLiteral("CREATE TEMP TABLE") : QStringLiteral("CREATE TABLE"));
  int j = 2;
  if (name.isWord("DBO") && at(3).isOp(".")) j = 4;
  plan_->createsTable = true;
  plan_->table = targetTableName(at(j), dialect_);
  plan_->tableName = at(j).text;
  out(plan_->table);
  ++j;
  // With no parenthesized column list, the rest of the statement is emitted as it is.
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
    // Table constraints pass through unchanged; every other entry is taken as a column, and its
    // name is recorded as written.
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
  // ADD CONSTRAINT and ADD PRIMARY are not column additions and fall through to be emitted as
  // text.
  if (at(j).isWord("ADD") && !at(j + 1).isWord("CONSTRAINT") && !at(j + 1).isWord("PRIMARY")) {
    ++j;
    if (at(j).isWord("COLUMN")) ++j;
    plan_->kind = Plan::Kind::AddColumns;
    for (auto [a, b] : splitCommas(j, size())) {
      int start = a;
      if (at(start).isWord("COLUMN")) ++start;
      plan_->columnNames << at(start).text;
      bool hasDefault = false, notNull = false, withValues = false;
      for (int m = start + 1; m < b; ++m) {
        if (at(m).isWord("DEFAULT")) hasDefault = true;
        if (at(m).isWord("NOT") && at(m + 1).isWord("NULL")) notNull = true;
        if (at(m).isWord("WITH") && at(m + 1).isWord("VALUES")) withValues = true;
      }
      // Only nullable columns with a default and no WITH VALUES are listed, since SQL Server
      // leaves those NULL in existing rows.
      if (hasDefault && !notNull && !withValues) {
        const Token& col = at(start);
        plan_->nullInExistingRows << (col.kind == Kind::Word ? targetName(col, dialect_)
                                                             : quoteIdent(col.text, dialect_));
      }
      // Pieces are cleared so that the loop below reads only this column's pieces; the definition
      // must be plain text, so any slot in it is rendered here from its literal.
      plan_->pieces.clear();
      emitColumnDef(start, b);
      QString def;
      for (const Piece& p : plan_->pieces) {
        if (p.kind != Piece::Kind::Text) {
          // Defaults are written into the text: render the slot now.
          const Slot& s = plan_->slotList[static_cast<size_t>(p.slot)];
          const Token* lit = literalsOf(tk_)[static_cast<size_t>(s.literal)];
          // String literals are quoted again with quoteString; numbers keep their text.
          def += u' ' + (lit->kind == Kind::String ? quoteString(lit->text) : lit->text);
        } else {
          def += p.text;
        }
      }
      plan_->columnDefs << def.trimmed();
    }
    // The backend uses columnDefs, so no pieces or slots are left in the plan.
    plan_->pieces.clear();
    plan_->slotList.clear();
    return;
  }
  if (at(j).isWord("ALTER") && at(j + 1).isWord("COLUMN")) {
    plan_->kind = Plan::Kind::AlterColumn;
    const Token& col = at(j + 2);
    plan_->column = col.text;
    int k = j + 3;
    // As in emitColumnDef, the type is the word plus any parenthesized sizes; tokens after it are
    // not read.
    QString written = at(k).text;
    if (at(k + 1).isOp("(")) {
      const int close = matchParen(k + 1);
      for (int m = k + 1; m <= close; ++m) written += at(m).text;
    }
    plan_->newType = parseDeclaredType(written);
    plan_->newDeclared = targetType(plan_->newType, written, dialect_);
    return;
  }
  // Any other ALTER TABLE form goes to the target as the whole statement.
  emitRange(0, size());
}

// DROP, TRUNCATE, CREATE INDEX and the like.
void Builder::buildOtherDdl() {
  plan_->ddl = true;
  plan_->cacheable = false;
  inDdl_ = true;
  // SQLite gets DELETE FROM with the rest of the statement, while PostgreSQL keeps TRUNCATE as
  // written.
  if (at(0).isWord("TRUNCATE") && at(1).isWord("TABLE") && !pg()) {
    out(QStringLiteral("DELETE FROM"));
    emitRange(2, size());
    return;
  }
  emitRange(0, size());
}

}  // namespace rewriter

}  // namespace talvo::db
