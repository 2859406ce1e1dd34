// The main window: creation, start-up, rights, the chart's shown flags, and its side of the
// host of long commands.
#include "ui/main/talvoai1f.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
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

#include "base/command_host.h"
#include "datamodule/procf.h"
#include "import/learning_import.h"
#include "operators/login_state.h"
#include "runs/group_params.h"
#include "store/case_record.h"
#include "store/case_store.h"
#include "ui/controls/caption_button.h"
#include "ui/controls/form_keys.h"
#include "ui/controls/num_edit.h"
#include "ui/controls/talvo_chart.h"
#include "ui/main/layerf.h"
#include "ui/main/listf.h"
#include "ui/main/normalizef.h"
#include "ui/operators/loginf.h"
#include "ui/operators/operegif.h"
#include "util/format.h"
namespace talvo {

// The window's side of every long command.
class TTalvoAI1F::WindowHost : public RunHost, public ForecastHost {
 public:
  // Holds a reference to the window that owns it through host_, so it never outlives the window.
  explicit WindowHost(TTalvoAI1F& w) : w_(w) {}

  // Sends each text target to one of the three status panels or to a label of the settings or
  // graph page.
  void show(HostText where, const QString& text) override {
    switch (where) {
      case HostText::StatusPanel0:
        return w_.setStatusText(0, text);
      case HostText::StatusPanel1:
        // Kept so a later AutoSearch text can be shown after this trial text on the same panel.
        autoTrial_ = text;
        return w_.setStatusText(1, text);
      case HostText::StatusPanel2:
        return w_.setStatusText(2, text);
      case HostText::Lb0:
        return w_.lb0->setText(text);
      case HostText::Lb1sec:
        return w_.lb1sec->setText(text);
      case HostText::Lbsample:
        return w_.lbsample->setText(text);
      case HostText::Lbelapsed:
        return w_.lbelapsed->setText(text);
      case HostText::Lbforecast:
        return w_.lbforecast->setText(text);
      case HostText::Lbforecasttime:
        return w_.lbforecasttime->setText(text);
      case HostText::LBtotaltime:
        return w_.lBtotaltime->setText(text);
      case HostText::AutoSearch:
        // After the trial shown on the same panel; the tip holds it whole when it is cut.
        w_.setStatusText(1, autoTrial_ + "  " + text);
        return w_.statusPanels_[1]->setToolTip(autoTrial_ + "  " + text);
    }
  }
  // Lets pending events run during a long command, so repaints happen and the stop box can be
  // ticked.
  void handleEvents() override { QApplication::processEvents(); }
  // Repaints at once, rather than waiting for the event loop, only the progress labels and status
  // bar that are on screen.
  void repaint() override {
    for (QWidget* widget : {static_cast<QWidget*>(w_.lb0), static_cast<QWidget*>(w_.lb1sec),
                            static_cast<QWidget*>(w_.statusBar())})
      if (widget->isVisible()) widget->repaint();
  }
  void setEnabled(HostPanel panel, bool on) override {
    switch (panel) {
      case HostPanel::Calc:
        return w_.btCalc->setEnabled(on);
      case HostPanel::AllGroups:
        return w_.bt24h->setEnabled(on);
      case HostPanel::Forecast:
        return w_.Panel4->setEnabled(on);
      case HostPanel::Rate:
        return w_.nveata->setEnabled(on);
      case HostPanel::Wini:
        return w_.nveini->setEnabled(on);
      case HostPanel::ProjGrp:
        return w_.cbProjGrp->setEnabled(on);
      case HostPanel::Auto:
        return w_.cbAuto->setEnabled(on);
    }
  }
  // The running command polls the stop box; clearStop unticks it for the next run.
  bool stopRequested() override { return w_.cbstop->isChecked(); }
  void clearStop() override { w_.cbstop->setChecked(false); }
  void fieldsChanged(const RunSettings& s) override { w_.showRunFields(s); }
  void showGraphPage() override { w_.PageControl1->setCurrentWidget(w_.TabSheet1); }
  void drawChart() override { w_.drawErrorChart(); }
  void learningProgress(const LearningProgress& p) override { w_.showLearningProgress(p); }
  void drawForecast(const ForecastChart& chart) override { w_.drawForecastChart(chart); }
  void forecastEnded() override {
    // The viewer hook may be unset, so it is checked before the call.
    if (w_.refreshViewer) w_.refreshViewer();
  }

