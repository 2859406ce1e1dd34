#include "runs/training_run.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/command_host.h"
#include "base/seams.h"
#include "datamodule/procf.h"
#include "runs/group_params.h"
#include "store/samples.h"
#include "store/weight_store.h"
#include "util/format.h"

namespace talvo {

namespace {

using Real = TalvoEngine::Real;

QString twoDigits(qint64 n) { return formatFloat("00", static_cast<double>(n)); }

QString errorText(const std::exception& e) {
  if (const auto* db = dynamic_cast<const db::DbError*>(&e)) return db->text();
  return QString::fromLocal8Bit(e.what());
}

// The node count of hidden layer L as the checks see it: the window's for 1..3.
int layerNodes(const TalvoEngine& e, const RunSettings& s, int layer) {
  return layer <= 3 ? truncInt(s.hiddenNodes[static_cast<size_t>(layer - 1)])
                    : e.Nodes[static_cast<size_t>(layer)];
}

// The weight tables' columns are decimal(28,15) and take values written with 15 significant
// digits: below 10^13 once rounded.
constexpr Real kStorableWeight = 9.99999999999994e12L;

// A learned set the weight tables can hold: every value finite and small enough.
bool storableWeights(const TalvoEngine& e) { return e.largestLearnedWeight() < kStorableWeight; }

void reconnect(TPROCF& procf, CommandHost& host) {
  if (procf.zrkdb.isOpen()) return;
  procf.zrkdb.close();
  host.show(HostText::Lb1sec, QStringLiteral("DB接続断"));
  const QString lost = timeStamp() + " DataBase is disconnected at training.";
  procf.connectlog = lost;
  procf.Errlog(lost);
  QThread::msleep(1000);
  if (procf.zrkconnect()) {
    const QString back = timeStamp() + " DataBase is connected at training.";
    procf.connectlog = lost + "\r\n" + back;
    procf.Errlog(back);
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

void training(TPROCF& procf, RunSettings& s, RunHost& host, RunOutcome& outcome) {
  TalvoEngine& e = procf.engine;
  auto reject = [&procf](const QString& message) {
    procf.report(QStringLiteral("E603 "), message, MessageKind::Error);
  };

  BusyGuard busy;
  procf.lasterror.clear();
  QString status = QStringLiteral("設定値検査-");
  outcome.trainingFailed = true;
  outcome.diverged = false;
  host.phase(status);

  reconnect(procf, host);
  procf.ZSQL_All_Rollback();

  const qint64 project = truncInt64(s.project);
  const qint64 caseId = truncInt64(s.caseId);
  QString message;
  if (project == 0) message = QStringLiteral("プロジェクトを登録選択してください。");
  if (caseId == 0) message = QStringLiteral("ケースを登録選択してください。");
  if (!message.isEmpty()) return reject(message);

  host.show(HostText::StatusPanel0, QString());
  host.show(HostText::StatusPanel2, QString());
  host.showGraphPage();
  host.show(HostText::Lbforecast, QStringLiteral("----"));
  host.show(HostText::Lbforecasttime, QStringLiteral("----"));
  e.StartTime = nowDays();
  QElapsedTimer clock;
  clock.start();

  e.GroupID = truncInt(s.group);
  {
    db::Query& q = procf.Qry1;
    q.close();
    q.setSql("select groupid from NNI where GroupID = " + QString::number(e.GroupID) +
             " and ProjectID = " + QString::number(project));
    q.open();
    const bool found = !q.eof();
    q.close();
    if (!found) return reject(QStringLiteral("グループIDが登録されていません。"));
  }

  // The shape.
  const int inputs = truncInt(s.inputs);
  const int outputs = truncInt(s.outputs);
  int layers = truncInt(s.hiddenLayers);
  if (inputs <= 0) message = QStringLiteral("入力ノード数が0です。");
  if (layers <= 0) message = QStringLiteral("隠れ層数が0です。");
  if (layers > limits::kHiddenLayers) {
    layers = limits::kHiddenLayers;
    s.hiddenLayers = layers;
    host.fieldsChanged(s);
  }
  for (int L = 1; L <= layers; ++L)
    if (layerNodes(e, s, L) <= 0) message += "隠れ層" + QString::number(L) + "ノード数が0です。";
  if (outputs <= 0) message += QStringLiteral("出力ノード数が0です。");
  if (!message.isEmpty()) return reject(message);

  e.InLoop = s.inLoop;
  host.fieldsChanged(s);

  if (inputs > limits::kInputs) message = QStringLiteral("入力ノード数最大は1000です。");
  for (int L = 1; L <= layers; ++L)
    if (layerNodes(e, s, L) > limits::kNodes)
      message += "隠れ層" + QString::number(L) + "ノード数最大は1000です。";
  if (outputs > limits::kDataOutputs) message += QStringLiteral("出力ノード数最大は200です。");
  if (!message.isEmpty()) return reject(message);

  // Into the engine.
  s.hiddenLayers = layers;
  copyShape(e, s);
  e.ofunc = std::max(0, s.outputAct);
  e.LearnRatio = s.learnRatio;
  e.Wini = s.wini;
  e.LearnLoop = truncInt(s.loops);
  e.Batchsize = truncInt(s.batch);
  e.WeiRandom = std::max(0, s.weiRandom);
  e.iniaddfunc = std::max(0, s.iniAdd);
  e.Grpset = s.projGrp;

  for (int j = 1; j <= std::min(outputs, 5); ++j) {
    e.ZA[static_cast<size_t>(j)] = s.za[static_cast<size_t>(j - 1)];
    if (e.ZA[static_cast<size_t>(j)] == 0)
      message += "Z" + QString::number(j) + "正規化係数が0です。";
  }
  for (int k = 1; k <= std::min(inputs, 5); ++k) {
    e.XA[static_cast<size_t>(k)] = s.xa[static_cast<size_t>(k - 1)];
    if (e.XA[static_cast<size_t>(k)] == 0)
      message += "X" + QString::number(k) + "正規化係数が0です。";
  }
  if (!message.isEmpty()) return reject(message);

  if (truncInt(s.groupStep) <= 0) {
    s.groupStep = 1;
    host.fieldsChanged(s);
  }
  e.Groupidstep = truncInt(s.groupStep);

  // The learning parameters.
  const int batch = truncInt(s.batch);
  if (!(e.LearnRatio > 0 && e.LearnRatio < 1))
    message += QStringLiteral("学習率を0～1の範囲に設定してください。(0,1は不可) ");
  if (!(e.Wini > 0 && e.Wini < 1))
    message += QStringLiteral("学習係数を0～1の範囲に設定してください。(0,1は不可) ");
  // A run without a pass would store whatever learned set was in memory.
  if (e.LearnLoop <= 0) message += QStringLiteral("ループ回数は1以上にしてください。");
  // The batch is set aside (one update per loop) unless the learning runs in batches.
  if (s.inLoop && batch <= 0)
    message += QStringLiteral("バッチサイズは1以上にしてください。");
  else if (s.inLoop && (s.dataid2 - s.dataid1) / batch * e.LearnLoop > 5000)
    message += QStringLiteral(
        "計算係数更新回数は5000以下です, "
        "ループ回数*(学習dataid範囲/バッチサイズ)を減らして下さい。");
  if (s.dataid1 > s.dataid2) message += QStringLiteral("学習dataid範囲が0以下です。 ");
  if (e.ofunc == kSoftmax && outputs < 2)
    message += QStringLiteral("Softmax関数の場合出力ノード数は2以上にしてください。");
  if (!message.isEmpty()) return reject(message);

  e.errorcalc = std::max(0, s.errorCalc);

  status += QStringLiteral("学習係数読込-");
  host.phase(status);
  e.applyShape();
  if (e.WeiRandom > 0 && !s.autoAdjust) {
    const qint64 key = e.Grpset == 0 ? 0 : e.GroupID;
    // Values never stored would start every weight at 0, and identical hidden nodes stay
    // identical: draw them now and keep them. This run starts from them as stored, so the
    // next run starts from exactly the same.
    if (!hasRandomValues(procf, project, caseId, key)) {
      e.randomset(e.WeiRandom);
      weirandomsave(procf, project, caseId, key, 0);
    }
    weirandomread(procf, project, caseId, key);
  }

  host.phase(QStringLiteral("学習係数初期化中.."));
  e.initweights();
  for (int u = 1; u <= limits::kErrorPoints; ++u)
    for (int j = 1; j <= outputs; ++j) e.ErrHist(u, j) = 0;

  // The samples, read once per project, group and range.
  if (!e.samplesLoaded(project, s.dataid1, s.dataid2)) {
    status += QStringLiteral("データ読込-");
    host.phase(status);
    const QString width = formatGeneral(s.dataid2 - s.dataid1 + 1);
    loadSamples(e, procf.QrySv, project, s.dataid1, s.dataid2, [&](int n) {
      host.show(HostText::StatusPanel2, status + QString::number(n) + "/" + width);
      host.repaint();
    });
  }
  host.show(HostText::Lbsample, "サンプル数 =  " + QString::number(e.SampleCount));

  const int samples = e.SampleCount;
  if (samples == 0) message = QStringLiteral("サンプル数が0です。");
  if (e.InLoop) {
    if (samples < batch) message = QStringLiteral("バッチサイズはサンプル数以下にしてください。");
    if (batch > 0 && static_cast<double>(samples) / batch * e.LearnLoop > 5000)
      message = QStringLiteral(
          "(sanple数/バッチサイズ)*ループ数が5000を超えました。"
          "バッチ数を大きするかループ数を小さくしてください.");
    if (batch <= 0) message = QStringLiteral("バッチサイズは1以上にしてください。");
    if (batch > 0 && samples % batch != 0)
      message = QStringLiteral("データ数(学習Dataid範囲の巾)はバッチサイズの倍数としてください。");
  } else {
    if (e.LearnLoop > 5000)
      message = QStringLiteral("loop数が5000を超えました。loop数を減らしてください.");
    s.batch = samples;
    e.Batchsize = samples;
    host.fieldsChanged(s);
  }
  // Learning on the first 60000 samples only would pass for learning the whole range.
  if (e.sampleLimitReached())
    message = QStringLiteral("サンプル数が60000を超えました。学習Dataid範囲を狭くしてください。");
  if (!message.isEmpty()) return reject(message);

  // The passes. The window handles no events here; only the labels are painted now and then.
  outcome.trainingFailed = false;
  host.setEnabled(HostPanel::Calc, false);
  status += QStringLiteral("学習計算処理-");
  host.phase(status);
  e.UpdateCount = 0;
  Real average = 0;
  QString passError, storeError;
  const double updatesPerLoop = static_cast<double>(samples) / e.Batchsize;
  auto showPass = [&](int loop) {
    host.show(HostText::Lb0, "誤差平均=" + formatGeneral(average));
    host.show(HostText::Lb1sec, "学習回数=" + formatFloat("####0", updatesPerLoop * loop));
    host.repaint();
  };
  try {
    for (int loop = 1; loop <= e.LearnLoop; ++loop) {
      e.talvoproc(QStringLiteral("training"), loop);
      Real sum = 0;
      for (int j = 1; j <= outputs; ++j) sum += e.E(j);
      average = sum / outputs;
      if (loop == e.LearnLoop || host.paintDue()) showPass(loop);
      // The loops left would only carry the non-number along.
      if (!std::isfinite(average)) {
        outcome.diverged = true;
        break;
      }
    }
  } catch (const FloatingPointError& ex) {
    // Overflow is weights running away; an invalid operation or a division by zero comes from
    // the settings themselves (a cross-entropy of a linear output) and no rate mends it.
    passError = errorText(ex);
    if (ex.kind() == FloatingPointError::Kind::Overflow)
      outcome.diverged = true;
    else
      outcome.trainingFailed = true;
  } catch (const std::exception& ex) {
    passError = errorText(ex);
    outcome.trainingFailed = true;
  }
  if (!outcome.diverged && !outcome.trainingFailed && !storableWeights(e)) outcome.diverged = true;
  if (outcome.diverged) {
    outcome.trainingFailed = true;
    outcome.lastAvgError = std::numeric_limits<long double>::infinity();
    status += QStringLiteral("学習発散!!");
    host.show(HostText::StatusPanel2, status);
    // The adjustment takes it as the worst trial and searches on; a plain run is an error.
    if (!s.autoAdjust) {
      message = "学習計算中に計算エラーが発生しました。(GroupID=" + QString::number(e.GroupID) +
                "の学習が発散しました。学習率を小さくするか、自動調整を使ってください。)";
      if (!passError.isEmpty()) message += "(" + passError + ")";
      procf.report(QStringLiteral("E801 "), message, MessageKind::Error);
    }
    host.setEnabled(HostPanel::Calc, true);
    return;
  }

  if (!outcome.trainingFailed) {
    try {
      outcome.lastAvgError = average;
      if (s.projGrp > 0) rateinisave(procf, project, caseId, e.GroupID);
      host.phase(QStringLiteral("学習係数保存中.."));
      if (!weightsave(procf, project, caseId, e.GroupID)) {
        outcome.trainingFailed = true;
      } else {
        const qint64 ms = clock.elapsed();
        host.show(HostText::Lbelapsed, "経過時間=" + twoDigits(ms / 3600000) + ":" +
                                           twoDigits(ms / 60000 % 60) + ":" +
                                           twoDigits(ms / 1000 % 60) + ":" + twoDigits(ms % 1000));
        host.show(HostText::StatusPanel2, QString());
        host.drawChart();
      }
    } catch (const std::exception& ex) {
      storeError = errorText(ex);
      outcome.trainingFailed = true;
    }
  }

  if (outcome.trainingFailed) {
    message = QStringLiteral("学習計算中に計算エラーが発生しました。");
    for (const QString& text : {passError, storeError, procf.lasterror})
      if (!text.isEmpty()) message += "(" + text + ")";
    procf.report(QStringLiteral("E801 "), message, MessageKind::Error);
    status += QStringLiteral("学習エラー発生!!");
    host.show(HostText::StatusPanel2, status);
  }
  host.setEnabled(HostPanel::Calc, true);
}

ErrorChart errorChart(TalvoEngine& e) {
  ErrorChart chart;
  const int outputs = e.OutputNode;
  const int n = std::min(outputs, 40);
  chart.title = "GroupID= " + QString::number(e.GroupID) + "の教師データと学習誤差";
  chart.bottomTitle = QStringLiteral("学習回数");
  chart.leftFixed = e.errorcalc == kRms;
  chart.seriesTitles << QStringLiteral("誤差  ");
  for (int k = 1; k <= n; ++k) chart.seriesTitles << "教師データZ" + QString::number(k) + "  ";
  chart.points.resize(static_cast<size_t>(n + 1));
  if (outputs <= 0 || e.Batchsize <= 0) return chart;
  long long points = e.LearnLoop;
  if (e.InLoop)
    points =
        static_cast<long long>(static_cast<long long>(e.LearnLoop) * e.SampleCount / e.Batchsize);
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
