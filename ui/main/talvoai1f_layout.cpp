// The main window's controls and their layout.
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

#include "datamodule/procf.h"
#include "import/learning_import.h"
#include "operators/login_state.h"
#include "runs/group_params.h"
#include "runs/setting_limits.h"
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

namespace {

// The earliest date the two forecast date pickers accept; addChartOptions sets it as the minimum
// on both Dtstart and Dt1, so no date before it can be picked or typed there.
const QDate kDayZero(1899, 12, 30);

// A plain QWidget does not paint its own background, so setAutoFillBackground(true) is needed;
// without it the palette's Window colour would be set but never drawn.
void paint(QWidget* w, const QColor& color) {
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, color);
  w->setPalette(pal);
}

// Builds a NumEdit owned by the parent, with its object name, display format, tooltip, fixed pixel
// width and starting value. Callers that need a computed object name pass an empty name and rename
// the field afterwards, as addCoefficientRows and addHiddenLayerRows do.
NumEdit* numberField(QWidget* parent, const char* name, const char* format, const QString& hint,
                     int width, double value) {
  auto* f = new NumEdit(parent);
  f->setObjectName(name);
  f->setDisplayFormat(format);
  f->setToolTip(hint);
  f->setFixedWidth(width);
  f->setValue(value);
  return f;
}

// The first item is selected from the start. A width of zero or less leaves the width to the
// layout, and the callers that pass 0 rely on this so the box can grow with the stretch factor its
// row gives it.
QComboBox* choiceBox(QWidget* parent, const char* name, const QStringList& items,
                     const QString& hint, int width) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItems(items);
  c->setCurrentIndex(0);
  c->setToolTip(hint);
  if (width > 0) c->setFixedWidth(width);
  return c;
}

// Auto-default is turned off so that Enter on a button is handled only by EnterPressesButton,
// which setKeyboardOrder installs, and not by a default-button mechanism. The hint is optional and
// defaults to an empty tooltip.
QPushButton* button(QWidget* parent, const char* name, const QString& caption,
                    const QString& hint = QString()) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setToolTip(hint);
  b->setAutoDefault(false);
  return b;
}

QLabel* label(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  return l;
}

// The settings panel's labels are flat caption buttons on the panel's ground.
CaptionButton* captionLabel(QWidget* parent, const QString& text, int width = 106) {
  // The second caption line is left empty and only the first is aligned. NoFocus keeps Tab from
  // stopping on plain captions; the three captions that must be reachable set TabFocus again
  // afterwards. The fixed height of 22 keeps every settings row the same height.
  auto* c = new CaptionButton(text, QString(), parent);
  c->setLineAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
  c->setColor(QColor(236, 236, 236));
  c->setFocusPolicy(Qt::NoFocus);
  c->setFixedSize(width, 22);
  return c;
}

// Each call appends a new row to the column at once, so rows show in the order they are asked for.
// The spacing of 3 and zero margins are what the fixed widths and spacings elsewhere in the
// settings panel are measured against.
QHBoxLayout* row(QVBoxLayout* column) {
  auto* r = new QHBoxLayout;
  r->setSpacing(3);
  r->setContentsMargins(0, 0, 0, 0);
  column->addLayout(r);
  return r;
}

// The field refuses at entry what a run would refuse later.
void limit(NumEdit* field, const SettingRange& range) {
  // The range's ends are passed with its endsExcluded flag, so an open range also refuses its two
  // end values.
  field->setRange(range.lowest, range.highest, range.endsExcluded);
}

// Enter on a focused button presses it, as Space does; elsewhere the window's Enter moves the
// focus on.
class EnterPressesButton : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Other event types always pass on untouched. Any Enter press that isEnterKey accepts on a
  // button is consumed, even on a disabled button, so it never reaches the window's own Enter
  // handling; only an enabled button is clicked. Auto-repeated presses are not consumed and go on
  // as ordinary key events, so holding Enter does not click again and again.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    auto* b = qobject_cast<QAbstractButton*>(watched);
    if (!b || !isEnterKey(key->key()) || key->isAutoRepeat()) return false;
    if (b->isEnabled()) b->click();
    return true;
  }
};

// One normalization block: its caption, then two rows of (a, b) pairs.
void addCoefficientRows(QWidget* panel, QVBoxLayout* v, const char* letter, const QString& caption,
                        const QString& hintA, const QString& hintB, std::array<NumEdit*, 5>& a,
                        std::array<NumEdit*, 5>& b) {
  // The caption is 313 wide: the panel's fixed width of 321 less its 4-pixel margins on each side,
  // so the caption spans the whole panel.
  QHBoxLayout* head = row(v);
  head->addWidget(captionLabel(panel, caption, 313));
  // All five pairs are created before any is placed. Their names follow the letter and the 1-based
  // column: for letter "x" and k = 0 they are "nvx1n" and "nvx1b".
  for (int k = 0; k < 5; ++k) {
    a[k] = numberField(panel, "", "#,##0.#####", hintA, 76, 0);
    b[k] = numberField(panel, "", "#,##0.#####", hintB, 76, 0);
    a[k]->setObjectName(QString("nv%1%2n").arg(letter).arg(k + 1));
    b[k]->setObjectName(QString("nv%1%2b").arg(letter).arg(k + 1));
  }
  // Pair 0 places columns k = 0 and 1, and pair 1 places k = 2 and 3, so the fifth pair (k = 4) is
  // never added to a layout. As children of the panel they would still be shown at its top-left
  // corner, which is why they are hidden below.
  for (int pair = 0; pair < 2; ++pair) {
    QHBoxLayout* line = row(v);
    for (int k = 2 * pair; k < 2 * pair + 2; ++k) {
      line->addWidget(a[k]);
      line->addWidget(b[k]);
    }
    line->addStretch();
  }
  // The fifth column takes part in reading and saving but is not shown.
  a[4]->setVisible(false);
  b[4]->setVisible(false);
}

