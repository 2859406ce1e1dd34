// The weight store: the row layout in blocks of ten, replacing a group's set, reading it back,
// values at the columns' scale, all-or-nothing failures, and the stored random values.
#include "store/weight_store.h"

#include <QRegularExpression>
#include <cmath>
#include <functional>

#include "tests/store/store_fixture.h"

namespace talvo::test {
namespace {

using Real = TalvoEngine::Real;

// nodes = {inputs, hidden 1, ..., hidden L}.
void shape(TalvoEngine& e, std::initializer_list<int> nodes, int outputs) {
  // Clears every count first, so that no node count of an earlier, deeper shape stays behind past
  // the new last layer when one engine is reshaped within a test.
  e.Nodes.fill(0);
  int i = 0;
  for (int n : nodes) e.Nodes[static_cast<std::size_t>(i++)] = n;
  // The first entry is the input count, so {25, 4, 3} leaves i at 3 and gives two hidden layers.
  e.HLayer = i - 1;
  e.OutputNode = outputs;
  // Called last, once the input, hidden and output counts are all in place.
  e.applyShape();
}

// Values that are exact in decimal and in binary, and tell their position.
Real wOf(int i, int k, int j) { return (i * 1000 + k * 10 + j) / 1024.0L; }
// Every denominator is a power of two, so each value is exact in binary and has a finite decimal
// form, e.g. cOf(2, 3) = -23/64 = -0.359375 and wOf(1, 3, 2) = 1032/1024 = 1.0078125; biases are
// negative and weights positive.
Real cOf(int i, int j) { return -(i * 10 + j) / 64.0L; }
Real vOf(int k, int o) { return (k * 10 + o) / 256.0L; }
Real dOf(int o) { return -o / 8.0L; }

// Reference accessors to one of the engine's two sets, so that fill and mismatches write and
// compare the learned set or the training set with the same loops.
struct Set {
  std::function<Real&(int, int, int)> w;
  std::function<Real&(int, int)> c;
  std::function<Real&(int, int)> v;
  std::function<Real&(int)> d;
};

// The lambdas hold a reference to the engine; a Set stays usable after engine() is assigned a new
// TalvoEngine, since that assignment keeps the same object.
Set learned(TalvoEngine& e) {
  return {[&e](int i, int k, int j) -> Real& { return e.W(i, k, j); },
          [&e](int i, int j) -> Real& { return e.C(i, j); },
          [&e](int k, int o) -> Real& { return e.V(k, o); },
          [&e](int o) -> Real& { return e.D(o); }};
}

// The training arrays, which weirandomsave writes out and weirandomread fills, as the tests below
// use them.
Set training(TalvoEngine& e) {
  return {[&e](int i, int k, int j) -> Real& { return e.TW(i, k, j); },
          [&e](int i, int j) -> Real& { return e.TC(i, j); },
          [&e](int k, int o) -> Real& { return e.TV(k, o); },
          [&e](int o) -> Real& { return e.TD(o); }};
}

// Every weight and bias of the shape from the functions above, shifted by `offset`.
void fill(const TalvoEngine& e, const Set& s, Real offset = 0) {
  // Hidden layers 1..HLayer; sourceCount(i) is the number of sources feeding layer i, 25 for layer
  // 1 of {25, 4, 3} and 4 for its layer 2, as the NNW check below expects.
  for (int i = 1; i <= e.HLayer; ++i)
    for (int j = 1; j <= e.Nodes[static_cast<std::size_t>(i)]; ++j) {
      // The offset shifts the whole set, so a set filled with offset 1 differs at every position
      // from one filled with 0.
      s.c(i, j) = cOf(i, j) + offset;
      for (int k = 1; k <= e.sourceCount(i); ++k) s.w(i, k, j) = wOf(i, k, j) + offset;
    }
  // Output weights come from the nodes of the last hidden layer, one bias per output.
  for (int o = 1; o <= e.OutputNode; ++o) {
    s.d(o) = dOf(o) + offset;
    for (int k = 1; k <= e.Nodes[static_cast<std::size_t>(e.HLayer)]; ++k)
      s.v(k, o) = vOf(k, o) + offset;
  }
}

// How many weights and biases of the shape differ from the functions above.
int mismatches(const TalvoEngine& e, const Set& s, Real offset = 0) {
  // Exact comparison holds because the generated values are exact in binary; 0 means every weight
  // and bias matches.
  int bad = 0;
  for (int i = 1; i <= e.HLayer; ++i)
    for (int j = 1; j <= e.Nodes[static_cast<std::size_t>(i)]; ++j) {
      // Each false comparison adds 1 to the count.
      bad += s.c(i, j) != cOf(i, j) + offset;
      for (int k = 1; k <= e.sourceCount(i); ++k) bad += s.w(i, k, j) != wOf(i, k, j) + offset;
    }
  for (int o = 1; o <= e.OutputNode; ++o) {
    bad += s.d(o) != dOf(o) + offset;
    for (int k = 1; k <= e.Nodes[static_cast<std::size_t>(e.HLayer)]; ++k)
      bad += s.v(k, o) != vOf(k, o) + offset;
  }
  return bad;
}

using Keys = std::vector<std::vector<int>>;

// Every query in these helpers looks at project 1, case 1, the only keys the tests save under.
class WeightStoreTest : public StoreTest {
 protected:
  // Key columns of a table's rows for one group, sorted by those same columns and turned into
  // ints, so a whole layout compares in one EXPECT_EQ.
  Keys keys(const QString& table, const QString& columns, int group = 0) {
    Keys out;
    // arg(columns, table) fills %1 in both the select list and the order by, and %2; the following
    // arg(group) fills %3.
    for (const auto& row : rows(QString("select %1 from %2 where projectid = 1 and caseid = 1 "
                                        "and InGroupID = %3 order by %1")
                                    .arg(columns, table)
                                    .arg(group))) {
      std::vector<int> k;
      for (const QVariant& v : row) k.push_back(v.toInt());
      out.push_back(k);
    }
    return out;
  }

