#include "ui/main/talvoai1f.h"

#include "core/procf.h"

#include <QApplication>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QShowEvent>
#include <QTimer>

#include <cstdio>
#include <exception>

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
  const bool commandLine = PROCF && PROCF->cmdmode;
  try {
    if (schemaUpgrade) schemaUpgrade();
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
  QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(), text);
}

}  // namespace talvo
