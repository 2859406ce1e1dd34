// Number and date-time texts as every statement, file and field of the system writes them.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace talvo {

// General decimal text with at most 15 significant digits: "3", "12.5", "0.0001", "1E-5",
// "1E20", "-2.5", "1.23456789012346E17". Integers without a decimal point.
QString formatGeneral(long double value);
QString formatGeneral(double value);

// Pattern formatting as the fields and files use it: "#,##0", "#,##0.#####", "0.##########",
// "0.00000", "00", "000000", "####0", "0.0000000000". Rounds half away from zero.
QString formatFloat(const QString& pattern, long double value);
QString formatFloat(const QString& pattern, double value);

// Date-time patterns built from yyyy, mm, dd, hh, nn, ss, zzz and literal characters:
// "yyyy/mm/dd hh:nn:ss", "yyyy/mm/dd hh:nn:ss:zzz", "yyyy/mm/dd hh;nn;ss:zzz",
// "yyyy-mm-dd hh:nn:ss", "yyyy/mm/dd".
QString formatDateTime(const QString& pattern, const QDateTime& value);

// "yyyy/mm/dd hh:nn:ss" of now, local time: the time stamp of log lines and statements.
QString timeStamp();
QString timeStamp(const QDateTime& value);

// A decimal number in the system's format (optional sign, digits, decimal point, optional
// exponent; surrounding blanks allowed). Empty optional when the text is not such a number.
std::optional<long double> parseNumber(const QString& text);

// A date-time in any of the forms users and statements write: "yyyy/mm/dd[ hh:nn[:ss[:zzz|.zzz]]]",
// with "-" or "/" between date parts, one- or two-digit fields, "T" or blank before the time.
std::optional<QDateTime> parseDateTime(const QString& text);

}  // namespace talvo
