// The main window's learning commands.
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "datamodule/procf.h"
#include "import/learning_import.h"
#include "locks/wait_notice.h"
#include "locks/work_lock.h"
#include "operators/login_state.h"
#include "runs/group_params.h"
#include "runs/parallel_walk.h"
#include "store/case_record.h"
#include "store/case_store.h"
#include "ui/controls/caption_button.h"
#include "ui/controls/form_keys.h"
#include "ui/controls/num_edit.h"
#include "ui/controls/talvo_chart.h"
#include "ui/main/layerf.h"
#include "ui/main/listf.h"
#include "ui/main/normalizef.h"
#include "ui/main/talvoai1f.h"
#include "ui/operators/loginf.h"
#include "ui/operators/operegif.h"
#include "util/format.h"
namespace talvo {

// ---------------------------------------------------------------- learning

void TTalvoAI1F::connectLearning() {
  setrateini = [this] { loadRateIni(); };
  connect(btCalc, &QPushButton::clicked, this, [this] { command([this] { btCalcClick(); }); });
  connect(bt24h, &QPushButton::clicked, this, [this] { command([this] { bt24hClick(); }); });
  connect(btrandom, &QPushButton::clicked, this, [this] { command([this] { btrandomClick(); }); });
  connect(cbrandom1, &QComboBox::activated, this, [this] { cbrandom1Change(); });
  connect(cbInLoop, &QCheckBox::clicked, this, [this] { cbInLoopClick(); });
  connect(cbProjGrp, &QComboBox::activated, this,
          [this] { guarded([this] { cbProjGrpChange(); }); });
  connect(nVhour, &NumEdit::exited, this, [this] { guarded([this] { loadRateIni(); }); });
}

RunSettings TTalvoAI1F::runSettings() {
  RunSettings s;
  static_cast<CaseSettings&>(s) = caseSettings();
  s.project = truncInt64(nvproject->value());
  s.caseId = truncInt64(nvcase->value());
  s.group = truncInt64(nVhour->value());
  for (size_t k = 0; k < 5; ++k) {
    s.xa[k] = nvxn[k]->value();
    s.za[k] = nvzn[k]->value();
  }
  s.autoAdjust = cbAuto->isChecked();
  s.projGrp = std::max(0, s.projGrp);
  return s;
}

void TTalvoAI1F::showRunFields(const RunSettings& s) {
  auto set = [](NumEdit* f, double v) {
    if (f->value() != v) f->setValue(v);
  };
  // A group typed with a fraction runs as its whole part and keeps what was typed.
  if (truncInt64(nVhour->value()) != s.group) nVhour->setValue(static_cast<double>(s.group));
  set(nvHlayer, s.hiddenLayers);
  set(NvGstep, s.groupStep);
  set(Nvbatch, s.batch);
  set(nveata, s.learnRatio);
  set(nveini, s.wini);
  Nvbatch->setEnabled(s.inLoop);
  cbAuto->setChecked(s.autoAdjust);
}

void TTalvoAI1F::drawErrorChart() {
  drawErrorChart(errorChart(PROCF->engine, runOutcome.loopsDone));
}

void TTalvoAI1F::drawErrorChart(const ErrorChart& c) {
  Chart1->clearSeries();
  for (const QString& title : c.seriesTitles) Chart1->addLineSeries(title);
  Chart1->setTitleLines({c.title});
  Chart1->setBottomAxisTitle(c.bottomTitle);
  // The teacher data count samples, not loops: on an axis of their own above the plot.
  for (int k = 1; k < static_cast<int>(c.seriesTitles.size()); ++k) Chart1->setSeriesOnTopAxis(k);
  if (c.seriesTitles.size() > 1)
    Chart1->setTopAxisTitle(QStringLiteral("教師データのサンプル番号"));
  Chart1->setWholeNumberX(true);
  if (c.leftFixed)
    Chart1->setLeftAxisFixed(0, 1);
  else
    Chart1->setLeftAxisAutomatic();
  Chart1->beginUpdate();
  for (size_t k = 0; k < c.points.size(); ++k) {
    const QColor color = k == 0 ? QColor(Qt::red) : QColor(0, 255, 0);
    for (const QPointF& p : c.points[k]) Chart1->addPoint(static_cast<int>(k), p.x(), p.y(), color);
  }
  Chart1->endUpdate();
}

void TTalvoAI1F::showLearningProgress(const LearningProgress& p) {
  if (p.frame) drawErrorChart(*p.frame);
  if (p.errors.empty() || Chart1->seriesCount() == 0) return;
  Chart1->beginUpdate();
  for (size_t n = 0; n < p.errors.size(); ++n)
    Chart1->addPoint(0, p.firstPoint + static_cast<double>(n), p.errors[n], QColor(Qt::red));
  Chart1->endUpdate();
}

namespace {

// While a run learns, the window takes no command that would read or change the case, the
// learning data or the weights under it: every control but the stop box and the chart is
// disabled, and each gets its own state back afterwards. The settings are off too: the case is
// saved with the fields the run learned with.
class LearningLock {
 public:
  explicit LearningLock(TTalvoAI1F& w) {
    std::vector<QWidget*> widgets{w.Panel1, w.Panel2, w.Panel4};
    for (QWidget* c : w.Panel3->findChildren<QWidget*>())
      if (c != w.cbstop && (qobject_cast<QAbstractButton*>(c) || qobject_cast<QLineEdit*>(c) ||
                            qobject_cast<QComboBox*>(c) || qobject_cast<QAbstractSpinBox*>(c)))
        widgets.push_back(c);
    for (QWidget* c : widgets) {
      widgets_.emplace_back(c, c->isEnabledTo(c->parentWidget()));
      c->setEnabled(false);
    }
    for (QAction* a : {w.actExport, w.actImport}) {
      actions_.emplace_back(a, a->isEnabled());
      a->setEnabled(false);
    }
  }
  ~LearningLock() {
    for (auto& [w, on] : widgets_)
      if (w) w->setEnabled(on);
    for (auto& [a, on] : actions_)
      if (a) a->setEnabled(on);
  }
  LearningLock(const LearningLock&) = delete;
  LearningLock& operator=(const LearningLock&) = delete;

