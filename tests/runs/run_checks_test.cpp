// The checks a training run makes of its settings and of its loaded samples, without a
// database: the first refusal of a group of checks names every fault of that group.
#include <optional>
#include <ostream>

#include "runs/training_run.h"
#include "tests/runs/run_fixture.h"

namespace talvo::test {
namespace {

const QString kRateRange = "学習率を0～1の範囲に設定してください。(0,1は不可) ";

DeeperLayerNodes deeperOf(int nodes) {
  DeeperLayerNodes d;
  d.fill(nodes);
  return d;
}

struct SettingsRow {
  const char* name;
  std::function<void(RunSettings&, DeeperLayerNodes&)> change;
  std::optional<QString> refusal;  // none: the settings pass
};

void PrintTo(const SettingsRow& row, std::ostream* os) { *os << row.name; }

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
       s.hiddenLayers = 2;
       s.outputs = 0;
     },
     "隠れ層2ノード数が0です。出力ノード数が0です。"},
    // Layers 4..10 come from the engine, and only those in use count.
    {"AnEmptyDeeperLayerInUse",
     [](RunSettings& s, DeeperLayerNodes& d) {
       s.hiddenLayers = 5;
       s.hiddenNodes = {3, 3, 3};
       d = deeperOf(2);
       d[1] = 0;
     },
     "隠れ層5ノード数が0です。"},
    {"AnEmptyDeeperLayerNotInUse",
     [](RunSettings& s, DeeperLayerNodes& d) {
       s.hiddenLayers = 4;
       s.hiddenNodes = {3, 3, 3};
       d = deeperOf(0);
       d[0] = 2;
     },
     std::nullopt},
    {"TwelveLayersAreCheckedAsTen",
     [](RunSettings& s, DeeperLayerNodes& d) {
       s.hiddenLayers = 12;
       s.hiddenNodes = {3, 3, 3};
       d = deeperOf(2);
       d[6] = 1001;
     },
     "隠れ層10ノード数最大は1000です。"},
    {"AnEmptyNetworkIsNamedBeforeOneTooLarge",
     [](RunSettings& s, DeeperLayerNodes&) {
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

class RunSettingsCheckTest : public ::testing::TestWithParam<SettingsRow> {};

TEST_P(RunSettingsCheckTest, GivesTheFirstRefusalWithItsCode) {
  const SettingsRow& row = GetParam();
  RunSettings s = networkSettings(14, 30, 10);
  DeeperLayerNodes deeper{};
  row.change(s, deeper);
  const std::optional<RunRefusal> refusal = validateRunSettings(s, deeper);
  if (!row.refusal) {
    EXPECT_FALSE(refusal) << refusal->text.toStdString();
    return;
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, "E603 ");
  EXPECT_EQ(refusal->text, *row.refusal);
}

INSTANTIATE_TEST_SUITE_P(Rows, RunSettingsCheckTest, ::testing::ValuesIn(kSettings),
                         [](const auto& row) { return std::string(row.param.name); });

struct SamplesRow {
  const char* name;
  std::function<void(RunSettings&)> change;
  int samples;
  bool limitReached;
  std::optional<QString> refusal;
};

void PrintTo(const SamplesRow& row, std::ostream* os) { *os << row.name; }

void inBatches(RunSettings& s, int batch, int loops) {
  s.inLoop = true;
  s.batch = batch;
  s.loops = loops;
}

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

class RunSamplesCheckTest : public ::testing::TestWithParam<SamplesRow> {};

TEST_P(RunSamplesCheckTest, GivesTheRefusalWithItsCode) {
  const SamplesRow& row = GetParam();
  RunSettings s = networkSettings(14, 30, 10);
  row.change(s);
  const std::optional<RunRefusal> refusal = validateSamples(s, row.samples, row.limitReached);
  if (!row.refusal) {
    EXPECT_FALSE(refusal) << refusal->text.toStdString();
    return;
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, "E603 ");
  EXPECT_EQ(refusal->text, *row.refusal);
}

INSTANTIATE_TEST_SUITE_P(Rows, RunSamplesCheckTest, ::testing::ValuesIn(kSamples),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace talvo::test
