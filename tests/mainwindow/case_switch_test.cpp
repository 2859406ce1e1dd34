// The main window moving between cases on a real database: a key without a stored case shows a
// new case's defaults and nothing of the case shown before, a new case's edits are asked about
// before they are lost, the project name is the project's, and logout and delete leave nothing
// of what was shown.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "store/case_record.h"
#include "tests/support/app_fixture.h"
#include "ui/controls/caption_button.h"
#include "ui/controls/talvo_chart.h"

namespace talvo::test {
namespace {

class CaseSwitchTest : public AppTest {
 protected:
  void openCase(int project, int caseId) {
    main().nvproject->setValue(project);
    main().nvcase->setValue(caseId);
    main().readproj();
  }
  // A number typed into the project or case field and left, as the user does it.
  void typeProject(int project) {
    main().nvproject->setValue(project);
    main().nvprojectExit();
  }
  void typeCase(int caseId) {
    main().nvcase->setValue(caseId);
    main().nvcaseExit();
  }
  void insertCase(int project, int caseId, const QString& projectName) {
    run(QString("insert into Proj (ProjectID,ProjectName,CaseID,CaseName,InputNode,HLayer,H1node,"
                "OutputNode,LearnRatio,LearnLoop,Wini,Updatedate,Regidate,UpdateOpe,RegiOpe) "
                "values (%1,'%2',%3,'c%3',2,1,2,1,0.001,1000,0.5,'2024/05/06 07:08:09',"
                "'2024/05/06 07:08:09',1,1)")
            .arg(project)
            .arg(projectName)
            .arg(caseId));
  }
  void insertLearningRows(int project, int group, int first, int last) {
    for (int d = first; d <= last; ++d)
      run(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (%1,%2,%3,0,1)")
              .arg(project)
              .arg(group)
              .arg(d));
  }
  QString text(const QString& sql) {
    db::Query q(procf_.zrkdb);
    q.setSql(sql);
    q.open();
    return q.eof() ? QStringLiteral("<no row>") : q.value(0).toString();
  }
  void drawSomething() {
    TTalvoAI1F& w = main();
    w.Chart1->addLineSeries("X1");
    w.Chart1->addPoint(0, 1, 1);
    w.Chart1->setTitleLines({"予測と実測 "});
    w.lbforecast->setText("RMS=0.1364");
    w.setStatusText(2, "RMS  Z1=0.1364");
  }
  static QString question(int project, int caseId) {
    return QString("プロジェクトID=%1 ケースID=%2の設定が変更されています。保存しますか")
        .arg(project)
        .arg(caseId);
  }
};

// Every value of a case as named text, to compare a stored case with what is expected whole.
QStringList described(const CaseSettings& c) {
  QStringList t;
  auto add = [&t](const char* name, const QVariant& v) { t << QString(name) + "=" + v.toString(); };
  add("projectName", c.projectName);
  add("caseName", c.caseName);
  add("inputNode", c.inputs);
  add("hiddenLayers", c.hiddenLayers);
  for (size_t i = 0; i < 3; ++i) {
    add("hiddenNodes", c.hiddenNodes[i]);
    add("hiddenAct", c.hiddenAct[i]);
  }
  add("outputNode", c.outputs);
  add("outputAct", c.outputAct);
  add("learnRatio", c.learnRatio);
  add("learnLoop", c.loops);
  add("wini", c.wini);
  add("batchSize", c.batch);
  add("inLoop", c.inLoop);
  add("errorCalc", c.errorCalc);
  add("dataIdDate", c.dataIdDate);
  add("groupIdStep", c.groupStep);
  add("dataid1", c.dataid1);
  add("dataid2", c.dataid2);
  add("dataidini", c.dataidini);
  add("groupidini", c.groupidini);
  add("grpSet", c.projGrp);
  add("weiRandom", c.weiRandom);
  add("iniAddFunc", c.iniAdd);
  add("imageX", static_cast<double>(c.imageX));
  add("imageY", static_cast<double>(c.imageY));
  add("imageRGB", c.imageRGB);
  return t;
}

// What the user sees (and the engine holds) of a case, each with a new case's default.
struct Shown {
  const char* name;
  std::function<QString()> value;
  QString byDefault;
};

// Project 5 case 1 is saved through the window with a value other than the default in every
// field, item names, coefficients beyond the window's fields and a fourth hidden layer, with
// results drawn and a CSV file chosen. Typing project 8 shows the defaults everywhere, and
// saving stores them, not project 5's values.
TEST_P(CaseSwitchTest, ANewKeyShowsTheDefaultsAndSavesThem) {
  insertLearningRows(5, 7, 3, 30);
  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (5,7,3,2,1)");
  loginThroughWindow(1, "507193");
  TTalvoAI1F& w = main();
  TalvoEngine& e = procf_.engine;
  TTalvoAIGinF& viewer = windows().ginF;
  TNormalizeF& normalize = windows().normalizeF;
  const QString today = QDate::currentDate().toString(Qt::ISODate);

  openCase(5, 1);
  w.EdProject->setText("需要5");
  w.Edcase->setText("基本");
  w.nvnmax->setValue(3);
  w.nvHlayer->setValue(4);
  for (size_t i = 0; i < 3; ++i) {
    w.nvL[i]->setValue(5 - static_cast<double>(i));
    w.cbactfunc[i]->setCurrentIndex(1);
  }
  w.nvZnode->setValue(2);
  w.cbactfunco->setCurrentIndex(2);
  w.nveata->setValue(0.01);
  w.nvclp->setValue(300);
  w.nveini->setValue(0.25);
  w.cbInLoop->setChecked(true);
  w.Nvbatch->setValue(35);
  w.cberrorcalc->setCurrentIndex(1);
  w.Dtstart->setDate(QDate(2020, 1, 1));
  w.NvGstep->setValue(2);
  w.NvDataid1->setValue(4);
  w.NvDataid2->setValue(29);
  w.nvdataidpre->setValue(20);
  w.nVhour->setValue(7);
  w.cbProjGrp->setCurrentIndex(1);
  w.cbrandom1->setCurrentIndex(1);
  w.cbiniaddfunc->setCurrentIndex(2);
  viewer.setImageFields(9, 11, "RGB");
  for (size_t k = 0; k < 5; ++k) {
    w.nvxn[k]->setValue(0.5);
    w.nvxb[k]->setValue(0.125);
    w.nvzn[k]->setValue(0.002);
    w.nvzb[k]->setValue(0.25);
  }
  // What the normalization and layer dialogs edit in the engine.
  e.XName[1] = "気温";
  e.ZName[1] = "電力";
  e.XA[7] = 0.3L;
  e.XExclude[2] = 1;
  e.Nodes[4] = 6;
  e.Act[4] = 1;
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  ASSERT_EQ(askedTexts(), QStringList{"プロジェクトID=5 ケースID=1を保存しました。"});
  w.EdCSVfolder->setText("/data/demand5.csv");
  drawSomething();
  w.showViewer();

  auto number = [](const NumEdit* f) { return [f] { return QString::number(f->value()); }; };
  auto choice = [](const QComboBox* b) { return [b] { return b->currentText(); }; };
  auto label = [](const QLabel* l) { return [l] { return l->text(); }; };
  auto engine = [&e](auto get) { return [&e, get] { return QString::number(get(e)); }; };
  auto itemName = [&normalize](int type) {
    return [&normalize, type] {
      normalize.cmbtype->setCurrentIndex(type);
      normalize.nvrange->setValue(1);
      normalize.readvalue();
      return normalize.edname[0]->text();
    };
  };
  const Shown rows[] = {
      {"EdProject", [&w] { return w.EdProject->text(); }, ""},
      {"Edcase", [&w] { return w.Edcase->text(); }, ""},
      {"lbupddate", label(w.lbupddate), ""},
      {"nvnmax", number(w.nvnmax), "2"},
      {"nvHlayer", number(w.nvHlayer), "1"},
      {"nvL1", number(w.nvL[0]), "2"},
      {"nvL2", number(w.nvL[1]), "0"},
      {"nvL3", number(w.nvL[2]), "0"},
      {"cbactfunc1", choice(w.cbactfunc[0]), "Sigmoid"},
      {"cbactfunc3", choice(w.cbactfunc[2]), "Sigmoid"},
      {"nvZnode", number(w.nvZnode), "1"},
      {"cbactfunco", choice(w.cbactfunco), "Sigmoid"},
      {"nveata", number(w.nveata), "0.001"},
      {"nvclp", number(w.nvclp), "1000"},
      {"nveini", number(w.nveini), "0.5"},
      {"nveini enabled", [&w] { return QString::number(w.nveini->isEnabledTo(w.Panel3)); }, "1"},
      {"cbInLoop", [&w] { return QString::number(w.cbInLoop->isChecked()); }, "0"},
      {"Nvbatch", number(w.Nvbatch), "512"},
      {"cberrorcalc", choice(w.cberrorcalc), "RMS"},
      {"Dtstart", [&w] { return w.Dtstart->date().toString(Qt::ISODate); }, today},
      // Without learning data the start date is data ID 1's; the forecast field's data ID 0 is
      // the day before.
      {"Dt1", [&w] { return w.Dt1->date().toString(Qt::ISODate); },
       QDate::currentDate().addDays(-1).toString(Qt::ISODate)},
      {"NvGstep", number(w.NvGstep), "1"},
      {"NvDataid1", number(w.NvDataid1), "0"},
      {"NvDataid2", number(w.NvDataid2), "0"},
      {"nvdataidpre", number(w.nvdataidpre), "0"},
      {"nVhour", number(w.nVhour), "14"},
      {"cbProjGrp", choice(w.cbProjGrp), "プロジェクト毎"},
      {"cbrandom1", choice(w.cbrandom1), "固定初期値"},
      {"cbiniaddfunc", choice(w.cbiniaddfunc), "付加処理なし"},
      {"nvx1n", number(w.nvxn[0]), "1"},
      {"nvx5b", number(w.nvxb[4]), "0"},
      {"nvz1n", number(w.nvzn[0]), "1"},
      {"nvz5b", number(w.nvzb[4]), "0"},
      {"lbDataid1", label(w.lbDataid1), "000000"},
      {"lbdataid2", label(w.lbdataid2), "000000"},
      {"lbdataidstart", label(w.lbdataidstart), "Dataid(1)="},
      {"EdCSVfolder", [&w] { return w.EdCSVfolder->text(); }, ""},
      {"lbforecast", label(w.lbforecast), ""},
      {"chart series", [&w] { return QString::number(w.Chart1->seriesCount()); }, "0"},
      {"viewer image X",
       [&viewer] { return QString::number(static_cast<double>(viewer.imageX())); }, "5"},
      {"viewer image Y",
       [&viewer] { return QString::number(static_cast<double>(viewer.imageY())); }, "7"},
      {"viewer colours", [&viewer] { return viewer.imageRGB(); }, ""},
      {"viewer points",
       [&viewer] {
         int n = 0;
         for (int i = 0; i < viewer.Chart1->seriesCount(); ++i) n += viewer.Chart1->pointCount(i);
         return QString::number(n);
       },
       "0"},
      {"input item name", itemName(0), ""},
      {"output item name", itemName(1), ""},
      {"engine XA[7]", engine([](const TalvoEngine& s) { return static_cast<double>(s.XA[7]); }),
       "1"},
      {"engine XExclude[2]", engine([](const TalvoEngine& s) { return s.XExclude[2]; }), "0"},
      {"engine Nodes[4]", engine([](const TalvoEngine& s) { return s.Nodes[4]; }), "0"},
      {"engine Act[4]", engine([](const TalvoEngine& s) { return s.Act[4]; }), "0"},
      {"engine HLayer", engine([](const TalvoEngine& s) { return s.HLayer; }), "1"},
      {"engine Batchsize", engine([](const TalvoEngine& s) { return s.Batchsize; }), "512"},
      {"engine InRangeMax", engine([](const TalvoEngine& s) { return s.InRangeMax; }), "0"},
      {"engine Grpset", engine([](const TalvoEngine& s) { return s.Grpset; }), "0"},
      {"engine WeiRandom", engine([](const TalvoEngine& s) { return s.WeiRandom; }), "0"},
      {"engine iniaddfunc", engine([](const TalvoEngine& s) { return s.iniaddfunc; }), "0"},
  };
  // Every row shows project 5's own value first, or it would prove nothing.
  for (const Shown& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(row.value(), row.byDefault);
  }

  dialogs_.asked.clear();
  typeProject(8);
  EXPECT_TRUE(dialogs_.asked.isEmpty());  // project 5 was not edited
  for (const Shown& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.value(), row.byDefault);
  }
  EXPECT_FALSE(w.caseEdited());

