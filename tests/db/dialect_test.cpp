// The SQL Server statements the programs send, run on every backend with the same results.
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/sql_values.h"
#include "tests/support/db_test_support.h"

namespace talvo::db {
namespace {

using testsupport::BackendTest;

// Runs the text through execSql even when it is a select. On failure it also checks that the
// connection's error list matches the exception and returns the exception's text. On success it
// returns an empty string, so callers test isEmpty() or compare with an exact message.
QString errorOf(Connection& conn, const QString& sql) {
  Query q(conn);
  q.setSql(sql);
  try {
    q.execSql();
  } catch (const DbError& e) {
    EXPECT_EQ(conn.errors(), e.messages());
    return e.text();
  }
  return QString();
}

// ---- transactions ----------------------------------------------------------------------------

class TransactionTest : public BackendTest {
 protected:
  // The base SetUp may skip the test. GoogleTest then reports IsSkipped(), and the return keeps
  // the table from being created on a skipped backend.
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped()) return;
    exec("create table T1 ( id decimal(10,0), name varchar(20), primary key (id))");
  }
  // @@trancount is answered through the layer on every backend, so this reads the nesting level
  // the statements themselves see.
  int tranCount() { return static_cast<int>(scalar("select @@trancount as ntran").toLongLong()); }
  qint64 count() { return scalar("select count(*) from T1").toLongLong(); }
};

// Two BEGINs nest to level 2. The first COMMIT only lowers the level to 1, with the row still
// uncommitted, and the connection's own count agrees. The second COMMIT makes the row stay.
TEST_P(TransactionTest, NestedBeginAndCommitCountLevels) {
  exec("BEGIN TRANSACTION");
  exec("BEGIN TRAN");
  EXPECT_EQ(tranCount(), 2);
  exec("insert into T1 (id, name) values (1, 'a')");
  exec("COMMIT");
  EXPECT_EQ(tranCount(), 1);
  EXPECT_EQ(conn_.transactionCount(), 1);
  exec("COMMIT TRANSACTION");
  EXPECT_EQ(tranCount(), 0);
  EXPECT_EQ(count(), 1);
}

// A ROLLBACK at level 2 undoes both levels, so the row inserted at the outer level goes as well:
// the level and the count both fall to 0.
TEST_P(TransactionTest, RollbackUndoesEveryLevel) {
  exec("BEGIN TRANSACTION");
  exec("insert into T1 (id, name) values (1, 'a')");
  exec("BEGIN TRANSACTION");
  exec("insert into T1 (id, name) values (2, 'b')");
  exec("ROLLBACK");
  EXPECT_EQ(tranCount(), 0);
  EXPECT_EQ(count(), 0);
}

// Without a transaction, COMMIT and ROLLBACK fail with these exact texts, and the level stays 0.
TEST_P(TransactionTest, CommitOrRollbackWithoutBeginIsAnError) {
  EXPECT_EQ(errorOf(conn_, "COMMIT"),
            "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  EXPECT_EQ(errorOf(conn_, "ROLLBACK"),
            "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  EXPECT_EQ(tranCount(), 0);
}

// A duplicate key and an unknown column both fail, yet the transaction stays at level 1 and keeps
// row 1 with its name 'a'. On PostgreSQL a failing statement would otherwise leave the whole
// transaction aborted.
TEST_P(TransactionTest, FailingStatementKeepsTransactionAndEarlierWork) {
  exec("BEGIN TRANSACTION");
  exec("insert into T1 (id, name) values (1, 'a')");
  EXPECT_FALSE(errorOf(conn_, "insert into T1 (id, name) values (1, 'dup')").isEmpty());
  EXPECT_FALSE(errorOf(conn_, "select nosuchcolumn from T1").isEmpty());
  EXPECT_EQ(tranCount(), 1);
  exec("insert into T1 (id, name) values (2, 'b')");
  exec("COMMIT");
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(scalar("select name from T1 where id = 1").toString(), "a");
}

// Two Query objects on one connection share its transaction, so the reader sees the writer's
// uncommitted row. It names the table as t1.
TEST_P(TransactionTest, AllWorkInsideTransactionIsVisibleToOtherQueries) {
  exec("BEGIN TRANSACTION");
  Query writer(conn_);
  writer.setSql("insert into T1 (id, name) values (7, 'x')");
  writer.execSql();
  Query reader(conn_);
  reader.setSql("select * from t1 where id = 7");
  reader.open();
  EXPECT_FALSE(reader.isEmpty());
  exec("ROLLBACK");
}

TALVO_INSTANTIATE_BACKENDS(TransactionTest);

// ---- temporary tables --------------------------------------------------------------------------

class TempTableTest : public BackendTest {};

// The table is created as #AUTOTEMP, filled as #autotemp and dropped as #AutoTemp, and all three
// must name one table. The second drop then has nothing to drop and must fail with a message that
// shows the '#' name.
TEST_P(TempTableTest, NamesInAnyCaseAreOneTable) {
  exec(
      "create table #AUTOTEMP ( id decimal(10), id2 decimal(10), lrate decimal(18,15), "
      "lweight decimal(18,15), lerr decimal(18,15), primary key (id))");
  exec("insert into #AUTOTEMP (id,id2,lrate,lweight,lerr) values (1,1,0.5,0.1,0.3)");
  exec("insert into #autotemp (id,id2,lrate,lweight,lerr) values (2,2,0.25,0.2,0.1)");
  // Ordered by lerr, the row with id 2 (0.1) comes before id 1 (0.3), whose lrate is 0.5.
  const auto r = rows("select * from #autotemp order by lerr");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_DOUBLE_EQ(r[0][0].toDouble(), 2.0);
  EXPECT_DOUBLE_EQ(r[1][2].toDouble(), 0.5);
  // Temporary tables live elsewhere: the catalog of the database does not list them.
  EXPECT_TRUE(rows("select * from sys.tables where name = '#AUTOTEMP' ").empty());
  exec("drop table #AutoTemp ");
  const QString err = errorOf(conn_, "drop table #AUTOTEMP ");
  EXPECT_TRUE(err.contains(u'#')) << err.toStdString();
}

// The temporary table must join with an ordinary one. Its date-time literal uses the
// colon-separated millisecond form, so ":006" must read back as 6 ms.
TEST_P(TempTableTest, JoinedWithAnOrdinaryTable) {
  exec(
      "create table NNI ( ProjectID Decimal(12,0), DataID decimal(15,4), primary key (ProjectID, "
      "DataID))");
  exec("create table #IFTEMPDATE ( fid decimal(12,0), fdate datetime, primary key (fid))");
  exec("insert into NNI (ProjectID, DataID) values (1, 1)");
  exec("insert into #IFTEMPDATE ( fid, fdate) values ( 1, '2024/01/02 03:04:05:006' )");
  Query q(conn_);
  q.setSql(
      "select top 1 * from NNI a left outer join #IFTEMPDATE c on a.dataid = c.fid where "
      "a.projectid = 1 order by a.dataid");
  q.open();
  ASSERT_FALSE(q.isEmpty());
  EXPECT_EQ(q.asDateTime("fdate"), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6)));
}

TALVO_INSTANTIATE_BACKENDS(TempTableTest);

// ---- catalog ---------------------------------------------------------------------------------

class CatalogTest : public BackendTest {
 protected:
  // Proj has a two-column key and a column with a default; the catalog tests probe it.
  void createProj() {
    exec(
        "create table Proj ( ProjectID Decimal(12,0), ProjectName varchar(90), CaseID "
        "Decimal(12,0), Groupidstep Decimal(5,0) default 1, Updatedate Datetime, primary key "
        "(ProjectID, CaseID))");
  }
  // The column name is spliced into the literal, so callers pass fixed names only. True when the
  // catalog join finds a row; the callers expect case not to matter.
  bool hasProjColumn(const QString& c) {
    return !rows(
                "select t.name as table_name, c.name as column_name from sys.tables as t inner "
                "join sys.columns as c on c.object_id = t.object_id where t.name = 'Proj' and "
                "c.name = '" +
                c + "' ")
                .empty();
  }
};

