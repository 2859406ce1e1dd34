#include "runs/training_run.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "base/command_host.h"
#include "base/seams.h"
#include "datamodule/data_module.h"
#include "runs/group_params.h"
#include "runs/intervals.h"
#include "runs/members.h"
#include "schema/tables.h"
#include "store/samples.h"
#include "store/weight_store.h"
#include "util/format.h"

namespace talvo {

namespace {

using Real = TalvoEngine::Real;

QString errorText(const std::exception& e) {
  if (const auto* db = dynamic_cast<const db::DbError*>(&e)) return db->text();
  return QString::fromLocal8Bit(e.what());
}

// A learned set the weight tables can hold: every value finite and small enough.
bool storableWeights(const TalvoEngine& e) { return storableWeight(e.largestLearnedWeight()); }

void reconnect(DataModule& dataModule, CommandHost& host) {
  if (dataModule.connection.isOpen()) return;
  dataModule.connection.close();
  host.show(HostText::Lb1sec, QStringLiteral("DB接続断"));
  const QString lost = timeStamp() + " DataBase is disconnected at training.";
  dataModule.connectlog = lost;
  dataModule.Errlog(lost);
  QThread::msleep(1000);
  if (dataModule.openConnection()) {
    const QString back = timeStamp() + " DataBase is connected at training.";
    dataModule.connectlog = lost + "\r\n" + back;
    dataModule.Errlog(back);
  }
}

}  // namespace

void copyShape(TalvoEngine& e, const RunSettings& s) {
  e.Nodes[0] = truncInt(s.inputs);
  e.HLayer = truncInt(s.hiddenLayers);
  for (size_t i = 1; i <= 3; ++i) {
    e.Nodes[i] = truncInt(s.hiddenNodes[i - 1]);
    e.Act[i] = std::max(0, s.hiddenAct[i - 1]);
  }
  e.OutputNode = truncInt(s.outputs);
}

DeeperLayerNodes deeperLayerNodes(const TalvoEngine& e) {
  DeeperLayerNodes nodes{};
  for (size_t layer = 4; layer <= 10; ++layer) nodes[layer - 4] = e.Nodes[layer];
  return nodes;
}

namespace {

const QString kRefused = QStringLiteral("E603 ");
const QString kComputation = QStringLiteral("E801 ");

std::optional<RunRefusal> refusal(const QString& message) {
  if (message.isEmpty()) return std::nullopt;
  return RunRefusal{kRefused, message};
}

// The group lookup needs a project, so the run asks this much before the rest.
std::optional<RunRefusal> keyRefusal(const RunSettings& s) {
  QString message;
  if (s.project == 0) message = QStringLiteral("プロジェクトを登録選択してください。");
  if (s.caseId == 0) message = QStringLiteral("ケースを登録選択してください。");
  return refusal(message);
}

// Each group of checks names every fault it finds; the run stops at the first group with one.
std::optional<RunRefusal> shapeRefusal(const RunSettings& s, const DeeperLayerNodes& deeper) {
  const int inputs = truncInt(s.inputs);
  const int outputs = truncInt(s.outputs);
  const int layers = std::min(truncInt(s.hiddenLayers), limits::kHiddenLayers);
  auto nodes = [&](int layer) {
    return layer <= 3 ? truncInt(s.hiddenNodes[static_cast<size_t>(layer - 1)])
                      : deeper[static_cast<size_t>(layer - 4)];
  };

  QString message;
  if (inputs <= 0) message = QStringLiteral("入力ノード数が0です。");
  if (layers <= 0) message = QStringLiteral("隠れ層数が0です。");
  for (int L = 1; L <= layers; ++L)
    if (nodes(L) <= 0) message += "隠れ層" + QString::number(L) + "ノード数が0です。";
  if (outputs <= 0) message += QStringLiteral("出力ノード数が0です。");
  if (!message.isEmpty()) return refusal(message);

  if (inputs > limits::kInputs) message = QStringLiteral("入力ノード数最大は1000です。");
  for (int L = 1; L <= layers; ++L)
    if (nodes(L) > limits::kNodes)
      message += "隠れ層" + QString::number(L) + "ノード数最大は1000です。";
  if (outputs > limits::kDataOutputs) message += QStringLiteral("出力ノード数最大は200です。");
  return refusal(message);
}

// The window shows the a-coefficients of the first five columns only.
std::optional<RunRefusal> coefficientRefusal(const RunSettings& s) {
  QString message;
  for (int j = 1; j <= std::min(truncInt(s.outputs), 5); ++j)
    if (s.za[static_cast<size_t>(j - 1)] == 0)
      message += "Z" + QString::number(j) + "正規化係数が0です。";
  for (int k = 1; k <= std::min(truncInt(s.inputs), 5); ++k)
    if (s.xa[static_cast<size_t>(k - 1)] == 0)
      message += "X" + QString::number(k) + "正規化係数が0です。";
  return refusal(message);
}

std::optional<RunRefusal> learningRefusal(const RunSettings& s) {
  const int batch = truncInt(s.batch);
  const int loops = truncInt(s.loops);
  QString message;
  if (!(s.learnRatio > 0 && s.learnRatio < 1))
    message += QStringLiteral("学習率を0～1の範囲に設定してください。(0,1は不可) ");
  if (!(s.wini > 0 && s.wini < 1))
    message += QStringLiteral("学習係数を0～1の範囲に設定してください。(0,1は不可) ");
  // A run without a pass would store whatever learned set was in memory.
  if (loops <= 0) message += QStringLiteral("ループ回数は1以上にしてください。");
  // The batch is set aside (one update per loop) unless the learning runs in batches.
  if (s.inLoop && batch <= 0)
    message += QStringLiteral("バッチサイズは1以上にしてください。");
  else if (s.inLoop && (s.dataid2 - s.dataid1) / batch * loops > 5000)
    message += QStringLiteral(
        "計算係数更新回数は5000以下です, "
        "ループ回数*(学習dataid範囲/バッチサイズ)を減らして下さい。");
  if (s.dataid1 > s.dataid2) message += QStringLiteral("学習dataid範囲が0以下です。 ");
  if (std::max(0, s.outputAct) == kSoftmax && truncInt(s.outputs) < 2)
    message += QStringLiteral("Softmax関数の場合出力ノード数は2以上にしてください。");
  return refusal(message);
}

}  // namespace

namespace {

// 10^(digits - scale), where the widened weight columns end, less six units of the 15th
// significant digit: the text of a smaller value, rounded to the 15 digits the stores write
// (through a double), never reaches the edge.
constexpr TalvoEngine::Real storableWeightLimit() {
  TalvoEngine::Real edge = 1;
  for (int i = 0; i < schema::kWeightDigits - schema::kWeightScale; ++i) edge *= 10;
  return edge * (1 - 6e-15L);
}

}  // namespace

bool storableWeight(long double magnitude) {
  static constexpr TalvoEngine::Real kLimit = storableWeightLimit();
  return std::fabs(magnitude) < kLimit;
}

std::optional<RunRefusal> validateRunSettings(const RunSettings& s,
                                              const DeeperLayerNodes& deeper) {
  if (auto r = keyRefusal(s)) return r;
  if (auto r = shapeRefusal(s, deeper)) return r;
  if (auto r = coefficientRefusal(s)) return r;
  return learningRefusal(s);
}

std::optional<RunRefusal> validateSamples(const RunSettings& s, int samples, bool limitReached) {
  const int batch = truncInt(s.batch);
  const int loops = truncInt(s.loops);
  // Unlike the settings, the last fault found is the one named.
  QString message;
  if (samples == 0) message = QStringLiteral("サンプル数が0です。");
  if (s.inLoop) {
    if (samples < batch) message = QStringLiteral("バッチサイズはサンプル数以下にしてください。");
    if (batch > 0 && static_cast<double>(samples) / batch * loops > 5000)
      message = QStringLiteral(
          "(sanple数/バッチサイズ)*ループ数が5000を超えました。"
          "バッチ数を大きするかループ数を小さくしてください.");
    if (batch <= 0) message = QStringLiteral("バッチサイズは1以上にしてください。");
    if (batch > 0 && samples % batch != 0)
      message = QStringLiteral("データ数(学習Dataid範囲の巾)はバッチサイズの倍数としてください。");
  } else if (loops > 5000) {
    message = QStringLiteral("loop数が5000を超えました。loop数を減らしてください.");
  }
  // Learning on the first 60000 samples only would pass for learning the whole range.
  if (limitReached)
    message = QStringLiteral("サンプル数が60000を超えました。学習Dataid範囲を狭くしてください。");
  return refusal(message);
}

namespace {

// Why a run ended without stored weights: what it reports and what its status line adds.
struct RunFailure {
  QString code;  // empty: nothing to report (a diverged trial of the adjustment)
  QString text;
  QString mark;  // what the status line ends with
};

// The status line ends on the refusal, not on the phase it came in.
RunFailure refused(const RunRefusal& r) { return {r.code, r.text, QStringLiteral("学習中止")}; }

struct PassResult {
  Real average = 0;
  int loops = 0;         // loops done
  bool stopped = false;  // a stop request ended the loops early
  bool diverged = false;
  bool failed = false;
  QString error;  // the fault's own text
};

// The phases of one run, in order. Each phase that can end the run says why as a RunFailure;
// errors of the database before the passes reach the caller as they are.
class TrainingPhases {
 public:
  TrainingPhases(DataModule& dataModule, RunSettings& s, RunHost& host, RunOutcome& outcome)
      : dataModule_(dataModule), e_(dataModule.engine), s_(s), host_(host), outcome_(outcome) {}

