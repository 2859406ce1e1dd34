// A data module on a fresh database with the full schema, on every backend the tests reach.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include "datamodule/data_module.h"
#include "tests/support/data_module_fixture.h"

namespace talvo::test {

class StoreTest : public testsupport::DataModuleTest {
 protected:
  // Counts and values as another connection sees them: only what was committed.
  long long count(const QString& sqlWhere) {
    return scalar("select count(*) as n from " + sqlWhere).toLongLong();
  }

  int tranCount() { return dataModule_.connection.transactionCount(); }

  QStringList logLines() const {
    QFile f(dataModule_.logFilePath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n");
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

  TalvoEngine& engine() { return dataModule_.engine; }
};

}  // namespace talvo::test
