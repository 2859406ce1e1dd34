// Learning rows for training runs, and the groups a run stored. Sample d of n in a group has
// the inputs X1 = d / n, X2 = 1 - d / n and the output Z1 = 0.2 + 0.6 d / n.
#pragma once

#include <QString>
#include <vector>

#include "datamodule/data_module.h"
#include "tests/support/data_module_fixture.h"

namespace talvo::test {

inline void insertSamples(DataModule& dataModule, int project, int group, int count) {
  using testsupport::runOn;
  runOn(dataModule, "BEGIN TRANSACTION");
  for (int d = 1; d <= count; ++d) {
    const double x = double(d) / count;
    runOn(
        dataModule,
        QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values (%1,%2,%3,0,%4,%5)")
            .arg(project)
            .arg(group)
            .arg(d)
            .arg(x, 0, 'g', 15)
            .arg(1 - x, 0, 'g', 15));
    runOn(dataModule,
          QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (%1,%2,%3,0,%4)")
              .arg(project)
              .arg(group)
              .arg(d)
              .arg(0.2 + 0.6 * x, 0, 'g', 15));
  }
  runOn(dataModule, "COMMIT");
}

// Groups of project 1, case 1 with stored learned output biases, in order.
inline std::vector<int> storedGroups(DataModule& dataModule) {
  db::Query q(dataModule.connection);
  q.setSql(
      "select distinct InGroupID from NND where ProjectID = 1 and CaseID = 1 order by InGroupID");
  q.open();
  std::vector<int> groups;
  for (; !q.eof(); q.next()) groups.push_back(q.value(0).toInt());
  return groups;
}

}  // namespace talvo::test
