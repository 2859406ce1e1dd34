// A data module connected to a fresh database of each backend, with the base and interface
// tables, installed as PROCF, and the scripted dialog seam. For windows tested without the main
// window.
#pragma once

#include <gtest/gtest.h>

#include "core/procf.h"
#include "core/seams.h"
#include "schema/tables.h"
#include "tests/support/db_test_support.h"

namespace talvo::testsupport {

class ProcfTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (!db_) return;
    const db::ConnectionSettings& s = db_->settings();
    procf_.datadir = s.dataDir;
    procf_.cfgserver = s.server;
    procf_.cfgdatabase = s.database;
    procf_.cfguser = s.user;
    procf_.cfgpassword = s.password;
    ASSERT_TRUE(procf_.zrkconnect());
    for (const schema::Table& t : schema::baseTables()) run(schema::createStatement(t));
    for (const schema::Table& t : schema::interfaceTables()) run(schema::createStatement(t));
    PROCF = &procf_;
    previous_ = setDialogs(&dialogs_);
  }

  void TearDown() override {
    setDialogs(previous_);
    PROCF = nullptr;
    procf_.zrkdb.close();
    BackendTest::TearDown();
  }

  // A statement on the data module's connection.
  void run(const QString& sql) {
    procf_.QryWork.close();
    procf_.QryWork.setSql(sql);
    procf_.QryWork.execSql();
  }

  QStringList askedTexts() const {
    QStringList texts;
    for (const ScriptedDialogs::Asked& a : dialogs_.asked) texts << a.text;
    return texts;
  }

  TPROCF procf_;
  ScriptedDialogs dialogs_;
  Dialogs* previous_ = nullptr;
};

}  // namespace talvo::testsupport
