#include "ui/main/talvoai1f.h"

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

#include "core/procf.h"
#include "core/util/format.h"
#include "engine/runs/group_params.h"
#include "operators/login_state.h"
#include "operators/loginf.h"
#include "operators/operegif.h"
#include "store/case_store.h"
#include "ui/main/caption_button.h"
#include "ui/main/form_keys.h"
#include "ui/main/layerf.h"
#include "ui/main/learning_import.h"
#include "ui/main/listf.h"
#include "ui/main/normalizef.h"
#include "ui/main/num_edit.h"
#include "ui/main/talvo_chart.h"

namespace talvo {

namespace {

const QDate kDayZero(1899, 12, 30);

QString integerText(qint64 value) { return QString::number(value); }

void paint(QWidget* w, const QColor& color) {
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, color);
  w->setPalette(pal);
}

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
  auto* c = new CaptionButton(text, QString(), parent);
  c->setLineAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
  c->setColor(QColor(236, 236, 236));
  c->setFocusPolicy(Qt::NoFocus);
  c->setFixedSize(width, 22);
  return c;
}

QHBoxLayout* row(QVBoxLayout* column) {
  auto* r = new QHBoxLayout;
  r->setSpacing(3);
  r->setContentsMargins(0, 0, 0, 0);
  column->addLayout(r);
  return r;
}

const QStringList kHiddenActivations = {"Sigmoid", "ReLU"};
const QStringList kOutputActivations = {"Sigmoid", "ReLU", "linear", "Softmax"};

}  // namespace

double dateToDays(const QDate& date) { return static_cast<double>(kDayZero.daysTo(date)); }

QDate daysToDate(double days) {
  return kDayZero.addDays(static_cast<qint64>(std::floor(std::isfinite(days) ? days : 0)));
}

TTalvoAI1F::TTalvoAI1F(QWidget* parent) : QMainWindow(parent) {
  setObjectName("TalvoAI1F");
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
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
  splitter->setSizes({321, 1112 - 321});
  layout->addWidget(splitter, 1);
  setCentralWidget(central);
  buildStatusBar();
  resize(1112, 784);
  connectLearning();
  FormCreate();
}

void TTalvoAI1F::buildTopPanel() {
  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedHeight(60);
  paint(Panel1, skyBlue());
  auto* h = new QHBoxLayout(Panel1);
  h->setContentsMargins(6, 4, 6, 4);
  h->setSpacing(4);

  btLogin = new CaptionButton(QStringLiteral("ログイン"), QString(), Panel1);
  btLogin->setObjectName("btLogin");
  btLogin->setGradient(QColor(255, 255, 255), QColor(200, 220, 245));
  btLogin->setFixedSize(84, 50);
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
  connect(btcase, &CaptionButton::clicked, this, [this] { guarded([this] { btcaseClick(); }); });
  h->addWidget(btcase);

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
  EdProject->setFixedWidth(320);
  nvcase = numberField(Panel1, "nvcase", "#,##0",
                       QStringLiteral("ケース番号: 0 設定で保存すろと新規番号保存"), 90, 0);
  nvcase->setMaxLength(9);
  Edcase = new QLineEdit(QStringLiteral("TalvoAIケース"), Panel1);
  Edcase->setObjectName("Edcase");
  Edcase->setToolTip(QStringLiteral("ケース名称"));
  Edcase->setMaxLength(90);
  Edcase->setFixedWidth(320);
  names->addWidget(nvproject, 0, 0);
  names->addWidget(EdProject, 0, 1);
  names->addWidget(nvcase, 1, 0);
  names->addWidget(Edcase, 1, 1);
  h->addLayout(names);
  connect(nvproject, &NumEdit::exited, this, [this] { guarded([this] { nvprojectExit(); }); });
  connect(nvcase, &NumEdit::exited, this, [this] { guarded([this] { nvcaseExit(); }); });

  auto* labels = new QVBoxLayout;
  labels->setSpacing(2);
  lbupddate = label(Panel1, "lbupddate", QString());
  lbupdoperator = label(Panel1, "lbupdoperator", QString());
  for (QLabel* l : {lbupddate, lbupdoperator}) {
    l->setMinimumWidth(220);
    labels->addWidget(l);
  }
  h->addSpacing(6);
  h->addLayout(labels);
  h->addStretch(1);

  btdel =
      button(Panel1, "btdel", QStringLiteral("削除"), QStringLiteral("指定プロジェクトデータ削除"));
  btdel->setFixedSize(64, 50);
  connect(btdel, &QPushButton::clicked, this, [this] { guarded([this] { btdelClick(); }); });
  h->addWidget(btdel);
  btsave = new CaptionButton(QStringLiteral("保存"), QString(), Panel1);
  btsave->setObjectName("btsave");
  btsave->setToolTip(QStringLiteral("現在設定内容をプロジェクトに保存"));
  btsave->setGradient(QColor(255, 255, 255), QColor(200, 220, 245));
  btsave->setFixedSize(72, 50);
  connect(btsave, &CaptionButton::clicked, this, [this] { guarded([this] { btsaveClick(); }); });
  h->addWidget(btsave);
}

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
  connect(btif, &QPushButton::clicked, this, [this] { guarded([this] { btifClick(); }); });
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
  connect(BtCSVFolder, &QPushButton::clicked, this, [this] {
    if (!PROCF) return;
    if (const std::optional<QString> path = chooseLearningCsv(*PROCF)) EdCSVfolder->setText(*path);
  });
  connect(btCSVread, &QPushButton::clicked, this, [this] {
    guarded([this] {
      if (!PROCF) return;
      const ImportOutcome outcome =
          importLearningCsv(*PROCF, EdCSVfolder->text(), truncInt64(nvproject->value()), host());
      using Status = ImportOutcome::Status;
      if (outcome.status == Status::Imported || outcome.status == Status::HeaderRejected ||
          outcome.status == Status::ReadFailed) {
        readproj();
        setdataiddate();
      }
    });
  });
}

