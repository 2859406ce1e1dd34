#include "store/case_record.h"

#include <algorithm>

#include "datamodule/data_module.h"
#include "store/case_store.h"
#include "util/format.h"

namespace talvo {

std::optional<CaseSettings> readCase(DataModule& dataModule, qint64 project, qint64 caseId) {
  db::Query& q = dataModule.mainQuery;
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
  c.projectName = q.asString("projectname");
  c.caseName = q.asString("casename");
  c.updateDate = q.asDateTime("updatedate");
  c.updateOperator = q.asString("opname");
  c.updateOpe = q.asFloat("updateope");
  c.regiOpe = q.asFloat("regiope");
  c.inputNode = q.asFloat("InputNode");
  c.hiddenLayers = q.asFloat("HLayer");
  for (size_t i = 0; i < 3; ++i) {
    c.hiddenNodes[i] = q.asFloat(QString("H%1node").arg(i + 1));
    c.hiddenAct[i] = truncInt(q.asFloat(QString("H%1func").arg(i + 1)));
  }
  c.outputNode = q.asFloat("OutputNode");
  c.learnRatio = q.asFloat("LearnRatio");
  c.learnLoop = q.asFloat("LearnLoop");
  c.wini = q.asFloat("Wini");
  c.outputAct = truncInt(q.asFloat("ofunc"));
  c.inLoop = q.asFloat("InLoop") == 1;
  c.errorCalc = truncInt(q.asFloat("errorcalc"));
  c.batchSize = q.asFloat("Batchsize");
  c.dataIdDate = q.asDateTime("Dataiddate").date();
  c.groupIdStep = q.asFloat("GroupIDstep");
  c.dataid1 = q.asFloat("dataid1");
  c.dataid2 = q.asFloat("dataid2");
  c.dataidini = q.asFloat("dataidini");
  c.groupidini = q.asFloat("groupidini");
  c.inputNo = q.asFloat("InputNo");
  c.outputNo = q.asFloat("OutputNo");
  c.grpSet = truncInt(q.asFloat("GrpSet"));
  c.weiRandom = truncInt(q.asFloat("WeiRandom"));
  c.iniAddFunc = truncInt(q.asFloat("iniaddfunc"));
  c.imageX = q.asFloat("ImageX");
  if (!(c.imageX > 0)) c.imageX = 5;
  c.imageY = q.asFloat("ImageY");
  if (!(c.imageY > 0)) c.imageY = 7;
  c.imageRGB = q.asString("ImageRGB");
  // NULL (a row older than the columns) reads as the default; so does a database whose upgrade
  // has not added them. A stored value past the bounds (written by hand) is brought within them.
  if (q.fieldIndex("HoldOut") >= 0 && !q.isNull("HoldOut"))
    c.holdOut = std::clamp(truncInt(q.asFloat("HoldOut")), 0, kMaxHoldOut);
  if (q.fieldIndex("Members") >= 0 && !q.isNull("Members"))
    c.members = std::clamp(truncInt(q.asFloat("Members")), 1, kMaxMembers);
  q.close();
  return c;
}

CaseStamp stampOf(const CaseSettings& c) { return {c.updateDate, c.updateOpe, c.regiOpe}; }

std::optional<StoredStamp> readCaseStamp(DataModule& dataModule, qint64 project, qint64 caseId) {
  db::Query& q = dataModule.mainQuery;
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
  const bool onlyInserted = s.stamp.updateOpe == 999 && q.asDateTime("Regidate") == s.stamp.updated;
  s.byOperator = onlyInserted ? s.stamp.regiOpe : s.stamp.updateOpe;
  q.close();
  q.setSql("select OpName from operator where opid = " + num(s.byOperator));
  q.open();
  if (!q.eof()) s.operatorName = q.asString("OpName").trimmed();
  q.close();
  return s;
}

ProjectFields readProjectFields(DataModule& dataModule, qint64 project, qint64 exceptCase) {
  db::Query& q = dataModule.mainQuery;
  q.close();
  q.setSql(
      "select ProjectName, Dataiddate from proj where projectid = " + QString::number(project) +
      " and caseid <> " + QString::number(exceptCase) + " order by caseid");
  q.open();
  ProjectFields f;
  for (; !q.eof() && (f.name.isEmpty() || !f.startDate.isValid()); q.next()) {
    const QString name = q.asString("ProjectName");
    if (f.name.isEmpty() && !name.trimmed().isEmpty()) f.name = name;
    if (!f.startDate.isValid() && !q.isNull("Dataiddate"))
      f.startDate = q.asDateTime("Dataiddate").date();
  }
  q.close();
  return f;
}

QString readProjectName(DataModule& dataModule, qint64 project, qint64 exceptCase) {
  return readProjectFields(dataModule, project, exceptCase).name;
}

LearningExtent readLearningExtent(DataModule& dataModule, qint64 project) {
  const QString p = QString::number(project);
  LearningExtent x;
  db::Query& q = dataModule.mainQuery;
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
  x.found = !q.eof() && !q.isNull("dataid1");
  x.dataid1 = q.asFloat("dataid1");
  x.dataid2 = q.asFloat("dataid2");
  x.inRangeMax = truncInt(q.asFloat("maxrange"));
  q.close();
  return x;
}

void copyCaseToEngine(TalvoEngine& e, const CaseSettings& c) {
  e.Nodes[0] = truncInt(c.inputNode);
  e.HLayer = truncInt(c.hiddenLayers);
  for (size_t i = 1; i <= 3; ++i) {
    e.Nodes[i] = truncInt(c.hiddenNodes[i - 1]);
    e.Act[i] = std::max(0, c.hiddenAct[i - 1]);
  }
  e.ofunc = std::max(0, c.outputAct);
  e.errorcalc = std::max(0, c.errorCalc);
  e.OutputNode = truncInt(c.outputNode);
  e.LearnRatio = c.learnRatio;
  e.LearnLoop = truncInt(c.learnLoop);
  e.InLoop = c.inLoop;
  e.Wini = c.wini;
  e.Batchsize = truncInt(c.batchSize);
  e.Dataiddate = c.dataIdDate.isValid() ? dateToDays(c.dataIdDate) : 0;
  e.Groupidstep = truncInt(c.groupIdStep);
  e.Dataid1 = c.dataid1;
  e.Dataid2 = c.dataid2;
  e.Dataidini = c.dataidini;
  e.Groupidini = c.groupidini;
  e.Grpset = c.grpSet;
  e.WeiRandom = c.weiRandom;
  e.ImageX = c.imageX;
  e.ImageY = c.imageY;
  e.ImageRGB = c.imageRGB;
  e.iniaddfunc = c.iniAddFunc;
  e.InputNo = c.inputNo;
  e.OutputNo = c.outputNo;
  e.HoldOut = c.holdOut;
  e.Members = c.members;
}

std::optional<CaseSettings> loadCase(DataModule& dataModule, qint64 project, qint64 caseId) {
  std::optional<CaseSettings> c = readCase(dataModule, project, caseId);
  if (!c) return std::nullopt;
  TalvoEngine& e = dataModule.engine;
  copyCaseToEngine(e, *c);
  talvoread(dataModule, project, caseId);
  const LearningExtent x = readLearningExtent(dataModule, project);
  e.InRangeMax = x.inRangeMax;
  e.OutRangeMax = x.outRangeMax;
  e.GroupID = truncInt(c->groupidini);
  if (e.Dataid1 == 0) e.Dataid1 = x.dataid1;
  if (e.Dataid2 == 0) e.Dataid2 = x.dataid2;
  if (e.Dataidini == 0) e.Dataidini = e.Dataid2;
  return c;
}

}  // namespace talvo
