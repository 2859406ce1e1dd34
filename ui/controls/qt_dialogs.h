// Qt's message boxes and file dialogs behind the dialog seam: what window mode installs.
#pragma once

#include <QString>
#include <QStringList>

#include "base/seams.h"

class QTranslator;

namespace talvo {

class QtDialogs : public Dialogs {
 public:
  // Parent of every box and dialog: the modal window on top, else the active window.
  MessageAnswer message(const QString& text, MessageKind kind, MessageButtons buttons) override;
  std::optional<QString> openFile(const FileDialogOptions& options) override;
  // No overwrite question: the callers ask their own.
  std::optional<QString> saveFile(const FileDialogOptions& options) override;
  // Non-native, for the encoding list below the file name (object name "encodingBox").
  std::optional<TextSaveChoice> saveTextFile(const FileDialogOptions& options) override;
  // The hour-glass as an override cursor; boxes and dialogs shown meanwhile get the arrow.
  void busy(bool on) override;
};

// Qt's own texts (the file dialogs' columns and buttons, the edit fields' menus) in Japanese:
// qtbase_ja.qm from `directory`, Qt's translations folder when empty, installed on the running
// application, which owns it. Null where the file is missing or unreadable: Qt's own English
// texts stay, and nothing is said.
QTranslator* installQtTranslations(const QString& directory = QString());

// Caption of the message box of a kind: "警告", "エラー", "情報", "確認".
QString messageCaption(MessageKind kind);

// The entries of the encoding list, in TextEncoding order.
QStringList textEncodingNames();

// "CSV(カンマ区切り)(*.CSV)|*.CSV|All(*.*)|*.*" (text|pattern pairs, patterns separated by
// ";") as QFileDialog name filters: {"CSV(カンマ区切り)(*.CSV)", "All(*)"}.
QStringList nameFiltersOf(const QString& filter);

// path with "." + extension appended when its file name has no extension of its own.
QString withDefaultExtension(const QString& path, const QString& extension);

}  // namespace talvo