 private:
  TTalvoAI1F& w_;
  QString autoTrial_;  // status panel 1 as the adjustment's trial set it
};

TTalvoAI1F::~TTalvoAI1F() {
  // Both registrations capture this, so they are removed before the window goes away.
  BusyGuard::unwatch(this);
  if (PROCF) PROCF->onRelinked = nullptr;
}

RunHost& TTalvoAI1F::host() {
  // Created on first use and then reused; host() and forecastHost() return the same object.
  if (!host_) host_ = std::make_unique<WindowHost>(*this);
  return *host_;
}

ForecastHost& TTalvoAI1F::forecastHost() {
  // Makes sure host_ exists before it is returned as its ForecastHost side.
  host();
  return *host_;
}

TTalvoAI1F::TTalvoAI1F(QWidget* parent) : QMainWindow(parent) {
  setObjectName("TalvoAI1F");
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The builders create Panel1, Panel2, Panel3 and PageControl1, so they run before those widgets
  // are added to the layout and splitter.
  buildTopPanel();
  buildDataBar();
  layout->addWidget(Panel1);
  layout->addWidget(Panel2);
  splitter = new QSplitter(Qt::Horizontal, central);
  splitter->setObjectName("Splitter1");
  splitter->setChildrenCollapsible(false);
  buildSettingsPanel();
  buildGraphPage();
  splitter->addWidget(Panel3);
  splitter->addWidget(PageControl1);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  // The settings panel starts 321 wide and the graph gets the remaining 791 of the 1112-pixel
  // window width.
  splitter->setSizes({321, 1112 - 321});
  layout->addWidget(splitter, 1);
  setCentralWidget(central);
  buildStatusBar();
  resize(1112, 784);
  // Connected after every widget exists and before FormCreate sets the first field values.
  connectLearning();
  connectForecast();
  FormCreate();
  // The login reconnects the database: never under a command that is running on it.
  BusyGuard::watch(this, [this](bool busy) { btLogin->setEnabled(!busy); });
  // Said once the command that made the link again is over, whichever window ran it; the
  // panels keep their texts under the note.
  if (PROCF)
    PROCF->onRelinked = [this] {
      // Posting through the event queue delays the note until control is back in the event loop,
      // even if the link is made again in the middle of a command.
      QMetaObject::invokeMethod(
          this, [this] { statusBar()->showMessage(kRelinkedNote, kRelinkedNoteMs); },
          Qt::QueuedConnection);
    };
}

void TTalvoAI1F::setStatusText(int panel, const QString& text) {
  // at() throws std::out_of_range for any panel outside 0 to 2.
  QLabel* p = statusPanels_.at(static_cast<size_t>(panel));
  p->setText(text);
  // A text longer than its panel is cut: the tip holds it whole.
  p->setToolTip(text);
}

QString TTalvoAI1F::statusText(int panel) const {
  return statusPanels_.at(static_cast<size_t>(panel))->text();
}

void TTalvoAI1F::attachDialogs(TLayerF* layer, TNormalizeF* normalize, TListF* list,
                               TgrListF* groups, TloginF* login, TOperegiF* operators) {
  LayerF = layer;
  NormalizeF = normalize;
  ListF = list;
  grListF = groups;
  loginF = login;
  OperegiF = operators;
  if (NormalizeF) {
    // The lambdas read the fields when the dialog asks, not at attach time, so later edits are
    // seen.
    NormalizeF->mainInputCount = [this] { return nvnmax->value(); };
    NormalizeF->mainOutputCount = [this] { return nvZnode->value(); };
  }
}

// Database errors are caught before other std::exceptions so they report their own text.
// Exceptions of any other type are not caught here.
void TTalvoAI1F::guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const db::DbError& e) {
    // A lost server reaches here past the statements that would have logged it.
    if (e.failure() == db::Failure::ConnectionLost && PROCF) {
      // A failing log write is swallowed so the error report below still shows.
      try {
        PROCF->logSqlError(QStringLiteral("main"), e.text());
      } catch (const FileError&) {
      }
    }
    defaultErrorReport(e.text());
  } catch (const std::exception& e) {
    defaultErrorReport(QString::fromStdString(e.what()));
  }
}

void TTalvoAI1F::command(const std::function<void()>& handler) {
  // All three panels are emptied first, so only this command's texts remain.
  for (int i = 0; i < 3; ++i) setStatusText(i, QString());
  guarded(handler);
}

// ---------------------------------------------------------------- creation and start-up