// The item order fixes the index each activation has in its combo box. The hidden layers offer the
// first two of the output layer's four choices, in the same order.
const QStringList kHiddenActivations = {"Sigmoid", "ReLU"};
const QStringList kOutputActivations = {"Sigmoid", "ReLU", "linear", "Softmax"};

// This reads members of every panel, so it may run only after all of them are built;
// buildGraphPage calls it as its last step. Each consecutive pair of widgets in the list is
// chained with setTabOrder.
void setKeyboardOrder(TTalvoAI1F& w) {
  // As the panels read: the top panel left to right, the data bar, the settings panel top to
  // bottom, then the forecast bar. Disabled and hidden controls are passed over by Tab.
  QList<QWidget*> order = {
      w.btLogin,  w.btOpe,     w.btcase,    w.nvproject,   w.EdProject,   w.nvcase,    w.Edcase,
      w.btdel,    w.btsave,    w.btif,      w.BtCSVFolder, w.EdCSVfolder, w.btCSVread, w.btDb,
      w.btiolist, w.btExport,  w.btImport,  w.btCalc,      w.bt24h,       w.cbstop,    w.nVhour,
      w.NvGstep,  w.NvDataid1, w.NvDataid2, w.plbtinput,   w.nvnmax};
  // For each coefficient column the a field comes before the b field, including the hidden fifth
  // column, which Tab skips.
  for (size_t k = 0; k < w.nvxn.size(); ++k) order << w.nvxn[k] << w.nvxb[k];
  order << w.plbthidden << w.nvHlayer;
  // All three hidden-layer rows are listed whatever the layer count is; each node field is
  // followed by its activation box.
  for (size_t i = 0; i < w.nvL.size(); ++i) order << w.nvL[i] << w.cbactfunc[i];
  order << w.plbtoutput << w.nvZnode << w.cbactfunco;
  for (size_t k = 0; k < w.nvzn.size(); ++k) order << w.nvzn[k] << w.nvzb[k];
  order << w.nveata << w.cbAuto << w.nveini << w.cbProjGrp << w.cbrandom1 << w.btrandom
        << w.cbiniaddfunc << w.cberrorcalc << w.cbInLoop << w.Nvbatch << w.nvclp << w.nvHoldOut
        << w.nvMembers;
  order << w.btforecast << w.nvdataidpre << w.Dt1 << w.btdown << w.bup << w.forecastdays
        << w.btNNRcsv << w.cbIntervalCsv << w.Dtstart << w.cbbluecolor << w.cbvisible
        << w.cbInputDisp;
  // Chaining consecutive pairs builds the whole order: a list of three widgets gives two calls,
  // first to second and second to third.
  for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

  // One filter, owned by the window, is shared by every button. Check boxes are left out, so Enter
  // never toggles them and falls through to the window's own handling instead.
  auto* enter = new EnterPressesButton(&w);
  for (QWidget* c : order)
    if (qobject_cast<QAbstractButton*>(c) && !qobject_cast<QCheckBox*>(c))
      c->installEventFilter(enter);
}

}  // namespace

// The top bar is 60 high and its margins take 4 above and 4 below, leaving 52 for the 50-high
// buttons. The login and operator buttons go through guarded, while the case, delete and save
// buttons go through command.
void TTalvoAI1F::buildTopPanel() {
  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedHeight(60);
  paint(Panel1, skyBlue());
  auto* h = new QHBoxLayout(Panel1);
  h->setContentsMargins(6, 4, 6, 4);
  h->setSpacing(4);

  // btLogin, btcase and btsave are gradient CaptionButtons, and btOpe and btdel are plain push
  // buttons; all of them are 50 pixels high.
  btLogin = new CaptionButton(QStringLiteral("ログイン"), QString(), Panel1);
  btLogin->setObjectName("btLogin");
  btLogin->setGradient(QColor(255, 255, 255), QColor(200, 220, 245));
  btLogin->setFixedSize(84, 50);
  // Reached by Tab; a click still leaves the focus where it is (see CaptionButton).
  btLogin->setFocusPolicy(Qt::TabFocus);
  connect(btLogin, &CaptionButton::clicked, this, [this] { guarded([this] { btLoginClick(); }); });
  h->addWidget(btLogin);

  btOpe = button(Panel1, "btOpe", "---", QStringLiteral("オペレータ登録"));
  btOpe->setFixedSize(40, 50);
  connect(btOpe, &QPushButton::clicked, this, [this] { guarded([this] { btOpeClick(); }); });
  h->addWidget(btOpe);

  btcase = new CaptionButton(QStringLiteral("プロジェクト"), QStringLiteral("ケース"), Panel1);
  btcase->setObjectName("btcase");
  btcase->setToolTip(QStringLiteral("プロジェクトケースース一覧選択"));
  btcase->setGradient(QColor(255, 255, 255), QColor(200, 220, 245));
  btcase->setFixedSize(92, 50);
  btcase->setFocusPolicy(Qt::TabFocus);
  connect(btcase, &CaptionButton::clicked, this, [this] { command([this] { btcaseClick(); }); });
  h->addWidget(btcase);

  // The case fields are parented to Panel1, so they must be added after Panel1 exists. Here they
  // sit between the case button and the update labels.
  addCaseFields(h);

  auto* labels = new QVBoxLayout;
  labels->setSpacing(2);
  lbupddate = label(Panel1, "lbupddate", QString());
  lbupdoperator = label(Panel1, "lbupdoperator", QString());
  // Both update labels start empty and keep at least 220 pixels, so the text set into them later
  // has room.
  for (QLabel* l : {lbupddate, lbupdoperator}) {
    l->setMinimumWidth(220);
    labels->addWidget(l);
  }
  h->addSpacing(6);
  h->addLayout(labels);
  // The stretch takes all spare width, which pushes the delete and save buttons to the right edge.
  h->addStretch(1);

  btdel =
      button(Panel1, "btdel", QStringLiteral("削除"), QStringLiteral("指定プロジェクトデータ削除"));
  btdel->setFixedSize(64, 50);
  connect(btdel, &QPushButton::clicked, this, [this] { command([this] { btdelClick(); }); });
  h->addWidget(btdel);
  btsave = new CaptionButton(QStringLiteral("保存"), QString(), Panel1);
  btsave->setObjectName("btsave");
  btsave->setToolTip(QStringLiteral("現在設定内容をプロジェクトに保存"));
  btsave->setGradient(QColor(255, 255, 255), QColor(200, 220, 245));
  btsave->setFixedSize(72, 50);
  btsave->setFocusPolicy(Qt::TabFocus);
  connect(btsave, &CaptionButton::clicked, this, [this] { command([this] { btsaveClick(); }); });
  h->addWidget(btsave);
}