  // Everything before the passes: the checks, the engine, the initial values, the samples.
  std::optional<RunFailure> prepare() {
    begin();
    if (const auto r = keyRefusal(s_)) return refused(*r);
    showStart();
    if (const auto r = findGroup()) return refused(*r);
    clampHiddenLayers();
    if (const auto r = validateRunSettings(s_, deeperLayerNodes(e_))) return refused(*r);
    setUpEngine();
    prepareInitialValues();
    if (const auto r = loadSamples()) return refused(*r);
    return std::nullopt;
  }

  std::optional<RunFailure> learn() {
    if (auto f = prepare()) return f;

    outcome_.trainingFailed = false;
    host_.setEnabled(HostPanel::Calc, false);
    calcDisabled_ = true;
    const PassResult passes = runPasses();
    outcome_.loopsDone = passes.loops;
    outcome_.stopped = passes.stopped;
    if (passes.stopped && passes.loops == 0) return stoppedBeforeLearning();
    if (passes.diverged) return diverged(passes.error);
    if (passes.failed) return computationError(passes.error);
    return storeWeights(passes.average);
  }

  void report(const RunFailure& f) {
    outcome_.trainingFailed = true;
    if (!f.mark.isEmpty()) {
      status_ += f.mark;
      host_.show(HostText::StatusPanel2, status_);
    }
    if (!f.code.isEmpty()) dataModule_.report(f.code, f.text, MessageKind::Error);
  }

