// The forward computation and the training pass: hand-computed values, a gradient check, a
// second implementation, and the edge cases of activations, errors and batch modes.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <string>

#include "engine/talvo_engine.h"
#include "tests/engine/engine_support.h"
#include "tests/engine/naive_network.h"
#include "tests/support/row_name.h"

namespace talvo {
namespace {

using test::Lcg;
using test::network;
using Real = long double;

// Rows of the case tables print as their names.
template <class Row>
requires requires(const Row& row) { row.name; }
// gtest finds PrintTo through argument-dependent lookup when printing parameters. This overload
// prints any row with a name member as that name.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// ---- One pass of a 2-2-1 network worked out on paper. Every value is a short binary
// fraction, so each step is exact and the expected figures are the literal results.
TEST(TrainingPass, TwoTwoOneNetworkMatchesHandComputation) {
  // Two inputs, two ReLU hidden nodes, one linear output. The T-prefixed arrays are set here, and
  // the pass leaves its results in W, C, V and D.
  auto e = network({2, 2}, {kReLU}, kLinear, 1);
  e->TW(1, 1, 1) = 0.5L;
  e->TW(1, 2, 1) = 0.25L;
  e->TW(1, 1, 2) = -0.5L;
  e->TW(1, 2, 2) = 0.75L;
  e->TC(1, 1) = 0.125L;
  e->TC(1, 2) = 0.25L;
  e->TV(1, 1) = 0.5L;
  e->TV(2, 1) = -0.25L;
  e->TD(1) = 0.0625L;
  e->resizeSamples(1);
  e->InData(1, 1) = 1;
  e->InData(2, 1) = 0.5L;
  e->OutData(1, 1) = 1;
  e->LearnRatio = 0.5L;
  // RMS error, so E is the square root of the mean squared difference.
  e->errorcalc = kRms;

  e->trainingPass(1);

  // Forward: Net1 = 1*0.5 + 0.5*0.25 + 0.125, Net2 = -0.5 + 0.375 + 0.25,
  // Y = 0.75*0.5 - 0.125*0.25 + 0.0625.
  EXPECT_EQ(e->Net(1, 1), 0.75L);
  EXPECT_EQ(e->Net(1, 2), 0.125L);
  EXPECT_EQ(e->Y(1), 0.40625L);
  // RMS over one sample: |Y - T|.
  EXPECT_EQ(e->E(1), 0.59375L);
  EXPECT_EQ(e->ErrHist(1, 1), 0.59375L);
  // DeltaOut = -0.59375; hidden terms -0.296875 and 0.1484375 (both sums >= 0, no cut).
  EXPECT_EQ(e->dD(1), -0.59375L);
  EXPECT_EQ(e->dV(1, 1), -0.4453125L);
  EXPECT_EQ(e->dV(2, 1), -0.07421875L);
  EXPECT_EQ(e->dW(1, 1, 1), -0.296875L);
  EXPECT_EQ(e->dW(1, 2, 1), -0.1484375L);
  EXPECT_EQ(e->dW(1, 1, 2), 0.1484375L);
  EXPECT_EQ(e->dW(1, 2, 2), 0.07421875L);
  // Updated with eta 0.5 and copied into the learned set.
  EXPECT_EQ(e->W(1, 1, 1), 0.6484375L);
  EXPECT_EQ(e->W(1, 2, 1), 0.32421875L);
  EXPECT_EQ(e->W(1, 1, 2), -0.57421875L);
  EXPECT_EQ(e->W(1, 2, 2), 0.712890625L);
  // Each value is the old one minus eta times its gradient; for example, C(1, 1) = 0.125 - 0.5 *
  // -0.296875.
  EXPECT_EQ(e->C(1, 1), 0.2734375L);
  EXPECT_EQ(e->C(1, 2), 0.17578125L);
  EXPECT_EQ(e->V(1, 1), 0.72265625L);
  EXPECT_EQ(e->V(2, 1), -0.212890625L);
  EXPECT_EQ(e->D(1), 0.359375L);
  // The training set holds the same updated value as the learned set.
  EXPECT_EQ(e->TW(1, 2, 2), e->W(1, 2, 2));
}

// The same network with sigmoid layers, the derivative y(1 - y) written out by hand.
TEST(TrainingPass, SigmoidDerivativesTakenFromTheOutputs) {
  auto e = network({2, 2}, {kSigmoid}, kSigmoid, 1);
  // These are not short binary fractions, so the exact comparisons below hold only if the expected
  // values round in the same steps as the pass.
  const Real w11 = 0.3L, w21 = -0.2L, w12 = 0.4L, w22 = 0.1L, c1 = 0.05L, c2 = -0.15L;
  const Real v1 = 0.7L, v2 = -0.6L, d = 0.2L, x1 = 1, x2 = 0.5L, t = 0.25L, eta = 0.1L;
  e->TW(1, 1, 1) = w11;
  e->TW(1, 2, 1) = w21;
  e->TW(1, 1, 2) = w12;
  e->TW(1, 2, 2) = w22;
  e->TC(1, 1) = c1;
  e->TC(1, 2) = c2;
  e->TV(1, 1) = v1;
  e->TV(2, 1) = v2;
  e->TD(1) = d;
  e->resizeSamples(1);
  e->InData(1, 1) = x1;
  e->InData(2, 1) = x2;
  e->OutData(1, 1) = t;
  e->LearnRatio = eta;
  e->trainingPass(1);

  // Each product is grouped as the pass groups it, for example (dout * v1) times the slope, since
  // a different grouping can change the last bit.
  auto sig = [](Real v) { return 1 / (1 + std::exp(-v)); };
  const Real h1 = sig(x1 * w11 + x2 * w21 + c1);
  const Real h2 = sig(x1 * w12 + x2 * w22 + c2);
  const Real y = sig(h1 * v1 + h2 * v2 + d);
  const Real dout = (y - t) * (y * (1 - y));
  const Real d1 = (dout * v1) * (h1 * (1 - h1));
  const Real d2 = (dout * v2) * (h2 * (1 - h2));
  EXPECT_EQ(e->Y(1), y);
  // With one sample the RMS is the square root of its squared difference, that is |y - t|.
  EXPECT_EQ(e->E(1), std::sqrt((y - t) * (y - t)));
  EXPECT_EQ(e->D(1), d - eta * dout);
  EXPECT_EQ(e->V(2, 1), v2 - eta * (dout * h2));
  EXPECT_EQ(e->C(1, 1), c1 - eta * d1);
  EXPECT_EQ(e->W(1, 2, 2), w22 - eta * (d2 * x2));
}

// Half the squared error summed over samples; its gradient is what the pass accumulates.
Real halfSquaredError(TalvoEngine& e) {
  // Evaluates the learned set through forecastPass one sample at a time, writing each sample's
  // inputs into X. Halving the square makes its gradient y - t, the term the pass accumulates.
  Real sum = 0;
  for (int s = 1; s <= e.SampleCount; ++s) {
    for (int k = 1; k <= e.Nodes[0]; ++k) e.X(k) = e.InData(k, s);
    e.forecastPass();
    for (int j = 1; j <= e.OutputNode; ++j) {
      const Real diff = e.Y(j) - e.OutData(j, s);
      sum += diff * diff / 2;
    }
  }
  return sum;
}

struct GradientCase {
  const char* name;
  int hiddenAct;
  int ofunc;
};

class GradientCheck : public testing::TestWithParam<GradientCase> {};

TEST_P(GradientCheck, AccumulatorsMatchFiniteDifferences) {
  const GradientCase& p = GetParam();
  // Three inputs, hidden layers of 4 and 3, two outputs, five samples.
  auto e = network({3, 4, 3}, {p.hiddenAct, p.hiddenAct}, p.ofunc, 2);
  Lcg rng(7);
  test::fillTraining(*e, rng, -0.8L, 0.8L);
  test::fillSamples(*e, rng, 5);
  // Copies the training set into the learned set, which halfSquaredError evaluates.
  test::learnedFromTraining(*e);
  e->LearnRatio = 0;  // keep the weights where the gradient is taken
  e->trainingPass(1);

  // A central difference with step 1e-6, checked against an absolute tolerance of 1e-8.
  const Real h = 1e-6L;
  auto numeric = [&](Real& weight) {
    const Real kept = weight;
    weight = kept + h;
    const Real up = halfSquaredError(*e);
    weight = kept - h;
    const Real down = halfSquaredError(*e);
    // Restores the exact weight so each later check starts from the same point.
    weight = kept;
    return (up - down) / (2 * h);
  };
  auto expectNear = [](Real analytic, Real approx, const std::string& what) {
    EXPECT_NEAR(static_cast<double>(analytic), static_cast<double>(approx), 1e-8) << what;
  };
  // Checks the biases and weights of both hidden layers, then the two output biases and the 3-by-2
  // output weights.
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= e->Nodes[static_cast<std::size_t>(i)]; ++j) {
      expectNear(e->dC(i, j), numeric(e->C(i, j)), "C " + std::to_string(i));
      for (int k = 1; k <= e->sourceCount(i); ++k)
        expectNear(e->dW(i, k, j), numeric(e->W(i, k, j)), "W " + std::to_string(i));
    }
  for (int j = 1; j <= 2; ++j) {
    expectNear(e->dD(j), numeric(e->D(j)), "D");
    for (int k = 1; k <= 3; ++k) expectNear(e->dV(k, j), numeric(e->V(k, j)), "V");
  }
}

INSTANTIATE_TEST_SUITE_P(Networks, GradientCheck,
                         testing::Values(GradientCase{"sigmoid_sigmoid", kSigmoid, kSigmoid},
                                         GradientCase{"sigmoid_linear", kSigmoid, kLinear}),
                         testsupport::RowName());

TEST(TrainingPass, RepeatedPassesLowerTheError) {
  // Full batch, so each pass writes history row loop and row 50 holds the final E(1).
  auto e = network({3, 5}, {kSigmoid}, kSigmoid, 2);
  Lcg rng(11);
  test::fillTraining(*e, rng, -0.5L, 0.5L);
  test::fillSamples(*e, rng, 12);
  e->LearnRatio = 0.5L;
  e->trainingPass(1);
  const Real first = e->E(1) + e->E(2);
  for (int loop = 2; loop <= 50; ++loop) e->trainingPass(loop);
  // Only a lower error than after the first pass is required, not a steady fall.
  EXPECT_LT(e->E(1) + e->E(2), first);
  EXPECT_EQ(e->ErrHist(50, 1), e->E(1));
}

// ---- Against the second implementation: several passes, bit for bit.

struct NaiveCase {
  const char* name;
  std::vector<int> nodes;  // inputs, hidden...
  std::vector<int> acts;
  int ofunc;
  int outputs;
  int errorcalc;
  bool inLoop;
  int batch;
  int samples;
  // Plants weights and inputs that two doubles cannot hold exactly (far below double's normal
  // range, or -0), so those layers and samples take the 80-bit path beside the others.
  bool awkwardValues = false;
};

class AgainstNaive : public testing::TestWithParam<NaiveCase> {};

TEST_P(AgainstNaive, PassesAgreeExactly) {
  const NaiveCase& p = GetParam();
  // The engine is configured field by field so each row sets layer count, widths, activations and
  // batch mode directly.
  auto e = std::make_unique<TalvoEngine>();
  e->HLayer = static_cast<int>(p.nodes.size()) - 1;
  for (std::size_t i = 0; i < p.nodes.size(); ++i) e->Nodes[i] = p.nodes[i];
  for (std::size_t i = 0; i < p.acts.size(); ++i) e->Act[i + 1] = p.acts[i];
  e->ofunc = p.ofunc;
  e->OutputNode = p.outputs;
  e->errorcalc = p.errorcalc;
  e->InLoop = p.inLoop;
  e->Batchsize = p.batch;
  e->LearnRatio = 0.05L;
  // The seed depends on the sample and output counts, so rows draw different weights.
  Lcg rng(static_cast<std::uint64_t>(p.samples * 31 + p.outputs));
  test::fillTraining(*e, rng, -0.6L, 0.6L);
  test::fillSamples(*e, rng, p.samples);
  if (p.awkwardValues) {
    e->TW(1, 2, 1) = 1e-300L;
    e->TV(1, 1) = -3e-3000L;
    e->TW(e->HLayer, 1, 2) = -0.0L;
    e->InData(1, 3) = 1e-310L;
    e->InData(2, 5) = -0.0L;
    e->InData(2, p.samples) = 2e-4000L;
  }
  // Built after every value is in place, so both implementations start from the same weights and
  // samples.
  naive::NaiveNetwork ref(*e);

  // Four passes let update counts and history rows carry over from one pass to the next.
  for (int loop = 1; loop <= 4; ++loop) {
    e->trainingPass(loop);
    ref.pass(loop);
  }
  // The update count decides which history rows exist, so it must agree before any rows are
  // compared.
  ASSERT_EQ(e->UpdateCount, ref.updateCount);
  int mismatches = 0;
  // Compares with !=, so +0 and -0 count as equal; only the first five mismatches are printed.
  auto same = [&](Real a, Real b, const char* what) {
    if (a != b && mismatches++ < 5) ADD_FAILURE() << what << ": " << a << " vs " << b;
  };
  for (int i = 1; i <= e->HLayer; ++i)
    for (int j = 1; j <= e->Nodes[static_cast<std::size_t>(i)]; ++j) {
      same(e->C(i, j), ref.c[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)], "C");
      same(e->Hid(i, j), ref.hid[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)], "Hid");
      for (int k = 1; k <= e->sourceCount(i); ++k) same(e->W(i, k, j), ref.wAt(i, k, j), "W");
    }
  for (int j = 1; j <= e->OutputNode; ++j) {
    same(e->D(j), ref.d[static_cast<std::size_t>(j)], "D");
    same(e->Y(j), ref.y[static_cast<std::size_t>(j)], "Y");
    same(e->E(j), ref.err[static_cast<std::size_t>(j)], "E");
    for (int k = 1; k <= ref.last(); ++k) same(e->V(k, j), ref.vAt(k, j), "V");
  }
  ASSERT_FALSE(ref.errHist.empty());
  // Every history row the second implementation wrote must hold the same values in the engine.
  for (const auto& [row, values] : ref.errHist)
    for (int j = 1; j <= e->OutputNode; ++j)
      same(e->ErrHist(row, j), values[static_cast<std::size_t>(j)], "ErrHist");
  EXPECT_EQ(mismatches, 0);
}

