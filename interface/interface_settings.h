// The interface settings file: a project's NNORGSET row and its whole input and output mapping
// with the names, as comma-separated lines, written and read back into the same or another
// project. No widget: the interface window's two buttons call these.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "base/command_host.h"
#include "base/seams.h"
#include "interface/original_load.h"

namespace talvo {

class TPROCF;

// The lines of the file (without line ends). `found` is false when the project has no NNORGSET
// row: then only the header line is there.
struct SettingsLines {
  QStringList lines;
  bool found = false;
};
SettingsLines interfaceSettingsLines(TPROCF& procf, qint64 project);

// A field as the reader splits it back: quoted when it holds a comma or a double quote.
QString settingsField(const QString& text);
// A line split at commas, a field in double quotes keeping its commas ("" inside for one ").
QStringList splitSettingsLine(const QString& line);

// What a settings file holds, checked: the settings and the items of each kind in file order.
struct SettingsItem {
  QString name, item;
  double offset = 0;
  int unit = 0;
};
struct SettingsFileContent {
  OriginalSettings settings;
  std::vector<SettingsItem> inputs, outputs;
};
// The whole text checked; the refusal names the line. Input lines after output lines continue
// the inputs. A file needs at least one input and one output, intervals and cycles of 1 or more
// and an end not before its start: anything less would convert into learning data without
// inputs, outputs or groups.
std::optional<QString> parseInterfaceSettings(const QString& text, SettingsFileContent& out);

// btsetwriteClick's writing: the lines with CR LF in the chosen encoding, in one piece. False
// with `error` set when the file cannot be written.
bool writeInterfaceSettings(const SettingsLines& lines, const QString& path, TextEncoding encoding,
                            QString& error);

struct SettingsRead {
  enum class Status {
    Stored,
    NoFile,     // file name + "が見つかりません。"
    NoProject,  // "プロジェクトIDを選択してください。" / "…登録してから操作してください。"
    CannotOpen,  // file name + "　のファイルを開けません。"
    Refused,     // the file is not a settings file or a line is bad: nothing changed
    StoreFailed  // a statement failed: rolled back, nothing changed
  };
  Status status = Status::Stored;
  QString message;              // the text for the box
  int inputs = 0, outputs = 0;  // items stored
};
// btsetreadClick's reading into `project`: the whole file is checked before anything stored is
// changed, then the settings, mapping and names are replaced in one transaction.
SettingsRead readInterfaceSettings(TPROCF& procf, qint64 project, const QString& path,
                                   CommandHost& host);

}  // namespace talvo
