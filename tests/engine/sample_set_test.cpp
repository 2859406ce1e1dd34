// Samples handed to the engine: normalized and mapped to network positions, without a database.
#include <gtest/gtest.h>

#include <vector>

#include "engine/talvo_engine.h"

namespace talvo {
namespace {

using Range = TalvoEngine::SampleRange;

Range range(int r, double base) {
  Range row;
  row.range = r;
  for (std::size_t c = 0; c < 10; ++c) {
    row.x[c] = base + static_cast<double>(c) + 1;
    row.z[c] = -(base + static_cast<double>(c) + 1);
  }
  return row;
}

// 12 inputs (columns 1..13 without 3) and 2 outputs of group 3.
void shape(TalvoEngine& e) {
  e.Nodes[0] = 12;
  e.HLayer = 1;
  e.Nodes[1] = 2;
  e.OutputNode = 2;
  e.GroupID = 3;
  e.XExclude[3] = 1;
  e.XA[13] = 2;
  e.XB[13] = 1;
}

TEST(SampleSet, RangesAreTakenInRangeOrderWhateverOrderTheyCome) {
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    TalvoEngine e;
    shape(e);
    e.beginSamples(1, 1);
    std::vector<Range> rows{range(0, 100), range(1, 110)};
    if (reversed) std::swap(rows[0], rows[1]);
    ASSERT_TRUE(e.addSample(rows));
    e.finishSamples(7, 1, 1);
    ASSERT_EQ(e.SampleCount, 1);
    EXPECT_EQ(e.InData(1, 1), 101);
    EXPECT_EQ(e.InData(2, 1), 102);
    EXPECT_EQ(e.InData(3, 1), 104);             // column 3 is excluded
    EXPECT_EQ(e.InData(10, 1), 111);            // column 11: X1 of range 1
    EXPECT_EQ(e.InData(12, 1), 113 * 2.0 + 1);  // column 13 with its own a and b
    EXPECT_EQ(e.OutData(2, 1), -102);
    EXPECT_TRUE(e.samplesLoaded(7, 1, 1));
  }
}

TEST(SampleSet, TheSampleLimitStopsTheLoadAndAnAbandonedLoadLeavesNothing) {
  TalvoEngine e;
  shape(e);
  e.beginSamples(1, limits::kSamples + 1);
  std::vector<Range> rows{range(0, 0)};
  for (int s = 0; s < limits::kSamples; ++s) ASSERT_TRUE(e.addSample(rows)) << s;
  EXPECT_FALSE(e.addSample(rows));
  EXPECT_TRUE(e.sampleLimitReached());
  EXPECT_EQ(e.SampleCount, limits::kSamples);
  e.abandonSamples();
  EXPECT_EQ(e.SampleCount, 0);
  EXPECT_TRUE(e.sampleLimitReached());
  EXPECT_FALSE(e.samplesLoaded(7, 1, limits::kSamples + 1));
}

}  // namespace
}  // namespace talvo
