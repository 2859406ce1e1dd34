// The original data load: an arbitrary time-stamped CSV file becomes the table NNORG, with the
// time settings guessed from it and the file and time settings stored in NNORGSET. No widget:
// the interface window and the command-line runner both call these.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

#include "base/command_host.h"

namespace talvo {

class TPROCF;

// The seven time units by their code: "年", "月", "日", "時", "分", "秒", "ミリ秒".
const QStringList& timeUnitTexts();
inline constexpr int kUnitYear = 0, kUnitMonth = 1, kUnitDay = 2, kUnitHour = 3, kUnitMinute = 4,
                     kUnitSecond = 5, kUnitMillisecond = 6;

// A name the server takes as a column unquoted: letters, digits and "_", not starting with a
// digit, at most 128 characters.
bool isPlainColumnName(const QString& name);

// Header names: split as the records are (splitOriginalRecord), so a name with a blank inside
// stays one name; blanks around an unquoted name are dropped, and a NUL ends the line.
QStringList splitOriginalHeader(QStringView line);

// The longest line an original data file may have: far more than the widest table takes, and
// a bound on what one line can cost in memory.
inline constexpr qint64 kOriginalLineBytes = 4 * 1024 * 1024;

// The fields of a record, at most `count`: split at commas outside double quotes; a quoted field
// loses its quotes ("" is one quote), so "1,234.5" is one field. A short record gives fewer
// fields: the missing ones are missing values, never a neighbour's.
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
bool writennorgset(TPROCF& procf, qint64 project, const OriginalSettings& settings);

// The project's NNORGSET row as the window shows it; nothing when the project has none.
std::optional<OriginalSettings> readnnorgset(TPROCF& procf, qint64 project);

// Why `dateItem` cannot be the date item of the NNORG loaded now: no NNORG, no such column, a
// column that is no date column, or one without a single date. Nothing when it can.
std::optional<QString> dateItemProblem(TPROCF& procf, const QString& dateItem);

// Why the time settings cannot be stored for the NNORG loaded now: the date item's problem, or
// items that are not NNORG's (a file chosen but not loaded, or a load that was refused).
std::optional<QString> timeSettingsProblem(TPROCF& procf, const OriginalSettings& settings);

// readoriginaldata(0): the header names of the file's first line.
struct HeaderOutcome {
  enum class Status { Read, NoFile, NoProject, CannotOpen, NotText, ReadFailed };
  Status status = Status::Read;
  QStringList names;
};
HeaderOutcome readOriginalHeader(TPROCF& procf, const QString& path, qint64 project,
                                 CommandHost& host);

// btOrgreadClick and the command line's D=: the file is checked, read into a table aside, and
// put in NNORG's place together with the project's NNORGSET row in one transaction. Every status
// but Loaded leaves NNORG and NNORGSET as they were; its message (also reported, with E507 in
// command-line mode) says why.
struct LoadOutcome {
  enum class Status {
    Loaded,
    NoItems,       // no header names: "CSVファイルが正しくありません。"
    BadHeader,     // a name that cannot be a column
    MissingItems,  // the file lacks an item the project's settings use
    NoFile,
    NoProject,
    CannotOpen,
    NotText,       // binary bytes, or a line longer than any record: no original data file
    ReadFailed,    // the file could not be read to its end
    NoRows,        // not one record could be loaded
    CreateFailed,  // the table aside could not be made
    WriteFailed,   // a connection or disk error while writing
    SwapFailed,    // the new data could not take the old one's place
    Locked,        // a conversion or another load holds the original data: nothing was read
  };
  Status status = Status::Loaded;
  int sent = 0;        // data lines read
  int refused = 0;     // of them, refused (by the database, or for want of a date)
  int missing = 0;     // fields empty or missing in a short record: stored as NULL
  int notNumbers = 0;  // fields that were no number: stored as NULL
  QString message;
  // The date item's position in the names (its NNORG column is the only date column).
  int dateIndex = -1;
  OriginalSettings settings;  // what NNORGSET holds for the project after a load
};

// What the load writes into NNORGSET besides the file, its items and its range.
enum class LoadSettings {
  Guess,  // the window: interval and forecast cycle guessed from the data
  Keep,   // the command line: the stored interval, cycle and date item stay
};

LoadOutcome loadOriginalData(TPROCF& procf, const QString& path, const QStringList& names,
                             const QString& dateItem, qint64 project, CommandHost& host,
                             const OriginalSettings& current,
                             LoadSettings mode = LoadSettings::Guess,
                             const QStringList& requiredItems = {});

// The items the project's mapping uses (NNORGIN and NNORGOUT), in table order, each once.
QStringList mappedItems(TPROCF& procf, qint64 project);

// How a project's stored settings stand to the NNORG loaded now. They are on it when its date
// item is NNORG's date column and every item they list or map is one of its columns; a file of
// the same items counts as the same data, since nothing stored tells them apart.
struct OriginalUse {
  bool hasSettings = false;  // an NNORGSET row with a date item
  bool loaded = false;       // NNORG exists
  QStringList lacking;       // items of the settings NNORG lacks, the date item when it is none
  bool onOriginal() const { return hasSettings && loaded && lacking.isEmpty(); }
  bool replaced() const { return hasSettings && loaded && !lacking.isEmpty(); }
};
OriginalUse originalUseOf(TPROCF& procf, qint64 project);

// Whether the project has a learning row (NNI or NNO).
bool hasLearningRows(TPROCF& procf, qint64 project);

// Projects other than `project` whose learning data came from the NNORG loaded now: they have
// learning rows and their stored settings are on it. A load replaces their original data.
QStringList projectsOnOriginal(TPROCF& procf, qint64 project);

// For the main window, when a project is chosen: the text telling that another project's load
// replaced the original data its settings were made for; nothing when they fit, when the project
// has no settings or when the database cannot tell (never throws).
std::optional<QString> replacedOriginalNotice(TPROCF& procf, qint64 project);

// Why the stored settings no longer fit the NNORG loaded now (another file took its place), or
// nothing when they fit or there is no NNORG at all.
std::optional<QString> replacedOriginalMessage(TPROCF& procf, const QString& dateItem,
                                               const QStringList& items);

// cbpredataClick's reading: the columns of the NNORG already loaded, in table order.
QStringList nnorgColumns(TPROCF& procf);
// The first name whose NNORG column is a date type; -1 when none is.
int findDateColumn(TPROCF& procf, const QStringList& names);

// The statement text of a name list for NNORG (the names are already checked).
QString originalInsertPrefix(const QStringList& names);

}  // namespace talvo
