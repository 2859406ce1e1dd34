// The operator registration window: a form for one operator above the list of all of them.
#pragma once

#include <QDialog>
#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace talvo {

class NumEdit;
class CaptionButton;
struct OperatorFields;

class OperatorRegistration : public QDialog {
  Q_OBJECT

 public:
  explicit OperatorRegistration(QWidget* parent = nullptr);

  NumEdit* nvOpid = nullptr;
  std::array<QCheckBox*, 6> cblev{};  // cblev1 ... cblev6
  QCheckBox* cbopedel = nullptr;
  QLineEdit* edName = nullptr;
  QLineEdit* edEname = nullptr;
  QLineEdit* edDIVname = nullptr;
  QLineEdit* edoppass = nullptr;
  QLabel* lbregope = nullptr;
  QLabel* lbregdate = nullptr;
  CaptionButton* btopesave = nullptr;
  QTableView* dbgope = nullptr;

  void nvOpidExit();
  void dbgopeCellClick(int row);
  void cblev2Click();
  void cblev3Click();
  void btopesaveClick();
  void opeini();
  // (Re)opens the list.
  void openList();

  // Column of the list by field name (opid, oplev, ...), -1 when missing.
  int listColumn(const QString& name) const;
  QVariant listValue(int row, const QString& name) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  OperatorFields fieldsOfForm() const;
  void showFields(const OperatorFields& fields);
  QStandardItemModel* model_ = nullptr;
};

}  // namespace talvo