void TTalvoAI1F::buildSettingsPanel() {
  Panel3 = new QWidget(this);
  Panel3->setObjectName("Panel3");
  Panel3->setFixedWidth(321);
  auto* v = new QVBoxLayout(Panel3);
  v->setContentsMargins(4, 4, 4, 4);
  v->setSpacing(2);

  settingsMenu = new QMenu(Panel3);
  actExport = settingsMenu->addAction(QStringLiteral("設定-係数エクスポート"));
  actImport = settingsMenu->addAction(QStringLiteral("設定-係数インポート"));
  Panel3->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Panel3, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { settingsMenu->popup(Panel3->mapToGlobal(at)); });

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

  r = row(v);
  r->addWidget(captionLabel(Panel3, QStringLiteral("グループID")));
  nVhour = numberField(Panel3, "nVhour", "#,##0", QStringLiteral("グループID、ダブルクリック一覧"),
                       46, 14);
  connect(nVhour, &NumEdit::doubleClicked, this, [this] { guarded([this] { nVhourDblClick(); }); });
  r->addWidget(nVhour);
  r->addWidget(captionLabel(Panel3, QStringLiteral("GroupIDステップ"), 110));
  NvGstep =
      numberField(Panel3, "NvGstep", "#,##0", QStringLiteral("グループIDのステップ巾"), 40, 1);
  r->addWidget(NvGstep);
  r->addStretch();

  r = row(v);
  r->addWidget(captionLabel(Panel3, QStringLiteral("学習DataID範囲")));
  NvDataid1 = numberField(Panel3, "NvDataid1", "#,##0", QStringLiteral("学習開始のDataid"), 80, 1);
  NvDataid2 =
      numberField(Panel3, "NvDataid2", "#,##0", QStringLiteral("学習終了のDataid"), 80, 365);
  r->addWidget(NvDataid1);
  r->addWidget(NvDataid2);
  r->addStretch();
  r = row(v);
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

  r = row(v);
  plbtinput = captionLabel(Panel3, QStringLiteral("入力ノード数"));
  plbtinput->setObjectName("plbtinput");
  plbtinput->setToolTip(QStringLiteral("入力ノード設定画面"));
  plbtinput->setColor(skyBlue());
  connect(plbtinput, &CaptionButton::clicked, this,
          [this] { guarded([this] { plbtinputDblClick(); }); });
  r->addWidget(plbtinput);
  nvnmax = numberField(Panel3, "nvnmax", "#,##0", QStringLiteral("入力ノード数"), 60, 4);
  r->addWidget(nvnmax);
  r->addStretch();

  auto coefficients = [&](const char* letter, const QString& caption, const QString& hintA,
                          const QString& hintB, std::array<NumEdit*, 5>& a,
                          std::array<NumEdit*, 5>& b) {
    QHBoxLayout* head = row(v);
    head->addWidget(captionLabel(Panel3, caption, 313));
    for (int k = 0; k < 5; ++k) {
      a[k] = numberField(Panel3, "", "#,##0.#####", hintA, 76, 0);
      b[k] = numberField(Panel3, "", "#,##0.#####", hintB, 76, 0);
      a[k]->setObjectName(QString("nv%1%2n").arg(letter).arg(k + 1));
      b[k]->setObjectName(QString("nv%1%2b").arg(letter).arg(k + 1));
    }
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
  };
  coefficients("x", QStringLiteral("X正規化係数= ax+b      a           b"),
               QStringLiteral("入力の正規化係数a"), QStringLiteral("入力の正規化係数b"), nvxn,
               nvxb);

  r = row(v);
  plbthidden = captionLabel(Panel3, QStringLiteral("隠れ層数"));
  plbthidden->setObjectName("plbthidden");
  plbthidden->setToolTip(QStringLiteral("隠れ層設定画面"));
  plbthidden->setColor(skyBlue());
  connect(plbthidden, &CaptionButton::clicked, this,
          [this] { guarded([this] { plbthiddenDblClick(); }); });
  r->addWidget(plbthidden);
  nvHlayer = numberField(Panel3, "nvHlayer", "#,##0", QStringLiteral("隠れ層数"), 60, 1);
  r->addWidget(nvHlayer);
  r->addStretch();
  const double nodes[3] = {4, 3, 2};
  for (int i = 0; i < 3; ++i) {
    r = row(v);
    r->addWidget(captionLabel(Panel3, QString("隠れ層%1ノード数").arg(i + 1)));
    nvL[i] = numberField(Panel3, "", "#,##0", QStringLiteral("隠れ層ノード数"), 60, nodes[i]);
    nvL[i]->setObjectName(QString("nvL%1").arg(i + 1));
    connect(nvL[i], &NumEdit::exited, this, &TTalvoAI1F::nvL1Exit);
    cbactfunc[i] =
        choiceBox(Panel3, "", kHiddenActivations, QStringLiteral("隠れ層活性化関数"), 100);
    cbactfunc[i]->setObjectName(QString("cbactfunc%1").arg(i + 1));
    connect(cbactfunc[i], &QComboBox::activated, this, &TTalvoAI1F::cbactfunc1Change);
    r->addWidget(nvL[i]);
    r->addWidget(cbactfunc[i]);
    r->addStretch();
  }

  r = row(v);
  plbtoutput = captionLabel(Panel3, QStringLiteral("出力数"));
  plbtoutput->setObjectName("plbtoutput");
  plbtoutput->setToolTip(QStringLiteral("出力ノード設定画面"));
  plbtoutput->setColor(skyBlue());
  connect(plbtoutput, &CaptionButton::clicked, this,
          [this] { guarded([this] { plbtoutputDblClick(); }); });
  r->addWidget(plbtoutput);
  nvZnode = numberField(Panel3, "nvZnode", "#,##0", QStringLiteral("出力数"), 60, 1);
  cbactfunco =
      choiceBox(Panel3, "cbactfunco", kOutputActivations, QStringLiteral("出力活性化関数"), 100);
  connect(cbactfunco, &QComboBox::activated, this, &TTalvoAI1F::cbactfuncoChange);
  r->addWidget(nvZnode);
  r->addWidget(cbactfunco);
  r->addStretch();
  coefficients("z", QStringLiteral("Z正規化係数  az+b     a            b"),
               QStringLiteral("出力正規化係数a"), QStringLiteral("出力正規化係数b"), nvzn, nvzb);

  r = row(v);
  r->addWidget(captionLabel(Panel3, QStringLiteral("学習率 ")));
  nveata = numberField(Panel3, "nveata", "0.##########", QStringLiteral("学習率 "), 92, 0);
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
  r->addWidget(cbrandom1, 3);
  r->addWidget(btrandom);
  r->addWidget(cbiniaddfunc, 2);

  r = row(v);
  r->addWidget(captionLabel(Panel3, QStringLiteral("誤差計算法")));
  cberrorcalc = choiceBox(Panel3, "cberrorcalc", {"RMS", "Crossentropy"},
                          QStringLiteral("平均二乗誤差平方根"), 110);
  r->addWidget(cberrorcalc);
  r->addStretch();

  r = row(v);
  cbInLoop = new QCheckBox(QStringLiteral("サンプル数内の学習"), Panel3);
  cbInLoop->setObjectName("cbInLoop");
  cbInLoop->setToolTip(QStringLiteral("サンプル数内の学習"));
  r->addWidget(cbInLoop);
  r->addStretch();
  r->addWidget(captionLabel(Panel3, QStringLiteral("バッチサイズ"), 88));
  Nvbatch = numberField(Panel3, "Nvbatch", "#,##0", QStringLiteral("ミニバッチサイズ"), 52, 512);
  r->addWidget(Nvbatch);

  r = row(v);
  r->addWidget(captionLabel(Panel3, QStringLiteral("ループ回数")));
  nvclp = numberField(Panel3, "nvclp", "#,##0", QStringLiteral("重み係数、バイアス定数の更新回数"),
                      90, 2000);
  r->addWidget(nvclp);
  r->addStretch();

  r = row(v);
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
  r->addWidget(lb0);
  v->addStretch(1);

  connect(nvxn[0], &NumEdit::exited, this, &TTalvoAI1F::nvx1nExit);
  for (int k = 0; k < 5; ++k) {
    connect(nvxn[k], &NumEdit::exited, this, &TTalvoAI1F::nvx1nExit);
    connect(nvxb[k], &NumEdit::exited, this, &TTalvoAI1F::nvx1nExit);
    connect(nvzn[k], &NumEdit::exited, this, &TTalvoAI1F::nvz1nExit);
    connect(nvzb[k], &NumEdit::exited, this, &TTalvoAI1F::nvz1nExit);
  }
  for (NumEdit* f : Panel3->findChildren<NumEdit*>()) enterMovesFocus(f);
}