// The precision and scale of W1 are read from sys.columns before and after widening it to 38. The
// existing row keeps its value, and a value with 23 digits before the point fits, because 38 - 15
// = 23 while 28 - 15 left only 13.
TEST_P(CatalogTest, PrecisionBeforeAndAfterWidening) {
  exec(
      "create table NNW ( ProjectID decimal(12,0), InRange decimal(10,0), W1 decimal(28,15), "
      "W2 decimal(28,15), primary key (ProjectId, InRange))");
  exec("insert into NNW (ProjectID, InRange, W1, W2) values (1, 0, 0.123456789012345, -2.5)");
  const QString probe =
      "select t.name as table_name, c.name as column_name, c.precision as colum_digits, c.scale "
      "as colum_scale from sys.tables as t inner join sys.columns as c on c.object_id = "
      "t.object_id where t.name = 'NNW' and c.name = 'W1' ";
  Query q(conn_);
  q.setSql(probe);
  q.open();
  ASSERT_FALSE(q.isEmpty());
  EXPECT_EQ(q.asFloat("colum_digits"), 28.0);
  EXPECT_EQ(q.asFloat("colum_scale"), 15.0);
  exec("Alter table NNW ALTER COLUMN W1 Decimal(38,15)");
  // Closing first makes the next open run the catalog probe again and see the widened column.
  q.close();
  q.open();
  EXPECT_EQ(q.asFloat("colum_digits"), 38.0);
  EXPECT_EQ(q.asFloat("colum_scale"), 15.0);
  // The rows stay, and new values take the wider precision.
  EXPECT_DOUBLE_EQ(scalar("select W1 from NNW where projectid = 1").toDouble(), 0.123456789012345);
  exec("insert into NNW (ProjectID, InRange, W1, W2) values (2, 0, 12345678901234567890123.5, 0)");
  EXPECT_EQ(scalar("select count(*) from nnw").toLongLong(), 2);
  // The other column is untouched.
  q.setSql(
      "select c.precision as p from sys.tables t join sys.columns c on c.object_id = "
      "t.object_id where t.name = 'nnw' and c.name = 'w2'");
  q.open();
  EXPECT_EQ(q.asInteger("p"), 28);
}

TEST_P(CatalogTest, UpgradeProbesAndAddingSeveralColumns) {
  createProj();
  EXPECT_TRUE(hasProjColumn("ProjectName"));
  EXPECT_TRUE(hasProjColumn("projectname"));
  EXPECT_FALSE(hasProjColumn("Dataid1"));
  const QString multi =
      "select t.name as table_name, c.name as column_name from sys.tables as t inner join "
      "sys.columns as c on c.object_id = t.object_id where t.name = 'Proj' and c.name in ( "
      "'Dataid1','Dataid2','Dataidini')";
  // None of the three columns exists before the ALTER.
  EXPECT_TRUE(rows(multi).empty());
  exec(
      "Alter table Proj add Dataid1 decimal(15,4) null,Dataid2 decimal(15,4) null,Dataidini "
      "decimal(15,4) null");
  // One ALTER with a comma-separated list adds all three columns.
  EXPECT_EQ(rows(multi).size(), 3u);
  exec("Alter table Proj add  Grpset decimal(1,0) default 0");
  exec(
      "Alter table Proj add WeiRandom  Decimal(1,0) default 0, ImageX  Decimal(10,0) null, "
      "ImageY  Decimal(10,0) null, ImageRGB Varchar(3) null");
  EXPECT_TRUE(hasProjColumn("Grpset"));
  EXPECT_TRUE(hasProjColumn("ImageRGB"));
  // All or nothing: the second column exists already, so the first is not added either.
  EXPECT_FALSE(errorOf(conn_,
                       "Alter table Proj add NewOne decimal(10,0) null, Grpset "
                       "decimal(1,0) null")
                   .isEmpty());
  EXPECT_FALSE(hasProjColumn("NewOne"));
  // ImageRGB, added as varchar(3), takes exactly three characters.
  exec("insert into Proj (ProjectID, CaseID, ImageRGB) values (1, 1, 'RGB')");
  EXPECT_EQ(scalar("select imagergb from proj").toString(), "RGB");
}

// As on SQL Server: a nullable column added with a default is NULL in the rows already there
// (the default serves later inserts); NOT NULL or WITH VALUES fills them. A column named with a
// reserved word or in mixed case is found as well.
TEST_P(CatalogTest, AddedColumnWithDefaultIsNullInExistingRows) {
  exec("create table T (id decimal(5,0))");
  exec("insert into T (id) values (1)");
  exec("insert into T (id) values (2)");
  // Rows 1 and 2 exist before the ALTER; row 3 comes after it. Flag is nullable with default 0.
  // Kept is NOT NULL with default 3. [Range] is bracketed with default 7. Name defaults to 'ab'.
  // Plain has no default.
  exec(
      "alter table T add Flag decimal(1,0) default 0, Kept decimal(1,0) not null default 3, "
      "[Range] decimal(2,0) default 7, Name varchar(4) default 'ab', Plain decimal(1,0) null");
  exec("insert into T (id) values (3)");
  const auto got = rows("select id, Flag, Kept, [Range], Name, Plain from T order by id");
  ASSERT_EQ(got.size(), 3u);
  // The two earlier rows get NULL in every nullable column, even those with defaults, and 3 in the
  // NOT NULL column Kept.
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    const auto& row = got[static_cast<size_t>(r)];
    EXPECT_TRUE(row[1].isNull());
    EXPECT_EQ(row[2].toInt(), 3);
    EXPECT_TRUE(row[3].isNull());
    EXPECT_TRUE(row[4].isNull());
    EXPECT_TRUE(row[5].isNull());
  }
  // The row inserted after the ALTER gets every default: 0, 3, 7 and 'ab', with NULL only in
  // Plain.
  EXPECT_EQ(got[2][1].toInt(), 0);
  EXPECT_EQ(got[2][2].toInt(), 3);
  EXPECT_EQ(got[2][3].toInt(), 7);
  EXPECT_EQ(got[2][4].toString(), "ab");
  EXPECT_TRUE(got[2][5].isNull());
  // Inside a transaction that is rolled back, nothing of it stays.
  exec("begin transaction");
  exec("alter table T add Later decimal(1,0) default 1");
  exec("rollback");
  EXPECT_FALSE(errorOf(conn_, "select Later from T").isEmpty());
}

TEST_P(CatalogTest, TableProbesAndSysobjects) {
  createProj();
  // sys.tables must find Proj under its own spelling and in lower case, and must not list a table
  // that was never created.
  EXPECT_FALSE(rows("select * from sys.tables where name = 'Proj' ").empty());
  EXPECT_FALSE(rows("select * from sys.tables where name = 'proj' ").empty());
  EXPECT_TRUE(rows("select * from sys.tables where name = 'ProjGrp' ").empty());
  // Only Proj was created here, so the list that also asks for Operator yields one row.
  const auto objs = rows(
      "SELECT NAME AS TABLE_NAME FROM dbo.sysobjects WHERE XTYPE = 'U' and "
      "NAME in ( 'Proj','Operator' )");
  ASSERT_EQ(objs.size(), 1u);
  EXPECT_EQ(objs[0][0].toString().toLower(), "proj");
  // Only the programs' own tables: nothing of the layer shows.
  const auto all = rows("select name from sys.tables");
  // Proj must be the only table the catalog lists, with none of the layer's own tables among them.
  EXPECT_EQ(all.size(), 1u);
}

TEST_P(CatalogTest, ColumnOrderAndTypeNames) {
  // Time, the first of the three columns, also serves as the primary key.
  exec("create table NNORG (Time datetime,T1 decimal(15,4),T2 decimal(15,4), primary key ( Time))");
  // Ordered by column_id, the columns come back in creation order: time, t1, t2.
  const auto cols = rows(
      "select a.name as colname from sys.columns a left outer join sys.tables "
      "b on a.object_id = b.object_id where b.name = 'NNORG' order by "
      "a.column_id");
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0][0].toString().toLower(), "time");
  EXPECT_EQ(cols[2][0].toString().toLower(), "t2");
  // Joining sys.types must give the dialect's own type names, "datetime" and "decimal", whatever
  // type the backend stores.
  const QString typeProbe =
      "SELECT y.name as fn FROM sys.tables t JOIN sys.columns c ON t.object_id = c.object_id "
      "JOIN sys.types y ON y.system_type_id = c.system_type_id where t.name = 'NNORG' and c.name "
      "= '%1'";
  EXPECT_EQ(scalar(typeProbe.arg("Time")).toString(), "datetime");
  EXPECT_EQ(scalar(typeProbe.arg("T1")).toString(), "decimal");
}

TALVO_INSTANTIATE_BACKENDS(CatalogTest);

// ---- names as created ------------------------------------------------------------------------

