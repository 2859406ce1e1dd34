// The forecast of a case: every group's learned network applied to the inputs of the chosen data
// IDs, the results stored in NNR, the chart of forecast against measured values with its error
// figures, and the forecast result CSV. The window and the command-line runner both call it.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <vector>

#include "base/command_host.h"
#include "base/seams.h"
#include "runs/yardstick.h"
#include "util/text_codec.h"

namespace talvo {

class TPROCF;

// The main window's fields a forecast reads.
struct ForecastSettings {
  qint64 project = 0, caseId = 0;
  double groupStep = 0;
  double dataidpre = 0;  // the first data ID forecast
  int periods = 1;       // data IDs dataidpre .. dataidpre + periods - 1 (the window: 1..10)
  // The result CSV as its caller chose it; a relative name is taken from the start folder.
  QString csvFile;
  TextEncoding csvEncoding = TextEncoding::Ascii;
  // The result CSV carries the forecast intervals as extra columns.
  bool intervalsInCsv = false;
};

// The intervals around the forecast of one output, at the x of its forecast points; points
// without an interval (a group learned before spreads were kept) are left out.
struct ForecastBand {
  std::vector<QPointF> lo80, hi80, lo95, hi95;
};

// The chart of a forecast: series 2o the forecast of output o + 1, series 2o + 1 its measured
// values, one point per forecast group and data ID.
struct ForecastChart {
  QString title = QStringLiteral("予測と実測 ");
  QString bottomTitle = QStringLiteral("GroupID");
  bool bars = false;         // few groups: bars, else lines
  double ymax = 0;           // the left axis runs 0..ymax
  QStringList seriesTitles;  // the output's item name, else "Z1", + " 予測データ  " ...
  std::vector<std::vector<QPointF>> points;
  std::vector<double> dataIds;  // the data IDs the points belong to, ascending
  QString errorText;            // "RMS(正規化値)  Z1=0.01234 ..." for the right status panel
  // bands[o]: the 80% and 95% intervals around series 2o; empty when no forecast has one.
  std::vector<ForecastBand> bands;
};

class ForecastHost : public virtual CommandHost {
 public:
  // The window keeps the user's shown/hidden choice of each slot across the redraw.
  virtual void drawForecast(const ForecastChart& chart) { (void)chart; }
  // The end of every forecast that passed its checks: the input data viewer refreshes.
  virtual void forecastEnded() {}
};

using HeadlessForecastHost = BasicHeadlessHost<ForecastHost>;

// The most outputs a forecast charts: two series per output in the chart's 41 slots.
inline constexpr int kForecastMaxOutputs = 20;

// The spread of a group's networks around their mean forecast of one data ID: per output the
// sample standard deviation of the members' forecasts in data units (0 with one network).
struct MemberSpread {
  qint64 group = 0;
  double dataId = 0;
  int members = 1;
  std::vector<double> spread;  // [m - 1], output m = 1..outputs
};

struct ForecastOutcome {
  // StoredUnknown: the connection broke during the results' COMMIT and no check could tell
  // whether the new results or the earlier ones are stored.
  enum class Status {
    Done,
    NoInputs,
    NotLearned,
    TooManyOutputs,
    OtherShape,
    NotStored,
    StoredUnknown,
    Failed
  };
  Status status = Status::Done;
  int forecasts = 0;  // groups times periods forecast and stored
  int periods = 0;    // the periods asked for, cut at the last data ID with learning rows
  int dataIds = 0;    // of those, the data IDs with at least one group forecast
  ForecastChart chart;
  // The forecast against the measured values and the naive forecast's figures beside it.
  std::vector<OutputYardstick> yardstick;
  // Every forecast group and data ID, by group then data ID; a group with several networks
  // forecasts their mean.
  std::vector<MemberSpread> memberSpread;
};

// btforecastClick on the engine state of the case (shape, normalization, exclusions): checks
// before anything is computed (E901 no input rows for the data ID, E902 nothing learned, E903
// more outputs than the chart holds), then every group's forecast computed, then every earlier
// result of the project replaced by the new ones, with the record of the case, operator and time
// that made them (ForecastOrigin), in one transaction. Groups skipped by the group
// step, and groups without input rows for a data ID, get no result and show nothing; periods
// past the last data ID with learning rows are not walked. A group with no stored weights (E902)
// or weights stored for another network shape (E905, learn again) ends the command before
// anything is written. Whatever ends it before the results' COMMIT - a refusal, a refused result
// row or lost connection (E906), a database or floating-point error (E904), a kill - the earlier
// results stay whole. A connection lost during that COMMIT is checked through a new one; when
// no check can be made, E906 says the outcome is unknown (StoredUnknown). An error after it
// (E904 while the chart is read) says the new results are stored. Errors go through
// procf.report.
ForecastOutcome forecast(TPROCF& procf, const ForecastSettings& settings, ForecastHost& host);

// Who made the project's stored forecast results: written with them in one transaction, so it
// always describes the rows that are there.
struct ForecastOrigin {
  qint64 caseId = 0;
  double dataId = 0;  // the first data ID forecast
  int periods = 0;    // as cut at the last data ID with learning rows
  qint64 operatorId = 0;
  QString operatorName;
  QDateTime time;
  bool operator==(const ForecastOrigin&) const = default;
};

// Nothing when no forecast recorded its case: none made yet, or results an older version of the
// program stored.
std::optional<ForecastOrigin> forecastOrigin(TPROCF& procf, qint64 project);

// btNNRcsvClick: the stored forecast of the settings' data IDs with the measured values, to the
// settings' csvFile in its encoding; the caller has chosen it (the window asks the user, the
// command line names it). Only results made for the settings' case are written
// (forecastCsvAllowed); nothing is written otherwise. True when written.
bool forecastCsv(TPROCF& procf, const ForecastSettings& settings);
// The case a result CSV needs (EA01 no project, EA02 no case), reported; checked before the
// file is asked for.
bool forecastCsvCaseChosen(TPROCF& procf, const ForecastSettings& settings);
// forecastCsvCaseChosen, then whether the stored results were made for the settings' case:
// results of another case (EA04, naming the case, its operator and time) or of no recorded case
// (EA05) are refused, reported. The CSV is named for the case, so it must hold that case's values.
bool forecastCsvAllowed(TPROCF& procf, const ForecastSettings& settings);
// The save dialog of the result CSV, proposing "プロジェクト=P ケース=C予測".
FileDialogOptions forecastCsvDialog(const TPROCF& procf, const ForecastSettings& settings);

// setdataidpre: the data ID of date `day`, counted from data ID `startId` at `startDay` (whole
// days apart, as a distance).
double dataIdOfDate(double startId, const QDate& startDay, const QDate& day);
// The whole data ID between the parentheses of a caption like "Dataid(1)="; 0 when none.
double captionDataId(const QString& caption);

}  // namespace talvo
