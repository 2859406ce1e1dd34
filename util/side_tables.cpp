/*
 * Hands out one of two fixed sets of names, built once and returned by reference.
 */
#include "util/side_tables.h"

namespace talvo {

const SideTables& sideTables(bool inputs) {
  static const SideTables in{"NNORGIN", "InNormalize", "NNI", "InRange", "X"};
  static const SideTables out{"NNORGOUT", "OutNormalize", "NNO", "OutRange", "Z"};
  return inputs ? in : out;
}

}  // namespace talvo
