// The learning-data import: field splitting, header analysis, and whole imports on every
// backend - the rows written, the counts, the clearing, and the reports in both modes.
#include "import/learning_import.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include "datamodule/data_module.h"
#include "tests/support/data_module_fixture.h"
#include "tests/support/server_faults.h"
#include "util/csv_fields.h"

namespace talvo::test {
namespace {

// ---- Splitting.

struct SplitCase {
  // One splitter case: the name labels the parameterised test, and fields is the exact list
  // splitCsvFields must return for the line.
  const char* name;
  const char* line;
  QStringList fields;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, Fields) {
  EXPECT_EQ(splitCsvFields(QString::fromUtf8(GetParam().line)), GetParam().fields);
}

// The cases fix the splitter's rules. A blank or tab separates like a comma, and blanks around a
// comma disappear. An empty or blank-only field between commas is "". A trailing comma gives an
// empty last field, but a trailing comma followed by a blank gives none. Quotes keep commas, a
// doubled quote gives one quote, an unclosed quote runs to the end of the line, a final CR is
// dropped, and a blank or empty line gives no fields.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitTest,
    ::testing::Values(SplitCase{"Plain", "1,2,3", {"1", "2", "3"}},
                      SplitCase{"BlankSeparates", "1 2", {"1", "2"}},
                      SplitCase{"HeaderWithBlank", "X 1", {"X", "1"}},
                      SplitCase{"BlanksAroundComma", "1 ,\t2 , 3", {"1", "2", "3"}},
                      SplitCase{"LeadingAndTrailingBlanks", "  1,2  ", {"1", "2"}},
                      SplitCase{"EmptyBetween", "1,,3", {"1", "", "3"}},
                      SplitCase{"BlankOnlyBetween", "1, ,3", {"1", "", "3"}},
                      SplitCase{"TrailingComma", "1,2,", {"1", "2", ""}},
                      SplitCase{"TrailingCommaThenBlank", "1,2, ", {"1", "2"}},
                      SplitCase{"Quoted", "\"a, b\",2", {"a, b", "2"}},
                      SplitCase{"DoubledQuote", "\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
                      SplitCase{"UnclosedQuote", "1,\"ab", {"1", "ab"}},
                      SplitCase{"CarriageReturnSkipped", "1,2\r", {"1", "2"}},
                      SplitCase{"BlankLine", "  \t ", {}}, SplitCase{"Empty", "", {}}),
    testsupport::RowName());

// ---- Header analysis.

struct HeaderCase {
  const char* name;
  const char* header;
  // Columns are zero-based and -1 when absent. nx and nz are the highest X and Z numbers seen, not
  // counts of columns: in "Gap", X1 and X3 give 3.
  int dataId, groupId, nx, nz;
  std::vector<int> inputs;  // column of input n at [n - 1]
  // Laid out like inputs; -1 marks a number that has no column, for example X2 in "Gap".
  std::vector<int> outputs;
  const char* error;  // code text of the reported header error, "" for none
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// An empty expected vector leaves the layout unchecked, which the very wide headers rely on. The
// reported code is trimmed before comparing, because codes carry a trailing blank ahead of their
// message.
TEST_P(HeaderTest, Analysis) {
  const HeaderCase& c = GetParam();
  const LearningHeader h = analyseLearningHeader(splitCsvFields(QString::fromUtf8(c.header)));
  EXPECT_EQ(h.dataIdColumn, c.dataId);
  EXPECT_EQ(h.groupIdColumn, c.groupId);
  EXPECT_EQ(h.inputCount, c.nx);
  EXPECT_EQ(h.outputCount, c.nz);
  if (!c.inputs.empty()) {
    EXPECT_EQ(h.inputColumns, c.inputs);
  }
  if (!c.outputs.empty()) {
    EXPECT_EQ(h.outputColumns, c.outputs);
  }
  const std::optional<ImportMessage> e = headerError(h);
  EXPECT_EQ(e ? e->code.trimmed() : QString(), QString(c.error));
}

// Joins letter+number for from..to inclusive: ("X", 3, 5) gives "X3,X4,X5", and from > to gives
// "".
QString numbered(const char* letter, int from, int to) {
  QStringList items;
  for (int i = from; i <= to; ++i) items << QString("%1%2").arg(letter).arg(i);
  return items.join(',');
}

const std::string kX1000 = ("DATAID,GROUPID," + numbered("X", 1, 1000) + ",Z1").toStdString();
const std::string kX1001 = ("DATAID,GROUPID," + numbered("X", 1, 1001) + ",Z1").toStdString();
const std::string kZ201 = ("DATAID,GROUPID,X1," + numbered("Z", 1, 201)).toStdString();
// substr(7) drops the seven characters "DATAID,", so this header has GroupID first, no DataID, and
// 201 outputs.
const std::string kZ201NoDataId = kZ201.substr(7);

// Lower-case names count. A later duplicate replaces an earlier one (DataId at 4 over DATAID at
// 0). ZX3, MAX, X0 and X-1 give no input. When several checks fail, the cases fix the winner: a
// missing GroupID over everything, a missing DataID over too many outputs, and a missing output
// over too many inputs. The limits are 1000 inputs and 200 outputs, and a number too big for int
// is counted as int's maximum.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderTest,
    ::testing::Values(
        HeaderCase{"LowerCase", "dataid,groupid,x1,x2,z1", 0, 1, 2, 1, {2, 3}, {4}, ""},
        HeaderCase{"Gap", "DATAID,GROUPID,X1,X3,Z1", 0, 1, 3, 1, {2, -1, 3}, {4}, ""},
        HeaderCase{"InputFirst", "X1,DATAID,GROUPID,Z1", 1, 2, 1, 1, {0}, {3}, ""},
        HeaderCase{
            "LaterDuplicateWins", "DATAID,X1,GROUPID,X1,DataId,Z1", 4, 2, 1, 1, {3}, {5}, ""},
        HeaderCase{"BothLettersIsInput", "DATAID,GROUPID,ZX3,Z2", 0, 1, 0, 2, {}, {-1, 3}, "E409"},
        HeaderCase{"MaxIgnored", "DATAID,GROUPID,MAX,X2,Z1", 0, 1, 2, 1, {-1, 3}, {4}, ""},
        HeaderCase{
            "ZeroAndNegativeIgnored", "DATAID,GROUPID,X0,X-1,Z1", 0, 1, 0, 1, {}, {4}, "E409"},
        HeaderCase{"OutputsOnly", "DATAID,GROUPID,Z1,Z2", 0, 1, 0, 2, {}, {2, 3}, "E409"},
        HeaderCase{"InputsOnly", "DATAID,GROUPID,X1,X2", 0, 1, 2, 0, {2, 3}, {}, "E410"},
        HeaderCase{
            "NoOutputOutranksTooManyInputs", "DATAID,GROUPID,X1001", 0, 1, 1001, 0, {}, {}, "E410"},
        HeaderCase{"X1000Accepted", kX1000.c_str(), 0, 1, 1000, 1, {}, {}, ""},
        HeaderCase{"X1001Rejected", kX1001.c_str(), 0, 1, 1001, 1, {}, {}, "E405"},
        HeaderCase{"Z201Rejected", kZ201.c_str(), 0, 1, 1, 201, {}, {}, "E406"},
        HeaderCase{"HugeNumberRejected",
                   "DATAID,GROUPID,X99999999999,Z1",
                   0,
                   1,
                   std::numeric_limits<int>::max(),
                   1,
                   {},
                   {},
                   "E405"},
        HeaderCase{"NoDataId", "GROUPID,X1", -1, 0, 1, 0, {}, {}, "E403"},
        HeaderCase{"NoGroupIdWins", "X1", -1, -1, 1, 0, {}, {}, "E404"},
        HeaderCase{
            "LastFailingCheckReported", kZ201NoDataId.c_str(), -1, 0, 1, 201, {}, {}, "E403"},
        HeaderCase{"Empty", "", -1, -1, 0, 0, {}, {}, "E404"}),
    testsupport::RowName());

// ---- Whole imports.

class ImportTest : public testsupport::DataModuleTest {
 protected:
  // Project 7 has two cases and project 8 has one, each with Inputno and Outputno 5. Each of NNI,
  // NNO and NNR holds one old row under group 9 for both projects. Without a database there is
  // nothing to seed. The scripted dialogs replace the current ones, and a nonzero LoadedKey lets
  // the tests see whether an import makes the engine forget its samples.
  void SetUp() override {
    DataModuleTest::SetUp();
    if (!db_) return;
    run("insert into Proj (ProjectID, CaseID, Inputno, Outputno) values (7, 1, 5, 5)");
    run("insert into Proj (ProjectID, CaseID, Inputno, Outputno) values (7, 2, 5, 5)");
    run("insert into Proj (ProjectID, CaseID, Inputno, Outputno) values (8, 1, 5, 5)");
    // Old data of project 7 and of another project.
    for (const char* t : {"NNI", "NNO", "NNR"}) {
      run(QString("insert into %1 (ProjectID, GroupID, DataID, Range) values (7, 9, 99, 0)")
              .arg(t));
      run(QString("insert into %1 (ProjectID, GroupID, DataID, Range) values (8, 9, 99, 0)")
              .arg(t));
    }
    previous_ = setDialogs(&dialogs_);
    dataModule_.engine.LoadedKey = {7, 1, 1, 10};
  }

