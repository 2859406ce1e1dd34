// The normalization dialog: coefficients, names and exclusions of the input or output columns,
// ten to a page, on the engine state.
#pragma once

#include <QDialog>
#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace talvo {

class NumEdit;

// Page bookkeeping: the first column of the next and previous page from the page's first column.
int nextPageStart(int nvrange, bool inputs);
int previousPageStart(int nvrange);

class NormalizationDialog : public QDialog {
  Q_OBJECT

 public:
  explicit NormalizationDialog(QWidget* parent = nullptr);

  QComboBox* cmbtype = nullptr;  // 0 inputs, 1 outputs
  QLabel* lbttl = nullptr;
  NumEdit* nvrange = nullptr;
  QPushButton* btdown = nullptr;
  QPushButton* btup = nullptr;
  std::array<QLabel*, 10> lb{};
  std::array<QCheckBox*, 10> cbex{};
  std::array<QLineEdit*, 10> edname{};
  std::array<NumEdit*, 10> nva{}, nvb{};
  NumEdit* nvaall = nullptr;
  NumEdit* nvball = nullptr;
  QPushButton* btall = nullptr;
  QPushButton* btOK = nullptr;

  // The main window's input and output counts, read by the bulk setting.
  std::function<double()> mainInputCount;
  std::function<double()> mainOutputCount;

  void readvalue();
  void setvalue();
  void btupClick();
  void btdownClick();
  void btallClick();
  void btOKClick();

  bool inputs() const;
  int firstColumn() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace talvo
