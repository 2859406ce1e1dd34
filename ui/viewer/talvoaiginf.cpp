/*
 * Builds a two-tab viewer of learning inputs: a chart tab and a dot-matrix picture tab, redrawn
 * through PageControl1Change whenever the window is shown by show(), the tab changes or refresh is
 * called. PageControl1Change sends the current tab to drawgraph or drawdotmatrix, and drawing_
 * keeps a tab switch made during drawing from starting a second drawing. Each drawing reads what
 * to show through the inputView callback, then runs its database work inside guarded, which
 * disables the tab's panel, holds a busy cursor and reports a caught error afterwards. Per-series
 * visibility is kept across redraws in visibleFlags. The CSV export asks for a file and confirms
 * any overwrite before it reads data.
 */
#include "ui/viewer/talvoaiginf.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "datamodule/procf.h"
#include "display/dot_matrix.h"
#include "ui/controls/num_edit.h"
#include "ui/controls/talvo_chart.h"
#include "ui/controls/window_placement.h"
#include "util/format.h"
#include "util/text_file.h"

namespace talvo {

namespace {

// Holds the busy state for its own lifetime, so leaving the block by any path, an exception
// included, ends it; copying is deleted so that no copy ends it a second time.
class BusyCursor {
 public:
  BusyCursor() { dialogs().busy(true); }
  ~BusyCursor() { dialogs().busy(false); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// A whole-number field with thousands grouping and a fixed 60-pixel width, used for the picture's
// column and row counts.
NumEdit* pictureField(QWidget* parent, const char* name, double value) {
  auto* f = new NumEdit(parent);
  f->setObjectName(name);
  f->setDisplayFormat("#,##0");
  f->setValue(value);
  f->setFixedWidth(60);
  return f;
}

}  // namespace

TTalvoAIGinF::TTalvoAIGinF(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("TalvoAIGinF");
  setWindowTitle(QStringLiteral("入力データ"));
  resize(820, 560);
  // All series start visible: the first drawgraph finds no series on the chart, so nothing
  // overwrites these flags before setlinevisible applies them.
  visibleFlags.fill(true);  // FormCreate

  lbDataid = new QLabel(QStringLiteral("DataID = "), this);
  lbDataid->setObjectName("lbDataid");
  btinputcsv = new QPushButton(QStringLiteral("CSV出力"), this);
  btinputcsv->setObjectName("btinputcsv");
  btinputcsv->setToolTip(QStringLiteral("表示されている入力データをCSV出力する。"));
  connect(btinputcsv, &QPushButton::clicked, this, [this] { btinputcsvClick(); });
  auto* top = new QHBoxLayout;
  top->addWidget(lbDataid, 1);
  top->addWidget(btinputcsv);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");

  buildChartTab();
  buildPictureTab();
  // Connected only after both tabs are added, so building them draws nothing.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addLayout(top);
  layout->addWidget(PageControl1, 1);
}

// The chart of the inputs, with its choices above it.
void TTalvoAIGinF::buildChartTab() {
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName("TabSheet1");
  Panel1 = new QWidget(TabSheet1);
  Panel1->setObjectName("Panel1");
  rbGrp = new QRadioButton("GroupId", Panel1);
  rbGrp->setObjectName("rbGrp");
  RbX = new QRadioButton(QStringLiteral("入力番号(X_no)"), Panel1);
  RbX->setObjectName("RbX");
  // The radio buttons only show which layout drawgraph chose; they take no input.
  for (QRadioButton* r : {rbGrp, RbX}) r->setEnabled(false);
  cbvisible = new QCheckBox(QStringLiteral("データ全表示"), Panel1);
  cbvisible->setObjectName("cbvisible");
  // Checked to match visibleFlags, which start all true.
  cbvisible->setChecked(true);
  connect(cbvisible, &QCheckBox::clicked, this, [this] { cbvisibleClick(); });
  cbbluecolor = new QCheckBox(QStringLiteral("青色背景色"), Panel1);
  cbbluecolor->setObjectName("cbbluecolor");
  connect(cbbluecolor, &QCheckBox::clicked, this, [this] { cbbluecolorClick(); });
  auto* p1 = new QHBoxLayout(Panel1);
  p1->setContentsMargins(4, 2, 4, 2);
  for (QWidget* w : std::initializer_list<QWidget*>{rbGrp, RbX, cbvisible, cbbluecolor})
    p1->addWidget(w);
  p1->addStretch(1);
  Chart1 = new TalvoChart(TabSheet1);
  Chart1->setObjectName("Chart1");
  auto* t1 = new QVBoxLayout(TabSheet1);
  t1->setContentsMargins(0, 0, 0, 0);
  t1->addWidget(Panel1);
  t1->addWidget(Chart1, 1);
  PageControl1->addTab(TabSheet1, QStringLiteral("グラフ"));
}

// The inputs drawn as a dot matrix of NvNX columns and NvNY rows.
void TTalvoAIGinF::buildPictureTab() {
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName("TabSheet2");
  Panel2 = new QWidget(TabSheet2);
  Panel2->setObjectName("Panel2");
  NvNX = pictureField(Panel2, "NvNX", 5);
  NvNY = pictureField(Panel2, "NvNY", 7);
  // Leaving the column field redraws the picture, but only while the picture tab is current.
  connect(NvNX, &NumEdit::exited, this, [this] {
    if (PageControl1->currentWidget() == TabSheet2) drawdotmatrix();
  });
  cbColor = new QComboBox(Panel2);
  cbColor->setObjectName("cbColor");
  cbColor->addItems({"BW", "RGB", "BGR", "RBG", "BRG", "GRB", "GBR"});
  // Starts with no scheme selected and stays hidden: setImageFields selects one, and drawdotmatrix
  // passes its current text, which is empty when none is selected.
  cbColor->setCurrentIndex(-1);
  cbColor->setVisible(false);
  auto* p2 = new QHBoxLayout(Panel2);
  p2->setContentsMargins(4, 2, 4, 2);
  p2->addWidget(new QLabel(QStringLiteral("ドットマトリクス 列数"), Panel2));
  p2->addWidget(NvNX);
  p2->addWidget(new QLabel(QStringLiteral("X 行数"), Panel2));
  p2->addWidget(NvNY);
  p2->addWidget(cbColor);
  p2->addStretch(1);
  ScrollBox1 = new QScrollArea(TabSheet2);
  ScrollBox1->setObjectName("ScrollBox1");
  ScrollBox1->setBackgroundRole(QPalette::Base);
  Image1 = new QLabel;
  Image1->setObjectName("Image1");
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // drawdotmatrix resizes Image1 to each picture, so the scroll area scrolls over the whole image.
  ScrollBox1->setWidget(Image1);
  auto* t2 = new QVBoxLayout(TabSheet2);
  t2->setContentsMargins(0, 0, 0, 0);
  t2->addWidget(Panel2);
  t2->addWidget(ScrollBox1, 1);
  PageControl1->addTab(TabSheet2, QStringLiteral("画像"));
}

viewer::InputView TTalvoAIGinF::view() const {
  // Without an inputView callback an empty InputView is drawn and exported.
  return inputView ? inputView() : viewer::InputView{};
}

void TTalvoAIGinF::showBeside(const QWidget* owner) {
  if (owner) move(owner->pos() + QPoint(-350, 150));
  // Beside the owner as far as the screen allows: an owner near the left edge would put the
  // viewer, its axis with it, off the screen.
  keepOnScreen(*this);
  show();
  keepOnScreen(*this);
  raise();
}

long double TTalvoAIGinF::imageX() const { return NvNX->value(); }
long double TTalvoAIGinF::imageY() const { return NvNY->value(); }
QString TTalvoAIGinF::imageRGB() const { return cbColor->currentText(); }

void TTalvoAIGinF::setImageFields(long double x, long double y, const QString& rgb) {
  NvNX->setValue(static_cast<double>(x));
  NvNY->setValue(static_cast<double>(y));
  // findText gives -1 for a text that is none of the entries, and index -1 clears the selection.
  cbColor->setCurrentIndex(cbColor->findText(rgb));
}

void TTalvoAIGinF::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only shows caused by show() reset the tab and redraw; spontaneous ones from the window system
  // keep the current drawing.
  if (!event->spontaneous()) FormShow();
}

void TTalvoAIGinF::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  Q_EMIT closed();
}

void TTalvoAIGinF::FormShow() {
  {
    // The blocker stops the switch to the chart tab from drawing on its own; the call below then
    // draws exactly once, even when the chart tab was already current and no signal would have
    // come.
    const QSignalBlocker quiet(PageControl1);
    PageControl1->setCurrentWidget(TabSheet1);
  }
  PageControl1Change();
}

void TTalvoAIGinF::PageControl1Change() {
  // Showing or hiding the picture tab while drawing switches tabs; that is no new request.
  if (drawing_) return;
  drawing_ = true;
  if (PageControl1->currentWidget() == TabSheet2)
    drawdotmatrix();
  else
    drawgraph();
  drawing_ = false;
}

void TTalvoAIGinF::guarded(QWidget* panel, const std::function<void()>& work) {
  QString error;
  // The panel is disabled and the busy cursor held only while the work runs; the error text is
  // kept and reported after both are undone.
  panel->setEnabled(false);
  {
    const BusyCursor busy;
    try {
      // Without PROCF the work is skipped and no message follows.
      if (PROCF) work();
    } catch (const db::DbError& e) {
      error = e.text();
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
    }
  }
  panel->setEnabled(true);
  if (!error.isEmpty()) dialogs().message(error, MessageKind::Error, MessageButtons::Ok);
}

void TTalvoAIGinF::drawgraph() {
  // Export is offered only on the chart tab; drawdotmatrix disables it.
  btinputcsv->setEnabled(true);
  const viewer::InputView v = view();
  lbDataid->setText(viewer::dataIdCaption(v));
  // Saves the per-series visibility, up to kVisibleFlags series, before the series are rebuilt;
  // setlinevisible puts it back after drawing.
  for (int i = 0; i < std::min(Chart1->seriesCount(), kVisibleFlags); ++i)
    visibleFlags[static_cast<size_t>(i)] = Chart1->seriesVisible(i);

  guarded(Panel1, [&] {
    TalvoEngine& e = PROCF->engine;
    db::Query& q = PROCF->Qry1;
    const viewer::GroupSpan span = viewer::groupSpan(q, v.project);
    // A single GroupID means that group's inputs are drawn in a row along X_no as one line, and
    // only then is the picture tab offered; otherwise each input gets a series across the groups.
    const bool oneGroup = span.min == span.max;
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet2), oneGroup);
    (oneGroup ? RbX : rbGrp)->setChecked(true);
    // One series per input, clamped to 0..kGroupSeries: 12 inputs give 12 series, 60 give 40, a
    // negative count gives none.
    const int seriesCount = oneGroup ? 1 : std::clamp(e.Nodes[0], 0, kGroupSeries);

    Chart1->beginUpdate();
    // Ends the chart's update on any exit from the lambda, including an exception that guarded
    // catches.
    struct EndUpdate {
      TalvoChart* chart;
      ~EndUpdate() { chart->endUpdate(); }
    } endUpdate{Chart1};
    Chart1->clearSeries();
    for (int i = 0; i < seriesCount; ++i) {
      // Bars when the GroupIDs span at most 3 (groups 1 to 4, say), lines for wider spans.
      if (oneGroup)
        Chart1->addLineSeries(QStringLiteral("Xデータ"));
      else if (span.max - span.min <= 3)
        Chart1->addBarSeries(viewer::inputLabel(e, i + 1) + QStringLiteral(" データ  "));
      else
        Chart1->addLineSeries(viewer::inputLabel(e, i + 1) + QStringLiteral(" データ  "));
    }
    Chart1->setTitleLines({QStringLiteral("入力データ")});
    // Across several data IDs the points stand at their place in data-ID-then-group order. A
    // data ID without learning inputs (past the last one) has nothing to draw and is not named.
    const std::vector<viewer::Real> ids =
        viewer::idsWithInputs(q, v.project, viewer::shownDataIds(v));
    const QString across =
        ids.empty() ? QString() : "（Dataid " + viewer::dataIdRuns({ids.begin(), ids.end()}) + "）";
    Chart1->setBottomAxisTitle(oneGroup ? "X_no" : "GroupID順の番号" + across);
    Chart1->setWholeNumberX(true);
    // From 0 up, or from the lowest value when inputs go below 0 (temperatures).
    const viewer::ValueSpan values = viewer::inputSpan(q, e, v.project, seriesCount);
    // Inputs from 2 to 9 give an axis of 0..9, inputs from -5 to 30 give -5..30; when all inputs
    // are 0, high equals low and the axis becomes 0..1.
    const double low = std::min(0.0, values.low), high = std::max(0.0, values.high);
    Chart1->setLeftAxisFixed(low, high > low ? high : low + 1);

    const std::vector<qint64> groups = viewer::inputGroups(q, v.project);
    std::vector<QList<QPointF>> points(static_cast<size_t>(seriesCount));
    std::vector<viewer::Real> vector;
    // x counts only the groups that had inputs, across all data IDs in order.
    int x = 0;
    for (size_t k = 0; k < ids.size(); ++k) {
      for (const qint64 g : groups) {
        const int read = viewer::readInputs(PROCF->Qry3, e, v.project, ids[k], g, false, vector);
        if (oneGroup) {
          // Numbering runs on from the earlier data IDs: with 8 inputs, the second data ID (k = 1)
          // gives x = 9..16. The vector is read from index 1.
          for (int j = 1; j <= read; ++j)
            points[0].append(QPointF(static_cast<double>(k) * read + j,
                                     static_cast<double>(vector[static_cast<size_t>(j)])));
        } else if (read > 0) {
          // A group without inputs at this data ID (the data ends mid-cycle) is no point at 0.
          for (int i = 0; i < seriesCount; ++i)
            points[static_cast<size_t>(i)].append(
                QPointF(x, static_cast<double>(vector[static_cast<size_t>(i + 1)])));
          ++x;
        }
      }
    }
    // Each series gets its points once, after all data IDs are read.
    for (int i = 0; i < seriesCount; ++i) Chart1->setPoints(i, points[static_cast<size_t>(i)]);
  });
  // Runs after guarded even when it reported an error, so the saved visibility is reapplied to
  // whatever series exist.
  setlinevisible();
}

