// The double-pair kernels against the plain 80-bit ones and plain loops, bit for bit, and the
// pairs themselves: either an exact rebuild of the value or a refusal. The exponential and the
// sigmoid rows against the library's exponential: the same bits and the same flags.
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

// Compares the ten bytes that hold an 80-bit value's sign, exponent and significand, and ignores
// any padding after them. Unlike ==, it tells +0 from -0 and lets a NaN equal a NaN with the same
// bits.
bool sameBits(Real a, Real b) { return std::memcmp(&a, &b, 10) == 0; }

// One row per value: a name for the test, the value itself, and whether split must succeed on it.
struct SplitCase {
  const char* name;
  Real value;
  bool exact;  // whether two doubles can hold it
};

class SplitPair : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitPair, RebuildsTheValueExactlyOrRefuses) {
  const SplitCase& c = GetParam();
  // Prefilled with 7 so that a split which reports success without writing cannot pass: the
  // rebuild would give 14, not the value.
  double pair[2] = {7, 7};
  // Flags are cleared first so the check below sees only what split raised.
  std::feclearexcept(FE_ALL_EXCEPT);
  const bool ok = kernels::split(&c.value, 1, pair);
  // A refused value must not leave a fault behind for the pass to report.
  EXPECT_FALSE(std::fetestexcept(FE_OVERFLOW | FE_INVALID | FE_DIVBYZERO));
  // The flag check stays above this assert so it is still reported when the outcome is wrong.
  ASSERT_EQ(ok, c.exact);
  if (ok) {
    // The high double is widened first and the low one added in 80-bit arithmetic. The sum must
    // match the original in every bit, including the sign of zero.
    const Real back = Real(pair[0]) + pair[1];
    EXPECT_TRUE(sameBits(back, c.value)) << back << " vs " << c.value;
  }
}

// The rows cover both signed zeros, fractions that fill the 64-bit significand, and magnitudes
// near the top and bottom of double's range. They also cover values two doubles cannot hold: past
// double's range, with a low part below it, far below it, infinite, or NaN. The last argument
// names each instance after its row.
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

// Each value is rng.between(-1.5, 1.5) divided by 3, so most values use more significand bits than
// one double holds and need both halves of a pair. The generator is passed by reference so
// successive calls continue one sequence.
std::vector<Real> randomValues(test::Lcg& rng, std::size_t n) {
  std::vector<Real> v(n);
  for (auto& x : v) x = rng.between(-1.5L, 1.5L) / 3;
  return v;
}

// Two doubles per value, in the order of v. EXPECT is used rather than ASSERT because ASSERT can
// only appear in functions that return void.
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
  // Only the weights are split. Bias and inputs stay 80-bit, and each output must equal the plain
  // kernel's bit for bit.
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
  // The values here are all in double's range, so splitting the rows-by-width matrix into
  // transposed pairs must succeed.
  ASSERT_TRUE(kernels::splitTransposed(w.data(), rows, width, wt.data()));
  // The outputs start at 0 and at 5. Matching results show that backSumTransposed overwrites its
  // outputs rather than adding to what is there.
  std::vector<Real> plain(width, 0), transposed(width, 5);
  kernels::backSum(w.data(), coef.data(), rows, width, plain.data());
  kernels::backSumTransposed(wt.data(), coef.data(), rows, width, transposed.data());
  for (int j = 0; j < width; ++j) EXPECT_TRUE(sameBits(plain[j], transposed[j])) << j;
}

