// SQL Server's catalog views on SQLite: temporary views over sqlite_master and
// pragma_table_info, with functions that read a column's declared type as SQL Server reports it.
#include "db/sql_values.h"
#include "db/sqlite_functions.h"

namespace talvo::db {

namespace {

SqlType argType(sqlite3_value* v) { return parseDeclaredType(sqliteText(sqlite3_value_text(v))); }

void fnTypeId(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_int(ctx, systemTypeId(argType(argv[0])));
}
void fnTypeName(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, because the QByteArray is destroyed when the
  // function returns.
  const QByteArray b = sqlServerTypeName(argType(argv[0])).toLatin1();
  sqlite3_result_text(ctx, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}
void fnTypePrecision(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const SqlType t = argType(argv[0]);
  int p = 0;
  // Kinds not listed here, Varchar and Unknown, report precision 0; a decimal(12,2) column reports
  // 12.
  if (t.kind == SqlType::Kind::Decimal)
    p = t.precision;
  else if (t.kind == SqlType::Kind::DateTime)
    p = 23;
  else if (t.kind == SqlType::Kind::Integer || t.kind == SqlType::Kind::Date)
    p = 10;
  else if (t.kind == SqlType::Kind::Float)
    p = 53;
  sqlite3_result_int(ctx, p);
}
void fnTypeScale(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const SqlType t = argType(argv[0]);
  // Only decimal and datetime have a scale: decimal(12,2) gives 2, datetime gives 3 and every
  // other kind gives 0.
  sqlite3_result_int(ctx, t.kind == SqlType::Kind::Decimal    ? t.scale
                          : t.kind == SqlType::Kind::DateTime ? 3
                                                              : 0);
}
void fnTypeLength(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const SqlType t = argType(argv[0]);
  int len = 0;
  switch (t.kind) {
    case SqlType::Kind::Decimal:
      // Decimal length steps with precision: 1..9 gives 5, 10..19 gives 9, 20..28 gives 13 and
      // anything above gives 17, so decimal(12,2) reports 9.
      len = t.precision <= 9 ? 5 : t.precision <= 19 ? 9 : t.precision <= 28 ? 13 : 17;
      break;
    case SqlType::Kind::Varchar:
      // varchar(50) reports 50, and a varchar with no positive declared length reports -1.
      len = t.length > 0 ? t.length : -1;
      break;
    case SqlType::Kind::DateTime:
    case SqlType::Kind::Float:
      len = 8;
      break;
    case SqlType::Kind::Integer:
      len = 4;
      break;
    case SqlType::Kind::Date:
      len = 3;
      break;
    case SqlType::Kind::Unknown:
      break;
  }
  sqlite3_result_int(ctx, len);
}

// Created in this order. talvo_sys_objects and talvo_sysobjects select from talvo_sys_tables, and
// talvo_sys_columns calls the talvo_type_* functions. The main. prefix reads only the main
// schema's tables. ESCAPE makes the underscore in 'sqlite\_%' literal, so a table named sqliteX
// stays listed. rowid links each column to its table's object_id. cid counts from 0 while
// column_id counts from 1. A column reports is_nullable 0 when it is NOT NULL or part of the
// primary key.
const char* const kCatalogViews[] = {
    "CREATE TEMP VIEW talvo_sys_tables AS SELECT name COLLATE NOCASE AS name, rowid AS "
    "object_id, 1 AS schema_id, 'U' AS type, 'USER_TABLE' AS type_desc, 0 AS is_ms_shipped "
    "FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
    "CREATE TEMP VIEW talvo_sys_objects AS SELECT name, object_id, schema_id, type, type_desc, "
    "is_ms_shipped FROM talvo_sys_tables",
    "CREATE TEMP VIEW talvo_sys_columns AS SELECT m.rowid AS object_id, p.name COLLATE NOCASE "
    "AS name, p.cid + 1 AS column_id, talvo_type_id(p.type) AS system_type_id, "
    "talvo_type_id(p.type) AS user_type_id, talvo_type_length(p.type) AS max_length, "
    "talvo_type_precision(p.type) AS precision, talvo_type_scale(p.type) AS scale, "
    "CASE WHEN p.\"notnull\" OR p.pk > 0 THEN 0 ELSE 1 END AS is_nullable, "
    "talvo_type_name(p.type) AS type_name "
    "FROM main.sqlite_master m JOIN pragma_table_info(m.name, 'main') p "
    "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
    "CREATE TEMP VIEW talvo_sys_types AS SELECT column1 COLLATE NOCASE AS name, column2 AS "
    "system_type_id, column2 AS user_type_id, column3 AS max_length, column4 AS precision, "
    "column5 AS scale FROM (VALUES ('bigint',127,8,19,0),('bit',104,1,1,0),('char',175,8000,0,0),"
    "('date',40,3,10,0),('datetime',61,8,23,3),('decimal',106,17,38,38),('float',62,8,53,0),"
    "('int',56,4,10,0),('money',60,8,19,4),('nchar',239,8000,0,0),('numeric',108,17,38,38),"
    "('nvarchar',231,8000,0,0),('real',59,4,24,0),('smalldatetime',58,4,16,0),"
    "('smallint',52,2,5,0),('text',35,16,0,0),('tinyint',48,1,3,0),('varchar',167,8000,0,0))",
    "CREATE TEMP VIEW talvo_sysobjects AS SELECT name, object_id AS id, 'U' AS xtype, 'U' AS "
    "type, 1 AS uid FROM talvo_sys_tables",
};

}  // namespace

void createSqliteCatalog(sqlite3* db) {
  // SQLITE_DETERMINISTIC is correct here because each of these results depends on the type text
  // alone.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function_v2(db, "talvo_type_id", 1, flags, nullptr, fnTypeId, nullptr, nullptr,
                             nullptr);
  sqlite3_create_function_v2(db, "talvo_type_name", 1, flags, nullptr, fnTypeName, nullptr, nullptr,
                             nullptr);
  sqlite3_create_function_v2(db, "talvo_type_precision", 1, flags, nullptr, fnTypePrecision,
                             nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "talvo_type_scale", 1, flags, nullptr, fnTypeScale, nullptr,
                             nullptr, nullptr);
  sqlite3_create_function_v2(db, "talvo_type_length", 1, flags, nullptr, fnTypeLength, nullptr,
                             nullptr, nullptr);
  // Each view runs as its own statement, and execSqlite throws on the first that fails, leaving
  // the earlier views in place. Because the views have no IF NOT EXISTS, a second call on the same
  // connection fails at the first view.
  for (const char* v : kCatalogViews) execSqlite(db, v);
}

}  // namespace talvo::db
