// The main window: project and case, learning data, network settings, the chart, and the
// commands of the workflow, enabled by the rights of the logged-in operator.
#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "runs/forecast.h"
#include "runs/training_run.h"
#include "store/case_record.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTabWidget;
class QWidget;

namespace talvo {

class CaptionButton;
class NumEdit;
class TalvoChart;
class TPROCF;
class TLayerF;
class TNormalizeF;
class TListF;
class TgrListF;
class TloginF;
class TOperegiF;
class WorkLock;

// The input data viewer's image width, height and colour scheme, which the case carries.
struct ViewerFields {
  long double imageX = 5, imageY = 7;
  QString imageRGB;
};

class TTalvoAI1F : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kVisibleFlags = 41;

  explicit TTalvoAI1F(QWidget* parent = nullptr);
  ~TTalvoAI1F() override;

  // Runs once the window is on screen; start-up work that needs the database goes here.
  void message_400();
  // Work message_400 runs first (the schema upgrade) and, in command-line mode, the runner.
  // The runner returns its error text; empty means success.
  std::function<void()> schemaUpgrade;
  std::function<QString()> commandLineRun;
  // How long the note of a link made again stays on the status bar.
  static constexpr int kRelinkedNoteMs = 30000;

  // The dialogs, created once after the window.
  void attachDialogs(TLayerF* layer, TNormalizeF* normalize, TListF* list, TgrListF* groups,
                     TloginF* login, TOperegiF* operators);
  // Hooks of commands other windows provide.
  std::function<void()> setrateini;     // learning rate and initial weight of the group
  std::function<void()> openInterface;  // the data interface window, modal
  std::function<ViewerFields()> viewerFields;
  // The input data viewer: shown beside the window without blocking, closed, refreshed
  // after a forecast (the last two do nothing while the viewer is not showing).
  std::function<void()> showViewer;
  std::function<void()> closeViewer;
  std::function<void()> refreshViewer;
  // The data list window, modal, in the given mode ("NNIO").
  std::function<void(const QString&)> openDataList;
  std::function<void(const ViewerFields&)> setViewerFields;

  // ---- Operations.
  void readproj();
  void setdataiddate();
  void btsaveClick();
  void btdelClick();
  void btcaseClick();
  void btenabledisable();
  void btLoginClick();
  void btOpeClick();
  void btifClick();
  void nvprojectExit();
  void nvcaseExit();
  void nvL1Exit();
  void cbactfunc1Change();
  void nvx1nExit();
  void nvz1nExit();
  void nvdataidpreExit();
  void cbactfuncoChange();
  void cbbluecolorClick();
  void cbvisibleClick();
  void setlinevisible();
  // The forecast keeps the shown/hidden state of the existing series before it redraws.
  void recordlinevisible();
  void plbthiddenDblClick();
  void plbtinputDblClick();
  void plbtoutputDblClick();
  void nVhourDblClick();
  // The settings panel's menu: export and import of the case's settings and coefficients.
  void N1Click();
  void N2Click();

  // ---- Forecast and data display.
  void btforecastClick();
  void btdownClick();
  void bupClick();
  void setdataidpre();
  void btNNRcsvClick();
  void btDbClick();
  void btiolistClick();
  void cbInputDispClick();
  // The fields a forecast reads.
  ForecastSettings forecastSettings();
  ForecastOutcome lastForecast;

  // ---- Learning.
  // The training run of the group shown, on the window's fields.
  void training();
  void btCalcClick();
  void bt24hClick();
  void btrandomClick();
  void cbrandom1Change();
  void cbInLoopClick();
  void cbProjGrpChange();
  // The field values a run reads.
  RunSettings runSettings();
  // trainingFailed and lastAvgError of the last run.
  RunOutcome runOutcome;
  // The window's side of every long command.
  RunHost& host();
  ForecastHost& forecastHost();

  std::array<bool, kVisibleFlags> visibleFlags{};

  // Status bar panels 0 (100), 1 (300), 2 (50).
  void setStatusText(int panel, const QString& text);
  QString statusText(int panel) const;