// Rows cover each output function, both error measures, and full and mini batches, some with
// batches that do not divide the sample count. They also include widths that are not multiples of
// four, an activation code outside the range, and awkward values. Full-batch rows carry a batch
// size of 0, which the second implementation reads only in mini-batch mode.
INSTANTIATE_TEST_SUITE_P(
    Networks, AgainstNaive,
    testing::Values(
        NaiveCase{"sigmoid_rms_full_batch",
                  {5, 4, 3},
                  {kSigmoid, kSigmoid},
                  kSigmoid,
                  2,
                  kRms,
                  false,
                  0,
                  8},
        NaiveCase{"relu_linear_minibatch", {6, 5, 4}, {kReLU, kReLU}, kLinear, 3, kRms, true, 2, 8},
        NaiveCase{"mixed_crossentropy",
                  {4, 3, 3},
                  {kSigmoid, kReLU},
                  kSigmoid,
                  2,
                  kCrossEntropy,
                  true,
                  4,
                  8},
        NaiveCase{"softmax_output", {4, 5}, {kSigmoid}, kSoftmax, 3, kRms, false, 0, 6},
        NaiveCase{
            "odd_widths_relu_output", {9, 7, 6}, {kSigmoid, kSigmoid}, kReLU, 5, kRms, true, 3, 9},
        NaiveCase{"three_layers_linear_hidden",
                  {5, 9, 6, 4},
                  {kLinear, kSigmoid, kReLU},
                  kLinear,
                  1,
                  kRms,
                  false,
                  0,
                  7},
        NaiveCase{"code_outside_range", {3, 4}, {4}, kSigmoid, 2, kRms, true, 1, 5},
        NaiveCase{"wide_layer",
                  {13, 33, 17},
                  {kSigmoid, kReLU},
                  kSigmoid,
                  6,
                  kCrossEntropy,
                  false,
                  0,
                  10},
        NaiveCase{"wide_minibatch_of_five",
                  {13, 33, 17},
                  {kReLU, kSigmoid},
                  kLinear,
                  6,
                  kRms,
                  true,
                  5,
                  15},
        // More samples than one block takes, whole and in mini-batches that end inside a block.
        NaiveCase{"many_samples_full_batch",
                  {7, 9, 5},
                  {kSigmoid, kSigmoid},
                  kSigmoid,
                  2,
                  kRms,
                  false,
                  0,
                  37},
        NaiveCase{
            "minibatch_of_seventeen", {6, 8, 5}, {kReLU, kSigmoid}, kLinear, 3, kRms, true, 17, 40},
        NaiveCase{"awkward_values_full_batch",
                  {5, 6, 4},
                  {kSigmoid, kReLU},
                  kSigmoid,
                  2,
                  kRms,
                  false,
                  0,
                  19,
                  true},
        NaiveCase{
            "awkward_values_minibatch", {5, 7}, {kSigmoid}, kLinear, 3, kRms, true, 20, 41, true}),
    testsupport::RowName());