void TTalvoAIGinF::drawdotmatrix() {
  btinputcsv->setEnabled(false);
  const viewer::InputView v = view();
  lbDataid->setText(viewer::dataIdCaption(v));
  guarded(Panel2, [&] {
    TalvoEngine& e = PROCF->engine;
    // Each picture takes the first Nodes[0] values, clamped to 0..limits::kInputs.
    const int wanted = std::clamp(e.Nodes[0], 0, limits::kInputs);
    const std::vector<qint64> groups = viewer::inputGroups(PROCF->Qry1, v.project);
    std::vector<DotPicture> pictures;
    std::vector<viewer::Real> vector;
    // Unlike the chart, this draws every shown data ID, including those without inputs; each group
    // of each data ID becomes one picture, tagged with the data ID's position k.
    const std::vector<viewer::Real> ids = viewer::shownDataIds(v);
    for (size_t k = 0; k < ids.size(); ++k) {
      for (const qint64 g : groups) {
        viewer::readInputs(PROCF->Qry3, e, v.project, ids[k], g, true, vector);
        DotPicture p;
        p.slot = static_cast<int>(k);
        for (int n = 1; n <= wanted; ++n)
          p.values.push_back(static_cast<double>(vector[static_cast<size_t>(n)]));
        pictures.push_back(std::move(p));
      }
    }
    // The column count is truncated from NvNX (5.9 gives 5); the image is kept in picture_ for
    // picture().
    picture_ = dotMatrixImage(pictures, truncInt(NvNX->value()), cbColor->currentText());
    Image1->setPixmap(QPixmap::fromImage(picture_));
    // Resizing the label to the picture lets the scroll area scroll over all of it.
    Image1->resize(picture_.size());
  });
}