// Names come back as they were created (catalog, "select *", column references), aliases as the
// statement wrote them; the catalog compares them without regard to case. PostgreSQL folds them,
// the layer restores them.
class NameCaseTest : public BackendTest {
 protected:
  // Proj uses mixed case, nnw lower case and InNormalize its own mix. Proj's two rows have names
  // 'b' and 'a', so ordering by name reverses the key order.
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped()) return;
    exec(
        "create table Proj ( ProjectID Decimal(12,0), ProjectName varchar(90), H3Node "
        "decimal(5,0), primary key (ProjectID))");
    exec("create table nnw (a decimal(3,0))");
    exec("create table InNormalize ( ProjectID Decimal(12,0), X1name varchar(60))");
    exec("insert into Proj (ProjectID, ProjectName, H3Node) values (1, 'b', 3), (2, 'a', 4)");
  }
  // labels holds the field names the query reports; values holds the first field of each row as
  // text.
  struct Result {
    QStringList labels;
    QStringList values;  // first field of each row
  };
  Result run(const QString& sql) {
    Query q(conn_);
    q.setSql(sql);
    q.open();
    Result r{q.fieldNames(), {}};
    for (; !q.eof(); q.next()) r.values << q.value(0).toString();
    return r;
  }
};

// The cases run in order on one fixture and build on one another. addedColumnInSelectStar expects
// the two columns that addedColumnAsWritten's ALTER added, and the temporary and rolled-back
// tables stay for later cases.
TEST_P(NameCaseTest, LabelsAndCatalogNames) {
  struct Case {
    const char* name;
    std::vector<const char*> before;
    const char* sql;
    QStringList labels;
    QStringList values;
  };
  // sysobjectsOrderedByItsAlias expects InNormalize, nnw, Proj. That is case-insensitive order; a
  // byte order would put Proj before nnw. createRolledBackThenLowerCase requires that the spelling
  // of a table created in a rolled-back transaction does not stick, so the later "gone" comes back
  // in lower case. In joinedStarAndAlias, ProjectID appears once for each table.
  const std::vector<Case> cases = {
      {"sysTablesAsCreated",
       {},
       "select name from sys.tables where name = 'PROJ' ",
       {"name"},
       {"Proj"}},
      {"sysColumnsAsCreated",
       {},
       "select t.name as table_name, c.name as column_name from sys.tables as t inner join "
       "sys.columns as c on c.object_id = t.object_id where t.name = 'proj' and c.name = 'h3node' ",
       {"table_name", "column_name"},
       {"Proj"}},
      {"sysobjectsOrderedByItsAlias",
       {},
       "SELECT NAME AS TABLE_NAME FROM dbo.sysobjects WHERE XTYPE = 'U' and NAME in ( "
       "'Proj','InNormalize','NNW' ) ORDER BY TABLE_NAME",
       {"TABLE_NAME"},
       {"InNormalize", "nnw", "Proj"}},
      {"selectStarAsCreated",
       {},
       "select * from proj where projectid = 1",
       {"ProjectID", "ProjectName", "H3Node"},
       {"1"}},
      {"columnReferencesAsCreated",
       {},
       "select projectid, PROJECTNAME, a.H3NODE from Proj a",
       {"ProjectID", "ProjectName", "H3Node"},
       {"1", "2"}},
      {"aliasesAsWrittenOrderByAnotherCase",
       {},
       "select ProjectName as PName, ProjectID Pid, count(*) as N from Proj group by "
       "ProjectName, ProjectID order by pname",
       {"PName", "Pid", "N"},
       {"a", "b"}},
      {"groupByAlias",
       {},
       "select H3Node - H3Node as Grp, count(*) as N from Proj group by GRP",
       {"Grp", "N"},
       {"0"}},
      {"bracketedAlias",
       {},
       "select ProjectID as [Project Id] from Proj order by [PROJECT ID] desc",
       {"Project Id"},
       {"2", "1"}},
      {"joinedStarAndAlias",
       {"insert into InNormalize (ProjectID, X1name) values (1, 'x')"},
       "select b.X1NAME as Name1, * from Proj a join InNormalize b on a.projectid = b.projectid",
       {"Name1", "ProjectID", "ProjectName", "H3Node", "ProjectID", "X1name"},
       {"x"}},
      {"addedColumnAsWritten",
       {"Alter table Proj add ImageRGB varchar(3) null, Grpset decimal(1,0) default 0"},
       "select c.name from sys.tables t join sys.columns c on c.object_id = t.object_id where "
       "t.name = 'proj' and c.name in ('imagergb', 'GRPSET') order by c.column_id",
       {"name"},
       {"ImageRGB", "Grpset"}},
      {"addedColumnInSelectStar",
       {},
       "select * from Proj where projectid = 2",
       {"ProjectID", "ProjectName", "H3Node", "ImageRGB", "Grpset"},
       {"2"}},
      {"temporaryTable",
       {"create table #TMP ( AbC decimal(3,0), dEf varchar(3))",
        "insert into #tmp (abc, def) values (1, 'x')"},
       "select * from #Tmp",
       {"AbC", "dEf"},
       {"1"}},
      {"createRolledBackThenLowerCase",
       {"BEGIN TRANSACTION", "create table Gone (Xx decimal(3,0))", "ROLLBACK",
        "create table gone (xx decimal(3,0))"},
       "select t.name, c.name as cname from sys.tables t join sys.columns c on c.object_id = "
       "t.object_id where t.name = 'GONE'",
       {"name", "cname"},
       {"gone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A DbError in one case is reported for that case, and the loop goes on with the rest.
    try {
      for (const char* b : c.before) exec(b);
      const Result r = run(c.sql);
      EXPECT_EQ(r.labels.join('|').toStdString(), c.labels.join('|').toStdString());
      EXPECT_EQ(r.values.join('|').toStdString(), c.values.join('|').toStdString());
    } catch (const DbError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// The catalog of a table the layer did not create, or whose comment is not a name, shows the
// server's own names.
TEST_P(NameCaseTest, ForeignCommentIsNoName) {
  if (!isPostgres()) GTEST_SKIP() << "comments are where PostgreSQL keeps the names";
  // The table comment is not a spelling of proj, so the catalog must show the server's own
  // lower-case name.
  exec("comment on table proj is 'the projects'");
  // This column comment matches h3node apart from case, so it is taken as the name. The catalog
  // and "select *" then show H3NODE in place of H3Node.
  exec("comment on column proj.h3node is 'H3NODE'");
  EXPECT_EQ(scalar("select name from sys.tables where name = 'proj'").toString(), "proj");
  EXPECT_EQ(scalar("select c.name from sys.columns c join sys.tables t on c.object_id = "
                   "t.object_id where t.name = 'proj' and c.name = 'h3node'")
                .toString(),
            "H3NODE");
  EXPECT_EQ(run("select * from proj").labels.join('|').toStdString(),
            "ProjectID|ProjectName|H3NODE");
}

TALVO_INSTANTIATE_BACKENDS(NameCaseTest);

// ---- statements --------------------------------------------------------------------------------

class StatementTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped()) return;
    // Five rows follow, for i from 1 to 5: GroupID = i % 2, DataID = i, X1 = 1.5 * i and X2 =
    // NULL. Group 0 holds DataIDs 2 and 4 (X1 3 and 6); group 1 holds 1, 3 and 5.
    exec(
        "create table NNI ( ProjectID Decimal(12,0), GroupID decimal(9,0), DataID "
        "decimal(15,4), Range decimal(10,0), X1 decimal(15,4), X2 decimal(15,4), primary key "
        "(ProjectID, GroupID, DataID, Range))");
    for (int i = 1; i <= 5; ++i)
      exec(QStringLiteral("insert into NNI (ProjectId,GroupId,DataId,Range,X1,X2) values ( 1, "
                          "%1, %2, 0, %3, null)")
               .arg(i % 2)
               .arg(i)
               .arg(i * 1.5));
  }
};

// TOP 2 with a descending order starts at DataID 5. In the subquery, TOP 2 by ascending DataID
// keeps 1 and 2, so the second row is 2.
TEST_P(StatementTest, SelectTopAlsoInSubquery) {
  const auto top = rows("select top 2 dataid from NNI where projectid = 1 order by dataid desc");
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0][0].toDouble(), 5.0);
  const auto sub = rows(
      "select dataid from NNI where dataid in (select top 2 dataid from NNI "
      "order by dataid) order by dataid");
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_EQ(sub[1][0].toDouble(), 2.0);
}

TEST_P(StatementTest, DeleteWithoutFrom) {
  // DELETE without FROM removes DataIDs 4 and 5, which leaves 3 rows.
  exec("delete NNI  where projectid = 1 and dataid >= 4");
  EXPECT_EQ(scalar("select count(*) from NNI").toLongLong(), 3);
}

TEST_P(StatementTest, NumberDirectlyFollowedByKeyword) {
  // "5and" must split into the number 5 and the keyword AND, which matches the single row with
  // DataID 5.
  EXPECT_EQ(scalar("select count(*) from NNI where dataid=5and projectid=1").toLongLong(), 1);
}

