// Small builders shared by the engine tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/talvo_engine.h"

namespace talvo::test {

using Real = long double;

// nodes = {inputs, hidden 1, ..., hidden L}; acts = activation of each hidden layer.
inline std::unique_ptr<TalvoEngine> network(std::initializer_list<int> nodes,
                                            std::initializer_list<int> acts, int ofunc,
                                            int outputs) {
  auto e = std::make_unique<TalvoEngine>();
  int i = 0;
  for (int n : nodes) e->Nodes[static_cast<std::size_t>(i++)] = n;
  e->HLayer = i - 1;
  int a = 1;
  for (int code : acts) e->Act[static_cast<std::size_t>(a++)] = code;
  e->ofunc = ofunc;
  e->OutputNode = outputs;
  e->applyShape();
  return e;
}

// Repeatable numbers in [0, 1).
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed * 2654435761u + 1) {}
  double next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state_ >> 11) * 0x1.0p-53;
  }
  Real between(Real lo, Real hi) { return lo + (hi - lo) * static_cast<Real>(next()); }

 private:
  std::uint64_t state_;
};

// Every weight and bias of the training set drawn from [lo, hi).
inline void fillTraining(TalvoEngine& e, Lcg& rng, Real lo, Real hi) {
  for (int i = 1; i <= e.HLayer; ++i)
    for (int j = 1; j <= e.Nodes[static_cast<std::size_t>(i)]; ++j) {
      e.TC(i, j) = rng.between(lo, hi);
      for (int k = 1; k <= e.sourceCount(i); ++k) e.TW(i, k, j) = rng.between(lo, hi);
    }
  const int last = e.Nodes[static_cast<std::size_t>(e.HLayer)];
  for (int j = 1; j <= e.OutputNode; ++j) {
    e.TD(j) = rng.between(lo, hi);
    for (int k = 1; k <= last; ++k) e.TV(k, j) = rng.between(lo, hi);
  }
}

// The training set copied into the learned set, for forecasts from hand-set weights.
inline void learnedFromTraining(TalvoEngine& e) {
  for (int i = 1; i <= e.HLayer; ++i)
    for (int j = 1; j <= e.Nodes[static_cast<std::size_t>(i)]; ++j) {
      e.C(i, j) = e.TC(i, j);
      for (int k = 1; k <= e.sourceCount(i); ++k) e.W(i, k, j) = e.TW(i, k, j);
    }
  const int last = e.Nodes[static_cast<std::size_t>(e.HLayer)];
  for (int j = 1; j <= e.OutputNode; ++j) {
    e.D(j) = e.TD(j);
    for (int k = 1; k <= last; ++k) e.V(k, j) = e.TV(k, j);
  }
}

// `count` samples with inputs in [-1, 1) and teacher values in [0, 1).
inline void fillSamples(TalvoEngine& e, Lcg& rng, int count) {
  e.resizeSamples(count);
  for (int s = 1; s <= count; ++s) {
    for (int k = 1; k <= e.Nodes[0]; ++k) e.InData(k, s) = rng.between(-1, 1);
    for (int j = 1; j <= e.OutputNode; ++j) e.OutData(j, s) = rng.between(0, 1);
  }
}

}  // namespace talvo::test
