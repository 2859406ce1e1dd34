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
#include "datamodule/data_module.h"
#include "runs/group_walk.h"
#include "runs/intervals.h"
#include "runs/members.h"
#include "runs/yardstick.h"
#include "store/samples.h"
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
std::map<qint64, std::vector<Real>> measuredByGroup(DataModule& dataModule, qint64 project,
                                                    double dataid) {
  db::Query& q = dataModule.mainQuery;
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
std::map<qint64, StoredResult> readResults(DataModule& dataModule, qint64 project, double dataid,
                                           int outputs) {
  const QString where = " where  dataid = " + num(std::trunc(dataid)) +
                        " and projectid = " + num(project) + " order by groupid, range";
  db::Query& q = dataModule.mainQuery;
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
  for (auto& [group, values] : measuredByGroup(dataModule, project, dataid)) {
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
int periodsWithRows(DataModule& dataModule, qint64 project, const ForecastSettings& s) {
  db::Query& q = dataModule.mainQuery;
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
ForecastOutcome::Status check(DataModule& dataModule, qint64 project, qint64 caseId, double d,
                              qint64& gmin, qint64& gmax) {
  using Status = ForecastOutcome::Status;
  TalvoEngine& e = dataModule.engine;
  db::Query& q = dataModule.mainQuery;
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
    dataModule.report("E901 ",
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
    dataModule.report(
        "E902 ",
        "プロジェクトID=" + num(project) + " Caseid=" + num(caseId) + "の学習がされていません。",
        MessageKind::Error);
    return Status::NotLearned;
  }
  if (e.OutputNode > kForecastMaxOutputs) {
    dataModule.report("E903 ",
                      "出力数が" + num(e.OutputNode) + "です。予測は出力数" +
                          num(kForecastMaxOutputs) + "までのネットワークで行えます。",
                      MessageKind::Error);
    return Status::TooManyOutputs;
  }
  return Status::Done;
}

// Inputs of a group and data ID into X, normalized; false when the group has no input row.
bool readInputs(DataModule& dataModule, qint64 project, qint64 group, double dataid) {
  TalvoEngine& e = dataModule.engine;
  db::Query& q = dataModule.mainQuery;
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
void readMeasured(DataModule& dataModule, qint64 project, qint64 group, double dataid) {
  TalvoEngine& e = dataModule.engine;
  db::Query& q = dataModule.mainQuery;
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

double measuredMaximum(DataModule& dataModule, qint64 project) {
  TalvoEngine& e = dataModule.engine;
  db::Query& q = dataModule.mainQuery;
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
// text in dataModule.lasterror (logged) when the database refused; the transaction is then gone.
// The record of who made them and their intervals go with them.
bool replaceResults(DataModule& dataModule, qint64 project, const std::vector<QString>& inserts,
                    const std::vector<QString>& intervalInserts, const QString& originInsert) {
  db::Query& q = dataModule.lookupQuery;
  if (!dataModule.runSql(q, "forecast", SqlMode::Begin)) return false;
  try {
    // Two forecasts of one project on the server: the second waits for the first's commit, then
    // replaces its rows, instead of both inserting under the same keys (SQLite's write lock
    // already orders them).
    if (dataModule.connection.kind() == db::BackendKind::Postgres) {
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
      if (!dataModule.runSql(q, "forecast", SqlMode::Exec)) return false;
    }
    // Series of a few thousand: PostgreSQL then answers a series, not each row.
    constexpr size_t kSeries = 4096;
    for (const auto& [rows, label] :
         {std::pair{&inserts, "NNR insert"}, std::pair{&intervalInserts, "NNRINT insert"}}) {
      for (size_t at = 0; at < rows->size(); at += kSeries) {
        const std::span<const QString> series(rows->data() + at,
                                              std::min(kSeries, rows->size() - at));
        if (dataModule.runSqlSeries(q, label, series) >= 0) return false;
      }
    }
    q.close();
    q.setSql(originInsert);
    if (!dataModule.runSql(q, "forecast", SqlMode::Exec)) return false;
  } catch (...) {
    dataModule.runSql(q, "forecast", SqlMode::Rollback);
    throw;
  }
  const bool committed = dataModule.runSql(q, "forecast", SqlMode::Commit);
  q.close();
  return committed;
}

// The chart's top: the measured maximum or the highest stored forecast, whichever is higher.
double forecastMaximum(DataModule& dataModule, qint64 project, int n, double ymax) {
  db::Query& q = dataModule.mainQuery;
  q.close();
  QString sql = "select projectid";
  for (int j = 1; j <= std::min(n, 10); ++j) sql += ", max(Z" + num(j) + ") as forecast" + num(j);
  q.setSql(sql + " from NNR" + " where projectid = " + num(project) + " group by projectid");
  q.open();
  if (!q.eof())
    for (int j = 1; j <= std::min(n, 10); ++j)
      ymax = std::max(ymax, q.asFloat("forecast" + num(j)));
  q.close();
  return ymax;
}

QStringList seriesTitles(const TalvoEngine& e) {
  QStringList titles;
  for (int o = 1; o <= e.OutputNode; ++o) {
    // The output's item name where it has one.
    const int k = e.outputColumn(o);
    const QString name = k > 0 ? e.ZName[static_cast<size_t>(k)].trimmed() : QString();
    const QString item = name.isEmpty() ? "Z" + num(o) : name;
    titles << item + " 予測データ  " << item + " 実測データ  ";
  }
  return titles;
}

// The figure is in normalized units, whichever measure trained: say so beside the data-unit
// figures of the yardstick.
QString errorFigures(const TalvoEngine& e, const std::vector<long double>& squares,
                     long long pairs) {
  QString text = e.errorcalc == kRms ? QStringLiteral("RMS(正規化値) ")
                                     : QStringLiteral("Crossentropy RMS(正規化値)");
  if (pairs > 0) {
    for (int m = 1; m <= e.OutputNode; ++m) {
      const long double v = std::sqrt(squares[static_cast<size_t>(m)] / pairs);
      text += " Z" + num(m) + "=" + (v > 1 ? QStringLiteral("***") : formatFloat("0.00000", v));
    }
  }
  return text;
}

ForecastChart buildChart(DataModule& dataModule, qint64 project, const ForecastSettings& s,
                         const std::vector<qint64>& groups, bool bars, double ymax,
                         YardstickSums& yardstick) {
  TalvoEngine& e = dataModule.engine;
  const int n = e.OutputNode;
  ForecastChart chart;
  chart.bars = bars;
  chart.ymax = forecastMaximum(dataModule, project, n, ymax);
  chart.seriesTitles = seriesTitles(e);
  chart.points.resize(static_cast<size_t>(2 * n));
  std::vector<ForecastBand> bands(static_cast<size_t>(n));

  std::vector<long double> squares(static_cast<size_t>(n) + 1, 0);
  long long pairs = 0;
  double x = 0;
  for (int p = 0; p < s.periods; ++p) {
    const double d = s.dataidpre + p;
    const std::map<qint64, StoredResult> results = readResults(dataModule, project, d, n);
    const std::map<qint64, std::vector<Real>> before = measuredByGroup(dataModule, project, d - 1);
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

  chart.errorText = errorFigures(e, squares, pairs);
  return chart;
}

// One forecast command's walk over the groups: every result is computed before anything is
// written, so the earlier results stay until the new ones replace them as one.
class ForecastWalk {
 public:
  ForecastWalk(DataModule& dataModule, qint64 project, qint64 caseId,
               const ForecastSettings& settings, ForecastHost& host, const QElapsedTimer& clock)
      : lastD(settings.dataidpre),
        periodForecast(static_cast<size_t>(settings.periods), false),
        dataModule_(dataModule),
        e_(dataModule.engine),
        project_(project),
        caseId_(caseId),
        settings_(settings),
        host_(host),
        clock_(clock),
        // The networks 2.. of the groups that have them, each on an engine of the case's shape.
        membersOf_(storedMembersOfCase(dataModule, project, caseId)) {}

  // Group by group, every period on one read of the group's weights: the reads are most of
  // the command. The results are those of a walk period by period; the engine is left as that
  // walk leaves it (see leaveLastInPeriodOrder).
  void run(const std::vector<qint64>& groups, ForecastOutcome& outcome) {
    const size_t step = static_cast<size_t>(std::max(1, e_.Groupidstep));
    for (size_t row = 0; row < groups.size(); row += step) {
      const qint64 g = groups[row];
      bool loaded = false;
      // The spread the group's learning left; none stored: no intervals for the group.
      std::optional<std::vector<std::optional<OutputSpread>>> spread;
      for (int p = 0; p < settings_.periods; ++p) {
        const double d = settings_.dataidpre + p;
        e_.GroupID = static_cast<int>(g);
        lastD = d;
        lastG = g;
        // A group without inputs for the data ID has nothing to forecast from.
        if (!forecastOne(g, d, loaded)) continue;
        lastInGroupOrder_ = {p, row};
        if (p >= lastInPeriodOrder_.period) lastInPeriodOrder_ = {p, row};
        periodForecast[static_cast<size_t>(p)] = true;
        queueResult(g, d);
        if (!spread) spread = readSpread(dataModule_, project_, caseId_, g, e_.OutputNode);
        queueIntervals(g, d, *spread);
        ++outcome.forecasts;
        host_.show(HostText::Lbforecast, "dataid=" + num(d) + " groupid=" + num(g) + " 予測中");
        host_.show(HostText::Lbforecasttime, "経過時間=" + elapsedClock(clock_.elapsed()));
        if (host_.paintDue()) host_.handleEvents();
      }
    }
    leaveLastInPeriodOrder(groups);
  }

  std::vector<QString> inserts, intervalInserts;
  std::map<std::pair<qint64, double>, MemberSpread> spreads;
  double lastD;
  qint64 lastG = 0;
  std::vector<bool> periodForecast;

 private:
  struct Handled {
    int period = -1;
    size_t row = 0;
  };

  // The forecast of one group and data ID into Forecast; false when it has no inputs.
  bool forecastOne(qint64 g, double d, bool& loaded) {
    if (!readInputs(dataModule_, project_, g, d)) return false;
    readMeasured(dataModule_, project_, g, d);
    const auto members = membersOf_.find(g);
    const std::vector<int>* memberIds = members == membersOf_.end() ? nullptr : &members->second;
    const std::size_t others = memberIds ? memberIds->size() : 0;
    if (!loaded) {
      loadWeights(g, memberIds);
      loaded = true;
    }
    host_.show(HostText::StatusPanel2, QStringLiteral("予測計算実行中.."));
    e_.forecastPass();
    MemberSpread spread{g, d, static_cast<int>(others) + 1,
                        std::vector<double>(static_cast<size_t>(e_.OutputNode), 0.0)};
    if (others == 0) {
      for (int m = 1; m <= e_.OutputNode; ++m)
        e_.Forecast[static_cast<size_t>(m)] = e_.rawOutput(e_.outputColumn(m), e_.Y(m));
    } else {
      averageMembers(others, spread);
    }
    spreads[{g, d}] = std::move(spread);
    return true;
  }

  void loadWeights(qint64 g, const std::vector<int>* memberIds) {
    const std::size_t others = memberIds ? memberIds->size() : 0;
    host_.show(HostText::StatusPanel2, QStringLiteral("学習係数読込中.."));
    const WeightFit fit = weightread(dataModule_, project_, caseId_, g);
    if (fit != WeightFit::Fits) throw UnfitWeights{g, fit};
    while (memberNets_.size() < others) memberNets_.push_back(networkOf(e_));
    for (std::size_t i = 0; i < others; ++i) {
      const WeightFit memberFit =
          memberweightread(dataModule_, memberNets_[i], project_, caseId_, g, (*memberIds)[i]);
      // A network missing in part or of another shape: the group must learn again.
      if (memberFit != WeightFit::Fits) throw UnfitWeights{g, WeightFit::OtherShape};
    }
  }

  // The mean of the group's networks into Forecast, their scatter into the spread.
  void averageMembers(std::size_t others, MemberSpread& spread) {
    // values[m - 1][member]: every network's forecast in data units, member 1 first.
    std::vector<std::vector<Real>> values(static_cast<size_t>(e_.OutputNode));
    for (int m = 1; m <= e_.OutputNode; ++m)
      values[static_cast<size_t>(m - 1)].push_back(e_.rawOutput(e_.outputColumn(m), e_.Y(m)));
    for (std::size_t i = 0; i < others; ++i) {
      TalvoEngine& net = memberNets_[i];
      for (int n = 1; n <= e_.Nodes[0]; ++n) net.X(n) = e_.X(n);
      net.forecastPass();
      for (int m = 1; m <= e_.OutputNode; ++m)
        values[static_cast<size_t>(m - 1)].push_back(e_.rawOutput(e_.outputColumn(m), net.Y(m)));
    }
    for (int m = 1; m <= e_.OutputNode; ++m) {
      const std::vector<Real>& v = values[static_cast<size_t>(m - 1)];
      Real sum = 0;
      for (const Real x : v) sum += x;
      const Real mean = sum / static_cast<Real>(v.size());
      Real squares = 0;
      for (const Real x : v) squares += (x - mean) * (x - mean);
      e_.Forecast[static_cast<size_t>(m)] = mean;
      spread.spread[static_cast<size_t>(m - 1)] =
          static_cast<double>(std::sqrt(squares / static_cast<Real>(v.size() - 1)));
    }
  }

  void queueResult(qint64 g, double d) {
    for (int b = 0; b <= (e_.OutputNode - 1) / 10; ++b) {
      QString sql =
          "insert into NNR (  ProjectID,GroupID,DataID,Range,Z1,Z2,Z3,Z4,Z5,Z6,Z7,"
          "Z8,Z9,Z10 ) values (  " +
          num(project_) + "," + num(g) + "," + num(d) + "," + num(b);
      for (int c = 1; c <= 10; ++c) {
        const int m = 10 * b + c;
        sql +=
            "," + formatGeneral(m <= e_.OutputNode ? e_.Forecast[static_cast<size_t>(m)] : Real{0});
      }
      inserts.push_back(sql + " ) ");
    }
  }

  void queueIntervals(qint64 g, double d, const std::vector<std::optional<OutputSpread>>& spread) {
    for (int m = 1; m <= e_.OutputNode; ++m) {
      const std::optional<OutputSpread>& sm = spread[static_cast<size_t>(m)];
      if (!sm) continue;
      // The forecasts of a group's several networks scatter around their mean; one network
      // has no scatter.
      const double memberSd = spreads[{g, d}].spread[static_cast<size_t>(m - 1)];
      const ForecastInterval i =
          forecastInterval(static_cast<double>(e_.Forecast[static_cast<size_t>(m)]), *sm, memberSd);
      // Beyond what the result columns hold the interval says nothing anyway.
      if (!storableInterval(i)) continue;
      intervalInserts.push_back(
          "insert into NNRINT (ProjectID,GroupID,DataID,NodeID,Lo80,Hi80,Lo95,Hi95) values (" +
          num(project_) + "," + num(g) + "," + num(d) + "," + num(m) + "," + formatGeneral(i.lo80) +
          "," + formatGeneral(i.hi80) + "," + formatGeneral(i.lo95) + "," + formatGeneral(i.hi95) +
          ")");
    }
  }

  // Inputs, measured values, weights and outputs stay those of the last forecast in period
  // order; they differ only when the last group has no inputs for the last data ID.
  void leaveLastInPeriodOrder(const std::vector<qint64>& groups) {
    if (lastInPeriodOrder_.period < 0 || (lastInPeriodOrder_.period == lastInGroupOrder_.period &&
                                          lastInPeriodOrder_.row == lastInGroupOrder_.row))
      return;
    bool loaded = false;
    forecastOne(groups[lastInPeriodOrder_.row], settings_.dataidpre + lastInPeriodOrder_.period,
                loaded);
    e_.GroupID = static_cast<int>(lastG);
  }

  DataModule& dataModule_;
  TalvoEngine& e_;
  const qint64 project_;
  const qint64 caseId_;
  const ForecastSettings& settings_;
  ForecastHost& host_;
  const QElapsedTimer& clock_;
  const std::map<qint64, std::vector<int>> membersOf_;
  std::vector<TalvoEngine> memberNets_;
  Handled lastInPeriodOrder_, lastInGroupOrder_;
};

// The new results replace the old as one; false, with the outcome and the message, when they
// could not.
bool storeResults(DataModule& dataModule, qint64 project, qint64 caseId,
                  const ForecastSettings& settings, const ForecastWalk& walk, ForecastHost& host,
                  ForecastOutcome& outcome) {
  using Status = ForecastOutcome::Status;
  host.show(HostText::StatusPanel2, QStringLiteral("予測結果保存中.."));
  const QString origin =
      "insert into NNRCASE (ProjectID,CaseID,DataID,Periods,OpId,OpName,Forecastdate) values (" +
      num(project) + "," + num(caseId) + "," + num(settings.dataidpre) + "," +
      num(settings.periods) + "," + num(truncInt64(dataModule.login.loginid)) + ",'" +
      kSQLFILTER(dataModule.login.loginname.left(40)) + "','" + timeStamp() + "')";
  if (replaceResults(dataModule, project, walk.inserts, walk.intervalInserts, origin)) return true;
  outcome.forecasts = 0;
  host.show(HostText::StatusPanel2, QString());
  // The connection broke during COMMIT and nobody could tell whether it went through:
  // neither the old nor the new results can be promised.
  if (dataModule.connection.commitOutcomeUnknown()) {
    outcome.status = Status::StoredUnknown;
    dataModule.report(
        "E906 ",
        "予測結果を保存できたかどうか分かりません。保存中にサーバーとの接続が切れました。"
        "接続が戻ったら予測結果を確かめてください。(" +
            dataModule.lasterror + ")",
        MessageKind::Error);
    return false;
  }
  outcome.status = Status::NotStored;
  dataModule.report("E906 ",
                    "予測結果を保存できませんでした。前回の予測結果はそのままです。(" +
                        dataModule.lasterror + ")",
                    MessageKind::Error);
  return false;
}

void reportUnfit(DataModule& dataModule, qint64 project, qint64 caseId, const UnfitWeights& w,
                 ForecastHost& host, ForecastOutcome& outcome) {
  using Status = ForecastOutcome::Status;
  outcome.status = w.fit == WeightFit::NotStored ? Status::NotLearned : Status::OtherShape;
  outcome.forecasts = 0;
  host.show(HostText::StatusPanel2, QString());
  if (w.fit == WeightFit::NotStored)
    dataModule.report("E902 ",
                      "プロジェクトID=" + num(project) + " Caseid=" + num(caseId) +
                          " GroupID=" + num(w.group) + "の学習がされていません。",
                      MessageKind::Error);
  else
    dataModule.report("E905 ",
                      "プロジェクトID=" + num(project) + " Caseid=" + num(caseId) +
                          " GroupID=" + num(w.group) + "の学習係数が現在のネットワーク(" +
                          networkShapeText(dataModule.engine) +
                          ")と合いません。学習し直してください。",
                      MessageKind::Error);
}

}  // namespace

ForecastOutcome forecast(DataModule& dataModule, const ForecastSettings& s, ForecastHost& host) {
  using Status = ForecastOutcome::Status;
  TalvoEngine& e = dataModule.engine;
  ForecastOutcome outcome;
  bool stored = false;  // the new results are committed
  Guard guard(host);
  dataModule.rollbackAll();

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
    outcome.status = check(dataModule, project, caseId, s.dataidpre, gmin, gmax);
    if (outcome.status != Status::Done) return outcome;
    e.applyShape();
    std::fill(e.Forecast.begin(), e.Forecast.end(), Real{0});

    // Data IDs past the last learning row have no inputs in any group.
    ForecastSettings settings = s;
    settings.periods = std::max(1, std::min(s.periods, periodsWithRows(dataModule, project, s)));
    const double ymax = measuredMaximum(dataModule, project);
    const std::vector<qint64> groups = learningGroups(dataModule.auxQuery, project);
    ForecastWalk walk(dataModule, project, caseId, settings, host, clock);
    walk.run(groups, outcome);
    // Only groups the step skips have inputs: nothing was forecast, nothing replaces the old.
    if (walk.inserts.empty()) {
      outcome.status = Status::NoInputs;
      host.show(HostText::StatusPanel2, QString());
      dataModule.report("E901 ",
                        "プロジェクトID=" + num(project) + "に指定のDataid=" + num(s.dataidpre) +
                            "の入力データがありません。",
                        MessageKind::Error);
      return outcome;
    }
    if (!storeResults(dataModule, project, caseId, settings, walk, host, outcome)) return outcome;
    stored = true;
    for (auto& [key, spread] : walk.spreads) outcome.memberSpread.push_back(std::move(spread));
    outcome.periods = settings.periods;
    outcome.dataIds =
        static_cast<int>(std::count(walk.periodForecast.begin(), walk.periodForecast.end(), true));
    host.show(HostText::Lbforecast,
              "dataid=" + num(walk.lastD) + " groupid=" + num(walk.lastG) + " 予測終了。");
    host.show(HostText::StatusPanel2, QString());
    host.handleEvents();

    YardstickSums yardstick(e.OutputNode);
    outcome.chart =
        buildChart(dataModule, project, settings, groups, gmax - gmin <= 3, ymax, yardstick);
    outcome.yardstick = yardstick.figures();
    host.drawForecast(outcome.chart);
    host.show(HostText::StatusPanel2, outcome.chart.errorText);
    host.show(HostText::StatusPanel0, QString());
    host.show(HostText::StatusPanel1, QString());
  } catch (const UnfitWeights& w) {
    reportUnfit(dataModule, project, caseId, w, host, outcome);
  } catch (const std::exception& ex) {
    outcome.status = Status::Failed;
    // After the results' COMMIT (a connection lost while the chart is read) the new results are
    // the stored ones: the message must not let the user think the earlier ones stayed.
    dataModule.report("E904 ",
                      "予測計算中にエラーが発生しました。(" + errorText(ex) + ")" +
                          (stored ? QStringLiteral("今回の予測結果は保存済みです。") : QString()),
                      MessageKind::Error);
  }
  host.forecastEnded();
  return outcome;
}

bool forecastCsvCaseChosen(DataModule& dataModule, const ForecastSettings& s) {
  if (s.project == 0) {
    dataModule.report("EA01 ", "プロジェクト番号が選択されていません。", MessageKind::Warning);
    return false;
  }
  if (s.caseId == 0) {
    dataModule.report("EA02 ", "ケース番号が選択されていません。", MessageKind::Warning);
    return false;
  }
  return true;
}

std::optional<ForecastOrigin> forecastOrigin(DataModule& dataModule, qint64 project) {
  db::Query& q = dataModule.mainQuery;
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
void reportOtherCase(DataModule& dataModule, qint64 project, qint64 caseId,
                     const ForecastOrigin& o) {
  dataModule.report("EA04 ",
                    "予測結果はケース " + caseText(project, o.caseId) + " " + whoAndWhen(o) +
                        " の予測です。ケース " + caseText(project, caseId) +
                        " で予測してから出力してください。",
                    MessageKind::Warning);
}

}  // namespace

bool forecastCsvAllowed(DataModule& dataModule, const ForecastSettings& s) {
  if (!forecastCsvCaseChosen(dataModule, s)) return false;
  const qint64 project = s.project;
  const qint64 caseId = s.caseId;
  const std::optional<ForecastOrigin> o = forecastOrigin(dataModule, project);
  if (o && o->caseId == caseId) return true;
  if (o) {
    reportOtherCase(dataModule, project, caseId, *o);
    return false;
  }
  db::Query& q = dataModule.mainQuery;
  q.close();
  q.setSql("select count(*) as n from NNR where projectid = " + num(project));
  q.open();
  const bool rows = !q.eof() && q.asFloat("n") > 0;
  q.close();
  // Rows without a record were stored by an older version: no one can say whose they are.
  dataModule.report(
      "EA05 ",
      (rows ? "プロジェクトID=" + num(project) + "の予測結果はどのケースの予測か分かりません。"
            : "プロジェクトID=" + num(project) + "の予測結果がありません。") +
          "ケース " + caseText(project, caseId) + " で予測してから出力してください。",
      MessageKind::Warning);
  return false;
}

FileDialogOptions forecastCsvDialog(const DataModule& dataModule, const ForecastSettings& s) {
  FileDialogOptions options;
  options.defaultExtension = "CSV";
  options.fileName = "プロジェクト=" + num(s.project) + " ケース=" + num(s.caseId) + "予測";
  options.filter = "CSV(カンマ区切り)(*.CSV)|*.CSV";
  options.initialDir = dataModule.ZGetPersonalDir();
  return options;
}

namespace {

QString csvHeader(int n, bool intervals) {
  QString text = "dataid,groupid";
  for (int j = 1; j <= n; ++j) text += ",Z" + num(j) + ",R" + num(j);
  // The intervals only when asked: readers of the older layout count on its columns. Latin
  // names, since the command line writes the file in ASCII.
  if (intervals)
    for (int j = 1; j <= n; ++j)
      for (const char* bound : {"_lo80", "_hi80", "_lo95", "_hi95"}) text += ",Z" + num(j) + bound;
  return text + "\r\n";
}

// One group's line; the engine's Forecast and Measured are left holding its values.
QString csvLine(TalvoEngine& e, double d, qint64 g, const StoredResult& r, bool intervals) {
  const int n = e.OutputNode;
  QString line = num(d) + "," + num(g);
  for (int j = 1; j <= n; ++j) {
    e.Forecast[static_cast<size_t>(j)] = r.forecast[static_cast<size_t>(j)];
    // Rj is the measured value of Zj: with an excluded column they are not in one place.
    e.Measured[static_cast<size_t>(j)] = measuredAt(r, e.outputColumn(j));
    line += "," + formatGeneral(e.Forecast[static_cast<size_t>(j)]) + "," +
            formatGeneral(e.Measured[static_cast<size_t>(j)]);
  }
  // A group without an interval leaves its fields empty: 0 would read as an interval.
  for (int j = 1; intervals && j <= n; ++j) {
    const std::optional<ForecastInterval> i = intervalAt(r, j);
    if (!i) {
      line += ",,,,";
      continue;
    }
    for (const double v : {i->lo80, i->hi80, i->lo95, i->hi95}) line += "," + formatGeneral(v);
  }
  return line;
}

}  // namespace

bool forecastCsv(DataModule& dataModule, const ForecastSettings& s) {
  TalvoEngine& e = dataModule.engine;
  if (!forecastCsvAllowed(dataModule, s)) return false;
  const qint64 project = s.project;
  const std::optional<ForecastOrigin> origin = forecastOrigin(dataModule, project);
  QString path = s.csvFile;
  const TextEncoding encoding = s.csvEncoding;
  // A relative name is taken from the folder the program was started in.
  if (!dataModule.startdir.isEmpty()) path = QDir(dataModule.startdir).absoluteFilePath(path);

  BusyGuard busy;
  const int n = e.OutputNode;
  QString text = csvHeader(n, s.intervalsInCsv);
  const std::vector<qint64> groups = learningGroups(dataModule.auxQuery, project);
  int lines = 0;
  for (int p = 0; p < s.periods; ++p) {
    const double d = s.dataidpre + p;
    const std::map<qint64, StoredResult> results = readResults(dataModule, project, d, n);
    for (const qint64 g : groups) {
      const auto it = results.find(g);
      if (it == results.end()) continue;  // not forecast
      e.GroupID = static_cast<int>(g);
      text += csvLine(e, d, g, it->second, s.intervalsInCsv) + "\r\n";
      ++lines;
    }
  }
  // Another forecast may have replaced the rows while they were read: then they are not
  // all this case's.
  const std::optional<ForecastOrigin> after = forecastOrigin(dataModule, project);
  if (after != origin) {
    busy.release();
    if (!after || after->caseId != s.caseId)
      forecastCsvAllowed(dataModule, s);
    else
      dataModule.report("EA04 ",
                        "出力中に予測結果が入れ替わりました(ケース " +
                            caseText(project, after->caseId) + " " + whoAndWhen(*after) +
                            ")。もう一度出力してください。",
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
    dataModule.report("EA06 ",
                      "データID " + num(s.dataidpre) + " から " + num(s.periods) +
                          " 周期の予測結果がありません" + made + "。予測してから出力してください。",
                      MessageKind::Warning);
    return false;
  }

  const std::optional<WriteFailure> failure = writeTextFile(path, text, encoding);
  busy.release();
  if (failure) {
    dataModule.report("EA03 ", "ファイルに書き込めません: " + failure->path + " " + failure->reason,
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