// Group 0 has two rows with X1 3 and 6, giving n 2, lo 3, hi 6 and total 9. Group 1 follows with n
// 3, and then the query is at eof.
TEST_P(StatementTest, AggregatesAndFieldTypes) {
  Query q(conn_);
  q.setSql(
      "select groupid, count(dataid) as n, min(x1) as lo, max(x1) as hi, sum(x1) as total "
      "from NNI where projectid = 1 group by groupid order by groupid");
  q.open();
  ASSERT_FALSE(q.isEmpty());
  // count(*) must report an integer field, while a decimal(9,0) column stays Bcd.
  EXPECT_EQ(q.fieldInfo(q.fieldIndex("n")).type, FieldType::Integer);
  EXPECT_EQ(q.fieldInfo(q.fieldIndex("GROUPID")).type, FieldType::Bcd);
  EXPECT_EQ(q.asInteger("groupid"), 0);
  EXPECT_EQ(q.asInteger("n"), 2);
  EXPECT_DOUBLE_EQ(q.asFloat("lo"), 3.0);
  EXPECT_DOUBLE_EQ(q.asFloat("hi"), 6.0);
  EXPECT_DOUBLE_EQ(q.asFloat("total"), 9.0);
  q.next();
  EXPECT_EQ(q.asInteger("n"), 3);
  q.next();
  EXPECT_TRUE(q.eof());
}

TEST_P(StatementTest, CaseInsensitiveTableAndColumnNames) {
  Query q(conn_);
  // Upper-case columns and a lower-case table must match. DataId 2 has X1 = 1.5 * 2 = 3.
  q.setSql("select PROJECTID, x1 from nni where DataId = 2");
  q.open();
  ASSERT_FALSE(q.isEmpty());
  EXPECT_EQ(q.asInteger("ProjectID"), 1);
  EXPECT_DOUBLE_EQ(q.asFloat("X1"), 3.0);
  const FieldInfo f = q.fieldInfo(q.fieldIndex("x1"));
  EXPECT_EQ(f.type, FieldType::Bcd);
  // Precision and scale come from the declared decimal(15,4).
  EXPECT_EQ(f.precision, 15);
  EXPECT_EQ(f.scale, 4);
  // Reading a field the result lacks throws rather than returning a default.
  EXPECT_THROW(q.asFloat("nosuchfield"), DbError);
}

// A NULL decimal reads as 0, NULL text as an empty string, and a NULL date-time as nullDateTime().
// isNull still tells these apart from stored zeros.
TEST_P(StatementTest, NullsReadAsZeroEmptyOrZeroDate) {
  exec("create table N ( a decimal(10,0), b varchar(10), c datetime)");
  exec("insert into N (a, b, c) values (null, null, null)");
  Query q(conn_);
  q.setSql("select * from N");
  q.open();
  EXPECT_EQ(q.asFloat("a"), 0.0);
  EXPECT_EQ(q.asInteger("a"), 0);
  EXPECT_EQ(q.asString("b"), QString());
  EXPECT_EQ(q.asDateTime("c"), nullDateTime());
  // The null date-time is 1899-12-30 at midnight.
  EXPECT_EQ(nullDateTime(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
  EXPECT_TRUE(q.isNull("c"));
  EXPECT_EQ(q.fieldInfo(2).type, FieldType::DateTime);
  EXPECT_EQ(q.fieldInfo(1).type, FieldType::String);
}

TEST_P(StatementTest, IsNullAndLikeCaseInsensitive) {
  // X2 is NULL in every row, so ISNULL yields the fallback -1.
  EXPECT_DOUBLE_EQ(scalar("select ISNULL(x2, -1) from NNI where dataid = 1").toDouble(), -1.0);
  exec("create table P ( projectid decimal(12,0), projectname varchar(90))");
  exec("insert into P (projectid, projectname) values (1, 'Alpha Plant'), (12, 'beta')");
  // LIKE ignores case, so '%ALPHA%' finds 'Alpha Plant'.
  EXPECT_EQ(rows("select * from P where projectname like '%ALPHA%'").size(), 1u);
  // A number searched as text, as the group list does.
  EXPECT_EQ(rows("select * from P where projectid like '%2%'").size(), 1u);
}

TEST_P(StatementTest, FullOuterJoin) {
  exec("create table PROJ ( projectid decimal(12,0))");
  exec("create table NNORGSET ( projectid decimal(12,0))");
  exec("insert into PROJ (projectid) values (1)");
  exec("insert into NNORGSET (projectid) values (1)");
  exec("insert into NNORGSET (projectid) values (2)");
  // NNORGSET's row 2 has no PROJ match, so the WHERE keeps only that row, with a NULL left side.
  const auto r = rows(
      "select a.projectid as Aid, b.projectid as Bid from PROJ a full outer join "
      "NNORGSET b on a.projectid = b.projectid where a.projectid is null order "
      "by a.projectid");
  ASSERT_EQ(r.size(), 1u);
  // The test expects the NULL cell of the outer side to arrive as an invalid QVariant.
  EXPECT_FALSE(r[0][0].isValid());
  EXPECT_EQ(r[0][1].toDouble(), 2.0);
}

TEST_P(StatementTest, LiteralsThatLookLikeSqlStayUntouched) {
  exec("create table S ( id decimal(10,0), v varchar(200))");
  // Each value looks like something the layer rewrites: a comment, TOP, a temporary table name, a
  // number glued to a keyword, a date, brackets, a function. Inside a string literal each must be
  // stored and read back unchanged.
  const QStringList values = {"it's",
                              "a -- b",
                              "select top 5 *",
                              "#AUTOTEMP",
                              "5and",
                              "/* x */",
                              "2024/01/02 03:04:05",
                              "[x]",
                              "GETDATE()",
                              QString::fromUtf8("管理者")};
  for (int i = 0; i < values.size(); ++i) {
    QString lit = values[i];
    // Quotes are doubled so that "it's" reaches the statement as 'it''s'.
    lit.replace("'", "''");
    exec(QStringLiteral("insert into S (id, v) values (%1, '%2')").arg(i).arg(lit));
  }
  for (int i = 0; i < values.size(); ++i)
    EXPECT_EQ(scalar(QStringLiteral("select v from S where id = %1").arg(i)).toString(), values[i]);
  EXPECT_EQ(scalar("select id from S where v = 'it''s'").toLongLong(), 0);
}

// A failing statement leaves one text in the error list, and the next successful statement clears
// it.
TEST_P(StatementTest, ErrorListHoldsProviderTexts) {
  const QString err = errorOf(conn_, "select * from NoSuchTable");
  EXPECT_FALSE(err.isEmpty());
  EXPECT_EQ(conn_.errors().size(), 1);
  exec("select * from NNI");
  EXPECT_TRUE(conn_.errors().isEmpty());
}

// The loop runs once with a client-side result and once with server-side streaming. While the rows
// are read, another statement on the same connection updates them. Both modes must still count 5
// rows and return to the first one.
TEST_P(StatementTest, FirstReturnsToTheFirstRowAlsoWhenStreaming) {
  for (bool streaming : {false, true}) {
    Query q(conn_);
    q.setServerSideCursor(streaming);
    q.setSql("select dataid from NNI order by dataid");
    q.open();
    int n = 0;
    while (!q.eof()) {
      ++n;
      // Another statement on the same connection while the rows are read.
      exec(QStringLiteral("update NNI set x2 = %1 where dataid = %1").arg(n));
      q.next();
    }
    EXPECT_EQ(n, 5) << streaming;
    q.first();
    EXPECT_FALSE(q.eof());
    EXPECT_EQ(q.asFloat("dataid"), 1.0);
  }
  EXPECT_EQ(scalar("select x2 from NNI where dataid = 3").toDouble(), 3.0);
}

TEST_P(StatementTest, SeveralStatementsInOneText) {
  // Both statements of the text run, which removes DataIDs 1 and 2 and leaves 3 rows.
  exec("delete from NNI where dataid = 1; delete from NNI where dataid = 2");
  EXPECT_EQ(scalar("select count(*) from NNI").toLongLong(), 3);
}

TEST_P(StatementTest, StatementsAreCounted) {
  const quint64 before = conn_.statementCount();
  exec("select * from NNI");
  errorOf(conn_, "select * from nothing");
  // The failing statement counts too: one success plus one failure add 2.
  EXPECT_EQ(conn_.statementCount(), before + 2);
}

// Inserts of one shape share a prepared statement on the server; each keeps its own outcome,
// and statements of plans the layer dropped (schema change) are released on the server.
TEST_P(StatementTest, InsertsShareOnePreparedStatementEachWithItsOwnOutcome) {
  // The count of prepared statements on the server is read before the inserts, so the new ones can
  // be counted; on other backends it stays 0.
  const QString prepared = "select count(*) from pg_prepared_statements";
  const qint64 before = isPostgres() ? scalar(prepared).toLongLong() : 0;
  for (int i = 10; i < 40; ++i)
    exec(QStringLiteral("insert into NNI (ProjectId,GroupId,DataId,Range,X1,X2) values (2,%1,%2,0,"
                        "%3,'%4')")
             .arg(i % 3)
             .arg(i)
             .arg(i % 2 ? -0.00005 * i : 12.34567)
             .arg(i * 0.5));
  // i = 10 gave GroupID 10 % 3 = 1 and DataID 10, so this row repeats that key.
  EXPECT_FALSE(errorOf(conn_,
                       "insert into NNI (ProjectId,GroupId,DataId,Range,X1,X2) values (2,1,10,0,1,"
                       "'1')")
                   .isEmpty());  // a duplicate key
  // 123456789012 has 12 digits before the point, one more than the 11 that decimal(15,4) allows.
  EXPECT_EQ(errorOf(conn_,
                    "insert into NNI (ProjectId,GroupId,DataId,Range,X1,X2) values (2,0,99,0,"
                    "123456789012,'1')"),
            QString::fromLatin1(kArithmeticOverflow));
  exec("insert into NNI (ProjectId,GroupId,DataId,Range,X1,X2) values (2,2,41,0,-7.5,'8')");
  EXPECT_EQ(scalar("select count(*) from NNI where projectid = 2").toLongLong(), 31);
  // i = 11 is odd, so X1 = -0.00005 * 11 = -0.00055, stored at scale 4 as -0.0006, half away from
  // zero.
  EXPECT_EQ(scalar("select x1 from NNI where projectid = 2 and dataid = 11").toDouble(), -0.0006);
  // i = 12 is even, so X1 = 12.34567, stored at scale 4 as 12.3457.
  EXPECT_EQ(scalar("select x1 from NNI where projectid = 2 and dataid = 12").toDouble(), 12.3457);
  EXPECT_EQ(scalar("select x2 from NNI where projectid = 2 and dataid = 41").toDouble(), 8.0);
  if (!isPostgres()) return;
  // The thirty inserts and the later one share one shape, so the server gains exactly one prepared
  // statement.
  EXPECT_EQ(scalar(prepared).toLongLong(), before + 1);
  exec("Alter table NNI add X3 decimal(15,4) null");
  exec("insert into NNI (ProjectId,GroupId,DataId,Range,X1,X2) values (3,0,1,0,1,'1')");
  // After the ALTER, the statement prepared before it is released, and the one prepared for the
  // new insert is the only one left.
  EXPECT_EQ(scalar(prepared).toLongLong(), 1);
}

TALVO_INSTANTIATE_BACKENDS(StatementTest);

// ---- command timeout ---------------------------------------------------------------------------

class CommandTimeoutTest : public BackendTest {
 protected:
  // Runs for minutes unless interrupted.
  QString slowQuery() const {
    // On PostgreSQL the server sleeps for 120 seconds. Elsewhere a recursive count toward two
    // billion keeps the engine busy, so neither ends within a short timeout.
    return isPostgres() ? QStringLiteral("select pg_sleep(120) as s")
                        : QStringLiteral(
                              "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE "
                              "x < 2000000000) SELECT count(*) FROM c");
  }
};

TEST_P(CommandTimeoutTest, StatementPastItsTimeIsInterruptedAndOnlyIt) {
  // On PostgreSQL the session's statement_timeout is kept so the end of the test can require it
  // unchanged.
  const QString before = isPostgres()
                             ? scalar("select current_setting('statement_timeout') as t").toString()
                             : QString();
  exec("create table T ( id decimal(10,0), primary key (id))");
  exec("BEGIN TRANSACTION");
  exec("insert into T (id) values (1)");
  Query q(conn_);
  // A timeout of 1 for this query only, which the slow statement overruns.
  q.setCommandTimeout(1);
  q.setSql(slowQuery());
  try {
    q.open();
    ADD_FAILURE() << "the statement was not interrupted";
  } catch (const DbError& e) {
    // The exception text must be exactly kQueryTimeout on every backend.
    EXPECT_EQ(e.text(), QString::fromLatin1(kQueryTimeout));
  }
  // The transaction and its work stay, as after any failing statement; the timeout does not
  // outlive the statement, on this query or on others.
  EXPECT_EQ(conn_.transactionCount(), 1);
  // The same query runs a quick statement and sees the row inserted in the open transaction.
  q.setSql("select count(*) as n from T");
  q.open();
  EXPECT_EQ(q.asInteger("n"), 1);
  exec("COMMIT");
  EXPECT_EQ(scalar("select count(*) from T").toLongLong(), 1);
  // Outside a transaction as well.
  q.setSql(slowQuery());
  // Outside any transaction the slow statement is interrupted as well.
  EXPECT_THROW(q.open(), DbError);
  // The error list holds only the timeout message.
  EXPECT_EQ(conn_.errors(), QStringList{QString::fromLatin1(kQueryTimeout)});
  if (isPostgres()) {
    // The session setting is back to the value read at the start, so the timeout did not outlive
    // its statement.
    EXPECT_EQ(scalar("select current_setting('statement_timeout') as t").toString(), before);
  }
}

TALVO_INSTANTIATE_BACKENDS(CommandTimeoutTest);

// ---- date-time -------------------------------------------------------------------------------

class DateTimeTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped()) return;
    // The literal goes both into d, the date-time column, and into s, the text column. This shows
    // it is converted in the one and stored verbatim in the other.
    exec("create table D ( id decimal(10,0), d datetime, s varchar(40), primary key (id))");
  }
  QDateTime read(int id) {
    Query q(conn_);
    q.setSql(QStringLiteral("select d from D where id = %1").arg(id));
    q.open();
    return q.asDateTime("d");
  }
};

