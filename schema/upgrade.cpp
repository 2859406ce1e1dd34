#include "schema/upgrade.h"

#include "datamodule/procf.h"
#include "datamodule/zsql_text.h"
#include "db/query_text.h"
#include "schema/tables.h"

namespace talvo {

namespace {

QString columnProbe(const QString& column) {
  return "select t.name as table_name, c.name as column_name from sys.tables as t inner join "
         "sys.columns as c on c.object_id = t.object_id where t.name = 'Proj' and c.name = '" +
         column + "' ";
}

// Probed outside Zsql: an error here reaches the caller.
bool probeFindsNothing(db::Query& q, const QString& probe) {
  db::resetSql(q, probe);
  q.open();
  const bool empty = q.isEmpty();
  q.close();
  return empty;
}

void addWhenMissing(TPROCF& procf, const QString& probe, const QString& alter,
                    const QString& label) {
  db::Query& q = procf.Qry3;
  if (!probeFindsNothing(q, probe)) return;
  zsqlExec(procf, q, alter, label);
}

void createWhenMissing(TPROCF& procf, const QString& table, const QString& probeLabel,
                       const QString& createLabel, const QString& rollbackLabel) {
  db::Query& q = procf.Qry3;
  // A probe that fails tells nothing about the table; its error is already in the log.
  if (!zsqlOpen(procf, q, "select * from sys.tables where name = '" + table + "' ", probeLabel))
    return;
  const bool missing = q.isEmpty();
  q.close();
  if (!missing) return;
  if (!zsqlExec(procf, q, schema::createStatement(table), createLabel))
    procf.Zsql(q, rollbackLabel, "ROLLBACK", 1);
}

void widenWeights(TPROCF& procf) {
  db::Query& q = procf.Qry3;
  db::resetSql(q,
               "select t.name as table_name, c.name as column_name, c.precision as colum_digits, "
               "c.scale as colum_scale from sys.tables as t inner join sys.columns as c on "
               "c.object_id = t.object_id where t.name = 'NNW' and c.name = 'W1' ");
  q.open();
  const double digits = q.isEmpty() ? 0.0 : q.asFloat("colum_digits");
  q.close();
  // Only NNW.W1 is probed; the other 43 columns were always widened together with it.
  if (digits > 28) return;

  auto alter = [&](const QString& sql, const QString& label) { zsqlExec(procf, q, sql, label); };
  auto alterBlock = [&](const QString& table, const QString& letter) {
    for (int i = 1; i <= 10; ++i)
      alter("Alter table " + table + " ALTER COLUMN " + letter + QString::number(i) + " Decimal" +
                schema::weightPrecisionText(),
            "Rev7.031 alter " + table);
  };
  alterBlock("NNW", "W");
  alter("Alter table NNC ALTER COLUMN C Decimal" + schema::weightPrecisionText(),
        "Rev7.031 alter NNC");
  alterBlock("NNV", "V");
  alter("Alter table NND ALTER COLUMN D  Decimal" + schema::weightPrecisionText(),
        "Rev7.031 alter NND");
  alterBlock("NNWRAN", "W");
  alter("Alter table NNCRAN ALTER COLUMN C Decimal" + schema::weightPrecisionText(),
        "Rev7.031 alter NNCRAN");
  alterBlock("NNVRAN", "V");
  alter("Alter table NNDRAN ALTER COLUMN D Decimal" + schema::weightPrecisionText(),
        "Rev7.031 alter NNDRAN");
}

}  // namespace

void requireBaseTables(TPROCF& procf) {
  db::Query& q = procf.Qry3;
  db::resetSql(q, "select name from sys.tables");
  q.open();
  QStringList present;
  for (; !q.eof(); q.next()) present << q.asString("name").toLower();
  q.close();
  QStringList missing;
  for (const schema::Table& t : schema::baseTables())
    if (!present.contains(t.name.toLower())) missing << t.name;
  if (missing.isEmpty()) return;
  throw db::DbError({"データベースに基本テーブルがありません(" + missing.join(", ") +
                     ")。tlvprepare --create で作成してください。"});
}

void runSchemaUpgrade(TPROCF& procf) {
  addWhenMissing(procf,
                 "select t.name as table_name, c.name as column_name from sys.tables as t inner "
                 "join sys.columns as c on c.object_id = t.object_id where t.name = 'Proj' and "
                 "c.name in ( 'Dataid1','Dataid2','Dataidini')",
                 "Alter table Proj add Dataid1 decimal(15,4) null,Dataid2 decimal(15,4) "
                 "null,Dataidini decimal(15,4) null",
                 "Rev5 alter proj");
  addWhenMissing(procf, columnProbe("Groupidini"),
                 "Alter table Proj add Groupidini decimal(12,0) null", "Rev5.01 alter proj");
  addWhenMissing(procf, columnProbe("InputNo"),
                 "Alter table Proj add InputNo decimal(10,0) null,OutputNo decimal(10,0) null",
                 "Rev5.04 alter proj");
  addWhenMissing(procf, columnProbe("Grpset"),
                 "Alter table Proj add  Grpset decimal(1,0) default 0", "Rev6.00 alter proj");
  createWhenMissing(procf, "ProjGrp", "I/F", "I/F", "I/F");
  addWhenMissing(procf, columnProbe("WeiRandom"),
                 "Alter table Proj add WeiRandom  Decimal(1,0) default 0, ImageX  Decimal(10,0) "
                 "null, ImageY  Decimal(10,0) null, ImageRGB Varchar(3) null",
                 "Rev7.00 alter proj");
  createWhenMissing(procf, "NNWRAN", "Rev7.00", "Rev7.00", "Rev7.00");
  createWhenMissing(procf, "NNCRAN", "Rev7.00", "Rev7.00", "I/F");
  createWhenMissing(procf, "NNVRAN", "Rev7.00", "Rev7.00", "I/F");
  createWhenMissing(procf, "NNDRAN", "I/F", "Rev7.00", "Rev7.00");
  addWhenMissing(procf, columnProbe("iniaddfunc"),
                 "Alter table Proj add iniaddfunc  Decimal(1,0) default 0", "Rev7.00 alter proj");
  widenWeights(procf);
  addWhenMissing(procf, columnProbe("cmdexe"), "Alter table Proj add cmdexe varchar(300)",
                 "Rev7.10 alter proj");
  // Held-out data IDs and networks per group: each on its own, so that a database that has one
  // of them gets the other. Rows already there read as the defaults.
  addWhenMissing(procf, columnProbe("HoldOut"),
                 "Alter table Proj add HoldOut decimal(10,0) default 0", "HoldOut alter proj");
  addWhenMissing(procf, columnProbe("Members"),
                 "Alter table Proj add Members decimal(10,0) default 1", "Members alter proj");
  // The data interface's tables, which its window otherwise makes on its first opening: a
  // project set up from files by the command line needs them before any window was open.
  for (const char* table : {"NNORGSET", "NNORGIN", "NNORGOUT"})
    createWhenMissing(procf, table, "I/F", "I/F", "I/F");
  createWhenMissing(procf, "NNRCASE", "NNRCASE", "NNRCASE", "NNRCASE");
  // The spread each learning run leaves, and the intervals the forecast makes from it.
  createWhenMissing(procf, "NNSPREAD", "interval", "interval", "interval");
  createWhenMissing(procf, "NNRINT", "interval", "interval", "interval");
  // The record of which file NNORG holds; a database without it has loads of unknown origin.
  createWhenMissing(procf, "NNORGFILE", "I/F", "I/F", "I/F");
  // Who holds a case's learning, a project's conversion or the original data's load.
  createWhenMissing(procf, "NNLOCK", "lock", "lock", "lock");
  // The averaged networks' members after the first.
  for (const char* table :
       {"NNWMEM", "NNCMEM", "NNVMEM", "NNDMEM", "NNWMEMRAN", "NNCMEMRAN", "NNVMEMRAN", "NNDMEMRAN"})
    createWhenMissing(procf, table, "members", "members", "members");
  procf.Qry3.close();
}

}  // namespace talvo
