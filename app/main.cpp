// Entry of the main program; started through the link talvoaicmd it runs the command-line mode.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#include "base/instance_lock.h"
#include "cli/command_line.h"
#include "datamodule/data_module.h"
#include "schema/upgrade.h"
#include "ui/controls/qt_dialogs.h"
#include "ui/controls/window_placement.h"
#include "ui/interface/data_list.h"
#include "ui/interface/interface_window.h"
#include "ui/main/data_windows.h"
#include "ui/main/layer_dialog.h"
#include "ui/main/main_window.h"
#include "ui/main/normalization_dialog.h"
#include "ui/main/pick_lists.h"
#include "ui/operators/login_dialog.h"
#include "ui/operators/operator_registration.h"
#include "ui/viewer/input_data_viewer.h"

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
bool baseTablesOrReason(talvo::DataModule& dataModule, bool commandLine) {
  try {
    talvo::requireBaseTables(dataModule);
  } catch (const talvo::db::DbError& e) {
    if (!commandLine) {
      talvo::defaultErrorReport(e.text());
      return false;
    }
    dataModule.connection.close();
    dataModule.connectfailure = e.text();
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

  talvo::DataModule dataModule;
  talvo::theDataModule = &dataModule;
  talvo::QtDialogs qtDialogs;
  talvo::SilentDialogs silentDialogs;
  talvo::setDialogs(commandLine ? static_cast<talvo::Dialogs*>(&silentDialogs) : &qtDialogs);

  QStringList arguments;
  arguments << programPath;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QString startupFailure;
  try {
    dataModule.DataModuleCreate(arguments);
  } catch (const std::exception& e) {
    // The runner fails on it with its own line (a log that cannot be written, say).
    startupFailure = QString::fromStdString(e.what());
    if (!commandLine) talvo::defaultErrorReport(startupFailure);
  }
  // The window outlives server restarts: its next command makes the link again. The unattended
  // run ends on its first lost connection instead.
  dataModule.connection.setRelink(!commandLine);

  // An empty or foreign database is named before any window reads a table of it (the main
  // window reads the project list as it is made), and nothing is added to it.
  if (dataModule.connection.isOpen() && !baseTablesOrReason(dataModule, commandLine)) {
    talvo::setDialogs(nullptr);
    talvo::theDataModule = nullptr;
    return 1;
  }

  talvo::MainWindow mainWindow;
  // Every dialog once, after the main window, in the start-up order.
  talvo::GroupPickList grListF(&mainWindow);
  talvo::LayerDialog layerF(&mainWindow);
  talvo::CasePickList listF(&mainWindow);
  talvo::NormalizationDialog normalizeF(&mainWindow);
  talvo::OperatorRegistration operegiF(&mainWindow);
  talvo::LoginDialog loginF(&mainWindow);
  mainWindow.attachDialogs(&layerF, &normalizeF, &listF, &grListF, &loginF, &operegiF);
  talvo::InputDataViewer ginF(&mainWindow);
  talvo::DataList nnorgListF(&mainWindow);
  talvo::attachDataWindows(mainWindow, ginF, nnorgListF);
  talvo::InterfaceWindow interfaceF(&mainWindow);
  talvo::attachInterfaceWindow(mainWindow, interfaceF, nnorgListF);
  talvo::CommandLineRunner runner(dataModule);
  if (dataModule.cmdmode) {
    // The runner upgrades the schema itself once it has its log, so that a database it cannot
    // reach or upgrade ends the run with an error line there, not with a bare text.
    runner.prepareDatabase = [&dataModule] { talvo::runSchemaUpgrade(dataModule); };
    runner.showWindow = [&mainWindow] { mainWindow.showNormal(); };
    runner.startupFailure = startupFailure;
    mainWindow.commandLineRun = [&runner] { return runner.runAndReport(); };
    mainWindow.Panel1->setEnabled(false);
    mainWindow.showMinimized();
  } else {
    mainWindow.schemaUpgrade = [&dataModule] { talvo::runSchemaUpgrade(dataModule); };
    talvo::centreOnScreen(mainWindow);
    mainWindow.show();
  }
  const int rc = QApplication::exec();
  talvo::setDialogs(nullptr);
  talvo::theDataModule = nullptr;
  return rc;
}
