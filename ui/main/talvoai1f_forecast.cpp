// The main window's forecast commands, the data display and the windows it opens on the data.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <functional>

#include "datamodule/procf.h"
#include "display/data_display.h"
#include "display/input_data.h"
#include "ui/controls/num_edit.h"
#include "ui/controls/talvo_chart.h"
#include "ui/main/talvoai1f.h"
#include "util/format.h"

namespace talvo {

namespace {

// Runs an action on a double click in the widgets it watches; the event goes on as usual.
class DoubleClickFilter : public QObject {
 public:
  DoubleClickFilter(QObject* parent, std::function<void()> action)
      : QObject(parent), action_(std::move(action)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonDblClick) action_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> action_;
};

}  // namespace

ForecastSettings TTalvoAI1F::forecastSettings() {
  for (NumEdit* f : {nvproject, nvcase, NvGstep, nvdataidpre}) f->commit();
  ForecastSettings s;
  s.project = truncInt64(nvproject->value());
  s.caseId = truncInt64(nvcase->value());
  s.groupStep = NvGstep->value();
  s.dataidpre = std::trunc(nvdataidpre->value());
  s.periods = std::max(0, forecastdays->currentIndex()) + 1;
  s.intervalsInCsv = cbIntervalCsv->isChecked();
  return s;
}

void TTalvoAI1F::btforecastClick() {
  if (!PROCF || !Panel4->isEnabled()) return;
  lastForecast = forecast(*PROCF, forecastSettings(), forecastHost());
  // A forecast that ended early leaves no "in progress" text behind; its message told why.
  if (lastForecast.status != ForecastOutcome::Status::Done) {
    for (int i = 0; i < 2; ++i) setStatusText(i, QString());
    lbforecast->clear();
  } else if (!lastForecast.yardstick.empty()) {
    // Beside the error figures: the forecast against the naive one, the rest in the tip.
    setStatusText(1, yardstickShortText(lastForecast.yardstick));
    statusPanels_[1]->setToolTip(yardstickText(lastForecast.yardstick));
  }
}

void TTalvoAI1F::btdownClick() {
  Dt1->setDate(Dt1->date().addDays(-1));
  setdataidpre();
  btforecastClick();
}

void TTalvoAI1F::bupClick() {
  Dt1->setDate(Dt1->date().addDays(1));
  setdataidpre();
  btforecastClick();
}

void TTalvoAI1F::setdataidpre() {
  nvdataidpre->setValue(
      dataIdOfDate(captionDataId(lbdataidstart->text()), Dtstart->date(), Dt1->date()));
}

void TTalvoAI1F::btNNRcsvClick() {
  if (!PROCF) return;
  ForecastSettings s = forecastSettings();
  if (!forecastCsvAllowed(*PROCF, s)) return;
  const std::optional<TextSaveChoice> choice = dialogs().saveTextFile(forecastCsvDialog(*PROCF, s));
  if (!choice) return;
  if (QFileInfo::exists(choice->path) &&
      dialogs().message("上書きしますか。", MessageKind::Confirmation, MessageButtons::YesNo) !=
          MessageAnswer::Yes)
    return;
  s.csvFile = choice->path;
  s.csvEncoding = choice->encoding;
  forecastCsv(*PROCF, s);
}

void TTalvoAI1F::drawForecastChart(const ForecastChart& c) {
  recordlinevisible();
  Chart1->clearSeries();
  for (const QString& title : c.seriesTitles)
    c.bars ? Chart1->addBarSeries(title) : Chart1->addLineSeries(title);
  Chart1->setTitleLines({c.title});
  // The points stand at their place in the forecast's order, group by group for each data ID
  // from the first: say so, naming the data IDs drawn, and count them in whole numbers.
  Chart1->setBottomAxisTitle(
      c.bottomTitle + "順の番号" +
      (c.dataIds.empty() ? QString() : "（Dataid " + viewer::dataIdRuns(c.dataIds) + "）"));
  Chart1->setWholeNumberX(true);
  Chart1->setLeftAxisFixed(0, c.ymax);
  Chart1->beginUpdate();
  for (size_t k = 0; k < c.points.size(); ++k) {
    // Bars take the chart's own colours; lines red for the forecast, lime for the measured.
    const QColor color = c.bars ? QColor() : k % 2 == 0 ? QColor(Qt::red) : QColor(0, 255, 0);
    for (const QPointF& p : c.points[k]) Chart1->addPoint(static_cast<int>(k), p.x(), p.y(), color);
  }
  drawForecastBands(c);
  Chart1->endUpdate();
  setlinevisible();
}

void TTalvoAI1F::drawForecastBands(const ForecastChart& c) {
  // The 95% band lighter under the 80% one, both in the forecast's red. A band is drawn over
  // neighbouring points only: across a group without an interval it would claim one.
  for (size_t o = 0; o < c.bands.size() && 2 * o < c.points.size(); ++o) {
    const ForecastBand& b = c.bands[o];
    struct Level {
      const std::vector<QPointF>* lo;
      const std::vector<QPointF>* hi;
      int alpha;
    };
    for (const Level& level : {Level{&b.lo95, &b.hi95, 45}, Level{&b.lo80, &b.hi80, 80}}) {
      const std::vector<QPointF>& lo = *level.lo;
      const std::vector<QPointF>& hi = *level.hi;
      QList<QPointF> lower, upper;
      auto flush = [&] {
        if (lower.size() == 1) {  // a lone point gets the width of a bar
          const QPointF l = lower[0], u = upper[0];
          lower = {l - QPointF(0.3, 0), l + QPointF(0.3, 0)};
          upper = {u - QPointF(0.3, 0), u + QPointF(0.3, 0)};
        }
        if (!lower.isEmpty())
          Chart1->addBand(static_cast<int>(2 * o), lower, upper, QColor(255, 0, 0, level.alpha));
        lower.clear();
        upper.clear();
      };
      for (size_t i = 0; i < lo.size() && i < hi.size(); ++i) {
        if (!lower.isEmpty() && lo[i].x() - lower.last().x() > 1) flush();
        lower.append(lo[i]);
        upper.append(hi[i]);
      }
      flush();
    }
  }
}

void TTalvoAI1F::btDbClick() {
  if (!PROCF) return;
  for (NumEdit* f : {nvproject, nvcase, nVhour}) f->commit();
  const qint64 P = truncInt64(nvproject->value());
  const qint64 G = truncInt64(nVhour->value());
  const TalvoEngine& e = PROCF->engine;
  const DataDisplay d =
      readDataDisplay(*PROCF, P, truncInt64(nvcase->value()), G, e.OutputNode, e.Nodes[0]);
  Chart1->setTitleLines({d.title});
  Chart1->setBottomAxisTitle(d.bottomTitle);
  Chart1->clearSeries();
  for (const QString& title : d.seriesTitles) Chart1->addLineSeries(title);
  Chart1->setLeftAxisAutomatic();
  if (!d.found) {
    dialogs().message("プロジェクトID=" + QString::number(P) + " グループID=" + QString::number(G) +
                          "のデータが見つかりません。",
                      MessageKind::Confirmation, MessageButtons::Ok);
    return;
  }
  Chart1->setWholeNumberX(true);
  Chart1->beginUpdate();
  // Each series in a colour of its own, as in the forecast chart's legend.
  for (size_t k = 0; k < d.points.size(); ++k)
    for (const QPointF& p : d.points[k]) Chart1->addPoint(static_cast<int>(k), p.x(), p.y());
  Chart1->endUpdate();
  lbsample->setText("サンプル数=" + QString::number(d.samples));
}

void TTalvoAI1F::btiolistClick() {
  nvproject->commit();
  if (nvproject->value() == 0) {
    dialogs().message("プロジェクトIDを設定してください。", MessageKind::Confirmation,
                      MessageButtons::Ok);
    return;
  }
  btiolist->setEnabled(false);
  struct Enable {
    QPushButton* b;
    ~Enable() { b->setEnabled(true); }
  } enable{btiolist};
  if (openDataList) openDataList(QStringLiteral("NNIO"));
}

void TTalvoAI1F::cbInputDispClick() {
  if (!cbInputDisp->isChecked()) {
    if (closeViewer) closeViewer();
    return;
  }
  for (NumEdit* f : {nvproject, nvcase}) f->commit();
  if (nvproject->value() > 0 && nvcase->value() > 0 && showViewer) showViewer();
}

void TTalvoAI1F::connectForecast() {
  auto on = [this](QPushButton* b, void (TTalvoAI1F::*handler)()) {
    connect(b, &QPushButton::clicked, this,
            [this, handler] { command([this, handler] { (this->*handler)(); }); });
  };
  on(btforecast, &TTalvoAI1F::btforecastClick);
  on(btdown, &TTalvoAI1F::btdownClick);
  on(bup, &TTalvoAI1F::bupClick);
  on(btNNRcsv, &TTalvoAI1F::btNNRcsvClick);
  on(btDb, &TTalvoAI1F::btDbClick);
  on(btiolist, &TTalvoAI1F::btiolistClick);
  connect(cbInputDisp, &QCheckBox::clicked, this,
          [this] { guarded([this] { cbInputDispClick(); }); });
  connect(Dt1, &QDateEdit::dateChanged, this, [this] { setdataidpre(); });
  connect(Dtstart, &QDateEdit::dateChanged, this, [this] { setdataidpre(); });
  // A double click on the start date recounts the data ID too, as its change does. The
  // date edit has no signal for it; the click lands on its line edit.
  auto* recount = new DoubleClickFilter(Dtstart, [this] { setdataidpre(); });
  Dtstart->installEventFilter(recount);
  if (auto* line = Dtstart->findChild<QLineEdit*>()) line->installEventFilter(recount);
}

}  // namespace talvo
