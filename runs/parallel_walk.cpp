#include "runs/parallel_walk.h"

#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/seams.h"
#include "datamodule/procf.h"
#include "runs/group_walk.h"
#include "runs/holdout_search.h"
#include "store/weight_store.h"
#include "util/format.h"

namespace talvo {

namespace {

// How long the calling thread waits for a result before it handles events again.
constexpr std::chrono::milliseconds kPollInterval{50};
// Workers of equal groups finish together and store one after the other: a store may wait for
// every other worker's, which for large networks is far beyond the usual lock wait.
constexpr int kWalkLockWaitMs = 300000;

struct Job {
  std::size_t order = 0;  // position in the walk
  qint64 group = 0;
  RunSettings settings;
  RunOutcome outcome;
};

// What a worker's run said, in order: a report of its data module, or a box of its own.
struct Said {
  std::optional<Report> report;
  QString text;
  MessageKind kind = MessageKind::Error;
  MessageButtons buttons = MessageButtons::Ok;
};

class Worker;

struct Result {
  std::size_t order = 0;
  qint64 group = 0;
  RunSettings settings;
  RunOutcome outcome;
  QString lasterror;
  QString cmderror;  // the line a failure left for the command line
  std::vector<Said> said;
  std::map<HostText, QString> texts;  // the last text the run showed in each place
  bool chartDue = false;              // the run asked for its chart
  std::exception_ptr error;
  Worker* worker = nullptr;  // null for a failure of the preparation on the calling thread
  bool failed() const { return error || outcome.trainingFailed; }
};

class Mailbox {
 public:
  void post(Result r) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      results_.push_back(std::move(r));
    }
    ready_.notify_one();
  }
  std::deque<Result> take(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_for(lock, wait, [this] { return !results_.empty(); });
    std::deque<Result> taken;
    taken.swap(results_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Result> results_;
};

// A worker never reaches Qt's dialogs: what it says waits for the calling thread, which says
// what the group that ends the walk said.
class WorkerDialogs : public Dialogs {
 public:
  MessageAnswer message(const QString& text, MessageKind kind, MessageButtons buttons) override {
    said.push_back({std::nullopt, text, kind, buttons});
    return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
  }
  std::optional<QString> openFile(const FileDialogOptions&) override { return std::nullopt; }
  std::optional<QString> saveFile(const FileDialogOptions&) override { return std::nullopt; }
  std::optional<TextSaveChoice> saveTextFile(const FileDialogOptions&) override {
    return std::nullopt;
  }
  std::vector<Said> said;
};

// The calls a worker's run makes on its host, for the calling thread to make on the window's
// host in the same order. handleEvents() waits until the calling thread has made every call
// before it and handled the window's events: the run then goes on exactly where it would have
// taken a click on the window's own thread, and reads a stop ticked there.
class Forward {
 public:
  using Call = std::function<void(RunHost&)>;

  explicit Forward(bool stoppable) : passesStoppable(stoppable) {}

  // Worker side.
  void post(Call call) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
      calls_.push_back(std::move(call));
      ++queued_;
    }
    wake_.notify_all();
  }
  void postAndWait(Call call) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return;
    calls_.push_back(std::move(call));
    const quint64 ticket = ++queued_;
    wake_.notify_all();
    wake_.wait(lock, [&] { return made_ >= ticket || closed_; });
  }

  // Calling thread: waits up to `wait` for calls, then makes those there are. `after` runs once
  // they are made, before a waiting worker goes on.
  template <class After>
  void deliver(RunHost& host, std::chrono::milliseconds wait, After&& after) {
    std::deque<Call> calls;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, wait, [this] { return !calls_.empty() || rung_; });
      rung_ = false;
      calls.swap(calls_);
    }
    for (Call& c : calls) c(host);
    after();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      made_ += calls.size();
    }
    wake_.notify_all();
  }
  // The calling thread takes no more calls (it is leaving on an error): a waiting worker goes
  // on and the run ends without a host.
  void close() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      calls_.clear();
    }
    wake_.notify_all();
  }
  // Wakes the calling thread without a call (the run has ended).
  void ring() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      rung_ = true;
    }
    wake_.notify_all();
  }

  const bool passesStoppable;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Call> calls_;
  quint64 queued_ = 0, made_ = 0;  // calls posted, and made by the calling thread
  bool rung_ = false;
  bool closed_ = false;
};

