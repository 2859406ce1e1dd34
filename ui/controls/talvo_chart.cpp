/*
 * Wraps a QChart that has bottom and left value axes and a hidden top axis, with a scrollable grid
 * of check boxes below it serving as the legend. Mutators record points and bands in the series_
 * and bands_ vectors and call changed(), which marks the chart dirty and posts at most one queued
 * sync(); beginUpdate() and endUpdate() hold that back and sync once at the outermost end. sync()
 * copies stale entries into their Qt series, then refits every axis to the visible data. Getters
 * that read axis or chart state call sync() first, so they see current ranges. Series indices are
 * positions in series_ and stay valid until clearSeries().
 */
#include "ui/controls/talvo_chart.h"

#include <QAreaSeries>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QGridLayout>
#include <QHash>
#include <QLineSeries>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ui/controls/axis_ticks.h"

namespace talvo {

namespace {
// Check boxes per legend row: series 7 goes to row 1, column 1.
constexpr int kLegendColumns = 6;

// The axis over [lo, hi]. Whole: widened to whole numbers with whole-number ticks about ten to
// the axis. Otherwise widened to round steps, the labels with the places the step needs.
// Bars stand centred on their category numbers: a whole-number axis under them reaches half a
// category past the first and the last, else the outer bars (and beside them, other series'
// bars of the same category) fall outside the plot.
void setAxisRange(QValueAxis* axis, double lo, double hi, bool whole, bool bars = false) {
  // Round mode uses roundAxis's min, max and interval count as a fixed tick count, and sets the
  // label decimals from the step.
  if (!whole) {
    const AxisTicks t = roundAxis(lo, hi);
    axis->setRange(t.min, t.max);
    axis->setTickType(QValueAxis::TicksFixed);
    axis->setTickCount(t.intervals() + 1);
    axis->setLabelFormat("%." + QString::number(t.decimals) + "f");
    return;
  }
  // Lines from 0.3 to 9.2 give an axis of 0 to 10. Five bars give points 0 to 4 and an axis of
  // -0.5 to 4.5. A single bar at 0 may keep hi equal to lo and still shows from -0.5 to 0.5, while
  // lines need a width of at least 1.
  lo = std::floor(lo);
  hi = std::max(std::ceil(hi), bars ? lo : lo + 1);
  const double step = wholeTickStep(std::max(hi - lo, 1.0));
  const double pad = bars ? 0.5 : 0;
  axis->setRange(lo - pad, hi + pad);
  axis->setTickType(QValueAxis::TicksDynamic);
  // Anchors the ticks on the first multiple of step at or above lo, so they fall on whole steps
  // rather than on the padded -0.5.
  axis->setTickAnchor(std::ceil(lo / step) * step);
  axis->setTickInterval(step);
  axis->setLabelFormat("%d");
}

// The legend text is drawn in a darker shade of the series colour.
void colorLegend(QCheckBox* check, const QColor& color) {
  check->setStyleSheet(QString("QCheckBox { color: %1; }").arg(color.darker(130).name()));
}
}  // namespace

QColor skyBlue() { return QColor(166, 202, 240); }
QColor moneyGreen() { return QColor(192, 220, 192); }

// The chart's own legend is hidden because the check boxes take its place. The top axis starts
// hidden and is shown only when a series is on it; the first sync() gives the empty axes their
// default ranges.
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
  axisTop_ = new QValueAxis(chart_);
  chart_->addAxis(axisTop_, Qt::AlignTop);
  axisTop_->setVisible(false);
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
  dirty_ = true;
  sync();
}

// Throws std::out_of_range for any bad index, and every per-series accessor goes through here. The
// band accessors rely on vector::at, which throws the same type.
const TalvoChart::Entry& TalvoChart::entry(int index) const {
  if (index < 0 || index >= seriesCount()) throw std::out_of_range("chart series index");
  return series_[static_cast<size_t>(index)];
}

// Calls entry() only for its bounds check.
TalvoChart::Entry& TalvoChart::mutableEntry(int index) {
  entry(index);
  return series_[static_cast<size_t>(index)];
}

// Merges many calls in one event-loop turn into a single queued sync(). While updateDepth_ is
// above zero nothing is posted, and endUpdate() syncs instead. The queued call has this as its
// context, so it is dropped if the widget is destroyed first.
void TalvoChart::changed() {
  dirty_ = true;
  if (updateDepth_ > 0 || syncPosted_) return;
  syncPosted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        syncPosted_ = false;
        sync();
      },
      Qt::QueuedConnection);
}