void TTalvoAI1F::buildGraphPage() {
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  TabSheet1 = new QWidget(PageControl1);
  TabSheet1->setObjectName("TabSheet1");
  PageControl1->addTab(TabSheet1, QStringLiteral("グラフ"));
  auto* v = new QVBoxLayout(TabSheet1);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  Panel4 = new QWidget(TabSheet1);
  Panel4->setObjectName("Panel4");
  Panel4->setFixedHeight(46);
  auto* g = new QGridLayout(Panel4);
  g->setContentsMargins(4, 1, 4, 1);
  g->setHorizontalSpacing(4);
  g->setVerticalSpacing(1);
  btforecast = button(Panel4, "btforecast", QStringLiteral("予測"));
  btforecast->setFixedSize(56, 42);
  g->addWidget(btforecast, 0, 0, 2, 1);
  nvdataidpre = numberField(Panel4, "nvdataidpre", "#,##0", QStringLiteral("予測Dataid"), 80, 1);
  nvdataidpre->setFixedHeight(21);
  connect(nvdataidpre, &NumEdit::exited, this, [this] { guarded([this] { nvdataidpreExit(); }); });
  g->addWidget(nvdataidpre, 0, 1);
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
  for (int n = 1; n <= 10; ++n) cycles << QString("%1周期").arg(n);
  forecastdays = choiceBox(Panel4, "forecastdays", cycles,
                           QStringLiteral("予測Dataidから連続して予測するDataid数"), 80);
  forecastdays->setFixedHeight(21);
  g->addWidget(forecastdays, 0, 5);
  btNNRcsv = button(Panel4, "btNNRcsv", QStringLiteral("CSV出力"));
  btNNRcsv->setFixedHeight(21);
  g->addWidget(btNNRcsv, 0, 6);
  lbforecast = label(Panel4, "lbforecast", QString());
  g->addWidget(lbforecast, 0, 7, 1, 2);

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
  connect(cbbluecolor, &QCheckBox::clicked, this, &TTalvoAI1F::cbbluecolorClick);
  g->addWidget(cbbluecolor, 1, 3, 1, 3);
  cbvisible = new QCheckBox(QStringLiteral("データ全表示"), Panel4);
  cbvisible->setObjectName("cbvisible");
  cbvisible->setToolTip(QStringLiteral("予測グラフの凡例全部を表示、非表示"));
  cbvisible->setChecked(true);
  connect(cbvisible, &QCheckBox::clicked, this, &TTalvoAI1F::cbvisibleClick);
  g->addWidget(cbvisible, 1, 6);
  cbInputDisp = new QCheckBox(QStringLiteral("入力データグラフ表示"), Panel4);
  cbInputDisp->setObjectName("cbInputDisp");
  g->addWidget(cbInputDisp, 1, 7);
  lbforecasttime = label(Panel4, "lbforecasttime", QString());
  g->addWidget(lbforecasttime, 1, 8);
  g->setColumnStretch(8, 1);
  for (NumEdit* f : Panel4->findChildren<NumEdit*>()) enterMovesFocus(f);

  Chart1 = new TalvoChart(TabSheet1);
  Chart1->setObjectName("Chart1");
  v->addWidget(Panel4);
  v->addWidget(Chart1, 1);
}