  // Fields of the shown case differ from what was read or saved last.
  bool caseEdited() const;
  // Before the shown case gives way to another (the number fields hold the next key), or is left
  // (leaving: the window closes, the operator logs out): with unsaved edits, of a stored case or
  // of a new one against the defaults it was shown with, asks whether to save them. False when
  // the user chose to stay.
  bool offerSave(bool leaving = false);

  // ---- Top panel.
  QWidget* Panel1 = nullptr;
  CaptionButton* btLogin = nullptr;
  QPushButton* btOpe = nullptr;
  CaptionButton* btcase = nullptr;
  NumEdit* nvproject = nullptr;
  QLineEdit* EdProject = nullptr;
  NumEdit* nvcase = nullptr;
  QLineEdit* Edcase = nullptr;
  QLabel* lbupddate = nullptr;
  QLabel* lbupdoperator = nullptr;
  QPushButton* btdel = nullptr;
  CaptionButton* btsave = nullptr;

  // ---- Data bar.
  QWidget* Panel2 = nullptr;
  QPushButton* btif = nullptr;
  QPushButton* BtCSVFolder = nullptr;
  QLineEdit* EdCSVfolder = nullptr;
  QPushButton* btCSVread = nullptr;
  QPushButton* btDb = nullptr;
  QPushButton* btiolist = nullptr;
  QPushButton* btExport = nullptr;  // the settings menu's two commands, visible
  QPushButton* btImport = nullptr;

  // ---- Settings panel.
  QSplitter* splitter = nullptr;
  QWidget* Panel3 = nullptr;
  QMenu* settingsMenu = nullptr;
  QAction* actExport = nullptr;  // "設定-係数エクスポート"
  QAction* actImport = nullptr;  // "設定-係数インポート"
  QPushButton* btCalc = nullptr;
  QPushButton* bt24h = nullptr;
  QCheckBox* cbstop = nullptr;
  NumEdit* nVhour = nullptr;
  NumEdit* NvGstep = nullptr;
  NumEdit* NvDataid1 = nullptr;
  NumEdit* NvDataid2 = nullptr;
  QLabel* lbDataid1 = nullptr;
  QLabel* lbdataid2 = nullptr;
  CaptionButton* plbtinput = nullptr;
  NumEdit* nvnmax = nullptr;
  std::array<NumEdit*, 5> nvxn{}, nvxb{};  // nvx1n ... nvx5n, nvx1b ... nvx5b
  CaptionButton* plbthidden = nullptr;
  NumEdit* nvHlayer = nullptr;
  std::array<NumEdit*, 3> nvL{};
  std::array<QComboBox*, 3> cbactfunc{};
  CaptionButton* plbtoutput = nullptr;
  NumEdit* nvZnode = nullptr;
  QComboBox* cbactfunco = nullptr;
  std::array<NumEdit*, 5> nvzn{}, nvzb{};  // nvz1n ... nvz5n, nvz1b ... nvz5b
  NumEdit* nveata = nullptr;
  QCheckBox* cbAuto = nullptr;
  QComboBox* cbProjGrp = nullptr;
  NumEdit* nveini = nullptr;
  QComboBox* cbrandom1 = nullptr;
  QPushButton* btrandom = nullptr;
  QComboBox* cbiniaddfunc = nullptr;
  QComboBox* cberrorcalc = nullptr;
  NumEdit* Nvbatch = nullptr;
  QCheckBox* cbInLoop = nullptr;
  NumEdit* nvclp = nullptr;
  NumEdit* nvHoldOut = nullptr;  // "検証データ数": data IDs held out at the end of the range
  NumEdit* nvMembers = nullptr;  // "ネットワーク数": networks per group
  QLabel* lb1sec = nullptr;
  QLabel* lb0 = nullptr;
  QLabel* lbsample = nullptr;
  QLabel* lbelapsed = nullptr;
  QLabel* lBtotaltime = nullptr;

