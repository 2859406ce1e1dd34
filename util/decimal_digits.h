// Rounding a number on its decimal digits, as a decimal column stores it: half away from zero.
#pragma once

#include <cstring>

namespace talvo {

// digits[0..count) are a number's decimal digits, the first `point` of them before the decimal
// point (point may be negative or past count). Keeps `decimals` places after the point; the
// dropped part rounds half away from zero, and a carry out of the first digit puts a "1" in front
// and moves the point (it lands where a dropped digit was: no more room is needed). Returns the
// digits kept, 0 when the number rounds to zero. Runs for every decimal written: inline.
inline int roundDecimalDigits(char* digits, int count, int& point, int decimals) {
  const int keep = point + decimals;
  if (keep >= count) return count;
  if (keep < 0) return 0;
  const bool up = digits[keep] >= '5';
  if (!up) return keep;
  int i = keep - 1;
  while (i >= 0 && digits[i] == '9') digits[i--] = '0';
  if (i >= 0) {
    ++digits[i];
    return keep;
  }
  std::memmove(digits + 1, digits, static_cast<std::size_t>(keep));
  digits[0] = '1';
  ++point;
  return keep + 1;
}

}  // namespace talvo
