#include "runs/forecast.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <span>

#include "base/seams.h"
#include "datamodule/procf.h"
#include "runs/group_walk.h"
#include "runs/intervals.h"
#include "runs/members.h"
#include "runs/yardstick.h"
#include "store/weight_store.h"
#include "util/format.h"
#include "util/sql_text.h"
#include "util/text_file.h"

namespace talvo {

namespace {

using Real = TalvoEngine::Real;

QString errorText(const std::exception& e) {
  if (const auto* db = dynamic_cast<const db::DbError*>(&e)) return db->text();
  return QString::fromLocal8Bit(e.what());
}

// The groups of the project's learning data in order.
std::vector<qint64> groupList(TPROCF& procf, qint64 project) {
  std::vector<qint64> groups;
  db::Query& q = procf.Qry3;
  q.close();
  q.setSql("select groupid,count(dataid) from NNI where projectid = " + num(project) +
           " and range = 0" + " group by groupid order by groupid");
  q.open();
  for (; !q.eof(); q.next()) groups.push_back(truncInt64(q.value(0).toDouble()));
  q.close();
  return groups;
}

// A column value of the current row; null (no row joined) reads as 0.
Real field(const db::Query& q, const QString& name) { return static_cast<Real>(q.asFloat(name)); }

// The stored forecast of a group and data ID by network output (1-based, 0 where not stored)
// and the measured values by data column; nothing when the group was not forecast.
struct StoredResult {
  std::vector<Real> forecast;                              // [m], m = 1..outputs
  std::vector<Real> measured;                              // [k], k = data column
  std::vector<std::optional<ForecastInterval>> intervals;  // [m]; empty when none stored
};

// The measured values of a data ID by group, by data column (every block of the outputs,
// whatever NNR or NNI hold).
std::map<qint64, std::vector<Real>> measuredByGroup(TPROCF& procf, qint64 project, double dataid) {
  db::Query& q = procf.Qry1;
  q.close();
  q.setSql("select * from NNO where  dataid = " + num(std::trunc(dataid)) +
           " and projectid = " + num(project) + " order by groupid, range");
  q.open();
  std::map<qint64, std::vector<Real>> measured;
  const int groupAt = q.fieldIndex("groupid"), rangeAt = q.fieldIndex("range");
  int z[10];
  for (int c = 1; c <= 10; ++c) z[c - 1] = q.fieldIndex("Z" + num(c));
  for (; !q.eof(); q.next()) {
    const int range = truncInt(q.value(rangeAt).toDouble());
    if (range < 0 || range >= limits::kColumns / 10) continue;
    std::vector<Real>& v = measured[truncInt64(q.value(groupAt).toDouble())];
    if (v.size() < static_cast<size_t>(10 * range + 11))
      v.resize(static_cast<size_t>(10 * range + 11), 0);
    for (int c = 1; c <= 10; ++c) {
      const QVariant value = z[c - 1] < 0 ? QVariant() : q.value(z[c - 1]);
      v[static_cast<size_t>(10 * range + c)] =
          value.isValid() && !value.isNull() ? static_cast<Real>(value.toDouble()) : Real{0};
    }
  }
  q.close();
  return measured;
}

// Every stored forecast of a data ID by group, with the measured values of those groups: one
// ordered query on NNR and one on NNO instead of two per group.
std::map<qint64, StoredResult> readResults(TPROCF& procf, qint64 project, double dataid,
                                           int outputs) {
  const QString where = " where  dataid = " + num(std::trunc(dataid)) +
                        " and projectid = " + num(project) + " order by groupid, range";
  db::Query& q = procf.Qry1;
  std::map<qint64, StoredResult> results;
  auto columns = [&q](const char* prefix, int index[10]) {
    for (int c = 1; c <= 10; ++c) index[c - 1] = q.fieldIndex(prefix + num(c));
  };
  auto at = [&q](int index) {
    if (index < 0) return Real{0};
    const QVariant v = q.value(index);
    return v.isValid() && !v.isNull() ? static_cast<Real>(v.toDouble()) : Real{0};
  };
  int z[10];
  q.close();
  q.setSql("select * from NNR" + where);
  q.open();
  {
    const int groupAt = q.fieldIndex("groupid"), rangeAt = q.fieldIndex("range");
    columns("Z", z);
    for (; !q.eof(); q.next()) {
      StoredResult& r = results[truncInt64(static_cast<double>(at(groupAt)))];
      if (r.forecast.empty()) r.forecast.assign(static_cast<size_t>(outputs) + 1, 0);
      const int range = truncInt(static_cast<double>(at(rangeAt)));
      for (int c = 1; c <= 10; ++c) {
        const int m = 10 * range + c;
        if (m >= 1 && m <= outputs) r.forecast[static_cast<size_t>(m)] = at(z[c - 1]);
      }
    }
  }
  q.close();
  q.setSql("select * from NNRINT" + where.left(where.indexOf(" order by")));
  q.open();
  for (; !q.eof(); q.next()) {
    const auto it = results.find(truncInt64(q.asFloat("GroupID")));
    const int m = truncInt(q.asFloat("NodeID"));
    if (it == results.end() || m < 1 || m > outputs) continue;
    std::vector<std::optional<ForecastInterval>>& intervals = it->second.intervals;
    if (intervals.empty()) intervals.resize(static_cast<size_t>(outputs) + 1);
    intervals[static_cast<size_t>(m)] = ForecastInterval{q.asFloat("Lo80"), q.asFloat("Hi80"),
                                                         q.asFloat("Lo95"), q.asFloat("Hi95")};
  }
  q.close();
  for (auto& [group, values] : measuredByGroup(procf, project, dataid)) {
    const auto it = results.find(group);
    if (it != results.end()) it->second.measured = std::move(values);  // else not forecast
  }
  return results;
}

// NNRINT's columns are decimal(15,4).
bool storableInterval(const ForecastInterval& i) {
  for (const double v : {i.lo80, i.hi80, i.lo95, i.hi95})
    if (!std::isfinite(v) || std::fabs(v) >= 1e11) return false;
  return true;
}

std::optional<ForecastInterval> intervalAt(const StoredResult& r, int m) {
  return m > 0 && static_cast<size_t>(m) < r.intervals.size() ? r.intervals[static_cast<size_t>(m)]
                                                              : std::nullopt;
}

Real measuredAt(const StoredResult& r, int column) {
  return column > 0 && static_cast<size_t>(column) < r.measured.size()
             ? r.measured[static_cast<size_t>(column)]
             : 0;
}

// A group whose stored weights are not the case's network: the forecast ends before anything
// is written.
struct UnfitWeights {
  qint64 group;
  WeightFit fit;
};

// The periods of the settings up to the last data ID with learning rows (0 when none).
int periodsWithRows(TPROCF& procf, qint64 project, const ForecastSettings& s) {
  db::Query& q = procf.Qry1;
  q.close();
  q.setSql("select max(dataid) as lastid from NNI where ProjectID = " + num(project));
  q.open();
  const double last = q.eof() || q.isNull("lastid") ? s.dataidpre - 1 : q.asFloat("lastid");
  q.close();
  const double periods = std::floor(last - s.dataidpre) + 1;
  return periods < 1 ? 0 : static_cast<int>(std::min<double>(periods, s.periods));
}

class Guard {
 public:
  Guard(ForecastHost& host) : host_(host) { host_.setEnabled(HostPanel::Forecast, false); }
  ~Guard() {
    busy_.release();
    host_.setEnabled(HostPanel::Forecast, true);
  }

