// Learning rate and initial weight kept per project, case and group (ProjGrp).
#pragma once

#include <QtGlobal>
#include <optional>

namespace talvo {

class DataModule;

// Replaces the ProjGrp row of the key with the engine's Wini and LearnRatio, all or nothing.
bool rateinisave(DataModule& dataModule, qint64 project, qint64 caseId, qint64 group);

struct RateIni {
  long double learnRatio = 0;
  long double wini = 0;
};
// The stored row of the key; empty when there is none. Query errors reach the caller.
std::optional<RateIni> readRateIni(DataModule& dataModule, qint64 project, qint64 caseId,
                                   qint64 group);

}  // namespace talvo
