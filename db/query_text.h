// Setting a query's text anew, the way every reused query starts its next statement.
#pragma once

#include <QString>

#include "db/database.h"

namespace talvo::db {

// Any open result set ended, then `sql` as the whole text.
inline void resetSql(Query& query, const QString& sql) {
  query.close();
  query.setSql(sql);
}

// The same, then opened; errors reach the caller as DbError.
inline void openSql(Query& query, const QString& sql) {
  resetSql(query, sql);
  query.open();
}

// Whether the database has the table, asked through `query` (left closed); errors reach the
// caller as DbError. Tables the start-up upgrade adds may be missing from an older database.
inline bool tableExists(Query& query, const QString& table) {
  openSql(query, "select * from sys.tables where name = '" + table + "' ");
  const bool found = !query.eof();
  query.close();
  return found;
}

}  // namespace talvo::db
