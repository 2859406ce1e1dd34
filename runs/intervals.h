// Forecast intervals. A learning run leaves per output the spread of its group's forecast errors
// (NNSPREAD); the forecast puts the 80% and 95% intervals around each value from it (NNRINT).
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace talvo {

class DataModule;
class TalvoEngine;

// Where a spread comes from; stored as NNSPREAD.Source.
enum class SpreadSource { Learning = 0, HeldOut = 1 };

// The spread of one network output's forecast errors, in the data's own units.
struct OutputSpread {
  int output = 0;  // network output, 1-based
  SpreadSource source = SpreadSource::Learning;
  long long points = 0;  // errors behind the figure
  double rms = 0;
};

// Weights and biases of the engine's network shape.
long long parameterCount(const TalvoEngine& engine);

// Learning residuals understate the errors of data the network has not seen: their RMS is
// multiplied by sqrt(n / (n - p)) for n samples and p parameters, as for a least-squares fit, but
// by at most sqrt(2) (p counted as at most half the samples): a network learned for a fixed
// number of loops from small weights uses far fewer degrees of freedom than it has weights.
double learningWidening(long long samples, long long parameters);

// The learned set forwarded over every loaded sample: per output the RMS of forecast minus
// measured value in data units, widened (learningWidening). Outputs whose a-coefficient is 0
// or whose figure is not a finite number the table holds are left out; nothing without samples.
std::vector<OutputSpread> learningSpread(TalvoEngine& engine);

// The held-out errors' RMS per output (1-based by position) over `points` errors each.
std::vector<OutputSpread> heldOutSpread(const std::vector<double>& rms, int points);

// The statements that replace the group's stored spread with `spread` (a delete, then one
// insert per output).
std::vector<QString> spreadStatements(qint64 project, qint64 caseId, qint64 group,
                                      const std::vector<OutputSpread>& spread);

// The group's stored spread by output: [m] for m = 1..outputs, empty where none is stored.
// Query errors reach the caller.
std::vector<std::optional<OutputSpread>> readSpread(DataModule& dataModule, qint64 project,
                                                    qint64 caseId, qint64 group, int outputs);

// The two-sided quantile of a central probability (0.80 or 0.95) for a spread estimated from
// `points` errors: Student's t with that many degrees of freedom, the normal one for 0.
double intervalQuantile(double central, long long points);

struct ForecastInterval {
  double lo80 = 0, hi80 = 0, lo95 = 0, hi95 = 0;
  bool operator==(const ForecastInterval&) const = default;
};

// forecast -/+ q * sqrt(rms^2 + memberSd^2): the spread of the errors and, when a group has
// several networks, the spread of their forecasts around the mean, taken as independent.
ForecastInterval forecastInterval(double forecast, const OutputSpread& spread, double memberSd);

// Whether `measured` lies inside [lo, hi] (ends included).
inline bool inside(double measured, double lo, double hi) {
  return lo <= measured && measured <= hi;
}

}  // namespace talvo
