// The data list on real tables: captions and file names, the learning-data statement, the CSV
// export, and a large table that opens without reading all its rows.
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "db/query_model.h"
#include "schema/tables.h"
#include "tests/support/procf_fixture.h"
#include "ui/interface/nnorglistf.h"

namespace talvo {
namespace {

class ListTest : public testsupport::WindowProcfTest {
 protected:
  void SetUp() override {
    WindowProcfTest::SetUp();
    if (!db_) return;
    list_ = std::make_unique<TNNORGListF>();
  }
  void TearDown() override {
    list_.reset();
    WindowProcfTest::TearDown();
  }

  // Shows the list in a mode as its callers do, and waits for its query.
  void showList(const QString& mode) {
    list_->edname->setText(mode);
    list_->show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !list_->Timer1->isActive(); }));
  }

  QString exportCsv(const QString& path) {
    dialogs_.textFiles = {TextSaveChoice{path, TextEncoding::Ansi}};
    QTest::mouseClick(list_->btcsv, Qt::LeftButton);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  // An original-data table with a date item "Dt" and one value per row: 2^doublings rows from
  // 2020/01/01 00:00:00 one second apart, T1 counting from 0, made by the server.
  void makeOriginalData(int doublings) {
    run(schema::nnorgCreateStatement({"Dt", "T1"}, "Dt"));
    run("insert into NNORG (Dt, T1) values ('2020/01/01 00:00:00', 0)");
    for (int k = 0, n = 1; k < doublings; ++k, n *= 2)
      run(QString("insert into NNORG (Dt, T1) select DATEADD(ss, %1, Dt), T1 + %1 from NNORG")
              .arg(n));
  }

  std::unique_ptr<TNNORGListF> list_;
};

TEST_P(ListTest, CaptionAndFileNameFollowTheMode) {
  const struct {
    const char* mode;
    const char* caption;
    const char* fileName;
  } rows[] = {{"NNIO", "Talvo AI input Data", "入力データ"},
              {"NNORG", "Original Data", "オリジナルデータ"}};
  makeOriginalData(2);
  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (0,1,1,0,5)");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    dialogs_.fileRequests.clear();
    showList(row.mode);
    EXPECT_EQ(list_->windowTitle(), row.caption);
    QTest::mouseClick(list_->btcsv, Qt::LeftButton);  // the save dialog is cancelled
    ASSERT_EQ(dialogs_.fileRequests.size(), 1);
    EXPECT_EQ(dialogs_.fileRequests[0].fileName, row.fileName);
    EXPECT_EQ(dialogs_.fileRequests[0].defaultExtension, "CSV");
    EXPECT_TRUE(list_->btcsv->isEnabled());
    list_->close();
    EXPECT_FALSE(list_->Qry1->active());
  }
}

TEST_P(ListTest, LearningDataOfTheProjectWithCountsFromTheFirstDataId) {
  // InputNo and OutputNo 0: blocks 0 and 1 of the first data ID ask for 20 inputs.
  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values (4,2,100.5,0,1.25,2)");
  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (4,2,100.5,1,11)");
  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values (4,1,101,0,3,4)");
  run("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (4,2,100.5,0,0.5)");
  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (9,1,1,0,7)");
  list_->project = 4;
  showList("NNIO");
  ASSERT_EQ(list_->model()->columnCount(), 2 + 20 + 10);
  EXPECT_EQ(list_->model()->rowCount(), 2);

  QTemporaryDir dir;
  QString header = "DataID,GroupID";  // the columns as created
  for (int i = 1; i <= 20; ++i) header += ",X" + QString::number(i);
  for (int i = 1; i <= 10; ++i) header += ",Z" + QString::number(i);
  auto zeros = [](int n) { return QString(",0").repeated(n); };
  // Every field is followed by a comma; missing blocks and columns read 0.
  EXPECT_EQ(exportCsv(dir.filePath("io.csv")).toStdString(),
            (header + "\r\n" +                                                               //
             "100.5,2,1.25,2" + zeros(8) + ",11" + zeros(9) + ",0.5" + zeros(9) + ",\r\n" +  //
             "101,1,3,4" + zeros(28) + ",\r\n")
                .toStdString());
  EXPECT_EQ(askedTexts(), QStringList{"変換が完了しました。"});
}

