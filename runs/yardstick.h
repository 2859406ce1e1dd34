// How good a forecast is, measured against something: per output the mean absolute error, the
// root mean square error and the mean absolute percentage error of the forecast against the
// measured values, beside the same figures of the naive forecast that repeats the group's
// measured value of the data ID before. All in the data's own units.
#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace talvo {

struct ErrorFigures {
  long long count = 0;  // points compared
  double mae = 0, rmse = 0;
  std::optional<double> mape;  // percent; none when a measured value is 0 (or no point)
};

struct OutputYardstick {
  int output = 0;  // network output, 1-based
  ErrorFigures forecast, naive;
};

class YardstickSums {
 public:
  explicit YardstickSums(int outputs);
  // One forecast point of network output m (1-based) with its measured value; `previous` is the
  // same group's measured value of the data ID before, when there is one.
  void add(int m, double forecast, double measured, std::optional<double> previous);
  // Outputs with at least one point, in order.
  std::vector<OutputYardstick> figures() const;

 private:
  struct Sums {
    long long n = 0;
    long double abs = 0, squares = 0, percent = 0;
  };
  struct Output {
    Sums forecast, naive;
    bool zeroMeasured = false;
  };
  std::vector<Output> outputs_;
};

// The command log's line (without time stamp): every output's figures, both forecasts.
QString yardstickText(const std::vector<OutputYardstick>& figures);
// The status bar's short form: per output the MAPE of both forecasts, the MAE where there is
// no MAPE.
QString yardstickShortText(const std::vector<OutputYardstick>& figures);

}  // namespace talvo
