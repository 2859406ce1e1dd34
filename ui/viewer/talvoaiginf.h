// The input data viewer: the learning inputs of the main window's forecast data IDs as a chart
// (one series per input over the groups, or the inputs of the single group in a row) or as a
// dot-matrix picture, with a CSV export of what the chart shows. Modeless, beside the main
// window; the main window tells it what to show through inputView and redraws it with refresh().
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <functional>

#include "display/input_data.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTabWidget;

namespace talvo {

class NumEdit;
class TalvoChart;

class TTalvoAIGinF : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kVisibleFlags = 41;
  static constexpr int kGroupSeries = 40;

  // A top-level window; parent is the main window, which it stays in front of.
  explicit TTalvoAIGinF(QWidget* parent = nullptr);

  // The main window's project number, forecast data ID and forecast-cycle index, read at every
  // drawing and export. Unset: project 0, nothing found.
  std::function<viewer::InputView()> inputView;

  // Shows the viewer 150 pixels below and 350 pixels left of the owner's top-left corner.
  void showBeside(const QWidget* owner);
  // Redraws the shown tab (after a forecast).
  void refresh() { PageControl1Change(); }

  // The picture fields the case carries: columns (NvNX), rows (NvNY), colour scheme (cbColor;
  // a text that is none of its entries selects none, which draws grey).
  long double imageX() const;
  long double imageY() const;
  QString imageRGB() const;
  void setImageFields(long double x, long double y, const QString& rgb);

  // ---- Handlers.
  void FormShow();
  void PageControl1Change();
  void drawgraph();
  void drawdotmatrix();
  void cbbluecolorClick();
  void cbvisibleClick();
  void setlinevisible();
  void btinputcsvClick();

  // What Image1 shows.
  QImage picture() const { return picture_; }

  std::array<bool, kVisibleFlags> visibleFlags{};

  QLabel* lbDataid = nullptr;
  QPushButton* btinputcsv = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* TabSheet2 = nullptr;
  QWidget* Panel1 = nullptr;
  QRadioButton* rbGrp = nullptr;
  QRadioButton* RbX = nullptr;
  QCheckBox* cbvisible = nullptr;
  QCheckBox* cbbluecolor = nullptr;
  TalvoChart* Chart1 = nullptr;
  QWidget* Panel2 = nullptr;
  NumEdit* NvNX = nullptr;
  NumEdit* NvNY = nullptr;
  QComboBox* cbColor = nullptr;
  QScrollArea* ScrollBox1 = nullptr;
  QLabel* Image1 = nullptr;

 Q_SIGNALS:
  // The viewer was closed (by its close box or by close()): the main window unticks its box.
  void closed();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildChartTab();
  void buildPictureTab();
  viewer::InputView view() const;
  // Runs a drawing or export; a database error is shown once the panel is enabled again.
  void guarded(QWidget* panel, const std::function<void()>& work);
  bool drawing_ = false;
  QImage picture_;
};

}  // namespace talvo
