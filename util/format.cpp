#include "util/format.h"

#include <locale.h>

#include <QDate>
#include <QTime>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "util/decimal_digits.h"

namespace talvo {

namespace {

// A finite non-zero value as decimal digits: value = 0.digits x 10^point, digits without
// leading zeros. An empty digits text stands for zero.
struct Decimal {
  bool negative = false;
  std::string digits;
  int point = 0;
};

// Reads printf's or to_chars' "%e" text ("-d.ddde+XX") into digits and point.
Decimal fromScientific(const char* text) {
  Decimal d;
  const char* p = text;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; *p != '\0' && *p != 'e' && *p != 'E'; ++p) {
    if (*p >= '0' && *p <= '9') d.digits.push_back(*p);
  }
  int exponent = 0;
  if (*p == 'e' || *p == 'E') exponent = std::atoi(p + 1);
  d.point = exponent + 1;
  const std::size_t first = d.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    d.digits.clear();
    d.point = 0;
    return d;
  }
  d.digits.erase(0, first);
  d.point -= static_cast<int>(first);
  const std::size_t last = d.digits.find_last_not_of('0');
  d.digits.erase(last + 1);
  return d;
}

constexpr std::uint64_t kPowersOfTen[20] = {1ULL,
                                            10ULL,
                                            100ULL,
                                            1000ULL,
                                            10000ULL,
                                            100000ULL,
                                            1000000ULL,
                                            10000000ULL,
                                            100000000ULL,
                                            1000000000ULL,
                                            10000000000ULL,
                                            100000000000ULL,
                                            1000000000000ULL,
                                            10000000000000ULL,
                                            100000000000000ULL,
                                            1000000000000000ULL,
                                            10000000000000000ULL,
                                            100000000000000000ULL,
                                            1000000000000000000ULL,
                                            10000000000000000000ULL};

// printf's rounding done in integers, for the values stores write by the hundred thousand
// (weights between about 1e-4 and 1e14): value = m x 2^e exactly, so value x 10^k is the 128-bit
// m x 10^k shifted right, rounded half to even on what is shifted out. False when the value is
// outside that range; printf then does it.
// |value| = m / 2^digits x 2^binaryExponent with m in [2^(digits-1), 2^digits), as frexp and
// ldexp would give it, read from the bits where their layout is known (the library calls cost
// more than the rest of the rounding).
template <class Real>
void binaryParts(Real value, std::uint64_t& m, int& binaryExponent) {
  constexpr int kBits = std::numeric_limits<Real>::digits;
#if defined(__x86_64__) || defined(__i386__)
  if constexpr (std::is_same_v<Real, double>) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const int e = static_cast<int>((bits >> 52) & 0x7ff);
    if (e != 0 && e != 0x7ff) {
      m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
      binaryExponent = e - 1022;
      return;
    }
  } else if constexpr (kBits == 64 && std::numeric_limits<Real>::max_exponent == 16384) {
    // x87 extended: the 64-bit significand with its leading bit, then sign and exponent.
    std::uint64_t significand = 0;
    std::uint16_t signExponent = 0;
    std::memcpy(&significand, &value, sizeof significand);
    std::memcpy(&signExponent, reinterpret_cast<const unsigned char*>(&value) + 8,
                sizeof signExponent);
    const int e = signExponent & 0x7fff;
    if (e != 0 && e != 0x7fff && (significand >> 63) != 0) {
      m = significand;
      binaryExponent = e - 16382;
      return;
    }
  }
#endif
  const Real fraction = std::frexp(std::fabs(value), &binaryExponent);  // [0.5, 1)
  m = static_cast<std::uint64_t>(std::ldexp(fraction, kBits));
}

