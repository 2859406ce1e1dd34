#include "ui/main/talvoai1f.h"

#include "core/procf.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QShowEvent>
#include <QTimer>

namespace talvo {

TTalvoAI1F::TTalvoAI1F(QWidget* parent) : QMainWindow(parent) {
  setObjectName("TalvoAI1F");
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  Panel1 = new QWidget(central);
  Panel1->setObjectName("Panel1");
  layout->addWidget(Panel1);
  layout->addStretch();
  setCentralWidget(central);
  resize(1280, 860);
  FormCreate();
}

void TTalvoAI1F::FormCreate() {
  const QString version = PROCF ? PROCF->ZGetVersionInfo("FileVersion") : QString();
  setWindowTitle(QApplication::applicationDisplayName() + "  Ver. " + version);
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
  if (schemaUpgrade) schemaUpgrade();
  if (!PROCF || !PROCF->cmdmode) return;
  if (commandLineRun) commandLineRun();
  QApplication::quit();
}

}  // namespace talvo