// The host of a worker's run. In a walk it shows nothing but keeps the last text of each place,
// for the group the walk ends on; with a Forward it hands every call to the calling thread. The
// stop box as the calling thread last read it.
class WorkerHost : public RunHost {
 public:
  WorkerHost(const std::atomic<bool>& stop, Forward* forward) : stop_(stop), forward_(forward) {}
  void show(HostText where, const QString& text) override {
    texts[where] = text;
    post([where, text](RunHost& h) { h.show(where, text); });
  }
  void handleEvents() override {
    if (forward_) forward_->postAndWait([](RunHost& h) { h.handleEvents(); });
  }
  void repaint() override {
    post([](RunHost& h) { h.repaint(); });
  }
  void setEnabled(HostPanel panel, bool on) override {
    post([panel, on](RunHost& h) { h.setEnabled(panel, on); });
  }
  bool stopRequested() override { return stop_.load(); }
  void fieldsChanged(const RunSettings& s) override {
    post([s](RunHost& h) { h.fieldsChanged(s); });
  }
  void showGraphPage() override {
    post([](RunHost& h) { h.showGraphPage(); });
  }
  // The chart reads the engine: the calling thread draws it once it has the worker's.
  void drawChart() override { chartDue = true; }
  bool stopPassesRequested() override {
    return forward_ && forward_->passesStoppable && stop_.load();
  }
  void learningProgress(const LearningProgress& p) override {
    post([p](RunHost& h) { h.learningProgress(p); });
  }

  std::map<HostText, QString> texts;
  bool chartDue = false;

 private:
  void post(Forward::Call call) {
    if (forward_) forward_->post(std::move(call));
  }
  const std::atomic<bool>& stop_;
  Forward* forward_;
};

class Worker {
 public:
  // `trialThreads`: for the trials of a held-out choice (0: every core).
  Worker(const TPROCF& caller, TrainingRun run, Mailbox& mailbox, const std::atomic<bool>& stop,
         Forward* forward = nullptr, bool oneOfSeveral = false, int trialThreads = 0)
      : run_(std::move(run)),
        mailbox_(mailbox),
        stop_(stop),
        forward_(forward),
        trialThreads_(trialThreads) {
    // Workers that learn groups side by side keep the cores busy already: a group's networks
    // then learn one after the other on its worker.
    procf_.memberThreads = oneOfSeveral ? 1 : caller.memberThreads;
    procf_.datadir = caller.datadir;
    procf_.startdir = caller.startdir;
    procf_.cfgserver = caller.cfgserver;
    procf_.cfgdatabase = caller.cfgdatabase;
    procf_.cfguser = caller.cfguser;
    procf_.cfgpassword = caller.cfgpassword;
    procf_.cfgworkers = caller.cfgworkers;
    procf_.cfgconnecttimeout = caller.cfgconnecttimeout;
    procf_.login = caller.login;
    // The case's settings the runs take from the engine (normalization, exclusions, names). A
    // walk's caller has dropped its samples, which every group loads for itself anyway; one
    // group keeps those of the run before when they are its own.
    procf_.engine = caller.engine;
    thread_ = std::thread([this] { main(); });
  }
  ~Worker() { finish(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void give(Job job) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
    }
    wake_.notify_one();
  }
  // Lets the job in hand end, then ends the thread.
  void finish() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  // The data module, for the calling thread once finish() has returned.
  TPROCF& procf() { return procf_; }

  bool busy = false;  // calling thread only

