// How good a forecast is, measured against something: per output the mean absolute error, the
// root mean square error and the mean absolute percentage error of the forecast against the
// measured values, beside the same figures of the naive forecast that repeats the group's
// measured value of the data ID before. All in the data's own units. Where the forecast has
// intervals, their coverage: the share of measured values inside each.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "runs/intervals.h"

namespace talvo {

struct ErrorFigures {
  long long count = 0;  // points compared
  double mae = 0, rmse = 0;
  std::optional<double> mape;  // percent; none when a measured value is 0 (or no point)
};

// Measured values inside the forecast's intervals, of `points` that had one.
struct Coverage {
  long long points = 0, inside80 = 0, inside95 = 0;
  double percent80() const { return share(inside80); }
  double percent95() const { return share(inside95); }
  double share(long long n) const {
    return points > 0 ? 100.0 * static_cast<double>(n) / static_cast<double>(points) : 0;
  }
};

struct OutputYardstick {
  int output = 0;  // network output, 1-based
  ErrorFigures forecast, naive;
  Coverage coverage;  // points 0: no interval
};

class YardstickSums {
 public:
  explicit YardstickSums(int outputs);
  // One forecast point of network output m (1-based) with its measured value; `previous` is the
  // same group's measured value of the data ID before, when there is one.
  // `interval`: the forecast's intervals, when it has them.
  void add(int m, double forecast, double measured, std::optional<double> previous,
           const std::optional<ForecastInterval>& interval = std::nullopt);
  // Outputs with at least one point, in order.
  std::vector<OutputYardstick> figures() const;

 private:
  struct Sums {
    long long n = 0;
    long double abs = 0, squares = 0, percent = 0;
  };
  struct Output {
    Sums forecast, naive;
    Coverage coverage;
    bool zeroMeasured = false;
  };
  std::vector<Output> outputs_;
};

// The command log's line (without time stamp): every output's figures, both forecasts.
QString yardstickText(const std::vector<OutputYardstick>& figures);
// The status bar's short form: per output the MAPE of both forecasts, the MAE where there is
// no MAPE. Where the forecast has intervals, both give their coverage, " 区間内 80%=78.6%
// 95%=93.5%": the line among the forecast's figures, the short form at the end of the output.
QString yardstickShortText(const std::vector<OutputYardstick>& figures);

}  // namespace talvo
