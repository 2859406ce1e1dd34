// The main window from the keyboard: the Tab order, Enter on buttons, and the settings fields
// refusing at entry what a learning run would refuse later.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <algorithm>
#include <cmath>
#include <functional>

#include "runs/setting_limits.h"
#include "runs/training_run.h"
#include "tests/support/app_fixture.h"

namespace talvo::test {
namespace {

class KeyboardTest : public AppTest {
 protected:
  // The window active with the focus on `start`. The offscreen platform leaves a closed dialog
  // (the login) as the active window, where a desktop would give the main window back.
  void showWithFocusOn(QWidget* start) {
    MainWindow& w = main();
    ASSERT_NO_FATAL_FAILURE(showActive(w));
    QApplication::setActiveWindow(&w);
    start->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), start);
  }

  // The controls Tab reaches from the focused one until it comes back, by name; the date
  // fields' sections (Tab walks them) count once.
  QStringList tabWalk(int most = 150) {
    QStringList names;
    QWidget* first = QApplication::focusWidget();
    for (int i = 0; i < most; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      if (now == nullptr || now == first) break;
      if (names.isEmpty() || names.last() != now->objectName()) names << now->objectName();
    }
    return names;
  }

  // Types text over the field's content and leaves it with Tab.
  void typeAndLeave(NumEdit* field, const QString& text) {
    field->setFocus(Qt::TabFocusReason);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Tab);
  }
};

TEST_P(KeyboardTest, TabWalksThePanelsInReadingOrderFromTheLoginButton) {
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  ASSERT_NO_FATAL_FAILURE(showWithFocusOn(w.btLogin));

  const QStringList walk = tabWalk();
  QStringList panels = {
      // top panel, left to right
      "btOpe", "btcase", "nvproject", "EdProject", "nvcase", "Edcase", "btdel", "btsave",
      // data bar
      "btif", "BtCSVFolder", "EdCSVfolder", "btCSVread", "btDb", "btiolist", "btExport", "btImport",
      // settings panel, top to bottom
      "btCalc", "bt24h", "cbstop", "nVhour", "NvGstep", "NvDataid1", "NvDataid2", "plbtinput",
      "nvnmax", "nvx1n", "nvx1b", "nvx2n", "nvx2b", "nvx3n", "nvx3b", "nvx4n", "nvx4b",
      "plbthidden", "nvHlayer", "nvL1", "cbactfunc1", "nvL2", "cbactfunc2", "nvL3", "cbactfunc3",
      "plbtoutput", "nvZnode", "cbactfunco", "nvz1n", "nvz1b", "nvz2n", "nvz2b", "nvz3n", "nvz3b",
      "nvz4n", "nvz4b", "nveata", "cbAuto", "nveini", "cbProjGrp", "cbrandom1", "btrandom",
      "cbiniaddfunc", "cberrorcalc", "cbInLoop", "Nvbatch", "nvclp", "nvHoldOut", "nvMembers",
      // forecast bar
      "btforecast", "nvdataidpre", "Dt1", "btdown", "bup", "forecastdays", "btNNRcsv",
      "cbIntervalCsv", "Dtstart", "cbbluecolor", "cbvisible", "cbInputDisp"};
  // "更新" and the batch size follow the case's choices; Tab passes over them when they are off.
  if (!w.btrandom->isEnabled()) panels.removeOne("btrandom");
  if (!w.Nvbatch->isEnabled()) panels.removeOne("Nvbatch");
  ASSERT_GE(walk.size(), panels.size()) << walk.join(' ').toStdString();
  EXPECT_EQ(walk.mid(0, panels.size()), panels) << walk.join(' ').toStdString();
  // Past the chart the walk comes round to the login button again.
  EXPECT_EQ(QApplication::focusWidget(), w.btLogin) << walk.join(' ').toStdString();

  // Shift+Tab walks back.
  w.btsave->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(w.btsave, Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), w.btdel);
}

