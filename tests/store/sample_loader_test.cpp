// Loading a group's samples from NNI and NNO on a real database (SQLite, and PostgreSQL when
// TALVO_TEST_PG names a server).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "db/database.h"
#include "engine/talvo_engine.h"
#include "schema/tables.h"
#include "store/samples.h"
#include "tests/support/db_test_support.h"

namespace talvo {
namespace {

using Real = long double;

class SampleLoader : public testsupport::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped()) return;
    exec(schema::createStatement("NNI"));
    exec(schema::createStatement("NNO"));
  }

  // One NNI row: ten inputs of block `range`, value = base + column number within the row.
  void nni(int project, int group, const QString& dataid, int range, int base) {
    QString sql = QStringLiteral(
                      "insert into NNI (ProjectID, GroupID, DataID, Range, X1, X2, X3, "
                      "X4, X5, X6, X7, X8, X9, X10) values (%1, %2, %3, %4")
                      .arg(project)
                      .arg(group)
                      .arg(dataid)
                      .arg(range);
    for (int c = 1; c <= 10; ++c) sql += QStringLiteral(", %1").arg(base + c);
    exec(sql + QStringLiteral(")"));
  }

  void nno(int project, int group, const QString& dataid, int range, double z1, double z2) {
    exec(QStringLiteral("insert into NNO (ProjectID, GroupID, DataID, Range, Z1, Z2) values "
                        "(%1, %2, %3, %4, %5, %6)")
             .arg(project)
             .arg(group)
             .arg(dataid)
             .arg(range)
             .arg(z1)
             .arg(z2));
  }

  // Table D of the digits 0..9, for generating many rows in one statement.
  void digits() {
    exec("create table D (n decimal(1,0))");
    for (int n = 0; n < 10; ++n) exec(QStringLiteral("insert into D (n) values (%1)").arg(n));
  }

  // Engine for 11 inputs and 2 outputs of group 3.
  void shape(TalvoEngine& e) {
    e.Nodes[0] = 11;
    e.HLayer = 1;
    e.Nodes[1] = 2;
    e.OutputNode = 2;
    e.GroupID = 3;
  }
};

TEST_P(SampleLoader, LoadsNormalizedSamplesInNetworkPositions) {
  // Project 7, group 3: data IDs 1, 2 and 3 with two ranges each, range 1 inserted first;
  // data ID 3 has no NNO row. Rows of another group, project and data ID stay out.
  for (int id = 1; id <= 3; ++id) {
    nni(7, 3, QString::number(id), 1, 100 * id + 10);
    nni(7, 3, QString::number(id), 0, 100 * id);
  }
  nno(7, 3, "1", 0, 0.5, 1.5);
  nno(7, 3, "2", 0, 2.5, 3.5);
  nni(7, 4, "2", 0, 900);
  nni(8, 3, "2", 0, 900);
  nni(7, 3, "4", 0, 900);

  TalvoEngine e;
  shape(e);
  e.XExclude[2] = 1;  // network input 2 is column 3, ..., input 11 is column 12
  e.XA[12] = 2;
  e.XB[12] = 1;
  e.ZA[2] = 0.5L;
  e.ZB[2] = -1;
  db::Query q(conn_);
  loadSamples(e, q, 7, 1, 3);

  EXPECT_FALSE(q.active());
  ASSERT_EQ(e.SampleCount, 3);
  EXPECT_EQ(e.LoadedKey, (std::array<std::int64_t, 4>{7, 3, 1, 3}));
  EXPECT_TRUE(e.samplesLoaded(7, 1.0L, 3.0L));
  for (int s = 1; s <= 3; ++s) {
    const Real base = 100 * s;
    EXPECT_EQ(e.InData(1, s), base + 1) << s;
    EXPECT_EQ(e.InData(2, s), base + 3) << s;
    EXPECT_EQ(e.InData(8, s), base + 9) << s;
    EXPECT_EQ(e.InData(9, s), base + 10) << s;
    EXPECT_EQ(e.InData(10, s), base + 10 + 1) << s;            // column 11 = X1 of range 1
    EXPECT_EQ(e.InData(11, s), (base + 10 + 2) * 2 + 1) << s;  // column 12, its own a and b
  }
  EXPECT_EQ(e.OutData(1, 1), 0.5L);
  EXPECT_EQ(e.OutData(2, 1), 1.5L * 0.5L - 1);
  EXPECT_EQ(e.OutData(1, 2), 2.5L);
  EXPECT_EQ(e.OutData(1, 3), 0.0L);             // no NNO row reads 0
  EXPECT_EQ(e.OutData(2, 3), 0.0L * 0.5L - 1);  // ... then normalized
}