  // Row counts of the learned and the random tables of a group.
  std::vector<long long> counts(int group) {
    // Fixed order, the four learned tables then the four random ones, which the eight-element
    // vectors in the tests follow.
    std::vector<long long> out;
    for (const char* t : {"NNW", "NNC", "NNV", "NND", "NNWRAN", "NNCRAN", "NNVRAN", "NNDRAN"})
      out.push_back(count(
          QString("%1 where projectid = 1 and caseid = 1 and InGroupID = %2").arg(t).arg(group)));
    return out;
  }

  // Checks a log line for the SQL error of one store: a timestamp, then the label and a colon.
  static bool isSqlErrorLine(const QString& line, const QString& label) {
    // The stamp "yyyy/mm/dd hh:mm:ss " is 20 characters, which is why mid(20) starts right after
    // it.
    static const QRegularExpression stamp("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ");
    return stamp.match(line).hasMatch() && line.mid(20).startsWith(label + ":");
  }
};

// For {25, 4, 3} with 2 outputs, 25 inputs need three blocks (InRange 0..2) for each of the 4
// layer-1 nodes, and 4 sources need one block for each of the 3 layer-2 nodes: 15 NNW rows.
TEST_P(WeightStoreTest, TheExampleNetworkIsStoredRowByRow) {
  shape(engine(), {25, 4, 3}, 2);
  fill(engine(), learned(engine()));
  ASSERT_TRUE(weightsave(dataModule_, 1, 1, 0));
  // No transaction is left open after a save.
  EXPECT_EQ(tranCount(), 0);

  Keys w;
  for (int j = 1; j <= 4; ++j)
    for (int r = 0; r <= 2; ++r) w.push_back({1, j, r});
  for (int j = 1; j <= 3; ++j) w.push_back({2, j, 0});
  EXPECT_EQ(keys("NNW", "HLayerID, NodeID, InRange"), w);
  EXPECT_EQ(keys("NNC", "HLayerID, NodeID"),
            (Keys{{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1}, {2, 2}, {2, 3}}));
  EXPECT_EQ(keys("NNV", "NodeID, InRange"), (Keys{{1, 0}, {2, 0}}));
  EXPECT_EQ(keys("NND", "NodeID"), (Keys{{1}, {2}}));

  // Every value column: the weight of its source, or 0 past the layer's last source.
  for (const auto& row :
       rows("select HLayerID, NodeID, InRange, W1, W2, W3, W4, W5, W6, W7, W8, W9, W10 from NNW")) {
    const int i = row[0].toInt(), j = row[1].toInt(), r = row[2].toInt();
    const int sources = i == 1 ? 25 : 4;
    for (int k = 1; k <= 10; ++k) {
      // Block r, column k holds source 10 * r + k; for r = 2, k = 6 that is source 26, past the 25
      // inputs, so it must read 0.
      const int source = 10 * r + k;
      SCOPED_TRACE(testing::Message() << "W" << k << " of " << i << "," << j << "," << r);
      EXPECT_EQ(row[static_cast<std::size_t>(2 + k)].toDouble(),
                source <= sources ? static_cast<double>(wOf(i, source, j)) : 0.0);
    }
  }
  for (const auto& row : rows("select HLayerID, NodeID, C from NNC"))
    EXPECT_EQ(row[2].toDouble(), static_cast<double>(cOf(row[0].toInt(), row[1].toInt())));
  // Only 3 hidden nodes feed the outputs, so V4 and V10 of the single block are 0.
  for (const auto& row : rows("select NodeID, V1, V2, V3, V4, V10 from NNV")) {
    const int o = row[0].toInt();
    EXPECT_EQ(row[1].toDouble(), static_cast<double>(vOf(1, o)));
    EXPECT_EQ(row[3].toDouble(), static_cast<double>(vOf(3, o)));
    EXPECT_EQ(row[4].toDouble(), 0.0);
    EXPECT_EQ(row[5].toDouble(), 0.0);
  }
  for (const auto& row : rows("select NodeID, D from NND"))
    EXPECT_EQ(row[1].toDouble(), static_cast<double>(dOf(row[0].toInt())));
}

// Blocks are the input count divided by 10, rounded up: 21 inputs need 3 blocks, whose last holds
// one value; 30 need 3 and fill all ten columns.
TEST_P(WeightStoreTest, TheLastBlockIsFilledWithZeros) {
  struct Row {
    const char* name;
    int inputs;
    int blocks;
  };
  const Row rows_[] = {
      {"one input", 1, 1}, {"ten inputs", 10, 1}, {"21 inputs", 21, 3}, {"30 inputs", 30, 3}};
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.name);
    shape(engine(), {row.inputs, 2}, 1);
    fill(engine(), learned(engine()));
    ASSERT_TRUE(weightsave(dataModule_, 1, 1, 0));
    // Each save replaces group 0's rows, so the count reflects only the current shape; with one
    // hidden layer, NodeID 1 picks layer 1 only.
    EXPECT_EQ(count("NNW where NodeID = 1"), row.blocks);
    const auto last = rows(QString("select W1, W2, W3, W4, W5, W6, W7, W8, W9, W10 from NNW "
                                   "where HLayerID = 1 and NodeID = 1 and InRange = %1")
                               .arg(row.blocks - 1))
                          .at(0);
    // wOf is positive, so a used column is nonzero and an unused one reads 0: for 21 inputs, used
    // = 21 - 20 = 1.
    const int used = row.inputs - 10 * (row.blocks - 1);
    for (int k = 1; k <= 10; ++k)
      EXPECT_EQ(last[static_cast<std::size_t>(k - 1)].toDouble() != 0.0, k <= used) << "W" << k;
  }
}

