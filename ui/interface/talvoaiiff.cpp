#include "ui/interface/talvoaiiff.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "base/seams.h"
#include "datamodule/procf.h"
#include "db/database.h"
#include "interface/conversion.h"
#include "interface/interface_settings.h"
#include "interface/loaded_file.h"
#include "ui/controls/form_keys.h"
#include "ui/controls/num_edit.h"
#include "ui/controls/window_placement.h"
#include "ui/interface/nnorglistf.h"
#include "util/format.h"

namespace talvo {

// The window's status line as the host of the load.
class TTalvoAIIFF::Host : public CommandHost {
 public:
  explicit Host(ElidedLabel* line) : line_(line) {}
  void show(HostText, const QString& text) override { line_->setText(text); }
  void repaint() override { line_->repaint(); }
  void handleEvents() override {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }

 private:
  ElidedLabel* line_;
};

namespace {

QComboBox* unitBox(QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->addItems(timeUnitTexts());
  return box;
}

QFrame* panel(QWidget* parent, const QString& name) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  frame->setFrameShape(QFrame::StyledPanel);
  return frame;
}

// The row number in a control's name, read from the given position as the window always did:
// two characters, 0 when they are no number.
int rowOf(const QWidget* control, int from) {
  bool ok = false;
  const int n = control->objectName().mid(from - 1, 2).toInt(&ok);
  return ok ? n : 0;
}

class Filling {
 public:
  explicit Filling(int& depth) : depth_(depth) { ++depth_; }
  ~Filling() { --depth_; }
  Filling(const Filling&) = delete;
  Filling& operator=(const Filling&) = delete;

 private:
  int& depth_;
};

// The name a row gets for its mapping; a row that maps nothing has none.
QString derivedName(const MappingRow& row) {
  return row.item.isEmpty() ? QString() : automaticName(row.item, row.offset, row.unit);
}

}  // namespace

TTalvoAIIFF::TTalvoAIIFF(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Talvo AI I/F");
  buildLayout();
  // Enter in a field never presses a button: a dialog's buttons would all be default ones.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);
  host_ = std::make_unique<Host>(StatusBar1);
}

TTalvoAIIFF::~TTalvoAIIFF() = default;