// ---- Modes and activations.

struct ActCase {
  const char* name;
  int code;
  Real x;
  Real expected;
};

class Activation : public testing::TestWithParam<ActCase> {};

TEST_P(Activation, GivesTheCodesFunction) {
  TalvoEngine e;
  // actfunc is called directly, and SoftSum must stay 0 for every code but softmax.
  EXPECT_EQ(e.actfunc(GetParam().code, GetParam().x), GetParam().expected);
  EXPECT_EQ(e.SoftSum, 0.0L);
}

// ReLU at exactly 0 gives 0, and the codes 4 and -1 give 0 for any input.
INSTANTIATE_TEST_SUITE_P(Codes, Activation,
                         testing::Values(ActCase{"sigmoid_at_zero", kSigmoid, 0, 0.5L},
                                         ActCase{"relu_exactly_zero", kReLU, 0, 0},
                                         ActCase{"relu_negative", kReLU, -0.5L, 0},
                                         ActCase{"relu_positive", kReLU, 2.5L, 2.5L},
                                         ActCase{"linear_negative", kLinear, -3, -3},
                                         ActCase{"code_four", 4, 1.5L, 0},
                                         ActCase{"code_minus_one", -1, 1.5L, 0}),
                         testsupport::RowName());

TEST(Activation, SoftmaxCodeAddsToTheSumAndReturnsZero) {
  TalvoEngine e;
  EXPECT_EQ(e.actfunc(kSoftmax, 0), 0.0L);
  EXPECT_EQ(e.actfunc(kSoftmax, 1), 0.0L);
  // The softmax code summed exp(0) + exp(1) = 1 + e, in call order.
  EXPECT_EQ(e.SoftSum, 1 + std::exp(1.0L));
}

