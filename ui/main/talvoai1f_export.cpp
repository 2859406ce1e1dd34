// The settings panel's context menu: the case's settings and coefficients to a file and back.
#include <QFileInfo>
#include <QLineEdit>

#include "base/command_host.h"
#include "datamodule/procf.h"
#include "operators/login_state.h"
#include "store/case_record.h"
#include "store/case_store.h"
#include "store/settings_file.h"
#include "ui/controls/num_edit.h"
#include "ui/main/talvoai1f.h"
#include "util/format.h"

namespace talvo {

namespace {

// Both commands need a case; false after the warning.
bool caseChosen(qint64 project, qint64 caseId) {
  // Only a number of exactly 0 is refused; the project is checked first, so a window missing both
  // numbers warns about the project alone.
  if (project == 0) {
    dialogs().message(QStringLiteral("プロジェクト番号が選択されていません。"),
                      MessageKind::Warning, MessageButtons::Ok);
    return false;
  }
  if (caseId == 0) {
    dialogs().message(QStringLiteral("ケース番号が選択されていません。"), MessageKind::Warning,
                      MessageButtons::Ok);
    return false;
  }
  return true;
}

// Status panel 1 is cleared however the command ends.
class StatusReset {
 public:
  // Holds a reference to the window, so it must not outlive it; copying is deleted so panel 1 is
  // cleared once per scope.
  explicit StatusReset(TTalvoAI1F& w) : w_(w) {}
  ~StatusReset() { w_.setStatusText(1, QString()); }
  StatusReset(const StatusReset&) = delete;
  StatusReset& operator=(const StatusReset&) = delete;

 private:
  TTalvoAI1F& w_;
};

}  // namespace

void TTalvoAI1F::N1Click() {
  if (!PROCF) return;
  const qint64 P = truncInt64(nvproject->value());
  const qint64 C = truncInt64(nvcase->value());
  if (!caseChosen(P, C)) return;
  // Any stale stored case is settled first: Reload or Cancel ends the export before anything is
  // saved or asked.
  if (!confirmStoredCase(false)) return;
  {
    // The file carries the case as the window shows it; the export goes on if the save fails.
    BusyGuard busy;
    PROCF->ZSQL_All_Rollback();
    const CaseSettings settings = copyWindowToEngine();
    // talvosave takes the numbers by reference and can change them, so copies go in and P and C
    // stay the case that is exported and stamped.
    qint64 savedP = P, savedC = C;
    QString ignored;
    try {
      talvosave(*PROCF, settings, savedP, savedC, ignored, loginState().loginid);
      // Our own save: the next one must not take it for someone else's.
      if (ignored.isEmpty() && P == shown_.project && C == shown_.caseId)
        if (const std::optional<StoredStamp> now = readCaseStamp(*PROCF, P, C))
          shown_.stamp = now->stamp;
    } catch (const db::DbError&) {
    }
  }
  // Nothing chosen ends the command here, after the save above has already run.
  const std::optional<TextSaveChoice> choice =
      dialogs().saveTextFile(settingsExportDialog(*PROCF, P, C));
  if (!choice) return;
  // An existing file is overwritten only on Yes; any other answer stops before anything is
  // written.
  if (QFileInfo::exists(choice->path) &&
      dialogs().message(QStringLiteral("上書きしますか。"), MessageKind::Confirmation,
                        MessageButtons::YesNo) != MessageAnswer::Yes)
    return;
  SettingsExport file;
  QString error;
  {
    // The block ends before the result message, so status panel 1 is already empty when the dialog
    // shows.
    const StatusReset reset(*this);
    file = exportSettings(*PROCF, P, C, host());
    // A refusal means no file is written, so the refusal alone is reported below and no write
    // error can follow it.
    if (file.refusal.isEmpty())
      writeSettingsFile(choice->path, file.text, choice->encoding, &error);
  }
  if (!file.refusal.isEmpty())
    dialogs().message(file.refusal, MessageKind::Error, MessageButtons::Ok);
  else if (!error.isEmpty())
    dialogs().message(choice->path + "　のファイルに書き込めません。\n" + error, MessageKind::Error,
                      MessageButtons::Ok);
  else
    dialogs().message(QStringLiteral("エクスポートが完了しました。"), MessageKind::Information,
                      MessageButtons::Ok);
}

void TTalvoAI1F::N2Click() {
  if (!PROCF) return;
  const qint64 P = truncInt64(nvproject->value());
  const qint64 C = truncInt64(nvcase->value());
  if (!caseChosen(P, C)) return;
  // Unlike the export, no stale-case check or save comes first: importSettings writes the case
  // itself, under the logged-in operator.
  const std::optional<QString> path = dialogs().openFile(settingsImportDialog(*PROCF));
  if (!path) return;
  // A problem with the file stops the import before the question, so nothing is asked about an
  // unusable file.
  if (const std::optional<QString> problem = settingsFileProblem(*path)) {
    dialogs().message(*problem, MessageKind::Warning, MessageButtons::Ok);
    return;
  }
  QString question = "プロジェクトID=" + QString::number(P) + "ケースID=" + QString::number(C) +
                     "に設定と係数データをインポートします。";
  // A stored case loses its names to the file's: the question says which.
  if (const std::optional<CaseSettings> stored = readCase(*PROCF, P, C))
    question += "\nこのケースのプロジェクト名「" + stored->projectName + "」、ケース名「" +
                stored->caseName + "」と入出力の項目名は、ファイルの名称に置き換わります。";
  if (dialogs().message(question, MessageKind::Information, MessageButtons::YesNo) !=
      MessageAnswer::Yes)
    return;
  SettingsImport outcome;
  {
    const StatusReset reset(*this);
    outcome = importSettings(*PROCF, *path, P, C, host(), loginState().loginid);
  }
  // A failed import leaves the window unread, so the fields shown stay as they were.
  if (!outcome.imported) {
    dialogs().message(outcome.message, MessageKind::Error, MessageButtons::Ok);
    return;
  }
  dialogs().message(QStringLiteral("インポートが完了しました。"), MessageKind::Information,
                    MessageButtons::Ok);
  // Re-reading shows the imported settings and the file's names in place of the stored ones.
  readproj();
}

}  // namespace talvo
