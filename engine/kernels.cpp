#include "engine/kernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace talvo::kernels {

namespace {

// The exact value of split pair i.
inline Real at(const double* p, std::size_t i) { return Real(p[2 * i]) + p[2 * i + 1]; }

// How a finished sum goes out: plus the bias, or as it is.
struct AddBias {
  const Real* bias;
  Real operator()(int j, Real a) const { return bias ? a + bias[j] : a; }
};

// Times the sigmoid's derivative at the target's activation h: a · (h · (1 − h)).
struct SigmoidSlope {
  const Real* h;
  Real operator()(int j, Real a) const { return a * (h[j] * (1 - h[j])); }
};

// out[j] = finish(j, 0 + x[0]·row_j[0] + x[1]·row_j[1] + ...) for j < count, rows of n split
// pairs one after the other; four rows at a time share each x.
template <class Finish>
void splitDots(const double* w, const Real* x, std::size_t n, int count, Finish finish, Real* out) {
  int j = 0;
  for (; j + 4 <= count; j += 4) {
    const double* r0 = w + 2 * static_cast<std::size_t>(j) * n;
    const double* r1 = r0 + 2 * n;
    const double* r2 = r1 + 2 * n;
    const double* r3 = r2 + 2 * n;
    Real a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const Real v = x[k];
      a0 += v * at(r0, k);
      a1 += v * at(r1, k);
      a2 += v * at(r2, k);
      a3 += v * at(r3, k);
    }
    out[j] = finish(j, a0);
    out[j + 1] = finish(j + 1, a1);
    out[j + 2] = finish(j + 2, a2);
    out[j + 3] = finish(j + 3, a3);
  }
  for (; j < count; ++j) {
    const double* r = w + 2 * static_cast<std::size_t>(j) * n;
    Real a = 0;
    for (std::size_t k = 0; k < n; ++k) a += x[k] * at(r, k);
    out[j] = finish(j, a);
  }
}

}  // namespace

// Four sums at a time: each keeps its own order of terms, and the four chains of additions
// overlap in the floating-point unit instead of waiting on one another.

void denseForward(const Real* w, const Real* bias, const Real* src, int sources, int targets,
                  Real* out) {
  const std::size_t n = static_cast<std::size_t>(sources);
  int j = 0;
  for (; j + 4 <= targets; j += 4) {
    const Real* r0 = w + static_cast<std::size_t>(j) * n;
    const Real* r1 = r0 + n;
    const Real* r2 = r1 + n;
    const Real* r3 = r2 + n;
    Real a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const Real s = src[k];
      a0 += s * r0[k];
      a1 += s * r1[k];
      a2 += s * r2[k];
      a3 += s * r3[k];
    }
    out[j] = a0 + bias[j];
    out[j + 1] = a1 + bias[j + 1];
    out[j + 2] = a2 + bias[j + 2];
    out[j + 3] = a3 + bias[j + 3];
  }
  for (; j < targets; ++j) {
    const Real* r = w + static_cast<std::size_t>(j) * n;
    Real a = 0;
    for (std::size_t k = 0; k < n; ++k) a += src[k] * r[k];
    out[j] = a + bias[j];
  }
}

void backSum(const Real* w, const Real* coef, int rows, int width, Real* acc) {
  const std::size_t n = static_cast<std::size_t>(width);
  int m = 0;
  for (; m + 4 <= rows; m += 4) {
    const Real* r0 = w + static_cast<std::size_t>(m) * n;
    const Real* r1 = r0 + n;
    const Real* r2 = r1 + n;
    const Real* r3 = r2 + n;
    const Real c0 = coef[m], c1 = coef[m + 1], c2 = coef[m + 2], c3 = coef[m + 3];
    for (std::size_t j = 0; j < n; ++j) {
      Real a = acc[j];
      a += c0 * r0[j];
      a += c1 * r1[j];
      a += c2 * r2[j];
      a += c3 * r3[j];
      acc[j] = a;
    }
  }
  for (; m < rows; ++m) {
    const Real* r = w + static_cast<std::size_t>(m) * n;
    const Real c = coef[m];
    for (std::size_t j = 0; j < n; ++j) acc[j] += c * r[j];
  }
}

void backSumTransposed(const double* wt, const Real* coef, int rows, int width, Real* out) {
  // A dot product per j over the source-major copy: out[j] = 0 + coef[0]·w[0][j] + ...
  splitDots(wt, coef, static_cast<std::size_t>(rows), width, AddBias{nullptr}, out);
}

