// The main window against another user's learning run of the same case: refused at once with a
// message naming who learns it and since when, nothing stored, and the command free again once
// the other run ended.
#include <QPushButton>

#include "locks/work_lock.h"
#include "tests/support/app_fixture.h"
#include "tests/support/learning_rows.h"

namespace talvo::test {
namespace {

class RunLockWindowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!db_ || HasFatalFailure()) return;
    loginThroughWindow(1, "507193");
    testsupport::connectDataModule(other_, *db_);
    other_.login = {2, QStringLiteral("Suzuki"), 2};
  }
  void TearDown() override {
    other_.connection.close();
    AppTest::TearDown();
  }

  DataModule other_;  // the other user's program on the same database
};

TEST_P(RunLockWindowTest, LearningACaseAnotherUserLearnsIsRefusedNamingThem) {
  for (int g = 1; g <= 2; ++g) insertSamples(dataModule_, 1, g, 6);
  setLearningFields(1, 6, 5);
  MainWindow& w = main();
  const int storedLoops =
      static_cast<int>(number("select LearnLoop from Proj where ProjectID = 1 and CaseID = 1"));

  for (QPushButton* button : {w.bt24h, w.btCalc}) {
    SCOPED_TRACE(button->objectName().toStdString());
    dialogs_.asked.clear();
    auto other = std::make_unique<WorkLock>(other_, WorkKind::Learning, 1, 1, LockMode::Exclusive,
                                            QStringLiteral("学習"));
    ASSERT_TRUE(other->held());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(dialogs_.asked.size(), 1);
    const QString text = dialogs_.asked[0].text;
    EXPECT_TRUE(text.startsWith("ケース 1/1 は 2 (Suzuki, ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("から学習中です。終わってから実行してください。"))
        << text.toStdString();
    EXPECT_EQ(w.statusText(1), text);
    EXPECT_EQ(scalar("select count(*) from NNW").toInt(), 0);
    EXPECT_EQ(number("select LearnLoop from Proj where ProjectID = 1 and CaseID = 1"), storedLoops);
    EXPECT_TRUE(button->isEnabled());

    // Once the other run ended, the same click learns.
    other.reset();
    dialogs_.asked.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(w.runOutcome.trainingFailed);
    EXPECT_GT(scalar("select count(*) from NNW").toInt(), 0);
    EXPECT_EQ(number("select LearnLoop from Proj where ProjectID = 1 and CaseID = 1"), 5);
    EXPECT_EQ(scalar("select count(*) from NNLOCK").toInt(), 0);
    run("delete from NNW");
    run("update Proj set LearnLoop = " + QString::number(storedLoops) +
        " where ProjectID = 1 and CaseID = 1");
  }
}

// A save or a deletion under another user's run would leave weights learned with settings the
// case no longer holds: both are refused naming the learner, and work once the run ended.
TEST_P(RunLockWindowTest, SavingOrDeletingACaseAnotherUserLearnsIsRefused) {
  for (int g = 1; g <= 2; ++g) insertSamples(dataModule_, 1, g, 6);
  setLearningFields(1, 6, 5);
  MainWindow& w = main();
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  setLearningFields(1, 6, 7);
  const QString storedRow = "select LearnLoop from Proj where ProjectID = 1 and CaseID = 1";
  ASSERT_EQ(number(storedRow), 5);

  auto other = std::make_unique<WorkLock>(other_, WorkKind::Learning, 1, 1, LockMode::Exclusive,
                                          QStringLiteral("学習"));
  ASSERT_TRUE(other->held());
  for (QWidget* button : {static_cast<QWidget*>(w.btsave), static_cast<QWidget*>(w.btdel)}) {
    SCOPED_TRACE(button->objectName().toStdString());
    dialogs_.asked.clear();
    dialogs_.answers = {MessageAnswer::Yes, MessageAnswer::Ok};  // were the deletion asked
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(dialogs_.asked.size(), 1);
    EXPECT_TRUE(dialogs_.asked[0].text.startsWith("ケース 1/1 は 2 (Suzuki, "))
        << dialogs_.asked[0].text.toStdString();
    EXPECT_EQ(number(storedRow), 5);
  }
  other.reset();
  dialogs_.asked.clear();
  dialogs_.answers.clear();
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  EXPECT_EQ(number(storedRow), 7);
  EXPECT_EQ(scalar("select count(*) from NNLOCK").toInt(), 0);
}

TALVO_INSTANTIATE_BACKENDS(RunLockWindowTest);

}  // namespace
}  // namespace talvo::test
