// The day-cycle data set two benchmarks learn: one 3-12-1 network per half-hour (48 groups,
// 70 days each, 3000 loops), its settings and the rows the walks store.
#pragma once

#include <QString>
#include <QStringList>
#include <cmath>
#include <numbers>

#include "datamodule/data_module.h"
#include "runs/training_run.h"

namespace talvo::bench {

constexpr int kGroups = 48;
constexpr int kDays = 70;
constexpr int kLoops = 3000;

inline void exec(talvo::DataModule& dataModule, const QString& sql) {
  dataModule.workQuery.close();
  dataModule.workQuery.setSql(sql);
  dataModule.workQuery.execSql();
}

// The demand of half-hour h on day d: a daily shape, a weekly swing and a little noise; the
// inputs are the same half-hour of the day before, the hour of the day and a weekend flag.
inline double demand(int d, int h) {
  const double pi = std::numbers::pi;
  const double noise = std::sin(d * 12.9898 + h * 78.233) * 0.03;
  return 0.5 + 0.25 * std::sin(2 * pi * (h - 12) / kGroups) + 0.1 * std::cos(2 * pi * d / 7) +
         noise;
}

inline void insertDayCycle(talvo::DataModule& dataModule) {
  exec(dataModule, "BEGIN TRANSACTION");
  for (int h = 1; h <= kGroups; ++h)
    for (int d = 1; d <= kDays; ++d) {
      exec(dataModule, QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2,X3) values "
                               "(1,%1,%2,0,%3,%4,%5)")
                           .arg(h)
                           .arg(d)
                           .arg(demand(d - 1, h), 0, 'f', 4)
                           .arg(double(h) / kGroups, 0, 'f', 4)
                           .arg(d % 7 >= 5 ? 1 : 0));
      exec(dataModule,
           QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (1,%1,%2,0,%3)")
               .arg(h)
               .arg(d)
               .arg(demand(d, h), 0, 'f', 4));
    }
  exec(dataModule, "COMMIT");
}

inline talvo::RunSettings settings() {
  talvo::RunSettings r;
  r.project = 1;
  r.caseId = 1;
  r.group = 1;
  r.inputs = 3;
  r.hiddenLayers = 1;
  r.hiddenNodes = {12, 0, 0};
  r.outputs = 1;
  r.learnRatio = 0.2;
  r.wini = 0.3;
  r.loops = kLoops;
  r.batch = kDays;
  r.groupStep = 1;
  r.dataid1 = 1;
  r.dataid2 = kDays;
  r.xa = {1, 1, 1, 1, 1};
  r.za = {1, 1, 1, 1, 1};
  return r;
}

inline QStringList storedRows(talvo::DataModule& dataModule) {
  QStringList text;
  for (const char* table : {"NNW", "NNC", "NNV", "NND"}) {
    dataModule.workQuery.close();
    dataModule.workQuery.setSql(
        QString("select * from %1 order by ProjectID, CaseID, InGroupID, NodeID%2")
            .arg(table)
            .arg(QString(table) == "NNW"   ? ", HLayerID, InRange"
                 : QString(table) == "NNC" ? ", HLayerID"
                 : QString(table) == "NNV" ? ", InRange"
                                           : ""));
    dataModule.workQuery.open();
    for (; !dataModule.workQuery.eof(); dataModule.workQuery.next()) {
      QStringList fields;
      for (int i = 0; i < dataModule.workQuery.fieldCount(); ++i)
        fields << dataModule.workQuery.value(i).toString();
      text << fields.join('|');
    }
    dataModule.workQuery.close();
  }
  return text;
}

}  // namespace talvo::bench
