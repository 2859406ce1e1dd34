// Functions registered on the SQLite connection for the rewritten statements: date arithmetic,
// the current time, and SQL Server's conversions into datetime and decimal(p,s) columns.
#include "db/sqlite_functions.h"

#include <QDateTime>
#include <QHash>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "db/sql_values.h"

namespace talvo::db {

namespace {

void resultDateTime(sqlite3_context* ctx, const QDateTime& dt) {
  // SQLITE_TRANSIENT has SQLite copy the text before the local QByteArray goes away.
  const QByteArray b = canonicalDateTime(dt).toLatin1();
  sqlite3_result_text(ctx, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}

// A number counts days from midnight of the base date in the code, and its fraction is the time of
// day: 1.5 lands at noon a day and a half later, rounded to the millisecond. Null gives nullopt,
// and any other type is read as text by readStoredDateTime.
std::optional<QDateTime> argDateTime(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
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
// Built once on first use; captureless lambdas convert to the DateStep function pointer.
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

// DATEADD on a stored time stamp ("yyyy-mm-dd hh:mm:ss.zzz") by a fixed-length unit, on the
// calendar fields alone: joins call it once per row, and a datetime has no time zone, so no
// daylight-saving change may bend it. False when the value or the unit is not of that kind.
bool fastDateAdd(sqlite3_context* ctx, const char* part, qint64 n, sqlite3_value* value) {
  // Only text of exactly 23 bytes, the length of a stored stamp, qualifies; everything else goes
  // to the general path in fnDateAdd.
  if (sqlite3_value_type(value) != SQLITE_TEXT || sqlite3_value_bytes(value) != 23) return false;
  static const struct {
    const char* name;
    qint64 ms;
  } units[] = {{"day", 86400000}, {"week", 7 * 86400000LL}, {"hour", 3600000},
               {"minute", 60000}, {"second", 1000},         {"millisecond", 1}};
  qint64 unit = 0;
  for (const auto& u : units)
    if (std::strcmp(part, u.name) == 0) unit = u.ms;
  // Month, quarter and year have no fixed length, so like any unknown unit they leave unit at 0
  // and take the general path.
  if (unit == 0) return false;
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(value));
  for (int i : {4, 7})
    if (t[i] != '-') return false;
  if (t[10] != ' ' || t[13] != ':' || t[16] != ':' || t[19] != '.') return false;
  auto field = [&](int from, int len, int& out) {
    out = 0;
    for (int k = from; k < from + len; ++k) {
      if (t[k] < '0' || t[k] > '9') return false;
      out = out * 10 + (t[k] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, sec, ms;
  if (!field(0, 4, y) || !field(5, 2, mo) || !field(8, 2, d) || !field(11, 2, h) ||
      !field(14, 2, mi) || !field(17, 2, sec) || !field(20, 3, ms))
    return false;
  const QDate date(y, mo, d);
  // QDate rejects impossible days such as month 13 or the 31st of a 30-day month. Hours, minutes
  // and seconds are range-checked here, and three digits already keep milliseconds within 0..999.
  if (!date.isValid() || h > 23 || mi > 59 || sec > 59) return false;
  constexpr qint64 kDay = 86400000;
  // The stamp becomes one count of milliseconds from the Julian day origin, so adding n units is
  // plain integer addition.
  const qint64 total =
      date.toJulianDay() * kDay + ((h * 60 + mi) * 60 + sec) * 1000LL + ms + n * unit;
  // This is floor division, since C++ truncates toward zero: total = -1 gives day -1 and rest
  // 86399999, not day 0 with a negative rest. A stamp at 23:30:00.000 plus 2 hours gives the next
  // Julian day with rest 01:30.
  const qint64 day = total >= 0 ? total / kDay : (total - kDay + 1) / kDay;
  const qint64 rest = total - day * kDay;
  const QDate r = QDate::fromJulianDay(day);
  // Years outside 1..9999 go back to the general path instead of being printed in four digits
  // here.
  if (!r.isValid() || r.year() < 1 || r.year() > 9999) return false;
  char buf[32];
  const int len =
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", r.year(), r.month(),
                    r.day(), static_cast<int>(rest / 3600000), static_cast<int>(rest / 60000 % 60),
                    static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
  sqlite3_result_text(ctx, buf, len, SQLITE_TRANSIENT);
  return true;
}

void fnDateAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // A null count or date gives null. A null unit is no error: it skips the fast path and ends at
  // the millisecond fallback below.
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // The count is truncated toward zero: 2.9 adds 2 units and -2.9 subtracts 2.
  const qint64 n = static_cast<qint64>(std::trunc(sqlite3_value_double(argv[1])));
  const auto* rawPart = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (rawPart && fastDateAdd(ctx, rawPart, n, argv[2])) return;
  const QString part = sqliteText(rawPart);
  const auto d = argDateTime(argv[2]);
  if (!d) {
    sqlite3_result_error(ctx, kConversionFailed, -1);
    return;
  }
  // An unknown unit name takes the millisecond step, so the count is then added as milliseconds.
  const DateStep step = dateSteps().value(part, dateSteps().value(QStringLiteral("millisecond")));
  resultDateTime(ctx, step(*d, n));
}

void fnGetDate(sqlite3_context* ctx, int, sqlite3_value**) {
  resultDateTime(ctx, QDateTime::currentDateTime());
}

void fnDateTime(sqlite3_context* ctx, int, sqlite3_value** argv) {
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
      // Integers are rounded from their decimal text, which keeps all 64 bits that a double could
      // lose.
      r = roundDecimalText(QString::number(sqlite3_value_int64(v)), p, s, &overflow);
      break;
    case SQLITE_FLOAT: {
      const auto d = roundDecimalValue(sqlite3_value_double(v), p, s, &overflow);
      // With 17 significant digits the rounded double comes back as text without loss.
      if (d) r = QString::number(*d, 'g', 17);
      break;
    }
    default:
      r = roundDecimalText(sqliteText(sqlite3_value_text(v)), p, s, &overflow);
      break;
  }
  // No text means the value could not be read as a number. That check comes before the overflow
  // check, so an unreadable value reports the conversion error.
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
  // Only scale 0 with whole-number text gives an integer result; every other result is a double,
  // and text that numberTextToDouble cannot read becomes 0.0.
  if (ok && s == 0)
    sqlite3_result_int64(ctx, i);
  else
    sqlite3_result_double(ctx, numberTextToDouble(*r).value_or(0.0));
}

}  // namespace

void registerSqliteFunctions(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function_v2(db, "talvo_dateadd", 3, flags, nullptr, fnDateAdd, nullptr, nullptr,
                             nullptr);
  // Left without SQLITE_DETERMINISTIC, so SQLite does not treat two calls as the same value and
  // reads the clock each time.
  sqlite3_create_function_v2(db, "talvo_getdate", 0, SQLITE_UTF8, nullptr, fnGetDate, nullptr,
                             nullptr, nullptr);
  sqlite3_create_function_v2(db, "talvo_dt", 1, flags, nullptr, fnDateTime, nullptr, nullptr,
                             nullptr);
  sqlite3_create_function_v2(db, "talvo_dec", 3, flags, nullptr, fnDecimal, nullptr, nullptr,
                             nullptr);
}

}  // namespace talvo::db
