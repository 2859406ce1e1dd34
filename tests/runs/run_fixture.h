// The main window on a fresh database with a logged-in manager and generated learning rows:
// sample d of a group has inputs X1 = d / n, X2 = 1 - d / n and the output Z1 = 0.2 + 0.6 d / n.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "engine/runs/training_run.h"
#include "tests/mainwindow/app_fixture.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace talvo::test {

class RunTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!db_) return;
    loginThroughWindow(1, "507193");
  }

  void insertSamples(int project, int group, int count) {
    run("BEGIN TRANSACTION");
    for (int d = 1; d <= count; ++d) {
      const double x = double(d) / count;
      run(QString(
              "insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values (%1,%2,%3,0,%4,%5)")
              .arg(project)
              .arg(group)
              .arg(d)
              .arg(x, 0, 'g', 15)
              .arg(1 - x, 0, 'g', 15));
      run(QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (%1,%2,%3,0,%4)")
              .arg(project)
              .arg(group)
              .arg(d)
              .arg(0.2 + 0.6 * x, 0, 'g', 15));
    }
    run("COMMIT");
  }

  // A 2-3-1 sigmoid network on project 1, case 1, learning the data IDs 1..last.
  void setFields(int group, int last, int loops) {
    TTalvoAI1F& w = main();
    w.nvproject->setValue(1);
    w.nvcase->setValue(1);
    w.nVhour->setValue(group);
    w.nvnmax->setValue(2);
    w.nvHlayer->setValue(1);
    w.nvL[0]->setValue(3);
    w.nvL[1]->setValue(0);
    w.nvL[2]->setValue(0);
    w.nvZnode->setValue(1);
    w.cbactfunco->setCurrentIndex(0);
    w.nveata->setValue(0.1);
    w.nveini->setValue(0.3);
    w.nvclp->setValue(loops);
    w.cbInLoop->setChecked(false);
    w.Nvbatch->setValue(last);
    w.NvDataid1->setValue(1);
    w.NvDataid2->setValue(last);
    w.NvGstep->setValue(1);
    for (int k = 0; k < 5; ++k) {
      w.nvxn[k]->setValue(1);
      w.nvzn[k]->setValue(1);
    }
  }

  void clickCalc() { QTest::mouseClick(main().btCalc, Qt::LeftButton); }

  QString lastMessage() const {
    return dialogs_.asked.isEmpty() ? QString() : dialogs_.asked.last().text;
  }

  // Groups with stored learned output biases, in order.
  std::vector<int> storedGroups() {
    std::vector<int> groups;
    for (const auto& row : rows("select distinct InGroupID from NND where ProjectID = 1 "
                                "and CaseID = 1 order by InGroupID"))
      groups.push_back(row[0].toInt());
    return groups;
  }
};

}  // namespace talvo::test
