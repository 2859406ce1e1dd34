// The settings and coefficient file as its import reads it into a case of an embedded database
// made once per process: any file is either imported whole or refused with its line, and a
// refused file leaves the case as it was.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "base/command_host.h"
#include "datamodule/data_module.h"
#include "db/database.h"
#include "schema/tables.h"
#include "schema/upgrade.h"
#include "store/settings_file.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

struct Database {
  QTemporaryDir dir;
  talvo::DataModule dataModule;
  QString file;

  Database() {
    dataModule.datadir = dir.path();
    talvo::db::ConnectionSettings settings;
    settings.server = "sqlite:" + QDir(dir.path()).filePath("fuzz.sqlite3");
    settings.dataDir = dir.path();
    settings.createIfMissing = true;
    dataModule.connection.open(settings);
    for (const talvo::schema::Table& t : talvo::schema::baseTables()) run(createStatement(t));
    talvo::runSchemaUpgrade(dataModule);
    run("insert into Proj (ProjectID, CaseID, ProjectName, InputNode, HLayer, H1node, "
        "OutputNode) values (1, 2, 'fuzz', 2, 1, 3, 1)");
    file = QDir(dir.path()).filePath("input.csv");
  }
  static QString createStatement(const talvo::schema::Table& t) {
    return talvo::schema::createStatement(t);
  }
  void run(const QString& sql) {
    dataModule.workQuery.close();
    dataModule.workQuery.setSql(sql);
    dataModule.workQuery.execSql();
  }
  // A fingerprint of what the case holds.
  QString state() {
    QString s;
    for (const char* table : {"Proj", "NNW", "NNC", "InNormalize", "OutNormalize", "ProjGrp"}) {
      dataModule.workQuery.close();
      dataModule.workQuery.setSql("select count(*) as n from " + QString(table) +
                                  " where ProjectID = 1 and CaseID = 2");
      dataModule.workQuery.open();
      s += QString::number(dataModule.workQuery.asInteger("n")) + ",";
    }
    dataModule.workQuery.close();
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  static Database* db = new Database;  // kept for the whole run; the process ends it
  {
    QFile f(db->file);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    f.write(talvo::fuzz::bytesOf(data, size));
  }
  const QString before = db->state();
  talvo::HeadlessHost host;
  const talvo::SettingsImport out = talvo::importSettings(db->dataModule, db->file, 1, 2, host);
  if (!out.imported && (out.message.isEmpty() || db->state() != before)) std::abort();
  if (db->dataModule.connection.transactionCount() != 0) std::abort();
  return 0;
}