// Every lane count up to a full block: each element takes its terms in lane order.
TEST(SplitKernels, OuterAddMatchesOneSampleAfterTheOther) {
  test::Lcg rng(7);
  const int rows = 5, width = 7;
  // Each lane count from 1 to 17 gets fresh random data from the same generator.
  for (int lanes = 1; lanes <= 17; ++lanes) {
    const auto d = randomValues(rng, std::size_t(lanes) * rows);
    const auto src = randomValues(rng, std::size_t(lanes) * width);
    const auto start = randomValues(rng, std::size_t(rows) * width);
    std::vector<Real> expected = start, plain = start, paired = start;
    // The reference adds one product per lane to each element, lanes in ascending order, with d
    // indexed [lane][row] and src [lane][column]. Because 80-bit addition is not associative, both
    // kernels must keep this order to match.
    for (int q = 0; q < lanes; ++q)
      for (int j = 0; j < rows; ++j)
        for (int k = 0; k < width; ++k)
          expected[std::size_t(j * width + k)] +=
              d[std::size_t(q * rows + j)] * src[std::size_t(q * width + k)];
    kernels::outerAdd(d.data(), src.data(), lanes, rows, width, plain.data());
    // The vector returned by pairsOf lives until the end of this statement, so its data pointer
    // stays valid for the call.
    kernels::outerAddSplit(d.data(), pairsOf(src).data(), lanes, rows, width, paired.data());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(sameBits(expected[i], plain[i])) << lanes << " lanes, element " << i;
      EXPECT_TRUE(sameBits(expected[i], paired[i])) << lanes << " lanes, element " << i;
    }
  }
}

TEST(SplitKernels, FusedSigmoidSlopeMatchesScalingTheStoredSums) {
  test::Lcg rng(9);
  const int rows = 7, width = 10;
  const auto w = randomValues(rng, rows * width);
  const auto coef = randomValues(rng, rows);
  std::vector<Real> h(width);
  // Slopes are taken from values drawn between 0 and 1, the range of sigmoid outputs.
  for (auto& v : h) v = rng.between(0, 1);
  std::vector<double> wt(2 * w.size());
  ASSERT_TRUE(kernels::splitTransposed(w.data(), rows, width, wt.data()));
  std::vector<Real> scaled(width), fused(width);
  kernels::backSumTransposed(wt.data(), coef.data(), rows, width, scaled.data());
  // The reference rounds h(1 - h) first and then multiplies the stored sum by it; the fused kernel
  // must round in that same order.
  for (int j = 0; j < width; ++j) scaled[j] *= h[j] * (1 - h[j]);
  kernels::backSumTransposedSigmoid(wt.data(), coef.data(), rows, width, h.data(), fused.data());
  for (int j = 0; j < width; ++j) EXPECT_TRUE(sameBits(scaled[j], fused[j])) << j;
}

// FE_INEXACT is left out because nearly every result raises it, so only these four flags are
// compared.
constexpr int kFlags = FE_OVERFLOW | FE_UNDERFLOW | FE_INVALID | FE_DIVBYZERO;

// Arguments the fast paths take and the ones they hand to the library: the ends of each range,
// overflow, results below the normal range, non-finite values.
std::vector<Real> edgeArguments() {
  const Real inf = std::numeric_limits<Real>::infinity();
  std::vector<Real> v = {0.0L,
                         0x1p-67L,
                         0x1.fffffffffffffffep-68L,
                         0x1p-80L,
                         0.5L,
                         1.5L,
                         2.5L,
                         599.99L,
                         600,
                         600.01L,
                         700,
                         10999.99L,
                         11000,
                         11356.5L,
                         11357,
                         11400,
                         12000,
                         32768,
                         1e5L,
                         0x1p-16440L,
                         inf,
                         std::numeric_limits<Real>::quiet_NaN()};
  const std::size_t n = v.size();
  // Appends the negation of each entry, which adds -0, -infinity and a negated NaN. n is read
  // first because push_back grows v.
  for (std::size_t i = 0; i < n; ++i) v.push_back(-v[i]);
  return v;
}

// Random 64-bit mantissas in every binade from 2^-80 to 2^14, both signs.
std::vector<Real> spreadArguments(std::size_t count) {
  // The fixed seed gives the same arguments on every run.
  test::Lcg rng(11);
  std::vector<Real> v;
  v.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A second draw, scaled by 2^-53, fills bits below those a double holds. The third draw, times
    // 95, picks the binade offset from -80, and the fourth picks the sign.
    const Real mantissa = 1 + Real(rng.next()) + Real(rng.next()) * 0x1p-53L;
    const Real x = std::ldexp(mantissa / 2, -80 + static_cast<int>(rng.next() * 95));
    v.push_back(rng.next() < 0.5 ? -x : x);
  }
  return v;
}

