/*
 * Wraps a Qt Charts chart with one bottom and one left value axis, plus a scrolling legend of
 * check boxes under it. Each series is an Entry that keeps its own copies of the added points and
 * colours next to the Qt series. After every change to points, visibility or left-axis mode,
 * rescale recomputes both axis ranges from these copies. The legend boxes and setSeriesVisible
 * keep each other in step: a click hides or shows the series and emits seriesVisibilityChanged,
 * and a call from code ticks or unticks the box. Indexes are positions in series_, given out in
 * order and only reset by clearSeries.
 */
#include "ui/main/talvo_chart.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QGridLayout>
#include <QLineSeries>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace talvo {

namespace {
// Legend check boxes fill rows of this many; series 7 lands in row 1, column 1.
constexpr int kLegendColumns = 6;
}

QColor skyBlue() { return QColor(166, 202, 240); }
QColor moneyGreen() { return QColor(192, 220, 192); }

TalvoChart::TalvoChart(QWidget* parent) : QWidget(parent) {
  chart_ = new QChart;
  chart_->legend()->hide();
  chart_->setBackgroundBrush(Qt::white);
  chart_->setBackgroundRoundness(0);
  chart_->setMargins(QMargins(4, 4, 4, 4));
  axisX_ = new QValueAxis(chart_);
  axisY_ = new QValueAxis(chart_);
  chart_->addAxis(axisX_, Qt::AlignBottom);
  chart_->addAxis(axisY_, Qt::AlignLeft);
  // The view draws the chart; the scrolling legend below it is limited to 64 pixels high so many
  // series cannot squeeze the plot.
  view_ = new QChartView(chart_, this);
  view_->setObjectName("chartView");
  view_->setRenderHint(QPainter::Antialiasing);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("legend");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMaximumHeight(64);
  legend_ = new QWidget(scroll);
  legendLayout_ = new QGridLayout(legend_);
  legendLayout_->setContentsMargins(6, 2, 6, 2);
  legendLayout_->setHorizontalSpacing(12);
  legendLayout_->setVerticalSpacing(0);
  scroll->setWidget(legend_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_, 1);
  layout->addWidget(scroll);
  // With no series, this sets both axes to 0 to 1.
  rescale();
}

// Every index-taking member goes through here, so an index outside 0 to seriesCount()-1 throws
// std::out_of_range instead of reading past the vector.
const TalvoChart::Entry& TalvoChart::entry(int index) const {
  if (index < 0 || index >= seriesCount()) throw std::out_of_range("chart series index");
  return series_[static_cast<size_t>(index)];
}

void TalvoChart::clearSeries() {
  for (Entry& e : series_) {
    // removeSeries hands ownership of the series back to the caller, so the delete that follows is
    // the only one; deleting the check box also removes it from the legend grid.
    chart_->removeSeries(e.series);
    delete e.series;
    delete e.check;
  }
  series_.clear();
  rescale();
}

int TalvoChart::addLineSeries(const QString& title) { return addSeries(Kind::Line, title); }
int TalvoChart::addBarSeries(const QString& title) { return addSeries(Kind::Bar, title); }

int TalvoChart::addSeries(Kind kind, const QString& title) {
  Entry e;
  e.kind = kind;
  if (kind == Kind::Line) {
    e.series = new QLineSeries;
  } else {
    auto* bars = new QBarSeries;
    bars->append(new QBarSet(title));
    e.series = bars;
  }
  e.series->setName(title);
  chart_->addSeries(e.series);
  e.series->attachAxis(axisX_);
  e.series->attachAxis(axisY_);

  // Read before push_back, so it equals the position the entry will take; the first series gets 0.
  const int index = seriesCount();
  e.check = new QCheckBox(title, legend_);
  e.check->setObjectName(QString("legendCheck%1").arg(index));
  e.check->setChecked(true);
  QColor color;
  // Read after chart_->addSeries, so this is the colour the chart gave the series; the legend text
  // uses a darker shade of it.
  if (auto* line = qobject_cast<QLineSeries*>(e.series)) color = line->color();
  if (auto* bars = qobject_cast<QBarSeries*>(e.series)) color = bars->barSets().first()->color();
  e.check->setStyleSheet(QString("QCheckBox { color: %1; }").arg(color.darker(130).name()));
  legendLayout_->addWidget(e.check, index / kLegendColumns, index % kLegendColumns);
  // clicked fires only on user action, so setSeriesVisible's own setChecked call does not loop
  // back here. The captured index stays valid because entries are only appended or all cleared.
  connect(e.check, &QCheckBox::clicked, this, [this, index](bool on) {
    setSeriesVisible(index, on);
    Q_EMIT seriesVisibilityChanged(index, on);
  });
  series_.push_back(std::move(e));
  return index;
}

TalvoChart::Kind TalvoChart::seriesKind(int index) const { return entry(index).kind; }
QString TalvoChart::seriesTitle(int index) const { return entry(index).series->name(); }

