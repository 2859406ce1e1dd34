// The checks a training run makes of its settings and of its loaded samples, without a
// database: the first refusal of a group of checks names every fault of that group.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "runs/training_run.h"
#include "tests/runs/run_fixture.h"

namespace talvo::test {
namespace {

// Shared by RateZero, RateOne and EveryLearningFaultIsNamed; its trailing space belongs to the
// expected text, because the refusal's fragments are joined with nothing between them.
const QString kRateRange = "学習率を0～1の範囲に設定してください。(0,1は不可) ";

// Sets every entry of the deeper-layer array to `nodes`, so a row can then change single layers.
DeeperLayerNodes deeperOf(int nodes) {
  DeeperLayerNodes d;
  d.fill(nodes);
  return d;
}

// `change` alters settings built by networkSettings(14, 30, 10) and a zeroed deeper-layer array,
// and `refusal` is the whole text expected back.
struct SettingsRow {
  const char* name;
  std::function<void(RunSettings&, DeeperLayerNodes&)> change;
  std::optional<QString> refusal;  // none: the settings pass
};

const std::vector<SettingsRow> kSettings = {
    {"ValidSettings", [](RunSettings&, DeeperLayerNodes&) {}, std::nullopt},
    {"ProjectZero", [](RunSettings& s, DeeperLayerNodes&) { s.project = 0; },
     "プロジェクトを登録選択してください。"},
    {"CaseZeroIsNamedBeforeTheProject",
     [](RunSettings& s, DeeperLayerNodes&) {
       s.project = 0;
       s.caseId = 0;
       s.inputs = 0;
     },
     "ケースを登録選択してください。"},
    {"NoHiddenLayerOverridesNoInput",
     [](RunSettings& s, DeeperLayerNodes&) {
       s.inputs = 0;
       s.hiddenLayers = 0;
     },
     "隠れ層数が0です。"},
    {"EmptyLayersAndNoOutputAreNamedTogether",
     [](RunSettings& s, DeeperLayerNodes&) {
       // With hiddenNodes {3, 0, 0}, layer 2 has no nodes, so its fault and the output fault
       // appear in one text.
       s.hiddenLayers = 2;
       s.outputs = 0;
     },
     "隠れ層2ノード数が0です。出力ノード数が0です。"},
    // Layers 4..10 come from the engine, and only those in use count.
    {"AnEmptyDeeperLayerInUse",
     [](RunSettings& s, DeeperLayerNodes& d) {
       // Layers 1 to 3 come from hiddenNodes and layer 4 onwards from d, so d[1] is layer 5.
       s.hiddenLayers = 5;
       s.hiddenNodes = {3, 3, 3};
       d = deeperOf(2);
       d[1] = 0;
     },
     "隠れ層5ノード数が0です。"},
    {"AnEmptyDeeperLayerNotInUse",
     [](RunSettings& s, DeeperLayerNodes& d) {
       // Four layers use only d[0], so the zeros in d[1] and beyond are not checked.
       s.hiddenLayers = 4;
       s.hiddenNodes = {3, 3, 3};
       d = deeperOf(0);
       d[0] = 2;
     },
     std::nullopt},
    {"TwelveLayersAreCheckedAsTen",
     [](RunSettings& s, DeeperLayerNodes& d) {
       // d[6] is layer 10 (6 + 4), the last layer checked, so its 1001 is named.
       s.hiddenLayers = 12;
       s.hiddenNodes = {3, 3, 3};
       d = deeperOf(2);
       d[6] = 1001;
     },
     "隠れ層10ノード数最大は1000です。"},
    {"AnEmptyNetworkIsNamedBeforeOneTooLarge",
     [](RunSettings& s, DeeperLayerNodes&) {
       // The input over its limit is not named, because the empty-output fault ends the check
       // first.
       s.inputs = 1001;
       s.outputs = 0;
     },
     "出力ノード数が0です。"},
    {"EveryLimitExceededIsNamed",
     [](RunSettings& s, DeeperLayerNodes&) {
       s.inputs = 1001;
       s.hiddenNodes[0] = 1001;
       s.outputs = 201;
     },
     "入力ノード数最大は1000です。隠れ層1ノード数最大は1000です。出力ノード数最大は200です。"},
    {"TheLimitsThemselvesPass",
     [](RunSettings& s, DeeperLayerNodes&) {
       s.inputs = 1000;
       s.hiddenNodes[0] = 1000;
       s.outputs = 200;
     },
     std::nullopt},
    {"CoefficientsZeroOutputsFirst",
     [](RunSettings& s, DeeperLayerNodes&) {
       // The rate of 0 is not named: the coefficient faults stop the check before the rate is
       // reached.
       s.xa[1] = 0;
       s.za[0] = 0;
       s.learnRatio = 0;
     },
     "Z1正規化係数が0です。X2正規化係数が0です。"},
    {"ACoefficientBeyondTheColumnsInUseIsNotChecked",
     [](RunSettings& s, DeeperLayerNodes&) { s.xa[4] = 0; }, std::nullopt},
    {"RateZero", [](RunSettings& s, DeeperLayerNodes&) { s.learnRatio = 0; }, kRateRange},
    {"RateOne", [](RunSettings& s, DeeperLayerNodes&) { s.learnRatio = 1; }, kRateRange},
    {"EveryLearningFaultIsNamed",
     [](RunSettings& s, DeeperLayerNodes&) {
       s.learnRatio = 0;
       s.wini = 1;
       s.loops = 0;
       // dataid1 of 31 lies above dataid2 of 30, so the learning range is empty.
       s.dataid1 = 31;
     },
     kRateRange +
         "学習係数を0～1の範囲に設定してください。(0,1は不可) ループ回数は1以上にしてください。"
         "学習dataid範囲が0以下です。 "},
    {"BatchSizeZeroInBatches",
     [](RunSettings& s, DeeperLayerNodes&) {
       s.inLoop = true;
       s.batch = 0;
     },
     "バッチサイズは1以上にしてください。"},
    {"BatchSizeZeroIsSetAsideWithoutBatches",
     [](RunSettings& s, DeeperLayerNodes&) { s.batch = 0; }, std::nullopt},
    {"TooManyUpdates",
     [](RunSettings& s, DeeperLayerNodes&) {
       // 200 loops × (30 / 1) gives 6000 updates, which is over the 5000 the text names.
       s.inLoop = true;
       s.batch = 1;
       s.loops = 200;
     },
     "計算係数更新回数は5000以下です, ループ回数*(学習dataid範囲/バッチサイズ)を減らして下さい。"},
    {"SoftmaxWithOneOutput", [](RunSettings& s, DeeperLayerNodes&) { s.outputAct = kSoftmax; },
     "Softmax関数の場合出力ノード数は2以上にしてください。"},
    {"SoftmaxWithTwoOutputs",
     [](RunSettings& s, DeeperLayerNodes&) {
       s.outputAct = kSoftmax;
       s.outputs = 2;
     },
     std::nullopt},
};

// `samples` is the loaded count, and `limitReached` says whether loading stopped at the engine's
// limit.
struct SamplesRow {
  const char* name;
  std::function<void(RunSettings&)> change;
  int samples;
  bool limitReached;
  std::optional<QString> refusal;
};

void inBatches(RunSettings& s, int batch, int loops) {
  s.inLoop = true;
  s.batch = batch;
  s.loops = loops;
}

// ThreeBatches: 30 / 10 gives 3 batches. RangeNotAMultipleOfTheBatch: 30 is not a multiple of 7.
// TooManyUpdates: (30 / 1) × 200 gives 6000.
const std::vector<SamplesRow> kSamples = {
    {"AllSamplesInOneBatch", [](RunSettings&) {}, 30, false, std::nullopt},
    {"NoSample", [](RunSettings&) {}, 0, false, "サンプル数が0です。"},
    {"ThreeBatches", [](RunSettings& s) { inBatches(s, 10, 100); }, 30, false, std::nullopt},
    {"RangeNotAMultipleOfTheBatch", [](RunSettings& s) { inBatches(s, 7, 10); }, 30, false,
     "データ数(学習Dataid範囲の巾)はバッチサイズの倍数としてください。"},
    {"TooManyUpdates", [](RunSettings& s) { inBatches(s, 1, 200); }, 30, false,
     "(sanple数/バッチサイズ)*ループ数が5000を超えました。"
     "バッチ数を大きするかループ数を小さくしてください."},
    {"BatchZero", [](RunSettings& s) { inBatches(s, 0, 10); }, 30, false,
     "バッチサイズは1以上にしてください。"},
    // Without batches the batch field is set aside: every loop is one update.
    {"BatchIgnoredWithoutBatches", [](RunSettings& s) { s.batch = 7; }, 30, false, std::nullopt},
    {"LoopsAboveTheLimitInOneBatch", [](RunSettings& s) { s.loops = 5001; }, 30, false,
     "loop数が5000を超えました。loop数を減らしてください."},
    {"LoopsAtTheLimitInOneBatch", [](RunSettings& s) { s.loops = 5000; }, 30, false, std::nullopt},
    {"MoreSamplesThanTheEngineTakesIsNamedLast", [](RunSettings& s) { s.loops = 5001; }, 60000,
     true, "サンプル数が60000を超えました。学習Dataid範囲を狭くしてください。"},
};

// Both tables as one: a check of the network settings or of the loaded samples, and the refusal
// it must give.
struct CheckCase {
  std::string name;
  std::function<std::optional<RunRefusal>()> check;
  std::optional<QString> refusal;  // none: the check passes
};

// Prints a parameter by its name in test output, not as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Each lambda captures its row by value, so every test builds fresh settings and does not depend
// on the other tests.
std::vector<CheckCase> checkCases() {
  std::vector<CheckCase> cases;
  for (const SettingsRow& row : kSettings)
    cases.push_back({std::string("Settings") + row.name,
                     [row] {
                       // Group 14, data IDs 1..30, 10 loops and a batch of 30, so all samples fall
                       // in one batch.
                       RunSettings s = networkSettings(14, 30, 10);
                       // Zero-initialised, so every deeper layer starts empty unless a row fills
                       // it.
                       DeeperLayerNodes deeper{};
                       row.change(s, deeper);
                       return validateRunSettings(s, deeper);
                     },
                     row.refusal});
  for (const SamplesRow& row : kSamples)
    cases.push_back({std::string("Samples") + row.name,
                     [row] {
                       RunSettings s = networkSettings(14, 30, 10);
                       row.change(s);
                       return validateSamples(s, row.samples, row.limitReached);
                     },
                     row.refusal});
  return cases;
}

class RunCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RunCheckTest, GivesTheFirstRefusalWithItsCode) {
  const CheckCase& c = GetParam();
  // Settings rows call validateRunSettings and sample rows call validateSamples; both return no
  // value when the check passes.
  const std::optional<RunRefusal> refusal = c.check();
  if (!c.refusal) {
    // The streamed text is evaluated only when the expectation fails, which is when `refusal`
    // holds a value.
    EXPECT_FALSE(refusal) << refusal->text.toStdString();
    return;
  }
  // ASSERT stops the test here, so the lines below never dereference an empty result.
  ASSERT_TRUE(refusal);
  // Every refusal in both tables carries this same code, trailing space included.
  EXPECT_EQ(refusal->code, "E603 ");
  EXPECT_EQ(refusal->text, *c.refusal);
}

// The Settings and Samples prefixes keep the two TooManyUpdates rows apart, since gtest requires
// parameter names to be distinct.
INSTANTIATE_TEST_SUITE_P(Rows, RunCheckTest, ::testing::ValuesIn(checkCases()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace talvo::test
