#include "cli/runner_steps.h"

#include "interface/conversion.h"
#include "interface/interface_settings.h"
#include "interface/item_mapping.h"
#include "interface/original_load.h"

namespace talvo {

bool convertStoredSettings(TPROCF& procf, qint64 project, int caseNumber, CommandHost& host) {
  const InterfaceOpening o = openInterface(procf, project, caseNumber);
  if (!o.code.isEmpty()) return false;
  if (!o.ready) {
    procf.cmderror = "E505 " + conversionErrorText() + "(オリジナルデータの設定がありません。)";
    return false;
  }
  ConversionRequest rq;
  rq.project = project;
  rq.settings = o.settings;
  // The window's conversion saves the shown page first, its first input page after opening:
  // that fills empty names and gives case 1 its rows of names and coefficients. Here it is
  // saved in the conversion's unit, so that a refused C leaves the mapping untouched.
  rq.saveFirstInputPage = true;
  return convertOriginalData(procf, rq, host).status == ConversionOutcome::Status::Converted;
}

bool loadOriginalForProject(TPROCF& procf, const QString& path, qint64 project, int caseNumber,
                            CommandHost& host) {
  const InterfaceOpening o = openInterface(procf, project, caseNumber);
  if (!o.code.isEmpty()) return false;
  const QString code = "E507 ";
  // The stored row is what counts: NNORG may not exist yet, the load is what makes it.
  if (!o.hasSettings || o.settings.dateItem.isEmpty()) {
    procf.cmderror = code + "プロジェクトのオリジナルデータ設定がありません。(" + path + ")";
    return false;
  }
  procf.cmderror.clear();
  const HeaderOutcome header = readOriginalHeader(procf, path, project, host);
  if (header.status != HeaderOutcome::Status::Read) {
    procf.cmderror = code + procf.cmderror;
    return false;
  }
  // The stored date item, interval, cycle and mapping stay; a file without the date item or a
  // mapped item is refused before anything changes.
  QString dateItem = o.settings.dateItem;
  for (const QString& name : header.names)
    if (name.compare(dateItem, Qt::CaseInsensitive) == 0) dateItem = name;
  QStringList required{dateItem};
  required += mappedItems(procf, project);
  procf.cmderror.clear();
  const LoadOutcome loaded = loadOriginalData(procf, path, header.names, dateItem, project, host,
                                              o.settings, LoadSettings::Keep, required);
  if (loaded.status != LoadOutcome::Status::Loaded) {
    if (procf.cmderror.isEmpty()) procf.cmderror = code + loaded.message;
    return false;
  }
  return true;
}

}  // namespace talvo
