// A straightforward second implementation of the training pass, written the way the arrays
// are indexed on paper: weights [layer][source][target], every sum as the innermost loop over
// sources, one sample at a time. The engine's tests compare against it; the benchmark races it.
#pragma once

#include <cmath>
#include <map>
#include <vector>

#include "engine/talvo_engine.h"

namespace talvo::naive {

using Real = long double;

// Arrays are 1-based, like the engine's accessors: each vector has one slot more than it has
// nodes, and slot 0 of every row and column is never written. The constructor copies every value
// it needs into its own vectors, so later edits to the engine do not reach it.
class NaiveNetwork {
 public:
  // Takes shape, settings, training set and samples from the engine.
  explicit NaiveNetwork(TalvoEngine& e) {
    // nodes[0] is the input count and nodes[1..layers] are the hidden widths. The output layer is
    // sized by outputs alone.
    layers = e.HLayer;
    nodes.assign(e.Nodes.begin(), e.Nodes.begin() + layers + 1);
    acts.assign(e.Act.begin(), e.Act.begin() + layers + 1);
    outputs = e.OutputNode;
    ofunc = e.ofunc;
    errorcalc = e.errorcalc;
    inLoop = e.InLoop;
    batchsize = e.Batchsize;
    eta = e.LearnRatio;
    updateCount = e.UpdateCount;
    w.resize(layers + 1);
    dw.resize(layers + 1);
    c.resize(layers + 1);
    dc.resize(layers + 1);
    net.resize(layers + 1);
    hid.resize(layers + 1);
    delta.resize(layers + 1);
    for (int i = 1; i <= layers; ++i) {
      w[i].assign(idx(nodes[i - 1] + 1) * idx(nodes[i] + 1), 0);
      // Copied while w is still all zero, so dw starts at zero with w's shape.
      dw[i] = w[i];
      for (int k = 1; k <= nodes[i - 1]; ++k)
        for (int j = 1; j <= nodes[i]; ++j) wAt(i, k, j) = e.TW(i, k, j);
      c[i].assign(idx(nodes[i] + 1), 0);
      for (int j = 1; j <= nodes[i]; ++j) c[i][idx(j)] = e.TC(i, j);
      // The chained assignment gives each of the four vectors its own zeroed copy.
      dc[i] = net[i] = hid[i] = delta[i] = std::vector<Real>(idx(nodes[i] + 1), 0);
    }
    // v joins the last hidden layer (rows) to the outputs (columns), with a row stride of outputs
    // + 1.
    v.assign(idx(last() + 1) * idx(outputs + 1), 0);
    for (int k = 1; k <= last(); ++k)
      for (int j = 1; j <= outputs; ++j) vAt(k, j) = e.TV(k, j);
    // dv takes v's values here, not zeros. pass clears it before any sample is used.
    dv = v;
    d.assign(idx(outputs + 1), 0);
    for (int j = 1; j <= outputs; ++j) d[idx(j)] = e.TD(j);
    dd = onet = y = t = err = deltaOut = std::vector<Real>(idx(outputs + 1), 0);
    x.assign(idx(nodes[0] + 1), 0);
    // Samples are 0-based in the outer index and 1-based in the inner one.
    inData.assign(idx(e.SampleCount), std::vector<Real>(idx(nodes[0] + 1), 0));
    outData.assign(idx(e.SampleCount), std::vector<Real>(idx(outputs + 1), 0));
    for (int s = 1; s <= e.SampleCount; ++s) {
      for (int k = 1; k <= nodes[0]; ++k) inData[idx(s - 1)][idx(k)] = e.InData(k, s);
      for (int j = 1; j <= outputs; ++j) outData[idx(s - 1)][idx(j)] = e.OutData(j, s);
    }
  }

  // Row-major layout: row k is the source node, column j the target, with a row stride of nodes[i]
  // + 1.
  Real& wAt(int i, int k, int j) { return w[idx(i)][idx(k) * idx(nodes[i] + 1) + idx(j)]; }
  Real& dwAt(int i, int k, int j) { return dw[idx(i)][idx(k) * idx(nodes[i] + 1) + idx(j)]; }
  Real& vAt(int k, int j) { return v[idx(k) * idx(outputs + 1) + idx(j)]; }
  Real& dvAt(int k, int j) { return dv[idx(k) * idx(outputs + 1) + idx(j)]; }
  int last() const { return nodes[idx(layers)]; }

