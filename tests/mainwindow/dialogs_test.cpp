// The layer, normalization and list dialogs, opened from the main window as the user opens them.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "tests/support/app_fixture.h"
#include "ui/controls/caption_button.h"

namespace talvo::test {
namespace {

// Every test starts logged in through the main window; when the fixture has no database, SetUp
// returns before logging in.
class DialogsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!db_) return;
    loginThroughWindow(1, "507193");
  }
};

// nvL[i] shows Nodes[i+1] and cbactfunc[i] sets Act[i+1]. Closing without OK still keeps the
// activation change (Act[2] becomes 1), but the node edit of 99 is dropped, so Nodes[2] stays 6.
// With OK, the value 3.9 is stored as 3 in Nodes[10].
TEST_P(DialogsTest, LayerActivationsTakeEffectAtOnceNodeCountsOnlyWithOk) {
  MainWindow& w = main();
  dataModule_.engine.Nodes = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  // All activations start at the first entry, so a single Key_Down moves layer 2 to the next
  // entry.
  dataModule_.engine.Act.fill(0);
  // The handler is set before the click that opens the modal dialog, and it acts on that dialog
  // while it is open.
  whenModal([](QWidget* dialog) {
    auto* layer = qobject_cast<LayerDialog*>(dialog);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->nvL[9]->value(), 14);
    layer->cbactfunc[1]->setFocus();
    QTest::keyClick(layer->cbactfunc[1], Qt::Key_Down);  // layer 2 to ReLU
    layer->nvL[1]->setValue(99);
    layer->close();  // the close box, not OK
  });
  QTest::mouseClick(w.plbthidden, Qt::LeftButton);
  EXPECT_EQ(dataModule_.engine.Act[2], 1);
  EXPECT_EQ(dataModule_.engine.Nodes[2], 6);
  EXPECT_EQ(w.cbactfunc[1]->currentText(), "ReLU");
  EXPECT_EQ(w.nvL[1]->value(), 6);

  whenModal([](QWidget* dialog) {
    auto* layer = qobject_cast<LayerDialog*>(dialog);
    ASSERT_TRUE(layer);
    layer->nvL[9]->setValue(3.9);
    layer->nvL[0]->setValue(21);
    QTest::mouseClick(layer->btOK, Qt::LeftButton);
  });
  QTest::mouseClick(w.plbthidden, Qt::LeftButton);
  EXPECT_EQ(dataModule_.engine.Nodes[10], 3);
  EXPECT_EQ(w.nvL[0]->value(), 21);
}

// Each row gives the page buttons to click and the first item number the page should then show.
struct PageRow {
  const char* name;
  bool inputs;
  int clicksUp;
  int clicksDown;
  int shownFirst;
};

// Each up click moves ten items. From 1, 120 clicks would reach 1201, but inputs stop at 991.
// Outputs stop at 191 after 25 clicks. From 21, five down clicks stop at 1. From 191, one down
// click gives 181.
TEST_P(DialogsTest, NormalizationPagesStopAtTheirLimits) {
  const PageRow rows[] = {
      {"inputs end at 991", true, 120, 0, 991},
      {"outputs end at 191", false, 25, 0, 191},
      {"back stops at 1", true, 2, 5, 1},
      {"one back from the last output page", false, 30, 1, 181},
  };
  MainWindow& w = main();
  for (const PageRow& row : rows) {
    SCOPED_TRACE(row.name);
    whenModal([&row](QWidget* dialog) {
      auto* n = qobject_cast<NormalizationDialog*>(dialog);
      ASSERT_TRUE(n);
      // Every opening starts on page 1, even after an earlier row paged away.
      EXPECT_EQ(n->nvrange->value(), 1);
      for (int i = 0; i < row.clicksUp; ++i) QTest::mouseClick(n->btup, Qt::LeftButton);
      for (int i = 0; i < row.clicksDown; ++i) QTest::mouseClick(n->btdown, Qt::LeftButton);
      EXPECT_EQ(n->nvrange->value(), row.shownFirst);
      // Labels are the letter X for inputs or Z for outputs followed by the item number; lb[0] and
      // lb[9] are the first and last on the page.
      const QString letter = row.inputs ? "X" : "Z";
      EXPECT_EQ(n->lb[0]->text(), letter + QString::number(row.shownFirst));
      EXPECT_EQ(n->lb[9]->text(), letter + QString::number(row.shownFirst + 9));
      // reject closes the dialog without applying anything, so the next row starts fresh.
      n->reject();
    });
    QTest::mouseClick(row.inputs ? w.plbtinput : w.plbtoutput, Qt::LeftButton);
  }
}