void backSumTransposedSigmoid(const double* wt, const Real* coef, int rows, int width,
                              const Real* h, Real* out) {
  splitDots(wt, coef, static_cast<std::size_t>(rows), width, SigmoidSlope{h}, out);
}

namespace {

template <int Lanes>
void outerAddLanes(const Real* d, const Real* src, int rows, int width, Real* g) {
  const std::size_t n = static_cast<std::size_t>(width);
  const std::size_t dStride = static_cast<std::size_t>(rows);
  for (int j = 0; j < rows; ++j) {
    const std::size_t jj = static_cast<std::size_t>(j);
    Real* row = g + jj * n;
    const Real d0 = d[jj];
    if constexpr (Lanes == 1) {
      for (std::size_t k = 0; k < n; ++k) row[k] += d0 * src[k];
    } else if constexpr (Lanes == 2) {
      const Real d1 = d[dStride + jj];
      const Real* s1 = src + n;
      for (std::size_t k = 0; k < n; ++k) {
        Real a = row[k];
        a += d0 * src[k];
        a += d1 * s1[k];
        row[k] = a;
      }
    } else if constexpr (Lanes == 3) {
      const Real d1 = d[dStride + jj], d2 = d[2 * dStride + jj];
      const Real* s1 = src + n;
      const Real* s2 = s1 + n;
      for (std::size_t k = 0; k < n; ++k) {
        Real a = row[k];
        a += d0 * src[k];
        a += d1 * s1[k];
        a += d2 * s2[k];
        row[k] = a;
      }
    } else {
      const Real d1 = d[dStride + jj], d2 = d[2 * dStride + jj], d3 = d[3 * dStride + jj];
      const Real* s1 = src + n;
      const Real* s2 = s1 + n;
      const Real* s3 = s2 + n;
      for (std::size_t k = 0; k < n; ++k) {
        Real a = row[k];
        a += d0 * src[k];
        a += d1 * s1[k];
        a += d2 * s2[k];
        a += d3 * s3[k];
        row[k] = a;
      }
    }
  }
}

}  // namespace

void outerAdd(const Real* d, const Real* src, int lanes, int rows, int width, Real* g) {
  // Groups of four lanes one after the other keep every element's terms in lane order.
  while (lanes > 4) {
    outerAddLanes<4>(d, src, rows, width, g);
    d += 4 * static_cast<std::size_t>(rows);
    src += 4 * static_cast<std::size_t>(width);
    lanes -= 4;
  }
  switch (lanes) {
    case 1:
      outerAddLanes<1>(d, src, rows, width, g);
      break;
    case 2:
      outerAddLanes<2>(d, src, rows, width, g);
      break;
    case 3:
      outerAddLanes<3>(d, src, rows, width, g);
      break;
    default:
      outerAddLanes<4>(d, src, rows, width, g);
      break;
  }
}

void descend(Real* a, const Real* g, std::size_t n, Real eta) {
  for (std::size_t i = 0; i < n; ++i) a[i] -= eta * g[i];
}

namespace {

// Within these bounds hi is a normal double and x - hi, at most 11 significant bits no finer
// than x's last bit, is exact both in 80 bits and as a normal double: hi + lo == x exactly.
// The quiet comparisons keep NaN from raising the invalid flag; NaN and infinities fail them.
inline bool splitOne(Real x, double* out) {
  constexpr Real kMax = 1e300L, kMin = 1e-280L;
  const Real m = std::fabs(x);
  if (!(std::islessequal(m, kMax) && (std::isgreaterequal(m, kMin) || m == 0))) return false;
  const double hi = static_cast<double>(x);
  const Real rest = x - hi;
  out[0] = hi;
  // A zero low part takes hi's sign so that -0 rebuilds as -0.
  out[1] = rest == 0 ? std::copysign(0.0, hi) : static_cast<double>(rest);
  return true;
}

}  // namespace

bool split(const Real* v, std::size_t n, double* out) {
  for (std::size_t i = 0; i < n; ++i)
    if (!splitOne(v[i], out + 2 * i)) return false;
  return true;
}

bool splitTransposed(const Real* w, int rows, int cols, double* out) {
  const std::size_t r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(cols);
  for (std::size_t j = 0; j < r; ++j)
    for (std::size_t k = 0; k < c; ++k)
      if (!splitOne(w[j * c + k], out + 2 * (k * r + j))) return false;
  return true;
}

void denseForwardSplit(const double* w, const Real* bias, const Real* src, int sources, int targets,
                       Real* out) {
  splitDots(w, src, static_cast<std::size_t>(sources), targets, AddBias{bias}, out);
}