void TalvoChart::beginUpdate() { ++updateDepth_; }

// An unmatched endUpdate() is ignored, and nested pairs sync only when the outermost one ends.
void TalvoChart::endUpdate() {
  if (updateDepth_ == 0) return;
  if (--updateDepth_ == 0) sync();
}

// Bands go first, and each area takes its edge lines with it as children. The wholeX_ setting and
// the top title reset here, but the left-axis mode and any fixed range stay.
void TalvoChart::clearSeries() {
  for (Band& b : bands_) {
    chart_->removeSeries(b.area);
    delete b.area;
  }
  bands_.clear();
  for (Entry& e : series_) {
    chart_->removeSeries(e.series);
    delete e.series;
    delete e.check;
  }
  series_.clear();
  wholeX_ = false;
  axisTop_->setTitleText(QString());
  changed();
}

int TalvoChart::addLineSeries(const QString& title) { return addSeries(Kind::Line, title); }
int TalvoChart::addBarSeries(const QString& title) { return addSeries(Kind::Bar, title); }

// A bar series holds one set, named after the title. The index is the count before the push; the
// click handler captures it, which holds because series are only ever cleared all together.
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

  const int index = seriesCount();
  e.check = new QCheckBox(title, legend_);
  e.check->setObjectName(QString("legendCheck%1").arg(index));
  e.check->setChecked(true);
  // ownColor is the colour the chart gave the series when it was added. It is used again whenever
  // the points carry no colour.
  if (auto* line = qobject_cast<QLineSeries*>(e.series)) e.ownColor = line->color();
  if (auto* bars = qobject_cast<QBarSeries*>(e.series))
    e.ownColor = bars->barSets().first()->color();
  colorLegend(e.check, e.ownColor);
  legendLayout_->addWidget(e.check, index / kLegendColumns, index % kLegendColumns);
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

// An invalid color means the point has no colour of its own.
void TalvoChart::addPoint(int index, double x, double y, const QColor& color) {
  Entry& e = mutableEntry(index);
  e.points.append(QPointF(x, y));
  e.colors.push_back(color);
  e.stale = true;
  changed();
}

// Colours are padded with invalid ones up to the number of points, and any extra colours are
// dropped.
void TalvoChart::setPoints(int index, const QList<QPointF>& points, const QList<QColor>& colors) {
  Entry& e = mutableEntry(index);
  e.points = points;
  e.colors.assign(static_cast<size_t>(points.size()), QColor());
  const qsizetype n = std::min(points.size(), colors.size());
  for (qsizetype i = 0; i < n; ++i) e.colors[static_cast<size_t>(i)] = colors[i];
  e.stale = true;
  changed();
}

int TalvoChart::pointCount(int index) const { return static_cast<int>(entry(index).points.size()); }
QPointF TalvoChart::point(int index, int n) const { return entry(index).points.at(n); }
QColor TalvoChart::pointColor(int index, int n) const {
  return entry(index).colors.at(static_cast<size_t>(n));
}

// The band takes the x axis its series is on at this moment; a band added after
// setSeriesOnTopAxis() goes on the top axis. The returned band index is the band's position in
// bands_.
int TalvoChart::addBand(int index, const QList<QPointF>& lower, const QList<QPointF>& upper,
                        const QColor& color) {
  const Entry& e = entry(index);
  Band b;
  b.series = index;
  // The area does not own its edges: made its children, they go with it.
  b.area = new QAreaSeries;
  b.lower = new QLineSeries(b.area);
  b.upper = new QLineSeries(b.area);
  b.lower->replace(lower);
  b.upper->replace(upper);
  b.area->setUpperSeries(b.upper);
  b.area->setLowerSeries(b.lower);
  b.area->setName(e.series->name());
  b.area->setColor(color);
  b.area->setBorderColor(Qt::transparent);
  QPen pen = b.area->pen();
  pen.setStyle(Qt::NoPen);
  b.area->setPen(pen);
  chart_->addSeries(b.area);
  b.area->attachAxis(e.top ? axisTop_ : axisX_);
  b.area->attachAxis(axisY_);
  b.area->setVisible(e.series->isVisible());
  bands_.push_back(b);
  changed();
  return bandCount() - 1;
}

int TalvoChart::bandSeries(int band) const { return bands_.at(static_cast<size_t>(band)).series; }

QAreaSeries* TalvoChart::bandArea(int band) const {
  sync();
  return bands_.at(static_cast<size_t>(band)).area;
}

bool TalvoChart::seriesVisible(int index) const { return entry(index).series->isVisible(); }

