/*
 * Sets up the program's one data module: it reads the configuration file, opens the database
 * connection with retries, and routes SQL through runSql and runSqlSeries, which log failures and
 * roll back every open transaction. The same module appends log lines under a process-wide mutex,
 * turns reports into a message box or a coded cmderror line, and writes an open query to CSV.
 * DataModuleCreate must run first, because it fills datadir, which fixes where the log and
 * configuration files are.
 */
#include "datamodule/data_module.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <mutex>

#include "base/command_host.h"
#include "base/paths.h"
#include "util/format.h"
#include "util/ini_file.h"
#include "util/sql_text.h"
#include "util/text_codec.h"
#include "util/text_file.h"

namespace talvo {

DataModule* theDataModule = nullptr;

namespace {

// A provider's text of several lines as one line of the log.
QString oneLineText(const QString& text) { return text.simplified(); }

// Gives the number of open transaction levels on the connection in the column ntran, which
// rollbackAll reads to know how many ROLLBACKs to send.
constexpr const char* kAllRollbackQuery = "select @@trancount as ntran";
// A ROLLBACK that keeps failing (connection lost) must not keep the loop alive for ever.
constexpr int kRollbackFailureLimit = 5;
// Data modules of the all-groups workers append to the same log file.
std::mutex logMutex;

QString fieldText(const db::Query& query, int index) {
  const db::FieldInfo info = query.fieldInfo(index);
  const QVariant v = query.value(index);
  switch (info.type) {
    case db::FieldType::String:
      // Inner double quotes stay as they are, the way the lists have always been written.
      return "\"" + ZListFilter(v.isValid() ? v.toString() : QString()) + "\"";
    case db::FieldType::Integer:
    case db::FieldType::Float:
    case db::FieldType::Bcd:
      return formatGeneral(query.asFloat(info.label));
    case db::FieldType::Date:
      return formatDateTime("yyyy/mm/dd", query.asDateTime(info.label));
    case db::FieldType::DateTime:
      return formatDateTime("yyyy/mm/dd hh;nn;ss:zzz", query.asDateTime(info.label));
    case db::FieldType::Other:
      break;
  }
  return "???";
}

}  // namespace

// Matching is on the upper-cased path, so a path such as /opt/talvoaicmd also selects the
// command-line mode.
bool isCommandLinePath(const QString& programPath) {
  return programPath.toUpper().contains("TALVOAICMD");
}

// The log lambda swallows FileError, so the connection's link-lost and relinked callbacks never
// throw from inside a statement that is already failing.
DataModule::DataModule() {
  // A log that cannot be written must not turn the statement's own failure into another one.
  const auto log = [this](const QString& line) {
    try {
      Errlog(timeStamp() + " " + line);
    } catch (const FileError&) {
    }
  };
  connection.onLinkLost = [log](const QString& detail) {
    log(QStringLiteral("サーバーとの接続が失われました: ") + oneLineText(detail));
  };
  connection.onRelinked = [this, log] {
    log(kRelinkedNote);
    if (onRelinked) onRelinked();
  };
}
DataModule::~DataModule() = default;

// Prefers the not-set-up text; otherwise the cause is the start-up's saved failure, or the
// connection's current errors when that is empty, and it is omitted from the text when both are
// empty.
QString DataModule::noDatabaseText() const {
  if (const std::optional<QString> notSetUp = notSetUpText()) return *notSetUp;
  const QString why =
      oneLineText(connectfailure.isEmpty() ? connection.errors().join(' ') : connectfailure);
  return QStringLiteral(
             "データベースに接続できません。(SERVER=%1 DBNAME=%2%3) 設定ファイル %4 "
             "の内容か、サーバーの状態を確かめてください。")
      .arg(cfgserver, cfgdatabase, why.isEmpty() ? QString() : ": " + why,
           QDir::toNativeSeparators(configFilePath()));
}

std::optional<QString> DataModule::notSetUpText() const {
  const QString prepare = QStringLiteral(
      "テーブル作成プログラム（tlvprepare、コマンドラインでは tlvprepare --create）でデータベース"
      "を作成し、設定ファイルに書き込んでください。");
  if (!QFileInfo::exists(configFilePath()))
    return QStringLiteral("データベースが設定されていません。設定ファイル %1 がありません。")
               .arg(QDir::toNativeSeparators(configFilePath())) +
           prepare;
  // parseServer can throw for an unrecognised SERVER value; that case falls through to nullopt, so
  // only a missing SQLite file counts as not set up.
  try {
    db::ConnectionSettings settings{cfgserver, cfgdatabase, cfguser, cfgpassword, datadir};
    const db::ServerAddress address = db::parseServer(settings);
    if (address.kind == db::BackendKind::Sqlite && !QFileInfo::exists(address.sqlitePath))
      return QStringLiteral(
                 "データベースが設定されていません。設定ファイル %1 が指すデータベースファイル "
                 "%2 がありません。")
                 .arg(QDir::toNativeSeparators(configFilePath()),
                      QDir::toNativeSeparators(address.sqlitePath)) +
             prepare;
  } catch (const db::DbError&) {
    // A SERVER of no known form: the caller's refusal names it.
  }
  return std::nullopt;
}

QString DataModule::logFilePath() const { return datadir + "/" + kLogFileName; }
QString DataModule::configFilePath() const { return datadir + "/" + kConfigFileName; }

void DataModule::DataModuleCreate(const QStringList& arguments) {
  startdir = QDir::currentPath();

  // Every slot is cleared first, so parameters from an earlier call never survive a shorter
  // command line.
  for (QString& p : cmdparams) p.clear();
  const QString programPath = arguments.value(0);
  cmdparams[0] = programPath;

  cmdmode = isCommandLinePath(programPath);
  cmderror.clear();

  cmdparamcount = 0;
  cmdparamsgiven = 0;
  if (cmdmode) {
    // Example: a path plus 24 parameters gives cmdparamsgiven 24 but cmdparamcount 20, so
    // cmdparams[0..20] are filled and the last four are dropped.
    cmdparamsgiven = static_cast<int>(arguments.size()) - 1;
    // Room for the program path and 20 parameters; further ones are not kept.
    cmdparamcount = std::min<int>(static_cast<int>(arguments.size()) - 1,
                                  static_cast<int>(cmdparams.size()) - 1);
    // Values keep their case: file names and passwords are case-sensitive here. Letters and
    // SHOW are matched without regard to case where they are read.
    for (int i = 0; i <= cmdparamcount; ++i) cmdparams[i] = arguments.at(i);
  }

  // Built-in defaults apply only when there is no configuration file; readConfiguration replaces
  // them with its own key-missing fallbacks once a file exists.
  cfgserver = defaults::kServerBuiltIn;
  cfgdatabase = defaults::kDatabaseBuiltIn;
  cfguser = defaults::kUserBuiltIn;
  cfgpassword.clear();
  cfgworkers = 0;
  cfgconnecttimeout = db::kDefaultConnectTimeoutSec;

  // datadir and the working folder must be set before readConfiguration and the first Errlog,
  // since both resolve their files through datadir.
  datadir = GetShellFolder("Common Documents") + "/QRN";
  QDir().mkpath(datadir);
  datadir += "/TalvoAI";
  QDir().mkpath(datadir);
  QDir::setCurrent(datadir);

  readConfiguration();

  connectlog.clear();
  connectfailure.clear();
  int failures = 0;
  // At most four attempts, each followed by the retry pause, even the last one that gives up; a
  // timed-out attempt ends the loop after its first pause.
  while (!openConnection()) {
    QThread::msleep(static_cast<unsigned long>(connectRetryPauseMs));
    // A server that let the connect time out is not asked three more times: start-up would
    // wait four times CONNECT_TIMEOUT. The retries are for quick refusals (a server starting).
    if (++failures == 4 || connection.openTimedOut()) {
      connectlog = "TalvoAI connection error!";
      // The command-line run names the cause in its error line.
      connectfailure = connection.errors().join(' ');
      break;
    }
  }
  // An empty connectlog means the connection opened; otherwise the error text gets the time stamp
  // in front of it.
  if (connectlog.isEmpty())
    connectlog = timeStamp() + " TAlvo AI tool connected to DataBase";
  else
    connectlog = timeStamp() + connectlog;
  // A log write failure throws FileError out of DataModuleCreate, after the connection attempt has
  // already been made.
  Errlog(connectlog);
}

void DataModule::readConfiguration() {
  IniFile ini(configFilePath());
  if (!ini.exists()) return;
  // An unreadable file counts as one without the keys: start-up goes on with the fallbacks.
  ini.load();
  cfgdatabase = ini.readString(kConfigSection, "DBNAME", defaults::kDatabaseKeyMissing);
  cfguser = ini.readString(kConfigSection, "USER", defaults::kUserKeyMissing);
  cfgpassword = ini.readString(kConfigSection, "PASS", QString());
  cfgserver = ini.readString(kConfigSection, "SERVER", defaults::kServerKeyMissing);
  bool ok = false;
  const int workers = ini.readString(kConfigSection, "WORKERS", QString()).toInt(&ok);
  // A WORKERS value that is missing, not a number, zero or negative (for example abc or -2)
  // becomes 0, which learningWorkers reads as one worker per core.
  cfgworkers = ok && workers > 0 ? workers : 0;
  cfgconnecttimeout =
      db::connectTimeoutSetting(ini.readString(kConfigSection, kConnectTimeoutKey, QString()));
}

// Always at least 1: for example cfgworkers 0 on an 8-core machine gives 8, and a core count that
// cannot be detected still gives 1.
int DataModule::learningWorkers() const {
  return cfgworkers > 0 ? cfgworkers : std::max(1, QThread::idealThreadCount());
}

bool DataModule::openConnection() {
  // Built before the attempt, so connectionString() reflects the latest settings even when opening
  // fails.
  connectionString_ = "Provider=SQLOLEDB.1;Initial Catalog=" + cfgdatabase + ";" +
                      "Password=" + cfgpassword + ";" + "Persist Security Info=true;" +
                      "User ID=" + cfguser + ";" + "Data Source=" + cfgserver + ";";
  try {
    // The old connection is closed first, so each retry from DataModuleCreate starts a fresh open
    // with the current cfg* values.
    connection.close();
    db::ConnectionSettings settings{cfgserver, cfgdatabase, cfguser, cfgpassword, datadir};
    settings.connectTimeout = cfgconnecttimeout;
    connection.open(settings);
    return true;
  } catch (const db::DbError&) {
    return false;
  }
}

// The @@trancount query runs outside the try, so its error reaches the caller. Example: ntran 2
// sends two ROLLBACKs, and only a successful one lowers n. A connection that keeps failing stops
// the loop after kRollbackFailureLimit failures.
void DataModule::rollbackAll(db::Query& query) {
  query.close();
  query.setSql(kAllRollbackQuery);
  query.open();
  double n = query.asFloat("ntran");
  query.close();
  int failures = 0;
  while (n > 0 && failures < kRollbackFailureLimit) {
    try {
      query.close();
      query.setSql("ROLLBACK");
      query.execSql();
      query.close();
      n -= 1;
    } catch (const db::DbError&) {
      ++failures;
    }
  }
}

// Exec runs whatever SQL the caller set on the query, while Begin and Commit overwrite it. Open is
// a read, so its failure leaves open transactions alone.
bool DataModule::runSql(db::Query& query, const QString& label, SqlMode mode) {
  QString error;
  try {
    switch (mode) {
      case SqlMode::Exec:
        query.execSql();
        break;
      case SqlMode::Begin:
      case SqlMode::Commit:
        query.close();
        query.setSql(mode == SqlMode::Begin ? "BEGIN TRANSACTION" : "COMMIT");
        query.execSql();
        break;
      case SqlMode::Rollback:
        rollbackAll(query);
        break;
      case SqlMode::Open:
        query.open();
        break;
    }
  } catch (const db::DbError& e) {
    error = e.messages().join(QString());
    // An error without any provider text is still a failure, never a silent success.
    if (error.isEmpty()) error = "Unknown database error";
    if (mode != SqlMode::Open) {
      try {
        rollbackAll(query);
      } catch (const db::DbError&) {
        // The connection is gone; the original error is what gets reported.
      }
    }
  }
  // An empty error means the statement succeeded; every failure has at least the placeholder text,
  // so it is logged and returns false.
  if (error.isEmpty()) return true;
  logSqlError(label, error);
  return false;
}

void DataModule::logSqlError(const QString& label, const QString& error) {
  // Errors naming temporary tables are expected (drop before create) and never logged.
  if (error.contains('#')) return;
  lasterror = error.left(255);
  Errlog(timeStamp() + " " + label.left(30) + ":" + lasterror);
}

qsizetype DataModule::runSqlSeries(db::Query& query, const QString& label,
                                   std::span<const QString> statements) {
  query.close();
  // runSeries returns the position of the refused statement, or a negative value when every
  // statement went through; the error text comes from the connection, not from the query.
  const qsizetype refused = connection.runSeries(statements);
  if (refused < 0) return -1;
  QString error = connection.errors().join(QString());
  if (error.isEmpty()) error = "Unknown database error";
  logSqlError(label, error);
  return refused;
}

void DataModule::rollbackAll() { rollbackAll(transactionQuery); }

bool DataModule::Errlog(const QString& line) {
  const std::lock_guard<std::mutex> lock(logMutex);
  QFile file(logFilePath());
  // The file is reopened in append mode for every line, so nothing stays open between calls; a
  // failed open, short write or failed flush throws instead of returning false.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    throw FileError("ログファイルに書き込めません: " + file.fileName().toStdString() + " (" +
                    file.errorString().toStdString() + ")");
  }
  const QByteArray bytes = encodeText(line + "\r\n", TextEncoding::Ansi);
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    throw FileError("ログファイルに書き込めません: " + file.fileName().toStdString() + " (" +
                    file.errorString().toStdString() + ")");
  }
  return true;
}

