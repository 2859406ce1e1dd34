// The one-group and all-groups commands and the drawing of new random initial values.
#include "runs/group_walk.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "datamodule/data_module.h"
#include "runs/auto_adjust.h"
#include "runs/group_params.h"
#include "runs/holdout_search.h"
#include "runs/members.h"
#include "runs/training_run.h"
#include "store/samples.h"
#include "store/weight_store.h"
#include "util/format.h"

namespace talvo {

// Puts the elapsed-time label in front of the clock text from elapsedClock.
QString totalTimeText(qint64 ms) { return "経過時間=" + elapsedClock(ms); }

// Grpset 0 means per-project parameters (WalkFrame copies projGrp into it), so nothing is loaded
// for a group. Otherwise a stored ProjGrp row overrides the rate and initial weight in both the
// engine and the settings, and the host is told so its fields change. With no row, the current
// values stay.
void prepareGroupRun(DataModule& dataModule, RunSettings& s, RunHost& host, qint64 group) {
  TalvoEngine& e = dataModule.engine;
  if (e.Grpset == 0) return;
  const qint64 project = s.project;
  const qint64 caseId = s.caseId;
  if (const std::optional<RateIni> r = readRateIni(dataModule, project, caseId, group)) {
    e.LearnRatio = r->learnRatio;
    e.Wini = r->wini;
    s.learnRatio = static_cast<double>(r->learnRatio);
    s.wini = static_cast<double>(r->wini);
    host.fieldsChanged(s);
  }
  // This runs only when random initial values are asked for and this group has none stored yet; a
  // group that already has values keeps them.
  if (e.WeiRandom > 0 && !hasRandomValues(dataModule, project, caseId, group)) {
    // Drawn for the shape this run learns, not whatever the engine held before.
    copyShape(e, s);
    e.applyShape();
    // Copying from a group 0 that holds nothing would start every weight at 0.
    if (group == 0 || !hasRandomValues(dataModule, project, caseId, 0)) {
      // When group 0 had nothing, the fresh draw is also saved under group 0, so later groups copy
      // it instead of drawing their own.
      e.randomset(e.WeiRandom);
      if (group != 0) weirandomsave(dataModule, project, caseId, 0, 0);
    } else {
      weirandomread(dataModule, project, caseId, 0);
    }
    // Stores the drawn or copied values under this group, so a later walk finds them and skips
    // this block.
    weirandomsave(dataModule, project, caseId, group, 0);
  }
}

void trainOneGroup(DataModule& dataModule, RunSettings& s, RunHost& host, RunOutcome& outcome,
                   const TrainingRun& run) {
  host.clearStop();
  host.show(HostText::StatusPanel1, QString());
  host.handleEvents();
  // A negative weiRandom setting counts as 0.
  dataModule.engine.WeiRandom = std::max(0, s.weiRandom);
  if (s.holdOut > 0) {
    const bool adjusting = s.autoAdjust;
    learnWithHoldOut(dataModule, s, host, outcome, run);
    // The final run of a choice learns one network; the group's others learn with it.
    if (adjusting) learnMembersAfterAdjustment(dataModule, s, host, outcome);
  } else if (s.autoAdjust) {
    autoAdjust(dataModule, s, host, outcome, run);
    // The trials learn one network; the group's others learn with the values chosen.
    learnMembersAfterAdjustment(dataModule, s, host, outcome);
  } else {
    run(dataModule, s, host, outcome);
  }
}

// The rate is captured before any group runs, so under adjustment each group starts from the
// walk's starting rate rather than the one the previous group's adjustment chose (see enter).
WalkFrame::WalkFrame(DataModule& dataModule, RunSettings& settings, RunHost& host)
    : rememberedRate_(settings.learnRatio), e_(dataModule.engine), s_(settings), host_(host) {
  TalvoEngine& e = dataModule.engine;
  host_.setEnabled(HostPanel::AllGroups, false);
  host_.show(HostText::LBtotaltime, "経過時間=" + elapsedClock(0));
  e.AllStartTime = nowDays();
  clock.start();
  host_.handleEvents();
  host_.clearStop();
  // With per-project parameters (projGrp 0), the walk runs without adjustment, and the host is
  // shown the cleared tick.
  if (s_.projGrp == 0 && s_.autoAdjust) {
    s_.autoAdjust = false;
    host_.fieldsChanged(s_);
  }
  e.WeiRandom = std::max(0, s_.weiRandom);
  // prepareGroupRun and the held-out search read Grpset to choose between a group key and key 0.
  e.Grpset = s_.projGrp;
}

// Called at the start of each group, after the frame is built. The settings' group is updated
// first so the host shows the group being learned.
void WalkFrame::enter(qint64 group) {
  e_.startGroupDraws(group);
  s_.group = group;
  host_.fieldsChanged(s_);
  if (s_.autoAdjust) {
    s_.learnRatio = rememberedRate_;
    host_.fieldsChanged(s_);
  }
}

// Because this runs on every way out of the walk, including a break or an exception, the command
// is never left disabled.
WalkFrame::~WalkFrame() {
  host_.setEnabled(HostPanel::AllGroups, true);
  host_.clearStop();
  s_.autoAdjust = false;
  host_.fieldsChanged(s_);
}

// For example, groups {3, 5, 8, 9, 12} with groupStep 2 give 3, 8 and 12. A step below 1 counts as
// 1.
GroupList::GroupList(DataModule& dataModule, const RunSettings& s) {
  // Read whole first: the runs use the same connection for their own queries.
  const std::vector<qint64> groups = learningGroups(dataModule.auxQuery, s.project);
  const std::size_t by = static_cast<std::size_t>(std::max(1, truncInt(s.groupStep)));
  for (std::size_t row = 0; row < groups.size(); row += by) groups_.push_back(groups[row]);
}

// Hands out each listed group once, in order, then returns nothing from then on.
std::optional<qint64> GroupList::next() {
  if (at_ >= groups_.size()) return std::nullopt;
  return groups_[at_++];
}

// Asks the feed for groups until it is exhausted, a group fails, or a stop is asked for. Each
// group gets the frame's enter and one run. The result is reported back to the feed with cmderror
// as its message.
void trainGroupsOf(GroupFeed& feed, DataModule& dataModule, RunSettings& s, RunHost& host,
                   RunOutcome& outcome, const TrainingRun& run) {
  WalkFrame frame(dataModule, s, host);
  QElapsedTimer& clock = frame.clock;
  outcome.stopped = false;
  // Each group's run says its own held-out choice; the walk keeps them all.
  QStringList notes;
  // Each run overwrites outcome.heldOutNotes. This destructor puts the collected notes of every
  // group back into it on every way out, a throw included.
  struct KeepNotes {
    RunOutcome& o;
    QStringList& notes;
    ~KeepNotes() { o.heldOutNotes = notes; }
  } keepNotes{outcome, notes};

  for (;;) {
    const std::optional<qint64> group = feed.next();
    if (!group) {
      // Groups other runners hold may still come back to this one.
      if (feed.exhausted() || host.stopRequested()) break;
      host.handleEvents();
      feed.pause();
      continue;
    }
    frame.enter(*group);

    // Under adjustment the trials choose the values themselves, so prepareGroupRun is not called.
    // The tick is switched back on afterwards so the next group is adjusted too, whatever the run
    // left in it.
    if (s.autoAdjust) {
      trainOneGroup(dataModule, s, host, outcome, run);
      s.autoAdjust = true;
      host.fieldsChanged(s);
    } else {
      // The plain path loads the group's stored rate, initial weight and random values before
      // learning.
      prepareGroupRun(dataModule, s, host, *group);
      if (s.holdOut > 0)
        learnWithHoldOut(dataModule, s, host, outcome, run);
      else
        run(dataModule, s, host, outcome);
    }
    notes << outcome.heldOutNotes;
    feed.finished(*group, !outcome.trainingFailed, dataModule.cmderror);
    // A failed group ends the walk at once, after the feed has been told about it.
    if (outcome.trainingFailed) break;

    host.show(HostText::LBtotaltime, totalTimeText(clock.elapsed()));
    // The stop is checked only between groups, so the group in progress always finishes its run
    // first.
    if (host.stopRequested()) {
      outcome.stopped = true;
      break;
    }
  }
}

void trainAllGroups(DataModule& dataModule, RunSettings& s, RunHost& host, RunOutcome& outcome,
                    const TrainingRun& run) {
  GroupList groups(dataModule, s);
  trainGroupsOf(groups, dataModule, s, host, outcome, run);
}

// Draws new random initial values for the settings' network shape and stores them under key 0 when
// parameters are per project, otherwise under the settings' group. Returns the save's result.
bool updateRandomValues(DataModule& dataModule, const RunSettings& s) {
  TalvoEngine& e = dataModule.engine;
  const qint64 project = s.project;
  const qint64 caseId = s.caseId;
  const qint64 group = s.projGrp == 0 ? 0 : s.group;
  copyShape(e, s);
  e.applyShape();
  e.WeiRandom = std::max(0, s.weiRandom);
  e.randomset(e.WeiRandom);
  return weirandomsave(dataModule, project, caseId, group, 0);
}

namespace {

// Ceiling division by ten, the number of sources per stored row: 23 gives 3, 20 gives 2, 0 gives
// 0.
int blocksOf(int sources) { return (sources + 9) / 10; }

// Runs `sql` on auxQuery and hands each row to `row`.
template <class Row>
void eachRow(DataModule& dataModule, const QString& sql, Row&& row) {
  db::Query& q = dataModule.auxQuery;
  q.close();
  q.setSql(sql);
  q.open();
  for (; !q.eof(); q.next()) row(q);
  q.close();
}

// Reads the column as a double and truncates it, so the same helper serves counts, minimums and
// maximums.
qint64 at(const db::Query& q, int column) { return truncInt64(q.value(column).toDouble()); }

}  // namespace

std::vector<qint64> groupsWithoutFittingWeights(DataModule& dataModule, qint64 project,
                                                qint64 caseId, const std::vector<qint64>& groups) {
  const TalvoEngine& e = dataModule.engine;
  const QString key =
      " where projectid = " + QString::number(project) + " and CaseID = " + QString::number(caseId);
  // Per group, the parts (hidden layers of NNW and NNC, then NNV and NND) found whole; a part
  // is whole when its row count is the shape's and every key lies inside the shape, which the
  // tables' primary keys make the exact set of rows.
  std::map<qint64, int> whole;
  std::set<qint64> foreign;
  const int layers = e.HLayer;
  // The node count of the last hidden layer, which feeds NNV; 0 when there is no hidden layer.
  const int last = layers >= 1 ? e.Nodes[static_cast<std::size_t>(layers)] : 0;
  // A part that fits adds to the group's count of whole parts. Any part that does not fit marks
  // the whole group as foreign, whatever its other parts are.
  auto part = [&](qint64 group, bool fits) {
    if (fits)
      ++whole[group];
    else
      foreign.insert(group);
  };
  // A HLayerID outside 1..HLayer maps to 0, which fails every check below and so marks the group
  // foreign.
  auto layerOf = [&](qint64 i) { return i >= 1 && i <= layers ? static_cast<int>(i) : 0; };
  eachRow(dataModule,
          "select InGroupID, HLayerID, count(*), min(NodeID), max(NodeID), min(InRange), "
          "max(InRange) from NNW" +
              key + " group by InGroupID, HLayerID",
          [&](const db::Query& q) {
            const int i = layerOf(at(q, 1));
            const int nodes = i ? e.Nodes[static_cast<std::size_t>(i)] : 0;
            const int blocks = i ? blocksOf(e.sourceCount(i)) : 0;
            // For example, a layer of 4 nodes with 23 sources has 3 blocks. It must have 12 rows,
            // NodeID 1..4 and InRange 0..2.
            part(at(q, 0), i && at(q, 2) == qint64{nodes} * blocks && at(q, 3) == 1 &&
                               at(q, 4) == nodes && at(q, 5) == 0 && at(q, 6) == blocks - 1);
          });
  eachRow(dataModule,
          "select InGroupID, HLayerID, count(*), min(NodeID), max(NodeID) from NNC" + key +
              " group by InGroupID, HLayerID",
          [&](const db::Query& q) {
            const int i = layerOf(at(q, 1));
            const int nodes = i ? e.Nodes[static_cast<std::size_t>(i)] : 0;
            // NNC holds exactly one row per node of each hidden layer.
            part(at(q, 0), i && at(q, 2) == nodes && at(q, 3) == 1 && at(q, 4) == nodes);
          });
  const int outputs = e.OutputNode;
  eachRow(dataModule,
          "select InGroupID, count(*), min(NodeID), max(NodeID), min(InRange), max(InRange) "
          "from NNV" +
              key + " group by InGroupID",
          [&](const db::Query& q) {
            // NNV is checked like an NNW layer, with the outputs as its nodes and the last hidden
            // layer as its sources.
            part(at(q, 0), layers >= 1 && at(q, 1) == qint64{outputs} * blocksOf(last) &&
                               at(q, 2) == 1 && at(q, 3) == outputs && at(q, 4) == 0 &&
                               at(q, 5) == blocksOf(last) - 1);
          });
  eachRow(
      dataModule,
      "select InGroupID, count(*), min(NodeID), max(NodeID) from NND" + key + " group by InGroupID",
      [&](const db::Query& q) {
        // NND holds one row per output.
        part(at(q, 0), layers >= 1 && at(q, 1) == outputs && at(q, 2) == 1 && at(q, 3) == outputs);
      });
  // A network that shrank inside its last block of sources leaves values past them.
  auto padding = [&](const QString& table, const QString& column, const QString& where,
                     int sources) {
    // For example, with 23 sources the last block (InRange 2) uses W1..W3, so any nonzero value in
    // W4..W10 marks the group foreign. A multiple of ten fills its last block, so it is skipped.
    if (sources % 10 == 0) return;
    QStringList set;
    for (int k = sources % 10 + 1; k <= 10; ++k) set << column + QString::number(k) + " <> 0";
    eachRow(dataModule,
            "select distinct InGroupID from " + table + key + where + " and InRange = " +
                QString::number(blocksOf(sources) - 1) + " and (" + set.join(" or ") + ")",
            [&](const db::Query& q) { foreign.insert(at(q, 0)); });
  };
  for (int i = 1; i <= layers; ++i)
    padding("NNW", "W", " and HLayerID = " + QString::number(i), e.sourceCount(i));
  if (layers >= 1) padding("NNV", "V", QString(), last);

  // Each hidden layer contributes an NNW part and an NNC part, plus NNV and NND; 2 layers need 6
  // whole parts. A group with nothing stored is absent from whole and counts as unfit.
  const int parts = 2 * layers + 2;
  std::vector<qint64> unfit;
  for (qint64 g : groups) {
    const auto it = whole.find(g);
    if (foreign.contains(g) || it == whole.end() || it->second != parts) unfit.push_back(g);
  }
  return unfit;
}

// Groups not in order are left out. For example, order {1, 2, 3, 5, 6, 9} with groups {1, 2, 3, 9}
// gives "1-3,9", because 5 and 6 break the run.
QString groupRanges(const std::vector<qint64>& groups, const std::vector<qint64>& order) {
  const std::set<qint64> chosen(groups.begin(), groups.end());
  QStringList parts;
  std::size_t i = 0;
  while (i < order.size()) {
    if (!chosen.contains(order[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j + 1 < order.size() && chosen.contains(order[j + 1])) ++j;
    parts << (j == i ? QString::number(order[i])
                     : QString::number(order[i]) + "-" + QString::number(order[j]));
    i = j + 1;
  }
  return parts.join(',');
}

// Nodes[0] supplies the input count, and Nodes[1..HLayer] the hidden layers, joined by dashes.
QString networkShapeText(const TalvoEngine& e) {
  QStringList hidden;
  for (int i = 1; i <= e.HLayer; ++i) hidden << QString::number(e.Nodes[static_cast<size_t>(i)]);
  return "入力" + QString::number(e.Nodes[0]) + " 中間" + hidden.join('-') + " 出力" +
         QString::number(e.OutputNode);
}

}  // namespace talvo
