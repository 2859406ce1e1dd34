// The held-out data IDs and the networks per group of a case: added to an older database's Proj
// by the start-up upgrade, saved and read back, and left alone in a row at the defaults.
#include <QVariant>

#include "schema/tables.h"
#include "schema/upgrade.h"
#include "store/case_record.h"
#include "store/case_store.h"
#include "tests/store/store_fixture.h"

namespace talvo::test {
namespace {

class RunSettingsStoreTest : public StoreTest {
 protected:
  // A small case, saved under project 1 and the given case number.
  QString save(qint64 caseId, int holdOut, int members) {
    CaseSettings s;
    s.projectName = "p";
    s.caseName = "c";
    s.inputs = 2;
    s.hiddenLayers = 1;
    s.hiddenNodes = {3};
    s.outputs = 1;
    s.learnRatio = 0.5;
    s.loops = 100;
    s.wini = 0.3;
    s.holdOut = holdOut;
    s.members = members;
    qint64 p = 1, c = caseId;
    QString error;
    talvosave(procf_, s, p, c, error, 1);
    return error;
  }

  std::pair<int, int> readBack(qint64 caseId) {
    const std::optional<CaseSettings> c = readCase(procf_, 1, caseId);
    EXPECT_TRUE(c.has_value());
    return c ? std::pair{c->holdOut, c->members} : std::pair{-1, -1};
  }

  std::pair<QVariant, QVariant> stored(qint64 caseId) {
    const QString where = " from Proj where ProjectID = 1 and CaseID = " + QString::number(caseId);
    return {scalar("select HoldOut" + where), scalar("select Members" + where)};
  }

  // The decimal type of a Proj column as the catalog reports it.
  std::pair<int, int> precisionOf(const QString& column) {
    db::Query& q = procf_.QryWork;
    q.close();
    q.setSql(
        "select c.precision as p, c.scale as s from sys.tables as t inner join sys.columns "
        "as c on c.object_id = t.object_id where t.name = 'Proj' and c.name = '" +
        column + "' ");
    q.open();
    const std::pair<int, int> ps =
        q.eof() ? std::pair{0, 0}
                : std::pair{static_cast<int>(q.asFloat("p")), static_cast<int>(q.asFloat("s"))};
    q.close();
    return ps;
  }
};

// A database the program of yesterday upgraded: Proj with every column but the two new ones and
// a case in it. The next start adds them; the case reads as before, a new row gets the defaults,
// and the start after that finds nothing to do.
TEST_P(RunSettingsStoreTest, UpgradeOfAnOlderDatabaseAddsBothColumnsWithTheirDefaults) {
  run("drop table Proj");
  run(schema::createStatement(*schema::findTable("Proj")));
  for (const schema::Column& c : schema::projUpgradeColumns())
    if (c.name != "HoldOut" && c.name != "Members")
      run("Alter table Proj add " + c.name + " " + c.type);
  run("insert into Proj (ProjectID,CaseID,ProjectName,CaseName,InputNode,HLayer,H1node,OutputNode,"
      "LearnRatio,LearnLoop,Wini) values (1,1,'p','old',2,1,3,1,0.5,100,0.3)");
  ASSERT_THROW(scalar("select HoldOut from Proj"), db::DbError);

  runSchemaUpgrade(procf_);

  EXPECT_EQ(logLines(), QStringList());
  EXPECT_EQ(precisionOf("HoldOut"), std::pair(10, 0));
  EXPECT_EQ(precisionOf("Members"), std::pair(10, 0));
  EXPECT_EQ(readBack(1), std::pair(0, 1));
  run("insert into Proj (ProjectID,CaseID,ProjectName) values (1,2,'p')");
  const auto [holdOut, members] = stored(2);
  EXPECT_FALSE(holdOut.isNull());
  EXPECT_FALSE(members.isNull());
  EXPECT_EQ(std::pair(holdOut.toInt(), members.toInt()), std::pair(0, 1));
  EXPECT_EQ(readBack(2), std::pair(0, 1));

  // Only one of the two there: the other is added all the same.
  run("drop table Proj");
  run(schema::createStatement(*schema::findTable("Proj")));
  for (const schema::Column& c : schema::projUpgradeColumns())
    if (c.name != "Members") run("Alter table Proj add " + c.name + " " + c.type);
  runSchemaUpgrade(procf_);
  EXPECT_EQ(precisionOf("Members"), std::pair(10, 0));

  runSchemaUpgrade(procf_);
  EXPECT_EQ(logLines(), QStringList());
}

// Saved as a new row, then over it with other values: what is read back is what was saved,
// the way back to the defaults included.
TEST_P(RunSettingsStoreTest, SavedValuesReadBackThroughInsertAndUpdate) {
  const struct {
    const char* name;
    std::pair<int, int> first, then;
  } rows[] = {
      {"defaults, then both set", {0, 1}, {3, 5}},
      {"both set, then the defaults", {3, 5}, {0, 1}},
      {"held out only, then members only", {7, 1}, {0, 2}},
      {"the bounds", {1000, 20}, {1, 1}},
  };
  qint64 caseId = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ++caseId;
    ASSERT_EQ(save(caseId, row.first.first, row.first.second), "");
    EXPECT_EQ(readBack(caseId), row.first);
    ASSERT_EQ(save(caseId, row.then.first, row.then.second), "");
    EXPECT_EQ(readBack(caseId), row.then);
    // The engine's copy, as a run without a window takes the case.
    ASSERT_TRUE(loadCase(procf_, 1, caseId));
    EXPECT_EQ(std::pair(engine().HoldOut, engine().Members), row.then);
  }
}

// A row at the defaults is saved as it always was: a row older than the columns keeps its NULLs
// through a save that changes nothing of the two.
TEST_P(RunSettingsStoreTest, SaveAtTheDefaultsLeavesTheRowsNullsAlone) {
  ASSERT_EQ(save(1, 0, 1), "");
  run("update Proj set HoldOut = null, Members = null where CaseID = 1");
  ASSERT_EQ(save(1, 0, 1), "");
  EXPECT_TRUE(stored(1).first.isNull());
  EXPECT_TRUE(stored(1).second.isNull());
  EXPECT_EQ(readBack(1), std::pair(0, 1));
}

// What a row can hold that no way in writes (NULL, a value typed in by SQL) reads within the
// bounds.
TEST_P(RunSettingsStoreTest, StoredValuesReadWithinTheBounds) {
  const struct {
    const char* holdOut;
    const char* members;
    std::pair<int, int> read;
  } rows[] = {
      {"null", "null", {0, 1}},
      {"4", "6", {4, 6}},
      {"-3", "0", {0, 1}},
      {"5000", "99", {1000, 20}},
  };
  ASSERT_EQ(save(1, 0, 1), "");
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.holdOut) + "/" + row.members);
    run(QString("update Proj set HoldOut = %1, Members = %2 where CaseID = 1")
            .arg(QLatin1String(row.holdOut), QLatin1String(row.members)));
    EXPECT_EQ(readBack(1), row.read);
  }
}

TALVO_INSTANTIATE_BACKENDS(RunSettingsStoreTest);

}  // namespace
}  // namespace talvo::test