// The project and case numbers with their names, two rows beside the buttons.
void TTalvoAI1F::addCaseFields(QHBoxLayout* h) {
  // A 2×2 grid: the numbers are in column 0 and the names in column 1, with the project on row 0
  // and the case on row 1.
  auto* names = new QGridLayout;
  names->setHorizontalSpacing(4);
  names->setVerticalSpacing(2);
  nvproject =
      numberField(Panel1, "nvproject", "#,##0",
                  QStringLiteral("プロジェクト番号： 0 設定で保存すると新規番号保存"), 90, 0);
  nvproject->setMaxLength(9);
  EdProject = new QLineEdit(QStringLiteral("TalvoAIプロジェクト"), Panel1);
  EdProject->setObjectName("EdProject");
  EdProject->setToolTip(QStringLiteral("プロジェクト名称"));
  EdProject->setMaxLength(90);
  EdProject->setPlaceholderText(QStringLiteral("プロジェクト名"));
  EdProject->setFixedWidth(320);
  nvcase = numberField(Panel1, "nvcase", "#,##0",
                       QStringLiteral("ケース番号: 0 設定で保存すろと新規番号保存"), 90, 0);
  nvcase->setMaxLength(9);
  Edcase = new QLineEdit(QStringLiteral("TalvoAIケース"), Panel1);
  Edcase->setObjectName("Edcase");
  Edcase->setToolTip(QStringLiteral("ケース名称"));
  Edcase->setMaxLength(90);
  Edcase->setPlaceholderText(QStringLiteral("ケース名"));
  Edcase->setFixedWidth(320);
  names->addWidget(nvproject, 0, 0);
  names->addWidget(EdProject, 0, 1);
  names->addWidget(nvcase, 1, 0);
  names->addWidget(Edcase, 1, 1);
  h->addLayout(names);
  // The project and case numbers are acted on when the field is left, through its exited signal,
  // and each call is wrapped in guarded.
  connect(nvproject, &NumEdit::exited, this, [this] { guarded([this] { nvprojectExit(); }); });
  connect(nvcase, &NumEdit::exited, this, [this] { guarded([this] { nvcaseExit(); }); });
}

