// The held-out data IDs and the networks per group in the settings file: at the end of the Proj
// line only when they differ from the defaults, carried to another case, set back to the
// defaults by a file without them, and refused when they are no values of theirs.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "base/command_host.h"
#include "store/settings_file.h"
#include "tests/settings_file/settings_case.h"

namespace talvo::test {
namespace {

class RunSettingsFileTest : public testsupport::DataModuleTest {
 protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    if (!db_) return;
    path_ = dir_.filePath("case.csv");
  }

  QString exportText(qint64 caseId) {
    HeadlessHost host;
    const SettingsExport e = exportSettings(dataModule_, 1, caseId, host);
    EXPECT_TRUE(e.refusal.isEmpty()) << e.refusal.toStdString();
    return e.text;
  }

  void writeText(const QString& text) {
    QString error;
    ASSERT_TRUE(writeSettingsFile(path_, text, TextEncoding::Utf8, &error)) << error.toStdString();
  }

  SettingsImport importInto(qint64 caseId) {
    HeadlessHost host;
    return importSettings(dataModule_, path_, 1, caseId, host);
  }

  void setStored(qint64 caseId, const QString& holdOut, const QString& members) {
    run(QString("update Proj set HoldOut = %1, Members = %2 where ProjectID = 1 and CaseID = %3")
            .arg(holdOut, members)
            .arg(caseId));
  }

  std::pair<int, int> readBack(qint64 caseId) {
    const std::optional<CaseSettings> c = readCase(dataModule_, 1, caseId);
    EXPECT_TRUE(c.has_value());
    return c ? std::pair{c->holdOut, c->members} : std::pair{-1, -1};
  }

  QTemporaryDir dir_;
  QString path_;
};

const QString kProjHeader = QStringLiteral(
    "ProjectName,CaseName,InputNode,HLayer,H1node,H2node,H3Node,H4node,H5node,H6Node,H7Node,"
    "H8Node,H9node,H10Node,H1func,H2func,H3func,H4func,H5func,H6func,H7func,H8func,H9func,"
    "H10func,OutputNode,ofunc,Wini,LearnRatio,LearnLoop,errorcalc,InLoop,Batchsize,dataiddate,"
    "GroupidStep,Dataid1,Dataid2,Dataidini,Groupidini,InputNo,OutputNo,Grpset,WeiRandom,ImageX,"
    "ImageY,ImageRGB,iniaddfunc");

// A case at the defaults writes the file it always wrote, whether its row holds the defaults or
// NULL; other values add the two columns at the end of the Proj header and line and change
// nothing else of the file.
TEST_P(RunSettingsFileTest, ColumnsAreWrittenOnlyWhenTheyDifferFromTheDefaults) {
  makeCase(dataModule_, 1);
  const QString atDefaults = exportText(1);
  const QStringList lines = atDefaults.split("\r\n");
  ASSERT_GT(lines.size(), 4);
  EXPECT_EQ(lines[2], kProjHeader);
  setStored(1, "null", "null");
  EXPECT_EQ(exportText(1), atDefaults);

  const struct {
    const char* holdOut;
    const char* members;
    const char* tail;
  } rows[] = {{"3", "5", ",3,5"}, {"0", "2", ",0,2"}, {"12", "1", ",12,1"}, {"4", "null", ",4,"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.holdOut) + "/" + row.members);
    setStored(1, row.holdOut, row.members);
    QStringList other = exportText(1).split("\r\n");
    ASSERT_EQ(other.size(), lines.size());
    EXPECT_EQ(other[2], kProjHeader + ",HoldOut,Members");
    EXPECT_EQ(other[3], lines[3] + row.tail);
    other[2] = lines[2];
    other[3] = lines[3];
    EXPECT_EQ(other, lines);
  }
}

// Into an existing case and into a case the file creates: the values travel; a file without
// the columns (every file written before them, and the file of a case at the defaults) gives
// the case the defaults, and leaves a row at the defaults as it was.
TEST_P(RunSettingsFileTest, ImportCarriesTheValuesAndAFileWithoutThemSetsTheDefaults) {
  makeCase(dataModule_, 1);
  makeCase(dataModule_, 2, {"x", "y", 1, 1, 2, true});
  setStored(1, "3", "5");
  writeText(exportText(1));
  ASSERT_TRUE(importInto(2).imported);
  EXPECT_EQ(readBack(2), std::pair(3, 5));
  ASSERT_TRUE(importInto(3).imported);
  EXPECT_EQ(readBack(3), std::pair(3, 5));

  setStored(1, "0", "1");
  writeText(exportText(1));
  ASSERT_FALSE(exportText(1).contains("HoldOut"));
  ASSERT_TRUE(importInto(2).imported);
  EXPECT_EQ(readBack(2), std::pair(0, 1));

  // Only the column that is missing goes back to its default.
  setStored(2, "7", "4");
  QStringList lines = exportText(1).split("\r\n");
  lines[2] += ",Members";
  lines[3] += ",6";
  writeText(lines.join("\r\n"));
  const SettingsImport result = importInto(2);
  ASSERT_TRUE(result.imported) << result.message.toStdString();
  EXPECT_EQ(readBack(2), std::pair(0, 6));

  setStored(2, "null", "null");
  writeText(exportText(1));
  ASSERT_TRUE(importInto(2).imported);
  EXPECT_TRUE(scalar("select HoldOut from Proj where CaseID = 2").isNull());
  EXPECT_TRUE(scalar("select Members from Proj where CaseID = 2").isNull());
}

// A value that is no whole number within its bounds refuses the file, naming the column, and
// the case keeps every row it had.
TEST_P(RunSettingsFileTest, BadValuesRefuseTheFileAndChangeNothing) {
  makeCase(dataModule_, 1);
  makeCase(dataModule_, 2, {"x", "y", 1, 1, 2, true});
  setStored(1, "3", "5");
  setStored(2, "2", "2");
  const QStringList good = exportText(1).split("\r\n");
  ASSERT_TRUE(good[3].endsWith(",3,5"));
  const QStringList before = caseSnapshot(dataModule_, 2);
  const struct {
    const char* tail;
    const char* column;
  } rows[] = {
      {",-1,5", "HoldOut"}, {",1001,5", "HoldOut"}, {",2.5,5", "HoldOut"}, {",abc,5", "HoldOut"},
      {",3,0", "Members"},  {",3,21", "Members"},   {",3,1.5", "Members"}, {",3,1e9", "Members"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tail);
    QStringList lines = good;
    lines[3].chop(4);
    lines[3] += QString::fromUtf8(row.tail);
    writeText(lines.join("\r\n"));
    const SettingsImport result = importInto(2);
    EXPECT_FALSE(result.imported);
    EXPECT_TRUE(result.message.contains(QString(row.column) + "の値"))
        << result.message.toStdString();
    EXPECT_EQ(result.failedLine, 4);
    EXPECT_EQ(caseSnapshot(dataModule_, 2), before);
  }
}

TALVO_INSTANTIATE_BACKENDS(RunSettingsFileTest);

}  // namespace
}  // namespace talvo::test
