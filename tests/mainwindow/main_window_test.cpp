// The main window driven offscreen on a real database: start-up values, reading, saving and
// deleting cases, enabling by rights, the chart switches and the keyboard.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "base/command_host.h"
#include "tests/support/app_fixture.h"
#include "ui/controls/caption_button.h"
#include "ui/controls/talvo_chart.h"

namespace talvo::test {
namespace {

// Each test writes rows straight into the database with SQL, drives the window, and then checks
// both the widgets and the stored rows, so the window's view and the table are held to the same
// case.
class MainWindowTest : public AppTest {
 protected:
  // A case row as saved before the upgrade: the columns added since are NULL.
  void insertOldCase(int project, int caseId, const QString& extra = QString(),
                     const QString& values = QString()) {
    // QString::arg fills the lowest placeholder first, so extra names columns after RegiOpe and
    // values supplies their matching values after the trailing 1. With both left empty the row
    // ends at RegiOpe = 1. The fixed values (3 inputs, 5 and 4 hidden nodes, 300 loops, InLoop 1,
    // Dataiddate 2020/01/01) are what the read tests expect to see.
    run(QString("insert into Proj (ProjectID,ProjectName,CaseID,CaseName,InputNode,HLayer,H1node,"
                "H2node,H3Node,H1func,H2func,H3func,OutputNode,ofunc,Wini,LearnRatio,LearnLoop,"
                "Errorcalc,InLoop,Batchsize,Dataiddate,Groupidstep,Updatedate,Regidate,UpdateOpe,"
                "RegiOpe%1) values (%2,'p%2',%3,'c%3',3,2,5,4,0,1,0,0,1,0,0.25,0.01,300,0,1,64,"
                "'2020/01/01 00:00:00',1,'2024/05/06 07:08:09','2024/05/06 07:08:09',1,1%4)")
            .arg(extra)
            .arg(project)
            .arg(caseId)
            .arg(values));
  }
  // One NNI row for each DataID from first to last, inclusive. For example, (1, 2, 3, 40) writes
  // 38 rows, DataIDs 3 to 40, and the case reader turns these into the learning range 3..40.
  void insertLearningRows(int project, int group, int first, int last) {
    for (int d = first; d <= last; ++d)
      run(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (%1,%2,%3,0,1)")
              .arg(project)
              .arg(group)
              .arg(d));
  }
  // Sets both numbers and then calls readproj directly, so the case is read without going through
  // any field's exit handler or keyboard focus.
  void openCase(int project, int caseId) {
    main().nvproject->setValue(project);
    main().nvcase->setValue(caseId);
    main().readproj();
  }
  // Counts rows over every project and case, so a refused save or delete shows up as an unchanged
  // total.
  int projRows() { return static_cast<int>(number("select count(*) from Proj")); }
};

TEST_P(MainWindowTest, StartWithoutCaseRowShowsNotFoundValuesAndOnlyLoginWorks) {
  MainWindow& w = main();
  EXPECT_EQ(w.windowTitle(), "Talvo AI tool  Ver. 1.0.0.0");
  // The words are hints of empty fields, never text of their own.
  EXPECT_EQ(w.EdProject->text(), "");
  EXPECT_EQ(w.EdProject->placeholderText(), "プロジェクト名");
  EXPECT_EQ(w.Edcase->text(), "");
  EXPECT_EQ(w.Edcase->placeholderText(), "ケース名");
  // With no case row, the number fields hold the window's built-in defaults and not values read
  // from the database.
  EXPECT_EQ(w.nvnmax->value(), 2);
  EXPECT_EQ(w.nvHlayer->value(), 1);
  EXPECT_EQ(w.nvL[0]->value(), 2);
  EXPECT_EQ(w.nvL[1]->value(), 0);
  EXPECT_EQ(w.nvL[2]->value(), 0);
  EXPECT_EQ(w.nvZnode->value(), 1);
  EXPECT_EQ(w.nveata->value(), 0.001);
  EXPECT_EQ(w.nveini->value(), 0.5);
  EXPECT_EQ(w.nvclp->value(), 1000);
  EXPECT_EQ(w.nveata->text(), "0.001");
  EXPECT_EQ(w.lbDataid1->text(), "000000");
  EXPECT_EQ(w.lbupdoperator->text(), "LOGIN:");
  EXPECT_EQ(w.btLogin->text(), "ログイン");
  // A new case's defaults beyond those named above: the window's design values.
  EXPECT_EQ(w.nVhour->value(), 14);
  EXPECT_EQ(w.Nvbatch->text(), "512");
  EXPECT_EQ(w.forecastdays->currentText(), "1周期");
  EXPECT_TRUE(w.cbvisible->isChecked());

  EXPECT_TRUE(w.btLogin->isEnabled());
  EXPECT_TRUE(w.nvproject->isEnabled());
  EXPECT_TRUE(w.EdProject->isEnabled());
  // The braced list needs a single element type, so each pointer is cast to QWidget*.
  for (QWidget* off : {static_cast<QWidget*>(w.btOpe), static_cast<QWidget*>(w.btdel),
                       static_cast<QWidget*>(w.btsave), static_cast<QWidget*>(w.btcase),
                       static_cast<QWidget*>(w.btif), static_cast<QWidget*>(w.btCalc),
                       static_cast<QWidget*>(w.nveata), static_cast<QWidget*>(w.btforecast)}) {
    // Puts the widget's object name in any failure message from the loop body.
    SCOPED_TRACE(off->objectName().toStdString());
    EXPECT_FALSE(off->isEnabled());
  }
}

TEST_P(MainWindowTest, RowWithNullUpgradeColumnsTakesTheLearningRange) {
  insertOldCase(1, 1);
  insertLearningRows(1, 2, 3, 40);
  // Starts with values no read would produce, so the checks on imageX, imageY and imageRGB prove
  // the callback really replaced them.
  ViewerFields viewer{0, 0, "x"};
  main().setViewerFields = [&viewer](const ViewerFields& v) { viewer = v; };
  openCase(1, 1);
  MainWindow& w = main();
  EXPECT_EQ(w.EdProject->text(), "p1");
  EXPECT_EQ(w.nvnmax->value(), 3);
  EXPECT_EQ(w.nvL[0]->value(), 5);
  EXPECT_EQ(w.cbactfunc[0]->currentText(), "ReLU");
  EXPECT_TRUE(w.cbInLoop->isChecked());
  // isEnabledTo ignores the disabled state of ancestors before login and checks only that the
  // batch field is enabled inside Panel3, as InLoop = 1 should leave it.
  EXPECT_TRUE(w.Nvbatch->isEnabledTo(w.Panel3));
  EXPECT_TRUE(w.lbupddate->text().startsWith("2024/05/06 07:08:09 管理者"));
  // The start and end of the range come from the smallest and largest NNI DataID of group 2, 3 and
  // 40, and not from any Proj column.
  EXPECT_EQ(w.NvDataid1->value(), 3);
  EXPECT_EQ(w.NvDataid2->value(), 40);
  EXPECT_EQ(w.nvdataidpre->value(), 40);
  EXPECT_EQ(w.lbDataid1->text(), "000003");
  EXPECT_EQ(w.lbdataid2->text(), "000040");
  EXPECT_EQ(w.lbdataidstart->text(), "Dataid(3)=");
  EXPECT_EQ(w.nVhour->value(), 0);
  EXPECT_EQ(w.cbProjGrp->currentText(), "プロジェクト毎");
  EXPECT_EQ(w.cbrandom1->currentText(), "固定初期値");
  EXPECT_EQ(w.cbiniaddfunc->currentText(), "付加処理なし");
  EXPECT_FALSE(w.btrandom->isEnabled());
  EXPECT_EQ(viewer.imageX, 5);
  EXPECT_EQ(viewer.imageY, 7);
  EXPECT_EQ(viewer.imageRGB, "");
  EXPECT_EQ(w.Dt1->date(), QDate(2020, 2, 7));  // 2020-01-01 + (40 - 3) days
  // The case reader filled the engine and the coefficient fields from it.
  EXPECT_EQ(dataModule_.engine.Nodes[0], 3);
  EXPECT_EQ(w.nvxn[0]->value(), 1);
  EXPECT_EQ(w.nvxb[0]->value(), 0);
}

// One stored column value and the text its combo box must show after the case is read.
struct ChoiceRow {
  const char* name;
  QString column;
  int stored;
  const char* box;
  QString shown;
};

TEST_P(MainWindowTest, StoredChoicesOutOfRangeShowTheFirstItem) {
  const ChoiceRow rows[] = {
      {"H2func 7", "H2func", 7, "cbactfunc2", "Sigmoid"},
      {"H3func 1", "H3func", 1, "cbactfunc3", "ReLU"},
      {"ofunc 9", "ofunc", 9, "cbactfunco", "Sigmoid"},
      {"ofunc 2", "ofunc", 2, "cbactfunco", "linear"},
      {"errorcalc 5", "Errorcalc", 5, "cberrorcalc", "RMS"},
  };
  // Each row gets its own project number, starting at 10, so every read finds just the one row
  // altered for it.
  int project = 10;
  for (const ChoiceRow& row : rows) {
    SCOPED_TRACE(row.name);
    insertOldCase(project, 1);
    // Overwrites one choice column with a number; the others keep insertOldCase's values.
    run(QString("update Proj set %1 = %2 where ProjectID = %3")
            .arg(row.column)
            .arg(row.stored)
            .arg(project));
    openCase(project, 1);
    auto* box = main().findChild<QComboBox*>(row.box);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->currentText(), row.shown);
    ++project;
  }
}

TEST_P(MainWindowTest, SoftmaxReadLeavesErrorMeasureChosenByHandSwitchesIt) {
  insertOldCase(1, 1);
  // Stores Softmax output with the RMS error measure, to show that reading a case does not change
  // the stored measure on its own.
  run("update Proj set ofunc = 3, Errorcalc = 0 where ProjectID = 1");
  loginThroughWindow(1, "507193");
  openCase(1, 1);
  MainWindow& w = main();
  EXPECT_EQ(w.cbactfunco->currentText(), "Softmax");
  EXPECT_EQ(w.cberrorcalc->currentText(), "RMS");

  // Moves away from Softmax first so the End key makes a real change that the handler sees.
  w.cbactfunco->setCurrentIndex(0);
  w.show();
  w.cbactfunco->setFocus();
  QTest::keyClick(w.cbactfunco, Qt::Key_End);  // the last item, chosen from the keyboard
  EXPECT_EQ(w.cbactfunco->currentText(), "Softmax");
  EXPECT_EQ(w.cberrorcalc->currentText(), "Crossentropy");
  // Moving back to the first output function leaves Crossentropy in place; only choosing Softmax
  // switches the measure.
  QTest::keyClick(w.cbactfunco, Qt::Key_Home);
  EXPECT_EQ(w.cberrorcalc->currentText(), "Crossentropy");
}

TEST_P(MainWindowTest, SaveWithZeroNumbersCreatesNewOnes) {
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  ASSERT_TRUE(w.btsave->isEnabled());
  // The apostrophe checks that quoting survives the insert and the read back.
  w.EdProject->setText("需要予測'A");
  w.Edcase->setText("ケース1");
  w.nvnmax->setValue(12);
  w.nvL[0]->setValue(6);
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  // value(0) gives an empty string when nothing was asked, so the assertion fails cleanly rather
  // than indexing out of range.
  ASSERT_EQ(askedTexts().value(0), "プロジェクトID=1 ケースID=1を保存しました。");
  EXPECT_EQ(w.nvproject->value(), 1);
  EXPECT_EQ(w.nvcase->value(), 1);
  EXPECT_EQ(w.EdProject->text(), "需要予測'A");  // read back from the row
  EXPECT_EQ(w.nvnmax->value(), 12);
  EXPECT_EQ(number("select InputNode from Proj where ProjectID = 1 and CaseID = 1"), 12);
  EXPECT_EQ(number("select RegiOpe from Proj where ProjectID = 1"), 1);

  // Zero numbers again mean a new project: the next one is 2, and a second Proj row appears.
  w.nvproject->setValue(0);
  w.nvcase->setValue(0);
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  EXPECT_EQ(askedTexts().value(1), "プロジェクトID=2 ケースID=1を保存しました。");
  EXPECT_EQ(w.nvproject->value(), 2);
  EXPECT_EQ(projRows(), 2);
}

// The click on 保存 leaves the focus in the project field: its exit handler does not read the
// typed project's case over the user's edits first.
TEST_P(MainWindowTest, SaveAfterTypingAProjectNumberKeepsTheEdits) {
  insertOldCase(3, 1);
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.activateWindow();
  w.nvcase->setValue(1);
  w.EdProject->setText("編集後");
  w.nvnmax->setValue(7);
  w.nvproject->setFocus();
  w.nvproject->selectAll();
  // selectAll first, so typing 3 replaces the field's value instead of adding to it.
  QTest::keyClicks(w.nvproject, "3");
  ASSERT_EQ(QApplication::focusWidget(), w.nvproject);
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  // The click leaves the focus where it was, so the project field's exit handler has not run
  // before the save.
  EXPECT_EQ(QApplication::focusWidget(), w.nvproject);
  ASSERT_EQ(askedTexts().value(0), "プロジェクトID=3 ケースID=1を保存しました。");
  // Case 3/1 was stored with InputNode 3; reading 7 back shows the typed edits were saved and not
  // overwritten by the stored row.
  EXPECT_EQ(number("select InputNode from Proj where ProjectID = 3 and CaseID = 1"), 7);
  EXPECT_EQ(w.EdProject->text(), "編集後");
}

// The login reconnects the database: disabled while any long command holds its busy guard,
// nested guards included, and usable again after the last one.
TEST_P(MainWindowTest, LoginIsDisabledWhileALongCommandRuns) {
  MainWindow& w = main();
  ASSERT_TRUE(w.btLogin->isEnabled());
  {
    // BusyGuard works by scope; login stays disabled until the last guard is destroyed.
    BusyGuard outer;
    EXPECT_FALSE(w.btLogin->isEnabled());
    {
      BusyGuard inner;
      EXPECT_FALSE(w.btLogin->isEnabled());
    }
    // The inner guard has ended but the outer one still holds, so the guards count and do not
    // simply toggle.
    EXPECT_FALSE(w.btLogin->isEnabled());
    w.btLoginClick();  // reached anyway (a queued click): no login dialog, no reconnect
    EXPECT_TRUE(dataModule_.connection.isOpen());
    // loginid stays 0: the call returned without logging anyone in.
    EXPECT_EQ(loginState().loginid, 0);
  }
  // Only after the outer guard's scope ends is login usable, and the login that follows succeeds.
  EXPECT_TRUE(w.btLogin->isEnabled());
  loginThroughWindow(1, "507193");
  EXPECT_EQ(loginState().loginid, 1);
}

TEST_P(MainWindowTest, FailedSaveKeepsTheShownNumbers) {
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  w.nvnmax->setValue(0);  // no input count: the store refuses
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  ASSERT_EQ(dialogs_.asked.size(), 1);
  // Only the fixed head of the message is checked; the database's own error text follows the tab
  // and newline.
  EXPECT_TRUE(dialogs_.asked[0].text.startsWith(
      "プロジェクトID=0 ケースID=0の保存に失敗しました。データベースに問題があります。\t\n"));
  // The project number stays 0 and no row is written, so the window does not show a number that
  // was never stored.
  EXPECT_EQ(w.nvproject->value(), 0);
  EXPECT_EQ(projRows(), 0);
}

TEST_P(MainWindowTest, DeleteIsRefusedWithCaseZeroAndAskedOtherwise) {
  insertOldCase(1, 1);
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  w.nvproject->setValue(1);
  w.nvcase->setValue(0);
  QTest::mouseClick(w.btdel, Qt::LeftButton);
  // With case 0 the refusal comes before any question, so dialogs_.answers is never consulted.
  EXPECT_EQ(askedTexts(), QStringList{"プロジェクトIDかケースIDが0です、削除できません。"});
  EXPECT_EQ(projRows(), 1);

  w.nvcase->setValue(1);
  dialogs_.asked.clear();
  // answers is used in order by the questions asked; here the only question gets No and the row
  // remains.
  dialogs_.answers = {MessageAnswer::No};
  QTest::mouseClick(w.btdel, Qt::LeftButton);
  EXPECT_EQ(askedTexts(), QStringList{"プロジェクトID=1 ケース ID=1を削除します。"});
  EXPECT_EQ(projRows(), 1);

  dialogs_.asked.clear();
  dialogs_.answers = {MessageAnswer::Yes};
  QTest::mouseClick(w.btdel, Qt::LeftButton);
  // Yes brings two messages: the question and then the confirmation after the row is gone.
  EXPECT_EQ(askedTexts(), (QStringList{"プロジェクトID=1 ケース ID=1を削除します。",
                                       "プロジェクトID=1 ケース ID=1を削除しました。"}));
  EXPECT_EQ(projRows(), 0);
  // After the delete the window is back to an empty case: number 0 and no name.
  EXPECT_EQ(w.nvproject->value(), 0);
  EXPECT_EQ(w.EdProject->text(), "");
}

TEST_P(MainWindowTest, InterfaceButtonNeedsAProjectAndCaseOne) {
  struct Row {
    const char* name;
    double project, caseId;
    QString refusal;
  };
  const Row rows[] = {
      {"no project", 0, 1, "プロジェクトIDを設定してください。"},
      {"case 2", 3, 2, "ケース番号は１を選択してください。"},
      {"case 0", 3, 0, "ケース番号は１を選択してください。"},
  };
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  bool opened = false;
  // Replacing openInterface records whether the interface screen would open, without showing it.
  w.openInterface = [&opened] { opened = true; };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dialogs_.asked.clear();
    w.nvproject->setValue(row.project);
    w.nvcase->setValue(row.caseId);
    QTest::mouseClick(w.btif, Qt::LeftButton);
    ASSERT_EQ(dialogs_.asked.size(), 1);
    EXPECT_EQ(dialogs_.asked[0].text, row.refusal);
    // Each refusal is a Confirmation message and never opens the screen.
    EXPECT_EQ(dialogs_.asked[0].kind, MessageKind::Confirmation);
  }
  EXPECT_FALSE(opened);
  // A non-zero key stands in for coefficients already loaded; opening the interface must reset it
  // to all zeros.
  dataModule_.engine.LoadedKey = {3, 1, 1, 9};
  w.nvproject->setValue(3);
  w.nvcase->setValue(1);
  QTest::mouseClick(w.btif, Qt::LeftButton);
  EXPECT_TRUE(opened);
  EXPECT_EQ(dataModule_.engine.LoadedKey, (std::array<std::int64_t, 4>{0, 0, 0, 0}));
}

