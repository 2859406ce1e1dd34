/*
 * Learns a group with its last samples held back for checking. heldOutSet splits those samples off
 * and keeps a previous-value forecast as a baseline. TrialRunner learns a copy of the engine for
 * each rate and initial-weight pair, in parallel on a small thread pool, and scores each copy at
 * checkpoints on the held-out samples; trials that fall too far behind the lowest error, or stop
 * improving, are dropped early. history_ keeps every trial across rounds, so later rounds are
 * compared with earlier ones. HoldOutCommand runs the search, lets choice() weigh the case's own
 * settings against the best trial, then does one training run with the chosen values and loop
 * count.
 */
#include "runs/holdout_search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "base/command_host.h"
#include "datamodule/procf.h"
#include "runs/auto_adjust.h"
#include "store/weight_store.h"
#include "util/format.h"

namespace talvo {

namespace {

using Real = TalvoEngine::Real;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// Two significant digits: the values a person reads and types back.
double roundSignificant(double value) {
  // Zero, negative and NaN values come back unchanged; only positive values are rounded.
  if (!(value > 0)) return value;
  // For example, 0.0347 has floor(log10) = -2, so the unit is 0.001, and the result is round(34.7)
  // × 0.001 = 0.035.
  const double unit = std::pow(10.0, std::floor(std::log10(value)) - 1);
  return std::round(value / unit) * unit;
}

QString rmsText(double v) { return QString::number(v, 'g', 4); }

Trial trialOf(double rate, double wini) {
  Trial t;
  t.rate = rate;
  t.wini = wini;
  return t;
}

}  // namespace

// ---------------------------------------------------------------- the held-out samples

double HeldOutSet::naiveRms() const {
  // The baseline error: each held-out value is forecast by the previous sample's value. With no
  // samples the result is 0.
  double sum = 0;
  for (std::size_t i = 0; i < measured.size(); ++i) sum += std::pow(naive[i] - measured[i], 2);
  return measured.empty() ? 0 : std::sqrt(sum / static_cast<double>(measured.size()));
}

std::optional<HeldOutSet> heldOutSet(TalvoEngine& e, int points) {
  const int n = e.SampleCount;
  // At least two learning samples must remain. For example, 10 samples with 3 points learn from
  // samples 1..7 and check against samples 8..10.
  if (points < 1 || n < points + 2) return std::nullopt;
  HeldOutSet h;
  h.points = points;
  h.learnCount = n - points;
  h.inputs = e.Nodes[0];
  h.outputs = e.OutputNode;
  for (int m = 1; m <= h.outputs; ++m) h.columns.push_back(e.outputColumn(m));
  auto raw = [&](int m, int s) {
    return static_cast<double>(e.rawOutput(h.columns[sz(m - 1)], e.OutData(m, s)));
  };
  // The values are stored flat, sample by sample: x has inputs values per sample, and measured and
  // naive have outputs values per sample. The first held-out sample's naive value comes from the
  // last learning sample.
  for (int s = h.learnCount + 1; s <= n; ++s) {
    for (int i = 1; i <= h.inputs; ++i) h.x.push_back(e.InData(i, s));
    for (int m = 1; m <= h.outputs; ++m) {
      h.measured.push_back(raw(m, s));
      h.naive.push_back(raw(m, s - 1));
    }
  }
  return h;
}

// ---------------------------------------------------------------- trials

namespace {
// Each calling thread sets its own count through setTrialThreads. At 0, the runner falls back to
// the hardware count.
thread_local int trialThreadsHere = 0;
}  // namespace

void setTrialThreads(int threads) { trialThreadsHere = std::max(0, threads); }

// A few threads that take the items of one batch at a time; the calling thread works too.
class TrialRunner::Pool {
 public:
  // The calling thread takes part in every batch, so threads − 1 workers are started; 1 starts
  // none.
  explicit Pool(int threads) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { loop(); });
  }
  ~Pool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // The flag is set under the lock, so a worker waiting on wake_ cannot miss it before the
      // join.
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  // fn_ points at the caller's function. That is valid because run returns only after every worker
  // that joined the batch has left it. A new generation number is what wakes the workers.
  void run(int count, const std::function<void(int)>& fn) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      fn_ = &fn;
      count_ = count;
      next_.store(0);
      ++generation_;
    }
    wake_.notify_all();
    work();
    // No worker is still inside this batch when the next one is set up.
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return busy_ == 0; });
  }

 private:
  void work() {
    // fetch_add gives each index to exactly one thread, whichever takes it first.
    for (int i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) (*fn_)(i);
  }
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Records the last batch this worker joined, so it works on each generation at most once and
    // otherwise sleeps.
    unsigned long seen = 0;
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      ++busy_;
      lock.unlock();
      work();
      lock.lock();
      // The last worker to leave the batch wakes run.
      if (--busy_ == 0) idle_.notify_all();
    }
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  const std::function<void(int)>* fn_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  unsigned long generation_ = 0;
  int busy_ = 0;
  bool quit_ = false;
};

