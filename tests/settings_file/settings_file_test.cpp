// The settings and coefficient file: a case carried to another case (and to the other backend)
// whole, the sections a case writes, names and nulls in the file, files refused with nothing
// changed, and the encodings a file is read in. On SQLite and PostgreSQL.
#include "store/settings_file.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <map>

#include "base/command_host.h"
#include "tests/settings_file/settings_case.h"
#include "util/text_codec.h"

namespace talvo::test {
namespace {

// The section names of a file in order: the lines that are exactly a known name.
QStringList sectionNames(const QString& text) {
  // Only lines equal to one of these names count, so header and data lines, which carry commas,
  // never match, and "Proj" and "ProjGrp" stay distinct.
  static const QStringList known{"Proj",   "ProjGrp", "InNormalize", "OutNormalize",
                                 "NNWRAN", "NNCRAN",  "NNVRAN",      "NNDRAN",
                                 "NNW",    "NNC",     "NNV",         "NND"};
  QStringList names;
  // Lines are split on CRLF only, the ending the export writes; a text ending lines with a bare LF
  // would come back as one line.
  for (const QString& line : text.split("\r\n"))
    if (known.contains(line)) names << line;
  return names;
}

// The fields of the Proj data line by header name.
QMap<QString, QString> projLine(const QString& text) {
  const QStringList lines = text.split("\r\n");
  const QStringList header = lines.value(2).split(',');
  // Every comma splits, so only fields without a comma inside their quotes map to the right header
  // name.
  const QStringList values = lines.value(3).split(',');
  QMap<QString, QString> m;
  for (qsizetype i = 0; i < header.size(); ++i) m[header[i]] = values.value(i);
  return m;
}

// Keeps the step counter of each progress message and drops the per-node ones that carry "node=".
// For example, "設定-係数インポート 9/12" gives "9/12".
QStringList stepTexts(const QStringList& shown) {
  QStringList steps;
  for (const QString& s : shown)
    if (!s.contains("node=")) steps << s.section(' ', 1);
  return steps;
}

// Each test uses project 1. SetUp leaves path_ empty when the base gives no db_.
class SettingsFileTest : public testsupport::ProcfTest {
 protected:
  void SetUp() override {
    ProcfTest::SetUp();
    if (!db_) return;
    path_ = dir_.filePath("case.csv");
  }

  // A refusal fails the test without stopping it, and the (then empty) text is still returned.
  QString exportText(qint64 caseId) {
    HeadlessHost host;
    const SettingsExport e = exportSettings(procf_, 1, caseId, host);
    EXPECT_TRUE(e.refusal.isEmpty()) << e.refusal.toStdString();
    return e.text;
  }

  // An ASSERT inside a void helper returns only from the helper, so the calling test goes on after
  // a failed write.
  void writeText(const QString& text, TextEncoding encoding = TextEncoding::Ansi) {
    QString error;
    ASSERT_TRUE(writeSettingsFile(path_, text, encoding, &error)) << error.toStdString();
  }

