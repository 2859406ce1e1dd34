#include "cli/command_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "base/seams.h"
#include "cli/runner_steps.h"
#include "cli/runner_words.h"
#include "datamodule/procf.h"
#include "import/learning_import.h"
#include "interface/conversion.h"
#include "interface/interface_settings.h"
#include "locks/work_lock.h"
#include "operators/login_state.h"
#include "runs/forecast.h"
#include "runs/parallel_walk.h"
#include "runs/shared_run.h"
#include "runs/training_run.h"
#include "store/case_record.h"
#include "store/settings_file.h"
#include "util/database_files.h"
#include "util/format.h"

namespace talvo {

// Nothing is shown and nobody presses stop.
class BatchHost : public RunHost, public ForecastHost {
 public:
  void show(HostText, const QString&) override {}
};

namespace {

// A file's message of several lines as the one line of the log and cmdexe.
QString oneLine(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  text.replace(u'\n', u' ');
  return text;
}

std::optional<qint64> wholeNumber(const QString& text) {
  bool ok = false;
  const qint64 v = text.toLongLong(&ok);
  return ok ? std::optional<qint64>(v) : std::nullopt;
}

// What was thrown, as one line.
QString failureText(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return QStringLiteral("メモリが足りません。(std::bad_alloc)");
  } catch (const db::DbError& e) {
    return oneLine(e.text()).trimmed();
  } catch (const std::exception& e) {
    return oneLine(QString::fromLocal8Bit(e.what())).trimmed();
  } catch (...) {
    return QStringLiteral("不明な例外");
  }
}

// The steps in the order they run whatever the order on the command line: I and S set a
// project up before anything else, D (a day's original data file) comes before C.
constexpr int kStepOrder[] = {word::kSettingsFile, word::kInterfaceFile, word::kLearningFile,
                              word::kOriginalFile, word::kConvert,       word::kOneGroup,
                              word::kAdjustAll,    word::kLearnAll,      word::kForecast,
                              word::kForecastCsv};

// The code of a step's failure that no command of it reported: the step's own family.
QString stepCode(int flag) {
  switch (flag) {
    case word::kSettingsFile:
      return QStringLiteral("E202 ");
    case word::kInterfaceFile:
      return QStringLiteral("E508 ");
    case word::kLearningFile:
      return QStringLiteral("E408 ");
    case word::kOriginalFile:
      return QStringLiteral("E507 ");
    case word::kConvert:
      return QStringLiteral("E505 ");
    case word::kForecast:
      return QStringLiteral("E904 ");
    case word::kForecastCsv:
      return QStringLiteral("EA03 ");
    default:
      return QStringLiteral("E801 ");  // T, A, N
  }
}

const QString kSecondCopy = QStringLiteral("another copy is running in this data folder");

// One learning run per case: a run of the case elsewhere refuses the step at once. Runners of
// one shared run, and runners of single groups, share the lock, which a plain run of all groups
// is refused against.
std::unique_ptr<WorkLock> learningLock(TPROCF& procf, qint64 project, qint64 caseId,
                                       LockMode mode) {
  auto lock = std::make_unique<WorkLock>(procf, WorkKind::Learning, project, caseId, mode,
                                         QStringLiteral("学習"));
  if (lock->held()) return lock;
  procf.cmderror = "E801 " + lock->refusal();
  return nullptr;
}

}  // namespace

CommandLineRunner::CommandLineRunner(TPROCF& procf) : procf_(procf) {}

bool CommandLineRunner::writecmdlog(const QString& line) {
  if (cmdlogfile.isEmpty()) return false;
  // A relative name is taken from the folder the program was started in.
  QFile f(QDir(procf_.startdir).absoluteFilePath(cmdlogfile));
  if (!openDatabaseFileNamedBy(f.fileName()).isEmpty()) {
    logError_ = f.fileName() + " (データベースのファイルです)";
    return false;
  }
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
           " where projectid = " + QString::number(project) +
           " and caseid=" + QString::number(caseId));
  return procf_.Zsql(q, "commandline", "EXEC");
}

