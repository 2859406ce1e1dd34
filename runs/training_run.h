// The training run of one group: the checks of the window's settings, the engine set-up, the
// samples, the passes, the store of the learned weights, and the walk over all groups.
//
// The window (or the command-line runner) fills RunSettings from its fields and gives a
// RunHost through which the run shows its texts and hands changed fields back.
#pragma once

#include <QPointF>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "base/command_host.h"
#include "store/case_record.h"

namespace talvo {

class TPROCF;
class TalvoEngine;
struct RunOutcome;

// What a run reads: the case's settings as the main window's fields (or the stored case) hold
// them, and what only a run has. The run writes back the ones it corrects (hidden layers, group
// step, batch size) and, in the walk, the group, the learning rate and the initial weight it
// shows.
struct RunSettings : CaseSettings {
  qint64 project = 0, caseId = 0, group = 0;
  std::array<double, 5> xa{}, za{};  // a-coefficients of the first five columns
  bool autoAdjust = false;
};

// The chart of a run's error and teacher data (errorChart below).
struct ErrorChart {
  QString title;
  QString bottomTitle;
  bool leftFixed = true;  // 0..1 for RMS, automatic for cross-entropy
  QStringList seriesTitles;
  std::vector<std::vector<QPointF>> points;
};

// The error chart while the passes run, at the paint rate: first the chart without error points,
// then the mean error of the updates done since the last report.
struct LearningProgress {
  std::optional<ErrorChart> frame;  // the first report of a run
  int firstPoint = 1;               // update number of errors[0]
  std::vector<double> errors;
};

// What a run needs of the window besides the texts, panels and stop box of every command.
class RunHost : public virtual CommandHost {
 public:
  // The run corrected or set fields of the settings; the window shows them.
  virtual void fieldsChanged(const RunSettings& settings) { (void)settings; }
  virtual void showGraphPage() {}
  // After a stored run; errorChart() has the data.
  virtual void drawChart() {}
  // The stop box read between the loops of a run, which then stores what the loops done so far
  // learned. Only a command that means its stop so answers (one-group learning); the walks and
  // the adjustment read the box between their runs instead.
  virtual bool stopPassesRequested() { return false; }
  virtual void learningProgress(const LearningProgress& progress) { (void)progress; }
};

using HeadlessRunHost = BasicHeadlessHost<RunHost>;

// What the callers of a run read afterwards.
struct RunOutcome {
  // True from the start of a run until it stored its weights.
  bool trainingFailed = false;
  // The run's error or weights stopped being finite numbers, or grew beyond what the weight
  // tables hold: nothing was stored, and lastAvgError is infinite.
  bool diverged = false;
  // Mean output error after the last pass of the last run whose passes all finished.
  long double lastAvgError = 0;
  // Loops the last run's passes made: its LearnLoop unless a stop ended them.
  int loopsDone = 0;
  // A stop request ended the command before its end: the passes of a one-group run (what they
  // learned is stored), or an all-groups walk.
  bool stopped = false;
  // After a stopped walk: the project's groups (the walk's step apart) whose stored weights are
  // not of the walk's network, and so keep the forecast from running.
  std::vector<qint64> unfitGroups;
  // What the window says of them once the command has ended; empty when nothing.
  QString stopNote;
  // With data IDs held out (k > 0), of the group just learned: per network output the root mean
  // square of the chosen trial's errors on the held-out data IDs, in the data's own units, and
  // how many data IDs that was. Empty and 0 otherwise.
  std::vector<double> heldOutRms;
  int heldOutPoints = 0;
  // Lines of the held-out choice for the command's log, in the order the groups were learned.
  QStringList heldOutNotes;
};

// A run that will not start: the code and the message it reports.
struct RunRefusal {
  QString code;
  QString text;
};

// Node counts of hidden layers 4..10, which the window does not show: the engine keeps them.
using DeeperLayerNodes = std::array<int, 7>;
DeeperLayerNodes deeperLayerNodes(const TalvoEngine& engine);

// The checks of a run's settings before anything is read, in the order the run makes them:
// the first refusal, or none. More than 10 hidden layers count as 10.
std::optional<RunRefusal> validateRunSettings(const RunSettings& settings,
                                              const DeeperLayerNodes& deeper);

// The checks once the samples of the range are loaded: `samples` of them, `limitReached` when
// the range holds more than the engine takes.
std::optional<RunRefusal> validateSamples(const RunSettings& settings, int samples,
                                          bool limitReached);

// One training run of settings.group. Check failures are reported with "E603 ", faults of the
// passes and the store with "E801 ", through procf.report. Errors of the database before the
// passes (group lookup, random values, samples) reach the caller.
void training(TPROCF& procf, RunSettings& settings, RunHost& host, RunOutcome& outcome);

// The phases of `training` before its passes: the checks (reported as the run reports them),
// the engine set up from the settings, the initial values, the samples of the whole range.
// False when the run was refused. What a search over the loaded samples starts from.
bool prepareTraining(TPROCF& procf, RunSettings& settings, RunHost& host, RunOutcome& outcome);

// One training run as the commands make it: `training`, or a stand-in that scripts outcomes.
using TrainingRun = std::function<void(TPROCF&, RunSettings&, RunHost&, RunOutcome&)>;

// "1グループ学習": clears the stop box, then the run (or the automatic adjustment); with data IDs
// held out, the choice on them first (learnWithHoldOut).
void trainOneGroup(TPROCF& procf, RunSettings& settings, RunHost& host, RunOutcome& outcome,
                   const TrainingRun& run = training);

// "全グループ 学習": every group of the project with learning rows, Groupidstep rows apart,
// until the end of the list, a failed run or the stop box.
void trainAllGroups(TPROCF& procf, RunSettings& settings, RunHost& host, RunOutcome& outcome,
                    const TrainingRun& run = training);

// "更新": new random initial values for the shape of the settings, stored under the group
// (group 0 with per-project parameters). False when the store failed.
bool updateRandomValues(TPROCF& procf, const RunSettings& settings);

// The run settings of a case as the runner learns it (no adjustment): its settings, its first
// group, and the coefficients of the normalization the engine holds.
RunSettings runSettingsOfCase(const CaseSettings& settings, const TalvoEngine& engine,
                              qint64 project, qint64 caseId);

// The network shape of the settings into the engine (layers 4..10 keep the engine's).
void copyShape(TalvoEngine& engine, const RunSettings& settings);

// The chart of the last run: slot 0 the mean learning error per update, slots 1..n the
// normalized teacher data of the first outputs (at most 40). `loops`: the loops the passes
// ran, when a stop ended them early; 0 for all of LearnLoop.
ErrorChart errorChart(TalvoEngine& engine, int loops = 0);

}  // namespace talvo
