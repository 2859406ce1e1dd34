/*
 * Reads the input side of stored learning data from the NNI table for the viewer: which data IDs
 * to show and which exist, the span of groups, the inputs of one data ID and group, the overall
 * value range and a CSV export. Inputs are numbered from 1 across blocks of ten: a row's range
 * column is its block, and its column Xc holds input 10 x block + c. Inputs the engine marks in
 * XExclude are skipped, and readInputs packs the rest into consecutive slots up to Nodes[0]. Every
 * function shares the caller's db::Query, opening it and closing it again before returning.
 */
#include "display/input_data.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "db/database.h"
#include "db/query_text.h"
#include "store/samples.h"
#include "util/format.h"

namespace talvo::viewer {

namespace {

constexpr int kColumns = limits::kInputs;

// Only a flag of exactly 1 excludes an input; any other value keeps it.
bool excluded(const TalvoEngine& e, int input) { return e.XExclude[input] == 1; }

// Nodes[0], clamped to 0..kColumns, is how many inputs fill the vector and name the CSV columns.
int inputCount(const TalvoEngine& e) { return std::clamp(e.Nodes[0], 0, kColumns); }

}  // namespace

QString inputLabel(const TalvoEngine& engine, int n) {
  const int column = engine.inputColumn(n);
  // A column of 0 or less, or a blank name, falls back to X plus the input number, for example X3.
  const QString name = column > 0 ? engine.XName[static_cast<size_t>(column)].trimmed() : QString();
  return name.isEmpty() ? "X" + QString::number(n) : name;
}

std::vector<Real> shownDataIds(const InputView& view) {
  std::vector<Real> ids;
  // Zero or negative cycles still show the one data ID; dataid 5.7 with cycles 2 gives 5, 6 and 7.
  for (int k = 0; k <= std::max(0, view.cycles); ++k) ids.push_back(std::trunc(view.dataid + k));
  return ids;
}

std::vector<Real> idsWithInputs(db::Query& query, Real project, const std::vector<Real>& ids) {
  if (ids.empty()) return ids;
  const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
  // One query covers the whole low..high span; the IDs found are then matched in memory, which
  // keeps the order and any duplicates of ids.
  db::openSql(query, "select distinct dataid from NNI where projectid = " + formatGeneral(project) +
                         " and dataid >= " + formatGeneral(*low) +
                         " and dataid <= " + formatGeneral(*high));
  std::vector<Real> found;
  for (; !query.eof(); query.next()) found.push_back(query.asFloat("dataid"));
  query.close();
  std::vector<Real> kept;
  for (const Real id : ids)
    if (std::find(found.begin(), found.end(), id) != found.end()) kept.push_back(id);
  return kept;
}

QString dataIdRuns(const std::vector<double>& ids) {
  QStringList runs;
  for (size_t i = 0; i < ids.size();) {
    size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    runs << formatGeneral(ids[i]) + (j > i ? "～" + formatGeneral(ids[j]) : QString());
    i = j + 1;
  }
  return runs.join(", ");
}

QString dataIdCaption(const InputView& view) {
  QString text = "DataID = " + formatGeneral(view.dataid);
  if (view.cycles > 0) text += " ～ " + formatGeneral(view.dataid + view.cycles);
  return text;
}

GroupSpan groupSpan(db::Query& query, Real project) {
  db::openSql(query,
              "select min(groupid) as gmin, max(groupid) as gmax from NNI where ProjectID = " +
                  formatGeneral(project));
  GroupSpan span;
  // Without a row the span keeps its default values.
  if (!query.eof()) span = {query.asInteger("gmin"), query.asInteger("gmax")};
  query.close();
  return span;
}

int readInputs(db::Query& query, TalvoEngine& engine, Real project, Real dataid, qint64 group,
               bool normalized, std::vector<Real>& vector) {
  // Sets the engine's GroupID as a side effect before reading.
  engine.GroupID = static_cast<int>(group);
  // Cleared for every group: a group with fewer inputs must not show its predecessor's values.
  vector.assign(kColumns + 1, 0);
  const int wanted = inputCount(engine);
  db::openSql(query, "select * from NNI  where  dataid = " + formatGeneral(dataid) +
                         " and groupid = " + QString::number(group) +
                         " and projectid = " + formatGeneral(project) + " order by range");
  int count = 0;
  for (; !query.eof() && count < wanted; query.next()) {
    const qint64 block = query.asInteger("range");
    for (int c = 1; c <= 10 && count < wanted; ++c) {
      const qint64 input = block * 10 + c;
      // Range 2 and column 3 give input 23; inputs outside 1..kColumns and excluded inputs take no
      // slot, so later inputs move down to fill the gap.
      if (input < 1 || input > kColumns || excluded(engine, static_cast<int>(input))) continue;
      const Real x = query.asFloat("X" + QString::number(c));
      const auto i = static_cast<size_t>(input);
      // When normalized, each value is scaled by the input's own XA and shifted by its XB; the
      // loops stop once wanted slots are filled.
      vector[static_cast<size_t>(++count)] = normalized ? x * engine.XA[i] + engine.XB[i] : x;
    }
  }
  query.close();
  return count;
}

ValueSpan inputSpan(db::Query& query, const TalvoEngine& engine, Real project, int seriesCount) {
  const QString where = " where projectid = " + formatGeneral(project);
  bool anyExcluded = false;
  for (int i = 1; i <= kColumns && !anyExcluded; ++i) anyExcluded = excluded(engine, i);

  ValueSpan span;
  auto take = [&](const QList<int>& columns) {
    for (; !query.eof(); query.next()) {
      for (int c : columns) {
        const QString n = QString::number(c);
        // A null maximum means the column holds no value in the rows read, so it leaves the span
        // alone.
        if (query.isNull("forecast" + n)) continue;
        const double high = query.asFloat("forecast" + n), low = query.asFloat("lowest" + n);
        // The first value found seeds both ends; later ones only widen them.
        span.low = span.found ? std::min(span.low, low) : low;
        span.high = span.found ? std::max(span.high, high) : high;
        span.found = true;
      }
    }
    query.close();
  };
  auto column = [](int c) {
    const QString n = QString::number(c);
    return ", max(X" + n + ") as forecast" + n + ", min(X" + n + ") as lowest" + n;
  };

  // Without any excluded input a single query reads X1..X10 over every block together, grouped by
  // project.
  if (!anyExcluded) {
    QString sql = "select projectid";
    QList<int> columns;
    for (int i = 1; i <= 10; ++i) {
      sql += column(i);
      columns << i;
    }
    db::openSql(query, sql + " from NNI" + where + " group by projectid");
    take(columns);
    return span;
  }

  // The input count comes from InputNo when it is positive, else from seriesCount; each block of
  // ten then gets its own query on its range value.
  const int m =
      engine.InputNo > 0 ? static_cast<int>(std::min<Real>(engine.InputNo, kColumns)) : seriesCount;
  for (int b = 0; b <= (m - 1) / 10 && m > 0; ++b) {
    QString sql = "select projectid";
    QList<int> columns;
    for (int input = 10 * b + 1; input <= std::min(m, 10 * b + 10); ++input) {
      if (excluded(engine, input)) continue;
      const int c = input - 10 * b;
      sql += column(c);
      columns << c;
    }
    // A block whose inputs are all excluded runs no query.
    if (columns.isEmpty()) continue;
    db::openSql(query, sql + " from NNI" + where + " and range = " + QString::number(b) +
                           " group by projectid");
    take(columns);
  }
  return span;
}

QString inputCsv(db::Query& query, TalvoEngine& engine, const InputView& view) {
  const Real project = std::trunc(view.project);
  const int wanted = inputCount(engine);
  QString text = "dataid,groupid";
  // The header names only inputs that are not excluded, stopping after wanted of them, so it
  // matches the slots readInputs fills.
  for (int i = 1, named = 0; i <= kColumns && named < wanted; ++i) {
    if (excluded(engine, i)) continue;
    text += ",X" + QString::number(i);
    ++named;
  }
  text += "\r\n";

  const std::vector<qint64> groups =
      learningGroups(query, static_cast<qint64>(std::trunc(project)));
  std::vector<Real> vector;
  for (int k = 0; k <= std::max(0, view.cycles); ++k) {
    for (const qint64 g : groups) {
      // Raw values, not normalized; each line holds one data ID and one group, every group for the
      // first ID before moving to the next.
      readInputs(query, engine, project, std::trunc(view.dataid + k), g, false, vector);
      text += formatGeneral(view.dataid + k) + "," + QString::number(g);
      for (int n = 1; n <= wanted; ++n) text += "," + formatGeneral(vector[static_cast<size_t>(n)]);
      text += "\r\n";
    }
  }
  return text;
}

}  // namespace talvo::viewer
