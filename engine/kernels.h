// Arithmetic kernels of the pass: 0-based, plain pointers, no shapes or blocks of ten.
//
// A layer's weights are held target-major: row j holds the weights from every source k into
// target j, so w[j * sources + k] is the weight [source k][target j]. Every sum adds its terms
// in the same order as a plain loop would (sources, respectively targets, increasing); the
// blocking only interleaves independent sums, so results are bit-identical to the plain loops.
#pragma once

#include <cstddef>

namespace talvo::kernels {

using Real = long double;

// out[j] = (0 + src[0]·w[j][0] + src[1]·w[j][1] + ...) + bias[j] for j < targets.
void denseForward(const Real* w, const Real* bias, const Real* src, int sources, int targets,
                  Real* out);

// acc[j] += coef[0]·w[0][j] + coef[1]·w[1][j] + ..., terms added in increasing m, for j < width;
// w has `rows` rows of `width` values (the next layer's weights, target-major).
void backSum(const Real* w, const Real* coef, int rows, int width, Real* acc);

// For `lanes` samples in order: g[j][k] += d_q[j]·src_q[k] for j < rows, k < width,
// where lane q's values start at d + q·rows and src + q·width. Each element takes its terms in
// lane order, as one sample after the other would add them, but is loaded and stored once.
void outerAdd(const Real* d, const Real* src, int lanes, int rows, int width, Real* g);

// a[i] -= eta·g[i].
void descend(Real* a, const Real* g, std::size_t n, Real eta);

// e^x with the same bits and the same exception flags as std::exp(x). The library's extended
// exponential costs more in argument passing through memory than in arithmetic; this one keeps
// the value in registers. It is used only after it has matched the library on a spread of
// arguments in this process, and only under round-to-nearest; otherwise it is std::exp.
Real exp(Real x);

// out[j] = 1 / (1 + exp(-in[j])) for j < n; in and out may be the same array.
void sigmoid(const Real* in, Real* out, int n);

// sigmoid, also writing out's split pairs as split() would. False when some value has no exact
// split; out is complete either way.
bool sigmoidSplit(const Real* in, Real* out, double* pairs, int n);

// ---- Split operands. An 80-bit load costs several times a 64-bit one, so values read over and
// over within a pass (weights, activations) can be held a second time as two doubles, hi and lo,
// with hi + lo == the value exactly; the kernels rebuild the exact value in a register before
// using it, so every product and sum is the same as with the 80-bit operand.

// out[2i], out[2i+1] = hi, lo of v[i]. False (out partly written) when some value has no exact
// split: not finite, or too large or too small in magnitude for two doubles. Raises no
// floating-point exception flag that the pass checks.
bool split(const Real* v, std::size_t n, double* out);

// split of a rows x cols block (row-major) into its cols x rows transpose.
bool splitTransposed(const Real* w, int rows, int cols, double* out);

// denseForward with the weights split (2 doubles per weight, same layout otherwise).
void denseForwardSplit(const double* w, const Real* bias, const Real* src, int sources, int targets,
                       Real* out);

// out[j] = 0 + coef[0]·w[0][j] + coef[1]·w[1][j] + ... (terms in increasing m) for j < width,
// from a split source-major copy: wt holds, per j, the `rows` weights w[m][j] as pairs.
void backSumTransposed(const double* wt, const Real* coef, int rows, int width, Real* out);

// backSumTransposed with each sum then multiplied by the sigmoid's slope at the activation:
// out[j] = sum_j · (h[j] · (1 − h[j])), the same value as scaling the stored sums afterwards.
void backSumTransposedSigmoid(const double* wt, const Real* coef, int rows, int width,
                              const Real* h, Real* out);

// outerAdd with the source values split (lane q's pairs start at src + 2·q·width), for any
// number of lanes.
void outerAddSplit(const Real* d, const double* src, int lanes, int rows, int width, Real* g);

}  // namespace talvo::kernels
