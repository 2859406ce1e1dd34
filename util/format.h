// Number and date-time texts as every statement, file and field of the system writes them.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

namespace talvo {

// General decimal text with at most 15 significant digits: "3", "12.5", "0.0001", "1E-5",
// "1E20", "-2.5", "1.23456789012346E17". Integers without a decimal point. Plain notation for
// magnitudes from 1E-4 up to below 1E15 (after rounding to 15 digits), otherwise mantissa, "E"
// and the exponent; "0" for either zero; "NAN", "INF", "-INF".
QString formatGeneral(long double value);
QString formatGeneral(double value);
// The same text into `out`, which has room for kGeneralChars; returns its length. Statements
// written by the hundred thousand take their numbers this way, without a string per value.
inline constexpr int kGeneralChars = 32;
int formatGeneralChars(long double value, char* out);
int formatGeneralChars(double value, char* out);

// A number in a statement or a message: whole numbers by their digits, floating values as
// formatGeneral.
inline QString num(int value) { return QString::number(value); }
inline QString num(long value) { return QString::number(value); }
inline QString num(long long value) { return QString::number(value); }
inline QString num(double value) { return formatGeneral(value); }
inline QString num(long double value) { return formatGeneral(value); }

// Pattern formatting as the fields and files use it: "#,##0", "#,##0.#####", "0.##########",
// "0.00000", "00", "000000", "####0", "0.0000000000", "#.00000000". Rounds half away from zero
// on the value's decimal text: a double's shortest round-trip text (2.675 with "0.00" gives
// "2.68"); a long double that is no double, its 18 significant digits. Values of 1E18 and more
// as formatGeneral. Digits beyond the integer placeholders all appear; "," before the decimal
// point groups by thousands; text in quotes and other characters are copied.
QString formatFloat(const QString& pattern, long double value);
QString formatFloat(const QString& pattern, double value);

// Date-time patterns built from yyyy, mm, dd, hh, nn, ss, zzz (also yy, m, d, h, n, s, z; "mm"
// right after the hour means minutes) and literal characters:
// "yyyy/mm/dd hh:nn:ss", "yyyy/mm/dd hh:nn:ss:zzz", "yyyy/mm/dd hh;nn;ss:zzz",
// "yyyy-mm-dd hh:nn:ss", "yyyy/mm/dd". Text in quotes and any other character (a "T" too) is
// copied. An invalid value gives an empty text.
QString formatDateTime(const QString& pattern, const QDateTime& value);

// An elapsed time as "hh:mm:ss", the one form every command shows its time in.
QString elapsedClock(qint64 ms);

// "yyyy/mm/dd hh:nn:ss" of now, local time: the time stamp of log lines and statements.
QString timeStamp();
QString timeStamp(const QDateTime& value);

// A decimal number in the system's format (optional sign, digits, decimal point, optional
// exponent; surrounding blanks allowed): "1e3", ".5", "5.", "-0.25". Empty optional when the
// text is not such a number ("1,000", "0x10", "inf", "nan") or is too large for long double;
// `tooLarge`, when given, tells the last case apart.
std::optional<long double> parseNumber(const QString& text, bool* tooLarge = nullptr);

// A plain decimal of at most 15 significant digits ("-12.5", "0.0001") already is the text the
// value would be written as, up to trailing zeros that change nothing: readers pass it on as it
// stands instead of parsing and formatting it.
bool isPlainDecimal(QStringView text);

// A date-time in any of the forms users and statements write: "yyyy/mm/dd[ hh:nn[:ss[:zzz|.zzz]]]",
// with "-" or "/" between date parts, a four-digit year, one- or two-digit fields, "T" or blank
// before the time. After ":" the milliseconds are a count (":5" is 5 ms), after "." a fraction
// (".5" is 500 ms; places beyond the millisecond are cut). Impossible dates and times are
// refused. The result is local time; a time that a daylight-saving change skips locally keeps
// its fields with Qt::UTC, so it is written back as it was read.
std::optional<QDateTime> parseDateTime(const QString& text);

// A whole number from a stored or typed double, as counts and codes are read: truncated toward
// zero, saturating at the type's range (never wrapping), 0 for NaN.
int truncInt(double value);
qint64 truncInt64(double value);

// Now in local time as days since 30 December 1899, the clock value the engine keeps.
double nowDays();
// Days since 30 December 1899 (the date value the engine keeps) and back.
double dateToDays(const QDate& date);
QDate daysToDate(double days);

}  // namespace talvo