struct LiteralCase {
  const char* name;
  const char* literal;
  QDateTime expected;
};

TEST_P(DateTimeTest, LiteralFormsStoreAndCompareAsDateTimes) {
  // The forms cover slashes or dashes, colon-separated milliseconds, a date alone, one-digit parts
  // and a time without seconds. Each has its expected date-time.
  const std::vector<LiteralCase> cases = {
      {"seconds", "2024/03/05 14:07:09", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))},
      {"millis", "2024/03/05 14:07:09:250", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 250))},
      {"dateOnly", "2024/03/05", QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
      {"dashes", "2024-03-05 09:07:09", QDateTime(QDate(2024, 3, 5), QTime(9, 7, 9))},
      {"short", "2024/3/5 9:7:9", QDateTime(QDate(2024, 3, 5), QTime(9, 7, 9))},
      {"fileValue", "2024/3/5 10:00", QDateTime(QDate(2024, 3, 5), QTime(10, 0))},
  };
  int id = 0;
  for (const LiteralCase& c : cases) {
    exec(QStringLiteral("insert into D (id, d, s) values (%1, '%2', '%2')")
             .arg(++id)
             .arg(c.literal));
    EXPECT_EQ(read(id), c.expected) << c.name;
    // The varchar column keeps the literal exactly as it was written.
    EXPECT_EQ(scalar(QStringLiteral("select s from D where id = %1").arg(id)).toString(),
              QString::fromLatin1(c.literal))
        << c.name;
  }
  // Ordered by time, not by text: "9:7:9" is before "10:00" and "14:07:09".
  const auto ordered = rows("select id from D order by d");
  // By time the order is id 3 (00:00), ids 4 and 5 (09:07:09), id 6 (10:00), id 1 (14:07:09) and
  // id 2 (14:07:09.250).
  ASSERT_EQ(ordered.size(), cases.size());
  EXPECT_EQ(ordered[0][0].toInt(), 3);
  EXPECT_EQ(ordered[1][0].toInt(), 4);
  EXPECT_EQ(ordered[2][0].toInt(), 5);
  EXPECT_EQ(ordered[3][0].toInt(), 6);
  EXPECT_EQ(ordered[5][0].toInt(), 2);
  // Compared with literals in other forms.
  EXPECT_EQ(rows("select id from D where d >= '2024/03/05 10:00:00:000' and d <= '2024-03-05 "
                 "14:07:09'")
                .size(),
            2u);
  // The dot-millisecond form ".25" equals the 250 ms stored by the colon form, so only id 2
  // matches. The range check above finds ids 6 and 1, since id 2's 250 ms lies past its upper
  // bound.
  EXPECT_EQ(rows("select id from D where d = '2024/3/5 14:07:09.25'").size(), 1u);
  exec("update D set d = '2024/12/31 23:59:59:999' where id = 1");
  // 999 ms is kept as it is, not rounded up into the next year.
  EXPECT_EQ(read(1), QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999)));
}