  void end() {
    if (calcDisabled_) host_.setEnabled(HostPanel::Calc, true);
  }

 private:
  void begin() {
    dataModule_.lasterror.clear();
    status_ = QStringLiteral("設定値検査-");
    outcome_.trainingFailed = true;
    outcome_.diverged = false;
    outcome_.stopped = false;
    outcome_.loopsDone = 0;
    // A run with held-out data IDs is the final run of their choice, which left them here.
    if (s_.holdOut <= 0) {
      outcome_.heldOutRms.clear();
      outcome_.heldOutPoints = 0;
    }
    outcome_.heldOutNotes.clear();
    host_.phase(status_);
    reconnect(dataModule_, host_);
    dataModule_.rollbackAll();
    project_ = s_.project;
    caseId_ = s_.caseId;
  }

  void showStart() {
    host_.show(HostText::StatusPanel0, QString());
    host_.show(HostText::StatusPanel2, QString());
    host_.showGraphPage();
    host_.show(HostText::Lbforecast, QStringLiteral("----"));
    host_.show(HostText::Lbforecasttime, QStringLiteral("----"));
    e_.StartTime = nowDays();
    clock_.start();
  }

  std::optional<RunRefusal> findGroup() {
    e_.GroupID = static_cast<int>(std::clamp<qint64>(s_.group, INT_MIN, INT_MAX));
    db::Query& q = dataModule_.mainQuery;
    q.close();
    q.setSql("select groupid from NNI where GroupID = " + QString::number(e_.GroupID) +
             " and ProjectID = " + QString::number(project_));
    q.open();
    const bool found = !q.eof();
    q.close();
    if (found) return std::nullopt;
    return refusal(QStringLiteral("グループIDが登録されていません。"));
  }

