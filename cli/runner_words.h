// The runner's command line, checked whole before anything runs: every word against one table
// of letters and the forms of their values. No database and no data module: what a word means
// is decided here once, and the runner only carries it out.
#pragma once

#include <QChar>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <vector>

#include "runs/shared_run.h"

namespace talvo {

// The kinds of words, numbered as the runner's step flags and the closing log line's list.
namespace word {
constexpr int kLogin = 1, kCase = 2, kLog = 3, kLearningFile = 4, kConvert = 5, kOneGroup = 6,
              kAdjustAll = 7, kLearnAll = 8, kForecast = 9, kForecastCsv = 10, kOriginalFile = 11,
              kSettingsFile = 12, kInterfaceFile = 13, kHoldOut = 14, kMembers = 15,
              kIntervals = 16;
}

// Pieces left empty or at their defaults do not belong to the word's letter.
struct RunnerWord {
  QString text;           // as given
  QChar letter;           // upper case
  int flag = 0;           // word::k...
  QString value;          // after the "=", trimmed: the file of L R D I S O
  QString first, second;  // U operator and password, P project and case, as given (trimmed)
  bool show = false;      // U=.../SHOW
  qint64 group = 0;       // T
  double rate = 0;        // T, A
  double dataId = 0;      // V
  qint64 count = 1;       // V
  int setting = 0;        // K held-out data IDs, M networks per group
  std::optional<SharedRunRequest> shared;  // N=SHARED/name, A=rate/SHARED/name
  // What is wrong with the word's value, with the code of its letter (E300, E100, E200, E604,
  // E606, E608 K, E609 M, ...); empty when the word is whole.
  QString error;
};

struct RunnerCommandLine {
  std::vector<RunnerWord> words;  // in the order given; blank words are left out
  // A word of no known form ("E104 ...") or more words than are kept ("E105 ..."): the whole
  // command line is refused before anything runs.
  QString error;

  std::vector<const RunnerWord*> of(int flag) const;
};

// words: the parameters as kept (no program path); given: how many there were in all, more than
// words.size() when some could not be kept.
RunnerCommandLine parseRunnerCommandLine(const QStringList& words, qsizetype given);

}  // namespace talvo