void TalvoChart::setSeriesTitle(int index, const QString& title) {
  const Entry& e = entry(index);
  e.series->setName(title);
  e.check->setText(title);
}

void TalvoChart::addPoint(int index, double x, double y, const QColor& color) {
  // Called only for its bounds check: a bad index throws before the non-const access below.
  entry(index);
  Entry& e = series_[static_cast<size_t>(index)];
  e.points.emplace_back(x, y);
  e.colors.push_back(color);
  if (auto* line = qobject_cast<QLineSeries*>(e.series)) {
    line->append(x, y);
    if (color.isValid()) {
      // The point just appended is the last one, so count minus one addresses it for its own
      // colour.
      const int n = line->count() - 1;
      line->setPointConfiguration(n, {{QXYSeries::PointConfiguration::Color, color},
                                      {QXYSeries::PointConfiguration::Visibility, true}});
    }
  } else if (auto* bars = qobject_cast<QBarSeries*>(e.series)) {
    QBarSet* set = bars->barSets().first();
    // Only the series' first point can set the bar set's colour, because colors has one element
    // only right after that first push.
    if (color.isValid() && e.colors.size() == 1) set->setColor(color);
    set->append(y);
  }
  // Rescaled on every point, so the axes always cover the data added so far.
  rescale();
}

int TalvoChart::pointCount(int index) const { return static_cast<int>(entry(index).points.size()); }
QPointF TalvoChart::point(int index, int n) const {
  return entry(index).points.at(static_cast<size_t>(n));
}
QColor TalvoChart::pointColor(int index, int n) const {
  return entry(index).colors.at(static_cast<size_t>(n));
}

bool TalvoChart::seriesVisible(int index) const { return entry(index).series->isVisible(); }

void TalvoChart::setSeriesVisible(int index, bool visible) {
  const Entry& e = entry(index);
  e.series->setVisible(visible);
  // Keeps the legend box in step when visibility is changed from code; the rescale then drops or
  // adds this series' points in the axis ranges.
  e.check->setChecked(visible);
  rescale();
}

void TalvoChart::setTitleLines(const QStringList& lines) {
  titleLines_ = lines;
  // The chart title takes HTML, so the lines are joined with line breaks to show one under
  // another.
  chart_->setTitle(lines.join("<br>"));
}

void TalvoChart::setBottomAxisTitle(const QString& title) { axisX_->setTitleText(title); }
QString TalvoChart::bottomAxisTitle() const { return axisX_->titleText(); }

void TalvoChart::setLeftAxisAutomatic() {
  leftAuto_ = true;
  rescale();
}

void TalvoChart::setLeftAxisFixed(double minimum, double maximum) {
  leftAuto_ = false;
  leftMin_ = minimum;
  leftMax_ = maximum;
  rescale();
}

// Reads the axis itself, so in automatic mode this is the range rescale computed, not leftMin_.
double TalvoChart::leftMinimum() const { return axisY_->min(); }
double TalvoChart::leftMaximum() const { return axisY_->max(); }

void TalvoChart::setBackgroundColor(const QColor& color) {
  chart_->setBackgroundBrush(color);
  chart_->setPlotAreaBackgroundBrush(color);
  chart_->setPlotAreaBackgroundVisible(true);
}

QColor TalvoChart::backgroundColor() const { return chart_->backgroundBrush().color(); }

QCheckBox* TalvoChart::legendCheckBox(int index) const { return entry(index).check; }

// Hidden series and non-finite points are skipped. Bar points count at their position (0, 1, 2
// ...) rather than their stored x. For example, points (2,5) and (4,-1) give x 2 to 4 and y -1 to
// 5. A single point (3,3) has zero width, so it gives x 3 to 4 and y 3 to 4.
void TalvoChart::rescale() {
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  bool any = false;
  for (const Entry& e : series_) {
    if (!e.series->isVisible()) continue;
    for (size_t n = 0; n < e.points.size(); ++n) {
      const double x = e.kind == Kind::Bar ? static_cast<double>(n) : e.points[n].x();
      const double y = e.points[n].y();
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      if (!any) {
        xmin = xmax = x;
        ymin = ymax = y;
        any = true;
      }
      xmin = std::min(xmin, x);
      xmax = std::max(xmax, x);
      ymin = std::min(ymin, y);
      ymax = std::max(ymax, y);
    }
  }
  if (!any) {
    xmin = 0;
    xmax = 1;
    ymin = 0;
    ymax = 1;
  }
  if (xmax <= xmin) xmax = xmin + 1;
  if (ymax <= ymin) ymax = ymin + 1;
  axisX_->setRange(xmin, xmax);
  // A fixed left axis ignores the points entirely; only the bottom axis still follows them.
  if (leftAuto_)
    axisY_->setRange(ymin, ymax);
  else
    axisY_->setRange(leftMin_, leftMax_);
}

}  // namespace talvo
