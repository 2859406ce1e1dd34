/*
 * Collects, per network output, running sums of absolute, squared and relative errors for both the
 * forecast and the naive previous-value forecast, plus counts of measured values inside the 80%
 * and 95% intervals. figures() turns these sums into MAE, RMSE and MAPE in the data's units. The
 * two text functions render them for the log line and the status bar. For each output, the sums
 * can only grow through add(), so figures() may be read at any point.
 */
#include "runs/yardstick.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "util/format.h"

namespace talvo {

namespace {

// Four significant digits, without trailing zeros: 1234, 12.35, 0.001235.
QString figure(double v) {
  // A zero would make log10 return minus infinity, and casting that to int is undefined, so zero
  // and non-finite values bypass the digit count.
  if (v == 0 || !std::isfinite(v)) return formatGeneral(v);
  // The decimal places are 3 minus the decimal exponent, clamped to 0..12. For 12.345,
  // floor(log10) is 1, giving 2 places ("0.##" → 12.35). For 0.001235 the exponent is -3, giving 6
  // places. For 123456 it clamps to 0, so every integer digit stays.
  const int places = std::clamp(3 - static_cast<int>(std::floor(std::log10(std::abs(v)))), 0, 12);
  return formatFloat(places == 0 ? QStringLiteral("0") : "0." + QString(places, u'#'), v);
}

// " 区間内 80%=78.6% 95%=93.5%"; nothing without intervals.
QString coverageText(const Coverage& c) {
  if (c.points == 0) return QString();
  return " 区間内 80%=" + formatFloat("0.0", c.percent80()) +
         "% 95%=" + formatFloat("0.0", c.percent95()) + "%";
}

// The coverage stands with the figures of the forecast it belongs to, before their count.
QString figuresText(const ErrorFigures& f, const Coverage& coverage = {}) {
  if (f.count == 0) return QStringLiteral("比較できる点なし");
  QString text = "MAE=" + figure(f.mae) + " RMSE=" + figure(f.rmse);
  if (f.mape) text += " MAPE=" + figure(*f.mape) + "%";
  return text + coverageText(coverage) + " (" + QString::number(f.count) + "点)";
}

}  // namespace

YardstickSums::YardstickSums(int outputs) : outputs_(static_cast<size_t>(std::max(0, outputs))) {}

void YardstickSums::add(int m, double forecast, double measured, std::optional<double> previous,
                        const std::optional<ForecastInterval>& interval) {
  // Output numbers outside 1..outputs are dropped silently rather than growing the table.
  if (m < 1 || static_cast<size_t>(m) > outputs_.size()) return;
  Output& o = outputs_[static_cast<size_t>(m - 1)];
  // A single zero measured value removes MAPE for this output for good. This covers the forecast
  // and naive figures alike, because both share the flag.
  if (measured == 0) o.zeroMeasured = true;
  auto add = [measured](Sums& s, double value) {
    const long double diff = static_cast<long double>(value) - measured;
    ++s.n;
    s.abs += std::abs(diff);
    s.squares += diff * diff;
    // n counts every point but the percent sum skips zero measured values. This never skews a
    // mean, because such an output publishes no MAPE.
    if (measured != 0) s.percent += std::abs(diff / measured);
  };
  add(o.forecast, forecast);
  // The naive sums only grow when a previous value exists, so their count can be smaller than the
  // forecast's.
  if (previous) add(o.naive, *previous);
  if (interval) {
    ++o.coverage.points;
    if (inside(measured, interval->lo80, interval->hi80)) ++o.coverage.inside80;
    if (inside(measured, interval->lo95, interval->hi95)) ++o.coverage.inside95;
  }
}

std::vector<OutputYardstick> YardstickSums::figures() const {
  std::vector<OutputYardstick> out;
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const Output& o = outputs_[i];
    // Outputs without forecast points are left out, so the output numbers in the result can have
    // gaps.
    if (o.forecast.n == 0) continue;
    auto of = [&o](const Sums& s) {
      ErrorFigures f;
      f.count = s.n;
      if (s.n == 0) return f;
      const auto n = static_cast<long double>(s.n);
      f.mae = static_cast<double>(s.abs / n);
      f.rmse = static_cast<double>(std::sqrt(s.squares / n));
      // Relative errors are summed as fractions and scaled here. For example, a sum of 0.3 over 3
      // points gives 10%.
      if (!o.zeroMeasured) f.mape = static_cast<double>(100 * s.percent / n);
      return f;
    };
    out.push_back({static_cast<int>(i) + 1, of(o.forecast), of(o.naive), o.coverage});
  }
  return out;
}

QString yardstickText(const std::vector<OutputYardstick>& figures) {
  QStringList parts;
  for (const OutputYardstick& y : figures)
    parts << "Z" + QString::number(y.output) + ": 予測 " + figuresText(y.forecast, y.coverage) +
                 ", 単純予測(前Dataidの実測値) " + figuresText(y.naive);
  return "予測精度(元の単位) " + parts.join(" / ");
}

QString yardstickShortText(const std::vector<OutputYardstick>& figures) {
  QStringList parts;
  for (const OutputYardstick& y : figures) {
    // Both the forecast and the naive figure use the same measure. When the forecast has a MAPE,
    // the naive one has one too wherever it has points, since zeroMeasured is shared and count 0
    // returns "-" before any dereference.
    const bool percent = y.forecast.mape.has_value();
    auto value = [percent](const ErrorFigures& f) {
      if (f.count == 0) return QStringLiteral("-");
      return percent ? figure(*f.mape) + "%" : figure(f.mae);
    };
    parts << "Z" + QString::number(y.output) + (percent ? " MAPE" : " MAE") +
                 " 予測=" + value(y.forecast) + " 単純予測=" + value(y.naive) +
                 coverageText(y.coverage);
  }
  return parts.join("  ");
}

}  // namespace talvo
