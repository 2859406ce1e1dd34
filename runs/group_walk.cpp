// The one-group and all-groups commands and the drawing of new random initial values.
#include "runs/group_walk.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>
#include <cmath>

#include "datamodule/procf.h"
#include "runs/auto_adjust.h"
#include "runs/group_params.h"
#include "runs/training_run.h"
#include "store/weight_store.h"
#include "util/format.h"

namespace talvo {

namespace {

QString twoDigits(qint64 n) { return formatFloat("00", static_cast<double>(n)); }

// The project's groups with learning rows, in the order the walk takes them.
std::vector<qint64> learningGroups(TPROCF& procf, const RunSettings& s) {
  // The list is read whole first: the runs use the same connection for their own queries.
  std::vector<qint64> groups;
  db::Query& q = procf.Qry3;
  q.close();
  q.setSql("select groupid, count(dataid) from NNI where projectid = " + formatGeneral(s.project) +
           " and range = 0" + " group by groupid order by GroupID");
  q.open();
  for (; !q.eof(); q.next()) groups.push_back(truncInt64(q.value(0).toDouble()));
  q.close();
  return groups;
}

}  // namespace

QString totalTimeText(qint64 ms) {
  return "経過時間=" + twoDigits(ms / 3600000) + ":" + twoDigits(ms / 60000 % 60) + ":" +
         twoDigits(ms / 1000 % 60);
}

void prepareGroupRun(TPROCF& procf, RunSettings& s, RunHost& host, qint64 group) {
  TalvoEngine& e = procf.engine;
  if (e.Grpset == 0) return;
  const qint64 project = truncInt64(s.project);
  const qint64 caseId = truncInt64(s.caseId);
  if (const std::optional<RateIni> r = readRateIni(procf, project, caseId, group)) {
    e.LearnRatio = r->learnRatio;
    e.Wini = r->wini;
    s.learnRatio = static_cast<double>(r->learnRatio);
    s.wini = static_cast<double>(r->wini);
    host.fieldsChanged(s);
  }
  if (e.WeiRandom > 0 && !hasRandomValues(procf, project, caseId, group)) {
    // Drawn for the shape this run learns, not whatever the engine held before.
    copyShape(e, s);
    e.applyShape();
    // Copying from a group 0 that holds nothing would start every weight at 0.
    if (group == 0 || !hasRandomValues(procf, project, caseId, 0)) {
      e.randomset(e.WeiRandom);
      if (group != 0) weirandomsave(procf, project, caseId, 0, 0);
    } else {
      weirandomread(procf, project, caseId, 0);
    }
    weirandomsave(procf, project, caseId, group, 0);
  }
}

void trainOneGroup(TPROCF& procf, RunSettings& s, RunHost& host, RunOutcome& outcome,
                   const TrainingRun& run) {
  host.clearStop();
  host.show(HostText::StatusPanel1, QString());
  host.handleEvents();
  procf.engine.WeiRandom = std::max(0, s.weiRandom);
  if (s.autoAdjust)
    autoAdjust(procf, s, host, outcome, run);
  else
    run(procf, s, host, outcome);
}

WalkFrame::WalkFrame(TPROCF& procf, RunSettings& settings, RunHost& host)
    : rememberedRate_(settings.learnRatio), e_(procf.engine), s_(settings), host_(host) {
  TalvoEngine& e = procf.engine;
  host_.setEnabled(HostPanel::AllGroups, false);
  host_.show(HostText::LBtotaltime, QStringLiteral("経過時間=0"));
  e.AllStartTime = nowDays();
  clock.start();
  host_.handleEvents();
  host_.clearStop();
  if (s_.projGrp == 0 && s_.autoAdjust) {
    s_.autoAdjust = false;
    host_.fieldsChanged(s_);
  }
  e.WeiRandom = std::max(0, s_.weiRandom);
  e.Grpset = s_.projGrp;
}

void WalkFrame::enter(qint64 group) {
  e_.startGroupDraws(group);
  s_.group = static_cast<double>(group);
  host_.fieldsChanged(s_);
  if (s_.autoAdjust) {
    s_.learnRatio = rememberedRate_;
    host_.fieldsChanged(s_);
  }
}

WalkFrame::~WalkFrame() {
  host_.setEnabled(HostPanel::AllGroups, true);
  host_.clearStop();
  s_.autoAdjust = false;
  host_.fieldsChanged(s_);
}

GroupList::GroupList(TPROCF& procf, const RunSettings& s) {
  const std::vector<qint64> groups = learningGroups(procf, s);
  const std::size_t by = static_cast<std::size_t>(std::max(1, truncInt(s.groupStep)));
  for (std::size_t row = 0; row < groups.size(); row += by) groups_.push_back(groups[row]);
}

std::optional<qint64> GroupList::next() {
  if (at_ >= groups_.size()) return std::nullopt;
  return groups_[at_++];
}

void trainGroupsOf(GroupFeed& feed, TPROCF& procf, RunSettings& s, RunHost& host,
                   RunOutcome& outcome, const TrainingRun& run) {
  WalkFrame frame(procf, s, host);
  QElapsedTimer& clock = frame.clock;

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

    if (s.autoAdjust) {
      trainOneGroup(procf, s, host, outcome, run);
      s.autoAdjust = true;
      host.fieldsChanged(s);
    } else {
      prepareGroupRun(procf, s, host, *group);
      run(procf, s, host, outcome);
    }
    feed.finished(*group, !outcome.trainingFailed, procf.cmderror);
    if (outcome.trainingFailed) break;

    host.show(HostText::LBtotaltime, totalTimeText(clock.elapsed()));
    if (host.stopRequested()) break;
  }
}

void trainAllGroups(TPROCF& procf, RunSettings& s, RunHost& host, RunOutcome& outcome,
                    const TrainingRun& run) {
  GroupList groups(procf, s);
  trainGroupsOf(groups, procf, s, host, outcome, run);
}

bool updateRandomValues(TPROCF& procf, const RunSettings& s) {
  TalvoEngine& e = procf.engine;
  const qint64 project = truncInt64(s.project);
  const qint64 caseId = truncInt64(s.caseId);
  const qint64 group = s.projGrp == 0 ? 0 : truncInt64(s.group);
  copyShape(e, s);
  e.applyShape();
  e.WeiRandom = std::max(0, s.weiRandom);
  e.randomset(e.WeiRandom);
  return weirandomsave(procf, project, caseId, group, 0);
}

}  // namespace talvo
