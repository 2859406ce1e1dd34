// The main window. Here only what start-up needs: the caption and the posted start-up call.
#pragma once

#include <QMainWindow>

#include <functional>

class QWidget;

namespace talvo {

class TTalvoAI1F : public QMainWindow {
  Q_OBJECT

 public:
  explicit TTalvoAI1F(QWidget* parent = nullptr);

  // Runs once the window is on screen; start-up work that needs the database goes here.
  void message_400();
  // Work message_400 runs first (the schema upgrade) and, in command-line mode, the runner.
  // The runner returns its error text; empty means success.
  std::function<void()> schemaUpgrade;
  std::function<QString()> commandLineRun;

  QWidget* Panel1 = nullptr;  // project, case and login controls

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  bool shownOnce_ = false;
};

// What the application shows for an error no command caught: a message box in window mode,
// standard error in command-line mode.
void defaultErrorReport(const QString& text);

}  // namespace talvo