TEST_P(WeightStoreTest, SavingReplacesOnlyTheGroupsLearnedSet) {
  shape(engine(), {25, 4, 3}, 2);
  fill(engine(), training(engine()));
  ASSERT_TRUE(weirandomsave(dataModule_, 1, 1, 1, 0));
  fill(engine(), learned(engine()));
  ASSERT_TRUE(weightsave(dataModule_, 1, 1, 1));
  ASSERT_TRUE(weightsave(dataModule_, 1, 1, 2));
  // Learned counts 15, 7, 2, 2 follow from {25, 4, 3} with 2 outputs; the random tables hold the
  // same counts from the earlier weirandomsave to group 1.
  const std::vector<long long> full{15, 7, 2, 2, 15, 7, 2, 2};
  EXPECT_EQ(counts(1), full);

  ASSERT_TRUE(weightsave(dataModule_, 1, 1, 1));  // twice: still one set
  EXPECT_EQ(counts(1), full);

  shape(engine(), {5, 2}, 1);  // a smaller network leaves none of the larger one's rows
  fill(engine(), learned(engine()), 1);
  ASSERT_TRUE(weightsave(dataModule_, 1, 1, 1));
  // {5, 2} with 1 output gives 2 weight rows, 2 biases, 1 output weight row and 1 output bias;
  // group 1's random rows and all of group 2 stay as they were.
  EXPECT_EQ(counts(1), (std::vector<long long>{2, 2, 1, 1, 15, 7, 2, 2}));
  EXPECT_EQ(counts(2), (std::vector<long long>{15, 7, 2, 2, 0, 0, 0, 0}));
  EXPECT_EQ(tranCount(), 0);
}