// Four accumulators stay in registers while every lane's terms go in, in lane order; each
// accumulator is loaded and stored once per block of lanes instead of once per four lanes.
void outerAddSplit(const Real* d, const double* src, int lanes, int rows, int width, Real* g) {
  const std::size_t n = static_cast<std::size_t>(width);
  const std::size_t dStride = static_cast<std::size_t>(rows);
  const std::size_t sStride = 2 * n;
  const std::size_t nl = static_cast<std::size_t>(lanes);
  for (std::size_t j = 0; j < dStride; ++j) {
    Real* row = g + j * n;
    const Real* dj = d + j;
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
      Real a0 = row[k], a1 = row[k + 1], a2 = row[k + 2], a3 = row[k + 3];
      const double* s = src + 2 * k;
      for (std::size_t q = 0; q < nl; ++q, s += sStride) {
        const Real dq = dj[q * dStride];
        a0 += dq * at(s, 0);
        a1 += dq * at(s, 1);
        a2 += dq * at(s, 2);
        a3 += dq * at(s, 3);
      }
      row[k] = a0;
      row[k + 1] = a1;
      row[k + 2] = a2;
      row[k + 3] = a3;
    }
    for (; k < n; ++k) {
      Real a = row[k];
      const double* s = src + 2 * k;
      for (std::size_t q = 0; q < nl; ++q, s += sStride) a += dj[q * dStride] * at(s, 0);
      row[k] = a;
    }
  }
}

