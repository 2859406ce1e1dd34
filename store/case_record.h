// A case's settings as its Proj row holds them, and the extent of its project's learning data:
// plain values that the main window and the command-line runner both fill from, and the one
// copy of those settings into the engine state.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>

#include "engine/talvo_engine.h"

namespace talvo {

class DataModule;
class TalvoEngine;

// The bounds of the held-out data IDs (0 = none) and of the networks per group: the window's
// fields, the runner's K and M and the settings file all refuse a value outside them or with a
// fraction.
inline constexpr int kMaxHoldOut = 1000;
inline constexpr int kMaxMembers = 20;
constexpr bool isHoldOutValue(long double v) {
  return v >= 0 && v <= kMaxHoldOut && v == static_cast<long double>(static_cast<int>(v));
}
constexpr bool isMembersValue(long double v) {
  return v >= 1 && v <= kMaxMembers && v == static_cast<long double>(static_cast<int>(v));
}

// Every setting of a case, one member each: the store reads and writes it through one table of
// columns (store/case_columns.cpp), the engine is set up from it, the runs carry it and the main
// window binds its fields to it (ui/main/case_binding.cpp).
struct CaseSettings {
  QString projectName, caseName;
  QDateTime updateDate;
  QString updateOperator;  // name of the operator of the last update
  double updateOpe = 0, regiOpe = 0;

  double inputs = 2, hiddenLayers = 1, outputs = 1;  // node counts
  // Per hidden layer; the window shows the first three, the layer dialog the rest.
  std::array<double, limits::kHiddenLayers> hiddenNodes{2};
  std::array<int, limits::kHiddenLayers> hiddenAct{};
  int outputAct = 0;
  double learnRatio = 0.001, loops = 1000, wini = 0.5, batch = 512;
  bool inLoop = false;
  int errorCalc = 0;
  QDate dataIdDate;
  // Default-constructed: what a new case starts with (the window's design values).
  double groupStep = 1, dataid1 = 0, dataid2 = 0, dataidini = 0, groupidini = 14;
  double inputNo = 0, outputNo = 0;  // counts of the learning data's columns
  int projGrp = 0;                   // 0 per project, 1 per group
  int weiRandom = 0, iniAdd = 0;
  // Data IDs at the end of the learning range held out to choose on (0: none), and networks
  // learned per group whose forecasts are averaged.
  int holdOut = 0, members = 1;
  // The input data viewer's picture; 5 x 7 where the row holds nothing usable.
  long double imageX = 5, imageY = 7;
  QString imageRGB;

  bool operator==(const CaseSettings&) const = default;
};

// Nothing when the case has no row. Query errors reach the caller as db::DbError.
std::optional<CaseSettings> readCase(DataModule& dataModule, qint64 project, qint64 caseId);

// Who saved a case's row last and when, as the row holds it. The time has whole seconds, so the
// operators count too: a save by another operator within the same second still differs. A row
// only ever inserted carries 999 as UpdateOpe whoever made it, hence its creator as well.
struct CaseStamp {
  QDateTime updated;
  double updateOpe = 0, regiOpe = 0;
  bool operator==(const CaseStamp&) const = default;
};
CaseStamp stampOf(const CaseSettings& c);

// The stamp a case's row holds now, with the operator who made it that way (the creator of a
// row only ever inserted) and that operator's name, empty when unknown. Nothing when there is no
// row. Query errors reach the caller as db::DbError.
struct StoredStamp {
  CaseStamp stamp;
  double byOperator = 0;
  QString operatorName;
};
std::optional<StoredStamp> readCaseStamp(DataModule& dataModule, qint64 project, qint64 caseId);

// What a project's cases hold for the project as a whole, exceptCase left out: the name of its
// lowest-numbered case that has one, and the date of its first data ID (the conversion writes
// it into every case of the project). Empty or invalid when no case has one. Query errors reach
// the caller as db::DbError.
struct ProjectFields {
  QString name;
  QDate startDate;
};
ProjectFields readProjectFields(DataModule& dataModule, qint64 project, qint64 exceptCase = 0);
QString readProjectName(DataModule& dataModule, qint64 project, qint64 exceptCase = 0);

// What the project's learning data spans.
struct LearningExtent {
  int inRangeMax = 0, outRangeMax = 0;  // highest block of NNI and NNO
  double dataid1 = 0, dataid2 = 0;      // smallest and largest data ID of NNI
  bool found = false;                   // NNI has rows: dataid1 and dataid2 are data IDs
};
LearningExtent readLearningExtent(DataModule& dataModule, qint64 project);

// The settings a pass needs into the engine state: shape, activations, learning parameters,
// per-group and random-weight choices. Normalization stays as it is.
void copyCaseToEngine(TalvoEngine& e, const CaseSettings& c);

// The case read whole for a run without a window: settings, normalization rows and the extent
// of the learning data, all in the engine; the settings are returned, a data-ID range left at 0
// made the learning data's. Nothing when there is no such case.
std::optional<CaseSettings> loadCase(DataModule& dataModule, qint64 project, qint64 caseId);

}  // namespace talvo