  // Puts the dialogs back before the base fixture tears down.
  void TearDown() override {
    setDialogs(previous_);
    DataModuleTest::TearDown();
  }

  bool withInterfaceTables() const override { return false; }

  // The command-line mode as the runner runs it: the flag, and dialogs nobody answers.
  void commandLineMode(bool on) {
    // The flag and the dialogs change together, so a test is always wholly in one mode; switching
    // back restores the scripted dialogs.
    dataModule_.cmdmode = on;
    setDialogs(on ? static_cast<Dialogs*>(&unattended_) : &dialogs_);
  }

  // With the default name, each import overwrites the previous learn.csv. The file is closed at
  // scope end, before it is read.
  QString writeFile(const QByteArray& bytes, const QString& name = "learn.csv") {
    const QString path = QDir(db_->dataDir()).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  // Writes the content, keeps its path in path_ so the status and log texts can be compared, and
  // imports into project 7 unless told otherwise.
  ImportOutcome import(const QByteArray& content, std::int64_t project = 7) {
    path_ = writeFile(content);
    return importLearningCsv(dataModule_, path_, project, host_);
  }

  // where starts with the table name, as in "NNI where projectid = 7".
  long long count(const QString& where) {
    return scalar("select count(*) as n from " + where).toLongLong();
  }
  double value(const QString& sql) { return scalar(sql).toDouble(); }

  // The log is read as UTF-8 lines split on CRLF with empty lines dropped. A log file that does
  // not exist gives an empty list, so isEmpty() means nothing was logged.
  QStringList logLines() const {
    QFile f(dataModule_.logFilePath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
  }

  // The seeded rows were under group 9. NNR is checked for all of project 7, because a good import
  // leaves no NNR rows for the project.
  bool oldRowsGone() {
    return count("NNI where projectid = 7 and groupid = 9") == 0 &&
           count("NNO where projectid = 7 and groupid = 9") == 0 &&
           count("NNR where projectid = 7") == 0;
  }
  // True only for the seeded state: one row per table for project 7 and case 1 still at Inputno 5.
  bool untouched() {
    return count("NNI where projectid = 7") == 1 && count("NNO where projectid = 7") == 1 &&
           count("NNR where projectid = 7") == 1 &&
           value("select Inputno from Proj where projectid = 7 and caseid = 1") == 5;
  }
  // Every row of the project in NNI, NNO, NNR and Proj, and anything under the staging key.
  QStringList projectRows() {
    // Each row becomes the table name followed by its values. NNI shows X1 and X10, the others Z1
    // and Z10, and rows under -7, the staging key, are included. After SetUp this gives five
    // lines: one for each of the three tables and one for each of project 7's two cases.
    QStringList out;
    const auto add = [&](const QString& table, const QString& sql) {
      for (const std::vector<QVariant>& row : rows(sql)) {
        QString line = table;
        for (const QVariant& v : row) line += " " + v.toString();
        out << line;
      }
    };
    for (const char* t : {"NNI", "NNO", "NNR"}) {
      const QString v = QString(t) == "NNI" ? "X" : "Z";
      add(t, "select ProjectID, GroupID, DataID, Range, " + v + "1, " + v + "10 from " + t +
                 " where ProjectID in (7, -7) order by ProjectID, GroupID, DataID, Range");
    }
    add("Proj", "select CaseID, Inputno, Outputno from Proj where ProjectID = 7 order by CaseID");
    return out;
  }

  ScriptedDialogs dialogs_;
  SilentDialogs unattended_;
  Dialogs* previous_ = nullptr;
  // Keeps the middle panel's texts in order; the window's event handling can be scripted.
  struct Host : HeadlessHost {
    // The base host still records every text, so right() keeps working; only the first status
    // panel's texts are also appended to middle.
    void show(HostText where, const QString& text) override {
      HeadlessHost::show(where, text);
      if (where == HostText::StatusPanel1) middle << text;
    }
    // The import calls this while it runs, so a test can act in the middle of it: start a nested
    // import, roll back, or cut the server.
    void handleEvents() override {
      if (onEvents) onEvents();
    }
    QStringList middle;
    std::function<void()> onEvents;
  } host_;
  QString path_;
  // The latest text of status panel 2, where the import's result line goes.
  QString right() const { return host_.text(HostText::StatusPanel2); }
};

TEST_P(ImportTest, LowerCaseHeaderReplacesTheProjectsData) {
  // X3 has no column and reads as 0, and dataid 2's X1 of 1e-6 reads back as 0. Project 8's rows
  // and counts stay. Both cases of project 7 get Inputno 2 and Outputno 1, the range maxima are 0,
  // and LoadedKey is cleared. The middle panel shows the three clearings in order, then the
  // reading.
  const ImportOutcome o =
      import("dataid,groupid,x1,x2,z1\r\n1,3,0.5,-2.25,10\r\n2,3,1e-6,7,11\r\n");
  EXPECT_EQ(o.status, ImportOutcome::Status::Imported);
  EXPECT_EQ(o.samples, 2);
  EXPECT_TRUE(oldRowsGone());
  // The other project keeps its rows.
  EXPECT_EQ(count("NNI where projectid = 8"), 1);
  EXPECT_EQ(count("NNR where projectid = 8"), 1);
  EXPECT_EQ(count("NNI where projectid = 7"), 2);
  EXPECT_EQ(count("NNO where projectid = 7"), 2);
  EXPECT_EQ(value("select X1 from NNI where projectid=7 and groupid=3 and dataid=1"), 0.5);
  EXPECT_EQ(value("select X2 from NNI where projectid=7 and groupid=3 and dataid=1"), -2.25);
  EXPECT_EQ(value("select X3 from NNI where projectid=7 and groupid=3 and dataid=1"), 0);
  EXPECT_EQ(value("select X1 from NNI where projectid=7 and groupid=3 and dataid=2"), 0);
  EXPECT_EQ(value("select Z1 from NNO where projectid=7 and groupid=3 and dataid=2"), 11);
  // Every case of the project gets the counts; the other project keeps its own.
  EXPECT_EQ(count("Proj where projectid = 7 and Inputno = 2 and Outputno = 1"), 2);
  EXPECT_EQ(value("select Inputno from Proj where projectid = 8"), 5);
  EXPECT_EQ(dataModule_.engine.InRangeMax, 0);
  EXPECT_EQ(dataModule_.engine.OutRangeMax, 0);
  EXPECT_EQ(dataModule_.engine.LoadedKey, (std::array<std::int64_t, 4>{}));
  EXPECT_EQ(host_.middle, (QStringList{"ProjectID = 7NNI クリヤ中", "ProjectID = 7NNO クリヤ中",
                                       "ProjectID = 7NNR クリヤ中", path_ + "読み込み中"}));
  EXPECT_EQ(right(), path_ + ":2件挿入");
  ASSERT_EQ(dialogs_.asked.size(), 1);
  EXPECT_EQ(dialogs_.asked[0].text, "データベースにデータを読み込みました。");
  EXPECT_EQ(dialogs_.asked[0].kind, MessageKind::Information);
  EXPECT_TRUE(logLines().isEmpty());
}

// Input n goes to range (n-1)/10, column (n-1)%10+1: X11 goes to range 1, column X1, and Z12 to
// range 1, column Z2. Inputno 11 and Outputno 12 are the highest numbers. Twelve columns are
// missing (X2 and Z1 to Z11): ten are named and the remaining two are counted. The note turns the
// dialog into a warning and is logged once.
TEST_P(ImportTest, GapsAndRangesOfTen) {
  // X2 has no column; X11 goes to range 1; Z12 to range 1 of NNO.
  QByteArray csv = "DATAID,GROUPID," + numbered("X", 3, 11).toUtf8() + ",X1,Z12\n";
  csv += "5,1,3,4,5,6,7,8,9,10,11,1,12\n";
  const ImportOutcome o = import(csv);
  EXPECT_EQ(o.samples, 1);
  EXPECT_EQ(count("NNI where projectid = 7"), 2);
  EXPECT_EQ(count("NNO where projectid = 7"), 2);
  const QString r0 = "from NNI where projectid=7 and dataid=5 and range=0";
  const QString r1 = "from NNI where projectid=7 and dataid=5 and range=1";
  EXPECT_EQ(value("select X1 " + r0), 1);
  EXPECT_EQ(value("select X2 " + r0), 0);
  EXPECT_EQ(value("select X10 " + r0), 10);
  EXPECT_EQ(value("select X1 " + r1), 11);
  EXPECT_EQ(value("select X2 " + r1), 0);
  EXPECT_EQ(value("select Z2 from NNO where projectid=7 and range=1"), 12);
  EXPECT_EQ(value("select Z1 from NNO where projectid=7 and range=0"), 0);
  EXPECT_EQ(count("Proj where projectid = 7 and Inputno = 11 and Outputno = 12"), 2);
  EXPECT_EQ(dataModule_.engine.InRangeMax, 1);
  EXPECT_EQ(dataModule_.engine.OutRangeMax, 1);
  // The columns that were missing are told, the first ten by name.
  const QString note =
      "CSVファイルにX2,Z1,Z2,Z3,Z4,Z5,Z6,Z7,Z8,Z9…ほか2項目の列がないため、0で読み込みました。";
  EXPECT_EQ(right(), path_ + ":1件挿入 " + note);
  ASSERT_EQ(dialogs_.asked.size(), 1);
  EXPECT_EQ(dialogs_.asked[0].text, "データベースにデータを読み込みました。" + note);
  EXPECT_EQ(dialogs_.asked[0].kind, MessageKind::Warning);
  const QStringList log = logLines();
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].endsWith(path_ + ":" + note)) << log[0].toStdString();
}

TEST_P(ImportTest, OneMissingInputIsNamedInTheCommandLineSummary) {
  // A missing input column is a note in the result line, not an error: cmderror stays empty and
  // the missing value is 0.
  commandLineMode(true);
  const ImportOutcome o = import("DATAID,GROUPID,X1,X3,Z1\n1,1,1,3,9\n");
  EXPECT_EQ(o.status, ImportOutcome::Status::Imported);
  EXPECT_TRUE(dataModule_.cmderror.isEmpty()) << dataModule_.cmderror.toStdString();
  EXPECT_EQ(right(), path_ + ":1件挿入 CSVファイルにX2の列がないため、0で読み込みました。");
  EXPECT_EQ(value("select X2 from NNI where projectid=7 and dataid=1"), 0);
  EXPECT_EQ(value("select X3 from NNI where projectid=7 and dataid=1"), 3);
}

// 1000 inputs fill ranges 0 to 99, ten columns each, so X1000 lands in range 99, column X10.
TEST_P(ImportTest, ThousandInputsGiveHundredRows) {
  QByteArray csv = "DATAID,GROUPID," + numbered("X", 1, 1000).toUtf8() + ",Z1\n1,1";
  for (int i = 1; i <= 1000; ++i) csv += "," + QByteArray::number(i);
  csv += ",2\n";
  import(csv);
  EXPECT_EQ(count("NNI where projectid = 7"), 100);
  EXPECT_EQ(value("select X10 from NNI where projectid=7 and range=99"), 1000);
  EXPECT_EQ(value("select Inputno from Proj where projectid=7 and caseid=1"), 1000);
}

TEST_P(ImportTest, InputColumnInFirstPosition) {
  import("X1,DATAID,GROUPID,Z1\n4.5,1,2,6\n");
  EXPECT_EQ(value("select X1 from NNI where projectid=7 and groupid=2 and dataid=1"), 4.5);
  EXPECT_EQ(value("select Z1 from NNO where projectid=7 and groupid=2 and dataid=1"), 6);
}

TEST_P(ImportTest, GroupLinesAndBlankLinesAreSkipped) {
  // Lines starting with G in either case (the "G,x,y" line and a repeated lower-case header) and
  // blank or whitespace-only lines are skipped without a note. Only the three data lines count as
  // samples.
  const ImportOutcome o = import(
      "GROUPID,DATAID,X1,Z1\n1,1,1,1\n\n   \nG,x,y\n1,2,2,2\ngroupid,dataid,x1\n\t\n1,3,3,3\n\n\n"
      "  \n");
  EXPECT_EQ(o.status, ImportOutcome::Status::Imported);
  EXPECT_EQ(o.samples, 3);
  EXPECT_EQ(count("NNI where projectid = 7"), 3);
  EXPECT_EQ(right(), path_ + ":3件挿入");
  EXPECT_TRUE(logLines().isEmpty());
}

TEST_P(ImportTest, ValuesThatAreNoNumbersAreZero) {
  // "1,000" is two fields: X4 is 1, Z1 is 0.
  import("DATAID,GROUPID,X1,X2,X3,X4,Z1\n1,1,abc,,\"2.5\",1,000\n");
  const QString r = "from NNI where projectid=7 and dataid=1";
  EXPECT_EQ(value("select X1 " + r), 0);
  EXPECT_EQ(value("select X2 " + r), 0);
  EXPECT_EQ(value("select X3 " + r), 2.5);
  EXPECT_EQ(value("select X4 " + r), 1);
  EXPECT_EQ(value("select Z1 from NNO where projectid=7 and dataid=1"), 0);
}

// Each refusal is logged once, also where PostgreSQL's refused row makes the import start over.
TEST_P(ImportTest, DuplicateKeyIsLoggedAndSkipped) {
  // "abc" as DataID is refused before the database sees it. The second 1,1 sample is refused by
  // the database, and the first one's values stay. All four data lines count as samples and two as
  // refused. Both cases still get Inputno 1 and Outputno 1.
  const ImportOutcome o =
      import("DATAID,GROUPID,X1,Z1\nabc,1,5,5\n1,1,10,20\n1,1,30,40\n2,1,50,60\n");
  EXPECT_EQ(o.samples, 4);
  EXPECT_EQ(o.refusedSamples, 2);
  EXPECT_EQ(value("select X1 from NNI where projectid=7 and dataid=1"), 10);
  EXPECT_EQ(value("select Z1 from NNO where projectid=7 and dataid=1"), 20);
  EXPECT_EQ(value("select X1 from NNI where projectid=7 and dataid=2"), 50);
  const QStringList log = logLines();
  // The ID that is no number, the NNI and the NNO statement, then the count.
  ASSERT_EQ(log.size(), 4) << log.join("\n").toStdString();
  EXPECT_TRUE(log[0].contains("GroupID または DataID が数値ではありません。"))
      << log[0].toStdString();
  for (int i = 1; i < 3; ++i) EXPECT_TRUE(log[i].contains(" rnn:")) << log[i].toStdString();
  EXPECT_TRUE(log[3].endsWith("データベースが2件のサンプルを拒否しました（2件読込）。"));
  EXPECT_EQ(count("Proj where projectid = 7 and Inputno = 1 and Outputno = 1"), 2);
  // The window says the import was partial.
  ASSERT_EQ(dialogs_.asked.size(), 1);
  EXPECT_EQ(dialogs_.asked[0].text,
            "データベースにデータを読み込みました。データベースが2件のサンプルを拒否しました（2件読"
            "込）。");
  EXPECT_EQ(dialogs_.asked[0].kind, MessageKind::Warning);
}

TEST_P(ImportTest, RefusedRowsInALargeFileCostOnlyThemselves) {
  // Refusals scattered over thousands of statements: every other row stays, each refusal is
  // logged once, and nothing is left open on the connection.
  QByteArray csv = "DATAID,GROUPID,X1,Z1\n";
  // Each number i gets a sample with X1 = i and Z1 = -i. Multiples of 97 (30 up to 2910) and 1001
  // to 1009 (9 more) are followed by a repeat of their key with zeros, so repeats is 39. The X1 =
  // DataID counts show that every first sample was kept whole.
  int unique = 0, repeats = 0;
  for (int i = 1; i <= 3000; ++i) {
    csv +=
        QByteArray::number(i) + ",1," + QByteArray::number(i) + ",-" + QByteArray::number(i) + "\n";
    ++unique;
    if (i % 97 == 0 || (i > 1000 && i < 1010)) {
      csv += QByteArray::number(i) + ",1,0,0\n";
      ++repeats;
    }
  }
  commandLineMode(true);
  const ImportOutcome o = import(csv);
  EXPECT_EQ(o.samples, unique + repeats);
  EXPECT_EQ(o.refusedSamples, repeats);
  EXPECT_EQ(count("NNI where projectid = 7"), unique);
  EXPECT_EQ(count("NNO where projectid = 7"), unique);
  EXPECT_EQ(count("NNI where projectid = 7 and X1 = DataID"), unique);
  EXPECT_EQ(count("NNO where projectid = 7 and Z1 = -DataID"), unique);
  // Each repeat logs its NNI and its NNO refusal, and one line gives the count: 2 × 39 + 1 = 79.
  EXPECT_EQ(logLines().size(), 2 * repeats + 1);
  EXPECT_EQ(dataModule_.connection.transactionCount(), 0);
  EXPECT_TRUE(dataModule_.cmderror.isEmpty()) << dataModule_.cmderror.toStdString();
  EXPECT_TRUE(dialogs_.asked.isEmpty());
}

// The rows of a file with refusals in the middle of large groups (keys twice, an ID too large
// for its column, a value too large) are stored alike by the server and by the embedded
// database: every value, each refused sample once, the samples around it whole.
TEST_P(ImportTest, TheServerStoresTheRowsTheEmbeddedDatabaseStores) {
  // Samples are spread over 24 groups, and DataIDs carry a .25 fraction. Samples 500, 1500, 2500
  // and 3500 reuse the key of the sample 400 before them. 2222's GroupID is too large, and 3001's
  // X5 is 1e12, so six samples are refused. Twelve inputs make two NNI rows per sample and one NNO
  // row.
  if (!isPostgres()) GTEST_SKIP() << "compares the server with the embedded database";
  const char* const values[] = {
      "1.23456",    "-0.00005",         "1e-3",   "abc", "", "12345678901.1234", "-7",
      "0.00004999", "3.14159265358979", "-1.5E+3"};
  QByteArray csv = "DATAID,GROUPID";
  for (int i = 1; i <= 12; ++i) csv += ",X" + QByteArray::number(i);
  csv += ",Z1\n";
  int refused = 0;
  for (int s = 1; s <= 4000; ++s) {
    QByteArray group = QByteArray::number(s % 24);
    QByteArray data = QByteArray::number(s) + ".25";
    if (s % 1000 == 500) {
      data = QByteArray::number(s - 400) + ".25";  // the key of an earlier sample
      group = QByteArray::number((s - 400) % 24);
      ++refused;
    } else if (s == 2222) {
      group = "10000000000";
      ++refused;
    }
    csv += data + "," + group;
    for (int i = 0; i < 13; ++i)
      csv += QByteArray(",") + (s == 3001 && i == 4 ? "1e12" : values[(s + i) % std::size(values)]);
    csv += "\n";
  }
  ++refused;  // 3001
  const QString path = writeFile(csv);
  const ImportOutcome server = importLearningCsv(dataModule_, path, 7, host_);

  // The same file goes into a temporary SQLite database through a second DataModule, which needs
  // only a Proj row for project 7.
  const std::unique_ptr<testsupport::TempDatabase> embedded =
      testsupport::TempDatabase::create(db::BackendKind::Sqlite);
  DataModule other;
  testsupport::openDataModule(other, *embedded, false);
  testsupport::runOn(other, "insert into Proj (ProjectID, CaseID) values (7, 1)");
  const ImportOutcome local = importLearningCsv(other, path, 7, host_);

  EXPECT_EQ(server.status, ImportOutcome::Status::Imported);
  EXPECT_EQ(server.samples, 4000);
  EXPECT_EQ(server.refusedSamples, local.refusedSamples);
  EXPECT_EQ(server.refusedSamples, refused);
  // Every cell is printed as a double with 17 significant digits, so any difference in stored
  // values or in which rows exist shows up.
  const auto rows = [](DataModule& dataModule, const char* table) {
    db::Query q(dataModule.connection);
    q.setSql(
        QString("select * from %1 where projectid = 7 order by GroupID, DataID, Range").arg(table));
    q.open();
    QStringList out;
    for (; !q.eof(); q.next()) {
      QStringList cells;
      for (int i = 0; i < q.fieldCount(); ++i)
        cells << QString::number(q.value(i).toDouble(), 'g', 17);
      out << cells.join('|');
    }
    return out;
  };
  for (const char* table : {"NNI", "NNO"}) {
    SCOPED_TRACE(table);
    const QStringList stored = rows(dataModule_, table);
    EXPECT_EQ(stored.size(), (4000 - refused) * (QString(table) == "NNI" ? 2 : 1));
    EXPECT_EQ(stored, rows(other, table));
  }
  other.connection.close();
}

TEST_P(ImportTest, SecondImportWhileOneRunsIsIgnored) {
  // The nested import is tried only on the first event. It must return Busy and write nothing,
  // while the outer import completes. Afterwards the same file imports normally and replaces the
  // project's data.
  const QString other = writeFile("DATAID,GROUPID,X1,Z1\n5,5,5,5\n", "other.csv");
  std::optional<ImportOutcome> nested;
  host_.onEvents = [&] {
    if (!nested) nested = importLearningCsv(dataModule_, other, 7, host_);
  };
  const ImportOutcome o = import("DATAID,GROUPID,X1,Z1\n1,1,1,1\n2,1,2,2\n");
  EXPECT_EQ(o.status, ImportOutcome::Status::Imported);
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->status, ImportOutcome::Status::Busy);
  EXPECT_EQ(count("NNI where projectid = 7"), 2);
  EXPECT_EQ(count("NNI where projectid = 7 and groupid = 5"), 0);
  // Once it has ended, the next one runs.
  EXPECT_EQ(importLearningCsv(dataModule_, other, 7, host_).status,
            ImportOutcome::Status::Imported);
  EXPECT_EQ(count("NNI where projectid = 7 and groupid = 5"), 1);
}

TEST_P(ImportTest, IdThatIsNoNumberNeverReachesAStatement) {
  // The quoted DataID carrying SQL text and "abc" are both refused as non-numbers, and the other
  // project's row is still there. "1e1" as GroupID is read as 10.
  const ImportOutcome o = import(
      "DATAID,GROUPID,X1,Z1\n1,1,1,0\n\"2);delete from NNI where (1=1\",1,2,0\nabc,1,3,0\n"
      "3,1e1,4,0\n");
  EXPECT_EQ(o.samples, 4);
  EXPECT_EQ(o.refusedSamples, 2);
  EXPECT_EQ(count("NNI where projectid = 7"), 2);
  EXPECT_EQ(count("NNI where projectid = 8"), 1);
  EXPECT_EQ(value("select X1 from NNI where projectid=7 and groupid=10 and dataid=3"), 4);
  EXPECT_EQ(logLines().size(), 3);  // both statements and the count of refusals
}

TEST_P(ImportTest, AnEmptyOrWrongFileLeavesTheProjectsData) {
  commandLineMode(true);
  // An empty file fails the GroupID check first (E404). The right panel shows the read-error
  // prefix with the message, and cmderror has the code in front. A file of other data with no
  // usable header is refused the same way.
  const ImportOutcome o = import("");
  EXPECT_EQ(o.status, ImportOutcome::Status::HeaderRejected);
  EXPECT_EQ(dataModule_.cmderror, "E404 CSVファイルにGroupidの項目が見つかりません。");
  EXPECT_EQ(right(), "読込エラー CSVファイルにGroupidの項目が見つかりません。");
  EXPECT_TRUE(untouched());
  // An original-data file chosen by mistake.
  EXPECT_EQ(import("日時,温度,湿度\n2024/01/01 00:00,3.5,40\n").status,
            ImportOutcome::Status::HeaderRejected);
  EXPECT_TRUE(untouched());
  EXPECT_EQ(value("select Inputno from Proj where projectid=7 and caseid=1"), 5);
  EXPECT_TRUE(dialogs_.asked.isEmpty());
  // The window is still refreshed and the loaded samples forgotten.
  EXPECT_EQ(dataModule_.engine.LoadedKey, (std::array<std::int64_t, 4>{}));
}

// The new rows take the old ones' place all at once: rows an interrupted import left under the
// staging key never join the project, and a swap the database refuses leaves the old data.
TEST_P(ImportTest, OldDataStaysWholeUntilTheNewRowsTakeItsPlace) {
  // Leftovers under -7 imitate an interrupted import. After a good import, project 7 holds exactly
  // the new two samples, and the staging key is empty.
  run("insert into NNI (ProjectID, GroupID, DataID, Range, X1) values (-7, 9, 99, 0, 1)");
  run("insert into NNO (ProjectID, GroupID, DataID, Range, Z1) values (-7, 9, 99, 0, 1)");
  EXPECT_EQ(import("DATAID,GROUPID,X1,Z1\n1,1,1,1\n2,1,2,2\n").status,
            ImportOutcome::Status::Imported);
  EXPECT_EQ(count("NNI where projectid = 7"), 2);
  EXPECT_EQ(count("NNO where projectid = 7"), 2);
  EXPECT_EQ(count("NNI where projectid = 7 and groupid = 9"), 0);
  EXPECT_EQ(count("NNI where projectid = -7") + count("NNO where projectid = -7"), 0);

  commandLineMode(true);
  // With NNR gone, the swap fails. The first import's two rows and its counts of 1 and 1 must
  // stay, because the refused file would have set Inputno 2. Nothing may stay under -7, and no
  // transaction may stay open.
  run("drop table NNR");  // the swap's first statements now fail
  const ImportOutcome o = import("DATAID,GROUPID,X1,X2,Z1\n5,1,1,2,0\n6,1,3,4,0\n7,1,5,6,0\n");
  EXPECT_EQ(o.status, ImportOutcome::Status::StoreFailed);
  EXPECT_TRUE(dataModule_.cmderror.startsWith("E408 ")) << dataModule_.cmderror.toStdString();
  EXPECT_EQ(count("NNI where projectid = 7"), 2);
  EXPECT_EQ(count("NNI where projectid = 7 and dataid = 5"), 0);
  EXPECT_EQ(count("NNI where projectid = -7") + count("NNO where projectid = -7"), 0);
  EXPECT_EQ(count("Proj where projectid = 7 and Inputno = 1 and Outputno = 1"), 2);
  EXPECT_EQ(dataModule_.connection.transactionCount(), 0);
}

// Another command's failure while the import handles its events rolls back every open
// transaction, the import's own: the import ends there with the old data whole and nothing of
// the new file.
TEST_P(ImportTest, ARollbackWhileEventsAreHandledNeverLeavesAMix) {
  QByteArray csv = "DATAID,GROUPID,X1,Z1\n";
  // 40000 samples make the import handle events several times. Only the first call rolls back, and
  // the later calls show the import went on to notice it.
  for (int i = 1; i <= 40000; ++i) csv += QByteArray::number(i) + ",1,1,2\n";
  int calls = 0;
  host_.onEvents = [&] {
    if (calls++ == 0) dataModule_.rollbackAll();
  };
  commandLineMode(true);
  const ImportOutcome o = import(csv);
  ASSERT_GT(calls, 1) << "the import never handled events on its way";
  EXPECT_EQ(o.status, ImportOutcome::Status::StoreFailed);
  EXPECT_TRUE(dataModule_.cmderror.startsWith("E408 ")) << dataModule_.cmderror.toStdString();
  EXPECT_TRUE(untouched());
  EXPECT_EQ(count("NNI where projectid = -7") + count("NNO where projectid = -7"), 0);
  EXPECT_EQ(dataModule_.connection.transactionCount(), 0);
}

// code carries its trailing blank because cmderror is code followed directly by message.
struct RejectCase {
  const char* name;
  QByteArray content;
  const char* code;
  const char* message;
};

class ImportRejectTest : public ImportTest {
 protected:
  // Built once and shared by every run. The data lines are shorter than the headers, but the
  // header check refuses each file before any data line is read.
  static const std::vector<RejectCase>& cases() {
    static const std::vector<RejectCase> c{
        {"X1001", "DATAID,GROUPID," + numbered("X", 1, 1001).toUtf8() + ",Z1\n1,1\n", "E405 ",
         "CSVファイルの入力項目が1000を超えました。"},
        {"Z201", "DATAID,GROUPID,X1,Z201\n1,1,1,1\n", "E406 ",
         "CSVファイルの出力項目が200を超えました。"},
        {"NoInput", "DATAID,GROUPID,Z1\n1,1,4\n", "E409 ",
         "CSVファイルに入力項目(X)が見つかりません。"},
        {"NoOutput", "DATAID,GROUPID,X1\n1,1,4\n", "E410 ",
         "CSVファイルに出力項目(Z)が見つかりません。"},
        {"NoDataId", "GROUPID,X1,Z1\n1,1\n", "E403 ",
         "CSVファイルにDataidの項目が見つかりません。"},
        {"NoGroupId", "DATAID,X1,Z1\n1,1\n", "E404 ",
         "CSVファイルにGroupidの項目が見つかりません。"}};
    return c;
  }
};

// Before each run, project 7's NNI is reset to one row, so the count of 1 shows the refused file
// replaced nothing. The command line puts code and message in cmderror and shows no dialog. The
// window shows one warning dialog with the message alone and leaves cmderror empty.
TEST_P(ImportRejectTest, HeaderErrorsInBothModes) {
  for (const RejectCase& c : cases()) {
    for (bool cmd : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cmd ? " command line" : " window"));
      run("delete from NNI where projectid = 7");
      run("insert into NNI (ProjectID, GroupID, DataID, Range) values (7, 9, 99, 0)");
      dialogs_.asked.clear();
      dataModule_.cmderror.clear();
      commandLineMode(cmd);
      const ImportOutcome o = import(c.content);
      EXPECT_EQ(o.status, ImportOutcome::Status::HeaderRejected);
      EXPECT_EQ(count("NNI where projectid = 7"), 1);  // a refused file replaces nothing
      EXPECT_EQ(value("select Inputno from Proj where projectid=7 and caseid=1"), 5);
      EXPECT_EQ(right(), QString("読込エラー ") + c.message);
      if (cmd) {
        EXPECT_EQ(dataModule_.cmderror, QString(c.code) + c.message);
        EXPECT_TRUE(dialogs_.asked.isEmpty());
      } else {
        EXPECT_TRUE(dataModule_.cmderror.isEmpty());
        ASSERT_EQ(dialogs_.asked.size(), 1);
        EXPECT_EQ(dialogs_.asked[0].text, c.message);
        EXPECT_EQ(dialogs_.asked[0].kind, MessageKind::Warning);
      }
    }
  }
}

