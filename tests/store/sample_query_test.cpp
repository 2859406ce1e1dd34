// The wide learning-row query of the data list and the training query of a group.
#include <gtest/gtest.h>

#include "store/samples.h"
#include "tests/support/row_name.h"

namespace talvo {
namespace {

template <class Row>
requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

struct WideCase {
  const char* name;
  int inputs;
  int outputs;
  long double project;
  const char* sql;
};

class WideQuery : public testing::TestWithParam<WideCase> {};

TEST_P(WideQuery, IsTheExactText) {
  QString sql = "stale";
  makenniosql(GetParam().inputs, GetParam().outputs, sql, GetParam().project);
  EXPECT_EQ(sql.toStdString(), GetParam().sql);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, WideQuery,
    testing::Values(
        WideCase{"four_inputs_one_output", 4, 1, 7,
                 "select top 60000 a0.dataid,a0.groupid,a0.X1,a0.X2,a0.X3,a0.X4,b0.Z1 from nni a0 "
                 " left outer join nno b0 on a0.projectid=b0.projectid and a0.dataid=b0.dataid "
                 "and a0.groupid=b0.groupid and b0.range=a0.range+0 where a0.projectid=7 and "
                 "a0.range=0 order by a0.dataid,a0.groupid"},
        WideCase{"twelve_inputs_join_a_second_block", 12, 1, 7,
                 "select top 60000 a0.dataid,a0.groupid,a0.X1,a0.X2,a0.X3,a0.X4,a0.X5,a0.X6,"
                 "a0.X7,a0.X8,a0.X9,a0.X10,a1.X1 as X11,a1.X2 as X12,b0.Z1 from nni a0  left "
                 "outer join nni a1 on a0.projectid=a1.projectid and a0.dataid=a1.dataid and "
                 "a0.groupid=a1.groupid and a1.range=a0.range+1 left outer join nno b0 on "
                 "a0.projectid=b0.projectid and a0.dataid=b0.dataid and a0.groupid=b0.groupid and "
                 "b0.range=a0.range+0 where a0.projectid=7 and a0.range=0 order by "
                 "a0.dataid,a0.groupid"},
        WideCase{"ten_and_ten_stay_in_one_block", 10, 10, 3,
                 "select top 60000 a0.dataid,a0.groupid,a0.X1,a0.X2,a0.X3,a0.X4,a0.X5,a0.X6,"
                 "a0.X7,a0.X8,a0.X9,a0.X10,b0.Z1,b0.Z2,b0.Z3,b0.Z4,b0.Z5,b0.Z6,b0.Z7,b0.Z8,b0.Z9,"
                 "b0.Z10 from nni a0  left outer join nno b0 on a0.projectid=b0.projectid and "
                 "a0.dataid=b0.dataid and a0.groupid=b0.groupid and b0.range=a0.range+0 where "
                 "a0.projectid=3 and a0.range=0 order by a0.dataid,a0.groupid"},
        WideCase{"one_input_eleven_outputs", 1, 11, 12,
                 "select top 60000 a0.dataid,a0.groupid,a0.X1,b0.Z1,b0.Z2,b0.Z3,b0.Z4,b0.Z5,"
                 "b0.Z6,b0.Z7,b0.Z8,b0.Z9,b0.Z10,b1.Z1 as Z11 from nni a0  left outer join nno b0 "
                 "on a0.projectid=b0.projectid and a0.dataid=b0.dataid and a0.groupid=b0.groupid "
                 "and b0.range=a0.range+0 left outer join nno b1 on a0.projectid=b1.projectid and "
                 "a0.dataid=b1.dataid and a0.groupid=b1.groupid and b1.range=a0.range+1 where "
                 "a0.projectid=12 and a0.range=0 order by a0.dataid,a0.groupid"}),
    testsupport::RowName());

TEST(SampleQuery, IsTheExactTextWithShortestDataIds) {
  EXPECT_EQ(sampleQuery(3, 7, 1, 365).toStdString(),
            "select coalesce(a.dataid, b.dataid) as id, coalesce(a.range, b.range) as range, "
            "a.dataid as inputid, a.X1, a.X2, a.X3, a.X4, a.X5, a.X6, a.X7, a.X8, a.X9, a.X10, "
            "b.Z1, b.Z2, b.Z3, b.Z4, b.Z5, b.Z6, b.Z7, b.Z8, b.Z9, b.Z10 from (select * from NNI "
            "where groupid = 3 and ProjectID = 7 and dataid >= 1 and dataid <= 365) a full outer "
            "join (select * from NNO where groupid = 3 and ProjectID = 7 and dataid >= 1 and "
            "dataid <= 365) b on a.dataid = b.dataid and a.range = b.range order by id, range");
  EXPECT_TRUE(sampleQuery(3, 7, 1.5L, 20.25L)
                  .endsWith("dataid >= 1.5 and dataid <= 20.25) b on a.dataid = b.dataid and "
                            "a.range = b.range order by id, range"));
}

}  // namespace
}  // namespace talvo