TEST(Forecast, CodeOutsideRangeZeroesEveryNodeOfTheLayer) {
  // Code 4 on the hidden layer: with weight 1 and input 5, each node still reads 0.
  auto e = network({2, 3}, {4}, kLinear, 1);
  for (int j = 1; j <= 3; ++j) e->W(1, 1, j) = 1;
  e->X(1) = 5;
  e->forecastPass();
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(e->Hid(1, j), 0.0L);
}

TEST(Forecast, SoftmaxOfOneOutputIsOne) {
  // With one output the sum is that output's own exponential, so the quotient must be exactly 1
  // for every input tried.
  auto e = network({2, 2}, {kSigmoid}, kSoftmax, 1);
  Lcg rng(3);
  test::fillTraining(*e, rng, -3, 3);
  test::learnedFromTraining(*e);
  for (Real input : {-4.0L, 0.0L, 0.3L, 9.0L}) {
    e->X(1) = input;
    e->X(2) = -input / 2;
    e->forecastPass();
    EXPECT_EQ(e->Y(1), 1.0L) << input;
  }
}

TEST(Forecast, SoftmaxDividesUnshiftedExponentials) {
  // The linear hidden node outputs 1, so the output sums are 1 + 0.5 = 1.5, 0 - 1 = -1 and 2 + 0 =
  // 2. Each Y is its exponential divided by their sum, with no maximum subtracted.
  auto e = network({1, 1}, {kLinear}, kSoftmax, 3);
  e->W(1, 1, 1) = 1;
  e->X(1) = 1;
  e->V(1, 1) = 1;
  e->D(1) = 0.5L;
  e->D(2) = -1;
  e->V(1, 3) = 2;
  e->forecastPass();
  const Real sum = std::exp(1.5L) + std::exp(-1.0L) + std::exp(2.0L);
  EXPECT_EQ(e->SoftSum, sum);
  EXPECT_EQ(e->Y(1), std::exp(1.5L) / sum);
  EXPECT_EQ(e->Y(3), std::exp(2.0L) / sum);
}

