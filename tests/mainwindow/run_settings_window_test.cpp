// The main window's fields of the held-out data IDs ("検証データ数") and the networks per group
// ("ネットワーク数"), and the result CSV's "予測区間も出力": loaded with the case, a new case's
// defaults on a new key, saved with 保存, in every learning command's settings, and placed in the
// panels without overlapping anything or growing the window.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "runs/forecast.h"
#include "runs/training_run.h"
#include "store/case_record.h"
#include "tests/support/app_fixture.h"

namespace talvo::test {
namespace {

class RunSettingsWindowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!db_ || HasFatalFailure()) return;
    run("insert into Proj (ProjectID,ProjectName,CaseID,CaseName,InputNode,HLayer,H1node,"
        "OutputNode,LearnRatio,LearnLoop,Wini,Updatedate,Regidate,UpdateOpe,RegiOpe,HoldOut,"
        "Members) values (5,'p5',1,'c1',2,1,2,1,0.001,1000,0.5,'2024/05/06 07:08:09',"
        "'2024/05/06 07:08:09',1,1,3,5)");
  }

  void openCase(int project, int caseId) {
    main().nvproject->setValue(project);
    main().nvcase->setValue(caseId);
    main().readproj();
  }
  void typeProject(int project) {
    main().nvproject->setValue(project);
    main().nvprojectExit();
  }

  // What the fields show, what a learning command would run with and what the engine holds.
  struct Seen {
    double holdOutField, membersField;
    int runHoldOut, runMembers;
    int engineHoldOut, engineMembers;
    bool operator==(const Seen&) const = default;
  };
  Seen seen() {
    MainWindow& w = main();
    const RunSettings s = w.runSettings();
    return {w.nvHoldOut->value(),       w.nvMembers->value(),      s.holdOut, s.members,
            dataModule_.engine.HoldOut, dataModule_.engine.Members};
  }

  std::pair<int, int> stored(int project) {
    const std::optional<CaseSettings> c = readCase(dataModule_, project, 1);
    return c ? std::pair{c->holdOut, c->members} : std::pair{-1, -1};
  }
};

TEST_P(RunSettingsWindowTest, LoadedWithTheCaseDefaultsOnANewKeySavedAndRun) {
  loginThroughWindow(1, "507193");
  MainWindow& w = main();

  openCase(5, 1);
  EXPECT_EQ(seen(), (Seen{3, 5, 3, 5, 3, 5}));

  // A key without a case shows a new case: nothing of the case shown before.
  typeProject(8);
  EXPECT_TRUE(askedTexts().isEmpty()) << askedTexts().join("\n").toStdString();
  EXPECT_EQ(seen(), (Seen{0, 1, 0, 1, 0, 1}));

  // Set on the new case and saved with it.
  w.nvHoldOut->setValue(7);
  w.nvMembers->setValue(2);
  EXPECT_EQ(w.runSettings().holdOut, 7);
  EXPECT_EQ(w.runSettings().members, 2);
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  EXPECT_EQ(stored(8), std::pair(7, 2));

  // Back to the defaults on a stored case: saved as such.
  openCase(5, 1);
  w.nvHoldOut->setValue(0);
  w.nvMembers->setValue(1);
  dialogs_.asked.clear();
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  EXPECT_EQ(askedTexts(), QStringList{"プロジェクトID=5 ケースID=1を保存しました。"});
  EXPECT_EQ(stored(5), std::pair(0, 1));
  openCase(8, 1);
  EXPECT_EQ(seen(), (Seen{7, 2, 7, 2, 7, 2}));
}

// An edit of either field is an edit of the case: leaving it asks to save.
TEST_P(RunSettingsWindowTest, AnEditedFieldIsAskedAboutBeforeTheCaseIsLeft) {
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  for (NumEdit* field : {w.nvHoldOut, w.nvMembers}) {
    SCOPED_TRACE(field->objectName().toStdString());
    openCase(5, 1);
    field->setValue(field->value() + 1);
    dialogs_.asked.clear();
    dialogs_.answers = {MessageAnswer::Yes};
    typeProject(9);
    ASSERT_EQ(askedTexts().size(), 2);
    EXPECT_EQ(askedTexts()[0], "プロジェクトID=5 ケースID=1の設定が変更されています。保存しますか");
  }
  EXPECT_EQ(stored(5), std::pair(4, 6));
}

// The fields refuse what the case cannot hold; the check box is not part of the case.
TEST_P(RunSettingsWindowTest, FieldsTakeTheirBoundsAndTheCheckBoxGoesIntoTheCsvSettings) {
  MainWindow& w = main();
  EXPECT_EQ(w.nvHoldOut->toolTip(), "学習範囲の最後から検証に使うデータID数。0で使わない");
  EXPECT_EQ(w.nvMembers->toolTip(), "グループごとに学習して平均するネットワークの数");
  const struct {
    NumEdit* field;
    double taken[2];
    double refused[2];
  } rows[] = {{w.nvHoldOut, {0, 1000}, {-1, 1001}}, {w.nvMembers, {1, 20}, {0, 21}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field->objectName().toStdString());
    for (double v : row.taken) EXPECT_TRUE(row.field->accepts(v)) << v;
    for (double v : row.refused) EXPECT_FALSE(row.field->accepts(v)) << v;
  }

  EXPECT_EQ(w.cbIntervalCsv->text(), "予測区間も出力");
  EXPECT_FALSE(w.cbIntervalCsv->isChecked());
  EXPECT_FALSE(w.forecastSettings().intervalsInCsv);
  w.cbIntervalCsv->setChecked(true);
  EXPECT_TRUE(w.forecastSettings().intervalsInCsv);
  // Reading a case leaves it as the user set it.
  openCase(5, 1);
  EXPECT_TRUE(w.cbIntervalCsv->isChecked());
}

// At the window's size every control of the settings panel and the forecast bar lies inside its
// panel, none over another, and the window does not grow.
TEST_P(RunSettingsWindowTest, PanelsHoldTheNewControlsWithoutOverlapOrGrowth) {
  MainWindow& w = main();
  w.show();
  QApplication::processEvents();
  const QSize designed(1112, 784);
  EXPECT_EQ(w.size(), designed);
  EXPECT_LE(w.minimumSizeHint().height(), designed.height());
  for (QWidget* panel : {w.Panel3, w.Panel4}) {
    SCOPED_TRACE(panel->objectName().toStdString());
    QList<QWidget*> shown;
    for (QWidget* c : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (c->isVisible()) shown << c;
    ASSERT_TRUE(shown.contains(panel == w.Panel3 ? static_cast<QWidget*>(w.nvMembers)
                                                 : static_cast<QWidget*>(w.cbIntervalCsv)));
    for (QWidget* c : shown) {
      EXPECT_TRUE(panel->rect().contains(c->geometry()))
          << c->objectName().toStdString() << " outside its panel";
      for (QWidget* d : shown) {
        if (c >= d) continue;
        EXPECT_FALSE(c->geometry().intersects(d->geometry()))
            << c->objectName().toStdString() << " over " << d->objectName().toStdString();
      }
    }
  }
}

TALVO_INSTANTIATE_BACKENDS(RunSettingsWindowTest);

}  // namespace
}  // namespace talvo::test
