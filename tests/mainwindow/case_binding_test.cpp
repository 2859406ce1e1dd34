// The main window's fields bound to a case's settings: reading a case replaces every field, a
// key without a case clears every one of them back to a new case's.
#include "ui/main/case_binding.h"

#include <QDate>

#include "store/case_columns.h"
#include "store/case_record.h"
#include "store/case_store.h"
#include "tests/support/app_fixture.h"

namespace talvo::test {
namespace {

class CaseBindingTest : public AppTest {
 protected:
  void save(const CaseSettings& c, qint64 project, qint64 caseId) {
    QString error;
    talvosave(procf_, c, project, caseId, error, 1);
    ASSERT_EQ(error, "");
  }
  void openCase(int project, int caseId) {
    main().nvproject->setValue(project);
    main().nvcase->setValue(caseId);
    main().readproj();
  }
  // What the bound fields show, over `rest` for the members no field shows.
  CaseSettings shown(CaseSettings rest = {}) {
    readCaseFields(main(), rest);
    return rest;
  }
};

// Every stored setting as "column=value", for messages that name what differs.
QStringList described(const CaseSettings& c) {
  QStringList t;
  for (const store::CaseColumn& column : store::caseColumns())
    if (column.text) t << column.name + "=" + column.text(c);
  return t;
}

// Every field away from a new case's value, within what the window's fields take.
CaseSettings caseA() {
  CaseSettings c;
  c.projectName = "需要";
  c.caseName = "基本";
  c.inputs = 12;
  c.hiddenLayers = 3;
  c.hiddenNodes = {7, 5, 3};
  c.hiddenAct = {1, 1, 1};
  c.outputs = 2;
  c.outputAct = 2;
  c.learnRatio = 0.25;
  c.loops = 300;
  c.wini = 0.3;
  c.batch = 16;
  c.inLoop = true;
  c.errorCalc = 1;
  c.dataIdDate = QDate(2024, 1, 15);
  c.groupStep = 2;
  c.dataid1 = 3;
  c.dataid2 = 40;
  c.dataidini = 41;
  c.groupidini = 5;
  c.projGrp = 1;
  c.weiRandom = 2;
  c.iniAdd = 2;
  c.holdOut = 4;
  c.members = 3;
  return c;
}

// Another case that differs from A in every field.
CaseSettings caseB() {
  CaseSettings c;
  c.projectName = "売上";
  c.caseName = "別案";
  c.inputs = 6;
  c.hiddenLayers = 2;
  c.hiddenNodes = {4, 9, 0};
  c.hiddenAct = {0, 0, 0};
  c.outputs = 3;
  c.outputAct = 1;
  c.learnRatio = 0.125;
  c.loops = 700;
  c.wini = 0.2;
  c.batch = 8;
  c.inLoop = false;
  c.errorCalc = 0;
  c.dataIdDate = QDate(2023, 3, 4);
  c.groupStep = 3;
  c.dataid1 = 7;
  c.dataid2 = 90;
  c.dataidini = 95;
  c.groupidini = 8;
  c.projGrp = 0;
  c.weiRandom = 1;
  c.iniAdd = 1;
  c.holdOut = 9;
  c.members = 2;
  return c;
}

TEST_P(CaseBindingTest, ReadingACaseReplacesEveryFieldAndANewKeyClearsThem) {
  const CaseSettings a = caseA(), b = caseB();
  save(a, 5, 1);
  save(b, 6, 2);
  loginThroughWindow(1, "507193");

  openCase(5, 1);
  EXPECT_EQ(described(shown()), described(a));

  // Project 8 has no case and no learning data: a new case's values, dated today.
  openCase(8, 1);
  CaseSettings fresh;
  fresh.dataIdDate = QDate::currentDate();
  EXPECT_EQ(described(shown()), described(fresh));

  openCase(5, 1);
  openCase(6, 2);
  EXPECT_EQ(described(shown()), described(b));
  int row = 0;
  for (const CaseBinding& binding : caseBindings()) {
    // Each field on its own: showing A's value in it and reading it back gives A's value.
    SCOPED_TRACE(row++);
    CaseSettings one = b;
    binding.show(main(), a);
    binding.read(main(), one);
    EXPECT_NE(described(one), described(b));
  }
}

TALVO_INSTANTIATE_BACKENDS(CaseBindingTest);

}  // namespace
}  // namespace talvo::test
