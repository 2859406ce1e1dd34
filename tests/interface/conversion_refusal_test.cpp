// A conversion that would leave no learning row is refused and changes nothing, and the data
// interface window around it: the date item of the time settings, the form after a refused load,
// Enter in its fields, the save question with キャンセル, status texts that belong to the last
// command, the settings file before any load, and the main window told of replaced data.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "cli/runner_steps.h"
#include "intake/conversion.h"
#include "intake/item_mapping.h"
#include "intake/original_load.h"
#include "tests/support/app_fixture.h"
#include "tests/support/data_module_fixture.h"
#include "ui/controls/elided_label.h"
#include "ui/controls/num_edit.h"
#include "ui/interface/interface_window.h"

namespace talvo {
namespace {

// Six hours of hourly data.
const QByteArray kHourly =
    "Time,Demand,Temp\r\n2024/01/01 00:00:00,512.5,7.2\r\n2024/01/01 01:00:00,493.6,5.3\r\n"
    "2024/01/01 02:00:00,482.1,5.3\r\n2024/01/01 03:00:00,470.4,4.9\r\n"
    "2024/01/01 04:00:00,468.0,4.1\r\n2024/01/01 05:00:00,480.2,3.8\r\n";

// The dialogs of the test, which also keep what the window's status line said under each box.
class StatusAtBoxes : public ScriptedDialogs {
 public:
  std::function<QString()> status;
  QStringList seen;
  MessageAnswer message(const QString& text, MessageKind kind, MessageButtons buttons) override {
    seen << (status ? status() : QString());
    return ScriptedDialogs::message(text, kind, buttons);
  }
};

class ConversionRefusalTest : public testsupport::WindowDataModuleTest {
 protected:
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    if (!db_) return;
    run("insert into Proj (ProjectID,CaseID,ProjectName) values (1,1,'p1')");
    run("insert into Proj (ProjectID,CaseID,ProjectName) values (1,2,'p1')");
    setDialogs(&boxes_);
  }
  void TearDown() override {
    window_.reset();
    dataModule_.cmdmode = false;
    WindowDataModuleTest::TearDown();
  }

  QString writeFile(const QString& name, const QByteArray& bytes) {
    return testsupport::writeFileIn(dir_, name, bytes);
  }

  // Loaded, mapped (Demand and Temp in, Demand an hour ahead out) and converted once.
  void prepare() {
    const QString path = writeFile("orig.csv", kHourly);
    const HeaderOutcome h = readOriginalHeader(dataModule_, path, 1, host_);
    const LoadOutcome l =
        loadOriginalData(dataModule_, path, h.names, "Time", 1, host_, OriginalSettings{});
    ASSERT_EQ(l.status, LoadOutcome::Status::Loaded);
    settings_ = l.settings;
    MappingPage in;
    in[0] = {"", "Demand", 0, kUnitHour};
    in[1] = {"", "Temp", 0, kUnitHour};
    ASSERT_TRUE(setvalue(dataModule_, 1, true, 0, in, true));
    MappingPage out;
    out[0] = {"", "Demand", 1, kUnitHour};
    ASSERT_TRUE(setvalue(dataModule_, 1, false, 0, out, true));
    ASSERT_EQ(convert(settings_).status, ConversionOutcome::Status::Converted);
    ASSERT_EQ(scalar("select count(*) from NNI where ProjectID = 1").toInt(), 5);
    boxes_.asked.clear();
  }

  ConversionOutcome convert(const OriginalSettings& settings) {
    ConversionRequest rq;
    rq.project = 1;
    rq.settings = settings;
    return convertOriginalData(dataModule_, rq, host_);
  }

