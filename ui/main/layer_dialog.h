// The layer dialog: node counts and activations of all ten hidden layers, on the engine state.
#pragma once

#include <QDialog>
#include <array>

class QComboBox;
class QPushButton;

namespace talvo {

class NumEdit;
class CaptionButton;

class LayerDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LayerDialog(QWidget* parent = nullptr);

  std::array<NumEdit*, 10> nvL{};          // nvL1 ... nvL10
  std::array<QComboBox*, 10> cbactfunc{};  // cbactfunc1 ... cbactfunc10
  QPushButton* btOK = nullptr;

  // Engine to dialog.
  void readvalue();
  // Dialog to engine.
  void setvalue();
  void btOKClick();
  void cbactfunc1Change();

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace talvo