 private:
  void main() {
    WorkerDialogs dialogs;
    setThreadDialogs(&dialogs);
    procf_.keepReports = [&dialogs](const Report& r) {
      dialogs.said.push_back({r, QString(), r.kind, MessageButtons::Ok});
    };
    WorkerHost host(stop_, forward_);
    setTrialThreads(trialThreads_);
    // A connection that does not open fails the first run as a lost one does.
    if (procf_.zrkconnect()) procf_.zrkdb.setLockWait(kWalkLockWaitMs);
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return quit_ || job_.has_value(); });
        if (!job_) break;
        job = std::move(*job_);
        job_.reset();
      }
      mailbox_.post(learn(job, dialogs, host));
      if (forward_) forward_->ring();
    }
    // The connection belongs to this thread.
    procf_.zrkdb.close();
    setThreadDialogs(nullptr);
  }

  Result learn(Job& job, WorkerDialogs& dialogs, WorkerHost& host) {
    Result r;
    r.order = job.order;
    r.group = job.group;
    r.worker = this;
    procf_.lasterror.clear();
    procf_.cmderror.clear();
    dialogs.said.clear();
    host.texts.clear();
    host.chartDue = false;
    RunSettings& s = job.settings;
    procf_.engine.startGroupDraws(job.group);
    try {
      if (s.autoAdjust) {
        trainOneGroup(procf_, s, host, job.outcome, run_);
        // A walk adjusts every group; one group's adjustment takes its tick off.
        s.autoAdjust = !forward_;
      } else if (s.holdOut > 0) {
        learnWithHoldOut(procf_, s, host, job.outcome, run_);
      } else {
        run_(procf_, s, host, job.outcome);
      }
    } catch (...) {
      r.error = std::current_exception();
    }
    r.settings = s;
    r.outcome = job.outcome;
    r.lasterror = procf_.lasterror;
    r.cmderror = procf_.cmderror;
    r.said = std::move(dialogs.said);
    r.texts = host.texts;
    r.chartDue = host.chartDue;
    return r;
  }

  TPROCF procf_;
  TrainingRun run_;
  Mailbox& mailbox_;
  const std::atomic<bool>& stop_;
  Forward* forward_;
  int trialThreads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> job_;
  bool quit_ = false;
  std::thread thread_;
};

QString progressText(std::size_t done, std::size_t total,
                     const std::map<std::size_t, qint64>& running, bool stopped, bool failed) {
  QStringList groups;
  for (const auto& [order, group] : running) groups << QString::number(group);
  QString text = "全グループ学習 終了=" + QString::number(done) + "/" + QString::number(total) +
                 " 学習中グループ=" + (groups.isEmpty() ? QStringLiteral("-") : groups.join(','));
  if (failed)
    text += QStringLiteral(" エラー発生");
  else if (stopped)
    text += QStringLiteral(" 停止要求");
  return text;
}

}  // namespace