// rights is the operator's three-character rights string; the flags are the enablement each group
// of commands should then have.
struct LevelRow {
  const char* name;
  QString rights;
  bool ope, save, settings, forecast;
};

TEST_P(MainWindowTest, LoginLevelsEnableTheirCommandsAndLogoutDisablesAll) {
  const LevelRow rows[] = {
      {"level 1", "111", true, true, true, true},
      {"level 2", "110", false, true, true, true},
      {"level 3", "100", false, false, false, true},
  };
  MainWindow& w = main();
  // Each level gets a new operator id from 20 upward, with password passN and name opN.
  int opid = 20;
  for (const LevelRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The operator row is written before the login dialog checks the password against it.
    insertOperator(opid, row.rights, "pass" + QString::number(opid), "op" + QString::number(opid));
    loginThroughWindow(opid, "pass" + QString::number(opid));
    EXPECT_EQ(w.btLogin->text(), "ログアウト");
    EXPECT_EQ(w.lbupdoperator->text(), "LOGIN:op" + QString::number(opid));
    EXPECT_TRUE(w.btcase->isEnabled());
    EXPECT_EQ(w.btOpe->isEnabled(), row.ope);
    EXPECT_EQ(w.btsave->isEnabled(), row.save);
    EXPECT_EQ(w.btdel->isEnabled(), row.save);
    EXPECT_EQ(w.btCSVread->isEnabled(), row.settings);
    EXPECT_EQ(w.nveata->isEnabled(), row.settings);
    EXPECT_EQ(w.btforecast->isEnabled(), row.forecast);
    EXPECT_EQ(w.nvdataidpre->isEnabled(), row.forecast);
    EXPECT_TRUE(w.nvproject->isEnabled());

    QTest::mouseClick(w.btLogin, Qt::LeftButton);  // logout
    EXPECT_EQ(loginState().loginid, 0);
    EXPECT_EQ(w.btLogin->text(), "ログイン");
    EXPECT_EQ(w.lbupdoperator->text(), "LOGIN:");  // as before any login
    // After logout the commands are off again, whatever level was logged in.
    for (QWidget* off : {static_cast<QWidget*>(w.btOpe), static_cast<QWidget*>(w.btsave),
                         static_cast<QWidget*>(w.btcase), static_cast<QWidget*>(w.btforecast),
                         static_cast<QWidget*>(w.nveata)})
      EXPECT_FALSE(off->isEnabled()) << off->objectName().toStdString();
    ++opid;
  }
}

