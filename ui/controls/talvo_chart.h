// The chart of the main window and the viewer: line and bar series made at run time, points
// with colours, a legend below the plot with a check box per series, titles, the left axis
// automatic or fixed, a white or sky-blue ground.
//
// Points are kept here and handed to Qt's series in one replace per series when the chart
// brings itself up to date: at endUpdate(), when the event loop runs after addPoint(), or when
// an axis limit is read. Adding a point never walks the series, so a drawing of n points costs
// O(n), not O(n^2).
#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QStringList>
#include <QWidget>
#include <vector>

class QCheckBox;
class QGridLayout;

class QChart;
class QChartView;
class QValueAxis;
class QAbstractSeries;
class QAreaSeries;
class QLineSeries;

namespace talvo {

class TalvoChart : public QWidget {
  Q_OBJECT

 public:
  // Slots of the callers' series tables.
  static constexpr int kSlots = 41;
  enum class Kind { Line, Bar };

  explicit TalvoChart(QWidget* parent = nullptr);

  // Destroys every series and its legend entry.
  void clearSeries();
  // A new series at the end; the result is its index (0 for the first).
  int addLineSeries(const QString& title);
  // Bars stand at x = 0, 1, 2 ... in the order their points are added.
  int addBarSeries(const QString& title);
  int seriesCount() const { return static_cast<int>(series_.size()); }
  Kind seriesKind(int index) const;
  QString seriesTitle(int index) const;
  void setSeriesTitle(int index, const QString& title);

  // An invalid colour leaves the point in the series' own colour. When every point of a series
  // has the same colour the series is drawn in it; otherwise each coloured point is marked in
  // its colour. Bars take one colour per series: the colour of the first coloured point.
  void addPoint(int index, double x, double y, const QColor& color = QColor());
  // Replaces all points of a series at once; colors[n] belongs to points[n] (missing entries
  // are invalid colours).
  void setPoints(int index, const QList<QPointF>& points, const QList<QColor>& colors = {});
  int pointCount(int index) const;
  QPointF point(int index, int n) const;
  QColor pointColor(int index, int n) const;

  // Between beginUpdate() and the matching endUpdate() nothing is handed to Qt's series; the
  // outermost endUpdate() brings the series and the axes up to date once. Calls nest.
  void beginUpdate();
  void endUpdate();

  // A filled band between `lower` and `upper` (points at the same x, in order) that belongs to
  // series `index`: shown and hidden with it, without a legend entry of its own, drawn in
  // `color` (its alpha makes the series under it show through) without an outline. Removed by
  // clearSeries(); taken in by the automatic left axis. The result is the band's number.
  int addBand(int index, const QList<QPointF>& lower, const QList<QPointF>& upper,
              const QColor& color);
  int bandCount() const { return static_cast<int>(bands_.size()); }
  int bandSeries(int band) const;
  // Qt's area of a band, brought up to date.
  QAreaSeries* bandArea(int band) const;

  bool seriesVisible(int index) const;
  void setSeriesVisible(int index, bool visible);

  void setTitleLines(const QStringList& lines);
  QStringList titleLines() const { return titleLines_; }
  void setBottomAxisTitle(const QString& title);
  QString bottomAxisTitle() const;
  // A series whose x counts something else than the bottom axis (the samples beside the loops)
  // is drawn against an axis of its own above the plot, shown while such a series exists.
  void setSeriesOnTopAxis(int index);
  bool seriesOnTopAxis(int index) const;
  void setTopAxisTitle(const QString& title);
  QString topAxisTitle() const;
  bool topAxisVisible() const;
  double topMinimum() const;
  double topMaximum() const;
  // x values that are IDs or counts: the x axes run between whole numbers with whole-number
  // ticks. Cleared by clearSeries().
  void setWholeNumberX(bool on);
  // The tick spacing of the x axes when whole numbers; 0 otherwise.
  double bottomTickInterval() const;

  // Automatic: the range of the shown points. Fixed: the given limits, whatever is drawn.
  // Either is widened to round ticks (1, 2 or 5 times a power of ten), as is the bottom axis
  // when it is not whole numbers.
  void setLeftAxisAutomatic();
  void setLeftAxisFixed(double minimum, double maximum);
  bool leftAxisAutomatic() const { return leftAuto_; }
  double leftMinimum() const;
  double leftMaximum() const;
  // The step between the left axis' labelled ticks.
  double leftTickInterval() const;
  double bottomMinimum() const;
  double bottomMaximum() const;

  void setBackgroundColor(const QColor& color);
  QColor backgroundColor() const;

  QCheckBox* legendCheckBox(int index) const;
  // Qt's chart, brought up to date first.
  QChart* chart() const;

 Q_SIGNALS:
  // The user ticked or unticked a series in the legend.
  void seriesVisibilityChanged(int index, bool visible);

 private:
  struct Entry {
    Kind kind = Kind::Line;
    QAbstractSeries* series = nullptr;
    QCheckBox* check = nullptr;
    QColor ownColor;   // the colour the series was given when it was made
    bool top = false;  // against the top axis
    QList<QPointF> points;
    std::vector<QColor> colors;
    bool stale = false;  // Qt's series does not hold the points yet
  };
  int addSeries(Kind kind, const QString& title);
  Entry& mutableEntry(int index);
  const Entry& entry(int index) const;
  // Something changed: bring Qt's series up to date now inside no update, else later.
  void changed();
  // Hands stale series to Qt and sets the axes: one pass over the points.
  void sync() const;
  void syncSeries(Entry& e) const;
  void syncAxes() const;

  QChart* chart_ = nullptr;
  QChartView* view_ = nullptr;
  QValueAxis* axisX_ = nullptr;
  QValueAxis* axisY_ = nullptr;
  QValueAxis* axisTop_ = nullptr;
  bool wholeX_ = false;
  QWidget* legend_ = nullptr;
  QGridLayout* legendLayout_ = nullptr;
  // Mutable: reading an axis limit first brings the chart up to date.
  mutable std::vector<Entry> series_;
  struct Band {
    int series = 0;
    QAreaSeries* area = nullptr;
    QLineSeries* lower = nullptr;  // owned by the area
    QLineSeries* upper = nullptr;
  };
  std::vector<Band> bands_;
  mutable bool dirty_ = false;
  bool syncPosted_ = false;
  int updateDepth_ = 0;
  QStringList titleLines_;
  bool leftAuto_ = true;
  double leftMin_ = 0, leftMax_ = 1;
};

// Sky blue and money green of the windows.
QColor skyBlue();
QColor moneyGreen();

}  // namespace talvo
