// The tables and columns that hold the inputs or the outputs, spelt as the schema defines them
// (the server compares them without regard to case).
#pragma once

#include <QString>

namespace talvo {

struct SideTables {
  QString mapTable;   // the original data's items mapped to the side: NNORGIN, NNORGOUT
  QString normTable;  // coefficients, names and exclusions: InNormalize, OutNormalize
  QString dataTable;  // learning data: NNI, NNO
  QString range;      // the block column: InRange, OutRange
  QString letter;     // the value columns' letter: X, Z
};

const SideTables& sideTables(bool inputs);

}  // namespace talvo
