/*
 * Builds the SQL text that saves a case's Proj row and its input or output normalization rows.
 * projValues turns the settings into column and value pairs, which projInsert and projUpdate then
 * lay out, each adding its own operator columns. blockValues takes one block of ten columns from
 * the engine's X or Z arrays, and normalizeInsert and normalizeUpdate write that block as a row
 * keyed by project, case and block number. Nothing here runs a statement; each function only
 * returns text.
 */
#include "store/store_statements.h"

#include <QStringList>
#include <cmath>
#include <vector>

#include "db/database.h"
#include "engine/talvo_engine.h"
#include "store/case_columns.h"
#include "util/format.h"
#include "util/side_tables.h"
#include "util/sql_text.h"

namespace talvo::store {

namespace {

// One column of a statement. Quoted text is put between single quotes when it is written.
struct Value {
  QString column;
  QString text;
  bool quoted = false;
};

// Proj columns in the order of both statements; UpdateOpe and RegiOpe are added by each.
std::vector<Value> projValues(const CaseSettings& c, qint64 project, qint64 caseId,
                              const SaveStamp& stamp, bool runSettingsStored = false) {
  // Held-out count and networks per group are written only where they say something: a case at
  // the defaults is saved by the statements (and into the row) it always was, and a row holding
  // other values gets the defaults back.
  const bool runSettings = c.holdOut != 0 || c.members != 1 || runSettingsStored;
  // Columns follow caseColumns() order. Key columns get the project number for ProjectID and the
  // case number otherwise. RunOnly columns appear only when runSettings holds, and ReadOnly
  // columns are never written.
  std::vector<Value> v;
  for (const CaseColumn& column : caseColumns()) {
    switch (column.part) {
      case CaseColumn::Part::Key:
        v.push_back({column.name, num(column.name == u"ProjectID" ? project : caseId)});
        break;
      case CaseColumn::Part::RunOnly:
        if (runSettings) v.push_back({column.name, column.text(c), column.quoted});
        break;
      case CaseColumn::Part::Setting:
        v.push_back({column.name, column.text(c), column.quoted});
        break;
      case CaseColumn::Part::ReadOnly:
        break;
    }
  }
  // Updatedate comes last, so the insert's Regidate follows it both in the column list and in the
  // values.
  v.push_back({"Updatedate", stamp.time, true});
  return v;
}

QString quotedIf(const Value& v) { return v.quoted ? "'" + v.text + "'" : v.text; }

}  // namespace

QString projInsert(const CaseSettings& settings, qint64 project, qint64 caseId,
                   const SaveStamp& stamp) {
  std::vector<Value> values = projValues(settings, project, caseId, stamp);
  values.push_back({"Regidate", stamp.time, true});
  QStringList columns;
  for (const Value& v : values) columns << v.column;
  // The two operator columns are named after all the value columns, matching the two trailing
  // values appended below.
  columns << "UpdateOpe"
          << "RegiOpe";
  QString sql = "insert into proj (  " + columns.join(", ") + " ) values (  ";
  // An unquoted value skips its leading comma only in position 0. A quoted value always starts
  // with ",'".
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    if (v.quoted)
      sql += ",'" + v.text + "'";
    else
      sql += (i == 0 ? QString() : QStringLiteral(",")) + v.text;
  }
  // A row that was only ever inserted carries 999 as its last operator.
  sql += ", 999," + num(stamp.loginid) + ")";
  return sql;
}

QString projUpdate(const CaseSettings& settings, qint64 project, qint64 caseId,
                   const SaveStamp& stamp, bool runSettingsStored) {
  const std::vector<Value> values = projValues(settings, project, caseId, stamp, runSettingsStored);
  QString sql;
  for (const Value& v : values) {
    // The key columns go into the where clause and are never assigned.
    if (v.column == "ProjectID" || v.column == "CaseID") continue;
    // The update uses the spelling GroupidStep for this column, while the insert keeps the name
    // from caseColumns().
    const QString column = v.column == "Groupidstep" ? QStringLiteral("GroupidStep") : v.column;
    sql += (sql.isEmpty() ? QStringLiteral("update proj set   ") : QStringLiteral(", ")) + column +
           " = " + quotedIf(v);
  }
  // The update records loginid as the last operator and leaves RegiOpe as it is.
  sql += ", UpdateOpe = " + num(stamp.loginid);
  sql += " where   ProjectID = " + num(project) + "and CaseID = " + num(caseId) + " ";
  return sql;
}