TEST_P(MainWindowTest, ForecastDataIdGivesItsDate) {
  MainWindow& w = main();
  // The start label supplies the first DataID; 20 gives 2020-01-01 plus (20 - 1) days, which is
  // 2020-01-20, the same rule that gave 2020-02-07 for DataID 40 from 3.
  w.lbdataidstart->setText("Dataid(1)=");
  w.Dtstart->setDate(QDate(2020, 1, 1));
  w.nvdataidpre->setValue(20);
  w.nvdataidpreExit();
  EXPECT_EQ(w.Dt1->date(), QDate(2020, 1, 20));
}

TEST_P(MainWindowTest, PickingACaseReadsItAndFreesTheLearningSettings) {
  insertOldCase(7, 2);
  // WeiRandom = 1 picks random initial weights, which should disable the fixed initial value field
  // and enable the random button.
  run("update Proj set WeiRandom = 1 where ProjectID = 7");
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  w.cbAuto->setChecked(true);
  // cbAuto starts checked and disabled, so the checks afterwards show that reading a case resets
  // both.
  w.cbAuto->setEnabled(false);
  // whenModal runs on the pick list once it opens; clicking the cell of its only row chooses case
  // 7/2 and closes it.
  whenModal([](QWidget* dialog) {
    auto* list = qobject_cast<CasePickList*>(dialog);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rowCount(), 1);
    list->DbglistCellClick(0, 0);
  });
  QTest::mouseClick(w.btcase, Qt::LeftButton);
  EXPECT_EQ(w.nvproject->value(), 7);
  EXPECT_EQ(w.nvcase->value(), 2);
  EXPECT_EQ(w.EdProject->text(), "p7");
  EXPECT_FALSE(w.cbAuto->isChecked());
  EXPECT_TRUE(w.cbAuto->isEnabled());
  EXPECT_FALSE(w.nveini->isEnabled());  // random initial values
  EXPECT_TRUE(w.btrandom->isEnabled());
}

