/*
 * Handles SQL Server-style type declarations and values: it parses a declared type into kind,
 * precision, scale and length, maps kinds to SQL Server type ids and names, reads date-time text
 * in the shapes SQL Server accepts, and rounds decimal text to a precision and scale. Date-time
 * text parsed by storedDateTimeText is written by canonicalDateTime as a fixed 23-character form,
 * and readStoredDateTime reads that form back, falling back to the general parser.
 * roundDecimalChars does the decimal work on stack buffers. roundDecimalText wraps it as a
 * QString, roundDecimalValue feeds a double's 15-digit text through it, and numberTextToDouble
 * reads the result back.
 */
#include "db/sql_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/decimal_digits.h"

namespace talvo::db {

// Error texts shared with callers; the literal conversion fails with kConversionFailed,
// kArithmeticOverflow and kVarcharToNumeric as they stand.
const char* const kQueryTimeout = "Query timeout expired";
const char* const kConversionFailed =
    "Conversion failed when converting date and/or time from character string.";
const char* const kArithmeticOverflow =
    "Arithmetic overflow error converting numeric to data type numeric.";
const char* const kVarcharToNumeric = "Error converting data type varchar to numeric.";

// The name is the leading run of letters and underscores; at most two integer arguments are read
// from the first parenthesis, and any missing or unreadable one stays -1 so the defaults below
// apply. A name matching no branch leaves t as default-constructed.
SqlType parseDeclaredType(const QString& declared) {
  SqlType t;
  const QString d = declared.trimmed().toLower();
  qsizetype nameEnd = 0;
  while (nameEnd < d.size() && (d[nameEnd].isLetter() || d[nameEnd] == u'_')) ++nameEnd;
  const QString name = d.left(nameEnd);
  int args[2] = {-1, -1};
  const qsizetype open = d.indexOf(u'(');
  if (open >= 0) {
    const qsizetype close = d.indexOf(u')', open);
    const QStringList parts = d.mid(open + 1, close - open - 1).split(u',');
    for (int k = 0; k < 2 && k < parts.size(); ++k) {
      bool ok = false;
      const int v = parts[k].trimmed().toInt(&ok);
      if (ok) args[k] = v;
    }
  }
  if (name == u"decimal" || name == u"numeric" || name == u"dec") {
    t.kind = SqlType::Kind::Decimal;
    // decimal(10) gives precision 10 and scale 0; a bare decimal gives 18 and 0.
    t.precision = args[0] > 0 ? args[0] : 18;
    t.scale = args[1] >= 0 ? args[1] : 0;
  } else if (name == u"money") {
    t.kind = SqlType::Kind::Decimal;
    t.precision = 19;
    t.scale = 4;
  } else if (name.contains(u"char") || name == u"text" || name == u"ntext" ||
             name == u"character") {
    t.kind = SqlType::Kind::Varchar;
    // 0 means no limit: the Text conversion checks the length only when it is positive.
    t.length = args[0] > 0 ? args[0] : 0;
  } else if (name == u"datetime" || name == u"smalldatetime" || name == u"datetime2" ||
             name == u"timestamp") {
    t.kind = SqlType::Kind::DateTime;
  } else if (name == u"date") {
    t.kind = SqlType::Kind::Date;
  } else if (name.contains(u"int") || name == u"bit" || name == u"boolean") {
    t.kind = SqlType::Kind::Integer;
  } else if (name == u"float" || name == u"real" || name == u"double") {
    t.kind = SqlType::Kind::Float;
  }
  return t;
}

int systemTypeId(const SqlType& t) {
  switch (t.kind) {
    case SqlType::Kind::Decimal:
      return 106;
    case SqlType::Kind::Integer:
      return 56;
    case SqlType::Kind::Float:
      return 62;
    case SqlType::Kind::Varchar:
      return 167;
    case SqlType::Kind::DateTime:
      return 61;
    case SqlType::Kind::Date:
      return 40;
    case SqlType::Kind::Unknown:
      break;
  }
  // Unknown kinds map to id 0.
  return 0;
}

QString sqlServerTypeName(const SqlType& t) {
  switch (t.kind) {
    case SqlType::Kind::Decimal:
      return QStringLiteral("decimal");
    case SqlType::Kind::Integer:
      return QStringLiteral("int");
    case SqlType::Kind::Float:
      return QStringLiteral("float");
    case SqlType::Kind::Varchar:
      return QStringLiteral("varchar");
    case SqlType::Kind::DateTime:
      return QStringLiteral("datetime");
    case SqlType::Kind::Date:
      return QStringLiteral("date");
    case SqlType::Kind::Unknown:
      break;
  }
  // Unknown kinds give an empty name.
  return QString();
}

namespace {

// Reads up to maxDigits digits at s[i]; returns -1 when none.
int readInt(const QString& s, qsizetype& i, int maxDigits, int* digits = nullptr) {
  int v = 0;
  int k = 0;
  // Stops at maxDigits, so with 8 it reads all of "20240131"; i is left just past the last digit
  // read.
  while (i < s.size() && k < maxDigits && s[i].isDigit()) {
    v = v * 10 + s[i].digitValue();
    ++i;
    ++k;
  }
  if (digits) *digits = k;
  return k == 0 ? -1 : v;
}

void skipSpaces(const QString& s, qsizetype& i) {
  while (i < s.size() && s[i].isSpace()) ++i;
}

// Time part "h:n[:s[(.|:)f]] [AM|PM]" from s[i] to the end.
bool parseTime(const QString& s, qsizetype i, int& h, int& mi, int& sec, int& ms) {
  h = mi = sec = ms = 0;
  skipSpaces(s, i);
  // An empty time part means midnight.
  if (i >= s.size()) return true;
  h = readInt(s, i, 2);
  if (h < 0) return false;
  // An hour must be followed by a colon, so "10" alone is rejected.
  if (i >= s.size() || s[i] != u':') return false;
  ++i;
  mi = readInt(s, i, 2);
  if (mi < 0) return false;
  if (i < s.size() && s[i] == u':') {
    ++i;
    sec = readInt(s, i, 2);
    if (sec < 0) return false;
    if (i < s.size() && (s[i] == u'.' || s[i] == u':')) {
      // After the seconds a colon introduces whole milliseconds and a dot introduces a fraction:
      // "10:20:30:5" gives 5 ms, "10:20:30.5" gives 500 ms.
      const bool colon = s[i] == u':';
      ++i;
      int digits = 0;
      qsizetype start = i;
      const int v = readInt(s, i, 9, &digits);
      if (v < 0) return false;
      if (colon) {
        if (digits > 3) return false;  // milliseconds after a colon: at most 999
        ms = v;
      } else {
        // A fraction of a second: round to milliseconds.
        double frac = s.mid(start, digits).toDouble() / std::pow(10.0, digits);
        // "30.1234" gives 0.1234 * 1000 = 123.4, so 123 ms; ".9996" rounds to 1000, which the
        // caller's addMSecs carries into the next second.
        ms = static_cast<int>(std::lround(frac * 1000.0));
      }
    }
  }
  skipSpaces(s, i);
  if (i < s.size()) {
    // 12 AM becomes hour 0 and 1 PM becomes 13; an hour over 12 is rejected with either marker,
    // and any other trailing text fails.
    const QString rest = s.mid(i).trimmed().toUpper();
    if (rest == u"AM") {
      if (h > 12) return false;
      if (h == 12) h = 0;
    } else if (rest == u"PM") {
      if (h > 12) return false;
      if (h < 12) h += 12;
    } else {
      return false;
    }
  }
  return h < 24 && mi < 60 && sec < 60;
}

}  // namespace

namespace {

// Three leading shapes are accepted: eight digits as yyyymmdd, a four-digit year followed by '/',
// '-' or '.' used again before the day, or a time alone dated 1900-01-01. Empty text gives
// 1900-01-01 at midnight.
std::optional<QDateTime> parseDateTimeIn(const QString& input, Qt::TimeSpec spec) {
  const QString s = input.trimmed();
  if (s.isEmpty()) return QDateTime(QDate(1900, 1, 1), QTime(0, 0), spec);
  qsizetype i = 0;
  int y = 0, mo = 1, d = 1;
  int digits = 0;
  const int first = readInt(s, i, 8, &digits);
  if (first < 0) return std::nullopt;
  qsizetype timeStart = -1;
  // "20240131T10:00" gives year 2024, month 1, day 31, and the time starts one past the 'T'.
  if (digits == 8 && (i >= s.size() || s[i].isSpace() || s[i] == u'T')) {
    y = first / 10000;
    mo = (first / 100) % 100;
    d = first % 100;
    timeStart = i < s.size() ? i + 1 : i;
  } else if (digits == 4 && i < s.size() && (s[i] == u'/' || s[i] == u'-' || s[i] == u'.')) {
    const QChar sep = s[i];
    y = first;
    ++i;
    mo = readInt(s, i, 2);
    if (mo < 0 || i >= s.size() || s[i] != sep) return std::nullopt;
    ++i;
    d = readInt(s, i, 2);
    if (d < 0) return std::nullopt;
    // After the day only a space, a 'T' or the end may follow.
    if (i < s.size() && !(s[i].isSpace() || s[i] == u'T')) return std::nullopt;
    timeStart = i < s.size() ? i + 1 : i;
  } else if (digits <= 2 && i < s.size() && s[i] == u':') {
    y = 1900;
    timeStart = 0;
  } else {
    return std::nullopt;
  }
  int h = 0, mi = 0, sec = 0, ms = 0;
  if (!parseTime(s, timeStart, h, mi, sec, ms)) return std::nullopt;
  const QDate date(y, mo, d);
  // QDate rejects days such as February 30; years outside 1753 to 9999 are refused.
  if (!date.isValid() || y < 1753 || y > 9999) return std::nullopt;
  QDateTime dt(date, QTime(h, mi, sec), spec);
  // Milliseconds are added after construction so that a rounded 1000 moves the time to the next
  // second.
  if (ms) dt = dt.addMSecs(ms);
  return dt;
}

}  // namespace

std::optional<QDateTime> parseDateTimeText(const QString& text) {
  return parseDateTimeIn(text, Qt::LocalTime);
}

QString canonicalDateTime(const QDateTime& dt) {
  const QDate d = dt.date();
  const QTime t = dt.time();
  // "yyyy-MM-dd hh:mm:ss.zzz", written digit by digit: every stored date-time passes here.
  char buf[23];
  // put writes the low `width` digits of value right to left, zero-padded: month 3 becomes "03".
  // buf has no terminator; fromLatin1 takes its exact size.
  const auto put = [&](int at, int value, int width) {
    for (int k = width - 1; k >= 0; --k, value /= 10)
      buf[at + k] = static_cast<char>('0' + value % 10);
  };
  put(0, d.year(), 4);
  buf[4] = '-';
  put(5, d.month(), 2);
  buf[7] = '-';
  put(8, d.day(), 2);
  buf[10] = ' ';
  put(11, t.hour(), 2);
  buf[13] = ':';
  put(14, t.minute(), 2);
  buf[16] = ':';
  put(17, t.second(), 2);
  buf[19] = '.';
  put(20, t.msec(), 3);
  return QString::fromLatin1(buf, sizeof buf);
}

std::optional<QString> storedDateTimeText(const QString& text) {
  // The clock fields as written: no time zone, so no local-time rule can move them.
  const std::optional<QDateTime> dt = parseDateTimeIn(text, Qt::UTC);
  if (!dt) return std::nullopt;
  return canonicalDateTime(*dt);
}

std::optional<QDateTime> readStoredDateTime(const QString& s) {
  // Fast path for the canonical form, checked by its separator positions; any other shape, or an
  // invalid date or time, goes through the general parser.
  if (s.size() == 23 && s[4] == u'-' && s[7] == u'-' && s[10] == u' ' && s[13] == u':' &&
      s[16] == u':' && s[19] == u'.') {
    auto num = [&](int from, int len) {
      int v = 0;
      for (int k = from; k < from + len; ++k) v = v * 10 + s[k].digitValue();
      return v;
    };
    const QDate d(num(0, 4), num(5, 2), num(8, 2));
    const QTime t(num(11, 2), num(14, 2), num(17, 2), num(20, 3));
    if (d.isValid() && t.isValid()) return QDateTime(d, t);
  }
  return parseDateTimeText(s);
}

namespace {

// The rounded digits d[0, intLen + sc) as text: no leading zeros, no sign on a zero.
void writeDecimal(const char* d, size_t firstNonZero, size_t intLen, size_t sc, bool negative,
                  std::string* out) {
  const size_t intDigits = intLen - firstNonZero;
  const size_t len = intLen + sc;
  // The value is zero when it has no integer digits and every scale digit is '0', so "-0.00" is
  // written as "0.00".
  bool zero = intDigits == 0;
  for (size_t k = intLen; k < len && zero; ++k)
    if (d[k] != '0') zero = false;
  out->clear();
  if (negative && !zero) *out += '-';
  if (intDigits == 0)
    *out += '0';
  else
    out->append(d + firstNonZero, intDigits);
  if (sc > 0) {
    *out += '.';
    out->append(d + intLen, sc);
  }
}

}  // namespace

// Reads an optional sign, digits with at most one point, and an optional exponent within ±400; any
// other text, such as "1.2.3" or "1e", returns false. The point is shifted by the exponent, the
// digits are rounded to `scale` places and written without leading zeros. Too many integer digits
// only sets *overflow, and the text is still written: "123.456" at (5,2) gives "123.46", while at
// (4,2) it also flags overflow.
bool roundDecimalChars(QStringView text, int precision, int scale, bool* overflow,
                       std::string* out) {
  if (overflow) *overflow = false;
  // Works on byte buffers on the stack: this runs for every decimal value written.
  const QStringView s = text.trimmed();
  const qsizetype n = s.size();
  qsizetype i = 0;
  bool negative = false;
  if (i < n && (s[i] == u'+' || s[i] == u'-')) {
    negative = s[i] == u'-';
    ++i;
  }
  const size_t sc = static_cast<size_t>(std::max(scale, 0));
  // Large enough for the usual text and scale with the room below, so the heap is rarely used.
  char small[1024];
  std::string large;
  // Digits, leading zeros for a negative exponent, trailing zeros up to the scale, a carry.
  const size_t room = static_cast<size_t>(n) + sc + 820;
  char* digits = small;
  if (room > sizeof small) {
    large.resize(room);
    digits = large.data();
  }
  const size_t lead = 402;  // space in front for zeros a negative exponent brings
  size_t len = 0;
  char* d = digits + lead;
  long pointPos = -1;
  for (; i < n; ++i) {
    const char16_t c = s[i].unicode();
    if (c >= u'0' && c <= u'9') {
      d[len++] = static_cast<char>(c);
    } else if (c == u'.' && pointPos < 0) {
      pointPos = static_cast<long>(len);
    } else {
      break;
    }
  }
  if (len == 0) return false;
  if (pointPos < 0) pointPos = static_cast<long>(len);
  if (i < n && (s[i] == u'e' || s[i] == u'E')) {
    bool ok = false;
    // The rest of the text must be the whole exponent: "1.5e3" moves the point three places,
    // giving 1500.
    const int e = s.mid(i + 1).toInt(&ok);
    if (!ok || e > 400 || e < -400) return false;
    pointPos += e;
    i = n;
  }
  if (i != n) return false;
  // "5e-3" gives digits "5" with the point at -2, so two zeros go in front to make "005" with the
  // point at 0, which is 0.005.
  if (pointPos < 0) {
    const size_t z = static_cast<size_t>(-pointPos);
    d -= z;
    std::memset(d, '0', z);
    len += z;
    pointPos = 0;
  }
  // "12e2" puts the point at 4 past two digits, so two zeros are appended to give 1200.
  if (pointPos > static_cast<long>(len)) {
    std::memset(d + len, '0', static_cast<size_t>(pointPos) - len);
    len = static_cast<size_t>(pointPos);
  }
  int point = static_cast<int>(pointPos);
  const auto kept = static_cast<size_t>(
      roundDecimalDigits(d, static_cast<int>(len), point, static_cast<int>(sc)));
  const size_t intLen = static_cast<size_t>(point);
  len = intLen + sc;
  // Zeros up to the scale where the text has fewer places.
  if (kept < len) std::memset(d + kept, '0', len - kept);
  size_t firstNonZero = 0;
  while (firstNonZero < intLen && d[firstNonZero] == '0') ++firstNonZero;
  const size_t intDigits = intLen - firstNonZero;
  // Leading zeros are not counted: "0012.5" at (3,1) has two integer digits and does not overflow.
  if (static_cast<int>(intDigits) > precision - scale && overflow) *overflow = true;
  writeDecimal(d, firstNonZero, intLen, sc, negative, out);
  return true;
}

std::optional<QString> roundDecimalText(const QString& text, int precision, int scale,
                                        bool* overflow) {
  std::string out;
  // Returns nullopt when the text is not a number.
  if (!roundDecimalChars(text, precision, scale, overflow, &out)) return std::nullopt;
  return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

namespace {

// A plain decimal of at most 15 significant digits (what statements carry). False for any
// other text.
bool plainDecimalToDouble(QStringView text, double* out) {
  const qsizetype n = text.size();
  qsizetype k = 0;
  const bool negative = n > 0 && text[0] == u'-';
  if (n > 0 && (negative || text[0] == u'+')) ++k;
  std::uint64_t m = 0;
  int significant = 0;
  int fraction = 0;
  bool point = false;
  bool anyDigit = false;
  for (; k < n; ++k) {
    const char16_t c = text[k].unicode();
    if (c >= u'0' && c <= u'9') {
      anyDigit = true;
      if (point) ++fraction;
      // Leading zeros do not count toward the 15 digits: "0.000123" gives m = 123 with 6 fraction
      // digits.
      if (m == 0 && c == u'0') continue;
      if (++significant > 15) return false;
      m = m * 10 + (c - u'0');
    } else if (c == u'.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (!anyDigit) return false;
  // Text with a sign but no digits was already rejected; the conversion itself may still refuse,
  // and then the general path is used.
  const std::optional<double> d = exactDecimal(m, fraction);
  if (!d) return false;
  *out = negative ? -*d : *d;
  return true;
}

}  // namespace

std::optional<double> numberTextToDouble(QStringView text) {
  double plain = 0;
  if (plainDecimalToDouble(text, &plain)) return plain;
  char buf[80];
  const qsizetype n = text.size();
  if (n == 0 || n >= static_cast<qsizetype>(sizeof buf)) {
    bool ok = false;
    const double d = text.toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
  }
  qsizetype k = 0;
  if (text[0] == u'+') ++k;  // from_chars takes no plus sign
  size_t len = 0;
  for (; k < n; ++k) {
    const char16_t c = text[k].unicode();
    if (c > 0x7f) return std::nullopt;
    buf[len++] = static_cast<char>(c);
  }
  double d = 0;
  const auto [end, ec] = std::from_chars(buf, buf + len, d);
  if (ec != std::errc() || end != buf + len) return std::nullopt;
  return d;
}

std::optional<double> roundDecimalValue(double v, int precision, int scale, bool* overflow) {
  if (overflow) *overflow = false;
  if (!std::isfinite(v)) return std::nullopt;
  // 15 significant digits: the decimal a double stands for, as SQL Server converts a float.
  const QString text = QString::number(v, 'g', 15);
  auto r = roundDecimalText(text, precision, scale, overflow);
  if (!r) return std::nullopt;
  // The result is read back through numberTextToDouble, so its double matches the one a literal
  // with the same text gets.
  return numberTextToDouble(*r);
}

}  // namespace talvo::db