// |value| rounded to `significant` digits: q x 10^(point - significant) with q in
// [10^(significant-1), 10^significant).
template <class Real>
bool integerRounded(Real value, int significant, std::uint64_t& q, int& point) {
  static_assert(std::numeric_limits<Real>::digits <= 64);
  if (significant < 1 || significant > 18) return false;
  int binaryExponent = 0;
  std::uint64_t m = 0;
  binaryParts(value, m, binaryExponent);
  constexpr int kBits = std::numeric_limits<Real>::digits;
  const int shift = kBits - binaryExponent;  // value = m / 2^shift
  if (shift <= 0 || shift >= 128) return false;
  // 2^(b-1) <= value < 2^b, so the decimal exponent is floor((b-1) log10 2) or one more.
  int exponent = static_cast<int>(std::floor((binaryExponent - 1) * 0.30102999566398120));
  const std::uint64_t low = kPowersOfTen[significant - 1];
  const std::uint64_t high = kPowersOfTen[significant];
  for (int attempt = 0; attempt < 2; ++attempt, ++exponent) {
    const int k = significant - 1 - exponent;
    if (k < 0 || k > 19) return false;
    const unsigned __int128 n = static_cast<unsigned __int128>(m) * kPowersOfTen[k];
    q = static_cast<std::uint64_t>(n >> shift);
    if (q >= high) continue;
    if (q < low) return false;
    const unsigned __int128 rest = n - (static_cast<unsigned __int128>(q) << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    point = exponent + 1;
    if (q == high) {
      q = low;
      ++point;
    }
    return true;
  }
  return false;
}

// The digits of q without its trailing zeros into `out` (room for 20); returns their count.
int significantDigits(std::uint64_t q, char* out) {
  int len = 0;
  if (q >= kPowersOfTen[14] && q < kPowersOfTen[15]) {
    // Fifteen digits, the usual case: written from the right in pairs, no length to find.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    for (int k = 13; k > 0; k -= 2) {
      const std::uint64_t pair = q % 100;
      q /= 100;
      out[k] = kPairs[2 * pair];
      out[k + 1] = kPairs[2 * pair + 1];
    }
    out[0] = static_cast<char>('0' + q);
    len = 15;
  } else {
    len = static_cast<int>(std::to_chars(out, out + 20, q).ptr - out);
  }
  while (len > 1 && out[len - 1] == '0') --len;
  return len;
}

template <class Real>
bool integerRoundedDigits(Real value, int significant, Decimal& d) {
  std::uint64_t q = 0;
  int point = 0;
  if (!integerRounded(value, significant, q, point)) return false;
  char buf[24];
  d.negative = std::signbit(value);
  d.digits.assign(buf, static_cast<std::size_t>(significantDigits(q, buf)));
  d.point = point;
  return true;
}

// Exact value rounded to `significant` digits (round half to even on the binary value, which a
// decimal tie never is in practice).
Decimal roundedDigits(long double value, int significant) {
  Decimal d;
  if (integerRoundedDigits(value, significant, d)) return d;
  char buf[80];
  std::snprintf(buf, sizeof buf, "%.*Le", significant - 1, value);
  return fromScientific(buf);
}

Decimal roundedDigits(double value, int significant) {
  Decimal d;
  if (integerRoundedDigits(value, significant, d)) return d;
  char buf[80];
  std::snprintf(buf, sizeof buf, "%.*e", significant - 1, value);
  return fromScientific(buf);
}

// The shortest text that reads back as the same double: "2.675", not 2.67499999999999982...
Decimal shortestDigits(double value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific);
  *res.ptr = '\0';
  return fromScientific(buf);
}

