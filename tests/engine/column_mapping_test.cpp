// Data columns to network positions, and network outputs back to the data's units.
#include <gtest/gtest.h>

#include "engine/talvo_engine.h"

namespace talvo {
namespace {

TEST(ColumnMapping, ExcludedColumnsAreSkipped) {
  TalvoEngine e;
  EXPECT_EQ(e.inputColumn(3), 3);
  e.XExclude[2] = 1;
  e.XExclude[3] = 1;
  e.ZExclude[1] = 1;
  EXPECT_EQ(e.inputColumn(1), 1);
  EXPECT_EQ(e.inputColumn(2), 4);
  EXPECT_EQ(e.inputColumn(998), 1000);
  EXPECT_EQ(e.inputColumn(999), 0);
  EXPECT_EQ(e.outputColumn(1), 2);
  e.resetNormalization();
  EXPECT_EQ(e.inputColumn(2), 2);
  EXPECT_EQ(e.XA[17], 1.0L);
  EXPECT_EQ(e.ZB[17], 0.0L);
}

TEST(ColumnMapping, RawOutputUndoesTheColumnsCoefficients) {
  TalvoEngine e;
  e.ZA[2] = 0.5L;
  e.ZB[2] = -1;
  EXPECT_EQ(e.rawOutput(2, 0.5L * 8 - 1), 8.0L);
}

}  // namespace
}  // namespace talvo
