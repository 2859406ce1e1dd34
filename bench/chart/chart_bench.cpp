// A chart of 41 series with n points each, filled and drawn offscreen, for n = 5,000 and ten
// times that, point by point (addPoint) and in bulk (setPoints). The drawing is a grab of the
// whole widget after the event loop has run, so Qt lays out and paints every series once.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <cmath>
#include <cstdio>
#include <functional>

#include "ui/controls/talvo_chart.h"

namespace {

constexpr int kSeries = 41;

double value(int s, int n) { return std::sin(n * 0.01 + s) * 100.0 + s; }

struct Times {
  double filled = 0, total = 0;  // seconds: points handed over and axes set; also drawn
};

// Fills a fresh chart with kSeries x points and draws it once.
Times timed(int points, const std::function<void(talvo::TalvoChart&, int)>& fill) {
  talvo::TalvoChart chart;
  chart.resize(1200, 800);
  QElapsedTimer t;
  t.start();
  for (int s = 0; s < kSeries; ++s) chart.addLineSeries(QString("X%1").arg(s + 1));
  fill(chart, points);
  // What the event loop does before the window paints: the chart brings itself up to date.
  QCoreApplication::processEvents();
  Times times;
  times.filled = static_cast<double>(t.nsecsElapsed()) / 1e9;
  const QPixmap picture = chart.grab();
  times.total = static_cast<double>(t.nsecsElapsed()) / 1e9;
  if (picture.isNull()) std::fprintf(stderr, "nothing was drawn\n");
  return times;
}

void pointByPoint(talvo::TalvoChart& chart, int points) {
  for (int s = 0; s < kSeries; ++s)
    for (int n = 0; n < points; ++n)
      chart.addPoint(s, n, value(s, n), s == 0 ? QColor(Qt::red) : QColor());
}

void inBulk(talvo::TalvoChart& chart, int points) {
  chart.beginUpdate();
  for (int s = 0; s < kSeries; ++s) {
    QList<QPointF> list;
    list.reserve(points);
    for (int n = 0; n < points; ++n) list.append(QPointF(n, value(s, n)));
    chart.setPoints(s, list);
  }
  chart.endUpdate();
}

void report(const char* how, const std::function<void(talvo::TalvoChart&, int)>& fill) {
  const int small = 5000, large = 50000;
  timed(500, fill);  // warm-up: fonts, first paint
  const Times a = timed(small, fill);
  const Times b = timed(large, fill);
  const double ratio = b.total / a.total;
  std::printf("%-10s %8.3f s (filled %.3f)  %8.3f s (filled %.3f)  %6.2f x   12.00 x  %s\n", how,
              a.total, a.filled, b.total, b.filled, ratio, ratio <= 12.0 ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::printf(
      "A chart of 41 series filled and drawn; ten times the points may cost at most "
      "twelve times the time.\n");
  std::printf("%-10s %28s  %28s  %8s  %7s\n", "", "41 x 5,000 points", "41 x 50,000 points",
              "ratio", "limit");
  report("addPoint", pointByPoint);
  report("setPoints", inBulk);
  return 0;
}
