/*
 * Edits the engine's normalization coefficients a and b, the column names and the exclusion flags,
 * ten columns at a time, for inputs (X) when cmbtype is at index 0 and outputs (Z) otherwise.
 * nvrange holds the first column of the page shown. readvalue copies the engine's values for that
 * page into the fields, and setvalue writes the fields back. Paging and OK call setvalue before
 * nvrange changes or the dialog closes, so the edits reach the columns they were shown for. The
 * bulk button sets a and b for every column up to the main window's input or output count.
 */
#include "ui/main/normalization_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "datamodule/data_module.h"
#include "ui/controls/form_keys.h"
#include "ui/controls/num_edit.h"

namespace talvo {

namespace {

// Highest page index of the input columns; the second build of the program compiles this file
// again with 19, the outputs' limit. Here, not in the header, so the definition reaches only this
// file.
#ifndef TALVO_INPUT_PAGE_LIMIT
#define TALVO_INPUT_PAGE_LIMIT 99
#endif
// Page p starts at column 10p+1, so these caps bound the last page.
constexpr int kInputPageLimit = TALVO_INPUT_PAGE_LIMIT;
constexpr int kOutputPageLimit = 19;

}  // namespace

// Moves one page forward and caps the page index. For example, 1 gives 11. For inputs, 991 stays
// 991 because p = 100 is capped to 99; for outputs, 191 stays 191 because of the cap of 19.
int nextPageStart(int nvrange, bool inputs) {
  int p = nvrange / 10 + 1;
  p = std::min(p, inputs ? kInputPageLimit : kOutputPageLimit);
  p = std::max(p, 0);
  return 10 * p + 1;
}

// Moves one page back but never below the first: 11 gives 1, and 1 gives 1 because p = -1 is
// clamped to 0.
int previousPageStart(int nvrange) {
  int p = nvrange / 10 - 1;
  p = std::clamp(p, 0, 99);
  return 10 * p + 1;
}

namespace {

// Creates a fixed-width number field with the given display format, whose Enter key moves focus
// on.
NumEdit* numberField(QWidget* parent, const QString& name, const char* format, int width) {
  auto* f = new NumEdit(parent);
  f->setObjectName(name);
  f->setDisplayFormat(format);
  f->setFixedWidth(width);
  enterMovesFocus(f);
  return f;
}

}  // namespace

NormalizationDialog::NormalizationDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("NormalizeF");
  setWindowTitle("NormalizeF");
  setModal(true);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setVerticalSpacing(3);
  cmbtype = new QComboBox(this);
  cmbtype->setObjectName("cmbtype");
  cmbtype->addItems({QStringLiteral("入力値正規化係数"), QStringLiteral("出力値正規化係数")});
  cmbtype->setCurrentIndex(0);
  cmbtype->setEnabled(false);
  grid->addWidget(cmbtype, 0, 0, 1, 3);
  lbttl = new QLabel(this);
  lbttl->setObjectName("lbttl");
  grid->addWidget(lbttl, 0, 3, 1, 2);

  grid->addWidget(new QLabel(QStringLiteral("範囲"), this), 1, 0);
  nvrange = numberField(this, "nvrange", "#,##0", 60);
  nvrange->setEnabled(false);
  nvrange->setValue(1);
  grid->addWidget(nvrange, 1, 1);
  btdown = new QPushButton(QStringLiteral("◀"), this);
  btdown->setObjectName("btdown");
  btup = new QPushButton(QStringLiteral("▶"), this);
  btup->setObjectName("btup");
  for (QPushButton* b : {btdown, btup}) {
    b->setFixedWidth(32);
    // With auto-default off, neither button becomes the dialog's default button when it takes
    // focus.
    b->setAutoDefault(false);
  }
  auto* pageButtons = new QHBoxLayout;
  pageButtons->addWidget(btdown);
  pageButtons->addWidget(btup);
  pageButtons->addStretch();
  grid->addLayout(pageButtons, 1, 2);
  connect(btdown, &QPushButton::clicked, this, &NormalizationDialog::btdownClick);
  connect(btup, &QPushButton::clicked, this, &NormalizationDialog::btupClick);