TEST_P(MainWindowTest, LeavingFieldsCopiesThemIntoTheEngine) {
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.activateWindow();
  w.nvL[1]->setFocus();
  QTest::keyClicks(w.nvL[1], "17");
  QTest::keyClick(w.nvL[1], Qt::Key_Return);  // Enter moves on and leaves the field
  // Field indices are one below engine indices: nvL[1] feeds Nodes[2], nvxb[2] feeds XB[3] and
  // cbactfunc[2] feeds Act[3].
  EXPECT_EQ(dataModule_.engine.Nodes[2], 17);
  EXPECT_NE(QApplication::focusWidget(), w.nvL[1]);
  EXPECT_EQ(w.nvL[1]->text(), "17");

  w.nvxb[2]->setFocus();
  w.nvxb[2]->selectAll();
  QTest::keyClicks(w.nvxb[2], "-2.5");
  QTest::keyClick(w.nvxb[2], Qt::Key_Tab);
  // XB holds long double, hence the L suffix on the expected value.
  EXPECT_EQ(dataModule_.engine.XB[3], -2.5L);

  w.cbactfunc[2]->setFocus();
  QTest::keyClick(w.cbactfunc[2], Qt::Key_Down);
  // Key_Down moves the combo box from its first item to index 1, and the engine gets that index.
  EXPECT_EQ(dataModule_.engine.Act[3], 1);
}

