// A data module on a fresh database with the full schema, on every backend the tests reach.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include "core/procf.h"
#include "schema/tables.h"
#include "schema/upgrade.h"
#include "tests/support/db_test_support.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace talvo::test {

class StoreTest : public testsupport::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (!db_) return;  // skipped backend
    procf_.datadir = db_->dataDir();
    procf_.zrkdb.open(db_->settings());
    for (const schema::Table& t : schema::baseTables()) run(schema::createStatement(t));
    runSchemaUpgrade(procf_);
    if (withInterfaceTables())
      for (const schema::Table& t : schema::interfaceTables()) run(schema::createStatement(t));
  }

  void TearDown() override {
    procf_.zrkdb.close();
    BackendTest::TearDown();
  }

  // The data interface creates its tables on first use; most tests start after that.
  virtual bool withInterfaceTables() const { return true; }

  // A statement on the data module's own connection.
  void run(const QString& sql) {
    procf_.QryWork.close();
    procf_.QryWork.setSql(sql);
    procf_.QryWork.execSql();
  }

  // Counts and values as another connection sees them: only what was committed.
  long long count(const QString& sqlWhere) {
    return scalar("select count(*) as n from " + sqlWhere).toLongLong();
  }

  int tranCount() { return procf_.zrkdb.transactionCount(); }

  QStringList logLines() const {
    QFile f(procf_.logFilePath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n");
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

  TalvoEngine& engine() { return procf_.engine; }

  TPROCF procf_;
};

}  // namespace talvo::test
