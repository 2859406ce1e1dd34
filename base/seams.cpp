/*
 * Picks the dialogs a command talks to: a set installed for the calling thread wins over the
 * process-wide one, which falls back to a built-in silent set, so dialogs() always has an object.
 * ScriptedDialogs records every request, then hands out queued answers in order.
 */
#include "base/seams.h"

namespace talvo {

namespace {
SilentDialogs silentDialogs;
Dialogs* currentDialogs = &silentDialogs;
thread_local Dialogs* threadDialogs = nullptr;
}  // namespace

Dialogs& dialogs() { return threadDialogs ? *threadDialogs : *currentDialogs; }

Dialogs* setThreadDialogs(Dialogs* d) {
  Dialogs* previous = threadDialogs;
  threadDialogs = d;
  return previous;
}

Dialogs* setDialogs(Dialogs* d) {
  // The built-in silent set is reported as nullptr, so a caller that later passes the returned
  // value back to setDialogs restores the same state either way.
  Dialogs* previous = currentDialogs == &silentDialogs ? nullptr : currentDialogs;
  currentDialogs = d ? d : &silentDialogs;
  return previous;
}

MessageAnswer ScriptedDialogs::message(const QString& text, MessageKind kind,
                                       MessageButtons buttons) {
  asked.append({text, kind, buttons});
  if (!answers.isEmpty()) return answers.takeFirst();
  // Once the queue is empty the silent answers apply: Ok for Ok, Cancel for
  // overwrite/reload/cancel, No otherwise.
  return SilentDialogs().message(text, kind, buttons);
}

std::optional<QString> ScriptedDialogs::openFile(const FileDialogOptions& options) {
  fileRequests.append(options);
  return files.isEmpty() ? std::nullopt : files.takeFirst();
}

std::optional<QString> ScriptedDialogs::saveFile(const FileDialogOptions& options) {
  fileRequests.append(options);
  return files.isEmpty() ? std::nullopt : files.takeFirst();
}

std::optional<TextSaveChoice> ScriptedDialogs::saveTextFile(const FileDialogOptions& options) {
  fileRequests.append(options);
  return textFiles.isEmpty() ? std::nullopt : textFiles.takeFirst();
}

}  // namespace talvo
