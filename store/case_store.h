// The case store: a case's Proj row and normalization rows between the engine state and the
// database. Statements go through the data module's queries (Qry1, Qry2, zrkQry1).
#pragma once

#include <QString>
#include <QtGlobal>

namespace talvo {

class TPROCF;
struct CaseSettings;

// Writes the case's Proj row and its InNormalize/OutNormalize rows in one transaction. A project
// or case number of 0 asks for a new one. On success errorText is empty and project and caseId
// hold the numbers used; on failure errorText holds the message and the numbers are unchanged.
// loginid is the logged-in operator (0 for nobody): RegiOpe of a new row, UpdateOpe of an
// update. Errors of the reading queries reach the caller as db::DbError, with nothing written.
// The Proj row is written from `settings` (an empty project name keeps the project's stored one),
// the normalization rows from the engine.
void talvosave(TPROCF& procf, const CaseSettings& settings, qint64& project, qint64& caseId,
               QString& errorText, double loginid);

// Loads the case's network set-up and normalization rows into procf.engine. Always true; a
// missing case leaves the reset values (a = 1, b = 0, empty names, nothing excluded). Rows of a
// block outside 0..99 are skipped. Query errors reach the caller as db::DbError.
bool talvoread(TPROCF& procf, qint64 project, qint64 caseId);

// The normalization rows of a case whose settings the engine holds already (`stored`: the case
// has a row); without a row, the reset values.
void readNormalization(TPROCF& procf, qint64 project, qint64 caseId, bool stored);

// Deletes the case with its normalization rows, per-group parameters and weights; with the
// project's last case also its learning data, forecasts and interface settings. All or nothing:
// true when the case existed and everything was committed.
bool talvodel(TPROCF& procf, qint64 project, qint64 caseId);

}  // namespace talvo