// The data bar is 39 high; the file-name edit gets stretch 1 and takes all spare width between the
// buttons.
void TTalvoAI1F::buildDataBar() {
  Panel2 = new QWidget(this);
  Panel2->setObjectName("Panel2");
  Panel2->setFixedHeight(39);
  paint(Panel2, moneyGreen());
  auto* h = new QHBoxLayout(Panel2);
  h->setContentsMargins(6, 4, 6, 4);
  h->setSpacing(4);
  btif = button(Panel2, "btif", "I/F", QStringLiteral("インターフェース機能画面"));
  btif->setFixedWidth(48);
  connect(btif, &QPushButton::clicked, this, [this] { command([this] { btifClick(); }); });
  h->addWidget(btif);
  h->addSpacing(8);
  h->addWidget(label(Panel2, "lbdata", QStringLiteral("データ")));
  BtCSVFolder = button(Panel2, "BtCSVFolder", QStringLiteral("CSVファイル"),
                       QStringLiteral("入力データCSVファイル選択"));
  h->addWidget(BtCSVFolder);
  EdCSVfolder = new QLineEdit(Panel2);
  EdCSVfolder->setObjectName("EdCSVfolder");
  EdCSVfolder->setToolTip(QStringLiteral("入力データCSVファイル名"));
  h->addWidget(EdCSVfolder, 1);
  btCSVread = button(Panel2, "btCSVread", QStringLiteral("CSV読込"),
                     QStringLiteral("入力データCSVファイル読込"));
  btDb = button(Panel2, "btDb", QStringLiteral("データ表示"),
                QStringLiteral("入力データの指定グループグラフ表示"));
  btiolist = button(Panel2, "btiolist", QStringLiteral("CSVデータ"),
                    QStringLiteral("入力データの内部一覧表示"));
  for (QPushButton* b : {btCSVread, btDb, btiolist}) h->addWidget(b);
  // The settings panel's menu commands, where the other file commands are.
  h->addSpacing(8);
  btExport = button(Panel2, "btExport", QStringLiteral("設定-係数エクスポート"),
                    QStringLiteral("ケースの設定と係数をファイルに書き出す"));
  btImport = button(Panel2, "btImport", QStringLiteral("設定-係数インポート"),
                    QStringLiteral("ファイルの設定と係数を表示中のケースに取り込む"));
  h->addWidget(btExport);
  h->addWidget(btImport);
  // Choosing a file only fills in the name. With no PROCF nothing happens, and an empty optional
  // from chooseLearningCsv leaves the current text as it is.
  connect(BtCSVFolder, &QPushButton::clicked, this, [this] {
    if (!PROCF) return;
    if (const std::optional<QString> path = chooseLearningCsv(*PROCF)) EdCSVfolder->setText(*path);
  });
  connect(btCSVread, &QPushButton::clicked, this, [this] {
    command([this] {
      if (!PROCF) return;
      // Surrounding whitespace is trimmed first, so a name made only of spaces counts as no file
      // and gets the warning instead of an import attempt.
      if (EdCSVfolder->text().trimmed().isEmpty()) {
        dialogs().message(QStringLiteral("CSVファイルが選ばれていません。「CSVファイル」で読み込む"
                                         "ファイルを選んでください。"),
                          MessageKind::Warning, MessageButtons::Ok);
        return;
      }
      // The import reads the case again afterwards.
      if (!offerSave()) return;
      // The project number is taken from the field and truncated to a 64-bit integer before it is
      // passed to the import.
      const ImportOutcome outcome =
          importLearningCsv(*PROCF, EdCSVfolder->text(), truncInt64(nvproject->value()), host());
      using Status = ImportOutcome::Status;
      // The case is reread and the data-ID dates are set again for these four outcomes; any other
      // status leaves the window as it was.
      if (outcome.status == Status::Imported || outcome.status == Status::HeaderRejected ||
          outcome.status == Status::ReadFailed || outcome.status == Status::NothingImported) {
        readproj();
        setdataiddate();
      }
    });
  });
}

// The settings panel has a fixed width of 321. Each add* call appends its rows to the column, so
// the call order is the panel's order from top to bottom. buildSettingsMenu uses btExport and
// btImport, so buildDataBar must already have run.
void TTalvoAI1F::buildSettingsPanel() {
  Panel3 = new QWidget(this);
  Panel3->setObjectName("Panel3");
  Panel3->setFixedWidth(321);
  auto* v = new QVBoxLayout(Panel3);
  v->setContentsMargins(4, 4, 4, 4);
  v->setSpacing(2);

  buildSettingsMenu();
  addLearningButtons(v);
  addGroupAndRangeRows(v);
  addInputRows(v);
  addHiddenLayerRows(v);
  addOutputRows(v);
  addLearningRateRows(v);
  addRunLengthRows(v);
  addProgressLabels(v);
  v->addStretch(1);

  connect(nvxn[0], &NumEdit::exited, this, &TTalvoAI1F::nvx1nExit);
  // These connections must come after addInputRows and addOutputRows, which fill the four
  // coefficient arrays. Leaving any a or b field, including the hidden fifth ones, calls the X or
  // Z handler.
  for (int k = 0; k < 5; ++k) {
    connect(nvxn[k], &NumEdit::exited, this, &TTalvoAI1F::nvx1nExit);
    connect(nvxb[k], &NumEdit::exited, this, &TTalvoAI1F::nvx1nExit);
    connect(nvzn[k], &NumEdit::exited, this, &TTalvoAI1F::nvz1nExit);
    connect(nvzb[k], &NumEdit::exited, this, &TTalvoAI1F::nvz1nExit);
  }
  // findChildren also returns the hidden fifth coefficient fields and any NumEdit created before
  // this point, so every number field on the panel gets the same Enter handling.
  for (NumEdit* f : Panel3->findChildren<NumEdit*>()) enterMovesFocus(f);
}

// The two commands can be reached in two ways: from the panel's right-click menu and from the
// data-bar buttons. The buttons trigger the actions, so N1Click and N2Click are always run through
// one path inside command.
void TTalvoAI1F::buildSettingsMenu() {
  settingsMenu = new QMenu(Panel3);
  actExport = settingsMenu->addAction(QStringLiteral("設定-係数エクスポート"));
  actImport = settingsMenu->addAction(QStringLiteral("設定-係数インポート"));
  connect(actExport, &QAction::triggered, this, [this] { command([this] { N1Click(); }); });
  connect(actImport, &QAction::triggered, this, [this] { command([this] { N2Click(); }); });
  connect(btExport, &QPushButton::clicked, actExport, &QAction::trigger);
  connect(btImport, &QPushButton::clicked, actImport, &QAction::trigger);
  Panel3->setContextMenuPolicy(Qt::CustomContextMenu);
  // The signal gives a position in panel coordinates, and popup needs screen coordinates, hence
  // mapToGlobal.
  connect(Panel3, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { settingsMenu->popup(Panel3->mapToGlobal(at)); });
}

