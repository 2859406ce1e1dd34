// Pieces the two all-groups walks share: the one-at-a-time walk and the walk on several
// workers hand out the same groups and prepare each the same way.
#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

#include "engine/runs/training_run.h"

namespace talvo {

// The project's groups with learning rows, in the order the walk takes them.
std::vector<qint64> learningGroups(TPROCF& procf, const RunSettings& settings);

// What the walk does before an ordinary run of a group: with per-group parameters, the group's
// stored rate and initial weight into the engine and the settings, and with random initial
// values, the group's stored values made (a copy of group 0's, drawn when there are none).
// Nothing with per-project parameters.
void prepareGroupRun(TPROCF& procf, RunSettings& settings, RunHost& host, qint64 group);

// "経過時間=hh:mm:ss" of the walk.
QString totalTimeText(qint64 ms);

}  // namespace talvo
