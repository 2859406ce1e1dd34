// The case store: numbering, the Proj and normalization statements, reading back into the
// engine, and deletion with everything that belongs to a case or to a project's last case.
#include "store/case_store.h"

#include <QDateTime>

#include "store/case_record.h"
#include "store/store_statements.h"
#include "tests/store/store_fixture.h"
#include "util/format.h"

namespace talvo::test {
namespace {

using store::Side;

// A case with every saved field set to something that shows.
void fillCase(CaseSettings& c) {
  c.inputs = 25;
  c.hiddenLayers = 2;
  c.hiddenNodes = {4, 3};
  c.outputs = 2;
  c.hiddenAct = {0, 1};
  c.outputAct = 2;
  c.learnRatio = 0.25;
  c.loops = 100;
  c.inLoop = true;
  c.wini = 0.5;
  c.errorCalc = 0;
  c.batch = 10;
  c.dataIdDate = QDate(2024, 1, 15);
  c.groupStep = 1;
  c.dataid1 = 1;
  c.dataid2 = 2000.5;
  c.dataidini = 2001;
  c.groupidini = 3;
  c.projGrp = 1;
  c.weiRandom = 2;
  c.imageX = 28;
  c.imageY = 28;
  c.imageRGB = "RGB";
  c.iniAdd = 1;
}

// Takes the case by value and returns the renamed copy, so the caller's settings stay as they
// were.
CaseSettings named(CaseSettings c, const QString& projectName, const QString& caseName) {
  c.projectName = projectName;
  c.caseName = caseName;
  return c;
}

// The text is compared verbatim, spacing included, so any change to the generated SQL shows up
// here.
TEST(CaseStatements, ProjInsertAndUpdateReadAsTheProgramWritesThem) {
  CaseSettings filled;
  fillCase(filled);
  const CaseSettings e = named(filled, "It's", "case");
  // Operator 12 with a fixed stamp. The insert writes the stamp into both Updatedate and Regidate,
  // puts the operator in RegiOpe, and puts 999 in UpdateOpe.
  const store::SaveStamp stamp{12, "2024/05/06 07:08:09"};
  // Traced from fillCase: the quote in It's is doubled, and the unset hidden slots H3..H10 are 0.
  // InLoop true becomes 1 and dataIdDate gets midnight appended. The stamp then appears twice,
  // followed by 999 and 12.
  EXPECT_EQ(
      store::projInsert(e, 3, 4, stamp),
      "insert into proj (  ProjectID, ProjectName, CaseID, CaseName, InputNode, HLayer, H1node, "
      "H2node, H3Node, H4node, H5node, H6Node, H7node, H8node, H9Node, H10Node, OutputNode, "
      "LearnRatio, LearnLoop, InLoop, Wini, H1func, H2func, H3func, H4func, H5func, H6func, "
      "H7func, H8func, H9func, H10func, ofunc, errorcalc, Batchsize, Dataiddate, Groupidstep, "
      "Dataid1, Dataid2, Dataidini, Groupidini, Grpset, WeiRandom, ImageX, ImageY, ImageRGB, "
      "iniaddfunc, Updatedate, Regidate, UpdateOpe, RegiOpe ) values (  "
      "3,'It''s',4,'case',25,2,4,3,0,0,0,0,0,0,0,0,2,0.25,100,1,0.5,0,1,0,0,0,0,0,0,0,0,2,0,10,"
      "'2024/01/15 00:00:00',1,1,2000.5,2001,3,1,2,28,28,'RGB',1,'2024/05/06 07:08:09',"
      "'2024/05/06 07:08:09', 999,12)");
  // The update sets neither Regidate nor RegiOpe, which is how the first save's registration
  // survives later saves.
  EXPECT_EQ(
      store::projUpdate(e, 3, 4, stamp),
      "update proj set   ProjectName = 'It''s', CaseName = 'case', InputNode = 25, HLayer = 2, "
      "H1node = 4, H2node = 3, H3Node = 0, H4node = 0, H5node = 0, H6Node = 0, H7node = 0, "
      "H8node = 0, H9Node = 0, H10Node = 0, OutputNode = 2, LearnRatio = 0.25, LearnLoop = 100, "
      "InLoop = 1, Wini = 0.5, H1func = 0, H2func = 1, H3func = 0, H4func = 0, H5func = 0, "
      "H6func = 0, H7func = 0, H8func = 0, H9func = 0, H10func = 0, ofunc = 2, errorcalc = 0, "
      "Batchsize = 10, Dataiddate = '2024/01/15 00:00:00', GroupidStep = 1, Dataid1 = 1, "
      "Dataid2 = 2000.5, Dataidini = 2001, Groupidini = 3, Grpset = 1, WeiRandom = 2, "
      "ImageX = 28, ImageY = 28, ImageRGB = 'RGB', iniaddfunc = 1, "
      "Updatedate = '2024/05/06 07:08:09', UpdateOpe = 12 where   ProjectID = 3and CaseID = 4 ");
}

// Block r holds coefficients 10r+1 through 10r+10, so block 0 here covers indices 1..10.
TEST(CaseStatements, NormalizationRowsCarryTheirBlockOfTen) {
  TalvoEngine e;
  // A default engine has every XA at 1 and every XB at 0. Setting index 2 therefore shows up as
  // X2a 0.5 and X2b -3, with all other a's at 1.
  e.XA[2] = 0.5L;
  e.XB[2] = -3;
  e.XName[1] = "a'b";
  e.XExclude[3] = 1;
  // The arguments are the input side, project 3, case 4 and block 0. XName[1] becomes X1name
  // 'a''b' and XExclude[3] becomes X3exclude 1.
  EXPECT_EQ(store::normalizeInsert(e, Side::Input, 3, 4, 0),
            "insert into InNormalize (  projectid, CaseID, InRange, X1a , X2a , X3a , X4a , X5a , "
            "X6a , X7a , X8a , X9a , X10a , X1b , X2b , X3b , X4b , X5b , X6b , X7b , X8b , X9b , "
            "X10b , X1name , X1exclude , X2name , X2exclude , X3name , X3exclude , X4name , "
            "X4exclude , X5name , X5exclude , X6name , X6exclude , X7name , X7exclude , X8name , "
            "X8exclude , X9name , X9exclude , X10name , X10exclude ) values ( "
            "3,4,0,1,0.5,1,1,1,1,1,1,1,1,0,-3,0,0,0,0,0,0,0,0,'a''b',0,'',0,'',1,'',0,'',0,'',0,"
            "'',0,'',0,'',0,'',0 )");
  // In block 1, index 11 is Z1 and index 20 is Z10. So ZA[11] lands in Z1a, and ZB[20] and
  // ZName[20] land in Z10b and Z10name.
  e.ZA[11] = 2;
  e.ZB[20] = 1e-7L;
  e.ZName[20] = "last";
  // The small value is written as 1E-7. The where clause picks the row by OutRange, the block
  // number.
  EXPECT_EQ(store::normalizeUpdate(e, Side::Output, 3, 4, 1),
            "update OutNormalize set   Z1a = 2, Z2a = 1, Z3a = 1, Z4a = 1, Z5a = 1, Z6a = 1, "
            "Z7a = 1, Z8a = 1, Z9a = 1, Z10a =1, Z1b = 0, Z2b = 0, Z3b = 0, Z4b = 0, Z5b = 0, "
            "Z6b = 0, Z7b = 0, Z8b = 0, Z9b = 0, Z10b =1E-7, Z1name = '', Z1exclude = 0, "
            "Z2name = '', Z2exclude = 0, Z3name = '', Z3exclude = 0, Z4name = '', Z4exclude = 0, "
            "Z5name = '', Z5exclude = 0, Z6name = '', Z6exclude = 0, Z7name = '', Z7exclude = 0, "
            "Z8name = '', Z8exclude = 0, Z9name = '', Z9exclude = 0, Z10name = 'last', "
            "Z10exclude = 0 where projectid = 3 and CaseID = 4 and OutRange = 1");
}

// Runs the store functions against the backend the fixture connects to. Each instantiated backend
// gets its own run.
class CaseStoreTest : public StoreTest {
 protected:
  // Saves case_ and the engine's normalization as they are; the numbers come back as talvosave
  // leaves them.
  QString save(qint64& project, qint64& caseId, const QString& name = "proj", double loginid = 7) {
    // An empty error string means the save went through. A zero project or case number comes back
    // filled in with the one assigned.
    QString error;
    talvosave(procf_, named(case_, name, "case"), project, caseId, error, loginid);
    return error;
  }

