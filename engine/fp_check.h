// Floating-point faults of the engine surface as exceptions: the status flags are cleared
// before a computation and read after it; no trap is installed and nothing is masked.
#pragma once

#include <cfenv>
#include <stdexcept>

namespace talvo {

// Any failure of the engine that is not a floating-point fault: a shape beyond the limits,
// samples that do not fit the network, an error point past the history's rows.
class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Overflow, invalid operation or division by zero inside a computation.
class FloatingPointError : public EngineError {
 public:
  enum class Kind { Overflow, DivisionByZero, Invalid };
  explicit FloatingPointError(Kind kind);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Clears the exception flags on entry and restores the caller's flags on exit, so a fault
// seen by check() is one of this computation's own.
class FpCheck {
 public:
  FpCheck();
  ~FpCheck();
  FpCheck(const FpCheck&) = delete;
  FpCheck& operator=(const FpCheck&) = delete;

  // Throws FloatingPointError when an overflow, invalid operation or division by zero has
  // occurred since construction (or since the last check that threw).
  void check();

 private:
  std::fexcept_t saved_{};
};

}  // namespace talvo