void TTalvoAI1F::buildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("StatusBar1");
  bar->setSizeGripEnabled(false);
  const int widths[3] = {100, 300, 50};
  for (int i = 0; i < 3; ++i) {
    statusPanels_[i] = new QLabel(bar);
    statusPanels_[i]->setObjectName(QString("StatusPanel%1").arg(i));
    statusPanels_[i]->setFixedWidth(widths[i]);
    statusPanels_[i]->setFrameShape(QFrame::Panel);
    statusPanels_[i]->setFrameShadow(QFrame::Sunken);
    bar->addWidget(statusPanels_[i]);
  }
}

void TTalvoAI1F::setStatusText(int panel, const QString& text) {
  statusPanels_.at(static_cast<size_t>(panel))->setText(text);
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
    NormalizeF->mainInputCount = [this] { return nvnmax->value(); };
    NormalizeF->mainOutputCount = [this] { return nvZnode->value(); };
  }
}

void TTalvoAI1F::guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const db::DbError& e) {
    defaultErrorReport(e.text());
  } catch (const std::exception& e) {
    defaultErrorReport(QString::fromStdString(e.what()));
  }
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
  if (PROCF && PROCF->zrkdb.isOpen()) guarded([this] { readproj(); });
  visibleFlags.fill(true);
  LoginState& login = loginState();
  login.loginid = 0;
  login.loginname.clear();
  login.loginlevel = 3;
  btenabledisable();
  if (PROCF && PROCF->cmdmode) {
    setWindowState(Qt::WindowMinimized);
    Panel1->setEnabled(false);
  }
}

void TTalvoAI1F::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shownOnce_) {
    shownOnce_ = true;
    FormShow();
  }
}

void TTalvoAI1F::FormShow() {
  // Queued, so the start-up work runs once the window is on screen.
  QTimer::singleShot(0, this, [this] { message_400(); });
}

