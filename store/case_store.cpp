#include "store/case_store.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "datamodule/procf.h"
#include "datamodule/zsql_text.h"
#include "db/query_text.h"
#include "store/case_record.h"
#include "store/store_statements.h"
#include "util/format.h"
#include "util/side_tables.h"

namespace talvo {

namespace {

using store::Side;

const QString& tableOf(Side side) { return sideTables(side == Side::Input).normTable; }
const QString& rangeOf(Side side) { return sideTables(side == Side::Input).range; }

// Writes the blocks 0..max(last block of `count`, rangeMax), each as insert or update. False
// after a failing statement, rolled back.
bool saveBlocks(TPROCF& procf, Side side, qint64 project, qint64 caseId, int count, int rangeMax) {
  const int last = std::min(std::max((count + 9) / 10 - 1, rangeMax), store::kLastBlock);
  for (int r = 0; r <= last; ++r) {
    db::openSql(procf.Qry1,
                QStringLiteral("select * from %1 where projectid = ").arg(tableOf(side)) +
                    num(project) + " and CaseID = " + num(caseId) + " and " + rangeOf(side) +
                    " = " + QString::number(r));
    const bool exists = !procf.Qry1.eof();
    procf.Qry1.close();
    if (!zsqlExec(procf, procf.Qry2,
                  exists ? store::normalizeUpdate(procf.engine, side, project, caseId, r)
                         : store::normalizeInsert(procf.engine, side, project, caseId, r),
                  "Weight")) {
      procf.Zsql(procf.Qry2, "Weight", "ROLLBACK", 1);
      return false;
    }
  }
  return true;
}

void readBlocks(TPROCF& procf, Side side, qint64 project, qint64 caseId) {
  TalvoEngine& e = procf.engine;
  const bool in = side == Side::Input;
  const QString& letter = sideTables(in).letter;
  db::Query& q = procf.Qry2;
  db::openSql(q, QStringLiteral("select * from %1 where projectid = ").arg(tableOf(side)) +
                     num(project) + " and CaseID = " + num(caseId) + " order by " + rangeOf(side));
  for (; !q.eof(); q.next()) {
    const double r = q.asFloat(rangeOf(side));
    // The arrays hold blocks 0..99 only; a row past them has nowhere to go.
    if (!(r >= 0 && r <= store::kLastBlock) || r != std::trunc(r)) continue;
    for (int j = 1; j <= 10; ++j) {
      const auto n = static_cast<std::size_t>(10 * static_cast<int>(r) + j);
      const long double a = q.asFloat(QStringLiteral("%1%2a").arg(letter).arg(j));
      const long double b = q.asFloat(QStringLiteral("%1%2b").arg(letter).arg(j));
      const QString name = q.asString(QStringLiteral("%1%2name").arg(letter).arg(j));
      const int exclude = truncInt(q.asFloat(QStringLiteral("%1%2exclude").arg(letter).arg(j)));
      (in ? e.XA : e.ZA)[n] = a;
      (in ? e.XB : e.ZB)[n] = b;
      (in ? e.XName : e.ZName)[n] = name;
      (in ? e.XExclude : e.ZExclude)[n] = exclude;
    }
  }
  q.close();
}

bool tableExists(TPROCF& procf, const QString& table) {
  return db::tableExists(procf.zrkQry1, table);
}

}  // namespace

void talvosave(TPROCF& procf, const CaseSettings& settings, qint64& project, qint64& caseId,
               QString& errorText, double loginid) {
  errorText.clear();
  TalvoEngine& e = procf.engine;
  db::Query& q1 = procf.Qry1;
  db::Query& q2 = procf.Qry2;

  qint64 p = project;
  if (p == 0) {
    db::openSql(q1, "select * from proj order by projectID desc");
    p = q1.eof() ? 1 : q1.asInteger("projectID") + 1;
    q1.close();
  }
  // Asked with the number passed in: a new project has no rows under 0 and starts at case 1.
  qint64 c = caseId;
  if (c == 0) {
    db::openSql(q1,
                "select * from proj where projectid = " + num(project) + " order by caseID desc");
    c = q1.eof() ? 1 : q1.asInteger("caseID") + 1;
    q1.close();
  }
  db::openSql(q1, "select * from proj where projectid = " + num(p) + " and CaseID = " + num(c));
  const bool exists = !q1.eof();
  // A row whose held-out count or networks per group differ from the defaults must be written
  // even when the window's values are the defaults.
  auto storedOther = [&q1](const QString& column, double byDefault) {
    return q1.fieldIndex(column) >= 0 && !q1.isNull(column) && q1.asFloat(column) != byDefault;
  };
  const bool runSettingsStored = exists && (storedOther("HoldOut", 0) || storedOther("Members", 1));
  q1.close();

  // The project name is the project's: a case saved without one keeps the name its project's
  // other cases carry, never an empty one beside it.
  CaseSettings saved = settings;
  if (saved.projectName.trimmed().isEmpty()) {
    const QString stored = readProjectName(procf, p, c);
    if (!stored.isEmpty()) saved.projectName = stored;
  }

  const store::SaveStamp stamp{loginid, timeStamp()};
  const QString statement = exists ? store::projUpdate(saved, p, c, stamp, runSettingsStored)
                                   : store::projInsert(saved, p, c, stamp);
  const QString projError = QStringLiteral("プロジェクトデータ更新時にエラー発生。");
  if (!procf.Zsql(q2, "project", "BEGIN", 1)) {
    errorText = projError;
    return;
  }
  try {
    if (!zsqlExec(procf, q2, statement, "project")) {
      procf.Zsql(q2, "project", "ROLLBACK", 1);
      errorText = projError;
      return;
    }
    const int inputs = truncInt(settings.inputs), outputs = truncInt(settings.outputs);
    if (inputs <= 0) {
      errorText = QStringLiteral("入力数が設定されていません。");
    } else if (!saveBlocks(procf, Side::Input, p, c, inputs, e.InRangeMax)) {
      errorText = QStringLiteral("RNN正規化係数X更新時にエラー発生");
      return;
    }
    if (outputs <= 0) {
      errorText = QStringLiteral("出力数が設定されていません。");
    } else if (!saveBlocks(procf, Side::Output, p, c, outputs, e.OutRangeMax)) {
      errorText = QStringLiteral("RNN正規化係数Z更新時にエラー発生");
      return;
    }
  } catch (...) {
    // A reading query failed inside the transaction: nothing of the save may stay.
    procf.Zsql(q2, "Weight", "ROLLBACK", 1);
    throw;
  }
  if (!errorText.isEmpty()) {
    procf.Zsql(q2, "Weight", "ROLLBACK", 1);
    return;
  }
  // A commit the server refuses has undone the save; it must not read as a success.
  if (!procf.Zsql(q2, "Weight", "COMMIT", 1)) {
    errorText = projError;
    return;
  }
  project = p;
  caseId = c;
}

bool talvoread(TPROCF& procf, qint64 project, qint64 caseId) {
  const std::optional<CaseSettings> c = readCase(procf, project, caseId);
  if (c) copyCaseToEngine(procf.engine, *c);
  readNormalization(procf, project, caseId, c.has_value());
  return true;
}

void readNormalization(TPROCF& procf, qint64 project, qint64 caseId, bool stored) {
  TalvoEngine& e = procf.engine;
  e.resetNormalization();
  e.XName.fill(QString());
  e.ZName.fill(QString());
  if (!stored) return;
  if (e.Nodes[0] > 0) readBlocks(procf, Side::Input, project, caseId);
  if (e.OutputNode > 0) readBlocks(procf, Side::Output, project, caseId);
}

bool talvodel(TPROCF& procf, qint64 project, qint64 caseId) {
  const QString p = num(project);
  db::openSql(procf.zrkQry1,
              "select * from proj where projectid = " + p + " and caseid = " + num(caseId));
  const bool found = !procf.zrkQry1.eof();
  procf.zrkQry1.close();
  if (!found) return false;

  db::Query& q2 = procf.Qry2;
  if (!procf.Zsql(q2, "TalvoDel", "BEGIN", 1)) return false;
  auto run = [&](const QString& sql, const QString& label) {
    if (zsqlExec(procf, q2, sql, label)) return true;
    procf.Zsql(q2, "TalvoDel", "ROLLBACK", 1);
    return false;
  };
  struct Step {
    const char* table;
    const char* label;
  };
  static const Step kCaseSteps[] = {
      {"InNormalize", "TalvoDel innormalize"},
      {"OutNormalize", "TalvoDel outnormalize"},
      {"ProjGrp", "TalvoDel ProjGrp"},
      {"NNW", "TalvoDel NNW"},
      {"NNC", "TalvoDel NNC"},
      {"NNV", "TalvoDel NNV"},
      {"NND", "TalvoDel NND"},
      {"NNWRAN", "TalvoDel NNW"},
      {"NNCRAN", "TalvoDel NNC"},
      {"NNVRAN", "TalvoDel NNV"},
      {"NNDRAN", "TalvoDel NND"},
      {"NNSPREAD", "TalvoDel NNSPREAD"},
      {"NNWMEM", "TalvoDel NNW"},
      {"NNCMEM", "TalvoDel NNC"},
      {"NNVMEM", "TalvoDel NNV"},
      {"NNDMEM", "TalvoDel NND"},
      {"NNWMEMRAN", "TalvoDel NNW"},
      {"NNCMEMRAN", "TalvoDel NNC"},
      {"NNVMEMRAN", "TalvoDel NNV"},
      {"NNDMEMRAN", "TalvoDel NND"},
      {"Proj", "TalvoDel NND"},
  };
  static const Step kProjectSteps[] = {
      {"NNI", "TalvoDel NNV"},   {"NNO", "TalvoDel NND"}, {"NNR", " NNR"},
      {"NNORGSET", " NNORGSET"}, {"NNORGIN", " NNORGIN"}, {"NNORGOUT", " NNORGOUT"},
      {"NNRCASE", " NNRCASE"},   {"NNRINT", " NNRINT"},
  };
  try {
    const QString caseWhere = " where projectid = " + p + " and CaseID = " + num(caseId);
    for (const Step& s : kCaseSteps) {
      // The spread and the members' tables come with the start-up upgrade.
      if ((QString(s.table) == "NNSPREAD" || QString(s.table).contains("MEM")) &&
          !tableExists(procf, s.table))
        continue;
      if (!run(QStringLiteral("delete from ") + s.table + caseWhere, s.label)) return false;
    }

    db::openSql(procf.zrkQry1, "select * from proj where projectid = " + p);
    const bool lastCase = procf.zrkQry1.eof();
    procf.zrkQry1.close();
    if (lastCase) {
      for (const Step& s : kProjectSteps) {
        // The interface tables exist only once the data interface has been used; a project
        // that never used it must still lose its last case.
        // Nor has a database the start-up upgrade never ran on the record of the results' case.
        if ((QString(s.table).startsWith("NNORG") || QString(s.table) == "NNRCASE" ||
             QString(s.table) == "NNRINT") &&
            !tableExists(procf, s.table))
          continue;
        if (!run(QStringLiteral("delete from ") + s.table + " where projectid = " + p, s.label))
          return false;
      }
    }
  } catch (...) {
    procf.Zsql(q2, "TalvoDel", "ROLLBACK", 1);
    throw;
  }
  return procf.Zsql(q2, "TalvoDel", "COMMIT", 1);
}

}  // namespace talvo
