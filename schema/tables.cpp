/*
 * Describes every database table the program creates as a Table value: a name, columns with their
 * SQL type text, and a primary key. The column list order is the order of the create statement.
 * The tables sit in static lists (base, upgrade, interface, temporary, lock) plus a single
 * loaded-file table, each built once on its first call. findTable looks a name up across all of
 * them without regard to case. createStatement turns a Table into SQL, and dropStatement and
 * nnorgCreateStatement build the other statements from their arguments.
 */
#include "schema/tables.h"

#include <stdexcept>

namespace talvo::schema {

// Gives the "(digits,scale)" text that memberWeights appends to "decimal" for the widened weight
// columns.
QString weightPrecisionText() {
  return "(" + QString::number(kWeightDigits) + "," + QString::number(kWeightScale) + ")";
}

namespace {

// Produces ten columns named prefix1..prefix10, all of one type; for example, "W" gives W1..W10.
QList<Column> numbered(const QString& prefix, const QString& type) {
  QList<Column> columns;
  for (int i = 1; i <= 10; ++i) columns.append(Column{prefix + QString::number(i), type});
  return columns;
}

// The key is ProjectID plus CaseID. The columns come out as the fixed head, the ten node columns,
// H1func..H10func, and then the run settings, in that order.
Table proj() {
  Table t{"Proj",
          {{"ProjectID", "Decimal(12,0)"},
           {"ProjectName", "varchar(90)"},
           {"CaseID", "Decimal(12,0)"},
           {"CaseName", "varchar(90)"},
           {"InputNode", "Decimal(10,0)"},
           {"HLayer", "Decimal(10,0)"}},
          {"ProjectID", "CaseID"}};
  // The historical spellings of the node columns.
  for (const char* name : {"H1node", "H2node", "H3Node", "H4node", "H5node", "H6Node", "H7node",
                           "H8node", "H9Node", "H10Node"})
    t.columns.append(Column{name, "Decimal(10,0)"});
  // Unlike the node columns just above, the function columns use one uniform spelling.
  for (int i = 1; i <= 10; ++i)
    t.columns.append(Column{"H" + QString::number(i) + "func", "Decimal(1,0)"});
  t.columns +=
      QList<Column>{{"OutputNode", "Decimal(10,0)"}, {"ofunc", "Decimal(1,0)"},
                    {"Wini", "Decimal(18,15)"},      {"LearnRatio", "Decimal(18,15)"},
                    {"LearnLoop", "Decimal(10,0)"},  {"Errorcalc", "Decimal(1,0)"},
                    {"InLoop", "Decimal(1,0)"},      {"Batchsize", "Decimal(10,0)"},
                    {"Dataiddate", "Datetime"},      {"Groupidstep", "Decimal(5,0) default 1"},
                    {"Updatedate", "Datetime"},      {"Regidate", "Datetime"},
                    {"UpdateOpe", "Decimal(12,0)"},  {"RegiOpe", "Decimal(12,0)"}};
  return t;
}

// For letter "X" the columns are X1a, X1b, ..., X10a, X10b, and then X1name, X1exclude, ...,
// X10exclude. Each "a" is held at 15 decimals and each "b" at 5. The key adds the range column to
// ProjectID and CaseID.
Table normalize(const QString& name, const QString& range, const QString& letter) {
  Table t{name,
          {{"ProjectID", "Decimal(12,0)"}, {"CaseID", "Decimal(12,0)"}, {range, "Decimal(10,0)"}},
          {"ProjectID", "CaseID", range}};
  for (int i = 1; i <= 10; ++i) {
    const QString c = letter + QString::number(i);
    t.columns.append(Column{c + "a", "Decimal(18,15)"});
    t.columns.append(Column{c + "b", "Decimal(18,5)"});
  }
  for (int i = 1; i <= 10; ++i) {
    const QString c = letter + QString::number(i);
    t.columns.append(Column{c + "name", "varchar(60)"});
    t.columns.append(Column{c + "exclude", "Decimal(1,0)"});
  }
  return t;
}

Table operatorTable() {
  return {"Operator",
          {{"OpId", "decimal(12,0)"},
           {"OpLev", "varchar(10)"},
           {"Oppass", "varchar(16)"},
           {"OpName", "varchar(40)"},
           {"OpEName", "varchar(40)"},
           {"OpDiv", "varchar(40)"},
           {"OpeBy", "decimal(12,0)"},
           {"Opetime", "datetime"},
           {"Dflag", "decimal(1,0)"}},
          {"OpId"}};
}

// NNI, NNO and NNR all share this layout. Rows are keyed down to Range, and ten value columns sit
// at decimal(15,4).
Table learningData(const QString& name, const QString& letter) {
  Table t{name,
          {{"ProjectID", "Decimal(12,0)"},
           {"GroupID", "decimal(9,0)"},
           {"DataID", "decimal(15,4)"},
           {"Range", "decimal(10,0)"}},
          {"ProjectID", "GroupID", "DataID", "Range"}};
  t.columns += numbered(letter, "decimal(15,4)");
  return t;
}

// Weight tables: the key columns up to NodeID (with HLayerID for hidden layers), then either a
// block of ten (with InRange) or a single bias value. Weights are created at decimal(28,15);
// the upgrade widens them.
Table weights(const QString& name, bool hidden, const QString& value, bool block) {
  Table t{
      name,
      {{"ProjectID", "decimal(12,0)"}, {"CaseID", "Decimal(12,0)"}, {"InGroupID", "decimal(12,0)"}},
      {"ProjectId", "CaseID", "InGroupID"}};
  // HLayerID goes into both the columns and the key at the same point, so the key stays in column
  // order.
  if (hidden) {
    t.columns.append(Column{"HLayerID", "decimal(10,0)"});
    t.primaryKey << "HLayerID";
  }
  t.columns.append(Column{"NodeID", "decimal(10,0)"});
  t.primaryKey << "NodeID";
  // With a block, NNW becomes ProjectID, CaseID, InGroupID, HLayerID, NodeID, InRange, W1..W10.
  // Without one, NNC ends at NodeID followed by a single C column.
  if (block) {
    t.columns.append(Column{"InRange", "decimal(10,0)"});
    t.primaryKey << "InRange";
    t.columns += numbered(value, "decimal(28,15)");
  } else {
    t.columns.append(Column{value, "decimal(28,15)"});
  }
  return t;
}

// Members 2.. of a group's averaged networks: the rows of NNW..NND (learned) or NNWRAN..NNDRAN
// (initial values) with the member after the group. One row per value block as member 1 has
// them, values at the same fifteen decimals: every member is held, read, checked against the
// shape and carried in the export file alike. Created at the widened precision.
Table memberWeights(const QString& name, bool hidden, const QString& value, bool block) {
  Table t = weights(name, hidden, value, block);
  // Position 3 is directly after InGroupID in both the columns and the key, since both lists start
  // with the same three entries. MemberID therefore precedes HLayerID or NodeID.
  t.columns.insert(3, Column{"MemberID", "decimal(10,0)"});
  t.primaryKey.insert(3, "MemberID");
  // Here only the weight value columns carry exactly "decimal(28,15)", so only they are widened;
  // the key columns keep their types.
  for (Column& c : t.columns)
    if (c.type == "decimal(28,15)") c.type = "decimal" + weightPrecisionText();
  return t;
}

Table projGrp() {
  return {"ProjGrp",
          {{"ProjectID", "Decimal(12,0)"},
           {"CaseID", "Decimal(12,0)"},
           {"GroupID", "decimal(9,0)"},
           {"Wini", "Decimal(18,15)"},
           {"LearnRatio", "Decimal(18,15)"}},
          {"ProjectID", "CaseID", "GroupID"}};
}

Table nnorgSet() {
  return {"NNORGSET",
          {{"ProjectID", "Decimal(12,0)"},
           {"datafile", "varchar(256)"},
           {"Datefield", "varchar(30)"},
           {"NumfieldList", "varchar(3000)"},
           {"Starttime", "datetime"},
           {"Endtime", "datetime"},
           {"datacycle", "Decimal(10,0)"},
           {"datacycleunit", "Decimal(1,0)"},
           {"forecastcycle", "Decimal(10,0)"},
           {"forecastcycleunit", "Decimal(1,0)"}},
          {"ProjectID"}};
}

// Each of the ten columns gets an "a" text column, an "n" number and a one-digit "b", keyed by
// project and range.
Table nnorgMapping(const QString& name, const QString& range, const QString& letter) {
  Table t{name, {{"ProjectID", "Decimal(12,0)"}, {range, "Decimal(10,0)"}}, {"ProjectID", range}};
  for (int i = 1; i <= 10; ++i) {
    const QString c = letter + QString::number(i);
    t.columns.append(Column{c + "a", "varchar(30)"});
    t.columns.append(Column{c + "n", "Decimal(10,0)"});
    t.columns.append(Column{c + "b", "Decimal(1,0)"});
  }
  return t;
}

// Which case made the project's forecast results (NNR holds them per project): one row per
// project, replaced together with the results, so that the CSV is written only for that case.
Table nnrCase() {
  return {"NNRCASE",
          {{"ProjectID", "Decimal(12,0)"},
           {"CaseID", "Decimal(12,0)"},
           {"DataID", "decimal(15,4)"},
           {"Periods", "Decimal(10,0)"},
           {"OpId", "Decimal(12,0)"},
           {"OpName", "varchar(40)"},
           {"Forecastdate", "datetime"}},
          {"ProjectID"}};
}

// The spread of a group's forecast errors per output, stored when the group learns: the root
// mean square in data units of the held-out errors (Source 1) or of the learning residuals
// widened for the fit's optimism (Source 0), over Points errors. The forecast's intervals come
// from it.
Table nnSpread() {
  // Source is not part of the key, so each output of a group holds one spread row, whichever way
  // it was obtained.
  return {"NNSPREAD",
          {{"ProjectID", "Decimal(12,0)"},
           {"CaseID", "Decimal(12,0)"},
           {"InGroupID", "decimal(12,0)"},
           {"NodeID", "decimal(10,0)"},
           {"Source", "decimal(1,0)"},
           {"Points", "decimal(10,0)"},
           {"Rms", "decimal(28,15)"}},
          {"ProjectID", "CaseID", "InGroupID", "NodeID"}};
}

// The 80% and 95% intervals of the forecasts in NNR, per output (NodeID), in raw units;
// replaced together with NNR.
Table nnrInterval() {
  // The key is NNR's key plus NodeID, giving one interval row per output of each forecast row.
  return {"NNRINT",
          {{"ProjectID", "Decimal(12,0)"},
           {"GroupID", "decimal(9,0)"},
           {"DataID", "decimal(15,4)"},
           {"NodeID", "decimal(10,0)"},
           {"Lo80", "decimal(15,4)"},
           {"Hi80", "decimal(15,4)"},
           {"Lo95", "decimal(15,4)"},
           {"Hi95", "decimal(15,4)"}},
          {"ProjectID", "GroupID", "DataID", "NodeID"}};
}

}  // namespace

// This table belongs to none of the lists, so findTable checks it on its own after them.
const Table& loadedFileTable() {
  static const Table table{"NNORGFILE",
                           {{"ProjectID", "Decimal(12,0)"},
                            {"datafile", "varchar(1024)"},
                            {"LoadOpe", "Decimal(12,0)"},
                            {"Loaddate", "datetime"}},
                           {"ProjectID"}};
  return table;
}

const QList<Table>& baseTables() {
  // Weight tables come in pairs per layer kind: NNW and NNC for hidden layers (block values, then
  // a single bias), and NNV and NND for the output layer.
  static const QList<Table> tables{proj(),
                                   normalize("InNormalize", "InRange", "X"),
                                   normalize("OutNormalize", "OutRange", "Z"),
                                   operatorTable(),
                                   learningData("NNI", "X"),
                                   learningData("NNO", "Z"),
                                   weights("NNW", true, "W", true),
                                   weights("NNC", true, "C", false),
                                   weights("NNV", false, "V", true),
                                   weights("NND", false, "D", false),
                                   learningData("NNR", "Z")};
  return tables;
}

const QList<Table>& upgradeTables() {
  // The RAN tables, which hold initial values, keep the base layout at decimal(28,15). Only the
  // member tables are created widened.
  static const QList<Table> tables{projGrp(),
                                   weights("NNWRAN", true, "W", true),
                                   weights("NNCRAN", true, "C", false),
                                   weights("NNVRAN", false, "V", true),
                                   weights("NNDRAN", false, "D", false),
                                   nnrCase(),
                                   nnSpread(),
                                   nnrInterval(),
                                   memberWeights("NNWMEM", true, "W", true),
                                   memberWeights("NNCMEM", true, "C", false),
                                   memberWeights("NNVMEM", false, "V", true),
                                   memberWeights("NNDMEM", false, "D", false),
                                   memberWeights("NNWMEMRAN", true, "W", true),
                                   memberWeights("NNCMEMRAN", true, "C", false),
                                   memberWeights("NNVMEMRAN", false, "V", true),
                                   memberWeights("NNDMEMRAN", false, "D", false)};
  return tables;
}

const QList<Table>& interfaceTables() {
  static const QList<Table> tables{nnorgSet(), nnorgMapping("NNORGIN", "InRange", "X"),
                                   nnorgMapping("NNORGOUT", "OutRange", "Z")};
  return tables;
}

const QList<Table>& temporaryTables() {
  // These definitions are written inline, and their names begin with '#'.
  static const QList<Table> tables{
      {"#AUTOTEMP",
       {{"id", "decimal(10)"},
        {"id2", "decimal(10)"},
        {"lrate", "decimal(18,15)"},
        {"lweight", "decimal(18,15)"},
        {"lerr", "decimal(18,15)"}},
       {"id"}},
      {"#IFTEMP",
       {{"fname", "varchar(30)"}, {"avalue", "decimal(18,15)"}, {"bvalue", "decimal(18,5)"}},
       {"fname"}},
      {"#IFTEMPDATE", {{"fid", "decimal(12,0)"}, {"fdate", "datetime"}}, {"fid"}},
      {"#NNORGTEMP",
       {{"id", "decimal(10)"},
        {"id2", "decimal(10)"},
        {"aname", "varchar(30)"},
        {"ni", "decimal(10)"},
        {"bi", "decimal(10)"},
        {"fname", "varchar(60)"}},
       {"id"}}};
  return tables;
}

const QList<Column>& projUpgradeColumns() {
  // These are standalone columns rather than a table. Their type text carries its own null or
  // default clause, which any statement built from them emits verbatim.
  static const QList<Column> columns{{"Dataid1", "decimal(15,4) null"},
                                     {"Dataid2", "decimal(15,4) null"},
                                     {"Dataidini", "decimal(15,4) null"},
                                     {"Groupidini", "decimal(12,0) null"},
                                     {"InputNo", "decimal(10,0) null"},
                                     {"OutputNo", "decimal(10,0) null"},
                                     {"Grpset", "decimal(1,0) default 0"},
                                     {"WeiRandom", "Decimal(1,0) default 0"},
                                     {"ImageX", "Decimal(10,0) null"},
                                     {"ImageY", "Decimal(10,0) null"},
                                     {"ImageRGB", "Varchar(3) null"},
                                     {"iniaddfunc", "Decimal(1,0) default 0"},
                                     {"cmdexe", "varchar(300)"},
                                     {"HoldOut", "decimal(10,0) default 0"},
                                     {"Members", "decimal(10,0) default 1"}};
  return columns;
}

const QList<Table>& lockTables() {
  static const QList<Table> tables{{"NNLOCK",
                                    {{"Kind", "varchar(1)"},
                                     {"ProjectID", "Decimal(12,0)"},
                                     {"CaseID", "Decimal(12,0)"},
                                     {"Session", "varchar(80)"},
                                     {"Shared", "Decimal(1,0)"},
                                     {"OpID", "Decimal(12,0)"},
                                     {"OpName", "varchar(40)"},
                                     {"Host", "varchar(120)"},
                                     {"Pid", "Decimal(12,0)"},
                                     {"Since", "datetime"},
                                     {"Beat", "datetime"},
                                     {"Work", "varchar(120)"}},
                                    {"Kind", "ProjectID", "CaseID", "Session"}}};
  return tables;
}

// The lists are searched in this order and the first match wins. A name found nowhere gives
// nullptr.
const Table* findTable(const QString& name) {
  for (const QList<Table>* list :
       {&baseTables(), &upgradeTables(), &interfaceTables(), &temporaryTables(), &lockTables()}) {
    for (const Table& t : *list)
      if (t.name.compare(name, Qt::CaseInsensitive) == 0) return &t;
  }
  if (loadedFileTable().name.compare(name, Qt::CaseInsensitive) == 0) return &loadedFileTable();
  return nullptr;
}

QString createStatement(const Table& table) {
  QStringList parts;
  for (const Column& c : table.columns) parts << c.name + " " + c.type;
  // For Operator this produces "create table Operator ( OpId decimal(12,0), ..., Dflag
  // decimal(1,0), primary key (OpId))".
  return "create table " + table.name + " ( " + parts.join(", ") + ", primary key (" +
         table.primaryKey.join(",") + "))";
}

QString createStatement(const QString& name) {
  const Table* t = findTable(name);
  // Unlike findTable, which returns nullptr, this overload throws std::out_of_range for an unknown
  // name.
  if (!t) throw std::out_of_range("no table " + name.toStdString());
  return createStatement(*t);
}

// The name goes into the statement verbatim, followed by a trailing space.
QString dropStatement(const QString& name) { return "drop table " + name + " "; }

QString nnorgCreateStatement(const QStringList& items, const QString& dateItem,
                             const QString& table) {
  // Every item becomes a decimal(15,4) column except dateItem, which becomes datetime and the key.
  // For example, items D and A with dateItem D give "create table T (D datetime,A decimal(15,4),
  // primary key ( D))".
  QString sql = "create table " + table + " (";
  for (const QString& item : items)
    sql += item + (item == dateItem ? " datetime," : " decimal(15,4),");
  sql += " primary key ( " + dateItem + ")";
  sql += ")";
  return sql;
}

}  // namespace talvo::schema
