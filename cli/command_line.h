// The unattended run of the main program started as talvoaicmd: log in, select the case,
// import, convert, learn, forecast and write the forecast CSV as the command line asks, with
// a command log file and the case's Proj.cmdexe column telling how far it got.
#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>

#include "runs/shared_run.h"

namespace talvo {

class TPROCF;
struct RunSettings;

class CommandLineRunner {
 public:
  explicit CommandLineRunner(TPROCF& procf);

  // runcommandline: the parameters of procf.cmdparams. Empty on success; otherwise the error
  // line, already logged where a log exists.
  QString runcommandline();
  // After a successful run: "OK " + time stamp into cmdexe and the closing log line.
  void finish();

  bool setcmdexe(const QString& text);
  bool writecmdlog(const QString& line);

  // "SHOW" after the password: the main window is shown instead of minimised.
  std::function<void()> showWindow;
  QString cmdlogfile;
  std::array<int, 21> cmdsteps{};  // [1..20]
  qint64 project = 0, caseId = 0;  // the case selected (the window's nvproject, nvcase)

 private:
  bool loginStep(const QString& param, QString& error);
  bool caseStep(const QString& param, QString& error);
  QString runSteps();
  // A step's command ran: a non-empty cmderror fails it.
  QString stepFailed();
  RunSettings settings();
  // Whether the project has learning rows; sets cmderror (E605) when not.
  bool hasLearningData();
  // Whether the shared form of N or A can run here with its name; sets cmderror (E606) when not.
  bool canShare(const QString& param, const SharedRunRequest& request);
  // N and A in their shared form: the groups of the run named in `request`, learned with the
  // runners on other machines; cmderror set on failure, the run's counts logged.
  void learnShared(const SharedRunRequest& request, RunSettings& s, RunHost& host, RunOutcome& outcome);

  TPROCF& procf_;
  QString logError_;         // the file and cause of the last failed log write
  bool autoAdjust_ = false;  // the tick T or A leaves for N
  bool caseFromFile_ = false;  // an I parameter: P may name a case that I creates
  qint64 operatorId_ = 0;      // of U: the creator of a case that I creates
  // The forecast fields V sets and O reads: the case's data ID, one cycle until V.
  double forecastDataId_ = 0;
  int forecastPeriods_ = 1;
  QString sharedSummary_;  // what this runner did in a shared run, for cmdexe's closing text
};

}  // namespace talvo