  // Everything of the project a conversion replaces, and its stored time settings.
  std::vector<std::vector<QVariant>> state() {
    std::vector<std::vector<QVariant>> all;
    for (const char* sql :
         {"select * from NNI where ProjectID = 1 order by DataID, GroupID, Range",
          "select * from NNO where ProjectID = 1 order by DataID, GroupID, Range",
          "select * from InNormalize where ProjectID = 1 order by CaseID, InRange",
          "select * from OutNormalize where ProjectID = 1 order by CaseID, OutRange",
          "select CaseID, InputNo, OutputNo, InputNode, OutputNode, Dataiddate from Proj where "
          "ProjectID = 1 order by CaseID",
          "select * from NNORGSET where ProjectID = 1"}) {
      const auto part = rows(sql);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

  // The interface window on project 1, loaded through its buttons.
  void openWindow() {
    window_ = std::make_unique<InterfaceWindow>();
    window_->mainProject = 1;
    boxes_.status = [this] { return window_->StatusBar1->text(); };
    window_->FormShow();
  }
  void loadThroughWindow(const QString& name, const QByteArray& bytes) {
    boxes_.files = {writeFile(name, bytes)};
    QTest::mouseClick(window_->BtCSVFolder, Qt::LeftButton);
    QTest::mouseClick(window_->btOrgread, Qt::LeftButton);
  }
  void showWindow() {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QApplication::setActiveWindow(window_.get());
    window_->activateWindow();
  }

  QStringList boxTexts() const {
    QStringList texts;
    for (const ScriptedDialogs::Asked& a : boxes_.asked) texts << a.text;
    return texts;
  }

  QTemporaryDir dir_;
  StatusAtBoxes boxes_;
  HeadlessHost host_;
  OriginalSettings settings_;
  std::unique_ptr<InterfaceWindow> window_;
};

// Settings that would give no learning row are an error, in the window and unattended, and the
// project keeps its learning data, coefficients, counts and stored settings exactly.
TEST_P(ConversionRefusalTest, NoLearningRowIsAnErrorAndChangesNothing) {
  prepare();
  const struct {
    const char* name;
    std::function<void(OriginalSettings&)> change;
    bool laterOutput;  // the output an hour and a hundred days ahead: every row incomplete
    QString code, text;
  } cases[] = {
      {"a range without rows",
       [](OriginalSettings& s) {
         s.start = QDateTime(QDate(2030, 1, 1), QTime(0, 0));
         s.end = QDateTime(QDate(2030, 2, 1), QTime(0, 0));
       },
       false, "E504", "変換する行がありません"},
      {"a number item as the date item", [](OriginalSettings& s) { s.dateItem = "Demand"; }, false,
       "E504", "日付の項目ではありません"},
      {"every row has a missing value", [](OriginalSettings&) {}, true, "E506",
       "学習データが残りません"},
  };
  for (const auto& c : cases) {
    for (const bool unattended : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (unattended ? " unattended" : " window"));
      MappingPage out;
      out[0] = {"", "Demand", c.laterOutput ? 100.0 : 1.0, c.laterOutput ? kUnitDay : kUnitHour};
      ASSERT_TRUE(setvalue(dataModule_, 1, false, 0, out, true));
      const auto before = state();
      dataModule_.cmdmode = unattended;
      dataModule_.cmderror.clear();
      boxes_.asked.clear();
      boxes_.answers = {MessageAnswer::Yes};  // the overwrite question
      OriginalSettings s = settings_;
      c.change(s);
      const ConversionOutcome outcome = convert(s);
      EXPECT_NE(outcome.status, ConversionOutcome::Status::Converted);
      EXPECT_TRUE(outcome.message.contains(c.text)) << outcome.message.toStdString();
      EXPECT_EQ(state(), before);
      EXPECT_FALSE(boxTexts().contains("Talvo AI データ変換終了しました。"));
      if (unattended) {
        EXPECT_TRUE(dataModule_.cmderror.startsWith(c.code + " "))
            << dataModule_.cmderror.toStdString();
        // The runner has no window control to point at.
        EXPECT_FALSE(outcome.message.contains("「")) << outcome.message.toStdString();
      } else {
        ASSERT_FALSE(boxes_.asked.isEmpty());
        EXPECT_EQ(boxes_.asked.last().kind, MessageKind::Error);
        EXPECT_TRUE(boxes_.asked.last().text.contains(c.text));
        // Under the box the status line says how the command ended.
        EXPECT_EQ(host_.text(HostText::StatusPanel0), outcome.message);
      }
    }
  }
  dataModule_.cmdmode = false;
  MappingPage out;
  out[0] = {"", "Demand", 1, kUnitHour};
  ASSERT_TRUE(setvalue(dataModule_, 1, false, 0, out, true));
  boxes_.answers = {MessageAnswer::Yes};
  EXPECT_EQ(convert(settings_).status, ConversionOutcome::Status::Converted);
}

// The runner's C on stored settings that give no row: false with E504, nothing changed.
TEST_P(ConversionRefusalTest, RunnerConversionOfNoRowsFails) {
  prepare();
  run("update NNORGSET set Starttime = '2030/01/01 00:00:00', Endtime = '2030/02/01 00:00:00' "
      "where ProjectID = 1");
  const auto before = state();
  dataModule_.cmdmode = true;
  setDialogs(&unattended_);
  dataModule_.cmderror.clear();
  EXPECT_FALSE(convertStoredSettings(dataModule_, 1, 1, host_));
  EXPECT_TRUE(dataModule_.cmderror.startsWith("E504 ")) << dataModule_.cmderror.toStdString();
  EXPECT_EQ(state(), before);
}

// 時刻関連保存 refuses a date item that holds no dates, and the conversion with it changes
// nothing: the stored date item stays the date column.
TEST_P(ConversionRefusalTest, ANumberItemIsNoDateItem) {
  openWindow();
  loadThroughWindow("orig.csv", kHourly);
  window_->cbxITM[0]->setCurrentText("Temp");
  QTest::mouseClick(window_->btsave, Qt::LeftButton);
  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (1,7,7,0,42)");
  const auto before = state();

  window_->cbxDateItem->setCurrentText("Demand");
  boxes_.asked.clear();
  QTest::mouseClick(window_->btsavedate, Qt::LeftButton);
  const QString status = window_->StatusBar1->text();
  EXPECT_TRUE(status.startsWith("時刻関連設定を保存できませんでした：")) << status.toStdString();
  EXPECT_TRUE(status.contains("Demand は日付の項目ではありません")) << status.toStdString();
  EXPECT_EQ(scalar("select Datefield from NNORGSET where ProjectID = 1").toString(), "Time");

  boxes_.answers = {MessageAnswer::Yes};
  QTest::mouseClick(window_->btconvert, Qt::LeftButton);
  EXPECT_FALSE(boxTexts().contains("Talvo AI データ変換終了しました。"));
  ASSERT_FALSE(boxes_.asked.isEmpty());
  EXPECT_EQ(boxes_.asked.last().kind, MessageKind::Error);
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(window_->Panel4->isEnabled());

  window_->cbxDateItem->setCurrentText("Time");
  QTest::mouseClick(window_->btsavedate, Qt::LeftButton);
  EXPECT_EQ(window_->StatusBar1->text(), "時刻関連設定を保存しました。");
}

// After a refused load the form shows the stored settings again: file, date item, items and the
// mapping page, and 時刻関連保存 then stores nothing of the refused file.
TEST_P(ConversionRefusalTest, RefusedLoadShowsTheStoredSettings) {
  openWindow();
  loadThroughWindow("orig.csv", kHourly);
  window_->cbxITM[0]->setCurrentText("Temp");
  QTest::mouseClick(window_->btsave, Qt::LeftButton);
  const QString stored = window_->EdOrgFile->text();

  const struct {
    const char* name;
    QByteArray bytes;
  } files[] = {
      {"no dates", "Power,Volt\r\n1.5,2\r\n2.5,3\r\n"},
      {"no text", QByteArray("Power,Volt\r\n1,\0\0\0", 16)},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    loadThroughWindow("bad.csv", f.bytes);
    EXPECT_EQ(window_->EdOrgFile->text(), stored);
    EXPECT_EQ(window_->cbxDateItem->currentText(), "Time");
    EXPECT_EQ(window_->cbxDateItem->count(), 3);
    EXPECT_EQ(window_->cbxITM[0]->currentText(), "Temp");
    EXPECT_EQ(window_->cbxITM[0]->count(), 2);
    EXPECT_FALSE(window_->StatusBar1->text().contains("読み込み中"));
    QTest::mouseClick(window_->btsavedate, Qt::LeftButton);
    EXPECT_EQ(window_->StatusBar1->text(), "時刻関連設定を保存しました。");
    EXPECT_EQ(scalar("select datafile from NNORGSET where ProjectID = 1").toString(), stored);
    EXPECT_EQ(scalar("select Datefield from NNORGSET where ProjectID = 1").toString(), "Time");
  }
}

// Enter in a field of the window commits it and moves on: no button is pressed, no dialog
// opens, and the next keys stay in the window.
TEST_P(ConversionRefusalTest, EnterInAFieldOpensNoDialog) {
  openWindow();
  loadThroughWindow("orig.csv", kHourly);
  showWindow();
  for (QPushButton* b : window_->findChildren<QPushButton*>()) {
    EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
    EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
  }
  const struct {
    const char* name;
    QWidget* field;
    QString typed;
  } fields[] = {
      {"item", window_->cbxITM[0], "Temp"},
      {"offset", window_->nva[0], "-2"},
      {"name", window_->edname[0], "Kion"},
      {"interval", window_->NvDtcycle, "2"},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    boxes_.fileRequests.clear();
    boxes_.asked.clear();
    f.field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.field->hasFocus(); }));
    if (auto* line = qobject_cast<QLineEdit*>(f.field)) line->selectAll();
    if (auto* box = qobject_cast<QComboBox*>(f.field)) box->lineEdit()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), f.typed);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(boxes_.fileRequests.isEmpty());
    EXPECT_TRUE(boxes_.asked.isEmpty()) << boxTexts().join("|").toStdString();
    EXPECT_TRUE(window_->isVisible());
    QWidget* now = QApplication::focusWidget();
    EXPECT_TRUE(now && now != f.field && now->window() == window_.get());
  }
  EXPECT_EQ(window_->cbxITM[0]->currentText(), "Temp");
  EXPECT_EQ(window_->cbxITM[0]->count(), 2);  // the typed text is not added to the list
  EXPECT_EQ(window_->nva[0]->value(), -2);
  EXPECT_EQ(window_->NvDtcycle->value(), 2);
}

