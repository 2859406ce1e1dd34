// The weight store: the learned set (W, C, V, D) in NNW/NNC/NNV/NND and the stored random initial
// values (training set or saved copy) in NNWRAN/NNCRAN/NNVRAN/NNDRAN, per project, case and
// group, ten source values to a row. Both use the network shape already in procf.engine.
#pragma once

#include <QtGlobal>

namespace talvo {

class TPROCF;

// Replaces the group's stored learned weights with the engine's learned set, all or nothing:
// on the first failing statement nothing of the save stays and the previous set is kept. False
// then, with the provider's text logged under "Weight" and the store's own message as a line.
bool weightsave(TPROCF& procf, qint64 project, qint64 caseId, qint64 group);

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
WeightFit weightread(TPROCF& procf, qint64 project, qint64 caseId, qint64 group);

// Replaces the group's stored random initial values with the training set (fromSaved = 0) or
// the saved copy RW/RC/RV/RD, all or nothing.
bool weirandomsave(TPROCF& procf, qint64 project, qint64 caseId, qint64 group, int fromSaved);

// Whether the group has stored random initial values.
bool hasRandomValues(TPROCF& procf, qint64 project, qint64 caseId, qint64 group);

// Loads the group's stored random initial values into the training set, as weightread does.
void weirandomread(TPROCF& procf, qint64 project, qint64 caseId, qint64 group);

}  // namespace talvo
