// Generated series in the form of the shipped example's original data file ("Time,..." with
// 'yyyy/mm/dd hh:nn:ss' times, CR LF), so that the example's interface set-up (load, mapping,
// conversion) takes them as it takes examples/demand.csv. Each is deterministic: its own
// generator (Park-Miller, Box-Muller), no library distribution whose numbers could differ
// between platforms.
#pragma once

#include <QDateTime>
#include <QString>
#include <cmath>
#include <numbers>

namespace talvo::bench {

class SeriesRandom {
 public:
  explicit SeriesRandom(long long seed) : seed_(seed) {}
  double uniform() {
    seed_ = (16807 * seed_) % 2147483647;
    return static_cast<double>(seed_) / 2147483647.0;
  }
  double gauss() {
    const double u = uniform(), v = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * std::numbers::pi * v);
  }

 private:
  long long seed_;
};

inline QString timeText(const QDateTime& t) {
  return t.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"));
}

// Half-hourly demand (MW) from Monday 2024/01/01 for `days` days: a daily shape with a morning
// and an evening peak, lower on Saturdays and Sundays, a weather factor that wanders from day
// to day, noise on every point, and a slow rise of the level (about 12% over 12 weeks, most of
// it in the middle weeks).
inline QString halfHourlyDemand(int days) {
  SeriesRandom random(20240102);
  QString text = QStringLiteral("Time,Demand\r\n");
  const QDateTime start(QDate(2024, 1, 1), QTime(0, 0));
  double weather = 0;
  for (int d = 0; d < days; ++d) {
    weather = 0.7 * weather + 0.02 * random.gauss();
    const int weekday = d % 7;  // 0 Monday .. 6 Sunday
    const double week = weekday == 5 ? 0.86 : (weekday == 6 ? 0.78 : (weekday == 0 ? 0.97 : 1));
    const double level = 1000 + 120 / (1 + std::exp(-(d - 42) / 10.0));
    for (int h = 0; h < 48; ++h) {
      const double t = h / 2.0;  // hours
      const double shape = 0.62 + 0.28 * std::exp(-std::pow((t - 8.5) / 1.8, 2)) +
                           0.36 * std::exp(-std::pow((t - 18.5) / 2.2, 2)) -
                           0.12 * std::cos(2 * std::numbers::pi * (t - 3) / 24);
      const double demand = level * week * shape * (1 + weather) + 12 * random.gauss();
      text += timeText(start.addSecs(static_cast<qint64>(d) * 86400 + h * 1800)) + "," +
              QString::number(demand, 'f', 1) + "\r\n";
    }
  }
  return text;
}

// A monthly value from January 2000 for `years` years: a trend of about 2.5% a year, a yearly
// season (high in summer, a smaller winter peak) that grows with the level, and noise of about
// 6%.
inline QString monthlySeries(int years) {
  SeriesRandom random(20000101);
  QString text = QStringLiteral("Time,Sales\r\n");
  for (int y = 0; y < years; ++y)
    for (int m = 0; m < 12; ++m) {
      const double level = 400 * std::pow(1.025, y + m / 12.0);
      const double season = 1 + 0.22 * std::sin(2 * std::numbers::pi * (m - 3) / 12) +
                            0.08 * std::cos(4 * std::numbers::pi * m / 12);
      const double value = level * season * (1 + 0.06 * random.gauss());
      text += timeText(QDateTime(QDate(2000 + y, m + 1, 1), QTime(0, 0))) + "," +
              QString::number(value, 'f', 1) + "\r\n";
    }
  return text;
}

}  // namespace talvo::bench