// One trial's working state. out marks the trial as finished for later checkpoints. error carries
// an exception from a worker thread back to the calling thread.
struct TrialRunner::Running {
  Trial* trial = nullptr;
  TalvoEngine engine;
  bool out = false;
  std::exception_ptr error;
};

// loops counts as at least 1, and checkpoints is clamped to 1..loops, so each checkpoint covers at
// least one loop.
TrialRunner::TrialRunner(const TalvoEngine& base, const HeldOutSet& heldOut, int loops,
                         HoldOutOptions options)
    : base_(base),
      heldOut_(heldOut),
      loops_(std::max(1, loops)),
      options_(options),
      checkpoints_(std::clamp(options.checkpoints, 1, std::max(1, loops))) {
  // The thread count comes from the options first, then this thread's setTrialThreads value, then
  // the hardware count, and is at least 1.
  int threads = options_.threads > 0 ? options_.threads : trialThreadsHere;
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  pool_ = std::make_unique<Pool>(threads);
}

TrialRunner::~TrialRunner() = default;

// The loop count reached at checkpoint c. For example, with 1000 loops and 7 checkpoints, c = 3
// gives 428, and the last checkpoint gives all 1000.
int TrialRunner::loopAt(int c) const {
  return static_cast<int>(static_cast<long long>(c) * loops_ / checkpoints_);
}

// Sets X from each held-out sample, forecasts, and sums squared errors per output. perOutput ends
// with each output's RMS. The return value is the RMS over all points and outputs together, not
// the mean of the per-output values.
double TrialRunner::evaluate(TalvoEngine& e, std::vector<double>& perOutput) const {
  const HeldOutSet& h = heldOut_;
  perOutput.assign(sz(h.outputs), 0);
  const QString mode = QStringLiteral("forecast");
  for (int p = 0; p < h.points; ++p) {
    for (int i = 1; i <= h.inputs; ++i) e.X(i) = h.x[sz(p * h.inputs + i - 1)];
    e.talvoproc(mode, 0);
    for (int m = 1; m <= h.outputs; ++m) {
      const double forecast = static_cast<double>(e.rawOutput(h.columns[sz(m - 1)], e.Y(m)));
      perOutput[sz(m - 1)] += std::pow(forecast - h.measured[sz(p * h.outputs + m - 1)], 2);
    }
  }
  double total = 0;
  for (double& v : perOutput) {
    total += v;
    v = std::sqrt(v / h.points);
  }
  return std::sqrt(total / (static_cast<double>(h.points) * h.outputs));
}

