// The second build of the main program: the normalization dialog's next page stops at input
// column 191 as at output column 191; the way back is the same as in the first build.
#include <gtest/gtest.h>

#include "ui/main/normalization_dialog.h"

namespace talvo {
namespace {

TEST(SecondBuildNormalizationPages, InputsStopAtColumn200) {
  struct Row {
    const char* name;
    int from;
    bool inputs;
    int expected;
  };
  const Row rows[] = {
      {"first input page on", 1, true, 11},
      {"to the last input page", 181, true, 191},
      {"the last input page stays", 191, true, 191},
      {"the last output page stays", 191, false, 191},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(nextPageStart(row.from, row.inputs), row.expected);
  }
  EXPECT_EQ(previousPageStart(191), 181);
}

}  // namespace
}  // namespace talvo
