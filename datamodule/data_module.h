// The data module: start-up state, the one connection and its queries, SQL execution with
// transactions, the log, and the small routines every command uses.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>

#include "base/config.h"
#include "base/login.h"
#include "base/seams.h"
#include "db/database.h"
#include "engine/talvo_engine.h"

namespace talvo {

// A file the program had to write could not be written (log file locked, folder missing).
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a command reports: the coded line for the command line, the box for the window.
struct Report {
  QString code;  // "E402 " style, with the blank
  QString line;  // after the code in cmderror
  // The box's text; none: no box, the window shows the text in a place of its own.
  std::optional<QString> box;
  MessageKind kind = MessageKind::Error;
  // Appended to the error reported before it (" > " + code + line) instead of replacing it.
  bool followUp = false;
};

// What runSql does with its query: begin, commit or roll back every level of a transaction, run
// the statement set on it, or open its rows.
enum class SqlMode { Begin, Commit, Rollback, Exec, Open };

class DataModule {
 public:
  DataModule();
  ~DataModule();
  DataModule(const DataModule&) = delete;
  DataModule& operator=(const DataModule&) = delete;

  // The creation handler. arguments[0] is the program path as started, then the parameters.
  // A log write failure ends it with FileError, as the start-up leaves it to the caller.
  void DataModuleCreate(const QStringList& arguments);

  // Builds the connection from the cfg* fields and opens it. False on any error (not logged).
  bool openConnection();
  // The connection text of the last openConnection, in the server's historical form.
  const QString& connectionString() const { return connectionString_; }

  // SQL execution. A failure is logged and, except for Open, rolls back every open transaction;
  // the caller gets false.
  bool runSql(db::Query& query, const QString& label, SqlMode mode);
  // Runs statements that give no rows, in order, inside the transaction open on the
  // connection, and stops at the first refused one: it is logged as "EXEC" logs a failure and
  // every open transaction is rolled back. Returns its position, or -1 when all went through.
  qsizetype runSqlSeries(db::Query& query, const QString& label,
                         std::span<const QString> statements);
  // The log line and lasterror of a failed statement, as "EXEC" writes them (none for temporary
  // tables).
  void logSqlError(const QString& label, const QString& error);
  // Rolls back every open transaction on transactionQuery. An error of its @@trancount query
  // reaches the caller as db::DbError.
  void rollbackAll();
  // Appends one line to the log file; throws FileError when it cannot.
  bool Errlog(const QString& line);

  QString kSQLFILTER(const QString& text) const;
  QString ZListFilter(const QString& text) const;
  // Writes every row of an open query to a CSV file the user chooses.
  bool ZQryToCSV(const QString& fileName, db::Query& query);
  QString ZGetVersionInfo(const QString& name) const;
  QString ZGetPersonalDir() const;
  QString GetShellFolder(const QString& valueName) const;

  // Reporting seam: a message box in window mode, the coded text in cmderror otherwise.
  void report(const QString& code, const QString& text, MessageKind kind);
  // The same where the box words it otherwise than the command line's coded text.
  void report(const QString& code, const QString& text, MessageKind kind, const QString& boxText);
  // The closing line of a command whose error was reported already: the command line adds
  // " > " + code + text to cmderror; in the window that error's box has said it.
  void reportFollowUp(const QString& code, const QString& text);
  void report(const Report& r);
  // Set on a worker thread's data module: its reports are handed here, in order, for the
  // calling thread to make on its own. The line is left in cmderror too, so that a command
  // building on the error before it sees it as the command line does.
  std::function<void(const Report&)> keepReports;

  // How many groups the all-groups command learns side by side: cfgworkers, else the cores.
  int learningWorkers() const;

  QString logFilePath() const;
  QString configFilePath() const;
  // Why there is no database to work on, for the window's start: no configuration file, a
  // configured database file that is not there, or the server's refusal; with where to set it up.
  QString noDatabaseText() const;
  // The first part of it when no database is set up at all (no configuration file, or the
  // embedded file it names is missing); nothing when one is configured.
  std::optional<QString> notSetUpText() const;

  // Called (on the thread that ran the statement) after the connection's link to the server
  // was made again; every such link and every lost one has its tool-log line.
  std::function<void()> onRelinked;

  // Components.
  db::Connection connection;
  db::Query transactionQuery{connection}, zrkQry2{connection}, zrkQry3{connection};
  db::Query mainQuery{connection}, lookupQuery{connection}, auxQuery{connection},
      workQuery{connection};
  db::Query saveQuery{connection};

  // The one network and learning state, sized to the network in use.
  TalvoEngine engine;

  // Who is logged in.
  LoginState login;

  // Start-up state.
  QString startdir;
  QString datadir;
  bool cmdmode = false;
  int cmdparamcount = 0;
  std::array<QString, 21> cmdparams;
  // Words on the command line, those past the ones cmdparams holds included.
  int cmdparamsgiven = 0;
  QString cfgserver, cfgdatabase, cfguser, cfgpassword;
  // WORKERS of the configuration file: groups the all-groups command learns side by side;
  // 0 (missing, not a number, below 1) means one per processor core.
  int cfgworkers = 0;
  // Threads the networks 2.. of a group learn on beside the one that learns the group: 0 up
  // to learningWorkers(); a worker of a walk that learns several groups at once sets 1.
  int memberThreads = 0;
  // CONNECT_TIMEOUT of the configuration file, in seconds (db::connectTimeoutSetting).
  int cfgconnecttimeout = db::kDefaultConnectTimeoutSec;
  QString cmderror;
  QString cmdcsvfile;  // the forecast CSV the command-line runner names
  QString lasterror;
  QString connectlog;
  // Why the start-up's connection failed (the database's own text); empty when it opened.
  QString connectfailure;

  // Pause between connection attempts at start-up (tests shorten it).
  int connectRetryPauseMs = 500;

 private:
  void readConfiguration();
  // The roll-back loop shared by "ROLLBACK", the error path and rollbackAll.
  void rollbackAll(db::Query& query);

  QString connectionString_;
};

// What a window says after a command found its link to the server broken and made it again.
inline const QString kRelinkedNote =
    QStringLiteral("サーバーとの接続が切れていたため、再接続しました。");

// The one data module of the running program (set by the program entry).
extern DataModule* theDataModule;

// Whether a program path runs the command-line mode.
bool isCommandLinePath(const QString& programPath);

}  // namespace talvo