TEST_P(ListTest, OriginalDataInTheOrderOfTheDateItem) {
  run(schema::nnorgCreateStatement({"Dt", "T1"}, "Dt"));
  run("insert into NNORG (Dt, T1) values ('2021/03/02 10:00:00', 2)");
  run("insert into NNORG (Dt, T1) values ('2021/03/01 10:00:00', 1)");
  run("insert into NNORG (Dt, T1) values ('2021/03/03 10:00:00', 3)");
  list_->dateItem = [] { return QString("Dt"); };
  showList("NNORG");
  EXPECT_EQ(list_->statement(), "select * from  NNORG order by Dt");
  QTemporaryDir dir;
  EXPECT_EQ(exportCsv(dir.filePath("org.csv")),
            "Dt,T1\r\n"
            "2021/03/01 10;00;00:000,1,\r\n"
            "2021/03/02 10;00;00:000,2,\r\n"
            "2021/03/03 10;00;00:000,3,\r\n");
}

// Opened from an owner near the screen's edge, the list lies inside the available area, and every
// column is wide enough for its time stamps and numbers.
TEST_P(ListTest, OpensOnTheScreenWithColumnsThatFitTheirText) {
  run(schema::nnorgCreateStatement({"Time", "Demand"}, "Time"));
  run("insert into NNORG (Time, Demand) values ('2024/01/01 00:00:00', 512.5)");
  run("insert into NNORG (Time, Demand) values ('2024/12/31 23:00:00', 123456789.1234)");
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget owner;
  owner.setGeometry(area.left() - 300, area.top() + 20, 400, 300);
  TNNORGListF list(&owner);
  list.dateItem = [] { return QString("Time"); };
  list.edname->setText("NNORG");
  list.show();
  ASSERT_TRUE(QTest::qWaitFor([&list] { return !list.Timer1->isActive(); }));
  EXPECT_TRUE(area.contains(list.frameGeometry()))
      << list.frameGeometry().x() << "," << list.frameGeometry().y();
  const QFontMetrics fm = list.Dbglist->fontMetrics();
  ASSERT_EQ(list.model()->rowCount(), 2);
  for (int c = 0; c < 2; ++c) {
    for (int r = 0; r < 2; ++r) {
      const QString text = list.model()->data(list.model()->index(r, c)).toString();
      EXPECT_LT(fm.horizontalAdvance(text), list.Dbglist->columnWidth(c)) << text.toStdString();
    }
  }
  EXPECT_TRUE(list.model()->data(list.model()->index(0, 0)).toString().startsWith("2024/01/01 00"));
  list.close();
}

TEST_P(ListTest, ExportingAfterScrollingKeepsTheGridReadingOnWhereItWas) {
  makeOriginalData(3);
  list_->dateItem = [] { return QString("Dt"); };
  list_->model()->setBatchSize(3);
  showList("NNORG");
  ASSERT_EQ(list_->model()->rowCount(), 3);
  QTemporaryDir dir;
  EXPECT_EQ(exportCsv(dir.filePath("all.csv")).count("\r\n"), 1 + 8);
  list_->model()->fetchMore();
  list_->model()->fetchMore();
  ASSERT_EQ(list_->model()->rowCount(), 8);
  for (int r = 0; r < 8; ++r) EXPECT_EQ(list_->model()->rawValue(r, 1).toDouble(), r);
  EXPECT_FALSE(list_->model()->canFetchMore());
}

TEST_P(ListTest, ALargeTableOpensWithoutReadingAllItsRows) {
  makeOriginalData(18);  // 262,144 rows
  list_->dateItem = [] { return QString("Dt"); };
  list_->resize(600, 400);
  showList("NNORG");
  const int opened = list_->model()->rowCount();
  EXPECT_GT(opened, 0);
  EXPECT_LE(opened, list_->model()->batchSize());
  EXPECT_TRUE(list_->model()->canFetchMore());

  // Reaching the bottom of the grid reads one more batch, not the rest of the table.
  QScrollBar* bar = list_->Dbglist->verticalScrollBar();
  ASSERT_TRUE(QTest::qWaitFor([bar] { return bar->maximum() > 0; }));
  bar->setValue(bar->maximum());
  EXPECT_EQ(list_->model()->rowCount(), opened + list_->model()->batchSize());
  EXPECT_EQ(list_->model()->rawValue(opened, 1).toDouble(), opened);
}

TEST_P(ListTest, EmptyListsAndMissingTables) {
  list_->project = 5;
  showList("NNIO");
  QTest::mouseClick(list_->btcsv, Qt::LeftButton);
  EXPECT_EQ(askedTexts(), QStringList{"データが見つかりません。"});
  EXPECT_TRUE(dialogs_.fileRequests.isEmpty());

  dialogs_.asked.clear();
  list_->close();
  showList("NNORG");  // no NNORG table yet
  ASSERT_EQ(dialogs_.asked.size(), 1);
  EXPECT_EQ(dialogs_.asked[0].kind, MessageKind::Error);
  EXPECT_TRUE(list_->btcsv->isEnabled());
}

TALVO_INSTANTIATE_BACKENDS(ListTest);

}  // namespace
}  // namespace talvo