// Controls on page 1 map to items 1..10 and those on page 11..20 to items 11..20: cbex[2] is X3,
// nva[0] is X1 and nvb[1] is X12. With 12 inputs and X3 excluded, the dialog asks whether to
// change the count to 11. No keeps 12 and Yes sets 11.
TEST_P(DialogsTest, NormalizationEditsReachTheEngineAndAskForTheInputCount) {
  MainWindow& w = main();
  TalvoEngine& e = dataModule_.engine;
  e.resetNormalization();
  e.InputNo = 12;
  // The window's input count is set to match the engine before each dialog compares against it.
  w.nvnmax->setValue(12);

  struct Row {
    const char* name;
    MessageAnswer answer;
    double count;
  };
  for (const Row& row :
       {Row{"answered No", MessageAnswer::No, 12}, Row{"answered Yes", MessageAnswer::Yes, 11}}) {
    SCOPED_TRACE(row.name);
    dialogs_.asked.clear();
    dialogs_.answers = {row.answer};
    whenModal([](QWidget* dialog) {
      auto* n = qobject_cast<NormalizationDialog*>(dialog);
      ASSERT_TRUE(n);
      n->cbex[2]->setChecked(true);  // X3
      n->nva[0]->setValue(2.5);
      n->edname[0]->setText("気温");
      QTest::mouseClick(n->btup, Qt::LeftButton);  // page 11..20
      n->nvb[1]->setValue(-4);                     // X12
      QTest::mouseClick(n->btOK, Qt::LeftButton);
    });
    QTest::mouseClick(w.plbtinput, Qt::LeftButton);
    EXPECT_EQ(askedTexts(), QStringList{"入力ノード数を11に変更しますか？"});
    EXPECT_EQ(w.nvnmax->value(), row.count);
    EXPECT_EQ(e.XExclude[3], 1);
    EXPECT_EQ(e.XA[1], 2.5L);
    EXPECT_EQ(e.XName[1], "気温");
    EXPECT_EQ(e.XB[12], -4.0L);
    EXPECT_EQ(w.nvxn[0]->value(), 2.5);
  }

  // Every input column excluded: the count is not changed.
  for (size_t k = 1; k <= 12; ++k) e.XExclude[k] = 1;
  // With every input excluded, the question is replaced by an error, and the count stays at the 11
  // left by the Yes row.
  dialogs_.asked.clear();
  whenModal([](QWidget* dialog) {
    QTest::mouseClick(qobject_cast<NormalizationDialog*>(dialog)->btOK, Qt::LeftButton);
  });
  QTest::mouseClick(w.plbtinput, Qt::LeftButton);
  EXPECT_EQ(askedTexts(), QStringList{"入力ノード数が0です、修正してください。"});
  EXPECT_EQ(w.nvnmax->value(), 11);
}

// The answers are used in order. Both bulk clicks first ask for confirmation (Yes); only then is a
// = 0 refused (Ok). The bulk values then reach only outputs 1..3, the output count, so ZA[4] keeps
// 7.
TEST_P(DialogsTest, BulkSettingForOutputsStopsAtTheOutputCount) {
  MainWindow& w = main();
  TalvoEngine& e = dataModule_.engine;
  e.resetNormalization();
  e.ZA[4] = 7;
  w.nvZnode->setValue(3);
  dialogs_.answers = {MessageAnswer::Yes, MessageAnswer::Ok, MessageAnswer::Yes};
  whenModal([](QWidget* dialog) {
    auto* n = qobject_cast<NormalizationDialog*>(dialog);
    ASSERT_TRUE(n);
    n->nvaall->setValue(0);
    QTest::mouseClick(n->btall, Qt::LeftButton);  // refused: a = 0
    n->nvaall->setValue(2);
    n->nvball->setValue(-1);
    QTest::mouseClick(n->btall, Qt::LeftButton);
    EXPECT_EQ(n->nva[2]->value(), 2);
    n->reject();
  });
  QTest::mouseClick(w.plbtoutput, Qt::LeftButton);
  EXPECT_EQ(askedTexts(), (QStringList{"正解化係数が全て同じ値となります、よろしいですか？",
                                       "係数aは0に設定できません。",
                                       "正解化係数が全て同じ値となります、よろしいですか？"}));
  EXPECT_EQ(e.OutputNode, 3);
  for (size_t k = 1; k <= 3; ++k) {
    EXPECT_EQ(e.ZA[k], 2.0L);
    EXPECT_EQ(e.ZB[k], -1.0L);
  }
  EXPECT_EQ(e.ZA[4], 7.0L);
  EXPECT_EQ(w.nvzb[2]->value(), -1);
}

