// The chart of the main window and the viewer: line and bar series made at run time, points
// with colours, a legend below the plot with a check box per series, titles, the left axis
// automatic or fixed, a white or sky-blue ground.
#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>
#include <vector>

class QCheckBox;
class QGridLayout;

class QChart;
class QChartView;
class QValueAxis;
class QAbstractSeries;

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

  // An invalid colour leaves the point in the series' own colour. Bars take one colour per
  // series: the colour of the first coloured point.
  void addPoint(int index, double x, double y, const QColor& color = QColor());
  int pointCount(int index) const;
  QPointF point(int index, int n) const;
  QColor pointColor(int index, int n) const;

  bool seriesVisible(int index) const;
  void setSeriesVisible(int index, bool visible);

  void setTitleLines(const QStringList& lines);
  QStringList titleLines() const { return titleLines_; }
  void setBottomAxisTitle(const QString& title);
  QString bottomAxisTitle() const;

  // Automatic: the range of the shown points. Fixed: the given limits, whatever is drawn.
  void setLeftAxisAutomatic();
  void setLeftAxisFixed(double minimum, double maximum);
  bool leftAxisAutomatic() const { return leftAuto_; }
  double leftMinimum() const;
  double leftMaximum() const;

  void setBackgroundColor(const QColor& color);
  QColor backgroundColor() const;

  QCheckBox* legendCheckBox(int index) const;
  QChart* chart() const { return chart_; }

 Q_SIGNALS:
  // The user ticked or unticked a series in the legend.
  void seriesVisibilityChanged(int index, bool visible);

 private:
  struct Entry {
    Kind kind = Kind::Line;
    QAbstractSeries* series = nullptr;
    QCheckBox* check = nullptr;
    std::vector<QPointF> points;
    std::vector<QColor> colors;
  };
  int addSeries(Kind kind, const QString& title);
  void rescale();
  const Entry& entry(int index) const;

  QChart* chart_ = nullptr;
  QChartView* view_ = nullptr;
  QValueAxis* axisX_ = nullptr;
  QValueAxis* axisY_ = nullptr;
  QWidget* legend_ = nullptr;
  QGridLayout* legendLayout_ = nullptr;
  std::vector<Entry> series_;
  QStringList titleLines_;
  bool leftAuto_ = true;
  double leftMin_ = 0, leftMax_ = 1;
};

// Sky blue and money green of the windows.
QColor skyBlue();
QColor moneyGreen();

}  // namespace talvo