void TrialRunner::advance(Running& r, int c) {
  Trial& t = *r.trial;
  TalvoEngine& e = r.engine;
  try {
    const QString mode = QStringLiteral("training");
    // Starts from loopsDone, so each checkpoint learns only the loops between it and the previous
    // one.
    for (int loop = t.loopsDone + 1; loop <= loopAt(c); ++loop) {
      e.talvoproc(mode, loop);
      t.loopsDone = loop;
      Real sum = 0;
      for (int j = 1; j <= e.OutputNode; ++j) sum += e.E(j);
      // A non-finite sum of E over the outputs marks the trial as diverged, and it is not learned
      // further.
      if (!std::isfinite(sum)) {
        t.diverged = r.out = true;
        return;
      }
    }
    std::vector<double> perOutput;
    const double rms = evaluate(e, perOutput);
    if (!std::isfinite(rms)) {
      t.diverged = r.out = true;
      return;
    }
    t.curve[sz(c - 1)] = rms;
    // The last checkpoint's error is kept apart from the best one; choice() judges the case's own
    // trial by it.
    if (c == checkpoints_) {
      t.lastRms = rms;
      t.lastPerOutput = perOutput;
    }
    // bestLoop records the loop count the final run would learn to reproduce this error.
    if (rms < t.bestRms) {
      t.bestRms = rms;
      t.bestPerOutput = std::move(perOutput);
      t.bestLoop = loopAt(c);
    }
  } catch (const FloatingPointError&) {
    // Weights running away, or a fault no rate mends: this trial has nothing to offer.
    t.diverged = r.out = true;
  } catch (...) {
    // Other exceptions cannot leave a worker thread, so they are stored and rethrown by round
    // after the batch.
    r.error = std::current_exception();
    r.out = true;
  }
}

bool TrialRunner::round(std::vector<Trial>& trials, const std::function<bool()>& stop) {
  // Every trial is reset and gets a fresh copy of the base engine, so a Trial object can be passed
  // in again without carrying old results.
  std::vector<Running> running(trials.size());
  for (std::size_t i = 0; i < trials.size(); ++i) {
    Trial& t = trials[i];
    t.curve.assign(sz(checkpoints_), kNaN);
    t.bestRms = kInf;
    t.bestPerOutput.clear();
    t.bestLoop = t.loopsDone = 0;
    t.diverged = t.abandoned = t.settled = false;
    t.lastRms = kInf;
    t.lastPerOutput.clear();
    Running& r = running[i];
    r.trial = &t;
    r.engine = base_;
    TalvoEngine& e = r.engine;
    // The held-out samples stay behind the learning ones, out of the passes' reach.
    e.SampleCount = heldOut_.learnCount;
    // When InLoop is false, the batch size is the whole learning set.
    if (!e.InLoop) e.Batchsize = heldOut_.learnCount;
    e.LearnRatio = t.rate;
    e.Wini = t.wini;
    e.LearnLoop = loops_;
    e.UpdateCount = 0;
    try {
      e.initweights();
    } catch (const FloatingPointError&) {
      t.diverged = r.out = true;
    }
  }

  // For example, with 10 checkpoints and abandonAfter 0.2, cutting starts at checkpoint 2 and half
  // is 5. The allowed factor moves linearly from abandonFactor at 2 to lateFactor at 5, then stays
  // there.
  const int firstCut =
      std::max(1, static_cast<int>(std::ceil(checkpoints_ * options_.abandonAfter)));
  const int half = std::max(firstCut + 1, checkpoints_ / 2);
  auto factorAt = [&](int c) {
    const double share = std::min(1.0, double(c - firstCut) / (half - firstCut));
    return options_.abandonFactor + (options_.lateFactor - options_.abandonFactor) * share;
  };
  // patience 0 gives checkpoints + 1, whose loop count exceeds every gap reached, so no trial
  // settles.
  const int patience =
      options_.patience > 0
          ? std::max(1, static_cast<int>(std::ceil(checkpoints_ * options_.patience)))
          : checkpoints_ + 1;
  bool complete = true;
  for (int c = 1; c <= checkpoints_; ++c) {
    std::vector<Running*> live;
    for (Running& r : running)
      if (!r.out) live.push_back(&r);
    if (live.empty()) break;
    pool_->run(static_cast<int>(live.size()), [&](int i) { advance(*live[sz(i)], c); });
    // Only after the whole batch has ended is the first stored error rethrown, so no worker is
    // still using the engines.
    for (Running& r : running)
      if (r.error) std::rethrow_exception(r.error);
    if (c >= firstCut) {
      // The lowest error any trial had at this checkpoint, this round's and the earlier ones'.
      double reference = kInf;
      auto take = [&](const Trial& t) {
        const double v = t.curve.size() >= sz(c) ? t.curve[sz(c - 1)] : kNaN;
        if (std::isfinite(v)) reference = std::min(reference, v);
      };
      for (const Trial& t : history_) take(t);
      for (const Running* r : live) take(*r->trial);
      // The case's own trial is never cut, so it always reaches the last checkpoint unless it
      // diverges.
      for (Running* r : live)
        if (!r->out && !r->trial->caseOwn && r->trial->curve[sz(c - 1)] > factorAt(c) * reference)
          r->trial->abandoned = r->out = true;
    }
    for (Running* r : live) {
      Trial& t = *r->trial;
      // Ends a trial whose best error is at least the patience's loop count behind. The last
      // checkpoint is skipped because the trial ends there anyway.
      if (!r->out && !t.caseOwn && c < checkpoints_ && loopAt(c) - t.bestLoop >= loopAt(patience))
        t.settled = r->out = true;
    }
    // A stop after the last checkpoint does not count, so a finished round is reported as
    // complete.
    if (stop && c < checkpoints_ && stop()) {
      complete = false;
      break;
    }
  }
  // Trials are added to history even when the round was stopped, so best() and choice() can use
  // what they learned.
  history_.insert(history_.end(), trials.begin(), trials.end());
  return complete;
}