// Files that end the import once it has begun: the project's learning data, forecasts and
// counts stay exactly as they were, and nothing is left written aside.
TEST_P(ImportTest, BadFilesLeaveTheProjectAsItWas) {
  using S = ImportOutcome::Status;
  // When path is set, that path is imported and content is not used.
  struct BadFile {
    const char* name;
    QByteArray content;
    S status;
    const char* code;
    const char* message;         // part of the text in both modes
    const char* path = nullptr;  // instead of the content
  };
  const char* nothing = "データを1件も読み込めませんでした。";
  const std::vector<BadFile> files{
      {"ShortLine", "DATAID,GROUPID,X1,X2,Z1\n1,1,1,2,3\n2,1,3,4,5\n3,1,5\n4,1,7,8,9\n",
       S::ReadFailed, "E402 ",
       "の4行目で読込を中止しました。項目が3個しかありません（5個必要）。 "
       "学習データは元のままです。"},
      // On PostgreSQL the refusal starts the import over, writing aside in groups.
      {"RefusedRowThenShortLine", "DATAID,GROUPID,X1,Z1\n1,1,1,1\n1,1,2,2\n2,1,3\n", S::ReadFailed,
       "E402 ", "の4行目で読込を中止しました。"},
      {"Unreadable", "", S::ReadFailed, "E402 ", "/proc/self/mem の1行目で読込を中止しました。",
       "/proc/self/mem"},
      {"EverySampleRefused", "DATAID,GROUPID,X1,Z1\n2024/01/01,1,1,1\nabc,1,2,2\n",
       S::NothingImported, "E407 ",
       "データを1件も読み込めませんでした。データベースが2件のサンプルを拒否しました（0件読込）。"},
      {"EveryValueTooLarge", "DATAID,GROUPID,X1,Z1\n1,1,1e400,1\n2,1,1,-1e400\n",
       S::NothingImported, "E407 ", "データベースが2件のサンプルを拒否しました（0件読込）。"},
      {"HeaderOnly", "DATAID,GROUPID,X1,Z1\r\n", S::NothingImported, "E407 ",
       "データを1件も読み込めませんでした。CSVファイルにデータ行がありません。"},
      {"OnlyBlankAndGroupLines", "GROUPID,DATAID,X1,Z1\n\n  \ngroupid,dataid,x1,z1\n",
       S::NothingImported, "E407 ", nothing},
      {"NoInputColumn", "DATAID,GROUPID,Z1\n1,1,4\n", S::HeaderRejected, "E409 ",
       "CSVファイルに入力項目(X)が見つかりません。"},
      {"OnlyIgnoredInputColumns", "DATAID,GROUPID,MAX,X0,Z1\n1,1,4,5,6\n", S::HeaderRejected,
       "E409 ", "CSVファイルに入力項目(X)が見つかりません。"},
      {"NoOutputColumn", "DATAID,GROUPID,X1,X2\n1,1,4,5\n", S::HeaderRejected, "E410 ",
       "CSVファイルに出力項目(Z)が見つかりません。"},
      {"Empty", "", S::HeaderRejected, "E404 ", "CSVファイルにGroupidの項目が見つかりません。"}};
  // The snapshot includes the staging key, so the equality also proves that nothing was left
  // written aside.
  const QStringList before = projectRows();
  ASSERT_EQ(before.size(), 5);
  for (const BadFile& f : files) {
    for (bool cmd : {true, false}) {
      SCOPED_TRACE(std::string(f.name) + (cmd ? " command line" : " window"));
      dialogs_.asked.clear();
      dataModule_.cmderror.clear();
      commandLineMode(cmd);
      const ImportOutcome o =
          f.path ? importLearningCsv(dataModule_, f.path, 7, host_) : import(f.content);
      EXPECT_EQ(o.status, f.status);
      EXPECT_EQ(projectRows(), before);
      EXPECT_EQ(dataModule_.connection.transactionCount(), 0);
      EXPECT_TRUE(right().startsWith("読込エラー ")) << right().toStdString();
      EXPECT_TRUE(right().contains(f.message)) << right().toStdString();
      if (cmd) {
        EXPECT_TRUE(dataModule_.cmderror.startsWith(f.code)) << dataModule_.cmderror.toStdString();
        EXPECT_TRUE(dataModule_.cmderror.contains(f.message)) << dataModule_.cmderror.toStdString();
        EXPECT_TRUE(dialogs_.asked.isEmpty());
      } else {
        EXPECT_TRUE(dataModule_.cmderror.isEmpty());
        ASSERT_EQ(dialogs_.asked.size(), 1);
        EXPECT_TRUE(dialogs_.asked[0].text.contains(f.message))
            << dialogs_.asked[0].text.toStdString();
      }
    }
  }
}