void TTalvoAIIFF::buildLayout() {
  // The panels scroll when the screen is lower than the window: the ten mapping rows alone are
  // taller than a small laptop's screen leaves free.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  body_ = new QWidget(scroll_);
  auto* top = new QVBoxLayout(body_);

  Panel2 = panel(this, "Panel2");
  auto* g2 = new QGridLayout(Panel2);
  g2->addWidget(new QLabel("オリジナルデータ項目－＞Talvo AI 入力項目変換", Panel2), 0, 0, 1, 4);
  lbproject = new ElidedLabel(Panel2);
  g2->addWidget(lbproject, 1, 0, 1, 4);
  EdOrgFile = new QLineEdit(Panel2);
  EdOrgFile->setMaxLength(256);
  BtCSVFolder = new QPushButton("CSVファイル", Panel2);
  btOrgread = new QPushButton("CSV読込", Panel2);
  g2->addWidget(EdOrgFile, 2, 0, 1, 2);
  g2->addWidget(BtCSVFolder, 2, 2);
  g2->addWidget(btOrgread, 2, 3);
  cbxDateItem = new QComboBox(Panel2);
  cbpredata = new QCheckBox("既存オリジナルデータ使用", Panel2);
  btNNORG = new QPushButton("読込データ参照", Panel2);
  g2->addWidget(cbxDateItem, 3, 0, 1, 2);
  g2->addWidget(cbpredata, 3, 2);
  g2->addWidget(btNNORG, 3, 3);
  // The settings file sets a project up before any original file is loaded: its button is here,
  // open whenever a project is chosen, not on the mapping panel that needs loaded data.
  btsetread = new QPushButton("設定値CSV読込", Panel2);
  btsetread->setToolTip("インターフェース機能の全設定内容をCSVファイルから読込設定する。");
  g2->addWidget(btsetread, 4, 3);
  top->addWidget(Panel2);

  Panel1 = panel(this, "Panel1");
  auto* g1 = new QGridLayout(Panel1);
  DtOrgstart = new QDateTimeEdit(Panel1);
  DtOrgEnd = new QDateTimeEdit(Panel1);
  for (QDateTimeEdit* d : {DtOrgstart, DtOrgEnd}) {
    d->setDisplayFormat("yyyy/MM/dd HH:mm:ss");
    d->setMinimumDateTime(QDateTime(QDate(100, 1, 1), QTime(0, 0)));
  }
  g1->addWidget(new QLabel("入力データ開始日時", Panel1), 0, 0);
  g1->addWidget(DtOrgstart, 0, 1);
  g1->addWidget(new QLabel("～　入力データ終了日時", Panel1), 0, 2);
  g1->addWidget(DtOrgEnd, 0, 3);
  NvDtcycle = new NumEdit(Panel1);
  NvForecastCycle = new NumEdit(Panel1);
  for (NumEdit* n : {NvDtcycle, NvForecastCycle}) n->setDisplayFormat("#,##0");
  cbxDtcycle = unitBox(Panel1);
  cbxForecastCycle = unitBox(Panel1);
  g1->addWidget(new QLabel("データ間隔", Panel1), 1, 0);
  g1->addWidget(NvDtcycle, 1, 1);
  g1->addWidget(cbxDtcycle, 1, 2);
  g1->addWidget(new QLabel("GroupIDの1ステップ", Panel1), 1, 3);
  g1->addWidget(new QLabel("予測グラフの周期", Panel1), 2, 0);
  g1->addWidget(NvForecastCycle, 2, 1);
  g1->addWidget(cbxForecastCycle, 2, 2);
  g1->addWidget(new QLabel("DataIDの1ステップ", Panel1), 2, 3);
  btsavedate = new QPushButton("時刻関連保存", Panel1);
  g1->addWidget(btsavedate, 3, 3);
  // Tab in reading order: each number before its own unit, not both numbers first.
  const std::array<QWidget*, 7> timeOrder{DtOrgstart,      DtOrgEnd,         NvDtcycle, cbxDtcycle,
                                          NvForecastCycle, cbxForecastCycle, btsavedate};
  for (size_t i = 1; i < timeOrder.size(); ++i)
    QWidget::setTabOrder(timeOrder[i - 1], timeOrder[i]);
  top->addWidget(Panel1);

  Panel3 = panel(this, "Panel3");
  auto* g3 = new QGridLayout(Panel3);
  auto* kind = new QGroupBox("TALVO AI 入出力選択", Panel3);
  auto* kindLayout = new QHBoxLayout(kind);
  rbin = new QRadioButton("入力データ", kind);
  rbout = new QRadioButton("出力（予測データ）", kind);
  rbin->setChecked(true);
  kindLayout->addWidget(rbin);
  kindLayout->addWidget(rbout);
  g3->addWidget(kind, 0, 0, 1, 2);
  btdown = new QPushButton("◀", Panel3);
  btdown->setToolTip("範囲を１つ減ずる");
  nvrange = new NumEdit(Panel3);
  nvrange->setDisplayFormat("#,##0");
  nvrange->setReadOnly(true);
  nvrange->setValue(1);
  btup = new QPushButton("▶", Panel3);
  btup->setToolTip("範囲を１つ増やす");
  g3->addWidget(btdown, 0, 2);
  g3->addWidget(nvrange, 0, 3);
  g3->addWidget(btup, 0, 4);
  cbupdatename = new QCheckBox("名称を更新する。", Panel3);
  cbupdatename->setToolTip("項目名が空白の場合自動的に名称を設定する");
  cbupdatename->setChecked(true);
  g3->addWidget(cbupdatename, 1, 0, 1, 2);
  g3->addWidget(new QLabel("過去（－）未来（＋）指定", Panel3), 1, 3, 1, 2);
  for (int r = 0; r < 10; ++r) {
    const QString n = QString::number(r + 1);
    lb[r] = new QLabel("X" + n, Panel3);
    edname[r] = new QLineEdit(Panel3);
    edname[r]->setObjectName("edname" + n);
    cbxITM[r] = new QComboBox(Panel3);
    cbxITM[r]->setEditable(true);
    // Enter commits the text; it never adds it to the list of original items.
    cbxITM[r]->setInsertPolicy(QComboBox::NoInsert);
    cbxITM[r]->setObjectName("cbxITM" + n);
    nva[r] = new NumEdit(Panel3);
    nva[r]->setDisplayFormat("#,##0.#####");
    nva[r]->setObjectName("nva" + n);
    cbxUNIT[r] = unitBox(Panel3);
    cbxUNIT[r]->setObjectName("cbxUNIT" + n);
    g3->addWidget(lb[r], r + 2, 0);
    g3->addWidget(edname[r], r + 2, 1);
    g3->addWidget(cbxITM[r], r + 2, 2);
    g3->addWidget(nva[r], r + 2, 3);
    g3->addWidget(cbxUNIT[r], r + 2, 4);
    for (QWidget* w : std::initializer_list<QWidget*>{edname[r], cbxITM[r], cbxITM[r]->lineEdit(),
                                                      nva[r], cbxUNIT[r]})
      w->installEventFilter(this);
  }
  btsave = new QPushButton("入出力保存", Panel3);
  btsave->setToolTip("設定内容を保存する");
  g3->addWidget(btsave, 12, 4);
  btsetwrite = new QPushButton("設定値CSV出力", Panel3);
  btsetwrite->setToolTip("インターフェース機能の全設定内容をCSVファイルに出力");
  g3->addWidget(btsetwrite, 12, 1);
  top->addWidget(Panel3);

  Panel4 = panel(this, "Panel4");
  auto* v4 = new QVBoxLayout(Panel4);
  conversionLayout = new QGridLayout;
  v4->addLayout(conversionLayout);
  btconvert = new QPushButton("Talvo AI データ入力変換実行", Panel4);
  cbautonormalize = new QCheckBox("正規化係数自動設定する", Panel4);
  cbautonormalize->setToolTip("正規化係数を自動計算し設定する。");
  cbautonormalize->setChecked(true);
  Cbnulldel = new QCheckBox("nullデータ削除する", Panel4);
  Cbnulldel->setToolTip("変換後の入出力データにnull値が含まれるレコードを削除する。");
  Cbnulldel->setChecked(true);
  conversionLayout->addWidget(btconvert, 0, 0, 2, 1);
  conversionLayout->addWidget(cbautonormalize, 0, 1);
  conversionLayout->addWidget(Cbnulldel, 1, 1);
  // Below the scrolling panels, so that a command's outcome is in sight wherever the page is.
  StatusBar1 = new ElidedLabel(this);
  StatusBar1->setFrameShape(QFrame::Panel);
  StatusBar1->setFrameShadow(QFrame::Sunken);
  StatusBar1->setContentsMargins(4, 1, 4, 1);
  top->addWidget(Panel4);
  scroll_->setWidget(body_);
  outer->addWidget(scroll_);
  outer->addWidget(StatusBar1);

  connect(BtCSVFolder, &QPushButton::clicked, this, [this] { BtCSVFolderClick(); });
  connect(btOrgread, &QPushButton::clicked, this, [this] { btOrgreadClick(); });
  connect(cbpredata, &QCheckBox::clicked, this, [this] { cbpredataClick(); });
  connect(btNNORG, &QPushButton::clicked, this, [this] { btNNORGClick(); });
  connect(btsavedate, &QPushButton::clicked, this, [this] { btsavedateClick(); });
  connect(rbin, &QRadioButton::clicked, this, [this] { rbinClick(); });
  connect(rbout, &QRadioButton::clicked, this, [this] { rboutClick(); });
  connect(btup, &QPushButton::clicked, this, [this] { btupClick(); });
  connect(btdown, &QPushButton::clicked, this, [this] { btdownClick(); });
  connect(btsave, &QPushButton::clicked, this, [this] { btsaveClick(); });
  connect(btsetwrite, &QPushButton::clicked, this, [this] { btsetwriteClick(); });
  connect(btsetread, &QPushButton::clicked, this, [this] { btsetreadClick(); });
  connect(btconvert, &QPushButton::clicked, this, [this] { btconvertClick(); });
  for (QWidget* w :
       std::initializer_list<QWidget*>{EdOrgFile, cbxDateItem, DtOrgstart, DtOrgEnd, NvDtcycle,
                                       cbxDtcycle, NvForecastCycle, cbxForecastCycle})
    w->installEventFilter(this);
  connect(cbxDtcycle, &QComboBox::currentIndexChanged, this, [this] { followIntervalUnit(); });
  for (int r = 0; r < kMappingRows; ++r) {
    connect(cbxITM[r], &QComboBox::currentTextChanged, this, [this, r] { mappingEdited(r); });
    connect(nva[r], &NumEdit::valueChanged, this, [this, r] { mappingEdited(r); });
    connect(cbxUNIT[r], &QComboBox::currentIndexChanged, this, [this, r] { mappingEdited(r); });
  }
}

