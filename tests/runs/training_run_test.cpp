// The training run through the main window: the checks, the passes and their error points,
// the reuse of loaded samples, and the stored weights.
#include <QFile>
#include <QTabWidget>

#include "core/util/format.h"
#include "store/weight_store.h"
#include "tests/runs/run_fixture.h"
#include "ui/main/talvo_chart.h"

namespace talvo::test {
namespace {

class TrainingRunTest : public RunTest {};

struct CheckCase {
  const char* name;
  std::function<void(TTalvoAI1F&)> change;
  QString message;
};

TEST_P(TrainingRunTest, ChecksRejectTheRunWithTheirMessageAndStoreNothing) {
  insertSamples(1, 14, 365);
  const std::vector<CheckCase> cases = {
      {"project and case 0",
       [](TTalvoAI1F& w) {
         w.nvproject->setValue(0);
         w.nvcase->setValue(0);
       },
       "ケースを登録選択してください。"},
      {"unknown group", [](TTalvoAI1F& w) { w.nVhour->setValue(99); },
       "グループIDが登録されていません。"},
      {"softmax with one output", [](TTalvoAI1F& w) { w.cbactfunco->setCurrentIndex(3); },
       "Softmax関数の場合出力ノード数は2以上にしてください。"},
      {"rate 0", [](TTalvoAI1F& w) { w.nveata->setValue(0); },
       "学習率を0～1の範囲に設定してください。(0,1は不可) "},
      {"rate 1", [](TTalvoAI1F& w) { w.nveata->setValue(1); },
       "学習率を0～1の範囲に設定してください。(0,1は不可) "},
      {"batch size 0",
       [](TTalvoAI1F& w) {
         w.cbInLoop->setChecked(true);
         w.Nvbatch->setValue(0);
       },
       "バッチサイズは1以上にしてください。"},
      {"range not a multiple of the batch",
       [](TTalvoAI1F& w) {
         w.cbInLoop->setChecked(true);
         w.Nvbatch->setValue(100);
       },
       "データ数(学習Dataid範囲の巾)はバッチサイズの倍数としてください。"},
      {"no loop", [](TTalvoAI1F& w) { w.nvclp->setValue(0); }, "ループ回数は1以上にしてください。"},
      {"hidden nodes 0", [](TTalvoAI1F& w) { w.nvL[0]->setValue(0); }, "隠れ層1ノード数が0です。"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    setFields(14, 365, 10);
    c.change(main());
    dialogs_.asked.clear();
    main().runOutcome.trainingFailed = false;
    clickCalc();
    ASSERT_EQ(dialogs_.asked.size(), 1);
    EXPECT_EQ(lastMessage(), c.message);
    EXPECT_EQ(dialogs_.asked.last().kind, MessageKind::Error);
    EXPECT_TRUE(main().runOutcome.trainingFailed);
    EXPECT_TRUE(main().btCalc->isEnabled());
  }
  EXPECT_EQ(scalar("select count(*) from NND").toInt(), 0);
}

TEST_P(TrainingRunTest, CommandLineModeLeavesTheCodedMessage) {
  insertSamples(1, 14, 10);
  setFields(14, 10, 5);
  main().nveata->setValue(1);
  procf_.cmdmode = true;
  main().training();
  procf_.cmdmode = false;
  EXPECT_EQ(procf_.cmderror, "E603 学習率を0～1の範囲に設定してください。(0,1は不可) ");
  EXPECT_TRUE(dialogs_.asked.isEmpty());
}

TEST_P(TrainingRunTest, TwelveHiddenLayersAreClampedToTenAndLearned) {
  insertSamples(1, 14, 20);
  setFields(14, 20, 5);
  for (size_t i = 4; i <= 10; ++i) procf_.engine.Nodes[i] = 2;
  main().nvL[1]->setValue(2);
  main().nvL[2]->setValue(2);
  main().nvHlayer->setValue(12);
  clickCalc();
  EXPECT_EQ(main().nvHlayer->value(), 10);
  EXPECT_EQ(procf_.engine.HLayer, 10);
  EXPECT_FALSE(main().runOutcome.trainingFailed) << lastMessage().toStdString();
  EXPECT_EQ(scalar("select count(*) from NNC where HLayerID = 10").toInt(), 2);
}

TEST_P(TrainingRunTest, MiniBatchesGiveThreeUpdatesPerLoopAndTheSecondRunKeepsTheSamples) {
  insertSamples(1, 14, 360);
  setFields(14, 360, 1000);
  main().cbInLoop->setChecked(true);
  main().Nvbatch->setValue(120);
  clickCalc();
  TTalvoAI1F& w = main();
  TalvoEngine& e = procf_.engine;
  ASSERT_FALSE(w.runOutcome.trainingFailed) << lastMessage().toStdString();
  EXPECT_TRUE(dialogs_.asked.isEmpty());
  EXPECT_EQ(e.UpdateCount, 3000);
  EXPECT_EQ(w.lb1sec->text(), "学習回数=3000");
  EXPECT_EQ(w.lbsample->text(), "サンプル数 =  360");
  EXPECT_TRUE(w.lb0->text().startsWith("誤差平均="));
  EXPECT_TRUE(w.lbelapsed->text().startsWith("経過時間="));
  EXPECT_EQ(w.lbforecast->text(), "----");
  EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet1);
  EXPECT_EQ(w.statusText(2), "");
  EXPECT_GT(e.ErrHist(3000, 1), 0);
  EXPECT_EQ(w.Nvbatch->value(), 120);
  const long double firstError = w.runOutcome.lastAvgError;
  const double teacher5 = scalar("select Z1 from NNO where DataID = 5").toDouble();
  EXPECT_EQ(w.lb0->text(), "誤差平均=" + formatGeneral(firstError));

  // Chart: the error of every update and the teacher data of the first batch.
  ASSERT_EQ(w.Chart1->seriesCount(), 2);
  EXPECT_EQ(w.Chart1->pointCount(0), 3000);
  EXPECT_EQ(w.Chart1->pointCount(1), 120);
  EXPECT_DOUBLE_EQ(w.Chart1->point(1, 4).y(), teacher5);
  EXPECT_EQ(w.Chart1->titleLines(), QStringList{"GroupID= 14の教師データと学習誤差"});
  EXPECT_FALSE(w.Chart1->leftAxisAutomatic());

  // The loaded samples are kept: changed rows in the database do not reach the second run.
  run("update NNO set Z1 = 0");
  clickCalc();
  ASSERT_FALSE(w.runOutcome.trainingFailed);
  EXPECT_DOUBLE_EQ(static_cast<double>(e.OutData(1, 5)), teacher5);
  // Fixed initial values: the same run again gives the same error.
  EXPECT_EQ(w.runOutcome.lastAvgError, firstError);
}

TEST_P(TrainingRunTest, OneUpdatePerLoopSetsTheBatchToTheSampleCount) {
  insertSamples(1, 14, 30);
  setFields(14, 30, 50);
  main().Nvbatch->setValue(7);
  main().NvGstep->setValue(0);
  main().cberrorcalc->setCurrentIndex(kCrossEntropy);
  clickCalc();
  ASSERT_FALSE(main().runOutcome.trainingFailed) << lastMessage().toStdString();
  EXPECT_EQ(main().Nvbatch->value(), 30);
  EXPECT_FALSE(main().Nvbatch->isEnabled());
  EXPECT_EQ(main().Chart1->pointCount(0), 50);
  EXPECT_EQ(main().lb1sec->text(), "学習回数=50");
  EXPECT_EQ(main().NvGstep->value(), 1);
  EXPECT_TRUE(main().Chart1->leftAxisAutomatic());
}

TEST_P(TrainingRunTest, StoredRandomValuesMakeRunsRepeatable) {
  insertSamples(1, 14, 30);
  setFields(14, 30, 40);
  TTalvoAI1F& w = main();
  w.cbrandom1->setCurrentIndex(1);
  w.cbrandom1Change();
  dialogs_.answers = {MessageAnswer::Yes};
  QTest::mouseClick(w.btrandom, Qt::LeftButton);
  // Per project: stored under group 0 whatever the group field shows.
  EXPECT_EQ(scalar("select count(*) from NNDRAN where InGroupID = 0").toInt(), 1);
  EXPECT_EQ(scalar("select count(*) from NNDRAN where InGroupID = 14").toInt(), 0);
  clickCalc();
  ASSERT_FALSE(w.runOutcome.trainingFailed) << lastMessage().toStdString();
  const long double first = w.runOutcome.lastAvgError;
  const double firstBias = scalar("select D from NND where InGroupID = 14").toDouble();
  clickCalc();
  ASSERT_FALSE(w.runOutcome.trainingFailed);
  EXPECT_EQ(w.runOutcome.lastAvgError, first);
  EXPECT_EQ(scalar("select D from NND where InGroupID = 14").toDouble(), firstBias);
}

TEST_P(TrainingRunTest, ALostConnectionIsReopenedAndLogged) {
  insertSamples(1, 14, 10);
  setFields(14, 10, 5);
  main().nveata->setValue(0);
  procf_.zrkdb.close();
  clickCalc();
  EXPECT_TRUE(procf_.zrkdb.isOpen());
  EXPECT_EQ(main().lb1sec->text(), "DB接続断");
  EXPECT_EQ(lastMessage(), "学習率を0～1の範囲に設定してください。(0,1は不可) ");
  QFile log(procf_.logFilePath());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromLocal8Bit(log.readAll());
  EXPECT_TRUE(text.contains(" DataBase is disconnected at training.\r\n"));
  EXPECT_TRUE(text.contains(" DataBase is connected at training.\r\n"));
  EXPECT_TRUE(procf_.connectlog.endsWith(" DataBase is connected at training."));
}

TEST_P(TrainingRunTest, StoredWeightsReproduceTheForecastOfTheEngine) {
  insertSamples(1, 14, 40);
  setFields(14, 40, 200);
  clickCalc();
  ASSERT_FALSE(main().runOutcome.trainingFailed) << lastMessage().toStdString();
  TalvoEngine& e = procf_.engine;
  auto forecast = [&e](int sample) {
    for (int k = 1; k <= 2; ++k) e.X(k) = e.InData(k, sample);
    e.talvoproc("FORECAST", 0);
    return e.Y(1);
  };
  const TalvoEngine::Real before = forecast(7);
  for (int i = 1; i <= 3; ++i) {
    e.C(1, i) = 0;
    e.V(i, 1) = 0;
    for (int k = 1; k <= 2; ++k) e.W(1, k, i) = 0;
  }
  e.D(1) = 0;
  ASSERT_NE(forecast(7), before);
  weightread(procf_, 1, 1, 14);
  EXPECT_NEAR(static_cast<double>(forecast(7)), static_cast<double>(before), 1e-12);
}

TEST_P(TrainingRunTest, AFailingStoreIsReportedAsE801) {
  insertSamples(1, 14, 10);
  setFields(14, 10, 5);
  run("drop table NND");
  procf_.cmdmode = true;
  main().training();
  procf_.cmdmode = false;
  EXPECT_TRUE(main().runOutcome.trainingFailed);
  EXPECT_TRUE(procf_.cmderror.startsWith("E801 学習計算中に計算エラーが発生しました。("))
      << procf_.cmderror.toStdString();
  EXPECT_TRUE(main().statusText(2).endsWith("学習エラー発生!!"));
  EXPECT_TRUE(main().btCalc->isEnabled());
}

TEST_P(TrainingRunTest, AFloatingPointFaultInThePassesIsReportedAndNothingIsStored) {
  insertSamples(1, 14, 10);
  setFields(14, 10, 5);
  // A linear output above 1 leaves cross-entropy the logarithm of a negative number.
  main().cbactfunco->setCurrentIndex(kLinear);
  main().cberrorcalc->setCurrentIndex(kCrossEntropy);
  main().nveini->setValue(0.9);
  clickCalc();
  EXPECT_TRUE(main().runOutcome.trainingFailed);
  ASSERT_EQ(dialogs_.asked.size(), 1);
  EXPECT_TRUE(lastMessage().startsWith("学習計算中に計算エラーが発生しました。("))
      << lastMessage().toStdString();
  EXPECT_EQ(scalar("select count(*) from NND").toInt(), 0);
  EXPECT_TRUE(main().btCalc->isEnabled());
}

TALVO_INSTANTIATE_BACKENDS(TrainingRunTest);

}  // namespace
}  // namespace talvo::test
