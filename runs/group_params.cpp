#include "runs/group_params.h"

#include "datamodule/procf.h"
#include "util/format.h"

namespace talvo {

namespace {
QString key(qint64 project, qint64 caseId, qint64 group) {
  return QString::number(project) + " and CaseID = " + QString::number(caseId) +
         " and GroupID = " + QString::number(group);
}
}  // namespace

bool rateinisave(TPROCF& procf, qint64 project, qint64 caseId, qint64 group) {
  db::Query& q = procf.Qry2;
  if (!procf.Zsql(q, "project", "BEGIN")) return false;
  q.close();
  q.setSql("delete ProjGrp  where projectid = " + key(project, caseId, group));
  if (!procf.Zsql(q, "ProjGrp", "EXEC")) {
    procf.Zsql(q, "ProjGrp", "ROLLBACK");
    return false;
  }
  QString error;
  const TalvoEngine& e = procf.engine;
  q.close();
  q.setSql("insert into ProjGrp (  projectid, CaseID, GroupID, Wini , LearnRatio ) values ( " +
           QString::number(project) + "," + QString::number(caseId) + "," + QString::number(group) +
           "," + formatGeneral(e.Wini) + "," + formatGeneral(e.LearnRatio) + " )");
  if (!procf.Zsql(q, "ProjGrp", "EXEC")) error = QStringLiteral("RNN係数W更新時にエラー発生");
  if (error.isEmpty()) return procf.Zsql(q, "ProjGrp", "COMMIT");
  procf.Zsql(q, "ProjGrp", "ROLLBACK");
  procf.Errlog(error);
  return false;
}

std::optional<RateIni> readRateIni(TPROCF& procf, qint64 project, qint64 caseId, qint64 group) {
  db::Query& q = procf.Qry1;
  q.close();
  q.setSql("select * from ProjGrp where  ProjectID = " + key(project, caseId, group));
  q.open();
  std::optional<RateIni> row;
  if (!q.eof()) row = RateIni{q.asFloat("LearnRatio"), q.asFloat("Wini")};
  q.close();
  return row;
}

}  // namespace talvo
