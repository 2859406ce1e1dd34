// A case of project 1 with every part the settings file carries, written through the stores, and
// the ways to read a case back for comparison.
#pragma once

#include <gtest/gtest.h>

#include <QDate>
#include <QStringList>
#include <QVariant>
#include <cmath>
#include <vector>

#include "datamodule/procf.h"
#include "runs/forecast.h"
#include "store/case_record.h"
#include "store/case_store.h"
#include "store/weight_store.h"
#include "tests/support/procf_fixture.h"
#include "util/format.h"

namespace talvo::test {

struct CaseSpec {
  QString projectName = "A B";
  QString caseName = "first";
  int grpset = 1;
  int weiRandom = 1;
  double seed = 1;
  bool counts = true;  // InputNo and OutputNo set (else null, as before any learning data)
};

// Signed values with fifteen decimals at most, different for every position and seed.
inline TalvoEngine::Real valueAt(double seed, int a, int b, int c, int g) {
  const double v = std::sin(seed * 1.7 + a * 0.37 + b * 0.11 + c * 0.013 + g * 0.5) * 1.5;
  return std::round(v * 1e15) / 1e15;
}

// 12 inputs (two normalization blocks), hidden layers of 11 and 3 nodes, 2 outputs; groups 1
// and 2 learned, with per-group parameters and stored random initial values.
inline void makeCase(TPROCF& procf, qint64 caseId, const CaseSpec& s = {}) {
  TalvoEngine& e = procf.engine;
  CaseSettings c;
  c.projectName = s.projectName;
  c.caseName = s.caseName;
  c.inputs = 12;
  c.hiddenLayers = 2;
  c.hiddenNodes = {11, 3};
  c.outputs = 2;
  c.hiddenAct = {0, 1};
  c.outputAct = 2;
  c.learnRatio = 0.125 * s.seed;
  c.loops = 50;
  c.inLoop = true;
  c.wini = 0.3;
  c.errorCalc = 0;
  c.batch = 4;
  c.dataIdDate = QDate(2024, 1, 15);
  c.groupStep = 1;
  c.dataid1 = 10;
  c.dataid2 = 11;
  c.dataidini = 10;
  c.groupidini = 1;
  c.projGrp = s.grpset;
  c.weiRandom = s.weiRandom;
  c.imageX = 4;
  c.imageY = 3;
  c.imageRGB = "BW";
  c.iniAdd = 1;
  copyCaseToEngine(e, c);
  e.InRangeMax = 1;
  e.OutRangeMax = 0;
  for (int n = 1; n <= 20; ++n) {
    const auto k = static_cast<size_t>(n);
    e.XA[k] = 0.5L + n * 0.001L * static_cast<TalvoEngine::Real>(s.seed);
    e.XB[k] = -n * 0.25L;
    e.XName[k] = "入力" + QString::number(n);
    e.XExclude[k] = n == 3 ? 1 : 0;
    e.ZA[k] = 2 + n * 0.0001L;
    e.ZB[k] = 0.1L * n;
    e.ZName[k] = "Out'" + QString::number(n);
    e.ZExclude[k] = 0;
  }
  qint64 p = 1, caseNo = caseId;
  QString error;
  talvosave(procf, c, p, caseNo, error, 1);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  const QString where = " where projectid = 1 and caseid = " + QString::number(caseId);
  if (s.counts) testsupport::runOn(procf, "update Proj set InputNo = 12, OutputNo = 2" + where);
  for (int g = 1; g <= 2; ++g) {
    if (s.grpset > 0) {
      testsupport::runOn(procf, QString("insert into ProjGrp (ProjectID,CaseID,GroupID,Wini,"
                                        "LearnRatio) values (1,%1,%2,%3,%4)")
                                    .arg(caseId)
                                    .arg(g)
                                    .arg(0.1 * g * s.seed)
                                    .arg(0.01 * g));
    }
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= e.Nodes[static_cast<size_t>(i)]; ++j) {
        e.C(i, j) = valueAt(s.seed, i, j, 0, g);
        e.TC(i, j) = valueAt(s.seed + 10, i, j, 0, g);
        for (int k = 1; k <= e.sourceCount(i); ++k) {
          e.W(i, k, j) = valueAt(s.seed, i, j, k, g);
          e.TW(i, k, j) = valueAt(s.seed + 10, i, j, k, g);
        }
      }
    for (int o = 1; o <= 2; ++o) {
      e.D(o) = valueAt(s.seed, 3, o, 0, g);
      e.TD(o) = valueAt(s.seed + 10, 3, o, 0, g);
      for (int k = 1; k <= 3; ++k) {
        e.V(k, o) = valueAt(s.seed, 4, o, k, g);
        e.TV(k, o) = valueAt(s.seed + 10, 4, o, k, g);
      }
    }
    // Magnitudes a general number text would write with an exponent.
    e.C(1, 1) = 1.2345e-7L;
    e.D(2) = -3e-15L;
    ASSERT_TRUE(weightsave(procf, 1, caseId, g));
    if (s.weiRandom > 0) {
      ASSERT_TRUE(weirandomsave(procf, 1, caseId, g, 0));
    }
  }
}

// Every table the file carries, with the columns a copy must match (keys and save stamps aside).
inline const QStringList& caseTables() {
  static const QStringList t{"Proj",   "ProjGrp", "InNormalize", "OutNormalize", "NNWRAN", "NNCRAN",
                             "NNVRAN", "NNDRAN",  "NNW",         "NNC",          "NNV",    "NND"};
  return t;
}