QString nonFiniteText(long double value) {
  if (std::isnan(value)) return QStringLiteral("NAN");
  return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

int copyChars(const char* text, char* out) {
  int n = 0;
  while (text[n] != '\0') {
    out[n] = text[n];
    ++n;
  }
  return n;
}

int nonFiniteChars(long double value, char* out) {
  if (std::isnan(value)) return copyChars("NAN", out);
  return copyChars(value < 0 ? "-INF" : "INF", out);
}

// The general text of at most 15 significant digits (at most 24 characters): value =
// 0.digits x 10^point, digits without leading or trailing zeros.
int generalChars(bool negative, const char* digits, int n, int point, char* out) {
  char* w = out;
  if (negative) *w++ = '-';
  const int exponent = point - 1;  // value = d.ddd x 10^exponent
  const auto put = [&](const char* from, int count) {
    std::memcpy(w, from, static_cast<std::size_t>(count));
    w += count;
  };
  if (exponent >= -4 && exponent < 15) {
    if (point <= 0) {
      *w++ = '0';
      *w++ = '.';
      for (int k = 0; k < -point; ++k) *w++ = '0';
      put(digits, n);
    } else if (point >= n) {
      put(digits, n);
      for (int k = 0; k < point - n; ++k) *w++ = '0';
    } else {
      put(digits, point);
      *w++ = '.';
      put(digits + point, n - point);
    }
  } else {
    *w++ = digits[0];
    if (n > 1) {
      *w++ = '.';
      put(digits + 1, n - 1);
    }
    *w++ = 'E';
    w = std::to_chars(w, out + kGeneralChars, exponent).ptr;
  }
  return static_cast<int>(w - out);
}

// Finite non-zero values: the integer rounding written out at once, else printf's digits.
template <class Real>
int generalChars(Real value, char* out) {
  std::uint64_t q = 0;
  int point = 0;
  if (integerRounded(value, 15, q, point)) {
    char digits[24];
    return generalChars(std::signbit(value), digits, significantDigits(q, digits), point, out);
  }
  const Decimal d = roundedDigits(value, 15);
  if (d.digits.empty()) return copyChars("0", out);
  return generalChars(d.negative, d.digits.data(), static_cast<int>(d.digits.size()), d.point, out);
}

// Rounds half away from zero to `decimals` places on the decimal digits themselves.
void roundToDecimals(Decimal& d, int decimals) {
  if (d.digits.empty()) return;
  d.digits.resize(static_cast<std::size_t>(
      roundDecimalDigits(d.digits.data(), static_cast<int>(d.digits.size()), d.point, decimals)));
  const std::size_t last = d.digits.find_last_not_of('0');
  if (last == std::string::npos) {
    d.digits.clear();
    d.point = 0;
  } else {
    d.digits.erase(last + 1);
  }
}

bool isPlaceholder(QChar c) { return c == u'0' || c == u'#'; }
bool isQuote(QChar c) { return c == u'"' || c == u'\''; }

struct PatternShape {
  int intPlaceholders = 0;
  int minIntDigits = 0;  // placeholders from the first "0" to the decimal point
  int fracPlaceholders = 0;
  int minFracDigits = 0;  // placeholders up to the last "0" after the decimal point
  bool grouping = false;
};

PatternShape scanPattern(const QString& pattern) {
  PatternShape s;
  bool afterPoint = false;
  int firstZero = -1;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern[i];
    if (isQuote(c)) {
      const qsizetype close = pattern.indexOf(c, i + 1);
      i = close < 0 ? pattern.size() : close;
      continue;
    }
    if (!afterPoint) {
      if (isPlaceholder(c)) {
        if (c == u'0' && firstZero < 0) firstZero = s.intPlaceholders;
        ++s.intPlaceholders;
      } else if (c == u',') {
        s.grouping = true;
      } else if (c == u'.') {
        afterPoint = true;
      }
    } else if (isPlaceholder(c)) {
      ++s.fracPlaceholders;
      if (c == u'0') s.minFracDigits = s.fracPlaceholders;
    }
  }
  if (firstZero >= 0) s.minIntDigits = s.intPlaceholders - firstZero;
  return s;
}

