/*
 * Tunes one group's learning rate and initial weight by repeated complete training runs. adjust
 * checks that an output is left, holds the controls through AdjustmentControls, recreates
 * #AUTOTEMP, then runTrials makes three trials, each an Autocalc search of the rate and, without
 * random starting values, of the weight; each trial with a finite error adds a row to #AUTOTEMP.
 * finalRun then trains once with the best trial's values, read from that table or, with random
 * starting values, from the saved rate and the stored values. Autocalc moves its value one decimal
 * place at a time through step and shares autoBestError, autoRandomBestError and lastSearchFinite
 * with the trial code.
 */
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

// Ten to the minus digit: power10(3) is 0.001, one step at the third decimal place.
double power10(int digit) { return std::pow(10.0, -digit); }

}  // namespace

AutoAdjust::AutoAdjust(TPROCF& procf, RunSettings& settings, RunHost& host, RunOutcome& outcome,
                       TrainingRun run)
    : procf_(procf), s_(settings), host_(host), outcome_(outcome), run_(std::move(run)) {}

// Phase 0 reads and writes learnRatio, every other phase wini, so the search writes its value in
// place.
double& AutoAdjust::field(int phase) { return phase == kRatePhase ? s_.learnRatio : s_.wini; }

void AutoAdjust::showField(int phase, double value) {
  field(phase) = value;
  host_.fieldsChanged(s_);
}

