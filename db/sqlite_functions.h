// What the SQLite backend puts on its connection besides the statements: the functions that
// rewritten statements call, and the catalog views of SQL Server.
#pragma once

#include <sqlite3.h>

#include <QString>

namespace talvo::db {

// Text SQLite hands out as UTF-8 (null stays a null string).
inline QString sqliteText(const void* p) {
  return p ? QString::fromUtf8(static_cast<const char*>(p)) : QString();
}

// Runs statements without results; throws DbError with SQLite's message.
void execSqlite(sqlite3* db, const QByteArray& sql);

// talvo_dateadd, talvo_getdate, talvo_dt and talvo_dec, which the rewriter's text calls.
void registerSqliteFunctions(sqlite3* db);

// sys.tables, sys.columns, sys.types, sys.objects and dbo.sysobjects as temporary views of this
// connection, with the functions they read declared types through. Throws DbError.
void createSqliteCatalog(sqlite3* db);

}  // namespace talvo::db