QString secondCopyRefusal(const QStringList& params, const QString& startDir) {
  const RunnerCommandLine words = parseRunnerCommandLine(params, params.size());
  for (const RunnerWord* w : words.of(word::kLog)) {
    if (!w->error.isEmpty()) continue;
    const QFileInfo info(QDir(startDir).absoluteFilePath(w->value));
    // A FIFO or a device is left alone: opening one could wait for a reader.
    if (info.exists() && !info.isFile()) break;
    QFile f(info.absoluteFilePath());
    // A log named by mistake after a database (the running copy's, say) is left alone. This
    // process has no connection yet, so reading the file costs no lock.
    bool database = false;
    if (f.open(QIODevice::ReadOnly)) {
      database = f.read(16) == QByteArray("SQLite format 3\0", 16);
      f.close();
    }
    if (!database && f.open(QIODevice::WriteOnly | QIODevice::Append))
      f.write((timeStamp() + " " + kSecondCopy + "\r\n").toUtf8());
    break;
  }
  return kSecondCopy;
}

QString CommandLineRunner::runcommandline() {
  // Nobody is at the screen: boxes are dropped, the commands' questions get their unattended
  // answers and no file dialog opens.
  SilentDialogs silent;
  const struct Restore {
    Dialogs* previous;
    ~Restore() { setDialogs(previous); }
  } restore{setDialogs(&silent)};
  try {
    return run();
  } catch (...) {
    // Past the steps, which end with their own code: the start or the closing lines.
    return logged("E107 開始処理でエラーが発生しました。(" + failureText(std::current_exception()) +
                  ")");
  }
}

QString CommandLineRunner::logged(const QString& error) {
  const QString line = timeStamp() + " " + error;
  writecmdlog(line);
  return line;
}

QString CommandLineRunner::run() {
  cmdlogfile.clear();
  cmdsteps.fill(0);
  startFailure_ = false;
  const QString error = start();
  if (!error.isEmpty()) {
    const QString line = logged(error);
    // A word's error keeps the form scripts read on standard error (the code first); what
    // failed under the words is a line with its time, as in the log.
    return startFailure_ ? line : error;
  }

  QString missing;
  if (cmdsteps[word::kLog] == 0)
    missing = "E300 ログファイル情報がありません。";
  else if (cmdsteps[word::kLogin] == 0)
    missing = "E100 ログイン情報がありません。";
  else if (cmdsteps[word::kCase] == 0)
    missing = "E200 プロジェクトケース情報がありません。";
  if (!missing.isEmpty()) {
    setcmdexe(missing);
    logged(missing);
    return missing;
  }
  setcmdexe("P3");
  forecastDataId_ = std::trunc(case_.dataidini);
  if (stepWordFailed()) return stepFailed();
  return runSteps();
}

QString CommandLineRunner::start() {
  QStringList given;
  for (int i = 1; i <= procf_.cmdparamcount; ++i) given << procf_.cmdparams[static_cast<size_t>(i)];
  words_ = parseRunnerCommandLine(given, std::max<qsizetype>(procf_.cmdparamsgiven, given.size()));

  QString error;
  for (const RunnerWord* w : words_.of(word::kLog)) {
    cmdsteps[word::kLog] = 1;
    if (!w->error.isEmpty()) {
      error = w->error;
      break;
    }
    cmdlogfile = w->value;
    if (!writecmdlog(timeStamp() + " Talvo Ai ver. " + procf_.ZGetVersionInfo("FileVersion") +
                     " コマンドライン開始")) {
      cmdlogfile.clear();
      cmdsteps[word::kLog] = 0;
      error = "E301 ログファイルに書き込めません: " + logError_;
      break;
    }
  }
  // A word of no known form ("Nightly", "Cx", "0=f.csv") or words past the ones kept: nothing
  // runs, rather than a step the word was never meant to be.
  if (error.isEmpty()) error = words_.error;
  // The schema is brought up to date on every start that gets this far; without a log a
  // connection that failed is not reported, the missing L is.
  if (error.isEmpty() && (!cmdlogfile.isEmpty() || procf_.zrkdb.isOpen())) error = reachDatabase();

  // A case that does not exist yet is created by I.
  caseFromFile_ = !words_.of(word::kSettingsFile).empty();
  if (!cmdlogfile.isEmpty()) {
    try {
      if (error.isEmpty())
        for (const RunnerWord* w : words_.of(word::kLogin))
          if (!loginStep(*w, error)) break;
      if (error.isEmpty())
        for (const RunnerWord* w : words_.of(word::kCase))
          if (!caseStep(*w, error)) break;
    } catch (...) {
      // A server lost while the operator or the case is read.
      error =
          "E107 開始処理でエラーが発生しました。(" + failureText(std::current_exception()) + ")";
      startFailure_ = true;
    }
    QString line;
    for (int i = 0; i <= procf_.cmdparamcount; ++i)
      line += procf_.cmdparams[static_cast<size_t>(i)] + " ";
    writecmdlog(line);
  }
  return error;
}

