// The training run of one group on the headless host: the checks, the passes and their error
// points, the reuse of loaded samples, the stored weights and the stored random values.
#include <QFile>
#include <ostream>
#include <tuple>

#include "store/weight_store.h"
#include "tests/runs/run_fixture.h"
#include "util/format.h"

namespace talvo::test {
namespace {

// Settings of a run on 30 samples of group 14 and the report they end in.
struct CheckRow {
  // PrintTo prints only this name, so a failing row is labelled by it rather than by its function
  // and strings.
  const char* name;
  // Applied after any before statement, to the settings built by networkSettings(14, 30, 10), so
  // each row edits only the fields its check is about.
  std::function<void(RunSettings&)> change;
  // Joined with message and compared against the whole cmderror report. The trailing space in the
  // code constants is therefore part of the match. Only rows with code E801 expect the status
  // panel to end with the learning-error text.
  QString code;
  // Can hold several check texts in a row. A run with more than one bad setting reports all of
  // them in one report rather than stopping at the first.
  QString message;
  // A statement run first: a store that is going to fail.
  const char* before = nullptr;
  // The provider's text follows the message in brackets.
  bool withCause = false;
};

// gtest finds this overload by argument-dependent lookup when it prints a CheckRow parameter.
void PrintTo(const CheckRow& row, std::ostream* os) { *os << row.name; }

// The codes end in a space because a report is the code followed directly by the message.
const QString kE603 = "E603 ";
const QString kE801 = "E801 ";
// Ends in a space so that a second check text can follow it directly, as in
// RateAndInitialWeightOutOfRange.
const QString kRateRange = "学習率を0～1の範囲に設定してください。(0,1は不可) ";
// The floating-point row appends the fault text in brackets right after this. The store row
// appends the provider's text the same way.
const QString kComputationError = "学習計算中に計算エラーが発生しました。";

// Row order does not matter: each row becomes its own parameterized case with fresh samples and
// settings.
const std::vector<CheckRow> kChecks = {
    {"ProjectZero", [](RunSettings& s) { s.project = 0; }, kE603,
     "プロジェクトを登録選択してください。"},
    {"ProjectAndCaseZero",
     [](RunSettings& s) {
       // With both zero, the report is the case message alone, not the project message followed by
       // it.
       s.project = 0;
       s.caseId = 0;
     },
     kE603, "ケースを登録選択してください。"},
    {"UnknownGroup", [](RunSettings& s) { s.group = 99; }, kE603,
     "グループIDが登録されていません。"},
    {"HiddenNodesZero", [](RunSettings& s) { s.hiddenNodes[0] = 0; }, kE603,
     "隠れ層1ノード数が0です。"},
    {"OutputsZero", [](RunSettings& s) { s.outputs = 0; }, kE603, "出力ノード数が0です。"},
    {"InputsAboveTheLimit", [](RunSettings& s) { s.inputs = 1001; }, kE603,
     "入力ノード数最大は1000です。"},
    {"NormalizationCoefficientsZero",
     [](RunSettings& s) {
       // Both coefficient messages come in one report, Z before X, with no separator between them.
       s.za[0] = 0;
       s.xa[1] = 0;
     },
     kE603, "Z1正規化係数が0です。X2正規化係数が0です。"},
    {"RateZero", [](RunSettings& s) { s.learnRatio = 0; }, kE603, kRateRange},
    {"RateOne", [](RunSettings& s) { s.learnRatio = 1; }, kE603, kRateRange},
    {"RateAndInitialWeightOutOfRange",
     [](RunSettings& s) {
       // Two range checks fail at once, so the rate text and the initial-weight text are
       // concatenated.
       s.learnRatio = 0;
       s.wini = 1;
     },
     kE603, kRateRange + "学習係数を0～1の範囲に設定してください。(0,1は不可) "},
    {"NoLoop", [](RunSettings& s) { s.loops = 0; }, kE603, "ループ回数は1以上にしてください。"},
    {"BatchSizeZero",
     [](RunSettings& s) {
       // inLoop makes the batch size count; without it a zero batch passes, as
       // ABatchSizeOfZeroIsNoObstacleWhenItIsNotUsed shows.
       s.inLoop = true;
       s.batch = 0;
     },
     kE603, "バッチサイズは1以上にしてください。"},
    {"TooManyUpdates",
     [](RunSettings& s) {
       // With 30 samples and a batch of 1, 200 loops mean 200 × (30 / 1) = 6000 updates, above the
       // limit of 5000.
       s.inLoop = true;
       s.batch = 1;
       s.loops = 200;
     },
     kE603,
     "計算係数更新回数は5000以下です, ループ回数*(学習dataid範囲/バッチサイズ)を減らして下さい。"},
    {"DataIdRangeReversed", [](RunSettings& s) { s.dataid1 = 31; }, kE603,
     "学習dataid範囲が0以下です。 "},
    {"SoftmaxWithOneOutput", [](RunSettings& s) { s.outputAct = kSoftmax; }, kE603,
     "Softmax関数の場合出力ノード数は2以上にしてください。"},
    {"NoSamplesInTheRange",
     [](RunSettings& s) {
       // The range 100..120 lies beyond the 30 samples inserted, so nothing is loaded.
       s.dataid1 = 100;
       s.dataid2 = 120;
     },
     kE603, "サンプル数が0です。"},
    {"RangeNotAMultipleOfTheBatch",
     [](RunSettings& s) {
       // 30 samples are not a multiple of 7 (30 = 4 × 7 + 2).
       s.inLoop = true;
       s.batch = 7;
     },
     kE603, "データ数(学習Dataid範囲の巾)はバッチサイズの倍数としてください。"},
    {"LoopsAboveTheLimitInOneBatch", [](RunSettings& s) { s.loops = 5001; }, kE603,
     "loop数が5000を超えました。loop数を減らしてください."},
    // A linear output above 1 leaves cross-entropy the logarithm of a negative number.
    {"FloatingPointFault",
     [](RunSettings& s) {
       // The fault text follows the computation-error message in brackets with no space before it.
       s.outputAct = kLinear;
       s.errorCalc = kCrossEntropy;
       s.wini = 0.9;
     },
     kE801, kComputationError + "(Invalid floating point operation)"},
    {"StoreFails", [](RunSettings&) {}, kE801, kComputationError, "drop table NND", true},
};

// The parameter pairs a row with a backend, so every check runs on every backend.
class TrainingCheckTest : public BasicRunTest<std::tuple<CheckRow, db::BackendKind>> {};

// cmdmode sends the report to cmderror instead of a dialog. A failed check must leave the Calc
// panel usable and NNW empty.
TEST_P(TrainingCheckTest, ReportsWithItsCodeAndStoresNothing) {
  const CheckRow& row = std::get<0>(GetParam());
  // Samples are inserted before the row's statement runs, so a dropped table only affects the
  // store at the end.
  insertSamples(dataModule_, 1, 14, 30);
  if (row.before) run(row.before);
  RunSettings s = networkSettings(14, 30, 10);
  row.change(s);
  // Set after the settings are built and before the run, so the report goes to cmderror.
  dataModule_.cmdmode = true;
  training(dataModule_, s, host_, outcome_);

  const QString report = dataModule_.cmderror;
  const QString expected = row.code + row.message;
  // The provider's wording is not fixed, so only its framing is checked. Requiring size above
  // expected + 2 means at least one character between the brackets.
  if (row.withCause) {
    EXPECT_TRUE(report.startsWith(expected + "(") && report.endsWith(")") &&
                report.size() > expected.size() + 2)
        << report.toStdString();
  } else {
    EXPECT_EQ(report, expected);
  }
  EXPECT_TRUE(dialogs_.asked.isEmpty());
  EXPECT_TRUE(outcome_.trainingFailed);
  // The Calc panel is enabled again even when the run ends in an error.
  EXPECT_FALSE(host_.leftDisabled(HostPanel::Calc));
  // Only computation failures (E801) end the status text with the learning-error mark; rejected
  // settings (E603) do not.
  EXPECT_EQ(host_.text(HostText::StatusPanel2).endsWith("学習エラー発生!!"), row.code == kE801)
      << host_.text(HostText::StatusPanel2).toStdString();
  // No row may leave weights behind, including the store failure whose NND drop comes after NNW.
  EXPECT_EQ(scalar("select count(*) from NNW").toInt(), 0);
}

TALVO_INSTANTIATE_ROWS_ON_BACKENDS(Checks, TrainingCheckTest, kChecks);

class TrainingRunTest : public RunTest {};

// settings.hiddenNodes lists three layers, so layers 4 to 10 get their node counts straight on the
// engine.
TEST_P(TrainingRunTest, TwelveHiddenLayersAreClampedToTenAndLearned) {
  insertSamples(dataModule_, 1, 14, 20);
  RunSettings s = networkSettings(14, 20, 5);
  // Nodes[i] holds the node count of hidden layer i, so indexes 4..10 give those layers two nodes
  // each.
  for (size_t i = 4; i <= 10; ++i) dataModule_.engine.Nodes[i] = 2;
  s.hiddenNodes = {3, 2, 2};
  s.hiddenLayers = 12;
  trainOneGroup(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  // The clamp is written back into the settings, into the first fields report and into the
  // engine's HLayer.
  EXPECT_EQ(s.hiddenLayers, 10);
  ASSERT_FALSE(host_.fields.empty());
  EXPECT_EQ(host_.fields.front().hiddenLayers, 10);
  EXPECT_EQ(dataModule_.engine.HLayer, 10);
  // Layer 10 has two nodes, so NNC holds two rows for it.
  EXPECT_EQ(scalar("select count(*) from NNC where HLayerID = 10").toInt(), 2);
}

// 360 samples in batches of 120 give 3 updates per loop, so 1000 loops give 3000 updates.
TEST_P(TrainingRunTest, MiniBatchesGiveThreeUpdatesPerLoopAndTheSecondRunKeepsTheSamples) {
  insertSamples(dataModule_, 1, 14, 360);
  RunSettings s = networkSettings(14, 360, 1000);
  s.inLoop = true;
  s.batch = 120;
  trainOneGroup(dataModule_, s, host_, outcome_);
  TalvoEngine& e = dataModule_.engine;
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  EXPECT_TRUE(dialogs_.asked.isEmpty());
  // 1000 loops × (360 / 120) = 3000.
  EXPECT_EQ(e.UpdateCount, 3000);
  EXPECT_EQ(host_.text(HostText::Lb1sec), "学習回数=3000");
  EXPECT_EQ(host_.text(HostText::Lbsample), "サンプル数 =  360");
  // The label is formatted from the same long double the outcome reports.
  EXPECT_EQ(host_.text(HostText::Lb0), "誤差平均=" + formatGeneral(outcome_.lastAvgError));
  EXPECT_TRUE(host_.text(HostText::Lbelapsed).startsWith("経過時間="));
  EXPECT_EQ(host_.text(HostText::Lbforecast), "----");
  EXPECT_EQ(host_.text(HostText::Lbforecasttime), "----");
  EXPECT_EQ(host_.text(HostText::StatusPanel2), "");
  EXPECT_EQ(host_.graphPages, 1);
  EXPECT_EQ(host_.charts, 1);
  EXPECT_TRUE(host_.enabled.at(HostPanel::Calc));
  // ErrHist is indexed from 1 up to UpdateCount, so index 3000 is the last update's error.
  EXPECT_GT(e.ErrHist(3000, 1), 0);
  // With inLoop the batch stays as set. Without it the run replaces the batch with the sample
  // count.
  EXPECT_EQ(s.batch, 120);
  // This marker in the shown texts means the samples were read from the database; the second run
  // must not show it.
  EXPECT_FALSE(host_.shown.filter("データ読込-").isEmpty());
  const long double firstError = outcome_.lastAvgError;
  // Read before NNO is overwritten below, so it holds the value the first run loaded.
  const double teacher5 = scalar("select Z1 from NNO where DataID = 5").toDouble();

  // The chart: the error of every update and the teacher data of the first batch.
  const ErrorChart chart = errorChart(e);
  EXPECT_EQ(chart.title, "GroupID= 14の教師データと学習誤差");
  EXPECT_EQ(chart.bottomTitle, "学習回数");
  EXPECT_TRUE(chart.leftFixed);
  EXPECT_EQ(chart.seriesTitles, (QStringList{"誤差  ", "教師データZ1  "}));
  ASSERT_EQ(chart.points.size(), 2u);
  EXPECT_EQ(chart.points[0].size(), 3000u);
  // The teacher series covers only the first batch, 120 of 360 values. Index 4 is DataID 5.
  ASSERT_EQ(chart.points[1].size(), 120u);
  EXPECT_DOUBLE_EQ(chart.points[1][4].y(), teacher5);

  // The loaded samples are kept: changed rows in the database do not reach the second run.
  run("update NNO set Z1 = 0");
  // Cleared so the filter below sees only what the second run shows.
  host_.shown.clear();
  trainOneGroup(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed);
  // The engine still holds the first load's value although every NNO row is now 0.
  EXPECT_DOUBLE_EQ(static_cast<double>(e.OutData(1, 5)), teacher5);
  // The same samples and fixed initial values must give exactly the same error.
  EXPECT_TRUE(host_.shown.filter("データ読込-").isEmpty());
  // Fixed initial values: the same run again gives the same error.
  EXPECT_EQ(outcome_.lastAvgError, firstError);
}

// The same zero batch that BatchSizeZero rejects with inLoop set passes here and becomes the
// sample count.
TEST_P(TrainingRunTest, ABatchSizeOfZeroIsNoObstacleWhenItIsNotUsed) {
  insertSamples(dataModule_, 1, 14, 30);
  RunSettings s = networkSettings(14, 30, 50);
  s.inLoop = false;
  s.batch = 0;
  trainOneGroup(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  EXPECT_EQ(s.batch, 30);
}

// Without inLoop there is one update per loop. A batch of 7 becomes 30, and a group step of 0
// becomes 1 in the settings, the fields report and the engine.
TEST_P(TrainingRunTest, OneUpdatePerLoopSetsTheBatchToTheSampleCount) {
  insertSamples(dataModule_, 1, 14, 30);
  RunSettings s = networkSettings(14, 30, 50);
  s.batch = 7;
  s.groupStep = 0;
  s.errorCalc = kCrossEntropy;
  trainOneGroup(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  EXPECT_EQ(s.batch, 30);
  EXPECT_EQ(s.groupStep, 1);
  ASSERT_FALSE(host_.fields.empty());
  EXPECT_EQ(host_.fields.back().batch, 30);
  EXPECT_EQ(host_.fields.back().groupStep, 1);
  EXPECT_EQ(dataModule_.engine.Groupidstep, 1);
  // 50 loops with one update each give 50 updates and 50 chart points.
  EXPECT_EQ(host_.text(HostText::Lb1sec), "学習回数=50");
  const ErrorChart chart = errorChart(dataModule_.engine);
  ASSERT_EQ(chart.points.size(), 2u);
  EXPECT_EQ(chart.points[0].size(), 50u);
  EXPECT_FALSE(chart.leftFixed);
}

// updateRandomValues stores a draw before training, so two runs from it give the same error and
// the same stored bias.
TEST_P(TrainingRunTest, StoredRandomValuesMakeRunsRepeatable) {
  insertSamples(dataModule_, 1, 14, 30);
  RunSettings s = networkSettings(14, 30, 40);
  s.weiRandom = kUniform;
  s.wini = 0.5;
  ASSERT_TRUE(updateRandomValues(dataModule_, s));
  // Per project: stored under group 0 whatever the group field shows.
  EXPECT_EQ(scalar("select count(*) from NNDRAN where InGroupID = 0").toInt(), 1);
  // The per-project mode stores the draw under group 0 even though the run is for group 14.
  EXPECT_EQ(scalar("select count(*) from NNDRAN where InGroupID = 14").toInt(), 0);
  trainOneGroup(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  const long double first = outcome_.lastAvgError;
  // The bias is a second check beside the error, read from what the run stored.
  const double firstBias = scalar("select D from NND where InGroupID = 14").toDouble();
  trainOneGroup(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed);
  EXPECT_EQ(outcome_.lastAvgError, first);
  EXPECT_EQ(scalar("select D from NND where InGroupID = 14").toDouble(), firstBias);
}

// No draw is stored beforehand, so the first run draws one itself, stores it, and the second run
// starts from it.
TEST_P(TrainingRunTest, RandomValuesNeverStoredAreDrawnAndKept) {
  insertSamples(dataModule_, 1, 14, 30);
  RunSettings s = networkSettings(14, 30, 40);
  s.weiRandom = kUniform;
  trainOneGroup(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  // Stored under group 0 (per project), and the hidden nodes did not start alike.
  EXPECT_EQ(scalar("select count(*) from NNDRAN where InGroupID = 0").toInt(), 1);
  const auto w = rows(
      "select W1 from NNW where InGroupID = 14 and HLayerID = 1 and InRange = 0 "
      "order by NodeID");
  ASSERT_GE(w.size(), 2u);
  // W1 of the first two nodes of hidden layer 1 must differ, which they would not if every node
  // started from the same value.
  EXPECT_NE(w[0][0].toDouble(), w[1][0].toDouble());
  // The next run starts from the values kept.
  const long double first = outcome_.lastAvgError;
  trainOneGroup(dataModule_, s, host_, outcome_);
  // Equal errors show the second run started from the values the first one kept.
  EXPECT_EQ(outcome_.lastAvgError, first);
}

// With projGrp set, the draw goes under the group; no samples are needed to store it.
TEST_P(TrainingRunTest, RandomValuesPerGroupAreStoredUnderTheGroupAndAFailedStoreSaysSo) {
  RunSettings s = networkSettings(14, 30, 40);
  s.projGrp = 1;
  s.weiRandom = kNormal;
  ASSERT_TRUE(updateRandomValues(dataModule_, s));
  EXPECT_EQ(scalar("select count(*) from NNDRAN where InGroupID = 14").toInt(), 1);
  EXPECT_EQ(scalar("select count(*) from NNDRAN where InGroupID = 0").toInt(), 0);
  // Without NNWRAN the store fails, and updateRandomValues reports it by returning false.
  run("drop table NNWRAN");
  EXPECT_FALSE(updateRandomValues(dataModule_, s));
}

// The closed connection is reopened before the settings are checked. The rate of 0 then stops the
// run with a single error dialog, so the test sees the reconnection alone.
TEST_P(TrainingRunTest, ALostConnectionIsReopenedAndLogged) {
  insertSamples(dataModule_, 1, 14, 10);
  RunSettings s = networkSettings(14, 10, 5);
  s.learnRatio = 0;
  dataModule_.connection.close();
  training(dataModule_, s, host_, outcome_);
  EXPECT_TRUE(dataModule_.connection.isOpen());
  EXPECT_EQ(host_.text(HostText::Lb1sec), "DB接続断");
  ASSERT_EQ(dialogs_.asked.size(), 1);
  EXPECT_EQ(lastMessage(), kRateRange);
  EXPECT_EQ(dialogs_.asked.last().kind, MessageKind::Error);
  EXPECT_EQ(dialogs_.asked.last().buttons, MessageButtons::Ok);
  QFile log(dataModule_.logFilePath());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromLocal8Bit(log.readAll());
  // Log lines end in CRLF. The connectlog copy keeps the last message without it.
  EXPECT_TRUE(text.contains(" DataBase is disconnected at training.\r\n"));
  EXPECT_TRUE(text.contains(" DataBase is connected at training.\r\n"));
  EXPECT_TRUE(dataModule_.connectlog.endsWith(" DataBase is connected at training."));
}

// The engine's forecast of sample 7 is taken, its weights are zeroed, then reloaded from the
// store. Getting the forecast back within 1e-12 shows the stored weights match the engine's.
TEST_P(TrainingRunTest, StoredWeightsReproduceTheForecastOfTheEngine) {
  insertSamples(dataModule_, 1, 14, 40);
  RunSettings s = networkSettings(14, 40, 200);
  trainOneGroup(dataModule_, s, host_, outcome_);
  ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
  TalvoEngine& e = dataModule_.engine;
  // Copies the two inputs of a sample into X, runs the forward pass and returns the first output.
  auto forecast = [&e](int sample) {
    for (int k = 1; k <= 2; ++k) e.X(k) = e.InData(k, sample);
    e.forecastPass();
    return e.Y(1);
  };
  const TalvoEngine::Real before = forecast(7);
  // Zeroes every weight of the three hidden nodes and then the output bias.
  for (int i = 1; i <= 3; ++i) {
    e.C(1, i) = 0;
    e.V(i, 1) = 0;
    for (int k = 1; k <= 2; ++k) e.W(1, k, i) = 0;
  }
  e.D(1) = 0;
  // Makes sure zeroing changed the forecast, so the final match can only come from the reload.
  ASSERT_NE(forecast(7), before);
  // Reads the stored weights of project 1, case 1, group 14 back into the engine.
  weightread(dataModule_, 1, 1, 14);
  EXPECT_NEAR(static_cast<double>(forecast(7)), static_cast<double>(before), 1e-12);
}

// Says stop between loops from its `asks`-th question on: one question before the first loop,
// one after each loop but the last.
class StoppingHost : public RecordingRunHost {
 public:
  // asks counts the questions answered "go on" before the first "stop".
  explicit StoppingHost(int asks) : asks_(asks) {}
  // Compares the count before incrementing it. With asks = 3, the questions before loop 1 and
  // after loops 1 and 2 get false, and the one after loop 3 gets true, so 3 loops are done.
  bool stopPassesRequested() override { return asked_++ >= asks_; }
  // frames counts progress reports that carry a frame; points sums the error values reported.
  void learningProgress(const LearningProgress& p) override {
    if (p.frame) ++frames;
    points += p.errors.size();
  }
  int frames = 0;
  size_t points = 0;

 private:
  int asks_;
  int asked_ = 0;
};

// Each case first stores weights learned at rate 0.3, then learns at 0.1 with the stopping host
// and checks what was kept.
TEST_P(TrainingRunTest, AStopBetweenLoopsStoresWhatTheLoopsDoneLearnedAndSaysSo) {
  const struct {
    const char* name;
    int asks;
    bool inLoop;
    int loops;   // done
    int points;  // on the error chart
  } cases[] = {
      {"before_the_first_loop", 0, false, 0, 0},
      {"after_three_loops", 3, false, 3, 3},
      {"mini_batches_after_two_loops", 2, true, 2, 6},
      {"never", 100, false, 20, 20},
  };
  // Twelve samples of group 4, shared by all cases, since each case only changes settings.
  insertSamples(dataModule_, 1, 4, 12);
  auto storedD = [this] {
    return scalar("select D from NND where ProjectID = 1 and CaseID = 1 and InGroupID = 4")
        .toDouble();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings s = networkSettings(4, 12, 20);
    s.inLoop = c.inLoop;
    // A batch of 4 with inLoop gives 3 updates per loop, so two loops put 6 points on the chart. A
    // batch of 12 gives one update per loop.
    s.batch = c.inLoop ? 4 : 12;
    // Weights learned before, with another rate.
    s.learnRatio = 0.3;
    training(dataModule_, s, host_, outcome_);
    ASSERT_FALSE(outcome_.trainingFailed) << lastMessage().toStdString();
    const double before = storedD();

    // A different rate makes newly stored weights differ from the ones stored before.
    s.learnRatio = 0.1;
    StoppingHost host(c.asks);
    RunOutcome outcome;
    training(dataModule_, s, host, outcome);
    EXPECT_TRUE(dialogs_.asked.isEmpty()) << lastMessage().toStdString();
    EXPECT_EQ(outcome.loopsDone, c.loops);
    EXPECT_EQ(outcome.stopped, c.loops < 20);
    // A stop before the first loop learns nothing: the run counts as failed, the earlier bias
    // stays and no chart is drawn.
    if (c.loops == 0) {
      EXPECT_TRUE(outcome.trainingFailed);
      EXPECT_EQ(storedD(), before);
      EXPECT_EQ(host.text(HostText::StatusPanel1),
                "停止: 学習前に停止、学習係数は変更していません");
      EXPECT_EQ(host.text(HostText::StatusPanel2), "設定値検査-学習係数読込-学習計算処理-停止");
      EXPECT_EQ(host.charts, 0);
      continue;
    }
    EXPECT_FALSE(outcome.trainingFailed);
    // The stored bias changed and equals the engine's, so what the finished loops learned was
    // saved.
    EXPECT_NE(storedD(), before);
    EXPECT_NEAR(storedD(), static_cast<double>(dataModule_.engine.D(1)), 1e-12);
    EXPECT_EQ(host.text(HostText::StatusPanel1),
              c.loops < 20
                  ? "停止: " + QString::number(c.loops) + "/20ループまでの学習係数を保存しました"
                  : QString());
    EXPECT_EQ(host.charts, 1);
    EXPECT_EQ(host.frames, 1);
    // Progress reports may carry fewer points than the chart, never more.
    EXPECT_LE(host.points, static_cast<size_t>(c.points));
    // Limited to the loops done, the chart has exactly one point per update made.
    EXPECT_EQ(errorChart(dataModule_.engine, outcome.loopsDone).points[0].size(),
              static_cast<size_t>(c.points));
  }
}

TALVO_INSTANTIATE_BACKENDS(TrainingRunTest);

}  // namespace
}  // namespace talvo::test