TEST_P(KeyboardTest, BeforeTheLoginTabCyclesThroughTheLoginButtonAndTheKeyFields) {
  MainWindow& w = main();
  ASSERT_NO_FATAL_FAILURE(showActive(w));
  // The window opens on the login button.
  EXPECT_EQ(QApplication::focusWidget(), w.btLogin);
  w.btLogin->setFocus(Qt::OtherFocusReason);
  const QStringList walk = tabWalk();
  EXPECT_EQ(walk.mid(0, 4), QStringList({"nvproject", "EdProject", "nvcase", "Edcase"}))
      << walk.join(' ').toStdString();
  // Nothing disabled is reached, and the walk comes back to the login button.
  for (const QString& name : walk) {
    auto* widget = w.findChild<QWidget*>(name);
    ASSERT_NE(widget, nullptr) << name.toStdString();
    EXPECT_TRUE(widget->isEnabled()) << name.toStdString();
  }
  EXPECT_EQ(QApplication::focusWidget(), w.btLogin);
}

// Enter on a focused button presses it, as Space does; it does not move the focus on.
TEST_P(KeyboardTest, EnterAndSpaceOnAFocusedButtonPressIt) {
  MainWindow& w = main();
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    ASSERT_NO_FATAL_FAILURE(showWithFocusOn(w.btLogin));
    bool loginOpened = false;
    whenModal([&loginOpened](QWidget* dialog) {
      loginOpened = qobject_cast<LoginDialog*>(dialog) != nullptr;
      qobject_cast<QDialog*>(dialog)->reject();
    });
    QTest::keyClick(w.btLogin, key);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    EXPECT_TRUE(loginOpened);
  }

  loginThroughWindow(1, "507193");
  ASSERT_NO_FATAL_FAILURE(showWithFocusOn(w.btdel));
  QTest::keyClick(w.btdel, Qt::Key_Return);
  EXPECT_TRUE(askedTexts().contains("プロジェクトIDかケースIDが0です、削除できません。"))
      << askedTexts().join('|').toStdString();
  EXPECT_EQ(QApplication::focusWidget(), w.btdel);
}

// A field of the settings panel takes what a run takes; a value beyond is refused when the
// field is left, as text that is no number is: the field keeps its value and says what it takes.
struct EntryRow {
  const char* name;
  std::function<NumEdit*(MainWindow&)> field;
  double before;
  QStringList refused;
  const char* taken;
  double takenValue;
  const char* says;
};

