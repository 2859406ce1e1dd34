#include "runs/members.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>

#include "datamodule/data_module.h"
#include "runs/training_run.h"
#include "store/weight_store.h"
#include "util/format.h"

namespace talvo {

namespace {

using Real = TalvoEngine::Real;

QString errorText(const std::exception& e) {
  if (const auto* db = dynamic_cast<const db::DbError*>(&e)) return db->text();
  return QString::fromLocal8Bit(e.what());
}

struct MemberResult {
  bool diverged = false;
  QString error;
};

// The passes of one member on its own engine, as the run makes them for member 1.
MemberResult learnOne(TalvoEngine& m, int loops) {
  MemberResult r;
  try {
    m.UpdateCount = 0;
    for (int loop = 1; loop <= loops; ++loop) {
      m.trainingPass(loop);
      Real sum = 0;
      for (int j = 1; j <= m.OutputNode; ++j) sum += m.E(j);
      if (!std::isfinite(sum)) {
        r.diverged = true;
        return r;
      }
    }
  } catch (const FloatingPointError& ex) {
    r.error = errorText(ex);
    if (ex.kind() == FloatingPointError::Kind::Overflow) r.diverged = true;
    return r;
  } catch (const std::exception& ex) {
    r.error = errorText(ex);
    return r;
  }
  // What the weight tables hold, as for member 1.
  if (!storableWeight(m.largestLearnedWeight())) r.diverged = true;
  return r;
}

// The training set (learned = false) or the learned set of one engine into the same set of
// another of the same shape.
void copyWeights(TalvoEngine& from, TalvoEngine& to, bool learned) {
  from.applyShape();
  to.applyShape();
  const auto w = [&](TalvoEngine& e, int i, int k, int j) -> Real& {
    return learned ? e.W(i, k, j) : e.TW(i, k, j);
  };
  const auto c = [&](TalvoEngine& e, int i, int j) -> Real& {
    return learned ? e.C(i, j) : e.TC(i, j);
  };
  const auto v = [&](TalvoEngine& e, int k, int o) -> Real& {
    return learned ? e.V(k, o) : e.TV(k, o);
  };
  const auto d = [&](TalvoEngine& e, int o) -> Real& { return learned ? e.D(o) : e.TD(o); };
  for (int i = 1; i <= from.HLayer; ++i)
    for (int j = 1; j <= from.Nodes[static_cast<std::size_t>(i)]; ++j) {
      for (int k = 1; k <= from.sourceCount(i); ++k) w(to, i, k, j) = w(from, i, k, j);
      c(to, i, j) = c(from, i, j);
    }
  if (from.HLayer < 1) return;
  for (int o = 1; o <= from.OutputNode; ++o) {
    for (int k = 1; k <= from.Nodes[static_cast<std::size_t>(from.HLayer)]; ++k)
      v(to, k, o) = v(from, k, o);
    d(to, o) = d(from, o);
  }
}

}  // namespace

TalvoEngine networkOf(const TalvoEngine& e) {
  TalvoEngine net;
  net.Nodes = e.Nodes;
  net.Act = e.Act;
  net.ofunc = e.ofunc;
  net.HLayer = e.HLayer;
  net.OutputNode = e.OutputNode;
  net.errorcalc = e.errorcalc;
  net.applyShape();
  return net;
}

int memberCount(const RunSettings& s) { return std::clamp(s.members, 1, kMaxMembers); }

int memberThreadCount(const DataModule& dataModule, int members) {
  const int threads =
      dataModule.memberThreads > 0 ? dataModule.memberThreads : dataModule.learningWorkers();
  return std::clamp(threads, 1, std::max(1, members - 1));
}

MemberLearning learnMembers(DataModule& dataModule, const TalvoEngine& first, qint64 project,
                            qint64 caseId, qint64 group, int members, int loops, int threads) {
  MemberLearning out;
  if (members < 2) return out;
  // Each member is held as its network alone; a copy with the samples exists only while it
  // learns, so that memory grows with the threads, not with the members.
  out.members.assign(static_cast<std::size_t>(members - 1), networkOf(first));
  // Draws come one after the other from one engine: copies of a scripted source would repeat
  // each other's values.
  TalvoEngine draws = networkOf(first);
  // The members' new values go in one transaction: one commit, not one per member.
  bool drawing = false;
  try {
    for (int k = 2; k <= members; ++k) {
      TalvoEngine& m = out.members[static_cast<std::size_t>(k - 2)];
      // Values stored for another shape are no start for this one: drawn anew, as none.
      if (!hasMemberRandomValues(dataModule, project, caseId, group, k) ||
          memberrandomread(dataModule, m, project, caseId, group, k) != WeightFit::Fits) {
        // A case that starts every weight at Wini would learn m copies of one network.
        if (first.WeiRandom > 0)
          draws.randomset(first.WeiRandom);
        else
          draws.randomspread(first.Wini);
        if (!drawing && !dataModule.runSql(dataModule.lookupQuery, "project", SqlMode::Begin))
          throw db::DbError({dataModule.lasterror});
        drawing = true;
        // A refused statement has rolled the whole transaction back.
        if (!memberrandomsave(dataModule, draws, project, caseId, group, k))
          throw db::DbError({dataModule.lasterror.isEmpty()
                                 ? QStringLiteral("RANDOM係数初期値W更新時にエラー発生")
                                 : dataModule.lasterror});
        // As stored: the next run of the member starts from exactly the same.
        memberrandomread(dataModule, m, project, caseId, group, k);
      }
    }
  } catch (...) {
    if (drawing && dataModule.connection.transactionCount() > 0)
      dataModule.runSql(dataModule.lookupQuery, "project", SqlMode::Rollback);
    throw;
  }
  if (drawing && !dataModule.runSql(dataModule.lookupQuery, "project", SqlMode::Commit))
    throw db::DbError({dataModule.lasterror});

  std::vector<MemberResult> results(out.members.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < out.members.size(); i = next++) {
      // Nothing may leave a thread: a member that cannot even start (memory) fails as a fault.
      try {
        TalvoEngine learner = first;
        copyWeights(out.members[i], learner, false);
        const int kind = learner.WeiRandom;
        learner.WeiRandom = kUniform;  // start from the training set, whatever the case's kind
        learner.initweights();
        learner.WeiRandom = kind;
        results[i] = learnOne(learner, loops);
        copyWeights(learner, out.members[i], true);
      } catch (const std::exception& ex) {
        results[i] = {false, errorText(ex)};
      }
    }
  };
  const int count = std::clamp(threads, 1, members - 1);
  if (count <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(count));
    for (int t = 0; t < count; ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].diverged && results[i].error.isEmpty()) continue;
    out.diverged = results[i].diverged;
    out.error = results[i].error;
    out.failedMember = static_cast<int>(i) + 2;
    out.members.clear();
    break;
  }
  return out;
}

