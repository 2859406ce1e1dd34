/*
 * Tests the text conversions of util/format: general and pattern-driven number text for double and
 * long double, date-time patterns and time stamps, the number and date-time parsers, an
 * elapsed-time clock and saturating truncation. Most tests are parameterized; each row struct
 * carries a name that PrintTo and RowName use to label the case, then the input and the expected
 * result. Several tests run a formatter and the matching parser back to back, so they hold only
 * while the two agree. InTimeZone sets TZ for one test and restores it afterwards.
 */
#include "util/format.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QTime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <limits>
#include <ostream>
#include <random>

#include "tests/support/row_name.h"

namespace talvo {
namespace {

// ---------------------------------------------------------------------------------------------
// formatGeneral

struct GeneralRow {
  const char* name;
  double value;
  const char* expected;
};

// Lets gtest show a failing row by its name rather than by the bytes of the struct.
void PrintTo(const GeneralRow& row, std::ostream* os) { *os << row.name; }

class FormatGeneralDouble : public testing::TestWithParam<GeneralRow> {};

TEST_P(FormatGeneralDouble, WritesDelphiGeneralText) {
  EXPECT_EQ(formatGeneral(GetParam().value).toStdString(), GetParam().expected);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Plain notation runs from 0.0001 up to 999999999999999; below or at 1E15 the text switches to
// exponent form. At most 15 significant digits are written and trailing zeros dropped, so 0.1 +
// 0.2 (0.30000000000000004) gives "0.3", and 999999999999999.9 rounds up to 16 digits and becomes
// "1E15". Negative zero prints as "0".
INSTANTIATE_TEST_SUITE_P(
    Rows, FormatGeneralDouble,
    testing::Values(
        GeneralRow{"integer", 3.0, "3"}, GeneralRow{"hundred", 100.0, "100"},
        GeneralRow{"one_decimal", 12.5, "12.5"}, GeneralRow{"negative", -2.5, "-2.5"},
        GeneralRow{"zero", 0.0, "0"}, GeneralRow{"negative_zero", -0.0, "0"},
        GeneralRow{"smallest_plain", 0.0001, "0.0001"},
        GeneralRow{"small_with_digits", 0.000123456789, "0.000123456789"},
        GeneralRow{"below_plain_range", 0.00001, "1E-5"},
        GeneralRow{"negative_small", -1.5e-10, "-1.5E-10"}, GeneralRow{"tiny", 1e-300, "1E-300"},
        GeneralRow{"largest_plain", 999999999999999.0, "999999999999999"},
        GeneralRow{"sixteen_digits", 1e15, "1E15"}, GeneralRow{"large", 1e20, "1E20"},
        GeneralRow{"rounded_mantissa", 123456789012345678.0, "1.23456789012346E17"},
        GeneralRow{"rounding_reaches_1e15", 999999999999999.9, "1E15"},
        GeneralRow{"binary_sum", 0.1 + 0.2, "0.3"},
        GeneralRow{"third", 1.0 / 3.0, "0.333333333333333"},
        GeneralRow{"two_thirds", 2.0 / 3.0, "0.666666666666667"},
        GeneralRow{"fraction_digits", 123456.789, "123456.789"},
        GeneralRow{"largest_double", std::numeric_limits<double>::max(), "1.79769313486232E308"},
        GeneralRow{"nan", std::numeric_limits<double>::quiet_NaN(), "NAN"},
        GeneralRow{"infinity", kInf, "INF"}, GeneralRow{"negative_infinity", -kInf, "-INF"}),
    testsupport::RowName());

struct GeneralLongRow {
  const char* name;
  long double value;
  const char* expected;
};

void PrintTo(const GeneralLongRow& row, std::ostream* os) { *os << row.name; }

class FormatGeneralLongDouble : public testing::TestWithParam<GeneralLongRow> {};

TEST_P(FormatGeneralLongDouble, RoundsTheExtendedValueItself) {
  EXPECT_EQ(formatGeneral(GetParam().value).toStdString(), GetParam().expected);
}

// The long double value is rounded as it stands, not first narrowed to double, and exponents
// beyond the double range still print.
INSTANTIATE_TEST_SUITE_P(
    Rows, FormatGeneralLongDouble,
    testing::Values(
        // As a double this value would be 1.00000000000000488... and print "1".
        GeneralLongRow{"sixteenth_digit_decides", 1.000000000000005001L, "1.00000000000001"},
        GeneralLongRow{"beyond_double_range", 1e400L, "1E400"},
        GeneralLongRow{"below_double_range", -2.5e-400L, "-2.5E-400"},
        GeneralLongRow{"third", 1.0L / 3.0L, "0.333333333333333"},
        GeneralLongRow{"integer", 42.0L, "42"}, GeneralLongRow{"negative_zero", -0.0L, "0"},
        GeneralLongRow{"sum", 0.1L + 0.2L, "0.3"}),
    testsupport::RowName());

// Milliseconds are cut, not rounded (999 gives zero seconds), hours are not capped at 24, and a
// negative count gives zero. For 3723450 ms: 3723 whole seconds are 1 h, 2 min and 3 s.
TEST(ElapsedClock, WholeSecondsAsHoursMinutesSeconds) {
  const struct {
    qint64 ms;
    const char* text;
  } cases[] = {{0, "00:00:00"},       {999, "00:00:00"},        {1000, "00:00:01"},
               {3723450, "01:02:03"}, {360000000, "100:00:00"}, {-5, "00:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(elapsedClock(c.ms), c.text) << c.ms;
}

// The tolerance of |v| × 5e-15 allows for the rounding at the 15th significant digit that the text
// carries.
TEST(FormatGeneral, ReadsBackWithinFifteenDigits) {
  for (const double v : {1.0 / 7.0, -98765.4321e-9, 6.02214076e23, 299792458.0, 1e-5, 0.1}) {
    const std::optional<long double> back = parseNumber(formatGeneral(v));
    ASSERT_TRUE(back.has_value()) << v;
    EXPECT_NEAR(static_cast<double>(*back), v, std::fabs(v) * 5e-15) << v;
  }
}

// The digits are printf's own rounding of the exact binary value, whichever way they are made:
// random values over every magnitude, and exact ties (t / 1024 with t odd has 16 significant
// digits ending in 5, so the 15th digit rounds half to even).
TEST(FormatGeneral, RoundsAsPrintfDoes) {
  // "%.14Le" is one digit before the point and 14 after, i.e. 15 significant digits. Reading the
  // text back lets the two sides be compared as values, since the spellings differ ("E17" against
  // "e+17", dropped zeros).
  const auto printfValue = [](long double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14Le", v);
    return std::strtold(buf, nullptr);
  };
  const auto ours = [](const QString& text) {
    return std::strtold(text.toStdString().c_str(), nullptr);
  };
  // A fixed seed gives the same 20000 values on every run, so a failure can be repeated.
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-12, 22);
  std::uniform_int_distribution<int> sign(0, 1);
  for (int i = 0; i < 20000; ++i) {
    const double d = (sign(gen) ? -1 : 1) * mantissa(gen) * std::pow(10.0, exponent(gen));
    // Scales d by up to 6 × 10^-17 of itself (i % 7 runs 0 to 6), so the long double input can
    // differ from the double beside it where long double is wider.
    const long double ld = static_cast<long double>(d) * (1.0L + 1e-17L * (i % 7));
    ASSERT_EQ(ours(formatGeneral(d)), printfValue(d)) << std::setprecision(17) << d;
    ASSERT_EQ(ours(formatGeneral(ld)), printfValue(ld)) << std::setprecision(21) << ld;
  }
  // 10000 odd values of t. For t = 1000000001, d is 976562.5009765625; at 15 digits the tie
  // 976562.500976562|5 keeps the even 2 and gives 976562.500976562.
  for (long long t = 1000000001; t < 1000020001; t += 2) {
    const double d = static_cast<double>(t) / 1024.0;
    ASSERT_EQ(ours(formatGeneral(d)), printfValue(d)) << t;
    // The same double, widened, must round exactly as printf rounds the double.
    ASSERT_EQ(ours(formatGeneral(static_cast<long double>(d))), printfValue(d)) << t;
  }
  // Values at or just beside places where rounding carries into a new leading digit or the text
  // switches between plain and exponent form.
  for (const long double v : {9.999999999999995L, 9.9999999999999949L, 999999999999999.5L,
                              0.000099999999999999995L, 1e-4L, 1e14L, 1e15L})
    EXPECT_EQ(ours(formatGeneral(v)), printfValue(v)) << std::setprecision(21) << v;
}

// ---------------------------------------------------------------------------------------------
// formatFloat

struct FloatRow {
  const char* name;
  const char* pattern;
  double value;
  const char* expected;
};

void PrintTo(const FloatRow& row, std::ostream* os) { *os << row.name; }

class FormatFloatDouble : public testing::TestWithParam<FloatRow> {};

TEST_P(FormatFloatDouble, FollowsPattern) {
  const FloatRow& row = GetParam();
  EXPECT_EQ(formatFloat(QString::fromUtf8(row.pattern), row.value).toStdString(), row.expected);
}

// "#,##0" groups by thousands and rounds half away from zero (-1234.5 to -1,235); a carry can open
// a new group (999.5 to 1,000); a negative rounding to zero loses its sign; from 1e18 the general
// text is used. Leading zeros pad to their count, and extra integer digits are never cut (1234567
// with six zeros).
INSTANTIATE_TEST_SUITE_P(
    Counts, FormatFloatDouble,
    testing::Values(FloatRow{"grouped_millions", "#,##0", 1234567.0, "1,234,567"},
                    FloatRow{"grouped_thousand", "#,##0", 1000.0, "1,000"},
                    FloatRow{"grouped_below_thousand", "#,##0", 100.0, "100"},
                    FloatRow{"grouped_zero", "#,##0", 0.0, "0"},
                    FloatRow{"half_away_from_zero_negative", "#,##0", -1234.5, "-1,235"},
                    FloatRow{"carry_into_new_group", "#,##0", 999.5, "1,000"},
                    FloatRow{"negative_rounding_to_zero_has_no_sign", "#,##0", -0.4, "0"},
                    FloatRow{"just_below_general_limit", "#,##0", 123456789012345678.0,
                             "123,456,789,012,345,680"},
                    FloatRow{"general_from_1e18", "#,##0", 1e18, "1E18"},
                    FloatRow{"nan", "#,##0", std::numeric_limits<double>::quiet_NaN(), "NAN"},
                    FloatRow{"hash_placeholders", "####0", 12345.6, "12346"},
                    FloatRow{"hash_placeholders_zero", "####0", 0.0, "0"},
                    FloatRow{"two_digits_padded", "00", 5.0, "05"},
                    FloatRow{"two_digits_rounded", "00", 7.6, "08"},
                    FloatRow{"more_digits_than_placeholders", "00", 123.0, "123"},
                    FloatRow{"six_digits", "000000", 42.0, "000042"},
                    FloatRow{"six_digits_overflow", "000000", 1234567.0, "1234567"}),
    testsupport::RowName());

// After the point, '0' always shows a digit and '#' only a nonzero one, and the point goes when no
// digit follows it. 2.675 as a double lies just below 2.675, so its expected 2.68 shows rounding
// that starts from the shortest text of the value, not its exact binary digits. Quoted text is
// copied, and a pattern with no integer placeholder writes ".50000000" for 0.5.
INSTANTIATE_TEST_SUITE_P(
    Decimals, FormatFloatDouble,
    testing::Values(FloatRow{"optional_decimals_shown", "#,##0.#####", 1234.5, "1,234.5"},
                    FloatRow{"optional_decimals_rounded", "#,##0.#####", 0.123456, "0.12346"},
                    FloatRow{"optional_decimals_dropped_with_point", "#,##0.#####", 3.0, "3"},
                    FloatRow{"rate", "0.##########", 0.001, "0.001"},
                    FloatRow{"rate_binary_sum", "0.##########", 0.1 + 0.2, "0.3"},
                    FloatRow{"rate_below_last_place", "0.##########", 1e-11, "0"},
                    FloatRow{"fixed_five", "0.00000", 0.5, "0.50000"},
                    FloatRow{"negative_rounding_to_zero_keeps_decimals", "0.00000", -0.000004,
                             "0.00000"},
                    FloatRow{"fixed_five_half_of_shortest_text", "0.00000", 1.000005, "1.00001"},
                    FloatRow{"half_of_shortest_text", "0.00", 2.675, "2.68"},
                    FloatRow{"half_of_shortest_text_negative", "0.00", -2.675, "-2.68"},
                    FloatRow{"fixed_ten", "0.0000000000", 0.123, "0.1230000000"},
                    FloatRow{"fixed_ten_small", "0.0000000000", 0.00000000005, "0.0000000001"},
                    FloatRow{"no_integer_digit", "#.00000000", 0.5, ".50000000"},
                    FloatRow{"no_integer_digit_above_one", "#.00000000", 1.25, "1.25000000"},
                    FloatRow{"no_integer_placeholder", ".00", 12.5, "12.50"},
                    FloatRow{"quoted_literal", "0.0 'kg'", 1.25, "1.3 kg"},
                    FloatRow{"tiny_rounds_up_to_last_place", "0.###", 0.0005, "0.001"}),
    testsupport::RowName());

struct FloatLongRow {
  const char* name;
  const char* pattern;
  long double value;
  const char* expected;
};

void PrintTo(const FloatLongRow& row, std::ostream* os) { *os << row.name; }

class FormatFloatLongDouble : public testing::TestWithParam<FloatLongRow> {};

TEST_P(FormatFloatLongDouble, FollowsPattern) {
  const FloatLongRow& row = GetParam();
  EXPECT_EQ(formatFloat(QString::fromUtf8(row.pattern), row.value).toStdString(), row.expected);
}

// A double widened to long double still rounds 2.675 to 2.68, as the double row does. Long double
// keeps 18 significant digits (123,456,789,012.34568) and turns to general text from 1e19 rather
// than 1e18.
INSTANTIATE_TEST_SUITE_P(
    Rows, FormatFloatLongDouble,
    testing::Values(FloatLongRow{"extended_half", "0.00", 2.675L, "2.68"},
                    FloatLongRow{"double_carried_into_extended", "0.00",
                                 static_cast<long double>(2.675), "2.68"},
                    FloatLongRow{"extended_third", "0.##########", 1.0L / 3.0L, "0.3333333333"},
                    FloatLongRow{"extended_grouped", "#,##0.#####", -9876543.210987L,
                                 "-9,876,543.21099"},
                    FloatLongRow{"extended_keeps_eighteen_digits", "#,##0.#####",
                                 123456789012.345678L, "123,456,789,012.34568"},
                    FloatLongRow{"extended_general_limit", "#,##0", 1e19L, "1E19"},
                    FloatLongRow{"extended_beyond_double", "#,##0", -1e400L, "-1E400"}),
    testsupport::RowName());

// ---------------------------------------------------------------------------------------------
// formatDateTime and timeStamp

struct DateRow {
  const char* name;
  const char* pattern;
  const char* expected;
};

void PrintTo(const DateRow& row, std::ostream* os) { *os << row.name; }

class FormatDateTimeRows : public testing::TestWithParam<DateRow> {};

TEST_P(FormatDateTimeRows, FollowsPattern) {
  // One moment for every row, with 250 ms so the millisecond field shows.
  const QDateTime value(QDate(2024, 3, 5), QTime(14, 7, 9, 250));
  EXPECT_EQ(formatDateTime(QString::fromUtf8(GetParam().pattern), value).toStdString(),
            GetParam().expected);
}

// "nn" is minutes, and "mm" also means minutes when it follows an hour field. Separators such as
// '/', '-', ';', ':' and '.' are copied, and single letters write a field without padding.
INSTANTIATE_TEST_SUITE_P(
    Rows, FormatDateTimeRows,
    testing::Values(
        DateRow{"statement", "yyyy/mm/dd hh:nn:ss", "2024/03/05 14:07:09"},
        DateRow{"with_milliseconds", "yyyy/mm/dd hh:nn:ss:zzz", "2024/03/05 14:07:09:250"},
        DateRow{"csv", "yyyy/mm/dd hh;nn;ss:zzz", "2024/03/05 14;07;09:250"},
        DateRow{"dashes", "yyyy-mm-dd hh:nn:ss", "2024-03-05 14:07:09"},
        DateRow{"date_only", "yyyy/mm/dd", "2024/03/05"},
        DateRow{"point_before_milliseconds", "yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 14:07:09.250"},
        DateRow{"month_letters_after_hour_are_minutes", "hh:mm", "14:07"},
        DateRow{"short_fields", "d/m/yy h:n:s", "5/3/24 14:7:9"},
        DateRow{"quoted_text", "'day' dd", "day 05"}),
    testsupport::RowName());

// A three-digit year pads to four digits and milliseconds to three.
TEST(FormatDateTime, PadsEveryFieldEarlyInTheDay) {
  const QDateTime value(QDate(987, 1, 2), QTime(3, 4, 5, 6));
  EXPECT_EQ(formatDateTime(QStringLiteral("yyyy/mm/dd hh:nn:ss:zzz"), value),
            QStringLiteral("0987/01/02 03:04:05:006"));
}

TEST(FormatDateTime, InvalidValueGivesEmptyText) {
  EXPECT_TRUE(formatDateTime(QStringLiteral("yyyy/mm/dd"), QDateTime()).isEmpty());
}

TEST(TimeStamp, WritesSecondsOfTheGivenMoment) {
  const QDateTime value(QDate(2023, 12, 31), QTime(23, 59, 58, 999));
  EXPECT_EQ(timeStamp(value), QStringLiteral("2023/12/31 23:59:58"));
}

TEST(TimeStamp, NowIsLocalTimeBetweenTwoReadingsOfTheClock) {
  // The one-second margin covers timeStamp dropping milliseconds: a stamp made at 12:00:00.900
  // reads back as 12:00:00, which can be earlier than a clock reading taken just before it. 19 is
  // the length of "yyyy/mm/dd hh:nn:ss".
  const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
  const QString text = timeStamp();
  const QDateTime after = QDateTime::currentDateTime();
  ASSERT_EQ(text.size(), 19) << text.toStdString();
  const std::optional<QDateTime> parsed = parseDateTime(text);
  ASSERT_TRUE(parsed.has_value()) << text.toStdString();
  EXPECT_GE(*parsed, before);
  EXPECT_LE(*parsed, after);
}

// ---------------------------------------------------------------------------------------------
// parseNumber

struct NumberRow {
  const char* name;
  const char* text;
  long double expected;
};

void PrintTo(const NumberRow& row, std::ostream* os) { *os << row.name; }

class ParseNumberAccepts : public testing::TestWithParam<NumberRow> {};

// Compared exactly with the compiler's reading of the same literal, so the parser must give the
// same nearest long double.
TEST_P(ParseNumberAccepts, ReadsValue) {
  const std::optional<long double> v = parseNumber(QString::fromUtf8(GetParam().text));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ParseNumberAccepts,
    testing::Values(NumberRow{"integer", "42", 42.0L},
                    NumberRow{"negative_fraction", "-0.25", -0.25L},
                    NumberRow{"plus_sign", "+7", 7.0L}, NumberRow{"exponent", "1e3", 1000.0L},
                    NumberRow{"exponent_upper_signed", "2.5E-2", 0.025L},
                    NumberRow{"leading_point", ".5", 0.5L}, NumberRow{"trailing_point", "5.", 5.0L},
                    NumberRow{"blanks_around", "  \t12.5 ", 12.5L},
                    NumberRow{"general_text", "1.23456789012346E17", 1.23456789012346E17L},
                    NumberRow{"extended_only", "1e400", 1e400L},
                    NumberRow{"many_digits", "0.1234567890123456789", 0.1234567890123456789L}),
    testsupport::RowName());

struct RefusedRow {
  const char* name;
  const char* text;
  // Set only for text that is a well-formed number whose value lies beyond long double.
  bool tooLarge = false;  // a number, only beyond long double
};

void PrintTo(const RefusedRow& row, std::ostream* os) { *os << row.name; }

class ParseNumberRefuses : public testing::TestWithParam<RefusedRow> {};

TEST_P(ParseNumberRefuses, GivesNothing) {
  // Starts at the opposite of the expected flag, so the check fails unless parseNumber writes the
  // flag itself.
  bool tooLarge = !GetParam().tooLarge;
  EXPECT_FALSE(parseNumber(QString::fromUtf8(GetParam().text), &tooLarge).has_value());
  EXPECT_EQ(tooLarge, GetParam().tooLarge);
}

// Only an optional sign, decimal digits with at most one point, and an optional exponent with
// digits are accepted, with blanks only around the number. Separators, hex, nan, inf and
// full-width digits are refused; an exponent too large is refused but reported through tooLarge.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseNumberRefuses,
    testing::Values(RefusedRow{"empty", ""}, RefusedRow{"blanks", "   "}, RefusedRow{"word", "abc"},
                    RefusedRow{"thousands_separator", "1,000"}, RefusedRow{"decimal_comma", "1,5"},
                    RefusedRow{"two_points", "1.2.3"}, RefusedRow{"hexadecimal", "0x10"},
                    RefusedRow{"nan", "nan"}, RefusedRow{"infinity", "inf"},
                    RefusedRow{"sign_only", "-"}, RefusedRow{"point_only", "."},
                    RefusedRow{"exponent_without_digits", "1e"},
                    RefusedRow{"exponent_without_mantissa", "e5"},
                    RefusedRow{"trailing_text", "12abc"}, RefusedRow{"inner_blank", "1 2"},
                    RefusedRow{"two_signs", "--1"}, RefusedRow{"full_width_digits", "１２"},
                    RefusedRow{"too_large", "1e99999", true},
                    RefusedRow{"too_large_negative", " -12.5E+99999", true}),
    testsupport::RowName());

// ---------------------------------------------------------------------------------------------
// parseDateTime

struct DateTimeRow {
  const char* name;
  const char* text;
  QDateTime expected;
};

void PrintTo(const DateTimeRow& row, std::ostream* os) { *os << row.name; }

class ParseDateTimeAccepts : public testing::TestWithParam<DateTimeRow> {};

TEST_P(ParseDateTimeAccepts, ReadsLocalTime) {
  const std::optional<QDateTime> v = parseDateTime(QString::fromUtf8(GetParam().text));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, GetParam().expected);
  EXPECT_EQ(v->timeSpec(), Qt::LocalTime);
}

// Builds a local date-time; fields left out are zero.
QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// After a colon the milliseconds are a count ("5" is 5 ms); after a point they are a fraction
// (".25" is 250 ms), and digits past the third are cut, not rounded (.1239999 gives 123).
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseDateTimeAccepts,
    testing::Values(
        DateTimeRow{"date_only", "2024/03/05", at(2024, 3, 5)},
        DateTimeRow{"date_dashes", "2024-03-05", at(2024, 3, 5)},
        DateTimeRow{"one_digit_fields", "2024/3/5 7:08", at(2024, 3, 5, 7, 8)},
        DateTimeRow{"statement", "2024/03/05 14:07:09", at(2024, 3, 5, 14, 7, 9)},
        DateTimeRow{"colon_milliseconds", "2024/03/05 14:07:09:250", at(2024, 3, 5, 14, 7, 9, 250)},
        DateTimeRow{"colon_milliseconds_are_a_count", "2024/03/05 14:07:09:5",
                    at(2024, 3, 5, 14, 7, 9, 5)},
        DateTimeRow{"point_fraction", "2024-03-05 14:07:09.25", at(2024, 3, 5, 14, 7, 9, 250)},
        DateTimeRow{"point_fraction_cut", "2024-03-05 14:07:09.1239999",
                    at(2024, 3, 5, 14, 7, 9, 123)},
        DateTimeRow{"iso_t", "2024-03-05T14:07:09", at(2024, 3, 5, 14, 7, 9)},
        DateTimeRow{"blanks_around", "  2024/03/05  14:07  ", at(2024, 3, 5, 14, 7)},
        DateTimeRow{"leap_day", "2024/02/29", at(2024, 2, 29)},
        DateTimeRow{"last_moment", "2023/12/31 23:59:59:999", at(2023, 12, 31, 23, 59, 59, 999)}),
    testsupport::RowName());

class ParseDateTimeRefuses : public testing::TestWithParam<RefusedRow> {};

TEST_P(ParseDateTimeRefuses, GivesNothing) {
  EXPECT_FALSE(parseDateTime(QString::fromUtf8(GetParam().text)).has_value());
}

// The year needs four digits, both date separators must match, and month and day take at most two
// digits. A time needs minutes, hour 24 is refused, and milliseconds after a colon take at most
// three digits.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseDateTimeRefuses,
    testing::Values(RefusedRow{"empty", ""}, RefusedRow{"word", "today"},
                    RefusedRow{"no_leap_day", "2023/02/29"}, RefusedRow{"month_13", "2024/13/01"},
                    RefusedRow{"day_zero", "2024/01/00"}, RefusedRow{"hour_25", "2024/01/01 25:00"},
                    RefusedRow{"hour_24", "2024/01/01 24:00"},
                    RefusedRow{"minute_60", "2024/01/01 10:60"},
                    RefusedRow{"second_60", "2024/01/01 10:00:60"},
                    RefusedRow{"hour_without_minutes", "2024/01/01 10"},
                    RefusedRow{"two_digit_year", "24/01/01"},
                    RefusedRow{"mixed_separators", "2024/01-01"},
                    RefusedRow{"three_digit_month", "2024/001/01"},
                    RefusedRow{"four_digit_milliseconds", "2024/01/01 10:00:00:1234"},
                    RefusedRow{"trailing_text", "2024/01/01 10:00 pm"},
                    RefusedRow{"dots_in_date", "2024.01.01"}),
    testsupport::RowName());