  grid->addWidget(new QLabel(QStringLiteral("除外"), this), 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("項目名称"), this), 2, 2);
  grid->addWidget(new QLabel(QStringLiteral("    a "), this), 2, 3);
  grid->addWidget(new QLabel(QStringLiteral("    b"), this), 2, 4);
  // Grid rows 3 to 12 hold one page column each: lb shows its label, cbex its exclusion flag, nva
  // and nvb its coefficients.
  for (int i = 0; i < 10; ++i) {
    const int row = i + 3;
    lb[i] = new QLabel(this);
    lb[i]->setObjectName(QString("lb%1").arg(i + 1));
    grid->addWidget(lb[i], row, 0);
    cbex[i] = new QCheckBox(this);
    cbex[i]->setObjectName(QString("cbex%1").arg(i + 1));
    grid->addWidget(cbex[i], row, 1, Qt::AlignHCenter);
    edname[i] = new QLineEdit(this);
    edname[i]->setObjectName(QString("edname%1").arg(i + 1));
    edname[i]->setMinimumWidth(160);
    // The name fields go through eventFilter so that Enter moves between fields.
    edname[i]->installEventFilter(this);
    grid->addWidget(edname[i], row, 2);
    nva[i] = numberField(this, QString("nva%1").arg(i + 1), "#,##0.#####", 100);
    nvb[i] = numberField(this, QString("nvb%1").arg(i + 1), "#,##0.#####", 100);
    grid->addWidget(nva[i], row, 3);
    grid->addWidget(nvb[i], row, 4);
  }
  nvaall = numberField(this, "nvaall", "#,##0.#####", 100);
  nvaall->setValue(1);
  nvball = numberField(this, "nvball", "#,##0.#####", 100);
  nvball->setValue(0);
  btall = new QPushButton(QStringLiteral("一括設定"), this);
  btall->setObjectName("btall");
  btall->setAutoDefault(false);
  connect(btall, &QPushButton::clicked, this, &NormalizationDialog::btallClick);
  grid->addWidget(btall, 13, 2, Qt::AlignRight);
  grid->addWidget(nvaall, 13, 3);
  grid->addWidget(nvball, 13, 4);
  btOK = new QPushButton("OK", this);
  btOK->setObjectName("btOK");
  btOK->setAutoDefault(false);
  connect(btOK, &QPushButton::clicked, this, &NormalizationDialog::btOKClick);
  grid->addWidget(btOK, 14, 4, Qt::AlignRight);
}

bool NormalizationDialog::inputs() const { return cmbtype->currentIndex() == 0; }

// The page start is clamped to 1..991 and truncated, so the ten columns read or written never pass
// 1000.
int NormalizationDialog::firstColumn() const {
  return static_cast<int>(std::trunc(std::clamp(nvrange->value(), 1.0, 991.0)));
}

