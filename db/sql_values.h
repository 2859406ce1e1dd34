// Column types as the layer understands them, and the conversions SQL Server applies when a
// value goes into a column: date-time text to a date-time, numbers rounded to a decimal's scale.
#pragma once

#include <QDateTime>
#include <QString>
#include <cfloat>
#include <cstdint>
#include <optional>
#include <string>

namespace talvo::db {

struct SqlType {
  enum class Kind { Unknown, Decimal, Integer, Float, Varchar, DateTime, Date };
  Kind kind = Kind::Unknown;
  int precision = 0;  // decimal
  int scale = 0;      // decimal
  int length = 0;     // varchar; 0 when not given
};

// Reads a declared type as written in a CREATE TABLE ("decimal(15,4)", "Decimal",
// "varchar(30) COLLATE NOCASE", "timestamp(3) without time zone", "numeric(38,15)").
SqlType parseDeclaredType(const QString& declared);

// SQL Server's numeric type id for a declared type (sys.types / sys.columns).
int systemTypeId(const SqlType& t);
QString sqlServerTypeName(const SqlType& t);

// Parses date-time text in the forms SQL Server accepts from the programs and users' files:
// 'yyyy/mm/dd hh:nn:ss', 'yyyy/mm/dd hh:nn:ss:zzz' (milliseconds after a colon),
// 'yyyy-mm-dd hh:nn:ss.fff', 'yyyy/m/d h:n', 'yyyy-mm-ddThh:nn:ss', 'yyyymmdd', optional
// AM/PM, and a time alone (on 1900-01-01). The empty text is 1900-01-01 as on SQL Server.
std::optional<QDateTime> parseDateTimeText(const QString& text);

// The stored form in SQLite: "yyyy-MM-dd hh:mm:ss.zzz", which orders as text.
QString canonicalDateTime(const QDateTime& dt);
// Date-time text as parseDateTimeText reads it, in the stored form; nothing when it is not a
// date-time. The fields stay as written, also where local time skips an hour.
std::optional<QString> storedDateTimeText(const QString& text);
// Fast reader for the stored form; falls back to parseDateTimeText.
std::optional<QDateTime> readStoredDateTime(const QString& s);

// Rounds the decimal text of a number (e.g. "1.00005", "-2.5e-3") half away from zero to
// `scale` places. Returns the rounded plain text, or nothing when the text is not a number.
// `overflow` is set when the integer part does not fit precision - scale digits.
std::optional<QString> roundDecimalText(const QString& text, int precision, int scale,
                                        bool* overflow);

// The same into a byte string (no QString on the way: every written decimal goes through it).
// False when the text is not a number.
bool roundDecimalChars(QStringView text, int precision, int scale, bool* overflow,
                       std::string* out);

// Same for a binary double (values that do not come from a literal).
std::optional<double> roundDecimalValue(double v, int precision, int scale, bool* overflow);

// A number's decimal text ("-12.5", "1e-5") as the nearest double; nothing when it is not one.
// Much cheaper than QString::toDouble, which this layer would otherwise call for every value.
std::optional<double> numberTextToDouble(QStringView text);
// m / 10^fraction as the nearest double where that takes one exact division (m below 2^53,
// fraction at most 22); nothing otherwise.
inline std::optional<double> exactDecimal(std::uint64_t m, int fraction) {
#if FLT_EVAL_METHOD == 0
  // Both are exact doubles, so the division rounds once: the nearest double to the decimal.
  static constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (m < (std::uint64_t{1} << 53) && fraction >= 0 && fraction <= 22)
    return static_cast<double>(m) / kExactPowersOfTen[fraction];
#else
  (void)m;
  (void)fraction;
#endif
  return std::nullopt;
}

extern const char* const kConversionFailed;
extern const char* const kQueryTimeout;
extern const char* const kArithmeticOverflow;
extern const char* const kVarcharToNumeric;

}  // namespace talvo::db