// setChecked() does not emit clicked, so this causes no loop; only a click by the user emits
// seriesVisibilityChanged. A hidden series drops out of the axis fit at the next sync.
void TalvoChart::setSeriesVisible(int index, bool visible) {
  const Entry& e = entry(index);
  e.series->setVisible(visible);
  for (const Band& b : bands_)
    if (b.series == index) b.area->setVisible(visible);
  e.check->setChecked(visible);
  changed();
}

void TalvoChart::setTitleLines(const QStringList& lines) {
  titleLines_ = lines;
  // The lines are joined with "<br>", which the chart shows as rich text on separate lines.
  chart_->setTitle(lines.join("<br>"));
}

void TalvoChart::setBottomAxisTitle(const QString& title) { axisX_->setTitleText(title); }
QString TalvoChart::bottomAxisTitle() const { return axisX_->titleText(); }

void TalvoChart::setSeriesOnTopAxis(int index) {
  Entry& e = mutableEntry(index);
  // Calling this again does nothing, so the axes are never detached twice.
  if (e.top) return;
  e.top = true;
  e.series->detachAxis(axisX_);
  e.series->attachAxis(axisTop_);
  changed();
}
bool TalvoChart::seriesOnTopAxis(int index) const { return entry(index).top; }
void TalvoChart::setTopAxisTitle(const QString& title) { axisTop_->setTitleText(title); }
QString TalvoChart::topAxisTitle() const { return axisTop_->titleText(); }
bool TalvoChart::topAxisVisible() const {
  sync();
  return axisTop_->isVisible();
}
double TalvoChart::topMinimum() const {
  sync();
  return axisTop_->min();
}
double TalvoChart::topMaximum() const {
  sync();
  return axisTop_->max();
}
void TalvoChart::setWholeNumberX(bool on) {
  wholeX_ = on;
  changed();
}
// Returns 0 while the bottom axis uses fixed ticks, which is round mode.
double TalvoChart::bottomTickInterval() const {
  sync();
  return axisX_->tickType() == QValueAxis::TicksDynamic ? axisX_->tickInterval() : 0;
}

void TalvoChart::setLeftAxisAutomatic() {
  leftAuto_ = true;
  changed();
}

void TalvoChart::setLeftAxisFixed(double minimum, double maximum) {
  leftAuto_ = false;
  leftMin_ = minimum;
  leftMax_ = maximum;
  changed();
}

double TalvoChart::leftMinimum() const {
  sync();
  return axisY_->min();
}
double TalvoChart::leftMaximum() const {
  sync();
  return axisY_->max();
}
// Derived from the tick count: a range of 0 to 100 with 6 ticks gives 20.
double TalvoChart::leftTickInterval() const {
  sync();
  return axisY_->tickCount() > 1 ? (axisY_->max() - axisY_->min()) / (axisY_->tickCount() - 1) : 0;
}
double TalvoChart::bottomMinimum() const {
  sync();
  return axisX_->min();
}
double TalvoChart::bottomMaximum() const {
  sync();
  return axisX_->max();
}

void TalvoChart::setBackgroundColor(const QColor& color) {
  chart_->setBackgroundBrush(color);
  chart_->setPlotAreaBackgroundBrush(color);
  chart_->setPlotAreaBackgroundVisible(true);
}

QColor TalvoChart::backgroundColor() const { return chart_->backgroundBrush().color(); }

QCheckBox* TalvoChart::legendCheckBox(int index) const { return entry(index).check; }

QChart* TalvoChart::chart() const {
  sync();
  return chart_;
}

// Clears dirty_ before the work so a nested call returns at once. Only stale entries are rebuilt,
// while the axes are refitted on every sync.
void TalvoChart::sync() const {
  if (!dirty_) return;
  dirty_ = false;
  for (Entry& e : series_)
    if (e.stale) syncSeries(e);
  syncAxes();
}

