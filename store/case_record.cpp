/*
 * Reads a case's Proj row and the data around it through the data module's first query, and sets
 * the engine up from it. readCase joins the operator table for the last updater's name and lets
 * each column of caseColumns read its own value. loadCase builds on readCase: it fills a data-ID
 * range left at 0 from NNI's extent, copies the settings into the engine and reads the
 * normalization rows. Each function that runs a query closes Qry1 before setting its statement and
 * again afterwards, so they can run one after another on the same query.
 */
#include "store/case_record.h"

#include <algorithm>

#include "datamodule/procf.h"
#include "store/case_columns.h"
#include "store/case_store.h"
#include "util/format.h"

namespace talvo {

std::optional<CaseSettings> readCase(TPROCF& procf, qint64 project, qint64 caseId) {
  db::Query& q = procf.Qry1;
  q.close();
  q.setSql(
      "select * from proj a left outer join operator b on a.updateope=b.opid where a.projectid = " +
      QString::number(project) + " and a.caseid = " + QString::number(caseId));
  q.open();
  if (q.eof()) {
    q.close();
    return std::nullopt;
  }
  CaseSettings c;
  c.updateDate = q.asDateTime("updatedate");
  c.updateOperator = q.asString("opname");
  c.updateOpe = q.asFloat("updateope");
  c.regiOpe = q.asFloat("regiope");
  // Key columns carry no read function and are skipped here; a RunOnly column checks for itself
  // whether its field exists and is not NULL.
  for (const store::CaseColumn& column : store::caseColumns())
    if (column.read) column.read(c, q);
  q.close();
  return c;
}

CaseStamp stampOf(const CaseSettings& c) { return {c.updateDate, c.updateOpe, c.regiOpe}; }

std::optional<StoredStamp> readCaseStamp(TPROCF& procf, qint64 project, qint64 caseId) {
  db::Query& q = procf.Qry1;
  q.close();
  q.setSql("select Updatedate, Regidate, UpdateOpe, RegiOpe from proj where projectid = " +
           QString::number(project) + " and caseid = " + QString::number(caseId));
  q.open();
  if (q.eof()) {
    q.close();
    return std::nullopt;
  }
  StoredStamp s;
  s.stamp.updated = q.asDateTime("Updatedate");
  s.stamp.updateOpe = q.asFloat("UpdateOpe");
  s.stamp.regiOpe = q.asFloat("RegiOpe");
  // A row that was only ever inserted has UpdateOpe 999 and a Regidate equal to its Updatedate;
  // its author is then RegiOpe. For example, UpdateOpe 999 with both dates equal gives byOperator
  // = RegiOpe.
  const bool onlyInserted = s.stamp.updateOpe == 999 && q.asDateTime("Regidate") == s.stamp.updated;
  s.byOperator = onlyInserted ? s.stamp.regiOpe : s.stamp.updateOpe;
  q.close();
  q.setSql("select OpName from operator where opid = " + num(s.byOperator));
  q.open();
  // With no operator row for that ID, operatorName stays empty.
  if (!q.eof()) s.operatorName = q.asString("OpName").trimmed();
  q.close();
  return s;
}

ProjectFields readProjectFields(TPROCF& procf, qint64 project, qint64 exceptCase) {
  db::Query& q = procf.Qry1;
  q.close();
  q.setSql(
      "select ProjectName, Dataiddate from proj where projectid = " + QString::number(project) +
      " and caseid <> " + QString::number(exceptCase) + " order by caseid");
  q.open();
  ProjectFields f;
  // Stops as soon as both are found. Because rows come in caseid order, the name and the date can
  // come from different cases: if case 1 has a blank name and a date, and case 2 has a name, the
  // name comes from case 2 and the date from case 1.
  for (; !q.eof() && (f.name.isEmpty() || !f.startDate.isValid()); q.next()) {
    const QString name = q.asString("ProjectName");
    if (f.name.isEmpty() && !name.trimmed().isEmpty()) f.name = name;
    if (!f.startDate.isValid() && !q.isNull("Dataiddate"))
      f.startDate = q.asDateTime("Dataiddate").date();
  }
  q.close();
  return f;
}

QString readProjectName(TPROCF& procf, qint64 project, qint64 exceptCase) {
  return readProjectFields(procf, project, exceptCase).name;
}

LearningExtent readLearningExtent(TPROCF& procf, qint64 project) {
  const QString p = QString::number(project);
  LearningExtent x;
  db::Query& q = procf.Qry1;
  q.close();
  q.setSql("select max(range) as maxrange from NNO where  ProjectID = " + p);
  q.open();
  x.outRangeMax = truncInt(q.asFloat("maxrange"));
  q.close();
  q.setSql(
      "select min(groupid) as groupid1,min(dataid) as dataid1, max(dataid) as dataid2, "
      "max(range) as maxrange from NNI where  ProjectID = " +
      p);
  q.open();
  // An aggregate without GROUP BY returns one row even when nothing matches, so an empty NNI shows
  // up as a NULL dataid1.
  x.found = !q.eof() && !q.isNull("dataid1");
  x.dataid1 = q.asFloat("dataid1");
  x.dataid2 = q.asFloat("dataid2");
  x.inRangeMax = truncInt(q.asFloat("maxrange"));
  q.close();
  return x;
}

void copyCaseToEngine(TalvoEngine& e, const CaseSettings& c) {
  e.Nodes[0] = truncInt(c.inputs);
  e.HLayer = truncInt(c.hiddenLayers);
  // Index 0 of Nodes is the input layer, so hidden layer i sits at index i; a negative activation
  // code (none chosen) becomes 0.
  for (size_t i = 1; i <= limits::kHiddenLayers; ++i) {
    e.Nodes[i] = truncInt(c.hiddenNodes[i - 1]);
    e.Act[i] = std::max(0, c.hiddenAct[i - 1]);
  }
  e.ofunc = std::max(0, c.outputAct);
  e.errorcalc = std::max(0, c.errorCalc);
  e.OutputNode = truncInt(c.outputs);
  e.LearnRatio = c.learnRatio;
  e.LearnLoop = truncInt(c.loops);
  e.InLoop = c.inLoop;
  e.Wini = c.wini;
  e.Batchsize = truncInt(c.batch);
  e.Groupidstep = truncInt(c.groupStep);
  e.Groupidini = c.groupidini;
  e.Grpset = c.projGrp;
  e.WeiRandom = c.weiRandom;
  e.iniaddfunc = c.iniAdd;
  e.InputNo = c.inputNo;
  e.OutputNo = c.outputNo;
  e.HoldOut = c.holdOut;
  e.Members = c.members;
}

std::optional<CaseSettings> loadCase(TPROCF& procf, qint64 project, qint64 caseId) {
  std::optional<CaseSettings> c = readCase(procf, project, caseId);
  if (!c) return std::nullopt;
  // A range left at 0 is the whole of the project's learning data.
  const LearningExtent x = readLearningExtent(procf, project);
  // The order matters: dataidini falls back to dataid2 only after dataid2 is filled. For example,
  // 0/0/0 with NNI spanning 100..250 gives 100, 250 and 250.
  if (c->dataid1 == 0) c->dataid1 = x.dataid1;
  if (c->dataid2 == 0) c->dataid2 = x.dataid2;
  if (c->dataidini == 0) c->dataidini = c->dataid2;
  TalvoEngine& e = procf.engine;
  copyCaseToEngine(e, *c);
  readNormalization(procf, project, caseId, true);
  e.InRangeMax = x.inRangeMax;
  e.OutRangeMax = x.outRangeMax;
  e.GroupID = truncInt(c->groupidini);
  return c;
}

}  // namespace talvo
