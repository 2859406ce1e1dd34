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

// g[j][k] += d[j]·src[k] for j < rows, k < width.
void outerAdd(const Real* d, const Real* src, int rows, int width, Real* g);

// a[i] -= eta·g[i].
void descend(Real* a, const Real* g, std::size_t n, Real eta);

}  // namespace talvo::kernels
