// The unattended run of the main program started as talvoaicmd: log in, select the case,
// import, convert, learn, forecast and write the forecast CSV as the command line asks, with
// a command log file and the case's Proj.cmdexe column telling how far it got.
#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>
#include <optional>

#include "cli/runner_words.h"
#include "runs/shared_run.h"
#include "runs/training_run.h"

namespace talvo {

class TPROCF;
struct RunSettings;
struct ForecastSettings;
class BatchHost;
struct RunOutcome;

// What a second copy started on a data folder in use says on standard error. With an L word
// among `params` whose file is a regular one or does not exist yet, the line goes there too
// (relative names from `startDir`), so that a cron job's log tells why it did nothing.
QString secondCopyRefusal(const QStringList& params, const QString& startDir);

class CommandLineRunner {
 public:
  explicit CommandLineRunner(TPROCF& procf);

  // runcommandline: the parameters of procf.cmdparams. Empty on success; otherwise the error,
  // already logged where a log exists: the text alone for the words' own errors (E1xx-E3xx
  // of U, P, L, E104, E105), the log's line with its time for the rest. Nothing escapes it: a
  // failure of any kind, a lost database or memory running out included, becomes that line.
  QString runcommandline();
  // After a successful run: "OK " + time stamp into cmdexe and the closing log line.
  void finish();

  bool setcmdexe(const QString& text);
  bool writecmdlog(const QString& line);

  // "SHOW" after the password: the main window is shown instead of minimised.
  std::function<void()> showWindow;
  // The schema upgrade: run once the database is reached, before the login reads a table. What
  // it throws ends the run with the start-up's error line.
  std::function<void()> prepareDatabase;
  QString cmdlogfile;
  std::array<int, 21> cmdsteps{};  // [1..20]
  qint64 project = 0, caseId = 0;  // the case selected (the window's nvproject, nvcase)

  // The settings T, A and N start from: the case's, with the held-out data IDs (K) and the
  // networks per group (M) of the command line in place of the case's. What a run corrects or
  // adjusts in them stays for the next step, until the case is read again.
  RunSettings& settings();
  // The result CSV O writes: the data IDs of the last V (else the case's), with the forecast
  // intervals when the command line has B.
  ForecastSettings forecastCsvSettings() const;

 private:
  QString run();
  // Up to the first step: the log, the words, the database, login and case. Empty when the
  // steps may run; otherwise the error text (without time stamp).
  QString start();
  // E106 when there is no connection; E107 when the upgrade fails.
  QString reachDatabase();
  bool loginStep(const RunnerWord& w, QString& error);
  bool caseStep(const RunnerWord& w, QString& error);
  // The first step word whose value does not check out, in the order the steps run, as
  // cmderror; false when there is none. Nothing has run then.
  bool stepWordFailed();
  void databaseFileRefused(const RunnerWord& word);
  QString runSteps();
  // One step's command; a non-empty result ends the run with that line as it is (T's E601).
  QString runStep(const RunnerWord& w, BatchHost& host, RunOutcome& outcome);
  // Every transaction a step that failed left open: its work is undone, never half kept.
  void rollBackOpenWork();
  // An error text as its log line, written to the log.
  QString logged(const QString& error);
  // A step's command ran: a non-empty cmderror fails it.
  QString stepFailed();
  // K and M over the engine's copy of the case, for this command line only: nothing stores them.
  void applyCommandLineSettings();
  // Whether the project has learning rows; sets cmderror (E605) when not.
  bool hasLearningData();
  // Whether the shared form of N or A can run on this database; sets cmderror (E606) when not.
  bool canShare();
  // N and A in their shared form: the groups of the run named in `request`, learned with the
  // runners on other machines; cmderror set on failure, the run's counts logged.
  void learnShared(const SharedRunRequest& request, RunSettings& s, RunHost& host,
                   RunOutcome& outcome);

  TPROCF& procf_;
  RunnerCommandLine words_;
  bool startFailure_ = false;  // the start failed under the words: connection, upgrade, reads
  QString logError_;           // the file and cause of the last failed log write
  bool autoAdjust_ = false;    // the tick T or A leaves for N
  bool caseFromFile_ = false;  // an I parameter: P may name a case that I creates
  qint64 operatorId_ = 0;      // of U: the creator of a case that I creates
  // The forecast fields V sets and O reads: the case's data ID, one cycle until V.
  double forecastDataId_ = 0;
  int forecastPeriods_ = 1;
  QString sharedSummary_;  // what this runner did in a shared run, for cmdexe's closing text
  // The last K and M of the command line; B.
  std::optional<int> holdOut_, members_;
  bool intervalsInCsv_ = false;
  // The case P selected as the steps run it.
  RunSettings case_;
  // Reads the case P selected into the engine and case_ (again after a step changed it); false
  // when it has no row.
  bool reloadCase();
};

}  // namespace talvo