  // The field shows the corrected count even when a later check refuses the run.
  void clampHiddenLayers() {
    if (truncInt(s_.hiddenLayers) <= limits::kHiddenLayers) return;
    s_.hiddenLayers = limits::kHiddenLayers;
    host_.fieldsChanged(s_);
  }

  void setUpEngine() {
    s_.hiddenLayers = truncInt(s_.hiddenLayers);
    copyShape(e_, s_);
    e_.InLoop = s_.inLoop;
    e_.ofunc = std::max(0, s_.outputAct);
    e_.LearnRatio = s_.learnRatio;
    e_.Wini = s_.wini;
    e_.LearnLoop = truncInt(s_.loops);
    e_.Batchsize = truncInt(s_.batch);
    e_.WeiRandom = std::max(0, s_.weiRandom);
    e_.iniaddfunc = std::max(0, s_.iniAdd);
    e_.Grpset = s_.projGrp;
    e_.errorcalc = std::max(0, s_.errorCalc);
    for (size_t j = 1; j <= static_cast<size_t>(std::min(e_.OutputNode, 5)); ++j)
      e_.ZA[j] = s_.za[j - 1];
    for (size_t k = 1; k <= static_cast<size_t>(std::min(e_.Nodes[0], 5)); ++k)
      e_.XA[k] = s_.xa[k - 1];
    if (truncInt(s_.groupStep) <= 0) s_.groupStep = 1;
    e_.Groupidstep = truncInt(s_.groupStep);
    host_.fieldsChanged(s_);
  }

  void prepareInitialValues() {
    status_ += QStringLiteral("学習係数読込-");
    host_.phase(status_);
    e_.applyShape();
    if (e_.WeiRandom > 0 && !s_.autoAdjust) {
      const qint64 key = e_.Grpset == 0 ? 0 : e_.GroupID;
      // Values never stored would start every weight at 0, and identical hidden nodes stay
      // identical: draw them now and keep them. This run starts from them as stored, so the
      // next run starts from exactly the same.
      if (!hasRandomValues(dataModule_, project_, caseId_, key)) {
        e_.randomset(e_.WeiRandom);
        weirandomsave(dataModule_, project_, caseId_, key, 0);
      }
      weirandomread(dataModule_, project_, caseId_, key);
    }

    host_.phase(QStringLiteral("学習係数初期化中.."));
    e_.initweights();
    for (int u = 1; u <= limits::kErrorPoints; ++u)
      for (int j = 1; j <= e_.OutputNode; ++j) e_.ErrHist(u, j) = 0;
  }

  // The samples, read once per project, group and range.
  std::optional<RunRefusal> loadSamples() {
    if (!e_.samplesLoaded(project_, s_.dataid1, s_.dataid2)) {
      status_ += QStringLiteral("データ読込-");
      host_.phase(status_);
      const QString width = formatGeneral(s_.dataid2 - s_.dataid1 + 1);
      talvo::loadSamples(e_, dataModule_.saveQuery, project_, s_.dataid1, s_.dataid2, [&](int n) {
        host_.show(HostText::StatusPanel2, status_ + QString::number(n) + "/" + width);
        host_.repaint();
      });
    }
    host_.show(HostText::Lbsample, "サンプル数 =  " + QString::number(e_.SampleCount));
    const auto r = validateSamples(s_, e_.SampleCount, e_.sampleLimitReached());
    // Without batches every loop learns all samples at once: the field shows so, refused or not.
    if (!s_.inLoop) {
      s_.batch = e_.SampleCount;
      e_.Batchsize = e_.SampleCount;
      host_.fieldsChanged(s_);
    }
    return r;
  }

