// The data interface window offscreen on real databases: opening checks, the load through its
// buttons, the kind switch with its question, paging, and the original data list.
#include "ui/interface/talvoaiiff.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "tests/support/procf_fixture.h"
#include "ui/controls/num_edit.h"
#include "ui/interface/nnorglistf.h"
#include "ui/interface/original_load.h"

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

  QTemporaryDir dir_;
  std::unique_ptr<TTalvoAIIFF> window_;
};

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

// The loaded table is shared: loading for project 1 asks first when project 2 works on it, and
// project 2 is then told that its data was replaced, in the interface window and in the list.
TEST_P(InterfaceWindowTest, LoadOverAnotherProjectsDataAsksAndTellsIt) {
  run("insert into Proj (ProjectID,CaseID,ProjectName) values (2,1,'p2')");
  window_->mainProject = 2;
  window_->FormShow();
  loadFile("Time,T1\r\n2020/01/01,1\r\n2020/01/02,2\r\n");
  ASSERT_EQ(scalar("select count(*) from NNORG").toInt(), 2);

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
    EXPECT_EQ(nnorgColumns(procf_),
              answer == MessageAnswer::Yes ? QStringList({"Dt", "A"}) : QStringList({"Time", "T1"}));
  }

  TTalvoAIIFF second;
  second.mainProject = 2;
  TNNORGListF list;
  second.NNORGListF = &list;
  second.FormShow();
  EXPECT_TRUE(second.StatusBar1->text().contains("別のオリジナルデータファイルに置き換えられています"))
      << second.StatusBar1->text().toStdString();
  dialogs_.asked.clear();
  QTimer::singleShot(0, &list, [&list] {
    EXPECT_TRUE(QTest::qWaitFor([&list] { return !list.Timer1->isActive(); }));
    list.close();
  });
  QTest::mouseClick(second.btNNORG, Qt::LeftButton);
  ASSERT_FALSE(dialogs_.asked.isEmpty());
  EXPECT_TRUE(dialogs_.asked.last().text.contains("別のオリジナルデータファイルに置き換えられています"))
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

TALVO_INSTANTIATE_BACKENDS(InterfaceWindowTest);

}  // namespace
}  // namespace talvo