// Tests that need a time zone with daylight saving set the process's zone for their duration.
class InTimeZone : public testing::Test {
 protected:
  // Records whether TZ was set, not only its value, so TearDown can unset a variable that was
  // absent instead of leaving it empty. tzset makes the C library read the new zone.
  void SetUp() override {
    saved_ = qgetenv("TZ");
    hadTz_ = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "America/New_York");
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      qputenv("TZ", saved_);
    } else {
      qunsetenv("TZ");
    }
    tzset();
  }

 private:
  QByteArray saved_;
  bool hadTz_ = false;
};

// In New York 02:30 on 2024/03/10 never occurs, since clocks jump from 02:00 to 03:00, yet the
// parsed value stays valid and keeps the fields it was given.
TEST_F(InTimeZone, SkippedLocalTimeKeepsItsFields) {
  const std::optional<QDateTime> v = parseDateTime(QStringLiteral("2024/03/10 02:30:00"));
  ASSERT_TRUE(v.has_value());
  ASSERT_TRUE(v->isValid());
  EXPECT_EQ(formatDateTime(QStringLiteral("yyyy/mm/dd hh:nn:ss"), *v),
            QStringLiteral("2024/03/10 02:30:00"));
}

// An hour later the zone is on daylight time, four hours behind UTC.
TEST_F(InTimeZone, OrdinaryTimeIsLocal) {
  const std::optional<QDateTime> v = parseDateTime(QStringLiteral("2024/03/10 03:30:00"));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->timeSpec(), Qt::LocalTime);
  EXPECT_EQ(v->offsetFromUtc(), -4 * 3600);
}