 private:
  std::vector<std::pair<QPointer<QWidget>, bool>> widgets_;
  std::vector<std::pair<QPointer<QAction>, bool>> actions_;
};

}  // namespace

void TTalvoAI1F::learningCommand(const std::function<void()>& command) {
  if (!PROCF || learning_) return;
  // One learning run per case, whichever window or runner starts it; held until the case's
  // settings are stored with the weights.
  const WorkLock caseLock(*PROCF, WorkKind::Learning, truncInt64(nvproject->value()),
                          truncInt64(nvcase->value()), LockMode::Exclusive, QStringLiteral("学習"));
  if (!caseLock.held()) {
    setStatusText(1, caseLock.refusal());
    dialogs().message(caseLock.refusal(), MessageKind::Warning, MessageButtons::Ok);
    return;
  }
  if (!confirmStoredCase(true)) return;
  learning_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{learning_};
  // The labels and status texts tell of this run only.
  for (QLabel* l : {lb0, lb1sec, lbsample, lbelapsed, lBtotaltime}) l->clear();
  for (int i = 0; i < 3; ++i) setStatusText(i, QString());
  runOutcome.stopNote.clear();
  {
    const LearningLock lock(*this);
    const WaitNotice notice(PROCF->zrkdb, host(), true);
    command();
  }
  // The weights just stored belong to the network and settings they ran with: those are
  // stored with them, so no later switch of case drops them and no forecast reads the weights
  // under another set-up.
  if (!PROCF->cmdmode && !runOutcome.trainingFailed) savecase(true);
  if (!runOutcome.stopNote.isEmpty())
    dialogs().message(runOutcome.stopNote, MessageKind::Information, MessageButtons::Ok);
}

void TTalvoAI1F::training() {
  learningCommand([this] {
    RunSettings s = runSettings();
    talvo::training(*PROCF, s, host(), runOutcome);
  });
}

void TTalvoAI1F::btCalcClick() {
  learningCommand([this] {
    RunSettings s = runSettings();
    learnOneGroup(*PROCF, s, host(), runOutcome);
  });
}

void TTalvoAI1F::bt24hClick() {
  learningCommand([this] {
    RunSettings s = runSettings();
    learnAllGroups(*PROCF, s, host(), runOutcome);
  });
}

void TTalvoAI1F::btrandomClick() {
  if (!PROCF || learning_) return;
  RunSettings s = runSettings();
  const QString which = "プロジェクトID=" + num(s.project) + " ケースID=" + num(s.caseId);
  if (dialogs().message(
          QStringLiteral("ランダム設定重み係数初期値を設定します、既存設定値を上書きします。"),
          MessageKind::Confirmation, MessageButtons::YesNo) != MessageAnswer::Yes)
    return;
  BusyGuard busy;
  const bool stored = updateRandomValues(*PROCF, s);
  busy.release();
  dialogs().message(
      stored ? which + " の重み係数初期値をランダム設定しました。"
             : which + " の重み係数初期値をランダム設定失敗しました。再度設定して下さい。",
      MessageKind::Information, MessageButtons::Ok);
}

void TTalvoAI1F::cbrandom1Change() {
  const int kind = std::max(0, cbrandom1->currentIndex());
  if (PROCF) PROCF->engine.WeiRandom = kind;
  if (kind == kUniform || kind == kNormal) {
    nveini->setValue(0.5);
    nveini->setEnabled(false);
    btrandom->setEnabled(true);
  } else {
    nveini->setEnabled(true);
    btrandom->setEnabled(false);
  }
}

void TTalvoAI1F::cbInLoopClick() { Nvbatch->setEnabled(cbInLoop->isChecked()); }

void TTalvoAI1F::cbProjGrpChange() { loadRateIni(); }

void TTalvoAI1F::loadRateIni() {
  if (!PROCF) return;
  TalvoEngine& e = PROCF->engine;
  e.Grpset = std::max(0, cbProjGrp->currentIndex());
  if (e.Grpset <= 0) return;
  const std::optional<RateIni> row =
      readRateIni(*PROCF, truncInt64(nvproject->value()), truncInt64(nvcase->value()),
                  truncInt64(nVhour->value()));
  if (!row) return;
  // The group's stored values are no edit of the case.
  const bool clean = !caseEdited();
  e.LearnRatio = row->learnRatio;
  e.Wini = row->wini;
  nveata->setValue(static_cast<double>(e.LearnRatio));
  if (e.WeiRandom == 0) nveini->setValue(static_cast<double>(e.Wini));
  if (clean) shown_.fields = caseFieldTexts();
}

}  // namespace talvo
