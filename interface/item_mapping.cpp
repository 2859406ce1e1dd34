/*
 * Opens the data interface on a project and keeps its input and output item mapping: ten rows per
 * block in NNORGIN / NNORGOUT, with names in the kind's normalize table for case 1. openInterface
 * prepares the tables, checks the project and case, drops settings of projects gone from PROJ and
 * reads the stored settings. readvalue reads one block as a page. setvalue rebuilds the kind's
 * whole mapping in the session temporary table #NNORGTEMP and writes it back in one transaction.
 * saveNames then reads that same #NNORGTEMP for the names.
 */
#include "interface/item_mapping.h"

#include <QVariant>
#include <algorithm>
#include <vector>

#include "datamodule/procf.h"
#include "datamodule/zsql_text.h"
#include "db/database.h"
#include "db/query_text.h"
#include "schema/tables.h"
#include "util/format.h"
#include "util/side_tables.h"
#include "util/sql_text.h"

namespace talvo {

namespace {

// Labels passed with each statement to zsqlExec and Zsql: one for opening, one for the mapping
// save, one for the names.
const QString kOpenLabel = "I/F";
const QString kMapLabel = "TALVO AI:I/F";
const QString kNameLabel = "Weight";

// One #NNORGTEMP row: id is the slot before packing (block * 10 + row, so block 2 row 3 is 23),
// id2 the packed number from 1, aname the item, ni the offset, bi the unit and fname the name.
struct TempRow {
  qint64 id = 0;
  qint64 id2 = 0;
  QString aname;
  qint64 ni = 0;
  qint64 bi = 0;
  QString fname;
};

// Every row of #NNORGTEMP by id2, read whole before statements are sent on the connection.
std::vector<TempRow> packedRows(TPROCF& procf, const QString& order) {
  std::vector<TempRow> rows;
  // The order is spliced into the statement as text; callers pass only id or id2.
  db::openSql(procf.Qry2, "select * from #NNORGTEMP order by " + order + " ");
  for (; !procf.Qry2.eof(); procf.Qry2.next())
    rows.push_back({procf.Qry2.asInteger("id"), procf.Qry2.asInteger("id2"),
                    procf.Qry2.asString("aname"), procf.Qry2.asInteger("ni"),
                    procf.Qry2.asInteger("bi"), procf.Qry2.asString("fname")});
  procf.Qry2.close();
  return rows;
}

// Sets id and id2 both to n. The offset arrives as ready text, since setvalue passes both stored
// numbers and formatted shown doubles.
QString tempInsert(qint64 n, const QString& item, const QString& offset, qint64 unit,
                   const QString& name) {
  // Item and name quoted: a quote in a copied name would otherwise lose the item here.
  return "insert into #NNORGTEMP ( id, id2, aname, ni, bi, fname) values ( " + QString::number(n) +
         ", " + QString::number(n) + ", '" + kSQLFILTER(item) + "'" + ", " + offset + ", " +
         QString::number(unit) + ", '" + kSQLFILTER(name) + "'" + " )";
}

// Writes the names of the packed #NNORGTEMP items into the kind's normalize table for case 1,
// after trimming name blocks the mapping no longer reaches. org and nor are the highest block
// numbers of mapping and names: with mapping blocks 0..1 and name blocks 0..3, blocks 2 and 3 are
// deleted.
void saveNames(TPROCF& procf, qint64 project, bool inputs) {
  const SideTables& k = sideTables(inputs);
  const QString p = num(project);
  const QString rangeLower = k.range.toLower();
  long long org = 0, nor = 0;
  db::openSql(procf.Qry2, "select max(" + rangeLower + ") as org from " + k.mapTable +
                              " where projectid = " + p);
  if (!procf.Qry2.eof()) org = procf.Qry2.asInteger("org");
  db::openSql(procf.Qry2, "select max(" + rangeLower + ") as nor from " + k.normTable.toLower() +
                              " where projectid = " + p + " and caseid = 1");
  if (!procf.Qry2.eof()) nor = procf.Qry2.asInteger("nor");
  procf.Qry2.close();
  if (org < nor)
    zsqlExec(procf, procf.Qry1,
             "delete from " + k.normTable.toLower() + " where projectid = " + p +
                 " and caseid = 1 and " + rangeLower + " > " + QString::number(org),
             kNameLabel);

  const std::vector<TempRow> rows = packedRows(procf, "id2");
  const QString where = " where projectid = " + p + " and CaseID = 1" + " and " + k.range + " = ";
  // No items: the ten names of block 0 are blanked, not deleted, and nothing else is written.
  if (rows.empty()) {
    QString sql = "update " + k.normTable + " set  ";
    for (int i = 1; i <= kMappingRows; ++i)
      sql += QString(i == 1 ? " " : ", ") + k.letter + QString::number(i) + "name = ''";
    zsqlExec(procf, procf.Qry1, sql + where + "0", kNameLabel);
    return;
  }
  // Takes ten packed rows per statement. As id2 runs 1, 2, 3... without gaps, each group of ten is
  // one block: id2 1..10 is block 0, 11..20 block 1. With 13 items, block 1 gets three names and
  // seven empty ones.
  for (size_t at = 0; at < rows.size();) {
    const qint64 block = (rows[at].id2 - 1) / 10;
    std::array<QString, kMappingRows> names;
    for (int i = 0; i < kMappingRows && at < rows.size(); ++i) names[i] = rows[at++].fname;
    // A missing name block is inserted with every a column 1, every b column 0, exclude 0 and the
    // names; an existing one has only its ten names overwritten.
    db::openSql(procf.Qry2, "select * from " + k.normTable + where + QString::number(block));
    const bool exists = !procf.Qry2.eof();
    procf.Qry2.close();
    QString sql;
    if (!exists) {
      QString columns = "  projectid, CaseID, " + k.range;
      for (int i = 1; i <= kMappingRows; ++i)
        columns += ", " + k.letter + QString::number(i) + "a ";
      for (int i = 1; i <= kMappingRows; ++i)
        columns += ", " + k.letter + QString::number(i) + "b ";
      for (int i = 1; i <= kMappingRows; ++i)
        columns += ", " + k.letter + QString::number(i) + "name , " + k.letter +
                   QString::number(i) + "exclude ";
      sql = "insert into " + k.normTable + " (" + columns + ") values ( " + p + ", 1" + "," +
            QString::number(block);
      for (int i = 0; i < kMappingRows; ++i) sql += ",1";
      for (int i = 0; i < kMappingRows; ++i) sql += ",0";
      for (const QString& name : names) sql += ",'" + kSQLFILTER(name) + "'" + ",0";
      sql += " )";
    } else {
      sql = "update " + k.normTable + " set  ";
      for (int i = 0; i < kMappingRows; ++i)
        sql += QString(i == 0 ? " " : ", ") + k.letter + QString::number(i + 1) + "name = '" +
               kSQLFILTER(names[i]) + "'";
      sql += where + QString::number(block);
    }
    zsqlExec(procf, procf.Qry1, sql, kNameLabel);
  }
}

}  // namespace

// Offset 0 gives the item alone; a unit index outside timeUnitTexts adds no unit text after the
// offset.
QString automaticName(const QString& item, double offset, int unit) {
  if (offset == 0) return item;
  const QString unitText = unit >= 0 && unit < timeUnitTexts().size() ? timeUnitTexts()[unit] : "";
  return item + "(" + formatGeneral(offset) + unitText + ")";
}

// Page 97 paged by +5 stops at 99; page 0 paged by -1 stays 0.
int pageAfter(int page, int delta) { return std::clamp(page + delta, 0, kMaxMappingPage); }

InterfaceOpening openInterface(TPROCF& procf, qint64 project, int caseNumber) {
  InterfaceOpening o;
  // Start and end stay 1900-01-01 00:00 when the project has no stored settings row.
  o.settings.start = o.settings.end = QDateTime(QDate(1900, 1, 1), QTime(0, 0));
  // A table missing from sys.tables is created. If the existence query fails, the table is
  // skipped. If creation fails, the transaction is rolled back and tableError names the table (the
  // last one when several fail), and the loop goes on.
  for (const char* table : {"NNORGSET", "NNORGIN", "NNORGOUT"}) {
    if (!zsqlOpen(procf, procf.Qry1,
                  "select * from sys.tables where name = '" + QString(table) + "' ", kOpenLabel))
      continue;
    const bool exists = !procf.Qry1.eof();
    procf.Qry1.close();
    if (!exists && !zsqlExec(procf, procf.Qry1, schema::createStatement(table), kOpenLabel)) {
      procf.Qry1.close();
      procf.Qry1.setSql("ROLLBACK");
      procf.Zsql(procf.Qry1, kOpenLabel, "ROLLBACK");
      o.tableError = "テーブル " + QString(table) + " 準備でエラー発生。";
    }
  }

  // Sets code and text, reports them and returns a copy of o; on E503 the project text already set
  // is replaced by the error text.
  auto fail = [&](const QString& code, const QString& text) {
    o.code = code;
    o.text = text;
    // The window shows the text in lbproject, not in a box.
    procf.report(Report{code + " ", "I/F変換エラー " + text, std::nullopt, MessageKind::Error});
    return o;
  };
  // Checked in this order: project 0 before any query, then the proj row, then the case. A
  // registered project with another case therefore gets E503.
  if (project == 0) return fail("E501", "プロジェクト番号が選択されていません。");
  db::openSql(procf.Qry1, "select * from proj where ProjectID = " + num(project));
  if (procf.Qry1.eof()) return fail("E502", "プロジェクト番号が登録されていません。");
  o.text = "プロジェクト番号=" + num(project) + " " + procf.Qry1.asString("projectname");
  procf.Qry1.close();
  if (caseNumber != 1) return fail("E503", "ケース番号は１を選択してください。");

  // Settings of projects that no longer exist.
  std::vector<QString> gone;
  // The full outer join, keeping rows with a null PROJ side, picks NNORGSET rows whose project is
  // gone. The ids are collected and the query closed first, because the deletes reuse Qry1.
  db::openSql(
      procf.Qry1,
      "select a.projectid as Aid, b.projectid as Bid from PROJ a full outer join NNORGSET b on "
      "a.projectid = b.projectid where a.projectid is null order by a.projectid");
  for (; !procf.Qry1.eof(); procf.Qry1.next()) gone.push_back(procf.Qry1.asString("Bid"));
  procf.Qry1.close();
  for (const QString& bid : gone)
    for (const char* table : {"NNORGSET", "NNORGIN", "NNORGOUT"})
      zsqlExec(procf, procf.Qry1, "delete from " + QString(table) + " where ProjectID = " + bid,
               kOpenLabel);

  if (const std::optional<OriginalSettings> stored = readnnorgset(procf, project)) {
    o.hasSettings = true;
    o.settings = *stored;
  }

  // A missing NNORG throws DbError, which leaves canReuse and ready false; ready is only looked up
  // when NNORG holds a row.
  try {
    db::openSql(procf.Qry1, "select top 1 * from NNORG");
    o.canReuse = !procf.Qry1.eof();
    if (o.canReuse) {
      db::openSql(procf.Qry1, "select top 1 * from NNORGSET where projectid = " + num(project));
      o.ready = !procf.Qry1.eof();
    }
  } catch (const db::DbError&) {
    // No NNORG yet: nothing to reuse.
  }
  procf.Qry1.close();
  return o;
}

// Block number `page` of the kind's mapping gives each row's item (a), offset (n) and unit (b).
// With no block row, the rows keep their defaults: empty items with the minute unit.
PageRead readvalue(TPROCF& procf, qint64 project, bool inputs, int page, bool fillNames) {
  const SideTables& k = sideTables(inputs);
  const QString p = num(project), range = QString::number(page);
  PageRead read;
  db::openSql(procf.Qry1, "select * from " + k.mapTable + " where projectid = " + p + " and " +
                              k.range + " = " + range);
  if (!procf.Qry1.eof()) {
    for (int r = 1; r <= kMappingRows; ++r) {
      const QString c = k.letter + QString::number(r);
      MappingRow& row = read.rows[r - 1];
      row.item = procf.Qry1.asString(c + "a");
      row.offset = procf.Qry1.asFloat(c + "n");
      row.unit = static_cast<int>(procf.Qry1.asInteger(c + "b"));
    }
  }
  db::openSql(procf.Qry1, "select * from " + k.normTable + " where projectid = " + p + " and " +
                              k.range + " = " + range + " order by caseid");
  // Names come from the lowest caseid row at this block; a missing row leaves the names empty.
  if (!procf.Qry1.eof())
    for (int r = 1; r <= kMappingRows; ++r)
      read.rows[r - 1].name = procf.Qry1.asString(k.letter + QString::number(r) + "name");
  procf.Qry1.close();
  // Taken before names are filled, so the caller can compare the filled rows with what is stored.
  read.stored = read.rows;
  if (fillNames) {
    for (MappingRow& row : read.rows) {
      if (!row.name.isEmpty() || row.item.isEmpty()) continue;
      row.name = automaticName(row.item, row.offset, row.unit);
      read.changed = true;
    }
  }
  return read;
}

bool setvalue(TPROCF& procf, qint64 project, bool inputs, int page, MappingPage& rows,
              bool updateNames) {
  const SideTables& k = sideTables(inputs);
  const QString p = num(project);
  db::openSql(procf.Qry1, "select * from NNORGSET where projectid = " + p);
  const bool ready = !procf.Qry1.eof();
  procf.Qry1.close();
  if (!ready) return false;

  // The working table may not exist yet; that is no error worth a log line.
  try {
    procf.Qry1.setSql(schema::dropStatement("#NNORGTEMP"));
    procf.Qry1.execSql();
  } catch (const db::DbError&) {
  }
  if (!zsqlExec(procf, procf.Qry1, schema::createStatement("#NNORGTEMP"), kMapLabel)) return false;

  // Names are filled in the caller's rows, so the window shows the names being saved.
  for (MappingRow& row : rows)
    if (row.name.isEmpty() && !row.item.isEmpty())
      row.name = automaticName(row.item, row.offset, row.unit);

  // The stored items of the kind.
  std::vector<TempRow> stored;
  // Every stored block of the kind, joined with its case-1 names, becomes one temp row per
  // non-empty item, with id = block * 10 + row.
  db::openSql(
      procf.Qry2, "select a.* , " +
                      [&] {
                        QStringList names;
                        for (int i = 1; i <= kMappingRows; ++i)
                          names << k.letter + QString::number(i) + "name";
                        return names.join(", ");
                      }() +
                      " from " + k.mapTable + " a left outer join " + k.normTable.toUpper() +
                      " b on a.projectid = b.projectid  and b.caseid = 1 and a." +
                      k.range.toUpper() + " = b." + k.range.toUpper() +
                      " where a.projectid = " + p + " order by " + k.range.toUpper());
  for (; !procf.Qry2.eof(); procf.Qry2.next()) {
    const qint64 block = procf.Qry2.asInteger(k.range);
    for (int i = 1; i <= kMappingRows; ++i) {
      const QString c = k.letter + QString::number(i);
      const QString item = procf.Qry2.asString(c + "a");
      if (item.isEmpty()) continue;
      stored.push_back({block * 10 + i, block * 10 + i, item, procf.Qry2.asInteger(c + "n"),
                        procf.Qry2.asInteger(c + "b"), procf.Qry2.asString(c + "name")});
    }
  }
  procf.Qry2.close();
  // An item the working table refuses (e.g. a name longer than its column) would be missing
  // from the stored mapping: the save stops before anything stored is touched.
  for (const TempRow& t : stored)
    if (!zsqlExec(procf, procf.Qry1,
                  tempInsert(t.id, t.aname, QString::number(t.ni), t.bi, t.fname), kMapLabel))
      return false;

  // The shown page replaces its items.
  if (!zsqlExec(procf, procf.Qry1,
                "delete from #NNORGTEMP where  id>=" + QString::number(page * 10 + 1) +
                    " and id <= " + QString::number(page * 10 + 10),
                kMapLabel))
    return false;
  // Page 2 clears ids 21..30 and writes its rows back at 21..30. A row whose item was emptied is
  // not written, so it leaves the mapping.
  for (int r = 1; r <= kMappingRows; ++r) {
    const MappingRow& row = rows[r - 1];
    if (row.item.isEmpty()) continue;
    if (!zsqlExec(
            procf, procf.Qry1,
            tempInsert(page * 10 + r, row.item, formatGeneral(row.offset), row.unit, row.name),
            kMapLabel))
      return false;
  }

  // Pack: numbered from 1 in item order.
  const std::vector<TempRow> byId = packedRows(procf, "id");
  qint64 count = 0;
  for (const TempRow& t : byId)
    if (!zsqlExec(procf, procf.Qry1,
                  "update #NNORGTEMP set id2 = " + QString::number(++count) +
                      " where  id = " + QString::number(t.id),
                  kMapLabel))
      return false;

  // The kind's rows are replaced as a whole or not at all.
  const std::vector<TempRow> packed = packedRows(procf, "id2");
  // The kind's old rows are deleted and the packed items inserted ten to a block between BEGIN and
  // COMMIT; the loop stops at the first failed insert.
  if (!procf.Zsql(procf.Qry1, kMapLabel, "BEGIN")) return false;
  bool ok = zsqlExec(procf, procf.Qry1, "delete from " + k.mapTable + " where projectid = " + p,
                     kMapLabel);
  QString columns = " ProjectID, " + k.range;
  for (int i = 1; i <= kMappingRows; ++i) {
    const QString c = k.letter + QString::number(i);
    columns += ", " + c + "a, " + c + "n, " + c + "b";
  }
  for (size_t at = 0; ok && at < packed.size();) {
    const qint64 block = (packed[at].id2 - 1) / 10;
    QStringList slots;
    for (int i = 0; i < kMappingRows; ++i) {
      if (at < packed.size()) {
        const TempRow& t = packed[at++];
        slots << "'" + kSQLFILTER(t.aname) + "'," + QString::number(t.ni) + "," +
                     QString::number(t.bi);
      } else {
        // Slots after the last item of the last block are written as an empty item with offset 0
        // and unit 4.
        slots << "'',0,4";
      }
    }
    ok = zsqlExec(procf, procf.Qry1,
                  "insert into " + k.mapTable + " (" + columns + " ) values (" + p + "," +
                      QString::number(block) + "," + slots.join(",") + " )",
                  kMapLabel);
  }
  if (!ok) return false;  // Zsql rolled the transaction back: the old mapping stays
  if (!procf.Zsql(procf.Qry1, kMapLabel, "COMMIT")) return false;

  // Names are written after COMMIT, outside the transaction; a failure there does not change the
  // result.
  if (updateNames) saveNames(procf, project, inputs);
  return true;
}

// Both read #NNORGTEMP as the last setvalue on this connection left it.
void saveinname(TPROCF& procf, qint64 project) { saveNames(procf, project, true); }
void saveoutname(TPROCF& procf, qint64 project) { saveNames(procf, project, false); }

}  // namespace talvo