void learnMembersAfterAdjustment(DataModule& dataModule, const RunSettings& s, RunHost& host,
                                 RunOutcome& outcome) {
  const int members = memberCount(s);
  // Nothing learned (an adjustment stopped before its first trial): nothing to add to.
  if (members < 2 || outcome.trainingFailed || outcome.loopsDone <= 0) return;
  TalvoEngine& e = dataModule.engine;
  const qint64 project = s.project, caseId = s.caseId;
  const auto fail = [&](const QString& text) {
    outcome.trainingFailed = true;
    dataModule.report(QStringLiteral("E801 "), text, MessageKind::Error);
  };
  try {
    host.phase("学習計算処理(ネットワーク2～" + QString::number(members) + ")-");
    MemberLearning learned =
        learnMembers(dataModule, e, project, caseId, e.GroupID, members, outcome.loopsDone,
                     memberThreadCount(dataModule, members));
    if (learned.diverged || !learned.error.isEmpty()) {
      fail(
          "学習計算中に計算エラーが発生しました。(GroupID=" + QString::number(e.GroupID) +
          "のネットワーク" + QString::number(learned.failedMember) + "の学習が" +
          (learned.diverged ? QStringLiteral("発散しました。") : QStringLiteral("失敗しました。")) +
          ")" + (learned.error.isEmpty() ? QString() : "(" + learned.error + ")"));
      return;
    }
    host.phase(QStringLiteral("学習係数保存中.."));
    if (!saveGroupMembers(dataModule, project, caseId, e.GroupID, learned.members))
      fail("学習計算中に計算エラーが発生しました。(" + dataModule.lasterror + ")");
  } catch (const std::exception& ex) {
    fail("学習中にエラーが発生しました。(" + errorText(ex) + ")");
  }
}

}  // namespace talvo