  // No events are handled here: the labels are painted and the chart fed now and then, and a
  // command that stops between loops is asked after each.
  PassResult runPasses() {
    status_ += QStringLiteral("学習計算処理-");
    host_.phase(status_);
    e_.UpdateCount = 0;
    PassResult r;
    const int outputs = e_.OutputNode;
    const double updatesPerLoop = static_cast<double>(e_.SampleCount) / e_.Batchsize;
    auto showPass = [&](int loop) {
      host_.show(HostText::Lb0, "誤差平均=" + formatGeneral(r.average));
      host_.show(HostText::Lb1sec, "学習回数=" + formatFloat("####0", updatesPerLoop * loop));
      host_.repaint();
    };
    // The chart grows with the passes: the points done since the last report.
    int reported = 0;
    auto reportProgress = [&](int loop) {
      const int points = std::min(e_.InLoop ? e_.UpdateCount : loop, limits::kErrorPoints);
      LearningProgress p;
      p.firstPoint = reported + 1;
      for (int u = reported + 1; u <= points; ++u) {
        Real sum = 0;
        for (int j = 1; j <= outputs; ++j) sum += e_.ErrHist(u, j);
        p.errors.push_back(static_cast<double>(sum / outputs));
      }
      reported = std::max(reported, points);
      host_.learningProgress(p);
    };
    // A stop ticked before the first loop keeps the weights stored before.
    if (host_.stopPassesRequested()) {
      r.stopped = true;
      return r;
    }
    LearningProgress start;
    start.frame = errorChart(e_);
    start.frame->points.front().clear();
    host_.learningProgress(start);
    try {
      for (int loop = 1; loop <= e_.LearnLoop; ++loop) {
        e_.trainingPass(loop);
        r.loops = loop;
        Real sum = 0;
        for (int j = 1; j <= outputs; ++j) sum += e_.E(j);
        r.average = sum / outputs;
        // Between loops the learned set is whole: a stop here stores the loops done.
        const bool stop = loop < e_.LearnLoop && host_.stopPassesRequested();
        if (loop == e_.LearnLoop || stop || host_.paintDue()) {
          showPass(loop);
          if (loop < e_.LearnLoop) reportProgress(loop);
        }
        // The loops left would only carry the non-number along.
        if (!std::isfinite(r.average)) {
          r.diverged = true;
          break;
        }
        if (stop) {
          r.stopped = true;
          break;
        }
      }
    } catch (const FloatingPointError& ex) {
      // Overflow is weights running away; an invalid operation or a division by zero comes
      // from the settings themselves (a cross-entropy of a linear output) and no rate mends it.
      r.error = errorText(ex);
      if (ex.kind() == FloatingPointError::Kind::Overflow)
        r.diverged = true;
      else
        r.failed = true;
    } catch (const std::exception& ex) {
      r.error = errorText(ex);
      r.failed = true;
    }
    if (!r.diverged && !r.failed && !storableWeights(e_)) r.diverged = true;
    return r;
  }

  // The adjustment takes it as the worst trial and searches on; a plain run is an error.
  RunFailure diverged(const QString& cause) {
    outcome_.diverged = true;
    outcome_.lastAvgError = std::numeric_limits<long double>::infinity();
    RunFailure f{QString(), QString(), QStringLiteral("学習発散!!")};
    if (!s_.autoAdjust) {
      f.code = kComputation;
      f.text = "学習計算中に計算エラーが発生しました。(GroupID=" + QString::number(e_.GroupID) +
               "の学習が発散しました。学習率を小さくするか、自動調整を使ってください。)";
      if (!cause.isEmpty()) f.text += "(" + cause + ")";
    }
    return f;
  }

  RunFailure stoppedBeforeLearning() {
    host_.show(HostText::StatusPanel1,
               QStringLiteral("停止: 学習前に停止、学習係数は変更していません"));
    return {QString(), QString(), QStringLiteral("停止")};
  }

