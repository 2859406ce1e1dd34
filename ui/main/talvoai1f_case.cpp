// The main window's case commands: read, save, delete, pick, and fields into the engine.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "datamodule/procf.h"
#include "display/data_display.h"
#include "import/learning_import.h"
#include "interface/original_load.h"
#include "locks/work_lock.h"
#include "operators/login_state.h"
#include "runs/group_params.h"
#include "store/case_record.h"
#include "store/case_store.h"
#include "ui/controls/caption_button.h"
#include "ui/controls/form_keys.h"
#include "ui/controls/num_edit.h"
#include "ui/controls/talvo_chart.h"
#include "ui/main/case_binding.h"
#include "ui/main/layerf.h"
#include "ui/main/listf.h"
#include "ui/main/normalizef.h"
#include "ui/main/talvoai1f.h"
#include "ui/operators/loginf.h"
#include "ui/operators/operegif.h"
#include "util/format.h"
namespace talvo {

// ---------------------------------------------------------------- read, save, delete, pick

void TTalvoAI1F::showCaseNotFound() {
  // A key without a row shows a new case: the defaults, never a value of the case shown before.
  const qint64 P = truncInt64(nvproject->value());
  const qint64 C = truncInt64(nvcase->value());
  CaseSettings c;
  // The start date is the project's, as its name is: its data IDs keep their dates in a new case.
  const ProjectFields project = readProjectFields(*PROCF, P);
  c.dataIdDate = project.startDate.isValid() ? project.startDate : QDate::currentDate();
  // The project name is the project's. A new project keeps the name typed for it while its
  // case number changes, and the same new case read again keeps both names.
  c.projectName = project.name;
  const QString storedName = c.projectName;
  const bool sameProject = P == shown_.project && !shown_.stored;
  if (c.projectName.isEmpty() && sameProject) c.projectName = EdProject->text();
  if (sameProject && C == shown_.caseId) c.caseName = Edcase->text();
  showCase(c, false);
  // Names kept were typed, never saved: leaving the case still asks about them.
  shown_.fields[0] = storedName;
  shown_.fields[1] = QString();
}

void TTalvoAI1F::readproj() {
  if (!PROCF) return;
  const qint64 P = truncInt64(nvproject->value());
  const qint64 C = truncInt64(nvcase->value());

  if (P != shown_.project || C != shown_.caseId) {
    clearShownResults();
    // The file chosen for the case shown before is not this case's.
    EdCSVfolder->clear();
  }
  const std::optional<CaseSettings> found = readCase(*PROCF, P, C);
  if (found)
    showCase(*found, true);
  else
    showCaseNotFound();
  // The viewer follows the case now shown.
  if (refreshViewer) refreshViewer();
}

void TTalvoAI1F::showCase(const CaseSettings& c, bool stored) {
  TalvoEngine& e = PROCF->engine;
  const qint64 P = truncInt64(nvproject->value());
  const qint64 C = truncInt64(nvcase->value());
  case_ = c;
  if (stored)
    lbupddate->setText(formatDateTime("yyyy/mm/dd hh:nn:ss", c.updateDate) + " " +
                       c.updateOperator);
  else
    lbupddate->clear();
  showCaseFields(*this, c);
  Nvbatch->setEnabled(cbInLoop->isChecked());
  btrandom->setEnabled(c.weiRandom >= 1);
  nveini->setEnabled(c.weiRandom < 1);

  // The whole case into the engine (a new case has no layers beyond the window's three), then
  // the row's normalization, or coefficients, names and exclusions reset when there is no row.
  copyCaseToEngine(e, c);
  if (setViewerFields) setViewerFields({c.imageX, c.imageY, c.imageRGB});
  readNormalization(*PROCF, P, C, stored);

  for (size_t k = 1; k <= 5; ++k) {
    nvxn[k - 1]->setValue(static_cast<double>(e.XA[k]));
    nvxb[k - 1]->setValue(static_cast<double>(e.XB[k]));
    nvzn[k - 1]->setValue(static_cast<double>(e.ZA[k]));
    nvzb[k - 1]->setValue(static_cast<double>(e.ZB[k]));
  }

  // The learning data is the project's: a new case of a project with data shows its range.
  const LearningExtent x = readLearningExtent(*PROCF, P);
  e.OutRangeMax = x.outRangeMax;
  e.InRangeMax = x.inRangeMax;
  e.GroupID = truncInt(nVhour->value());
  if (NvDataid1->value() == 0) NvDataid1->setValue(x.dataid1);
  if (NvDataid2->value() == 0) NvDataid2->setValue(x.dataid2);
  lbDataid1->setText(formatFloat("000000", x.dataid1));
  lbdataid2->setText(formatFloat("000000", x.dataid2));
  const double startId =
      startDateDataId(x.found ? std::optional(x.dataid1) : std::nullopt, NvDataid1->value());
  lbdataidstart->setText("Dataid(" + formatGeneral(startId) + ")=");
  if (nvdataidpre->value() == 0) nvdataidpre->setValue(NvDataid2->value());

  setdataiddate();
  if (setrateini) setrateini();
  markCaseShown(stored);
  shown_.stamp = stored ? std::optional(stampOf(c)) : std::nullopt;
  // Another project's load may have replaced the original data this project was set up for.
  if (const auto notice = replacedOriginalNotice(*PROCF, P)) setStatusText(2, *notice);
}

QStringList TTalvoAI1F::caseFieldTexts() const {
  QStringList t{EdProject->text(), Edcase->text()};
  auto number = [&t](const NumEdit* f) { t << QString::number(f->value(), 'g', 17); };
  for (const NumEdit* f : {nvnmax, nvHlayer, nvL[0], nvL[1], nvL[2], nvZnode, nveata, nveini, nvclp,
                           Nvbatch, NvGstep, NvDataid1, NvDataid2, nvHoldOut, nvMembers})
    number(f);
  for (size_t k = 0; k < 5; ++k)
    for (const NumEdit* f : {nvxn[k], nvxb[k], nvzn[k], nvzb[k]}) number(f);
  for (const QComboBox* b : {cbactfunc[0], cbactfunc[1], cbactfunc[2], cbactfunco, cberrorcalc,
                             cbProjGrp, cbrandom1, cbiniaddfunc})
    t << QString::number(b->currentIndex());
  t << (cbInLoop->isChecked() ? "1" : "0") << Dtstart->date().toString(Qt::ISODate);
  return t;
}

void TTalvoAI1F::markCaseShown(bool stored) {
  shown_.project = truncInt64(nvproject->value());
  shown_.caseId = truncInt64(nvcase->value());
  shown_.stored = stored;
  shown_.fields = caseFieldTexts();
}

bool TTalvoAI1F::caseEdited() const { return caseFieldTexts() != shown_.fields; }

bool TTalvoAI1F::offerSave(bool leaving) {
  if (!PROCF || PROCF->cmdmode || !btsave->isEnabled() || shown_.project < 0) return true;
  const auto wanted = std::make_pair(nvproject->value(), nvcase->value());
  const qint64 P = truncInt64(wanted.first), C = truncInt64(wanted.second);
  const bool sameCase = P == shown_.project && C == shown_.caseId;
  QStringList now = caseFieldTexts();
  if (!shown_.stored && !leaving) {
    // What the next read of a new case keeps of the names typed for it is not lost.
    if (P == shown_.project && !readCase(*PROCF, P, C)) {
      if (readProjectName(*PROCF, P).isEmpty()) now[0] = shown_.fields.value(0);
      if (C == shown_.caseId) now[1] = shown_.fields.value(1);
    }
  }
  if (now == shown_.fields) return true;
  const MessageAnswer answer = dialogs().message(
      "プロジェクトID=" + num(shown_.project) + " ケースID=" + num(shown_.caseId) +
          "の設定が変更されています。保存しますか",
      MessageKind::Confirmation, MessageButtons::YesNoCancel);
  if (answer == MessageAnswer::No) return true;
  // The edits belong to the shown case, whatever the number fields hold by now.
  nvproject->setValue(static_cast<double>(shown_.project));
  nvcase->setValue(static_cast<double>(shown_.caseId));
  if (answer != MessageAnswer::Yes || !savecase(false)) return false;
  // A case that stays shown keeps the numbers its save gave it (a new one saved under 0 gets
  // new numbers); otherwise the key the user asked for comes next.
  if (!sameCase) {
    nvproject->setValue(wanted.first);
    nvcase->setValue(wanted.second);
  }
  return true;
}

bool TTalvoAI1F::confirmStoredCase(bool learning) {
  if (!PROCF || PROCF->cmdmode) return true;
  const qint64 P = truncInt64(nvproject->value());
  const qint64 C = truncInt64(nvcase->value());
  // A number of 0 asks for a new row, which nobody can have saved before.
  if (P <= 0 || C <= 0) return true;
  // Only what the window read can be stale. A key typed over it and not read yet names the
  // case the user means to store the fields in, whatever it holds.
  if (P != shown_.project || C != shown_.caseId) return true;
  const std::optional<CaseStamp>& asRead = shown_.stamp;
  const std::optional<StoredStamp> now = readCaseStamp(*PROCF, P, C);
  if (now ? asRead && *asRead == now->stamp : !asRead) return true;

  QString text = "ケース " + num(P) + "/" + num(C) + " は";
  if (now) {
    if (now->stamp.updated != db::nullDateTime())
      text += " " + formatDateTime("yyyy/mm/dd hh:nn:ss", now->stamp.updated) + " に";
    text += " " + num(now->byOperator);
    if (!now->operatorName.isEmpty()) text += " (" + now->operatorName + ")";
    text += asRead ? " が変更しました。" : " が作成しました。";
    text += learning ? "この画面の設定で学習し、上書きしますか" : "この画面の設定で上書きしますか";
  } else {
    text += "他のユーザーが削除しました。";
    text +=
        learning ? "この画面の設定で学習し、保存し直しますか" : "この画面の設定で保存し直しますか";
  }
  switch (
      dialogs().message(text, MessageKind::Confirmation, MessageButtons::OverwriteReloadCancel)) {
    case MessageAnswer::Yes:
      // Seen and overwritten: the save this command ends with asks only about a newer change.
      shown_.stamp = now ? std::optional(now->stamp) : std::nullopt;
      return true;
    case MessageAnswer::No:
      readproj();
      return false;
    default:
      return false;
  }
}

void TTalvoAI1F::clearShownResults() {
  Chart1->clearSeries();
  Chart1->setTitleLines({});
  Chart1->setBottomAxisTitle(QString());
  Chart1->setLeftAxisAutomatic();
  lastForecast = ForecastOutcome{};
  for (QLabel* l : {lbforecast, lbforecasttime, lb0, lb1sec, lbelapsed, lBtotaltime}) l->clear();
  lbsample->setText(QStringLiteral("サンプル数="));
  for (int i = 0; i < 3; ++i) setStatusText(i, QString());
}

void TTalvoAI1F::setdataiddate() {
  const QString text = lbdataidstart->text();
  const qsizetype open = text.indexOf('('), close = text.indexOf(')');
  // A smallest data ID with a fraction reads as its whole part.
  const std::optional<long double> d0 =
      open >= 0 && close > open ? parseNumber(text.mid(open + 1, close - open - 1)) : std::nullopt;
  const double start = d0 ? std::trunc(static_cast<double>(*d0)) : 0;
  const double offset = std::trunc(nvdataidpre->value()) - start;
  if (!std::isfinite(offset) || std::abs(offset) > 3.0e6) return;
  // The date follows the data ID here; only the user's change of a date moves the data ID.
  const QSignalBlocker quiet(Dt1);
  Dt1->setDate(Dtstart->date().addDays(static_cast<qint64>(offset)));
}

CaseSettings TTalvoAI1F::caseSettings() {
  for (NumEdit* f : findChildren<NumEdit*>()) f->commit();
  if (cbactfunco->currentIndex() < 0) cbactfunco->setCurrentIndex(0);
  if (cberrorcalc->currentIndex() < 0) cberrorcalc->setCurrentIndex(0);
  CaseSettings c = case_;
  readCaseFields(*this, c);
  // The layer dialog edits the layers beyond the window's three in the engine, and the
  // conversion the column counts.
  const TalvoEngine& e = PROCF->engine;
  for (size_t i = 3; i < static_cast<size_t>(limits::kHiddenLayers); ++i) {
    c.hiddenNodes[i] = e.Nodes[i + 1];
    c.hiddenAct[i] = e.Act[i + 1];
  }
  c.inputNo = static_cast<double>(e.InputNo);
  c.outputNo = static_cast<double>(e.OutputNo);
  if (viewerFields) {
    const ViewerFields v = viewerFields();
    c.imageX = v.imageX;
    c.imageY = v.imageY;
    c.imageRGB = v.imageRGB;
  }
  return c;
}

CaseSettings TTalvoAI1F::copyWindowToEngine() {
  TalvoEngine& e = PROCF->engine;
  const CaseSettings c = caseSettings();
  copyCaseToEngine(e, c);
  for (size_t k = 1; k <= 5; ++k) {
    e.XA[k] = nvxn[k - 1]->value();
    e.XB[k] = nvxb[k - 1]->value();
    e.ZA[k] = nvzn[k - 1]->value();
    e.ZB[k] = nvzb[k - 1]->value();
  }
  return c;
}

bool TTalvoAI1F::holdCase(qint64 project, qint64 caseId, const QString& work,
                          std::optional<WorkLock>& lock) {
  lock.emplace(*PROCF, WorkKind::Learning, project, caseId, LockMode::Exclusive, work);
  if (lock->held()) return true;
  setStatusText(1, lock->refusal());
  dialogs().message(lock->refusal(), MessageKind::Warning, MessageButtons::Ok);
  return false;
}

void TTalvoAI1F::btsaveClick() { savecase(false); }

bool TTalvoAI1F::savecase(bool quiet) {
  if (!PROCF) return false;
  PROCF->ZSQL_All_Rollback();
  qint64 P = truncInt64(nvproject->value());
  qint64 C = truncInt64(nvcase->value());
  // Settings stored under another user's learning run would not be the ones its weights were
  // learned with; our own run stores its settings while it holds the case.
  std::optional<WorkLock> caseLock;
  if (!learning_ && P > 0 && C > 0 && !holdCase(P, C, QStringLiteral("保存"), caseLock))
    return false;
  if (!confirmStoredCase(false)) return false;
  const CaseSettings settings = copyWindowToEngine();
  const qint64 shownP = P, shownC = C;
  QString error;
  talvosave(*PROCF, settings, P, C, error, loginState().loginid);
  const bool window = !PROCF->cmdmode;
  if (!error.isEmpty()) {
    if (window)
      dialogs().message("プロジェクトID=" + num(shownP) + " ケースID=" + num(shownC) +
                            "の保存に失敗しました。データベースに問題があります。" + "\t\n" + error,
                        MessageKind::Information, MessageButtons::Ok);
    return false;
  }
  if (window && !quiet)
    dialogs().message("プロジェクトID=" + num(P) + " ケースID=" + num(C) + "を保存しました。",
                      MessageKind::Information, MessageButtons::Ok);
  nvproject->setValue(static_cast<double>(P));
  nvcase->setValue(static_cast<double>(C));
  // The saved case is the one shown: its results stay on screen.
  shown_.project = P;
  shown_.caseId = C;
  readproj();
  return true;
}

void TTalvoAI1F::btdelClick() {
  const qint64 P = truncInt64(nvproject->value());
  const qint64 C = truncInt64(nvcase->value());
  if (P <= 0 || C <= 0) {
    dialogs().message(QStringLiteral("プロジェクトIDかケースIDが0です、削除できません。"),
                      MessageKind::Confirmation, MessageButtons::Ok);
    return;
  }
  const QString which = "プロジェクトID=" + num(P) + " ケース ID=" + num(C);
  std::optional<WorkLock> caseLock;
  if (!holdCase(P, C, QStringLiteral("削除"), caseLock)) return;
  if (dialogs().message(which + "を削除します。", MessageKind::Confirmation,
                        MessageButtons::YesNo) == MessageAnswer::No)
    return;
  const bool deleted = PROCF && talvodel(*PROCF, P, C);
  if (deleted) {
    dialogs().message(which + "を削除しました。", MessageKind::Information, MessageButtons::Ok);
    // Nothing of the deleted case stays on screen: key 0 shows a new case's defaults.
    nvproject->setValue(0);
    nvcase->setValue(0);
    readproj();
  } else {
    dialogs().message(which + "の削除に失敗しました。", MessageKind::Confirmation,
                      MessageButtons::Ok);
  }
}

void TTalvoAI1F::btcaseClick() {
  if (!ListF || ListF->exec() != QDialog::Accepted) return;
  // The chosen key first: the question weighs what the read of it keeps.
  nvproject->setValue(static_cast<double>(ListF->projectid()));
  nvcase->setValue(static_cast<double>(ListF->caseid()));
  if (!offerSave()) return;
  readproj();
  setdataiddate();
  nveata->setEnabled(true);
  nveini->setEnabled(PROCF && PROCF->engine.WeiRandom <= 0);
  cbAuto->setChecked(false);
  cbAuto->setEnabled(true);
  cbProjGrp->setEnabled(true);
}

// Leaving a number field reads the case only when the number changed: reading the same case
// again would drop what was typed into it.
void TTalvoAI1F::nvprojectExit() {
  if (nvproject->value() <= 0 || truncInt64(nvproject->value()) == shown_.project) return;
  if (offerSave()) readproj();
}

void TTalvoAI1F::nvcaseExit() {
  if (nvcase->value() <= 0 || truncInt64(nvcase->value()) == shown_.caseId) return;
  if (offerSave()) readproj();
}

// ---------------------------------------------------------------- fields into the engine

void TTalvoAI1F::nvL1Exit() {
  if (!PROCF) return;
  for (size_t i = 1; i <= 3; ++i) PROCF->engine.Nodes[i] = truncInt(nvL[i - 1]->value());
}

void TTalvoAI1F::cbactfunc1Change() {
  if (!PROCF) return;
  for (size_t i = 1; i <= 3; ++i) PROCF->engine.Act[i] = cbactfunc[i - 1]->currentIndex();
}

void TTalvoAI1F::nvx1nExit() {
  if (!PROCF) return;
  for (size_t k = 1; k <= 5; ++k) {
    PROCF->engine.XA[k] = nvxn[k - 1]->value();
    PROCF->engine.XB[k] = nvxb[k - 1]->value();
  }
}

void TTalvoAI1F::nvz1nExit() {
  if (!PROCF) return;
  for (size_t k = 1; k <= 5; ++k) {
    PROCF->engine.ZA[k] = nvzn[k - 1]->value();
    PROCF->engine.ZB[k] = nvzb[k - 1]->value();
  }
}

void TTalvoAI1F::nvdataidpreExit() { setdataiddate(); }

void TTalvoAI1F::cbactfuncoChange() {
  if (cbactfunco->currentIndex() == kSoftmax) cberrorcalc->setCurrentIndex(kCrossEntropy);
}

}  // namespace talvo
