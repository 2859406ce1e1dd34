#include "cli/command_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "base/seams.h"
#include "cli/runner_steps.h"
#include "cli/runner_words.h"
#include "datamodule/data_module.h"
#include "import/learning_import.h"
#include "intake/conversion.h"
#include "intake/interface_settings.h"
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
std::unique_ptr<WorkLock> learningLock(DataModule& dataModule, qint64 project, qint64 caseId,
                                       LockMode mode) {
  auto lock = std::make_unique<WorkLock>(dataModule, WorkKind::Learning, project, caseId, mode,
                                         QStringLiteral("学習"));
  if (lock->held()) return lock;
  dataModule.cmderror = "E801 " + lock->refusal();
  return nullptr;
}

}  // namespace

CommandLineRunner::CommandLineRunner(DataModule& dataModule) : dataModule_(dataModule) {}

bool CommandLineRunner::writecmdlog(const QString& line) {
  if (cmdlogfile.isEmpty()) return false;
  // A relative name is taken from the folder the program was started in.
  QFile f(QDir(dataModule_.startdir).absoluteFilePath(cmdlogfile));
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
  db::Query& q = dataModule_.auxQuery;
  q.close();
  // A longer text would make the update fail and leave the step's "P" number standing.
  q.setSql("update proj set cmdexe = '" + dataModule_.kSQLFILTER(text.left(kCmdexeWidth)) + "'" +
           " where projectid = " + QString::number(project) +
           " and caseid=" + QString::number(caseId));
  return dataModule_.runSql(q, "commandline", SqlMode::Exec);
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

int CommandLineRunner::runAndReport() {
  QString error;
  try {
    error = runcommandline();
    if (error.isEmpty()) finish();
  } catch (const db::DbError& e) {
    error = e.text();
  } catch (const std::exception& e) {
    error = QString::fromStdString(e.what());
  } catch (...) {
    error = failureText(std::current_exception());
  }
  if (error.isEmpty()) return 0;
  // Cron and scripts read the status and standard error; the log has the line too.
  std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
  return 1;
}

QString CommandLineRunner::logged(const QString& error) {
  const QString line = timeStamp() + " " + error;
  writecmdlog(line);
  return line;
}

QString CommandLineRunner::run() {
  cmdlogfile.clear();
  stepsRun.fill(false);
  startFailure_ = false;
  const QString error = start();
  if (!error.isEmpty()) {
    const QString line = logged(error);
    // A word's error keeps the form scripts read on standard error (the code first); what
    // failed under the words is a line with its time, as in the log.
    return startFailure_ ? line : error;
  }

  QString missing;
  if (!stepsRun[word::kLog])
    missing = "E300 ログファイル情報がありません。";
  else if (!stepsRun[word::kLogin])
    missing = "E100 ログイン情報がありません。";
  else if (!stepsRun[word::kCase])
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
  for (int i = 1; i <= dataModule_.cmdparamcount; ++i)
    given << dataModule_.cmdparams[static_cast<size_t>(i)];
  words_ =
      parseRunnerCommandLine(given, std::max<qsizetype>(dataModule_.cmdparamsgiven, given.size()));

  QString error;
  for (const RunnerWord* w : words_.of(word::kLog)) {
    stepsRun[word::kLog] = true;
    if (!w->error.isEmpty()) {
      error = w->error;
      break;
    }
    cmdlogfile = w->value;
    if (!writecmdlog(timeStamp() + " Talvo Ai ver. " + dataModule_.ZGetVersionInfo("FileVersion") +
                     " コマンドライン開始")) {
      cmdlogfile.clear();
      stepsRun[word::kLog] = false;
      error = "E301 ログファイルに書き込めません: " + logError_;
      break;
    }
  }
  // A word of no known form ("Nightly", "Cx", "0=f.csv") or words past the ones kept: nothing
  // runs, rather than a step the word was never meant to be.
  if (error.isEmpty()) error = words_.error;
  if (error.isEmpty() && !startupFailure.isEmpty()) {
    startFailure_ = true;
    error = "E107 開始処理でエラーが発生しました。(" + oneLine(startupFailure).trimmed() + ")";
  }
  // The schema is brought up to date on every start that gets this far; without a log a
  // connection that failed is not reported, the missing L is.
  if (error.isEmpty() && (!cmdlogfile.isEmpty() || dataModule_.connection.isOpen()))
    error = reachDatabase();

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
    for (int i = 0; i <= dataModule_.cmdparamcount; ++i)
      line += dataModule_.cmdparams[static_cast<size_t>(i)] + " ";
    writecmdlog(line);
  }
  return error;
}