  RunFailure computationError(const QString& cause) const {
    // A lost server is no fault of the calculation.
    const bool lost = cause.startsWith(QStringLiteral("サーバーとの接続が失われ")) ||
                      dataModule_.lasterror.contains(QStringLiteral("サーバーとの接続が失われ"));
    QString text = lost ? QStringLiteral("学習中にエラーが発生しました。")
                        : QStringLiteral("学習計算中に計算エラーが発生しました。");
    for (const QString& t : {cause, dataModule_.lasterror})
      if (!t.isEmpty()) text += "(" + t + ")";
    return {kComputation, text, QStringLiteral("学習エラー発生!!")};
  }

  // The spread of the group's forecast errors that goes with the weights: the held-out errors
  // the adjustment measured, else the learning residuals. Empty when they cannot be computed:
  // the group then has no intervals rather than wrong ones. The window keeps one outcome across
  // its commands: held-out figures count only for a run with held-out data IDs.
  std::vector<OutputSpread> groupSpread() {
    if (s_.holdOut > 0 && outcome_.heldOutPoints > 0 &&
        outcome_.heldOutRms.size() == static_cast<size_t>(e_.OutputNode))
      return heldOutSpread(outcome_.heldOutRms, outcome_.heldOutPoints);
    try {
      return learningSpread(e_);
    } catch (const std::exception&) {
      return {};
    }
  }

  // The weights and their spread, one unit: a refused statement leaves both as they were.
  // `saveWeights` stores the learned networks in a unit of its own, nested in this one.
  template <typename SaveWeights>
  bool storeWeightsAndSpread(const SaveWeights& saveWeights) {
    const std::vector<QString> spread =
        spreadStatements(project_, caseId_, e_.GroupID, groupSpread());
    db::Query& q = dataModule_.lookupQuery;
    if (!dataModule_.runSql(q, "Weight", SqlMode::Begin)) return false;
    const int level = dataModule_.connection.transactionCount();
    // A refused statement has rolled everything back in runSql; whatever is still open goes too.
    auto refused = [&] {
      if (dataModule_.connection.transactionCount() > 0)
        dataModule_.runSql(q, "Weight", SqlMode::Rollback);
      return false;
    };
    try {
      if (!saveWeights()) return refused();
      if (dataModule_.connection.transactionCount() != level) return refused();
      for (const QString& sql : spread) {
        q.close();
        q.setSql(sql);
        if (!dataModule_.runSql(q, "Spread", SqlMode::Exec)) return refused();
      }
    } catch (...) {
      dataModule_.runSql(q, "Weight", SqlMode::Rollback);
      throw;
    }
    const bool committed = dataModule_.runSql(q, "Weight", SqlMode::Commit);
    q.close();
    return committed;
  }

  std::optional<RunFailure> storeWeights(Real average) {
    QString cause;
    try {
      outcome_.lastAvgError = average;
      // The group's other networks learn the loops member 1 did, before anything is stored.
      // The adjustment's trials learn member 1 only; its caller learns the rest after the
      // final run.
      const int members = memberCount(s_);
      std::vector<TalvoEngine> others;
      if (members > 1 && !s_.autoAdjust) {
        status_ += "ネットワーク2～" + QString::number(members) + "-";
        host_.phase(status_);
        MemberLearning learned =
            learnMembers(dataModule_, e_, project_, caseId_, e_.GroupID, members,
                         outcome_.loopsDone, memberThreadCount(dataModule_, members));
        if (learned.diverged) return diverged(learned.error);
        if (!learned.error.isEmpty()) return computationError(learned.error);
        others = std::move(learned.members);
      }
      if (s_.projGrp > 0) rateinisave(dataModule_, project_, caseId_, e_.GroupID);
      host_.phase(QStringLiteral("学習係数保存中.."));
      // Member 1 alone, as always, unless the group has or had other networks: those are
      // replaced with it as one unit, so a new member 1 never joins old others.
      const bool unit =
          members > 1 || !storedMembers(dataModule_, project_, caseId_, e_.GroupID).empty();
      if (storeWeightsAndSpread([&] {
            return unit ? saveGroupMembers(dataModule_, project_, caseId_, e_.GroupID, others)
                        : weightsave(dataModule_, project_, caseId_, e_.GroupID);
          })) {
        showElapsed();
        host_.show(HostText::StatusPanel2, QString());
        if (outcome_.stopped)
          host_.show(HostText::StatusPanel1, "停止: " + QString::number(outcome_.loopsDone) + "/" +
                                                 QString::number(e_.LearnLoop) +
                                                 "ループまでの学習係数を保存しました");
        host_.drawChart();
        return std::nullopt;
      }
    } catch (const std::exception& ex) {
      cause = errorText(ex);
    }
    return computationError(cause);
  }

