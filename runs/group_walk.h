// Pieces the two all-groups walks share: the one-at-a-time walk and the walk on several
// workers hand out the same groups and prepare each the same way.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <optional>
#include <vector>

#include "runs/training_run.h"

namespace talvo {

// Where an all-groups walk takes its groups from: the project's list on one machine, or the
// groups of a run shared by runners on several machines.
class GroupFeed {
 public:
  virtual ~GroupFeed() = default;
  // The next group to learn, or none for now.
  virtual std::optional<qint64> next() = 0;
  // No group will come any more: next() stays empty.
  virtual bool exhausted() = 0;
  // A group from next() has been learned, or has failed with `message`.
  virtual void finished(qint64 group, bool learned, const QString& message) = 0;
  // A group from next() ended on an error that is not the group's own (a database error): it
  // may be learned again.
  virtual void giveBack(qint64 group) { (void)group; }
  // Waits a moment before next() is asked again while groups may still come.
  virtual void pause() {}
  // Groups in the walk, for the progress shown.
  virtual std::size_t total() const = 0;
};

// The project's groups with learning rows, the settings' group step apart.
class GroupList : public GroupFeed {
 public:
  GroupList(DataModule& dataModule, const RunSettings& settings);
  std::optional<qint64> next() override;
  bool exhausted() override { return at_ >= groups_.size(); }
  void finished(qint64, bool, const QString&) override {}
  std::size_t total() const override { return groups_.size(); }
  // Every group of the walk, in its order.
  const std::vector<qint64>& groups() const { return groups_; }

 private:
  std::vector<qint64> groups_;
  std::size_t at_ = 0;
};

// The one-at-a-time walk over the groups of `feed`.
void trainGroupsOf(GroupFeed& feed, DataModule& dataModule, RunSettings& settings, RunHost& host,
                   RunOutcome& outcome, const TrainingRun& run = training);

// What the walk does before an ordinary run of a group: with per-group parameters, the group's
// stored rate and initial weight into the engine and the settings, and with random initial
// values, the group's stored values made (a copy of group 0's, drawn when there are none).
// Nothing with per-project parameters.
void prepareGroupRun(DataModule& dataModule, RunSettings& settings, RunHost& host, qint64 group);

// The frame every all-groups walk runs in: its command disabled, the elapsed time started, the
// stop box cleared, the adjustment tick taken off when parameters are per project, the engine's
// random kind and parameter scope set. On every way out the command is enabled again, the stop
// box cleared and the tick taken off.
class WalkFrame {
 public:
  WalkFrame(DataModule& dataModule, RunSettings& settings, RunHost& host);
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

// The groups of `groups` whose stored learned weights are not exactly the rows of the network in
// dataModule.engine (none stored, rows missing or beyond it, values where it has no source): the
// groups the forecast refuses. A few aggregate queries over the whole case.
std::vector<qint64> groupsWithoutFittingWeights(DataModule& dataModule, qint64 project,
                                                qint64 caseId, const std::vector<qint64>& groups);

// "2-23", "1,4,7-10": the groups, neighbours in `order` (the walk's list) written first-last.
QString groupRanges(const std::vector<qint64>& groups, const std::vector<qint64>& order);

// "入力2 中間3-4 出力1": the network of the engine.
QString networkShapeText(const TalvoEngine& engine);

}  // namespace talvo