// A value that the column cannot hold refuses its sample whole, never one of its rows.
TEST_P(ImportTest, AValueTooLargeRefusesItsWholeSample) {
  // Samples 2 to 6 are refused whole and samples 1 and 7 kept. 123456789012 has twelve integer
  // digits and is refused. 99999999999.99996 is refused because it rounds up to 1E11.
  // -99999999999.9999 and 99999999999 are stored as they are.
  commandLineMode(true);
  const ImportOutcome o = import(
      "DATAID,GROUPID,X1,X2,Z1\n"
      "1,1,1,2,3\n"
      "2,1,1e400,2,3\n"              // beyond double
      "3,1,1,2,-1e400\n"             // in an output
      "4,1,123456789012,0,0\n"       // twelve integer digits, as it stands
      "5,1,0,1e99999,0\n"            // beyond long double
      "6,1,99999999999.99996,0,0\n"  // rounds up to 1E11
      "7,1,-99999999999.9999,0,99999999999\n");
  EXPECT_EQ(o.status, ImportOutcome::Status::Imported);
  EXPECT_EQ(o.samples, 7);
  EXPECT_EQ(o.refusedSamples, 5);
  EXPECT_TRUE(dataModule_.cmderror.isEmpty()) << dataModule_.cmderror.toStdString();
  EXPECT_EQ(count("NNI where projectid = 7 and dataid in (1, 7)"), 2);
  EXPECT_EQ(count("NNI where projectid = 7"), 2);
  EXPECT_EQ(count("NNO where projectid = 7 and dataid in (1, 7)"), 2);
  EXPECT_EQ(count("NNO where projectid = 7"), 2);
  EXPECT_EQ(value("select X1 from NNI where projectid=7 and dataid=7"), -99999999999.9999);
  EXPECT_EQ(value("select Z1 from NNO where projectid=7 and dataid=7"), 99999999999);
  const QStringList log = logLines();
  ASSERT_EQ(log.size(), 6) << log.join("\n").toStdString();
  EXPECT_TRUE(log[0].endsWith(" rnn:値が大きすぎます。3行目 X1: 1e400")) << log[0].toStdString();
  EXPECT_TRUE(log[1].endsWith(" rnn:値が大きすぎます。4行目 Z1: -1e400")) << log[1].toStdString();
  EXPECT_TRUE(log[5].endsWith("データベースが5件のサンプルを拒否しました（2件読込）。"));
}

