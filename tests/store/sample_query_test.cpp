// The wide learning-row query of the data list, the training query of a group and the project's
// learning groups, run on a real database (SQLite, and PostgreSQL when TALVO_TEST_PG names a
// server): the rows they return.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "db/database.h"
#include "schema/tables.h"
#include "store/samples.h"
#include "tests/support/db_test_support.h"
#include "tests/support/row_name.h"

namespace talvo {
namespace {

// Input n of data ID d is 1000 * d + n, output m is 1000 * d + 500 + m, whatever block it is in.
double input(int dataid, int n) { return 1000.0 * dataid + n; }
double output(int dataid, int m) { return 1000.0 * dataid + 500 + m; }

template <class Param>
class LearningRows : public testsupport::BasicBackendTest<Param> {
 protected:
  void SetUp() override {
    testsupport::BasicBackendTest<Param>::SetUp();
    if (this->IsSkipped()) return;
    this->exec(schema::createStatement("NNI"));
    this->exec(schema::createStatement("NNO"));
  }
  // One row of block `range` of NNI ("X", inputs) or NNO ("Z", outputs).
  void row(const char* table, int project, int group, int dataid, int range) {
    const bool inputs = QString(table) == "NNI";
    const QString prefix = inputs ? "X" : "Z";
    QString columns, values;
    for (int c = 1; c <= 10; ++c) {
      const int k = 10 * range + c;
      columns += ", " + prefix + QString::number(c);
      values += ", " + QString::number(inputs ? input(dataid, k) : output(dataid, k));
    }
    this->exec(QStringLiteral("insert into %1 (ProjectID, GroupID, DataID, Range%2) values "
                              "(%3, %4, %5, %6%7)")
                   .arg(table, columns)
                   .arg(project)
                   .arg(group)
                   .arg(dataid)
                   .arg(range)
                   .arg(values));
  }
};

struct WideCase {
  const char* name;
  int inputs;
  int outputs;
};

const WideCase kWideCases[] = {
    {"four_inputs_one_output", 4, 1},
    {"twelve_inputs_join_a_second_block", 12, 1},
    {"ten_and_ten_stay_in_one_block", 10, 10},
    {"one_input_eleven_outputs", 1, 11},
};

class WideQuery : public LearningRows<std::tuple<WideCase, db::BackendKind>> {};

// Data IDs 1 and 2 of project 7, group 3, with two blocks each of inputs and outputs, except
// that data ID 2 has no second output block; a row of project 8 stays out.
TEST_P(WideQuery, GivesEveryInputAndOutputOfADataIdSideBySide) {
  const WideCase& c = std::get<0>(GetParam());
  for (int id = 1; id <= 2; ++id) {
    row("NNI", 7, 3, id, 0);
    row("NNI", 7, 3, id, 1);
    row("NNO", 7, 3, id, 0);
  }
  row("NNO", 7, 3, 1, 1);
  row("NNI", 8, 3, 1, 0);

  QString sql = "stale";
  makenniosql(c.inputs, c.outputs, sql, 7);
  db::Query q(conn_);
  q.setSql(sql);
  q.open();
  ASSERT_EQ(q.fieldCount(), 2 + c.inputs + c.outputs);
  for (int id = 1; id <= 2; ++id) {
    SCOPED_TRACE("data ID " + std::to_string(id));
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.asFloat("dataid"), id);
    EXPECT_EQ(q.asFloat("groupid"), 3);
    for (int n = 1; n <= c.inputs; ++n)
      EXPECT_EQ(q.asFloat("X" + QString::number(n)), input(id, n)) << "X" << n;
    for (int m = 1; m <= c.outputs; ++m) {
      const QString name = "Z" + QString::number(m);
      if (id == 2 && m > 10)
        EXPECT_TRUE(q.isNull(name)) << name.toStdString();
      else
        EXPECT_EQ(q.asFloat(name), output(id, m)) << name.toStdString();
    }
    q.next();
  }
  EXPECT_TRUE(q.eof());
}

TALVO_INSTANTIATE_ROWS_ON_BACKENDS(Shapes, WideQuery, kWideCases);

class SampleQueries : public LearningRows<db::BackendKind> {};

// Data IDs 1, 2, 3 and 21 of project 7, group 3: 3 has outputs only, 2 a second output block
// with no input block beside it. The bounds are not whole numbers; another group and project
// stay out.
TEST_P(SampleQueries, TrainingQueryJoinsInputsAndOutputsInFullWithinTheBounds) {
  for (int id : {1, 2, 21}) row("NNI", 7, 3, id, 0);
  for (int id : {1, 2, 3}) row("NNO", 7, 3, id, 0);
  row("NNO", 7, 3, 2, 1);
  row("NNI", 7, 4, 2, 0);
  row("NNI", 8, 3, 2, 0);

  db::Query q(conn_);
  q.setSql(sampleQuery(3, 7, 1.5L, 20.25L));
  q.open();
  struct Expected {
    int id, range;
    bool input;
  };
  for (const Expected& e : {Expected{2, 0, true}, Expected{2, 1, false}, Expected{3, 0, false}}) {
    SCOPED_TRACE(std::to_string(e.id) + " range " + std::to_string(e.range));
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.asFloat("id"), e.id);
    EXPECT_EQ(q.asFloat("range"), e.range);
    if (e.input) {
      EXPECT_EQ(q.asFloat("inputid"), e.id);
      EXPECT_EQ(q.asFloat("X10"), input(e.id, 10));
    } else {
      EXPECT_TRUE(q.isNull("inputid"));
      EXPECT_TRUE(q.isNull("X1"));
    }
    EXPECT_EQ(q.asFloat("Z1"), output(e.id, 10 * e.range + 1));
    q.next();
  }
  EXPECT_TRUE(q.eof());
}

// Groups 9, 2 and 5 of project 7 have inputs of block 0; group 4 only a second block; project
// 8 has group 1.
TEST_P(SampleQueries, LearningGroupsAreThoseWithAFirstInputBlockInOrder) {
  for (int group : {9, 2, 5}) {
    row("NNI", 7, group, 1, 0);
    row("NNI", 7, group, 2, 0);
  }
  row("NNI", 7, 4, 1, 1);
  row("NNI", 8, 1, 1, 0);
  db::Query q(conn_);
  EXPECT_EQ(learningGroups(q, 7), (std::vector<qint64>{2, 5, 9}));
  EXPECT_FALSE(q.active());  // free for the caller's own statements
  EXPECT_TRUE(learningGroups(q, 6).empty());
}

TALVO_INSTANTIATE_BACKENDS(SampleQueries);

}  // namespace
}  // namespace talvo