void TTalvoAI1F::message_400() {
  const bool commandLine = PROCF && PROCF->cmdmode;
  try {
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
  if (commandLineRun) commandLineRun();
  QApplication::quit();
}

void defaultErrorReport(const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  if (PROCF && PROCF->cmdmode) return;
  dialogs().message(text, MessageKind::Error, MessageButtons::Ok);
}

// ---------------------------------------------------------------- read, save, delete, pick

void TTalvoAI1F::showCaseNotFound() {
  EdProject->setText(QStringLiteral("プロジェクト名"));
  Edcase->setText(QStringLiteral("ケース名"));
  lbupdoperator->clear();
  lbupddate->clear();
  nvnmax->setValue(2);
  nvHlayer->setValue(1);
  nvL[0]->setValue(2);
  nvL[1]->setValue(0);
  nvL[2]->setValue(0);
  nvZnode->setValue(1);
  nveata->setValue(0.001);
  nvclp->setValue(1000);
  nveini->setValue(0.5);
  cbInLoop->setChecked(false);
  NvDataid1->setValue(0);
  NvDataid2->setValue(0);
  lbDataid1->setText("000000");
  lbdataid2->setText("000000");
  nvdataidpre->setValue(0);
}

void TTalvoAI1F::readproj() {
  if (!PROCF) return;
  TalvoEngine& e = PROCF->engine;
  db::Query& q = PROCF->Qry1;
  const qint64 P = truncInt64(nvproject->value());
  const qint64 C = truncInt64(nvcase->value());
  const QString p = integerText(P), c = integerText(C);

  q.close();
  q.setSql(
      "select * from proj a left outer join operator b on a.updateope=b.opid where a.projectid = " +
      p + " and a.caseid = " + c);
  q.open();
  if (q.eof()) {
    q.close();
    showCaseNotFound();
    return;
  }
  auto setChoice = [](QComboBox* box, double stored) {
    const int index = truncInt(stored);
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : 0);
  };
  EdProject->setText(q.asString("projectname"));
  Edcase->setText(q.asString("casename"));
  lbupddate->setText(formatDateTime("yyyy/mm/dd hh:nn:ss", q.asDateTime("updatedate")) + " " +
                     q.asString("opname"));
  nvnmax->setValue(q.asFloat("InputNode"));
  nvHlayer->setValue(q.asFloat("HLayer"));
  nvL[0]->setValue(q.asFloat("H1node"));
  nvL[1]->setValue(q.asFloat("H2node"));
  nvL[2]->setValue(q.asFloat("H3node"));
  for (int i = 0; i < 3; ++i)
    cbactfunc[i]->setCurrentIndex(truncInt(q.asFloat(QString("H%1func").arg(i + 1))));
  nvZnode->setValue(q.asFloat("OutputNode"));
  nveata->setValue(q.asFloat("LearnRatio"));
  nvclp->setValue(q.asFloat("LearnLoop"));
  nveini->setValue(q.asFloat("Wini"));
  for (int i = 0; i < 3; ++i) setChoice(cbactfunc[i], q.asFloat(QString("H%1func").arg(i + 1)));
  setChoice(cbactfunco, q.asFloat("ofunc"));
  cbInLoop->setChecked(q.asFloat("InLoop") == 1);
  Nvbatch->setEnabled(cbInLoop->isChecked());
  setChoice(cberrorcalc, q.asFloat("errorcalc"));
  Nvbatch->setValue(q.asFloat("Batchsize"));
  Dtstart->setDate(q.asDateTime("Dataiddate").date());
  NvGstep->setValue(q.asFloat("GroupIDstep"));
  NvDataid1->setValue(q.asFloat("dataid1"));
  NvDataid2->setValue(q.asFloat("dataid2"));
  nvdataidpre->setValue(q.asFloat("dataidini"));
  nVhour->setValue(q.asFloat("groupidini"));

  e.InputNo = q.asFloat("InputNo");
  e.OutputNo = q.asFloat("OutputNo");
  e.Grpset = truncInt(q.asFloat("GrpSet"));
  cbProjGrp->setCurrentIndex(e.Grpset);
  e.WeiRandom = truncInt(q.asFloat("WeiRandom"));
  cbrandom1->setCurrentIndex(e.WeiRandom);
  btrandom->setEnabled(e.WeiRandom >= 1);
  nveini->setEnabled(e.WeiRandom < 1);
  e.iniaddfunc = truncInt(q.asFloat("iniaddfunc"));
  cbiniaddfunc->setCurrentIndex(e.iniaddfunc);
  e.ImageX = q.asFloat("ImageX");
  if (!(e.ImageX > 0)) e.ImageX = 5;
  e.ImageY = q.asFloat("ImageY");
  if (!(e.ImageY > 0)) e.ImageY = 7;
  e.ImageRGB = q.asString("ImageRGB");
  q.close();
  if (setViewerFields) setViewerFields({e.ImageX, e.ImageY, e.ImageRGB});

  talvoread(*PROCF, P, C);

  for (size_t k = 1; k <= 5; ++k) {
    nvxn[k - 1]->setValue(static_cast<double>(e.XA[k]));
    nvxb[k - 1]->setValue(static_cast<double>(e.XB[k]));
    nvzn[k - 1]->setValue(static_cast<double>(e.ZA[k]));
    nvzb[k - 1]->setValue(static_cast<double>(e.ZB[k]));
  }

  q.close();
  q.setSql("select max(range) as maxrange from NNO where  ProjectID = " + p);
  q.open();
  e.OutRangeMax = truncInt(q.asFloat("maxrange"));
  q.close();

  q.setSql(
      "select min(groupid) as groupid1,min(dataid) as dataid1, max(dataid) as dataid2, "
      "max(range) as maxrange from NNI where  ProjectID = " +
      p);
  q.open();
  const double dataid1 = q.asFloat("dataid1");
  const double dataid2 = q.asFloat("dataid2");
  e.InRangeMax = truncInt(q.asFloat("maxrange"));
  q.close();
  e.GroupID = truncInt(nVhour->value());
  if (NvDataid1->value() == 0) NvDataid1->setValue(dataid1);
  if (NvDataid2->value() == 0) NvDataid2->setValue(dataid2);
  lbDataid1->setText(formatFloat("000000", dataid1));
  lbdataid2->setText(formatFloat("000000", dataid2));
  lbdataidstart->setText("Dataid(" + formatGeneral(dataid1) + ")=");
  if (nvdataidpre->value() == 0) nvdataidpre->setValue(NvDataid2->value());

  setdataiddate();
  if (setrateini) setrateini();
}

