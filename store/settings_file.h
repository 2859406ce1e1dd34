// The settings and coefficient file of a case: its Proj row, per-group parameters, normalization
// rows, stored random initial values and learned weights of all groups, as sections of
// comma-separated lines ended by CR LF. A name holding a blank, "," or a double quote is written
// in double quotes (a quote doubled), so names travel unchanged; older files without quotes read
// as before.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#include "base/seams.h"

namespace talvo {

class DataModule;
class CommandHost;

// The export's save dialog and the import's open dialog.
FileDialogOptions settingsExportDialog(const DataModule& dataModule, qint64 project, qint64 caseId);
FileDialogOptions settingsImportDialog(const DataModule& dataModule);

struct SettingsExport {
  QString text;     // the whole file
  QString refusal;  // why the case cannot be written; empty when text holds the file
};

// Reads the case and builds its file in memory, showing each section on status panel 1. Query
// errors reach the caller as db::DbError.
SettingsExport exportSettings(DataModule& dataModule, qint64 project, qint64 caseId,
                              CommandHost& host);

// Writes the file in one piece; a failed write leaves any earlier file as it was. False with the
// reason in *error.
bool writeSettingsFile(const QString& path, const QString& text, TextEncoding encoding,
                       QString* error);

// The message for a chosen file that cannot be imported (missing, unreadable); nothing when it
// can be read.
std::optional<QString> settingsFileProblem(const QString& path);

struct SettingsImport {
  bool imported = false;
  QString message;     // refused: the error box text, naming the line
  int failedLine = 0;  // refused: 1-based; one past the last line when the file ends early
};

// Writes the file's contents into the case, all or nothing in one transaction: a file refused
// anywhere (section order, a column its table does not have, a field that is no value of its
// column, a statement the database refuses) changes nothing. The whole file is checked before
// the first statement that changes anything, and read a piece at a time, so memory does not grow
// with its size; a file with a NUL character or an endless line is refused as no text. A weight
// set (learned, or stored random initial values) with rows replaces the case's set whole, and
// every group it lists must fill the network of the file's Proj line in all four tables; a set
// without rows leaves the case's as it is. The file is read by its encoding (BOM, else UTF-8
// when valid, else CP932). Column names in statements are the table's own. A case without a
// Proj row is created from the file's Proj section, stamped with loginid.
SettingsImport importSettings(DataModule& dataModule, const QString& path, qint64 project,
                              qint64 caseId, CommandHost& host, double loginid = 0);

}  // namespace talvo