// The two learning buttons share the spare width equally through stretch 1 each, while the stop
// box keeps its natural size. No signal is connected to them here.
void TTalvoAI1F::addLearningButtons(QVBoxLayout* v) {
  QHBoxLayout* r = row(v);
  btCalc = button(Panel3, "btCalc", QStringLiteral("1グループ学習"));
  bt24h = button(Panel3, "bt24h", QStringLiteral("全グループ 学習"));
  cbstop = new QCheckBox("stop", Panel3);
  cbstop->setObjectName("cbstop");
  btCalc->setFixedHeight(30);
  bt24h->setFixedHeight(30);
  r->addWidget(btCalc, 1);
  r->addWidget(bt24h, 1);
  r->addWidget(cbstop);
}

void TTalvoAI1F::addGroupAndRangeRows(QVBoxLayout* v) {
  QHBoxLayout* r = row(v);
  r->addWidget(captionLabel(Panel3, QStringLiteral("グループID")));
  // The group ID starts at 14. Double-clicking the field, not leaving it, is what calls
  // nVhourDblClick.
  nVhour = numberField(Panel3, "nVhour", "#,##0", QStringLiteral("グループID、ダブルクリック一覧"),
                       46, 14);
  connect(nVhour, &NumEdit::doubleClicked, this, [this] { guarded([this] { nVhourDblClick(); }); });
  r->addWidget(nVhour);
  r->addWidget(captionLabel(Panel3, QStringLiteral("GroupIDステップ"), 110));
  NvGstep =
      numberField(Panel3, "NvGstep", "#,##0", QStringLiteral("グループIDのステップ巾"), 40, 1);
  limit(NvGstep, settingLimits::kGroupStep);
  r->addWidget(NvGstep);
  r->addStretch();

  r = row(v);
  r->addWidget(captionLabel(Panel3, QStringLiteral("学習DataID範囲")));
  // The learning range starts as data IDs 1 to 365; neither end is limited here, unlike the step
  // field above.
  NvDataid1 = numberField(Panel3, "NvDataid1", "#,##0", QStringLiteral("学習開始のDataid"), 80, 1);
  NvDataid2 =
      numberField(Panel3, "NvDataid2", "#,##0", QStringLiteral("学習終了のDataid"), 80, 365);
  r->addWidget(NvDataid1);
  r->addWidget(NvDataid2);
  r->addStretch();
  r = row(v);
  // 109 is the caption width of 106 plus the row spacing of 3, so the two labels line up under
  // NvDataid1 and NvDataid2. They show asterisks until they are filled in.
  r->addSpacing(109);
  lbDataid1 = label(Panel3, "lbDataid1", "******");
  lbdataid2 = label(Panel3, "lbdataid2", "******");
  lbDataid1->setFixedWidth(80);
  lbdataid2->setFixedWidth(80);
  lbDataid1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lbdataid2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  r->addWidget(lbDataid1);
  r->addWidget(lbdataid2);
  r->addStretch();
}

void TTalvoAI1F::addInputRows(QVBoxLayout* v) {
  QHBoxLayout* r = row(v);
  // The caption is turned into a control: it is coloured sky blue, can be reached by Tab, and a
  // click on it calls plbtinputDblClick.
  plbtinput = captionLabel(Panel3, QStringLiteral("入力ノード数"));
  plbtinput->setObjectName("plbtinput");
  plbtinput->setToolTip(QStringLiteral("入力ノード設定画面"));
  plbtinput->setColor(skyBlue());
  plbtinput->setFocusPolicy(Qt::TabFocus);
  connect(plbtinput, &CaptionButton::clicked, this,
          [this] { guarded([this] { plbtinputDblClick(); }); });
  r->addWidget(plbtinput);
  nvnmax = numberField(Panel3, "nvnmax", "#,##0", QStringLiteral("入力ノード数"), 60, 4);
  limit(nvnmax, settingLimits::kInputs);
  r->addWidget(nvnmax);
  r->addStretch();

  // With the letter "x", the fields are named nvx1n to nvx5n and nvx1b to nvx5b.
  addCoefficientRows(Panel3, v, "x", QStringLiteral("X正規化係数= ax+b      a           b"),
                     QStringLiteral("入力の正規化係数a"), QStringLiteral("入力の正規化係数b"), nvxn,
                     nvxb);
}

void TTalvoAI1F::addHiddenLayerRows(QVBoxLayout* v) {
  QHBoxLayout* r = row(v);
  plbthidden = captionLabel(Panel3, QStringLiteral("隠れ層数"));
  plbthidden->setObjectName("plbthidden");
  plbthidden->setToolTip(QStringLiteral("隠れ層設定画面"));
  plbthidden->setColor(skyBlue());
  plbthidden->setFocusPolicy(Qt::TabFocus);
  connect(plbthidden, &CaptionButton::clicked, this,
          [this] { guarded([this] { plbthiddenDblClick(); }); });
  r->addWidget(plbthidden);
  nvHlayer = numberField(Panel3, "nvHlayer", "#,##0", QStringLiteral("隠れ層数"), 60, 1);
  limit(nvHlayer, settingLimits::kHiddenLayers);
  r->addWidget(nvHlayer);
  r->addStretch();
  // All three layer rows are always built, whatever nvHlayer holds, with default node counts of 4,
  // 3 and 2.
  const double nodes[3] = {4, 3, 2};
  for (int i = 0; i < 3; ++i) {
    r = row(v);
    r->addWidget(captionLabel(Panel3, QString("隠れ層%1ノード数").arg(i + 1)));
    nvL[i] = numberField(Panel3, "", "#,##0", QStringLiteral("隠れ層ノード数"), 60, nodes[i]);
    nvL[i]->setObjectName(QString("nvL%1").arg(i + 1));
    limit(nvL[i], settingLimits::kHiddenNodes);
    // All three node fields share nvL1Exit, and all three activation boxes share cbactfunc1Change.
    // activated is emitted only when the user picks an item, not when the code sets the index.
    connect(nvL[i], &NumEdit::exited, this, &TTalvoAI1F::nvL1Exit);
    cbactfunc[i] =
        choiceBox(Panel3, "", kHiddenActivations, QStringLiteral("隠れ層活性化関数"), 100);
    cbactfunc[i]->setObjectName(QString("cbactfunc%1").arg(i + 1));
    connect(cbactfunc[i], &QComboBox::activated, this, &TTalvoAI1F::cbactfunc1Change);
    r->addWidget(nvL[i]);
    r->addWidget(cbactfunc[i]);
    r->addStretch();
  }
}

