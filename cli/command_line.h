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

class DataModule;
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
  explicit CommandLineRunner(DataModule& dataModule);

  // runcommandline: the parameters of dataModule.cmdparams. Empty on success; otherwise the error,
  // already logged where a log exists: the text alone for the words' own errors (E1xx-E3xx
  // of U, P, L, E104, E105), the log's line with its time for the rest. Nothing escapes it: a
  // failure of any kind, a lost database or memory running out included, becomes that line.
  QString runcommandline();
  // After a successful run: "OK " + time stamp into cmdexe and the closing log line.
  void finish();
  // The whole command-line mode: the run, its closing lines after a success, the error line on
  // standard error after a failure. Returns the program's exit status: 0 on success, 1 on any
  // error. Nothing escapes it.
  int runAndReport();

  bool setcmdexe(const QString& text);
  bool writecmdlog(const QString& line);

  // "SHOW" after the password: the main window is shown instead of minimised.
  std::function<void()> showWindow;
  // The schema upgrade: run once the database is reached, before the login reads a table. What
  // it throws ends the run with the start-up's error line.
  std::function<void()> prepareDatabase;
  // What the program's start-up could not do before the runner (the tool's log that cannot be
  // written): the run ends on it with E107 before any step, so that cron sees a failure.
  QString startupFailure;
  QString cmdlogfile;
  std::array<bool, 21> stepsRun{};  // by word number, 1..20: the steps that ran
  qint64 project = 0, caseId = 0;   // the case selected (the window's nvproject, nvcase)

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
  // The steps, one member each, in the order they run (kStepOrder) whatever the order on the
  // command line:
  // I and S set a project up before anything else, D (a day's original data file) comes
  // before C. The values are the words' flags.
  enum class Step {
    SettingsFile = word::kSettingsFile,
    InterfaceFile = word::kInterfaceFile,
    LearningFile = word::kLearningFile,
    OriginalFile = word::kOriginalFile,
    Convert = word::kConvert,
    OneGroup = word::kOneGroup,
    AdjustAll = word::kAdjustAll,
    LearnAll = word::kLearnAll,
    Forecast = word::kForecast,
    ForecastCsv = word::kForecastCsv,
  };
  static constexpr Step kStepOrder[] = {Step::SettingsFile, Step::InterfaceFile, Step::LearningFile,
                                        Step::OriginalFile, Step::Convert,       Step::OneGroup,
                                        Step::AdjustAll,    Step::LearnAll,      Step::Forecast,
                                        Step::ForecastCsv};
  // What every step is given: its word, the word's file from the start folder, the host.
  struct StepRun {
    const RunnerWord& word;
    QString file;
    BatchHost& host;
    RunOutcome& outcome;
  };
  QString runSteps();
  // One word of a step: P<n> into cmdexe, the step, its notes and its failure. A non-empty
  // result ends the run with that line.
  QString runWord(Step step, const RunnerWord& w, BatchHost& host, RunOutcome& outcome);
  // The step's member; a non-empty result ends the run with that line as it is (T's E601).
  QString runStep(Step step, const StepRun& run);
  void settingsFileStep(const StepRun& run);
  void interfaceFileStep(const StepRun& run);
  void learningFileStep(const StepRun& run);
  void originalFileStep(const StepRun& run);
  void convertStep(const StepRun& run);
  QString oneGroupStep(const StepRun& run);
  void adjustAllStep(const StepRun& run);
  void learnAllStep(const StepRun& run);
  // A and N after their settings: every group of the case, plain or shared.
  void learnEveryGroup(const StepRun& run, RunSettings& s);
  void forecastStep(const StepRun& run);
  void forecastCsvStep(const StepRun& run);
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

  DataModule& dataModule_;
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