void TTalvoAI1F::FormCreate() {
  const QString version = PROCF ? PROCF->ZGetVersionInfo("FileVersion") : QString();
  setWindowTitle(QApplication::applicationDisplayName() + "  Ver. " + version);
  if (PROCF) {
    PROCF->engine.SampleCount = 0;
    PROCF->engine.LoadedKey.fill(0);
  }
  nveata->setValue(0.001);
  nveini->setValue(0.5);
  nvproject->setValue(0);
  nvcase->setValue(0);
  forecastdays->setCurrentIndex(0);
  // Project data is read only with an open database; a failure is reported and start-up goes on.
  if (PROCF && PROCF->zrkdb.isOpen()) guarded([this] { readproj(); });
  visibleFlags.fill(true);
  LoginState& login = loginState();
  login.loginid = 0;
  login.loginname.clear();
  // Level 3 is set while loginid is 0, and btenabledisable disables by loginid before it looks at
  // the level.
  login.loginlevel = 3;
  btenabledisable();
  if (PROCF && PROCF->cmdmode) {
    // Command-line mode keeps the window minimized with its top panel disabled.
    setWindowState(Qt::WindowMinimized);
    Panel1->setEnabled(false);
  }
}

void TTalvoAI1F::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Show events come again after the window has been hidden, so the flag keeps FormShow to the
  // first one.
  if (!shownOnce_) {
    shownOnce_ = true;
    FormShow();
  }
}

