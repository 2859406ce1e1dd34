// A data module on a fresh database with every table the windows read, the scripted dialog seam,
// and the main window with its dialogs created in the program's order.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "base/seams.h"
#include "datamodule/data_module.h"
#include "operators/login_state.h"
#include "tests/support/data_module_fixture.h"
#include "tests/support/widget_test_support.h"
#include "ui/controls/caption_button.h"
#include "ui/controls/num_edit.h"
#include "ui/interface/data_list.h"
#include "ui/interface/interface_window.h"
#include "ui/main/data_windows.h"
#include "ui/main/layer_dialog.h"
#include "ui/main/main_window.h"
#include "ui/main/normalization_dialog.h"
#include "ui/main/pick_lists.h"
#include "ui/operators/login_dialog.h"
#include "ui/operators/operator_registration.h"
#include "ui/viewer/input_data_viewer.h"

namespace talvo::test {

// The members are built in the order written, so `main` exists before the dialogs take it as their
// parent. They are destroyed in reverse order, so each dialog is destroyed before `main` and
// leaves `main`'s child list first; otherwise `main` would delete members it does not own.
struct Windows {
  MainWindow main;
  GroupPickList grListF{&main};
  LayerDialog layerF{&main};
  CasePickList listF{&main};
  NormalizationDialog normalizeF{&main};
  OperatorRegistration operegiF{&main};
  LoginDialog loginF{&main};
  InputDataViewer ginF{&main};
  DataList nnorgListF{&main};
  InterfaceWindow interfaceF{&main};
  // Every window exists by now, so `main` and the data windows can be linked to one another.
  Windows() {
    main.attachDialogs(&layerF, &normalizeF, &listF, &grListF, &loginF, &operegiF);
    attachDataWindows(main, ginF, nnorgListF);
    attachInterfaceWindow(main, interfaceF, nnorgListF);
  }
};

class AppTest : public testsupport::WindowDataModuleTest {
 protected:
  // The operator row with OpId 1 is inserted before any window is built, and the login state is
  // reset so that no login carries over from an earlier test.
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    // `db_` is null when the backend was skipped, and a fatal failure means the data module did
    // not open.
    if (!db_ || HasFatalFailure()) return;
    run("insert into operator (OpId,OpLev,Oppass,OpName,OpEName,OpDiv,OpeBy,Opetime,Dflag) "
        "values (1,'111','507193','管理者','Manager','システム',1,'2024/01/01 00:00:00',0 )");
    loginState() = LoginState{};
  }

  void TearDown() override {
    // The windows go before the base teardown clears `theDataModule` and closes the connection
    // they read.
    windows_.reset();
    WindowDataModuleTest::TearDown();
  }

  // Gives the first field of the first row as a double, or -1 when there is no row. For example, a
  // count of 3 gives 3.0.
  double number(const QString& sql) {
    db::Query q(dataModule_.connection);
    q.setSql(sql);
    q.open();
    return q.eof() ? -1 : q.value(0).toDouble();
  }

  Windows& windows() {
    // Built on first use, so tests without windows never create them, and tests that do see the
    // rows inserted in SetUp.
    if (!windows_) windows_ = std::make_unique<Windows>();
    return *windows_;
  }
  MainWindow& main() { return windows().main; }

  // Logs in through the login button and the login dialog.
  void loginThroughWindow(double opid, const QString& password) {
    MainWindow& w = main();
    // The handler is registered before the click because the click opens the modal dialog. A
    // dialog that is not the login dialog fails the test and is closed so the modal loop ends.
    whenModal([opid, password](QWidget* dialog) {
      auto* login = qobject_cast<LoginDialog*>(dialog);
      if (!login) {
        ADD_FAILURE() << "the login dialog did not open";
        dialog->close();
        return;
      }
      login->nvOpid->setValue(opid);
      login->edoppass->setText(password);
      QTest::mouseClick(login->btopesave, Qt::LeftButton);
      // A refused login leaves the dialog open; rejecting it ends the modal loop so the click
      // returns.
      if (login->isVisible()) login->reject();
    });
    QTest::mouseClick(w.btLogin, Qt::LeftButton);
  }

  // A 2-n-1 sigmoid network on project 1, case 1, learning the data IDs 1..last of `group`.
  void setLearningFields(int group, int last, int loops, int hidden = 3) {
    // Two inputs, one hidden layer of `hidden` nodes and one output. The batch is the whole range,
    // so group 2 with last = 10 learns IDs 1..10 as one batch of 10.
    MainWindow& w = main();
    w.nvproject->setValue(1);
    w.nvcase->setValue(1);
    w.nVhour->setValue(group);
    w.nvnmax->setValue(2);
    w.nvHlayer->setValue(1);
    w.nvL[0]->setValue(hidden);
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

  void insertOperator(int opid, const QString& rights, const QString& password, const QString& name,
                      int dflag = 0) {
    run(QString("insert into operator (OpId,OpLev,Oppass,OpName,OpEName,OpDiv,OpeBy,Opetime,"
                "Dflag) values (%1,'%2','%3','%4','e','d',1,'2024/01/01 00:00:00',%5)")
            .arg(opid)
            .arg(rights, password, name)
            .arg(dflag));
  }

  // Null until windows() is first called; reset in TearDown.
  std::unique_ptr<Windows> windows_;
};

}  // namespace talvo::test