TEST_P(DateTimeTest, InvalidLiteralIntoDateTimeIsAnError) {
  // Both text that is no date and 30 February must fail with kConversionFailed, and neither row is
  // stored.
  EXPECT_EQ(errorOf(conn_, "insert into D (id, d) values (1, 'not a date')"),
            QString::fromLatin1(kConversionFailed));
  EXPECT_EQ(errorOf(conn_, "insert into D (id, d) values (1, '2023/02/30')"),
            QString::fromLatin1(kConversionFailed));
  EXPECT_EQ(scalar("select count(*) from D").toLongLong(), 0);
}

TEST_P(DateTimeTest, DateAddWithEveryUnit) {
  // Row 1 is 31 January, so month arithmetic must clamp the day. Row 2 is 29 February of a leap
  // year, one tenth of a second before midnight.
  exec("insert into D (id, d) values (1, '2024/01/31 10:00:00')");
  exec("insert into D (id, d) values (2, '2024/02/29 23:59:59:900')");
  struct Case {
    const char* expr;
    int id;
    QDateTime expected;
  };
  // From 31 January 10:00: a month later is 29 February, two months earlier is 30 November, and a
  // quarter later is 30 April. From 29 February: a year later is 28 February 2025, one second
  // later is 1 March 00:00:00.900, and 100 ms later is exactly midnight. Thirty days back and then
  // 1 ms gives 1 January 09:59:59.999.
  const std::vector<Case> cases = {
      {"DATEADD(mm,1,d)", 1, QDateTime(QDate(2024, 2, 29), QTime(10, 0))},
      {"DATEADD(mm,-2,d)", 1, QDateTime(QDate(2023, 11, 30), QTime(10, 0))},
      {"DATEADD(yy,1,d)", 2, QDateTime(QDate(2025, 2, 28), QTime(23, 59, 59, 900))},
      {"DATEADD(dd,1,d)", 1, QDateTime(QDate(2024, 2, 1), QTime(10, 0))},
      {"DATEADD(hh,-1,d)", 1, QDateTime(QDate(2024, 1, 31), QTime(9, 0))},
      {"DATEADD(mi,90,d)", 1, QDateTime(QDate(2024, 1, 31), QTime(11, 30))},
      {"DATEADD(ss,1,d)", 2, QDateTime(QDate(2024, 3, 1), QTime(0, 0, 0, 900))},
      {"DATEADD(ms,100,d)", 2, QDateTime(QDate(2024, 3, 1), QTime(0, 0))},
      {"DATEADD(dd,1,'2024/02/28')", 1, QDateTime(QDate(2024, 2, 29), QTime(0, 0))},
      {"DATEADD(wk,2,d)", 1, QDateTime(QDate(2024, 2, 14), QTime(10, 0))},
      {"DATEADD(qq,1,d)", 1, QDateTime(QDate(2024, 4, 30), QTime(10, 0))},
      {"DATEADD(year,-1,d)", 2, QDateTime(QDate(2023, 2, 28), QTime(23, 59, 59, 900))},
      // Backwards over a year's and an era's start.
      {"DATEADD(ms,-1,DATEADD(dd,-30,d))", 1, QDateTime(QDate(2024, 1, 1), QTime(9, 59, 59, 999))},
      {"DATEADD(mi,-1,'1900/01/01')", 1, QDateTime(QDate(1899, 12, 31), QTime(23, 59))},
  };
  for (const Case& c : cases) {
    Query q(conn_);
    // The row only supplies d; the expression is computed from it.
    q.setSql(QStringLiteral("select %1 as r from D where id = %2").arg(c.expr).arg(c.id));
    q.open();
    EXPECT_EQ(q.asDateTime("r"), c.expected) << c.expr;
  }
}

TEST_P(DateTimeTest, SelfJoinOnOffsetTime) {
  exec("create table NNORG (Time datetime,T1 decimal(15,4), primary key ( Time))");
  exec("insert into NNORG ( Time, T1 ) values ( '2024/01/01 00:00:00', 1 )");
  exec("insert into NNORG ( Time, T1 ) values ( '2024/01/01 01:00:00', 2 )");
  exec("insert into NNORG ( Time, T1 ) values ( '2024/01/01 02:00:00', 3 )");
  // Each row joins the row one hour earlier. The range keeps 01:00 and 02:00, whose earlier rows
  // hold T1 1 and 2, while their own T1 values are 2 and 3.
  const auto r = rows(
      "select x.Time,  a.T1 as X1  ,  x.T1 as Z1   from NNORG x  left outer join "
      "NNORG a ON a.Time = DATEADD(hh,-1, x.Time) where x.Time >= '2024/01/01 "
      "01:00:00:000' and x.Time <= '2024/01/01 02:00:00:000' and x.Time is not "
      "null  order by x.Time");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0][1].toDouble(), 1.0);
  EXPECT_EQ(r[1][1].toDouble(), 2.0);
  EXPECT_EQ(r[1][2].toDouble(), 3.0);
  const auto mm = rows("select min(Time) as d1, max(Time) as d2 from NNORG");
  ASSERT_EQ(mm.size(), 1u);
  Query q(conn_);
  q.setSql("select min(Time) as d1, max(Time) as d2 from NNORG");
  q.open();
  // max over the date-time column keeps a date-time type, which reads back as 02:00.
  EXPECT_EQ(q.asDateTime("d2"), QDateTime(QDate(2024, 1, 1), QTime(2, 0)));
}

// The clock fields of this computer's local time at the moment of the statement, to the
// millisecond (rounded), whatever zone the process or the server runs in: run it with TZ far
// from UTC (Asia/Tokyo, America/Los_Angeles).
TEST_P(DateTimeTest, GetDateIsNowInLocalTime) {
  // The clock fields are rebuilt without their time zone, so local wall-clock readings are
  // compared, not instants.
  const auto clock = [](const QDateTime& t) { return QDateTime(t.date(), t.time()); };
  // The 1 ms margin on each side allows for rounding to the millisecond.
  const QDateTime before = clock(QDateTime::currentDateTime()).addMSecs(-1);
  exec("insert into D (id, d) values (1, GETDATE())");
  const QDateTime after = clock(QDateTime::currentDateTime()).addMSecs(1);
  const QDateTime d = clock(read(1));
  const auto text = [](const QDateTime& t) { return t.toString(Qt::ISODateWithMs).toStdString(); };
  EXPECT_TRUE(before <= d && d <= after)
      << text(d) << " is not between " << text(before) << " and " << text(after);
}

TALVO_INSTANTIATE_BACKENDS(DateTimeTest);

// ---- decimals --------------------------------------------------------------------------------

class DecimalTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped()) return;
    // x has scale 4 and w scale 15, the two widths the rounding tests need.
    exec("create table V ( id decimal(10,0), x decimal(15,4), w decimal(28,15), primary key (id))");
  }
  double x(int id) {
    return scalar(QStringLiteral("select x from V where id = %1").arg(id)).toDouble();
  }
};

TEST_P(DecimalTest, LiteralsRoundedHalfAwayFromZeroOnStorage) {
  struct Case {
    const char* literal;
    double expected;
  };
  // 1.00005 rounds to 1.0001 and -1.00005 to -1.0001, half away from zero. 2.5e-5 (0.000025) falls
  // to 0, and the quoted '3.14159' is converted and rounded to 3.1416. 99999999999.9999 is the
  // largest value decimal(15,4) holds.
  const std::vector<Case> cases = {{"1.00005", 1.0001},   {"-1.00005", -1.0001},
                                   {"1.00004", 1.0},      {"0.00005", 0.0001},
                                   {"2.5e-5", 0.0},       {"12", 12.0},
                                   {"'3.14159'", 3.1416}, {"99999999999.9999", 99999999999.9999}};
  int id = 0;
  for (const Case& c : cases) {
    exec(QStringLiteral("insert into V (id, x) values (%1, %2)").arg(++id).arg(c.literal));
    EXPECT_EQ(x(id), c.expected) << c.literal;
  }
  exec("update V set x = 2.71828 where id = 1");
  // 2.71828 stored at scale 4 is 2.7183.
  EXPECT_EQ(x(1), 2.7183);
  exec("update V set x = x / 3 where id = 1");
  // 2.7183 / 3 = 0.9061 exactly at scale 4.
  EXPECT_EQ(x(1), 0.9061);
  // Compared with its own value, not rounded: 1.00004 is not 1.
  EXPECT_TRUE(rows("select id from V where x = 1.00004").empty());
  // -1.00005 was stored as -1.0001, which this literal matches exactly.
  EXPECT_EQ(rows("select id from V where x = -1.0001").size(), 1u);
}