  QTest::mouseClick(w.btsave, Qt::LeftButton);
  ASSERT_EQ(askedTexts(), QStringList{"プロジェクトID=8 ケースID=1を保存しました。"});
  std::optional<CaseSettings> saved = readCase(procf_, 8, 1);
  ASSERT_TRUE(saved);
  saved->updateDate = {};
  saved->updateOperator.clear();
  CaseSettings expected;
  expected.dataIdDate = QDate::currentDate();
  EXPECT_EQ(described(*saved), described(expected));
  EXPECT_EQ(text("select H4node from Proj where ProjectID = 8"), "0");
  EXPECT_EQ(text("select X1name from InNormalize where ProjectID = 8 and InRange = 0"), "");
  EXPECT_EQ(text("select X2exclude from InNormalize where ProjectID = 8 and InRange = 0"), "0");
  EXPECT_EQ(text("select X7a from InNormalize where ProjectID = 8 and InRange = 0").toDouble(), 1);
  EXPECT_EQ(text("select Z1name from OutNormalize where ProjectID = 8 and OutRange = 0"), "");
  // The defaults reached only blocks the new case needs: project 5's data has no part in it.
  EXPECT_EQ(text("select count(*) from InNormalize where ProjectID = 8").toInt(), 1);
  // Project 5 is as it was saved.
  EXPECT_EQ(text("select Batchsize from Proj where ProjectID = 5").toDouble(), 35);
  EXPECT_EQ(text("select X1name from InNormalize where ProjectID = 5 and InRange = 0"), "気温");
}

// A new case's fields that differ from the defaults it was shown with are asked about whichever
// way the user leaves it; Yes stores them under the new case's key. An unedited new case goes
// without a question.
TEST_P(CaseSwitchTest, LeavingAnEditedNewCaseAsksToSave) {
  struct Way {
    const char* name;
    std::function<void(TTalvoAI1F&, int project)> leave;
  };
  const Way ways[] = {
      {"another project number", [this](TTalvoAI1F&, int p) { typeProject(p + 1); }},
      {"another case number", [this](TTalvoAI1F&, int) { typeCase(2); }},
      {"a case from the list",
       [](TTalvoAI1F& w, int) {
         whenModal([](QWidget* dialog) {
           auto* list = qobject_cast<TListF*>(dialog);
           ASSERT_TRUE(list);
           list->DbglistCellClick(0, 0);  // project 4, first by number
         });
         QTest::mouseClick(w.btcase, Qt::LeftButton);
       }},
      {"logging out", [](TTalvoAI1F& w, int) { QTest::mouseClick(w.btLogin, Qt::LeftButton); }},
      {"closing the window", [](TTalvoAI1F& w, int) { w.close(); }},
  };
  insertCase(4, 1, "p4");
  TTalvoAI1F& w = main();
  w.show();
  int project = 9;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    for (const bool edited : {false, true}) {
      SCOPED_TRACE(edited ? "edited" : "unedited");
      if (!w.isVisible()) w.show();
      if (loginState().loginid == 0) loginThroughWindow(1, "507193");
      openCase(project, 1);
      if (edited) {
        w.EdProject->setText("新規" + QString::number(project));
        w.Edcase->setText("案1");
        w.nvL[0]->setValue(6);
        w.nveata->setValue(0.02);
        w.nvclp->setValue(700);
      }
      dialogs_.asked.clear();
      dialogs_.answers = {MessageAnswer::Yes};
      way.leave(w, project);
      if (!edited) {
        EXPECT_TRUE(dialogs_.asked.isEmpty());
        continue;
      }
      ASSERT_FALSE(dialogs_.asked.isEmpty());
      EXPECT_EQ(dialogs_.asked[0].text, question(project, 1));
      EXPECT_EQ(dialogs_.asked[0].buttons, MessageButtons::YesNoCancel);
      const QString where = QString(" where ProjectID = %1 and CaseID = 1").arg(project);
      EXPECT_EQ(text("select ProjectName from Proj" + where), "新規" + QString::number(project));
      EXPECT_EQ(text("select CaseName from Proj" + where), "案1");
      EXPECT_EQ(text("select H1node from Proj" + where).toDouble(), 6);
      EXPECT_EQ(text("select LearnRatio from Proj" + where).toDouble(), 0.02);
      EXPECT_EQ(text("select LearnLoop from Proj" + where).toDouble(), 700);
    }
    project += 10;
  }

