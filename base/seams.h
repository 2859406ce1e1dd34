// The two seams between the commands and a person: reporting and dialogs. Window mode installs
// Qt's message boxes and file dialogs; the command-line mode and the tests install their own,
// so every command runs without a display.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "util/text_codec.h"

namespace talvo {

enum class MessageKind { Warning, Error, Information, Confirmation };
// OverwriteReloadCancel: 上書き answers Yes, 読み直し No, キャンセル Cancel.
enum class MessageButtons { Ok, YesNo, YesNoCancel, OverwriteReloadCancel };
enum class MessageAnswer { Ok, Yes, No, Cancel };

struct FileDialogOptions {
  QString title;
  QString initialDir;
  QString fileName;          // proposed name
  QString defaultExtension;  // without the dot, e.g. "CSV"
  QString filter;            // "CSV(カンマ区切り)(*.CSV)|*.CSV" style: text|pattern pairs
};

struct TextSaveChoice {
  QString path;
  TextEncoding encoding = TextEncoding::Ansi;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual MessageAnswer message(const QString& text, MessageKind kind, MessageButtons buttons) = 0;
  // A question a command asks before it goes on. `unattended` is the answer where nobody is
  // there to give one: the unattended run goes on as its command line told it.
  virtual MessageAnswer ask(const QString& text, MessageButtons buttons, MessageAnswer unattended) {
    (void)unattended;
    return message(text, MessageKind::Confirmation, buttons);
  }
  // Empty optional: the user cancelled.
  virtual std::optional<QString> openFile(const FileDialogOptions& options) = 0;
  virtual std::optional<QString> saveFile(const FileDialogOptions& options) = 0;
  virtual std::optional<TextSaveChoice> saveTextFile(const FileDialogOptions& options) = 0;
  // The hour-glass cursor of long commands; nested calls balance.
  virtual void busy(bool on) { (void)on; }
};

// The dialogs in use; never null (a silent set answering No / cancel until one is installed).
Dialogs& dialogs();
// Installs d (not owned) and returns the previous one; nullptr restores the silent set.
Dialogs* setDialogs(Dialogs* d);
// Installs d (not owned) for the calling thread alone, in front of the set above, and returns
// the previous one; nullptr removes it. A thread that is not the window's must never reach
// Qt's dialogs: it installs dialogs that keep what it would have asked.
Dialogs* setThreadDialogs(Dialogs* d);

// Silent dialogs: every box dropped, every message question answered No (Cancel where No would
// replace what the window holds), every ask() given its unattended answer, every file dialog
// cancelled. The command-line mode uses these, so nothing ever waits for a person there.
class SilentDialogs : public Dialogs {
 public:
  MessageAnswer message(const QString&, MessageKind, MessageButtons buttons) override {
    return buttons == MessageButtons::Ok                      ? MessageAnswer::Ok
           : buttons == MessageButtons::OverwriteReloadCancel ? MessageAnswer::Cancel
                                                              : MessageAnswer::No;
  }
  MessageAnswer ask(const QString&, MessageButtons, MessageAnswer unattended) override {
    return unattended;
  }
  std::optional<QString> openFile(const FileDialogOptions&) override { return std::nullopt; }
  std::optional<QString> saveFile(const FileDialogOptions&) override { return std::nullopt; }
  std::optional<TextSaveChoice> saveTextFile(const FileDialogOptions&) override {
    return std::nullopt;
  }
};

// Scripted dialogs for tests: answers are taken in order; what was asked is kept.
class ScriptedDialogs : public Dialogs {
 public:
  struct Asked {
    QString text;
    MessageKind kind;
    MessageButtons buttons;
  };
  // Message answers, first used first; empty: as the silent set answers.
  QList<MessageAnswer> answers;
  QList<std::optional<QString>> files;
  QList<std::optional<TextSaveChoice>> textFiles;
  QList<Asked> asked;
  QList<FileDialogOptions> fileRequests;

  MessageAnswer message(const QString& text, MessageKind kind, MessageButtons buttons) override;
  std::optional<QString> openFile(const FileDialogOptions& options) override;
  std::optional<QString> saveFile(const FileDialogOptions& options) override;
  std::optional<TextSaveChoice> saveTextFile(const FileDialogOptions& options) override;
};

}  // namespace talvo
