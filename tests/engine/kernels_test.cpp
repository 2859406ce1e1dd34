// The double-pair kernels against the plain 80-bit ones and plain loops, bit for bit, and the
// pairs themselves: either an exact rebuild of the value or a refusal.
#include "engine/kernels.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/engine/engine_support.h"

namespace talvo {
namespace {

using kernels::Real;

bool sameBits(Real a, Real b) { return std::memcmp(&a, &b, 10) == 0; }

struct SplitCase {
  const char* name;
  Real value;
  bool exact;  // whether two doubles can hold it
};

class SplitPair : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitPair, RebuildsTheValueExactlyOrRefuses) {
  const SplitCase& c = GetParam();
  double pair[2] = {7, 7};
  std::feclearexcept(FE_ALL_EXCEPT);
  const bool ok = kernels::split(&c.value, 1, pair);
  // A refused value must not leave a fault behind for the pass to report.
  EXPECT_FALSE(std::fetestexcept(FE_OVERFLOW | FE_INVALID | FE_DIVBYZERO));
  ASSERT_EQ(ok, c.exact);
  if (ok) {
    const Real back = Real(pair[0]) + pair[1];
    EXPECT_TRUE(sameBits(back, c.value)) << back << " vs " << c.value;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SplitPair,
    testing::Values(SplitCase{"zero", 0.0L, true}, SplitCase{"minus_zero", -0.0L, true},
                    SplitCase{"third", 1.0L / 3, true}, SplitCase{"minus_seventh", -1.0L / 7, true},
                    SplitCase{"all_mantissa_bits", 1.0L - 1.0L / 18446744073709551616.0L, true},
                    SplitCase{"large", 1e299L / 3, true}, SplitCase{"small", 1e-279L / 3, true},
                    SplitCase{"past_double_range", 1e310L, false},
                    SplitCase{"low_part_below_double_range", 1e-315L / 3, false},
                    SplitCase{"far_below_double_range", -3e-3000L, false},
                    SplitCase{"infinity", std::numeric_limits<Real>::infinity(), false},
                    SplitCase{"nan", std::numeric_limits<Real>::quiet_NaN(), false}),
    [](const testing::TestParamInfo<SplitCase>& row) { return std::string(row.param.name); });

std::vector<Real> randomValues(test::Lcg& rng, std::size_t n) {
  std::vector<Real> v(n);
  for (auto& x : v) x = rng.between(-1.5L, 1.5L) / 3;
  return v;
}

std::vector<double> pairsOf(const std::vector<Real>& v) {
  std::vector<double> out(2 * v.size());
  EXPECT_TRUE(kernels::split(v.data(), v.size(), out.data()));
  return out;
}

// Odd sizes leave remainders after every block of four.
TEST(SplitKernels, ForwardMatchesThe80BitKernel) {
  test::Lcg rng(3);
  const int sources = 11, targets = 7;
  const auto w = randomValues(rng, sources * targets);
  const auto bias = randomValues(rng, targets);
  const auto src = randomValues(rng, sources);
  std::vector<Real> plain(targets), paired(targets);
  kernels::denseForward(w.data(), bias.data(), src.data(), sources, targets, plain.data());
  kernels::denseForwardSplit(pairsOf(w).data(), bias.data(), src.data(), sources, targets,
                             paired.data());
  for (int j = 0; j < targets; ++j) EXPECT_TRUE(sameBits(plain[j], paired[j])) << j;
}

TEST(SplitKernels, TransposedBackSumMatchesTheRowKernel) {
  test::Lcg rng(5);
  const int rows = 9, width = 6;
  const auto w = randomValues(rng, rows * width);
  const auto coef = randomValues(rng, rows);
  std::vector<double> wt(2 * w.size());
  ASSERT_TRUE(kernels::splitTransposed(w.data(), rows, width, wt.data()));
  std::vector<Real> plain(width, 0), transposed(width, 5);
  kernels::backSum(w.data(), coef.data(), rows, width, plain.data());
  kernels::backSumTransposed(wt.data(), coef.data(), rows, width, transposed.data());
  for (int j = 0; j < width; ++j) EXPECT_TRUE(sameBits(plain[j], transposed[j])) << j;
}

// Every lane count up to a full block: each element takes its terms in lane order.
TEST(SplitKernels, OuterAddMatchesOneSampleAfterTheOther) {
  test::Lcg rng(7);
  const int rows = 5, width = 7;
  for (int lanes = 1; lanes <= 17; ++lanes) {
    const auto d = randomValues(rng, std::size_t(lanes) * rows);
    const auto src = randomValues(rng, std::size_t(lanes) * width);
    const auto start = randomValues(rng, std::size_t(rows) * width);
    std::vector<Real> expected = start, plain = start, paired = start;
    for (int q = 0; q < lanes; ++q)
      for (int j = 0; j < rows; ++j)
        for (int k = 0; k < width; ++k)
          expected[std::size_t(j * width + k)] +=
              d[std::size_t(q * rows + j)] * src[std::size_t(q * width + k)];
    kernels::outerAdd(d.data(), src.data(), lanes, rows, width, plain.data());
    kernels::outerAddSplit(d.data(), pairsOf(src).data(), lanes, rows, width, paired.data());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(sameBits(expected[i], plain[i])) << lanes << " lanes, element " << i;
      EXPECT_TRUE(sameBits(expected[i], paired[i])) << lanes << " lanes, element " << i;
    }
  }
}

}  // namespace
}  // namespace talvo