// Bar x values are ignored and the y values are laid out in order. The whole set takes one colour,
// the first valid one among the points, else ownColor.
void TalvoChart::syncSeries(Entry& e) const {
  e.stale = false;
  if (auto* bars = qobject_cast<QBarSeries*>(e.series)) {
    QBarSet* set = bars->barSets().first();
    QList<qreal> values;
    values.reserve(e.points.size());
    for (const QPointF& p : e.points) values.append(p.y());
    if (set->count() > 0) set->remove(0, set->count());
    set->append(values);
    const auto colored =
        std::find_if(e.colors.begin(), e.colors.end(), [](const QColor& c) { return c.isValid(); });
    set->setColor(colored != e.colors.end() ? *colored : e.ownColor);
    return;
  }
  auto* line = qobject_cast<QLineSeries*>(e.series);
  if (!line) return;
  // Clears the markers of the last sync before the points are replaced.
  line->clearPointsConfiguration();
  line->replace(e.points);
  // One colour for all points: the line takes it. Mixed: each coloured point gets a marker.
  QColor uniform;
  bool mixed = false;
  // All red gives a red line. Red then invalid, or red then blue, is mixed. Empty colours leave
  // uniform invalid and not mixed, so ownColor is used.
  for (const QColor& c : e.colors) {
    if (!c.isValid() || (uniform.isValid() && c != uniform)) {
      mixed = true;
      break;
    }
    uniform = c;
  }
  const QColor seriesColor = !mixed && uniform.isValid() ? uniform : e.ownColor;
  // The legend is recoloured only when the line colour actually changes.
  if (line->color() != seriesColor) {
    line->setColor(seriesColor);
    colorLegend(e.check, seriesColor);
  }
  if (!mixed) return;
  // Only points with a valid colour get a marker; the others stay plain.
  QHash<int, QHash<QXYSeries::PointConfiguration, QVariant>> marks;
  for (size_t n = 0; n < e.colors.size(); ++n) {
    if (!e.colors[n].isValid()) continue;
    marks.insert(static_cast<int>(n), {{QXYSeries::PointConfiguration::Color, e.colors[n]},
                                       {QXYSeries::PointConfiguration::Visibility, true}});
  }
  if (!marks.isEmpty()) line->setPointsConfiguration(marks);
}

void TalvoChart::syncAxes() const {
  // Bounds of the shown points: [0] bottom-axis series, [1] top-axis series.
  struct Bounds {
    double xmin = 0, xmax = 1;
    bool any = false;
    bool bars = false;
  } b[2];
  double ymin = 0, ymax = 0;
  bool anyY = false;
  bool topSeries = false;
  // Hidden series are skipped. A bar's x is its position n, points with a non-finite coordinate
  // are left out, and the top axis counts only series placed on it.
  for (const Entry& e : series_) {
    topSeries = topSeries || e.top;
    if (!e.series->isVisible()) continue;
    Bounds& x = b[e.top ? 1 : 0];
    // Only a bar series with points makes its axis a bar axis.
    x.bars = x.bars || (e.kind == Kind::Bar && !e.points.isEmpty());
    for (qsizetype n = 0; n < e.points.size(); ++n) {
      const double px = e.kind == Kind::Bar ? static_cast<double>(n) : e.points[n].x();
      const double py = e.points[n].y();
      if (!std::isfinite(px) || !std::isfinite(py)) continue;
      if (!x.any) x.xmin = x.xmax = px;
      x.any = true;
      x.xmin = std::min(x.xmin, px);
      x.xmax = std::max(x.xmax, px);
      if (!anyY) ymin = ymax = py;
      anyY = true;
      ymin = std::min(ymin, py);
      ymax = std::max(ymax, py);
    }
  }
  // Visible bands widen only the y range.
  for (const Band& band : bands_) {
    if (!band.area->isVisible()) continue;
    for (const QLineSeries* line : {band.lower, band.upper})
      for (const QPointF& p : line->points()) {
        if (!std::isfinite(p.y())) continue;
        if (!anyY) ymin = ymax = p.y();
        anyY = true;
        ymin = std::min(ymin, p.y());
        ymax = std::max(ymax, p.y());
      }
  }
  // With no finite y at all, the left axis shows 0 to 1.
  if (!anyY) {
    ymin = 0;
    ymax = 1;
  }
  for (Bounds& x : b)
    if (x.xmax <= x.xmin && !(x.bars && wholeX_)) x.xmax = x.xmin + 1;
  if (ymax <= ymin) ymax = ymin + 1;
  setAxisRange(axisX_, b[0].xmin, b[0].xmax, wholeX_, b[0].bars);
  // The top axis is shown whenever any series is placed on it, even when that series is hidden.
  axisTop_->setVisible(topSeries);
  if (topSeries) setAxisRange(axisTop_, b[1].xmin, b[1].xmax, wholeX_, b[1].bars);
  // A fixed left range also passes through roundAxis, so it is widened to round steps.
  if (leftAuto_)
    setAxisRange(axisY_, ymin, ymax, false);
  else
    setAxisRange(axisY_, leftMin_, leftMax_, false);
}

}  // namespace talvo
