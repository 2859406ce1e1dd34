/*
 * Connects a data module to a test database through its configuration fields, then creates the
 * schema's tables and runs the start-up upgrade on them. openDataModule calls connectDataModule
 * first and creates nothing when the connection did not open. runOn sends any statement through
 * the module's work query.
 */
#include "tests/support/data_module_fixture.h"

#include "schema/tables.h"
#include "schema/upgrade.h"

namespace talvo::testsupport {

void connectDataModule(DataModule& dataModule, const TempDatabase& db) {
  const db::ConnectionSettings& s = db.settings();
  dataModule.datadir = s.dataDir;
  dataModule.cfgserver = s.server;
  dataModule.cfgdatabase = s.database;
  dataModule.cfguser = s.user;
  dataModule.cfgpassword = s.password;
  // ASSERT_TRUE returns only from this function, which is why openDataModule checks the connection
  // itself.
  ASSERT_TRUE(dataModule.openConnection());
}

void openDataModule(DataModule& dataModule, const TempDatabase& db, bool interfaceTables) {
  connectDataModule(dataModule, db);
  if (!dataModule.connection.isOpen()) return;
  for (const schema::Table& t : schema::baseTables()) runOn(dataModule, schema::createStatement(t));
  if (interfaceTables)
    for (const schema::Table& t : schema::interfaceTables())
      runOn(dataModule, schema::createStatement(t));
  // Runs after every table exists, as at start-up.
  runSchemaUpgrade(dataModule);
}

void runOn(DataModule& dataModule, const QString& sql) {
  // Closed first so that a previous select's result set does not remain open.
  dataModule.workQuery.close();
  dataModule.workQuery.setSql(sql);
  dataModule.workQuery.execSql();
}

}  // namespace talvo::testsupport
