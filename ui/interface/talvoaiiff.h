// The data interface window "Talvo AI I/F": loads an original data file into NNORG with its
// time settings, and maps the network's inputs and outputs to original items with time offsets,
// ten to a page, converts the original data into the project's learning data, and writes and
// reads its settings file. Its handlers are thin: the work is in original_load, item_mapping,
// conversion and interface_settings.
#pragma once

#include <QDialog>
#include <array>
#include <memory>
#include <optional>

#include "base/command_host.h"
#include "interface/item_mapping.h"
#include "ui/controls/elided_label.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;

namespace talvo {

class NumEdit;
class TNNORGListF;

class TTalvoAIIFF : public QDialog {
  Q_OBJECT

 public:
  explicit TTalvoAIIFF(QWidget* parent = nullptr);
  ~TTalvoAIIFF() override;

  // What the window reads of the main window when it opens.
  qint64 mainProject = 0;
  int mainCase = 1;
  // The list window of btNNORG (not owned; may stay null).
  TNNORGListF* NNORGListF = nullptr;

  // ---- Handlers and routines.
  void FormShow();
  void BtCSVFolderClick();
  void readoriginaldata(int mode);  // mode 0 only: the load is btOrgreadClick's
  void btOrgreadClick();
  void cbpredataClick();
  void btsavedateClick();
  void btNNORGClick();
  bool writennorgset();
  void paneldisable();
  void panelenable();
  void readvalue();
  // False, with the reason on the status line, when the page could not be saved.
  bool setvalue();
  void chkchg(QWidget* control);
  void edname1Exit(QWidget* control) { chkchg(control); }
  void rbinClick();
  void rboutClick();
  void btupClick();
  void btdownClick();
  void btsaveClick();
  void btconvertClick();
  void btsetwriteClick();
  void btsetreadClick();

  // What is stored for the project, shown again: the file and time settings and, withPage, the
  // mapping page (after a refused load, the form holds what the stored settings say).
  void showStoredSettings(bool withPage = true);

  // The file and time settings as the controls hold them.
  OriginalSettings settingsFromControls() const;
  void showSettings(const OriginalSettings& settings);

  // ---- Controls.
  QFrame *Panel1 = nullptr, *Panel2 = nullptr, *Panel3 = nullptr, *Panel4 = nullptr;
  ElidedLabel* lbproject = nullptr;
  QLineEdit* EdOrgFile = nullptr;
  QPushButton *BtCSVFolder = nullptr, *btOrgread = nullptr, *btNNORG = nullptr;
  QComboBox* cbxDateItem = nullptr;
  QCheckBox* cbpredata = nullptr;
  QDateTimeEdit *DtOrgstart = nullptr, *DtOrgEnd = nullptr;
  NumEdit *NvDtcycle = nullptr, *NvForecastCycle = nullptr;
  QComboBox *cbxDtcycle = nullptr, *cbxForecastCycle = nullptr;
  QPushButton* btsavedate = nullptr;
  QRadioButton *rbin = nullptr, *rbout = nullptr;
  NumEdit* nvrange = nullptr;
  QPushButton *btdown = nullptr, *btup = nullptr, *btsave = nullptr;
  QCheckBox* cbupdatename = nullptr;
  std::array<QLabel*, 10> lb{};
  std::array<QLineEdit*, 10> edname{};
  std::array<QComboBox*, 10> cbxITM{};
  std::array<NumEdit*, 10> nva{};
  std::array<QComboBox*, 10> cbxUNIT{};
  QPushButton *btsetwrite = nullptr, *btsetread = nullptr;
  QPushButton* btconvert = nullptr;
  QCheckBox *cbautonormalize = nullptr, *Cbnulldel = nullptr;
  ElidedLabel* StatusBar1 = nullptr;
  // Where the conversion commands go.
  QGridLayout* conversionLayout = nullptr;

  // ---- Private state of the window, readable by tests and the conversion.
  QString sqltext;
  QString msgtext;
  qint64 projectid = 0;
  std::array<QString, 11> savedname;
  std::array<int, 11> saveditem{};
  std::array<double, 11> savedoffset{};
  std::array<int, 11> savedunit{};
  bool changed = false;
  bool inputmode = true;
  bool setready = false;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Escape and the close box: an edited page is offered for saving first, and キャンセル stays.
  void reject() override;

 private:
  class Host;
  int page() const;
  std::optional<QString> chooseCsvFile();
  // Reads the header of the file in the path field into the item boxes; false when refused.
  bool readHeader();
  void fillItemBoxes();
  void showPage(const PageRead& read);
  // The offset unit of a row that maps nothing: the data interval's unit.
  int defaultUnit() const;
  void followIntervalUnit();
  // A row's item, offset or unit was changed by the user: a name that came with the old
  // mapping follows the new one.
  void mappingEdited(int row);
  void setStatus(const QString& text);
  // The kind switch: the question when the shown page changed, then the other kind's page.
  void switchKind(bool toInput);
  // The question on an edited page: false when the user cancelled or the page could not be
  // saved, so that what was typed stays on screen.
  bool offerPageSave();
  // Saves the page, then shows the page delta away; stays when the save failed.
  void turnPage(int delta);
  void buildLayout();
  // The first opening's size: the panels' own, as far as the screen's available area allows.
  void fitToScreen();

  std::unique_ptr<Host> host_;
  // Set while the window fills its own controls, so that only the user's edits count as edits.
  int filling_ = 0;
  QScrollArea* scroll_ = nullptr;
  QWidget* body_ = nullptr;
  bool sized_ = false;
  // Why the last write of the window's own failed, for its status line.
  QString failure_;
  // The file whose header the item boxes hold: a path typed since is read before a load.
  QString headerOf_;
  // The mapping each row's name was shown or derived for.
  std::array<MappingRow, kMappingRows> nameFrom_{};
};

}  // namespace talvo