std::optional<Trial> TrialRunner::best() const {
  const Trial* best = nullptr;
  for (const Trial& t : history_)
    if (std::isfinite(t.bestRms) && (!best || t.bestRms < best->bestRms)) best = &t;
  if (!best) return std::nullopt;
  return *best;
}

// Another trial replaces the case's own only if it beats the own trial's last error by a margin
// that narrows as points grow. For example, caseMargin 1 with 50 points gives 1 − 1/10 = 0.9.
std::optional<Trial> TrialRunner::choice() const {
  std::optional<Trial> chosen = best();
  const auto own =
      std::find_if(history_.begin(), history_.end(), [](const Trial& t) { return t.caseOwn; });
  if (!chosen || own == history_.end() || !std::isfinite(own->lastRms)) return chosen;
  const double points = static_cast<double>(heldOut_.points) * heldOut_.outputs;
  const double share = 1 - options_.caseMargin / std::sqrt(2 * std::max(1.0, points));
  if (chosen->bestRms < share * own->lastRms) return chosen;
  // When the case's own trial is kept, it is given its last-checkpoint error and the full loop
  // count, since the case's settings run to the end.
  Trial t = *own;
  t.bestRms = t.lastRms;
  t.bestPerOutput = t.lastPerOutput;
  t.bestLoop = loops_;
  return t;
}

// For example, 0.01 gives 0.01, 0.1, 0.001, 0.0001 and 0.00001. The rate given always comes first,
// but derived rates outside (1e-9, 1) are dropped, so 0.5 does not produce 5.
std::vector<double> decadeRates(double rate) {
  std::vector<double> rates{rate};
  for (int j : {1, -1, -2, -3}) {
    const double r = roundSignificant(rate * std::pow(10.0, j));
    if (r > 0.000000001 && r < 1) rates.push_back(r);
  }
  return rates;
}

// ---------------------------------------------------------------- the command

namespace {

// The data IDs with learning rows of the range, the last `k` of them.
std::vector<double> lastDataIds(TPROCF& procf, const RunSettings& s, int k) {
  db::Query& q = procf.Qry1;
  q.close();
  q.setSql("select distinct DataID from NNI where ProjectID = " + QString::number(s.project) +
           " and GroupID = " + QString::number(s.group) +
           " and DataID >= " + formatGeneral(s.dataid1) +
           " and DataID <= " + formatGeneral(s.dataid2) + " order by DataID");
  q.open();
  std::vector<double> ids;
  for (; !q.eof(); q.next()) ids.push_back(q.value(0).toDouble());
  q.close();
  // The ids are sorted ascending, so this keeps the last k of them.
  if (ids.size() > sz(k)) ids.erase(ids.begin(), ids.end() - k);
  return ids;
}

class HoldOutCommand {
 public:
  HoldOutCommand(TPROCF& procf, RunSettings& s, RunHost& host, RunOutcome& outcome,
                 const TrainingRun& run, HoldOutOptions options)
      : procf_(procf),
        e_(procf.engine),
        s_(s),
        host_(host),
        outcome_(outcome),
        run_(run),
        options_(options),
        adjust_(s.autoAdjust) {}

