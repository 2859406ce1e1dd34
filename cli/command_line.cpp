#include "cli/command_line.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

#include "base/seams.h"
#include "cli/runner_steps.h"
#include "datamodule/procf.h"
#include "import/learning_import.h"
#include "interface/conversion.h"
#include "interface/interface_settings.h"
#include "operators/login_state.h"
#include "runs/forecast.h"
#include "runs/parallel_walk.h"
#include "runs/shared_run.h"
#include "runs/training_run.h"
#include "store/case_record.h"
#include "store/settings_file.h"
#include "util/format.h"

namespace talvo {

namespace {

// Nothing is shown and nobody presses stop.
class BatchHost : public RunHost, public ForecastHost {
 public:
  void show(HostText, const QString&) override {}
};

// A file's message of several lines as the one line of the log and cmdexe.
QString oneLine(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  text.replace(u'\n', u' ');
  return text;
}

// The value after the first "=", trimmed; nothing without "=".
std::optional<QString> valueOf(const QString& param) {
  const qsizetype eq = param.indexOf('=');
  if (eq < 0) return std::nullopt;
  return param.mid(eq + 1).trimmed();
}

// The two values of "X=first/second"; nothing without "=" or "/".
std::optional<std::pair<QString, QString>> pairOf(const QString& param) {
  const qsizetype eq = param.indexOf('='), slash = param.indexOf('/');
  if (eq < 0 || slash < 0 || slash < eq) return std::nullopt;
  return std::make_pair(param.mid(eq + 1, slash - eq - 1).trimmed(),
                        param.mid(slash + 1).trimmed());
}

// A whole number as statements take it; nothing for any other text.
std::optional<qint64> wholeNumber(const QString& text) {
  bool ok = false;
  const qint64 v = text.toLongLong(&ok);
  return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<double> number(const QString& text) {
  const std::optional<long double> v = parseNumber(text);
  if (!v || !std::isfinite(static_cast<double>(*v))) return std::nullopt;
  return static_cast<double>(*v);
}

// The shared form of N and A: "SHARED/name" (N=SHARED/name, A=rate/SHARED/name). Nothing when
// `value` is not of that form; a request with an empty name when the name is missing.
std::optional<SharedRunRequest> sharedForm(const QString& value) {
  static const QString word = QStringLiteral("SHARED");
  if (!value.startsWith(word, Qt::CaseInsensitive)) return std::nullopt;
  const QString rest = value.mid(word.size());
  if (!rest.isEmpty() && !rest.startsWith('/')) return std::nullopt;
  SharedRunRequest request;
  request.name = rest.mid(1).trimmed();
  return request;
}

// Letter order of the flags: 1 U, 2 P, 3 L, 4 R, 5 C, 6 T, 7 A, 8 N, 9 V, 10 O.
int flagOf(QChar letter) {
  // This program's additions: D (a day's original data file) runs before C; I (a settings and
  // coefficient file) and S (an interface settings file) set a project up before anything else.
  static const QString letters = QStringLiteral("UPLRCTANVODIS");
  const qsizetype i = letters.indexOf(letter.toUpper());
  return i < 0 ? 0 : static_cast<int>(i) + 1;
}

}  // namespace

CommandLineRunner::CommandLineRunner(TPROCF& procf) : procf_(procf) {}

bool CommandLineRunner::writecmdlog(const QString& line) {
  if (cmdlogfile.isEmpty()) return false;
  // A relative name is taken from the folder the program was started in.
  QFile f(QDir(procf_.startdir).absoluteFilePath(cmdlogfile));
  const QByteArray bytes = (line + "\r\n").toUtf8();
  if (f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(bytes) == bytes.size() &&
      f.flush())
    return true;
  logError_ = f.fileName() + " (" + f.errorString() + ")";
  return false;
}

// Characters Proj.cmdexe holds.
constexpr qsizetype kCmdexeWidth = 300;

bool CommandLineRunner::setcmdexe(const QString& text) {
  db::Query& q = procf_.Qry3;
  q.close();
  // A longer text would make the update fail and leave the step's "P" number standing.
  q.setSql("update proj set cmdexe = '" + procf_.kSQLFILTER(text.left(kCmdexeWidth)) + "'" +
           " where projectid = " +
           QString::number(project) + " and caseid=" + QString::number(caseId));
  return procf_.Zsql(q, "commandline", "EXEC");
}

QString CommandLineRunner::runcommandline() {
  // Nobody is at the screen: boxes are dropped, the commands' questions get their unattended
  // answers and no file dialog opens.
  SilentDialogs silent;
  const struct Restore {
    Dialogs* previous;
    ~Restore() { setDialogs(previous); }
  } restore{setDialogs(&silent)};
  QString error;
  cmdlogfile.clear();
  cmdsteps.fill(0);
  const int count = procf_.cmdparamcount;
  auto params = [&](int flag) {
    QStringList list;
    for (int i = 1; i <= count; ++i) {
      const QString& p = procf_.cmdparams[static_cast<size_t>(i)];
      if (!p.isEmpty() && flagOf(p.at(0)) == flag) list << p;
    }
    return list;
  };

  for (const QString& p : params(3)) {
    cmdsteps[3] = 1;
    const std::optional<QString> v = valueOf(p);
    if (!v) {
      error = "E300 ログファイル情報がありません。";
      break;
    }
    cmdlogfile = *v;
    if (!writecmdlog(timeStamp() + " Talvo Ai ver. " + procf_.ZGetVersionInfo("FileVersion") +
                     " コマンドライン開始")) {
      cmdlogfile.clear();
      cmdsteps[3] = 0;
      error = "E301 ログファイルに書き込めません: " + logError_;
      break;
    }
  }
  // Words past the ones kept would be dropped unread.
  if (error.isEmpty() && procf_.cmdparamsgiven > count)
    error = "E105 パラメータが多すぎます。(" + QString::number(procf_.cmdparamsgiven) + "個、" +
            QString::number(procf_.cmdparams.size() - 1) + "個まで)";
  // A word the runner does not know (a mistyped letter, a digit 0 for O) would otherwise be
  // skipped and the run end as a success without doing what was asked.
  for (int i = 1; i <= count && error.isEmpty(); ++i) {
    const QString& p = procf_.cmdparams[static_cast<size_t>(i)];
    if (!p.trimmed().isEmpty() && flagOf(p.at(0)) == 0)
      error = "E104 不明なパラメータです。(" + p + ")";
  }

  // A case that does not exist yet is created by I.
  caseFromFile_ = !params(12).isEmpty();
  if (!cmdlogfile.isEmpty()) {
    if (error.isEmpty())
      for (const QString& p : params(1))
        if (!loginStep(p, error)) break;
    if (error.isEmpty())
      for (const QString& p : params(2))
        if (!caseStep(p, error)) break;
    QString line;
    for (int i = 0; i <= count; ++i) line += procf_.cmdparams[static_cast<size_t>(i)] + " ";
    writecmdlog(line);
  }
  if (!error.isEmpty()) {
    writecmdlog(timeStamp() + " " + error);
    return error;
  }

  QString missing;
  if (cmdsteps[3] == 0)
    missing = "E300 ログファイル情報がありません。";
  else if (cmdsteps[1] == 0)
    missing = "E100 ログイン情報がありません。";
  else if (cmdsteps[2] == 0)
    missing = "E200 プロジェクトケース情報がありません。";
  if (!missing.isEmpty()) {
    setcmdexe(missing);
    writecmdlog(timeStamp() + " " + missing);
    return missing;
  }
  setcmdexe("P3");
  forecastDataId_ = std::trunc(static_cast<double>(procf_.engine.Dataidini));
  return runSteps();
}

bool CommandLineRunner::loginStep(const QString& param, QString& error) {
  cmdsteps[1] = 1;
  const std::optional<std::pair<QString, QString>> v = pairOf(param);
  if (!v) {
    error = "E100 ログイン情報がありません。";
    return false;
  }
  QString password = v->second;
  QString option;
  if (const qsizetype slash = password.indexOf('/'); slash >= 0) {
    option = password.mid(slash + 1);
    password = password.left(slash);
  }
  if (option.compare("SHOW", Qt::CaseInsensitive) == 0 && showWindow) showWindow();
  LoginState& login = loginState();
  // An operator that is no number can name no operator, and never reaches a statement.
  const std::optional<qint64> op = wholeNumber(v->first);
  bool found = false;
  QString stored, rights;
  if (op) {
    db::Query& q = procf_.Qry3;
    q.close();
    q.setSql("select * from operator where opid = " + QString::number(*op) + " and dflag=0");
    q.open();
    found = !q.eof();
    if (found) {
      login.loginname = q.asString("OpName");
      stored = q.asString("OpPass");
      rights = q.asString("OpLev");
    }
    q.close();
  }
  if (!found) {
    login.loginname.clear();
    error = "E103 ユーザIDが間違っています。";
    return false;
  }
  if (stored != password) {
    error = "E101 パスワードが間違っています。";
    return false;
  }
  const int level = levelFromRights(rights);
  if (level > 2) {
    error = "E102 ユーザ権限がありません。";
    return false;
  }
  login.loginlevel = level;
  operatorId_ = *op;
  return true;
}

bool CommandLineRunner::caseStep(const QString& param, QString& error) {
  cmdsteps[2] = 1;
  const std::optional<std::pair<QString, QString>> v = pairOf(param);
  if (!v) {
    error = "E200 プロジェクトケース情報がありません。";
    return false;
  }
  const std::optional<qint64> p = wholeNumber(v->first), c = wholeNumber(v->second);
  bool found = false;
  if (p && c) {
    db::Query& q = procf_.Qry3;
    q.close();
    q.setSql("select * from proj where projectid = " + QString::number(*p) +
             " and caseid=" + QString::number(*c));
    q.open();
    found = !q.eof();
    q.close();
  }
  if (!found && !(p && c && caseFromFile_)) {
    error = "E201 プロジェクトID=" + v->first + " ケースID＝" + v->second + "が見つかりません。";
    return false;
  }
  project = *p;
  caseId = *c;
  if (found) loadCase(procf_, project, caseId);
  return true;
}

QString CommandLineRunner::stepFailed() {
  if (procf_.cmderror.isEmpty()) return QString();
  setcmdexe(procf_.cmderror);
  const QString line = timeStamp() + " " + procf_.cmderror;
  writecmdlog(line);
  return line;
}

RunSettings CommandLineRunner::settings() {
  const TalvoEngine& e = procf_.engine;
  RunSettings s;
  s.project = static_cast<double>(project);
  s.caseId = static_cast<double>(caseId);
  s.group = static_cast<double>(e.Groupidini);
  s.inputs = e.Nodes[0];
  s.hiddenLayers = e.HLayer;
  for (size_t i = 0; i < 3; ++i) {
    s.hiddenNodes[i] = e.Nodes[i + 1];
    s.hiddenAct[i] = e.Act[i + 1];
  }
  s.outputAct = e.ofunc;
  s.outputs = e.OutputNode;
  s.learnRatio = static_cast<double>(e.LearnRatio);
  s.wini = static_cast<double>(e.Wini);
  s.loops = e.LearnLoop;
  s.batch = e.Batchsize;
  s.inLoop = e.InLoop;
  s.weiRandom = e.WeiRandom;
  s.iniAdd = e.iniaddfunc;
  s.errorCalc = e.errorcalc;
  for (size_t k = 0; k < 5; ++k) {
    s.xa[k] = static_cast<double>(e.XA[k + 1]);
    s.za[k] = static_cast<double>(e.ZA[k + 1]);
  }
  s.groupStep = e.Groupidstep;
  s.dataid1 = static_cast<double>(e.Dataid1);
  s.dataid2 = static_cast<double>(e.Dataid2);
  s.autoAdjust = autoAdjust_;
  s.projGrp = e.Grpset;
  return s;
}

bool CommandLineRunner::hasLearningData() {
  db::Query& q = procf_.Qry3;
  q.close();
  q.setSql("select count(*) as n from NNI where projectid = " + QString::number(project) +
           " and range = 0");
  q.open();
  const bool found = !q.eof() && q.asFloat("n") > 0;
  q.close();
  // Learning every group of none would end as a success with nothing learned.
  if (!found)
    procf_.cmderror =
        "E605 プロジェクトID=" + QString::number(project) + "の学習データがありません。";
  return found;
}

QString CommandLineRunner::runSteps() {
  const int count = procf_.cmdparamcount;
  BatchHost host;
  RunOutcome outcome;
  for (int flag : {12, 13, 4, 11, 5, 6, 7, 8, 9, 10}) {
    for (int i = 1; i <= count; ++i) {
      const QString& p = procf_.cmdparams[static_cast<size_t>(i)];
      if (p.isEmpty() || flagOf(p.at(0)) != flag) continue;
      cmdsteps[static_cast<size_t>(flag)] = 1;
      setcmdexe("P" + QString::number(flag));
      procf_.cmderror.clear();
      const QString value = valueOf(p).value_or(QString());
      // A relative name is taken from the folder the program was started in.
      const QString file =
          value.isEmpty() ? value : QDir(procf_.startdir).absoluteFilePath(value);
      switch (flag) {
        case 12: {  // I
          if (const std::optional<QString> problem = settingsFileProblem(file)) {
            procf_.cmderror = "E202 " + *problem;
            break;
          }
          const SettingsImport imported = importSettings(procf_, file, project, caseId, host,
                                                         static_cast<double>(operatorId_));
          if (!imported.imported) {
            procf_.cmderror = "E202 " + oneLine(imported.message);
            break;
          }
          loadCase(procf_, project, caseId);
          // O without V writes from the first data ID of the case as the file set it.
          forecastDataId_ = std::trunc(static_cast<double>(procf_.engine.Dataidini));
          break;
        }
        case 13: {  // S
          const SettingsRead read =
              readInterfaceSettings(procf_, static_cast<long double>(project), file, host);
          if (read.status != SettingsRead::Status::Stored) {
            procf_.cmderror = "E508 " + oneLine(read.message);
            break;
          }
          // The names of case 1 may have changed.
          loadCase(procf_, project, caseId);
          break;
        }
        case 4:  // R
          importLearningCsv(procf_, file, project, host);
          if (procf_.cmderror.isEmpty()) loadCase(procf_, project, caseId);
          break;
        case 11:  // D
          loadOriginalForProject(procf_, file, static_cast<long double>(project),
                                 static_cast<int>(caseId), host);
          break;
        case 5:  // C
          if (convertStoredSettings(procf_, static_cast<long double>(project),
                                    static_cast<int>(caseId), host))
            loadCase(procf_, project, caseId);
          break;
        case 6: {  // T
          const std::optional<std::pair<QString, QString>> v = pairOf(p);
          const std::optional<double> rate = v ? number(v->second) : std::nullopt;
          if (!rate) {
            procf_.cmderror = "E604 T=グループ/学習率 の学習率が数値ではありません。(" + p + ")";
            break;
          }
          RunSettings s = settings();
          s.group = static_cast<double>(wholeNumber(v->first).value_or(0));
          s.learnRatio = *rate;
          s.autoAdjust = autoAdjust_ = true;
          s.projGrp = 0;
          trainOneGroup(procf_, s, host, outcome);
          if (!procf_.cmderror.isEmpty()) break;
          db::Query& q = procf_.Qry3;
          q.close();
          q.setSql("update proj set wini = " + formatGeneral(s.wini) + " , learnratio = " +
                   formatGeneral(s.learnRatio) + " where projectid = " + QString::number(project) +
                   " and caseid=" + QString::number(caseId));
          if (!procf_.Zsql(q, "cmd", "EXEC")) {
            const QString line =
                timeStamp() + " " + "E601 自動調整後の学習率,学習係数の保存でエラー";
            writecmdlog(line);
            return line;
          }
          procf_.engine.LearnRatio = s.learnRatio;
          procf_.engine.Wini = s.wini;
          break;
        }
        case 7: {  // A
          const qsizetype slash = value.indexOf('/');
          std::optional<SharedRunRequest> shared =
              slash < 0 ? std::nullopt : sharedForm(value.mid(slash + 1).trimmed());
          const std::optional<double> rate =
              number(shared ? value.left(slash).trimmed() : value);
          if (!rate) {
            procf_.cmderror = "E604 A=学習率 の学習率が数値ではありません。(" + p + ")";
            break;
          }
          if (shared && !canShare(p, *shared)) break;
          if (!hasLearningData()) break;
          RunSettings s = settings();
          s.learnRatio = *rate;
          s.autoAdjust = autoAdjust_ = true;
          s.projGrp = 1;
          procf_.engine.Grpset = 1;
          if (shared) {
            shared->kind = 'A';
            shared->rate = *rate;
            learnShared(*shared, s, host, outcome);
          } else {
            learnAllGroups(procf_, s, host, outcome);
          }
          break;
        }
        case 8: {  // N
          const std::optional<SharedRunRequest> shared = sharedForm(value);
          if (shared && !canShare(p, *shared)) break;
          if (!hasLearningData()) break;
          RunSettings s = settings();
          if (shared)
            learnShared(*shared, s, host, outcome);
          else
            learnAllGroups(procf_, s, host, outcome);
          break;
        }
        case 9: {  // V
          const qsizetype eq = p.indexOf('='), slash = p.indexOf('/');
          const QString first =
              eq < 0 ? QString() : (slash > eq ? p.mid(eq + 1, slash - eq - 1) : QString());
          const QString second = slash < 0 ? QString() : p.mid(slash + 1).trimmed();
          // No data ID between "=" and "/" is data ID 0 (V=120); any other text must be one.
          const std::optional<double> dataid =
              first.trimmed().isEmpty() ? std::optional<double>(0) : number(first.trimmed());
          if (!dataid) {
            procf_.cmderror = "E604 V=データID/周期数 のデータIDが数値ではありません。(" + p + ")";
            break;
          }
          const std::optional<qint64> periods =
              second.isEmpty() ? std::optional<qint64>(1) : wholeNumber(second);
          if (!periods) {
            procf_.cmderror = "E604 V=データID/周期数 の周期数が整数ではありません。(" + p + ")";
            break;
          }
          if (*periods < 1) {
            procf_.cmderror = "E604 V=データID/周期数 の周期数は1以上です。(" + p + ")";
            break;
          }
          ForecastSettings f;
          f.project = static_cast<double>(project);
          f.caseId = static_cast<double>(caseId);
          f.groupStep = procf_.engine.Groupidstep;
          f.dataidpre = std::trunc(*dataid);
          // The forecast stops at the last data ID with learning rows.
          f.periods = static_cast<int>(std::min<qint64>(*periods, INT_MAX));
          const ForecastOutcome o = forecast(procf_, f, host);
          forecastDataId_ = f.dataidpre;
          forecastPeriods_ = std::max(1, o.periods);
          if (procf_.cmderror.isEmpty()) {
            QString line = timeStamp() + " 予測 Dataid=" + formatGeneral(f.dataidpre) + "から" +
                           QString::number(*periods) + "周期の指定のうち" +
                           QString::number(o.dataIds) + "周期を予測しました。";
            if (o.dataIds < *periods) line += "入力データのないDataidは予測していません。";
            writecmdlog(line);
            if (!o.yardstick.empty()) writecmdlog(timeStamp() + " " + yardstickText(o.yardstick));
          }
          break;
        }
        case 10: {  // O
          procf_.cmdcsvfile = value;
          ForecastSettings f;
          f.project = static_cast<double>(project);
          f.caseId = static_cast<double>(caseId);
          f.dataidpre = forecastDataId_;
          f.periods = forecastPeriods_;
          f.csvFile = procf_.cmdcsvfile;
          forecastCsv(procf_, f);
          break;
        }
      }
      const QString failed = stepFailed();
      if (!failed.isEmpty()) return failed;
    }
  }
  return QString();
}

bool CommandLineRunner::canShare(const QString& param, const SharedRunRequest& request) {
  if (const std::optional<QString> why = SharedRun::refusal(procf_)) {
    procf_.cmderror = "E606 " + *why;
    return false;
  }
  if (request.name.isEmpty() || request.name.size() > 100) {
    procf_.cmderror = "E606 共有学習の名前は1文字以上100文字以内です: SHARED/名前 (" + param + ")";
    return false;
  }
  return true;
}

void CommandLineRunner::learnShared(const SharedRunRequest& request, RunSettings& s, RunHost& host,
                                    RunOutcome& outcome) {
  QString error;
  const std::unique_ptr<SharedRun> run = SharedRun::join(procf_, s, request, error);
  if (!run) {
    procf_.cmderror = "E606 " + error;
    return;
  }
  learnAllGroups(procf_, s, host, outcome, run.get());
  if (procf_.cmderror.isEmpty() && !run->error().isEmpty())
    procf_.cmderror = "E606 " + run->error();
  const std::optional<SharedRunState> st = run->state();
  sharedSummary_ = "共有学習 " + request.name + " このランナーの学習=" +
                   QString::number(run->learnedHere()) + "グループ";
  QString line = timeStamp() + " " + sharedSummary_;
  if (st)
    line += " (全" + QString::number(run->total()) + "グループ 学習済=" +
            QString::number(st->learned) + " 失敗=" + QString::number(st->failed) +
            " 未学習=" + QString::number(st->waiting) + ")";
  writecmdlog(line);
  if (!procf_.cmderror.isEmpty()) return;
  if (!st) {
    procf_.cmderror = "E606 共有学習の状態を読めません: " + procf_.lasterror;
  } else if (st->failed > 0) {
    procf_.cmderror = "E607 共有学習 " + request.name + " で" + QString::number(st->failed) +
                      "グループが失敗しました。最初の失敗 " + st->firstFailure;
  }
}

void CommandLineRunner::finish() {
  setcmdexe("OK " + timeStamp() + (sharedSummary_.isEmpty() ? QString() : " " + sharedSummary_));
  QStringList steps;
  for (int n = 1; n <= 20; ++n)
    if (cmdsteps[static_cast<size_t>(n)] == 1) steps << QString::number(n);
  writecmdlog(timeStamp() + " Talvo Ai P(" + steps.join(",") + ") 終了");
}

}  // namespace talvo