bool NormalizationDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (isEnterKey(key->key())) {
      // Enter moves focus forward and Shift+Enter moves it backward; the key is consumed.
      moveFocusFrom(static_cast<QWidget*>(watched), !(key->modifiers() & Qt::ShiftModifier));
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void NormalizationDialog::readvalue() {
  const bool in = inputs();
  lbttl->setText(in ? QStringLiteral("入力（X)正規化係数") : QStringLiteral("出力（Z)正規化係数"));
  // Without a data module only the title changes.
  if (!theDataModule) return;
  const TalvoEngine& e = theDataModule->engine;
  const int first = firstColumn();
  for (int i = 0; i < 10; ++i) {
    const size_t k = static_cast<size_t>(first + i);
    lb[i]->setText((in ? "X" : "Z") + QString::number(k));
    nva[i]->setValue(static_cast<double>(in ? e.XA[k] : e.ZA[k]));
    nvb[i]->setValue(static_cast<double>(in ? e.XB[k] : e.ZB[k]));
    edname[i]->setText(in ? e.XName[k] : e.ZName[k]);
    // Only a stored flag of exactly 1 shows as checked.
    cbex[i]->setChecked((in ? e.XExclude[k] : e.ZExclude[k]) == 1);
  }
}

void NormalizationDialog::setvalue() {
  const bool in = inputs();
  lbttl->setText(in ? QStringLiteral("入力（X)正規化係数") : QStringLiteral("出力（Z)正規化係数"));
  if (!theDataModule) return;
  TalvoEngine& e = theDataModule->engine;
  const int first = firstColumn();
  for (int i = 0; i < 10; ++i) {
    // Writes to the same columns readvalue loaded, which holds only while nvrange is unchanged
    // since then.
    const size_t k = static_cast<size_t>(first + i);
    nva[i]->commit();
    nvb[i]->commit();
    (in ? e.XA : e.ZA)[k] = nva[i]->value();
    (in ? e.XB : e.ZB)[k] = nvb[i]->value();
    (in ? e.XName : e.ZName)[k] = edname[i]->text();
    (in ? e.XExclude : e.ZExclude)[k] = cbex[i]->isChecked() ? 1 : 0;
  }
}

// Storing before nvrange moves keeps the page's edits on their own columns; readvalue then shows
// the new page.
void NormalizationDialog::btupClick() {
  setvalue();
  nvrange->setValue(nextPageStart(firstColumn(), inputs()));
  readvalue();
}

void NormalizationDialog::btdownClick() {
  setvalue();
  nvrange->setValue(previousPageStart(firstColumn()));
  readvalue();
}

void NormalizationDialog::btallClick() {
  // Answering No leaves everything unchanged.
  if (dialogs().message(QStringLiteral("正解化係数が全て同じ値となります、よろしいですか？"),
                        MessageKind::Confirmation, MessageButtons::YesNo) == MessageAnswer::No)
    return;
  nvaall->commit();
  nvball->commit();
  // A coefficient a of 0 is refused with a warning and nothing is written.
  if (nvaall->value() == 0) {
    dialogs().message(QStringLiteral("係数aは0に設定できません。"), MessageKind::Warning,
                      MessageButtons::Ok);
    return;
  }
  if (!theDataModule) return;
  TalvoEngine& e = theDataModule->engine;
  const bool in = inputs();
  // The count comes from the main window's callbacks and is 0 when none is set.
  const double count =
      in ? (mainInputCount ? mainInputCount() : 0) : (mainOutputCount ? mainOutputCount() : 0);
  // The engine's columns end at 1000 (inputs) and 200 (outputs of the data).
  const int limit = in ? limits::kInputs : limits::kDataOutputs;
  // The count is clamped to -1..1e9, truncated, and stored as the engine's input node count
  // (Nodes[0]) or as OutputNode.
  const int n = static_cast<int>(std::trunc(std::clamp(count, -1.0, 1e9)));
  if (in)
    e.Nodes[0] = n;
  else
    e.OutputNode = n;
  // Columns 1 to n, capped at the engine limit, get the bulk a and b; with n of 0 or -1 none
  // change. For example, n = 5 for inputs sets XA and XB at 1..5.
  for (int k = 1; k <= std::min(n, limit); ++k) {
    (in ? e.XA : e.ZA)[static_cast<size_t>(k)] = nvaall->value();
    (in ? e.XB : e.ZB)[static_cast<size_t>(k)] = nvball->value();
  }
  // The page is reloaded from the engine, so field edits on it that were not yet stored are
  // replaced.
  readvalue();
}

// The current page is stored before the dialog closes with OK.
void NormalizationDialog::btOKClick() {
  setvalue();
  accept();
}

}  // namespace talvo
