/*
 * Tests the database layer's value conversions: date-time text parsing and canonical text, decimal
 * rounding to a declared precision and scale, binding number literals to decimal columns, a
 * number-text reader, and declared SQL type parsing. Parameterised cases carry a name that PrintTo
 * and testsupport::RowName use to label each row. Several tests check one route against another
 * for the same input. These are convertLiteral against the text roundDecimalText returns,
 * numberTextToDouble against std::from_chars, and a literal read by scanShape against a token
 * built straight from its text.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/sql_lexer.h"
#include "db/sql_rewriter.h"
#include "db/sql_values.h"
#include "tests/support/row_name.h"

namespace talvo::db {
namespace {

struct DateCase {
  const char* name;
  const char* text;
  // An invalid QDateTime here, as in NotADate or February30, means parseDateTimeText must return
  // no value at all.
  QDateTime expected;  // invalid: must be refused
};
// gtest prints a failing parameter through this overload, so messages show the case name rather
// than the struct's bytes.
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class DateTimeTextTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTimeTextTest, Parses) {
  const DateCase& c = GetParam();
  const auto dt = parseDateTimeText(QString::fromUtf8(c.text));
  if (!c.expected.isValid()) {
    EXPECT_FALSE(dt.has_value()) << c.text;
    return;
  }
  ASSERT_TRUE(dt.has_value()) << c.text;
  // ISODateWithMs is used so a mismatch in milliseconds alone is visible in the failure message.
  EXPECT_EQ(*dt, c.expected) << dt->toString(Qt::ISODateWithMs).toStdString();
}

// Builds a QDateTime from a date and a time of day; the time parts left out default to zero, so
// dt(2024, 3, 5) is midnight.
QDateTime dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// A colon-separated fourth field counts milliseconds, so ":5" gives 5 ms, while a dot part is a
// fraction of a second, so ".25" gives 250 ms. Empty text is accepted as 1900-01-01, not refused.
// An hour of 24 and any leftover text after the time are refused.
INSTANTIATE_TEST_SUITE_P(
    Forms, DateTimeTextTest,
    ::testing::Values(
        DateCase{"SlashesWithSeconds", "2024/03/05 14:07:09", dt(2024, 3, 5, 14, 7, 9)},
        DateCase{"ColonMilliseconds", "2024/03/05 14:07:09:250", dt(2024, 3, 5, 14, 7, 9, 250)},
        DateCase{"ColonMillisecondsShort", "2024/03/05 14:07:09:5", dt(2024, 3, 5, 14, 7, 9, 5)},
        DateCase{"DotFraction", "2024-03-05 14:07:09.25", dt(2024, 3, 5, 14, 7, 9, 250)},
        DateCase{"DateOnly", "2024/03/05", dt(2024, 3, 5)},
        DateCase{"Dashes", "2024-03-05 14:07:09", dt(2024, 3, 5, 14, 7, 9)},
        DateCase{"SingleDigits", "2024/3/5 4:7:9", dt(2024, 3, 5, 4, 7, 9)},
        DateCase{"NoSeconds", "2024/3/5 4:07", dt(2024, 3, 5, 4, 7)},
        DateCase{"IsoT", "2024-03-05T14:07:09", dt(2024, 3, 5, 14, 7, 9)},
        DateCase{"Compact", "20240305", dt(2024, 3, 5)},
        DateCase{"AfternoonMark", "2024/03/05 2:07:09 PM", dt(2024, 3, 5, 14, 7, 9)},
        DateCase{"Empty", "", dt(1900, 1, 1)}, DateCase{"NotADate", "hello", QDateTime()},
        DateCase{"February30", "2023/02/30", QDateTime()},
        DateCase{"Hour24", "2024/03/05 24:00:00", QDateTime()},
        DateCase{"TrailingText", "2024/03/05 10:00:00 x", QDateTime()}),
    testsupport::RowName());

// Each field is zero-padded to a fixed width (4:07:09.005 becomes "04:07:09.005"), so comparing
// the texts orders them as the times: "09" sorts before "10".
TEST(CanonicalDateTime, OrdersAsText) {
  EXPECT_EQ(canonicalDateTime(dt(2024, 3, 5, 4, 7, 9, 5)),
            QStringLiteral("2024-03-05 04:07:09.005"));
  EXPECT_LT(canonicalDateTime(dt(2024, 3, 5, 9)), canonicalDateTime(dt(2024, 3, 5, 10)));
}

struct RoundCase {
  const char* name;
  const char* text;
  int precision, scale;
  // Precision is the total digit count and scale the digits after the point, so (15, 4) leaves
  // eleven digits before it.
  const char* expected;  // nullptr: overflow
};
void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.name; }

class DecimalRoundTest : public ::testing::TestWithParam<RoundCase> {};

TEST_P(DecimalRoundTest, HalfAwayFromZero) {
  const RoundCase& c = GetParam();
  bool overflow = false;
  const auto r = roundDecimalText(QString::fromLatin1(c.text), c.precision, c.scale, &overflow);
  // An overflow still yields a text; only the flag reports it, so the value is asserted present in
  // both branches.
  ASSERT_TRUE(r.has_value());
  if (!c.expected) {
    EXPECT_TRUE(overflow) << r->toStdString();
    return;
  }
  EXPECT_FALSE(overflow);
  EXPECT_EQ(*r, QString::fromLatin1(c.expected));
}

// Rounding is half away from zero at the scale. Carry: 9.99995 rounds its fifth decimal up and
// carries to 10.0000. NegativeToZero: -0.00001 gives "0.0000" with no minus sign.
// OverflowAfterCarry: 99999.99995 fits eleven integer digits only before rounding, since the carry
// makes 100000000000.0000, twelve digits, so the overflow is judged after rounding.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalRoundTest,
    ::testing::Values(RoundCase{"HalfUp", "1.00005", 15, 4, "1.0001"},
                      RoundCase{"HalfUpNegative", "-1.00005", 15, 4, "-1.0001"},
                      RoundCase{"Below", "1.00004999", 15, 4, "1.0000"},
                      RoundCase{"Carry", "9.99995", 15, 4, "10.0000"},
                      RoundCase{"Exponent", "2.5e-5", 15, 4, "0.0000"},
                      RoundCase{"ExponentUp", "5e-5", 15, 4, "0.0001"},
                      RoundCase{"NegativeToZero", "-0.00001", 15, 4, "0.0000"},
                      RoundCase{"Integer", "12", 12, 0, "12"},
                      RoundCase{"IntegerHalf", "12.5", 12, 0, "13"},
                      RoundCase{"Weights", "0.1234567890123456789", 28, 15, "0.123456789012346"},
                      RoundCase{"FitsExactly", "99999999999.9999", 15, 4, "99999999999.9999"},
                      RoundCase{"OverflowAfterCarry", "99999999999.99995", 15, 4, nullptr},
                      RoundCase{"Overflow", "123456789012", 15, 4, nullptr}),
    testsupport::RowName());

// Text that is not a number gives no value at all, which is distinct from an overflow reported
// through the flag.
TEST(DecimalRound, RefusesText) {
  bool overflow = false;
  EXPECT_FALSE(roundDecimalText(QStringLiteral("abc"), 15, 4, &overflow).has_value());
  EXPECT_FALSE(roundDecimalText(QStringLiteral("1.5x"), 15, 4, &overflow).has_value());
}

// A number literal into a decimal column is bound as the value of its rounded text, whichever
// way the layer gets there.
TEST(DecimalLiteral, BoundValueIsTheRoundedText) {
  // Covers a leading plus, a bare trailing or leading point, exponents, runs of leading zeros, and
  // lone "." and "-.".
  const char* const texts[] = {"0",
                               "-0",
                               "12",
                               "12.",
                               "+5",
                               "-0.0000",
                               "123.4567",
                               "123.45675",
                               "-98.76",
                               "1e3",
                               "0.1",
                               "00012.30",
                               ".5",
                               "-.00005",
                               "99999.99",
                               "1.5e-2",
                               "123456789",
                               "-7",
                               "3.14159265",
                               "1000000",
                               "-0.123456789012345",
                               "0.000123456789012345",
                               "1234567890.12345",
                               "1234567890.123456",
                               "0000000000000000000001",
                               "-.",
                               "."};
  // Each pair is (precision, scale); (5, 2) leaves three integer digits, so texts such as
  // 123456789 and 99999.99 overflow there.
  const std::pair<int, int> types[] = {{15, 4}, {12, 0}, {28, 15}, {5, 2}, {38, 15}};
  for (const char* text : texts) {
    for (const auto& [precision, scale] : types) {
      SCOPED_TRACE(std::string(text) + " into decimal(" + std::to_string(precision) + "," +
                   std::to_string(scale) + ")");
      Token lit;
      lit.kind = Token::Kind::Number;
      lit.text = QString::fromLatin1(text);
      Slot slot;
      slot.conv = Slot::Conv::Decimal;
      slot.precision = precision;
      slot.scale = scale;
      bool overflow = false;
      const auto rounded = roundDecimalText(lit.text, precision, scale, &overflow);
      // Whatever roundDecimalText refuses or flags as overflow, convertLiteral must refuse by
      // throwing DbError.
      if (!rounded || overflow) {
        EXPECT_THROW(convertLiteral(lit, slot), DbError);
        continue;
      }
      const BoundValue v = convertLiteral(lit, slot);
      // The expected number is the rounded text, not the raw literal: 123.45675 into (15, 4) must
      // bind 123.4568.
      const double expected = rounded->toDouble();
      // Scale 0 binds as an integer and any other scale as a double, so each branch checks its own
      // member.
      if (scale == 0) {
        ASSERT_EQ(v.type, BoundValue::Type::Int);
        EXPECT_EQ(static_cast<double>(v.i), expected);
      } else {
        ASSERT_EQ(v.type, BoundValue::Type::Double);
        EXPECT_EQ(v.d, expected);
        // Texts such as "-0.0000" or "-.00005" round to zero and must not bind as a negative zero.
        if (v.d == 0) {
          EXPECT_FALSE(std::signbit(v.d)) << "no negative zero";
        }
      }
      // The bound text member must read back as the same number as the bound value.
      EXPECT_EQ(v.s.toDouble(), expected) << v.s.toStdString();
    }
  }
}

// Plain decimals take a shortcut; every text must still read as the general reader reads it,
// to the last bit, and what it refuses stays refused.
TEST(NumberText, ReadsWhatTheGeneralReaderReads) {
  // The reference reader uses std::from_chars, which takes no leading '+', so one is skipped by
  // hand. The whole text must be consumed, so surrounding spaces are refused, and empty text is
  // refused.
  const auto general = [](const std::string& text) -> std::optional<double> {
    const size_t from = !text.empty() && text[0] == '+' ? 1 : 0;
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data() + from, text.data() + text.size(), d);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return d;
  };
  // 9007199254740993 is 2^53 + 1, which no double holds exactly, so it checks rounding to the
  // nearest double; the long zero-padded texts check digits beyond a double's precision.
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "+5",
                                    "12.",
                                    ".5",
                                    "-.00005",
                                    "0.1",
                                    "-0.3",
                                    "123456789012345",
                                    "1234567890123456",
                                    "9007199254740993",
                                    "0.123456789012345",
                                    "-0.1234567890123456",
                                    "000000000000000000000000001.5",
                                    "1.0000000000000000000001",
                                    "0.0000000000000000000001",
                                    "0.00000000000000000000001",
                                    "1e-5",
                                    "2E+3",
                                    "1.7976931348623157e308",
                                    "",
                                    ".",
                                    "-",
                                    "+-1",
                                    "1.2.3",
                                    "1e",
                                    "abc",
                                    " 1",
                                    "1 "};
  // A fixed seed makes the 20000 generated texts the same each run. "%.*f" with 0 to 17 places
  // always writes plain decimals with no exponent.
  std::mt19937_64 gen(5);
  std::uniform_int_distribution<int> places(0, 17);
  std::uniform_real_distribution<double> value(-1000.0, 1000.0);
  char buf[64];
  for (int i = 0; i < 20000; ++i) {
    std::snprintf(buf, sizeof buf, "%.*f", places(gen), value(gen));
    texts.emplace_back(buf);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::optional<double> ours = numberTextToDouble(QString::fromStdString(text));
    const std::optional<double> expected = general(text);
    // Both readers must agree on refusal first; then the values must be equal to the bit.
    ASSERT_EQ(ours.has_value(), expected.has_value());
    if (!expected) continue;
    ASSERT_EQ(*ours, *expected);
    // The sign bit is compared separately because -0.0 == 0.0 holds, and equality alone would let
    // "-0" read as positive zero.
    ASSERT_EQ(std::signbit(*ours), std::signbit(*expected));
  }
}

// A number of a repeated statement is read while the statement is matched; it must convert
// exactly as the same number read from its text.
TEST(DecimalLiteral, ReadWhileMatchedConvertsAsFromItsText) {
  const char* const texts[] = {"0",
                               "-0",
                               "+5",
                               "12.",
                               ".5",
                               "-.00005",
                               "00012.30",
                               "-98.76",
                               "123.45675",
                               "1e3",
                               "-1.5e-2",
                               "-0.123456789012345",
                               "0.000123456789012345",
                               "1234567890.123456",
                               "123456789012345678",
                               "0000000000000000000001",
                               "99999.99"};
  const std::pair<int, int> types[] = {{15, 4}, {12, 0}, {28, 15}, {5, 2}, {38, 15}};
  // Flattens a conversion into one string, holding the type, the integer, the double to 17
  // significant digits, its sign and the bound text, or else the refusal message. One comparison
  // then covers both results and refusals.
  const auto outcome = [](const Token& lit, const Slot& slot) {
    try {
      const BoundValue v = convertLiteral(lit, slot);
      return QString("%1 %2 %3 %4 %5")
          .arg(static_cast<int>(v.type))
          .arg(v.i)
          .arg(v.d, 0, 'g', 17)
          .arg(std::signbit(v.d) ? "-" : "+", v.s);
    } catch (const DbError& e) {
      return "refused: " + e.text();
    }
  };
  StatementShape shape;
  // The shape is scanned once before the loop and reused, so each later scan matches a statement
  // of the same form against an already filled shape.
  scanShape(QStringLiteral("insert into T (a) values (0)"), shape);
  for (const char* text : texts) {
    const QString sql = QStringLiteral("insert into T (a) values (%1)").arg(text);
    scanShape(sql, shape);
    // Exactly one literal must be read, and its text must be the literal exactly as written,
    // leading zeros and signs included.
    ASSERT_EQ(shape.literals.size(), 1u) << text;
    Token fromText;
    fromText.kind = Token::Kind::Number;
    fromText.text = QString::fromLatin1(text);
    ASSERT_EQ(shape.literals[0].text, fromText.text);
    for (const auto& [precision, scale] : types) {
      Slot slot;
      slot.conv = Slot::Conv::Decimal;
      slot.precision = precision;
      slot.scale = scale;
      EXPECT_EQ(outcome(shape.literals[0], slot), outcome(fromText, slot))
          << text << " into decimal(" << precision << "," << scale << ")";
    }
  }
}

// Precision and scale come from the parentheses: a single argument gives scale 0 and a bare
// Decimal gives precision 18. A character varying length is read into length, and timestamp(3)
// without time zone maps to DateTime.
TEST(DeclaredType, ReadsSqlServerAndTargetForms) {
  const SqlType d = parseDeclaredType(QStringLiteral("Decimal(38,15)"));
  EXPECT_EQ(d.kind, SqlType::Kind::Decimal);
  EXPECT_EQ(d.precision, 38);
  EXPECT_EQ(d.scale, 15);
  const SqlType plain = parseDeclaredType(QStringLiteral("decimal(10)"));
  EXPECT_EQ(plain.precision, 10);
  EXPECT_EQ(plain.scale, 0);
  EXPECT_EQ(parseDeclaredType(QStringLiteral("Decimal")).precision, 18);
  EXPECT_EQ(parseDeclaredType(QStringLiteral("numeric(15,4)")).scale, 4);
  EXPECT_EQ(parseDeclaredType(QStringLiteral("character varying(30)")).length, 30);
  EXPECT_EQ(parseDeclaredType(QStringLiteral("timestamp(3) without time zone")).kind,
            SqlType::Kind::DateTime);
}

}  // namespace
}  // namespace talvo::db