QString DataModule::kSQLFILTER(const QString& text) const { return talvo::kSQLFILTER(text); }
QString DataModule::ZListFilter(const QString& text) const { return talvo::ZListFilter(text); }

// Names are matched without regard to case, and any unknown name gives an empty string.
QString DataModule::ZGetVersionInfo(const QString& name) const {
  if (name.compare("FileVersion", Qt::CaseInsensitive) == 0 ||
      name.compare("ProductVersion", Qt::CaseInsensitive) == 0)
    return TALVO_VERSION;
  if (name.compare("ProductName", Qt::CaseInsensitive) == 0) return "Talvo AI tool";
  return QString();
}

QString DataModule::ZGetPersonalDir() const { return personalDir(); }

QString DataModule::GetShellFolder(const QString& valueName) const {
  if (valueName == "Common Documents") return commonDocumentsDir();
  if (valueName == "Personal") return personalDir();
  return QString();
}

void DataModule::report(const QString& code, const QString& text, MessageKind kind) {
  report(Report{code, text, text, kind});
}

void DataModule::report(const QString& code, const QString& text, MessageKind kind,
                        const QString& boxText) {
  report(Report{code, text, boxText, kind});
}

void DataModule::reportFollowUp(const QString& code, const QString& text) {
  report(Report{code, text, std::nullopt, MessageKind::Error, true});
}

