#include "engine/talvo_engine.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/kernels.h"

namespace talvo {

namespace {

using Real = TalvoEngine::Real;

void require(bool ok, const char* what) {
  if (!ok) throw std::out_of_range(std::string("engine position out of range: ") + what);
}

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

void zero(std::vector<Real>& v) { std::fill(v.begin(), v.end(), Real(0)); }

void zero(std::vector<std::vector<Real>>& vs) {
  for (auto& v : vs) zero(v);
}

// A rows x cols block (row-major) resized to newRows x newCols, keeping the common part.
void reshape(std::vector<Real>& v, int rows, int cols, int newRows, int newCols) {
  std::vector<Real> out(sz(newRows) * sz(newCols), Real(0));
  if (!v.empty()) {
    const int r = std::min(rows, newRows);
    const int c = std::min(cols, newCols);
    for (int j = 0; j < r; ++j)
      std::copy_n(v.begin() + static_cast<std::ptrdiff_t>(sz(j) * sz(cols)), sz(c),
                  out.begin() + static_cast<std::ptrdiff_t>(sz(j) * sz(newCols)));
  }
  v.swap(out);
}

std::size_t bytesOf(const std::vector<Real>& v) { return v.capacity() * sizeof(Real); }

std::size_t bytesOf(const std::vector<std::vector<Real>>& vs) {
  std::size_t n = 0;
  for (const auto& v : vs) n += bytesOf(v);
  return n;
}

std::size_t bytesOfSplit(const std::vector<std::vector<double>>& vs) {
  std::size_t n = 0;
  for (const auto& v : vs) n += v.capacity();
  return n;
}

}  // namespace

// ---- Weight sets.

void TalvoEngine::WeightSet::resize(const Shape& from, const Shape& to) {
  w.resize(sz(to.layers));
  c.resize(sz(to.layers));
  for (int li = 0; li < to.layers; ++li) {
    const bool had = li < from.layers;
    reshape(w[sz(li)], had ? from.targets(li) : 0, had ? from.sources(li) : 0, to.targets(li),
            to.sources(li));
    reshape(c[sz(li)], 1, had ? from.targets(li) : 0, 1, to.targets(li));
  }
  reshape(v, from.outputs, from.last(), to.outputs, to.last());
  reshape(d, 1, from.outputs, 1, to.outputs);
}

void TalvoEngine::WeightSet::clear() {
  zero(w);
  zero(c);
  zero(v);
  zero(d);
}

void TalvoEngine::WeightSet::copyFrom(const WeightSet& other) {
  for (std::size_t li = 0; li < w.size(); ++li) {
    std::copy(other.w[li].begin(), other.w[li].end(), w[li].begin());
    std::copy(other.c[li].begin(), other.c[li].end(), c[li].begin());
  }
  std::copy(other.v.begin(), other.v.end(), v.begin());
  std::copy(other.d.begin(), other.d.end(), d.begin());
}

Real TalvoEngine::WeightSet::largestMagnitude() const {
  Real largest = 0;
  const auto scan = [&largest](const std::vector<Real>& values) {
    for (const Real x : values) {
      if (!std::isfinite(x)) largest = std::numeric_limits<Real>::infinity();
      largest = std::max(largest, std::fabs(x));
    }
  };
  for (const auto& layer : w) scan(layer);
  for (const auto& layer : c) scan(layer);
  scan(v);
  scan(d);
  return largest;
}

Real TalvoEngine::largestLearnedWeight() const { return learned_.largestMagnitude(); }

std::size_t TalvoEngine::WeightSet::bytes() const {
  return bytesOf(w) + bytesOf(c) + bytesOf(v) + bytesOf(d);
}

// ---- State and shape.

TalvoEngine::TalvoEngine() { resetNormalization(); }

void TalvoEngine::resetNormalization() {
  XA.fill(1);
  XB.fill(0);
  ZA.fill(1);
  ZB.fill(0);
  XExclude.fill(0);
  ZExclude.fill(0);
}

TalvoEngine::Shape TalvoEngine::currentShape() const {
  Shape s;
  s.layers = HLayer;
  for (int i = 0; i <= HLayer; ++i) s.nodes[sz(i)] = Nodes[sz(i)];
  s.outputs = OutputNode;
  return s;
}

void TalvoEngine::applyShape() {
  if (HLayer < 0 || HLayer > limits::kHiddenLayers)
    throw EngineError("Hidden layer count " + std::to_string(HLayer) + " is outside 0.." +
                      std::to_string(limits::kHiddenLayers) + ".");
  if (Nodes[0] < 0 || Nodes[0] > limits::kInputs)
    throw EngineError("Input count " + std::to_string(Nodes[0]) + " is outside 0.." +
                      std::to_string(limits::kInputs) + ".");
  for (int i = 1; i <= HLayer; ++i)
    if (Nodes[sz(i)] < 0 || Nodes[sz(i)] > limits::kNodes)
      throw EngineError("Node count of hidden layer " + std::to_string(i) + " is outside 0.." +
                        std::to_string(limits::kNodes) + ".");
  if (OutputNode < 0 || OutputNode > limits::kOutputs)
    throw EngineError("Output count " + std::to_string(OutputNode) + " is outside 0.." +
                      std::to_string(limits::kOutputs) + ".");

  const Shape to = currentShape();
  if (to == shape_) return;
  const Shape from = shape_;

  train_.resize(from, to);
  learned_.resize(from, to);
  grad_.resize(Shape{}, to);
  if (hasSaved_) saved_.resize(from, to);

  // Working vectors hold kLanes samples side by side; lane 0 is what the accessors show.
  const std::size_t lanes = sz(kLanes);
  net_.assign(sz(to.layers), {});
  hid_.assign(sz(to.layers), {});
  delta_.assign(sz(to.layers), {});
  for (int li = 0; li < to.layers; ++li) {
    net_[sz(li)].assign(lanes * sz(to.targets(li)), Real(0));
    hid_[sz(li)].assign(lanes * sz(to.targets(li)), Real(0));
    delta_[sz(li)].assign(lanes * sz(to.targets(li)), Real(0));
  }
  x_.assign(lanes * sz(to.nodes[0]), Real(0));
  for (auto* v : {&t_, &y_, &onet_, &deltaOut_}) v->assign(lanes * sz(to.outputs), Real(0));
  splitW_.assign(sz(to.layers), {});
  splitWT_.assign(sz(to.layers), {});
  splitSrc_.assign(sz(to.layers) + 1, {});
  for (int li = 0; li <= to.layers; ++li) {
    if (li < to.layers) {
      const std::size_t n = 2 * sz(to.targets(li)) * sz(to.sources(li));
      splitW_[sz(li)].assign(n, 0.0);
      if (li > 0) splitWT_[sz(li)].assign(n, 0.0);
    }
    splitSrc_[sz(li)].assign(2 * lanes * sz(to.nodes[sz(li)]), 0.0);
  }
  splitVT_.assign(2 * sz(to.outputs) * sz(to.last()), 0.0);
  splitWOk_.assign(sz(to.layers), 0);
  splitWTOk_.assign(sz(to.layers), 0);
  splitSrcOk_.assign((sz(to.layers) + 1) * lanes, 0);
  splitVTOk_ = false;
  e_.assign(sz(to.outputs), Real(0));
  errHist_.assign(sz(limits::kErrorPoints) * sz(to.outputs), Real(0));
  shape_ = to;
}

std::size_t TalvoEngine::memoryBytes() const {
  return train_.bytes() + learned_.bytes() + grad_.bytes() + saved_.bytes() + bytesOf(net_) +
         bytesOf(hid_) + bytesOf(delta_) + bytesOf(x_) + bytesOf(t_) + bytesOf(y_) +
         bytesOf(onet_) + bytesOf(e_) + bytesOf(deltaOut_) + bytesOf(errHist_) + bytesOf(inData_) +
         bytesOf(outData_) +
         (splitVT_.capacity() + bytesOfSplit(splitW_) + bytesOfSplit(splitWT_) +
          bytesOfSplit(splitSrc_)) *
             sizeof(double);
}

// ---- Activation and the two modes.

Real TalvoEngine::actfunc(int code, Real x) {
  switch (code) {
    case kSigmoid:
      return 1 / (1 + kernels::exp(-x));
    case kReLU:
      return x >= 0 ? x : Real(0);
    case kLinear:
      return x;
    case kSoftmax:
      SoftSum += kernels::exp(x);
      return 0;
    default:
      return 0;
  }
}

namespace {

// Lane q of a vector holding kLanes runs of `width` values.
Real* lane(std::vector<Real>& v, int q, int width) { return v.data() + sz(q) * sz(width); }

}  // namespace

void TalvoEngine::forward(const WeightSet& set, bool training, int q) {
  const Shape& s = shape_;
  Real* onet = lane(onet_, q, s.outputs);
  Real* y = lane(y_, q, s.outputs);
  std::fill_n(onet, s.outputs, Real(0));
  std::fill_n(y, s.outputs, Real(0));
  for (int li = 0; li < s.layers; ++li) {
    const int width = s.targets(li);
    Real* net = lane(net_[sz(li)], q, width);
    Real* hid = lane(hid_[sz(li)], q, width);
    std::fill_n(net, width, Real(0));
    std::fill_n(hid, width, Real(0));
    const Real* src = li == 0 ? lane(x_, q, s.nodes[0]) : lane(hid_[sz(li - 1)], q, s.sources(li));
    // The forecast accumulates the sums in Hid itself; training keeps them in Net as well.
    Real* sum = training ? net : hid;
    if (training && splitWOk_[sz(li)])
      kernels::denseForwardSplit(splitW_[sz(li)].data(), set.c[sz(li)].data(), src, s.sources(li),
                                 width, sum);
    else
      kernels::denseForward(set.w[sz(li)].data(), set.c[sz(li)].data(), src, s.sources(li), width,
                            sum);
    const int act = Act[sz(li + 1)];
    if (act == kSigmoid && training) {
      // The next layer's split sources come out of the same loop, while the values are at hand.
      splitSrcOk_[sz(li + 1) * sz(kLanes) + sz(q)] = kernels::sigmoidSplit(
          sum, hid, splitSrc_[sz(li + 1)].data() + 2 * sz(q) * sz(width), width);
    } else if (act == kSigmoid) {
      kernels::sigmoid(sum, hid, width);
    } else {
      for (int j = 0; j < width; ++j) hid[j] = actfunc(act, sum[j]);
      if (training) splitSource(li + 1, q, hid, width);
    }

    // The output layer hangs off the last hidden layer: without hidden layers Y stays 0.
    if (li == s.layers - 1) {
      SoftSum = 0;
      kernels::denseForward(set.v.data(), set.d.data(), hid, s.last(), s.outputs, onet);
      if (ofunc == kSigmoid)
        kernels::sigmoid(onet, y, s.outputs);
      else
        for (int j = 0; j < s.outputs; ++j) y[j] = actfunc(ofunc, onet[j]);
      if (ofunc == kSoftmax)
        for (int j = 0; j < s.outputs; ++j) y[j] = kernels::exp(onet[j]) / SoftSum;
    }
  }
}

void TalvoEngine::forecastPass() {
  applyShape();
  FpCheck fp;
  forward(learned_, false, 0);
  fp.check();
}

void TalvoEngine::accumulateError(int q) {
  const Real* y = lane(y_, q, shape_.outputs);
  const Real* t = lane(t_, q, shape_.outputs);
  for (std::size_t j = 0; j < e_.size(); ++j) {
    if (errorcalc == kCrossEntropy) {
      if (y[j] != 0 && y[j] != 1)
        e_[j] -= t[j] * std::log2(y[j]) + (1 - t[j]) * std::log2(1 - y[j]);
    } else {
      const Real d = y[j] - t[j];
      e_[j] += d * d;
    }
  }
}

void TalvoEngine::errorTerms(int q) {
  const Shape& s = shape_;
  if (s.layers == 0) return;
  const int last = s.layers - 1;

  const Real* y = lane(y_, q, s.outputs);
  const Real* t = lane(t_, q, s.outputs);
  Real* deltaOut = lane(deltaOut_, q, s.outputs);
  for (int j = 0; j < s.outputs; ++j) {
    Real d = y[j] - t[j];
    if (ofunc == kSigmoid) {
      d *= y[j] * (1 - y[j]);
    } else if (ofunc == kReLU) {
      if (y[j] < 0) d = 0;
    }
    deltaOut[j] = d;
  }

  for (int li = last; li >= 0; --li) {
    const int width = s.targets(li);
    Real* delta = lane(delta_[sz(li)], q, width);
    const Real* hid = lane(hid_[sz(li)], q, width);
    const bool sigmoid = Act[sz(li + 1)] == kSigmoid;
    // Each delta is 0 plus its terms in increasing m, read in either layout.
    const int rows = li == last ? s.outputs : s.targets(li + 1);
    const Real* coef = li == last ? deltaOut : lane(delta_[sz(li + 1)], q, rows);
    const bool splitOk = li == last ? splitVTOk_ : splitWTOk_[sz(li + 1)];
    if (splitOk) {
      const double* wt = li == last ? splitVT_.data() : splitWT_[sz(li + 1)].data();
      if (sigmoid) {
        kernels::backSumTransposedSigmoid(wt, coef, rows, width, hid, delta);
        continue;
      }
      kernels::backSumTransposed(wt, coef, rows, width, delta);
    } else {
      std::fill_n(delta, width, Real(0));
      kernels::backSum(li == last ? train_.v.data() : train_.w[sz(li + 1)].data(), coef, rows,
                       width, delta);
    }

    const Real* net = lane(net_[sz(li)], q, width);
    if (sigmoid) {
      for (int j = 0; j < width; ++j) delta[j] *= hid[j] * (1 - hid[j]);
    } else {
      for (int j = 0; j < width; ++j)
        if (net[j] < 0) delta[j] = 0;
    }
  }
}

void TalvoEngine::accumulateGradient(int lanes) {
  const Shape& s = shape_;
  if (s.layers == 0) return;
  const int last = s.layers - 1;
  // Each bias term in a register across the lanes: the same additions, without a store each.
  auto addLanes = [lanes](Real& acc, const Real* terms, int stride) {
    Real a = acc;
    for (int q = 0; q < lanes; ++q) a += terms[sz(q) * sz(stride)];
    acc = a;
  };
  for (int j = 0; j < s.outputs; ++j) addLanes(grad_.d[sz(j)], deltaOut_.data() + j, s.outputs);
  if (sourcesSplit(s.layers, lanes))
    kernels::outerAddSplit(deltaOut_.data(), splitSrc_[sz(s.layers)].data(), lanes, s.outputs,
                           s.last(), grad_.v.data());
  else
    kernels::outerAdd(deltaOut_.data(), hid_[sz(last)].data(), lanes, s.outputs, s.last(),
                      grad_.v.data());
  for (int li = last; li >= 0; --li) {
    const int width = s.targets(li);
    const std::vector<Real>& delta = delta_[sz(li)];
    if (sourcesSplit(li, lanes)) {
      kernels::outerAddSplit(delta.data(), splitSrc_[sz(li)].data(), lanes, width, s.sources(li),
                             grad_.w[sz(li)].data());
    } else {
      const Real* src = li == 0 ? x_.data() : hid_[sz(li - 1)].data();
      kernels::outerAdd(delta.data(), src, lanes, width, s.sources(li), grad_.w[sz(li)].data());
    }
    std::vector<Real>& dc = grad_.c[sz(li)];
    for (int j = 0; j < width; ++j) addLanes(dc[sz(j)], delta.data() + j, width);
  }
}

void TalvoEngine::update() {
  const Real eta = LearnRatio;
  for (std::size_t li = 0; li < train_.w.size(); ++li) {
    kernels::descend(train_.w[li].data(), grad_.w[li].data(), train_.w[li].size(), eta);
    kernels::descend(train_.c[li].data(), grad_.c[li].data(), train_.c[li].size(), eta);
  }
  kernels::descend(train_.v.data(), grad_.v.data(), train_.v.size(), eta);
  kernels::descend(train_.d.data(), grad_.d.data(), train_.d.size(), eta);
}

void TalvoEngine::splitWeights() {
  const Shape& s = shape_;
  for (int li = 0; li < s.layers; ++li) {
    const std::vector<Real>& w = train_.w[sz(li)];
    splitWOk_[sz(li)] = kernels::split(w.data(), w.size(), splitW_[sz(li)].data());
    if (li > 0)
      splitWTOk_[sz(li)] =
          kernels::splitTransposed(w.data(), s.targets(li), s.sources(li), splitWT_[sz(li)].data());
  }
  splitVTOk_ = kernels::splitTransposed(train_.v.data(), s.outputs, s.last(), splitVT_.data());
}

void TalvoEngine::splitSource(int li, int q, const Real* values, int width) {
  splitSrcOk_[sz(li) * sz(kLanes) + sz(q)] =
      kernels::split(values, sz(width), splitSrc_[sz(li)].data() + 2 * sz(q) * sz(width));
}

bool TalvoEngine::sourcesSplit(int li, int lanes) const {
  for (int q = 0; q < lanes; ++q)
    if (!splitSrcOk_[sz(li) * sz(kLanes) + sz(q)]) return false;
  return true;
}

void TalvoEngine::clearAccumulators() {
  grad_.clear();
  zero(delta_);
  zero(deltaOut_);
}

void TalvoEngine::finishError(int count, int row) {
  const std::size_t outputs = e_.size();
  for (std::size_t j = 0; j < outputs; ++j) {
    e_[j] = errorcalc == kCrossEntropy ? e_[j] / count : std::sqrt(e_[j] / count);
    errHist_[sz(row - 1) * outputs + j] = e_[j];
  }
}

void TalvoEngine::laneToFront(int q) {
  if (q == 0) return;
  const Shape& s = shape_;
  auto move = [q](std::vector<Real>& v, int width) {
    std::copy_n(v.begin() + static_cast<std::ptrdiff_t>(sz(q) * sz(width)), sz(width), v.begin());
  };
  move(x_, s.nodes[0]);
  for (auto* v : {&t_, &y_, &onet_, &deltaOut_}) move(*v, s.outputs);
  for (int li = 0; li < s.layers; ++li) {
    move(net_[sz(li)], s.targets(li));
    move(hid_[sz(li)], s.targets(li));
    move(delta_[sz(li)], s.targets(li));
  }
}

// Samples go through in blocks of up to kLanes that never straddle a weight update: each is
// computed on its own, then the block's gradient terms are added element by element in sample
// order, so every accumulator is read and written once per block instead of once per sample.
void TalvoEngine::trainingPass(int loop) {
  applyShape();
  if (SampleCount > 0 && (loadedInputs_ != Nodes[0] || loadedOutputs_ != OutputNode))
    throw EngineError("The loaded samples do not have the network's input and output counts.");
  if (InLoop && Batchsize < 1) throw EngineError("The mini-batch size is below 1.");
  if (!InLoop && (loop < 1 || loop > limits::kErrorPoints))
    throw EngineError("Loop " + std::to_string(loop) + " has no error point (1.." +
                      std::to_string(limits::kErrorPoints) + ").");

  FpCheck fp;
  splitWeights();  // the weights may have been set through the accessors since the last pass
  clearAccumulators();
  BatchCounter = 0;
  zero(e_);
  errorDue_ = false;
  const std::size_t inputs = sz(shape_.nodes[0]);
  const std::size_t outputs = sz(shape_.outputs);
  assert(inData_.size() >= sz(SampleCount) * inputs &&
         outData_.size() >= sz(SampleCount) * outputs);
  assert(x_.size() == sz(kLanes) * inputs && t_.size() == sz(kLanes) * outputs);
  int lastLane = 0;

  for (int s = 0; s < SampleCount;) {
    int lanes = std::min(kLanes, SampleCount - s);
    if (InLoop) lanes = std::min(lanes, std::max(1, Batchsize - BatchCounter));
    for (int q = 0; q < lanes; ++q) {
      if (errorDue_) {
        zero(e_);
        errorDue_ = false;
      }
      const std::size_t sample = sz(s + q);
      std::copy_n(inData_.begin() + static_cast<std::ptrdiff_t>(sample * inputs), inputs,
                  x_.begin() + static_cast<std::ptrdiff_t>(sz(q) * inputs));
      std::copy_n(outData_.begin() + static_cast<std::ptrdiff_t>(sample * outputs), outputs,
                  t_.begin() + static_cast<std::ptrdiff_t>(sz(q) * outputs));
      // From the samples, not the fresh copy: reading 80-bit values just stored stalls.
      splitSource(0, q, inData_.data() + sample * inputs, static_cast<int>(inputs));
      forward(train_, true, q);
      accumulateError(q);
      errorTerms(q);
    }
    fp.check();  // before an update can spread a fault into the weights
    accumulateGradient(lanes);
    lastLane = lanes - 1;
    s += lanes;
    BatchCounter += lanes;
    if (InLoop && BatchCounter >= Batchsize) {
      BatchCounter = 0;
      if (UpdateCount >= limits::kErrorPoints)
        throw EngineError("More than " + std::to_string(limits::kErrorPoints) +
                          " weight updates in one run.");
      ++UpdateCount;
      update();
      splitWeights();
      clearAccumulators();
      finishError(Batchsize, UpdateCount);
      errorDue_ = true;
    }
  }
  if (!InLoop) {
    update();
    finishError(SampleCount, loop);
  }
  fp.check();
  laneToFront(lastLane);
  learned_.copyFrom(train_);
}

// ---- Initial values.

void TalvoEngine::initweights() {
  applyShape();
  FpCheck fp;
  auto scaleFor = [this](int sources) -> Real {
    if (iniaddfunc == kXavier) return 1 / std::sqrt(Real(sources));
    if (iniaddfunc == kHe) return std::sqrt(2 / Real(sources));
    return 1;
  };
  const bool keep = WeiRandom > 0;
  const Shape& s = shape_;
  for (int li = 0; li < s.layers; ++li) {
    const Real scale = scaleFor(s.sources(li));
    for (auto& c : train_.c[sz(li)]) c = (keep ? c : Wini) * scale;
    for (auto& w : train_.w[sz(li)]) w = (keep ? w : Wini) * scale;
  }
  const Real scale = scaleFor(s.last());
  for (auto& d : train_.d) d = (keep ? d : Wini) * scale;
  for (auto& v : train_.v) v = (keep ? v : Wini) * scale;

  zero(net_);
  zero(hid_);
  zero(x_);
  zero(t_);
  zero(onet_);
  zero(y_);
  clearAccumulators();
  fp.check();
}

// ---- Normalization and column mapping.

int TalvoEngine::inputColumn(int n) const {
  int count = 0;
  for (int c = 1; c <= limits::kColumns; ++c)
    if (XExclude[sz(c)] != 1 && ++count == n) return c;
  return 0;
}

int TalvoEngine::outputColumn(int m) const {
  int count = 0;
  for (int c = 1; c <= limits::kColumns; ++c)
    if (ZExclude[sz(c)] != 1 && ++count == m) return c;
  return 0;
}

Real TalvoEngine::rawOutput(int column, Real y) const {
  require(column >= 1 && column <= limits::kColumns, "output column");
  FpCheck fp;
  const Real raw = (y - ZB[sz(column)]) / ZA[sz(column)];
  fp.check();
  return raw;
}

// ---- Element access.

Real& TalvoEngine::X(int k) {
  applyShape();
  require(k >= 1 && k <= shape_.nodes[0], "X");
  return x_[sz(k - 1)];
}

#define TALVO_OUTPUT_VECTOR(Name, member)          \
  Real& TalvoEngine::Name(int j) {                 \
    applyShape();                                  \
    require(j >= 1 && j <= shape_.outputs, #Name); \
    return (member)[sz(j - 1)];                    \
  }
TALVO_OUTPUT_VECTOR(T, t_)
TALVO_OUTPUT_VECTOR(Y, y_)
TALVO_OUTPUT_VECTOR(Onet, onet_)
TALVO_OUTPUT_VECTOR(E, e_)
TALVO_OUTPUT_VECTOR(DeltaOut, deltaOut_)
TALVO_OUTPUT_VECTOR(TD, train_.d)
TALVO_OUTPUT_VECTOR(D, learned_.d)
TALVO_OUTPUT_VECTOR(dD, grad_.d)
#undef TALVO_OUTPUT_VECTOR

#define TALVO_LAYER_VECTOR(Name, expr)                                                  \
  Real& TalvoEngine::Name(int i, int j) {                                               \
    applyShape();                                                                       \
    require(i >= 1 && i <= shape_.layers && j >= 1 && j <= shape_.nodes[sz(i)], #Name); \
    return (expr)[sz(i - 1)][sz(j - 1)];                                                \
  }
TALVO_LAYER_VECTOR(Net, net_)
TALVO_LAYER_VECTOR(Hid, hid_)
TALVO_LAYER_VECTOR(Delta, delta_)
TALVO_LAYER_VECTOR(TC, train_.c)
TALVO_LAYER_VECTOR(C, learned_.c)
TALVO_LAYER_VECTOR(dC, grad_.c)
#undef TALVO_LAYER_VECTOR

#define TALVO_HIDDEN_WEIGHTS(Name, set)                                                         \
  Real& TalvoEngine::Name(int i, int k, int j) {                                                \
    applyShape();                                                                               \
    require(i >= 1 && i <= shape_.layers && k >= 1 && k <= shape_.nodes[sz(i - 1)] && j >= 1 && \
                j <= shape_.nodes[sz(i)],                                                       \
            #Name);                                                                             \
    return (set).w[sz(i - 1)][sz(j - 1) * sz(shape_.nodes[sz(i - 1)]) + sz(k - 1)];             \
  }
TALVO_HIDDEN_WEIGHTS(TW, train_)
TALVO_HIDDEN_WEIGHTS(W, learned_)
TALVO_HIDDEN_WEIGHTS(dW, grad_)
#undef TALVO_HIDDEN_WEIGHTS

#define TALVO_OUTPUT_WEIGHTS(Name, set)                                            \
  Real& TalvoEngine::Name(int k, int j) {                                          \
    applyShape();                                                                  \
    require(k >= 1 && k <= shape_.last() && j >= 1 && j <= shape_.outputs, #Name); \
    return (set).v[sz(j - 1) * sz(shape_.last()) + sz(k - 1)];                     \
  }
TALVO_OUTPUT_WEIGHTS(TV, train_)
TALVO_OUTPUT_WEIGHTS(V, learned_)
TALVO_OUTPUT_WEIGHTS(dV, grad_)
#undef TALVO_OUTPUT_WEIGHTS

Real TalvoEngine::RW(int i, int k, int j) const {
  require(i >= 1 && i <= shape_.layers && k >= 1 && k <= shape_.nodes[sz(i - 1)] && j >= 1 &&
              j <= shape_.nodes[sz(i)],
          "RW");
  if (!hasSaved_) return 0;
  return saved_.w[sz(i - 1)][sz(j - 1) * sz(shape_.nodes[sz(i - 1)]) + sz(k - 1)];
}

Real TalvoEngine::RC(int i, int j) const {
  require(i >= 1 && i <= shape_.layers && j >= 1 && j <= shape_.nodes[sz(i)], "RC");
  if (!hasSaved_) return 0;
  return saved_.c[sz(i - 1)][sz(j - 1)];
}

Real TalvoEngine::RV(int k, int j) const {
  require(k >= 1 && k <= shape_.last() && j >= 1 && j <= shape_.outputs, "RV");
  if (!hasSaved_) return 0;
  return saved_.v[sz(j - 1) * sz(shape_.last()) + sz(k - 1)];
}

Real TalvoEngine::RD(int j) const {
  require(j >= 1 && j <= shape_.outputs, "RD");
  if (!hasSaved_) return 0;
  return saved_.d[sz(j - 1)];
}

Real& TalvoEngine::ErrHist(int u, int j) {
  applyShape();
  require(u >= 1 && u <= limits::kErrorPoints && j >= 1 && j <= shape_.outputs, "ErrHist");
  return errHist_[sz(u - 1) * sz(shape_.outputs) + sz(j - 1)];
}

Real& TalvoEngine::InData(int n, int s) {
  require(n >= 1 && n <= loadedInputs_ && s >= 1 && s <= SampleCount, "InData");
  return inData_[sz(s - 1) * sz(loadedInputs_) + sz(n - 1)];
}

Real& TalvoEngine::OutData(int m, int s) {
  require(m >= 1 && m <= loadedOutputs_ && s >= 1 && s <= SampleCount, "OutData");
  return outData_[sz(s - 1) * sz(loadedOutputs_) + sz(m - 1)];
}

}  // namespace talvo