namespace {

// Input maps to sideTables(true), and Output maps to sideTables(false).
const SideTables& namesOf(Side side) { return sideTables(side == Side::Input); }

struct BlockValues {
  QString a[10], b[10], name[10], exclude[10];
};

// Block r covers engine indices 10r+1 to 10r+10, stored in slots 0 to 9. For example, r = 3 reads
// indices 31 to 40. The assert keeps r within 0..kLastBlock.
BlockValues blockValues(const TalvoEngine& e, Side side, int r) {
  Q_ASSERT(r >= 0 && r <= kLastBlock);
  const bool in = side == Side::Input;
  BlockValues out;
  for (int j = 1; j <= 10; ++j) {
    const auto n = static_cast<std::size_t>(10 * r + j);
    const auto k = static_cast<std::size_t>(j - 1);
    out.a[k] = num(in ? e.XA[n] : e.ZA[n]);
    out.b[k] = num(in ? e.XB[n] : e.ZB[n]);
    // Names go through kSQLFILTER because the statements place them between single quotes.
    out.name[k] = kSQLFILTER(in ? e.XName[n] : e.ZName[n]);
    out.exclude[k] = num(in ? e.XExclude[n] : e.ZExclude[n]);
  }
  return out;
}

}  // namespace

QString normalizeInsert(const TalvoEngine& e, Side side, qint64 project, qint64 caseId, int r) {
  const SideTables& s = namesOf(side);
  const BlockValues v = blockValues(e, side, r);
  QString sql =
      QStringLiteral("insert into %1 (  projectid, CaseID, %2, ").arg(s.normTable, s.range);
  QStringList columns;
  // The column order is a1..a10, then b1..b10, then name/exclude pairs. The values appended below
  // must follow the same order.
  for (int j = 1; j <= 10; ++j) columns << QStringLiteral("%1%2a").arg(s.letter).arg(j);
  for (int j = 1; j <= 10; ++j) columns << QStringLiteral("%1%2b").arg(s.letter).arg(j);
  for (int j = 1; j <= 10; ++j)
    columns << QStringLiteral("%1%2name").arg(s.letter).arg(j)
            << QStringLiteral("%1%2exclude").arg(s.letter).arg(j);
  sql += columns.join(" , ") + " ) values ( " + num(project) + "," + num(caseId) + "," + num(r);
  for (const QString& a : v.a) sql += "," + a;
  for (const QString& b : v.b) sql += "," + b;
  for (int k = 0; k < 10; ++k) sql += ",'" + v.name[k] + "'," + v.exclude[k];
  return sql + " )";
}

QString normalizeUpdate(const TalvoEngine& e, Side side, qint64 project, qint64 caseId, int r) {
  const SideTables& s = namesOf(side);
  const BlockValues v = blockValues(e, side, r);
  // The tenth column is written without the blank after "=", as the statements always were.
  auto assign = [&](int j, const char* suffix) {
    return QStringLiteral("%1%2%3 =").arg(s.letter).arg(j).arg(QLatin1String(suffix)) +
           (j == 10 ? "" : " ");
  };
  QString sql = QStringLiteral("update %1 set   ").arg(s.normTable);
  // Only the first a assignment has no leading comma. Every later assignment starts with ", ".
  for (int j = 1; j <= 10; ++j) sql += (j == 1 ? "" : ", ") + assign(j, "a") + v.a[j - 1];
  for (int j = 1; j <= 10; ++j) sql += ", " + assign(j, "b") + v.b[j - 1];
  for (int j = 1; j <= 10; ++j)
    sql += QStringLiteral(", %1%2name = '").arg(s.letter).arg(j) + v.name[j - 1] +
           QStringLiteral("', %1%2exclude = ").arg(s.letter).arg(j) + v.exclude[j - 1];
  // The row is selected by the side's range column being equal to the block number r.
  return sql + " where projectid = " + num(project) + " and CaseID = " + num(caseId) + " and " +
         s.range + " = " + num(r);
}

}  // namespace talvo::store
