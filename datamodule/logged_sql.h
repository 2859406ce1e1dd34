// A statement set anew on a query and run through runSql: failures are logged, every open
// transaction is rolled back and the caller gets false, as runSql does.
#pragma once

#include <QString>

#include "datamodule/data_module.h"
#include "db/query_text.h"

namespace talvo {

inline bool execLogged(DataModule& dataModule, db::Query& query, const QString& sql,
                       const QString& label) {
  db::resetSql(query, sql);
  return dataModule.runSql(query, label, SqlMode::Exec);
}

// A result set opened through runSql: a failure is logged instead of thrown.
inline bool openLogged(DataModule& dataModule, db::Query& query, const QString& sql,
                       const QString& label) {
  db::resetSql(query, sql);
  return dataModule.runSql(query, label, SqlMode::Open);
}

}  // namespace talvo