  // ---- Graph page.
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* Panel4 = nullptr;
  QPushButton* btforecast = nullptr;
  NumEdit* nvdataidpre = nullptr;
  QDateEdit* Dt1 = nullptr;
  QPushButton* btdown = nullptr;
  QPushButton* bup = nullptr;
  QComboBox* forecastdays = nullptr;
  QLabel* lbdataidstart = nullptr;
  QDateEdit* Dtstart = nullptr;
  QCheckBox* cbbluecolor = nullptr;
  QCheckBox* cbvisible = nullptr;
  QCheckBox* cbInputDisp = nullptr;
  QPushButton* btNNRcsv = nullptr;
  QCheckBox* cbIntervalCsv = nullptr;  // "予測区間も出力": the result CSV with the intervals
  QLabel* lbforecast = nullptr;
  QLabel* lbforecasttime = nullptr;
  TalvoChart* Chart1 = nullptr;

  TLayerF* LayerF = nullptr;
  TNormalizeF* NormalizeF = nullptr;
  TListF* ListF = nullptr;
  TgrListF* grListF = nullptr;
  TloginF* loginF = nullptr;
  TOperegiF* OperegiF = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void buildTopPanel();
  void buildDataBar();
  void buildSettingsPanel();
  void buildGraphPage();
  void buildStatusBar();
  void FormCreate();
  void FormShow();
  // Runs a handler; an error no handler caught goes to the default error report.
  void guarded(const std::function<void()>& handler);
  // A key without a row: a new case's defaults, shown through showCase.
  void showCaseNotFound();
  // Save: with messages as the save button, or quietly after a learning run. True when saved.
  bool savecase(bool quiet);
  // The chart, figures and status texts of a case that is no longer shown.
  void clearShownResults();
  // A button's command: the status texts are its own, errors reported as guarded() does.
  void command(const std::function<void()>& handler);
  // The saved fields of the window's case as texts, for telling edits apart.
  QStringList caseFieldTexts() const;
  void markCaseShown(bool stored);
  struct ShownCase {
    qint64 project = -1, caseId = -1;
    bool stored = false;  // the case has a Proj row
    QStringList fields;
    std::optional<CaseStamp> stamp;  // the row's stamp as read; nothing for a new case
  };
  ShownCase shown_;
  // Before the window's settings are stored over the case's row: when the row was saved,
  // created or deleted by someone else since it was read, asks whether to overwrite it, show
  // the stored case instead, or stop. True when the command may go on.
  bool confirmStoredCase(bool learning);
  // Takes the case's learning lock into `lock` for a save or delete named by `work`; false,
  // said, while another user or program learns the case.
  bool holdCase(qint64 project, qint64 caseId, const QString& work, std::optional<WorkLock>& lock);
  // The window's case into the engine, with the coefficients of the first five columns; returns
  // the case's settings.
  CaseSettings copyWindowToEngine();
  // The whole case into the window and the engine: the stored one, or a new case's defaults.
  void showCase(const CaseSettings& c, bool stored);
  // The case as the window's fields hold it; what no field shows is the shown case's.
  CaseSettings caseSettings();
  // The case last shown whole: read, or a new key's defaults.
  CaseSettings case_;
  void connectLearning();
  // The per-group learning rate and initial weight of the shown group (the setrateini hook).
  void loadRateIni();
  class WindowHost;
  std::unique_ptr<WindowHost> host_;
  void showRunFields(const RunSettings& s);
  void drawErrorChart();
  void drawForecastChart(const ForecastChart& chart);
  // The forecast's 80% and 95% intervals as bands around its series, when it has them.
  void drawForecastBands(const ForecastChart& chart);
  void connectForecast();
  // Runs a learning command unless one is busy: the run handles events between its phases, and
  // a second run started there would reload and overwrite the engine under the first.
  void learningCommand(const std::function<void()>& command);
  bool learning_ = false;
  bool shownOnce_ = false;
  std::array<QLabel*, 3> statusPanels_{};
  void drawErrorChart(const ErrorChart& chart);
  // The error chart growing while a run learns.
  void showLearningProgress(const LearningProgress& progress);
};

// What the application shows for an error no command caught: a message box in window mode,
// standard error in command-line mode.
void defaultErrorReport(const QString& text);

}  // namespace talvo
