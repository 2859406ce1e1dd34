#include "store/store_statements.h"

#include <QStringList>
#include <cmath>
#include <vector>

#include "db/database.h"
#include "engine/talvo_engine.h"
#include "util/format.h"
#include "util/side_tables.h"
#include "util/sql_text.h"

namespace talvo::store {

namespace {

struct Value {
  QString column;
  QString text;
  bool quoted = false;
};

// The date part of an engine date-time (days since 1899-12-30) at midnight. The layer reads a
// datetime column into days the same way, so a read value writes back as the same date.
QString dateAtMidnight(double days) {
  const QDateTime dt =
      db::nullDateTime().addMSecs(static_cast<qint64>(std::llround(days * 86400000.0)));
  return dt.date().toString(QStringLiteral("yyyy/MM/dd")) + QStringLiteral(" 00:00:00");
}

// Proj columns in the order of both statements; UpdateOpe and RegiOpe are added by each.
std::vector<Value> projValues(const TalvoEngine& e, qint64 project, qint64 caseId,
                              const QString& projectName, const QString& caseName,
                              const SaveStamp& stamp, bool runSettingsStored = false) {
  static const char* const kNodeColumns[] = {"H1node", "H2node", "H3Node", "H4node", "H5node",
                                             "H6Node", "H7node", "H8node", "H9Node", "H10Node"};
  std::vector<Value> v;
  v.push_back({"ProjectID", num(project)});
  v.push_back({"ProjectName", kSQLFILTER(projectName), true});
  v.push_back({"CaseID", num(caseId)});
  v.push_back({"CaseName", kSQLFILTER(caseName), true});
  v.push_back({"InputNode", num(e.Nodes[0])});
  v.push_back({"HLayer", num(e.HLayer)});
  for (int i = 1; i <= limits::kHiddenLayers; ++i)
    v.push_back({kNodeColumns[i - 1], num(e.Nodes[static_cast<std::size_t>(i)])});
  v.push_back({"OutputNode", num(e.OutputNode)});
  v.push_back({"LearnRatio", num(e.LearnRatio)});
  v.push_back({"LearnLoop", num(e.LearnLoop)});
  v.push_back({"InLoop", num(e.InLoop ? 1 : 0)});
  v.push_back({"Wini", num(e.Wini)});
  for (int i = 1; i <= limits::kHiddenLayers; ++i)
    v.push_back({QStringLiteral("H%1func").arg(i), num(e.Act[static_cast<std::size_t>(i)])});
  v.push_back({"ofunc", num(e.ofunc)});
  v.push_back({"errorcalc", num(e.errorcalc)});
  v.push_back({"Batchsize", num(e.Batchsize)});
  v.push_back({"Dataiddate", dateAtMidnight(e.Dataiddate), true});
  v.push_back({"Groupidstep", num(e.Groupidstep)});
  v.push_back({"Dataid1", num(e.Dataid1)});
  v.push_back({"Dataid2", num(e.Dataid2)});
  v.push_back({"Dataidini", num(e.Dataidini)});
  v.push_back({"Groupidini", num(e.Groupidini)});
  v.push_back({"Grpset", num(e.Grpset)});
  v.push_back({"WeiRandom", num(e.WeiRandom)});
  v.push_back({"ImageX", num(e.ImageX)});
  v.push_back({"ImageY", num(e.ImageY)});
  // The colour mode comes from a fixed list, but an imported file can carry any text: quoted
  // like every other free text so that it can never end the literal.
  v.push_back({"ImageRGB", kSQLFILTER(e.ImageRGB), true});
  v.push_back({"iniaddfunc", num(e.iniaddfunc)});
  // Written only where they say something: a case at the defaults is saved by the statements
  // (and into the row) it always was, and a row holding other values gets the defaults back.
  if (e.HoldOut != 0 || e.Members != 1 || runSettingsStored) {
    v.push_back({"HoldOut", num(e.HoldOut)});
    v.push_back({"Members", num(e.Members)});
  }
  v.push_back({"Updatedate", stamp.time, true});
  return v;
}

QString quotedIf(const Value& v) { return v.quoted ? "'" + v.text + "'" : v.text; }

}  // namespace

QString projInsert(const TalvoEngine& e, qint64 project, qint64 caseId, const QString& projectName,
                   const QString& caseName, const SaveStamp& stamp) {
  std::vector<Value> values = projValues(e, project, caseId, projectName, caseName, stamp);
  values.push_back({"Regidate", stamp.time, true});
  QStringList columns;
  for (const Value& v : values) columns << v.column;
  columns << "UpdateOpe"
          << "RegiOpe";
  QString sql = "insert into proj (  " + columns.join(", ") + " ) values (  ";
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

QString projUpdate(const TalvoEngine& e, qint64 project, qint64 caseId, const QString& projectName,
                   const QString& caseName, const SaveStamp& stamp, bool runSettingsStored) {
  const std::vector<Value> values =
      projValues(e, project, caseId, projectName, caseName, stamp, runSettingsStored);
  QString sql;
  for (const Value& v : values) {
    if (v.column == "ProjectID" || v.column == "CaseID") continue;
    const QString column = v.column == "Groupidstep" ? QStringLiteral("GroupidStep") : v.column;
    sql += (sql.isEmpty() ? QStringLiteral("update proj set   ") : QStringLiteral(", ")) + column +
           " = " + quotedIf(v);
  }
  sql += ", UpdateOpe = " + num(stamp.loginid);
  sql += " where   ProjectID = " + num(project) + "and CaseID = " + num(caseId) + " ";
  return sql;
}

namespace {

const SideTables& namesOf(Side side) { return sideTables(side == Side::Input); }

struct BlockValues {
  QString a[10], b[10], name[10], exclude[10];
};

BlockValues blockValues(const TalvoEngine& e, Side side, int r) {
  Q_ASSERT(r >= 0 && r <= kLastBlock);
  const bool in = side == Side::Input;
  BlockValues out;
  for (int j = 1; j <= 10; ++j) {
    const auto n = static_cast<std::size_t>(10 * r + j);
    const auto k = static_cast<std::size_t>(j - 1);
    out.a[k] = num(in ? e.XA[n] : e.ZA[n]);
    out.b[k] = num(in ? e.XB[n] : e.ZB[n]);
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
  for (int j = 1; j <= 10; ++j) sql += (j == 1 ? "" : ", ") + assign(j, "a") + v.a[j - 1];
  for (int j = 1; j <= 10; ++j) sql += ", " + assign(j, "b") + v.b[j - 1];
  for (int j = 1; j <= 10; ++j)
    sql += QStringLiteral(", %1%2name = '").arg(s.letter).arg(j) + v.name[j - 1] +
           QStringLiteral("', %1%2exclude = ").arg(s.letter).arg(j) + v.exclude[j - 1];
  return sql + " where projectid = " + num(project) + " and CaseID = " + num(caseId) + " and " +
         s.range + " = " + num(r);
}

}  // namespace talvo::store