  // Under adjustment, the host's fields are disabled through AdjustmentControls for the whole
  // search. An exception marks the adjustment as failed and is passed on.
  std::optional<HeldOutChoice> execute() {
    if (!adjust_) return learn();
    if (refuseAdjustmentWithoutOutputs(procf_, s_, host_, outcome_)) return std::nullopt;
    const bool random = std::max(0, s_.weiRandom) > 0;
    AdjustmentControls controls(host_, s_, random);
    controls.disableFields();
    try {
      return learn();
    } catch (...) {
      failAdjustment(QString(), QString());
      throw;
    }
  }

 private:
  std::optional<HeldOutChoice> learn() {
    outcome_.heldOutNotes.clear();
    if (!prepareTraining(procf_, s_, host_, outcome_)) {
      if (adjust_) failAdjustment(QString(), QString());
      return std::nullopt;
    }
    const int k = s_.holdOut;
    const std::optional<HeldOutSet> set = heldOutSet(e_, k);
    if (!set)
      return refuse("学習範囲の学習データのあるDataid " + QString::number(e_.SampleCount) +
                    "件から検証用に末尾の" + QString::number(k) +
                    "件を除くと、学習に残るDataidが2件未満です。"
                    "検証データ数を減らすか学習Dataid範囲を広げてください。");
    // With InLoop, the remaining learning samples must fill at least one batch.
    if (e_.InLoop && set->learnCount < e_.Batchsize)
      return refuse("検証データを除いた学習サンプル数(" + QString::number(set->learnCount) +
                    ")がバッチサイズより少なくなります。"
                    "バッチサイズを小さくするか検証データ数を減らしてください。");

    HeldOutChoice choice;
    choice.heldOutIds = lastDataIds(procf_, s_, k);
    choice.naiveRms = set->naiveRms();
    random_ = e_.WeiRandom > 0;
    // Random values are stored under key 0 when parameters are per project.
    key_ = e_.Grpset == 0 ? 0 : e_.GroupID;
    // Every trial starts from the stored random values as they are, before any scaling.
    if (random_) {
      if (!hasRandomValues(procf_, project(), caseId(), key_)) {
        e_.randomset(e_.WeiRandom);
        weirandomsave(procf_, project(), caseId(), key_, 0);
      }
      weirandomread(procf_, project(), caseId(), key_);
    }

    const int loops = truncInt(s_.loops);
    TrialRunner runner(e_, *set, loops, options_);
    const bool complete = adjust_ ? searchAll(runner) : searchLoops(runner);
    for (const Trial& t : runner.history()) {
      choice.abandoned += t.abandoned ? 1 : 0;
      choice.diverged += t.diverged ? 1 : 0;
      choice.settled += t.settled ? 1 : 0;
      choice.loopsRun += t.loopsDone;
    }
    choice.trials = static_cast<int>(runner.history().size());
    choice.stopped = !complete;
    const std::optional<Trial> best = runner.choice();

    // A stop before any usable trial existed, or any stop in plain learning, ends without a run. A
    // stopped adjustment that has a best trial still runs with it.
    if (!complete && (!adjust_ || !best)) return stoppedBeforeLearning(choice);
    if (!best && adjust_) {
      failAdjustment(QStringLiteral("E601 "),
                     QStringLiteral("自動調整のすべての試行で学習が発散しました。"
                                    "学習率の初期値を小さくしてください。"));
      return std::nullopt;
    }
    if (best) {
      choice.rate = best->rate;
      choice.wini = best->wini;
      choice.loops = best->bestLoop;
      choice.rms = best->bestRms;
      choice.rmsPerOutput = best->bestPerOutput;
    } else {
      // The one trial of plain learning diverged: the run learns as without held-out data
      // and says what goes wrong.
      choice.rate = s_.learnRatio;
      choice.wini = s_.wini;
      choice.loops = loops;
    }
    // The final run stores them as the group's spread.
    if (best) {
      outcome_.heldOutRms = choice.rmsPerOutput;
      outcome_.heldOutPoints = k;
    } else {
      outcome_.heldOutRms.clear();
      outcome_.heldOutPoints = 0;
    }
    if (!finalRun(choice)) return std::nullopt;
    if (best) say(choice);
    return choice;
  }

