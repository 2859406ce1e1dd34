// A statement set anew on a query and run through Zsql: failures are logged, every open
// transaction is rolled back and the caller gets false, as Zsql does.
#pragma once

#include <QString>

#include "datamodule/procf.h"
#include "db/query_text.h"

namespace talvo {

inline bool zsqlExec(TPROCF& procf, db::Query& query, const QString& sql, const QString& label) {
  db::resetSql(query, sql);
  return procf.Zsql(query, label, QStringLiteral("EXEC"));
}

// A result set opened through Zsql: a failure is logged instead of thrown.
inline bool zsqlOpen(TPROCF& procf, db::Query& query, const QString& sql, const QString& label) {
  db::resetSql(query, sql);
  return procf.Zsql(query, label, QStringLiteral("OPEN"));
}

}  // namespace talvo