void DataModule::report(const Report& r) {
  // Example: cmderror E402 x, a follow-up with code E900 and line y gives E402 x > E900 y.
  const QString line = r.followUp ? cmderror + " > " + r.code + r.line : r.code + r.line;
  // keepReports takes precedence over cmdmode, and both store the line in cmderror; a dialog
  // appears only in window mode and only when the report carries box text, which follow-ups never
  // do.
  if (keepReports) {
    cmderror = line;
    keepReports(r);
    return;
  }
  if (cmdmode) {
    cmderror = line;
    return;
  }
  if (r.box) dialogs().message(*r.box, r.kind, MessageButtons::Ok);
}

bool DataModule::ZQryToCSV(const QString& fileName, db::Query& query) {
  FileDialogOptions options;
  options.defaultExtension = "CSV";
  options.fileName = fileName;
  options.filter = "CSV(カンマ区切り)(*.CSV)|*.CSV";
  options.initialDir = ZGetPersonalDir();
  const std::optional<TextSaveChoice> choice = dialogs().saveTextFile(options);
  // Cancelling the save dialog or declining to overwrite returns false without writing anything.
  if (!choice) return false;
  if (QFileInfo::exists(choice->path) &&
      dialogs().message("上書きしますか。", MessageKind::Confirmation, MessageButtons::YesNo) !=
          MessageAnswer::Yes)
    return false;

  // Released however the walk ends: a query that fails on a row must not leave the cursor busy.
  BusyGuard busy;
  QString text;
  QStringList labels;
  for (int i = 0; i < query.fieldCount(); ++i) labels << query.fieldInfo(i).label;
  // The header row joins labels with commas, while each data row puts a comma after every field,
  // the last one included.
  text += labels.join(",") + "\r\n";
  for (query.first(); !query.eof(); query.next()) {
    for (int i = 0; i < query.fieldCount(); ++i) text += fieldText(query, i) + ",";
    text += "\r\n";
  }
  // The cursor is moved back to the first row, so the caller's query is left at its start after
  // the walk.
  query.first();

  const std::optional<WriteFailure> failure = writeTextFile(choice->path, text, choice->encoding);
  // Released before the result dialogs, so the busy state does not last while a message waits for
  // the user.
  busy.release();
  if (failure) {
    dialogs().message("ファイルに書き込めません: " + failure->path + "\n" + failure->reason,
                      MessageKind::Error, MessageButtons::Ok);
    return false;
  }
  dialogs().message("変換が完了しました。", MessageKind::Information, MessageButtons::Ok);
  return true;
}

}  // namespace talvo