QString CommandLineRunner::reachDatabase() {
  if (!dataModule_.connection.isOpen()) {
    // The server and database named, never the password.
    const QString why = oneLine(dataModule_.connectfailure).trimmed();
    startFailure_ = true;
    if (const std::optional<QString> notSetUp = dataModule_.notSetUpText())
      return "E106 " + *notSetUp;
    return "E106 データベースに接続できません。(SERVER=" + dataModule_.cfgserver +
           " DBNAME=" + dataModule_.cfgdatabase + (why.isEmpty() ? QString() : ": " + why) + ")";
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
  stepsRun[word::kLogin] = true;
  if (!w.error.isEmpty()) {
    error = w.error;
    return false;
  }
  if (w.show && showWindow) showWindow();
  LoginState& login = loginState();
  // An operator that is no number can name no operator, and never reaches a statement.
  const std::optional<qint64> op = wholeNumber(w.first);
  const std::optional<OperatorRow> row =
      op ? findOperator(dataModule_.auxQuery, *op) : std::nullopt;
  if (!row) {
    login.loginname.clear();
    error = "E103 ユーザIDが間違っています。";
    return false;
  }
  login.loginname = row->name;
  if (row->password != w.second) {
    error = "E101 パスワードが間違っています。";
    return false;
  }
  const int level = levelFromRights(row->rights);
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
  stepsRun[word::kCase] = true;
  if (!w.error.isEmpty()) {
    error = w.error;
    return false;
  }
  const std::optional<qint64> p = wholeNumber(w.first), c = wholeNumber(w.second);
  bool found = false;
  if (p && c) {
    db::Query& q = dataModule_.auxQuery;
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
  if (dataModule_.cmderror.isEmpty()) return QString();
  setcmdexe(dataModule_.cmderror);
  const QString line = timeStamp() + " " + dataModule_.cmderror;
  writecmdlog(line);
  return line;
}

void CommandLineRunner::applyCommandLineSettings() {
  if (holdOut_) dataModule_.engine.HoldOut = *holdOut_;
  if (members_) dataModule_.engine.Members = *members_;
}

bool CommandLineRunner::reloadCase() {
  const std::optional<CaseSettings> c = loadCase(dataModule_, project, caseId);
  if (c) static_cast<CaseSettings&>(case_) = *c;
  return c.has_value();
}

RunSettings& CommandLineRunner::settings() {
  if (holdOut_) case_.holdOut = *holdOut_;
  if (members_) case_.members = *members_;
  case_ = runSettingsOfCase(case_, dataModule_.engine, project, caseId);
  case_.autoAdjust = autoAdjust_;
  return case_;
}

ForecastSettings CommandLineRunner::forecastCsvSettings() const {
  ForecastSettings f;
  f.project = project;
  f.caseId = caseId;
  f.dataidpre = forecastDataId_;
  f.periods = forecastPeriods_;
  f.csvFile = dataModule_.cmdcsvfile;
  f.intervalsInCsv = intervalsInCsv_;
  return f;
}

bool CommandLineRunner::hasLearningData() {
  db::Query& q = dataModule_.auxQuery;
  q.close();
  q.setSql("select count(*) as n from NNI where projectid = " + QString::number(project) +
           " and range = 0");
  q.open();
  const bool found = !q.eof() && q.asFloat("n") > 0;
  q.close();
  // Learning every group of none would end as a success with nothing learned.
  if (!found)
    dataModule_.cmderror =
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
  const QString file = QDir(dataModule_.startdir).absoluteFilePath(w.value);
  if (!openDatabaseFileNamedBy(file).isEmpty())
    dataModule_.cmderror =
        stepCode(w.flag) + "データベースのファイルは指定できません。(" + file + ")";
}

bool CommandLineRunner::stepWordFailed() {
  // The words that set how the steps run: refused before any step, the last of a letter counts.
  holdOut_.reset();
  members_.reset();
  intervalsInCsv_ = false;
  for (int flag : {word::kHoldOut, word::kMembers, word::kIntervals})
    for (const RunnerWord* w : words_.of(flag)) {
      stepsRun[static_cast<size_t>(flag)] = true;
      dataModule_.cmderror = w->error;
      if (!dataModule_.cmderror.isEmpty()) return true;
      if (flag == word::kHoldOut) holdOut_ = w->setting;
      if (flag == word::kMembers) members_ = w->setting;
      if (flag == word::kIntervals) intervalsInCsv_ = true;
    }
  for (Step step : kStepOrder)
    for (const RunnerWord* w : words_.of(static_cast<int>(step))) {
      const int flag = static_cast<int>(step);
      dataModule_.cmderror = w->error;
      // The shared form where it cannot run: refused before the steps before it change anything.
      if (dataModule_.cmderror.isEmpty() && w->shared) canShare();
      if (dataModule_.cmderror.isEmpty()) databaseFileRefused(*w);
      if (!dataModule_.cmderror.isEmpty()) {
        stepsRun[static_cast<size_t>(flag)] = true;
        return true;
      }
    }
  return false;
}

QString CommandLineRunner::runSteps() {
  BatchHost host;
  RunOutcome outcome;
  for (Step step : kStepOrder)
    for (const RunnerWord* w : words_.of(static_cast<int>(step))) {
      const QString ended = runWord(step, *w, host, outcome);
      if (!ended.isEmpty()) return ended;
    }
  return QString();
}

QString CommandLineRunner::runWord(Step step, const RunnerWord& w, BatchHost& host,
                                   RunOutcome& outcome) {
  const int flag = static_cast<int>(step);
  stepsRun[static_cast<size_t>(flag)] = true;
  setcmdexe("P" + QString::number(flag));
  dataModule_.cmderror.clear();
  // A relative name is taken from the folder the program was started in.
  const StepRun run{
      w, w.value.isEmpty() ? w.value : QDir(dataModule_.startdir).absoluteFilePath(w.value), host,
      outcome};
  QString ended;
  try {
    ended = runStep(step, run);
  } catch (...) {
    // A failure no command of the step caught (memory, a lost server): the step's own
    // error line, not a bare text on standard error.
    dataModule_.cmderror = stepCode(flag) + w.text + " の実行中にエラーが発生しました。(" +
                           failureText(std::current_exception()) + ")";
    rollBackOpenWork();
  }
  if (!ended.isEmpty()) return ended;
  // What learning chose on held-out data, group by group.
  for (const QString& note : std::exchange(outcome.heldOutNotes, {}))
    writecmdlog(timeStamp() + " " + note);
  return stepFailed();
}

void CommandLineRunner::rollBackOpenWork() {
  try {
    if (dataModule_.connection.isOpen() && dataModule_.connection.transactionCount() > 0)
      dataModule_.rollbackAll();
  } catch (...) {
    // The server is gone: it dropped the transaction with the connection.
  }
}

QString CommandLineRunner::runStep(Step step, const StepRun& run) {
  // Every step sees the command line's K and M, also after a step read the case again.
  applyCommandLineSettings();
  switch (step) {
    case Step::SettingsFile:
      settingsFileStep(run);
      break;
    case Step::InterfaceFile:
      interfaceFileStep(run);
      break;
    case Step::LearningFile:
      learningFileStep(run);
      break;
    case Step::OriginalFile:
      originalFileStep(run);
      break;
    case Step::Convert:
      convertStep(run);
      break;
    case Step::OneGroup:
      return oneGroupStep(run);
    case Step::AdjustAll:
      adjustAllStep(run);
      break;
    case Step::LearnAll:
      learnAllStep(run);
      break;
    case Step::Forecast:
      forecastStep(run);
      break;
    case Step::ForecastCsv:
      forecastCsvStep(run);
      break;
  }
  return QString();
}

void CommandLineRunner::settingsFileStep(const StepRun& run) {
  if (const std::optional<QString> problem = settingsFileProblem(run.file)) {
    dataModule_.cmderror = "E202 " + *problem;
    return;
  }
  const SettingsImport imported = importSettings(dataModule_, run.file, project, caseId, run.host,
                                                 static_cast<double>(operatorId_));
  if (!imported.imported) {
    dataModule_.cmderror = "E202 " + oneLine(imported.message);
    return;
  }
  reloadCase();
  // O without V writes from the first data ID of the case as the file set it.
  forecastDataId_ = std::trunc(case_.dataidini);
}

void CommandLineRunner::interfaceFileStep(const StepRun& run) {
  const SettingsRead read = readInterfaceSettings(dataModule_, project, run.file, run.host);
  if (read.status != SettingsRead::Status::Stored) {
    dataModule_.cmderror = "E508 " + oneLine(read.message);
    return;
  }
  // The names of case 1 may have changed.
  reloadCase();
}

void CommandLineRunner::learningFileStep(const StepRun& run) {
  importLearningCsv(dataModule_, run.file, project, run.host);
  if (dataModule_.cmderror.isEmpty()) reloadCase();
}

void CommandLineRunner::originalFileStep(const StepRun& run) {
  loadOriginalForProject(dataModule_, run.file, project, static_cast<int>(caseId), run.host);
}

void CommandLineRunner::convertStep(const StepRun& run) {
  if (convertStoredSettings(dataModule_, project, static_cast<int>(caseId), run.host)) reloadCase();
}

QString CommandLineRunner::oneGroupStep(const StepRun& run) {
  // Runners splitting a case's groups by hand learn side by side, as one run of the case.
  const auto lock = learningLock(dataModule_, project, caseId, LockMode::Shared);
  if (!lock) return QString();
  RunSettings& s = settings();
  s.group = run.word.group;
  s.learnRatio = run.word.rate;
  s.autoAdjust = autoAdjust_ = true;
  s.projGrp = 0;
  trainOneGroup(dataModule_, s, run.host, run.outcome);
  if (!dataModule_.cmderror.isEmpty()) return QString();
  db::Query& q = dataModule_.auxQuery;
  q.close();
  q.setSql("update proj set wini = " + formatGeneral(s.wini) + " , learnratio = " +
           formatGeneral(s.learnRatio) + " where projectid = " + QString::number(project) +
           " and caseid=" + QString::number(caseId));
  if (!dataModule_.runSql(q, "cmd", SqlMode::Exec))
    return logged("E601 自動調整後の学習率,学習係数の保存でエラー");
  dataModule_.engine.LearnRatio = s.learnRatio;
  dataModule_.engine.Wini = s.wini;
  return QString();
}

void CommandLineRunner::adjustAllStep(const StepRun& run) {
  if (!hasLearningData()) return;
  const auto lock = learningLock(dataModule_, project, caseId,
                                 run.word.shared ? LockMode::Shared : LockMode::Exclusive);
  if (!lock) return;
  RunSettings& s = settings();
  s.learnRatio = run.word.rate;
  s.autoAdjust = autoAdjust_ = true;
  s.projGrp = 1;
  dataModule_.engine.Grpset = 1;
  learnEveryGroup(run, s);
}

void CommandLineRunner::learnAllStep(const StepRun& run) {
  if (!hasLearningData()) return;
  const auto lock = learningLock(dataModule_, project, caseId,
                                 run.word.shared ? LockMode::Shared : LockMode::Exclusive);
  if (!lock) return;
  RunSettings& s = settings();
  learnEveryGroup(run, s);
}

void CommandLineRunner::learnEveryGroup(const StepRun& run, RunSettings& s) {
  if (run.word.shared)
    learnShared(*run.word.shared, s, run.host, run.outcome);
  else
    learnAllGroups(dataModule_, s, run.host, run.outcome);
}

void CommandLineRunner::forecastStep(const StepRun& run) {
  const RunnerWord& w = run.word;
  ForecastSettings f;
  f.project = project;
  f.caseId = caseId;
  f.groupStep = dataModule_.engine.Groupidstep;
  f.dataidpre = w.dataId;
  // The forecast stops at the last data ID with learning rows.
  f.periods = static_cast<int>(std::min<qint64>(w.count, INT_MAX));
  const ForecastOutcome o = forecast(dataModule_, f, run.host);
  forecastDataId_ = f.dataidpre;
  forecastPeriods_ = std::max(1, o.periods);
  if (!dataModule_.cmderror.isEmpty()) return;
  QString line = timeStamp() + " 予測 Dataid=" + formatGeneral(f.dataidpre) + "から" +
                 QString::number(w.count) + "周期の指定のうち" + QString::number(o.dataIds) +
                 "周期を予測しました。";
  if (o.dataIds < w.count) line += "入力データのないDataidは予測していません。";
  writecmdlog(line);
  if (!o.yardstick.empty()) writecmdlog(timeStamp() + " " + yardstickText(o.yardstick));
}

void CommandLineRunner::forecastCsvStep(const StepRun& run) {
  dataModule_.cmdcsvfile = run.word.value;
  forecastCsv(dataModule_, forecastCsvSettings());
}

bool CommandLineRunner::canShare() {
  if (const std::optional<QString> why = SharedRun::refusal(dataModule_)) {
    dataModule_.cmderror = "E606 " + *why;
    return false;
  }
  return true;
}

void CommandLineRunner::learnShared(const SharedRunRequest& request, RunSettings& s, RunHost& host,
                                    RunOutcome& outcome) {
  QString error;
  const std::unique_ptr<SharedRun> run = SharedRun::join(dataModule_, s, request, error);
  if (!run) {
    dataModule_.cmderror = "E606 " + error;
    return;
  }
  learnAllGroups(dataModule_, s, host, outcome, run.get());
  if (dataModule_.cmderror.isEmpty() && !run->error().isEmpty())
    dataModule_.cmderror = "E606 " + run->error();
  const std::optional<SharedRunState> st = run->state();
  sharedSummary_ = "共有学習 " + request.name +
                   " このランナーの学習=" + QString::number(run->learnedHere()) + "グループ";
  QString line = timeStamp() + " " + sharedSummary_;
  if (st)
    line +=
        " (全" + QString::number(run->total()) + "グループ 学習済=" + QString::number(st->learned) +
        " 失敗=" + QString::number(st->failed) + " 未学習=" + QString::number(st->waiting) + ")";
  writecmdlog(line);
  if (!dataModule_.cmderror.isEmpty()) return;
  if (!st) {
    dataModule_.cmderror = "E606 共有学習の状態を読めません: " + dataModule_.lasterror;
  } else if (st->failed > 0) {
    dataModule_.cmderror = "E607 共有学習 " + request.name + " で" + QString::number(st->failed) +
                           "グループが失敗しました。最初の失敗 " + st->firstFailure;
  }
}

void CommandLineRunner::finish() {
  setcmdexe("OK " + timeStamp() + (sharedSummary_.isEmpty() ? QString() : " " + sharedSummary_));
  QStringList steps;
  for (int n = 1; n <= 20; ++n)
    if (stepsRun[static_cast<size_t>(n)]) steps << QString::number(n);
  writecmdlog(timeStamp() + " Talvo Ai P(" + steps.join(",") + ") 終了");
}

}  // namespace talvo
