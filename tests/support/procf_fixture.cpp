/*
 * Gives the TPROCF data module the same set-up as the DataModule fixture: its configuration fields
 * from the test database, zrkconnect, the base tables and optionally the interface tables, then
 * the upgrade. runOn sends statements through QryWork.
 */
#include "tests/support/procf_fixture.h"

#include "schema/tables.h"
#include "schema/upgrade.h"

namespace talvo::testsupport {

void connectDataModule(TPROCF& procf, const TempDatabase& db) {
  const db::ConnectionSettings& s = db.settings();
  procf.datadir = s.dataDir;
  procf.cfgserver = s.server;
  procf.cfgdatabase = s.database;
  procf.cfguser = s.user;
  procf.cfgpassword = s.password;
  // ASSERT_TRUE returns only from here, so openDataModule checks zrkdb itself.
  ASSERT_TRUE(procf.zrkconnect());
}

void openDataModule(TPROCF& procf, const TempDatabase& db, bool interfaceTables) {
  connectDataModule(procf, db);
  if (!procf.zrkdb.isOpen()) return;
  for (const schema::Table& t : schema::baseTables()) runOn(procf, schema::createStatement(t));
  if (interfaceTables)
    for (const schema::Table& t : schema::interfaceTables())
      runOn(procf, schema::createStatement(t));
  // Runs after all tables are created.
  runSchemaUpgrade(procf);
}

void runOn(TPROCF& procf, const QString& sql) {
  // Closing first keeps a previous result from staying open.
  procf.QryWork.close();
  procf.QryWork.setSql(sql);
  procf.QryWork.execSql();
}

}  // namespace talvo::testsupport