  // Cancel stays on the edited new case; No goes on and stores nothing.
  w.show();
  if (loginState().loginid == 0) loginThroughWindow(1, "507193");
  openCase(60, 1);
  w.nvclp->setValue(700);
  dialogs_.answers = {MessageAnswer::Cancel};
  typeProject(61);
  EXPECT_EQ(w.nvproject->value(), 60);
  EXPECT_EQ(w.nvclp->value(), 700);
  dialogs_.answers = {MessageAnswer::No};
  typeProject(61);
  EXPECT_EQ(w.nvproject->value(), 61);
  EXPECT_EQ(w.nvclp->value(), 1000);
  EXPECT_EQ(text("select count(*) from Proj where ProjectID in (60, 61)").toInt(), 0);
}

// A command that reads the shown case again (the import) asks about a new case's edits too, and
// Yes gives the case its new numbers before the command runs on them.
TEST_P(CaseSwitchTest, ANewCaseSavedBeforeAnImportKeepsItsNewNumbers) {
  insertCase(4, 1, "需要4");
  loginThroughWindow(1, "507193");
  TTalvoAI1F& w = main();
  QTemporaryDir dir;
  const QString path = dir.filePath("learn.csv");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("DATAID,GROUPID,X1,X2,Z1\n1,1,1,2,4\n2,1,5,6,8\n");
  }
  openCase(0, 0);
  w.EdProject->setText("新規");
  w.nvclp->setValue(700);
  w.EdCSVfolder->setText(path);
  dialogs_.asked.clear();
  dialogs_.answers = {MessageAnswer::Yes};
  QTest::mouseClick(w.btCSVread, Qt::LeftButton);
  EXPECT_EQ(askedTexts().mid(0, 2),
            (QStringList{question(0, 0), "プロジェクトID=5 ケースID=1を保存しました。"}));
  EXPECT_EQ(w.nvproject->value(), 5);
  EXPECT_EQ(w.nvcase->value(), 1);
  EXPECT_EQ(w.nvclp->value(), 700);
  EXPECT_EQ(text("select count(*) from NNI where ProjectID = 5").toInt(), 2);
  EXPECT_EQ(text("select count(*) from NNI where ProjectID = 0").toInt(), 0);
}

