// Pieces the two all-groups walks share: the one-at-a-time walk and the walk on several
// workers hand out the same groups and prepare each the same way.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>
#include <vector>

#include "runs/training_run.h"

namespace talvo {

// The project's groups with learning rows, in the order the walk takes them.
std::vector<qint64> learningGroups(TPROCF& procf, const RunSettings& settings);

// What the walk does before an ordinary run of a group: with per-group parameters, the group's
// stored rate and initial weight into the engine and the settings, and with random initial
// values, the group's stored values made (a copy of group 0's, drawn when there are none).
// Nothing with per-project parameters.
void prepareGroupRun(TPROCF& procf, RunSettings& settings, RunHost& host, qint64 group);

// The frame every all-groups walk runs in: its command disabled, the elapsed time started, the
// stop box cleared, the adjustment tick taken off when parameters are per project, the engine's
// random kind and parameter scope set. On every way out the command is enabled again, the stop
// box cleared and the tick taken off.
class WalkFrame {
 public:
  WalkFrame(TPROCF& procf, RunSettings& settings, RunHost& host);
  ~WalkFrame();
  WalkFrame(const WalkFrame&) = delete;
  WalkFrame& operator=(const WalkFrame&) = delete;

  // The next group's turn: its random draws started, the group shown and, with adjustment, the
  // rate the walk started with put back.
  void enter(qint64 group);

  QElapsedTimer clock;

 private:
  const double rememberedRate_;  // the rate the walk started with
  TalvoEngine& e_;
  RunSettings& s_;
  RunHost& host_;
};

// "経過時間=hh:mm:ss" of the walk.
QString totalTimeText(qint64 ms);

}  // namespace talvo
