/*
 * A modal dialog of ten rows, each holding one hidden layer's node count and activation. Every
 * show copies the engine's values into the rows. OK writes the node counts and activations back.
 * An activation change is written at once. Without a data module, nothing is read or written.
 */
#include "ui/main/layer_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "datamodule/data_module.h"
#include "runs/setting_limits.h"
#include "ui/controls/form_keys.h"
#include "ui/controls/num_edit.h"

namespace talvo {

LayerDialog::LayerDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("LayerF");
  setWindowTitle("LayerF");
  setModal(true);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setVerticalSpacing(3);
  auto* selector = new QComboBox(this);
  selector->setObjectName("cmbtype");
  selector->addItem(QStringLiteral("隠れ層ノード数"));
  // Holds a single entry and is disabled, so it cannot be changed.
  selector->setEnabled(false);
  grid->addWidget(selector, 0, 0, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral(" ノード数"), this), 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("活性化関数"), this), 1, 2);
  for (int i = 0; i < 10; ++i) {
    grid->addWidget(new QLabel(QString("H.Layer%1").arg(i + 1), this), i + 2, 0);
    nvL[i] = new NumEdit(this);
    nvL[i]->setObjectName(QString("nvL%1").arg(i + 1));
    nvL[i]->setDisplayFormat("#,##0");
    nvL[i]->setRange(settingLimits::kHiddenNodes.lowest, settingLimits::kHiddenNodes.highest);
    nvL[i]->setFixedWidth(80);
    enterMovesFocus(nvL[i]);
    grid->addWidget(nvL[i], i + 2, 1);
    cbactfunc[i] = new QComboBox(this);
    cbactfunc[i]->setObjectName(QString("cbactfunc%1").arg(i + 1));
    cbactfunc[i]->addItems({"Sigmoid", "ReLU"});
    connect(cbactfunc[i], &QComboBox::activated, this, &LayerDialog::cbactfunc1Change);
    grid->addWidget(cbactfunc[i], i + 2, 2);
  }
  btOK = new QPushButton("OK", this);
  btOK->setObjectName("btOK");
  // Not auto-default, so QDialog's Enter handling does not press OK through this button when it
  // has focus.
  btOK->setAutoDefault(false);
  connect(btOK, &QPushButton::clicked, this, &LayerDialog::btOKClick);
  grid->addWidget(btOK, 12, 2, Qt::AlignRight);
}

void LayerDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs on every show, after the base handler, so values left from a closing without OK are
  // replaced by the engine's.
  readvalue();
}

void LayerDialog::readvalue() {
  if (!theDataModule) return;
  const TalvoEngine& e = theDataModule->engine;
  for (int i = 1; i <= 10; ++i) {
    // The engine's arrays are used from index 1, so row i-1 shows layer i: nvL[0] holds Nodes[1].
    nvL[i - 1]->setValue(e.Nodes[i]);
    cbactfunc[i - 1]->setCurrentIndex(e.Act[i]);
  }
}

void LayerDialog::setvalue() {
  if (!theDataModule) return;
  TalvoEngine& e = theDataModule->engine;
  for (int i = 1; i <= 10; ++i) {
    nvL[i - 1]->commit();
    // The clamp keeps the cast within int: 3e9 becomes 2000000000, and trunc turns 12.9 into 12.
    e.Nodes[i] = static_cast<int>(std::trunc(std::clamp(nvL[i - 1]->value(), -2e9, 2e9)));
    e.Act[i] = cbactfunc[i - 1]->currentIndex();
  }
}

void LayerDialog::btOKClick() {
  setvalue();
  accept();
}

void LayerDialog::cbactfunc1Change() {
  if (!theDataModule) return;
  // Writes all ten activations on any activation, before OK, so closing without OK does not undo
  // them.
  for (int i = 1; i <= 10; ++i) theDataModule->engine.Act[i] = cbactfunc[i - 1]->currentIndex();
}

}  // namespace talvo