TEST_P(MainWindowTest, ShowAllDataAndBlueBackground) {
  MainWindow& w = main();
  loginThroughWindow(1, "507193");
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // 43 series, more than the 41 visibility flags, so the last ones show how series with no flag
  // behave.
  for (int i = 0; i < 43; ++i) w.Chart1->addLineSeries("s" + QString::number(i));
  QTest::mouseClick(w.cbvisible, Qt::LeftButton);
  EXPECT_FALSE(w.cbvisible->isChecked());
  EXPECT_FALSE(w.Chart1->seriesVisible(42));
  EXPECT_FALSE(w.visibleFlags[40]);

  // The user shows one series in the legend; the forecast keeps it over a redraw.
  w.Chart1->legendCheckBox(5)->click();
  // recordlinevisible saves the legend state in visibleFlags, and setlinevisible applies it to the
  // series drawn afresh.
  w.recordlinevisible();
  w.Chart1->clearSeries();
  for (int i = 0; i < 43; ++i) w.Chart1->addLineSeries("s" + QString::number(i));
  w.setlinevisible();
  EXPECT_TRUE(w.Chart1->seriesVisible(5));
  EXPECT_FALSE(w.Chart1->seriesVisible(6));
  EXPECT_TRUE(w.Chart1->seriesVisible(42));  // no flag beyond the 41st

  // Each click toggles the background between sky blue and white.
  QTest::mouseClick(w.cbbluecolor, Qt::LeftButton);
  EXPECT_EQ(w.Chart1->backgroundColor(), skyBlue());
  QTest::mouseClick(w.cbbluecolor, Qt::LeftButton);
  EXPECT_EQ(w.Chart1->backgroundColor(), QColor(Qt::white));
}

