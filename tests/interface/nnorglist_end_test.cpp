// Ctrl+End in the data list on a table of several fetch batches: the grid reads the rest of the
// rows and goes to the last one, as the database orders them.
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "db/query_model.h"
#include "schema/tables.h"
#include "tests/support/procf_fixture.h"
#include "ui/interface/nnorglistf.h"

namespace talvo {
namespace {

class ListEndTest : public testsupport::WindowProcfTest {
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

  // 2^doublings rows from 2020/01/01 00:00:00 one second apart, T1 counting from 0.
  void makeOriginalData(int doublings) {
    run(schema::nnorgCreateStatement({"Dt", "T1"}, "Dt"));
    run("insert into NNORG (Dt, T1) values ('2020/01/01 00:00:00', 0)");
    for (int k = 0, n = 1; k < doublings; ++k, n *= 2)
      run(QString("insert into NNORG (Dt, T1) select DATEADD(ss, %1, Dt), T1 + %1 from NNORG")
              .arg(n));
  }

  void showOriginalData() {
    list_->dateItem = [] { return QString("Dt"); };
    list_->resize(600, 400);
    list_->edname->setText("NNORG");
    list_->show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !list_->Timer1->isActive(); }));
  }

  std::unique_ptr<TNNORGListF> list_;
};

TEST_P(ListEndTest, CtrlEndSelectsTheLastRowOfTheTable) {
  makeOriginalData(12);  // 4,096 rows: sixteen batches of 256
  showOriginalData();
  db::FetchingQueryModel& model = *list_->model();
  ASSERT_EQ(model.batchSize(), 256);
  ASSERT_EQ(model.rowCount(), 256);

  QTest::keyClick(list_->Dbglist, Qt::Key_End, Qt::ControlModifier);
  ASSERT_EQ(model.rowCount(), 4096);
  EXPECT_FALSE(model.canFetchMore());
  EXPECT_FALSE(list_->fetching());
  EXPECT_EQ(model.batchSize(), 256);  // later scrolling reads in the usual batches

  const QModelIndex current = list_->Dbglist->currentIndex();
  ASSERT_EQ(current.row(), 4095);
  EXPECT_TRUE(list_->Dbglist->selectionModel()->isRowSelected(4095, QModelIndex()));
  EXPECT_EQ(model.data(model.index(4095, 0)).toString(), "2020/01/01 01:08:15");
  EXPECT_EQ(model.rawValue(4095, 1).toDouble(), 4095);
  for (int r : {0, 255, 256, 2559, 2560, 4094}) EXPECT_EQ(model.rawValue(r, 1).toDouble(), r) << r;
  QScrollBar* bar = list_->Dbglist->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
  // T1 was measured on values below 256; the four digits shown now are not cut.
  EXPECT_GE(list_->Dbglist->columnWidth(1),
            static_cast<QAbstractItemView*>(list_->Dbglist)->sizeHintForColumn(1));

  // Pressed again at the end, it stays there and reads nothing.
  QTest::keyClick(list_->Dbglist, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(list_->Dbglist->currentIndex().row(), 4095);
  EXPECT_EQ(model.rowCount(), 4096);
  EXPECT_TRUE(list_->isVisible());
}

// Esc stops the reading and keeps the window and the rows read; closing the window stops it too.
TEST_P(ListEndTest, EscOrClosingStopsTheReading) {
  makeOriginalData(15);  // 32,768 rows: several steps of the reading
  const struct {
    const char* name;
    bool close;
  } cases[] = {{"Esc", false}, {"close", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    showOriginalData();
    QTimer::singleShot(0, list_.get(), [this, &c] {
      if (c.close)
        list_->close();
      else
        QTest::keyClick(list_->Dbglist, Qt::Key_Escape);
    });
    EXPECT_FALSE(list_->fetchToEnd());
    EXPECT_FALSE(list_->fetching());
    EXPECT_EQ(list_->isVisible(), !c.close);
    if (c.close) {
      EXPECT_EQ(list_->model()->rowCount(), 0);
    } else {
      const int held = list_->model()->rowCount();
      EXPECT_GT(held, 256);
      EXPECT_LT(held, 32768);
      EXPECT_TRUE(list_->model()->canFetchMore());
      EXPECT_EQ(list_->model()->rawValue(held - 1, 1).toDouble(), held - 1);
      list_->close();
    }
  }
}

TALVO_INSTANTIATE_BACKENDS(ListEndTest);

}  // namespace
}  // namespace talvo