 private:
  ForecastHost& host_;
  BusyGuard busy_;
};

// Steps 5-8 of the checks; a refusal ends the command before anything is deleted.
ForecastOutcome::Status check(TPROCF& procf, qint64 project, qint64 caseId, double d, qint64& gmin,
                              qint64& gmax) {
  using Status = ForecastOutcome::Status;
  TalvoEngine& e = procf.engine;
  db::Query& q = procf.Qry1;
  gmin = 0;
  gmax = 100;
  q.close();
  q.setSql("select min(groupid) as gmin, max(groupid) as gmax from NNI where ProjectID = " +
           num(project));
  q.open();
  if (!q.eof() && !q.isNull("gmin")) {
    gmin = truncInt64(q.asFloat("gmin"));
    gmax = truncInt64(q.asFloat("gmax"));
  }
  q.close();

  q.setSql("select * from NNI where ProjectID = " + num(project) + " and dataid = " + num(d));
  q.open();
  const bool inputs = !q.eof();
  q.close();
  if (!inputs) {
    procf.report("E901 ",
                 "プロジェクトID=" + num(project) + "に指定のDataid=" + num(d) +
                     "の入力データがありません。",
                 MessageKind::Error);
    return Status::NoInputs;
  }
  q.setSql("select * from NNW where projectid = " + num(project) + " and CaseID = " + num(caseId) +
           " and InGroupID = " + num(gmin) + " and HLayerID = 1" + " and NodeID = 1" +
           " and InRange = 0");
  q.open();
  const bool learned = !q.eof();
  q.close();
  if (!learned) {
    procf.report(
        "E902 ",
        "プロジェクトID=" + num(project) + " Caseid=" + num(caseId) + "の学習がされていません。",
        MessageKind::Error);
    return Status::NotLearned;
  }
  if (e.OutputNode > kForecastMaxOutputs) {
    procf.report("E903 ",
                 "出力数が" + num(e.OutputNode) + "です。予測は出力数" + num(kForecastMaxOutputs) +
                     "までのネットワークで行えます。",
                 MessageKind::Error);
    return Status::TooManyOutputs;
  }
  return Status::Done;
}

// Inputs of a group and data ID into X, normalized; false when the group has no input row.
bool readInputs(TPROCF& procf, qint64 project, qint64 group, double dataid) {
  TalvoEngine& e = procf.engine;
  db::Query& q = procf.Qry1;
  q.close();
  q.setSql("select * from NNI where  dataid = " + num(dataid) + " and groupid = " + num(group) +
           " and projectid = " + num(project) + " order by range");
  q.open();
  if (q.eof()) {
    q.close();
    return false;
  }
  for (int n = 1; n <= e.Nodes[0]; ++n) e.X(n) = 0;
  int n = 0;
  for (; !q.eof(); q.next()) {
    const int range = truncInt(q.asFloat("range"));
    if (range < 0 || range >= limits::kColumns / 10) continue;
    for (int c = 1; c <= 10; ++c) {
      const size_t k = static_cast<size_t>(10 * range + c);
      if (e.XExclude[k] == 1) continue;
      if (++n > e.Nodes[0]) break;
      e.X(n) = field(q, "X" + num(c)) * e.XA[k] + e.XB[k];
    }
  }
  q.close();
  return true;
}

// Measured values of a group and data ID into Measured, by network output.
void readMeasured(TPROCF& procf, qint64 project, qint64 group, double dataid) {
  TalvoEngine& e = procf.engine;
  db::Query& q = procf.Qry1;
  q.close();
  q.setSql("select * from NNO where  dataid = " + num(dataid) + " and groupid = " + num(group) +
           " and projectid = " + num(project) + " order by range");
  q.open();
  int m = 0;
  for (; !q.eof() && m < limits::kOutputs; q.next()) {
    const int range = truncInt(q.asFloat("range"));
    if (range < 0 || range >= limits::kColumns / 10) continue;
    for (int c = 1; c <= 10 && m < limits::kOutputs; ++c) {
      const size_t k = static_cast<size_t>(10 * range + c);
      if (e.ZExclude[k] != 1) e.Measured[static_cast<size_t>(++m)] = field(q, "Z" + num(c));
    }
  }
  q.close();
}

double measuredMaximum(TPROCF& procf, qint64 project) {
  TalvoEngine& e = procf.engine;
  db::Query& q = procf.Qry1;
  double ymax = 0;
  q.close();
  q.setSql("select max(range) as maxrange from NNO  where projectid = " + num(project) +
           " group by projectid");
  q.open();
  const int maxrange = q.eof() ? 0 : truncInt(q.asFloat("maxrange"));
  q.close();
  // Only the columns the network forecasts count.
  int taken = 0;
  for (int r = 0; r <= std::min(maxrange, limits::kColumns / 10 - 1); ++r) {
    QString sql = "select projectid";
    for (int c = 1; c <= 10; ++c) {
      const size_t k = static_cast<size_t>(10 * r + c);
      const bool used = e.ZExclude[k] != 1 && taken < e.OutputNode;
      if (used) ++taken;
      sql += used ? ", MAX(Z" + num(c) + ") as forecast" + num(c)
                  : ", null" + QString(" as forecast") + num(c);
    }
    q.setSql(sql + " from NNO" + " where projectid = " + num(project) + " and range = " + num(r) +
             " group by projectid");
    q.open();
    if (!q.eof())
      for (int c = 1; c <= 10; ++c) ymax = std::max(ymax, q.asFloat("forecast" + num(c)));
    q.close();
  }
  return ymax;
}

// The advisory lock class of a project's results; run locks and shared runs use other classes.
constexpr qint64 kResultsLockClass = 1313821266;

// The new results replace every earlier one of the project in one transaction: a refused
// row, a lost connection or a kill leaves the earlier results whole. False with the provider's
// text in procf.lasterror (logged) when the database refused; the transaction is then gone.
// The record of who made them and their intervals go with them.
bool replaceResults(TPROCF& procf, qint64 project, const std::vector<QString>& inserts,
                    const std::vector<QString>& intervalInserts, const QString& originInsert) {
  db::Query& q = procf.Qry2;
  if (!procf.Zsql(q, "forecast", "BEGIN")) return false;
  try {
    // Two forecasts of one project on the server: the second waits for the first's commit, then
    // replaces its rows, instead of both inserting under the same keys (SQLite's write lock
    // already orders them).
    if (procf.zrkdb.kind() == db::BackendKind::Postgres) {
      q.close();
      // Keys are int4: a project number beyond it shares a key, which only orders two forecasts.
      q.setSql("select pg_advisory_xact_lock(" + num(kResultsLockClass) + ", " +
               num(project & 0x7fffffff) + ") as l");
      q.open();
      q.close();
    }
    for (const QString& sql : {"delete from NNR where projectid = " + num(project),
                               "delete from NNRCASE where projectid = " + num(project),
                               "delete from NNRINT where projectid = " + num(project)}) {
      q.close();
      q.setSql(sql);
      if (!procf.Zsql(q, "forecast", "EXEC")) return false;
    }
    // Series of a few thousand: PostgreSQL then answers a series, not each row.
    constexpr size_t kSeries = 4096;
    for (const auto& [rows, label] :
         {std::pair{&inserts, "NNR insert"}, std::pair{&intervalInserts, "NNRINT insert"}}) {
      for (size_t at = 0; at < rows->size(); at += kSeries) {
        const std::span<const QString> series(rows->data() + at,
                                              std::min(kSeries, rows->size() - at));
        if (procf.ZsqlSeries(q, label, series) >= 0) return false;
      }
    }
    q.close();
    q.setSql(originInsert);
    if (!procf.Zsql(q, "forecast", "EXEC")) return false;
  } catch (...) {
    procf.Zsql(q, "forecast", "ROLLBACK");
    throw;
  }
  const bool committed = procf.Zsql(q, "forecast", "COMMIT");
  q.close();
  return committed;
}

ForecastChart buildChart(TPROCF& procf, qint64 project, const ForecastSettings& s,
                         const std::vector<qint64>& groups, bool bars, double ymax,
                         YardstickSums& yardstick) {
  TalvoEngine& e = procf.engine;
  const int n = e.OutputNode;
  ForecastChart chart;
  chart.bars = bars;
  db::Query& q = procf.Qry1;
  q.close();
  QString sql = "select projectid";
  for (int j = 1; j <= std::min(n, 10); ++j) sql += ", max(Z" + num(j) + ") as forecast" + num(j);
  q.setSql(sql + " from NNR" + " where projectid = " + num(project) + " group by projectid");
  q.open();
  if (!q.eof())
    for (int j = 1; j <= std::min(n, 10); ++j)
      ymax = std::max(ymax, q.asFloat("forecast" + num(j)));
  q.close();
  chart.ymax = ymax;
  for (int o = 1; o <= n; ++o) {
    // The output's item name where it has one.
    const int k = e.outputColumn(o);
    const QString name = k > 0 ? e.ZName[static_cast<size_t>(k)].trimmed() : QString();
    const QString item = name.isEmpty() ? "Z" + num(o) : name;
    chart.seriesTitles << item + " 予測データ  " << item + " 実測データ  ";
  }
  chart.points.resize(static_cast<size_t>(2 * n));
  std::vector<ForecastBand> bands(static_cast<size_t>(n));

  std::vector<long double> squares(static_cast<size_t>(n) + 1, 0);
  long long pairs = 0;
  double x = 0;
  for (int p = 0; p < s.periods; ++p) {
    const double d = s.dataidpre + p;
    const std::map<qint64, StoredResult> results = readResults(procf, project, d, n);
    const std::map<qint64, std::vector<Real>> before = measuredByGroup(procf, project, d - 1);
    for (const qint64 g : groups) {
      const auto r = results.find(g);
      if (r == results.end()) continue;  // not forecast: nothing to show, nothing to count
      if (chart.dataIds.empty() || chart.dataIds.back() != d) chart.dataIds.push_back(d);
      ++pairs;
      const auto previous = before.find(g);
      e.GroupID = static_cast<int>(g);
      for (int m = 1; m <= n; ++m) {
        const int k = e.outputColumn(m);
        const Real f = r->second.forecast[static_cast<size_t>(m)];
        const Real v = measuredAt(r->second, k);
        e.Forecast[static_cast<size_t>(m)] = f;
        e.Measured[static_cast<size_t>(m)] = v;
        const Real diff = (f - v) * (k > 0 ? e.ZA[static_cast<size_t>(k)] : 1);
        squares[static_cast<size_t>(m)] += diff * diff;
        const std::optional<ForecastInterval> interval = intervalAt(r->second, m);
        if (interval) {
          ForecastBand& band = bands[static_cast<size_t>(m - 1)];
          band.lo80.emplace_back(x, interval->lo80);
          band.hi80.emplace_back(x, interval->hi80);
          band.lo95.emplace_back(x, interval->lo95);
          band.hi95.emplace_back(x, interval->hi95);
        }
        // Only a measured row is a measured value; the chart draws 0 where there is none.
        if (k > 0 && static_cast<size_t>(k) < r->second.measured.size())
          yardstick.add(m, static_cast<double>(f), static_cast<double>(v),
                        previous != before.end() && static_cast<size_t>(k) < previous->second.size()
                            ? std::optional<double>(
                                  static_cast<double>(previous->second[static_cast<size_t>(k)]))
                            : std::nullopt,
                        interval);
        chart.points[static_cast<size_t>(2 * (m - 1))].emplace_back(x, static_cast<double>(f));
        chart.points[static_cast<size_t>(2 * (m - 1) + 1)].emplace_back(x, static_cast<double>(v));
      }
      x += 1;
    }
  }

  if (std::any_of(bands.begin(), bands.end(),
                  [](const ForecastBand& b) { return !b.lo80.empty(); }))
    chart.bands = std::move(bands);

  // The figure is in normalized units, whichever measure trained: say so beside the data-unit
  // figures of the yardstick.
  chart.errorText = e.errorcalc == kRms ? QStringLiteral("RMS(正規化値) ")
                                        : QStringLiteral("Crossentropy RMS(正規化値)");
  if (pairs > 0) {
    for (int m = 1; m <= n; ++m) {
      const long double v = std::sqrt(squares[static_cast<size_t>(m)] / pairs);
      chart.errorText +=
          " Z" + num(m) + "=" + (v > 1 ? QStringLiteral("***") : formatFloat("0.00000", v));
    }
  }
  return chart;
}

}  // namespace

ForecastOutcome forecast(TPROCF& procf, const ForecastSettings& s, ForecastHost& host) {
  using Status = ForecastOutcome::Status;
  TalvoEngine& e = procf.engine;
  ForecastOutcome outcome;
  bool stored = false;  // the new results are committed
  Guard guard(host);
  procf.ZSQL_All_Rollback();

  const qint64 project = s.project;
  const qint64 caseId = s.caseId;
  e.Groupidstep = truncInt(s.groupStep);
  host.show(HostText::Lbforecast, QStringLiteral("予測値計算開始"));
  host.show(HostText::Lbforecasttime, "経過時間=" + elapsedClock(0));
  e.StartTime = nowDays();
  QElapsedTimer clock;
  clock.start();
  host.handleEvents();

  try {
    qint64 gmin = 0, gmax = 100;
    outcome.status = check(procf, project, caseId, s.dataidpre, gmin, gmax);
    if (outcome.status != Status::Done) return outcome;
    e.applyShape();
    std::fill(e.Forecast.begin(), e.Forecast.end(), Real{0});

    // Data IDs past the last learning row have no inputs in any group.
    ForecastSettings settings = s;
    settings.periods = std::max(1, std::min(s.periods, periodsWithRows(procf, project, s)));
    const double ymax = measuredMaximum(procf, project);
    const std::vector<qint64> groups = groupList(procf, project);
    const size_t step = static_cast<size_t>(std::max(1, e.Groupidstep));
    double lastD = settings.dataidpre;
    qint64 lastG = 0;
    // Every result is computed before anything is written: the earlier results stay until the
    // new ones replace them as one.
    std::vector<QString> inserts, intervalInserts;
    std::vector<bool> periodForecast(static_cast<size_t>(settings.periods), false);
    // The networks 2.. of the groups that have them, each on an engine of the case's shape.
    const std::map<qint64, std::vector<int>> membersOf =
        storedMembersOfCase(procf, project, caseId);
    std::vector<TalvoEngine> memberNets;
    std::map<std::pair<qint64, double>, MemberSpread> spreads;
    // The forecast of one group and data ID into Forecast; false when it has no inputs.
    auto forecastOne = [&](qint64 g, double d, bool& loaded) {
      if (!readInputs(procf, project, g, d)) return false;
      readMeasured(procf, project, g, d);
      const auto members = membersOf.find(g);
      const std::size_t others = members == membersOf.end() ? 0 : members->second.size();
      if (!loaded) {
        host.show(HostText::StatusPanel2, QStringLiteral("学習係数読込中.."));
        const WeightFit fit = weightread(procf, project, caseId, g);
        if (fit != WeightFit::Fits) throw UnfitWeights{g, fit};
        while (memberNets.size() < others) memberNets.push_back(networkOf(e));
        for (std::size_t i = 0; i < others; ++i) {
          const WeightFit memberFit =
              memberweightread(procf, memberNets[i], project, caseId, g, members->second[i]);
          // A network missing in part or of another shape: the group must learn again.
          if (memberFit != WeightFit::Fits) throw UnfitWeights{g, WeightFit::OtherShape};
        }
        loaded = true;
      }
      host.show(HostText::StatusPanel2, QStringLiteral("予測計算実行中.."));
      e.talvoproc(QStringLiteral("forecast"), 0);
      MemberSpread spread{g, d, static_cast<int>(others) + 1,
                          std::vector<double>(static_cast<size_t>(e.OutputNode), 0.0)};
      if (others == 0) {
        for (int m = 1; m <= e.OutputNode; ++m)
          e.Forecast[static_cast<size_t>(m)] = e.rawOutput(e.outputColumn(m), e.Y(m));
      } else {
        // values[m - 1][member]: every network's forecast in data units, member 1 first.
        std::vector<std::vector<Real>> values(static_cast<size_t>(e.OutputNode));
        for (int m = 1; m <= e.OutputNode; ++m)
          values[static_cast<size_t>(m - 1)].push_back(e.rawOutput(e.outputColumn(m), e.Y(m)));
        for (std::size_t i = 0; i < others; ++i) {
          TalvoEngine& net = memberNets[i];
          for (int n = 1; n <= e.Nodes[0]; ++n) net.X(n) = e.X(n);
          net.talvoproc(QStringLiteral("forecast"), 0);
          for (int m = 1; m <= e.OutputNode; ++m)
            values[static_cast<size_t>(m - 1)].push_back(e.rawOutput(e.outputColumn(m), net.Y(m)));
        }
        for (int m = 1; m <= e.OutputNode; ++m) {
          const std::vector<Real>& v = values[static_cast<size_t>(m - 1)];
          Real sum = 0;
          for (const Real x : v) sum += x;
          const Real mean = sum / static_cast<Real>(v.size());
          Real squares = 0;
          for (const Real x : v) squares += (x - mean) * (x - mean);
          e.Forecast[static_cast<size_t>(m)] = mean;
          spread.spread[static_cast<size_t>(m - 1)] =
              static_cast<double>(std::sqrt(squares / static_cast<Real>(v.size() - 1)));
        }
      }
      spreads[{g, d}] = std::move(spread);
      return true;
    };
    // Group by group, every period on one read of the group's weights: the reads are most of
    // the command. The results are those of a walk period by period; the engine is left as that
    // walk leaves it (see below).
    struct Handled {
      int period = -1;
      size_t row = 0;
    } lastInPeriodOrder, lastInGroupOrder;
    for (size_t row = 0; row < groups.size(); row += step) {
      const qint64 g = groups[row];
      bool loaded = false;
      // The spread the group's learning left; none stored: no intervals for the group.
      std::optional<std::vector<std::optional<OutputSpread>>> spread;
      for (int p = 0; p < settings.periods; ++p) {
        const double d = settings.dataidpre + p;
        e.GroupID = static_cast<int>(g);
        lastD = d;
        lastG = g;
        // A group without inputs for the data ID has nothing to forecast from.
        if (!forecastOne(g, d, loaded)) continue;
        lastInGroupOrder = {p, row};
        if (p >= lastInPeriodOrder.period) lastInPeriodOrder = {p, row};
        periodForecast[static_cast<size_t>(p)] = true;
        for (int b = 0; b <= (e.OutputNode - 1) / 10; ++b) {
          QString sql =
              "insert into NNR (  ProjectID,GroupID,DataID,Range,Z1,Z2,Z3,Z4,Z5,Z6,Z7,"
              "Z8,Z9,Z10 ) values (  " +
              num(project) + "," + num(g) + "," + num(d) + "," + num(b);
          for (int c = 1; c <= 10; ++c) {
            const int m = 10 * b + c;
            sql += "," +
                   formatGeneral(m <= e.OutputNode ? e.Forecast[static_cast<size_t>(m)] : Real{0});
          }
          inserts.push_back(sql + " ) ");
        }
        if (!spread) spread = readSpread(procf, project, caseId, g, e.OutputNode);
        for (int m = 1; m <= e.OutputNode; ++m) {
          const std::optional<OutputSpread>& sm = (*spread)[static_cast<size_t>(m)];
          if (!sm) continue;
          // The forecasts of a group's several networks scatter around their mean; one network
          // has no scatter.
          const double memberSd = spreads[{g, d}].spread[static_cast<size_t>(m - 1)];
          const ForecastInterval i = forecastInterval(
              static_cast<double>(e.Forecast[static_cast<size_t>(m)]), *sm, memberSd);
          // Beyond what the result columns hold the interval says nothing anyway.
          if (!storableInterval(i)) continue;
          intervalInserts.push_back(
              "insert into NNRINT (ProjectID,GroupID,DataID,NodeID,Lo80,Hi80,Lo95,Hi95) values (" +
              num(project) + "," + num(g) + "," + num(d) + "," + num(m) + "," +
              formatGeneral(i.lo80) + "," + formatGeneral(i.hi80) + "," + formatGeneral(i.lo95) +
              "," + formatGeneral(i.hi95) + ")");
        }
        ++outcome.forecasts;
        host.show(HostText::Lbforecast, "dataid=" + num(d) + " groupid=" + num(g) + " 予測中");
        host.show(HostText::Lbforecasttime, "経過時間=" + elapsedClock(clock.elapsed()));
        if (host.paintDue()) host.handleEvents();
      }
    }
    // Inputs, measured values, weights and outputs stay those of the last forecast in period
    // order; they differ only when the last group has no inputs for the last data ID.
    if (lastInPeriodOrder.period >= 0 && (lastInPeriodOrder.period != lastInGroupOrder.period ||
                                          lastInPeriodOrder.row != lastInGroupOrder.row)) {
      bool loaded = false;
      forecastOne(groups[lastInPeriodOrder.row], settings.dataidpre + lastInPeriodOrder.period,
                  loaded);
      e.GroupID = static_cast<int>(lastG);
    }
    // Only groups the step skips have inputs: nothing was forecast, nothing replaces the old.
    if (inserts.empty()) {
      outcome.status = Status::NoInputs;
      host.show(HostText::StatusPanel2, QString());
      procf.report("E901 ",
                   "プロジェクトID=" + num(project) + "に指定のDataid=" + num(s.dataidpre) +
                       "の入力データがありません。",
                   MessageKind::Error);
      return outcome;
    }
    host.show(HostText::StatusPanel2, QStringLiteral("予測結果保存中.."));
    const QString origin =
        "insert into NNRCASE (ProjectID,CaseID,DataID,Periods,OpId,OpName,Forecastdate) values (" +
        num(project) + "," + num(caseId) + "," + num(settings.dataidpre) + "," +
        num(settings.periods) + "," + num(truncInt64(procf.login.loginid)) + ",'" +
        kSQLFILTER(procf.login.loginname.left(40)) + "','" + timeStamp() + "')";
    if (!replaceResults(procf, project, inserts, intervalInserts, origin)) {
      outcome.forecasts = 0;
      host.show(HostText::StatusPanel2, QString());
      // The connection broke during COMMIT and nobody could tell whether it went through:
      // neither the old nor the new results can be promised.
      if (procf.zrkdb.commitOutcomeUnknown()) {
        outcome.status = Status::StoredUnknown;
        procf.report(
            "E906 ",
            "予測結果を保存できたかどうか分かりません。保存中にサーバーとの接続が切れました。"
            "接続が戻ったら予測結果を確かめてください。(" +
                procf.lasterror + ")",
            MessageKind::Error);
        return outcome;
      }
      outcome.status = Status::NotStored;
      procf.report(
          "E906 ",
          "予測結果を保存できませんでした。前回の予測結果はそのままです。(" + procf.lasterror + ")",
          MessageKind::Error);
      return outcome;
    }
    stored = true;
    for (auto& [key, spread] : spreads) outcome.memberSpread.push_back(std::move(spread));
    outcome.periods = settings.periods;
    outcome.dataIds =
        static_cast<int>(std::count(periodForecast.begin(), periodForecast.end(), true));
    host.show(HostText::Lbforecast,
              "dataid=" + num(lastD) + " groupid=" + num(lastG) + " 予測終了。");
    host.show(HostText::StatusPanel2, QString());
    host.handleEvents();

    YardstickSums yardstick(e.OutputNode);
    outcome.chart = buildChart(procf, project, settings, groups, gmax - gmin <= 3, ymax, yardstick);
    outcome.yardstick = yardstick.figures();
    host.drawForecast(outcome.chart);
    host.show(HostText::StatusPanel2, outcome.chart.errorText);
    host.show(HostText::StatusPanel0, QString());
    host.show(HostText::StatusPanel1, QString());
  } catch (const UnfitWeights& w) {
    outcome.status = w.fit == WeightFit::NotStored ? Status::NotLearned : Status::OtherShape;
    outcome.forecasts = 0;
    host.show(HostText::StatusPanel2, QString());
    if (w.fit == WeightFit::NotStored)
      procf.report("E902 ",
                   "プロジェクトID=" + num(project) + " Caseid=" + num(caseId) +
                       " GroupID=" + num(w.group) + "の学習がされていません。",
                   MessageKind::Error);
    else
      procf.report("E905 ",
                   "プロジェクトID=" + num(project) + " Caseid=" + num(caseId) +
                       " GroupID=" + num(w.group) + "の学習係数が現在のネットワーク(" +
                       networkShapeText(e) + ")と合いません。学習し直してください。",
                   MessageKind::Error);
  } catch (const std::exception& ex) {
    outcome.status = Status::Failed;
    // After the results' COMMIT (a connection lost while the chart is read) the new results are
    // the stored ones: the message must not let the user think the earlier ones stayed.
    procf.report("E904 ",
                 "予測計算中にエラーが発生しました。(" + errorText(ex) + ")" +
                     (stored ? QStringLiteral("今回の予測結果は保存済みです。") : QString()),
                 MessageKind::Error);
  }
  host.forecastEnded();
  return outcome;
}

bool forecastCsvCaseChosen(TPROCF& procf, const ForecastSettings& s) {
  if (s.project == 0) {
    procf.report("EA01 ", "プロジェクト番号が選択されていません。", MessageKind::Warning);
    return false;
  }
  if (s.caseId == 0) {
    procf.report("EA02 ", "ケース番号が選択されていません。", MessageKind::Warning);
    return false;
  }
  return true;
}

std::optional<ForecastOrigin> forecastOrigin(TPROCF& procf, qint64 project) {
  db::Query& q = procf.Qry1;
  q.close();
  q.setSql("select * from NNRCASE where projectid = " + num(project));
  q.open();
  if (q.eof()) {
    q.close();
    return std::nullopt;
  }
  ForecastOrigin o;
  o.caseId = truncInt64(q.asFloat("CaseID"));
  o.dataId = q.asFloat("DataID");
  o.periods = truncInt(q.asFloat("Periods"));
  o.operatorId = truncInt64(q.asFloat("OpId"));
  o.operatorName = q.asString("OpName").trimmed();
  o.time = q.asDateTime("Forecastdate");
  q.close();
  return o;
}

namespace {

QString caseText(qint64 project, qint64 caseId) { return num(project) + "/" + num(caseId); }

// "(operator, time)" of a forecast.
QString whoAndWhen(const ForecastOrigin& o) {
  const QString who = o.operatorName.isEmpty() ? "オペレータ" + num(o.operatorId) : o.operatorName;
  return "(" + who + ", " + timeStamp(o.time) + ")";
}

// EA04: the results belong to another case; the user is told whose they are.
void reportOtherCase(TPROCF& procf, qint64 project, qint64 caseId, const ForecastOrigin& o) {
  procf.report("EA04 ",
               "予測結果はケース " + caseText(project, o.caseId) + " " + whoAndWhen(o) +
                   " の予測です。ケース " + caseText(project, caseId) +
                   " で予測してから出力してください。",
               MessageKind::Warning);
}

}  // namespace

bool forecastCsvAllowed(TPROCF& procf, const ForecastSettings& s) {
  if (!forecastCsvCaseChosen(procf, s)) return false;
  const qint64 project = s.project;
  const qint64 caseId = s.caseId;
  const std::optional<ForecastOrigin> o = forecastOrigin(procf, project);
  if (o && o->caseId == caseId) return true;
  if (o) {
    reportOtherCase(procf, project, caseId, *o);
    return false;
  }
  db::Query& q = procf.Qry1;
  q.close();
  q.setSql("select count(*) as n from NNR where projectid = " + num(project));
  q.open();
  const bool rows = !q.eof() && q.asFloat("n") > 0;
  q.close();
  // Rows without a record were stored by an older version: no one can say whose they are.
  procf.report(
      "EA05 ",
      (rows ? "プロジェクトID=" + num(project) + "の予測結果はどのケースの予測か分かりません。"
            : "プロジェクトID=" + num(project) + "の予測結果がありません。") +
          "ケース " + caseText(project, caseId) + " で予測してから出力してください。",
      MessageKind::Warning);
  return false;
}

FileDialogOptions forecastCsvDialog(const TPROCF& procf, const ForecastSettings& s) {
  FileDialogOptions options;
  options.defaultExtension = "CSV";
  options.fileName = "プロジェクト=" + num(s.project) + " ケース=" + num(s.caseId) + "予測";
  options.filter = "CSV(カンマ区切り)(*.CSV)|*.CSV";
  options.initialDir = procf.ZGetPersonalDir();
  return options;
}

bool forecastCsv(TPROCF& procf, const ForecastSettings& s) {
  TalvoEngine& e = procf.engine;
  if (!forecastCsvAllowed(procf, s)) return false;
  const qint64 project = s.project;
  const std::optional<ForecastOrigin> origin = forecastOrigin(procf, project);
  QString path = s.csvFile;
  const TextEncoding encoding = s.csvEncoding;
  // A relative name is taken from the folder the program was started in.
  if (!procf.startdir.isEmpty()) path = QDir(procf.startdir).absoluteFilePath(path);

  BusyGuard busy;
  const int n = e.OutputNode;
  QString text = "dataid,groupid";
  for (int j = 1; j <= n; ++j) text += ",Z" + num(j) + ",R" + num(j);
  // The intervals only when asked: readers of the older layout count on its columns. Latin
  // names, since the command line writes the file in ASCII.
  if (s.intervalsInCsv)
    for (int j = 1; j <= n; ++j)
      for (const char* bound : {"_lo80", "_hi80", "_lo95", "_hi95"}) text += ",Z" + num(j) + bound;
  text += "\r\n";
  const std::vector<qint64> groups = groupList(procf, project);
  int lines = 0;
  for (int p = 0; p < s.periods; ++p) {
    const double d = s.dataidpre + p;
    const std::map<qint64, StoredResult> results = readResults(procf, project, d, n);
    for (const qint64 g : groups) {
      const auto it = results.find(g);
      if (it == results.end()) continue;  // not forecast
      const StoredResult* r = &it->second;
      e.GroupID = static_cast<int>(g);
      QString line = num(d) + "," + num(g);
      for (int j = 1; j <= n; ++j) {
        e.Forecast[static_cast<size_t>(j)] = r->forecast[static_cast<size_t>(j)];
        // Rj is the measured value of Zj: with an excluded column they are not in one place.
        e.Measured[static_cast<size_t>(j)] = measuredAt(*r, e.outputColumn(j));
        line += "," + formatGeneral(e.Forecast[static_cast<size_t>(j)]) + "," +
                formatGeneral(e.Measured[static_cast<size_t>(j)]);
      }
      // A group without an interval leaves its fields empty: 0 would read as an interval.
      for (int j = 1; s.intervalsInCsv && j <= n; ++j) {
        const std::optional<ForecastInterval> i = intervalAt(*r, j);
        if (!i) {
          line += ",,,,";
          continue;
        }
        for (const double v : {i->lo80, i->hi80, i->lo95, i->hi95}) line += "," + formatGeneral(v);
      }
      text += line + "\r\n";
      ++lines;
    }
  }
  // Another forecast may have replaced the rows while they were read: then they are not
  // all this case's.
  const std::optional<ForecastOrigin> after = forecastOrigin(procf, project);
  if (after != origin) {
    busy.release();
    if (!after || after->caseId != s.caseId)
      forecastCsvAllowed(procf, s);
    else
      procf.report("EA04 ",
                   "出力中に予測結果が入れ替わりました(ケース " + caseText(project, after->caseId) +
                       " " + whoAndWhen(*after) + ")。もう一度出力してください。",
                   MessageKind::Warning);
    return false;
  }
  // A file of headers only would pass for an export of nothing.
  if (lines == 0) {
    busy.release();
    QString made;
    if (origin)
      made =
          "(予測済みはデータID " + num(origin->dataId) + " から " + num(origin->periods) + " 周期)";
    procf.report("EA06 ",
                 "データID " + num(s.dataidpre) + " から " + num(s.periods) +
                     " 周期の予測結果がありません" + made + "。予測してから出力してください。",
                 MessageKind::Warning);
    return false;
  }

  const std::optional<WriteFailure> failure = writeTextFile(path, text, encoding);
  busy.release();
  if (failure) {
    procf.report("EA03 ", "ファイルに書き込めません: " + failure->path + " " + failure->reason,
                 MessageKind::Error);
    return false;
  }
  dialogs().message("CSV出力が完了しました。", MessageKind::Information, MessageButtons::Ok);
  return true;
}

double dataIdOfDate(double startId, const QDate& startDay, const QDate& day) {
  return startId + static_cast<double>(std::llabs(startDay.daysTo(day)));
}

double captionDataId(const QString& caption) {
  const qsizetype open = caption.indexOf('('), close = caption.indexOf(')');
  if (open < 0 || close <= open) return 0;
  const std::optional<long double> v = parseNumber(caption.mid(open + 1, close - open - 1));
  return v ? std::trunc(static_cast<double>(*v)) : 0;
}

}  // namespace talvo
