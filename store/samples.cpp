/*
 * Builds the SQL that reads a project's learning rows from NNI (inputs) and NNO (outputs), ten
 * values per row keyed by data ID, group and range, and loads them into the engine as samples.
 * makenniosql yields one wide row per data ID and group for listing, while sampleQuery pairs each
 * input row with the output row of the same data ID and range. loadSamples walks that result in
 * data-ID order and gathers one ID's ranges before handing them to the engine. The engine is
 * driven by beginSamples, then addSample per sample, then finishSamples, or abandonSamples when a
 * query throws. learningGroups lists the groups that have range 0 input rows.
 */
#include "store/samples.h"

#include <algorithm>
#include <vector>

#include "db/database.h"
#include "db/query_text.h"
#include "util/format.h"

namespace talvo {

namespace {

using Real = TalvoEngine::Real;

// The ranges a sample row can name: ten columns each.
constexpr int kRanges = limits::kColumns / 10;

}  // namespace

// Block b of a side holds columns 10b+1..10b+10. Block 0 is a0 or b0 itself; each later block is a
// self-join on range = a0.range + b, so one row carries all blocks side by side.
void makenniosql(int inputCount, int outputCount, QString& sql, Real projectId) {
  // These are the input blocks past block 0. For 25 inputs, (25-1)/10 = 2, giving blocks 0..2 with
  // the last 5 wide; 0..10 inputs give none.
  const int nx = std::max(0, (inputCount - 1) / 10);
  const int nz = std::max(0, (outputCount - 1) / 10);
  sql = QStringLiteral("select top 60000 a0.dataid,a0.groupid");
  auto columns = [&sql](const QString& table, const QString& letter, int count, int blocks) {
    for (int b = 0; b <= blocks; ++b) {
      // Every block but the last is full, and the last takes what remains: 25 - 20 = 5.
      const int width = b < blocks ? 10 : count - 10 * b;
      for (int c = 1; c <= width; ++c) {
        sql += QLatin1Char(',') + table + num(b) + QLatin1Char('.') + letter + num(c);
        // Block 0 keeps its table's names X1..X10. A later block is renamed to its place in the
        // row, so a1.X3 becomes X13.
        if (b > 0) sql += QStringLiteral(" as ") + letter + num(10 * b + c);
      }
    }
  };
  columns(QStringLiteral("a"), QStringLiteral("X"), inputCount, nx);
  columns(QStringLiteral("b"), QStringLiteral("Z"), outputCount, nz);
  sql += QStringLiteral(" from nni a0 ");
  for (int b = 1; b <= nx; ++b) {
    const QString a = QStringLiteral("a") + num(b);
    sql += QStringLiteral(" left outer join nni ") + a + QStringLiteral(" on a0.projectid=") + a +
           QStringLiteral(".projectid") + QStringLiteral(" and a0.dataid=") + a +
           QStringLiteral(".dataid and a0.groupid=") + a + QStringLiteral(".groupid") +
           QStringLiteral(" and ") + a + QStringLiteral(".range=a0.range+") + num(b);
  }
  // Outputs start at b0, joined like the input blocks, because a0 is an NNI row only.
  for (int b = 0; b <= nz; ++b) {
    const QString t = QStringLiteral("b") + num(b);
    sql += QStringLiteral(" left outer join nno ") + t + QStringLiteral(" on a0.projectid=") + t +
           QStringLiteral(".projectid") + QStringLiteral(" and a0.dataid=") + t +
           QStringLiteral(".dataid and a0.groupid=") + t + QStringLiteral(".groupid") +
           QStringLiteral(" and ") + t + QStringLiteral(".range=a0.range+") + num(b);
  }
  // Only a0 is limited to range 0, so each data ID and group yields a single row however many
  // blocks it spans.
  sql += QStringLiteral(" where a0.projectid=") + formatGeneral(projectId) +
         QStringLiteral(" and a0.range=0 order by a0.dataid,a0.groupid");
}

QString sampleQuery(std::int64_t group, std::int64_t project, Real dataid1, Real dataid2) {
  // Each side filtered on its own and joined in full: output blocks beyond the last input block
  // (5 inputs, 15 outputs) have no NNI row to hang on.
  const QString where = QStringLiteral(" where groupid = ") + num(group) +
                        QStringLiteral(" and ProjectID = ") + num(project) +
                        QStringLiteral(" and dataid >= ") + formatGeneral(dataid1) +
                        QStringLiteral(" and dataid <= ") + formatGeneral(dataid2);
  // inputid is null on a row only NNO has; loadSamples reads that as a range without inputs.
  QString sql = QStringLiteral(
      "select coalesce(a.dataid, b.dataid) as id, coalesce(a.range, b.range) as range, "
      "a.dataid as inputid");
  for (int c = 1; c <= 10; ++c) sql += QStringLiteral(", a.X") + num(c);
  for (int c = 1; c <= 10; ++c) sql += QStringLiteral(", b.Z") + num(c);
  return sql + QStringLiteral(" from (select * from NNI") + where +
         QStringLiteral(") a full outer join (select * from NNO") + where +
         QStringLiteral(") b on a.dataid = b.dataid and a.range = b.range order by id, range");
}

void loadSamples(TalvoEngine& engine, db::Query& query, std::int64_t project, Real dataid1,
                 Real dataid2, const std::function<void(int)>& progress) {
  engine.beginSamples(dataid1, dataid2);

  // Closes the query however the function ends, thrown errors included.
  struct CloseOnExit {
    db::Query& q;
    ~CloseOnExit() { q.close(); }
  } closer{query};

  std::vector<TalvoEngine::SampleRange> rows;  // the ranges of the sample being read
  bool hasInputs = false;                      // a data ID with NNO rows only is no sample

  // False when the sample limit stopped it.
  auto flush = [&]() {
    // A data ID is kept only when at least one of its rows came from NNI and at least one range
    // fell within 0..kRanges-1.
    const bool keep = hasInputs && !rows.empty();
    hasInputs = false;
    if (keep) {
      if (!engine.addSample(rows)) return false;
      // The count is checked after the add, so progress gets 100, 200 and so on.
      if (progress && engine.SampleCount % 100 == 0) progress(engine.SampleCount);
    }
    rows.clear();
    return true;
  };

  try {
    query.close();
    // Rows are fetched as they are walked. The order by id and range keeps each data ID's rows
    // together, which the grouping below relies on.
    query.setServerSideCursor(true);
    query.setCommandTimeout(120);
    query.setSql(sampleQuery(engine.GroupID, project, dataid1, dataid2));
    query.open();

    const int idField = query.fieldIndex(QStringLiteral("id"));
    const int rangeField = query.fieldIndex(QStringLiteral("range"));
    const int inputIdField = query.fieldIndex(QStringLiteral("inputid"));
    std::array<int, 10> xField{}, zField{};
    for (int c = 1; c <= 10; ++c) {
      xField[static_cast<std::size_t>(c - 1)] = query.fieldIndex(QStringLiteral("X%1").arg(c));
      zField[static_cast<std::size_t>(c - 1)] = query.fieldIndex(QStringLiteral("Z%1").arg(c));
    }
    auto number = [&query](int field) -> double {
      // A column missing from the result also reads 0.
      return field < 0 ? 0.0 : query.value(field).toDouble();  // null reads 0
    };

    double previousId = -999999;
    bool first = true;
    bool stopped = false;
    while (!query.eof()) {
      const double id = number(idField);
      // A new data ID closes the previous one. On the first row, flush has nothing gathered and
      // only resets.
      if (first || id != previousId) {
        if (!flush()) {
          stopped = true;
          break;
        }
        previousId = id;
        first = false;
      }
      if (inputIdField >= 0 && !query.value(inputIdField).isNull()) hasInputs = true;
      const double range = number(rangeField);
      // A range outside 0..kRanges-1 is dropped, yet its row may still have marked the ID as
      // having inputs.
      if (range >= 0 && range < kRanges) {
        TalvoEngine::SampleRange row;
        row.range = static_cast<int>(range);
        for (std::size_t c = 0; c < 10; ++c) {
          row.x[c] = number(xField[c]);
          row.z[c] = number(zField[c]);
        }
        rows.push_back(row);
      }
      query.next();
    }
    // The last data ID has no following row to close it, so it is flushed here.
    if (!stopped) flush();
  } catch (...) {
    // The engine drops the partly loaded samples before the error goes on.
    engine.abandonSamples();
    throw;
  }
  // This is also reached when the sample limit stopped the walk.
  engine.finishSamples(project, dataid1, dataid2);
}

std::vector<qint64> learningGroups(db::Query& query, qint64 project) {
  db::openSql(query, "select groupid,count(dataid) from NNI where projectid = " + num(project) +
                         " and range = 0 group by groupid order by groupid");
  std::vector<qint64> groups;
  // Column 0 is the group, truncated to a whole number.
  for (; !query.eof(); query.next()) groups.push_back(truncInt64(query.value(0).toDouble()));
  query.close();
  return groups;
}

}  // namespace talvo
