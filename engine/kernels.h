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

// For `lanes` samples (1..4) in order: g[j][k] += d_q[j]·src_q[k] for j < rows, k < width,
// where lane q's values start at d + q·rows and src + q·width. Each element takes its terms in
// lane order, as one sample after the other would add them, but is loaded and stored once.
void outerAdd(const Real* d, const Real* src, int lanes, int rows, int width, Real* g);

// a[i] -= eta·g[i].
void descend(Real* a, const Real* g, std::size_t n, Real eta);

}  // namespace talvo::kernels