TEST_P(MainWindowTest, CommandLineModeMinimizesAndLocksTheTopPanel) {
  // Set before main() so the window sees command-line mode when it is reached.
  dataModule_.cmdmode = true;
  MainWindow& w = main();
  EXPECT_FALSE(w.Panel1->isEnabled());
  EXPECT_TRUE(w.windowState() & Qt::WindowMinimized);
}

// Names typed for a new case survive leaving the number fields, also when the number typed
// next has no case yet; only what the user typed is saved as a name.
TEST_P(MainWindowTest, TypedNamesStayUntilAnotherStoredCaseIsShown) {
  insertOldCase(4, 1);
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.activateWindow();
  w.EdProject->setFocus();
  // The name is typed while the case is new, before any case has been read.
  QTest::keyClicks(w.EdProject, "Demand test");
  w.nvcase->setFocus();
  QTest::keyClick(w.nvcase, Qt::Key_Tab);  // left with the number unchanged
  EXPECT_EQ(w.EdProject->text(), "Demand test");
  w.nvcase->setFocus();
  QTest::keyClicks(w.nvcase, "3");
  QTest::keyClick(w.nvcase, Qt::Key_Tab);  // a number without a case: still the new case
  EXPECT_EQ(w.EdProject->text(), "Demand test");
  // Project 0 is saved as 5, the number after the stored project 4, and case 3 is kept as typed.
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  ASSERT_EQ(askedTexts().value(0), "プロジェクトID=5 ケースID=3を保存しました。");
  db::Query q(dataModule_.connection);
  q.setSql("select ProjectName, CaseName from Proj where ProjectID = 5 and CaseID = 3");
  q.open();
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(q.asString("ProjectName"), "Demand test");
  // The case name was never typed, so it is stored empty and not filled with the placeholder hint.
  EXPECT_EQ(q.asString("CaseName"), "");

  // A stored case: edits stay while the number is left unchanged.
  w.nvproject->setValue(4);
  w.nvcase->setValue(1);
  // readproj shows stored case 4/1; renaming it and leaving the unchanged number must not read the
  // row over the edit.
  w.readproj();
  w.EdProject->setText("renamed");
  w.nvproject->setFocus();
  QTest::keyClick(w.nvproject, Qt::Key_Tab);
  EXPECT_EQ(w.EdProject->text(), "renamed");
}