  // Starts default-constructed; each test fills it before saving.
  CaseSettings case_;

  // Rows of every table that belongs to a project or case, for before/after comparisons.
  std::vector<long long> footprint(qint64 project) {
    // The table order is relied on: AFailingDeleteUndoesEverything compares only the first 11
    // entries, Proj through NNVRAN.
    const QString p = QString::number(project);
    std::vector<long long> out;
    for (const char* t :
         {"Proj", "InNormalize", "OutNormalize", "ProjGrp", "NNW", "NNC", "NNV", "NND", "NNWRAN",
          "NNCRAN", "NNVRAN", "NNDRAN", "NNI", "NNO", "NNR", "NNORGSET", "NNORGIN", "NNORGOUT"})
      out.push_back(count(QString(t) + " where projectid = " + p));
    return out;
  }

  // One row in every table a case or project owns, for project p and case c.
  void seedOwnedRows(int p, int c) {
    // "p,c" is spliced in as the first two values of each insert below.
    const QString pc = QString("%1,%2").arg(p).arg(c);
    run("insert into ProjGrp (ProjectID, CaseID, GroupID, Wini, LearnRatio) values (" + pc +
        ",1,0.5,0.1)");
    // The plain and the RAN tables share a layout, so one loop writes both. The values are
    // ProjectID, CaseID, InGroupID 0, HLayerID 1, NodeID 1, InRange 0 and W1 0.5.
    for (const char* t : {"NNW", "NNWRAN"})
      run(QString("insert into %1 (ProjectID, CaseID, InGroupID, HLayerID, NodeID, InRange, W1) "
                  "values (%2,0,1,1,0,0.5)")
              .arg(t, pc));
    for (const char* t : {"NNC", "NNCRAN"})
      run(QString("insert into %1 (ProjectID, CaseID, InGroupID, HLayerID, NodeID, C) values "
                  "(%2,0,1,1,0.5)")
              .arg(t, pc));
    for (const char* t : {"NNV", "NNVRAN"})
      run(QString("insert into %1 (ProjectID, CaseID, InGroupID, NodeID, InRange, V1) values "
                  "(%2,0,1,0,0.5)")
              .arg(t, pc));
    for (const char* t : {"NND", "NNDRAN"})
      run(QString("insert into %1 (ProjectID, CaseID, InGroupID, NodeID, D) values (%2,0,1,0.5)")
              .arg(t, pc));
  }

