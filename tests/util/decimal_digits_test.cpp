/*
 * Checks roundDecimalDigits, which rounds a digit string in place to a number of decimal places,
 * returns how many leading digits it keeps and moves the exponent when a carry adds a digit. Each
 * row holds the value before and after as 0.digits × 10^point.
 */
#include "util/decimal_digits.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/row_name.h"

namespace talvo {
namespace {

// value = 0.digits x 10^point before and after.
struct RoundRow {
  const char* name;
  std::string digits;
  int point;
  int decimals;
  std::string rounded;
  int roundedPoint;
};

class DecimalDigits : public testing::TestWithParam<RoundRow> {};

TEST_P(DecimalDigits, RoundHalfAwayFromZeroAtTheScale) {
  const RoundRow& row = GetParam();
  std::string digits = row.digits;
  int point = row.point;
  const int kept =
      roundDecimalDigits(digits.data(), static_cast<int>(digits.size()), point, row.decimals);
  EXPECT_EQ(digits.substr(0, static_cast<std::size_t>(kept)), row.rounded);
  // A zero result keeps no digits, so its exponent is not checked: in TooSmallIsZero, 0.0009
  // rounded to two places keeps nothing.
  if (kept > 0) {
    EXPECT_EQ(point, row.roundedPoint);
  }
}

// A carry can lengthen the number: CarryOutOfTheFirstDigit is 9.996, which at two places becomes
// 10.00, so the digits turn to "1000" and point rises from 1 to 2.
INSTANTIATE_TEST_SUITE_P(Rows, DecimalDigits,
                         testing::Values(RoundRow{"FewerPlacesStay", "125", 1, 2, "125", 1},
                                         RoundRow{"HalfGoesUp", "125", 1, 1, "13", 1},
                                         RoundRow{"BelowHalfIsDropped", "1249", 1, 1, "12", 1},
                                         RoundRow{"CarryThroughNines", "1995", 2, 1, "200", 2},
                                         RoundRow{"CarryOutOfTheFirstDigit", "9996", 1, 2, "1000",
                                                  2},
                                         RoundRow{"FirstPlaceBeforeAnyDigit", "6", -1, 1, "1", 0},
                                         RoundRow{"TooSmallIsZero", "9", -3, 2, "", 0},
                                         RoundRow{"WholeNumbers", "45", 2, 0, "45", 2}),
                         testsupport::RowName());

}  // namespace
}  // namespace talvo
