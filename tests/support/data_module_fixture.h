// The data module on a fresh database of the backend axis, with every table created and the
// start-up upgrade run, as the program finds its database after start-up.
//
//   class MyTest : public talvo::testsupport::DataModuleTest {};
//   TEST_P(MyTest, Something) { run("insert into Proj ..."); weightsave(dataModule_, 1, 1, 0); }
//   TALVO_INSTANTIATE_BACKENDS(MyTest);
#pragma once

#include "base/seams.h"
#include "datamodule/data_module.h"
#include "tests/support/db_test_support.h"

namespace talvo::testsupport {

// Connects dataModule through its configuration fields (so openConnection can reopen the
// connection), creates the base tables (and the data interface's when asked) and runs the upgrade.
void openDataModule(DataModule& dataModule, const TempDatabase& db, bool interfaceTables);
// Connects dataModule to a database whose tables are there already: another user of the same
// database.
void connectDataModule(DataModule& dataModule, const TempDatabase& db);
// A statement on the data module's own connection.
void runOn(DataModule& dataModule, const QString& sql);

template <class Param>
class BasicDataModuleTest : public BasicBackendTest<Param> {
 protected:
  void SetUp() override {
    BasicBackendTest<Param>::SetUp();
    if (!this->db_) return;  // skipped backend
    openDataModule(dataModule_, *this->db_, withInterfaceTables());
  }

  void TearDown() override {
    dataModule_.connection.close();  // before the test database is dropped
    BasicBackendTest<Param>::TearDown();
  }

  // The data interface creates its tables on first use; most tests start after that.
  virtual bool withInterfaceTables() const { return true; }

  void run(const QString& sql) { runOn(dataModule_, sql); }

  DataModule dataModule_;
};

class DataModuleTest : public BasicDataModuleTest<db::BackendKind> {};

// For windows tested without the main window: the data module installed as theDataModule and the
// scripted dialog seam.
class WindowDataModuleTest : public DataModuleTest {
 protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    if (!db_) return;
    theDataModule = &dataModule_;
    previous_ = setDialogs(&dialogs_);
  }
  void TearDown() override {
    setDialogs(previous_);
    theDataModule = nullptr;
    DataModuleTest::TearDown();
  }

  // The command-line mode as the runner runs it: the flag, and dialogs nobody is there to answer.
  void commandLineMode(bool on) {
    dataModule_.cmdmode = on;
    setDialogs(on ? static_cast<Dialogs*>(&unattended_) : &dialogs_);
  }

  QStringList askedTexts() const {
    QStringList texts;
    for (const ScriptedDialogs::Asked& a : dialogs_.asked) texts << a.text;
    return texts;
  }

  ScriptedDialogs dialogs_;
  SilentDialogs unattended_;
  Dialogs* previous_ = nullptr;
};

}  // namespace talvo::testsupport