void TTalvoAI1F::setdataiddate() {
  const QString text = lbdataidstart->text();
  const qsizetype open = text.indexOf('('), close = text.indexOf(')');
  // A smallest data ID with a fraction reads as its whole part.
  const std::optional<long double> d0 =
      open >= 0 && close > open ? parseNumber(text.mid(open + 1, close - open - 1)) : std::nullopt;
  const double start = d0 ? std::trunc(static_cast<double>(*d0)) : 0;
  const double offset = std::trunc(nvdataidpre->value()) - start;
  if (!std::isfinite(offset) || std::abs(offset) > 3.0e6) return;
  Dt1->setDate(Dtstart->date().addDays(static_cast<qint64>(offset)));
}

void TTalvoAI1F::copyWindowToEngine() {
  TalvoEngine& e = PROCF->engine;
  for (NumEdit* f : findChildren<NumEdit*>()) f->commit();
  e.Nodes[0] = truncInt(nvnmax->value());
  e.HLayer = truncInt(nvHlayer->value());
  for (int i = 0; i < 3; ++i) {
    e.Nodes[static_cast<size_t>(i + 1)] = truncInt(nvL[i]->value());
    e.Act[static_cast<size_t>(i + 1)] = std::max(0, cbactfunc[i]->currentIndex());
  }
  if (cbactfunco->currentIndex() < 0) cbactfunco->setCurrentIndex(0);
  if (cberrorcalc->currentIndex() < 0) cberrorcalc->setCurrentIndex(0);
  e.ofunc = cbactfunco->currentIndex();
  e.errorcalc = cberrorcalc->currentIndex();
  e.OutputNode = truncInt(nvZnode->value());
  e.LearnRatio = nveata->value();
  e.LearnLoop = truncInt(nvclp->value());
  e.InLoop = cbInLoop->isChecked();
  e.Wini = nveini->value();
  e.Batchsize = truncInt(Nvbatch->value());
  e.Dataiddate = dateToDays(Dtstart->date());
  e.Groupidstep = truncInt(NvGstep->value());
  e.Dataid1 = NvDataid1->value();
  e.Dataid2 = NvDataid2->value();
  e.Dataidini = nvdataidpre->value();
  e.Groupidini = nVhour->value();
  e.Grpset = cbProjGrp->currentIndex();
  e.WeiRandom = cbrandom1->currentIndex();
  if (viewerFields) {
    const ViewerFields v = viewerFields();
    e.ImageX = v.imageX;
    e.ImageY = v.imageY;
    e.ImageRGB = v.imageRGB;
  }
  e.iniaddfunc = cbiniaddfunc->currentIndex();
  for (size_t k = 1; k <= 5; ++k) {
    e.XA[k] = nvxn[k - 1]->value();
    e.XB[k] = nvxb[k - 1]->value();
    e.ZA[k] = nvzn[k - 1]->value();
    e.ZB[k] = nvzb[k - 1]->value();
  }
}

void TTalvoAI1F::btsaveClick() {
  if (!PROCF) return;
  PROCF->ZSQL_All_Rollback();
  qint64 P = truncInt64(nvproject->value());
  qint64 C = truncInt64(nvcase->value());
  copyWindowToEngine();
  const qint64 shownP = P, shownC = C;
  QString error;
  talvosave(*PROCF, P, C, EdProject->text(), Edcase->text(), error, loginState().loginid);
  const bool window = !PROCF->cmdmode;
  if (!error.isEmpty()) {
    if (window)
      dialogs().message("プロジェクトID=" + integerText(shownP) +
                            " ケースID=" + integerText(shownC) +
                            "の保存に失敗しました。データベースに問題があります。" + "\t\n" + error,
                        MessageKind::Information, MessageButtons::Ok);
    return;
  }
  if (window)
    dialogs().message(
        "プロジェクトID=" + integerText(P) + " ケースID=" + integerText(C) + "を保存しました。",
        MessageKind::Information, MessageButtons::Ok);
  nvproject->setValue(static_cast<double>(P));
  nvcase->setValue(static_cast<double>(C));
  readproj();
}

void TTalvoAI1F::btdelClick() {
  const qint64 P = truncInt64(nvproject->value());
  const qint64 C = truncInt64(nvcase->value());
  if (P <= 0 || C <= 0) {
    dialogs().message(QStringLiteral("プロジェクトIDかケースIDが0です、削除できません。"),
                      MessageKind::Confirmation, MessageButtons::Ok);
    return;
  }
  const QString which = "プロジェクトID=" + integerText(P) + " ケース ID=" + integerText(C);
  if (dialogs().message(which + "を削除します。", MessageKind::Confirmation,
                        MessageButtons::YesNo) == MessageAnswer::No)
    return;
  const bool deleted = PROCF && talvodel(*PROCF, P, C);
  if (deleted) {
    dialogs().message(which + "を削除しました。", MessageKind::Confirmation, MessageButtons::Ok);
    nvproject->setValue(0);
    nvcase->setValue(0);
    readproj();
  } else {
    dialogs().message(which + "の削除に失敗しました。", MessageKind::Confirmation,
                      MessageButtons::Ok);
  }
}

void TTalvoAI1F::btcaseClick() {
  if (!ListF || ListF->exec() != QDialog::Accepted) return;
  nvproject->setValue(ListF->projectid());
  nvcase->setValue(ListF->caseid());
  readproj();
  setdataiddate();
  nveata->setEnabled(true);
  nveini->setEnabled(PROCF && PROCF->engine.WeiRandom <= 0);
  cbAuto->setChecked(false);
  cbAuto->setEnabled(true);
  cbProjGrp->setEnabled(true);
}