QString CommandLineRunner::reachDatabase() {
  if (!procf_.zrkdb.isOpen()) {
    // The server and database named, never the password.
    const QString why = oneLine(procf_.connectfailure).trimmed();
    startFailure_ = true;
    if (const std::optional<QString> notSetUp = procf_.notSetUpText()) return "E106 " + *notSetUp;
    return "E106 データベースに接続できません。(SERVER=" + procf_.cfgserver +
           " DBNAME=" + procf_.cfgdatabase + (why.isEmpty() ? QString() : ": " + why) + ")";
  }
  if (!prepareDatabase) return QString();
  try {
    prepareDatabase();
  } catch (...) {
    startFailure_ = true;
    return "E107 開始処理でエラーが発生しました。(" + failureText(std::current_exception()) + ")";
  }
  return QString();
}

bool CommandLineRunner::loginStep(const RunnerWord& w, QString& error) {
  cmdsteps[word::kLogin] = 1;
  if (!w.error.isEmpty()) {
    error = w.error;
    return false;
  }
  if (w.show && showWindow) showWindow();
  LoginState& login = loginState();
  // An operator that is no number can name no operator, and never reaches a statement.
  const std::optional<qint64> op = wholeNumber(w.first);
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
  if (stored != w.second) {
    error = "E101 パスワードが間違っています。";
    return false;
  }
  const int level = levelFromRights(rights);
  if (level > 2) {
    error = "E102 ユーザ権限がありません。";
    return false;
  }
  login.loginlevel = level;
  login.loginid = static_cast<double>(*op);
  operatorId_ = *op;
  return true;
}

bool CommandLineRunner::caseStep(const RunnerWord& w, QString& error) {
  cmdsteps[word::kCase] = 1;
  if (!w.error.isEmpty()) {
    error = w.error;
    return false;
  }
  const std::optional<qint64> p = wholeNumber(w.first), c = wholeNumber(w.second);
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
  const QString notFound =
      "E201 プロジェクトID=" + w.first + " ケースID＝" + w.second + "が見つかりません。";
  if (!found && !(p && c && caseFromFile_)) {
    error = notFound;
    return false;
  }
  project = *p;
  caseId = *c;
  // A case deleted in between would leave the steps on the engine's settings of no case.
  if (found && !reloadCase()) {
    error = notFound;
    return false;
  }
  return true;
}

QString CommandLineRunner::stepFailed() {
  if (procf_.cmderror.isEmpty()) return QString();
  setcmdexe(procf_.cmderror);
  const QString line = timeStamp() + " " + procf_.cmderror;
  writecmdlog(line);
  return line;
}

void CommandLineRunner::applyCommandLineSettings() {
  if (holdOut_) procf_.engine.HoldOut = *holdOut_;
  if (members_) procf_.engine.Members = *members_;
}

bool CommandLineRunner::reloadCase() {
  const std::optional<CaseSettings> c = loadCase(procf_, project, caseId);
  if (c) static_cast<CaseSettings&>(case_) = *c;
  return c.has_value();
}

RunSettings& CommandLineRunner::settings() {
  if (holdOut_) case_.holdOut = *holdOut_;
  if (members_) case_.members = *members_;
  case_ = runSettingsOfCase(case_, procf_.engine, project, caseId);
  case_.autoAdjust = autoAdjust_;
  return case_;
}

