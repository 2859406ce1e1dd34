// The learning data of one group as chart series ("データ表示"): outputs and inputs by data
// ID, the excluded columns skipped. Plain values; the window only draws them.
#pragma once

#include <QPointF>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace talvo {

class DataModule;

struct DataDisplay {
  QString title;  // "GroupID=" + G + " CSV読み込みデータ表示"
  QString bottomTitle = QStringLiteral("dataid");
  int outputSeries = 0;      // zc: slots 0..zc-1 outputs, then xc input slots
  QStringList seriesTitles;  // zc + xc titles: item names, else "Z1      ", "X1      "
  std::vector<std::vector<QPointF>> points;
  bool found = false;  // the group has learning rows
  int samples = 0;
};

// The data ID whose date the start date (Dtstart) holds: the smallest data ID of the learning
// data. A project without learning data has none; its start date then names the first data ID
// of the case's learning range, or data ID 1 when the range is not set, as the default caption
// "Dataid(1)=" does.
double startDateDataId(std::optional<double> smallestDataId, double learningStart);

// btDbClick's reading for project P, case C, group G with the network's output and input
// counts. Without rows `found` is false and the caller shows its message. Query errors reach the
// caller as db::DbError.
DataDisplay readDataDisplay(DataModule& dataModule, qint64 project, qint64 caseId, qint64 group,
                            int outputs, int inputs);

}  // namespace talvo
