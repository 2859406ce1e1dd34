#include "store/case_store.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "datamodule/data_module.h"
#include "datamodule/logged_sql.h"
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
bool saveBlocks(DataModule& dataModule, Side side, qint64 project, qint64 caseId, int count,
                int rangeMax) {
  const int last = std::min(std::max((count + 9) / 10 - 1, rangeMax), store::kLastBlock);
  for (int r = 0; r <= last; ++r) {
    db::openSql(dataModule.mainQuery,
                QStringLiteral("select * from %1 where projectid = ").arg(tableOf(side)) +
                    num(project) + " and CaseID = " + num(caseId) + " and " + rangeOf(side) +
                    " = " + QString::number(r));
    const bool exists = !dataModule.mainQuery.eof();
    dataModule.mainQuery.close();
    if (!execLogged(dataModule, dataModule.lookupQuery,
                    exists ? store::normalizeUpdate(dataModule.engine, side, project, caseId, r)
                           : store::normalizeInsert(dataModule.engine, side, project, caseId, r),
                    "Weight")) {
      dataModule.runSql(dataModule.lookupQuery, "Weight", SqlMode::Rollback);
      return false;
    }
  }
  return true;
}

void readBlocks(DataModule& dataModule, Side side, qint64 project, qint64 caseId) {
  TalvoEngine& e = dataModule.engine;
  const bool in = side == Side::Input;
  const QString& letter = sideTables(in).letter;
  db::Query& q = dataModule.lookupQuery;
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

bool tableExists(DataModule& dataModule, const QString& table) {
  return db::tableExists(dataModule.transactionQuery, table);
}

// One more than the highest number the statement's first row holds in `column`; 1 when none.
qint64 nextNumber(db::Query& q, const QString& sql, const char* column) {
  db::openSql(q, sql);
  const qint64 next = q.eof() ? 1 : q.asInteger(column) + 1;
  q.close();
  return next;
}

}  // namespace

void talvosave(DataModule& dataModule, const CaseSettings& settings, qint64& project,
               qint64& caseId, QString& errorText, double loginid) {
  errorText.clear();
  TalvoEngine& e = dataModule.engine;
  db::Query& q1 = dataModule.mainQuery;
  db::Query& q2 = dataModule.lookupQuery;

  const qint64 p = project == 0
                       ? nextNumber(q1, "select * from proj order by projectID desc", "projectID")
                       : project;
  // Asked with the number passed in: a new project has no rows under 0 and starts at case 1.
  const qint64 c = caseId == 0 ? nextNumber(q1,
                                            "select * from proj where projectid = " + num(project) +
                                                " order by caseID desc",
                                            "caseID")
                               : caseId;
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
    const QString stored = readProjectName(dataModule, p, c);
    if (!stored.isEmpty()) saved.projectName = stored;
  }

  const store::SaveStamp stamp{loginid, timeStamp()};
  const QString statement = exists ? store::projUpdate(saved, p, c, stamp, runSettingsStored)
                                   : store::projInsert(saved, p, c, stamp);
  const QString projError = QStringLiteral("プロジェクトデータ更新時にエラー発生。");
  if (!dataModule.runSql(q2, "project", SqlMode::Begin)) {
    errorText = projError;
    return;
  }
  try {
    if (!execLogged(dataModule, q2, statement, "project")) {
      dataModule.runSql(q2, "project", SqlMode::Rollback);
      errorText = projError;
      return;
    }
    const int inputs = truncInt(settings.inputs), outputs = truncInt(settings.outputs);
    if (inputs <= 0) {
      errorText = QStringLiteral("入力数が設定されていません。");
    } else if (!saveBlocks(dataModule, Side::Input, p, c, inputs, e.InRangeMax)) {
      errorText = QStringLiteral("RNN正規化係数X更新時にエラー発生");
      return;
    }
    if (outputs <= 0) {
      errorText = QStringLiteral("出力数が設定されていません。");
    } else if (!saveBlocks(dataModule, Side::Output, p, c, outputs, e.OutRangeMax)) {
      errorText = QStringLiteral("RNN正規化係数Z更新時にエラー発生");
      return;
    }
  } catch (...) {
    // A reading query failed inside the transaction: nothing of the save may stay.
    dataModule.runSql(q2, "Weight", SqlMode::Rollback);
    throw;
  }
  if (!errorText.isEmpty()) {
    dataModule.runSql(q2, "Weight", SqlMode::Rollback);
    return;
  }
  // A commit the server refuses has undone the save; it must not read as a success.
  if (!dataModule.runSql(q2, "Weight", SqlMode::Commit)) {
    errorText = projError;
    return;
  }
  project = p;
  caseId = c;
}

bool talvoread(DataModule& dataModule, qint64 project, qint64 caseId) {
  const std::optional<CaseSettings> c = readCase(dataModule, project, caseId);
  if (c) copyCaseToEngine(dataModule.engine, *c);
  readNormalization(dataModule, project, caseId, c.has_value());
  return true;
}

void readNormalization(DataModule& dataModule, qint64 project, qint64 caseId, bool stored) {
  TalvoEngine& e = dataModule.engine;
  e.resetNormalization();
  e.XName.fill(QString());
  e.ZName.fill(QString());
  if (!stored) return;
  if (e.Nodes[0] > 0) readBlocks(dataModule, Side::Input, project, caseId);
  if (e.OutputNode > 0) readBlocks(dataModule, Side::Output, project, caseId);
}

bool talvodel(DataModule& dataModule, qint64 project, qint64 caseId) {
  const QString p = num(project);
  db::openSql(dataModule.transactionQuery,
              "select * from proj where projectid = " + p + " and caseid = " + num(caseId));
  const bool found = !dataModule.transactionQuery.eof();
  dataModule.transactionQuery.close();
  if (!found) return false;

  db::Query& q2 = dataModule.lookupQuery;
  if (!dataModule.runSql(q2, "TalvoDel", SqlMode::Begin)) return false;
  auto run = [&](const QString& sql, const QString& label) {
    if (execLogged(dataModule, q2, sql, label)) return true;
    dataModule.runSql(q2, "TalvoDel", SqlMode::Rollback);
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
          !tableExists(dataModule, s.table))
        continue;
      if (!run(QStringLiteral("delete from ") + s.table + caseWhere, s.label)) return false;
    }

    db::openSql(dataModule.transactionQuery, "select * from proj where projectid = " + p);
    const bool lastCase = dataModule.transactionQuery.eof();
    dataModule.transactionQuery.close();
    if (lastCase) {
      for (const Step& s : kProjectSteps) {
        // The interface tables exist only once the data interface has been used; a project
        // that never used it must still lose its last case.
        // Nor has a database the start-up upgrade never ran on the record of the results' case.
        if ((QString(s.table).startsWith("NNORG") || QString(s.table) == "NNRCASE" ||
             QString(s.table) == "NNRINT") &&
            !tableExists(dataModule, s.table))
          continue;
        if (!run(QStringLiteral("delete from ") + s.table + " where projectid = " + p, s.label))
          return false;
      }
    }
  } catch (...) {
    dataModule.runSql(q2, "TalvoDel", SqlMode::Rollback);
    throw;
  }
  return dataModule.runSql(q2, "TalvoDel", SqlMode::Commit);
}

}  // namespace talvo