ForecastSettings CommandLineRunner::forecastCsvSettings() const {
  ForecastSettings f;
  f.project = project;
  f.caseId = caseId;
  f.dataidpre = forecastDataId_;
  f.periods = forecastPeriods_;
  f.csvFile = procf_.cmdcsvfile;
  f.intervalsInCsv = intervalsInCsv_;
  return f;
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

// A file word naming the open database (or its -wal or -shm file): reading it would drop the
// process's locks on it, writing it would destroy it.
void CommandLineRunner::databaseFileRefused(const RunnerWord& w) {
  static const std::array fileWords{word::kLearningFile, word::kOriginalFile, word::kSettingsFile,
                                    word::kInterfaceFile, word::kForecastCsv};
  if (w.value.isEmpty() || std::find(fileWords.begin(), fileWords.end(), w.flag) == fileWords.end())
    return;
  const QString file = QDir(procf_.startdir).absoluteFilePath(w.value);
  if (!openDatabaseFileNamedBy(file).isEmpty())
    procf_.cmderror = stepCode(w.flag) + "データベースのファイルは指定できません。(" + file + ")";
}

bool CommandLineRunner::stepWordFailed() {
  // The words that set how the steps run: refused before any step, the last of a letter counts.
  holdOut_.reset();
  members_.reset();
  intervalsInCsv_ = false;
  for (int flag : {word::kHoldOut, word::kMembers, word::kIntervals})
    for (const RunnerWord* w : words_.of(flag)) {
      cmdsteps[static_cast<size_t>(flag)] = 1;
      procf_.cmderror = w->error;
      if (!procf_.cmderror.isEmpty()) return true;
      if (flag == word::kHoldOut) holdOut_ = w->setting;
      if (flag == word::kMembers) members_ = w->setting;
      if (flag == word::kIntervals) intervalsInCsv_ = true;
    }
  for (int flag : kStepOrder)
    for (const RunnerWord* w : words_.of(flag)) {
      procf_.cmderror = w->error;
      // The shared form where it cannot run: refused before the steps before it change anything.
      if (procf_.cmderror.isEmpty() && w->shared) canShare();
      if (procf_.cmderror.isEmpty()) databaseFileRefused(*w);
      if (!procf_.cmderror.isEmpty()) {
        cmdsteps[static_cast<size_t>(flag)] = 1;
        return true;
      }
    }
  return false;
}

QString CommandLineRunner::runSteps() {
  BatchHost host;
  RunOutcome outcome;
  for (int flag : kStepOrder) {
    for (const RunnerWord* w : words_.of(flag)) {
      cmdsteps[static_cast<size_t>(flag)] = 1;
      setcmdexe("P" + QString::number(flag));
      procf_.cmderror.clear();
      QString ended;
      try {
        ended = runStep(*w, host, outcome);
      } catch (...) {
        // A failure no command of the step caught (memory, a lost server): the step's own
        // error line, not a bare text on standard error.
        procf_.cmderror = stepCode(flag) + w->text + " の実行中にエラーが発生しました。(" +
                          failureText(std::current_exception()) + ")";
        rollBackOpenWork();
      }
      if (!ended.isEmpty()) return ended;
      // What learning chose on held-out data, group by group.
      for (const QString& note : std::exchange(outcome.heldOutNotes, {}))
        writecmdlog(timeStamp() + " " + note);
      const QString failed = stepFailed();
      if (!failed.isEmpty()) return failed;
    }
  }
  return QString();
}

void CommandLineRunner::rollBackOpenWork() {
  try {
    if (procf_.zrkdb.isOpen() && procf_.zrkdb.transactionCount() > 0) procf_.ZSQL_All_Rollback();
  } catch (...) {
    // The server is gone: it dropped the transaction with the connection.
  }
}

QString CommandLineRunner::runStep(const RunnerWord& w, BatchHost& host, RunOutcome& outcome) {
  // Every step sees the command line's K and M, also after a step read the case again.
  applyCommandLineSettings();
  // A relative name is taken from the folder the program was started in.
  const QString file =
      w.value.isEmpty() ? w.value : QDir(procf_.startdir).absoluteFilePath(w.value);
  switch (w.flag) {
    case word::kSettingsFile: {
      if (const std::optional<QString> problem = settingsFileProblem(file)) {
        procf_.cmderror = "E202 " + *problem;
        break;
      }
      const SettingsImport imported =
          importSettings(procf_, file, project, caseId, host, static_cast<double>(operatorId_));
      if (!imported.imported) {
        procf_.cmderror = "E202 " + oneLine(imported.message);
        break;
      }
      reloadCase();
      // O without V writes from the first data ID of the case as the file set it.
      forecastDataId_ = std::trunc(case_.dataidini);
      break;
    }
    case word::kInterfaceFile: {
      const SettingsRead read = readInterfaceSettings(procf_, project, file, host);
      if (read.status != SettingsRead::Status::Stored) {
        procf_.cmderror = "E508 " + oneLine(read.message);
        break;
      }
      // The names of case 1 may have changed.
      reloadCase();
      break;
    }
    case word::kLearningFile:
      importLearningCsv(procf_, file, project, host);
      if (procf_.cmderror.isEmpty()) reloadCase();
      break;
    case word::kOriginalFile:
      loadOriginalForProject(procf_, file, project, static_cast<int>(caseId), host);
      break;
    case word::kConvert:
      if (convertStoredSettings(procf_, project, static_cast<int>(caseId), host)) reloadCase();
      break;
    case word::kOneGroup: {
      // Runners splitting a case's groups by hand learn side by side, as one run of the case.
      const auto lock = learningLock(procf_, project, caseId, LockMode::Shared);
      if (!lock) break;
      RunSettings& s = settings();
      s.group = w.group;
      s.learnRatio = w.rate;
      s.autoAdjust = autoAdjust_ = true;
      s.projGrp = 0;
      trainOneGroup(procf_, s, host, outcome);
      if (!procf_.cmderror.isEmpty()) break;
      db::Query& q = procf_.Qry3;
      q.close();
      q.setSql("update proj set wini = " + formatGeneral(s.wini) + " , learnratio = " +
               formatGeneral(s.learnRatio) + " where projectid = " + QString::number(project) +
               " and caseid=" + QString::number(caseId));
      if (!procf_.Zsql(q, "cmd", "EXEC"))
        return logged("E601 自動調整後の学習率,学習係数の保存でエラー");
      procf_.engine.LearnRatio = s.learnRatio;
      procf_.engine.Wini = s.wini;
      break;
    }
    case word::kAdjustAll: {
      if (!hasLearningData()) break;
      const auto lock =
          learningLock(procf_, project, caseId, w.shared ? LockMode::Shared : LockMode::Exclusive);
      if (!lock) break;
      RunSettings& s = settings();
      s.learnRatio = w.rate;
      s.autoAdjust = autoAdjust_ = true;
      s.projGrp = 1;
      procf_.engine.Grpset = 1;
      if (w.shared)
        learnShared(*w.shared, s, host, outcome);
      else
        learnAllGroups(procf_, s, host, outcome);
      break;
    }
    case word::kLearnAll: {
      if (!hasLearningData()) break;
      const auto lock =
          learningLock(procf_, project, caseId, w.shared ? LockMode::Shared : LockMode::Exclusive);
      if (!lock) break;
      RunSettings& s = settings();
      if (w.shared)
        learnShared(*w.shared, s, host, outcome);
      else
        learnAllGroups(procf_, s, host, outcome);
      break;
    }
    case word::kForecast: {
      ForecastSettings f;
      f.project = project;
      f.caseId = caseId;
      f.groupStep = procf_.engine.Groupidstep;
      f.dataidpre = w.dataId;
      // The forecast stops at the last data ID with learning rows.
      f.periods = static_cast<int>(std::min<qint64>(w.count, INT_MAX));
      const ForecastOutcome o = forecast(procf_, f, host);
      forecastDataId_ = f.dataidpre;
      forecastPeriods_ = std::max(1, o.periods);
      if (procf_.cmderror.isEmpty()) {
        QString line = timeStamp() + " 予測 Dataid=" + formatGeneral(f.dataidpre) + "から" +
                       QString::number(w.count) + "周期の指定のうち" + QString::number(o.dataIds) +
                       "周期を予測しました。";
        if (o.dataIds < w.count) line += "入力データのないDataidは予測していません。";
        writecmdlog(line);
        if (!o.yardstick.empty()) writecmdlog(timeStamp() + " " + yardstickText(o.yardstick));
      }
      break;
    }
    case word::kForecastCsv: {
      procf_.cmdcsvfile = w.value;
      forecastCsv(procf_, forecastCsvSettings());
      break;
    }
    default:
      break;
  }
  return QString();
}

bool CommandLineRunner::canShare() {
  if (const std::optional<QString> why = SharedRun::refusal(procf_)) {
    procf_.cmderror = "E606 " + *why;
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
  sharedSummary_ = "共有学習 " + request.name +
                   " このランナーの学習=" + QString::number(run->learnedHere()) + "グループ";
  QString line = timeStamp() + " " + sharedSummary_;
  if (st)
    line +=
        " (全" + QString::number(run->total()) + "グループ 学習済=" + QString::number(st->learned) +
        " 失敗=" + QString::number(st->failed) + " 未学習=" + QString::number(st->waiting) + ")";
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