template <class F>
int flagsOf(F f) {
  // Every flag is cleared, not only the four returned, so nothing raised earlier leaks into the
  // result.
  std::feclearexcept(FE_ALL_EXCEPT);
  f();
  return std::fetestexcept(kFlags);
}

TEST(Exponential, MatchesTheLibraryInBitsAndFlags) {
  auto args = spreadArguments(200000);
  for (Real x : edgeArguments()) args.push_back(x);
  int mismatches = 0;
  for (Real x : args) {
    Real mine = 0, library = 0;
    const int myFlags = flagsOf([&] { mine = kernels::exp(x); });
    const int libraryFlags = flagsOf([&] { library = std::exp(x); });
    // Every argument whose bits or flags differ is counted, but only the first five are printed.
    if (!sameBits(mine, library) || myFlags != libraryFlags) {
      if (++mismatches <= 5) ADD_FAILURE() << "exp(" << x << "): " << mine << " vs " << library;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Row lengths around the kernel's chunks of 64 and its pairs; arguments the library must take
// sprinkled in; in place as the forecast calls it.
TEST(Exponential, SigmoidRowsMatchThePlainFormula) {
  const auto spread = spreadArguments(4096);
  const auto edges = edgeArguments();
  // The sizes fall below, at and past 64 and multiples of it, with small odd ones, so full chunks,
  // partial chunks and odd counts all occur.
  for (int n : {1, 2, 3, 5, 63, 64, 65, 130, 300}) {
    std::vector<Real> in(static_cast<std::size_t>(n));
    // Every seventh position, starting at index 3, takes an edge argument; the others take spread
    // values. The index is offset by n so each size sees a different stretch.
    for (int j = 0; j < n; ++j)
      in[std::size_t(j)] = j % 7 == 3 ? edges[std::size_t(j * 5) % edges.size()]
                                      : spread[std::size_t(j * 13 + n) % spread.size()];
    std::vector<Real> plain(in.size());
    std::vector<double> plainPairs(2 * in.size());
    bool plainOk = true;
    const int plainFlags = flagsOf([&] {
      for (std::size_t j = 0; j < in.size(); ++j) {
        plain[j] = 1 / (1 + std::exp(-in[j]));
        // split comes before the && so every element gets its pair even after one is refused.
        // plainOk ends true only if all were held exactly.
        plainOk = kernels::split(&plain[j], 1, &plainPairs[2 * j]) && plainOk;
      }
    });

    std::vector<Real> rows(in.size()), inPlace = in, fused(in.size());
    std::vector<double> pairs(2 * in.size());
    bool ok = false;
    EXPECT_EQ(flagsOf([&] { kernels::sigmoid(in.data(), rows.data(), n); }), plainFlags) << n;
    // The in-place call must give the same values as writing to a separate row; its flags are not
    // checked.
    kernels::sigmoid(inPlace.data(), inPlace.data(), n);
    EXPECT_EQ(
        flagsOf([&] { ok = kernels::sigmoidSplit(in.data(), fused.data(), pairs.data(), n); }),
        plainFlags)
        << n;
    EXPECT_EQ(ok, plainOk) << n;
    for (std::size_t j = 0; j < in.size(); ++j) {
      EXPECT_TRUE(sameBits(rows[j], plain[j])) << n << ": " << in[j];
      EXPECT_TRUE(sameBits(inPlace[j], plain[j])) << n << ": " << in[j];
      EXPECT_TRUE(sameBits(fused[j], plain[j])) << n << ": " << in[j];
      // Pairs are compared byte for byte only when every split succeeded; after a refusal their
      // contents are not checked.
      if (plainOk) {
        EXPECT_EQ(std::memcmp(&pairs[2 * j], &plainPairs[2 * j], 2 * sizeof(double)), 0)
            << n << ": " << in[j];
      }
    }
  }
}

}  // namespace
}  // namespace talvo