QString applyPattern(const QString& pattern, Decimal d) {
  const PatternShape shape = scanPattern(pattern);
  roundToDecimals(d, shape.fracPlaceholders);

  const int n = static_cast<int>(d.digits.size());
  auto digitAt = [&](int index) {  // index into digits; outside them a zero
    return index >= 0 && index < n ? d.digits[static_cast<std::size_t>(index)] : '0';
  };
  QString intDigits;
  for (int i = 0; i < d.point; ++i) intDigits.append(QLatin1Char(digitAt(i)));
  while (intDigits.size() < shape.minIntDigits) intDigits.prepend(u'0');
  QString fracDigits;
  for (int i = 0; i < shape.fracPlaceholders; ++i) {
    fracDigits.append(QLatin1Char(digitAt(d.point + i)));
  }
  while (fracDigits.size() > shape.minFracDigits && fracDigits.endsWith(u'0')) fracDigits.chop(1);

  QString out;
  if (d.negative && !d.digits.empty()) out.append(u'-');
  const int intLen = static_cast<int>(intDigits.size());
  auto emitIntDigit = [&](int index) {
    out.append(intDigits[index]);
    const int fromRight = intLen - 1 - index;
    if (shape.grouping && fromRight > 0 && fromRight % 3 == 0) out.append(u',');
  };

  bool afterPoint = false;
  int intSeen = 0;
  int fracSeen = 0;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern[i];
    if (isQuote(c)) {
      const qsizetype close = pattern.indexOf(c, i + 1);
      const qsizetype end = close < 0 ? pattern.size() : close;
      out.append(pattern.mid(i + 1, end - i - 1));
      i = end;
      continue;
    }
    if (c == u',') continue;
    if (!afterPoint) {
      if (isPlaceholder(c)) {
        // Digits beyond the placeholders all go where the first placeholder stands.
        if (intSeen == 0) {
          for (int k = 0; k < intLen - shape.intPlaceholders; ++k) emitIntDigit(k);
        }
        const int index = intLen - (shape.intPlaceholders - intSeen);
        if (index >= 0) emitIntDigit(index);
        ++intSeen;
      } else if (c == u'.') {
        if (shape.intPlaceholders == 0) {
          for (int k = 0; k < intLen; ++k) emitIntDigit(k);
        }
        afterPoint = true;
        if (!fracDigits.isEmpty()) out.append(u'.');
      } else {
        out.append(c);
      }
    } else if (isPlaceholder(c)) {
      if (fracSeen < fracDigits.size()) out.append(fracDigits[fracSeen]);
      ++fracSeen;
    } else if (c != u'.') {
      out.append(c);
    }
  }
  return out;
}

constexpr long double kFormatGeneralLimit = 1e18L;

int countRun(const QString& pattern, qsizetype i, QChar lower) {
  int count = 0;
  while (i + count < pattern.size() && pattern[i + count].toLower() == lower) ++count;
  return count;
}