TEST_P(WeightStoreTest, ReadGivesBackTheSavedSet) {
  shape(engine(), {25, 4, 3}, 2);
  fill(engine(), learned(engine()));
  ASSERT_TRUE(weightsave(dataModule_, 1, 1, 3));
  engine() = TalvoEngine();
  shape(engine(), {25, 4, 3}, 2);
  // Offset 5 makes every value differ, so a zero mismatch count proves the read overwrote each
  // one.
  fill(engine(), learned(engine()), 5);  // what was there before goes
  EXPECT_EQ(weightread(dataModule_, 1, 1, 3), WeightFit::Fits);
  EXPECT_EQ(mismatches(engine(), learned(engine())), 0);
}

// Group 9 was never saved: a read leaves biases as they were and sets every weight to 0, for both
// the learned set and the random values.
TEST_P(WeightStoreTest, UnsavedGroupZeroesWeightsAndKeepsBiases) {
  for (bool random : {false, true}) {
    SCOPED_TRACE(random ? "random values" : "learned set");
    shape(engine(), {12, 3}, 2);
    const Set s = random ? training(engine()) : learned(engine());
    fill(engine(), s);
    if (random)
      weirandomread(dataModule_, 1, 1, 9);
    else
      EXPECT_EQ(weightread(dataModule_, 1, 1, 9), WeightFit::NotStored);
    for (int j = 1; j <= 3; ++j) {
      EXPECT_EQ(s.c(1, j), cOf(1, j));
      for (int k = 1; k <= 12; ++k) EXPECT_EQ(s.w(1, k, j), 0) << k << "," << j;
    }
    for (int o = 1; o <= 2; ++o) {
      EXPECT_EQ(s.d(o), dOf(o));
      for (int k = 1; k <= 3; ++k) EXPECT_EQ(s.v(k, o), 0);
    }
  }
}

TEST_P(WeightStoreTest, AMissingBlockReadsAsZeros) {
  shape(engine(), {25, 2}, 1);
  fill(engine(), learned(engine()));
  ASSERT_TRUE(weightsave(dataModule_, 1, 1, 0));
  // Removes sources 11..20 of layer-1 node 2; the read still loads everything else, reads those
  // ten as 0 and reports OtherShape.
  run("delete from NNW where NodeID = 2 and InRange = 1");
  EXPECT_EQ(weightread(dataModule_, 1, 1, 0), WeightFit::OtherShape);
  for (int k = 1; k <= 25; ++k) {
    EXPECT_EQ(engine().W(1, k, 1), wOf(1, k, 1));
    EXPECT_EQ(engine().W(1, k, 2), k >= 11 && k <= 20 ? 0 : wOf(1, k, 2)) << k;
  }
}

