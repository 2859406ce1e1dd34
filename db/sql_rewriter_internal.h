// What the pieces of the rewriter share: the plan builder and the token tests. The builder's
// analysis, emission and DDL handling live in separate files; the literal conversion in its own.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/sql_rewriter.h"

namespace talvo::db::rewriter {

[[noreturn]] inline void fail(const QString& msg) { throw DbError({msg}); }

// Words that end a table reference, a select list or an expression.
const QSet<QString>& clauseWords();
bool isTypeWord(const QString& upper);
bool isCompareOp(const Token& t);
bool isNameToken(const Token& t);
// The conversion of a literal stored into (or, without `storing`, compared with) a column.
Slot slotFor(const SqlType& t, bool storing);
// 'text' with its quotes doubled.
QString quoteString(const QString& s);

class Builder {
 public:
  Builder(const std::vector<Token>& tokens, Dialect dialect, SchemaLookup& schema);

  std::shared_ptr<Plan> build();

 private:
  const Token& at(int i) const {
    static const Token none;
    return i >= 0 && i < size() ? tk_[static_cast<size_t>(i)] : none;
  }
  int size() const { return static_cast<int>(tk_.size()); }
  bool pg() const { return dialect_ == Dialect::Postgres; }

  // Token navigation.
  bool insideCast(int i) const;
  int matchParen(int open) const;
  int selectEnd(int from, int to) const;
  std::vector<std::pair<int, int>> splitCommas(int from, int to) const;

  // Output.
  void out(const QString& s);
  void spaceBeforeValue();
  void outSlot(int i);

  // Analysis.
  void collectTables();
  int readTableRef(int i);  // returns index after the reference and its alias
  const ColumnDef* resolve(int nameIndex);
  const ColumnDef* resolveRefEndingAt(int j);
  void analyzeInsert();
  void analyzeUpdate();
  void insertSelect(int from, const std::vector<const ColumnDef*>& cols);
  void noteCopy(int nameAt, int row, const std::vector<const ColumnDef*>& cols);
  void finishCopy();
  void analyzeComparisons();
  void specStoring(int from, int to, const ColumnDef* col);
  void collectLabels();
  void selectListLabels(int select);

  // Emission.
  void emitRange(int from, int to);
  int emitWord(int i, int to);
  int emitSelect(int i, int to);
  int emitOrderByClause(int i, int to);
  int emitFunction(int i, int close);
  void emitOrderBy(int from, int to);
  void emitDateAdd(int i, int close);

  // DDL.
  void emitColumnDef(int from, int to);
  void buildCreateTable();
  void buildAlter();
  void buildOtherDdl();

  const std::vector<Token>& tk_;
  Dialect dialect_;
  SchemaLookup& schema_;
  std::shared_ptr<Plan> plan_;
  std::vector<int> litOrdinal_;
  QHash<QString, QString> aliases_;  // lower alias or name -> table name as written
  QStringList tables_;
  QHash<int, Slot> spec_;                  // literal token -> conversion decided by context
  QSet<int> inline_;                       // literal tokens written into the text
  QHash<int, std::pair<int, Slot>> wrap_;  // expression start -> (end, conversion)
  QSet<int> pgParams_;                     // literal tokens PostgreSQL may take as parameters
  std::vector<int> copyValues_;            // an INSERT's values for COPY: token, -1 for NULL
  bool valuesContext_ = false;
  bool selectList_ = false;
  bool inDdl_ = false;
};

}  // namespace talvo::db::rewriter