TEST_P(SampleLoader, KeyDecidesWhetherLoadedSamplesAreReused) {
  nni(7, 3, "1", 0, 0);
  nno(7, 3, "1", 0, 1, 2);
  TalvoEngine e;
  shape(e);
  db::Query q(conn_);
  loadSamples(e, q, 7, 1, 5);
  EXPECT_TRUE(e.samplesLoaded(7, 1, 5));
  EXPECT_FALSE(e.samplesLoaded(7, 1.5L, 5));  // same integer parts, other rows
  EXPECT_FALSE(e.samplesLoaded(7, 1, 6));
  EXPECT_FALSE(e.samplesLoaded(8, 1, 5));
  e.GroupID = 4;
  EXPECT_FALSE(e.samplesLoaded(7, 1, 5));
  e.GroupID = 3;
  e.Nodes[0] = 12;  // another input count
  EXPECT_FALSE(e.samplesLoaded(7, 1, 5));
  e.Nodes[0] = 11;
  // Samples normalized or mapped with other coefficients are stale; set back, they are not.
  struct Edit {
    const char* what;
    std::function<void(TalvoEngine&, bool)> apply;
  };
  const std::vector<Edit> edits{
      {"XA", [](TalvoEngine& t, bool on) { t.XA[3] = on ? 2 : 1; }},
      {"XB", [](TalvoEngine& t, bool on) { t.XB[11] = on ? 0.5L : 0; }},
      {"ZA", [](TalvoEngine& t, bool on) { t.ZA[1] = on ? 0.25L : 1; }},
      {"ZB", [](TalvoEngine& t, bool on) { t.ZB[2] = on ? -1 : 0; }},
      {"XExclude", [](TalvoEngine& t, bool on) { t.XExclude[1] = on ? 1 : 0; }},
      {"ZExclude", [](TalvoEngine& t, bool on) { t.ZExclude[1] = on ? 1 : 0; }},
  };
  for (const Edit& edit : edits) {
    edit.apply(e, true);
    EXPECT_FALSE(e.samplesLoaded(7, 1, 5)) << edit.what;
    edit.apply(e, false);
    EXPECT_TRUE(e.samplesLoaded(7, 1, 5)) << edit.what;
  }
  e.ZA[1] = 3;  // loaded again under the new coefficient: reused, on the new scale
  loadSamples(e, q, 7, 1, 5);
  EXPECT_TRUE(e.samplesLoaded(7, 1, 5));
  EXPECT_EQ(e.OutData(1, 1), 3.0L);
  e.clearSamples();
  EXPECT_FALSE(e.samplesLoaded(7, 1, 5));
  EXPECT_EQ(e.LoadedKey, (std::array<std::int64_t, 4>{0, 0, 0, 0}));
}

// 5 inputs and 15 outputs: outputs 11-15 sit in NNO's range 1, which has no NNI row. Data ID 2
// holds outputs only and is no sample.
TEST_P(SampleLoader, LoadsOutputBlocksBeyondTheInputBlocks) {
  for (int id : {1, 3}) {
    nni(7, 3, QString::number(id), 0, 10 * id);
    for (int range = 0; range <= 1; ++range) {
      QString sql = QStringLiteral(
                        "insert into NNO (ProjectID, GroupID, DataID, Range, Z1, Z2, Z3, Z4, Z5, "
                        "Z6, Z7, Z8, Z9, Z10) values (7, 3, %1, %2")
                        .arg(id)
                        .arg(range);
      for (int c = 1; c <= 10; ++c) sql += QStringLiteral(", %1").arg(100 * id + 10 * range + c);
      exec(sql + QStringLiteral(")"));
    }
  }
  nno(7, 3, "2", 0, 1, 2);
  nno(7, 3, "2", 1, 1, 2);
  TalvoEngine e;
  e.Nodes[0] = 5;
  e.HLayer = 1;
  e.Nodes[1] = 3;
  e.OutputNode = 15;
  e.GroupID = 3;
  db::Query q(conn_);
  loadSamples(e, q, 7, 1, 3);
  ASSERT_EQ(e.SampleCount, 2);
  for (int s = 1; s <= 2; ++s) {
    const int id = 2 * s - 1;
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(e.InData(n, s), 10 * id + n) << s << " " << n;
    for (int m = 1; m <= 15; ++m) EXPECT_EQ(e.OutData(m, s), 100 * id + m) << s << " " << m;
  }
}