TEST_P(WeightStoreTest, RowsOutsideTheShapeAreIgnored) {
  shape(engine(), {25, 4, 3}, 2);
  fill(engine(), learned(engine()));
  ASSERT_TRUE(weightsave(dataModule_, 1, 1, 0));
  // A row at block -1 lies outside any shape.
  run("insert into NNW (ProjectID, CaseID, InGroupID, HLayerID, NodeID, InRange, W1) values "
      "(1,1,0,1,1,-1,9)");
  engine() = TalvoEngine();
  // The 12 inputs of the new shape read from blocks 0 and 1 of the 25-input set, so their values
  // still match wOf.
  shape(engine(), {12, 2}, 1);
  EXPECT_EQ(weightread(dataModule_, 1, 1, 0), WeightFit::OtherShape);
  for (int j = 1; j <= 2; ++j)
    for (int k = 1; k <= 12; ++k) EXPECT_EQ(engine().W(1, k, j), wOf(1, k, j)) << k << "," << j;
  // The stored output weights come from a last layer of three nodes; the first two fit.
  EXPECT_EQ(engine().V(1, 1), vOf(1, 1));
  EXPECT_EQ(engine().V(2, 1), vOf(2, 1));
  EXPECT_EQ(engine().D(1), dOf(1));
}

// The cases show both limits of the stored value: 15 significant digits for large numbers, 15
// decimals for small ones, so 1.5e-20 stores as 0.
TEST_P(WeightStoreTest, ValuesComeBackAtTheColumnsScale) {
  struct Row {
    const char* name;
    Real value;
    double stored;
  };
  const Row rows_[] = {
      {"fifteen significant digits", 0.1234567890123456789L, 0.123456789012346},
      {"below the scale", 1.5e-20L, 0.0},
      {"small, fifteen decimals", -3.333333333333333333e-6L, -0.000003333333333},
      {"large, exponent form", 1.234567890123456789e20L, 123456789012346000000.0},
      {"whole number", 42, 42.0},
  };
  shape(engine(), {1, 1}, 1);
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.name);
    engine().W(1, 1, 1) = row.value;
    ASSERT_TRUE(weightsave(dataModule_, 1, 1, 0));
    EXPECT_EQ(scalar("select W1 from NNW").toDouble(), row.stored);
    // Set to 7 first, so that the read has to overwrite it with the stored value.
    engine().W(1, 1, 1) = 7;
    weightread(dataModule_, 1, 1, 0);
    EXPECT_EQ(engine().W(1, 1, 1), static_cast<Real>(row.stored));
  }
}

TEST_P(WeightStoreTest, ALearnedNetworkForecastsTheSameAfterSaveAndRead) {
  std::uint64_t state = 12345;
  // A 64-bit linear congruential step from a fixed seed, so each run draws the same values; the
  // top 53 bits times 2^-53 give a uniform value in [0, 1).
  auto uniform = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<Real>(state >> 11) * 0x1.0p-53L;
  };
  auto build = [](TalvoEngine& e) {
    shape(e, {25, 12, 7}, 3);
    e.Act[1] = kSigmoid;
    e.Act[2] = kReLU;
    e.ofunc = kLinear;
  };
  build(engine());
  // Hidden biases fall in [-0.5, 0.5) and hidden weights in [-1/6, 1/6); output biases in [0, 1)
  // and output weights in [-1, 1).
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= engine().Nodes[static_cast<std::size_t>(i)]; ++j) {
      engine().C(i, j) = uniform() - 0.5L;
      for (int k = 1; k <= engine().sourceCount(i); ++k)
        engine().W(i, k, j) = (uniform() - 0.5L) / 3;
    }
  for (int o = 1; o <= 3; ++o) {
    engine().D(o) = uniform();
    for (int k = 1; k <= 7; ++k) engine().V(k, o) = uniform() * 2 - 1;
  }
  std::vector<Real> inputs;
  for (int k = 1; k <= 25; ++k) inputs.push_back(uniform());
  // Writes the same 25 inputs into X, runs a forecast pass and returns the three outputs.
  auto forecast = [&inputs](TalvoEngine& e) {
    for (int k = 1; k <= 25; ++k) e.X(k) = inputs[static_cast<std::size_t>(k - 1)];
    e.forecastPass();
    return std::vector<Real>{e.Y(1), e.Y(2), e.Y(3)};
  };
  const std::vector<Real> before = forecast(engine());
  ASSERT_TRUE(weightsave(dataModule_, 1, 1, 4));

  engine() = TalvoEngine();
  build(engine());
  weightread(dataModule_, 1, 1, 4);
  const std::vector<Real> after = forecast(engine());
  // A tolerance, not equality, since stored values are rounded to the columns' scale as the test
  // above shows.
  for (std::size_t o = 0; o < 3; ++o)
    EXPECT_NEAR(static_cast<double>(after[o]), static_cast<double>(before[o]), 1e-12) << o;
}