TEST_P(ImportTest, ErrorsBeforeWritingLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    QString path;
    std::int64_t project;
    QString code, window;
  };
  // Missing file, folder, project 0 and an unknown project all fail before anything is written.
  // Unlike a refused header, they leave LoadedKey at its SetUp value.
  const QString good = writeFile("DATAID,GROUPID,X1,Z1\n1,1,1,1\n", "good.csv");
  const QString missing = QDir(db_->dataDir()).filePath("missing.csv");
  const std::vector<Case> cases{
      {"MissingFile", missing, 7, "E401 CSVファイルがありません。",
       missing + "が見つかりません、設定してください。"},
      {"Folder", db_->dataDir(), 7, "E402 CSVファイルが開けません。",
       db_->dataDir() + "　のファイルを開けません。"},
      {"ProjectZero", good, 0, "E201 プロジェクト番号が見つかりません。",
       "プロジェクトIDを選択してください。"},
      {"UnknownProject", good, 12, "E201 プロジェクト番号が見つかりません。",
       "プロジェクトIDを登録してから操作してください。"}};
  for (const Case& c : cases) {
    for (bool cmd : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cmd ? " command line" : " window"));
      dialogs_.asked.clear();
      dataModule_.cmderror.clear();
      commandLineMode(cmd);
      importLearningCsv(dataModule_, c.path, c.project, host_);
      EXPECT_TRUE(untouched());
      if (cmd) {
        EXPECT_EQ(dataModule_.cmderror, c.code);
        EXPECT_TRUE(dialogs_.asked.isEmpty());
      } else {
        EXPECT_TRUE(dataModule_.cmderror.isEmpty());
        ASSERT_EQ(dialogs_.asked.size(), 1);
        EXPECT_EQ(dialogs_.asked[0].text, c.window);
      }
    }
  }
  EXPECT_EQ(dataModule_.engine.LoadedKey, (std::array<std::int64_t, 4>{7, 1, 1, 10}));
}