TEST_P(SampleLoader, ReportsProgressEveryHundredSamples) {
  digits();
  exec(
      "insert into NNI (ProjectID, GroupID, DataID, Range, X1) select 7, 3, "
      "a.n + 10 * b.n + 100 * c.n + 1, 0, a.n from D a, D b, D c where c.n < 3");
  TalvoEngine e;
  shape(e);
  std::vector<int> seen;
  db::Query q(conn_);
  loadSamples(e, q, 7, 1, 1000, [&seen](int s) { seen.push_back(s); });
  EXPECT_EQ(e.SampleCount, 300);
  EXPECT_EQ(seen, (std::vector<int>{100, 200, 300}));
  EXPECT_EQ(e.InData(1, 57), 6.0L);
  EXPECT_FALSE(e.sampleLimitReached());
}

TEST_P(SampleLoader, StopsAtTheSampleLimit) {
  digits();
  exec(
      "insert into NNI (ProjectID, GroupID, DataID, Range, X1) select 7, 3, "
      "a.n + 10 * b.n + 100 * c.n + 1000 * d.n + 10000 * e.n + 1, 0, a.n "
      "from D a, D b, D c, D d, D e where a.n + 10 * b.n + 100 * c.n + 1000 * d.n + 10000 * e.n "
      "<= 60000");
  TalvoEngine e;
  shape(e);
  e.Nodes[0] = 1;
  db::Query q(conn_);
  loadSamples(e, q, 7, 1, 100000);
  EXPECT_EQ(e.SampleCount, 60000);
  EXPECT_TRUE(e.sampleLimitReached());
  EXPECT_EQ(e.InData(1, 60000), 9.0L);
  EXPECT_TRUE(e.samplesLoaded(7, 1, 100000));
}

TEST_P(SampleLoader, AFailingQueryLeavesNothingLoaded) {
  nni(7, 3, "1", 0, 0);
  TalvoEngine e;
  shape(e);
  db::Query q(conn_);
  loadSamples(e, q, 7, 1, 1);
  ASSERT_EQ(e.SampleCount, 1);
  exec("drop table NNO");
  EXPECT_THROW(loadSamples(e, q, 7, 1, 1), db::DbError);
  EXPECT_EQ(e.SampleCount, 0);
  EXPECT_FALSE(e.samplesLoaded(7, 1, 1));
}

// The data list's wide query: one row per data ID and group with X11 and X12 from range 1.
TEST_P(SampleLoader, WideQueryGivesOneRowPerDataIdAndGroup) {
  for (int id = 1; id <= 2; ++id) {
    nni(7, 3, QString::number(id), 0, 100 * id);
    nni(7, 3, QString::number(id), 1, 100 * id + 10);
  }
  nno(7, 3, "2", 0, 4.5, 0);
  nni(8, 3, "1", 0, 900);
  TalvoEngine e;
  QString sql;
  makenniosql(12, 1, sql, 7);
  const auto result = rows(sql);
  ASSERT_EQ(result.size(), 2u);
  db::Query q(conn_);
  q.setSql(sql);
  q.open();
  EXPECT_EQ(q.asFloat("dataid"), 1.0);
  EXPECT_EQ(q.asFloat("X10"), 110.0);
  EXPECT_EQ(q.asFloat("X11"), 111.0);
  EXPECT_EQ(q.asFloat("X12"), 112.0);
  EXPECT_TRUE(q.isNull("Z1"));
  q.next();
  EXPECT_EQ(q.asFloat("X12"), 212.0);
  EXPECT_EQ(q.asFloat("Z1"), 4.5);
}

TALVO_INSTANTIATE_BACKENDS(SampleLoader);

}  // namespace
}  // namespace talvo