void TTalvoAIGinF::cbbluecolorClick() {
  Chart1->setBackgroundColor(cbbluecolor->isChecked() ? skyBlue() : QColor(Qt::white));
}

void TTalvoAIGinF::cbvisibleClick() {
  const bool on = cbvisible->isChecked();
  // All kVisibleFlags flags are set, not only those of the current series, so series added by a
  // later redraw follow the box too.
  for (int i = 0; i < Chart1->seriesCount(); ++i) Chart1->setSeriesVisible(i, on);
  visibleFlags.fill(on);
}

void TTalvoAIGinF::setlinevisible() {
  // Series past kVisibleFlags keep the visibility the chart gave them.
  for (int i = 0; i < std::min(Chart1->seriesCount(), kVisibleFlags); ++i)
    Chart1->setSeriesVisible(i, visibleFlags[static_cast<size_t>(i)]);
}

void TTalvoAIGinF::btinputcsvClick() {
  const viewer::InputView v = view();
  FileDialogOptions options;
  options.defaultExtension = "CSV";
  // Project 12.7 gives the name プロジェクト=12入力.
  options.fileName = QStringLiteral("プロジェクト=") + formatGeneral(std::trunc(v.project)) +
                     QStringLiteral("入力");
  options.filter = QStringLiteral("CSV(カンマ区切り)(*.CSV)|*.CSV");
  options.initialDir = PROCF ? PROCF->ZGetPersonalDir() : QString();
  const std::optional<TextSaveChoice> choice = dialogs().saveTextFile(options);
  if (!choice) return;
  // Any answer but Yes to the overwrite question cancels before anything is read.
  if (QFileInfo::exists(choice->path) &&
      dialogs().message(QStringLiteral("上書きしますか。"), MessageKind::Confirmation,
                        MessageButtons::YesNo) != MessageAnswer::Yes)
    return;

  QString text;
  bool read = false;
  // read becomes true only when the work ran to its end, so nothing is written without PROCF or
  // after an error that has already been reported.
  guarded(btinputcsv, [&] {
    text = viewer::inputCsv(PROCF->Qry3, PROCF->engine, v);
    read = true;
  });
  if (!read) return;
  // A write failure is reported with its path and reason, and no completion message follows.
  if (const std::optional<WriteFailure> failure =
          writeTextFile(choice->path, text, choice->encoding)) {
    dialogs().message(
        QStringLiteral("ファイルに書き込めません: ") + failure->path + "\n" + failure->reason,
        MessageKind::Error, MessageButtons::Ok);
    return;
  }
  dialogs().message(QStringLiteral("CSV出力が完了しました。"), MessageKind::Information,
                    MessageButtons::Ok);
}

}  // namespace talvo
