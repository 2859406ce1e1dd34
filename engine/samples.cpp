// Learning rows: the wide query of the data list and the loading of a group's samples.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/db/database.h"
#include "core/util/format.h"
#include "engine/talvo_engine.h"

namespace talvo {

namespace {

using Real = TalvoEngine::Real;

std::int64_t integerPart(Real value) {
  const Real t = std::trunc(value);
  if (!(t > static_cast<Real>(std::numeric_limits<std::int64_t>::min()))) {
    return std::numeric_limits<std::int64_t>::min();
  }
  if (!(t < static_cast<Real>(std::numeric_limits<std::int64_t>::max()))) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(t);
}

QString num(std::int64_t n) { return QString::number(n); }

// One NNI row of a sample with its NNO partner (missing values read 0).
struct RangeRow {
  int range = 0;
  std::array<double, 10> x{};
  std::array<double, 10> z{};
};

}  // namespace

void TalvoEngine::makenniosql(int inputCount, int outputCount, QString& sql, Real projectId) const {
  const int nx = std::max(0, (inputCount - 1) / 10);
  const int nz = std::max(0, (outputCount - 1) / 10);
  sql = QStringLiteral("select top 60000 a0.dataid,a0.groupid");
  auto columns = [&sql](const QString& table, const QString& letter, int count, int blocks) {
    for (int b = 0; b <= blocks; ++b) {
      const int width = b < blocks ? 10 : count - 10 * b;
      for (int c = 1; c <= width; ++c) {
        sql += QLatin1Char(',') + table + num(b) + QLatin1Char('.') + letter + num(c);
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
  for (int b = 0; b <= nz; ++b) {
    const QString t = QStringLiteral("b") + num(b);
    sql += QStringLiteral(" left outer join nno ") + t + QStringLiteral(" on a0.projectid=") + t +
           QStringLiteral(".projectid") + QStringLiteral(" and a0.dataid=") + t +
           QStringLiteral(".dataid and a0.groupid=") + t + QStringLiteral(".groupid") +
           QStringLiteral(" and ") + t + QStringLiteral(".range=a0.range+") + num(b);
  }
  sql += QStringLiteral(" where a0.projectid=") + formatGeneral(projectId) +
         QStringLiteral(" and a0.range=0 order by a0.dataid,a0.groupid");
}

QString TalvoEngine::sampleQuery(std::int64_t project, Real dataid1, Real dataid2) const {
  // Each side filtered on its own and joined in full: output blocks beyond the last input block
  // (5 inputs, 15 outputs) have no NNI row to hang on.
  const QString where = QStringLiteral(" where groupid = ") + num(GroupID) +
                        QStringLiteral(" and ProjectID = ") + num(project) +
                        QStringLiteral(" and dataid >= ") + formatGeneral(dataid1) +
                        QStringLiteral(" and dataid <= ") + formatGeneral(dataid2);
  QString sql = QStringLiteral(
      "select coalesce(a.dataid, b.dataid) as id, coalesce(a.range, b.range) as range, "
      "a.dataid as inputid");
  for (int c = 1; c <= 10; ++c) sql += QStringLiteral(", a.X") + num(c);
  for (int c = 1; c <= 10; ++c) sql += QStringLiteral(", b.Z") + num(c);
  return sql + QStringLiteral(" from (select * from NNI") + where +
         QStringLiteral(") a full outer join (select * from NNO") + where +
         QStringLiteral(") b on a.dataid = b.dataid and a.range = b.range order by id, range");
}

bool TalvoEngine::samplesLoaded(std::int64_t project, Real dataid1, Real dataid2) const {
  const std::array<std::int64_t, 4> key{project, GroupID, integerPart(dataid1),
                                        integerPart(dataid2)};
  // Samples loaded for another input or output count would feed the network wrong columns, and
  // ranges that differ only after the decimal point select other rows.
  // Samples normalized with other coefficients would train on another scale than the forecast
  // uses.
  return LoadedKey == key && loadedInputs_ == Nodes[0] && loadedOutputs_ == OutputNode &&
         loadedRange_[0] == dataid1 && loadedRange_[1] == dataid2 && loadedXA_ == XA &&
         loadedXB_ == XB && loadedZA_ == ZA && loadedZB_ == ZB && loadedXExclude_ == XExclude &&
         loadedZExclude_ == ZExclude;
}

void TalvoEngine::clearSamples() {
  LoadedKey.fill(0);
  loadedRange_ = {0, 0};
  SampleCount = 0;
  std::vector<Real>().swap(inData_);
  std::vector<Real>().swap(outData_);
  loadedInputs_ = 0;
  loadedOutputs_ = 0;
  sampleLimitReached_ = false;
}

void TalvoEngine::resizeSamples(int count) {
  applyShape();
  if (count < 0 || count > limits::kSamples)
    throw EngineError("Sample count " + std::to_string(count) + " is outside 0.." +
                      std::to_string(limits::kSamples) + ".");
  if (OutputNode > limits::kDataOutputs)
    throw EngineError("Learning data holds at most " + std::to_string(limits::kDataOutputs) +
                      " outputs.");
  loadedInputs_ = Nodes[0];
  loadedOutputs_ = OutputNode;
  inData_.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(loadedInputs_), 0);
  outData_.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(loadedOutputs_), 0);
  SampleCount = count;
}

void TalvoEngine::loadSamples(db::Query& query, std::int64_t project, Real dataid1, Real dataid2,
                              const std::function<void(int)>& progress) {
  applyShape();
  if (OutputNode > limits::kDataOutputs)
    throw EngineError("Learning data holds at most " + std::to_string(limits::kDataOutputs) +
                      " outputs.");
  clearSamples();
  const int inputs = Nodes[0];
  const int outputs = OutputNode;
  const std::size_t inWidth = static_cast<std::size_t>(inputs);
  const std::size_t outWidth = static_cast<std::size_t>(outputs);

  // Room for the range's samples when data IDs step by one, the usual case.
  const std::int64_t expected = std::clamp<std::int64_t>(
      integerPart(dataid2) - integerPart(dataid1) + 1, 1, limits::kSamples);
  inData_.reserve(static_cast<std::size_t>(expected) * inWidth);
  outData_.reserve(static_cast<std::size_t>(expected) * outWidth);

  struct CloseOnExit {
    db::Query& q;
    ~CloseOnExit() { q.close(); }
  } closer{query};

  int s = 0;
  std::vector<RangeRow> rows;  // the ranges of the sample being read
  bool hasInputs = false;      // a data ID with NNO rows only is no sample

  // The ranges are applied in range order whatever order the server returns them in, since
  // the counters of taken inputs and outputs run on from range 0. False when the sample limit
  // stopped it.
  auto flush = [&]() {
    const bool keep = hasInputs && !rows.empty();
    hasInputs = false;
    if (!keep) {
      rows.clear();
      return true;
    }
    if (s == limits::kSamples) {
      sampleLimitReached_ = true;
      return false;
    }
    ++s;
    if (progress && s % 100 == 0) progress(s);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const RangeRow& a, const RangeRow& b) { return a.range < b.range; });
    const std::size_t base = static_cast<std::size_t>(s - 1);
    inData_.resize(base * inWidth + inWidth, 0);
    outData_.resize(base * outWidth + outWidth, 0);
    int in = 0;
    int out = 0;
    for (const RangeRow& row : rows) {
      for (int c = 1; c <= 10; ++c) {
        const int k = 10 * row.range + c;
        if (k < 1 || k > limits::kColumns) continue;
        const std::size_t col = static_cast<std::size_t>(k);
        const std::size_t cell = static_cast<std::size_t>(c - 1);
        if (out < outputs && ZExclude[col] != 1) {
          outData_[base * outWidth + static_cast<std::size_t>(out)] =
              static_cast<Real>(row.z[cell]) * ZA[col] + ZB[col];
          ++out;
        }
        if (in < inputs && XExclude[col] != 1) {
          inData_[base * inWidth + static_cast<std::size_t>(in)] =
              static_cast<Real>(row.x[cell]) * XA[col] + XB[col];
          ++in;
        }
      }
    }
    rows.clear();
    return true;
  };