  // These tables have no CaseID column, so their rows belong to the project as a whole.
  void seedProjectRows(int p) {
    const QString ps = QString::number(p);
    for (const char* t : {"NNI", "NNO", "NNR"}) {
      // NNI holds input values in X columns; NNO and NNR hold output values in Z columns.
      const char* col = QString(t) == "NNI" ? "X1" : "Z1";
      run(QString("insert into %1 (ProjectID, GroupID, DataID, Range, %2) values (%3,0,1,0,2.5)")
              .arg(t, col, ps));
    }
    run("insert into NNORGSET (ProjectID, datafile) values (" + ps + ",'a.csv')");
    run("insert into NNORGIN (ProjectID, InRange, X1a) values (" + ps + ",0,'T1')");
    run("insert into NNORGOUT (ProjectID, OutRange, Z1a) values (" + ps + ",0,'T2')");
  }
};

TEST_P(CaseStoreTest, NumbersAreAssignedWhenZeroIsGiven) {
  fillCase(case_);
  struct Row {
    const char* name;
    qint64 project, caseId;
    qint64 wantProject, wantCase;
  };
  // In order: each row sees the rows saved before it.
  const Row rows[] = {
      {"empty database: project 1 case 1", 0, 0, 1, 1},
      {"new project: next number, case 1", 0, 0, 2, 1},
      {"new case of project 2", 2, 0, 2, 2},
      {"new case of project 1", 1, 0, 1, 2},
      {"given numbers are kept", 9, 4, 9, 4},
      {"new project after the highest", 0, 0, 10, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qint64 p = row.project, c = row.caseId;
    EXPECT_EQ(save(p, c), "");
    EXPECT_EQ(p, row.wantProject);
    EXPECT_EQ(c, row.wantCase);
    EXPECT_EQ(count(QString("Proj where projectid = %1 and caseid = %2").arg(p).arg(c)), 1);
  }
  // One Proj row per save, and no transaction is left open afterwards.
  EXPECT_EQ(count("Proj"), 6);
  EXPECT_EQ(tranCount(), 0);
}

TEST_P(CaseStoreTest, InsertKeepsOperator999AndUpdateKeepsTheFirstSave) {
  fillCase(case_);
  qint64 p = 0, c = 0;
  ASSERT_EQ(save(p, c, "first", 12), "");
  auto row = [&]() {
    return rows(
               "select ProjectName, RegiOpe, UpdateOpe, Regidate, Updatedate, InputNode, H2node, "
               "LearnRatio, Dataiddate from Proj where projectid = 1 and caseid = 1")
        .at(0);
  };
  std::vector<QVariant> inserted = row();
  EXPECT_EQ(inserted[0].toString(), "first");
  // On insert the given operator goes into RegiOpe and 999 into UpdateOpe.
  EXPECT_EQ(inserted[1].toInt(), 12);
  EXPECT_EQ(inserted[2].toInt(), 999);
  EXPECT_EQ(inserted[3].toDateTime(), inserted[4].toDateTime());
  // Both dates are stamped with the current time; a minute's slack absorbs test timing.
  EXPECT_LE(qAbs(inserted[3].toDateTime().secsTo(QDateTime::currentDateTime())), 60);
  EXPECT_EQ(inserted[8].toDateTime(), QDateTime(QDate(2024, 1, 15), QTime(0, 0)));

  // Back-date the first save so that the second one can be told apart.
  run("update Proj set Regidate = '2020/02/03 04:05:06', Updatedate = '2020/02/03 04:05:06'");
  case_.inputs = 30;
  case_.hiddenNodes[1] = 5;
  case_.learnRatio = 0.125;
  ASSERT_EQ(save(p, c, "second", 34), "");
  EXPECT_EQ(p, 1);
  EXPECT_EQ(c, 1);
  std::vector<QVariant> updated = row();
  EXPECT_EQ(updated[0].toString(), "second");
  // RegiOpe and Regidate keep the first save's values, while UpdateOpe and Updatedate take the
  // second's. The p and c checked above show the given numbers were kept.
  EXPECT_EQ(updated[1].toInt(), 12);
  EXPECT_EQ(updated[2].toInt(), 34);
  EXPECT_EQ(updated[3].toDateTime(), QDateTime(QDate(2020, 2, 3), QTime(4, 5, 6)));
  EXPECT_GT(updated[4].toDateTime(), updated[3].toDateTime());
  EXPECT_EQ(updated[5].toInt(), 30);
  EXPECT_EQ(updated[6].toInt(), 5);
  EXPECT_DOUBLE_EQ(updated[7].toDouble(), 0.125);
  EXPECT_EQ(count("Proj"), 1);
}

// The project name is the project's: a case saved without one (empty or blank) gets the name its
// project's other cases carry; a name given is stored as given, and a case alone in its project
// may be left without one.
TEST_P(CaseStoreTest, ACaseSavedWithoutAProjectNameKeepsTheProjects) {
  fillCase(case_);
  struct Row {
    const char* name;
    qint64 project, caseId;
    QString given, stored;
  };
  // In order: each row sees the rows saved before it.
  const Row rows[] = {
      {"first case of a project", 3, 2, "需要", "需要"},
      {"new case without a name", 3, 0, "", "需要"},
      {"blank name", 3, 5, "  ", "需要"},
      {"update of a case without a name", 3, 2, "", "需要"},
      {"a name given is stored", 3, 6, "別名", "別名"},
      {"a new project has no name to take", 0, 0, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qint64 p = row.project, c = row.caseId;
    ASSERT_EQ(save(p, c, row.given), "");
    EXPECT_EQ(scalar(QString("select ProjectName from Proj where projectid = %1 and caseid = %2")
                         .arg(p)
                         .arg(c))
                  .toString(),
              row.stored);
  }
}

TEST_P(CaseStoreTest, FreeTextKeepsQuotesAndLineBreaksBecomeLf) {
  fillCase(case_);
  case_.imageRGB = "R'G";
  // Index 25 is slot 5 of block 2, which is read back below as X5name at InRange 2.
  engine().XName[25] = "it's";
  qint64 p = 0, c = 0;
  // The quotes come back single, proving they were escaped, and CR LF is stored as LF.
  ASSERT_EQ(save(p, c, "O'Brien's\r\nplant"), "");
  EXPECT_EQ(scalar("select ProjectName from Proj").toString(), "O'Brien's\nplant");
  EXPECT_EQ(scalar("select ImageRGB from Proj").toString(), "R'G");
  EXPECT_EQ(scalar("select X5name from InNormalize where InRange = 2").toString(), "it's");
}

TEST_P(CaseStoreTest, NormalizationRowsReachTheLargerOfNodesAndRangeMax) {
  fillCase(case_);
  // Row counts follow the larger of the blocks the nodes need and the RangeMax. 25 inputs need
  // blocks 0..2 and InRangeMax 4 reaches block 4, giving 5 rows. 2 outputs and OutRangeMax 0 give
  // a single row.
  engine().InRangeMax = 4;
  engine().OutRangeMax = 0;
  for (int n = 1; n <= 50; ++n) {
    engine().XA[n] = n / 8.0L;
    engine().XB[n] = -n;
    engine().XName[n] = QString("in%1").arg(n);
    engine().XExclude[n] = n % 2;
  }
  engine().ZA[2] = 4;
  qint64 p = 0, c = 0;
  ASSERT_EQ(save(p, c), "");
  EXPECT_EQ(count("InNormalize"), 5);
  EXPECT_EQ(count("OutNormalize"), 1);
  // Input 25 is X5 of block 2; inputs 31..50 fill blocks 3 and 4.
  for (int n : {25, 31, 40, 41, 50}) {
    SCOPED_TRACE(n);
    // Inverts the block layout: n 25 gives r 2, j 5; n 41 gives r 4, j 1; n 50 gives r 4, j 10.
    const int r = (n - 1) / 10, j = (n - 1) % 10 + 1;
    const auto v = rows(QString("select X%1a, X%1b, X%1name, X%1exclude from InNormalize where "
                                "InRange = %2")
                            .arg(j)
                            .arg(r))
                       .at(0);
    EXPECT_DOUBLE_EQ(v[0].toDouble(), n / 8.0);
    EXPECT_DOUBLE_EQ(v[1].toDouble(), -n);
    EXPECT_EQ(v[2].toString(), QString("in%1").arg(n));
    EXPECT_EQ(v[3].toInt(), n % 2);
  }
  EXPECT_DOUBLE_EQ(scalar("select Z2a from OutNormalize where OutRange = 0").toDouble(), 4.0);

  // A second save updates the rows in place.
  engine().XA[41] = 0.75L;
  // Updated rather than re-inserted: the count stays 5, and XA[41], slot 1 of block 4, carries the
  // new value.
  ASSERT_EQ(save(p, c), "");
  EXPECT_EQ(count("InNormalize"), 5);
  EXPECT_DOUBLE_EQ(scalar("select X1a from InNormalize where InRange = 4").toDouble(), 0.75);
}

TEST_P(CaseStoreTest, AFailedSaveLeavesNothingAndTheNumbersUnchanged) {
  struct Row {
    const char* name;
    void (*breakIt)(CaseSettings&, TalvoEngine&);
    const char* error;
    // Only the rows whose check reaches a database statement expect a logged provider message; the
    // count checks return before any statement.
    bool providerError;  // a statement failed, so the provider's text is in the log
  };
  // The first three rows fail the node-count checks; with both counts bad the output message is
  // reported. The last three pass those checks but carry a value the database column refuses: a
  // 91-character name, or a coefficient too large.
  const Row rows[] = {
      {"no inputs", [](CaseSettings& c, TalvoEngine&) { c.inputs = 0; },
       "入力数が設定されていません。", false},
      {"no outputs", [](CaseSettings& c, TalvoEngine&) { c.outputs = 0; },
       "出力数が設定されていません。", false},
      {"neither: the output message wins",
       [](CaseSettings& c, TalvoEngine&) {
         c.inputs = 0;
         c.outputs = -1;
       },
       "出力数が設定されていません。", false},
      {"Proj refuses the name",
       [](CaseSettings& c, TalvoEngine&) { c.projectName = QString(91, u'x'); },
       "プロジェクトデータ更新時にエラー発生。", true},
      {"input coefficient too large", [](CaseSettings&, TalvoEngine& e) { e.XA[23] = 1e6L; },
       "RNN正規化係数X更新時にエラー発生", true},
      {"output coefficient too large", [](CaseSettings&, TalvoEngine& e) { e.ZB[2] = 1e20L; },
       "RNN正規化係数Z更新時にエラー発生", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Reset per row so the previous row's bad coefficient cannot make this one fail.
    engine() = TalvoEngine();
    CaseSettings broken;
    fillCase(broken);
    broken = named(broken, "proj", "case");
    row.breakIt(broken, engine());
    const qsizetype logBefore = logLines().size();
    qint64 p = 0, c = 0;
    QString error;
    talvosave(procf_, broken, p, c, error, 7);
    EXPECT_EQ(error, QString::fromUtf8(row.error));
    // A failed save leaves the numbers at 0 and no rows in any of the three tables, and it leaves
    // no open transaction.
    EXPECT_EQ(p, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(count("Proj"), 0);
    EXPECT_EQ(count("InNormalize"), 0);
    EXPECT_EQ(count("OutNormalize"), 0);
    EXPECT_EQ(tranCount(), 0);
    EXPECT_EQ(logLines().size() - logBefore, row.providerError ? 1 : 0);
  }
}

TEST_P(CaseStoreTest, ReadLoadsTheSetUpAndTheNormalizationRows) {
  fillCase(case_);
  engine().XA[25] = 0.125L;
  engine().XB[25] = 2.5L;
  engine().XName[25] = "x25";
  engine().XExclude[25] = 1;
  engine().ZA[2] = 3;
  engine().ZName[2] = "z2";
  qint64 p = 0, c = 0;
  ASSERT_EQ(save(p, c), "");
  // Writes past what the save wrote. H3Node beyond HLayer 2 is still read into Nodes[3], and the
  // negative function codes read as 0. InputNo and OutputNo are taken from the row.
  run("update Proj set H3Node = 7, H3func = -2, ofunc = -1, InputNo = 26, OutputNo = 2");

  engine() = TalvoEngine();
  // These are leftovers from an earlier case. The read first resets the coefficients, so XA[600]
  // goes back to 1 and ZName[7] to empty.
  engine().XA[600] = 9;  // anything left from an earlier case goes
  engine().ZName[7] = "old";
  ASSERT_TRUE(talvoread(procf_, 1, 1));
  const TalvoEngine& e = engine();
  EXPECT_EQ(e.Nodes[0], 25);
  EXPECT_EQ(e.HLayer, 2);
  EXPECT_EQ(e.Nodes[1], 4);
  EXPECT_EQ(e.Nodes[2], 3);
  EXPECT_EQ(e.Nodes[3], 7);
  EXPECT_EQ(e.Act[2], 1);
  EXPECT_EQ(e.Act[3], 0);
  EXPECT_EQ(e.ofunc, 0);
  EXPECT_EQ(e.OutputNode, 2);
  EXPECT_EQ(e.LearnRatio, 0.25L);
  EXPECT_EQ(e.Wini, 0.5L);
  EXPECT_EQ(e.LearnLoop, 100);
  EXPECT_EQ(e.Batchsize, 10);
  EXPECT_TRUE(e.InLoop);
  EXPECT_EQ(e.Groupidstep, 1);
  EXPECT_EQ(e.InputNo, 26);
  EXPECT_EQ(e.OutputNo, 2);
  // The rest of the case's settings a pass needs come with it.
  EXPECT_EQ(e.Grpset, 1);
  EXPECT_EQ(e.XA[25], 0.125L);
  EXPECT_EQ(e.XB[25], 2.5L);
  EXPECT_EQ(e.XName[25], "x25");
  EXPECT_EQ(e.XExclude[25], 1);
  // XA[24] was never set, so the save wrote the default 1 and that is read back.
  EXPECT_EQ(e.XA[24], 1);
  EXPECT_EQ(e.XA[600], 1);
  EXPECT_EQ(e.ZA[2], 3);
  EXPECT_EQ(e.ZName[2], "z2");
  EXPECT_EQ(e.ZName[7], "");
}

// Every member away from its default is written and reads back equal, by the insert of a new
// case and by the update of a stored one (which also takes the run settings back to defaults).
TEST_P(CaseStoreTest, EverySettingReadsBackAsSaved) {
  CaseSettings c;
  fillCase(c);
  c = named(c, "O'Brien", "it's");
  // All ten hidden layers are set, so every H node and H func column is exercised.
  c.hiddenLayers = 10;
  c.hiddenNodes = {4, 3, 5, 6, 7, 8, 9, 10, 11, 12};
  c.hiddenAct = {1, 2, 0, 1, 2, 0, 1, 2, 0, 1};
  c.wini = 0.3;
  c.errorCalc = 1;
  c.groupStep = 2;
  c.imageRGB = "R'G";
  c.holdOut = 7;
  c.members = 3;
  qint64 p = 0, caseId = 0;
  // InputNo and OutputNo are written by SQL rather than by the save, so the expected copy is
  // adjusted to match before the comparison.
  auto saveAndRead = [&](CaseSettings& expected) {
    QString error;
    talvosave(procf_, expected, p, caseId, error, 7);
    ASSERT_EQ(error, "");
    run("update Proj set InputNo = 26, OutputNo = 3");
    expected.inputNo = 26;
    expected.outputNo = 3;
    const std::optional<CaseSettings> read = readCase(procf_, p, caseId);
    ASSERT_TRUE(read.has_value());
    // The save's own stamp is no setting.
    expected.updateDate = read->updateDate;
    expected.updateOperator = read->updateOperator;
    expected.updateOpe = read->updateOpe;
    expected.regiOpe = read->regiOpe;
    EXPECT_TRUE(*read == expected);
    // A case number that was never saved reads as nullopt.
    EXPECT_EQ(readCase(procf_, p, caseId + 1), std::nullopt);
  };
  saveAndRead(c);
  // The second pass is an update that puts holdOut and members back to 0 and 1.
  c.learnRatio = 0.0625;
  c.holdOut = 0;
  c.members = 1;
  saveAndRead(c);
}

TEST_P(CaseStoreTest, LoadCaseFillsTheEngineAsTheWindowDoes) {
  fillCase(case_);
  engine().XA[3] = 0.5L;
  qint64 p = 0, c = 0;
  ASSERT_EQ(save(p, c), "");
  // With the stored data IDs zeroed, loadCase derives them from the learning rows. NNI DataIDs 5
  // and 9 give dataid1 5 and dataid2 9, and dataidini becomes 9. The highest Range gives
  // InRangeMax 2, and NNO's Range 1 gives OutRangeMax 1.
  run("update Proj set Dataid1 = 0, Dataid2 = 0, Dataidini = 0");
  for (int d : {5, 9})
    run(QString("insert into NNI (ProjectID, GroupID, DataID, Range, X1) values (1,0,%1,%2,1)")
            .arg(d)
            .arg(d == 9 ? 2 : 0));
  run("insert into NNO (ProjectID, GroupID, DataID, Range, Z1) values (1,0,5,1,1)");

  engine() = TalvoEngine();
  const std::optional<CaseSettings> loaded = loadCase(procf_, 1, 1);
  ASSERT_TRUE(loaded.has_value());
  const TalvoEngine& e = engine();
  EXPECT_EQ(e.Grpset, 1);
  EXPECT_EQ(e.WeiRandom, 2);
  EXPECT_EQ(loaded->imageRGB, "RGB");
  // GroupID takes the case's groupidini, which fillCase set to 3.
  EXPECT_EQ(e.GroupID, 3);
  EXPECT_EQ(e.XA[3], 0.5L);
  // Data IDs not stored with the case come from the learning data.
  EXPECT_EQ(loaded->dataid1, 5);
  EXPECT_EQ(loaded->dataid2, 9);
  EXPECT_EQ(loaded->dataidini, 9);
  EXPECT_EQ(e.InRangeMax, 2);
  EXPECT_EQ(e.OutRangeMax, 1);
  // There is no project 2, so nothing is loaded.
  EXPECT_FALSE(loadCase(procf_, 2, 1).has_value());
}

TEST_P(CaseStoreTest, ReadOfStoredOddities) {
  struct Row {
    const char* name;
    const char* update;
    bool inLoop;
    int inputs;
  };
  // Only a stored 1 makes InLoop true, and NULL columns read as 0.
  const Row rows[] = {
      {"InLoop 1 is true", "update Proj set InLoop = 1", true, 25},
      {"InLoop 2 is not", "update Proj set InLoop = 2", false, 25},
      {"empty columns read as 0", "update Proj set InLoop = null, InputNode = null", false, 0},
  };
  fillCase(case_);
  qint64 p = 0, c = 0;
  ASSERT_EQ(save(p, c), "");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run(row.update);
    engine() = TalvoEngine();
    ASSERT_TRUE(talvoread(procf_, 1, 1));
    EXPECT_EQ(engine().InLoop, row.inLoop);
    EXPECT_EQ(engine().Nodes[0], row.inputs);
  }
}

TEST_P(CaseStoreTest, BlocksOutsideTheArraysAreSkipped) {
  fillCase(case_);
  qint64 p = 0, c = 0;
  ASSERT_EQ(save(p, c), "");
  // Block 99 carries 7 and the other blocks carry 8. Block 99 maps to indices 991..1000, so X1a
  // lands in XA[991] and X10a in XA[1000]. Blocks -1, 100 and 12345 would fall outside the arrays
  // and are not loaded.
  for (int r : {-1, 99, 100, 12345})
    run(QString("insert into InNormalize (projectid, CaseID, InRange, X1a, X10a, X10name) values "
                "(1,1,%1,%2,%2,'r%1')")
            .arg(r)
            .arg(r == 99 ? 7 : 8));
  engine() = TalvoEngine();
  ASSERT_TRUE(talvoread(procf_, 1, 1));
  EXPECT_EQ(engine().XA[991], 7);
  EXPECT_EQ(engine().XA[1000], 7);
  EXPECT_EQ(engine().XName[1000], "r99");
  EXPECT_EQ(engine().XA[1], 1);  // block -1 did not land on block 0
}

TEST_P(CaseStoreTest, ReadOfAMissingCaseResetsTheCoefficients) {
  engine().XA[3] = 5;
  engine().XName[3] = "old";
  engine().ZExclude[1] = 1;
  engine().Nodes[0] = 12;
  // A case with no Proj row still reads successfully. The coefficients return to their defaults,
  // but Nodes keeps its earlier value.
  ASSERT_TRUE(talvoread(procf_, 4, 4));
  EXPECT_EQ(engine().XA[3], 1);
  EXPECT_EQ(engine().XName[3], "");
  EXPECT_EQ(engine().ZExclude[1], 0);
  EXPECT_EQ(engine().Nodes[0], 12);  // the set-up stays when there is no row
}

TEST_P(CaseStoreTest, DeletingOneOfTwoCasesKeepsTheProjectData) {
  fillCase(case_);
  qint64 p = 0, c = 0;
  ASSERT_EQ(save(p, c), "");
  // Zero again asks for the next case number of project 1, which is 2.
  c = 0;
  ASSERT_EQ(save(p, c), "");
  ASSERT_EQ(c, 2);
  // Both numbers zero make a new project, 2, to check that deletion leaves another project alone.
  qint64 other = 0, otherCase = 0;
  ASSERT_EQ(save(other, otherCase), "");
  for (int k : {1, 2}) seedOwnedRows(1, k);
  seedOwnedRows(2, 1);
  seedProjectRows(1);
  seedProjectRows(2);
  const std::vector<long long> otherBefore = footprint(2);

  ASSERT_TRUE(talvodel(procf_, 1, 1));
  EXPECT_EQ(tranCount(), 0);
  for (const char* t : {"Proj", "InNormalize", "OutNormalize", "ProjGrp", "NNW", "NNC", "NNV",
                        "NND", "NNWRAN", "NNCRAN", "NNVRAN", "NNDRAN"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(count(QString(t) + " where projectid = 1 and caseid = 1"), 0);
    // 25 inputs give case 2 three InNormalize rows, blocks 0..2; every other table has one seeded
    // or saved row.
    EXPECT_EQ(count(QString(t) + " where projectid = 1 and caseid = 2"),
              1 + (QString(t) == "InNormalize" ? 2 : 0));
  }
  // The project-level tables keep their rows because case 2 still exists. Deleting the last case
  // then removes everything for project 1 and nothing of project 2.
  EXPECT_EQ(footprint(1),
            (std::vector<long long>{1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));

  ASSERT_TRUE(talvodel(procf_, 1, 2));
  EXPECT_EQ(footprint(1), std::vector<long long>(18, 0));
  EXPECT_EQ(footprint(2), otherBefore);
  // Deleting a case that is no longer there returns false.
  EXPECT_FALSE(talvodel(procf_, 1, 2));  // gone
}

TEST_P(CaseStoreTest, AFailingDeleteUndoesEverything) {
  fillCase(case_);
  qint64 p = 0, c = 0;
  ASSERT_EQ(save(p, c), "");
  seedOwnedRows(1, 1);
  seedProjectRows(1);
  const std::vector<long long> before = footprint(1);
  // With this table gone, a statement in the delete fails partway through.
  run("drop table NNDRAN");
  const qsizetype logBefore = logLines().size();
  EXPECT_FALSE(talvodel(procf_, 1, 1));
  EXPECT_EQ(tranCount(), 0);
  std::vector<long long> after;
  for (const char* t : {"Proj", "InNormalize", "OutNormalize", "ProjGrp", "NNW", "NNC", "NNV",
                        "NND", "NNWRAN", "NNCRAN", "NNVRAN"})
    after.push_back(count(QString(t) + " where projectid = 1"));
  // NNDRAN no longer exists to count, so only the tables before it in footprint are compared. They
  // must match what was there before, showing everything was rolled back.
  EXPECT_EQ(after, std::vector<long long>(before.begin(), before.begin() + 11));
  // The failure is logged once, and that line names the delete.
  ASSERT_EQ(logLines().size() - logBefore, 1);
  EXPECT_TRUE(logLines().last().contains(" TalvoDel NND:"));
}

// A project that never used the data interface has no interface tables.
class CaseStoreWithoutInterfaceTest : public CaseStoreTest {
 protected:
  // Returning false makes the fixture build the database without the tables it treats as the
  // data-interface tables.
  bool withInterfaceTables() const override { return false; }
};

TEST_P(CaseStoreWithoutInterfaceTest, TheLastCaseCanStillBeDeleted) {
  fillCase(case_);
  qint64 p = 0, c = 0;
  ASSERT_EQ(save(p, c), "");
  run("insert into NNI (ProjectID, GroupID, DataID, Range, X1) values (1,0,1,0,2.5)");
  // The last case is removed together with the project's NNI rows, even with those tables missing,
  // and nothing is logged.
  EXPECT_TRUE(talvodel(procf_, 1, 1));
  EXPECT_EQ(count("Proj"), 0);
  EXPECT_EQ(count("NNI"), 0);
  EXPECT_TRUE(logLines().isEmpty());
}

// Every CaseStoreTest case runs once for each backend this macro instantiates.
TALVO_INSTANTIATE_BACKENDS(CaseStoreTest);
TALVO_INSTANTIATE_BACKENDS(CaseStoreWithoutInterfaceTest);

}  // namespace
}  // namespace talvo::test