namespace {

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && LDBL_MANT_DIG == 64
#define TALVO_X87_EXP 1

inline Real x87F2xm1(Real f) {
  Real r;
  asm("f2xm1" : "=t"(r) : "0"(f));
  return r;
}

inline Real x87Scale(Real v, Real n) {
  Real r;
  asm("fscale" : "=t"(r) : "0"(v), "u"(n));
  return r;
}

inline Real x87Round(Real v) {
  Real r;
  asm("frndint" : "=t"(r) : "0"(v));
  return r;
}

inline unsigned x87Control() {
  unsigned short cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

// Arguments whose result is a normal number far from overflow, so that the only flag either
// computation raises is inexact. The library's own path starts at 2^-67. The quiet comparisons
// let NaN fail the test without raising the invalid flag the library would not raise.
inline bool inRange(Real x, Real limit) {
  const Real m = __builtin_fabsl(x);
  return std::isless(m, limit) && std::isgreaterequal(m, 0x1p-67L);
}
constexpr Real kCoreLimit = 11000;
// Here 2^n is a normal double, so scaling by it is exact as scaling the exponent is, and the
// sigmoid lies in [2^-866, 1], where every value has an exact split.
constexpr Real kRowLimit = 600;

// e^x = 2^n · 2^f, n = rint(x·log2 e), f = x·log2 e − n formed with log2 e = c0 + c1 (c0 of
// 16 bits, so that xi·c0 is exact for the integral part xi of x) to keep f's low bits. Operation
// for operation this is the library's computation, which is what makes the bits the same.
constexpr Real kLog2e = 0xb.8aa3b295c17f0bcp-3L;
constexpr Real kC0 = 0x1.7154p0L;
constexpr Real kC1 = 0xe.ca5705fc2eefa2p-21L;

inline Real reduced(Real x, Real n) {
  const Real xi = x87Round(x);
  return ((xi * kC0 - n) + (x - xi) * kC0) + x * kC1;
}

inline Real expCore(Real x) {
  const Real n = x87Round(x * kLog2e);
  return x87Scale(x87F2xm1(reduced(x, n)) + 1, n);
}

// Off the hot path: a call there would make the loop keep its values in memory.
[[gnu::noinline, gnu::cold]] Real libraryExp(Real x) { return std::exp(x); }

inline double powerOfTwo(int n) {
  const std::uint64_t bits = static_cast<std::uint64_t>(1023 + n) << 52;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// out[j] = 1 / (1 + e^-in[j]) with the split pairs when Split, in chunks and in two sweeps: the
// first reduces every argument, the second runs the slow 2^f − 1 of two values at a time, so that
// the long chains of several values overlap instead of waiting on one another.
template <bool Split>
bool sigmoidRows(const Real* in, Real* out, double* pairs, int n) {
  constexpr int kChunk = 64;
  bool ok = true;
  for (int base = 0; base < n; base += kChunk) {
    const int m = std::min(kChunk, n - base);
    const Real* x = in + base;
    Real* y = out + base;
    double* yp = pairs + 2 * base;
    double fHi[kChunk], fLo[kChunk];
    int power[kChunk];
    bool isSlow[kChunk];
    Real slowArg[kChunk];  // in and out may be one array
    bool slow = false;
    for (int j = 0; j < m; ++j) {
      const Real a = -x[j];
      isSlow[j] = !inRange(a, kRowLimit);
      if (isSlow[j]) {
        slowArg[j] = a;
        power[j] = 0;
        fHi[j] = fLo[j] = 0;
        slow = true;
        continue;
      }
      const Real p = x87Round(a * kLog2e);
      const Real f = reduced(a, p);
      // f in two doubles, exactly: |f| <= 1/2, and f is 0 or far above the doubles' smallest.
      fHi[j] = static_cast<double>(f);
      fLo[j] = static_cast<double>(f - fHi[j]);
      power[j] = static_cast<int>(static_cast<double>(p));
    }
    auto finish = [&](int j, Real e) {
      if (isSlow[j]) return;
      const Real v = 1 / (1 + (e + 1) * powerOfTwo(power[j]));
      y[j] = v;
      if constexpr (Split) {
        // As split() does it; v > 0, so a zero low part is +0 as v - hi gives it.
        const double hi = static_cast<double>(v);
        yp[2 * j] = hi;
        yp[2 * j + 1] = static_cast<double>(v - hi);
      }
    };
    int j = 0;
    for (; j + 2 <= m; j += 2) {
      const Real e0 = x87F2xm1(Real(fHi[j]) + fLo[j]);
      const Real e1 = x87F2xm1(Real(fHi[j + 1]) + fLo[j + 1]);
      finish(j, e0);
      finish(j + 1, e1);
    }
    if (j < m) finish(j, x87F2xm1(Real(fHi[j]) + fLo[j]));
    if (slow) {
      for (j = 0; j < m; ++j) {
        if (!isSlow[j]) continue;
        const Real v = 1 / (1 + libraryExp(slowArg[j]));
        y[j] = v;
        if constexpr (Split) ok = splitOne(v, yp + 2 * j) && ok;
      }
    }
  }
  return ok;
}

bool sameBits(Real a, Real b) { return std::memcmp(&a, &b, 10) == 0; }

// Every binade up to 2^13, both signs, random 64-bit mantissas, plus the ends of the ranges:
// the core against std::exp, the rows against the plain sigmoid.
bool coreMatchesLibrary() {
  constexpr int kCount = 8192;
  std::vector<Real> args;
  args.reserve(kCount + 16);
  std::uint64_t s = 0x9e3779b97f4a7c15ULL;
  for (int i = 0; i < kCount; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    const Real mantissa = 1 + static_cast<Real>(s >> 1) * 0x1p-63L;
    Real x = std::ldexp(mantissa, -67 + static_cast<int>((s >> 32) % 81));
    if (x >= kCoreLimit) x = kCoreLimit - 0.25L;
    args.push_back(s & (1ULL << 40) ? -x : x);
  }
  for (Real x : {0x1p-67L, kRowLimit - 1e-16L, kCoreLimit - 1e-15L, 0.5L, 1.5L, 2.5L}) {
    args.push_back(x);
    args.push_back(-x);
  }
  for (Real x : args)
    if (!sameBits(expCore(x), std::exp(x))) return false;
  std::vector<Real> rows(args.size());
  sigmoidRows<false>(args.data(), rows.data(), nullptr, static_cast<int>(args.size()));
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!sameBits(rows[i], 1 / (1 + std::exp(-args[i])))) return false;
  return true;
}

bool useCore() {
  static const bool matches = coreMatchesLibrary();
  return matches && (x87Control() & 0x0c00) == 0;  // rounding to nearest
}

#endif

}  // namespace

Real exp(Real x) {
#ifdef TALVO_X87_EXP
  if (inRange(x, kCoreLimit) && useCore()) return expCore(x);
#endif
  return std::exp(x);
}

void sigmoid(const Real* in, Real* out, int n) {
#ifdef TALVO_X87_EXP
  if (useCore()) {
    sigmoidRows<false>(in, out, nullptr, n);
    return;
  }
#endif
  for (int j = 0; j < n; ++j) out[j] = 1 / (1 + std::exp(-in[j]));
}

bool sigmoidSplit(const Real* in, Real* out, double* pairs, int n) {
#ifdef TALVO_X87_EXP
  if (useCore()) return sigmoidRows<true>(in, out, pairs, n);
#endif
  bool ok = true;
  for (int j = 0; j < n; ++j) {
    out[j] = 1 / (1 + std::exp(-in[j]));
    ok = splitOne(out[j], pairs + 2 * j) && ok;
  }
  return ok;
}

}  // namespace talvo::kernels