// The project name is the project's: a new case of a stored project shows it and a save without
// one keeps it; another project does not get it; a new project keeps the name typed for it while
// only its case number changes.
TEST_P(CaseSwitchTest, TheProjectNameAndStartDateAreTheProjects) {
  insertCase(4, 1, "需要4");
  // The conversion dates the project's first data ID in every case of the project.
  run("update Proj set Dataiddate = '2024/01/08 00:00:00' where ProjectID = 4");
  loginThroughWindow(1, "507193");
  TTalvoAI1F& w = main();
  openCase(4, 1);
  typeCase(2);
  EXPECT_EQ(w.EdProject->text(), "需要4");
  EXPECT_EQ(w.Edcase->text(), "");
  EXPECT_EQ(w.Dtstart->date(), QDate(2024, 1, 8));
  EXPECT_TRUE(dialogs_.asked.isEmpty());

  w.EdProject->clear();
  w.Edcase->setText("案2");
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  EXPECT_EQ(text("select ProjectName from Proj where ProjectID = 4 and CaseID = 2"), "需要4");
  EXPECT_EQ(text("select ProjectName from Proj where ProjectID = 4 and CaseID = 1"), "需要4");
  EXPECT_EQ(w.EdProject->text(), "需要4");

  typeProject(12);
  EXPECT_EQ(w.EdProject->text(), "");
  EXPECT_EQ(w.Dtstart->date(), QDate::currentDate());
  w.EdProject->setText("新規12");
  dialogs_.asked.clear();
  typeCase(3);  // the new project's name goes with it; nothing else was edited
  EXPECT_TRUE(dialogs_.asked.isEmpty());
  EXPECT_EQ(w.EdProject->text(), "新規12");
  typeProject(13);  // but not to another project
  EXPECT_EQ(askedTexts(), QStringList{question(12, 3)});
  EXPECT_EQ(w.EdProject->text(), "");
}