// Switching to another case with unsaved edits asks first: Yes saves them, No drops them,
// Cancel stays on the edited case. Without edits nothing is asked.
TEST_P(MainWindowTest, SwitchingAwayFromEditsAsksToSave) {
  const struct {
    const char* name;
    MessageAnswer answer;
    double storedLoops;  // LearnLoop of case 1 afterwards
    double shownCase;
  } rows[] = {
      {"yes", MessageAnswer::Yes, 777, 2},
      {"no", MessageAnswer::No, 300, 2},
      {"cancel", MessageAnswer::Cancel, 300, 1},
  };
  insertOldCase(1, 1);
  insertOldCase(1, 2);
  // The two cases differ in LearnLoop, so nvclp shows which case is on screen.
  run("update Proj set LearnLoop = 500 where CaseID = 2");
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  const QString question = "プロジェクトID=1 ケースID=1の設定が変更されています。保存しますか";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Resets case 1 on each pass, since the Yes row stores 777 in it.
    run("update Proj set LearnLoop = 300 where CaseID = 1");
    openCase(1, 1);
    dialogs_.asked.clear();
    w.nvcase->setValue(2);
    // Calls the exit handler directly, as leaving the field would, to run the check for unsaved
    // edits.
    w.nvcaseExit();
    EXPECT_TRUE(dialogs_.asked.isEmpty());  // nothing edited
    EXPECT_EQ(w.nvclp->value(), 500);

    openCase(1, 1);
    w.nvclp->setValue(777);
    // A second edited field; one question covers all the edits.
    w.NvDataid2->setValue(41);
    dialogs_.answers = {r.answer};
    w.nvcase->setValue(2);
    w.nvcaseExit();
    ASSERT_FALSE(dialogs_.asked.isEmpty());
    EXPECT_EQ(dialogs_.asked[0].text, question);
    EXPECT_EQ(dialogs_.asked[0].buttons, MessageButtons::YesNoCancel);
    EXPECT_EQ(number("select LearnLoop from Proj where ProjectID = 1 and CaseID = 1"),
              r.storedLoops);
    EXPECT_EQ(w.nvcase->value(), r.shownCase);
    // Cancel keeps case 1 with the unsaved 777; Yes and No show case 2 with its stored 500.
    EXPECT_EQ(w.nvclp->value(), r.shownCase == 1 ? 777 : 500);
  }
  // Closing the window asks the same; Cancel keeps it open.
  EXPECT_TRUE(w.caseEdited());
  w.show();
  dialogs_.asked.clear();
  dialogs_.answers = {MessageAnswer::Cancel};
  // close returns false while Cancel keeps the window open; No then lets it close without saving.
  EXPECT_FALSE(w.close());
  EXPECT_EQ(askedTexts(), QStringList{question});
  dialogs_.answers = {MessageAnswer::No};
  EXPECT_TRUE(w.close());
}