// A set stored for one network and read for another is told apart from the group's own, also
// where every row the new shape asks for exists.
TEST_P(WeightStoreTest, ReadTellsWhetherTheStoredRowsFitTheShape) {
  struct Row {
    const char* name;
    std::initializer_list<int> nodes;  // inputs, hidden layers
    int outputs;
    std::function<void()> change;
    WeightFit fit;
  };
  // "An input less, same blocks" asks for rows that all exist, since 11 and 12 inputs both take
  // two blocks, yet must report OtherShape.
  const Row rows_[] = {
      {"the same network", {12, 4}, 2, nullptr, WeightFit::Fits},
      {"hidden weight rows missing",
       {12, 4},
       2,
       [this] { run("delete from NNW where NodeID = 4"); },
       WeightFit::OtherShape},
      {"a hidden node more", {12, 5}, 2, nullptr, WeightFit::OtherShape},
      {"a hidden node less", {12, 3}, 2, nullptr, WeightFit::OtherShape},
      {"a hidden layer more", {12, 4, 4}, 2, nullptr, WeightFit::OtherShape},
      {"an output more", {12, 4}, 3, nullptr, WeightFit::OtherShape},
      {"an output less", {12, 4}, 1, nullptr, WeightFit::OtherShape},
      {"inputs into a new block", {21, 4}, 2, nullptr, WeightFit::OtherShape},
      {"an input less, same blocks", {11, 4}, 2, nullptr, WeightFit::OtherShape},
      {"the output bias rows missing",
       {12, 4},
       2,
       [this] { run("delete from NND"); },
       WeightFit::OtherShape},
      {"a row past the shape",
       {12, 4},
       2,
       [this] {
         // With 4 hidden nodes the output weights need block 0 only, so a block-1 row lies past
         // the shape.
         run("insert into NNV (ProjectID, CaseID, InGroupID, NodeID, InRange, V1) values "
             "(1,1,0,1,1,0)");
       },
       WeightFit::OtherShape},
      {"nothing stored",
       {12, 4},
       2,
       [this] {
         // With no learned rows at all the read reports NotStored rather than OtherShape.
         for (const char* table : {"NNW", "NNC", "NNV", "NND"})
           run(QString("delete from %1").arg(table));
       },
       WeightFit::NotStored},
  };
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.name);
    // A fresh engine per case, so no value read in an earlier case carries over.
    engine() = TalvoEngine();
    shape(engine(), {12, 4}, 2);
    fill(engine(), learned(engine()));
    ASSERT_TRUE(weightsave(dataModule_, 1, 1, 0));
    if (row.change) row.change();
    shape(engine(), row.nodes, row.outputs);
    EXPECT_EQ(weightread(dataModule_, 1, 1, 0), row.fit);
  }
}

struct FailureCase {
  const char* name;
  bool random;
  // The expected log line for each case, compared verbatim with the second new line of the log.
  int table;  // 0 W, 1 C, 2 V, 3 D: where the value too large for its column goes
  const char* message;
};