  void showElapsed() {
    host_.show(HostText::Lbelapsed, "経過時間=" + elapsedClock(clock_.elapsed()));
  }

  DataModule& dataModule_;
  TalvoEngine& e_;
  RunSettings& s_;
  RunHost& host_;
  RunOutcome& outcome_;
  QString status_;
  QElapsedTimer clock_;
  qint64 project_ = 0, caseId_ = 0;
  bool calcDisabled_ = false;
};

}  // namespace

void training(DataModule& dataModule, RunSettings& s, RunHost& host, RunOutcome& outcome) {
  BusyGuard busy;
  TrainingPhases run(dataModule, s, host, outcome);
  if (const std::optional<RunFailure> failure = run.learn()) run.report(*failure);
  run.end();
}

bool prepareTraining(DataModule& dataModule, RunSettings& s, RunHost& host, RunOutcome& outcome) {
  BusyGuard busy;
  TrainingPhases run(dataModule, s, host, outcome);
  const std::optional<RunFailure> failure = run.prepare();
  if (failure) run.report(*failure);
  run.end();
  return !failure;
}

RunSettings runSettingsOfCase(const CaseSettings& settings, const TalvoEngine& engine,
                              qint64 project, qint64 caseId) {
  RunSettings s;
  static_cast<CaseSettings&>(s) = settings;
  s.project = project;
  s.caseId = caseId;
  s.group = truncInt64(settings.groupidini);
  for (size_t k = 0; k < 5; ++k) {
    s.xa[k] = static_cast<double>(engine.XA[k + 1]);
    s.za[k] = static_cast<double>(engine.ZA[k + 1]);
  }
  return s;
}

ErrorChart errorChart(TalvoEngine& e, int loops) {
  ErrorChart chart;
  const int outputs = e.OutputNode;
  const int n = std::min(outputs, 40);
  chart.title = "GroupID= " + QString::number(e.GroupID) + "の教師データと学習誤差";
  chart.bottomTitle = QStringLiteral("学習回数");
  chart.leftFixed = e.errorcalc == kRms;
  chart.seriesTitles << QStringLiteral("誤差  ");
  for (int k = 1; k <= n; ++k) {
    // The output's item name where it has one.
    const int column = e.outputColumn(k);
    const QString name = column > 0 ? e.ZName[static_cast<size_t>(column)].trimmed() : QString();
    chart.seriesTitles << "教師データ" + (name.isEmpty() ? "Z" + QString::number(k) : name) + "  ";
  }
  chart.points.resize(static_cast<size_t>(n + 1));
  if (outputs <= 0 || e.Batchsize <= 0) return chart;
  const long long ran = loops > 0 ? std::min(loops, e.LearnLoop) : e.LearnLoop;
  long long points = ran;
  if (e.InLoop) points = ran * e.SampleCount / e.Batchsize;
  points = std::min<long long>(points, limits::kErrorPoints);
  const int teacher = std::min(e.Batchsize, e.SampleCount);
  for (int u = 1; u <= points; ++u) {
    Real sum = 0;
    for (int j = 1; j <= outputs; ++j) sum += e.ErrHist(u, j);
    chart.points[0].emplace_back(u, static_cast<double>(sum / outputs));
    if (u <= teacher)
      for (int k = 1; k <= n; ++k)
        chart.points[static_cast<size_t>(k)].emplace_back(u, static_cast<double>(e.OutData(k, u)));
  }
  return chart;
}

}  // namespace talvo