// A lost connection is no unknown project: the line names the database's error.
TEST_P(ImportTest, ALostConnectionIsADatabaseErrorNotAMissingProject) {
  const QString good = writeFile("DATAID,GROUPID,X1,Z1\n1,1,1,1\n", "good.csv");
  dataModule_.connection.close();
  for (bool cmd : {false, true}) {
    SCOPED_TRACE(cmd ? "command line" : "window");
    dialogs_.asked.clear();
    dataModule_.cmderror.clear();
    commandLineMode(cmd);
    const ImportOutcome o = importLearningCsv(dataModule_, good, 7, host_);
    EXPECT_EQ(o.status, ImportOutcome::Status::StoreFailed);
    // If no dialog was shown, value(0) gives an empty text, so the check fails instead of reading
    // past the end.
    const QString shown = cmd ? dataModule_.cmderror : dialogs_.asked.value(0).text;
    EXPECT_TRUE(shown.startsWith(QString(cmd ? "E408 " : "") +
                                 "プロジェクトを読めませんでした。学習データは元のままです。"))
        << shown.toStdString();
  }
  ASSERT_TRUE(dataModule_.openConnection());
  EXPECT_TRUE(untouched());
}

// The server gone in the middle of the rows: the import ends with the database's error at
// once instead of starting the file over, and the old data stays.
TEST_P(ImportTest, AServerGoneWhileWritingEndsTheImportWithTheOldData) {
  // The first event terminates every other connection to the test database, which includes the
  // import's own. std::exchange clears the handler first, so this happens only once. The import
  // must then end with E408 and leave the old data.
  if (!isPostgres()) GTEST_SKIP() << "an embedded database does not go away";
  QByteArray big = "DATAID,GROUPID,X1,Z1\n";
  for (int i = 1; i <= 20000; ++i) big += QByteArray::number(i) + ",1,0.5,0.25\n";
  const QString path = writeFile(big, "big.csv");
  host_.onEvents = [this] {
    std::exchange(host_.onEvents, nullptr);
    exec("select pg_terminate_backend(pid) from pg_stat_activity where datname = '" +
         db_->settings().database + "' and pid <> pg_backend_pid()");
  };
  commandLineMode(true);
  dataModule_.cmderror.clear();
  const ImportOutcome o = importLearningCsv(dataModule_, path, 7, host_);
  EXPECT_EQ(o.status, ImportOutcome::Status::StoreFailed);
  EXPECT_TRUE(dataModule_.cmderror.startsWith(
      "E408 読み込んだデータを保存できませんでした。学習データは元のままです。"))
      << dataModule_.cmderror.toStdString();
  ASSERT_TRUE(dataModule_.openConnection());
  EXPECT_TRUE(untouched());
}