// A value too large for its column in the middle of a save: false, the provider's text under
// the label and the store's own line in the log, and the set saved before is what stays.
TEST_P(WeightStoreTest, AFailedSaveKeepsThePreviousSet) {
  const FailureCase cases[] = {
      {"hidden weight", false, 0, "RNN係数W更新時にエラー発生"},
      {"hidden bias", false, 1, "RNN係数C更新時にエラー発生"},
      {"output weight", false, 2, "RNN係数V更新時にエラー発生"},
      {"output bias", false, 3, "RNN係数D更新時にエラー発生"},
      {"random hidden weight", true, 0, "RANDOM係数初期値W更新時にエラー発生"},
      {"random hidden bias", true, 1, "RANDOM係数C更新時にエラー発生"},
      {"random output weight", true, 2, "RANDOM係数更新時にエラー発生"},
      {"random output bias", true, 3, "RNN係数D更新時にエラー発生"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    engine() = TalvoEngine();
    shape(engine(), {25, 4, 3}, 2);
    const Set s = c.random ? training(engine()) : learned(engine());
    auto save = [&]() {
      return c.random ? weirandomsave(dataModule_, 1, 1, 0, 0) : weightsave(dataModule_, 1, 1, 0);
    };
    fill(engine(), s);
    ASSERT_TRUE(save());
    const std::vector<long long> before = counts(0);

    // Offset 1 makes the attempted set differ from the saved one, so a read after the failure
    // shows which set the tables hold.
    fill(engine(), s, 1);
    const Real tooLarge = 1e30L;
    switch (c.table) {
      case 0:
        // Layer 2, source 3, node 2 lies after all of layer 1's rows, so earlier rows of the same
        // save must be undone as well.
        s.w(2, 3, 2) = tooLarge;
        break;
      case 1:
        s.c(2, 2) = tooLarge;
        break;
      case 2:
        s.v(3, 2) = tooLarge;
        break;
      default:
        s.d(2) = tooLarge;
        break;
    }
    // Only lines written by the failing save are checked.
    const qsizetype logBefore = logLines().size();
    EXPECT_FALSE(save());
    EXPECT_EQ(tranCount(), 0);
    const QStringList log = logLines().mid(logBefore);
    // Exactly two lines: the provider's error under the "Weight" label, then the store's own
    // message.
    ASSERT_EQ(log.size(), 2) << log.join("\n").toStdString();
    EXPECT_TRUE(isSqlErrorLine(log[0], "Weight")) << log[0].toStdString();
    EXPECT_EQ(log[1], QString::fromUtf8(c.message));
    EXPECT_FALSE(dataModule_.lasterror.isEmpty());

    EXPECT_EQ(counts(0), before);
    // Offset 3, so that the read has to replace every value with the offset-0 set that stays
    // stored.
    fill(engine(), s, 3);
    if (c.random)
      weirandomread(dataModule_, 1, 1, 0);
    else
      weightread(dataModule_, 1, 1, 0);
    EXPECT_EQ(mismatches(engine(), s), 0);
  }
}

TEST_P(WeightStoreTest, RandomValuesComeFromTheTrainingSetOrTheSavedCopy) {
  shape(engine(), {12, 3, 2}, 2);
  fill(engine(), training(engine()), 2);
  // The copy now holds the offset-2 values; the training set is then refilled with offset 0.
  engine().randomcopyto();  // the saved copy: offset 2
  fill(engine(), training(engine()));
  ASSERT_TRUE(weirandomsave(dataModule_, 1, 1, 0, 0));
  // The last argument picks the source: 0 saves the training set, 1 the copy, here into group 5.
  ASSERT_TRUE(weirandomsave(dataModule_, 1, 1, 5, 1));
  // {12, 3, 2} gives 3 x 2 + 2 x 1 = 8 weight rows, 3 + 2 = 5 biases, and 2 output weight and bias
  // rows, all in the random tables.
  EXPECT_EQ(counts(0), (std::vector<long long>{0, 0, 0, 0, 8, 5, 2, 2}));

  fill(engine(), training(engine()), 7);
  weirandomread(dataModule_, 1, 1, 0);
  EXPECT_EQ(mismatches(engine(), training(engine())), 0);
  weirandomread(dataModule_, 1, 1, 5);
  EXPECT_EQ(mismatches(engine(), training(engine()), 2), 0);
  // The learned set is not the random values' target.
  EXPECT_EQ(engine().W(1, 1, 1), 0);
}

// Runs every test above on each backend the support code reaches.
TALVO_INSTANTIATE_BACKENDS(WeightStoreTest);

}  // namespace
}  // namespace talvo::test