inline QString keyOrder(const QString& table) {
  if (table == "ProjGrp") return "GroupID";
  if (table == "InNormalize") return "InRange";
  if (table == "OutNormalize") return "OutRange";
  if (table.startsWith("NNW")) return "InGroupID,HLayerID,NodeID,InRange";
  if (table.startsWith("NNC")) return "InGroupID,HLayerID,NodeID";
  if (table.startsWith("NNV")) return "InGroupID,NodeID,InRange";
  if (table.startsWith("NND")) return "InGroupID,NodeID";
  return "CaseID";
}

using Rows = std::vector<std::vector<QVariant>>;

// The case's rows of a table in key order, without the columns that name the case or the save.
inline Rows caseRows(TPROCF& procf, const QString& table, qint64 caseId, qint64 project = 1) {
  db::Query q(procf.zrkdb);
  q.setSql(QString("select * from %1 where projectid = %2 and caseid = %3 order by %4")
               .arg(table)
               .arg(project)
               .arg(caseId)
               .arg(keyOrder(table)));
  q.open();
  static const QStringList skipped{"projectid", "caseid",  "updatedate", "regidate",
                                   "updateope", "regiope", "cmdexe"};
  Rows rows;
  for (; !q.eof(); q.next()) {
    std::vector<QVariant> row;
    for (int i = 0; i < q.fieldCount(); ++i)
      if (!skipped.contains(q.fieldInfo(i).label.toLower())) row.push_back(q.value(i));
    rows.push_back(row);
  }
  return rows;
}

// Every table of a case as text: what "unchanged" is checked against.
inline QStringList caseSnapshot(TPROCF& procf, qint64 caseId) {
  QStringList out;
  for (const QString& t : caseTables()) {
    db::Query q(procf.zrkdb);
    q.setSql(QString("select * from %1 where projectid = 1 and caseid = %2 order by %3")
                 .arg(t)
                 .arg(caseId)
                 .arg(keyOrder(t)));
    q.open();
    for (; !q.eof(); q.next()) {
      QStringList f;
      for (int i = 0; i < q.fieldCount(); ++i) f << q.value(i).toString();
      out << t + ": " + f.join('|');
    }
  }
  return out;
}

// Values equal, numbers to the fifteen decimals stored (the layer hands decimals over as
// doubles, so the sixteenth significant digit of a weight above 1 may differ).
inline void expectSameRows(const QString& table, const Rows& a, const Rows& b) {
  ASSERT_EQ(a.size(), b.size()) << table.toStdString();
  for (size_t r = 0; r < a.size(); ++r) {
    ASSERT_EQ(a[r].size(), b[r].size()) << table.toStdString();
    for (size_t c = 0; c < a[r].size(); ++c) {
      const QVariant& x = a[r][c];
      const QVariant& y = b[r][c];
      const bool numbers = x.typeId() == QMetaType::Double && y.typeId() == QMetaType::Double;
      if (numbers)
        EXPECT_NEAR(x.toDouble(), y.toDouble(), 2e-15 * std::max(1.0, std::fabs(x.toDouble())))
            << table.toStdString() << " row " << r << " column " << c;
      else
        EXPECT_EQ(x, y) << table.toStdString() << " row " << r << " column " << c << ": "
                        << x.toString().toStdString() << " / " << y.toString().toStdString();
    }
  }
}

// Learning rows of groups 1 and 2 for data IDs 10 and 11.
inline void insertSamples(TPROCF& procf) {
  for (int g = 1; g <= 2; ++g)
    for (int d = 10; d <= 11; ++d) {
      QString values;
      for (int k = 1; k <= 10; ++k) values += "," + formatGeneral(0.1 * k + 0.01 * d + g);
      testsupport::runOn(procf, QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2,"
                                        "X3,X4,X5,X6,X7,X8,X9,X10) values (1,%1,%2,0%3)")
                                    .arg(g)
                                    .arg(d)
                                    .arg(values));
      testsupport::runOn(procf, QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) "
                                        "values (1,%1,%2,1,%3,%4)")
                                    .arg(g)
                                    .arg(d)
                                    .arg(0.5 * g)
                                    .arg(0.25 * d));
      testsupport::runOn(procf, QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1,Z2) "
                                        "values (1,%1,%2,0,1,2)")
                                    .arg(g)
                                    .arg(d));
    }
}

// The stored forecast of the case for data IDs 10 and 11 of every group.
inline Rows forecastOf(TPROCF& procf, qint64 caseId) {
  EXPECT_TRUE(loadCase(procf, 1, caseId).has_value());
  ForecastSettings s;
  s.project = 1;
  s.caseId = caseId;
  s.groupStep = 1;
  s.dataidpre = 10;
  s.periods = 2;
  HeadlessForecastHost host;
  EXPECT_EQ(forecast(procf, s, host).status, ForecastOutcome::Status::Done);
  db::Query q(procf.zrkdb);
  q.setSql(
      "select GroupID, DataID, Range, Z1, Z2 from NNR where ProjectID = 1 order by GroupID, "
      "DataID, Range");
  q.open();
  Rows rows;
  for (; !q.eof(); q.next()) {
    std::vector<QVariant> row;
    for (int i = 0; i < q.fieldCount(); ++i) row.push_back(q.value(i));
    rows.push_back(row);
  }
  return rows;
}

}  // namespace talvo::test