// Moves cur one step at decimal place digit in direction dir. Going up from a 9 carries into the
// coarser place: 0.0009 at digit 4 becomes 0.001 at digit 3. Going down from a 1 goes one place
// finer first: 0.001 at digit 3 becomes 0.0009 at digit 4. Leaving 3..maxDigit, or a value outside
// (1e-9, 1), ends the search with cur back at prev.
void AutoAdjust::step(Search& st) const {
  const QString text = formatFloat(QStringLiteral("0.0000000000"), st.cur);
  const qsizetype at = st.digit + 1;
  // Index 0 is the leading 0 and 1 the point, so digit d reads the d-th decimal; past the text it
  // reads as 0.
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
  // Decimals the value needs: 0.005 gives "0.005", five characters, so digit 3; the clamp starts 0
  // at digit 1.
  const qsizetype shown = formatFloat(QStringLiteral("0.##########"), st.cur).size() - 2;
  st.digit = static_cast<int>(std::clamp<qsizetype>(shown, 1, st.maxDigit));
  st.best = st.prev = st.cur;
  const double start = st.cur;
  const QString name =
      phase == kRatePhase ? QStringLiteral("学習率") : QStringLiteral("学習係数初期値");

  while (!st.done) {
    if (host_.stopRequested()) break;
    if (random) {
      // st.err still holds the previous run's error, 1 before any run, so the first pass beats the
      // 9 that adjust sets.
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
      // The search stops here without putting its best value back into the field.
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
      // Worse: back to the best value. A place already turned on reverses and goes one place
      // finer; a place that improved since the last turn goes finer in the same direction;
      // otherwise the direction turns here.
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

  // An infinite best error, as from a search that only diverged, leaves autoBestError at 1.
  if (st.bestErr < 1) autoBestError = st.bestErr;
  // A search that only diverged found nothing: the field gets its value back.
  showField(phase, lastSearchFinite ? st.best : start);
  if (random && lastSearchFinite && st.err < autoRandomBestError)
    storeSavedCopy(project, caseId, group, st.err);
}

void AutoAdjust::adjust() {
  if (refuseAdjustmentWithoutOutputs(procf_, s_, host_, outcome_)) return;

  // With projGrp 0 the stored random values are keyed to group 0.
  const Key key{s_.project, s_.caseId, s_.projGrp == 0 ? 0 : s_.group};
  TalvoEngine& e = procf_.engine;
  // A negative setting counts as 0: no random starting values.
  e.WeiRandom = std::max(0, s_.weiRandom);
  const bool random = e.WeiRandom > 0;

  // The destructor gives the controls back and clears the tick on every exit, the rethrow below
  // included.
  AdjustmentControls controls(host_, s_, random);
  prepareTable();
  controls.disableFields();
  autoRandomBestError = 9;
  outcome_.trainingFailed = false;

  std::optional<Failure> failure;
  try {
    failure = trialsAndFinalRun(key, random);
  } catch (...) {
    // An exception still ends as a failed adjustment, with its reports, before it propagates.
    endFailed({});
    throw;
  }
  if (failure) endFailed(*failure);
}

bool refuseAdjustmentWithoutOutputs(TPROCF& procf, RunSettings& s, RunHost& host,
                                    RunOutcome& outcome) {
  // Only columns 1..10 are checked; the first one not excluded lets the adjustment go on.
  for (size_t k = 1; k <= 10; ++k)
    if (procf.engine.ZExclude[k] == 0) return false;
  procf.report(QStringLiteral("E602 "), QStringLiteral("出力ノード数が0の可能性があります。"),
               MessageKind::Warning,
               QStringLiteral("出力ノード数が0か全数除外の可能性があります。"));
  s.autoAdjust = false;
  host.fieldsChanged(s);
  // Nothing was learned: a walk over the groups must not take this for a learned group.
  outcome.trainingFailed = true;
  return true;
}

AdjustmentControls::AdjustmentControls(RunHost& host, RunSettings& settings, bool random)
    : host_(host), s_(settings), random_(random) {
  host_.setEnabled(HostPanel::Auto, false);
}

void AdjustmentControls::disableFields() {
  host_.setEnabled(HostPanel::Rate, false);
  host_.setEnabled(HostPanel::Wini, false);
  host_.setEnabled(HostPanel::ProjGrp, false);
}

AdjustmentControls::~AdjustmentControls() {
  host_.setEnabled(HostPanel::Rate, true);
  // The initial weight stays locked while random starting values are in use.
  host_.setEnabled(HostPanel::Wini, !random_);
  s_.autoAdjust = false;
  host_.fieldsChanged(s_);
  host_.setEnabled(HostPanel::Auto, true);
  host_.setEnabled(HostPanel::ProjGrp, true);
  host_.handleEvents();
}

// A table left by an earlier adjustment on the connection goes first; an error dropping a
// table that is not there is the usual case.
void AutoAdjust::prepareTable() {
  procf_.Qry1.close();
  procf_.Qry1.setSql(schema::dropStatement(QStringLiteral("#AUTOTEMP")));
  procf_.Zsql(procf_.Qry1, QStringLiteral("TALVO AI:AUTO"), QStringLiteral("EXEC"));
  procf_.Qry1.close();
  procf_.Qry1.setSql(schema::createStatement(QStringLiteral("#AUTOTEMP")));
  procf_.Zsql(procf_.Qry1, QStringLiteral("TALVO AI:I/F"), QStringLiteral("EXEC"));
}

std::optional<AutoAdjust::Failure> AutoAdjust::trialsAndFinalRun(const Key& key, bool random) {
  Trials trials;
  trials.savedRate = s_.learnRatio;
  if (auto f = runTrials(key, random, trials)) return f;
  // Every trial diverged: E601, unless nothing ran or the user stopped.
  if (!trials.anyFinite && runs > 0 && !host_.stopRequested())
    return Failure{QStringLiteral("E601 "),
                   QStringLiteral("自動調整のすべての試行で学習が発散しました。"
                                  "学習率の初期値を小さくしてください。")};
  return finalRun(key, random, trials.savedRate);
}

std::optional<AutoAdjust::Failure> AutoAdjust::runTrials(const Key& key, bool random,
                                                         Trials& trials) {
  TalvoEngine& e = procf_.engine;
  // ex counts 5, 4, 3, so without random values the trials start the weight at 5e-5, 5e-4 and
  // 5e-3.
  for (int t = 1, ex = 5; t <= 3; ++t, --ex) {
    host_.show(HostText::StatusPanel1, "学習係数初期値自動調整=" + QString::number(t) + "/3 回目");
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
    // A failed run has reported itself.
    Autocalc(kRatePhase, key.project, key.caseId, key.group);
    if (outcome_.trainingFailed) {
      showField(kRatePhase, trials.savedRate);
      return Failure{};
    }
    if (host_.stopRequested()) break;
    bool trialFinite = lastSearchFinite;
    trials.anyFinite = trials.anyFinite || trialFinite;
    if (random) {
      // Only the rate is searched here; the trial with the lowest finite error gives the final
      // rate.
      if (trialFinite && autoBestError < trials.bestError) {
        trials.savedRate = s_.learnRatio;
        trials.bestError = autoBestError;
      }
    } else {
      // Kept before the weight search overwrites autoBestError.
      const long double rateError = autoBestError;
      Autocalc(1, key.project, key.caseId, key.group);
      if (outcome_.trainingFailed) return Failure{};
      // Every weight diverged: the search left the trial's starting weight, which the rate
      // search's error describes.
      if (!lastSearchFinite) autoBestError = rateError;
      trialFinite = trialFinite || lastSearchFinite;
      trials.anyFinite = trials.anyFinite || lastSearchFinite;
    }
    // A trial that never gave a finite error has nothing to offer the final run.
    if (trialFinite && !keepTrial(t)) return Failure{};
  }
  return std::nullopt;
}

bool AutoAdjust::keepTrial(int trial) {
  procf_.Qry1.close();
  // id and id2 both take the trial number; lerr is the trial's best error, which finalRun sorts
  // by.
  procf_.Qry1.setSql("insert into #AUTOTEMP (id,id2,lrate,lweight,lerr) values (" +
                     QString::number(trial) + "," + QString::number(trial) + "," +
                     formatGeneral(s_.learnRatio) + "," + formatGeneral(s_.wini) + "," +
                     formatGeneral(autoBestError) + ")");
  return procf_.Zsql(procf_.Qry1, QStringLiteral("TALVO AI:I/F"), QStringLiteral("EXEC"));
}

std::optional<AutoAdjust::Failure> AutoAdjust::finalRun(const Key& key, bool random,
                                                        double savedRate) {
  if (random) {
    showField(kRatePhase, savedRate);
    // The starting values stored under the key during the searches become the final run's start.
    weirandomread(procf_, key.project, key.caseId, key.group);
  } else {
    db::Query& q = procf_.Qry1;
    q.close();
    // The row with the lowest error comes first, and only that row is read.
    q.setSql(QStringLiteral("select * from #autotemp order by lerr"));
    q.open();
    const bool found = !q.eof();
    double rate = 0, wini = 0;
    if (found) {
      rate = static_cast<double>(q.asFloat("lrate"));
      wini = static_cast<double>(q.asFloat("lweight"));
    }
    q.close();
    // Stopped before a trial gave a row: there is nothing to learn, and that is no failure.
    if (!found) {
      host_.show(HostText::StatusPanel1, QStringLiteral("自動調整正常終了"));
      return std::nullopt;
    }
    s_.learnRatio = rate;
    showField(1, wini);
  }
  run_(procf_, s_, host_, outcome_);
  ++runs;
  // The final run failing leaves the best values unlearned: not a normal end.
  if (outcome_.diverged)
    return Failure{QStringLiteral("E801 "), "学習計算中に計算エラーが発生しました。(GroupID=" +
                                                QString::number(procf_.engine.GroupID) +
                                                "の自動調整の最終学習が発散しました。)"};
  if (outcome_.trainingFailed) return Failure{};
  host_.show(HostText::StatusPanel1, QStringLiteral("自動調整正常終了"));
  return std::nullopt;
}

void AutoAdjust::endFailed(const Failure& failure) {
  // An empty code means the run reported already, so only the closing messages follow.
  if (!failure.code.isEmpty()) procf_.report(failure.code, failure.text, MessageKind::Error);
  host_.show(HostText::StatusPanel1, QStringLiteral("自動調整エラー発生終了"));
  procf_.reportFollowUp(QStringLiteral("E601 "),
                        QStringLiteral("自動調整中にエラーが発生しました。"));
  outcome_.trainingFailed = true;
}

void autoAdjust(TPROCF& procf, RunSettings& settings, RunHost& host, RunOutcome& outcome,
                const TrainingRun& run) {
  // A fresh adjuster per call, so runs and the error fields start from their initial values.
  AutoAdjust(procf, settings, host, outcome, run).adjust();
}

}  // namespace talvo