  // Round 1 the rate by decades, round 2 between them, round 3 the fixed initial weight.
  bool searchAll(TrialRunner& runner) {
    const double rate = s_.learnRatio;
    const double wini = s_.wini;
    auto stop = [this] { return host_.stopRequested(); };
    auto trials = [&](const std::vector<double>& rates, const std::vector<double>& winis) {
      std::vector<Trial> list;
      for (double r : rates)
        for (double w : winis) {
          const bool tried =
              std::any_of(runner.history().begin(), runner.history().end(),
                          [&](const Trial& t) { return t.rate == r && t.wini == w; });
          if (r > 0.000000001 && r < 1 && !tried) list.push_back(trialOf(r, w));
        }
      return list;
    };
    auto runRound = [&](int n, std::vector<Trial> list) {
      host_.show(HostText::StatusPanel1, "検証調整=" + QString::number(n) + "/" +
                                             QString::number(random_ ? 2 : 3) + " 回目");
      host_.handleEvents();
      if (host_.stopRequested()) return false;
      QStringList values;
      for (const Trial& t : list) values << formatGeneral(t.rate);
      host_.show(HostText::AutoSearch, "検証 学習率=" + values.join(','));
      return list.empty() || runner.round(list, stop);
    };

    std::vector<Trial> first = trials(decadeRates(rate), {wini});
    // Marks the case's own pair, which is never cut and is weighed by choice() with its margin.
    for (Trial& t : first) t.caseOwn = t.rate == rate && t.wini == wini;
    if (!runRound(1, std::move(first))) return false;
    std::optional<Trial> best = runner.best();
    // If every trial diverged, the search is still complete; learn then reports the failure.
    if (!best) return true;
    // For example, a best rate of 0.01 tries 0.022 and 0.0046 (10^(1/3) ≈ 2.154).
    const double third = std::pow(10.0, 1.0 / 3);
    if (!runRound(
            2, trials({roundSignificant(best->rate * third), roundSignificant(best->rate / third)},
                      {best->wini})))
      return false;
    // With random initial values, the initial weight is not searched, so there are only two
    // rounds.
    if (random_) return true;
    // With fixed initial values every hidden node starts, and stays, like the others; what the
    // value changes is how far from the sigmoid's middle the run starts. The adjustment's small
    // starting values (0.00005 .. 0.005) all start there, so one of them stands for the rest.
    best = runner.best();
    return runRound(3, trials({best->rate}, {best->wini == 0.005 ? 0.0005 : 0.005}));
  }

  // Only the loop count is chosen, from the case's own rate and initial weight. This run listens
  // to the stop-passes request.
  bool searchLoops(TrialRunner& runner) {
    std::vector<Trial> one{trialOf(s_.learnRatio, s_.wini)};
    one.front().caseOwn = true;
    host_.show(HostText::StatusPanel1, QStringLiteral("検証ループ数選択中"));
    return runner.round(one, [this] { return host_.stopPassesRequested(); });
  }

  // The run learns on a copy with the chosen loop count. s_ then takes back whatever the run
  // changed, except its loops.
  bool finalRun(const HeldOutChoice& choice) {
    if (adjust_) {
      s_.learnRatio = choice.rate;
      if (!random_) s_.wini = choice.wini;
      host_.fieldsChanged(s_);
      // The run starts from the engine's training set, as the adjustment's final run does.
      if (random_) weirandomread(procf_, project(), caseId(), key_);
    }
    // The case keeps its loop count; only this run learns the chosen one.
    const double caseLoops = s_.loops;
    RunSettings f = s_;
    f.loops = choice.loops;
    run_(procf_, f, host_, outcome_);
    s_ = f;
    s_.loops = caseLoops;
    host_.fieldsChanged(s_);
    // Plain learning reports its failure through the run itself; only adjustment adds its own
    // error messages below.
    if (!adjust_) return !outcome_.trainingFailed;
    if (outcome_.diverged) {
      failAdjustment(QStringLiteral("E801 "), "学習計算中に計算エラーが発生しました。(GroupID=" +
                                                  QString::number(e_.GroupID) +
                                                  "の自動調整の最終学習が発散しました。)");
      return false;
    }
    if (outcome_.trainingFailed) {
      failAdjustment(QString(), QString());
      return false;
    }
    return true;
  }