TEST(Forecast, WithoutHiddenLayersNoOutputIsComputed) {
  auto e = network({2}, {}, kLinear, 2);
  e->D(1) = 4;
  e->V(1, 1) = 1;
  e->X(1) = 1;
  // Y(2) is preset to 9 to show the forecast sets every output to 0 even though no layer runs.
  e->Y(2) = 9;
  EXPECT_NO_THROW(e->forecastPass());
  EXPECT_EQ(e->Y(1), 0.0L);
  EXPECT_EQ(e->Y(2), 0.0L);
}

TEST(TrainingPass, WithoutHiddenLayersOnlyTheErrorIsRecorded) {
  // With no hidden layers both outputs are 0, so the differences are 0.5 and 1 and the RMS is
  // sqrt((0.25 + 1) / 2). D and V keep their training values.
  auto e = network({2}, {}, kLinear, 1);
  e->TD(1) = 0.5L;
  e->TV(2, 1) = 0.25L;
  e->resizeSamples(2);
  e->OutData(1, 1) = 0.5L;
  e->OutData(1, 2) = 1;
  e->LearnRatio = 0.5L;
  e->trainingPass(1);
  EXPECT_EQ(e->E(1), std::sqrt((0.25L + 1) / 2));
  EXPECT_EQ(e->D(1), 0.5L);
  EXPECT_EQ(e->V(2, 1), 0.25L);
}

// ---- Floating-point faults.

TEST(FloatingPoint, SigmoidOverflowIsRaisedToTheCaller) {
  auto e = network({1, 1}, {kSigmoid}, kLinear, 1);
  e->W(1, 1, 1) = -20000;  // exp(20000) overflows even in 80 bits
  e->X(1) = 1;
  // Flags are cleared first so the check after the catch shows that no overflow, invalid or
  // division flag is left behind.
  std::feclearexcept(FE_ALL_EXCEPT);
  try {
    e->forecastPass();
    FAIL() << "no error";
  } catch (const FloatingPointError& error) {
    EXPECT_EQ(error.kind(), FloatingPointError::Kind::Overflow);
    EXPECT_STREQ(error.what(), "Floating point overflow");
  }
  EXPECT_EQ(std::fetestexcept(FE_OVERFLOW | FE_INVALID | FE_DIVBYZERO), 0);
}