// What is drawn and reported belongs to the shown case: another case clears it, saving the
// shown one keeps it.
TEST_P(MainWindowTest, AnotherCaseClearsTheChartAndFigures) {
  insertOldCase(5, 1);
  insertOldCase(6, 1);
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  openCase(5, 1);
  // Fills the chart, its title, the forecast label and a status panel, as a forecast would.
  auto drawSomething = [&w] {
    w.Chart1->addLineSeries("X1");
    w.Chart1->addPoint(0, 1, 1);
    w.Chart1->setTitleLines({"予測と実測 "});
    w.lbforecast->setText("RMS=0.1364");
    w.setStatusText(2, "RMS  Z1=0.1364");
  };
  drawSomething();
  // Saving the shown case leaves the drawn results in place.
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  EXPECT_EQ(w.Chart1->seriesCount(), 1);
  EXPECT_EQ(w.lbforecast->text(), "RMS=0.1364");

  // Reading another case clears every one of the figures drawn earlier.
  openCase(6, 1);
  EXPECT_EQ(w.Chart1->seriesCount(), 0);
  EXPECT_TRUE(w.Chart1->titleLines().join("").isEmpty());
  EXPECT_EQ(w.lbforecast->text(), "");
  EXPECT_EQ(w.statusText(2), "");
}

// Each status text belongs to the last command: a button's command starts on an empty bar, a
// text cut by its panel is whole in the tip, and CSV読込 without a file says so.
TEST_P(MainWindowTest, StatusTextsBelongToTheLastCommand) {
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  // Status texts left by an earlier command, which the button's command must clear before it
  // starts.
  w.setStatusText(1, "予測値計算開始");
  w.setStatusText(2, "RMS  Z1=0.1458");
  w.EdCSVfolder->clear();
  QTest::mouseClick(w.btCSVread, Qt::LeftButton);
  ASSERT_EQ(dialogs_.asked.size(), 1);
  EXPECT_TRUE(dialogs_.asked[0].text.startsWith("CSVファイルが選ばれていません。"));
  // All three panels are empty: the refusal about the missing file leaves no status text behind.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w.statusText(i), "") << i;

  // 80 extra characters make the text longer than the panel, so only the tooltip can hold it
  // whole.
  const QString longText = QString("設定-係数インポート 9/12 group,layer,node=") + QString(80, '1');
  w.setStatusText(1, longText);
  EXPECT_EQ(w.findChild<QLabel*>("StatusPanel1")->toolTip(), longText);
}

// Instantiates the parameterised suite; each TEST_P above runs once for every parameter the macro
// gives.
TALVO_INSTANTIATE_BACKENDS(MainWindowTest);

}  // namespace
}  // namespace talvo::test