  // Writes the bytes as given, with no encoding step. The file is closed when f leaves scope, so
  // the bytes are on disk before the import reads them.
  void writeBytes(const QByteArray& bytes) {
    QFile f(path_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  // sqlWhere names the table and its condition, as in "Proj where CaseID = 3", which becomes
  // "select count(*) as n from Proj where CaseID = 3".
  long long count(const QString& sqlWhere) {
    return scalar("select count(*) as n from " + sqlWhere).toLongLong();
  }

  // Every import in a test goes through importHost_, so its messages can be checked afterwards.
  SettingsImport importInto(qint64 caseId) {
    return importSettings(procf_, path_, 1, caseId, importHost_);
  }

  QTemporaryDir dir_;
  QString path_;
  // Collects the messages of every import in the test, in order.
  HeadlessHost importHost_;
};

TEST_P(SettingsFileTest, CaseCarriedToAnotherCaseForecastsTheSame) {
  makeCase(procf_, 1);
  // Case 2 has other settings and its own weights of group 1, which the file's rows replace.
  makeCase(procf_, 2, {"other", "second", 0, 0, 2.5, true});
  insertSamples(procf_);
  const QString text = exportText(1);
  // The first line names the project and the case the file was taken from.
  EXPECT_EQ(text.section("\r\n", 0, 0), "projectid,1,caseid,1");
  EXPECT_EQ(sectionNames(text),
            QStringList({"Proj", "ProjGrp", "InNormalize", "OutNormalize", "NNWRAN", "NNCRAN",
                         "NNVRAN", "NNDRAN", "NNW", "NNC", "NNV", "NND"}));
  // The NNWRAN header is followed by the first row: group 1, layer 1, node 1, range 0.
  EXPECT_TRUE(
      text.contains("\r\nInGroupID,HLayerID,NodeID,InRange,W1,W2,W3,W4,W5,W6,W7,W8,W9,"
                    "W10\r\n1,1,1,0,"));
  writeText(text);

  const SettingsImport result = importInto(2);
  ASSERT_TRUE(result.imported) << result.message.toStdString();
  // Every case table of case 2 must equal case 1's after the import, row for row.
  for (const QString& t : caseTables()) {
    const Rows from = caseRows(procf_, t, 1), to = caseRows(procf_, t, 2);
    if (t == "Proj") {
      ASSERT_EQ(to.size(), 1u);
      EXPECT_EQ(to[0][0].toString(), "A B");  // the name travels unchanged
    }
    expectSameRows(t, from, to);
  }
  // Equal forecasts show the carried weights run the same in case 2.
  expectSameRows("NNR", forecastOf(procf_, 1), forecastOf(procf_, 2));
}

TEST_P(SettingsFileTest, ProgressNamesEachOfTheTwelveSteps) {
  makeCase(procf_, 1);
  makeCase(procf_, 2, {"x", "y", 0, 0, 3, true});
  HeadlessHost exportHost;
  const SettingsExport e = exportSettings(procf_, 1, 1, exportHost);
  writeText(e.text);
  ASSERT_TRUE(importInto(2).imported);
  QStringList twelve;
  // Builds "1/12" through "12/12", the step counters both directions must show in order.
  for (int i = 1; i <= 12; ++i) twelve << QString("%1/12").arg(i);
  EXPECT_EQ(stepTexts(exportHost.shown), twelve);
  EXPECT_EQ(stepTexts(importHost_.shown), twelve);
  // Per-node messages must name the group, layer and node exactly as written here, in each
  // direction.
  EXPECT_TRUE(exportHost.shown.contains("設定-係数エクスポート 9/12 group,layer,node=2, 2, 3"));
  EXPECT_TRUE(exportHost.shown.contains("設定-係数エクスポート 5/12 group,layer,node=1, 1, 11"));
  EXPECT_TRUE(importHost_.shown.contains("設定-係数インポート 9/12 group,layer,node=2, 2, 3"));
  EXPECT_TRUE(importHost_.shown.contains("設定-係数インポート 5/12 grp,layer,node=1, 1, 11"));
  // The import's first message is the bare step counter, with no node part.
  EXPECT_EQ(importHost_.shown.first(), "設定-係数インポート 1/12");
}

TEST_P(SettingsFileTest, CaseWithoutGroupParametersOrRandomValuesWritesSevenSections) {
  makeCase(procf_, 1, {"p", "c", 0, 0, 1, true});
  // Rows left from an earlier choice stay out of the file.
  run("insert into ProjGrp (ProjectID,CaseID,GroupID,Wini,LearnRatio) values (1,1,5,0.5,0.5)");
  run("insert into NNDRAN (ProjectID,CaseID,InGroupID,NodeID,D) values (1,1,5,1,0.5)");
  HeadlessHost host;
  const SettingsExport e = exportSettings(procf_, 1, 1, host);
  EXPECT_EQ(sectionNames(e.text),
            QStringList({"Proj", "InNormalize", "OutNormalize", "NNW", "NNC", "NNV", "NND"}));
  // With those sections left out, progress shows steps 1 to 4 and 9 to 12 only.
  EXPECT_EQ(stepTexts(host.shown),
            QStringList({"1/12", "2/12", "3/12", "4/12", "9/12", "10/12", "11/12", "12/12"}));

  makeCase(procf_, 2, {"q", "d", 1, 1, 2, true});
  writeText(e.text);
  ASSERT_TRUE(importInto(2).imported);
  // Grpset comes from the file, so case 2 ends with 0 even though it was made with other settings.
  EXPECT_EQ(scalar("select Grpset from Proj where CaseID = 2").toInt(), 0);
  expectSameRows("NNW", caseRows(procf_, "NNW", 1), caseRows(procf_, "NNW", 2));
}

TEST_P(SettingsFileTest, ProjLineQuotesNamesWithBlanksWritesDatesAndEmptyNulls) {
  // The case name has leading and trailing blanks and a tab, all of which must survive quoting.
  makeCase(procf_, 1, {"A B", " the\tcase ", 1, 1, 1, false});
  run("update InNormalize set X2name = 'two words' where CaseID = 1 and InRange = 0");
  const QString text = exportText(1);
  const QMap<QString, QString> proj = projLine(text);
  EXPECT_EQ(proj["ProjectName"], "\"A B\"");
  EXPECT_EQ(proj["CaseName"], "\" the\tcase \"");
  EXPECT_EQ(proj["dataiddate"], "2024/01/15");
  EXPECT_EQ(proj["LearnRatio"], "0.125");
  // Null columns are written as empty fields.
  EXPECT_EQ(proj["InputNo"], "");
  EXPECT_EQ(proj["OutputNo"], "");
  EXPECT_EQ(proj["iniaddfunc"], "1");
  EXPECT_TRUE(text.contains(",\"two words\","));
  // No value is written with an exponent.
  EXPECT_TRUE(text.contains(",0.00000012345\r\n")) << text.left(4000).toStdString();
  EXPECT_TRUE(text.contains(",-0.000000000000003\r\n"));
  EXPECT_FALSE(text.contains("e-", Qt::CaseInsensitive));

  makeCase(procf_, 2, {"x", "y", 1, 1, 2, true});
  writeText(text);
  ASSERT_TRUE(importInto(2).imported);
  // An empty field is read back as a null, not as an empty string.
  EXPECT_TRUE(scalar("select InputNo from Proj where CaseID = 2").isNull());
  EXPECT_TRUE(scalar("select OutputNo from Proj where CaseID = 2").isNull());
  EXPECT_EQ(scalar("select ProjectName from Proj where CaseID = 2").toString(), "A B");
  EXPECT_EQ(scalar("select CaseName from Proj where CaseID = 2").toString(), " the\tcase ");
  // The default output name holds an apostrophe, which must round-trip as well.
  EXPECT_EQ(scalar("select Z1name from OutNormalize where CaseID = 2").toString(), "Out'1");
  EXPECT_EQ(scalar("select X2name from InNormalize where CaseID = 2 and InRange = 0").toString(),
            "two words");
}

TEST_P(SettingsFileTest, StoredNumbersAreWrittenInPlainDecimals) {
  makeCase(procf_, 1, {"p", "c", 0, 0, 1, true});
  // Removes case 1's NND rows so that only the twelve rows below are in that section.
  run("delete from NND where CaseID = 1");
  // Magnitudes that fit a whole number at the scale, and larger ones that do not.
  const QStringList stored{"0.5",     "-0.000000000000001", "1000000",     "0",
                           "-2.5",    "0.000123",           "100",         "0.1",
                           "1.5E-14", "7.000000000000001",  "123456789.5", "-98765.25"};
  const QStringList written{"0.5",
                            "-0.000000000000001",
                            "1000000",
                            "0",
                            "-2.5",
                            "0.000123",
                            "100",
                            "0.1",
                            "0.000000000000015",
                            "7.000000000000001",
                            "123456789.5",
                            "-98765.25"};
  // Row i gets NodeID i + 1, so each written value can be found by its node.
  for (qsizetype i = 0; i < stored.size(); ++i)
    run(QString("insert into NND (ProjectID,CaseID,InGroupID,NodeID,D) values (1,1,1,%1,%2)")
            .arg(i + 1)
            .arg(stored[i]));
  const QString text = exportText(1);
  // The search starts at the NND section, so a match cannot come from another table.
  const QString nnd = text.mid(text.indexOf("\r\nNND\r\n"));
  for (qsizetype i = 0; i < stored.size(); ++i)
    EXPECT_TRUE(nnd.contains(QString("\r\n1,%1,%2\r\n").arg(i + 1).arg(written[i])))
        << stored[i].toStdString() << "\n"
        << nnd.toStdString();
}

// A case number without a Proj row gets the file's network and names with the weights, so the
// weights never run under another set-up.
TEST_P(SettingsFileTest, CaseWithoutProjRowIsCreatedFromTheFile) {
  makeCase(procf_, 1);
  writeText(exportText(1));
  // Case 3 has no Proj row. The last argument, 7, must end up in RegiOpe of the Proj row the
  // import creates.
  const SettingsImport result = importSettings(procf_, path_, 1, 3, importHost_, 7);
  ASSERT_TRUE(result.imported) << result.message.toStdString();
  ASSERT_EQ(count("Proj where CaseID = 3"), 1);
  for (const QString& t : caseTables())
    expectSameRows(t, caseRows(procf_, t, 1), caseRows(procf_, t, 3));
  EXPECT_EQ(scalar("select RegiOpe from Proj where CaseID = 3").toInt(), 7);
  // The created row gets an update date rather than a null.
  EXPECT_FALSE(scalar("select Updatedate from Proj where CaseID = 3").isNull());
  const std::optional<CaseSettings> read = readCase(procf_, 1, 3);
  ASSERT_TRUE(read);
  // Reading the new case back gives the network of the file, with 12 inputs and 11 nodes in hidden
  // layer 1.
  EXPECT_EQ(read->inputs, 12);
  EXPECT_EQ(read->hiddenNodes[0], 11);
  EXPECT_EQ(read->projectName, "A B");
}

// Names of every kind travel unchanged, quoted in the file where a blank, comma or quote would
// split them; only a line break cannot be written.
TEST_P(SettingsFileTest, NamesTravelUnchanged) {
  // Each entry is an update with placeholders for the case (%1) and the name (%2), the column to
  // read back, and the name itself.
  const struct {
    const char* sql;
    const char* column;
    const char* name;
  } cases[] = {
      {"update Proj set ProjectName = '%2' where CaseID = %1", "ProjectName", "A,B"},
      {"update Proj set CaseName = '%2' where CaseID = %1", "CaseName", "say \"hi\""},
      {"update Proj set ProjectName = '%2' where CaseID = %1", "ProjectName", "Demand test"},
      {"update OutNormalize set Z4name = '%2' where CaseID = %1", "Z4name", " a, \"b\" "},
  };
  qint64 caseId = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeCase(procf_, ++caseId);
    // The names hold no apostrophe, so putting them straight into the SQL literal keeps the
    // statement intact.
    run(QString(c.sql).arg(caseId).arg(QString::fromUtf8(c.name)));
    writeText(exportText(caseId));
    // The target case number is offset by 100 so it never collides with a source case made by this
    // loop.
    const qint64 target = 100 + caseId;
    makeCase(procf_, target, {"x", "y", 1, 1, 2, true});
    ASSERT_TRUE(importInto(target).imported);
    // Only the Z-prefixed column is in OutNormalize; the rest are in Proj.
    const QString table = QString(c.column).startsWith("Z") ? "OutNormalize" : "Proj";
    EXPECT_EQ(scalar("select " + QString(c.column) + " from " + table +
                     " where CaseID = " + QString::number(target))
                  .toString(),
              QString::fromUtf8(c.name));
  }
  makeCase(procf_, ++caseId);
  // The name holds a line break, which no quoting in a CRLF-separated file can carry.
  run(QString("update Proj set CaseName = 'two\nlines' where CaseID = %1").arg(caseId));
  HeadlessHost host;
  const SettingsExport e = exportSettings(procf_, 1, caseId, host);
  // A refused export gives no text, and a refusal message that names the column.
  EXPECT_TRUE(e.text.isEmpty());
  EXPECT_TRUE(e.refusal.contains("CaseName")) << e.refusal.toStdString();
  EXPECT_TRUE(e.refusal.contains("エクスポートできません")) << e.refusal.toStdString();
}

// A file broken in one way: the text to import, the error box it must give and its line.
struct Broken {
  const char* name;
  std::function<int(QString&)> breakText;  // returns the line the import must name
  // The expected beginning of the import's message.
  const char* error;
  // A part the message must contain; an empty detail matches every message.
  const char* detail;
};

// Gives the 1-based line holding offset at by counting the CRLFs before it, so an offset in the
// first line gives 1.
int lineOf(const QString& text, qsizetype at) {
  return static_cast<int>(text.left(at).count("\r\n")) + 1;
}

// Replaces the first match only and returns -1 when there is none, which the test's ASSERT_GT then
// reports. from begins with CRLF, so at + 2 is where the changed line starts and its number is the
// result.
int replaceLine(QString& text, const QString& from, const QString& to) {
  const qsizetype at = text.indexOf(from);
  if (at < 0) return -1;
  text.replace(at, from.size(), to);
  return lineOf(text, at + 2);
}

const Broken kBroken[] = {
    {"CutInsideAnNnvRow",
     [](QString& t) {
       // Skipping 40 characters past the NNV name lands inside its header, whose closing CRLF is
       // found next. The +9 keeps 7 characters of the first data row, so the file ends inside that
       // row.
       const qsizetype at = t.indexOf("\r\n", t.indexOf("\r\nNNV\r\n") + 40) + 9;
       t.truncate(at);
       return lineOf(t, at);
     },
     "ファイルから出力重み係数(V)データが読めません。", "項目数が見出しと合いません"},
    {"CutAfterAnNnvRow",
     [](QString& t) {
       // header is where the first NNV data row starts. Cutting after that row's CRLF leaves one
       // whole row, with the NND section missing altogether.
       const qsizetype header = t.indexOf("\r\n", t.indexOf("\r\nNNV\r\n") + 40) + 2;
       t.truncate(t.indexOf("\r\n", header) + 2);
       // The failure is reported at the empty line after the last CRLF.
       return static_cast<int>(t.count("\r\n")) + 1;
     },
     "ファイルから出力係数(D)データが読めません。", "ファイルが"},
    {"WrongSectionName", [](QString& t) { return replaceLine(t, "\r\nNNC\r\n", "\r\nNNK\r\n"); },
     "ファイルから入力係数(C)データが読めません。", ""},
    {"WrongFirstSection",
     [](QString& t) { return replaceLine(t, "\r\nProj\r\n", "\r\nProject\r\n"); },
     "ファイルからプロジェクトデータが読めません。", ""},
    {"ForeignColumnInWeights",
     [](QString& t) {
       // replaceLine gives the line of "NND", and +1 moves to the header line below it, where the
       // foreign column is.
       return replaceLine(t, "\r\nNND\r\nInGroupID,NodeID,D\r\n",
                          "\r\nNND\r\nInGroupID,NodeID,Dx\r\n") +
              1;
     },
     "ファイルから出力係数(D)データが読めません。", "列名「Dx」はNNDに取り込めません。"},
    {"ColumnOfAnotherTable",
     [](QString& t) { return replaceLine(t, "\r\nProjectName,", "\r\nOppass,"); },
     "ファイルからプロジェクトデータが読めません。", "列名「Oppass」はProjに取り込めません。"},
    {"CaseKeyAsColumn",
     [](QString& t) { return replaceLine(t, "\r\nGroupID,Wini,", "\r\nGroupID,CaseID,"); },
     "ファイルからグループ毎の学習パラメータが読めません。",
     "列名「CaseID」はProjGrpに取り込めません。"},
    {"StatementInAValue",
     [](QString& t) {
       // at is the start of NNC's first data row; +7 skips "\r\nNNC\r\n" before looking for the
       // end of the header.
       const qsizetype at = t.indexOf("\r\n", t.indexOf("\r\nNNC\r\n") + 7) + 2;
       const qsizetype end = t.indexOf("\r\n", at);
       // Statement text is appended to the row's last value. It must be refused as a value, and
       // case 1's NNW rows checked at the end must still be there.
       t.replace(end, 0, "0);delete/**/from/**/NNW;--");
       return lineOf(t, at);
     },
     "ファイルから入力係数(C)データが読めません。", "の値「"},
    {"ValueTooLargeForItsColumn",
     [](QString& t) {
       const qsizetype at = t.indexOf("\r\n", t.indexOf("\r\nNND\r\n") + 7) + 2;
       // last is the start of the first NND row's final value, which is replaced by a 26-digit
       // number. The database refuses this number only at write time, and the import must still
       // change nothing.
       const qsizetype last = t.lastIndexOf(u',', t.indexOf("\r\n", at)) + 1;
       t.replace(last, t.indexOf("\r\n", at) - last, "99999999999999999999999999");
       return lineOf(t, at);
     },
     "ファイルから出力係数(D)データが読めません。", "データベースが書き込みを受け付けませんでした"},
    // The NND section's header is there, its rows are not: the other three tables alone would
    // leave a set that belongs to no network.
    {"CutAfterTheNndHeader",
     [](QString& t) {
       // 27 is the length of "\r\nNND\r\nInGroupID,NodeID,D\r\n" (2 + 3 + 2 + 18 + 2), so the file
       // ends right after the NND header's CRLF.
       t.truncate(t.indexOf("\r\nNND\r\nInGroupID,NodeID,D\r\n") + 27);
       return static_cast<int>(t.count("\r\n")) + 1;
     },
     "ファイルから出力係数(D)データが読めません。",
     "NNDのグループ1は、ネットワーク12-11-3-2の2行のうち0行"},
    {"CutAfterAnNndRow",
     [](QString& t) {
       // Dropping the final CRLF and then cutting after the last remaining one removes the file's
       // last row, the second row of group 2.
       t.chop(2);
       t.truncate(t.lastIndexOf("\r\n") + 2);
       return static_cast<int>(t.count("\r\n")) + 1;
     },
     "ファイルから出力係数(D)データが読めません。",
     "NNDのグループ2は、ネットワーク12-11-3-2の2行のうち1行"},
    // The last value may have lost digits: "-0.12" of "-0.125".
    {"CutInsideTheLastValue",
     [](QString& t) {
       // Removes the CRLF and the last digit, so "-0.125\r\n" ends as "-0.12" with no line end.
       t.chop(3);
       return static_cast<int>(t.count("\r\n")) + 1;
     },
     "ファイルから出力係数(D)データが読めません。", "ファイルが行の途中で終わっています"},
    {"GroupMissingFromOneTable",
     [](QString& t) {
       // Removes every NNC row from the first one of group 2 up to the start of the "NNV" line.
       const qsizetype header = t.indexOf("\r\n", t.indexOf("\r\nNNC\r\n") + 7) + 2;
       const qsizetype from = t.indexOf("\r\n2,", header) + 2;
       t.remove(from, t.indexOf("\r\nNNV\r\n") + 2 - from);
       return static_cast<int>(t.count("\r\n")) + 1;
     },
     "ファイルから入力係数(C)データが読めません。",
     "NNCのグループ2は、ネットワーク12-11-3-2の14行のうち0行"},
    {"RowOfTheRandomSetMissing",
     [](QString& t) {
       // Removes the first data row of NNVRAN.
       const qsizetype header = t.indexOf("\r\n", t.indexOf("\r\nNNVRAN\r\n") + 10) + 2;
       t.remove(header, t.indexOf("\r\n", header) + 2 - header);
       // The text before "\r\nNNW\r\n" holds N - 2 CRLFs when NNW is line N, so +2 names the NNW
       // line. The RAN sets are expected to fail there, once all of them have been read.
       return static_cast<int>(t.left(t.indexOf("\r\nNNW\r\n")).count("\r\n")) + 2;
     },
     "ファイルから出力ランダム重み係数(V)初期値データが読めません。", "NNVRANのグループ1は"},
    {"RowTwice",
     [](QString& t) {
       const qsizetype at = t.indexOf("\r\n", t.indexOf("\r\nNNW\r\n") + 7) + 2;
       const QString row = t.mid(at, t.indexOf("\r\n", at) + 2 - at);
       t.insert(at, row);
       return lineOf(t, at) + 1;
     },
     "ファイルから入力重み係数(W)データが読めません。", "同じキーの行が二度あります"},
    {"NetworkTheWeightsDoNotFit",
     [](QString& t) {
       // at is the start of the Proj data line, the line after the header that begins with
       // ProjectName.
       const qsizetype at = t.indexOf("\r\n", t.indexOf("\r\nProjectName,") + 2) + 2;
       QStringList fields = t.mid(at, t.indexOf("\r\n", at) - at).split(',');
       fields[4] = "12";  // H1node 11 -> 12: one node of each layer-1 table has no rows
       t.replace(at, t.indexOf("\r\n", at) - at, fields.join(','));
       return static_cast<int>(t.left(t.indexOf("\r\nNNW\r\n")).count("\r\n")) + 2;
     },
     "ファイルから入力ランダム重み係数(W)初期値データが読めません。", "ネットワーク12-12-3-2の"},
    {"NulInsideALine",
     [](QString& t) {
       // The NUL goes after the first character of the NNW line. The expected message still starts
       // with the Proj error text.
       const qsizetype at = t.indexOf("\r\nNNW\r\n") + 2;
       t.insert(at + 1, QChar(0));
       return lineOf(t, at);
     },
     "ファイルからプロジェクトデータが読めません。", "NUL文字があります"},
    {"EndlessLine",
     [](QString& t) {
       const qsizetype at = t.indexOf("\r\nInNormalize\r\n") + 2;
       // 1 << 21 is 2,097,152 characters of '7', put at the start of the InNormalize line.
       t.insert(at, QString(1 << 21, u'7'));
       return lineOf(t, at);
     },
     "ファイルからプロジェクトデータが読めません。", "行目が長すぎます"},
};

class RefusedFileTest : public testsupport::BasicProcfTest<std::tuple<Broken, db::BackendKind>> {};

TEST_P(RefusedFileTest, ChangesNothingAndNamesTheLine) {
  const Broken& b = std::get<0>(GetParam());
  makeCase(procf_, 1);
  makeCase(procf_, 2, {"other", "second", 1, 1, 2.5, true});
  HeadlessHost host;
  // The file text comes from case 1, exported through the same host the import uses.
  QString text = exportSettings(procf_, 1, 1, host).text;
  // Case 2 lacks some rows of the file, so a partial import would insert as well as update.
  run("delete from NNW where CaseID = 2 and InGroupID = 2");
  // The case's rows are taken before the import, to check afterwards that nothing changed.
  const QStringList before = caseSnapshot(procf_, 2);
  const int line = b.breakText(text);
  // A helper that did not find its mark returns -1, and the test stops here instead of checking a
  // broken file that was never made.
  ASSERT_GT(line, 0);
  QTemporaryDir dir;
  const QString path = dir.filePath("broken.csv");
  QString error;
  ASSERT_TRUE(writeSettingsFile(path, text, TextEncoding::Ansi, &error));

  const SettingsImport result = importSettings(procf_, path, 1, 2, host);
  EXPECT_FALSE(result.imported);
  EXPECT_EQ(result.failedLine, line) << result.message.toStdString();
  EXPECT_TRUE(result.message.startsWith(QString::fromUtf8(b.error)))
      << result.message.toStdString();
  EXPECT_TRUE(result.message.contains(QString::fromUtf8(b.detail))) << result.message.toStdString();
  EXPECT_TRUE(result.message.contains("何も変更していません")) << result.message.toStdString();
  // A refused file leaves case 2 exactly as it was, whatever the failing line.
  EXPECT_EQ(caseSnapshot(procf_, 2), before);
  // No transaction may stay open after a refusal.
  EXPECT_EQ(procf_.zrkdb.transactionCount(), 0);
  // Case 1's NNW rows are still there, so the statement text added in StatementInAValue did not
  // run.
  EXPECT_GT(scalar("select count(*) from NNW where CaseID = 1").toLongLong(), 0);
}

TALVO_INSTANTIATE_ROWS_ON_BACKENDS(Broken, RefusedFileTest, kBroken);

// The file in each encoding a user's editor or the save dialog may leave it in.
struct Encoded {
  const char* name;
  std::function<QByteArray(const QString&)> encode;
};

// The whole text in CP932, as the users' older files come.
QByteArray cp932(const QString& text) {
  // CP932 uses at most two bytes for a character that UTF-8 writes in one to three bytes, so twice
  // the UTF-8 size plus 16 is room enough.
  const QByteArray utf8 = text.toUtf8();
  QByteArray out(utf8.size() * 2 + 16, '\0');
  iconv_t cd = iconv_open("CP932", "UTF-8");
  char* in = const_cast<char*>(utf8.constData());
  size_t inLeft = static_cast<size_t>(utf8.size());
  char* o = out.data();
  size_t outLeft = static_cast<size_t>(out.size());
  // A failed conversion is recorded without stopping the test; the bytes converted so far are
  // kept.
  EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  // Shrinks the buffer to the bytes iconv wrote, which are written without any byte-order mark.
  out.truncate(o - out.data());
  return out;
}

const Encoded kEncodings[] = {
    {"Ansi", [](const QString& t) { return encodeText(t, TextEncoding::Ansi); }},
    {"Utf8Bom", [](const QString& t) { return encodeText(t, TextEncoding::Utf8); }},
    {"Utf16Le", [](const QString& t) { return encodeText(t, TextEncoding::Utf16Le); }},
    {"Utf16Be", [](const QString& t) { return encodeText(t, TextEncoding::Utf16Be); }},
    {"Cp932", cp932},
};

class EncodingTest : public testsupport::BasicProcfTest<std::tuple<Encoded, db::BackendKind>> {};

TEST_P(EncodingTest, NamesReadBackAsWritten) {
  // A Japanese project name with a blank has to read back unchanged in every encoding below.
  makeCase(procf_, 1, {"テスト 予測", "case", 1, 1, 1, true});
  makeCase(procf_, 2, {"x", "y", 1, 1, 2, true});
  HeadlessHost host;
  const QString text = exportSettings(procf_, 1, 1, host).text;
  QTemporaryDir dir;
  const QString path = dir.filePath("encoded.csv");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(std::get<0>(GetParam()).encode(text));
  }
  const SettingsImport result = importSettings(procf_, path, 1, 2, host);
  ASSERT_TRUE(result.imported) << result.message.toStdString();
  EXPECT_EQ(scalar("select ProjectName from Proj where CaseID = 2").toString(), "テスト 予測");
  // "入力5" is the default name that case 1 gives input 5 of range 0, read back through the chosen
  // encoding.
  EXPECT_EQ(scalar("select X5name from InNormalize where CaseID = 2 and InRange = 0").toString(),
            "入力5");
}

TALVO_INSTANTIATE_ROWS_ON_BACKENDS(Encodings, EncodingTest, kEncodings);

// The eight weight tables, each keyed by case and InGroupID.
const QStringList kWeightTables{"NNW", "NNC", "NNV", "NND", "NNWRAN", "NNCRAN", "NNVRAN", "NNDRAN"};

// The case's weights become exactly the file's: a file of group 1 leaves no row of the case's
// group 2, nor a row of a node or a group the case had beside the file's network.
TEST_P(SettingsFileTest, WeightsOfTheFileReplaceTheCaseWeightsWhole) {
  makeCase(procf_, 1);
  makeCase(procf_, 2, {"other", "second", 1, 1, 2.5, true});
  // With group 2 deleted from case 1, the file carries group 1 only.
  for (const QString& t : kWeightTables)
    run("delete from " + t + " where CaseID = 1 and InGroupID = 2");
  // The rows below give case 2 a node outside the network and a group 7 the file lacks; all of
  // them must go.
  run("insert into NNC (ProjectID,CaseID,InGroupID,HLayerID,NodeID,C) values (1,2,1,1,50,0.5)");
  run("insert into NND (ProjectID,CaseID,InGroupID,NodeID,D) values (1,2,7,1,0.5)");
  run("insert into NNDRAN (ProjectID,CaseID,InGroupID,NodeID,D) values (1,2,7,1,0.5)");
  writeText(exportText(1));

  const SettingsImport result = importInto(2);
  ASSERT_TRUE(result.imported) << result.message.toStdString();
  for (const QString& t : kWeightTables) {
    // After the import only group 1 is left in each weight table of case 2.
    EXPECT_EQ(count(t + " where CaseID = 2 and InGroupID <> 1"), 0) << t.toStdString();
    expectSameRows(t, caseRows(procf_, t, 1), caseRows(procf_, t, 2));
  }
}

// A file whose weight sections hold no row at all carries settings only: the case keeps its
// weights (the shipped example is such a file).
TEST_P(SettingsFileTest, FileWithoutWeightRowsKeepsTheCaseWeights) {
  makeCase(procf_, 1, {"p", "c", 0, 1, 1, true});
  makeCase(procf_, 2, {"other", "second", 1, 1, 2.5, true});
  // With every weight row of case 1 deleted, each weight section in the file is a header alone.
  for (const QString& t : kWeightTables) run("delete from " + t + " where CaseID = 1");
  const QString text = exportText(1);
  ASSERT_TRUE(text.endsWith("\r\nNND\r\nInGroupID,NodeID,D\r\n"));
  writeText(text);
  std::map<QString, Rows> before;
  for (const QString& t : kWeightTables) before[t] = caseRows(procf_, t, 2);

  const SettingsImport result = importInto(2);
  ASSERT_TRUE(result.imported) << result.message.toStdString();
  // The settings are still taken: case 2 gets case 1's name "c".
  EXPECT_EQ(scalar("select CaseName from Proj where CaseID = 2").toString(), "c");
  for (const QString& t : kWeightTables) {
    // Case 2 had weights in every table before the import, so keeping them is a real check.
    EXPECT_FALSE(before[t].empty());
    expectSameRows(t, before[t], caseRows(procf_, t, 2));
  }
}

// Lines that straddle the pieces the import reads the file in come back whole, in each encoding
// whose characters take several bytes.
TEST_P(SettingsFileTest, LineAcrossTwoPiecesOfTheFileReadsWhole) {
  makeCase(procf_, 1, {"テスト 予測", "case", 1, 1, 1, true});
  makeCase(procf_, 2, {"x", "y", 1, 1, 2, true});
  const QString text = exportText(1);
  const struct {
    const char* name;
    std::function<QByteArray(const QString&)> encode;
    // An empty line costs 2 bytes in UTF-8 and CP932 and 4 bytes in UTF-16.
    int unit;  // bytes of an empty line
    qsizetype bom;
  } encodings[] = {
      {"Utf8", [](const QString& t) { return t.toUtf8(); }, 2, 0},
      {"Cp932", cp932, 2, 0},
      {"Utf16Le", [](const QString& t) { return encodeText(t, TextEncoding::Utf16Le); }, 4, 2},
      {"Utf16Be", [](const QString& t) { return encodeText(t, TextEncoding::Utf16Be); }, 4, 2},
  };
  for (const auto& e : encodings) {
    SCOPED_TRACE(e.name);
    // The probe drops its own byte-order mark so that it matches inside the whole encoded text; at
    // is the name's byte offset.
    const qsizetype at = e.encode(text).indexOf(e.encode("テスト").mid(e.bom));
    ASSERT_GT(at, 0);
    // Blank lines after the first line move the name to just before the first piece's end.
    QString padded = text;
    // Each blank line adds unit bytes after the first line. In UTF-8 with at = 40, 524,267 lines
    // add 1,048,534 bytes, so the 9-byte name starts at 1,048,574 and crosses byte 1 << 20.
    padded.insert(text.indexOf("\r\n") + 2,
                  QString("\r\n").repeated(((1 << 20) - at - 1) / e.unit));
    writeBytes(e.encode(padded));
    // Resets the name so that each encoding's import is checked on its own.
    run("update Proj set ProjectName = 'z' where CaseID = 2");
    const SettingsImport result = importInto(2);
    ASSERT_TRUE(result.imported) << result.message.toStdString();
    EXPECT_EQ(scalar("select ProjectName from Proj where CaseID = 2").toString(), "テスト 予測");
  }
}

TEST_P(SettingsFileTest, MissingAndUnreadableFilesAreNamed) {
  EXPECT_EQ(settingsFileProblem(dir_.filePath("none.csv")),
            dir_.filePath("none.csv") + "が見つかりません、設定してください。");
  // A directory cannot be opened as a file; the message joins the path and its text with a
  // full-width blank.
  EXPECT_EQ(settingsFileProblem(dir_.path()), dir_.path() + "　のファイルを開けません。");
  // A file holding only the first line is enough for this check to find nothing wrong.
  writeText("projectid,1,caseid,1\r\n");
  EXPECT_EQ(settingsFileProblem(path_), std::nullopt);
}

TALVO_INSTANTIATE_BACKENDS(SettingsFileTest);

// Export from one backend, import into the other.
class CrossBackendTest : public ::testing::TestWithParam<db::BackendKind> {
 protected:
  void SetUp() override {
    // Without a PostgreSQL server there is no other backend, so the test is skipped.
    if (!testsupport::postgresConfigured()) GTEST_SKIP() << "no PostgreSQL server configured";
    const db::BackendKind from = GetParam();
    // to is always the backend other than from.
    const db::BackendKind to =
        from == db::BackendKind::Sqlite ? db::BackendKind::Postgres : db::BackendKind::Sqlite;
    fromDb_ = testsupport::TempDatabase::create(from);
    toDb_ = testsupport::TempDatabase::create(to);
    testsupport::openDataModule(from_, *fromDb_, false);
    testsupport::openDataModule(to_, *toDb_, false);
  }
  void TearDown() override {
    // Both connections are closed after each test.
    from_.zrkdb.close();
    to_.zrkdb.close();
  }