void TTalvoAI1F::addOutputRows(QVBoxLayout* v) {
  QHBoxLayout* r = row(v);
  plbtoutput = captionLabel(Panel3, QStringLiteral("出力数"));
  plbtoutput->setObjectName("plbtoutput");
  plbtoutput->setToolTip(QStringLiteral("出力ノード設定画面"));
  plbtoutput->setColor(skyBlue());
  plbtoutput->setFocusPolicy(Qt::TabFocus);
  connect(plbtoutput, &CaptionButton::clicked, this,
          [this] { guarded([this] { plbtoutputDblClick(); }); });
  r->addWidget(plbtoutput);
  // The output count starts at 1, and the output activation starts at its first item, "Sigmoid".
  nvZnode = numberField(Panel3, "nvZnode", "#,##0", QStringLiteral("出力数"), 60, 1);
  limit(nvZnode, settingLimits::kOutputs);
  cbactfunco =
      choiceBox(Panel3, "cbactfunco", kOutputActivations, QStringLiteral("出力活性化関数"), 100);
  connect(cbactfunco, &QComboBox::activated, this, &TTalvoAI1F::cbactfuncoChange);
  r->addWidget(nvZnode);
  r->addWidget(cbactfunco);
  r->addStretch();
  // With the letter "z", the fields are named nvz1n to nvz5n and nvz1b to nvz5b.
  addCoefficientRows(Panel3, v, "z", QStringLiteral("Z正規化係数  az+b     a            b"),
                     QStringLiteral("出力正規化係数a"), QStringLiteral("出力正規化係数b"), nvzn,
                     nvzb);
}

void TTalvoAI1F::addLearningRateRows(QVBoxLayout* v) {
  QHBoxLayout* r = row(v);
  r->addWidget(captionLabel(Panel3, QStringLiteral("学習率 ")));
  // The format shows up to ten decimals. The rate starts at 0 and the initial value at 1, and both
  // are limited by their setting ranges.
  nveata = numberField(Panel3, "nveata", "0.##########", QStringLiteral("学習率 "), 92, 0);
  limit(nveata, settingLimits::kLearnRatio);
  cbAuto = new QCheckBox(QStringLiteral("自動調整"), Panel3);
  cbAuto->setObjectName("cbAuto");
  cbAuto->setToolTip(QStringLiteral("学習率と学習係数初期値を自動で調整"));
  r->addWidget(nveata);
  r->addWidget(cbAuto);
  r->addStretch();

  r = row(v);
  r->addWidget(captionLabel(Panel3, QStringLiteral("学習係数初期値")));
  nveini = numberField(Panel3, "nveini", "0.##########",
                       QStringLiteral("学習係数初期値（重み係数、バイアス定数）"), 92, 1);
  limit(nveini, settingLimits::kWini);
  // A width of 0 leaves the box unfixed, so stretch 1 lets it fill the rest of the row after
  // nveini.
  cbProjGrp = choiceBox(Panel3, "cbProjGrp",
                        {QStringLiteral("プロジェクト毎"), QStringLiteral("グループ毎")},
                        QStringLiteral("学習率、学習係数初期値の設定範疇"), 0);
  r->addWidget(nveini);
  r->addWidget(cbProjGrp, 1);

  r = row(v);
  cbrandom1 = choiceBox(Panel3, "cbrandom1",
                        {QStringLiteral("固定初期値"), QStringLiteral("一様分布ランダム"),
                         QStringLiteral("正規分布ランダム")},
                        QStringLiteral("学習係数初期値を固定値、ランダム数に指定する"), 0);
  btrandom = button(Panel3, "btrandom", QStringLiteral("更新"));
  btrandom->setFixedWidth(44);
  cbiniaddfunc = choiceBox(
      Panel3, "cbiniaddfunc",
      {QStringLiteral("付加処理なし"), QStringLiteral("Xavier初期化"), QStringLiteral("He初期化")},
      QStringLiteral("学習係数初期値の付加処理"), 0);
  // Stretches of 3 and 2 split the spare width between the two boxes, and the update button keeps
  // its fixed 44 pixels between them.
  r->addWidget(cbrandom1, 3);
  r->addWidget(btrandom);
  r->addWidget(cbiniaddfunc, 2);
}

