// What the input data viewer reads: the learning inputs (NNI) of a project by data ID and
// group, in network order, raw or normalized; the groups; the chart's top value; the CSV text.
// No widget: the window and the tests call these.
#pragma once

#include <QString>
#include <vector>

#include "engine/talvo_engine.h"

namespace talvo {

namespace db {
class Query;
}

namespace viewer {

using Real = TalvoEngine::Real;

// What the viewer shows, as the main window has it when the viewer draws.
struct InputView {
  Real project = 0;  // the main window's project number
  Real dataid = 0;   // its forecast data ID
  int cycles = 0;    // item index of its forecast-cycle box: 0 for one cycle
};

// The legend's name of network input n (from 1): the item name of its data column, or "X" + n
// when the column has none.
QString inputLabel(const TalvoEngine& engine, int n);

// trunc(dataid + k) for k = 0 ... cycles.
std::vector<Real> shownDataIds(const InputView& view);

// Those of ids that have learning inputs in the project, in the same order.
std::vector<Real> idsWithInputs(db::Query& query, Real project, const std::vector<Real>& ids);

// Data IDs named as runs: "38～40", "38, 40", "5".
QString dataIdRuns(const std::vector<double>& ids);

// "DataID = " + D, or "DataID = " + D + " ～ " + (D + n) for several cycles.
QString dataIdCaption(const InputView& view);

// The smallest and largest group of the project (0 for none).
struct GroupSpan {
  qint64 min = 0, max = 0;
};
GroupSpan groupSpan(db::Query& query, Real project);

// The inputs of one data ID and group: vector[n] := the n-th non-excluded input, n from 1 up to
// Nodes[0], raw or as x * XA + XB. Entries not found in the data are 0; vector keeps 1001
// entries. Returns how many values were found. Leaves the engine's GroupID at the group.
int readInputs(db::Query& query, TalvoEngine& engine, Real project, Real dataid, qint64 group,
               bool normalized, std::vector<Real>& vector);

// The smallest and largest value of any non-excluded input of the project: over the ten columns
// of every block when nothing is excluded, else over the non-excluded inputs up to InputNo (or
// seriesCount when InputNo is 0).
struct ValueSpan {
  double low = 0, high = 0;
  bool found = false;  // some input has a value
};
ValueSpan inputSpan(db::Query& query, const TalvoEngine& engine, Real project, int seriesCount);

// The CSV text: "dataid,groupid,X<i>..." for the first Nodes[0] non-excluded inputs, then one
// line per shown data ID and group with the raw values; lines end in CR LF.
QString inputCsv(db::Query& query, TalvoEngine& engine, const InputView& view);

}  // namespace viewer
}  // namespace talvo
