#include "ui/controls/axis_ticks.h"

#include <algorithm>
#include <cmath>

namespace talvo {

namespace {

constexpr double kMultiples[] = {1, 2, 5, 10};

// k * m * 10^e, dividing for negative powers: 3 * 1 / 10 is 0.3, 3 * 0.1 is not.
double scaled(double k, double m, int e) {
  return e >= 0 ? k * m * std::pow(10.0, e) : k * m / std::pow(10.0, -e);
}

}  // namespace

int AxisTicks::intervals() const {
  return step > 0 ? static_cast<int>(std::lround((max - min) / step)) : 0;
}

AxisTicks roundAxis(double lo, double hi, int maxIntervals) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) return {};
  if (hi < lo) std::swap(lo, hi);
  if (!(hi > lo)) hi = lo + std::max(1.0, std::abs(lo) * 1e-9);
  if (!std::isfinite(hi - lo)) return {};
  maxIntervals = std::max(maxIntervals, 1);
  // Quotients that miss a whole number by rounding noise count as whole.
  constexpr double kNoise = 1e-9;
  int e = static_cast<int>(std::floor(std::log10((hi - lo) / maxIntervals)));
  for (;; ++e) {
    for (double m : kMultiples) {
      const double step = scaled(1, m, e);
      const double first = std::floor(lo / step + kNoise), last = std::ceil(hi / step - kNoise);
      if (last - first > maxIntervals) continue;
      AxisTicks t;
      t.step = step;
      t.min = scaled(first, m, e) + 0.0;  // never -0
      t.max = scaled(last, m, e) + 0.0;
      // 10 times 10^e is 1 times 10^(e+1): places follow the step as written.
      const int placesOf = m == 10 ? e + 1 : e;
      t.decimals = std::max(0, -placesOf);
      return t;
    }
  }
}

double wholeTickStep(double span) {
  if (!(span > 10)) return 1;
  const double raw = span / 10;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : kMultiples)
    if (m * power >= raw) return m * power;
  return 10 * power;
}

}  // namespace talvo