// Statements of one shape run from the cached plan with their numbers read in place; a whole
// number must come out the same however it is written.
TEST_P(DecimalTest, WholeNumbersOfOneShapeReadAlike) {
  struct Case {
    const char* literal;
    qint64 expected;
  };
  // The id column is decimal(10,0). A sign, leading zeros or a trailing point must not change the
  // value; 2.5 rounds to 3, and ten nines still fit.
  const std::vector<Case> cases = {{"+7", 7},
                                   {"-0", 0},
                                   {"007", 7},
                                   {"5.", 5},
                                   {"9999999999", 9999999999},
                                   {"-9999999999", -9999999999},
                                   {"2.5", 3}};
  for (const Case& c : cases) {
    exec(QStringLiteral("insert into V (id, x) values (%1, 1)").arg(c.literal));
    EXPECT_EQ(scalar("select id from V").toLongLong(), c.expected) << c.literal;
    // Emptying the table keeps one row per case, so the scalar read sees only the last insert.
    exec("delete from V");
  }
}

TEST_P(DecimalTest, WeightsReadBackAsNearestDouble) {
  exec("insert into V (id, w) values (1, 0.1234567890123456789)");
  exec("insert into V (id, w) values (2, -0.000000000000000499)");
  exec("insert into V (id, w) values (3, 1234567890123.000000000000001)");
  // 0.1234567890123456789 at scale 15 rounds its sixteenth digit (6) up to ...346.
  EXPECT_EQ(scalar("select w from V where id = 1").toDouble(), 0.123456789012346);
  // -0.000000000000000499 is below half of the last place at scale 15, so it stores as zero.
  EXPECT_EQ(scalar("select w from V where id = 2").toDouble(), 0.0);
  // 1234567890123.000000000000001 fits decimal(28,15), but the nearest double drops the final
  // 1e-15.
  EXPECT_EQ(scalar("select w from V where id = 3").toDouble(), 1234567890123.0);
}

TEST_P(DecimalTest, TooLargeForPrecisionIsAnOverflowError) {
  EXPECT_EQ(errorOf(conn_, "insert into V (id, x) values (1, 123456789012)"),
            QString::fromLatin1(kArithmeticOverflow));
  // 99999999999.99995 rounds up to 100000000000.0000, which needs 12 digits before the point, so
  // it overflows as well.
  EXPECT_EQ(errorOf(conn_, "insert into V (id, x) values (1, 99999999999.99995)"),
            QString::fromLatin1(kArithmeticOverflow));
  exec("insert into V (id, x) values (1, 1)");
  EXPECT_EQ(errorOf(conn_, "update V set x = 123456789012 where id = 1"),
            QString::fromLatin1(kArithmeticOverflow));
  // A product that overflows is refused as well. The row keeps its 1, as the check below shows.
  EXPECT_EQ(errorOf(conn_, "update V set x = x * 1000000000000 where id = 1"),
            QString::fromLatin1(kArithmeticOverflow));
  EXPECT_EQ(x(1), 1.0);
}

TEST_P(DecimalTest, InsertSelectRoundsAndConvertsLikeValues) {
  exec("create table Src ( id decimal(10,0), a decimal(15,6), big decimal(20,2), d varchar(30))");
  exec("create table Dst ( id decimal(10,0), x decimal(15,4), t datetime)");
  exec(
      "insert into Src (id, a, big, d) values (1, 1.234567, 123456789012.5, '2024/3/5 9:7:9'), "
      "(2, -0.00005, 0, '2024/03/05 10:00:00:250')");
  // The alias "ignored" has no effect: insert-select fills columns by position.
  exec("insert into Dst (id, x) select id, a as ignored from Src");
  exec("insert into Dst (id, x, t) select 3, 2.71828, '2024/3/5 9:7:9'");
  // Without a column list the select fills all three Dst columns in order. Here id 11 gets
  // 1.234567 * 2 = 2.469134, which becomes 2.4691. id 20 gets 0.00005, which rounds up to 0.0001.
  exec(
      "insert into Dst select id + 10 newid, a * 2, DATEADD(dd, 1, '2024/02/28') from Src where "
      "id = 1 union all select 20, 0.00005, '2024/1/2' from Src where id = 2");
  const auto r = rows("select id, x, t from Dst order by id");
  ASSERT_EQ(r.size(), 5u);
  // By id the rows are 1, 2, 3, 11 and 20. Src's 1.234567 becomes 1.2346 and -0.00005 becomes
  // -0.0001.
  EXPECT_EQ(r[0][1].toDouble(), 1.2346);
  EXPECT_EQ(r[1][1].toDouble(), -0.0001);
  EXPECT_EQ(r[2][1].toDouble(), 2.7183);
  EXPECT_EQ(r[2][2].toDateTime(), QDateTime(QDate(2024, 3, 5), QTime(9, 7, 9)));
  EXPECT_EQ(r[3][1].toDouble(), 2.4691);
  EXPECT_EQ(r[3][2].toDateTime(), QDateTime(QDate(2024, 2, 29), QTime(0, 0)));
  EXPECT_EQ(r[4][1].toDouble(), 0.0001);
  EXPECT_EQ(r[4][2].toDateTime(), QDateTime(QDate(2024, 1, 2), QTime(0, 0)));
  // Src's 123456789012.5 has 12 digits before the point, too many for decimal(15,4).
  EXPECT_EQ(errorOf(conn_, "insert into Dst (id, x) select id, big from Src where id = 1"),
            QString::fromLatin1(kArithmeticOverflow));
  EXPECT_EQ(errorOf(conn_, "insert into Dst (id, x) select 9, 123456789012.5"),
            QString::fromLatin1(kArithmeticOverflow));
  if (!isPostgres()) {
    // Date-time text from a varchar column; PostgreSQL refuses text into a timestamp column.
    exec("insert into Dst (id, t) select id + 100, d from Src");
    const auto t = rows("select t from Dst where id >= 100 order by id");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0][0].toDateTime(), QDateTime(QDate(2024, 3, 5), QTime(9, 7, 9)));
    EXPECT_EQ(t[1][0].toDateTime(), QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0, 250)));
  }
}

TALVO_INSTANTIATE_BACKENDS(DecimalTest);

}  // namespace
}  // namespace talvo::db

namespace talvo::db {
namespace {

// Statements in the shapes the programs write them; each must run on every backend.
class ProgramStatementTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped()) return;
    exec(
        "create table Proj ( ProjectID Decimal(12,0), ProjectName varchar(90), CaseID "
        "Decimal(12,0), CaseName varchar(90), Dataiddate Datetime, UpdateOpe Decimal(12,0), "
        "cmdexe varchar(300), primary key (ProjectID, CaseID))");
    exec(
        "create table Operator ( OpId decimal(12,0), OpLev varchar(10), Oppass varchar(16), "
        "OpName varchar(40), OpEName varchar(40), OpDiv varchar(40), OpeBy decimal(12,0), "
        "Opetime datetime, Dflag decimal(1,0), primary key (OpId))");
    // NNI gets X1 and X2; NNO and NNR get Z1 and Z2.
    for (const char* t : {"NNI", "NNO", "NNR"}) {
      const char* v = QByteArray(t) == "NNI" ? "X" : "Z";
      exec(QStringLiteral("create table ") + t +
           " ( ProjectID Decimal(12,0), GroupID decimal(9,0), DataID decimal(15,4), Range "
           "decimal(10,0), " +
           v + "1 decimal(15,4), " + v +
           "2 decimal(15,4), primary key (ProjectID, GroupID, DataID, Range))");
    }
    exec(
        "create table ProjGrp ( ProjectID Decimal(12,0), CaseID Decimal(12,0), GroupID "
        "decimal(9,0), Wini Decimal(18,15), LearnRatio Decimal(18,15), primary key (ProjectID, "
        "CaseID, GroupID))");
    exec(
        "create table NNORGIN ( ProjectID Decimal(12,0), InRange Decimal(10,0), X1a "
        "varchar(30), X1n Decimal(10,0), X1b Decimal(1,0), primary key (ProjectID, InRange))");
    exec(
        "create table InNormalize ( ProjectID Decimal(12,0), CaseID Decimal(12,0), InRange "
        "Decimal(10,0), X1a Decimal(18,15), X1b Decimal(18,5), X1name varchar(60), X1exclude "
        "Decimal(1,0), primary key (ProjectID, CaseID, InRange))");
    exec(
        "create table NNORG (Time datetime,T1 decimal(15,4),T2 decimal(15,4), primary key ( "
        "Time))");
  }
};