// addProject doubles single quotes so that names like O'Brien fit into the SQL literal.
// projectsFound encodes each row as projectid * 100 + caseid; for example, project 12, case 2
// gives 1202.
class ListSearchTest : public DialogsTest {
 protected:
  void addProject(int project, int caseId, const QString& name) {
    run(QString("insert into Proj (ProjectID,ProjectName,CaseID,CaseName) values (%1,'%2',%3,'c')")
            .arg(project)
            .arg(QString(name).replace("'", "''"))
            .arg(caseId));
  }
  QList<double> projectsFound(const QString& search) {
    CasePickList& list = windows().listF;
    list.EdKeyName->setText(search);  // every change re-queries
    QList<double> ids;
    for (int r = 0; r < list.rowCount(); ++r)
      ids << list.rowValue(r, "projectid").toDouble() * 100 + list.rowValue(r, "caseid").toDouble();
    return ids;
  }
};

// An all-digit search matches project IDs, and any other search matches names as a substring. %
// and _ are matched as plain characters: "0_" finds "1000_" but not "100%_". A quoted search finds
// nothing, and an empty search lists everything ordered by project and then case.
TEST_P(ListSearchTest, ProjectListFindsNumbersAndLiteralText) {
  addProject(12, 1, "abc予測");
  addProject(12, 2, "abc予測");
  addProject(3, 1, "xabcx");
  addProject(4, 1, "100%_達成");
  addProject(5, 1, "1000_達成");
  addProject(6, 1, "O'Brien [x]");
  addProject(7, 1, "1a");
  struct Row {
    const char* name;
    QString search;
    QList<double> found;
  };
  const Row rows[] = {
      {"number", "12", {1201, 1202}},
      {"text", "abc", {301, 1201, 1202}},
      {"digit then letter is text", "1a", {701}},
      {"percent is a character", "%", {401}},
      {"underscore is a character", "0_", {501}},
      {"percent underscore", "%_", {401}},
      {"quote", "O'B", {601}},
      {"bracket", "[x]", {601}},
      {"quote cannot end the literal", "' or 1=1 --", {}},
      {"empty lists all", "", {301, 401, 501, 601, 701, 1201, 1202}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(projectsFound(row.search), row.found);
  }
  // No search, including the quoted one, raises a message box.
  EXPECT_TRUE(dialogs_.asked.isEmpty()) << askedTexts().join("\n").toStdString();
}

// Project 2 gets groups 0, 5 and 15 with 1, 6 and 16 data IDs. The group 5 row of project 9 must
// not appear.
TEST_P(ListSearchTest, GroupListShowsGroupsOfTheProjectAndSearches) {
  for (int g : {0, 5, 15})
    for (int d = 1; d <= g + 1; ++d)
      run(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (2,%1,%2,0,1)")
              .arg(g)
              .arg(d));
  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (9,5,1,0,1)");
  MainWindow& w = main();

  w.nvproject->setValue(2);
  w.nvcase->setValue(0);
  // With case 0 the handler shows an error instead of opening the list.
  w.nVhourDblClick();
  EXPECT_EQ(askedTexts(), QStringList{"ケースを登録選択してください。"});
  EXPECT_EQ(dialogs_.asked[0].kind, MessageKind::Error);

  w.nvcase->setValue(1);
  whenModal([](QWidget* dialog) {
    auto* list = qobject_cast<GroupPickList*>(dialog);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rowCount(), 3);
    // The rows are in group order, so row 2 is group 15 with its 16 data IDs.
    EXPECT_EQ(list->rowValue(2, "no_of_dataid").toDouble(), 16);
    list->EdKeyName->setText("5");
    // A numeric search matches the group ID as a whole: "5" finds group 5 but not 15.
    EXPECT_EQ(list->rowCount(), 1);
    list->EdKeyName->setText("%");
    EXPECT_EQ(list->rowCount(), 0);
    list->EdKeyName->setText("x5");
    EXPECT_EQ(list->rowCount(), 0);
    list->EdKeyName->setText("");
    list->DbglistCellClick(2, 2);  // any cell chooses
  });
  // The double click opens the group list, and the cell chosen in it sets the window's group to
  // 15.
  QTest::mouseDClick(w.nVhour, Qt::LeftButton);
  EXPECT_EQ(w.nVhour->value(), 15);
}

// Both suites are instantiated through the macro, which supplies their test parameters.
TALVO_INSTANTIATE_BACKENDS(DialogsTest);
TALVO_INSTANTIATE_BACKENDS(ListSearchTest);

}  // namespace
}  // namespace talvo::test