// Tab (and Enter, which moves as Tab does) walks the time steps in reading order: each number to
// its own unit, then the next line, then "時刻関連保存"; backwards the same way.
TEST_P(ConversionRefusalTest, TabWalksTheTimeSettingsInReadingOrder) {
  openWindow();
  loadThroughWindow("orig.csv", kHourly);
  showWindow();
  // (The date edits before them keep Tab for their own sections.)
  const std::vector<QWidget*> order{window_->NvDtcycle, window_->cbxDtcycle,
                                    window_->NvForecastCycle, window_->cbxForecastCycle,
                                    window_->btsavedate};
  // The field that holds the focus, or the focus widget itself.
  auto holder = [&]() -> QWidget* {
    QWidget* now = QApplication::focusWidget();
    for (QWidget* w : order)
      if (now && (now == w || w->isAncestorOf(now))) return w;
    return now;
  };
  for (const bool back : {false, true}) {
    SCOPED_TRACE(back ? "Shift+Tab" : "Tab");
    QWidget* first = back ? order.back() : order.front();
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return holder() == first; }));
    for (size_t i = 1; i < order.size(); ++i) {
      QWidget* expected = back ? order[order.size() - 1 - i] : order[i];
      QTest::keyClick(QApplication::focusWidget(), back ? Qt::Key_Backtab : Qt::Key_Tab,
                      back ? Qt::ShiftModifier : Qt::NoModifier);
      EXPECT_EQ(holder(), expected) << "step " << i;
    }
  }
  // Enter in the interval goes to its unit, not to the forecast cycle's number.
  window_->NvDtcycle->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return holder() == window_->NvDtcycle; }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(holder(), window_->cbxDtcycle);
}