void trainGroupsOfInParallel(GroupFeed& feed, TPROCF& procf, RunSettings& s, RunHost& host,
                             RunOutcome& outcome, int workers, const TrainingRun& run) {
  TalvoEngine& e = procf.engine;
  WalkFrame frame(procf, s, host);
  QElapsedTimer& clock = frame.clock;
  outcome.stopped = false;
  const qint64 project = s.project;
  const qint64 caseId = s.caseId;
  if (feed.exhausted()) return;

  // With per-project parameters the first run draws the shared random values when there are
  // none yet; every other group must start from the values it stores.
  bool holdAfterFirst = !s.autoAdjust && e.Grpset == 0 && e.WeiRandom > 0 &&
                        !hasRandomValues(procf, project, caseId, 0);

  BusyGuard busy;
  struct LockWait {
    db::Connection& c;
    ~LockWait() { c.setLockWait(db::kDefaultLockWaitMs); }
  } lockWait{procf.zrkdb};
  procf.zrkdb.setLockWait(kWalkLockWaitMs);
  std::atomic<bool> stopFlag{false};
  Mailbox mailbox;
  std::vector<std::unique_ptr<Worker>> pool;
  e.clearSamples();
  const std::size_t count = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(1, workers)),
                                                    1, std::max<std::size_t>(1, feed.total()));
  // The workers already keep the cores busy: a held-out choice's trials share what is left.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int trialThreads = std::max(1, cores / static_cast<int>(count));
  for (std::size_t i = 0; i < count; ++i)
    pool.push_back(
        std::make_unique<Worker>(procf, run, mailbox, stopFlag, nullptr, count > 1, trialThreads));

  std::map<std::size_t, Result> finished;
  std::map<std::size_t, qint64> running;
  std::size_t next = 0;
  bool stopped = false, failed = false;
  QString shownProgress, shownTime;
  auto show = [&host](HostText where, QString& last, const QString& text) {
    if (text == last) return;
    last = text;
    host.show(where, text);
  };

  for (;;) {
    while (!stopped && !failed && !(holdAfterFirst && next > 0)) {
      const auto idle =
          std::find_if(pool.begin(), pool.end(), [](const auto& w) { return !w->busy; });
      if (idle == pool.end()) break;
      const std::optional<qint64> claimed = feed.next();
      if (!claimed) break;
      const qint64 group = *claimed;
      frame.enter(group);
      if (!s.autoAdjust) {
        try {
          prepareGroupRun(procf, s, host, group);
        } catch (...) {
          Result r;
          r.order = next;
          r.group = group;
          r.settings = s;
          r.outcome = outcome;
          r.lasterror = procf.lasterror;
          r.error = std::current_exception();
          feed.giveBack(group);
          finished.emplace(next, std::move(r));
          failed = true;
          break;
        }
      }
      Job job{next, group, s, outcome};
      (*idle)->busy = true;
      (*idle)->give(std::move(job));
      running.emplace(next, group);
      ++next;
    }
    // Groups other runners hold may still come back to this one.
    if (running.empty() && (stopped || failed || feed.exhausted())) break;

    for (Result& r : mailbox.take(kPollInterval)) {
      r.worker->busy = false;
      running.erase(r.order);
      if (r.failed()) failed = true;
      if (r.error)
        feed.giveBack(r.group);
      else
        feed.finished(r.group, !r.failed(), r.cmderror);
      if (r.order == 0) holdAfterFirst = false;
      finished.emplace(r.order, std::move(r));
    }
    show(HostText::StatusPanel1, shownProgress,
         progressText(finished.size(), feed.total(), running, stopped, failed));
    show(HostText::LBtotaltime, shownTime, totalTimeText(clock.elapsed()));
    host.handleEvents();
    if (!stopped && host.stopRequested()) {
      stopped = true;
      stopFlag = true;
      show(HostText::StatusPanel1, shownProgress,
           progressText(finished.size(), feed.total(), running, stopped, failed));
    }
  }
  for (auto& w : pool) w->finish();
  busy.release();

  // What the one-at-a-time walk would have ended with: the first failure in walk order, else
  // the last group.
  const Result* last = nullptr;
  for (const auto& [order, r] : finished)
    if (r.failed()) {
      last = &r;
      break;
    }
  const bool failure = last != nullptr;
  if (!last && !finished.empty()) last = &finished.rbegin()->second;
  if (!last) return;
  s = last->settings;
  outcome = last->outcome;
  outcome.stopped = stopped && !failure;
  // Every group's held-out choice, in walk order, not the last group's alone.
  outcome.heldOutNotes.clear();
  for (const auto& [order, r] : finished) outcome.heldOutNotes << r.outcome.heldOutNotes;
  if (last->worker) e = std::move(last->worker->procf().engine);
  host.fieldsChanged(s);
  // The labels the one-at-a-time walk would leave: the last group's (the walk's own progress
  // and time stay).
  for (const auto& [where, text] : last->texts)
    if (where != HostText::StatusPanel1 && where != HostText::LBtotaltime &&
        where != HostText::AutoSearch)
      host.show(where, text);
  if (!failure) {
    host.drawChart();
    return;
  }
  if (!last->lasterror.isEmpty()) procf.lasterror = last->lasterror;
  for (const Said& m : last->said) {
    if (m.report)
      procf.report(*m.report);
    else
      dialogs().message(m.text, m.kind, m.buttons);
  }
  if (last->error) std::rethrow_exception(last->error);
}

void trainAllGroupsInParallel(TPROCF& procf, RunSettings& s, RunHost& host, RunOutcome& outcome,
                              int workers, const TrainingRun& run) {
  GroupList groups(procf, s);
  trainGroupsOfInParallel(groups, procf, s, host, outcome, workers, run);
}