// The connection breaks at the import's COMMIT: checked through a new connection, the line says
// the old data stayed; with the server gone, that nobody knows yet. Never "元のまま" over new data.
TEST_P(ImportTest, AConnectionLostAtTheCommitIsReportedAsTheServerHoldsIt) {
  if (!isPostgres()) GTEST_SKIP() << "a server connection to break";
  using testsupport::CommitCutter;
  struct Row {
    const char* name;
    CommitCutter::Cut cut;
    bool serverGone;
    const char* cmderror;  // how it begins
    bool newStored;
  };
  // The first case must leave the old data, because the next one asserts untouched() before it
  // runs. The second case really stores the new rows, and its message must not claim the old data
  // stayed.
  const Row cases[] = {
      {"cut before the COMMIT, checked", CommitCutter::Cut::BeforeCommit, false,
       "E408 読み込んだデータを保存できませんでした。学習データは元のままです。", false},
      {"cut after the COMMIT, server gone", CommitCutter::Cut::AfterCommit, true,
       "E408 読み込んだデータを保存できたかどうか分かりません。", true},
  };
  db::ConnectionSettings direct;
  direct.server = db_->settings().server;
  // The port of the real server, which CommitCutter fronts. Each case first reconnects directly to
  // check the state, then through the cutter for the import. The end restores the direct server.
  const int port = db::parseServer(direct).port;
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    dataModule_.cfgserver = db_->settings().server;
    ASSERT_TRUE(dataModule_.openConnection());
    ASSERT_TRUE(untouched());
    CommitCutter cutter(port, row.cut, row.serverGone);
    dataModule_.cfgserver = cutter.server();
    ASSERT_TRUE(dataModule_.openConnection());
    commandLineMode(true);
    dataModule_.cmderror.clear();
    const ImportOutcome o = import("DATAID,GROUPID,X1,Z1\n1,1,3,4\n2,1,5,6\n");
    EXPECT_TRUE(cutter.cut());
    EXPECT_EQ(o.status, ImportOutcome::Status::StoreFailed);
    EXPECT_TRUE(dataModule_.cmderror.startsWith(row.cmderror))
        << dataModule_.cmderror.toStdString();
    EXPECT_EQ(dataModule_.cmderror.contains("元のまま"), !row.newStored);
    EXPECT_EQ(untouched(), !row.newStored);
    if (row.newStored) {
      EXPECT_EQ(count("NNI where projectid = 7"), 2);
    }
  }
  dataModule_.cfgserver = db_->settings().server;
  ASSERT_TRUE(dataModule_.openConnection());
}

