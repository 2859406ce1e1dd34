/*
 * Keeps one learning rate and initial weight per project, case and group in the ProjGrp table.
 * rateinisave replaces the key's row with the engine's current Wini and LearnRatio inside one
 * transaction on lookupQuery, and commits only when both the delete and the insert succeed.
 * readRateIni selects the row through mainQuery and returns it, or nothing. Both functions finish
 * their where clause with key().
 */
#include "runs/group_params.h"

#include "datamodule/data_module.h"
#include "util/format.h"

namespace talvo {

namespace {
// Builds the tail of a where clause that the caller has already opened with the project column, so
// (5, 2, 7) gives "5 and CaseID = 2 and GroupID = 7".
QString key(qint64 project, qint64 caseId, qint64 group) {
  return QString::number(project) + " and CaseID = " + QString::number(caseId) +
         " and GroupID = " + QString::number(group);
}
}  // namespace

bool rateinisave(DataModule& dataModule, qint64 project, qint64 caseId, qint64 group) {
  db::Query& q = dataModule.lookupQuery;
  // The transaction is opened first; if that fails, nothing has changed yet, so no rollback is
  // issued.
  if (!dataModule.runSql(q, "project", SqlMode::Begin)) return false;
  q.close();
  q.setSql("delete ProjGrp  where projectid = " + key(project, caseId, group));
  // The delete turns the insert below into a replacement, so the key's old row is gone before the
  // new one goes in.
  if (!dataModule.runSql(q, "ProjGrp", SqlMode::Exec)) {
    dataModule.runSql(q, "ProjGrp", SqlMode::Rollback);
    return false;
  }
  QString error;
  const TalvoEngine& e = dataModule.engine;
  q.close();
  q.setSql("insert into ProjGrp (  projectid, CaseID, GroupID, Wini , LearnRatio ) values ( " +
           QString::number(project) + "," + QString::number(caseId) + "," + QString::number(group) +
           "," + formatGeneral(e.Wini) + "," + formatGeneral(e.LearnRatio) + " )");
  // A failed insert is recorded as a message rather than returned, so the rollback and the error
  // log below run on a single path.
  if (!dataModule.runSql(q, "ProjGrp", SqlMode::Exec))
    error = QStringLiteral("RNN係数W更新時にエラー発生");
  // On success the function's result is the commit's result.
  if (error.isEmpty()) return dataModule.runSql(q, "ProjGrp", SqlMode::Commit);
  dataModule.runSql(q, "ProjGrp", SqlMode::Rollback);
  dataModule.Errlog(error);
  return false;
}

std::optional<RateIni> readRateIni(DataModule& dataModule, qint64 project, qint64 caseId,
                                   qint64 group) {
  db::Query& q = dataModule.mainQuery;
  q.close();
  q.setSql("select * from ProjGrp where  ProjectID = " + key(project, caseId, group));
  q.open();
  std::optional<RateIni> row;
  if (!q.eof()) row = RateIni{q.asFloat("LearnRatio"), q.asFloat("Wini")};
  q.close();
  return row;
}

}  // namespace talvo
