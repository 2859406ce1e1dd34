/*
 * Turns a group's forecast errors into per-output spreads and then into forecast intervals.
 * parameterCount and learningWidening feed learningSpread, which forwards every loaded sample
 * through the engine and measures its errors in data units. heldOutSpread wraps RMS figures
 * already computed on held-out data. spreadStatements writes spreads to NNSPREAD and readSpread
 * reads them back. intervalQuantile and forecastInterval turn a stored spread into 80% and 95%
 * bounds around a forecast.
 */
#include "runs/intervals.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "datamodule/data_module.h"
#include "util/format.h"

namespace talvo {

namespace {

using Real = TalvoEngine::Real;

// NNSPREAD.Rms is decimal(28,15): below 10^13.
constexpr double kStorableRms = 1e12;

// Student's t quantiles for 1..30 degrees of freedom: the 0.90 and the 0.975 point, which bound
// the central 80% and 95%.
constexpr std::array<double, 30> kT90{3.078, 1.886, 1.638, 1.533, 1.476, 1.440, 1.415, 1.397,
                                      1.383, 1.372, 1.363, 1.356, 1.350, 1.345, 1.341, 1.337,
                                      1.333, 1.330, 1.328, 1.325, 1.323, 1.321, 1.319, 1.318,
                                      1.316, 1.315, 1.314, 1.313, 1.311, 1.310};
constexpr std::array<double, 30> kT975{12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306,
                                       2.262,  2.228, 2.201, 2.179, 2.160, 2.145, 2.131, 2.120,
                                       2.110,  2.101, 2.093, 2.086, 2.080, 2.074, 2.069, 2.064,
                                       2.060,  2.056, 2.052, 2.048, 2.045, 2.042};
// Normal quantiles: used when no points are given, and as the base of the expansion beyond the
// 30-row tables.
constexpr double kZ90 = 1.2815515655446004;
constexpr double kZ975 = 1.959963984540054;

}  // namespace

// Each hidden layer adds its nodes times (sources + 1 bias), then each output adds the last hidden
// layer's nodes + 1. For example, if sourceCount(1) is 3, one hidden layer of 4 nodes and 1 output
// gives 4*(3+1) + 1*(4+1) = 21. With no hidden layer, each output counts only its bias.
long long parameterCount(const TalvoEngine& e) {
  long long count = 0;
  for (int i = 1; i <= e.HLayer; ++i)
    count += static_cast<long long>(e.Nodes[static_cast<size_t>(i)]) * (e.sourceCount(i) + 1);
  const int last = e.HLayer >= 1 ? e.Nodes[static_cast<size_t>(e.HLayer)] : 0;
  return count + static_cast<long long>(e.OutputNode) * (last + 1);
}

// With 100 samples and 20 parameters this gives sqrt(100/80) ≈ 1.118. With 80 parameters, p is
// clamped to 50 and the result is sqrt(2). Without samples the upper bound sqrt(2) is returned.
double learningWidening(long long samples, long long parameters) {
  if (samples <= 0) return std::sqrt(2.0);
  const long long used = std::clamp<long long>(parameters, 0, samples / 2);
  return std::sqrt(static_cast<double>(samples) / static_cast<double>(samples - used));
}

// Overwrites the engine's inputs X and outputs Y for every sample, so it needs the samples loaded.
// Squares are summed in long double and indexed 1-based, so slot 0 stays unused.
std::vector<OutputSpread> learningSpread(TalvoEngine& e) {
  const int samples = e.SampleCount;
  const int outputs = e.OutputNode;
  if (samples <= 0 || outputs <= 0) return {};
  std::vector<long double> squares(static_cast<size_t>(outputs) + 1, 0);
  for (int s = 1; s <= samples; ++s) {
    for (int n = 1; n <= e.Nodes[0]; ++n) e.X(n) = e.InData(n, s);
    e.forecastPass();
    for (int m = 1; m <= outputs; ++m) {
      const long double diff = e.Y(m) - e.OutData(m, s);
      squares[static_cast<size_t>(m)] += diff * diff;
    }
  }
  const double widen = learningWidening(samples, parameterCount(e));
  std::vector<OutputSpread> spread;
  for (int m = 1; m <= outputs; ++m) {
    const int column = e.outputColumn(m);
    const Real a = column > 0 ? e.ZA[static_cast<size_t>(column)] : Real{0};
    // The column's ZA coefficient is read only for a positive column; otherwise a is 0 and the
    // output is skipped.
    if (a == 0) continue;  // no raw units to speak of
    // raw = (y - b) / a: a difference of raw values is the difference of outputs over a.
    const double rms = static_cast<double>(std::sqrt(squares[static_cast<size_t>(m)] / samples) /
                                           std::fabs(a) * widen);
    // Non-finite figures, and those the NNSPREAD column cannot hold, are dropped rather than
    // stored.
    if (!std::isfinite(rms) || rms >= kStorableRms) continue;
    spread.push_back({m, SpreadSource::Learning, samples, rms});
  }
  return spread;
}

// Outputs are numbered by position, so a skipped figure leaves a gap in the numbering rather than
// shifting the later outputs.
std::vector<OutputSpread> heldOutSpread(const std::vector<double>& rms, int points) {
  std::vector<OutputSpread> spread;
  if (points <= 0) return spread;
  for (size_t i = 0; i < rms.size(); ++i)
    if (std::isfinite(rms[i]) && rms[i] >= 0 && rms[i] < kStorableRms)
      spread.push_back({static_cast<int>(i) + 1, SpreadSource::HeldOut, points, rms[i]});
  return spread;
}

std::vector<QString> spreadStatements(qint64 project, qint64 caseId, qint64 group,
                                      const std::vector<OutputSpread>& spread) {
  const QString key = num(project) + "," + num(caseId) + "," + num(group);
  // The delete always comes first, so an empty spread clears the group's stored rows.
  std::vector<QString> sql{"delete from NNSPREAD where ProjectID = " + num(project) +
                           " and CaseID = " + num(caseId) + " and InGroupID = " + num(group)};
  for (const OutputSpread& s : spread)
    sql.push_back(
        "insert into NNSPREAD (ProjectID,CaseID,InGroupID,NodeID,Source,Points,Rms) "
        "values (" +
        key + "," + num(s.output) + "," + num(static_cast<int>(s.source)) + "," + num(s.points) +
        "," + formatGeneral(s.rms) + ")");
  return sql;
}

std::vector<std::optional<OutputSpread>> readSpread(DataModule& dataModule, qint64 project,
                                                    qint64 caseId, qint64 group, int outputs) {
  // Sized outputs + 1 so that index m is output m directly.
  std::vector<std::optional<OutputSpread>> spread(static_cast<size_t>(std::max(0, outputs)) + 1);
  db::Query& q = dataModule.workQuery;
  q.close();
  q.setSql("select NodeID, Source, Points, Rms from NNSPREAD where ProjectID = " + num(project) +
           " and CaseID = " + num(caseId) + " and InGroupID = " + num(group));
  q.open();
  for (; !q.eof(); q.next()) {
    const int m = truncInt(q.asFloat("NodeID"));
    // Rows with an out-of-range NodeID or a null Rms leave their slot empty. Any Source other than
    // 1 is read as Learning.
    if (m < 1 || m > outputs || q.isNull("Rms")) continue;
    OutputSpread s;
    s.output = m;
    s.source = truncInt(q.asFloat("Source")) == 1 ? SpreadSource::HeldOut : SpreadSource::Learning;
    s.points = truncInt64(q.asFloat("Points"));
    s.rms = q.asFloat("Rms");
    spread[static_cast<size_t>(m)] = s;
  }
  q.close();
  return spread;
}

double intervalQuantile(double central, long long points) {
  // Any central value above 0.9 takes the 95% quantiles; every other value takes the 80% ones.
  const bool wide = central > 0.9;
  const double z = wide ? kZ975 : kZ90;
  if (points <= 0) return z;
  // Points serve as the degrees of freedom: 1 point reads index 0.
  if (points <= 30) return (wide ? kT975 : kT90)[static_cast<size_t>(points - 1)];
  // Beyond the table the expansion of t in powers of 1/df is exact to the table's places.
  const double df = static_cast<double>(points);
  const double z3 = z * z * z, z5 = z3 * z * z;
  // For 31 points at 95%: 1.960 + 9.489/124 + 271.0/92256 ≈ 2.0394, continuing on from the table's
  // 2.042 at 30.
  return z + (z3 + z) / (4 * df) + (5 * z5 + 16 * z3 + 3 * z) / (96 * df * df);
}

ForecastInterval forecastInterval(double forecast, const OutputSpread& spread, double memberSd) {
  // The two spreads add in quadrature. For example, rms 3 and memberSd 4 give sd 5; with 10
  // points, h95 = 2.228 * 5 = 11.14.
  const double sd = std::sqrt(spread.rms * spread.rms + memberSd * memberSd);
  const double h80 = intervalQuantile(0.80, spread.points) * sd;
  const double h95 = intervalQuantile(0.95, spread.points) * sd;
  return {forecast - h80, forecast + h80, forecast - h95, forecast + h95};
}

}  // namespace talvo