void TTalvoAIIFF::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  FormShow();
  scroll_->ensureVisible(0, 0);
  if (!sized_) {
    sized_ = true;
    fitToScreen();
  }
  keepOnScreen(*this);
}

void TTalvoAIIFF::fitToScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QSize room = screen->availableGeometry().size() - (frameGeometry().size() - size());
  // The status line below the panels, and the layout's gap between them.
  QSize want = body_->sizeHint() +
               QSize(0, StatusBar1->sizeHint().height() + std::max(0, layout()->spacing()));
  // A scroll bar then takes its width from the panels.
  if (want.height() > room.height())
    want.rwidth() += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  resize(want.boundedTo(room));
}

bool TTalvoAIIFF::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut)
    if (auto* w = qobject_cast<QWidget*>(watched)) edname1Exit(w);
  // Enter in a field commits it and moves on, as in the main window (Shift: back).
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (isEnterKey(key->key())) {
      // As Tab does, so that an editable box's own line edit is no stop of its own.
      focusNextPrevChild(!(key->modifiers() & Qt::ShiftModifier));
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TTalvoAIIFF::reject() {
  if (!offerPageSave()) return;
  QDialog::reject();
}

bool TTalvoAIIFF::offerPageSave() {
  if (!Panel3->isEnabled()) return true;
  // The field that has the focus has not been left yet.
  for (int r = 0; r < kMappingRows; ++r) {
    nva[r]->commit();
    for (QWidget* w : std::initializer_list<QWidget*>{edname[r], cbxITM[r], nva[r], cbxUNIT[r]})
      chkchg(w);
  }
  if (!changed) return true;
  const MessageAnswer answer = dialogs().message(
      "設定項目を保存しますか？", MessageKind::Confirmation, MessageButtons::YesNoCancel);
  if (answer == MessageAnswer::Yes) return setvalue();
  return answer == MessageAnswer::No;
}

int TTalvoAIIFF::page() const { return truncInt(nvrange->value() / 10); }

void TTalvoAIIFF::paneldisable() {
  for (QFrame* p : {Panel1, Panel2, Panel3, Panel4}) p->setEnabled(false);
}

void TTalvoAIIFF::panelenable() {
  for (QFrame* p : {Panel1, Panel2, Panel3, Panel4}) p->setEnabled(true);
}

OriginalSettings TTalvoAIIFF::settingsFromControls() const {
  OriginalSettings s;
  s.dataFile = EdOrgFile->text();
  s.dateItem = cbxDateItem->currentText();
  for (int i = 0; i < cbxDateItem->count(); ++i) s.items << cbxDateItem->itemText(i);
  s.start = DtOrgstart->dateTime();
  s.end = DtOrgEnd->dateTime();
  s.dataCycle = NvDtcycle->value();
  s.dataCycleUnit = cbxDtcycle->currentIndex();
  s.forecastCycle = NvForecastCycle->value();
  s.forecastCycleUnit = cbxForecastCycle->currentIndex();
  return s;
}

void TTalvoAIIFF::showSettings(const OriginalSettings& s) {
  EdOrgFile->setText(s.dataFile);
  headerOf_ = s.dataFile;
  cbxDateItem->clear();
  cbxDateItem->addItems(s.items);
  cbxDateItem->setCurrentIndex(static_cast<int>(s.items.indexOf(s.dateItem)));
  DtOrgstart->setDateTime(s.start);
  DtOrgEnd->setDateTime(s.end);
  NvDtcycle->setValue(s.dataCycle);
  cbxDtcycle->setCurrentIndex(s.dataCycleUnit);
  NvForecastCycle->setValue(s.forecastCycle);
  cbxForecastCycle->setCurrentIndex(s.forecastCycleUnit);
}

void TTalvoAIIFF::setStatus(const QString& text) {
  StatusBar1->setText(text);
  StatusBar1->repaint();
}

int TTalvoAIIFF::defaultUnit() const {
  const int unit = cbxDtcycle->currentIndex();
  return unit >= 0 && unit < timeUnitTexts().size() ? unit : kUnitMinute;
}

void TTalvoAIIFF::followIntervalUnit() {
  const Filling filling(filling_);
  const int unit = defaultUnit();
  for (int r = 0; r < kMappingRows; ++r) {
    if (!cbxITM[r]->currentText().isEmpty()) continue;
    cbxUNIT[r]->setCurrentIndex(unit);
    savedunit[r + 1] = unit;
    nameFrom_[r].unit = unit;
  }
}

void TTalvoAIIFF::mappingEdited(int r) {
  if (filling_) return;
  const MappingRow now{QString(), cbxITM[r]->currentText(), nva[r]->value(),
                       cbxUNIT[r]->currentIndex()};
  const QString name = edname[r]->text();
  // A name the user gave stays; one that only described the old mapping would now be wrong.
  if (!name.isEmpty() && name != derivedName(nameFrom_[r])) return;
  edname[r]->setText(derivedName(now));
  nameFrom_[r] = now;
}

void TTalvoAIIFF::fillItemBoxes() {
  const Filling filling(filling_);
  QStringList items;
  for (int i = 0; i < cbxDateItem->count(); ++i)
    if (i != cbxDateItem->currentIndex()) items << cbxDateItem->itemText(i);
  for (QComboBox* box : cbxITM) {
    const QString text = box->currentText();
    box->clear();
    box->addItems(items);
    box->setCurrentIndex(static_cast<int>(items.indexOf(text)));
    box->setEditText(text);
  }
}

void TTalvoAIIFF::FormShow() {
  if (!PROCF) return;
  TPROCF& procf = *PROCF;
  const Filling filling(filling_);
  msgtext.clear();
  setStatus(QString());
  const InterfaceOpening o = openInterface(procf, mainProject, mainCase);
  msgtext = o.tableError;
  projectid = mainProject;
  // The window starts from its defaults, then shows what is stored.
  OriginalSettings defaults;
  defaults.start = defaults.end = QDateTime(QDate(1900, 1, 1), QTime(0, 0));
  showSettings(defaults);
  nvrange->setValue(1);
  for (int r = 0; r < 10; ++r) {
    edname[r]->clear();
    cbxITM[r]->clear();
    cbxITM[r]->setEditText(QString());
    nva[r]->setValue(0);
    cbxUNIT[r]->setCurrentIndex(defaultUnit());
    nameFrom_[r] = MappingRow{QString(), QString(), 0, defaultUnit()};
  }
  lbproject->setText(o.text);
  btsetread->setEnabled(o.code.isEmpty());
  if (!o.code.isEmpty()) return;  // the panels keep their state
  if (o.hasSettings) showSettings(o.settings);
  fillItemBoxes();
  rbin->setChecked(true);
  inputmode = true;
  readvalue();
  Panel3->setEnabled(false);
  Panel4->setEnabled(false);
  cbpredata->setChecked(false);
  cbpredata->setEnabled(o.canReuse);
  setready = o.ready;
  if (o.ready) {
    Panel3->setEnabled(true);
    Panel4->setEnabled(true);
    try {
      if (const std::optional<QString> replaced =
              replacedOriginalMessage(procf, o.settings.dateItem, o.settings.items))
        StatusBar1->setText(*replaced);
    } catch (const db::DbError&) {
      // The message is a courtesy; the conversion checks the columns itself.
    }
  }
  // The loaded data is shared by every project: which file it is and whose load, seen before
  // converting.
  if (o.canReuse) {
    try {
      ConversionRequest rq;
      rq.project = projectid;
      rq.settings = o.settings;
      const std::optional<QString> other =
          o.ready ? loadedFileMismatch(procf, rq) : std::optional<QString>();
      const QString loaded = other ? *other : loadedFileText(loadedFile(procf));
      StatusBar1->setText(StatusBar1->text().isEmpty() ? loaded
                                                       : StatusBar1->text() + "　" + loaded);
    } catch (const db::DbError&) {
      // A courtesy as well; the conversion checks the file itself.
    }
  }
}

// The window's open-file dialog, from the data folder.
std::optional<QString> TTalvoAIIFF::chooseCsvFile() {
  FileDialogOptions options;
  options.title = "CSV file";
  options.initialDir = PROCF->datadir;
  options.filter = "CSVファイル(*.csv)|*.csv|全ファイル(*.*)|*.*";
  return dialogs().openFile(options);
}

void TTalvoAIIFF::BtCSVFolderClick() {
  if (!PROCF) return;
  setStatus(QString());
  const std::optional<QString> path = chooseCsvFile();
  if (!path) return;
  EdOrgFile->setText(*path);
  readoriginaldata(0);
}

void TTalvoAIIFF::readoriginaldata(int mode) {
  if (!PROCF || mode != 0) return;
  readHeader();
}

bool TTalvoAIIFF::readHeader() {
  const std::array<bool, 4> was{Panel1->isEnabled(), Panel2->isEnabled(), Panel3->isEnabled(),
                                Panel4->isEnabled()};
  paneldisable();
  const HeaderOutcome h = readOriginalHeader(*PROCF, EdOrgFile->text(), projectid, *host_);
  if (h.status == HeaderOutcome::Status::Read) {
    // The stored date item stays chosen when the file has it (a project set up from its
    // settings file first); otherwise the first name.
    const QString dateItem = cbxDateItem->currentText();
    cbxDateItem->clear();
    cbxDateItem->addItems(h.names);
    const qsizetype kept = dateItem.isEmpty() ? -1 : h.names.indexOf(dateItem);
    cbxDateItem->setCurrentIndex(
        h.names.isEmpty() ? -1 : static_cast<int>(std::max<qsizetype>(kept, 0)));
    headerOf_ = EdOrgFile->text();
    panelenable();
    return true;
  }
  Panel1->setEnabled(was[0]);
  Panel2->setEnabled(was[1]);
  Panel3->setEnabled(was[2]);
  Panel4->setEnabled(was[3]);
  // The file refused is not what the project works on; the page keeps what was typed on it.
  const QString status = StatusBar1->text();
  showStoredSettings(false);
  setStatus(status);
  return false;
}

void TTalvoAIIFF::showStoredSettings(bool withPage) {
  if (!PROCF) return;
  OriginalSettings shown;
  shown.start = shown.end = QDateTime(QDate(1900, 1, 1), QTime(0, 0));
  try {
    if (const std::optional<OriginalSettings> stored = readnnorgset(*PROCF, projectid))
      shown = *stored;
  } catch (const db::DbError&) {
    // Without the table nothing is stored: the defaults are what the project has.
  }
  {
    const Filling filling(filling_);
    showSettings(shown);
  }
  fillItemBoxes();
  if (withPage) readvalue();
}

void TTalvoAIIFF::btOrgreadClick() {
  if (!PROCF) return;
  // A path typed into the field has had no header read: its items come first, so that the
  // load does not call a good file wrong.
  if ((cbxDateItem->count() == 0 || EdOrgFile->text() != headerOf_) && !readHeader()) return;
  // The loaded table is shared: other projects working on it lose their data with the load.
  QStringList others;
  try {
    if (cbxDateItem->count() > 0) others = projectsOnOriginal(*PROCF, projectid);
  } catch (const db::DbError&) {
    // Without the list the load itself reports what is wrong with the database.
  }
  setStatus(QString());
  if (!others.isEmpty() &&
      dialogs().message("読込データ（オリジナルデータ）は全プロジェクト共通です。プロジェクト " +
                            others.join(", ") +
                            " の学習データはいまの読込データから変換したものです。"
                            "読み込むとそれらのプロジェクトのオリジナルデータも置き換わります。"
                            "読み込みますか？",
                        MessageKind::Confirmation, MessageButtons::YesNo) != MessageAnswer::Yes)
    return;
  const bool mappingOpen = Panel3->isEnabled();
  paneldisable();
  QStringList names;
  for (int i = 0; i < cbxDateItem->count(); ++i) names << cbxDateItem->itemText(i);
  const LoadOutcome out =
      loadOriginalData(*PROCF, EdOrgFile->text(), names, cbxDateItem->currentText(), projectid,
                       *host_, settingsFromControls());
  Panel1->setEnabled(true);
  Panel2->setEnabled(true);
  if (out.status != LoadOutcome::Status::Loaded) {
    Panel3->setEnabled(mappingOpen);
    Panel4->setEnabled(mappingOpen);
    // Nothing was stored: the form shows again what is, not the file that was refused.
    showStoredSettings();
    setStatus("読込エラー " + QString(out.message).replace(u'\n', u' '));
    return;
  }
  const QString status = StatusBar1->text();
  showSettings(out.settings);
  fillItemBoxes();
  setready = true;
  Panel3->setEnabled(true);
  Panel4->setEnabled(true);
  StatusBar1->setText(status);
}

void TTalvoAIIFF::cbpredataClick() {
  if (!PROCF || !cbpredata->isChecked()) return;
  TPROCF& procf = *PROCF;
  setStatus(QString());
  OriginalSettings s = settingsFromControls();
  try {
    s.items = nnorgColumns(procf);
    const int date = findDateColumn(procf, s.items);
    s.dateItem = date >= 0 ? s.items[date] : (s.items.isEmpty() ? QString() : s.items.last());
    if (date >= 0) setinidate(procf, s.dateItem, s);
    // The data used is the file it was loaded from: the project's settings name it.
    if (const std::optional<LoadedFile> loaded = loadedFile(procf)) s.dataFile = loaded->dataFile;
  } catch (const db::DbError& e) {
    setStatus("既存オリジナルデータを読めませんでした：" + e.text());
    return;
  }
  showSettings(s);
  if (!writennorgset()) {
    setStatus("時刻関連設定を保存できませんでした：" + failure_);
    return;
  }
  Panel3->setEnabled(true);
  Panel4->setEnabled(true);
  fillItemBoxes();
  setStatus("項目名読み込み終了：項目数=" + QString::number(s.items.size()));
}

bool TTalvoAIIFF::writennorgset() {
  if (!PROCF) return false;
  PROCF->lasterror.clear();
  try {
    if (!talvo::writennorgset(*PROCF, projectid, settingsFromControls())) {
      failure_ = PROCF->lasterror;
      return false;
    }
  } catch (const db::DbError& e) {
    failure_ = e.text();
    return false;
  }
  setready = true;
  return true;
}

void TTalvoAIIFF::btsavedateClick() {
  setStatus(QString());
  if (!PROCF) return;
  // Settings for a date item without dates would convert into no learning data at all.
  std::optional<QString> problem;
  try {
    problem = timeSettingsProblem(*PROCF, settingsFromControls());
  } catch (const db::DbError& e) {
    problem = e.text();
  }
  if (problem) {
    setStatus("時刻関連設定を保存できませんでした：" + *problem);
    return;
  }
  if (writennorgset())
    setStatus("時刻関連設定を保存しました。");
  else
    setStatus("時刻関連設定を保存できませんでした：" + failure_);
}

void TTalvoAIIFF::btNNORGClick() {
  if (!NNORGListF) return;
  NNORGListF->dateItem = [this] { return cbxDateItem->currentText(); };
  NNORGListF->execMode("NNORG");
}

void TTalvoAIIFF::showPage(const PageRead& read) {
  const Filling filling(filling_);
  const int p = page();
  const QString letter = inputmode ? "X" : "Z";
  for (int r = 1; r <= 10; ++r) {
    const MappingRow& row = read.rows[r - 1];
    // A row that maps nothing shows no name: a name stored there (another way into the names)
    // is no item's, and would stick to the item picked next.
    const bool mapped = !row.item.isEmpty();
    const int unit = mapped ? row.unit : defaultUnit();
    const QString name = mapped ? row.name : QString();
    lb[r - 1]->setText(letter + QString::number(p * 10 + r));
    cbxITM[r - 1]->setCurrentIndex(cbxITM[r - 1]->findText(row.item));
    cbxITM[r - 1]->setEditText(row.item);
    nva[r - 1]->setValue(row.offset);
    cbxUNIT[r - 1]->setCurrentIndex(unit);
    edname[r - 1]->setText(name);
    saveditem[r] = mapped ? cbxITM[r - 1]->currentIndex() : -1;
    savedoffset[r] = row.offset;
    savedunit[r] = unit;
    savedname[r] = name;
    nameFrom_[r - 1] = MappingRow{QString(), row.item, row.offset, unit};
  }
  changed = read.changed;
}

void TTalvoAIIFF::readvalue() {
  if (!PROCF) return;
  try {
    showPage(talvo::readvalue(*PROCF, projectid, inputmode, page(), cbupdatename->isChecked()));
  } catch (const db::DbError& e) {
    setStatus("入出力設定を読めませんでした：" + e.text());
  }
}

bool TTalvoAIIFF::setvalue() {
  if (!PROCF) return false;
  MappingPage rows;
  for (int r = 0; r < 10; ++r) {
    nva[r]->commit();
    rows[r] = {edname[r]->text(), cbxITM[r]->currentText(), nva[r]->value(),
               cbxUNIT[r]->currentIndex()};
  }
  PROCF->lasterror.clear();
  QString why;
  bool saved = false;
  try {
    saved = talvo::setvalue(*PROCF, projectid, inputmode, page(), rows, cbupdatename->isChecked());
    if (!saved)
      why = PROCF->lasterror.isEmpty()
                ? QStringLiteral("オリジナルデータを読み込んでから保存してください。")
                : PROCF->lasterror;
  } catch (const db::DbError& e) {
    why = e.text();
  }
  if (!saved) {
    setStatus("入出力設定を保存できませんでした：" + why);
    return false;
  }
  const Filling filling(filling_);
  for (int r = 0; r < 10; ++r) edname[r]->setText(rows[r].name);
  return true;
}

void TTalvoAIIFF::chkchg(QWidget* control) {
  if (changed || !control) return;
  const QString name = control->objectName();
  auto at = [](int n) { return n >= 1 && n <= 10; };
  if (name.startsWith("edname")) {
    const int n = rowOf(control, 7);
    if (at(n) && savedname[n] != edname[n - 1]->text()) {
      changed = true;
      savedname[n] = edname[n - 1]->text();
    }
  } else if (name.startsWith("cbxITM")) {
    const int n = rowOf(control, 7);
    if (at(n) && saveditem[n] != cbxITM[n - 1]->currentIndex()) {
      changed = true;
      saveditem[n] = cbxITM[n - 1]->currentIndex();
    }
  } else if (name.startsWith("cbxUNIT")) {
    const int n = rowOf(control, 8);
    if (at(n) && savedunit[n] != cbxUNIT[n - 1]->currentIndex()) {
      changed = true;
      savedunit[n] = cbxUNIT[n - 1]->currentIndex();
    }
  } else if (name.startsWith("nva")) {
    const int n = rowOf(control, 4);
    if (at(n) && savedoffset[n] != nva[n - 1]->value()) {
      changed = true;
      savedoffset[n] = nva[n - 1]->value();
    }
  }
}

void TTalvoAIIFF::switchKind(bool toInput) {
  setStatus(QString());
  // A page that could not be saved, or a キャンセル, stays on screen with its kind, so that
  // nothing typed is lost.
  if (!offerPageSave()) {
    (inputmode ? rbin : rbout)->setChecked(true);
    return;
  }
  inputmode = toInput;
  readvalue();
}

void TTalvoAIIFF::rbinClick() { switchKind(true); }
void TTalvoAIIFF::rboutClick() { switchKind(false); }

void TTalvoAIIFF::btupClick() { turnPage(1); }

void TTalvoAIIFF::btdownClick() { turnPage(-1); }

void TTalvoAIIFF::turnPage(int delta) {
  setStatus(QString());
  if (!setvalue()) return;
  nvrange->setValue(pageAfter(page(), delta) * 10 + 1);
  readvalue();
}

void TTalvoAIIFF::btsaveClick() {
  setStatus(QString());
  if (!setvalue()) return;
  readvalue();
  setStatus(inputmode ? QStringLiteral("入力データの設定を保存しました。")
                      : QStringLiteral("出力（予測データ）の設定を保存しました。"));
}

void TTalvoAIIFF::btconvertClick() {
  if (!PROCF) return;
  setStatus(QString());
  ConversionRequest rq;
  rq.project = projectid;
  rq.settings = settingsFromControls();
  rq.autoNormalize = cbautonormalize->isChecked();
  rq.removeIncomplete = Cbnulldel->isChecked();
  // Another project's file in the shared table: refused before the page is saved.
  std::optional<QString> other;
  try {
    other = loadedFileMismatch(*PROCF, rq);
  } catch (const db::DbError&) {
    // The conversion asks again and reports what is wrong with the database.
  }
  if (other) {
    setStatus(*other);
    PROCF->report("E505 ", *other, MessageKind::Error);
    return;
  }
  // Converting after a failed save would use a mapping other than the one on screen.
  if (!setvalue()) return;
  readvalue();
  paneldisable();
  const ConversionOutcome out = convertOriginalData(*PROCF, rq, *host_);
  panelenable();
  setStatus(out.status == ConversionOutcome::Status::Converted ? conversionSummary(out)
                                                               : out.message);
}

void TTalvoAIIFF::btsetwriteClick() {
  if (!PROCF) return;
  if (projectid == 0) {
    dialogs().message("プロジェクト番号が選択されていません。", MessageKind::Warning,
                      MessageButtons::Ok);
    return;
  }
  FileDialogOptions options;
  options.defaultExtension = "CSV";
  options.fileName = "プロジェクト=" + num(projectid) + " IF機能設定データ";
  options.filter = "CSV(カンマ区切り)(*.CSV)|*.CSV";
  options.initialDir = PROCF->ZGetPersonalDir();
  const std::optional<TextSaveChoice> choice = dialogs().saveTextFile(options);
  if (!choice) return;
  setStatus(QString());
  paneldisable();
  if (QFileInfo::exists(choice->path) &&
      dialogs().message("上書きしますか。", MessageKind::Confirmation, MessageButtons::YesNo) !=
          MessageAnswer::Yes) {
    panelenable();
    return;
  }
  QString message;
  try {
    const SettingsLines lines = interfaceSettingsLines(*PROCF, projectid);
    if (!writeInterfaceSettings(lines, choice->path, choice->encoding, message)) {
    } else if (!lines.found) {
      message = "設定データが見つかりません。";
    }
  } catch (const db::DbError& e) {
    message = QString::fromUtf8(e.what());
  }
  if (message.isEmpty()) message = QStringLiteral("設定file出力が完了しました。");
  setStatus(QString(message).replace(u'\n', u' '));
  dialogs().message(message, MessageKind::Information, MessageButtons::Ok);
  panelenable();
}

void TTalvoAIIFF::btsetreadClick() {
  if (!PROCF) return;
  const std::optional<QString> path = chooseCsvFile();
  if (!path) return;
  setStatus(QString());
  const bool mappingOpen = Panel3->isEnabled();
  paneldisable();
  const SettingsRead read = readInterfaceSettings(*PROCF, projectid, *path, *host_);
  Panel1->setEnabled(true);
  Panel2->setEnabled(true);
  Panel3->setEnabled(mappingOpen);
  Panel4->setEnabled(mappingOpen);
  using Status = SettingsRead::Status;
  if (read.status != Status::Stored) {
    setStatus("設定値CSV読込エラー " + QString(read.message).replace(u'\n', u' '));
    dialogs().message(read.message, MessageKind::Warning, MessageButtons::Ok);
    return;
  }
  QString status = StatusBar1->text();
  FormShow();
  // Set up from the file alone: the mapping and the conversion wait for the data.
  if (!setready)
    status += "　オリジナルデータ " + EdOrgFile->text() +
              " を「CSVファイル」で選び「CSV読込」で読み込むと、入出力の設定と変換ができます。";
  setStatus(status);
  dialogs().message(read.message, MessageKind::Information, MessageButtons::Ok);
}

}  // namespace talvo
