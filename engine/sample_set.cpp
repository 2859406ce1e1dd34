// The loaded samples: normalized, mapped to network positions and keyed by what they were
// loaded for.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "engine/talvo_engine.h"

namespace talvo {

namespace {

using Real = TalvoEngine::Real;

// Truncates toward zero and clamps to the int64 range: -3.7 gives -3, 1e30 gives the maximum, and
// NaN fails the first test and gives the minimum.
std::int64_t integerPart(Real value) {
  const Real t = std::trunc(value);
  if (!(t > static_cast<Real>(std::numeric_limits<std::int64_t>::min()))) {
    return std::numeric_limits<std::int64_t>::min();
  }
  if (!(t < static_cast<Real>(std::numeric_limits<std::int64_t>::max()))) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(t);
}

}  // namespace

bool TalvoEngine::samplesLoaded(std::int64_t project, Real dataid1, Real dataid2) const {
  // The key takes the engine's current GroupID, so a change of group also makes the samples stale.
  const std::array<std::int64_t, 4> key{project, GroupID, integerPart(dataid1),
                                        integerPart(dataid2)};
  // Samples loaded for another input or output count would feed the network wrong columns, and
  // ranges that differ only after the decimal point select other rows.
  // Samples normalized with other coefficients would train on another scale than the forecast
  // uses.
  return LoadedKey == key && loadedInputs_ == Nodes[0] && loadedOutputs_ == OutputNode &&
         loadedRange_[0] == dataid1 && loadedRange_[1] == dataid2 && loadedXA_ == XA &&
         loadedXB_ == XB && loadedZA_ == ZA && loadedZB_ == ZB && loadedXExclude_ == XExclude &&
         loadedZExclude_ == ZExclude;
}

// Swapping with empty vectors frees the samples' memory, not just their size. The saved
// coefficients and exclusions are left as they are.
void TalvoEngine::clearSamples() {
  LoadedKey.fill(0);
  loadedRange_ = {0, 0};
  SampleCount = 0;
  std::vector<Real>().swap(inData_);
  std::vector<Real>().swap(outData_);
  loadedInputs_ = 0;
  loadedOutputs_ = 0;
  sampleLimitReached_ = false;
}

// Zero-filled samples at the current input and output widths. It throws before changing anything
// when the count is outside 0..kSamples or there are too many outputs. It sets no key.
void TalvoEngine::resizeSamples(int count) {
  applyShape();
  if (count < 0 || count > limits::kSamples)
    throw EngineError("Sample count " + std::to_string(count) + " is outside 0.." +
                      std::to_string(limits::kSamples) + ".");
  if (OutputNode > limits::kDataOutputs)
    throw EngineError("Learning data holds at most " + std::to_string(limits::kDataOutputs) +
                      " outputs.");
  loadedInputs_ = Nodes[0];
  loadedOutputs_ = OutputNode;
  inData_.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(loadedInputs_), 0);
  outData_.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(loadedOutputs_), 0);
  SampleCount = count;
}

void TalvoEngine::beginSamples(Real dataid1, Real dataid2) {
  applyShape();
  if (OutputNode > limits::kDataOutputs)
    throw EngineError("Learning data holds at most " + std::to_string(limits::kDataOutputs) +
                      " outputs.");
  clearSamples();
  loadedInputs_ = Nodes[0];
  loadedOutputs_ = OutputNode;
  // Room for the range's samples when data IDs step by one, the usual case.
  const std::int64_t expected = std::clamp<std::int64_t>(
      integerPart(dataid2) - integerPart(dataid1) + 1, 1, limits::kSamples);
  inData_.reserve(static_cast<std::size_t>(expected) * static_cast<std::size_t>(loadedInputs_));
  outData_.reserve(static_cast<std::size_t>(expected) * static_cast<std::size_t>(loadedOutputs_));
}

// At kSamples it sets the limit flag and adds nothing. The rows are sorted by range number,
// stably, so rows of one range keep their order.
bool TalvoEngine::addSample(std::vector<SampleRange>& ranges) {
  if (SampleCount == limits::kSamples) {
    sampleLimitReached_ = true;
    return false;
  }
  const int inputs = loadedInputs_;
  const int outputs = loadedOutputs_;
  const std::size_t inWidth = static_cast<std::size_t>(inputs);
  const std::size_t outWidth = static_cast<std::size_t>(outputs);
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const SampleRange& a, const SampleRange& b) { return a.range < b.range; });
  const std::size_t base = static_cast<std::size_t>(SampleCount);
  ++SampleCount;
  // The new sample starts at zero, so slots that no column reaches stay 0.
  inData_.resize(base * inWidth + inWidth, 0);
  outData_.resize(base * outWidth + outWidth, 0);
  int in = 0;
  int out = 0;
  for (const SampleRange& row : ranges) {
    for (int c = 1; c <= 10; ++c) {
      // Range 0 covers columns 1..10 and range 3 covers 31..40; columns outside 1..kColumns are
      // skipped.
      const int k = 10 * row.range + c;
      if (k < 1 || k > limits::kColumns) continue;
      const std::size_t col = static_cast<std::size_t>(k);
      const std::size_t cell = static_cast<std::size_t>(c - 1);
      // Each column not excluded for outputs fills the next output slot until all are full,
      // normalized as z·ZA + ZB. Inputs are excluded separately, so one column can feed both.
      if (out < outputs && ZExclude[col] != 1) {
        outData_[base * outWidth + static_cast<std::size_t>(out)] =
            static_cast<Real>(row.z[cell]) * ZA[col] + ZB[col];
        ++out;
      }
      if (in < inputs && XExclude[col] != 1) {
        inData_[base * inWidth + static_cast<std::size_t>(in)] =
            static_cast<Real>(row.x[cell]) * XA[col] + XB[col];
        ++in;
      }
    }
  }
  return true;
}

// Records the key, the exact range and the coefficients and exclusions in use, which samplesLoaded
// compares later. Shrinking gives back room reserved for samples that never came.
void TalvoEngine::finishSamples(std::int64_t project, Real dataid1, Real dataid2) {
  inData_.shrink_to_fit();
  outData_.shrink_to_fit();
  LoadedKey = {project, GroupID, integerPart(dataid1), integerPart(dataid2)};
  loadedRange_ = {dataid1, dataid2};
  loadedXA_ = XA;
  loadedXB_ = XB;
  loadedZA_ = ZA;
  loadedZB_ = ZB;
  loadedXExclude_ = XExclude;
  loadedZExclude_ = ZExclude;
}

// Drops the samples but keeps whether the limit was hit, so the caller can still read it.
void TalvoEngine::abandonSamples() {
  const bool limit = sampleLimitReached_;
  clearSamples();
  sampleLimitReached_ = limit;
}

}  // namespace talvo
