// The statement scanner and rewriter on any text: split into statements, planned for both
// targets against a table with a column of each kind, literals converted, the target text
// rendered.
#include "core/db/database.h"
#include "core/db/sql_lexer.h"
#include "core/db/sql_rewriter.h"
#include "core/db/sql_values.h"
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
