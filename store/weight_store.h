// The weight store: the learned set (W, C, V, D) in NNW/NNC/NNV/NND and the stored random initial
// values (training set or saved copy) in NNWRAN/NNCRAN/NNVRAN/NNDRAN, per project, case and
// group, ten source values to a row. Both use the network shape already in dataModule.engine.
#pragma once

#include <QtGlobal>
#include <map>
#include <optional>
#include <vector>

namespace talvo {

class DataModule;
class TalvoEngine;

// Replaces the group's stored learned weights with the engine's learned set, all or nothing:
// on the first failing statement nothing of the save stays and the previous set is kept. False
// then, with the provider's text logged under "Weight" and the store's own message as a line.
bool weightsave(DataModule& dataModule, qint64 project, qint64 caseId, qint64 group);

// How the stored rows of a group fit the network shape in the engine.
enum class WeightFit {
  Fits,       // exactly the rows of the shape, nothing in the zero-filled places
  NotStored,  // no row at all
  OtherShape  // rows missing or beyond the shape, or values where the shape has no source:
              // the set was learned for another network
};

// Loads the group's stored learned weights into the learned set: every W and V of the shape
// gets its stored value or 0 where no row holds it; C and D change only where a row exists.
// Rows outside the shape are not loaded. Only a set that Fits is the group's network; the
// forecast refuses the others. Query errors reach the caller as db::DbError.
WeightFit weightread(DataModule& dataModule, qint64 project, qint64 caseId, qint64 group);

// Replaces the group's stored random initial values with the training set (fromSaved = 0) or
// the saved copy RW/RC/RV/RD, all or nothing.
bool weirandomsave(DataModule& dataModule, qint64 project, qint64 caseId, qint64 group,
                   int fromSaved);

// Whether the group has stored random initial values.
bool hasRandomValues(DataModule& dataModule, qint64 project, qint64 caseId, qint64 group);

// Loads the group's stored random initial values into the training set, as weightread does.
void weirandomread(DataModule& dataModule, qint64 project, qint64 caseId, qint64 group);

// ---- Members 2.. of a group's averaged networks (member 1 is the group's set above), in
// NNWMEM..NNDMEM (learned) and NNWMEMRAN..NNDMEMRAN (initial values), same rows and texts.

// The members (2..) with learned weights stored for the group, ascending; by group for the
// whole case (or one group). Query errors reach the caller.
std::vector<int> storedMembers(DataModule& dataModule, qint64 project, qint64 caseId, qint64 group);
std::map<qint64, std::vector<int>> storedMembersOfCase(DataModule& dataModule, qint64 project,
                                                       qint64 caseId,
                                                       std::optional<qint64> group = {});

// The group's learned networks as one unit: member 1 from dataModule.engine (as weightsave),
// members 2, 3, .. from the learned sets of `others`, every member stored before replaced. With no
// others the group is one network again. All or nothing: on a failing statement the previous
// members stay whole, false then.
bool saveGroupMembers(DataModule& dataModule, qint64 project, qint64 caseId, qint64 group,
                      std::vector<TalvoEngine>& others);

// A member's stored learned weights into the learned set of `target` (its shape), as weightread.
WeightFit memberweightread(DataModule& dataModule, TalvoEngine& target, qint64 project,
                           qint64 caseId, qint64 group, int member);

// A member's initial values: stored from / read into the training set of the engine given.
bool memberrandomsave(DataModule& dataModule, TalvoEngine& source, qint64 project, qint64 caseId,
                      qint64 group, int member);
bool hasMemberRandomValues(DataModule& dataModule, qint64 project, qint64 caseId, qint64 group,
                           int member);
// Only values that fit the shape are a start of the member's own.
WeightFit memberrandomread(DataModule& dataModule, TalvoEngine& target, qint64 project,
                           qint64 caseId, qint64 group, int member);

}  // namespace talvo
