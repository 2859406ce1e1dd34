// The settings and coefficient file as its import reads it into a case of an embedded database
// made once per process: any file is either imported whole or refused with its line, and a
// refused file leaves the case as it was.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "base/command_host.h"
#include "datamodule/procf.h"
#include "db/database.h"
#include "schema/tables.h"
#include "schema/upgrade.h"
#include "store/settings_file.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

struct Database {
  QTemporaryDir dir;
  talvo::TPROCF procf;
  QString file;

  Database() {
    procf.datadir = dir.path();
    talvo::db::ConnectionSettings settings;
    settings.server = "sqlite:" + QDir(dir.path()).filePath("fuzz.sqlite3");
    settings.dataDir = dir.path();
    settings.createIfMissing = true;
    procf.zrkdb.open(settings);
    for (const talvo::schema::Table& t : talvo::schema::baseTables()) run(createStatement(t));
    talvo::runSchemaUpgrade(procf);
    run("insert into Proj (ProjectID, CaseID, ProjectName, InputNode, HLayer, H1node, "
        "OutputNode) values (1, 2, 'fuzz', 2, 1, 3, 1)");
    file = QDir(dir.path()).filePath("input.csv");
  }
  static QString createStatement(const talvo::schema::Table& t) {
    return talvo::schema::createStatement(t);
  }
  void run(const QString& sql) {
    procf.QryWork.close();
    procf.QryWork.setSql(sql);
    procf.QryWork.execSql();
  }
  // A fingerprint of what the case holds.
  QString state() {
    QString s;
    for (const char* table : {"Proj", "NNW", "NNC", "InNormalize", "OutNormalize", "ProjGrp"}) {
      procf.QryWork.close();
      procf.QryWork.setSql("select count(*) as n from " + QString(table) +
                           " where ProjectID = 1 and CaseID = 2");
      procf.QryWork.open();
      s += QString::number(procf.QryWork.asInteger("n")) + ",";
    }
    procf.QryWork.close();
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
  const talvo::SettingsImport out = talvo::importSettings(db->procf, db->file, 1, 2, host);
  if (!out.imported && (out.message.isEmpty() || db->state() != before)) std::abort();
  if (db->procf.zrkdb.transactionCount() != 0) std::abort();
  return 0;
}