TEST_P(ImportTest, ShiftJisFileIsReadAsShiftJis) {
  // "使" is 0x8E 0x67 in Shift_JIS: read byte by byte its second half is a "g", which would
  // make the line look like a group line.
  QStringEncoder sjis("Shift_JIS");
  ASSERT_TRUE(sjis.isValid());
  const QByteArray bytes = sjis.encode(QString("備考,DATAID,GROUPID,X1,Z1\r\n使用,1,1,3,4\r\n"));
  // Guards the test's premise: the encoded bytes really contain the pair whose second byte is "g".
  ASSERT_TRUE(bytes.contains("\x8e\x67"));
  const ImportOutcome o = import(bytes);
  // The leading 備考 column is ignored, and "使用" must not turn the data line into a group line.
  EXPECT_EQ(o.samples, 1);
  EXPECT_EQ(value("select X1 from NNI where projectid=7 and dataid=1"), 3);
}

TEST_P(ImportTest, Utf8BomAndUtf16AreRead) {
  // UTF-16LE with a BOM, and UTF-8 with a BOM and no final newline; NNI is emptied before each so
  // the value read is that import's own.
  const QByteArray utf16 = QStringEncoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom)
                               .encode(QString("DATAID,GROUPID,X1,Z1\r\n1,1,3,4\r\n"));
  const QByteArray utf8 = QByteArray("\xEF\xBB\xBF") + "DATAID,GROUPID,X1,Z1\n1,1,3,4";
  for (const QByteArray& bytes : {utf8, utf16}) {
    run("delete from NNI");
    const ImportOutcome o = import(bytes);
    EXPECT_EQ(o.status, ImportOutcome::Status::Imported);
    EXPECT_EQ(value("select X1 from NNI where projectid=7 and dataid=1"), 3);
  }
}

TEST(ChooseFile, AsksForACsvInTheDataFolder) {
  ScriptedDialogs d;
  Dialogs* previous = setDialogs(&d);
  DataModule dataModule;
  dataModule.datadir = "/data/here";
  // Answers come in order: a chosen file, then a cancel that gives nullopt. Each request asks for
  // CSV files in the data module's datadir, with the pipe-separated filter text.
  d.files = {QString("/data/here/a.csv"), std::nullopt};
  EXPECT_EQ(chooseLearningCsv(dataModule), QString("/data/here/a.csv"));
  EXPECT_EQ(chooseLearningCsv(dataModule), std::nullopt);
  ASSERT_EQ(d.fileRequests.size(), 2);
  EXPECT_EQ(d.fileRequests[0].title, "CSV file");
  EXPECT_EQ(d.fileRequests[0].initialDir, "/data/here");
  EXPECT_EQ(d.fileRequests[0].filter, "CSVファイル(*.csv)|*.csv|全ファイル(*.*)|*.*");
  setDialogs(previous);
}

// Both fixtures run on every backend; ImportRejectTest inherits ImportTest's seeding and hosts.
TALVO_INSTANTIATE_BACKENDS(ImportTest);
TALVO_INSTANTIATE_BACKENDS(ImportRejectTest);

}  // namespace
}  // namespace talvo::test