TEST(FloatingPoint, SoftmaxOverflowIsRaised) {
  auto e = network({1, 1}, {kLinear}, kSoftmax, 2);
  e->W(1, 1, 1) = 1;
  // An output sum of 12000 under softmax must raise the error as well.
  e->V(1, 1) = 12000;
  e->X(1) = 1;
  EXPECT_THROW(e->forecastPass(), FloatingPointError);
}

TEST(FloatingPoint, ZeroCoefficientOfAnOutputColumnIsADivisionByZero) {
  TalvoEngine e;
  // ZA[3] = 0 makes rawOutput on column 3 a division by zero; column 4, not set here, gives back
  // 0.5 for 0.5.
  e.ZA[3] = 0;
  try {
    e.rawOutput(3, 1);
    FAIL() << "no error";
  } catch (const FloatingPointError& error) {
    EXPECT_EQ(error.kind(), FloatingPointError::Kind::DivisionByZero);
  }
  EXPECT_EQ(e.rawOutput(4, 0.5L), 0.5L);
}

// A linear output below 0 under cross-entropy takes the logarithm of a negative number: the
// pass stops and the learned set keeps the weights of the last finished pass.
TEST(FloatingPoint, CrossEntropyOfNegativeOutputStopsThePass) {
  // Sample 1 gives an output of (0.5 * 1) * 0.5 = 0.25 and its update is applied. Sample 2's input
  // of -1 then drives the output below 0.
  auto e = network({1, 1}, {kLinear}, kLinear, 1);
  e->TW(1, 1, 1) = 1;
  e->TV(1, 1) = 0.5L;
  e->resizeSamples(2);
  e->InData(1, 1) = 0.5L;
  e->InData(1, 2) = -1;
  e->OutData(1, 1) = 0.5L;
  e->errorcalc = kCrossEntropy;
  e->LearnRatio = 0.25L;
  e->InLoop = true;
  e->Batchsize = 1;
  EXPECT_THROW(e->trainingPass(1), FloatingPointError);
  // Nothing finished: the learned set is untouched, the training set has the first update.
  EXPECT_EQ(e->V(1, 1), 0.0L);
  EXPECT_NE(e->TV(1, 1), 0.5L);
  EXPECT_EQ(e->UpdateCount, 1);
}

TEST(FloatingPoint, LearnedSetKeepsThePassBeforeTheFault) {
  auto e = network({1, 1}, {kLinear}, kLinear, 1);
  e->TW(1, 1, 1) = 1;
  e->TV(1, 1) = 0.5L;
  e->resizeSamples(1);
  e->InData(1, 1) = 0.5L;
  e->OutData(1, 1) = 0.5L;
  e->errorcalc = kCrossEntropy;
  e->LearnRatio = 0.25L;
  e->trainingPass(1);
  // Learned values after the first pass, which finished.
  const Real w = e->W(1, 1, 1), v = e->V(1, 1), d = e->D(1);
  ASSERT_NE(v, 0.5L);
  e->InData(1, 1) = -1;  // a negative output: log2 of a negative number
  EXPECT_THROW(e->trainingPass(2), FloatingPointError);
  EXPECT_EQ(e->W(1, 1, 1), w);
  EXPECT_EQ(e->V(1, 1), v);
  EXPECT_EQ(e->D(1), d);
  // The failed pass writes no history row.
  EXPECT_EQ(e->ErrHist(2, 1), 0.0L);
}

TEST(FloatingPoint, CallersFlagsSurviveTheComputation) {
  auto e = network({1, 1}, {kSigmoid}, kSigmoid, 1);
  std::feclearexcept(FE_ALL_EXCEPT);
  // A flag the caller raised before the call must still be set afterwards.
  std::feraiseexcept(FE_INEXACT);
  e->forecastPass();
  EXPECT_NE(std::fetestexcept(FE_INEXACT), 0);
  std::feclearexcept(FE_ALL_EXCEPT);
}

// ---- Pass-level edge cases.

struct CutCase {
  const char* name;
  Real input;  // with weight 1 and bias -0.5, the ReLU sum is input - 0.5
  bool weightMoves;
};

class ReluCut : public testing::TestWithParam<CutCase> {};

TEST_P(ReluCut, HiddenErrorTermIsCutOnlyBelowZero) {
  auto e = network({1, 1}, {kReLU}, kLinear, 1);
  e->TW(1, 1, 1) = 1;
  e->TC(1, 1) = -0.5L;
  e->TV(1, 1) = 1;
  e->resizeSamples(1);
  e->InData(1, 1) = GetParam().input;
  e->OutData(1, 1) = 1;
  e->LearnRatio = 0.5L;
  e->trainingPass(1);
  EXPECT_EQ(e->Hid(1, 1), GetParam().input > 0.5L ? GetParam().input - 0.5L : 0.0L);
  // At input 0.5 the sum is exactly 0: Hid is 0, but the term is not cut, and the weight moves
  // because its input 0.5 is not 0.
  EXPECT_EQ(e->W(1, 1, 1) != 1, GetParam().weightMoves);
  EXPECT_EQ(e->D(1), 0.5L * (1 - e->Y(1)));  // the output bias always moves by -eta (Y - T)
}