  // Codes: 0 is sigmoid, 1 is ReLU, 2 is linear. Code 3 adds exp(value) to softSum and returns 0
  // so forward can fill the output later. Any other code returns 0. For example, act(1, -0.5) is
  // 0, and act(1, -0.0) returns -0 because -0 >= 0.
  Real act(int code, Real value) {
    if (code == 0) return 1 / (1 + std::exp(-value));
    if (code == 1) return value >= 0 ? value : Real(0);
    if (code == 2) return value;
    if (code == 3) softSum += std::exp(value);
    return 0;
  }

  // Layer 1 reads the inputs; each later layer reads the previous layer's outputs.
  const std::vector<Real>& sources(int i) const { return i == 1 ? x : hid[idx(i - 1)]; }

  // Runs one epoch. In mini-batch mode err is reset at the start of the sample after an update,
  // not at the update itself. So when the samples end on a batch boundary, err still holds the
  // last batch's finished values afterwards.
  void pass(int loop) {
    clearAccumulators();
    batchCounter = 0;
    for (auto& value : err) value = 0;
    bool errorDue = false;
    for (std::size_t s = 0; s < inData.size(); ++s) {
      if (errorDue) {
        for (auto& value : err) value = 0;
        errorDue = false;
      }
      for (int k = 1; k <= nodes[0]; ++k) x[idx(k)] = inData[s][idx(k)];
      for (int j = 1; j <= outputs; ++j) t[idx(j)] = outData[s][idx(j)];
      forward();
      for (int j = 1; j <= outputs; ++j) {
        const Real yj = y[idx(j)], tj = t[idx(j)];
        if (errorcalc == 1) {
          // Cross-entropy in bits skips outputs of exactly 0 or 1. Any other errorcalc sums
          // squared differences.
          if (yj != 0 && yj != 1) err[idx(j)] -= tj * std::log2(yj) + (1 - tj) * std::log2(1 - yj);
        } else {
          err[idx(j)] += (yj - tj) * (yj - tj);
        }
      }
      // backward adds into delta, so delta is zeroed for every sample.
      for (int i = 1; i <= layers; ++i)
        for (auto& value : delta[idx(i)]) value = 0;
      backward();
      ++batchCounter;
      // Each full batch updates the weights, clears the gradients and writes history row
      // updateCount. Samples after the last full batch only add to the accumulators, and the next
      // pass clears them.
      if (inLoop && batchCounter >= batchsize) {
        batchCounter = 0;
        ++updateCount;
        applyUpdate();
        clearAccumulators();
        finish(batchsize, updateCount);
        errorDue = true;
      }
    }
    // Full batch: one update from gradients summed over all samples, recorded in history row loop.
    if (!inLoop) {
      applyUpdate();
      finish(static_cast<int>(inData.size()), loop);
    }
  }

  // Outputs are computed only when the loop reaches the last hidden layer, so with zero hidden
  // layers y stays 0.
  void forward() {
    for (int j = 1; j <= outputs; ++j) onet[idx(j)] = y[idx(j)] = 0;
    for (int i = 1; i <= layers; ++i) {
      const std::vector<Real>& src = sources(i);
      for (int j = 1; j <= nodes[i]; ++j) {
        Real sum = 0;
        // Products are summed in ascending source order and the bias is added last. The engine is
        // compared against this order bit for bit.
        for (int k = 1; k <= nodes[i - 1]; ++k) sum += src[idx(k)] * wAt(i, k, j);
        sum += c[idx(i)][idx(j)];
        net[idx(i)][idx(j)] = sum;
        hid[idx(i)][idx(j)] = act(acts[idx(i)], sum);
      }
      if (i == layers) {
        softSum = 0;
        for (int j = 1; j <= outputs; ++j) {
          Real sum = 0;
          for (int k = 1; k <= last(); ++k) sum += hid[idx(layers)][idx(k)] * vAt(k, j);
          sum += d[idx(j)];
          onet[idx(j)] = sum;
          y[idx(j)] = act(ofunc, sum);
        }
        // Softmax divides each unshifted exponential by the sum act collected; softSum is reset
        // just before the output loop.
        if (ofunc == 3)
          for (int j = 1; j <= outputs; ++j) y[idx(j)] = std::exp(onet[idx(j)]) / softSum;
      }
    }
  }