// "設定項目を保存しますか？" on closing and on the kind switch: はい saves, いいえ drops the edit,
// キャンセル stays where the user was with the edit on screen.
TEST_P(ConversionRefusalTest, SaveQuestionHasCancel) {
  const struct {
    const char* name;
    MessageAnswer answer;
    bool leaves;
    QString stored;
  } rows[] = {
      {"cancel", MessageAnswer::Cancel, false, ""},
      {"no", MessageAnswer::No, true, ""},
      {"yes", MessageAnswer::Yes, true, "Temp"},
  };
  for (const bool closing : {true, false}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (closing ? " closing" : " switching"));
      run("delete from NNORGIN");
      openWindow();
      loadThroughWindow("orig.csv", kHourly);
      showWindow();
      window_->cbxITM[0]->setCurrentText("Temp");
      boxes_.asked.clear();
      boxes_.answers = {row.answer};
      if (closing)
        QTest::keyClick(window_.get(), Qt::Key_Escape);
      else
        window_->rbout->click();
      ASSERT_EQ(boxes_.asked.size(), 1);
      EXPECT_EQ(boxes_.asked[0].text, "設定項目を保存しますか？");
      EXPECT_EQ(boxes_.asked[0].buttons, MessageButtons::YesNoCancel);
      if (closing) {
        EXPECT_EQ(window_->isVisible(), !row.leaves);
      } else {
        EXPECT_EQ(window_->inputmode, !row.leaves);
        EXPECT_EQ(window_->rbin->isChecked(), !row.leaves);
      }
      if (!row.leaves) {
        EXPECT_EQ(window_->cbxITM[0]->currentText(), "Temp");
      }
      EXPECT_EQ(scalar("select X1a from NNORGIN where ProjectID = 1").toString(), row.stored);
      window_.reset();
    }
  }
}