void TTalvoAI1F::nvprojectExit() {
  if (nvproject->value() > 0) readproj();
}

void TTalvoAI1F::nvcaseExit() {
  if (nvcase->value() > 0) readproj();
}

// ---------------------------------------------------------------- fields into the engine

void TTalvoAI1F::nvL1Exit() {
  if (!PROCF) return;
  for (size_t i = 1; i <= 3; ++i) PROCF->engine.Nodes[i] = truncInt(nvL[i - 1]->value());
}

void TTalvoAI1F::cbactfunc1Change() {
  if (!PROCF) return;
  for (size_t i = 1; i <= 3; ++i) PROCF->engine.Act[i] = cbactfunc[i - 1]->currentIndex();
}

void TTalvoAI1F::nvx1nExit() {
  if (!PROCF) return;
  for (size_t k = 1; k <= 5; ++k) {
    PROCF->engine.XA[k] = nvxn[k - 1]->value();
    PROCF->engine.XB[k] = nvxb[k - 1]->value();
  }
}

void TTalvoAI1F::nvz1nExit() {
  if (!PROCF) return;
  for (size_t k = 1; k <= 5; ++k) {
    PROCF->engine.ZA[k] = nvzn[k - 1]->value();
    PROCF->engine.ZB[k] = nvzb[k - 1]->value();
  }
}

void TTalvoAI1F::nvdataidpreExit() { setdataiddate(); }

void TTalvoAI1F::cbactfuncoChange() {
  if (cbactfunco->currentIndex() == kSoftmax) cberrorcalc->setCurrentIndex(kCrossEntropy);
}

// ---------------------------------------------------------------- chart

void TTalvoAI1F::cbbluecolorClick() {
  Chart1->setBackgroundColor(cbbluecolor->isChecked() ? skyBlue() : QColor(Qt::white));
}

void TTalvoAI1F::cbvisibleClick() {
  const bool on = cbvisible->isChecked();
  for (int i = 0; i < Chart1->seriesCount(); ++i) {
    Chart1->setSeriesVisible(i, on);
    if (i < kVisibleFlags) visibleFlags[static_cast<size_t>(i)] = on;
  }
}

void TTalvoAI1F::recordlinevisible() {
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
  if (PROCF) {
    PROCF->zrkdb.close();
    QThread::msleep(100);
    if (!PROCF->zrkconnect()) {
      PROCF->connectlog = timeStamp() + " DataBase is not connected at login.";
      PROCF->Errlog(PROCF->connectlog);
      lb1sec->setText(QStringLiteral("DB接続断"));
      QApplication::processEvents();
    }
  }
  LoginState& login = loginState();
  if (login.loginid > 0) {
    login.loginid = 0;
  } else if (loginF) {
    loginF->nvOpid->setValue(0);
    loginF->edoppass->clear();
    if (loginF->exec() != QDialog::Accepted) login.loginid = 0;
  }
  btenabledisable();
}

void TTalvoAI1F::btOpeClick() {
  if (OperegiF) OperegiF->exec();
}

void TTalvoAI1F::btifClick() {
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
  if (!openInterface) return;
  openInterface();
  readproj();
  setdataiddate();
  if (PROCF) PROCF->engine.LoadedKey.fill(0);
}

void TTalvoAI1F::plbthiddenDblClick() {
  if (!LayerF) return;
  LayerF->readvalue();
  LayerF->exec();
  if (!PROCF) return;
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
  if (C == 0) refusal = QStringLiteral("ケースを登録選択してください。");
  if (!refusal.isEmpty()) {
    dialogs().message(refusal, MessageKind::Error, MessageButtons::Ok);
    return;
  }
  if (!grListF) return;
  grListF->project = static_cast<long double>(P);
  grListF->caseId = static_cast<long double>(C);
  if (grListF->exec() != QDialog::Accepted) return;
  nVhour->setValue(grListF->groupid());
  if (setrateini) setrateini();
}

// ---------------------------------------------------------------- learning

void TTalvoAI1F::connectLearning() {
  setrateini = [this] { loadRateIni(); };
  connect(btCalc, &QPushButton::clicked, this, [this] { guarded([this] { btCalcClick(); }); });
  connect(bt24h, &QPushButton::clicked, this, [this] { guarded([this] { bt24hClick(); }); });
  connect(btrandom, &QPushButton::clicked, this, [this] { guarded([this] { btrandomClick(); }); });
  connect(cbrandom1, &QComboBox::activated, this, [this] { cbrandom1Change(); });
  connect(cbInLoop, &QCheckBox::clicked, this, [this] { cbInLoopClick(); });
  connect(cbProjGrp, &QComboBox::activated, this,
          [this] { guarded([this] { cbProjGrpChange(); }); });
  connect(nVhour, &NumEdit::exited, this, [this] { guarded([this] { loadRateIni(); }); });
}