// Sums of exactly 0, -0.25 and 0.25; only the negative one leaves the weight unmoved.
INSTANTIATE_TEST_SUITE_P(Sums, ReluCut,
                         testing::Values(CutCase{"sum_exactly_zero", 0.5L, true},
                                         CutCase{"sum_below_zero", 0.25L, false},
                                         CutCase{"sum_above_zero", 0.75L, true}),
                         testsupport::RowName());

struct SaturatedCase {
  const char* name;
  int ofunc;
  Real outputBias;  // the hidden node outputs 0, so Onet is this bias
  Real y;
};

class CrossEntropyAtBounds : public testing::TestWithParam<SaturatedCase> {};

// With a target of 0.5, an output of exactly 0 or 1 is skipped by the error sum, so E stays 0 and
// the pass raises nothing.
TEST_P(CrossEntropyAtBounds, OutputsOfExactlyZeroOrOneAddNothing) {
  auto e = network({1, 1}, {kReLU}, GetParam().ofunc, 1);
  e->TD(1) = GetParam().outputBias;
  e->resizeSamples(1);
  e->OutData(1, 1) = 0.5L;
  e->errorcalc = kCrossEntropy;
  e->LearnRatio = 0.1L;
  EXPECT_NO_THROW(e->trainingPass(1));
  EXPECT_EQ(e->Y(1), GetParam().y);
  EXPECT_EQ(e->E(1), 0.0L);
}

// sigmoid(50) rounds to exactly 1 in 80 bits, ReLU of -2 is 0, and a linear output equals its
// bias.
INSTANTIATE_TEST_SUITE_P(Outputs, CrossEntropyAtBounds,
                         testing::Values(SaturatedCase{"sigmoid_saturated_to_one", kSigmoid, 50, 1},
                                         SaturatedCase{"relu_at_zero", kReLU, -2, 0},
                                         SaturatedCase{"linear_exactly_zero", kLinear, 0, 0},
                                         SaturatedCase{"linear_exactly_one", kLinear, 1, 1}),
                         testsupport::RowName());

TEST(TrainingPass, CrossEntropyInBitsAveragedOverSamples) {
  // Inputs are 0 and the hidden ReLU outputs 0, so Y equals the output bias 0.25 for both samples.
  auto e = network({1, 1}, {kReLU}, kLinear, 1);
  e->TD(1) = 0.25L;
  e->resizeSamples(2);
  e->OutData(1, 1) = 1;
  e->OutData(1, 2) = 0;
  e->errorcalc = kCrossEntropy;
  e->trainingPass(1);
  // -log2(0.25) for the first sample, -log2(0.75) for the second, averaged.
  EXPECT_EQ(e->E(1), (2 - std::log2(0.75L)) / 2);
}

// Biases of -5, with weights from [0.1, 0.9] and inputs below 1, keep every layer-1 sum at or
// below 2 * 0.9 - 5 = -3.2 and every layer-2 sum at -5. All hidden terms are cut, and only the
// output biases move.
TEST(TrainingPass, AllNegativeReluLayerChangesOnlyOutputBiases) {
  auto e = network({2, 3, 2}, {kReLU, kReLU}, kSigmoid, 2);
  Lcg rng(5);
  test::fillTraining(*e, rng, 0.1L, 0.9L);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= e->Nodes[static_cast<std::size_t>(i)]; ++j) e->TC(i, j) = -5;
  e->resizeSamples(3);
  for (int s = 1; s <= 3; ++s) {
    for (int k = 1; k <= 2; ++k) e->InData(k, s) = rng.between(0, 1);
    for (int j = 1; j <= 2; ++j) e->OutData(j, s) = rng.between(0, 1);
  }
  // Collects biases, weights and output weights in one fixed order from either set, so the two
  // lists compare directly.
  auto snapshot = [&e](bool learned) {
    std::vector<Real> values;
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= e->Nodes[static_cast<std::size_t>(i)]; ++j) {
        values.push_back(learned ? e->C(i, j) : e->TC(i, j));
        for (int k = 1; k <= e->sourceCount(i); ++k)
          values.push_back(learned ? e->W(i, k, j) : e->TW(i, k, j));
      }
    for (int j = 1; j <= 2; ++j)
      for (int k = 1; k <= 2; ++k) values.push_back(learned ? e->V(k, j) : e->TV(k, j));
    return values;
  };
  const std::vector<Real> before = snapshot(false);
  const Real td1 = e->TD(1), td2 = e->TD(2);
  e->LearnRatio = 0.5L;
  e->trainingPass(1);

  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= e->Nodes[static_cast<std::size_t>(i)]; ++j)
      EXPECT_EQ(e->Delta(i, j), 0.0L);
  // The learned hidden weights, biases and output weights equal the training values from before
  // the pass.
  EXPECT_EQ(snapshot(true), before);
  EXPECT_NE(e->D(1), td1);
  EXPECT_NE(e->D(2), td2);
}

