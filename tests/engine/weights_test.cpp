// Initial values of a training run, random initial weights and their saved copy, and the
// sizing of the engine's arrays to the network.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>
#include <stdexcept>
#include <string>

#include "engine/talvo_engine.h"
#include "tests/engine/engine_support.h"
#include "tests/support/row_name.h"

namespace talvo {
namespace {

using test::network;
using Real = long double;

// Gives googletest a printer for parameter rows, so each InitCase or LimitCase shows as its name
// in failure messages; the requires clause limits it to types with a name member.
template <class Row>
requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// ---- Initial values: network 4-8-2, one output; sources 4, 8 and 2 per layer.

struct InitCase {
  const char* name;
  // Positive for a random kind: initweights then keeps the drawn values and only scales them,
  // while the fixed kind overwrites every value with Wini.
  int weiRandom;
  int iniaddfunc;
  // Factors expected on layer 1, layer 2 and the output; Xavier is 1/sqrt(sources) and He
  // sqrt(2/sources), so with 4, 8 and 2 sources Xavier gives 0.5, 1/sqrt(8), 1/sqrt(2) and He
  // gives sqrt(0.5), 0.5, 1.
  Real scale1, scale2, scaleOut;
};

class InitialValues : public testing::TestWithParam<InitCase> {};

TEST_P(InitialValues, ScaleWeightsAndBiasesPerLayer) {
  const InitCase& p = GetParam();
  auto e = network({4, 8, 2}, {kSigmoid, kSigmoid}, kSigmoid, 1);
  e->Wini = 0.5L;
  e->WeiRandom = p.weiRandom;
  e->iniaddfunc = p.iniaddfunc;
  // Values a stored random draw would have put there, and stale accumulators.
  e->TW(1, 3, 5) = 0.08L;
  e->TC(2, 1) = 0.02L;
  e->TV(2, 1) = 0.04L;
  e->TD(1) = 0.06L;
  // Accumulators are set to 7 so the test can see that initweights clears them in every case.
  e->dW(1, 3, 5) = 7;
  e->dD(1) = 7;
  e->Delta(2, 2) = 7;
  e->initweights();

  const bool random = p.weiRandom > 0;
  EXPECT_EQ(e->TW(1, 3, 5), (random ? 0.08L : 0.5L) * p.scale1);
  EXPECT_EQ(e->TW(1, 1, 1), (random ? 0.0L : 0.5L) * p.scale1);
  EXPECT_EQ(e->TC(1, 8), (random ? 0.0L : 0.5L) * p.scale1);
  EXPECT_EQ(e->TW(2, 8, 2), (random ? 0.0L : 0.5L) * p.scale2);
  EXPECT_EQ(e->TC(2, 1), (random ? 0.02L : 0.5L) * p.scale2);
  EXPECT_EQ(e->TV(2, 1), (random ? 0.04L : 0.5L) * p.scaleOut);
  EXPECT_EQ(e->TD(1), (random ? 0.06L : 0.5L) * p.scaleOut);
  EXPECT_EQ(e->dW(1, 3, 5), 0.0L);
  EXPECT_EQ(e->dD(1), 0.0L);
  EXPECT_EQ(e->Delta(2, 2), 0.0L);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InitialValues,
    testing::Values(InitCase{"fixed", kFixed, kNoScaling, 1, 1, 1},
                    InitCase{"fixed_xavier", kFixed, kXavier, 0.5L, 1 / std::sqrt(8.0L),
                             1 / std::sqrt(2.0L)},
                    InitCase{"fixed_he", kFixed, kHe, std::sqrt(0.5L), 0.5L, 1},
                    InitCase{"uniform_kept_xavier", kUniform, kXavier, 0.5L, 1 / std::sqrt(8.0L),
                             1 / std::sqrt(2.0L)},
                    InitCase{"normal_kept_he", kNormal, kHe, std::sqrt(0.5L), 0.5L, 1}),
    testsupport::RowName());

// WeiRandom is left as constructed, so values come from Wini and every weight and bias of layer 1
// must be the same number.
TEST(InitialValues, FixedValuesMakeEveryWeightOfALayerEqual) {
  auto e = network({3, 4}, {kReLU}, kLinear, 2);
  e->Wini = 0.3L;
  e->iniaddfunc = kXavier;
  e->initweights();
  const Real first = e->TW(1, 1, 1);
  for (int j = 1; j <= 4; ++j) {
    EXPECT_EQ(e->TC(1, j), first);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(e->TW(1, k, j), first);
  }
  // The output's sources are the 4 hidden nodes, so Xavier scales 0.3 by 1/sqrt(4), giving 0.15.
  EXPECT_EQ(e->TV(4, 2), 0.3L * (1 / std::sqrt(4.0L)));
}

// ---- Random initial weights.

void forEachValue(TalvoEngine& e, const std::function<void(Real, bool bias)>& f) {
  // Visits each hidden node's bias, then its weights, then each output's bias and weights; the
  // output's sources are the nodes of the last hidden layer.
  for (int i = 1; i <= e.HLayer; ++i)
    for (int j = 1; j <= e.Nodes[static_cast<std::size_t>(i)]; ++j) {
      f(e.TC(i, j), true);
      for (int k = 1; k <= e.sourceCount(i); ++k) f(e.TW(i, k, j), false);
    }
  for (int j = 1; j <= e.OutputNode; ++j) {
    f(e.TD(j), true);
    for (int k = 1; k <= e.Nodes[static_cast<std::size_t>(e.HLayer)]; ++k) f(e.TV(k, j), false);
  }
}

// All values must fall in [0, 0.1); the low and high checks show the draws actually span that
// range rather than sitting in one corner.
TEST(RandomSet, UniformKindStaysInItsRange) {
  auto e = network({30, 20, 10}, {kSigmoid, kSigmoid}, kSigmoid, 5);
  EXPECT_TRUE(e->randomset(kUniform));
  Real low = 1, high = -1;
  forEachValue(*e, [&](Real v, bool) {
    EXPECT_GE(v, 0.0L);
    EXPECT_LT(v, 0.1L);
    low = std::min(low, v);
    high = std::max(high, v);
  });
  EXPECT_LT(low, 0.01L);
  EXPECT_GT(high, 0.09L);
}

// Weights are normal with mean 0.05 and sd 0.01 while biases stay uniform; 100 by 100 plus 100 by
// 20 weights keep the sample moments within 0.0005.
TEST(RandomSet, NormalKindClustersAroundFiveHundredthsWithUniformBiases) {
  auto e = network({100, 100}, {kSigmoid}, kSigmoid, 20);
  EXPECT_TRUE(e->randomset(kNormal));
  Real sum = 0, squares = 0;
  int count = 0;
  forEachValue(*e, [&](Real v, bool bias) {
    if (bias) {
      EXPECT_GE(v, 0.0L);
      EXPECT_LT(v, 0.1L);
      return;
    }
    EXPECT_TRUE(std::isfinite(v));
    sum += v;
    squares += v * v;
    ++count;
  });
  const Real mean = sum / count;
  const Real sd = std::sqrt(squares / count - mean * mean);
  EXPECT_NEAR(static_cast<double>(mean), 0.05, 0.0005);
  EXPECT_NEAR(static_cast<double>(sd), 0.01, 0.0005);
}

// A scripted source shows the drawing order: node by node, bias first, then the weights of
// the node's sources.
TEST(RandomSet, UniformDrawsBiasThenWeightsNodeByNode) {
  auto e = network({2, 2}, {kSigmoid}, kSigmoid, 1);
  double next = 0;
  // The source yields 1/16, 2/16 and so on, each scaled by 0.1, so the fraction read back gives
  // the draw's place: node 1 takes 1 to 3, node 2 takes 4 to 6, the output 7 to 9.
  e->setRandomSource([&next] { return (next += 1) / 16; });
  e->randomset(kUniform);
  const Real tenth = 0.1L;
  EXPECT_EQ(e->TC(1, 1), Real(1.0 / 16) * tenth);
  EXPECT_EQ(e->TW(1, 1, 1), Real(2.0 / 16) * tenth);
  EXPECT_EQ(e->TW(1, 2, 1), Real(3.0 / 16) * tenth);
  EXPECT_EQ(e->TC(1, 2), Real(4.0 / 16) * tenth);
  EXPECT_EQ(e->TW(1, 2, 2), Real(6.0 / 16) * tenth);
  EXPECT_EQ(e->TD(1), Real(7.0 / 16) * tenth);
  EXPECT_EQ(e->TV(1, 1), Real(8.0 / 16) * tenth);
  EXPECT_EQ(e->TV(2, 1), Real(9.0 / 16) * tenth);
}

// Box-Muller pairs: cosine then sine weight by weight within a layer, a new pair at each
// layer and at the output layer, and a zero first draw drawn again.
TEST(RandomSet, NormalPairsAlternateAndRestartPerLayer) {
  auto e = network({3, 1}, {kSigmoid}, kSigmoid, 1);
  // The 0.0 after the first bias is drawn again and replaced by 0.25; before the output's pair
  // both zeros are skipped, leaving 0.5 and 0.75.
  std::deque<double> script{0.3, 0.0, 0.25, 0.5, 0.8, 0.125,  // layer 1: bias, pair, pair
                            0.7, 0.0, 0.0,  0.5, 0.75};       // output: bias, pair
  e->setRandomSource([&script] {
    const double u = script.front();
    script.pop_front();
    return u;
  });
  e->randomset(kNormal);
  // An empty script means exactly eleven draws: the unused sine of layer 1's second pair is not
  // carried over to the output.
  EXPECT_TRUE(script.empty());

  const Real twoPi = 2 * std::numbers::pi_v<long double>;
  // Maps a standard normal z to 0.1z + 0.5 and scales by 0.1, giving mean 0.05 and sd 0.01.
  auto weight = [](Real z) { return (0.1L * z + 0.5L) * 0.1L; };
  const Real r1 = std::sqrt(-2 * std::log(0.25L));
  const Real r2 = std::sqrt(-2 * std::log(Real(0.8)));
  const Real r3 = std::sqrt(-2 * std::log(0.5L));
  EXPECT_EQ(e->TC(1, 1), Real(0.3) * 0.1L);
  EXPECT_EQ(e->TW(1, 1, 1), weight(r1 * std::cos(twoPi * 0.5L)));
  EXPECT_EQ(e->TW(1, 2, 1), weight(r1 * std::sin(twoPi * 0.5L)));
  EXPECT_EQ(e->TW(1, 3, 1), weight(r2 * std::cos(twoPi * Real(0.125))));
  EXPECT_EQ(e->TD(1), Real(0.7) * 0.1L);
  EXPECT_EQ(e->TV(1, 1), weight(r3 * std::cos(twoPi * Real(0.75))));
}

// The saved copy reads zero before any copy and keeps the copied draw after a new randomset.
TEST(RandomCopyTo, SavedCopyHoldsTheDrawUntilTheNext) {
  auto e = network({3, 2}, {kSigmoid}, kSigmoid, 2);
  EXPECT_EQ(e->RW(1, 3, 2), 0.0L);
  e->randomset(kUniform);
  e->randomcopyto();
  const Real drawn = e->TW(1, 3, 2);
  EXPECT_EQ(e->RW(1, 3, 2), drawn);
  EXPECT_EQ(e->RC(1, 2), e->TC(1, 2));
  EXPECT_EQ(e->RV(2, 2), e->TV(2, 2));
  EXPECT_EQ(e->RD(2), e->TD(2));
  e->randomset(kUniform);
  EXPECT_EQ(e->RW(1, 3, 2), drawn);
}

// ---- Shape.

struct LimitCase {
  const char* name;
  int hlayer;
  int inputs;
  int nodes;
  int outputs;
};

class ShapeLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(ShapeLimits, ShapesBeyondTheCapacitiesAreRefused) {
  TalvoEngine e;
  e.HLayer = GetParam().hlayer;
  e.Nodes[0] = GetParam().inputs;
  // The min keeps writes inside Nodes for the eleven-layer row; the negative row writes none.
  for (int i = 1; i <= std::min(e.HLayer, 10); ++i)
    e.Nodes[static_cast<std::size_t>(i)] = GetParam().nodes;
  e.OutputNode = GetParam().outputs;
  // Both applyShape and forecastPass must reject the shape, so neither can run with a network past
  // 10 hidden layers or 1000 inputs, nodes or outputs.
  EXPECT_THROW(e.applyShape(), EngineError);
  EXPECT_THROW(e.forecastPass(), EngineError);
}

INSTANTIATE_TEST_SUITE_P(Limits, ShapeLimits,
                         testing::Values(LimitCase{"eleven_layers", 11, 4, 2, 1},
                                         LimitCase{"negative_layers", -1, 4, 2, 1},
                                         LimitCase{"too_many_inputs", 1, 1001, 2, 1},
                                         LimitCase{"too_many_nodes", 2, 4, 1001, 1},
                                         LimitCase{"too_many_outputs", 1, 4, 2, 1001},
                                         LimitCase{"negative_outputs", 1, 4, 2, -1}),
                         testsupport::RowName());

TEST(Shape, SmallNetworkHoldsLittleMemory) {
  auto e = network({4, 2}, {kSigmoid}, kSigmoid, 1);
  // Mostly the 5000 error points of the one output; full capacity would be gigabytes.
  EXPECT_LT(e->memoryBytes(), 128u * 1024u);
}

// No applyShape is called after the changes: stored values stay at the same layer, source and
// node, and positions the new shape adds read zero.
TEST(Shape, WeightsKeepTheirPositionsWhenTheShapeChanges) {
  auto e = network({2, 3}, {kSigmoid}, kSigmoid, 1);
  e->TW(1, 2, 3) = 0.25L;
  e->W(1, 1, 2) = 0.5L;
  e->TV(3, 1) = 0.75L;
  e->Nodes[0] = 5;
  e->Nodes[1] = 4;
  e->OutputNode = 2;
  EXPECT_EQ(e->TW(1, 2, 3), 0.25L);
  EXPECT_EQ(e->W(1, 1, 2), 0.5L);
  EXPECT_EQ(e->TV(3, 1), 0.75L);
  EXPECT_EQ(e->TW(1, 5, 4), 0.0L);
  EXPECT_EQ(e->TV(4, 2), 0.0L);
}

// In a 2-3 network with one output, source 3 of layer 1, layer 2, output 2 and error point 5001
// lie outside the shape, and InData has no samples loaded.
TEST(Shape, PositionsOutsideTheShapeThrow) {
  auto e = network({2, 3}, {kSigmoid}, kSigmoid, 1);
  EXPECT_THROW(e->TW(1, 3, 1), std::out_of_range);
  EXPECT_THROW(e->TW(2, 1, 1), std::out_of_range);
  EXPECT_THROW(e->Y(2), std::out_of_range);
  EXPECT_THROW(e->ErrHist(5001, 1), std::out_of_range);
  EXPECT_THROW(e->InData(1, 1), std::out_of_range);
}

}  // namespace
}  // namespace talvo