// Each command leaves the status line to its own outcome, also under its closing box: the load
// its count, the conversion its summary (never "nullデータ削除中"), a failure its error.
TEST_P(ConversionRefusalTest, StatusBelongsToTheLastCommand) {
  openWindow();
  loadThroughWindow("orig.csv", kHourly);
  ASSERT_EQ(boxTexts().value(0), "データベースにデータを読み込みました。");
  EXPECT_TRUE(boxes_.seen.value(0).contains("6件挿入")) << boxes_.seen.value(0).toStdString();
  EXPECT_FALSE(window_->StatusBar1->text().contains("読み込み中"));

  window_->cbxITM[0]->setCurrentText("Demand");
  window_->nva[0]->setValue(-1);
  window_->cbxUNIT[0]->setCurrentIndex(kUnitHour);
  boxes_.answers = {MessageAnswer::Yes};  // the page is saved on the switch
  window_->rbout->click();
  window_->cbxITM[0]->setCurrentText("Demand");
  boxes_.asked.clear();
  boxes_.seen.clear();
  boxes_.answers = {MessageAnswer::Ok};
  QTest::mouseClick(window_->btconvert, Qt::LeftButton);
  ASSERT_EQ(boxTexts(), QStringList({"Talvo AI データ変換終了しました。"}));
  EXPECT_EQ(boxes_.seen.value(0), "Talvo AI データ変換終了：書込 12 行、欠損除去 1件");
  EXPECT_EQ(window_->StatusBar1->text(), boxes_.seen.value(0));

  window_->DtOrgstart->setDateTime(QDateTime(QDate(2030, 1, 1), QTime(0, 0)));
  window_->DtOrgEnd->setDateTime(QDateTime(QDate(2030, 1, 2), QTime(0, 0)));
  boxes_.asked.clear();
  boxes_.seen.clear();
  boxes_.answers = {MessageAnswer::Yes, MessageAnswer::Ok};
  QTest::mouseClick(window_->btconvert, Qt::LeftButton);
  ASSERT_EQ(boxes_.asked.size(), 2);
  EXPECT_TRUE(boxes_.seen.value(1).contains("変換する行がありません"))
      << boxes_.seen.value(1).toStdString();
  EXPECT_EQ(window_->StatusBar1->text(), boxes_.seen.value(1));
  EXPECT_EQ(scalar("select count(*) from NNI where ProjectID = 1").toInt(), 5);

  // A refused settings file: the line says so, not "読み込み中".
  boxes_.files = {writeFile("bad_settings.csv", "nothing,here\r\n")};
  boxes_.asked.clear();
  boxes_.seen.clear();
  QTest::mouseClick(window_->btsetread, Qt::LeftButton);
  ASSERT_EQ(boxes_.asked.size(), 1);
  EXPECT_FALSE(boxes_.seen.value(0).contains("読み込み中")) << boxes_.seen.value(0).toStdString();
  EXPECT_TRUE(boxes_.seen.value(0).startsWith("設定値CSV読込エラー"));
}