// The statements run in order and depend on one another: inserts before the selects that read
// them, and the temporary table created, used and dropped in turn.
TEST_P(ProgramStatementTest, RunsOnEveryBackend) {
  const char* const statements[] = {
      "insert into proj (  ProjectID, ProjectName, CaseID, CaseName, Dataiddate, UpdateOpe ) "
      "values (  1, 'P1', 1, 'C1', '2024/01/01 00:00:00', 999 )",
      "insert into operator (OpId,OpLev,Oppass,OpName,OpEName,OpDiv,OpeBy,Opetime,Dflag) values "
      "(1,'111','507193','管理者','Manager','システム',1,'2024/01/01 10:00:00',0)",
      " insert into NNI (ProjectId,GroupId,DataId,Range,X1,X2) values ( 1,0,1,0,0.5,null)",
      " insert into NNO (ProjectId,GroupId,DataId,Range,Z1,Z2) values ( 1,0,1,0,0.25,1)",
      "insert into NNR (  ProjectID,GroupID,DataID,Range,Z1,Z2 ) values (  1,0,1,0,0.3,0.9 )",
      "insert into ProjGrp (projectid,caseid,GroupID,Wini,LearnRatio) values (1,1,0,0.1,0.01)",
      "update  ProjGrp set   Wini = 0.2, LearnRatio = 0.02 where projectid = 1 and caseid = 1 "
      "and GroupID = 0",
      "update proj set cmdexe = 'E901 it''s done' where projectid = 1 and caseid = 1",
      "update proj set dataiddate = '2024/01/02 00:00:00:000' where projectid = 1",
      "select * from proj order by projectID desc",
      "select * from proj a left outer join operator b on a.updateope=b.opid where a.projectid "
      "= 1",
      "select a.dataid as id, * from NNI a left outer join NNO b on a.ProjectID = b.ProjectID "
      "and a.groupid = b.groupid and a.dataid = b.dataid and a.range = b.range where  "
      "a.groupid = 0 and a.projectid = 1 order by a.dataid, a.range",
      "select top 60000 a0.dataid,a0.groupid,a0.X1,a0.X2,b0.Z1 from nni a0  left outer join nno "
      "b0 on a0.projectid=b0.projectid and a0.dataid=b0.dataid and a0.groupid=b0.groupid and "
      "b0.range=a0.range+0 where a0.projectid=1 and a0.range=0 order by a0.dataid,a0.groupid",
      "select 0 as sel ,projectid ,projectname ,caseid ,casename from  proj where projectname "
      "like '%p%'  order by projectid,caseid ",
      "select 0 as sel, a.groupid, count(a.dataid) as no_of_dataid, c.LearnRatio as rate, c.wini "
      "as weight_ini_value from NNI a left outer join NNO b on a.ProjectID = b.ProjectID and "
      "a.groupid = b.groupid and a.dataid = b.dataid and a.range = b.range left outer join "
      "ProjGrp c on a.projectid = c.ProjectID and a.groupid = c.groupid and c.caseid =1 where  "
      "a.ProjectID = 1 and a.range = 0 and a.groupid like '%0%' group by a.groupid, "
      "c.LearnRatio, c.wini order by a.groupid",
      "select projectid, max(Z1) as forecast1, max(Z2) as forecast2 from NNR where projectid = "
      "1 group by projectid",
      "select min(groupid) as groupid1,min(dataid) as dataid1, max(dataid) as dataid2, "
      "max(range) as maxrange from NNI where  ProjectID = 1",
      "select a.range, a.*, b.Z1 as R1, b.Z2 as R2 from NNR a left outer join NNO b  on "
      "a.projectid = b.projectid and a.groupid = b.groupid and a.dataid=b.dataid and a.range = "
      "b.range where  a.dataid = 1 and a.projectid = 1 order by a.groupid, a.range",
      "select a.*, b.opname as regope from operator a left outer join operator b on a.opeby = "
      "b.opid where a.opid = 1",
      "select a.* , X1name from NNORGIN a left outer join INNORMALIZE b on a.projectid = "
      "b.projectid  and b.caseid = 1 and a.INRANGE = b.INRANGE where a.projectid = 1",
      "select a.dataid, a.groupid, min(a.range) from NNI a left outer join NNO b on a.projectid= "
      "b.projectid and a.dataid = b.dataid and a.groupid = b.groupid and a.range = b.range where "
      "a.projectid = 1 and ( ( a.range = 0 and ( a.X1 is null or a.X2 is null) ) or ( b.range = "
      "0 and ( b.Z1 is null) ) ) group by a.dataid, a.groupid",
      "insert into NNORG ( Time, T1, T2 ) values ( '2024/1/1 0:00', 1.5, 0 )",
      "insert into NNORG ( Time, T1, T2 ) values ( '2024/01/01 01:00:00', 2, 0 )",
      "select min(Time) as d1, max(Time) as d2 from NNORG",
      "select top 10 Time as d1 from NNORG order by Time",
      "select max(T1) as ma, min(T1) as mi from nnorg where Time >= '2024/01/01 00:00:00:000' "
      "and Time <= '2024/01/01 23:59:59:999'",
      "create table #NNORGTEMP ( id decimal(10), id2 decimal(10), aname varchar(30), ni "
      "decimal(10), bi decimal(10), fname varchar(60), primary key (id))",
      "insert into #NNORGTEMP ( id, id2, aname, ni, bi, fname) values (  1, 1, 'T1', -1, 3, "
      "'T1(-1時)' )",
      "update #NNORGTEMP set id2 = 3 where id = 1",
      "select * from #NNORGTEMP order by id2",
      "delete from #NNORGTEMP where  id>=1",
      "drop table #NNORGTEMP ",
      "delete ProjGrp  where projectid = 1 and caseid = 1",
      "delete from NNR where projectid = 1",
  };
  for (const char* s : statements) {
    Query q(conn_);
    q.setSql(QString::fromUtf8(s));
    try {
      // Some statements start with a space, so the text is trimmed and lower-cased before choosing
      // open for a select or execSql for the rest.
      if (QByteArray(s).trimmed().toLower().startsWith("select")) {
        q.open();
      } else {
        q.execSql();
      }
    } catch (const DbError& e) {
      // A failure is reported with its statement, and the loop goes on.
      ADD_FAILURE() << s << "\n  -> " << e.what();
    }
  }
  // The doubled quote in 'E901 it''s done' is stored as a single quote.
  EXPECT_EQ(scalar("select cmdexe from proj").toString(), "E901 it's done");
}

TALVO_INSTANTIATE_BACKENDS(ProgramStatementTest);

}  // namespace
}  // namespace talvo::db

namespace talvo::db {
namespace {

// ---- names the targets reserve -----------------------------------------------------------------

// Names SQL Server takes as plain column names but SQLite or PostgreSQL reserve work in every
// kind of statement, and come back as created.
class ReservedNameTest : public testsupport::BackendTest {};

TEST_P(ReservedNameTest, EveryStatementNamingThem) {
  const QStringList names = {"Limit", "Offset", "Window", "Analyze", "Only", "Do", "Nothing"};
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    // NNORG is created anew for each name, with that name as its only column besides Time.
    exec("create table NNORG (Time datetime," + name + " decimal(15,4), primary key ( Time))");
    exec("insert into NNORG ( Time, " + name + " ) values ( '2020/01/01', 1.5 )");
    exec("insert into NNORG ( Time, " + name + " ) values ( '2020/01/02', 2.5 )");
    // Only the 2.5 row passes "> 2" and becomes 3.5, which the max and TOP 1 checks read. The
    // BETWEEN 1 AND 2 check then finds only the 1.5 row.
    exec("update NNORG set " + name + " = " + name + " + 1 where " + name + " > 2");
    EXPECT_EQ(scalar("select max(" + name + ") as m from NNORG").toDouble(), 3.5);
    EXPECT_EQ(scalar("select top 1 " + name + " from NNORG order by " + name + " desc").toDouble(),
              3.5);
    EXPECT_EQ(scalar("select count(*) from NNORG where " + name + " between 1 and 2").toInt(), 1);
    Query q(conn_);
    q.setSql("select * from NNORG order by Time");
    q.open();
    // The reserved name comes back as a label spelled as created.
    EXPECT_EQ(q.fieldNames(), QStringList({"Time", name}));
    q.setSql(
        "select c.name as fn from sys.columns c join sys.tables t on t.object_id = "
        "c.object_id where t.name = 'NNORG' order by c.column_id");
    q.open();
    // Rows come in column_id order, so the second row is the reserved-name column.
    q.next();
    EXPECT_EQ(q.asString("fn"), name);
    q.close();
    // Dropping the table lets the next name create NNORG again.
    exec("drop table NNORG");
  }
}

TALVO_INSTANTIATE_BACKENDS(ReservedNameTest);

}  // namespace
}  // namespace talvo::db
