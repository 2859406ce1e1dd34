// The schema definitions as the server's catalog sees them, and the start-up upgrade.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>
#include <utility>
#include <vector>

#include "datamodule/procf.h"
#include "schema/tables.h"
#include "schema/upgrade.h"
#include "tests/support/db_test_support.h"

using talvo::TPROCF;
namespace schema = talvo::schema;

namespace {

// Lookup by name gives nullptr for an unknown table, while building its create statement throws
// out_of_range.
TEST(SchemaStatements, UnknownTableIsRefused) {
  EXPECT_EQ(schema::findTable("NoSuchTable"), nullptr);
  EXPECT_THROW(schema::createStatement(QString("NoSuchTable")), std::out_of_range);
}

// A value's block and column follow from the column order: input 25 is X5 of block 2.
TEST(SchemaDefinitions, BlocksOfTenLieInTheirColumnOrder) {
  // InNormalize puts its input value pairs before their name pairs. Xn's pair starts at index 3 +
  // 2 × (n − 1), so X5a is index 11.
  const schema::Table* in = schema::findTable("InNormalize");
  ASSERT_NE(in, nullptr);
  // 3 leading columns, 10 a/b pairs (indexes 3–22) and 10 name/exclude pairs (23–42) make 43.
  ASSERT_EQ(in->columns.size(), 43);
  EXPECT_EQ(in->columns[3 + 2 * 4].name, "X5a");
  EXPECT_EQ(in->columns[3 + 2 * 4 + 1].name, "X5b");
  EXPECT_EQ(in->columns[23 + 2 * 4].name, "X5name");
  EXPECT_EQ(in->columns[23 + 2 * 4 + 1].name, "X5exclude");
  const schema::Table* org = schema::findTable("NNORGOUT");
  ASSERT_NE(org, nullptr);
  // 2 leading columns and 10 a/n/b triples make 32. Z10 is the last triple, at indexes 29–31.
  ASSERT_EQ(org->columns.size(), 32);
  EXPECT_EQ(org->columns[2 + 3 * 9].name, "Z10a");
  EXPECT_EQ(org->columns[2 + 3 * 9 + 1].name, "Z10n");
  EXPECT_EQ(org->columns[2 + 3 * 9 + 2].name, "Z10b");
}

struct CatalogColumn {
  QString name;
  QString type;
  int precision = 0;
  int scale = 0;
  // Names as the server compares them: without regard to case.
  bool operator==(const CatalogColumn& o) const {
    // Types are compared exactly, since both sides are lower-cased before they reach here.
    return name.compare(o.name, Qt::CaseInsensitive) == 0 && type == o.type &&
           precision == o.precision && scale == o.scale;
  }
};

// Lets gtest print a mismatching column as name type(precision,scale).
void PrintTo(const CatalogColumn& c, std::ostream* os) {
  *os << c.name.toStdString() << " " << c.type.toStdString() << "(" << c.precision << "," << c.scale
      << ")";
}

// What the catalog should report for a column definition: decimal precision and scale, else 0.
CatalogColumn expectedColumn(const schema::Column& c) {
  // Takes the leading word and an optional (p) or (p,s). "decimal(18,15) not null" gives decimal,
  // 18 and 15. A missing scale comes back empty and toInt turns it into 0.
  static const QRegularExpression re("^(\\w+)(?:\\((\\d+)(?:,(\\d+))?\\))?",
                                     QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = re.match(c.type);
  CatalogColumn out{c.name, m.captured(1).toLower()};
  // Only decimal keeps its numbers; a length such as nvarchar(30) stays out, as the catalog query
  // reads precision only for decimals.
  if (out.type == "decimal") {
    out.precision = m.captured(2).toInt();
    out.scale = m.captured(3).toInt();
  }
  return out;
}

// A database and a data module on it, on every backend the tests reach.
class SchemaDbTest : public talvo::testsupport::BackendTest {
 protected:
  // The data directory is set even on a skipped backend; the connection opens only when the
  // backend is there.
  void SetUp() override {
    BackendTest::SetUp();
    procf_.datadir = dir_.path();
    if (!db_) return;  // skipped backend
    procf_.zrkdb.open(db_->settings());
  }

  // Uses Qry1, separate from the QryWork query the catalog reads use. A failing statement throws
  // DbError, which some tests expect.
  void exec(const QString& sql) {
    procf_.Qry1.close();
    procf_.Qry1.setSql(sql);
    procf_.Qry1.execSql();
  }

  void createAll(const QList<schema::Table>& tables) {
    for (const schema::Table& t : tables) exec(schema::createStatement(t));
  }

  // Rows come in column_id order, which is creation order, so the list can be compared position by
  // position. numeric is reported as decimal so both spellings match the expected list.
  QList<CatalogColumn> catalog(const QString& table) {
    db().close();
    db().setSql(
        "select c.name as colname, y.name as fn, c.precision as p, c.scale as s from sys.tables t "
        "join sys.columns c on t.object_id = c.object_id join sys.types y on y.system_type_id = "
        "c.system_type_id where t.name = '" +
        table + "' order by c.column_id");
    db().open();
    QList<CatalogColumn> out;
    for (; !db().eof(); db().next()) {
      CatalogColumn c{db().asString("colname"), db().asString("fn").toLower()};
      if (c.type == "decimal" || c.type == "numeric") {
        c.type = "decimal";
        c.precision = static_cast<int>(db().asInteger("p"));
        c.scale = static_cast<int>(db().asInteger("s"));
      }
      out << c;
    }
    db().close();
    return out;
  }

  // Lower-cased: the structure is what these tests look at; the letter case the catalog
  // reports has its own test.
  QStringList columnNames(const QString& table) {
    QStringList names;
    for (const CatalogColumn& c : catalog(table)) names << c.name.toLower();
    return names;
  }

  // Lower-cased like columnNames, so the two lists compare by structure only.
  static QStringList names(const QList<schema::Column>& columns) {
    QStringList out;
    for (const schema::Column& c : columns) out << c.name.toLower();
    return out;
  }

  // The table name is matched by the server's rules, so a name in another case is found too.
  bool tableExists(const QString& table) {
    db().close();
    db().setSql("select * from sys.tables where name = '" + table + "' ");
    db().open();
    const bool found = !db().isEmpty();
    db().close();
    return found;
  }

  // Gives -1 when the column is missing and 0 for a column that is not decimal.
  int precisionOf(const QString& table, const QString& column) {
    for (const CatalogColumn& c : catalog(table))
      if (c.name.compare(column, Qt::CaseInsensitive) == 0) return c.precision;
    return -1;
  }

  // Splitting on CRLF leaves an empty last piece after the final line break, which is dropped. A
  // log file that cannot be opened counts as no lines.
  QStringList logLines() {
    QFile f(procf_.logFilePath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n");
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

  // Labels of the SQL error lines, in order.
  QStringList loggedLabels() {
    // A log line is a date, a time, then a label up to the first colon. Lines that do not fit are
    // kept with an "unexpected line:" prefix so a comparison shows them.
    static const QRegularExpression line("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ([^:]*):.+");
    QStringList labels;
    for (const QString& l : logLines()) {
      const QRegularExpressionMatch m = line.match(l);
      labels << (m.hasMatch() ? m.captured(1) : "unexpected line: " + l);
    }
    return labels;
  }

  talvo::db::Query& db() { return procf_.QryWork; }

  QTemporaryDir dir_;
  TPROCF procf_;
};

// Every table of the three lists must come back from the catalog with the defined columns, types
// and decimal sizes in order.
TEST_P(SchemaDbTest, EveryTableIsCreatedWithItsColumnsInOrder) {
  QList<schema::Table> all = schema::baseTables();
  all += schema::upgradeTables();
  all += schema::interfaceTables();
  for (const schema::Table& t : all) {
    SCOPED_TRACE(t.name.toStdString());
    ASSERT_NO_THROW(exec(schema::createStatement(t)))
        << procf_.zrkdb.errors().join(" ").toStdString();
    QList<CatalogColumn> expected;
    for (const schema::Column& c : t.columns) expected << expectedColumn(c);
    EXPECT_EQ(catalog(t.name), expected);
  }
}

// The tables other commands create as they go: what each holds and refuses, the way the commands
// write and read them. A value's column gives its rounding: decimal(18,15) keeps 15 places,
// decimal(15,4) 4, decimal(18,5) 5; the key refuses a second row with the same value.
TEST_P(SchemaDbTest, TablesTheCommandsCreateHoldWhatTheyWrite) {
  struct Row {
    const char* name;
    QString create;
    QString insert;
    QString duplicate;  // refused by the key
    QString select;
    std::vector<std::pair<QString, QVariant>> expected;  // by column of the selected row
  };
  // Matches the date-time literal written by the inserts below.
  const QDateTime stamp(QDate(2024, 3, 5), QTime(14, 7, 9));
  // Each column rounds at its own scale. lweight's 19 places come back as 0.123456789012346.
  // bvalue 12345.123456 keeps 5 places as 12345.12346. T1 1.23456 keeps 4 as 1.2346, and B 0.00004
  // becomes 0.
  const Row rows[] = {
      {"autotemp",
       schema::createStatement("#AUTOTEMP"),
       "insert into #AUTOTEMP (id, id2, lrate, lweight, lerr) values (1, 2, 0.123456789012345, "
       "0.1234567890123456789, -999.5)",
       "insert into #AUTOTEMP (id, id2) values (1, 3)",
       "select * from #AUTOTEMP where id = 1",
       {{"id2", 2.0},
        {"lrate", 0.123456789012345},
        {"lweight", 0.123456789012346},
        {"lerr", -999.5}}},
      {"nnorgtemp",
       schema::createStatement("#NNORGTEMP"),
       "insert into #NNORGTEMP (id, id2, aname, ni, bi, fname) values (1, 2, '" +
           QString(30, u'a') + "', 3, 4, '" + QString(60, u'f') + "')",
       "insert into #NNORGTEMP (id) values (1)",
       "select * from #NNORGTEMP where id = 1",
       {{"aname", QString(30, u'a')}, {"ni", 3.0}, {"bi", 4.0}, {"fname", QString(60, u'f')}}},
      {"iftempdate",
       schema::createStatement("#IFTEMPDATE"),
       "insert into #IFTEMPDATE (fid, fdate) values (123456789012, '2024/03/05 14:07:09')",
       "insert into #IFTEMPDATE (fid) values (123456789012)",
       "select * from #IFTEMPDATE",
       {{"fid", 123456789012.0}, {"fdate", stamp}}},
      // Written and read as #iftemp by the conversion.
      {"iftemp",
       schema::createStatement("#iftemp"),
       "insert into #iftemp (fname, avalue, bvalue) values ('T1', 0.5, 12345.123456)",
       "insert into #iftemp (fname) values ('T1')",
       "select * from #iftemp where fname = 'T1'",
       {{"avalue", 0.5}, {"bvalue", 12345.12346}}},
      {"nnorg date first",
       schema::nnorgCreateStatement({"Time", "T1", "T2"}, "Time"),
       "insert into NNORG (Time, T1, T2) values ('2024/03/05 14:07:09', 1.23456, 2)",
       "insert into NNORG (Time) values ('2024/03/05 14:07:09')",
       "select * from NNORG",
       {{"Time", stamp}, {"T1", 1.2346}, {"T2", 2.0}}},
      {"nnorg date inside",
       schema::nnorgCreateStatement({"A", "日時", "B"}, "日時", "NNORG2"),
       "insert into NNORG2 (A, 日時, B) values (-7.25, '2024/03/05 14:07:09', 0.00004)",
       "insert into NNORG2 (日時) values ('2024/03/05 14:07:09')",
       "select * from NNORG2",
       {{"A", -7.25}, {"日時", stamp}, {"B", 0.0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_THROW(exec(row.create)) << procf_.zrkdb.errors().join(" ").toStdString();
    ASSERT_NO_THROW(exec(row.insert)) << procf_.zrkdb.errors().join(" ").toStdString();
    // The second insert sets only key columns, so a refusal can come only from the key.
    EXPECT_THROW(exec(row.duplicate), talvo::db::DbError);
    db().close();
    db().setSql(row.select);
    db().open();
    ASSERT_FALSE(db().eof());
    for (const auto& [column, value] : row.expected) {
      SCOPED_TRACE(column.toStdString());
      // Doubles are read with asFloat, date-times by value, and anything else as text.
      if (value.typeId() == QMetaType::Double)
        EXPECT_DOUBLE_EQ(db().asFloat(column), value.toDouble());
      else if (value.typeId() == QMetaType::QDateTime)
        EXPECT_EQ(db().asDateTime(column), value.toDateTime());
      else
        EXPECT_EQ(db().asString(column), value.toString());
    }
    // The select must find exactly one row.
    db().next();
    EXPECT_TRUE(db().eof());
    db().close();
  }
}

TEST_P(SchemaDbTest, TemporaryTablesLiveOnTheConnection) {
  for (const schema::Table& t : schema::temporaryTables()) {
    SCOPED_TRACE(t.name.toStdString());
    // Dropped before created: the first drop fails without a log line.
    procf_.Qry2.close();
    procf_.Qry2.setSql(schema::dropStatement(t.name));
    // On the first pass the table does not exist yet, so the drop fails and Zsql returns false.
    EXPECT_FALSE(procf_.Zsql(procf_.Qry2, "TALVO AI:AUTO", "EXEC", 1));
    procf_.Qry2.close();
    procf_.Qry2.setSql(schema::createStatement(t));
    EXPECT_TRUE(procf_.Zsql(procf_.Qry2, "TALVO AI:I/F", "EXEC", 1))
        << procf_.lasterror.toStdString();
    procf_.Qry2.close();
    procf_.Qry2.setSql(schema::dropStatement(t.name));
    EXPECT_TRUE(procf_.Zsql(procf_.Qry2, "TALVO AI:AUTO", "EXEC", 1));
  }
  // None of the calls above wrote a log line, the failing drops included.
  EXPECT_TRUE(logLines().isEmpty());
}

// The server reports names as they were created, whatever case a statement uses to ask; the
// preparation tool compares the table names it gets back exactly, and the data interface shows
// the column names to the user.
TEST_P(SchemaDbTest, CatalogNamesTablesAndColumnsAsCreated) {
  // Proj comes from its definition; nnw is created in lower case to show that the catalog keeps
  // that case.
  exec(schema::createStatement("Proj"));
  exec("create table nnw (a decimal(3,0))");
  auto column = [&](const QString& sql, const QString& field) {
    QStringList out;
    db().close();
    db().setSql(sql);
    db().open();
    for (; !db().eof(); db().next()) out << db().asString(field);
    db().close();
    return out;
  };
  // Asked with PROJ, the catalog answers with the created name Proj.
  EXPECT_EQ(column("select name from sys.tables where name = 'PROJ' ", "name"),
            QStringList{"Proj"});
  EXPECT_EQ(column("select t.name as table_name, c.name as column_name from sys.tables as t inner "
                   "join sys.columns as c on c.object_id = t.object_id where t.name = 'proj' and "
                   "c.name = 'h3node' ",
                   "column_name"),
            QStringList{"H3Node"});
  // The server's ordering ignores case here, so nnw sorts before Proj.
  EXPECT_EQ(column("SELECT NAME AS TABLE_NAME FROM dbo.sysobjects WHERE XTYPE = 'U' and NAME in ( "
                   "'Proj','NNW' ) ORDER BY TABLE_NAME",
                   "TABLE_NAME"),
            (QStringList{"nnw", "Proj"}));
}

// The weight value columns: the 44 the upgrade widens.
const QList<std::pair<QString, QStringList>>& weightColumns() {
  // Built once. For no suffix and for RAN: ten W columns of NNW, C of NNC, ten V columns of NNV
  // and D of ND. That is 22 each, 44 in all.
  static const QList<std::pair<QString, QStringList>> columns = [] {
    QList<std::pair<QString, QStringList>> out;
    auto block = [](const QString& letter) {
      QStringList l;
      for (int i = 1; i <= 10; ++i) l << letter + QString::number(i);
      return l;
    };
    for (const QString& suffix : {QString(), QString("RAN")}) {
      out.append({"NNW" + suffix, block("W")});
      out.append({"NNC" + suffix, {"C"}});
      out.append({"NNV" + suffix, block("V")});
      out.append({"NND" + suffix, {"D"}});
    }
    return out;
  }();
  return columns;
}

// From the base tables alone, the upgrade must log nothing. It appends the Proj upgrade columns in
// order, creates the upgrade and interface tables and widens the 44 weight columns to precision
// 38.
TEST_P(SchemaDbTest, FirstStartAfterTheToolAddsEverythingSecondStartOnlyProbes) {
  createAll(schema::baseTables());
  exec(
      "insert into NNW (ProjectID,CaseID,InGroupID,HLayerID,NodeID,InRange,W1) values "
      "(1,1,0,1,1,0,-0.123456789012345)");
  exec("insert into Proj (ProjectID,CaseID,ProjectName) values (1,1,'p')");
  // Precondition: Proj starts with exactly its base columns.
  ASSERT_EQ(columnNames("Proj"), names(schema::findTable("Proj")->columns));

  talvo::runSchemaUpgrade(procf_);

  EXPECT_EQ(logLines(), QStringList());
  EXPECT_EQ(columnNames("Proj"),
            names(schema::findTable("Proj")->columns) + names(schema::projUpgradeColumns()));
  for (const schema::Table& t : schema::upgradeTables() + schema::interfaceTables()) {
    SCOPED_TRACE(t.name.toStdString());
    EXPECT_EQ(columnNames(t.name), names(t.columns));
  }
  int widened = 0;
  for (const auto& [table, columns] : weightColumns()) {
    for (const QString& column : columns) {
      EXPECT_EQ(precisionOf(table, column), 38)
          << table.toStdString() << "." << column.toStdString();
      ++widened;
    }
  }
  EXPECT_EQ(widened, 44);

  // Rows already there keep their values through the widening; new case rows get the defaults.
  db().close();
  db().setSql("select W1 from NNW");
  db().open();
  // The value survives the widening with all 15 places as written.
  EXPECT_EQ(db().value(0).toString(), "-0.123456789012345");
  db().close();
  // A Proj row inserted after the upgrade gets the new columns' defaults: Grpset 0, Groupidstep 1,
  // and non-null WeiRandom and iniaddfunc.
  exec("insert into Proj (ProjectID,CaseID,ProjectName) values (1,2,'p')");
  db().setSql("select Grpset, WeiRandom, iniaddfunc, Groupidstep from Proj where CaseID = 2");
  db().open();
  EXPECT_EQ(db().asInteger("Grpset"), 0);
  EXPECT_FALSE(db().isNull("WeiRandom"));
  EXPECT_FALSE(db().isNull("iniaddfunc"));
  EXPECT_EQ(db().asInteger("Groupidstep"), 1);
  db().close();

  // A second start finds nothing to do: every table, column and precision stays as it is.
  std::map<QString, QStringList> columnsBefore;
  // Snapshot of every checked table's columns before the second start.
  for (const schema::Table& t : schema::upgradeTables() + schema::interfaceTables())
    columnsBefore[t.name] = columnNames(t.name);
  columnsBefore["Proj"] = columnNames("Proj");
  talvo::runSchemaUpgrade(procf_);
  for (const auto& [table, columns] : columnsBefore) EXPECT_EQ(columnNames(table), columns);
  for (const auto& [table, columns] : weightColumns())
    for (const QString& column : columns) EXPECT_EQ(precisionOf(table, column), 38);
  EXPECT_EQ(logLines(), QStringList());
}

// Without Proj, every Proj alteration fails and is logged once. The Rev7.00 label appears twice
// because two steps carry it.
TEST_P(SchemaDbTest, EmptyDatabaseLogsEachFailedStepOnceAndCreatesTheTablesOfItsOwn) {
  talvo::runSchemaUpgrade(procf_);

  QStringList expected = {"Rev5 alter proj",    "Rev5.01 alter proj", "Rev5.04 alter proj",
                          "Rev6.00 alter proj", "Rev7.00 alter proj", "Rev7.00 alter proj"};
  // Each weight column is altered on its own, so ten NNW failures, one NNC, ten NNV and one NND
  // are logged.
  for (int i = 0; i < 10; ++i) expected << "Rev7.031 alter NNW";
  expected << "Rev7.031 alter NNC";
  for (int i = 0; i < 10; ++i) expected << "Rev7.031 alter NNV";
  expected << "Rev7.031 alter NND";
  // The random-weight tables were created a few steps earlier, so their widening succeeds.
  expected << "Rev7.10 alter proj"
           << "HoldOut alter proj"
           << "Members alter proj";
  EXPECT_EQ(loggedLabels(), expected);

  for (const schema::Table& t : schema::upgradeTables() + schema::interfaceTables())
    EXPECT_TRUE(tableExists(t.name)) << t.name.toStdString();
  EXPECT_EQ(precisionOf("NNWRAN", "W10"), 38);
  EXPECT_EQ(precisionOf("NNDRAN", "D"), 38);
  // The upgrade adds to Proj but never creates it.
  EXPECT_FALSE(tableExists("Proj"));
  // No transaction stays open after the failed steps.
  EXPECT_EQ(procf_.zrkdb.transactionCount(), 0);
}

// Dataid2 alone makes step one count as done, so Dataid1 and Dataidini are not added. Later steps
// still add their columns without an error.
TEST_P(SchemaDbTest, OneOfTheFirstThreeColumnsIsEnoughForStepOne) {
  createAll(schema::baseTables());
  exec("Alter table Proj add Dataid2 decimal(15,4) null");
  talvo::runSchemaUpgrade(procf_);
  const QStringList columns = columnNames("Proj");
  EXPECT_TRUE(columns.contains("dataid2"));
  EXPECT_FALSE(columns.contains("dataid1"));
  EXPECT_FALSE(columns.contains("dataidini"));
  EXPECT_TRUE(columns.contains("groupidini"));
  EXPECT_TRUE(columns.contains("cmdexe"));
  EXPECT_EQ(logLines(), QStringList());
}

// The widening is decided by NNW.W1 alone. Once it is already 38, every other weight column keeps
// its base precision of 28, in the RAN tables too.
TEST_P(SchemaDbTest, OnlyNnwW1DecidesTheWidening) {
  createAll(schema::baseTables());
  exec("Alter table NNW ALTER COLUMN W1 Decimal(38,15)");
  ASSERT_EQ(precisionOf("NNW", "W1"), 38);
  talvo::runSchemaUpgrade(procf_);
  EXPECT_EQ(precisionOf("NNW", "W2"), 28);
  EXPECT_EQ(precisionOf("NNC", "C"), 28);
  EXPECT_EQ(precisionOf("NNWRAN", "W1"), 28);
}

// Existing tables of another shape are left alone. ProjGrp keeps its one column and row. The
// existing nndran makes its widening fail, and only that failure is logged.
TEST_P(SchemaDbTest, TablesThatExistAreNeverTouched) {
  createAll(schema::baseTables());
  exec("create table ProjGrp (a varchar(5))");
  exec("insert into ProjGrp (a) values ('kept')");
  exec("create table nndran (x decimal(5,1))");
  talvo::runSchemaUpgrade(procf_);
  EXPECT_EQ(columnNames("ProjGrp"), QStringList{"a"});
  db().close();
  db().setSql("select a from ProjGrp");
  db().open();
  EXPECT_EQ(db().asString("a"), "kept");
  db().close();
  // Its widening fails and is logged; nothing else is.
  EXPECT_EQ(loggedLabels(), QStringList{"Rev7.031 alter NNDRAN"});
  // The foreign column keeps its own precision of 5.
  EXPECT_EQ(precisionOf("nndran", "x"), 5);
}

// The program refuses an empty or foreign database before its upgrade adds anything to it, and
// says how to prepare one; a prepared database passes.
TEST_P(SchemaDbTest, ADatabaseWithoutTheBaseTablesIsRefusedWithTheSetUpCommand) {
  // On an empty database the error names the set-up command and Proj among the missing tables.
  try {
    talvo::requireBaseTables(procf_);
    ADD_FAILURE() << "an empty database passed";
  } catch (const talvo::db::DbError& e) {
    EXPECT_TRUE(e.text().contains("tlvprepare --create")) << e.what();
    EXPECT_TRUE(e.text().contains("Proj")) << e.what();
  }
  // The check ran before any upgrade step, so no table of the upgrade was created.
  EXPECT_FALSE(tableExists("ProjGrp"));
  const QList<schema::Table>& base = schema::baseTables();
  // Creates every base table but the last, so only that one is missing.
  for (qsizetype i = 0; i + 1 < base.size(); ++i) {
    exec(schema::createStatement(base[i]));
  }
  try {
    talvo::requireBaseTables(procf_);
    ADD_FAILURE() << "a database without " << base.last().name.toStdString() << " passed";
  } catch (const talvo::db::DbError& e) {
    // The report lists only the missing last table; Proj, now present, is not listed before it.
    EXPECT_FALSE(e.text().contains("Proj,")) << e.what();
    EXPECT_TRUE(e.text().contains(base.last().name)) << e.what();
  }
  exec(schema::createStatement(base.last()));
  EXPECT_NO_THROW(talvo::requireBaseTables(procf_));
}

// With the connection closed the first probe cannot run, so the upgrade throws DbError before any
// step logs a line.
TEST_P(SchemaDbTest, AProbeThatCannotRunEndsTheSequence) {
  procf_.zrkdb.close();
  EXPECT_THROW(talvo::runSchemaUpgrade(procf_), talvo::db::DbError);
  EXPECT_TRUE(logLines().isEmpty());
}

TALVO_INSTANTIATE_BACKENDS(SchemaDbTest);

}  // namespace