// Logging out leaves nothing of the operator's session: the name in the caption, the chart and
// the figures of the last command.
TEST_P(CaseSwitchTest, LogoutClearsTheCaptionTheChartAndTheResults) {
  insertCase(4, 1, "需要4");
  TTalvoAI1F& w = main();
  const QString loggedOut = w.lbupdoperator->text();
  loginThroughWindow(1, "507193");
  openCase(4, 1);
  EXPECT_EQ(w.lbupdoperator->text(), "LOGIN:管理者");
  drawSomething();
  QTest::mouseClick(w.btLogin, Qt::LeftButton);
  EXPECT_EQ(loginState().loginid, 0);
  EXPECT_EQ(w.lbupdoperator->text(), loggedOut);
  EXPECT_EQ(w.Chart1->seriesCount(), 0);
  EXPECT_TRUE(w.Chart1->titleLines().join("").isEmpty());
  EXPECT_EQ(w.lbforecast->text(), "");
  EXPECT_EQ(w.statusText(2), "");
}

// After a delete the window shows key 0's new case, and the done message informs.
TEST_P(CaseSwitchTest, ADeletedCaseLeavesTheScreen) {
  insertCase(4, 1, "需要4");
  run("update Proj set LearnLoop = 300, Batchsize = 35, H1node = 7 where ProjectID = 4");
  loginThroughWindow(1, "507193");
  TTalvoAI1F& w = main();
  openCase(4, 1);
  drawSomething();
  ASSERT_EQ(w.nvclp->value(), 300);
  dialogs_.asked.clear();
  dialogs_.answers = {MessageAnswer::Yes};
  QTest::mouseClick(w.btdel, Qt::LeftButton);
  ASSERT_EQ(dialogs_.asked.size(), 2);
  EXPECT_EQ(dialogs_.asked[1].text, "プロジェクトID=4 ケース ID=1を削除しました。");
  EXPECT_EQ(dialogs_.asked[1].kind, MessageKind::Information);
  EXPECT_EQ(w.nvproject->value(), 0);
  EXPECT_EQ(w.nvcase->value(), 0);
  EXPECT_EQ(w.EdProject->text(), "");
  EXPECT_EQ(w.Edcase->text(), "");
  EXPECT_EQ(w.lbupddate->text(), "");
  EXPECT_EQ(w.nvclp->value(), 1000);
  EXPECT_EQ(w.Nvbatch->value(), 512);
  EXPECT_EQ(w.nvL[0]->value(), 2);
  EXPECT_EQ(w.Chart1->seriesCount(), 0);
  EXPECT_FALSE(w.caseEdited());
}

TALVO_INSTANTIATE_BACKENDS(CaseSwitchTest);

}  // namespace
}  // namespace talvo::test