// Round trip through both millisecond separators, colon and point.
TEST(ParseDateTime, ReadsBackWhatFormatDateTimeWrote) {
  const QDateTime value(QDate(2031, 7, 4), QTime(9, 5, 3, 7));
  for (const char* pattern : {"yyyy/mm/dd hh:nn:ss:zzz", "yyyy-mm-dd hh:nn:ss.zzz"}) {
    const std::optional<QDateTime> back =
        parseDateTime(formatDateTime(QString::fromUtf8(pattern), value));
    ASSERT_TRUE(back.has_value()) << pattern;
    EXPECT_EQ(*back, value) << pattern;
  }
}

TEST(TruncInt, TruncatesTowardZeroAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    double value;
    int asInt;
    qint64 asInt64;
  };
  // Out-of-range values clamp: the int result to its limits, the 64-bit one to ±9000000000000000
  // as the rows show. NaN gives 0. 4294967296 (2^32) is beyond int but fits the 64-bit result
  // unchanged.
  const Row rows[] = {
      {2.9, 2, 2},
      {-2.9, -2, -2},
      {nan, 0, 0},
      {1e20, std::numeric_limits<int>::max(), 9000000000000000},
      {-inf, std::numeric_limits<int>::min(), -9000000000000000},
      {4294967296.0, std::numeric_limits<int>::max(), 4294967296},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(truncInt(row.value), row.asInt) << row.value;
    EXPECT_EQ(truncInt64(row.value), row.asInt64) << row.value;
  }
}

}  // namespace
}  // namespace talvo
