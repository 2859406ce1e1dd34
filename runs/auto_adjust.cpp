#include "runs/auto_adjust.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "datamodule/procf.h"
#include "schema/tables.h"
#include "store/weight_store.h"
#include "util/format.h"

namespace talvo {

namespace {

constexpr int kRatePhase = 0;
constexpr int kRateDigits = 6;
constexpr int kWiniDigits = 5;

double power10(int digit) { return std::pow(10.0, -digit); }

}  // namespace

AutoAdjust::AutoAdjust(TPROCF& procf, RunSettings& settings, RunHost& host, RunOutcome& outcome,
                       TrainingRun run)
    : procf_(procf), s_(settings), host_(host), outcome_(outcome), run_(std::move(run)) {}

double& AutoAdjust::field(int phase) { return phase == kRatePhase ? s_.learnRatio : s_.wini; }

void AutoAdjust::showField(int phase, double value) {
  field(phase) = value;
  host_.fieldsChanged(s_);
}

void AutoAdjust::step(Search& st) const {
  const QString text = formatFloat(QStringLiteral("0.0000000000"), st.cur);
  const qsizetype at = st.digit + 1;
  const QChar c = at < text.size() ? text[at] : QChar('0');
  double v = 0;
  bool carried = false;
  if (st.dir == 1 && c == '9') {
    v = st.cur + power10(st.digit);
    st.digit -= 1;
    carried = true;
    if (st.digit < 3) {
      st.digit = 3;
      st.done = true;
    }
  }
  if (st.dir != 1 && c == '1') {
    st.digit += 1;
    if (st.digit > st.maxDigit) {
      st.digit = st.maxDigit;
      st.done = true;
    }
  }
  if (st.done) {
    st.cur = st.prev;
    return;
  }
  if (!carried) v = st.cur + st.dir * power10(st.digit);
  if (v <= 0.000000001 || v >= 1) {
    st.done = true;
    st.cur = st.prev;
    return;
  }
  st.cur = v;
}

void AutoAdjust::storeSavedCopy(qint64 project, qint64 caseId, qint64 group, long double err) {
  weirandomsave(procf_, project, caseId, group, 1);
  autoRandomBestError = err;
}

void AutoAdjust::Autocalc(int phase, qint64 project, qint64 caseId, qint64 group) {
  TalvoEngine& e = procf_.engine;
  const bool random = e.WeiRandom > 0;
  autoBestError = 1;
  lastSearchFinite = false;
  Search st;
  st.phase = phase;
  st.cur = field(phase);
  st.maxDigit = phase == kRatePhase ? kRateDigits : kWiniDigits;
  const qsizetype shown = formatFloat(QStringLiteral("0.##########"), st.cur).size() - 2;
  st.digit = static_cast<int>(std::clamp<qsizetype>(shown, 1, st.maxDigit));
  st.best = st.prev = st.cur;
  const double start = st.cur;
  const QString name =
      phase == kRatePhase ? QStringLiteral("学習率") : QStringLiteral("学習係数初期値");

  while (!st.done) {
    if (host_.stopRequested()) break;
    if (random) {
      if (st.err < autoRandomBestError) storeSavedCopy(project, caseId, group, st.err);
      e.randomcopyto();
    }
    host_.show(HostText::AutoSearch,
               name + "探索 " + QString::number(st.runs + 1) + "回目 " + formatGeneral(st.cur) +
                   " 最小誤差=" + (st.runs == 0 ? QStringLiteral("-") : formatGeneral(st.bestErr)));
    run_(procf_, s_, host_, outcome_);
    ++runs;
    if (outcome_.diverged) {
      // Nothing was stored, and the next run starts from this run's starting values, not
      // from its ruins.
      outcome_.trainingFailed = false;
      if (random) e.randomcopyfrom();
      // Before any finite error there is nothing to turn back to: the value is too large by
      // far, so the search starts again a tenth of it, one position finer.
      if (st.runs == 0) {
        st.digit += 1;
        if (st.digit > st.maxDigit) {
          st.done = true;
        } else {
          st.cur /= 10;
          st.best = st.prev = st.cur;
        }
        showField(phase, st.cur);
        continue;
      }
      // Later it is worse than any finite error, and the search turns as for a larger one.
      st.err = std::numeric_limits<long double>::infinity();
    } else {
      st.err = outcome_.lastAvgError;
      if (outcome_.trainingFailed) return;
      lastSearchFinite = true;
    }
    st.runs += 1;

    if (st.runs == 1) {
      st.best = st.cur;
      st.bestErr = st.err;
      step(st);
    } else if ((std::fabs(st.err - st.prevErr) <= 0.00001L && st.err < 0.1L) || st.misses > 4) {
      st.done = true;
      if (st.err < st.bestErr) {
        st.bestErr = st.err;
        st.best = st.cur;
      }
    } else if (st.err < st.prevErr) {
      st.misses = 0;
      st.prev = st.cur;
      if (st.err < st.bestErr) {
        st.improvedSinceTurn = true;
        st.best = st.cur;
        st.bestErr = st.err;
      }
      step(st);
    } else {
      st.cur = st.best;
      st.err = st.bestErr;
      st.misses += 1;
      if (st.misses > 4) {
        st.done = true;
      } else if (st.turned[static_cast<size_t>(st.digit)]) {
        st.dir = -st.dir;
        st.digit += 1;
        if (st.digit > st.maxDigit)
          st.done = true;
        else
          st.cur += st.dir * power10(st.digit);
      } else if (st.improvedSinceTurn) {
        st.digit += 1;
        if (st.digit > st.maxDigit)
          st.done = true;
        else
          st.cur += st.dir * power10(st.digit);
        st.improvedSinceTurn = false;
      } else {
        st.turned[static_cast<size_t>(st.digit)] = true;
        st.dir = -st.dir;
        step(st);
      }
    }
    st.prevErr = st.err;
    showField(phase, st.cur);
  }

  if (st.bestErr < 1) autoBestError = st.bestErr;
  // A search that only diverged found nothing: the field gets its value back.
  showField(phase, lastSearchFinite ? st.best : start);
  if (random && lastSearchFinite && st.err < autoRandomBestError)
    storeSavedCopy(project, caseId, group, st.err);
}

void AutoAdjust::adjust() {
  TalvoEngine& e = procf_.engine;
  bool outputInUse = false;
  for (size_t k = 1; k <= 10; ++k)
    if (e.ZExclude[k] == 0) outputInUse = true;
  if (!outputInUse) {
    if (procf_.cmdmode)
      procf_.cmderror = QStringLiteral("E602 出力ノード数が0の可能性があります。");
    else
      dialogs().message(QStringLiteral("出力ノード数が0か全数除外の可能性があります。"),
                        MessageKind::Warning, MessageButtons::Ok);
    s_.autoAdjust = false;
    host_.fieldsChanged(s_);
    // Nothing was learned: a walk over the groups must not take this for a learned group.
    outcome_.trainingFailed = true;
    return;
  }

  const qint64 project = truncInt64(s_.project);
  const qint64 caseId = truncInt64(s_.caseId);
  const qint64 group = s_.projGrp == 0 ? 0 : truncInt64(s_.group);
  e.WeiRandom = std::max(0, s_.weiRandom);
  const bool random = e.WeiRandom > 0;

  host_.setEnabled(HostPanel::Auto, false);
  // The controls come back on every way out, an error of the database included.
  struct Restore {
    AutoAdjust& a;
    bool random;
    ~Restore() {
      a.host_.setEnabled(HostPanel::Rate, true);
      a.host_.setEnabled(HostPanel::Wini, !random);
      a.s_.autoAdjust = false;
      a.host_.fieldsChanged(a.s_);
      a.host_.setEnabled(HostPanel::Auto, true);
      a.host_.setEnabled(HostPanel::ProjGrp, true);
      a.host_.handleEvents();
    }
  } restore{*this, random};

  procf_.Qry1.close();
  procf_.Qry1.setSql(schema::dropStatement(QStringLiteral("#AUTOTEMP")));
  procf_.Zsql(procf_.Qry1, QStringLiteral("TALVO AI:AUTO"), QStringLiteral("EXEC"));
  procf_.Qry1.close();
  procf_.Qry1.setSql(schema::createStatement(QStringLiteral("#AUTOTEMP")));
  procf_.Zsql(procf_.Qry1, QStringLiteral("TALVO AI:I/F"), QStringLiteral("EXEC"));

  host_.setEnabled(HostPanel::Rate, false);
  host_.setEnabled(HostPanel::Wini, false);
  host_.setEnabled(HostPanel::ProjGrp, false);
  autoRandomBestError = 9;
  double savedRate = s_.learnRatio;
  long double bestTrialError = 99;
  outcome_.trainingFailed = false;
  bool failed = false;
  bool anyFinite = false;

  try {
    for (int t = 1, ex = 5; t <= 3; ++t, --ex) {
      host_.show(HostText::StatusPanel1,
                 "学習係数初期値自動調整=" + QString::number(t) + "/3 回目");
      host_.handleEvents();
      if (random) {
        // Drawn for the shape being learned, not whatever the engine held before.
        copyShape(e, s_);
        e.applyShape();
        e.randomset(e.WeiRandom);
        e.randomcopyto();
      } else {
        showField(1, 5 * std::pow(10.0, -ex));
      }
      Autocalc(kRatePhase, project, caseId, group);
      if (outcome_.trainingFailed) {
        showField(kRatePhase, savedRate);
        failed = true;
        break;
      }
      if (host_.stopRequested()) break;
      bool trialFinite = lastSearchFinite;
      anyFinite = anyFinite || trialFinite;
      if (random) {
        if (trialFinite && autoBestError < bestTrialError) {
          savedRate = s_.learnRatio;
          bestTrialError = autoBestError;
        }
      } else {
        const long double rateError = autoBestError;
        Autocalc(1, project, caseId, group);
        if (outcome_.trainingFailed) {
          failed = true;
          break;
        }
        // Every weight diverged: the search left the trial's starting weight, which the
        // rate search's error describes.
        if (!lastSearchFinite) autoBestError = rateError;
        trialFinite = trialFinite || lastSearchFinite;
        anyFinite = anyFinite || lastSearchFinite;
      }
      // A trial that never gave a finite error has nothing to offer the final run.
      if (!trialFinite) continue;
      procf_.Qry1.close();
      procf_.Qry1.setSql("insert into #AUTOTEMP (id,id2,lrate,lweight,lerr) values (" +
                         QString::number(t) + "," + QString::number(t) + "," +
                         formatGeneral(s_.learnRatio) + "," + formatGeneral(s_.wini) + "," +
                         formatGeneral(autoBestError) + ")");
      if (!procf_.Zsql(procf_.Qry1, QStringLiteral("TALVO AI:I/F"), QStringLiteral("EXEC"))) {
        failed = true;
        break;
      }
    }

    if (!failed && !anyFinite && runs > 0 && !host_.stopRequested()) {
      procf_.report(QStringLiteral("E601 "),
                    QStringLiteral("自動調整のすべての試行で学習が発散しました。"
                                   "学習率の初期値を小さくしてください。"),
                    MessageKind::Error);
      failed = true;
    }
    if (!failed) {
      if (random) {
        showField(kRatePhase, savedRate);
        weirandomread(procf_, project, caseId, group);
        run_(procf_, s_, host_, outcome_);
        ++runs;
      } else {
        db::Query& q = procf_.Qry1;
        q.close();
        q.setSql(QStringLiteral("select * from #autotemp order by lerr"));
        q.open();
        const bool found = !q.eof();
        double rate = 0, wini = 0;
        if (found) {
          rate = static_cast<double>(q.asFloat("lrate"));
          wini = static_cast<double>(q.asFloat("lweight"));
        }
        q.close();
        if (found) {
          s_.learnRatio = rate;
          showField(1, wini);
          run_(procf_, s_, host_, outcome_);
          ++runs;
        }
      }
      // The final run failing leaves the best values unlearned: not a normal end.
      if (outcome_.diverged)
        procf_.report(QStringLiteral("E801 "),
                      "学習計算中に計算エラーが発生しました。(GroupID=" +
                          QString::number(e.GroupID) + "の自動調整の最終学習が発散しました。)",
                      MessageKind::Error);
      if (outcome_.trainingFailed)
        failed = true;
      else
        host_.show(HostText::StatusPanel1, QStringLiteral("自動調整正常終了"));
    }
  } catch (...) {
    failed = true;
    endFailed();
    throw;
  }
  if (failed) endFailed();
}

void AutoAdjust::endFailed() {
  host_.show(HostText::StatusPanel1, QStringLiteral("自動調整エラー発生終了"));
  if (procf_.cmdmode)
    procf_.cmderror += QStringLiteral(" > E601 自動調整中にエラーが発生しました。");
  outcome_.trainingFailed = true;
}

void autoAdjust(TPROCF& procf, RunSettings& settings, RunHost& host, RunOutcome& outcome,
                const TrainingRun& run) {
  AutoAdjust(procf, settings, host, outcome, run).adjust();
}

}  // namespace talvo
