// The original data load: an arbitrary time-stamped CSV file becomes the table NNORG, with the
// time settings guessed from it and the file and time settings stored in NNORGSET. No widget:
// the interface window and the command-line runner both call these.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

#include "core/command_host.h"

namespace talvo {

class TPROCF;

// The seven time units by their code: "年", "月", "日", "時", "分", "秒", "ミリ秒".
const QStringList& timeUnitTexts();
inline constexpr int kUnitYear = 0, kUnitMonth = 1, kUnitDay = 2, kUnitHour = 3, kUnitMinute = 4,
                     kUnitSecond = 5, kUnitMillisecond = 6;

// A name the server takes as a column unquoted: letters, digits and "_", not starting with a
// digit, at most 128 characters.
bool isPlainColumnName(const QString& name);

// Header names: the fields of the program's CSV rule (see splitCsvFields).
QStringList splitOriginalHeader(QStringView line);

// The `count` fields of a record: split at every comma, quotes meaning nothing; a record with
// fewer fields repeats its last one, fields beyond `count` are ignored.
QStringList splitOriginalRecord(QStringView line, int count);

// Why a header cannot name the columns of NNORG: a name that is not a plain column name
// (letters, digits and "_", not starting with a digit, at most 128 characters, not a word the
// server reserves), a name given twice, or a date item that is not one of them. Empty when the
// header is usable. The text names the offending name.
std::optional<QString> headerNameError(const QStringList& names, const QString& dateItem);

// The file and time settings of one project (a row of NNORGSET), as the window shows them.
struct OriginalSettings {
  QString dataFile;
  QString dateItem;
  QStringList items;  // every header name, the date item included
  QDateTime start;
  QDateTime end;
  double dataCycle = 1;
  int dataCycleUnit = kUnitHour;
  double forecastCycle = 1;
  int forecastCycleUnit = kUnitDay;
};

// The interval and forecast cycle for two successive time stamps a and b.
struct TimeGuess {
  double interval = 0;
  int intervalUnit = kUnitMillisecond;
  double forecastCycle = 1;
  int forecastCycleUnit = kUnitMinute;
};
TimeGuess guessTimeSettings(const QDateTime& a, const QDateTime& b);

// setinidate: start, end, interval and forecast cycle of the date item in NNORG.
void setinidate(TPROCF& procf, const QString& dateItem, OriginalSettings& settings);

// writennorgset: inserts or updates the project's NNORGSET row. False when the statement failed
// (the error is in the log).
bool writennorgset(TPROCF& procf, long double project, const OriginalSettings& settings);

// readoriginaldata(0): the header names of the file's first line.
struct HeaderOutcome {
  enum class Status { Read, NoFile, NoProject, CannotOpen };
  Status status = Status::Read;
  QStringList names;
};
HeaderOutcome readOriginalHeader(TPROCF& procf, const QString& path, long double project,
                                 CommandHost& host);

// btOrgreadClick: NNORG made from the names, the file loaded, the date column found, the
// settings guessed and the project's NNORGSET row written.
struct LoadOutcome {
  enum class Status {
    Loaded,
    NoItems,       // no header names: "CSVファイルが正しくありません。"
    BadHeader,     // a name refused before anything was dropped
    CreateFailed,  // NNORG could not be made; the old one stays
    NoFile,
    NoProject,
    CannotOpen,
    ReadFailed,  // the file could not be read to its end; what was read is loaded
  };
  Status status = Status::Loaded;
  int sent = 0;        // data lines sent to the database
  int refused = 0;     // of them, refused by the database
  int notNumbers = 0;  // fields that were no number (empty ones included) and went in as 0
  QString message;     // BadHeader / CreateFailed: what was wrong
  // The date item found in NNORG's types (-1 when none is a date column: then the last name
  // is the one selected, and the settings are not guessed).
  int dateIndex = -1;
  OriginalSettings settings;
};
LoadOutcome loadOriginalData(TPROCF& procf, const QString& path, const QStringList& names,
                             const QString& dateItem, long double project, CommandHost& host,
                             const OriginalSettings& current);

// cbpredataClick's reading: the columns of the NNORG already loaded, in table order.
QStringList nnorgColumns(TPROCF& procf);
// The first name whose NNORG column is a date type; -1 when none is.
int findDateColumn(TPROCF& procf, const QStringList& names);

// The statement text of a name list for NNORG (the names are already checked).
QString originalInsertPrefix(const QStringList& names);

}  // namespace talvo