RunSettings TTalvoAI1F::runSettings() {
  for (NumEdit* f : findChildren<NumEdit*>()) f->commit();
  RunSettings s;
  s.project = nvproject->value();
  s.caseId = nvcase->value();
  s.group = nVhour->value();
  s.inputs = nvnmax->value();
  s.hiddenLayers = nvHlayer->value();
  for (size_t i = 0; i < 3; ++i) {
    s.hiddenNodes[i] = nvL[i]->value();
    s.hiddenAct[i] = cbactfunc[i]->currentIndex();
  }
  s.outputAct = cbactfunco->currentIndex();
  s.outputs = nvZnode->value();
  s.learnRatio = nveata->value();
  s.wini = nveini->value();
  s.loops = nvclp->value();
  s.batch = Nvbatch->value();
  s.inLoop = cbInLoop->isChecked();
  s.weiRandom = cbrandom1->currentIndex();
  s.iniAdd = cbiniaddfunc->currentIndex();
  s.errorCalc = cberrorcalc->currentIndex();
  for (size_t k = 0; k < 5; ++k) {
    s.xa[k] = nvxn[k]->value();
    s.za[k] = nvzn[k]->value();
  }
  s.groupStep = NvGstep->value();
  s.dataid1 = NvDataid1->value();
  s.dataid2 = NvDataid2->value();
  s.autoAdjust = cbAuto->isChecked();
  s.projGrp = std::max(0, cbProjGrp->currentIndex());
  return s;
}

void TTalvoAI1F::showRunFields(const RunSettings& s) {
  auto set = [](NumEdit* f, double v) {
    if (f->value() != v) f->setValue(v);
  };
  set(nVhour, s.group);
  set(nvHlayer, s.hiddenLayers);
  set(NvGstep, s.groupStep);
  set(Nvbatch, s.batch);
  set(nveata, s.learnRatio);
  set(nveini, s.wini);
  Nvbatch->setEnabled(s.inLoop);
  cbAuto->setChecked(s.autoAdjust);
}

// The window's side of every long command.
class TTalvoAI1F::WindowHost : public RunHost {
 public:
  explicit WindowHost(TTalvoAI1F& w) : w_(w) {}

  void show(HostText where, const QString& text) override {
    switch (where) {
      case HostText::StatusPanel0:
        return w_.setStatusText(0, text);
      case HostText::StatusPanel1:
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
    }
  }
  void handleEvents() override { QApplication::processEvents(); }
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
        for (QWidget* b : {static_cast<QWidget*>(w_.btforecast), static_cast<QWidget*>(w_.btdown),
                           static_cast<QWidget*>(w_.bup)})
          b->setEnabled(on);
        return;
    }
  }
  bool stopRequested() override { return w_.cbstop->isChecked(); }
  void clearStop() override { w_.cbstop->setChecked(false); }
  void fieldsChanged(const RunSettings& s) override { w_.showRunFields(s); }
  void showGraphPage() override { w_.PageControl1->setCurrentWidget(w_.TabSheet1); }
  void drawChart() override { w_.drawErrorChart(); }
  bool autoAdjust(TPROCF& procf, RunSettings& s, RunOutcome& outcome) override {
    if (!w_.autoAdjust) return false;
    w_.autoAdjust(procf, s, *this, outcome);
    return true;
  }

 private:
  TTalvoAI1F& w_;
};

TTalvoAI1F::~TTalvoAI1F() = default;

RunHost& TTalvoAI1F::host() {
  if (!host_) host_ = std::make_unique<WindowHost>(*this);
  return *host_;
}

void TTalvoAI1F::drawErrorChart() {
  const ErrorChart c = errorChart(PROCF->engine);
  Chart1->clearSeries();
  for (const QString& title : c.seriesTitles) Chart1->addLineSeries(title);
  Chart1->setTitleLines({c.title});
  Chart1->setBottomAxisTitle(c.bottomTitle);
  if (c.leftFixed)
    Chart1->setLeftAxisFixed(0, 1);
  else
    Chart1->setLeftAxisAutomatic();
  for (size_t k = 0; k < c.points.size(); ++k) {
    const QColor color = k == 0 ? QColor(Qt::red) : QColor(0, 255, 0);
    for (const QPointF& p : c.points[k]) Chart1->addPoint(static_cast<int>(k), p.x(), p.y(), color);
  }
}

void TTalvoAI1F::learningCommand(const std::function<void()>& command) {
  if (!PROCF || learning_) return;
  learning_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{learning_};
  command();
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
    trainOneGroup(*PROCF, s, host(), runOutcome);
  });
}

void TTalvoAI1F::bt24hClick() {
  learningCommand([this] {
    RunSettings s = runSettings();
    trainAllGroups(*PROCF, s, host(), runOutcome);
  });
}

void TTalvoAI1F::btrandomClick() {
  if (!PROCF || learning_) return;
  RunSettings s = runSettings();
  const QString which = "プロジェクトID=" + integerText(truncInt64(s.project)) +
                        " ケースID=" + integerText(truncInt64(s.caseId));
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
  e.LearnRatio = row->learnRatio;
  e.Wini = row->wini;
  nveata->setValue(static_cast<double>(e.LearnRatio));
  if (e.WeiRandom == 0) nveini->setValue(static_cast<double>(e.Wini));
}

// ---------------------------------------------------------------- keys

void TTalvoAI1F::keyPressEvent(QKeyEvent* event) {
  if (isEnterKey(event->key())) {
    if (QWidget* from = focusWidget())
      moveFocusFrom(from, !(event->modifiers() & Qt::ShiftModifier));
    return;
  }
  QMainWindow::keyPressEvent(event);
}

}  // namespace talvo