  try {
    query.close();
    query.setServerSideCursor(true);
    query.setCommandTimeout(120);
    query.setSql(sampleQuery(project, dataid1, dataid2));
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
      return field < 0 ? 0.0 : query.value(field).toDouble();  // null reads 0
    };

    double previousId = -999999;
    bool first = true;
    bool stopped = false;
    while (!query.eof()) {
      const double id = number(idField);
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
      if (range >= 0 && range < limits::kColumns / 10) {
        RangeRow row;
        row.range = static_cast<int>(range);
        for (std::size_t c = 0; c < 10; ++c) {
          row.x[c] = number(xField[c]);
          row.z[c] = number(zField[c]);
        }
        rows.push_back(row);
      }
      query.next();
    }
    if (!stopped) flush();
  } catch (...) {
    const bool limit = sampleLimitReached_;
    clearSamples();
    sampleLimitReached_ = limit;
    throw;
  }

  inData_.shrink_to_fit();
  outData_.shrink_to_fit();
  loadedInputs_ = inputs;
  loadedOutputs_ = outputs;
  SampleCount = s;
  LoadedKey = {project, GroupID, integerPart(dataid1), integerPart(dataid2)};
  loadedRange_ = {dataid1, dataid2};
  loadedXA_ = XA;
  loadedXB_ = XB;
  loadedZA_ = ZA;
  loadedZB_ = ZB;
  loadedXExclude_ = XExclude;
  loadedZExclude_ = ZExclude;
}

}  // namespace talvo