void TTalvoAI1F::closeEvent(QCloseEvent* event) {
  // The run's weights and the case saved after it would be lost half way.
  if (learning_) {
    event->ignore();
    dialogs().message(QStringLiteral("学習中です。stopで学習を停止してから閉じてください。"),
                      MessageKind::Information, MessageButtons::Ok);
    return;
  }
  // A failing save keeps the window open: its edits are not lost.
  bool close = false;
  // If offerSave throws, guarded reports the error and close stays false, so the window stays
  // open.
  guarded([this, &close] { close = offerSave(true); });
  if (!close) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void TTalvoAI1F::FormShow() {
  // Queued, so the start-up work runs once the window is on screen.
  QTimer::singleShot(0, this, [this] { message_400(); });
}

void TTalvoAI1F::message_400() {
  const bool commandLine = PROCF && PROCF->cmdmode;
  // Without a database the window says what is missing and where to set it up; the
  // command-line run names it in its own error line.
  if (!commandLine && PROCF && !PROCF->zrkdb.isOpen()) {
    defaultErrorReport(PROCF->noDatabaseText());
    return;
  }
  try {
    // The upgrade runs in both modes; window mode ends here whether it succeeds or fails.
    if (schemaUpgrade) schemaUpgrade();
  } catch (const db::DbError& e) {
    defaultErrorReport(e.text());
    if (commandLine) QApplication::exit(1);
    return;
  } catch (const std::exception& e) {
    // The rest of the start-up does not take place. An unattended run must not hang waiting
    // for a person, so the command-line mode ends with a failure status.
    defaultErrorReport(QString::fromStdString(e.what()));
    if (commandLine) QApplication::exit(1);
    return;
  }
  if (!commandLine) return;
  QString error;
  try {
    // An empty result from the runner, or no runner at all, counts as success.
    if (commandLineRun) error = commandLineRun();
  } catch (const db::DbError& e) {
    error = e.text();
  } catch (const std::exception& e) {
    error = QString::fromStdString(e.what());
  }
  // Cron and scripts read the status and standard error; the log has the line too.
  if (!error.isEmpty()) {
    std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    QApplication::exit(1);
    return;
  }
  // quit ends the event loop with status 0.
  QApplication::quit();
}

void defaultErrorReport(const QString& text) {
  // Every error goes to standard error; the message box follows only in window mode.
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  if (PROCF && PROCF->cmdmode) return;
  dialogs().message(text, MessageKind::Error, MessageButtons::Ok);
}

// ---------------------------------------------------------------- chart

void TTalvoAI1F::cbbluecolorClick() {
  Chart1->setBackgroundColor(cbbluecolor->isChecked() ? skyBlue() : QColor(Qt::white));
}

void TTalvoAI1F::cbvisibleClick() {
  const bool on = cbvisible->isChecked();
  for (int i = 0; i < Chart1->seriesCount(); ++i) {
    Chart1->setSeriesVisible(i, on);
    // Only the first kVisibleFlags (41) series have a flag; any further series is shown or hidden
    // without one.
    if (i < kVisibleFlags) visibleFlags[static_cast<size_t>(i)] = on;
  }
}

void TTalvoAI1F::recordlinevisible() {
  // With 50 series only 0 to 40 are recorded, and setlinevisible below restores the same range.
  for (int i = 0; i < std::min(Chart1->seriesCount(), kVisibleFlags); ++i)
    visibleFlags[static_cast<size_t>(i)] = Chart1->seriesVisible(i);
}

void TTalvoAI1F::setlinevisible() {
  for (int i = 0; i < std::min(Chart1->seriesCount(), kVisibleFlags); ++i)
    Chart1->setSeriesVisible(i, visibleFlags[static_cast<size_t>(i)]);
}

// ---------------------------------------------------------------- rights, login, dialogs

void TTalvoAI1F::btenabledisable() {
  const LoginState& login = loginState();
  lbupdoperator->setText("LOGIN:" + login.loginname);
  if (login.loginid == 0) {
    btLogin->setText(QStringLiteral("ログイン"));
    for (QWidget* w :
         {static_cast<QWidget*>(btOpe), static_cast<QWidget*>(btdel), static_cast<QWidget*>(btsave),
          static_cast<QWidget*>(btcase), Panel2, Panel3, Panel4})
      w->setEnabled(false);
    return;
  }
  btLogin->setText(QStringLiteral("ログアウト"));
  btcase->setEnabled(true);
  const long double level = login.loginlevel;
  if (level != 1 && level != 2 && level != 3) return;
  btOpe->setEnabled(level == 1);
  btdel->setEnabled(level <= 2);
  btsave->setEnabled(level <= 2);
  Panel2->setEnabled(level <= 2);
  Panel3->setEnabled(level <= 2);
  Panel4->setEnabled(true);
}

void TTalvoAI1F::btLoginClick() {
  // A reconnect under a running command would pull the database out from under it.
  if (BusyGuard::anyHeld()) return;
  LoginState& login = loginState();
  // Asked before the reconnect and while saving is still allowed.
  if (login.loginid > 0 && !offerSave(true)) return;
  if (PROCF) {
    PROCF->zrkdb.close();
    // The connection is closed, followed by a short pause, and then opened again. A failed
    // reconnect is logged and shown, but the login or logout still goes on.
    QThread::msleep(100);
    if (!PROCF->zrkconnect()) {
      PROCF->connectlog = timeStamp() + " DataBase is not connected at login.";
      PROCF->Errlog(PROCF->connectlog);
      lb1sec->setText(QStringLiteral("DB接続断"));
      QApplication::processEvents();
    }
  }
  if (login.loginid > 0) {
    // Nothing of the operator's session stays: the name in the caption, the chart, the figures.
    login.loginid = 0;
    login.loginname.clear();
    clearShownResults();
  } else if (loginF) {
    loginF->nvOpid->setValue(0);
    loginF->edoppass->clear();
    // A cancelled dialog leaves no operator logged in.
    if (loginF->exec() != QDialog::Accepted) login.loginid = 0;
  }
  btenabledisable();
}

void TTalvoAI1F::btOpeClick() {
  if (OperegiF) OperegiF->exec();
}

void TTalvoAI1F::btifClick() {
  // The interface needs a project and accepts only case 1; either refusal returns before any
  // unsaved edits are offered for saving.
  if (truncInt64(nvproject->value()) == 0) {
    dialogs().message(QStringLiteral("プロジェクトIDを設定してください。"),
                      MessageKind::Confirmation, MessageButtons::Ok);
    return;
  }
  if (truncInt64(nvcase->value()) != 1) {
    dialogs().message(QStringLiteral("ケース番号は１を選択してください。"),
                      MessageKind::Confirmation, MessageButtons::Ok);
    return;
  }
  if (!openInterface || !offerSave()) return;
  openInterface();
  // The interface window may have changed the project's data, so the project and date fields are
  // read again and the engine's loaded key is cleared.
  readproj();
  setdataiddate();
  if (PROCF) PROCF->engine.LoadedKey.fill(0);
}

void TTalvoAI1F::plbthiddenDblClick() {
  if (!LayerF) return;
  LayerF->readvalue();
  LayerF->exec();
  if (!PROCF) return;
  // Engine layers 1 to 3 map to the window's fields 0 to 2; index 0 of Nodes and Act is not shown.
  // The fields are refreshed whether or not the dialog was accepted.
  for (size_t i = 1; i <= 3; ++i) {
    nvL[i - 1]->setValue(PROCF->engine.Nodes[i]);
    cbactfunc[i - 1]->setCurrentIndex(PROCF->engine.Act[i]);
  }
}

void TTalvoAI1F::plbtinputDblClick() {
  if (!NormalizeF || !PROCF) return;
  TalvoEngine& e = PROCF->engine;
  NormalizeF->cmbtype->setCurrentIndex(0);
  NormalizeF->nvrange->setValue(1);
  NormalizeF->readvalue();
  if (NormalizeF->exec() == QDialog::Accepted && e.InputNo > 0) {
    // Columns are 1-based and capped at the dialog's limit. With InputNo 8 and columns 3 and 5
    // excluded, n is 6; if the node field shows 8, the user is asked whether to change it to 6.
    const int columns = std::min(truncInt(static_cast<double>(e.InputNo)), limits::kInputs);
    int n = 0;
    for (int k = 1; k <= columns; ++k)
      if (e.XExclude[static_cast<size_t>(k)] != 1) ++n;
    if (n == 0) {
      dialogs().message(QStringLiteral("入力ノード数が0です、修正してください。"),
                        MessageKind::Confirmation, MessageButtons::Ok);
    } else if (n != truncInt(nvnmax->value())) {
      if (dialogs().message("入力ノード数を" + QString::number(n) + "に変更しますか？",
                            MessageKind::Confirmation, MessageButtons::YesNo) == MessageAnswer::Yes)
        nvnmax->setValue(n);
    }
  }
  // The first five columns' coefficients are copied back even when the dialog was cancelled.
  for (size_t k = 1; k <= 5; ++k) {
    nvxn[k - 1]->setValue(static_cast<double>(e.XA[k]));
    nvxb[k - 1]->setValue(static_cast<double>(e.XB[k]));
  }
}

void TTalvoAI1F::plbtoutputDblClick() {
  if (!NormalizeF || !PROCF) return;
  TalvoEngine& e = PROCF->engine;
  NormalizeF->cmbtype->setCurrentIndex(1);
  NormalizeF->nvrange->setValue(1);
  NormalizeF->readvalue();
  if (NormalizeF->exec() == QDialog::Accepted && e.OutputNo > 0) {
    // Same count as for inputs, over the output columns and ZExclude, capped at kDataOutputs.
    const int columns = std::min(truncInt(static_cast<double>(e.OutputNo)), limits::kDataOutputs);
    int n = 0;
    for (int k = 1; k <= columns; ++k)
      if (e.ZExclude[static_cast<size_t>(k)] != 1) ++n;
    if (n == 0) {
      dialogs().message(QStringLiteral("出力ノード数が0です、修正してください。"),
                        MessageKind::Confirmation, MessageButtons::Ok);
    } else if (n != truncInt(nvZnode->value())) {
      if (dialogs().message("出力ノード数を" + QString::number(n) + "に変更しますか？",
                            MessageKind::Confirmation, MessageButtons::YesNo) == MessageAnswer::Yes)
        nvZnode->setValue(n);
    }
  }
  for (size_t k = 1; k <= 5; ++k) {
    nvzn[k - 1]->setValue(static_cast<double>(e.ZA[k]));
    nvzb[k - 1]->setValue(static_cast<double>(e.ZB[k]));
  }
}

void TTalvoAI1F::nVhourDblClick() {
  const qint64 P = truncInt64(nvproject->value());
  const qint64 C = truncInt64(nvcase->value());
  QString refusal;
  if (P == 0) refusal = QStringLiteral("プロジェクトを登録選択してください。");
  // Checked after the project test, so with both at 0 only the case message is shown.
  if (C == 0) refusal = QStringLiteral("ケースを登録選択してください。");
  if (!refusal.isEmpty()) {
    dialogs().message(refusal, MessageKind::Error, MessageButtons::Ok);
    return;
  }
  if (!grListF) return;
  grListF->project = P;
  grListF->caseId = C;
  if (grListF->exec() != QDialog::Accepted) return;
  // Only an accepted choice changes the group field and loads its rate and initial weight through
  // the hook.
  nVhour->setValue(grListF->groupid());
  if (setrateini) setrateini();
}

// ---------------------------------------------------------------- keys

void TTalvoAI1F::keyPressEvent(QKeyEvent* event) {
  // Enter moves focus to the next field and Shift+Enter to the previous one, and the key goes no
  // further.
  if (isEnterKey(event->key())) {
    if (QWidget* from = focusWidget())
      moveFocusFrom(from, !(event->modifiers() & Qt::ShiftModifier));
    return;
  }
  QMainWindow::keyPressEvent(event);
}

}  // namespace talvo
