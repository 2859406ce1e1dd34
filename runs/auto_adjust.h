// The automatic adjustment of one group's learning rate and initial weight: three trials of
// digit-by-digit searches, each step a complete training run, then one run with the best
// values. The one-group and all-groups commands run it when "自動調整" is checked.
#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>

#include "runs/training_run.h"

namespace talvo {

class AutoAdjust {
 public:
  // Every training run of the adjustment goes through `run` (tests script the errors).
  AutoAdjust(TPROCF& procf, RunSettings& settings, RunHost& host, RunOutcome& outcome,
             TrainingRun run = training);

  // The whole adjustment: output check, trials, final run, the controls enabled again.
  void adjust();

  // One search. phase 0 the learning rate, 1 the initial weight; project, caseId and group
  // key the stored random starting values. Leaves the best value in the settings.
  void Autocalc(int phase, qint64 project, qint64 caseId, qint64 group);

  // Lowest error of the last search, 1 when none was below 1.
  long double autoBestError = 1;
  // Lowest error whose starting random values were stored during this adjustment.
  long double autoRandomBestError = 9;
  // Training runs made so far.
  int runs = 0;
  // The last search had a run whose error was finite (the others diverged).
  bool lastSearchFinite = false;

 private:
  struct Search {
    int phase = 0;
    double cur = 0, best = 0, prev = 0;
    int digit = 0, maxDigit = 0, dir = 1;
    std::array<bool, 8> turned{};
    long double err = 1, prevErr = 1, bestErr = 1;
    int runs = 0, misses = 0;
    bool improvedSinceTurn = false, done = false;
  };
  // Where random starting values are stored: group 0 with per-project parameters.
  struct Key {
    qint64 project = 0, caseId = 0, group = 0;
  };
  // Why the adjustment failed: the report it makes first, none when a run reported already.
  struct Failure {
    QString code, text;
  };
  // What the trials leave for the final run.
  struct Trials {
    double savedRate = 0;
    long double bestError = 99;
    bool anyFinite = false;
  };
  void step(Search& st) const;
  void nextValue(Search& st) const;
  double& field(int phase);
  void showField(int phase, double value);
  void storeSavedCopy(qint64 project, qint64 caseId, qint64 group, long double err);

  void prepareTable();
  std::optional<Failure> trialsAndFinalRun(const Key& key, bool random);
  std::optional<Failure> runTrials(const Key& key, bool random, Trials& trials);
  bool keepTrial(int trial);
  std::optional<Failure> finalRun(const Key& key, bool random, double savedRate);
  // "自動調整エラー発生終了", after the failure's own report.
  void endFailed(const Failure& failure);

  TPROCF& procf_;
  RunSettings& s_;
  RunHost& host_;
  RunOutcome& outcome_;
  TrainingRun run_;
};

// An adjustment refuses to start when every output column 1..10 is excluded (E602): nothing
// to learn. True when it refused; the tick is then off and the outcome says nothing learned.
bool refuseAdjustmentWithoutOutputs(TPROCF& procf, RunSettings& settings, RunHost& host,
                                    RunOutcome& outcome);

// The controls an adjustment keeps from the user while it runs: the tick from the start, the
// rate, initial weight and parameter choice once disableFields is called. On every way out, an
// error of the database included, they come back and the tick is taken off.
class AdjustmentControls {
 public:
  AdjustmentControls(RunHost& host, RunSettings& settings, bool random);
  ~AdjustmentControls();
  AdjustmentControls(const AdjustmentControls&) = delete;
  AdjustmentControls& operator=(const AdjustmentControls&) = delete;
  void disableFields();

 private:
  RunHost& host_;
  RunSettings& s_;
  bool random_;
};

// The adjustment of the group in the settings (the automatic branch of "1グループ学習").
void autoAdjust(TPROCF& procf, RunSettings& settings, RunHost& host, RunOutcome& outcome,
                const TrainingRun& run = training);

}  // namespace talvo
