// The conversion of a project's original data into its learning data: every original row in the
// time range becomes an input row (NNI) and an output row (NNO) per block of ten, numbered by its
// cycle (DataID) and its step within the cycle (GroupID); then min-max coefficients per mapped
// item, the removal of rows with missing values, and the project's counts and first date.
// No widget: the interface window and the command-line runner both call it.
#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <optional>

#include "base/command_host.h"
#include "intake/original_load.h"

namespace talvo {

class DataModule;

struct ConversionRequest {
  qint64 project = 0;
  OriginalSettings settings;     // date item, start, end, interval and cycle
  bool autoNormalize = true;     // "正規化係数自動設定する"
  bool removeIncomplete = true;  // "nullデータ削除する"
  // The runner: the first input page saved (names filled, items packed) as the window saves its
  // shown page before converting, inside the conversion's unit, so that a refused or failed
  // conversion leaves the mapping as it was.
  bool saveFirstInputPage = false;
};

struct ConversionOutcome {
  enum class Status {
    Converted,
    Declined,       // the overwrite question was answered No: nothing changed
    BadSettings,    // refused before anything was written (E505)
    PrepareFailed,  // a block's select failed (E504)
    ConvertFailed,  // phase 1 (E505)
    FinishFailed,   // phase 2 (E506)
    // Not one learning row would be left (E504: nothing in the range; E506: every row has a
    // missing value): the old learning data and coefficients stay.
    NoRows,
    // The data loaded now is not the project's own file (E505), refused before anything was
    // written: NNORG is shared, and another project's load may have replaced it.
    OtherFile,
    // Another conversion of the project, or a load of the original data, is running: refused
    // before anything was read, with the holder named in the message.
    Locked,
  };
  Status status = Status::Converted;
  QString message;
  int rows = 0;     // learning rows written (per block and kind each counted once)
  int removed = 0;  // DataID/GroupID pairs removed for missing values
  // Items whose coefficients do not fit their columns (a range narrower than about 0.001):
  // they keep the ones they had, with a log line.
  int keptCoefficients = 0;
  int inputCount = 0;  // inputs and outputs by the mapping
  int outputCount = 0;
  QDateTime firstDate;
  // Wall time of the phases, for the benchmark.
  qint64 writeMs = 0, normalizeMs = 0, removeMs = 0;
};

// The distance rule of the conversion: true when the time from s to t reaches `n` units. Calendar
// units compare month numbers; the others compare days rounded to 8 decimals.
bool reachesStep(const QDateTime& s, const QDateTime& t, int n, int unit);

// DATEADD's date part of a time unit: "yy", "mm", "dd", "hh", "mi", "ss", "ms".
QString sqlDatePart(int unit);

// The select of one block: the date item, X1..X10 and Z1..Z10 of every original row between
// start and end, each slot at its offset. Empty when the block maps nothing.
QString makeconvertsql(DataModule& dataModule, qint64 project, int block, const QString& dateItem,
                       const QDateTime& start, const QDateTime& end);

// The coefficients of every mapped item of one kind, stored in every case of the project.
// #IFTEMP must exist (it caches an item used more than once). False when a statement was
// refused: runSql has logged it and rolled back every open transaction. `kept` counts the items
// whose coefficients the columns cannot hold; theirs stay as they were.
bool setnormalize(DataModule& dataModule, qint64 project, bool inputs, const QString& dateItem,
                  const QDateTime& start, const QDateTime& end, int* kept = nullptr);

// The number of inputs (outputs) the mapping gives: the highest block times ten plus the leading
// mapped items of that block.
int mappedCount(DataModule& dataModule, qint64 project, bool inputs);

// Why the request cannot be converted from the data loaded now: the loaded file is not the
// project's own (the request's file, or the stored one when the request names none). The text
// names both files and the project the data was loaded for; nothing when they are one file.
std::optional<QString> loadedFileMismatch(DataModule& dataModule, const ConversionRequest& rq);

// btconvertClick's work. In window mode the overwrite question and the closing box go through
// the dialog seam; errors go through dataModule.report (E504, E505, E506 in command-line mode).
// The project's learning data, the coefficients written here and its counts in Proj are
// replaced as one unit: after any failure, or a kill, they are all the old ones. The original
// rows are read as a stream, so memory does not grow with the data.
ConversionOutcome convertOriginalData(DataModule& dataModule, const ConversionRequest& rq,
                                      CommandHost& host);

// The status line's text of a finished conversion: rows written and pairs removed.
QString conversionSummary(const ConversionOutcome& outcome);

// The text of E505, the conversion's error on the way.
const QString& conversionErrorText();

}  // namespace talvo
