// The data display's series: counts capped at twenty, titles numbering the network's columns
// with the excluded ones skipped, one point per sample at its data ID.
#include "display/data_display.h"

#include <gtest/gtest.h>

#include "datamodule/data_module.h"
#include "tests/support/data_module_fixture.h"

namespace talvo::test {
namespace {

class DataDisplayTest : public testsupport::DataModuleTest {
 protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    if (!db_) return;
    // Project 7 group 3: three samples with data IDs 8..10, X column c holds 10 * c + sample,
    // Z column c 100 * c.
    for (int d = 1; d <= 3; ++d) {
      QString xs, xv, zs, zv;
      for (int c = 1; c <= 10; ++c) {
        xs += QString(",X%1").arg(c);
        xv += QString(",%1").arg(10 * c + d);
        zs += QString(",Z%1").arg(c);
        zv += QString(",%1").arg(100 * c);
      }
      for (int r = 0; r <= 1; ++r) {
        run(QString("insert into NNI (ProjectID,GroupID,DataID,Range%1) values (7,3,%2,%3%4)")
                .arg(xs)
                .arg(d + 7)
                .arg(r)
                .arg(xv));
        run(QString("insert into NNO (ProjectID,GroupID,DataID,Range%1) values (7,3,%2,%3%4)")
                .arg(zs)
                .arg(d + 7)
                .arg(r)
                .arg(zv));
      }
    }
    for (int r = 0; r <= 1; ++r) {
      run(QString("insert into InNormalize (ProjectID, CaseID, InRange) values (7, 1, %1)").arg(r));
      run(QString("insert into OutNormalize (ProjectID, CaseID, OutRange) values (7, 1, %1)")
              .arg(r));
    }
  }
};

TEST_P(DataDisplayTest, SeriesCountsAreCappedAtTwenty) {
  struct Row {
    const char* name;
    int outputs, inputs;
    int zc, xc;
  };
  for (const Row& r :
       {Row{"4 inputs 1 output", 1, 4, 1, 4}, Row{"12 outputs 15 inputs", 12, 15, 10, 8},
        Row{"1 output 30 inputs", 1, 30, 1, 10}}) {
    SCOPED_TRACE(r.name);
    const DataDisplay d = readDataDisplay(dataModule_, 7, 1, 3, r.outputs, r.inputs);
    ASSERT_TRUE(d.found);
    EXPECT_EQ(d.outputSeries, r.zc);
    ASSERT_EQ(d.points.size(), static_cast<size_t>(r.zc + r.xc));
    EXPECT_EQ(d.seriesTitles.size(), r.zc + r.xc);
    EXPECT_EQ(d.seriesTitles.front(), "Z1      ");
    EXPECT_EQ(d.seriesTitles.back(), "X" + QString::number(r.xc) + "      ");
    EXPECT_EQ(d.points.back().size(), 3u);
    EXPECT_EQ(d.samples, 3);
  }
}

TEST_P(DataDisplayTest, AnExcludedInputIsSkipped) {
  run("update InNormalize set X2exclude = 1 where InRange = 0");
  const DataDisplay d = readDataDisplay(dataModule_, 7, 1, 3, 1, 3);
  ASSERT_EQ(d.points.size(), 4u);
  EXPECT_EQ(d.seriesTitles, (QStringList{"Z1      ", "X1      ", "X2      ", "X3      "}));
  // The input series show the columns X1, X3, X4 of the second sample, at its data ID.
  EXPECT_EQ(d.points[1][1], QPointF(9, 12));
  EXPECT_EQ(d.points[2][1], QPointF(9, 32));
  EXPECT_EQ(d.points[3][1], QPointF(9, 42));
  EXPECT_EQ(d.points[0][0], QPointF(8, 100));
  EXPECT_EQ(d.title, "GroupID=3 CSV読み込みデータ表示");
}

TEST_P(DataDisplayTest, WithoutNormalizationRowsNoColumnIsTaken) {
  run("delete from InNormalize");
  run("delete from OutNormalize");
  const DataDisplay d = readDataDisplay(dataModule_, 7, 1, 3, 1, 2);
  EXPECT_TRUE(d.points[0].empty());
  EXPECT_EQ(d.samples, 3);
  EXPECT_FALSE(readDataDisplay(dataModule_, 7, 1, 4, 1, 2).found);
}

TALVO_INSTANTIATE_BACKENDS(DataDisplayTest);

}  // namespace
}  // namespace talvo::test
