// The largest weight a run keeps is where the weight columns end: a finite value the columns
// hold is learned and stored as written, and a value at their edge is divergence, which the
// columns would refuse anyway.
#include <gtest/gtest.h>

#include <limits>

#include "runs/training_run.h"
#include "store/weight_store.h"
#include "tests/support/procf_fixture.h"

namespace talvo::test {
namespace {

class WeightLimitTest : public testsupport::ProcfTest {
 protected:
  // Two inputs, two hidden nodes, one output: every value small but the first weight.
  void learnedSet(long double first) {
    TalvoEngine& e = procf_.engine;
    e.Nodes.fill(0);
    e.Nodes[0] = 2;
    e.Nodes[1] = 2;
    e.HLayer = 1;
    e.OutputNode = 1;
    e.applyShape();
    for (int j = 1; j <= 2; ++j) {
      e.C(1, j) = 0.25;
      e.V(j, 1) = 0.5;
      for (int k = 1; k <= 2; ++k) e.W(1, k, j) = 0.125;
    }
    e.D(1) = -0.5;
    e.W(1, 1, 1) = first;
  }
};

TEST_P(WeightLimitTest, AWeightTheColumnsHoldIsKeptAndOneAtTheirEdgeIsNot) {
  struct Row {
    const char* name;
    long double value;
    bool storable;
  };
  const Row rows[] = {
      {"at the limit of the narrow columns", 1e13L, true},
      {"far above it", -4.25e20L, true},
      {"just below the edge of decimal(38,15)", 9.9999999999999e22L, true},
      {"negative, just below the edge", -9.9999999999999e22L, true},
      {"at the edge", 1e23L, false},
      {"rounding to the edge at 15 digits", 9.999999999999999e22L, false},
      {"not finite", std::numeric_limits<long double>::infinity(), false},
      {"not a number", std::numeric_limits<long double>::quiet_NaN(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(storableWeight(row.value), row.storable);
    learnedSet(row.value);
    EXPECT_EQ(storableWeight(procf_.engine.largestLearnedWeight()), row.storable);
    if (!row.storable) continue;
    ASSERT_TRUE(weightsave(procf_, 1, 1, 0)) << procf_.lasterror.toStdString();
    const double stored =
        scalar(
            "select W1 from NNW where ProjectID = 1 and CaseID = 1 and InGroupID = 0 and "
            "HLayerID = 1 and NodeID = 1 and InRange = 0")
            .toDouble();
    EXPECT_DOUBLE_EQ(stored, static_cast<double>(row.value));
  }
}

TALVO_INSTANTIATE_BACKENDS(WeightLimitTest);

}  // namespace
}  // namespace talvo::test
