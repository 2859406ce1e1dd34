// Random initial values of the training set and their saved copy.
#include <chrono>
#include <cmath>
#include <numbers>

#include "engine/talvo_engine.h"

namespace talvo {

namespace {

using Real = TalvoEngine::Real;

constexpr Real kTwoPi = 2 * std::numbers::pi_v<long double>;

}  // namespace

void TalvoEngine::seedFromClock() {
  // Nanoseconds, so that the reseeds of one draw, microseconds apart, give new sequences.
  const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  rng_.seed(static_cast<std::uint64_t>(now));
}

// With randomSource_ set, its result replaces the generator, unscaled.
Real TalvoEngine::uniform() {
  if (randomSource_) return static_cast<Real>(randomSource_());
  // 53 random bits scaled into [0, 1): never 1.
  return static_cast<Real>(static_cast<double>(rng_() >> 11) * 0x1.0p-53);
}

// Box-Muller: a new pair gives the cosine value and keeps the sine value for the next call.
Real TalvoEngine::normal(bool& pairDue, Real& partner) {
  if (!pairDue) {
    pairDue = true;
    return partner;
  }
  Real u1 = uniform();
  while (u1 == 0) u1 = uniform();  // ln 0 is undefined: draw again
  const Real u2 = uniform();
  const Real r = std::sqrt(-2 * std::log(u1));
  partner = r * std::sin(kTwoPi * u2);
  pairDue = false;
  return r * std::cos(kTwoPi * u2);
}

// kUniform weights are uniform in [0, 0.1); any other kind gives (0.1·N(0,1) + 0.5)·0.1, centred
// on 0.05 with spread 0.01. Biases c and d are uniform in [0, 0.1) whatever the kind. Always
// returns true.
bool TalvoEngine::randomset(int kind) {
  applyShape();
  const Shape& s = shape_;
  auto weight = [&](bool& pairDue, Real& partner) -> Real {
    if (kind == kUniform) return uniform() * Real(0.1L);
    return (Real(0.1L) * normal(pairDue, partner) + Real(0.5L)) * Real(0.1L);
  };

  seedFromClock();
  bool pairDue = true;
  Real partner = 0;
  for (int li = 0; li < s.layers; ++li) {
    // For kNormal, each layer, and the output block after them, start from a new clock seed and a
    // new pair, so no sine value carries over.
    if (kind == kNormal) {
      seedFromClock();
      pairDue = true;
    }
    const std::size_t sources = static_cast<std::size_t>(s.sources(li));
    std::vector<Real>& w = train_.w[static_cast<std::size_t>(li)];
    std::vector<Real>& c = train_.c[static_cast<std::size_t>(li)];
    // Row j of w holds the `sources` weights into target j.
    for (std::size_t j = 0; j < c.size(); ++j) {
      c[j] = uniform() * Real(0.1L);
      for (std::size_t k = 0; k < sources; ++k) w[j * sources + k] = weight(pairDue, partner);
    }
  }
  if (kind == kNormal) {
    seedFromClock();
    pairDue = true;
  }
  const std::size_t last = static_cast<std::size_t>(s.last());
  for (std::size_t j = 0; j < train_.d.size(); ++j) {
    train_.d[j] = uniform() * Real(0.1L);
    // v holds last() weights per output j, target-major as well.
    for (std::size_t k = 0; k < last; ++k) train_.v[j * last + k] = weight(pairDue, partner);
  }
  return true;
}

// Every weight and bias becomes uniform in [-half, half) for a positive half.
void TalvoEngine::randomspread(Real half) {
  applyShape();
  seedFromClock();
  auto draw = [&] { return (2 * uniform() - 1) * half; };
  for (std::size_t li = 0; li < train_.w.size(); ++li) {
    for (Real& w : train_.w[li]) w = draw();
    for (Real& c : train_.c[li]) c = draw();
  }
  for (Real& v : train_.v) v = draw();
  for (Real& d : train_.d) d = draw();
}

void TalvoEngine::randomcopyto() {
  applyShape();
  // The saved copy is sized only on the first call; later calls copy into it as it is.
  if (!hasSaved_) {
    saved_.resize(Shape{}, shape_);
    hasSaved_ = true;
  }
  saved_.copyFrom(train_);
}

void TalvoEngine::randomcopyfrom() {
  applyShape();
  // Without a saved copy the training set is left unchanged.
  if (hasSaved_) train_.copyFrom(saved_);
}

}  // namespace talvo