  void say(const HeldOutChoice& c) {
    QString line = "検証選択 G=" + QString::number(e_.GroupID) + ": ";
    if (adjust_) {
      line += "学習率=" + formatGeneral(c.rate) + " ";
      if (!random_) line += "初期値=" + formatGeneral(c.wini) + " ";
    }
    line += "ループ=" + QString::number(c.loops) + " 検証RMSE=" + rmsText(c.rms) + " (前回値 " +
            rmsText(c.naiveRms) + ")";
    outcome_.heldOutNotes << line;
    QString shown = line;
    // A choice that does worse than the previous-value forecast gets a second note, which is both
    // shown and logged.
    if (c.rms > c.naiveRms) {
      const QString worse = "グループ" + QString::number(e_.GroupID) +
                            "は検証データで前回値予測より悪い (RMSE " + rmsText(c.rms) + " > " +
                            rmsText(c.naiveRms) + ")";
      outcome_.heldOutNotes << worse;
      shown += " " + worse;
    }
    host_.show(HostText::StatusPanel1, shown);
    // The notes are written to the error log with a time stamp, including those already collected
    // in this learn.
    for (const QString& l : outcome_.heldOutNotes) procf_.Errlog(timeStamp() + " " + l);
  }

  std::optional<HeldOutChoice> refuse(const QString& text) {
    outcome_.trainingFailed = true;
    host_.show(HostText::StatusPanel2, QStringLiteral("設定値検査-学習中止"));
    procf_.report(QStringLiteral("E603 "), text, MessageKind::Error);
    if (adjust_) failAdjustment(QString(), QString());
    return std::nullopt;
  }

  // Nothing learned and nothing stored: the stop came before a choice could be learned.
  std::optional<HeldOutChoice> stoppedBeforeLearning(const HeldOutChoice& choice) {
    outcome_.stopped = true;
    // A stopped adjustment is not a failure, while stopped plain learning is.
    outcome_.trainingFailed = !adjust_;
    host_.show(HostText::StatusPanel1,
               adjust_ ? QStringLiteral("自動調整正常終了")
                       : QStringLiteral("停止: 検証中に停止、学習係数は変更していません"));
    (void)choice;
    return std::nullopt;
  }

  void failAdjustment(const QString& code, const QString& text) {
    // An empty code skips the first report, so callers whose error has already been reported only
    // get the closing message.
    if (!code.isEmpty()) procf_.report(code, text, MessageKind::Error);
    host_.show(HostText::StatusPanel1, QStringLiteral("自動調整エラー発生終了"));
    procf_.reportFollowUp(QStringLiteral("E601 "),
                          QStringLiteral("自動調整中にエラーが発生しました。"));
    outcome_.trainingFailed = true;
  }

  qint64 project() const { return s_.project; }
  qint64 caseId() const { return s_.caseId; }

  TPROCF& procf_;
  TalvoEngine& e_;
  RunSettings& s_;
  RunHost& host_;
  RunOutcome& outcome_;
  const TrainingRun& run_;
  HoldOutOptions options_;
  const bool adjust_;
  bool random_ = false;
  qint64 key_ = 0;
};

}  // namespace

std::optional<HeldOutChoice> learnWithHoldOut(TPROCF& procf, RunSettings& settings, RunHost& host,
                                              RunOutcome& outcome, const TrainingRun& run,
                                              HoldOutOptions options) {
  return HoldOutCommand(procf, settings, host, outcome, run, options).execute();
}

}  // namespace talvo
