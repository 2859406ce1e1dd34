// The statement texts of the case store, built from a case's settings and the engine's
// normalization. Kept apart so that the
// exact texts (which must also run unchanged on SQL Server) can be checked on their own.
#pragma once

#include <QString>
#include <QtGlobal>

namespace talvo {
class TalvoEngine;
struct CaseSettings;
}  // namespace talvo

namespace talvo::store {

// The highest normalization block the engine arrays hold (columns 991..1000).
inline constexpr int kLastBlock = 99;

// Who and when of a Proj statement: the operator number and the "yyyy/mm/dd hh:nn:ss" stamp.
struct SaveStamp {
  double loginid = 0;
  QString time;
};

QString projInsert(const CaseSettings& settings, qint64 project, qint64 caseId,
                   const SaveStamp& stamp);
// HoldOut and Members are part of either statement only when the settings' values differ from
// the defaults (0 and 1), or, for the update, when runSettingsStored says the row holds other
// values than the defaults.
QString projUpdate(const CaseSettings& settings, qint64 project, qint64 caseId,
                   const SaveStamp& stamp, bool runSettingsStored = false);

// Input (InNormalize, X) or output (OutNormalize, Z) normalization row of block r (0..99).
enum class Side { Input, Output };
QString normalizeInsert(const TalvoEngine& e, Side side, qint64 project, qint64 caseId, int r);
QString normalizeUpdate(const TalvoEngine& e, Side side, qint64 project, qint64 caseId, int r);

}  // namespace talvo::store
