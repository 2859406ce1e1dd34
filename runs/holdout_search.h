// Choosing on held-out data: the last k data IDs of a group's learning range are kept out of
// the trials, which are compared by how well they forecast them, in the data's own units. The
// adjustment chooses the learning rate, the initial weight (fixed initial values) and the loop
// count so; plain learning only the loop count. The final run learns the whole range.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/talvo_engine.h"
#include "runs/training_run.h"

namespace talvo {

// The last `points` samples of a loaded sample set, as the trials forecast them.
struct HeldOutSet {
  int learnCount = 0;  // samples the trials learn on: the ones before
  int points = 0;
  int inputs = 0, outputs = 0;
  std::vector<TalvoEngine::Real> x;  // points x inputs, normalized as loaded
  std::vector<double> measured;      // points x outputs, data units
  std::vector<double> naive;         // the sample before's measured values
  std::vector<int> columns;          // output column of each network output
  // Root mean square over outputs and data IDs of the naive forecast's errors.
  double naiveRms() const;
};

// The held-out set of the engine's loaded samples; none when fewer than points + 2 samples.
std::optional<HeldOutSet> heldOutSet(TalvoEngine& engine, int points);

// One trial's settings and what it found.
struct Trial {
  double rate = 0, wini = 0;
  // Held-out RMS (all outputs and data IDs) at each checkpoint reached; NaN where not reached.
  std::vector<double> curve;
  double bestRms = 0;  // infinity while nothing finite was seen
  std::vector<double> bestPerOutput;
  int bestLoop = 0;
  int loopsDone = 0;
  bool diverged = false;   // the error stopped being a finite number
  bool abandoned = false;  // far behind the best at the same checkpoint
  bool settled = false;    // no new low for the patience's share of the loops
  // The case's own settings: run to the last loop whatever the others do, so that a choice
  // must beat them clearly (HoldOutOptions::caseMargin).
  bool caseOwn = false;
  double lastRms = 0;  // at the last loop; infinity when not reached
  std::vector<double> lastPerOutput;
};

struct HoldOutOptions {
  int checkpoints = 50;  // held-out evaluations per trial, evenly spaced
  // A trial whose held-out error is behind the lowest of any trial at the same checkpoint by
  // more than the factor is stopped: from abandonAfter of the loops on, the factor falls from
  // abandonFactor to lateFactor, reached at half the loops.
  double abandonFactor = 3;
  double lateFactor = 1.2;
  double abandonAfter = 0.2;
  // A trial whose held-out error has found no new low for this share of the loops is over the
  // top of its curve and stops there (0: never).
  double patience = 0.25;
  int threads = 0;  // 0: one per processor core
  // A few held-out data IDs are a noisy judge: another rate, initial weight or loop count is
  // taken only when its held-out error is below the case's own settings' error at their last
  // loop by more than `caseMargin` standard errors of an RMS of that many points (about
  // 1 / sqrt(2 n) of it). Without that margin the choice often fits the noise of the held-out
  // points and forecasts worse than the case as it is; with two points it never leaves the case.
  double caseMargin = 2.5;
};

// Trials over one loaded sample set, run side by side on threads, each on its own copy of the
// engine. All trials of a round move from checkpoint to checkpoint together, so which ones are
// stopped early depends on their errors alone, never on the threads' timing.
class TrialRunner {
 public:
  // `base`: the engine with the group's samples loaded and set up for the run (its training
  // set holds the random starting values, unscaled, when the case uses them).
  TrialRunner(const TalvoEngine& base, const HeldOutSet& heldOut, int loops,
              HoldOutOptions options = {});
  ~TrialRunner();
  TrialRunner(const TrialRunner&) = delete;
  TrialRunner& operator=(const TrialRunner&) = delete;

  // Runs the trials of a round to their end (or until stopped early). `stop` is asked on the
  // calling thread after each checkpoint; true ends the round there. Returns false when it did.
  bool round(std::vector<Trial>& trials, const std::function<bool()>& stop = {});
  // Every trial of the rounds so far, in order.
  const std::vector<Trial>& history() const { return history_; }
  // The trial with the least held-out error so far; none when none had a finite one.
  std::optional<Trial> best() const;
  // What the rounds choose: the best trial, unless the case's own settings' error at their last
  // loop is within the margin of it; then those settings and every loop.
  std::optional<Trial> choice() const;
  int checkpoints() const { return checkpoints_; }
  // The loop at which checkpoint c (1-based) falls.
  int loopAt(int c) const;

 private:
  struct Running;
  class Pool;
  void advance(Running& r, int c);
  double evaluate(TalvoEngine& e, std::vector<double>& perOutput) const;

  const TalvoEngine& base_;
  const HeldOutSet& heldOut_;
  int loops_;
  HoldOutOptions options_;
  int checkpoints_;
  std::vector<Trial> history_;
  std::unique_ptr<Pool> pool_;
};

// What the held-out choice of one group found.
struct HeldOutChoice {
  double rate = 0, wini = 0;
  int loops = 0;   // the loop count of least held-out error, which the final run learns
  double rms = 0;  // the chosen trial's held-out RMS, data units
  std::vector<double> rmsPerOutput;
  double naiveRms = 0;
  std::vector<double> heldOutIds;  // the held-out data IDs, ascending
  int trials = 0, abandoned = 0, diverged = 0, settled = 0;
  long long loopsRun = 0;  // loops of all trials together
  bool stopped = false;    // a stop request ended the trials early
};

// "1グループ学習" and the groups of the walks when settings.holdOut > 0: with "自動調整" the
// adjustment chooses rate, initial weight and loop count on held-out data, otherwise one trial
// chooses the loop count; then `run` learns the whole range once with the choice. Refused with
// "E603 " when the range has fewer than k + 2 data IDs with learning rows. The status panel,
// the log and outcome.heldOutNotes say what was chosen, and when the group forecasts its
// held-out data worse than the naive forecast (the data ID before). The choice, when made.
std::optional<HeldOutChoice> learnWithHoldOut(DataModule& dataModule, RunSettings& settings,
                                              RunHost& host, RunOutcome& outcome,
                                              const TrainingRun& run = training,
                                              HoldOutOptions options = {});

// Threads for the trials of searches started on the calling thread whose options leave it open
// (threads 0): a walk's workers share the cores among themselves. 0: one per core.
void setTrialThreads(int threads);

// The rates of the adjustment's first round: the case's rate and its decades around it.
std::vector<double> decadeRates(double rate);

}  // namespace talvo
