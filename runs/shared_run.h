// A run of the all-groups command that runners on several machines share through one
// PostgreSQL database. The run is a row of NNSHARED named by the project, the case and a name the
// runners are started with; its groups are rows of NNSHAREDGRP. A runner takes a group by holding
// the server's advisory lock (run, group) on its connection: the lock goes with the connection,
// so a runner that is killed or cut off gives its groups back at once, and another runner learns
// them. A group is marked learned after its weights are stored; a runner started later joins the
// same run and learns only what is left, and a finished run learns nothing more.
#pragma once

#include <QString>
#include <QtGlobal>
#include <map>
#include <memory>
#include <optional>

#include "runs/group_walk.h"

namespace talvo {

class DataModule;
struct RunSettings;

struct SharedRunRequest {
  QString name;
  char kind = 'N';  // 'N' the case's settings, 'A' adjusted per group from `rate`
  double rate = 0;
};

// The run's groups by state, as the summary query reads them.
struct SharedRunState {
  int waiting = 0, learned = 0, failed = 0;
  QString firstFailure;  // "グループ g: message" of the first failed group in walk order
};

class SharedRun : public GroupFeed {
 public:
  // Joins the run of `request` for the case of `settings`, making it when it does not exist yet
  // (with the project's groups, the settings' group step apart). Empty with `error` set when the
  // database is not PostgreSQL, the run was started with other values, or a statement failed.
  // Why the database at hand cannot share runs; nothing when it can.
  static std::optional<QString> refusal(const DataModule& dataModule);

  static std::unique_ptr<SharedRun> join(DataModule& dataModule, const RunSettings& settings,
                                         const SharedRunRequest& request, QString& error);

  SharedRun(DataModule& dataModule, qint64 id, int groups, bool holdFirst);
  SharedRun(const SharedRun&) = delete;
  SharedRun& operator=(const SharedRun&) = delete;
  // Gives back every group still held.
  ~SharedRun() override;

  std::optional<qint64> next() override;
  bool exhausted() override;
  void finished(qint64 group, bool learned, const QString& message) override;
  void giveBack(qint64 group) override;
  void pause() override;
  std::size_t total() const override { return static_cast<std::size_t>(groups_); }

  // Groups this runner learned.
  int learnedHere() const { return learnedHere_; }
  // The first database error that ended the hand-out; empty while there was none.
  const QString& error() const { return error_; }
  // The run's groups by state, read now; nullopt on a database error.
  std::optional<SharedRunState> state();
  qint64 id() const { return id_; }

 private:
  bool fail();
  bool tryClaim(int ord);
  bool look();
  bool unlock(int ord);
  qint64 lockKey() const;

  DataModule& dataModule_;
  qint64 id_;
  int groups_;
  bool holdFirst_;  // no group but the first until the first has ended
  QString runner_;
  std::map<qint64, int> held_;  // group -> its order in the run, for the groups held here
  int learnedHere_ = 0;
  int lastTaken_ = -1;         // order of the last group taken here
  int waitingElsewhere_ = -1;  // groups still waiting and not held here, at the last look
  qint64 lastEmptyLook_ = 0;   // msecs since epoch of the last look that found nothing
  qint64 lookInterval_;        // msecs from a look that found nothing to the next
  QString error_;
};

}  // namespace talvo
