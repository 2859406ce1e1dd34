// Which file the shared original data (NNORG) was loaded from, for which project, by whom and
// when. NNORG is one table for the whole database: a conversion must know that the rows it
// reads are its own project's file, not another project's load.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace talvo {

class TPROCF;

struct LoadedFile {
  qint64 project = 0;    // the project the file was loaded for
  QString dataFile;      // as the load was given it (and NNORGSET.datafile stores it)
  double loadOpe = 0;    // the operator logged in; 0 when nobody was
  QString operatorName;  // from Operator; empty when unknown
  QDateTime loaded;
};

// Replaces the record with this load's. Runs inside the load's open transaction, so that the
// record goes with the data: a failed or killed load leaves the old record with the old data.
// Makes the table on a database the upgrade has not seen yet. False when a statement failed
// (Zsql has logged it and rolled the transaction back).
bool recordLoadedFile(TPROCF& procf, qint64 project, const QString& path);

// The record of the data loaded now; nothing on a database loaded before records were kept.
std::optional<LoadedFile> loadedFile(TPROCF& procf);

// Whether two stored paths name one file: the same text, or the same canonical (or, for files
// that are gone, cleaned absolute) path. Case counts, as the file system counts it.
bool sameDataFile(const QString& a, const QString& b);

// The line the data interface window shows: the loaded file, its project, who and when.
QString loadedFileText(const std::optional<LoadedFile>& file);

// Why `project`, whose own original data file is `projectFile`, cannot be converted from the
// data loaded now: another file was loaded (for whichever project), or nothing records what was
// loaded while another project's settings name another file. Nothing when NNORG holds this
// file, when there is no NNORG, or when no record exists and every project names this file.
// `commandLine` words the remedy for the runner instead of the window.
std::optional<QString> loadedFileProblem(TPROCF& procf, qint64 project, const QString& projectFile,
                                         bool commandLine);

}  // namespace talvo
