// Turns one statement of the SQL Server dialect into the target dialect, on tokens. The result is
// a plan: target text with slotList for the statement's literals, so that statements differing only
// in their literal values share one plan (and one prepared statement).
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <variant>
#include <vector>

#include "db/sql_lexer.h"
#include "db/sql_values.h"

namespace talvo::db {

enum class Dialect { Sqlite, Postgres };

struct ColumnDef {
  QString name;      // as stored (PostgreSQL: folded to lower case)
  QString created;   // as the CREATE TABLE or ALTER TABLE ... add wrote it
  QString declared;  // declared type as the target reports it
  SqlType type;
};

struct TableInfo {
  QString name;
  QString created;  // as the CREATE TABLE wrote it
  std::vector<ColumnDef> columns;
  const ColumnDef* find(const QString& column) const;
};

// Column types of tables, as the backend knows them (cached there).
class SchemaLookup {
 public:
  virtual ~SchemaLookup() = default;
  // name as the statement wrote it ("Proj", "#AUTOTEMP"); null when unknown.
  virtual const TableInfo* table(const QString& name) = 0;
};

// What a literal must become before it reaches the target.
struct Slot {
  enum class Conv { None, DateTime, Decimal, Text, Integer, Float };
  int literal = 0;  // ordinal of the literal in the statement
  Conv conv = Conv::None;
  int precision = 0;
  int scale = 0;
  int length = 0;     // varchar length, 0 unlimited
  bool param = true;  // bound parameter (SQLite; PostgreSQL: stored values), else written in
};

struct Piece {
  enum class Kind { Text, Slot, TranCount };
  Kind kind = Kind::Text;
  QString text;
  int slot = -1;
};

// The backends' prepared forms of a plan (defined with each backend).
class SqliteStatement;
struct PgStatement;
using PreparedStatement =
    std::variant<std::monostate, std::shared_ptr<SqliteStatement>, std::shared_ptr<PgStatement>>;

struct Plan {
  enum class Kind { Statement, Begin, Commit, Rollback, AddColumns, AlterColumn, Empty };
  Kind kind = Kind::Statement;
  std::vector<Piece> pieces;
  std::vector<Slot> slotList;
  bool ddl = false;          // changes the schema: caches must be dropped
  bool returnsRows = false;  // a SELECT
  bool cacheable = true;
  // AddColumns: target column definitions; AlterColumn: the column and its new type.
  QString table;      // target name of the table (quoted as needed)
  QString tableName;  // name as written, for the schema lookup
  QStringList columnDefs;
  // AddColumns: target names of the nullable columns with a default. SQL Server leaves them NULL
  // in the rows already there (the default is for rows inserted later); SQLite and PostgreSQL
  // would fill them, so the backends set them back to NULL.
  QStringList nullInExistingRows;
  // CREATE TABLE and AddColumns: the names as written, kept where the target folds them.
  bool createsTable = false;
  QStringList columnNames;
  // Result labels the target folded (lower case) -> the spelling to report: the statement's
  // aliases as written, else column names as created.
  QHash<QString, QString> labels;
  QString column;
  QString newDeclared;  // target declared type
  SqlType newType;
  // PostgreSQL: an INSERT of one VALUES row whose values are all parameters or NULL, so that
  // rows of its shape can go by COPY instead. The target names of the table and of the listed
  // columns, and for each column its slot, -1 for NULL; the table is empty for other plans.
  QString copyTable;
  QStringList copyColumns;
  std::vector<int> copySlots;
  // The backend's prepared form, kept with the plan while it is cached.
  mutable PreparedStatement prepared;
  bool allParams() const {
    for (const Piece& p : pieces)
      if (p.kind == Piece::Kind::TranCount) return false;
    for (const Slot& s : slotList)
      if (!s.param) return false;
    return true;
  }
};

// A literal's value, converted for its slot.
struct BoundValue {
  enum class Type { Null, Int, Double, Text };
  Type type = Type::Null;
  qint64 i = 0;
  double d = 0;
  QString s;
};

// Splits a token list on top-level ";".
std::vector<std::vector<Token>> splitStatements(const std::vector<Token>& tokens);

// Key under which plans are cached: the statement with its literals blanked.
QString planKey(const std::vector<Token>& tokens);

// Builds the plan. Throws DbError for statements it refuses.
std::shared_ptr<Plan> buildPlan(const std::vector<Token>& tokens, Dialect dialect,
                                SchemaLookup& schema);

// The literals of a statement in order (the values for the plan's slotList).
std::vector<const Token*> literalsOf(const std::vector<Token>& tokens);

// Converts a literal for its slot; throws DbError with SQL Server's text when it cannot.
// Without `withText` a number's text is left out (a bound number needs only its value).
BoundValue convertLiteral(const Token& literal, const Slot& slot, bool withText = true);

// Appends a value that is not NULL as PostgreSQL takes it in text form: a prepared statement's
// parameter or, escaped, a COPY field. Both ways store the same value because of this.
void appendParameterText(const BoundValue& v, QByteArray& out);

// The target text: parameters as "?" (when `bindParams`; "$1", "$2"... when `numbered`), other
// slots written in.
QString renderPlan(const Plan& plan, const std::vector<const Token*>& literals, int tranCount,
                   bool bindParams, std::vector<BoundValue>* params, bool numbered = false);

// Quotes an identifier for the target (PostgreSQL: lower case).
QString quoteIdent(const QString& name, Dialect dialect);
// Words SQL Server takes as names but SQLite or PostgreSQL reserve (upper case).
bool targetReserved(const QString& upper);
// A name token as the target takes it: quoted when the target reserves the word.
QString targetName(const Token& t, Dialect dialect);
// A name as PostgreSQL folds it when unquoted: ASCII letters to lower case, nothing else.
QString foldName(const QString& name);
// The target name of a table as written ("#x" becomes a quoted name).
QString targetTableName(const Token& t, Dialect dialect);
// Target declared type for a SQL Server type text, e.g. "decimal(38,15)".
QString targetType(const SqlType& t, const QString& written, Dialect dialect);

}  // namespace talvo::db
