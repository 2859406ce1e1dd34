/*
 * Maps the engine's floating-point status flags onto exceptions. FpCheck saves and clears every
 * flag when it is built, check() reads the overflow, division-by-zero and invalid flags afterwards
 * and throws one FloatingPointError for them, and the destructor puts the caller's flags back. The
 * kind alone gives the exception its message.
 */
#include "engine/fp_check.h"

namespace talvo {

namespace {

// Invalid, and any value outside the enum, fall through to the invalid-operation text.
const char* kindText(FloatingPointError::Kind kind) {
  switch (kind) {
    case FloatingPointError::Kind::Overflow:
      return "Floating point overflow";
    case FloatingPointError::Kind::DivisionByZero:
      return "Floating point division by zero";
    case FloatingPointError::Kind::Invalid:
      break;
  }
  return "Invalid floating point operation";
}

// Inexact and underflow are left out, so they never throw.
constexpr int kFaults = FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID;

}  // namespace

FloatingPointError::FloatingPointError(Kind kind) : EngineError(kindText(kind)), kind_(kind) {}

FpCheck::FpCheck() {
  std::fegetexceptflag(&saved_, FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
}

FpCheck::~FpCheck() { std::fesetexceptflag(&saved_, FE_ALL_EXCEPT); }

void FpCheck::check() {
  const int raised = std::fetestexcept(kFaults);
  if (raised == 0) return;
  // All flags are cleared before the throw, so a later check in the same scope sees only new
  // faults.
  std::feclearexcept(FE_ALL_EXCEPT);
  // An overflow usually comes first and turns into an invalid operation (inf - inf) later.
  if (raised & FE_OVERFLOW) throw FloatingPointError(FloatingPointError::Kind::Overflow);
  if (raised & FE_DIVBYZERO) throw FloatingPointError(FloatingPointError::Kind::DivisionByZero);
  throw FloatingPointError(FloatingPointError::Kind::Invalid);
}

}  // namespace talvo