TEST_P(KeyboardTest, SettingsFieldsRefuseWhatTheRunWouldRefuse) {
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  ASSERT_NO_FATAL_FAILURE(showWithFocusOn(w.nvclp));
  w.cbInLoop->setChecked(true);
  w.Nvbatch->setEnabled(true);

  const QList<EntryRow> rows = {
      {"loops",
       [](MainWindow& m) { return m.nvclp; },
       2000,
       {"100000", "5001", "0", "-3"},
       "5000",
       5000,
       "1～5,000の範囲で入力してください。"},
      {"inputs",
       [](MainWindow& m) { return m.nvnmax; },
       4,
       {"1001", "0"},
       "1000",
       1000,
       "1～1,000の範囲で入力してください。"},
      {"hidden_layers",
       [](MainWindow& m) { return m.nvHlayer; },
       1,
       {"11", "0"},
       "10",
       10,
       "1～10の範囲で入力してください。"},
      {"hidden_nodes",
       [](MainWindow& m) { return m.nvL[1]; },
       3,
       {"1001", "-1"},
       "0",
       0,
       "0～1,000の範囲で入力してください。"},
      {"outputs",
       [](MainWindow& m) { return m.nvZnode; },
       1,
       {"201", "0"},
       "200",
       200,
       "1～200の範囲で入力してください。"},
      {"batch",
       [](MainWindow& m) { return m.Nvbatch; },
       512,
       {"60001", "0"},
       "60000",
       60000,
       "1～60,000の範囲で入力してください。"},
      {"learning_rate",
       [](MainWindow& m) { return m.nveata; },
       0.001,
       {"1", "0", "1.5", "-0.1"},
       "0.999",
       0.999,
       "0～1の範囲で入力してください。(0,1は不可)"},
      {"initial_weight",
       [](MainWindow& m) { return m.nveini; },
       0.5,
       {"1", "0"},
       "1e-6",
       1e-6,
       "0～1の範囲で入力してください。(0,1は不可)"},
      {"group_step",
       [](MainWindow& m) { return m.NvGstep; },
       1,
       {"0", "100000"},
       "24",
       24,
       "1～99,999の範囲で入力してください。"},
  };
  for (const EntryRow& row : rows) {
    SCOPED_TRACE(row.name);
    NumEdit* field = row.field(w);
    field->setValue(row.before);
    QSignalSpy refusals(field, &NumEdit::refused);
    for (const QString& text : row.refused) {
      SCOPED_TRACE(text.toStdString());
      typeAndLeave(field, text);
      EXPECT_EQ(field->value(), row.before);
    }
    ASSERT_EQ(refusals.count(), row.refused.size());
    EXPECT_EQ(refusals.at(0).at(0).toString(), QString::fromUtf8(row.says));
    typeAndLeave(field, QString::fromUtf8(row.taken));
    EXPECT_EQ(field->value(), row.takenValue);
    EXPECT_EQ(refusals.count(), row.refused.size());
  }
  // The loop count refused never reaches a save: the case keeps the value the field kept.
  typeAndLeave(w.nvclp, "100000");
  EXPECT_EQ(w.nvclp->text(), "5,000");
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  ASSERT_TRUE(askedTexts().contains("プロジェクトID=1 ケースID=1を保存しました。"))
      << askedTexts().join('|').toStdString();
  EXPECT_EQ(number("select LearnLoop from Proj where ProjectID = 1 and CaseID = 1"), 5000);
}

// The layer dialog's node fields (layers 4 to 10 have no other) take what the run takes.
TEST_P(KeyboardTest, LayerDialogNodeFieldsRefuseWhatTheRunWouldRefuse) {
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  dataModule_.engine.Nodes = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  ASSERT_NO_FATAL_FAILURE(showWithFocusOn(w.nvnmax));
  whenModal([this](QWidget* dialog) {
    auto* layer = qobject_cast<LayerDialog*>(dialog);
    ASSERT_TRUE(layer);
    QApplication::setActiveWindow(layer);
    typeAndLeave(layer->nvL[9], "1001");
    EXPECT_EQ(layer->nvL[9]->value(), 14);
    typeAndLeave(layer->nvL[8], "1000");
    QTest::mouseClick(layer->btOK, Qt::LeftButton);
  });
  QTest::mouseClick(w.plbthidden, Qt::LeftButton);
  EXPECT_EQ(dataModule_.engine.Nodes[10], 14);
  EXPECT_EQ(dataModule_.engine.Nodes[9], 1000);
}

// A stored or imported value beyond the range is shown as it is (the run names it later).
TEST_P(KeyboardTest, AValueSetByTheProgramIsNotRefused) {
  MainWindow& w = main();
  w.nvclp->setValue(100000);
  EXPECT_EQ(w.nvclp->value(), 100000);
  EXPECT_EQ(w.nvclp->text(), "100,000");
}

TALVO_INSTANTIATE_BACKENDS(KeyboardTest);

// The field ranges and the run's checks come from the same capacities: the bound a field takes
// passes the run, the next value out is refused by it.
struct LimitRow {
  const char* name;
  SettingRange range;
  std::function<void(RunSettings&, int& samples, double value)> set;
  bool runRefusesBelow;
  bool runRefusesAbove;
};

