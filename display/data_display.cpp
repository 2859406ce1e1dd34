#include "display/data_display.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "datamodule/data_module.h"

namespace talvo {

double startDateDataId(std::optional<double> smallestDataId, double learningStart) {
  if (smallestDataId) return *smallestDataId;
  return learningStart > 0 ? std::trunc(learningStart) : 1;
}

namespace {

// Place of each of the first twenty columns within its block; 0 when excluded or unknown.
struct ColumnMaps {
  std::array<int, 21> xmap{}, zmap{};
  std::array<QString, 21> xname, zname;  // the item names, for the legend
};

ColumnMaps readColumnMaps(db::Query& q, const QString& P, const QString& C) {
  ColumnMaps m;
  q.close();
  q.setSql(
      "select * from InNormalize a left outer join OutNormalize b on a.projectid = b.projectid "
      "and a.caseid = b.caseid and a.inrange = b.outrange where a.caseid = " +
      C + " and a.projectid = " + P + " and a.inrange <= 1" + " order by a.inrange");
  q.open();
  for (; !q.eof(); q.next()) {
    const int r = static_cast<int>(q.asFloat("inrange"));
    if (r < 0 || r > 1) continue;
    for (int i = 1; i <= 10; ++i) {
      const QString n = QString::number(i);
      const auto k = static_cast<size_t>(10 * r + i);
      m.xmap[k] = q.asFloat("X" + n + "exclude") == 0 ? i : 0;
      m.xname[k] = q.asString("X" + n + "name").trimmed();
      // A block with inputs but no output row has no output columns.
      const bool outputRow = !q.isNull("outrange");
      m.zmap[k] = outputRow && q.asFloat("Z" + n + "exclude") == 0 ? i : 0;
      if (outputRow) m.zname[k] = q.asString("Z" + n + "name").trimmed();
    }
  }
  q.close();
  return m;
}

}  // namespace

DataDisplay readDataDisplay(DataModule& dataModule, qint64 project, qint64 caseId, qint64 group,
                            int outputs, int inputs) {
  const QString P = QString::number(project), C = QString::number(caseId),
                G = QString::number(group);
  db::Query& q = dataModule.mainQuery;
  DataDisplay d;

  const ColumnMaps maps = readColumnMaps(q, P, C);
  const auto& [xmap, zmap, xname, zname] = maps;

  d.title = "GroupID=" + G + " CSV読み込みデータ表示";
  int zc = outputs, xc = inputs;
  if (zc + xc > 20) xc = 20 - zc;
  zc = std::min(zc, 10);
  xc = std::clamp(xc, 0, 10);
  zc = std::max(zc, 0);
  d.outputSeries = zc;
  d.points.resize(static_cast<size_t>(zc + xc));

  // Titles number the network's outputs and inputs; the fields are the columns they map to.
  // A title is the column's item name where it has one.
  std::vector<int> zfields, xfields;
  QStringList znames, xnames;
  for (size_t k = 1; k <= 20 && static_cast<int>(zfields.size()) < zc; ++k)
    if (zmap[k] > 0) {
      zfields.push_back(zmap[k]);
      znames << zname[k];
    }
  for (size_t k = 1; k <= 20 && static_cast<int>(xfields.size()) < xc; ++k)
    if (xmap[k] > 0) {
      xfields.push_back(xmap[k]);
      xnames << xname[k];
    }
  auto title = [](const QStringList& names, const QString& letter, int m) {
    const QString name = m < names.size() ? names[m] : QString();
    return (name.isEmpty() ? letter + QString::number(m + 1) : name) + "      ";
  };
  for (int m = 0; m < zc; ++m) d.seriesTitles << title(znames, "Z", m);
  for (int m = 0; m < xc; ++m) d.seriesTitles << title(xnames, "X", m);

  q.setSql(
      "select * from NNI a left outer join NNO b on a.projectid = b.projectid and a.groupid = "
      "b.groupid and a.dataid = b.dataid and a.range = b.range where  a.groupid = " +
      G + " and a.projectid = " + P + " and a.range = 0" + " order by a.dataid");
  q.open();
  d.found = !q.eof();
  // Both tables name their columns alike: read outputs and inputs by position, NNI first.
  std::array<int, 11> zIndex{}, xIndex{};
  int dataIdIndex = 0;
  if (d.found) {
    const QStringList names = q.fieldNames();
    for (int i = 0; i < names.size(); ++i) {
      const QString n = names[i].toUpper();
      if (n == "DATAID" && dataIdIndex == 0) dataIdIndex = i + 1;
      for (int c = 1; c <= 10; ++c) {
        if (n == "X" + QString::number(c) && xIndex[static_cast<size_t>(c)] == 0)
          xIndex[static_cast<size_t>(c)] = i + 1;
        if (n == "Z" + QString::number(c)) zIndex[static_cast<size_t>(c)] = i + 1;
      }
    }
  }
  auto valueAt = [&q](int position) {
    if (position <= 0) return 0.0;
    const QVariant v = q.value(position - 1);
    return v.isValid() ? v.toDouble() : 0.0;
  };
  int n = 0;
  for (; !q.eof(); q.next()) {
    ++n;
    // The axis is titled dataid: each sample stands at its data ID, not at its count.
    const double id = valueAt(dataIdIndex);
    for (size_t s = 0; s < zfields.size(); ++s)
      d.points[s].emplace_back(id, valueAt(zIndex[static_cast<size_t>(zfields[s])]));
    for (size_t s = 0; s < xfields.size(); ++s)
      d.points[static_cast<size_t>(zc) + s].emplace_back(
          id, valueAt(xIndex[static_cast<size_t>(xfields[s])]));
  }
  q.close();
  d.samples = n;
  return d;
}

}  // namespace talvo