  std::unique_ptr<testsupport::TempDatabase> fromDb_, toDb_;
  TPROCF from_, to_;
};

TEST_P(CrossBackendTest, CaseCarriedToTheOtherBackendForecastsTheSame) {
  makeCase(from_, 1);
  makeCase(to_, 2, {"other", "second", 0, 0, 2.5, true});
  insertSamples(from_);
  insertSamples(to_);
  HeadlessHost host;
  const SettingsExport e = exportSettings(from_, 1, 1, host);
  QTemporaryDir dir;
  const QString path = dir.filePath("case.csv");
  QString error;
  // The file is written in UTF-16LE, so the other backend also reads through that encoding.
  ASSERT_TRUE(writeSettingsFile(path, e.text, TextEncoding::Utf16Le, &error));
  const SettingsImport result = importSettings(to_, path, 1, 2, host);
  ASSERT_TRUE(result.imported) << result.message.toStdString();
  // Every case table of case 2 on the target backend must equal case 1 on the source backend.
  for (const QString& t : caseTables()) {
    expectSameRows(t, caseRows(from_, t, 1), caseRows(to_, t, 2));
  }
  expectSameRows("NNR", forecastOf(from_, 1), forecastOf(to_, 2));
}

INSTANTIATE_TEST_SUITE_P(Backends, CrossBackendTest,
                         ::testing::Values(db::BackendKind::Sqlite, db::BackendKind::Postgres),
                         [](const ::testing::TestParamInfo<db::BackendKind>& p) {
                           return "From" + db::nameOf(p.param);
                         });

}  // namespace
}  // namespace talvo::test