RunSettings runnableSettings() {
  RunSettings s;
  s.project = 1;
  s.caseId = 1;
  s.group = 1;
  s.inputs = 2;
  s.hiddenLayers = 1;
  s.hiddenNodes = {2, 0, 0};
  s.outputs = 1;
  s.learnRatio = 0.5;
  s.wini = 0.5;
  s.loops = 100;
  s.batch = 10;
  s.xa.fill(1);
  s.za.fill(1);
  s.dataid1 = 1;
  s.dataid2 = 10;
  s.groupStep = 1;
  return s;
}

bool runTakes(const LimitRow& row, double value) {
  RunSettings s = runnableSettings();
  int samples = 10;
  row.set(s, samples, value);
  DeeperLayerNodes deeper;
  deeper.fill(2);
  return !validateRunSettings(s, deeper) && !validateSamples(s, samples, false);
}

double justOutside(const SettingRange& r, bool above) {
  const double bound = above ? r.highest : r.lowest;
  return r.endsExcluded ? bound : bound + (above ? 1 : -1);
}

double justInside(const SettingRange& r, bool above) {
  const double bound = above ? r.highest : r.lowest;
  return r.endsExcluded ? std::nextafter(bound, above ? r.lowest : r.highest) : bound;
}

TEST(SettingLimits, AreTheBoundsTheRunChecks) {
  const QList<LimitRow> rows = {
      {"loops", settingLimits::kLoops, [](RunSettings& s, int&, double v) { s.loops = v; }, true,
       true},
      {"loops_in_batches", settingLimits::kLoops,
       [](RunSettings& s, int& samples, double v) {
         s.inLoop = true;
         s.batch = 10;
         samples = 10;
         s.loops = v;
       },
       true, true},
      {"inputs", settingLimits::kInputs, [](RunSettings& s, int&, double v) { s.inputs = v; }, true,
       true},
      {"hidden_layers", settingLimits::kHiddenLayers,
       [](RunSettings& s, int&, double v) {
         s.hiddenLayers = v;
         s.hiddenNodes = {2, 2, 2};
       },
       true, false},  // above 10 the run cuts the count to 10
      {"hidden_nodes", settingLimits::kHiddenNodes,
       [](RunSettings& s, int&, double v) { s.hiddenNodes[0] = v; }, true, true},
      {"outputs", settingLimits::kOutputs,
       [](RunSettings& s, int&, double v) {
         s.outputs = v;
         s.za.fill(1);
       },
       true, true},
      {"batch", settingLimits::kBatch,
       [](RunSettings& s, int& samples, double v) {
         // One batch a loop: a range of as many samples as the batch holds, within capacity.
         s.inLoop = true;
         s.loops = 1;
         samples = std::clamp(static_cast<int>(v), 1, limits::kSamples);
         s.dataid2 = s.dataid1 + samples - 1;
         s.batch = v;
       },
       true, true},
      {"learning_rate", settingLimits::kLearnRatio,
       [](RunSettings& s, int&, double v) { s.learnRatio = v; }, true, true},
      {"initial_weight", settingLimits::kWini, [](RunSettings& s, int&, double v) { s.wini = v; },
       true, true},
  };
  ASSERT_TRUE(runTakes(rows[0], 100)) << "the settings the rows start from are runnable";
  for (const LimitRow& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool above : {false, true}) {
      SCOPED_TRACE(above ? "highest" : "lowest");
      const bool refuses = above ? row.runRefusesAbove : row.runRefusesBelow;
      // The hidden node field takes 0 for a layer not in use: the run refuses it in use only.
      if (!above && std::string(row.name) == "hidden_nodes") {
        EXPECT_FALSE(runTakes(row, 0));
        continue;
      }
      EXPECT_TRUE(row.range.contains(justInside(row.range, above)));
      EXPECT_FALSE(row.range.contains(justOutside(row.range, above)));
      EXPECT_TRUE(runTakes(row, justInside(row.range, above)));
      if (refuses) {
        EXPECT_FALSE(runTakes(row, justOutside(row.range, above)));
      }
    }
  }
}

}  // namespace
}  // namespace talvo::test