void TTalvoAI1F::addRunLengthRows(QVBoxLayout* v) {
  QHBoxLayout* r = row(v);
  r->addWidget(captionLabel(Panel3, QStringLiteral("誤差計算法")));
  cberrorcalc = choiceBox(Panel3, "cberrorcalc", {"RMS", "Crossentropy"},
                          QStringLiteral("平均二乗誤差平方根"), 110);
  r->addWidget(cberrorcalc);
  r->addStretch();

  r = row(v);
  // The stretch between the check box and the batch caption pushes the batch size to the right
  // edge; the batch size starts at 512.
  cbInLoop = new QCheckBox(QStringLiteral("サンプル数内の学習"), Panel3);
  cbInLoop->setObjectName("cbInLoop");
  cbInLoop->setToolTip(QStringLiteral("サンプル数内の学習"));
  r->addWidget(cbInLoop);
  r->addStretch();
  r->addWidget(captionLabel(Panel3, QStringLiteral("バッチサイズ"), 88));
  Nvbatch = numberField(Panel3, "Nvbatch", "#,##0", QStringLiteral("ミニバッチサイズ"), 52, 512);
  limit(Nvbatch, settingLimits::kBatch);
  r->addWidget(Nvbatch);

  r = row(v);
  r->addWidget(captionLabel(Panel3, QStringLiteral("ループ回数")));
  // The loop count starts at 2000.
  nvclp = numberField(Panel3, "nvclp", "#,##0", QStringLiteral("重み係数、バイアス定数の更新回数"),
                      90, 2000);
  limit(nvclp, settingLimits::kLoops);
  r->addWidget(nvclp);
  r->addStretch();

  r = row(v);
  r->addWidget(captionLabel(Panel3, QStringLiteral("検証データ数"), 84));
  // The hold-out starts at 0, which the tooltip gives as the value meaning no validation data is
  // used.
  nvHoldOut =
      numberField(Panel3, "nvHoldOut", "#,##0",
                  QStringLiteral("学習範囲の最後から検証に使うデータID数。0で使わない"), 52, 0);
  limit(nvHoldOut, settingLimits::kHoldOut);
  r->addWidget(nvHoldOut);
  r->addStretch();
  r->addWidget(captionLabel(Panel3, QStringLiteral("ネットワーク数"), 100));
  nvMembers = numberField(Panel3, "nvMembers", "#,##0",
                          QStringLiteral("グループごとに学習して平均するネットワークの数"), 52, 1);
  limit(nvMembers, settingLimits::kMembers);
  r->addWidget(nvMembers);
}

// The progress labels start with their captions only, or empty, and are filled in later. lb1sec
// shares the first row with the sample count.
void TTalvoAI1F::addProgressLabels(QVBoxLayout* v) {
  QHBoxLayout* r = row(v);
  lbsample = label(Panel3, "lbsample", QStringLiteral("サンプル数="));
  lb1sec = label(Panel3, "lb1sec", QString());
  r->addWidget(lbsample, 1);
  r->addWidget(lb1sec, 1);
  r = row(v);
  lbelapsed = label(Panel3, "lbelapsed", QStringLiteral("経過時間="));
  lBtotaltime = label(Panel3, "lBtotaltime", QStringLiteral("経過時間="));
  lb0 = label(Panel3, "lb0", QString());
  r->addWidget(lbelapsed, 1);
  r->addWidget(lBtotaltime, 1);
  // The mean error is long enough to squeeze the two times out of sight on a shared row.
  r = row(v);
  r->addWidget(lb0, 1);
}

// The tab widget holds one page, the graph. The forecast bar is built after TabSheet1 exists
// because Panel4 is its child. The chart gets stretch 1, so it takes all the height below the bar.
void TTalvoAI1F::buildGraphPage() {
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  TabSheet1 = new QWidget(PageControl1);
  TabSheet1->setObjectName("TabSheet1");
  PageControl1->addTab(TabSheet1, QStringLiteral("グラフ"));
  auto* v = new QVBoxLayout(TabSheet1);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  buildForecastBar();

  Chart1 = new TalvoChart(TabSheet1);
  Chart1->setObjectName("Chart1");
  v->addWidget(Panel4);
  v->addWidget(Chart1, 1);

  // The last panel built: now the keyboard order of them all.
  setKeyboardOrder(*this);
}

// The bar above the chart: the forecast's own controls, then the chart's options below them.
void TTalvoAI1F::buildForecastBar() {
  // The bar is 46 high, which fits two grid rows of 21, the vertical spacing of 1 and margins of 1
  // above and below (21 + 21 + 1 + 2 = 45). The forecast controls are added before the chart
  // options because addChartOptions sets Dt1's minimum date.
  Panel4 = new QWidget(TabSheet1);
  Panel4->setObjectName("Panel4");
  Panel4->setFixedHeight(46);
  auto* g = new QGridLayout(Panel4);
  g->setContentsMargins(4, 1, 4, 1);
  g->setHorizontalSpacing(4);
  g->setVerticalSpacing(1);
  addForecastControls(g);
  addChartOptions(g);
  // Long progress texts are cut by the bar, never widen the window.
  for (QLabel* l : {lbforecast, lbforecasttime})
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Column 8 holds the two progress labels; stretch 1 gives them the spare width, and the Ignored
  // policy above keeps their text from setting the bar's width.
  g->setColumnStretch(8, 1);
  for (NumEdit* f : Panel4->findChildren<NumEdit*>()) enterMovesFocus(f);
}