void learnAllGroups(TPROCF& procf, RunSettings& s, RunHost& host, RunOutcome& outcome,
                    GroupFeed* shared) {
  const int workers = procf.learningWorkers();
  std::optional<GroupList> list;
  if (!shared) list.emplace(procf, s);
  GroupFeed& feed = shared ? *shared : *list;
  outcome.unfitGroups.clear();
  outcome.stopNote.clear();
  // A window learns on a worker even with one, so it keeps handling clicks and the stop box.
  if (workers <= 1 && procf.cmdmode)
    trainGroupsOf(feed, procf, s, host, outcome);
  else
    trainGroupsOfInParallel(feed, procf, s, host, outcome, std::max(1, workers));
  if (outcome.stopped && !outcome.trainingFailed) noteUnfitGroups(procf, s, host, outcome);
  // Each group's line is in the log; the window's status says there are such groups.
  const qsizetype worse = outcome.heldOutNotes.filter(QStringLiteral("前回値予測より悪い")).size();
  if (worse > 0 && !outcome.stopped)
    host.show(HostText::StatusPanel1, "全グループ学習: 検証データで前回値予測より悪いグループが" +
                                          QString::number(worse) + "件あります (ログ参照)");
}

void noteUnfitGroups(TPROCF& procf, const RunSettings& s, RunHost& host, RunOutcome& outcome) {
  // The groups the forecast walks: those of the walk's list, whoever learned them.
  const GroupList all(procf, s);
  outcome.unfitGroups = groupsWithoutFittingWeights(procf, s.project, s.caseId, all.groups());
  if (outcome.unfitGroups.empty()) {
    host.show(HostText::StatusPanel1, QStringLiteral("全グループ学習を停止しました"));
    return;
  }
  const QString groups = groupRanges(outcome.unfitGroups, all.groups());
  host.show(HostText::StatusPanel1, "全グループ学習停止: グループ " + groups + " 未学習");
  outcome.stopNote = "全グループ学習を停止しました。グループ " + groups + " は現在のネットワーク(" +
                     networkShapeText(procf.engine) +
                     ")で学習されていないため、予測できません。予測の前にこれらのグループを"
                     "学習してください。";
}

void learnOneGroup(TPROCF& procf, RunSettings& s, RunHost& host, RunOutcome& outcome,
                   const TrainingRun& run) {
  host.clearStop();
  host.show(HostText::StatusPanel1, QString());
  host.handleEvents();
  procf.engine.WeiRandom = std::max(0, s.weiRandom);
  outcome.unfitGroups.clear();
  outcome.stopNote.clear();
  BusyGuard busy;
  std::atomic<bool> stopFlag{false};
  Mailbox mailbox;
  // A plain run stops between its loops; the adjustment between its trials, as always.
  Forward forward(!s.autoAdjust);
  Worker worker(procf, run, mailbox, stopFlag, &forward);
  // Should a call on the window's host throw, the worker must not wait for it when it is ended.
  struct Close {
    Forward& f;
    std::atomic<bool>& stop;
    ~Close() {
      stop = true;
      f.close();
    }
  } close{forward, stopFlag};
  worker.give(Job{0, s.group, s, outcome});
  std::optional<Result> done;
  while (!done) {
    forward.deliver(host, kPollInterval, [&] {
      host.handleEvents();
      if (host.stopRequested()) stopFlag = true;
    });
    for (Result& r : mailbox.take(std::chrono::milliseconds(0))) done = std::move(r);
  }
  worker.finish();
  forward.deliver(host, std::chrono::milliseconds(0), [] {});
  // A stop has been taken; the next command starts without it.
  host.clearStop();
  busy.release();

  s = done->settings;
  outcome = done->outcome;
  procf.engine = std::move(worker.procf().engine);
  host.fieldsChanged(s);
  if (done->chartDue) host.drawChart();
  if (!done->lasterror.isEmpty()) procf.lasterror = done->lasterror;
  for (const Said& m : done->said) {
    if (m.report)
      procf.report(*m.report);
    else
      dialogs().message(m.text, m.kind, m.buttons);
  }
  if (done->error) std::rethrow_exception(done->error);
}

}  // namespace talvo
