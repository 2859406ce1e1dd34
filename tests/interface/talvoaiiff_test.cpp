// The data interface window offscreen on real databases: opening checks, the load through its
// buttons, the kind switch with its question, paging, and the original data list.
#include "ui/interface/talvoaiiff.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <functional>

#include "interface/original_load.h"
#include "tests/support/procf_fixture.h"
#include "tests/support/widget_test_support.h"
#include "ui/controls/elided_label.h"
#include "ui/controls/num_edit.h"
#include "ui/interface/nnorglistf.h"

namespace talvo {
namespace {

class InterfaceWindowTest : public testsupport::WindowProcfTest {
 protected:
  void SetUp() override {
    WindowProcfTest::SetUp();
    if (!db_) return;
    run("insert into Proj (ProjectID,CaseID,ProjectName) values (1,1,'p1')");
    window_ = std::make_unique<TTalvoAIIFF>();
    window_->mainProject = 1;
  }
  void TearDown() override {
    window_.reset();
    WindowProcfTest::TearDown();
  }

  // Chooses and loads a file through the window's buttons.
  void loadFile(const QByteArray& bytes) {
    const QString path = dir_.filePath("orig.csv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    dialogs_.files = {path};
    QTest::mouseClick(window_->BtCSVFolder, Qt::LeftButton);
    QTest::mouseClick(window_->btOrgread, Qt::LeftButton);
  }

  QStringList names() const {
    QStringList texts;
    for (const QLineEdit* e : window_->edname) texts << e->text();
    return texts;
  }
  QStringList items() const {
    QStringList texts;
    for (const QComboBox* c : window_->cbxITM) texts << c->currentText();
    return texts;
  }
  QList<int> units() const {
    QList<int> codes;
    for (const QComboBox* c : window_->cbxUNIT) codes << c->currentIndex();
    return codes;
  }

  QTemporaryDir dir_;
  std::unique_ptr<TTalvoAIIFF> window_;
};

const QByteArray kHourly =
    "Time,Demand,Temp\r\n2024/01/01 00:00:00,512.5,7.2\r\n2024/01/01 01:00:00,493.6,5.3\r\n"
    "2024/01/01 02:00:00,482.1,5.3\r\n";

TEST_P(InterfaceWindowTest, OpeningWithoutAProjectShowsTheError) {
  window_->mainProject = 0;
  window_->FormShow();
  EXPECT_EQ(window_->lbproject->text(), "プロジェクト番号が選択されていません。");
  EXPECT_TRUE(dialogs_.asked.isEmpty());
}

TEST_P(InterfaceWindowTest, LoadOpensTheMappingAndFillsTheItemBoxes) {
  window_->FormShow();
  EXPECT_EQ(window_->lbproject->text(), "プロジェクト番号=1 p1");
  EXPECT_FALSE(window_->Panel3->isEnabled());
  EXPECT_FALSE(window_->cbpredata->isEnabled());
  loadFile("Time,T1,T2\r\n2020/01/01 00:00,1,2\r\n2020/01/01 01:00,3,4\r\n");
  EXPECT_EQ(window_->cbxDateItem->currentText(), "Time");
  EXPECT_TRUE(window_->Panel3->isEnabled());
  EXPECT_TRUE(window_->setready);
  EXPECT_EQ(window_->cbxDtcycle->currentIndex(), kUnitHour);
  EXPECT_EQ(window_->cbxITM[0]->count(), 2);
  EXPECT_EQ(window_->cbxITM[0]->itemText(0), "T1");
  EXPECT_TRUE(window_->StatusBar1->text().contains("2件挿入"));
  // Opened again: the stored settings and the reuse box.
  TTalvoAIIFF again;
  again.mainProject = 1;
  again.FormShow();
  EXPECT_TRUE(again.cbpredata->isEnabled());
  EXPECT_TRUE(again.Panel3->isEnabled());
  EXPECT_EQ(again.cbxDateItem->count(), 3);
  EXPECT_TRUE(again.EdOrgFile->text().endsWith("orig.csv"));
}

TEST_P(InterfaceWindowTest, KindSwitchAsksOnceAndKeepsOrDropsTheEdit) {
  window_->FormShow();
  loadFile("Time,T1,T2\r\n2020/01/01 00:00,1,2\r\n");
  for (MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
    SCOPED_TRACE(answer == MessageAnswer::Yes ? "Yes" : "No");
    dialogs_.asked.clear();
    window_->rbout->click();
    EXPECT_FALSE(window_->inputmode);
    EXPECT_EQ(window_->lb[0]->text(), "Z1");
    window_->cbxITM[0]->setCurrentIndex(1);
    window_->chkchg(window_->cbxITM[0]);
    EXPECT_TRUE(window_->changed);
    dialogs_.answers = {answer};
    window_->rbin->click();
    EXPECT_EQ(askedTexts(), QStringList({"設定項目を保存しますか？"}));
    EXPECT_EQ(window_->lb[0]->text(), "X1");
    EXPECT_FALSE(window_->changed);
    const QVariant stored = scalar("select Z1a from NNORGOUT where ProjectID = 1");
    if (answer == MessageAnswer::Yes)
      EXPECT_EQ(stored.toString(), "T2");
    else
      EXPECT_FALSE(stored.isValid());
  }
}

TEST_P(InterfaceWindowTest, PagingStopsAtBothEnds) {
  window_->FormShow();
  loadFile("Time,T1\r\n2020/01/01,1\r\n");
  QTest::mouseClick(window_->btdown, Qt::LeftButton);
  EXPECT_EQ(window_->nvrange->value(), 1);
  window_->nvrange->setValue(991);
  QTest::mouseClick(window_->btup, Qt::LeftButton);
  EXPECT_EQ(window_->nvrange->value(), 991);
  EXPECT_EQ(window_->lb[9]->text(), "X1000");
}

TEST_P(InterfaceWindowTest, OriginalDataListIsOrderedByTheDateItem) {
  TNNORGListF list;
  window_->NNORGListF = &list;
  window_->FormShow();
  loadFile("Time,T1\r\n2020/01/02,2\r\n2020/01/01,1\r\n");
  QTimer::singleShot(0, &list, [&list] {
    EXPECT_TRUE(QTest::qWaitFor([&list] { return !list.Timer1->isActive(); }));
    list.close();
  });
  QTest::mouseClick(window_->btNNORG, Qt::LeftButton);
  EXPECT_EQ(list.windowTitle(), "Original Data");
  EXPECT_EQ(list.statement(), "select * from  NNORG order by Time");
}

// A file whose chosen date item holds no dates loads nothing and says so.
TEST_P(InterfaceWindowTest, FileWithoutDatesIsRefused) {
  window_->FormShow();
  loadFile("A,B\r\n1.5,2\r\n2.5,3\r\n");
  EXPECT_FALSE(askedTexts().contains("データベースにデータを読み込みました。"));
  ASSERT_FALSE(dialogs_.asked.isEmpty());
  EXPECT_TRUE(dialogs_.asked.last().text.contains("読み込めるレコードがありません"));
  EXPECT_FALSE(window_->setready);
  EXPECT_FALSE(scalar("select count(*) from NNORGSET").toInt() > 0);
}

// A path typed into the file field (no file dialog) is loaded by "CSV読込" as a chosen one is:
// its header is read first, instead of the load calling the file wrong for want of items, and a
// typed path replaces the header of a file chosen before.
TEST_P(InterfaceWindowTest, TypedPathIsReadBeforeItsLoad) {
  const QString chosen = dir_.filePath("chosen.csv");
  const QString typed = dir_.filePath("typed.csv");
  for (const auto& [path, bytes] :
       {std::pair{chosen, QByteArray("Day,Old\r\n2020/01/01,1\r\n")},
        std::pair{typed, QByteArray("Day,Sales,Visitors\r\n2026/01/01,595.1,196\r\n"
                                    "2026/01/02,733.4,242\r\n")}}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  for (const bool choseBefore : {false, true}) {
    SCOPED_TRACE(choseBefore ? "after a chosen file" : "fresh window");
    run("delete from NNORGSET");
    window_->FormShow();
    if (choseBefore) {
      dialogs_.files = {chosen};
      QTest::mouseClick(window_->BtCSVFolder, Qt::LeftButton);
      ASSERT_EQ(window_->cbxDateItem->count(), 2);
    }
    dialogs_.asked.clear();
    window_->EdOrgFile->setText(typed);
    QTest::mouseClick(window_->btOrgread, Qt::LeftButton);
    EXPECT_FALSE(askedTexts().contains("CSVファイルが正しくありません。"));
    EXPECT_TRUE(askedTexts().contains("データベースにデータを読み込みました。"))
        << askedTexts().join("|").toStdString();
    EXPECT_EQ(scalar("select count(*) from NNORG").toInt(), 2);
    EXPECT_EQ(scalar("select NumfieldList from NNORGSET where ProjectID = 1").toString(),
              "Day Sales Visitors");
    EXPECT_EQ(window_->cbxDateItem->currentText(), "Day");
    EXPECT_EQ(window_->EdOrgFile->text(), typed);
    EXPECT_TRUE(window_->Panel3->isEnabled());
  }
}

// The loaded table is shared: loading for project 1 asks first when project 2 works on it, and
// project 2 is then told that its data was replaced, in the interface window and in the list.
TEST_P(InterfaceWindowTest, LoadOverAnotherProjectsDataAsksAndTellsIt) {
  run("insert into Proj (ProjectID,CaseID,ProjectName) values (2,1,'p2')");
  window_->mainProject = 2;
  window_->FormShow();
  loadFile("Time,T1\r\n2020/01/01,1\r\n2020/01/02,2\r\n");
  ASSERT_EQ(scalar("select count(*) from NNORG").toInt(), 2);
  // Project 2's learning data comes from it.
  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (2,0,1,0,1)");

  window_->mainProject = 1;
  window_->FormShow();
  const QString path = dir_.filePath("other.csv");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("Dt,A\r\n2021/01/01,5\r\n");
  file.close();
  dialogs_.files = {path};
  QTest::mouseClick(window_->BtCSVFolder, Qt::LeftButton);
  for (MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
    SCOPED_TRACE(answer == MessageAnswer::Yes ? "Yes" : "No");
    dialogs_.asked.clear();
    dialogs_.answers = {answer};
    QTest::mouseClick(window_->btOrgread, Qt::LeftButton);
    ASSERT_FALSE(dialogs_.asked.isEmpty());
    EXPECT_EQ(dialogs_.asked.first().kind, MessageKind::Confirmation);
    EXPECT_TRUE(dialogs_.asked.first().text.contains("プロジェクト 2 "))
        << dialogs_.asked.first().text.toStdString();
    EXPECT_EQ(nnorgColumns(procf_), answer == MessageAnswer::Yes ? QStringList({"Dt", "A"})
                                                                 : QStringList({"Time", "T1"}));
  }

  TTalvoAIIFF second;
  second.mainProject = 2;
  TNNORGListF list;
  second.NNORGListF = &list;
  second.FormShow();
  EXPECT_TRUE(
      second.StatusBar1->text().contains("別のオリジナルデータファイルに置き換えられています"))
      << second.StatusBar1->text().toStdString();
  dialogs_.asked.clear();
  QTimer::singleShot(0, &list, [&list] {
    EXPECT_TRUE(QTest::qWaitFor([&list] { return !list.Timer1->isActive(); }));
    list.close();
  });
  QTest::mouseClick(second.btNNORG, Qt::LeftButton);
  ASSERT_FALSE(dialogs_.asked.isEmpty());
  EXPECT_TRUE(
      dialogs_.asked.last().text.contains("別のオリジナルデータファイルに置き換えられています"))
      << dialogs_.asked.last().text.toStdString();
  EXPECT_FALSE(dialogs_.asked.last().text.contains("no such column"));
}

// The whole way through the window: load, map on the page, convert with the button (the question
// answered No first), then the settings written and read back through their buttons.
TEST_P(InterfaceWindowTest, ConvertAndSettingsFileThroughTheButtons) {
  window_->FormShow();
  loadFile(
      "Time,T1,T2\r\n2020/01/01 00:00,1,2\r\n2020/01/01 01:00,3,4\r\n"
      "2020/01/01 02:00,5,6\r\n");
  window_->cbxITM[0]->setCurrentText("T1");
  window_->nva[1]->setValue(-1);
  window_->cbxITM[1]->setCurrentText("T2");
  window_->cbxUNIT[1]->setCurrentIndex(kUnitHour);
  window_->NvDtcycle->setValue(1);
  window_->cbxDtcycle->setCurrentIndex(kUnitHour);
  EXPECT_TRUE(window_->btconvert->isEnabled());
  EXPECT_TRUE(window_->cbautonormalize->isChecked());
  EXPECT_TRUE(window_->Cbnulldel->isChecked());

  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (1,9,9,0,1)");
  dialogs_.asked.clear();
  dialogs_.answers = {MessageAnswer::No};
  QTest::mouseClick(window_->btconvert, Qt::LeftButton);
  EXPECT_EQ(askedTexts(),
            QStringList(
                {"プロジェクト番号=1のTalvo AI入力データが存在します、データを書き換えますか？"}));
  EXPECT_EQ(scalar("select count(*) from NNI where ProjectID = 1").toInt(), 1);

  dialogs_.asked.clear();
  dialogs_.answers = {MessageAnswer::Yes, MessageAnswer::Ok};
  QTest::mouseClick(window_->btconvert, Qt::LeftButton);
  EXPECT_EQ(askedTexts().value(1), "Talvo AI データ変換終了しました。");
  // Hour 0 has no value an hour earlier and is removed.
  EXPECT_EQ(scalar("select count(*) from NNI where ProjectID = 1").toInt(), 2);
  EXPECT_EQ(scalar("select X2 from NNI where ProjectID = 1 and GroupID = 1").toDouble(), 2);
  EXPECT_EQ(scalar("select InputNode from Proj where ProjectID = 1").toInt(), 2);
  EXPECT_TRUE(window_->Panel4->isEnabled());

  // A settings file without an output is refused when read: the project gets one first.
  run("insert into NNORGOUT (ProjectID,OutRange,Z1a,Z1n,Z1b) values (1,0,'T1',0,3)");
  const QString path = dir_.filePath("settings.csv");
  dialogs_.asked.clear();
  dialogs_.textFiles = {TextSaveChoice{path, TextEncoding::Ansi}};
  QTest::mouseClick(window_->btsetwrite, Qt::LeftButton);
  EXPECT_EQ(askedTexts(), QStringList({"設定file出力が完了しました。"}));
  EXPECT_EQ(dialogs_.fileRequests.last().fileName, "プロジェクト=1 IF機能設定データ");

  run("delete from NNORGIN where ProjectID = 1");
  dialogs_.asked.clear();
  dialogs_.files = {path};
  QTest::mouseClick(window_->btsetread, Qt::LeftButton);
  EXPECT_EQ(askedTexts(), QStringList({"インターフェース用データベースにデータを設定しました。"}));
  EXPECT_EQ(scalar("select x2a from NNORGIN where ProjectID = 1").toString(), "T2");
  EXPECT_EQ(window_->cbxITM[1]->currentText(), "T2");
  EXPECT_EQ(window_->nva[1]->value(), -1);
}

// Another project shows its own mapping or nothing: no name, item or status of the project
// shown before, and no name stored for its rows by another way sticks to the item picked there.
TEST_P(InterfaceWindowTest, AnotherProjectShowsOnlyItsOwnMapping) {
  window_->FormShow();
  loadFile(kHourly);
  window_->cbxITM[0]->setCurrentText("Demand");
  window_->nva[0]->setValue(-7);
  window_->cbxUNIT[0]->setCurrentIndex(kUnitDay);
  window_->cbxITM[1]->setCurrentText("Temp");
  QTest::mouseClick(window_->btsave, Qt::LeftButton);
  ASSERT_EQ(names().mid(0, 3), QStringList({"Demand(-7日)", "Temp", ""}));
  window_->rbout->click();
  window_->cbxITM[0]->setCurrentText("Demand");
  QTest::mouseClick(window_->btsave, Qt::LeftButton);
  ASSERT_EQ(scalar("select Z1name from OutNormalize where ProjectID = 1").toString(), "Demand");

  // Project 2 on the same original data, with names left in its case by an earlier save.
  run("insert into Proj (ProjectID,CaseID,ProjectName) values (2,1,'p2')");
  run("insert into InNormalize (ProjectID,CaseID,InRange,X1name,X2name) "
      "values (2,1,0,'Demand(-7日)','Temp')");
  run("insert into OutNormalize (ProjectID,CaseID,OutRange,Z1name) values (2,1,0,'Demand')");
  window_->mainProject = 2;
  window_->FormShow();
  EXPECT_EQ(window_->lbproject->text(), "プロジェクト番号=2 p2");
  EXPECT_EQ(names(), QStringList(10, QString()));
  EXPECT_EQ(items(), QStringList(10, QString()));
  // Nothing of project 1's commands; only which file the shared data holds.
  EXPECT_TRUE(window_->StatusBar1->text().startsWith("読込データ："))
      << window_->StatusBar1->text().toStdString();
  EXPECT_EQ(window_->cbxDateItem->count(), 0);

  window_->cbpredata->click();
  ASSERT_TRUE(window_->Panel3->isEnabled());
  window_->rbout->click();
  EXPECT_EQ(names(), QStringList(10, QString()));
  window_->cbxITM[0]->setCurrentText("Temp");
  EXPECT_EQ(window_->edname[0]->text(), "Temp");
  QTest::mouseClick(window_->btsave, Qt::LeftButton);
  EXPECT_EQ(scalar("select Z1name from OutNormalize where ProjectID = 2").toString(), "Temp");
  EXPECT_EQ(scalar("select Z1a from NNORGOUT where ProjectID = 2").toString(), "Temp");
  EXPECT_EQ(scalar("select Z1name from OutNormalize where ProjectID = 1").toString(), "Demand");
}

// A name that only described its row's mapping follows a new item, offset or unit; a name the
// user gave stays.
TEST_P(InterfaceWindowTest, NameFollowsTheMappingUnlessTheUserGaveIt) {
  window_->FormShow();
  loadFile(kHourly);
  window_->cbxITM[0]->setCurrentText("Demand");
  window_->cbxITM[1]->setCurrentText("Demand");
  window_->edname[1]->setText("需要");
  QTest::mouseClick(window_->btsave, Qt::LeftButton);
  ASSERT_EQ(names().mid(0, 2), QStringList({"Demand", "需要"}));

  const struct {
    const char* name;
    std::function<void(int row)> edit;
    QString automatic;
  } rows[] = {
      {"another item", [this](int r) { window_->cbxITM[r]->setCurrentText("Temp"); }, "Temp"},
      {"an offset",
       [this](int r) {
         window_->nva[r]->setValue(-1);
         window_->cbxUNIT[r]->setCurrentIndex(kUnitHour);
       },
       "Demand(-1時)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    window_->readvalue();
    row.edit(0);
    row.edit(1);
    EXPECT_EQ(window_->edname[0]->text(), row.automatic);
    EXPECT_EQ(window_->edname[1]->text(), "需要");
  }
  QTest::mouseClick(window_->btsave, Qt::LeftButton);
  EXPECT_EQ(scalar("select X1name from InNormalize where ProjectID = 1").toString(),
            "Demand(-1時)");
  EXPECT_EQ(scalar("select X2name from InNormalize where ProjectID = 1").toString(), "需要");
}

// The unit box of a row that maps nothing starts at the data interval's unit; a mapped row keeps
// its own, and a later interval unit moves only the rows that map nothing.
TEST_P(InterfaceWindowTest, UnitOfAnEmptyRowIsTheIntervalUnit) {
  const struct {
    const char* name;
    QByteArray file;
    int unit;
  } rows[] = {
      {"hourly", kHourly, kUnitHour},
      {"daily", "Time,Demand\r\n2024/01/01,1\r\n2024/01/02,2\r\n", kUnitDay},
      {"every 10 minutes", "Time,Demand\r\n2024/01/01 00:00,1\r\n2024/01/01 00:10,2\r\n",
       kUnitMinute},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    run("delete from NNORGIN");
    window_->FormShow();
    loadFile(row.file);
    ASSERT_EQ(window_->cbxDtcycle->currentIndex(), row.unit);
    EXPECT_EQ(units(), QList<int>(10, row.unit));
    TTalvoAIIFF again;
    again.mainProject = 1;
    again.FormShow();
    for (QComboBox* unit : again.cbxUNIT) EXPECT_EQ(unit->currentIndex(), row.unit);
  }

  window_->cbxITM[0]->setCurrentText("Demand");
  window_->cbxUNIT[0]->setCurrentIndex(kUnitSecond);
  QTest::mouseClick(window_->btsave, Qt::LeftButton);
  window_->cbxDtcycle->setCurrentIndex(kUnitDay);
  EXPECT_EQ(units(), QList<int>({kUnitSecond, kUnitDay, kUnitDay, kUnitDay, kUnitDay, kUnitDay,
                                 kUnitDay, kUnitDay, kUnitDay, kUnitDay}));
  EXPECT_FALSE(window_->changed);
}

// The two save buttons confirm on the status line, not in a box, in sight in a window too low
// for its panels; the next command's status replaces it.
TEST_P(InterfaceWindowTest, SavesConfirmOnTheStatusLine) {
  window_->resize(500, 300);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  window_->resize(500, 300);
  loadFile(kHourly);
  dialogs_.asked.clear();
  window_->NvDtcycle->setValue(2);
  QTest::mouseClick(window_->btsavedate, Qt::LeftButton);
  EXPECT_EQ(window_->StatusBar1->text(), "時刻関連設定を保存しました。");
  EXPECT_EQ(scalar("select datacycle from NNORGSET where ProjectID = 1").toInt(), 2);
  EXPECT_TRUE(window_->rect().contains(
      QRect(window_->StatusBar1->mapTo(window_.get(), QPoint(0, 0)), window_->StatusBar1->size())));
  EXPECT_FALSE(window_->StatusBar1->visibleRegion().isEmpty());
  window_->cbxITM[0]->setCurrentText("Temp");
  QTest::mouseClick(window_->btsave, Qt::LeftButton);
  EXPECT_EQ(window_->StatusBar1->text(), "入力データの設定を保存しました。");
  window_->rbout->click();
  EXPECT_EQ(window_->StatusBar1->text(), QString());
  QTest::mouseClick(window_->btsave, Qt::LeftButton);
  EXPECT_EQ(window_->StatusBar1->text(), "出力（予測データ）の設定を保存しました。");
  QTest::mouseClick(window_->btup, Qt::LeftButton);
  EXPECT_EQ(window_->StatusBar1->text(), QString());
  EXPECT_TRUE(dialogs_.asked.isEmpty()) << askedTexts().join("|").toStdString();
}

// A page that cannot be saved stays on screen as typed, with the reason on the status line;
// saving, paging and converting do nothing else.
TEST_P(InterfaceWindowTest, FailedSaveKeepsThePageAndSaysSo) {
  window_->FormShow();
  loadFile(kHourly);
  run("drop table NNORGIN");
  const struct {
    const char* name;
    QPushButton* button;
  } rows[] = {
      {"save", window_->btsave}, {"next page", window_->btup}, {"convert", window_->btconvert}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    window_->cbxITM[2]->setCurrentText("Temp");
    dialogs_.asked.clear();
    QTest::mouseClick(row.button, Qt::LeftButton);
    EXPECT_TRUE(window_->StatusBar1->text().startsWith("入出力設定を保存できませんでした："))
        << window_->StatusBar1->text().toStdString();
    EXPECT_EQ(window_->nvrange->value(), 1);
    EXPECT_EQ(window_->cbxITM[2]->currentText(), "Temp");
    EXPECT_EQ(window_->edname[2]->text(), "Temp");
    EXPECT_TRUE(dialogs_.asked.isEmpty());
  }
  EXPECT_EQ(scalar("select count(*) from NNI").toInt(), 0);
}

// A long status text neither widens the window nor is lost: it is cut on the line and whole in
// its tooltip. The window opens inside the screen's available area.
TEST_P(InterfaceWindowTest, LongStatusTextKeepsTheWindowsWidth) {
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  const QRect area = window_->screen()->availableGeometry();
  EXPECT_TRUE(area.contains(window_->frameGeometry()))
      << window_->frameGeometry().width() << "x" << window_->frameGeometry().height() << " in "
      << area.width() << "x" << area.height();
  const int width = window_->width();
  QDir(dir_.path()).mkpath(QString(120, u'd'));
  const QString path = dir_.filePath(QString(120, u'd') + "/" + QString(100, u'f') + ".csv");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kHourly);
  file.close();
  dialogs_.files = {path};
  QTest::mouseClick(window_->BtCSVFolder, Qt::LeftButton);
  test::LayoutRequestWatch layout(*window_);
  QTest::mouseClick(window_->btOrgread, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->StatusBar1->text().startsWith(path); }))
      << window_->StatusBar1->text().toStdString();
  ASSERT_TRUE(layout.waitHandled());
  const QString status = window_->StatusBar1->text();
  EXPECT_EQ(window_->width(), width);
  EXPECT_LE(window_->minimumSizeHint().width(), width);
  EXPECT_TRUE(window_->StatusBar1->isElided());
  QToolTip::hideText();
  const QPoint at = window_->StatusBar1->rect().center();
  QHelpEvent help(QEvent::ToolTip, at, window_->StatusBar1->mapToGlobal(at));
  QCoreApplication::sendEvent(window_->StatusBar1, &help);
  EXPECT_EQ(QToolTip::text(), status);
  QToolTip::hideText();
}

// A screen with room for the whole window opens it without scroll bars: the height it is given
// holds the panels, the status line and the gap between them. (A smaller font makes the panels
// fit the offscreen screen; 6 px short, the panels scrolled and, the scroll bar taking its
// width, scrolled sideways too.)
TEST_P(InterfaceWindowTest, WindowThatFitsTheScreenOpensWithoutScrollBars) {
  window_->FormShow();
  loadFile(kHourly);
  const QFont was = QApplication::font();
  QFont small = was;
  small.setPointSize(6);
  QApplication::setFont(small);
  struct Restore {
    QFont font;
    ~Restore() { QApplication::setFont(font); }
  } restore{was};
  TTalvoAIIFF again;
  again.mainProject = 1;
  again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  auto* scroll = again.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  const QSize body = scroll->widget()->sizeHint();
  ASSERT_LT(body.height() + 40, again.screen()->availableGeometry().height())
      << "the panels must fit this screen for the test to mean anything";
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
      << again.height() << " tall for panels of " << body.height();
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
  EXPECT_GE(scroll->viewport()->height(), body.height());
}

TALVO_INSTANTIATE_BACKENDS(InterfaceWindowTest);

}  // namespace
}  // namespace talvo