// ---- Batch modes.

TEST(BatchModes, MiniBatchesUpdateAndRecordPerBatch) {
  auto e = network({1, 1}, {kLinear}, kLinear, 1);
  e->TW(1, 1, 1) = 1;
  e->resizeSamples(4);
  const Real teacher[] = {1, 0, 0.5L, 0.25L};
  for (int s = 1; s <= 4; ++s) e->OutData(1, s) = teacher[s - 1];
  e->InLoop = true;
  e->Batchsize = 2;
  e->LearnRatio = 0.5L;
  e->trainingPass(1);
  // Inputs are 0, so Y is the output bias: 0 for the first batch; the first update moves it by
  // -0.5 * ((0 - 1) + (0 - 0)) = 0.5.
  EXPECT_EQ(e->UpdateCount, 2);
  EXPECT_EQ(e->ErrHist(1, 1), std::sqrt((1.0L + 0) / 2));
  // In the second batch Y is 0.5, so the differences are 0 and 0.25, giving sqrt(0.0625 / 2). D
  // then moves by -0.5 * (0 + 0.25).
  EXPECT_EQ(e->ErrHist(2, 1), std::sqrt((0 + 0.0625L) / 2));
  EXPECT_EQ(e->E(1), e->ErrHist(2, 1));  // E holds the last batch, counted from zero
  EXPECT_EQ(e->D(1), 0.5L - 0.5L * (0 + 0.25L));
  // The update count carries across passes, so the second pass writes rows 3 and 4 and leaves row
  // 5 at 0.
  e->trainingPass(2);
  EXPECT_EQ(e->UpdateCount, 4);
  EXPECT_NE(e->ErrHist(4, 1), 0.0L);
  EXPECT_EQ(e->ErrHist(5, 1), 0.0L);
}

TEST(BatchModes, FullBatchRecordsOnePointPerLoop) {
  auto e = network({1, 1}, {kLinear}, kLinear, 1);
  e->resizeSamples(4);
  for (int s = 1; s <= 4; ++s) e->OutData(1, s) = 1;
  e->LearnRatio = 0.125L;
  // Full batch, so history row 3 comes from the loop number and no updates are counted. Y is 0
  // against T = 1 for all four samples, so the RMS is 1 and D moves by 0.125 * 4.
  e->trainingPass(3);
  EXPECT_EQ(e->UpdateCount, 0);
  EXPECT_EQ(e->ErrHist(3, 1), 1.0L);
  EXPECT_EQ(e->ErrHist(1, 1), 0.0L);
  EXPECT_EQ(e->D(1), 0.5L);  // summed, not averaged: 0.125 * 4
}

struct GuardCase {
  const char* name;
  bool inLoop;
  int batch;
  int loop;
  int updatesDone;
};

class PassGuard : public testing::TestWithParam<GuardCase> {};

// Each row must be refused with EngineError: batch size 0 in mini-batch mode, loop 5001, loop 0,
// or an update count already at 5000 with an update due.
TEST_P(PassGuard, RefusesWithoutTouchingMemoryOutsideTheArrays) {
  auto e = network({1, 1}, {kLinear}, kLinear, 1);
  e->resizeSamples(2);
  e->InLoop = GetParam().inLoop;
  e->Batchsize = GetParam().batch;
  e->UpdateCount = GetParam().updatesDone;
  EXPECT_THROW(e->trainingPass(GetParam().loop), EngineError);
}

INSTANTIATE_TEST_SUITE_P(Cases, PassGuard,
                         testing::Values(GuardCase{"batch_size_zero", true, 0, 1, 0},
                                         GuardCase{"loop_past_error_rows", false, 0, 5001, 0},
                                         GuardCase{"loop_zero", false, 0, 0, 0},
                                         GuardCase{"update_past_error_rows", true, 1, 1, 5000}),
                         testsupport::RowName());

TEST(PassGuard, SamplesOfAnotherInputCountAreRefused) {
  auto e = network({2, 1}, {kLinear}, kLinear, 1);
  e->resizeSamples(3);
  // Nodes[0] is raised to 3 after the samples were sized for 2 inputs.
  e->Nodes[0] = 3;
  EXPECT_THROW(e->trainingPass(1), EngineError);
}

}  // namespace
}  // namespace talvo