// A new project set up from its interface settings file before any original file is loaded:
// the button is open as soon as the project is chosen, the settings are stored and the line
// says what is missing; the file's date item stays chosen through the preview and the load.
TEST_P(ConversionRefusalTest, SettingsFileBeforeAnyLoad) {
  openWindow();
  EXPECT_FALSE(window_->Panel3->isEnabled());
  EXPECT_TRUE(window_->btsetread->isEnabled());
  EXPECT_TRUE(window_->btsetread->isVisibleTo(window_.get()));
  boxes_.files = {
      writeFile("settings.csv",
                "dataname,data1,data2,data3,data4\r\nProjectID,5\r\n"
                "datafile,demand.csv\r\nDatefield,Time\r\n"
                "NumfieldList,Demand&Time&Temp\r\n"
                "Starttime,2024/01/01 00:00:00:000\r\nEndtime,2024/01/01 05:00:00:000\r\n"
                "datacycle,1\r\ndatacycleunit,3\r\nforecastcycle,1\r\nforecastcycleunit,2\r\n"
                "x1,Demand(-1時),Demand,-1,3\r\nx2,Temp,Temp,0,3\r\nz1,Demand,Demand,0,3\r\n")};
  QTest::mouseClick(window_->btsetread, Qt::LeftButton);
  EXPECT_EQ(boxTexts(), QStringList({"インターフェース用データベースにデータを設定しました。"}));
  EXPECT_EQ(scalar("select Datefield from NNORGSET where ProjectID = 1").toString(), "Time");
  EXPECT_EQ(scalar("select X2a from NNORGIN where ProjectID = 1").toString(), "Temp");
  EXPECT_EQ(window_->EdOrgFile->text(), "demand.csv");
  EXPECT_TRUE(window_->StatusBar1->text().contains("「CSV読込」"))
      << window_->StatusBar1->text().toStdString();

  loadThroughWindow("demand.csv",
                    "Demand,Time,Temp\r\n512.5,2024/01/01 00:00:00,7.2\r\n"
                    "493.6,2024/01/01 01:00:00,5.3\r\n482.1,2024/01/01 02:00:00,5.3\r\n");
  EXPECT_EQ(window_->cbxDateItem->currentText(), "Time");
  EXPECT_EQ(scalar("select count(*) from NNORG").toInt(), 3);
  EXPECT_TRUE(window_->Panel3->isEnabled());
  EXPECT_EQ(window_->cbxITM[0]->currentText(), "Demand");
  EXPECT_EQ(window_->nva[0]->value(), -1);
  EXPECT_EQ(window_->edname[0]->text(), "Demand(-1時)");
}

TALVO_INSTANTIATE_BACKENDS(ConversionRefusalTest);

// The main window tells, when a project is chosen, that another project's load replaced the
// original data its settings were made for.
class ReplacedDataNoticeTest : public test::AppTest {};

TEST_P(ReplacedDataNoticeTest, MainWindowTellsWhenTheProjectIsChosen) {
  run("insert into Proj (ProjectID,CaseID,ProjectName) values (1,1,'p1')");
  run("insert into Proj (ProjectID,CaseID,ProjectName) values (2,1,'p2')");
  QTemporaryDir dir;
  HeadlessHost host;
  auto load = [&](const QString& name, const QByteArray& bytes, int project) {
    const QString path = dir.filePath(name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    openInterface(dataModule_, project, 1);
    const HeaderOutcome h = readOriginalHeader(dataModule_, path, project, host);
    ASSERT_EQ(loadOriginalData(dataModule_, path, h.names, h.names.first(), project, host,
                               OriginalSettings{})
                  .status,
              LoadOutcome::Status::Loaded);
  };
  load("one.csv", kHourly, 2);
  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (2,0,1,0,1)");

  MainWindow& w = main();
  auto choose = [&w](int project) {
    w.nvproject->setValue(project);
    w.nvcase->setValue(1);
    w.readproj();
    return w.statusText(2);
  };
  EXPECT_EQ(choose(2), QString());
  load("two.csv", "Stamp,Power\r\n2024/01/01 00:00:00,1\r\n", 1);
  const QString notice = choose(2);
  EXPECT_TRUE(notice.contains("置き換えられています")) << notice.toStdString();
  EXPECT_TRUE(notice.contains("Time")) << notice.toStdString();
  EXPECT_EQ(choose(1), QString());
}

TALVO_INSTANTIATE_BACKENDS(ReplacedDataNoticeTest);

}  // namespace
}  // namespace talvo
