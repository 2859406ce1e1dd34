// One learning run per case, one conversion per project and no load of the original data under
// a conversion, across processes and machines. The database holds the lock: on PostgreSQL a
// session advisory lock (it goes with the connection, so a crash leaves nothing behind) and a
// row of NNLOCK that only says who holds it; on SQLite the row itself, which a later taker
// recognises as stale when its process is gone.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace talvo {

class DataModule;

enum class WorkKind {
  Learning,      // one case: a learning run, the adjustment
  Conversion,    // one project: the conversion of the original data
  OriginalData,  // the one NNORG table: a load holds it alone, conversions share it
};

enum class LockMode { Exclusive, Shared };

// What a lock row says of its holder.
struct LockHolder {
  qint64 opId = 0;
  QString opName;
  QString host;
  qint64 pid = 0;
  QDateTime since;
  QString work;  // "学習", "プロジェクト 5 のデータ変換", ...
};

// Seconds after which a holder on another machine that has not refreshed its row counts as gone.
inline constexpr int kLockStaleAfterSec = 300;
// How often a holder refreshes its row.
inline constexpr int kLockBeatSec = 30;

class WorkLock {
 public:
  // Tries once, at once: held() tells whether it was taken, refusal() why not.
  // `work` is what the holder does, as others are told ("学習").
  WorkLock(DataModule& dataModule, WorkKind kind, qint64 project, qint64 caseId, LockMode mode,
           const QString& work);
  ~WorkLock();
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;

  bool held() const { return held_; }
  // "ケース 5/1 は 2 (Suzuki, host-b) が 10:32:05 から学習中です。終わってから実行してください。"
  const QString& refusal() const { return refusal_; }
  // Who holds it, when a row says so.
  const std::optional<LockHolder>& holder() const { return holder_; }
  // Gives the lock back now (the destructor does otherwise); a lost connection gives it back too.
  void release();

  // What the refusal calls the locked thing: "ケース 5/1", "プロジェクト 5", "オリジナルデータ".
  static QString subject(WorkKind kind, qint64 project, qint64 caseId);

 private:
  struct Beat;
  bool takePostgres();
  bool takeSqlite();
  void refuse(const std::optional<LockHolder>& holder);

  DataModule& dataModule_;
  WorkKind kind_;
  qint64 project_, caseId_;
  LockMode mode_;
  QString work_;
  QString session_;
  qint64 key_ = 0;
  bool held_ = false;
  bool sessionHeld_ = false;  // the connection is kept from being made again under the lock
  QString refusal_;
  std::optional<LockHolder> holder_;
  Beat* beat_ = nullptr;
};

// The advisory lock key of a kind, project and case: the same number in every process.
qint64 workLockKey(WorkKind kind, qint64 project, qint64 caseId);

}  // namespace talvo
