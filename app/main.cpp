// Entry of the main program; started through the link talvoaicmd it runs the command-line mode.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#include "base/instance_lock.h"
#include "cli/command_line.h"
#include "datamodule/procf.h"
#include "schema/upgrade.h"
#include "ui/controls/qt_dialogs.h"
#include "ui/controls/window_placement.h"
#include "ui/interface/nnorglistf.h"
#include "ui/interface/talvoaiiff.h"
#include "ui/main/data_windows.h"
#include "ui/main/layerf.h"
#include "ui/main/listf.h"
#include "ui/main/normalizef.h"
#include "ui/main/talvoai1f.h"
#include "ui/operators/loginf.h"
#include "ui/operators/operegif.h"
#include "ui/viewer/talvoaiginf.h"

namespace {

// The program path as started (not the link's target), so the link name selects the mode.
QString startedPath(const char* argv0) {
  const QString path = QString::fromLocal8Bit(argv0);
  if (!path.contains('/')) return path;
  return QFileInfo(QDir::current(), path).absoluteFilePath();
}

// The command-line mode runs on servers and from cron, where there is no display.
void prepareHeadless() {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");

  // Cron and scripts see only the program's own error line: Qt's notes about the platform
  // (no runtime folder, window hints offscreen) are not theirs to read.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
      std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  });
}

// A second unattended run fails, so that cron and scripts do not count it as done.
int refuseSecondRun(int argc, char* argv[]) {
  QStringList params;
  for (int i = 1; i < argc; ++i) params << QString::fromLocal8Bit(argv[i]);
  const QString line = talvo::secondCopyRefusal(params, QDir::currentPath());
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  return 1;
}

// False when the window must end at once: the database lacks the base tables. The runner goes
// on without a connection and ends on its start-up error line, with this as the reason.
bool baseTablesOrReason(talvo::TPROCF& procf, bool commandLine) {
  try {
    talvo::requireBaseTables(procf);
  } catch (const talvo::db::DbError& e) {
    if (!commandLine) {
      talvo::defaultErrorReport(e.text());
      return false;
    }
    procf.zrkdb.close();
    procf.connectfailure = e.text();
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  const QString programPath = startedPath(argv[0]);
  const bool commandLine = talvo::isCommandLinePath(programPath);
  if (commandLine) prepareHeadless();

  // A second copy ends at once, before anything is created: silently for the window.
  talvo::InstanceLock lock("TALVOAI");
  if (!lock.tryAcquire()) return commandLine ? refuseSecondRun(argc, argv) : 0;

  QApplication app(argc, argv);
  // Only the name: a display name set explicitly is appended to every window title by Qt.
  QApplication::setApplicationName("Talvo AI tool");
  QApplication::setApplicationVersion(TALVO_VERSION);
  // The file dialogs and the edit fields' menus speak the interface's language.
  talvo::installQtTranslations();

  talvo::TPROCF procf;
  talvo::PROCF = &procf;
  talvo::QtDialogs qtDialogs;
  talvo::SilentDialogs silentDialogs;
  talvo::setDialogs(commandLine ? static_cast<talvo::Dialogs*>(&silentDialogs) : &qtDialogs);

  QStringList arguments;
  arguments << programPath;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  try {
    procf.DataModuleCreate(arguments);
  } catch (const std::exception& e) {
    talvo::defaultErrorReport(QString::fromStdString(e.what()));
  }
  // The window outlives server restarts: its next command makes the link again. The unattended
  // run ends on its first lost connection instead.
  procf.zrkdb.setRelink(!commandLine);

  // An empty or foreign database is named before any window reads a table of it (the main
  // window reads the project list as it is made), and nothing is added to it.
  if (procf.zrkdb.isOpen() && !baseTablesOrReason(procf, commandLine)) {
    talvo::setDialogs(nullptr);
    talvo::PROCF = nullptr;
    return 1;
  }

  talvo::TTalvoAI1F mainWindow;
  // Every dialog once, after the main window, in the start-up order.
  talvo::TgrListF grListF(&mainWindow);
  talvo::TLayerF layerF(&mainWindow);
  talvo::TListF listF(&mainWindow);
  talvo::TNormalizeF normalizeF(&mainWindow);
  talvo::TOperegiF operegiF(&mainWindow);
  talvo::TloginF loginF(&mainWindow);
  mainWindow.attachDialogs(&layerF, &normalizeF, &listF, &grListF, &loginF, &operegiF);
  talvo::TTalvoAIGinF ginF(&mainWindow);
  talvo::TNNORGListF nnorgListF(&mainWindow);
  talvo::attachDataWindows(mainWindow, ginF, nnorgListF);
  talvo::TTalvoAIIFF interfaceF(&mainWindow);
  talvo::attachInterfaceWindow(mainWindow, interfaceF, nnorgListF);
  talvo::CommandLineRunner runner(procf);
  if (procf.cmdmode) {
    // The runner upgrades the schema itself once it has its log, so that a database it cannot
    // reach or upgrade ends the run with an error line there, not with a bare text.
    runner.prepareDatabase = [&procf] { talvo::runSchemaUpgrade(procf); };
    runner.showWindow = [&mainWindow] { mainWindow.showNormal(); };
    mainWindow.commandLineRun = [&runner] {
      const QString error = runner.runcommandline();
      if (error.isEmpty()) runner.finish();
      return error;
    };
    mainWindow.Panel1->setEnabled(false);
    mainWindow.showMinimized();
  } else {
    mainWindow.schemaUpgrade = [&procf] { talvo::runSchemaUpgrade(procf); };
    talvo::centreOnScreen(mainWindow);
    mainWindow.show();
  }
  const int rc = QApplication::exec();
  talvo::setDialogs(nullptr);
  talvo::PROCF = nullptr;
  return rc;
}
