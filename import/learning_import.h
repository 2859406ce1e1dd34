// The learning-data CSV import: one file replaces the learning data (NNI, NNO) of a project,
// empties its forecasts (NNR) and records the input and output counts in Proj.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/command_host.h"

namespace talvo {

class DataModule;

inline constexpr int kImportMaxInputs = 1000;
inline constexpr int kImportMaxOutputs = 200;

// What the header line says. Column positions are 0-based, -1 when absent.
struct LearningHeader {
  int dataIdColumn = -1;
  int groupIdColumn = -1;
  int inputCount = 0;   // NX: highest input number named (may exceed the limit)
  int outputCount = 0;  // NZ
  // Column of input n at [n - 1] (n up to min(NX, 1000)); -1 for a gap.
  std::vector<int> inputColumns;
  std::vector<int> outputColumns;
  // Highest column position in use; a data line needs more fields than this.
  int lastColumn = -1;

  int inputRanges() const { return inputCount > 0 ? (inputCount - 1) / 10 : 0; }     // RX
  int outputRanges() const { return outputCount > 0 ? (outputCount - 1) / 10 : 0; }  // RZ
};

LearningHeader analyseLearningHeader(const QStringList& fields);

// The header errors in checking order (too many inputs, too many outputs, no input, no output,
// no data ID, no group ID); empty when the header is usable. Each is the code text ("E405 ")
// and the dialog text; only the last failing check is reported.
struct ImportMessage {
  QString code;  // "E405 " style, with the blank
  QString text;
};
std::optional<ImportMessage> headerError(const LearningHeader& header);

struct ImportOutcome {
  // Every status but Imported leaves the project's learning data, forecasts and counts as they
  // were. Busy: another import was still running (the window stays usable during one).
  // ReadFailed: a read error or a line with too few fields (E402). NothingImported: no data line,
  // or the database refused every sample (E407). StoreFailed: the rows read could not take the
  // place of the old ones (E408).
  enum class Status {
    Imported,
    NoFile,
    CannotOpen,
    NoProject,
    HeaderRejected,
    ReadFailed,
    NothingImported,
    StoreFailed,
    Busy
  };
  Status status = Status::Imported;
  int samples = 0;         // data lines taken as samples
  int refusedSamples = 0;  // samples refused: an ID or value that does not fit, a key twice
  int failedLine = 0;      // ReadFailed: the 1-based line that ended the import
};

// The import of `path` into `project` (btCSVreadClick), all or nothing. Reports through
// dataModule.report (dialog in window mode, cmderror in command-line mode), writes status texts and
// the log through runSql; a refused sample is logged and missing, the others stay.
ImportOutcome importLearningCsv(DataModule& dataModule, const QString& path, std::int64_t project,
                                CommandHost& host);

// The file choice of BtCSVFolder: the chosen path, or nothing on cancel.
std::optional<QString> chooseLearningCsv(const DataModule& dataModule);

}  // namespace talvo