QString padded(int value, int width) {
  return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// Reads up to maxDigits decimal digits at pos into value; returns how many it read.
int readDigits(const QString& text, qsizetype& pos, int maxDigits, int& value) {
  int count = 0;
  value = 0;
  while (pos < text.size() && count < maxDigits && text[pos] >= u'0' && text[pos] <= u'9') {
    value = value * 10 + (text[pos].unicode() - u'0');
    ++pos;
    ++count;
  }
  return count;
}

locale_t cLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

int formatGeneralChars(long double value, char* out) {
  if (!std::isfinite(value)) return nonFiniteChars(value, out);
  if (value == 0) return copyChars("0", out);
  return generalChars(value, out);
}

int formatGeneralChars(double value, char* out) {
  if (!std::isfinite(value)) return nonFiniteChars(value, out);
  if (value == 0) return copyChars("0", out);
  return generalChars(value, out);
}

QString formatGeneral(long double value) {
  char buf[kGeneralChars];
  return QString::fromLatin1(buf, formatGeneralChars(value, buf));
}

QString formatGeneral(double value) {
  char buf[kGeneralChars];
  return QString::fromLatin1(buf, formatGeneralChars(value, buf));
}

QString formatFloat(const QString& pattern, double value) {
  if (!std::isfinite(value)) return nonFiniteText(value);
  if (std::fabs(value) >= static_cast<double>(kFormatGeneralLimit)) return formatGeneral(value);
  return applyPattern(pattern, shortestDigits(value));
}

QString formatFloat(const QString& pattern, long double value) {
  if (!std::isfinite(value)) return nonFiniteText(value);
  if (std::fabs(value) >= kFormatGeneralLimit) return formatGeneral(value);
  // A value that is exactly a double (a field's value carried into the engine) rounds as that
  // double's shortest text; anything finer keeps 18 significant digits of its own.
  const double asDouble = static_cast<double>(value);
  if (static_cast<long double>(asDouble) == value) return formatFloat(pattern, asDouble);
  return applyPattern(pattern, roundedDigits(value, 18));
}

QString formatDateTime(const QString& pattern, const QDateTime& value) {
  if (!value.isValid()) return QString();
  const QDate date = value.date();
  const QTime time = value.time();
  QString out;
  bool afterHour = false;  // "mm" right after the hour is minutes
  for (qsizetype i = 0; i < pattern.size();) {
    const QChar c = pattern[i];
    const QChar lower = c.toLower();
    if (isQuote(c)) {
      const qsizetype close = pattern.indexOf(c, i + 1);
      const qsizetype end = close < 0 ? pattern.size() : close;
      out.append(pattern.mid(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    const int run = countRun(pattern, i, lower);
    int used = 1;
    if (lower == u'y') {
      used = run >= 4 ? 4 : std::min(run, 2);
      out.append(used == 4 ? padded(date.year(), 4) : padded(date.year() % 100, 2));
      afterHour = false;
    } else if (lower == u'm') {
      used = std::min(run, 2);
      const int v = afterHour ? time.minute() : date.month();
      out.append(used == 2 ? padded(v, 2) : QString::number(v));
      afterHour = false;
    } else if (lower == u'd') {
      used = std::min(run, 2);
      out.append(used == 2 ? padded(date.day(), 2) : QString::number(date.day()));
      afterHour = false;
    } else if (lower == u'h') {
      used = std::min(run, 2);
      out.append(used == 2 ? padded(time.hour(), 2) : QString::number(time.hour()));
      afterHour = true;
    } else if (lower == u'n') {
      used = std::min(run, 2);
      out.append(used == 2 ? padded(time.minute(), 2) : QString::number(time.minute()));
      afterHour = false;
    } else if (lower == u's') {
      used = std::min(run, 2);
      out.append(used == 2 ? padded(time.second(), 2) : QString::number(time.second()));
      afterHour = false;
    } else if (lower == u'z') {
      used = run >= 3 ? 3 : 1;
      out.append(used == 3 ? padded(time.msec(), 3) : QString::number(time.msec()));
      afterHour = false;
    } else {
      out.append(c);
      if (c.isLetter()) afterHour = false;
    }
    i += used;
  }
  return out;
}

QString timeStamp() { return timeStamp(QDateTime::currentDateTime()); }

QString timeStamp(const QDateTime& value) {
  return formatDateTime(QStringLiteral("yyyy/mm/dd hh:nn:ss"), value);
}

bool isPlainDecimal(QStringView text) {
  const qsizetype n = text.size();
  if (n == 0 || n > 17) return false;
  qsizetype i = text[0] == u'-' ? 1 : 0;
  if (i == n) return false;
  if (text[i] == u'0' && i + 1 < n && text[i + 1] != u'.') return false;
  int digits = 0;
  bool point = false, before = false, after = false;
  for (; i < n; ++i) {
    const char16_t c = text[i].unicode();
    if (c >= u'0' && c <= u'9') {
      ++digits;
      (point ? after : before) = true;
    } else if (c == u'.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return before && (!point || after) && digits <= 15;
}

std::optional<long double> parseNumber(const QString& text, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  const QString t = text.trimmed();
  qsizetype i = 0;
  const qsizetype n = t.size();
  auto isDigit = [&](qsizetype k) { return k < n && t[k] >= u'0' && t[k] <= u'9'; };
  if (i < n && (t[i] == u'+' || t[i] == u'-')) ++i;
  qsizetype digits = 0;
  while (isDigit(i)) ++i, ++digits;
  if (i < n && t[i] == u'.') {
    ++i;
    while (isDigit(i)) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (t[i] == u'e' || t[i] == u'E')) {
    ++i;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) ++i;
    if (!isDigit(i)) return std::nullopt;
    while (isDigit(i)) ++i;
  }
  if (i != n) return std::nullopt;

  // The text is plain ASCII by now; the C locale keeps "." the decimal point whatever the
  // user's locale says.
  const QByteArray ascii = t.toLatin1();
  errno = 0;
  char* end = nullptr;
  const long double value = strtold_l(ascii.constData(), &end, cLocale());
  if (errno == ERANGE && std::isinf(value)) {
    if (tooLarge) *tooLarge = true;
    return std::nullopt;
  }
  return value;
}

std::optional<QDateTime> parseDateTime(const QString& text) {
  const QString t = text.trimmed();
  qsizetype pos = 0;
  int year = 0;
  int month = 0;
  int day = 0;
  if (readDigits(t, pos, 4, year) != 4) return std::nullopt;
  if (pos >= t.size() || (t[pos] != u'/' && t[pos] != u'-')) return std::nullopt;
  const QChar sep = t[pos++];
  if (readDigits(t, pos, 2, month) == 0) return std::nullopt;
  if (pos >= t.size() || t[pos] != sep) return std::nullopt;
  ++pos;
  if (readDigits(t, pos, 2, day) == 0) return std::nullopt;
  const QDate date(year, month, day);
  if (!date.isValid()) return std::nullopt;

  int hour = 0;
  int minute = 0;
  int second = 0;
  int msec = 0;
  if (pos < t.size()) {
    if (t[pos] == u'T') {
      ++pos;
    } else if (t[pos] == u' ') {
      while (pos < t.size() && t[pos] == u' ') ++pos;
    } else {
      return std::nullopt;
    }
    if (readDigits(t, pos, 2, hour) == 0) return std::nullopt;
    if (pos >= t.size() || t[pos] != u':') return std::nullopt;
    ++pos;
    if (readDigits(t, pos, 2, minute) == 0) return std::nullopt;
    if (pos < t.size() && t[pos] == u':') {
      ++pos;
      if (readDigits(t, pos, 2, second) == 0) return std::nullopt;
      if (pos < t.size() && t[pos] == u':') {
        // After a colon the figure counts thousandths, as the server reads it.
        ++pos;
        if (readDigits(t, pos, 3, msec) == 0) return std::nullopt;
      } else if (pos < t.size() && t[pos] == u'.') {
        // After a point it is a fraction of a second; places beyond the millisecond are cut.
        ++pos;
        int fraction = 0;
        const int places = readDigits(t, pos, 9, fraction);
        if (places == 0) return std::nullopt;
        msec = fraction;
        for (int k = places; k < 3; ++k) msec *= 10;
        for (int k = places; k > 3; --k) msec /= 10;
      }
    }
    if (pos != t.size()) return std::nullopt;
  }
  if (!QTime::isValid(hour, minute, second, msec)) return std::nullopt;
  const QTime time(hour, minute, second, msec);
  QDateTime result(date, time);
  // A wall-clock time skipped by a daylight-saving change has no local instant, yet the server
  // stores such texts as they stand: keep the fields, so that they are written back unchanged.
  if (!result.isValid()) result = QDateTime(date, time, Qt::UTC);
  return result;
}

int truncInt(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::trunc(std::clamp(value, -2147483648.0, 2147483647.0)));
}

qint64 truncInt64(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<qint64>(std::trunc(std::clamp(value, -9.0e15, 9.0e15)));
}

QString elapsedClock(qint64 ms) {
  const qint64 s = std::max<qint64>(0, ms) / 1000;
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600, 2, 10, QLatin1Char('0'))
      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

double nowDays() {
  const QDateTime now = QDateTime::currentDateTime();
  const qint64 ms = now.toMSecsSinceEpoch() + qint64(now.offsetFromUtc()) * 1000;
  return static_cast<double>(ms) / 86400000.0 + 25569.0;
}

namespace {
const QDate kDayZero(1899, 12, 30);
}

double dateToDays(const QDate& date) { return static_cast<double>(kDayZero.daysTo(date)); }

QDate daysToDate(double days) {
  return kDayZero.addDays(static_cast<qint64>(std::floor(std::isfinite(days) ? days : 0)));
}

}  // namespace talvo