  // Output terms, and their v and d gradients, are computed on the step through the last layer,
  // before the hidden terms that read deltaOut.
  void backward() {
    for (int i = layers; i >= 1; --i) {
      if (i == layers) {
        for (int j = 1; j <= outputs; ++j) {
          Real& dj = deltaOut[idx(j)];
          const Real yj = y[idx(j)];
          dj = yj - t[idx(j)];
          if (ofunc == 0) dj *= yj * (1 - yj);
          if (ofunc == 1 && yj < 0) dj = 0;
          dd[idx(j)] += dj;
          for (int k = 1; k <= last(); ++k) dvAt(k, j) += dj * hid[idx(layers)][idx(k)];
        }
      }
      const std::vector<Real>& src = sources(i);
      for (int j = 1; j <= nodes[i]; ++j) {
        Real& dl = delta[idx(i)][idx(j)];
        if (i == layers) {
          for (int m = 1; m <= outputs; ++m) dl += deltaOut[idx(m)] * vAt(j, m);
        } else {
          for (int m = 1; m <= nodes[i + 1]; ++m)
            dl += delta[idx(i + 1)][idx(m)] * wAt(i + 1, j, m);
        }
        const Real h = hid[idx(i)][idx(j)];
        // Code 0 scales by the sigmoid slope taken from the output. Every other code, linear
        // included, zeroes the term only when the node's sum is below 0, so a sum of exactly 0
        // keeps it.
        if (acts[idx(i)] == 0) {
          dl *= h * (1 - h);
        } else if (net[idx(i)][idx(j)] < 0) {
          dl = 0;
        }
        for (int k = 1; k <= nodes[i - 1]; ++k) dwAt(i, k, j) += dl * src[idx(k)];
        dc[idx(i)][idx(j)] += dl;
      }
    }
  }

  // A plain gradient step on summed, not averaged, gradients: each weight loses eta times its
  // accumulator.
  void applyUpdate() {
    for (int i = 1; i <= layers; ++i)
      for (int j = 1; j <= nodes[i]; ++j) {
        for (int k = 1; k <= nodes[i - 1]; ++k) wAt(i, k, j) -= eta * dwAt(i, k, j);
        c[idx(i)][idx(j)] -= eta * dc[idx(i)][idx(j)];
      }
    for (int j = 1; j <= outputs; ++j) {
      for (int k = 1; k <= last(); ++k) vAt(k, j) -= eta * dvAt(k, j);
      d[idx(j)] -= eta * dd[idx(j)];
    }
  }

  void clearAccumulators() {
    for (int i = 1; i <= layers; ++i) {
      for (auto& value : dw[idx(i)]) value = 0;
      for (auto& value : dc[idx(i)]) value = 0;
      for (auto& value : delta[idx(i)]) value = 0;
    }
    for (auto& value : dv) value = 0;
    for (auto& value : dd) value = 0;
    for (auto& value : deltaOut) value = 0;
  }

  // Divides the summed error by count, takes the square root for RMS, and writes the result both
  // back into err and into history row row.
  void finish(int count, int row) {
    std::vector<Real>& hist = errHist[row];
    hist.assign(idx(outputs + 1), 0);
    for (int j = 1; j <= outputs; ++j) {
      Real& ej = err[idx(j)];
      ej = errorcalc == 1 ? ej / count : std::sqrt(ej / count);
      hist[idx(j)] = ej;
    }
  }

  static std::size_t idx(int i) { return static_cast<std::size_t>(i); }

  // Bytes held by the arrays.
  std::size_t bytes() const {
    // Counts capacity, not size, and leaves out nodes, acts and errHist.
    std::size_t n = 0;
    for (const auto* set : {&w, &dw, &c, &dc, &net, &hid, &delta, &inData, &outData})
      for (const auto& row : *set) n += row.capacity() * sizeof(Real);
    for (const auto* vec : {&v, &dv, &d, &dd, &x, &onet, &y, &t, &err, &deltaOut})
      n += vec->capacity() * sizeof(Real);
    return n;
  }

  int layers = 0, outputs = 0, ofunc = 0, errorcalc = 0, batchsize = 1;
  bool inLoop = false;
  Real eta = 0, softSum = 0;
  int batchCounter = 0, updateCount = 0;
  std::vector<int> nodes, acts;
  std::vector<std::vector<Real>> w, dw, c, dc, net, hid, delta;
  std::vector<Real> v, dv, d, dd, x, onet, y, t, err, deltaOut;
  std::vector<std::vector<Real>> inData, outData;
  // History is keyed by loop number in full-batch mode and by update number in mini-batch mode.
  std::map<int, std::vector<Real>> errHist;
};

}  // namespace talvo::naive
