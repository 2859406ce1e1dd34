// The statement scanner and rewriter on any text: split into statements, planned for both
// targets against a table with a column of each kind, literals converted, the target text
// rendered.
#include "db/database.h"
#include "db/sql_lexer.h"
#include "db/sql_rewriter.h"
#include "db/sql_values.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace talvo::db;

class OneTable : public SchemaLookup {
 public:
  OneTable() {
    info_.name = "T";
    info_.created = "create table T (a decimal(15,4), b varchar(30), c datetime, d int)";
    for (const auto& [name, type] : {std::pair{"a", "decimal(15,4)"}, std::pair{"b", "varchar(30)"},
                                     std::pair{"c", "datetime"}, std::pair{"d", "int"}})
      info_.columns.push_back({name, type, type, parseDeclaredType(type)});
  }
  const TableInfo* table(const QString& name) override {
    return name.compare("T", Qt::CaseInsensitive) == 0 ? &info_ : nullptr;
  }

 private:
  TableInfo info_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // statements are short; long inputs only slow the search
  const QString sql = talvo::fuzz::textOf(data, size);
  // A refusal (DbError) is an answer; anything else is a fault.
  try {
    (void)scanShape(sql);
    // The same text with other digits and signs, scanned into a shape that has seen the text:
    // the key and literals must be those of a fresh scan.
    QString other = sql;
    for (QChar& c : other) {
      if (c >= u'0' && c <= u'9')
        c = QChar(static_cast<char16_t>(u'0' + (c.unicode() - u'0' + 7) % 10));
      else if (c == u'+' || c == u'-')
        c = c == u'+' ? u'-' : u'+';
    }
    StatementShape reused;
    scanShape(sql, reused);
    scanShape(other, reused);
    const StatementShape fresh = scanShape(other);
    if (reused.key != fresh.key || reused.several != fresh.several ||
        reused.literals.size() != fresh.literals.size())
      __builtin_trap();
    for (size_t i = 0; i < fresh.literals.size(); ++i)
      if (reused.literals[i].text != fresh.literals[i].text ||
          reused.literals[i].pos != fresh.literals[i].pos ||
          reused.literals[i].kind != fresh.literals[i].kind)
        __builtin_trap();
    const std::vector<Token> tokens = tokenize(sql);
    (void)planKey(tokens);
    OneTable schema;
    for (const std::vector<Token>& statement : splitStatements(tokens)) {
      for (Dialect dialect : {Dialect::Sqlite, Dialect::Postgres}) {
        try {
          const std::shared_ptr<Plan> plan = buildPlan(statement, dialect, schema);
          const std::vector<const Token*> literals = literalsOf(statement);
          std::vector<BoundValue> params;
          (void)renderPlan(*plan, literals, 1, true, &params, dialect == Dialect::Postgres);
          for (size_t i = 0; i < plan->slotList.size() && i < literals.size(); ++i)
            (void)convertLiteral(*literals[i], plan->slotList[i]);
        } catch (const DbError&) {
        }
      }
    }
  } catch (const DbError&) {
  }
  return 0;
}
