// The window's learning command and the update count of the batch field: checked when learning
// in batches, set aside without them, as the command line does (tests/cli).
#include <QCheckBox>
#include <QPushButton>

#include "tests/support/app_fixture.h"
#include "tests/support/learning_rows.h"

namespace talvo::test {
namespace {

class UpdateCountWindowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!db_ || HasFatalFailure()) return;
    loginThroughWindow(1, "507193");
  }
};

TEST_P(UpdateCountWindowTest, IsCheckedWhenLearningInBatchesOnly) {
  insertSamples(procf_, 1, 7, 20);
  struct Row {
    const char* name;
    bool inBatches;
    QString refusal;  // empty: learns
  };
  // Data IDs 1..20, batch 1, 300 loops: (20 - 1) / 1 x 300 = 5700 updates in batches.
  const Row rows[] = {
      {"without batches", false, ""},
      {"in batches", true,
       "計算係数更新回数は5000以下です, "
       "ループ回数*(学習dataid範囲/バッチサイズ)を減らして下さい。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dialogs_.asked.clear();
    run("delete from NNW");
    setLearningFields(7, 20, 300);
    TTalvoAI1F& w = main();
    w.cbInLoop->setChecked(row.inBatches);
    w.Nvbatch->setValue(1);
    QTest::mouseClick(w.btCalc, Qt::LeftButton);
    const int stored = scalar("select count(*) from NNW where InGroupID = 7").toInt();
    if (row.refusal.isEmpty()) {
      EXPECT_FALSE(w.runOutcome.trainingFailed);
      EXPECT_TRUE(dialogs_.asked.isEmpty());
      EXPECT_GT(stored, 0);
      continue;
    }
    EXPECT_TRUE(w.runOutcome.trainingFailed);
    ASSERT_EQ(dialogs_.asked.size(), 1);
    EXPECT_EQ(dialogs_.asked.first().text, row.refusal);
    EXPECT_EQ(stored, 0);
  }
}

TALVO_INSTANTIATE_BACKENDS(UpdateCountWindowTest);

}  // namespace
}  // namespace talvo::test
