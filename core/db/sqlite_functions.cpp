// Functions registered on the SQLite connection for the rewritten statements: date arithmetic,
// the current time, and SQL Server's conversions into datetime and decimal(p,s) columns.
#include "core/db/sqlite_functions.h"

#include <QDateTime>
#include <QHash>
#include <cmath>
#include <optional>

#include "core/db/sql_values.h"

namespace talvo::db {

namespace {

// Formats the value in the canonical text form; SQLITE_TRANSIENT makes SQLite copy the bytes,
// because b is a local that is destroyed when this returns.
void resultDateTime(sqlite3_context* ctx, const QDateTime& dt) {
  const QByteArray b = canonicalDateTime(dt).toLatin1();
  sqlite3_result_text(ctx, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}

// Gives nullopt for NULL and for text that readStoredDateTime cannot read; a number counts as days
// since 1900-01-01 00:00, with the fraction as time of day, so 1.5 becomes 1900-01-02 12:00.
std::optional<QDateTime> argDateTime(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
      // Rounded to whole milliseconds: 0.25 days is 21600000 ms, which is 06:00.
      const double days = sqlite3_value_double(v);
      return QDateTime(QDate(1900, 1, 1), QTime(0, 0))
          .addMSecs(static_cast<qint64>(std::llround(days * 86400000.0)));
    }
    default: {
      const QString s = sqliteText(sqlite3_value_text(v));
      return readStoredDateTime(s);
    }
  }
}

// DATEADD's units as talvo_dateadd receives them from the rewriter; month steps clamp to the
// month's last day as on SQL Server.
using DateStep = QDateTime (*)(const QDateTime&, qint64);
// The table is a function-local static, so it is built once, on the first call.
const QHash<QString, DateStep>& dateSteps() {
  static const QHash<QString, DateStep> steps = {
      {"year", [](const QDateTime& d, qint64 n) { return d.addYears(static_cast<int>(n)); }},
      {"quarter",
       [](const QDateTime& d, qint64 n) { return d.addMonths(static_cast<int>(n) * 3); }},
      {"month", [](const QDateTime& d, qint64 n) { return d.addMonths(static_cast<int>(n)); }},
      {"day", [](const QDateTime& d, qint64 n) { return d.addDays(n); }},
      {"week", [](const QDateTime& d, qint64 n) { return d.addDays(n * 7); }},
      {"hour", [](const QDateTime& d, qint64 n) { return d.addSecs(n * 3600); }},
      {"minute", [](const QDateTime& d, qint64 n) { return d.addSecs(n * 60); }},
      {"second", [](const QDateTime& d, qint64 n) { return d.addSecs(n); }},
      {"millisecond", [](const QDateTime& d, qint64 n) { return d.addMSecs(n); }},
  };
  return steps;
}

// Arguments are unit, count and date; the unit's NULL is not checked and falls back like an
// unknown unit.
void fnDateAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const QString part = sqliteText(sqlite3_value_text(argv[0]));
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // The count is truncated toward zero, so 2.9 steps twice and -2.9 steps back twice.
  const qint64 n = static_cast<qint64>(std::trunc(sqlite3_value_double(argv[1])));
  const auto d = argDateTime(argv[2]);
  // NULL was ruled out above, so nullopt here means unreadable text, which is an error rather than
  // NULL.
  if (!d) {
    sqlite3_result_error(ctx, kConversionFailed, -1);
    return;
  }
  // An unknown unit adds milliseconds.
  const DateStep step = dateSteps().value(part, dateSteps().value(QStringLiteral("millisecond")));
  resultDateTime(ctx, step(*d, n));
}

// Registered without SQLITE_DETERMINISTIC, since each call can give a different time.
void fnGetDate(sqlite3_context* ctx, int, sqlite3_value**) {
  resultDateTime(ctx, QDateTime::currentDateTime());
}

void fnDateTime(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // NULL stays NULL; only a non-NULL value that cannot be read fails.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto d = argDateTime(argv[0]);
  if (!d) {
    sqlite3_result_error(ctx, kConversionFailed, -1);
    return;
  }
  resultDateTime(ctx, *d);
}

// Arguments are value, precision and scale; integers and text are rounded as text, floats as
// doubles.
void fnDecimal(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  const int p = sqlite3_value_int(argv[1]);
  const int s = sqlite3_value_int(argv[2]);
  bool overflow = false;
  std::optional<QString> r;
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      sqlite3_result_null(ctx);
      return;
    case SQLITE_INTEGER:
      r = roundDecimalText(QString::number(sqlite3_value_int64(v)), p, s, &overflow);
      break;
    case SQLITE_FLOAT: {
      const auto d = roundDecimalValue(sqlite3_value_double(v), p, s, &overflow);
      // 17 significant digits keep the rounded double exact through the text round trip.
      if (d) r = QString::number(*d, 'g', 17);
      break;
    }
    default:
      r = roundDecimalText(sqliteText(sqlite3_value_text(v)), p, s, &overflow);
      break;
  }
  // A failed conversion is reported before overflow, so text that is both unreadable and too large
  // gives the conversion error.
  if (!r) {
    sqlite3_result_error(ctx, kVarcharToNumeric, -1);
    return;
  }
  if (overflow) {
    sqlite3_result_error(ctx, kArithmeticOverflow, -1);
    return;
  }
  bool ok = false;
  const qint64 i = r->toLongLong(&ok);
  // Only scale 0 with text that parses as a 64-bit integer returns an integer; everything else
  // returns a double, or 0.0 if the text does not parse.
  if (ok && s == 0)
    sqlite3_result_int64(ctx, i);
  else
    sqlite3_result_double(ctx, numberTextToDouble(*r).value_or(0.0));
}

}  // namespace

void registerSqliteFunctions(sqlite3* db) {
  // SQLITE_DETERMINISTIC lets SQLite reuse a result for repeated calls with the same arguments,
  // which talvo_getdate must not allow.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function_v2(db, "talvo_dateadd", 3, flags, nullptr, fnDateAdd, nullptr, nullptr,
                             nullptr);
  sqlite3_create_function_v2(db, "talvo_getdate", 0, SQLITE_UTF8, nullptr, fnGetDate, nullptr,
                             nullptr, nullptr);
  sqlite3_create_function_v2(db, "talvo_dt", 1, flags, nullptr, fnDateTime, nullptr, nullptr,
                             nullptr);
  sqlite3_create_function_v2(db, "talvo_dec", 3, flags, nullptr, fnDecimal, nullptr, nullptr,
                             nullptr);
}

}  // namespace talvo::db