void TTalvoAI1F::addForecastControls(QGridLayout* g) {
  btforecast = button(Panel4, "btforecast", QStringLiteral("予測"));
  btforecast->setFixedSize(56, 42);
  // The forecast button spans both grid rows in column 0, which is why it is 42 high.
  g->addWidget(btforecast, 0, 0, 2, 1);
  nvdataidpre = numberField(Panel4, "nvdataidpre", "#,##0", QStringLiteral("予測Dataid"), 80, 1);
  nvdataidpre->setFixedHeight(21);
  connect(nvdataidpre, &NumEdit::exited, this, [this] { guarded([this] { nvdataidpreExit(); }); });
  g->addWidget(nvdataidpre, 0, 1);
  // Both date pickers start at today's date until a case sets them.
  Dt1 = new QDateEdit(QDate::currentDate(), Panel4);
  Dt1->setObjectName("Dt1");
  Dt1->setToolTip(QStringLiteral("予測Dataidに対応する日付"));
  Dt1->setDisplayFormat("yyyy/MM/dd");
  Dt1->setCalendarPopup(true);
  Dt1->setFixedHeight(21);
  g->addWidget(Dt1, 0, 2);
  btdown = button(Panel4, "btdown", QStringLiteral("◀"));
  bup = button(Panel4, "bup", QStringLiteral("▶"));
  for (QPushButton* b : {btdown, bup}) b->setFixedSize(26, 21);
  g->addWidget(btdown, 0, 3);
  g->addWidget(bup, 0, 4);
  QStringList cycles;
  // Ten choices, where item i stands for i + 1 cycles: index 0 is 1 cycle and index 9 is 10.
  for (int n = 1; n <= 10; ++n) cycles << QString("%1周期").arg(n);
  forecastdays = choiceBox(Panel4, "forecastdays", cycles,
                           QStringLiteral("予測Dataidから連続して予測するDataid数"), 80);
  forecastdays->setFixedHeight(21);
  g->addWidget(forecastdays, 0, 5);
  btNNRcsv = button(Panel4, "btNNRcsv", QStringLiteral("CSV出力"));
  btNNRcsv->setFixedHeight(21);
  g->addWidget(btNNRcsv, 0, 6);
  // Not part of the case: the CSV's readers decide whether they take the extra columns.
  cbIntervalCsv = new QCheckBox(QStringLiteral("予測区間も出力"), Panel4);
  cbIntervalCsv->setObjectName("cbIntervalCsv");
  cbIntervalCsv->setToolTip(QStringLiteral("CSV出力に80%と95%の予測区間の列を加える"));
  g->addWidget(cbIntervalCsv, 0, 7);
  lbforecast = label(Panel4, "lbforecast", QString());
  g->addWidget(lbforecast, 0, 8);
}

void TTalvoAI1F::addChartOptions(QGridLayout* g) {
  // Row 1 lines up under row 0: the caption sits under the data-ID field and Dtstart sits under
  // Dt1.
  lbdataidstart = label(Panel4, "lbdataidstart", "Dataid(1)=");
  lbdataidstart->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  g->addWidget(lbdataidstart, 1, 1);
  Dtstart = new QDateEdit(QDate::currentDate(), Panel4);
  Dtstart->setObjectName("Dtstart");
  Dtstart->setToolTip(QStringLiteral("最小Dataidに対応する日付設定"));
  Dtstart->setDisplayFormat("yyyy/MM/dd");
  Dtstart->setCalendarPopup(true);
  Dtstart->setMinimumDate(kDayZero);
  Dt1->setMinimumDate(kDayZero);
  Dtstart->setFixedHeight(21);
  g->addWidget(Dtstart, 1, 2);
  cbbluecolor = new QCheckBox(QStringLiteral("青色背景色"), Panel4);
  cbbluecolor->setObjectName("cbbluecolor");
  cbbluecolor->setToolTip(QStringLiteral("グラフの背景色を青色にする"));
  // clicked is emitted only for a user click or click(), not for setChecked, so setting the box
  // from code does not call cbbluecolorClick.
  connect(cbbluecolor, &QCheckBox::clicked, this, &TTalvoAI1F::cbbluecolorClick);
  // The blue-background box spans columns 3 to 5, under the two arrow buttons and the cycle box.
  g->addWidget(cbbluecolor, 1, 3, 1, 3);
  cbvisible = new QCheckBox(QStringLiteral("データ全表示"), Panel4);
  cbvisible->setObjectName("cbvisible");
  cbvisible->setToolTip(QStringLiteral("予測グラフの凡例全部を表示、非表示"));
  // Show-all starts checked; the input-data box starts unchecked and has no handler connected
  // here.
  cbvisible->setChecked(true);
  connect(cbvisible, &QCheckBox::clicked, this, &TTalvoAI1F::cbvisibleClick);
  g->addWidget(cbvisible, 1, 6);
  cbInputDisp = new QCheckBox(QStringLiteral("入力データグラフ表示"), Panel4);
  cbInputDisp->setObjectName("cbInputDisp");
  g->addWidget(cbInputDisp, 1, 7);
  lbforecasttime = label(Panel4, "lbforecasttime", QString());
  g->addWidget(lbforecasttime, 1, 8);
}

// Size grip is turned off. The three panels are 100 and 300 wide, fixed, and the last one is at
// least 50 wide.
void TTalvoAI1F::buildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("StatusBar1");
  bar->setSizeGripEnabled(false);
  const int widths[3] = {100, 300, 50};
  for (int i = 0; i < 3; ++i) {
    statusPanels_[i] = new QLabel(bar);
    statusPanels_[i]->setObjectName(QString("StatusPanel%1").arg(i));
    statusPanels_[i]->setFrameShape(QFrame::Panel);
    statusPanels_[i]->setFrameShadow(QFrame::Sunken);
    // The last panel takes the rest of the bar: the phases and the error figures are long.
    if (i < 2)
      statusPanels_[i]->setFixedWidth(widths[i]);
    else
      statusPanels_[i]->setMinimumWidth(widths[i]);
    // A stretch of 0 for the first two and 1 for the last gives all spare width to the third
    // panel.
    bar->addWidget(statusPanels_[i], i < 2 ? 0 : 1);
  }
}

}  // namespace talvo
