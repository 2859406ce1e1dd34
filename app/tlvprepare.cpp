// Entry of the table preparation tool: its window, or with --create the non-interactive mode.
#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "base/seams.h"
#include "prepare/create_command.h"
#include "ui/controls/qt_dialogs.h"
#include "ui/prepare/preparation_window.h"

int main(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  if (talvo::isCreateCommand(arguments)) {
    // No window in this mode, so no display is needed (set-up scripts, servers).
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int rc = talvo::runCreateCommand(arguments, out, err);
    out.flush();
    err.flush();
    return rc;
  }

  QApplication app(argc, argv);
  // The file dialogs and the edit fields' menus speak the interface's language.
  talvo::installQtTranslations();
  talvo::QtDialogs qtDialogs;
  talvo::setDialogs(&qtDialogs);
  talvo::PreparationWindow window;
  window.show();
  const int rc = QApplication::exec();
  talvo::setDialogs(nullptr);
  return rc;
}
